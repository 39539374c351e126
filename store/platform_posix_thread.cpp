// Threads on POSIX, with a small stack of their own (also in the simulated disk's build, which runs
// on POSIX too).
#include <pthread.h>

#include <cstring>

#include "store/platform.h"

namespace platform {

namespace {
// Enough for the work a thread is given, which recurses nowhere; the sanitizers' frames are larger.
constexpr size_t kStack = size_t{512} << 10;
static_assert(sizeof(pthread_t) <= sizeof(uint64_t));
}  // namespace

bool Thread::start(void (*run)(void*), void* arg) {
  if (started_) return false;
  run_ = run;
  arg_ = arg;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  pthread_t thread{};
  const bool ok = ::pthread_attr_setstacksize(&attr, kStack) == 0 &&
                  ::pthread_create(
                      &thread, &attr,
                      [](void* self) -> void* {
                        const auto* t = static_cast<const Thread*>(self);
                        t->run_(t->arg_);
                        return nullptr;
                      },
                      this) == 0;
  ::pthread_attr_destroy(&attr);
  if (!ok) return false;
  std::memcpy(&handle_, &thread, sizeof thread);
  started_ = true;
  return true;
}

void Thread::join() {
  if (!started_) return;
  pthread_t thread{};
  std::memcpy(&thread, &handle_, sizeof thread);
  ::pthread_join(thread, nullptr);
  started_ = false;
}

}  // namespace platform
