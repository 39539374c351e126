/*
 * Runs a program as a POSIX child process for the tests. spawn forks; the child sets up its
 * standard streams, timeout alarm, user and groups, and resource limits, then execs. The parent
 * waits and reports the exit code, any ending signal and the peak resident memory. runTool leaves
 * output and errors on the test's own streams, while runProgram sends them to files in a temporary
 * folder and reads them back once the child has ended.
 */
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

namespace {

// Starts exe in a child as options say, waits for it, and tells how it ended.
ProgramResult spawn(const std::string& exe, const std::vector<std::string>& args,
                    const RunOptions& options, const char* outPath, const char* errPath) {
  // argv points into copies, so copies must outlive execv; the program path itself is argv[0].
  std::vector<std::string> copies{exe};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return {-1000, "", ""};
  if (pid == 0) {
    const char* inPath =
        options.standardInput.empty() ? "/dev/null" : options.standardInput.c_str();
    ::dup2(::open(inPath, O_RDONLY), 0);
    if (outPath != nullptr) ::dup2(::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    if (errPath != nullptr) ::dup2(::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    // A pending alarm survives execv, so a child still running at the timeout dies of SIGALRM and
    // is reported as -1000.
    if (options.timeoutSeconds > 0) ::alarm(options.timeoutSeconds);
    if (options.uid != 0) {
      std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
      // Groups go first, then the gid, then the uid, since after setresuid the child no longer has
      // root's right to change the others; any failure exits with 126.
      if (::setgroups(groups.size(), groups.data()) != 0 ||
          ::setresgid(options.gid, options.gid, options.gid) != 0 ||
          ::setresuid(options.uid, options.uid, options.uid) != 0) {
        ::_exit(126);
      }
    }
    if (options.fileSizeLimit > 0) {
      // Over the limit the system sends SIGXFSZ, which the tool itself must ignore to see the write
      // fail with EFBIG.
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit > 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // A wait that returns an error, such as one cut short by a signal, is simply tried again.
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  ProgramResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1000, "", ""};
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peakKiB = static_cast<uint64_t>(usage.ru_maxrss);
  return result;
}

}  // namespace

int32_t runTool(const std::vector<std::string>& words, const RunOptions& options) {
  return spawn(options.exe.empty() ? TABSTORE_EXE : options.exe, words, options, nullptr, nullptr)
      .status;
}

ProgramResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const RunOptions& options) {
  TempDir dir;
  // When standardOutput names a file, output goes there and result.out stays empty.
  const std::string outPath =
      options.standardOutput.empty() ? dir.file("out") : options.standardOutput;
  const std::string errPath = dir.file("err");
  ProgramResult result = spawn(exe, args, options, outPath.c_str(), errPath.c_str());
  if (options.standardOutput.empty()) result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

// Keeps the low 8 bits, as a POSIX parent sees exit codes: -1 becomes 255.
int32_t reported(int32_t status) { return status & 0xff; }

bool canLimitFileSize() { return true; }

}  // namespace fixtures
