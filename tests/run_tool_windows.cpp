#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "tests/run_tool.h"

namespace fixtures {

// The tool is started the way other programs start it: with one command line string, which its
// own start-up code cuts into the program name and the command tail.
int32_t runTool(const std::vector<std::string>& words, const RunOptions& options) {
  if (options.fileSizeLimit > 0) return -1000;
  std::string line = std::string("\"") + TABSTORE_EXE + "\"";
  for (const std::string& w : words) line += " " + w;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return -1000;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL ok = ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return ok ? static_cast<int32_t>(code) : -1000;
}

int32_t reported(int32_t status) { return status; }

bool canLimitFileSize() { return false; }

}  // namespace fixtures
