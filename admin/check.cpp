// The check command: what a reader of a file should know, with byte offsets.
#include "store/check.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "admin/admin.h"
#include "admin/common.h"

namespace {

// checkFile failing means the file could not be read at all. whyUnreadable then opens it again to
// get the system's reason for the message.
int check(const std::string& file, std::ostream& out) {
  CheckReport report;
  if (checkFile(file.c_str(), report) != kNoError) {
    return fail(kCannotOpen, unreadable("cannot read", file, whyUnreadable(file)));
  }
  for (const Finding& f : report.findings) {
    // Finding text is escaped so that control bytes cannot break the terminal line.
    out << "offset " << f.offset << ": " << displayText(f.text) << '\n';
  }
  if (report.omitted > 0) out << "... and " << report.omitted << " more findings\n";
  const size_t count = report.findings.size() + report.omitted;
  // A file that is not a database exits with kNotADatabase even when findings were printed above.
  if (!report.isDatabase) {
    out << file << ": not a database file\n";
    return kNotADatabase;
  }
  if (count == 0) {
    out << file << ": clean\n";
    return 0;
  }
  out << file << ": " << count << (count == 1 ? " finding\n" : " findings\n");
  return kCheckFindings;
}

}  // namespace

void setupCheck(CLI::App& app, int& status) {
  // Held by shared_ptr so the path outlives this function for the callback. The report goes to
  // standard output and errors go to standard error.
  auto file = std::make_shared<std::string>();
  auto* sub = app.add_subcommand(
      "check",
      "Report what a reader should know about a file, with byte offsets. Exit status "
      "0: clean, 18: findings, 10: not a database, 11: cannot be read.");
  sub->add_option("file", *file, "File to check")->required();
  sub->callback([file, &status] { status = check(*file, std::cout); });
}
