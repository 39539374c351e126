// tabstore-admin: creates, changes, inspects, checks and converts tabstore databases.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/command_word.h"
#include "store/Db.h"
#include "store/platform.h"

int main(int argc, char** argv) {
  platform::startTool(kCannotOpen);
  platform::binaryStandardStreams();
  CLI::App app{"Create, change, inspect, check and convert tabstore databases.", "tabstore-admin"};
  app.set_version_flag("--version", "tabstore-admin " TABSTORE_VERSION);
  app.require_subcommand(1);
  int status = 0;
  for (auto* setup : {setupCreate, setupAddTable, setupDropTable, setupAddColumn, setupDropColumn,
                      setupShow, setupCheck, setupImport, setupExport, setupRecover}) {
    setup(app, status);
  }
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
  if (const int refused = checkCommandWord(argc, argv, commands)) return refused;
  try {
    // Where main's arguments lose characters (Windows' are in the ANSI code page), the system's
    // own, in UTF-8.
    std::vector<std::string> args;
    if (platform::nativeArguments(args)) {
      std::vector<const char*> utf8{argv[0]};
      for (const std::string& arg : args) utf8.push_back(arg.c_str());
      app.parse(static_cast<int>(utf8.size()), utf8.data());
    } else {
      app.parse(argc, argv);
    }
  } catch (const CLI::Success& e) {
    status = app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    // Said as every other message of the program is, after its name.
    std::cerr << "tabstore-admin: " << e.what() << "\nRun with --help for more information.\n";
    return kUsage;
  } catch (const std::bad_alloc&) {
    std::cerr << "tabstore-admin: out of memory.\n";
    return kOutOfMemory;
  }
  // A write to standard output that failed (a full disk, a closed pipe) leaves the stream failed;
  // the last flush reports what is still buffered.
  if (!std::cout.flush()) {
    std::cerr << "tabstore-admin: cannot write standard output.\n";
    return kCannotWrite;
  }
  return status;
}
