#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tests/fixtures.h"
#include "tests/run_tool.h"

namespace fixtures {

namespace {

// An argument as the C runtime's command-line splitting gives it back whole.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    for (; i < arg.size() && arg[i] == '\\'; ++i) ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += arg[i];
  }
  return out + "\"";
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs a command line, standard output and error going to the handles given (or nowhere) and
// standard input reading the file named, and returns its exit code, or -1000 when it could not be
// started or had to be stopped.
int32_t start(std::string line, HANDLE out, HANDLE err, unsigned timeoutSeconds,
              const std::string& input = "NUL") {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  HANDLE none = inheritable(input, GENERIC_READ, OPEN_EXISTING);
  if (out != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = none;
    startup.hStdOutput = out;
    startup.hStdError = err;
  }
  PROCESS_INFORMATION process{};
  // Under wine a busy machine now and then refuses to start a process; one that was never started
  // did nothing, so it is tried again.
  BOOL started = FALSE;
  for (DWORD attempt = 0; !started && attempt < 5; ++attempt) {
    if (attempt > 0) ::Sleep(200 * attempt);
    started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, out != nullptr, 0, nullptr,
                               nullptr, &startup, &process);
  }
  ::CloseHandle(none);
  if (!started) return -1000;
  const DWORD limit = timeoutSeconds > 0 ? timeoutSeconds * 1000 : INFINITE;
  DWORD code = 0;
  int32_t status = -1000;
  if (::WaitForSingleObject(process.hProcess, limit) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(process.hProcess, &code)) {
    status = static_cast<int32_t>(code);
  } else {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return status;
}

}  // namespace

// The tool is started the way other programs start it: with one command line string, which its
// own start-up code cuts into the program name and the command tail.
int32_t runTool(const std::vector<std::string>& words, const RunOptions& options) {
  if (options.fileSizeLimit > 0) return -1000;
  std::string line = "\"" + (options.exe.empty() ? std::string(TABSTORE_EXE) : options.exe) + "\"";
  for (const std::string& w : words) line += " " + w;
  return start(line, nullptr, nullptr, options.timeoutSeconds);
}

ProgramResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const RunOptions& options) {
  TempDir dir;
  const std::string outPath = dir.file("out");
  const std::string errPath = dir.file("err");
  std::string line = quoted(exe);
  for (const std::string& a : args) line += " " + quoted(a);
  HANDLE out = inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  const std::string input = options.standardInput.empty() ? "NUL" : options.standardInput;
  ProgramResult result{start(line, out, err, options.timeoutSeconds, input), "", ""};
  ::CloseHandle(out);
  ::CloseHandle(err);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

int32_t reported(int32_t status) { return status; }

bool canLimitFileSize() { return false; }

}  // namespace fixtures
