#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/run_tool.h"

namespace fixtures {

int32_t runTool(const std::vector<std::string>& words, const RunOptions& options) {
  std::vector<char*> argv;
  std::string exe = TABSTORE_EXE;
  argv.push_back(exe.data());
  std::vector<std::string> copies(words);
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return -1000;
  if (pid == 0) {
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

int32_t reported(int32_t status) { return status & 0xff; }

bool canLimitFileSize() { return true; }

}  // namespace fixtures
