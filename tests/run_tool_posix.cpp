#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/fixtures.h"
#include "tests/run_tool.h"

namespace fixtures {

int32_t runTool(const std::vector<std::string>& words, const RunOptions& options) {
  std::vector<char*> argv;
  std::string exe = options.exe.empty() ? TABSTORE_EXE : options.exe;
  argv.push_back(exe.data());
  std::vector<std::string> copies(words);
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return -1000;
  if (pid == 0) {
    if (options.timeoutSeconds > 0) ::alarm(options.timeoutSeconds);
    if (options.uid != 0) {
      std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
      if (::setgroups(groups.size(), groups.data()) != 0 ||
          ::setresgid(options.gid, options.gid, options.gid) != 0 ||
          ::setresuid(options.uid, options.uid, options.uid) != 0) {
        ::_exit(126);
      }
    }
    if (options.fileSizeLimit > 0) {
      // Over the limit a write fails with EFBIG instead of killing the process.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

ProgramResult runProgram(const std::string& exe, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string outPath = dir.file("out");
  const std::string errPath = dir.file("err");
  std::vector<std::string> copies{exe};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {-1000, "", ""};
  if (pid == 0) {
    ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000, readFile(outPath), readFile(errPath)};
}

int32_t reported(int32_t status) { return status & 0xff; }

bool canLimitFileSize() { return true; }

}  // namespace fixtures
