// Threads on POSIX, with a small stack of their own (also in the simulated disk's build, which runs
// on POSIX too).
#include <pthread.h>
#ifdef TABSTORE_HAVE_MALLOPT
#include <malloc.h>
#endif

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
#ifdef TABSTORE_HAVE_MALLOPT
  // Every thread allocates from the one heap. A heap of its own for each would reserve tens of
  // megabytes of address space, which a process under a limit of it cannot spare, and keep it
  // after the thread ends, so that what the run can still allocate would depend on the threads'
  // timing.
  static const bool oneHeap = ::mallopt(M_ARENA_MAX, 1) != 0;
  (void)oneHeap;
#endif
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
