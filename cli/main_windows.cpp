// tabstore on Windows: a GUI-subsystem program that never opens a window, so starting it shows no
// console. The command tail comes from the process command line; the status -1 leaves the process
// as exit code 0xFFFFFFFF.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "cli/commands.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*line*/, int /*show*/) {
  return runProcess(0, nullptr);
}
