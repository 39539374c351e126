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

std::wstring wide(const std::string& utf8) {
  std::wstring out(utf8.size() + 1, L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs a command line (UTF-8 for CreateProcessW, or bytes for CreateProcessA), standard output and
// error going to the handles given (or nowhere) and standard input reading the file named, and
// returns its exit code, or -1000 when it could not be started or had to be stopped.
int32_t start(std::string line, bool unicode, HANDLE out, HANDLE err, const RunOptions& options,
              const std::string& input = "NUL") {
  STARTUPINFOA startupA{};
  startupA.cb = sizeof startupA;
  STARTUPINFOW startupW{};
  startupW.cb = sizeof startupW;
  HANDLE none = inheritable(input, GENERIC_READ, OPEN_EXISTING);
  if (out != nullptr) {
    startupA.dwFlags = startupW.dwFlags = STARTF_USESTDHANDLES;
    startupA.hStdInput = startupW.hStdInput = none;
    startupA.hStdOutput = startupW.hStdOutput = out;
    startupA.hStdError = startupW.hStdError = err;
  }
  std::wstring lineW = wide(line);
  const std::wstring folder = wide(options.workingDirectory);
  const wchar_t* folderW = options.workingDirectory.empty() ? nullptr : folder.c_str();
  std::string folderA = options.workingDirectory;
  PROCESS_INFORMATION process{};
  // Under wine a busy machine now and then refuses to start a process; one that was never started
  // did nothing, so it is tried again.
  BOOL started = FALSE;
  for (DWORD attempt = 0; !started && attempt < 5; ++attempt) {
    if (attempt > 0) ::Sleep(200 * attempt);
    started = unicode ? ::CreateProcessW(nullptr, lineW.data(), nullptr, nullptr, out != nullptr, 0,
                                         nullptr, folderW, &startupW, &process)
                      : ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, out != nullptr, 0,
                                         nullptr, folderA.empty() ? nullptr : folderA.c_str(),
                                         &startupA, &process);
  }
  ::CloseHandle(none);
  if (!started) return -1000;
  const DWORD limit = options.timeoutSeconds > 0 ? options.timeoutSeconds * 1000 : INFINITE;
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
  return start(line, options.otherWay, nullptr, nullptr, options);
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
  ProgramResult result{start(line, !options.otherWay, out, err, options, input), "", ""};
  ::CloseHandle(out);
  ::CloseHandle(err);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

int32_t reported(int32_t status) { return status; }

bool canLimitFileSize() { return false; }

}  // namespace fixtures
