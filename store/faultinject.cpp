// The countdown behind the fault-injection seam of test builds.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/platform.h"

namespace faultinject {

namespace {
uint64_t target = 0;
uint64_t counted = 0;
int error = EIO;
bool persistent = false;
bool stopping = false;
std::string named;       // when set, the kind of step to fail instead of a count
uint64_t namedLeft = 0;  // steps of that kind still to pass before the one that fails
uint32_t lockWaitMs = 0;
uint32_t scanThreadCount = 0;
bool tracing = false;
std::vector<std::string> kinds;
}  // namespace

void trace(bool on) {
  tracing = on;
  kinds.clear();
}

const std::vector<std::string>& traced() { return kinds; }

void setLockWait(uint32_t ms) { lockWaitMs = ms; }

uint32_t lockWait(uint32_t usual) { return lockWaitMs != 0 ? lockWaitMs : usual; }

void setScanThreads(uint32_t n) { scanThreadCount = n; }
uint32_t scanThreads(uint32_t usual) { return scanThreadCount != 0 ? scanThreadCount : usual; }
uint64_t scanPartBytes(uint64_t usual) { return scanThreadCount != 0 ? 256 : usual; }

void arm(uint64_t k, int err, bool persist) {
  named.clear();
  target = k;
  counted = 0;
  error = err;
  persistent = persist;
  stopping = false;
}

void stopAt(uint64_t k) {
  arm(k, EIO, false);
  stopping = true;
}

void armStep(const char* what, int err, uint64_t nth) {
  arm(0, err, false);
  named = what;
  namedLeft = nth > 0 ? nth - 1 : 0;
}

void disarm() { arm(0, EIO, false); }

uint64_t steps() { return counted; }

bool fail(const char* what) {
  ++counted;
  if (tracing) kinds.emplace_back(what);
  if (!named.empty() && named == what && namedLeft-- == 0) {
    named.clear();
    errno = error;
    return true;
  }
  if (target == 0) return false;
  if (stopping && counted == target) std::_Exit(kStopped);
  if (counted == target || (persistent && counted > target)) {
    errno = error;
    return true;
  }
  return false;
}

}  // namespace faultinject
