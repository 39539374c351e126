// Starts the built tabstore executable as a separate process and waits for it.
#ifndef TABSTORE_TESTS_RUN_TOOL_H_
#define TABSTORE_TESTS_RUN_TOOL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct RunOptions {
  uint64_t fileSizeLimit = 0;  // bytes a process may write into one file; 0 for no limit
  // POSIX: the user, group and supplementary groups to run as (the tests run as root); 0 keeps
  // the test's own.
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;
  unsigned timeoutSeconds = 0;     // a process still running after this long is killed (-1000)
  std::string exe;                 // another executable to run in the tool's place
  uint64_t addressSpaceLimit = 0;  // POSIX: bytes of address space the process may use
  std::string standardOutput;      // POSIX: where runProgram sends standard output instead
  std::string standardInput;       // runProgram: the file standard input reads (else none)
  std::string workingDirectory;    // Windows: the folder the process starts in (UTF-8)
  // Windows: how the command line reaches the process. runTool passes its bytes as they are to
  // CreateProcessA, in the ANSI code page, as the programs tabstore was made for do; runProgram
  // takes its arguments as UTF-8 and starts the process with CreateProcessW, as a Unicode program
  // does. This asks for the other way.
  bool otherWay = false;
};

// Runs the tool with these words after its name and returns the process exit code as the system
// reports it, or -1000 when the process could not be started or did not exit normally.
int32_t runTool(const std::vector<std::string>& words, const RunOptions& options = {});

// Runs any program with these arguments and collects what it prints, how it ended and (POSIX) its
// peak resident memory.
struct ProgramResult {
  int32_t status;  // the exit code, or -1000 when the process did not exit normally
  std::string out;
  std::string err;
  int signal = 0;        // the signal that ended the process, if one did
  uint64_t peakKiB = 0;  // the largest resident set the process had
};
ProgramResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// Whether RunOptions::fileSizeLimit can be applied here.
bool canLimitFileSize();

// The exit code the system reports for a tool status (-1 becomes 255 where codes are 8 bits).
int32_t reported(int32_t status);

}  // namespace fixtures

#endif  // TABSTORE_TESTS_RUN_TOOL_H_
