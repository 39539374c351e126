// POSIX half of the platform layer: memory for file images and the heap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "store/platform.h"
#include "store/platform_posix_access.h"

#ifdef TABSTORE_HAVE_MALLOPT
#include <malloc.h>
#endif

namespace platform {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

bool Pages::allocate(size_t n) {
  release();
  if (n == 0) return true;
  // A large region begins on a huge-page boundary, so that the system can give it huge pages from
  // its first byte (it lines up by itself only regions whose length is a whole number of them).
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t length = (n + page - 1) / page * page;
  const size_t slack = length >= kHugePage ? kHugePage : 0;
  if (length < n || length + slack < length) return false;
  void* p =
      ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  char* start = static_cast<char*>(p);
  if (slack > 0) {
    const size_t before = (kHugePage - reinterpret_cast<uintptr_t>(start) % kHugePage) % kHugePage;
    if (before > 0) ::munmap(start, before);
    if (slack > before) ::munmap(start + before + length, slack - before);
    start += before;
  }
#ifdef MADV_HUGEPAGE
  // A large image is faulted in 2 MiB at a time where the system offers huge pages.
  ::madvise(start, length, MADV_HUGEPAGE);
#endif
  data_ = start;
  size_ = length;
  return true;
}

namespace {

// Whether anonymous memory advised for huge pages gets them: the system offers transparent huge
// pages to every mapping or to those that ask.
bool hugePagesOffered() {
#ifdef MADV_HUGEPAGE
  static const bool offered = [] {
    char text[128] = {};
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    return std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr;
  }();
  return offered;
#else
  return false;
#endif
}

}  // namespace

bool Pages::load(File& file, size_t n, Use use) {
  release();
  if (n == 0) return true;
  // Reading a file of some megabytes into huge pages costs about one copy of it; its mapped pages
  // cost a fault and a translation miss for every 4 KiB touched, two to three times as much, and
  // fresh small pages cost more still. So a large file that is kept is read where huge pages are
  // offered; one passed over is mapped, so that it is never all in memory at once.
  void* p = use == Use::kCopied || (use == Use::kKept && n >= kHugePage && hugePagesOffered())
                ? MAP_FAILED
                : ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, Access::fd(file), 0);
  if (p != MAP_FAILED) {
    ::madvise(p, n, MADV_SEQUENTIAL);
    data_ = static_cast<char*>(p);
    size_ = n;
    mapped_ = true;
    return true;
  }
  if (!allocate(n)) return false;
  if (!file.readAt(0, data_, n)) {
    release();
    return false;
  }
  return true;
}

void Pages::discard(size_t begin, size_t end) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t from = (begin + page - 1) / page * page;
  const size_t to = std::min(end, size_) / page * page;
  if (to > from) ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

void Pages::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

void prepareHeapFor(const char* path) {
#if defined(TABSTORE_HAVE_MALLOPT) && defined(MADV_HUGEPAGE)
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  // A loaded database whose rows are all built as objects takes up to about four times its
  // file's size, in small allocations and in row arrays that a change replaces (the commands
  // build few or none; the store's callers may build all).
  const auto bytes = static_cast<size_t>(fileSize) * 4 + (size_t{128} << 10);
  // Extend the heap's top by the whole amount and give it back to the allocator; allocations, row
  // arrays and file blocks included, are then carved from it, and what is freed stays in it. A
  // large heap is marked for huge pages; a small one is faulted in with one call where the
  // system can.
  ::mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  ::mallopt(M_MMAP_THRESHOLD, INT32_MAX);
  void* block = ::malloc(bytes);
  if (block == nullptr) return;
  const bool large = bytes >= 4 * kHugePage;
  const uintptr_t align = large ? kHugePage : static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<uintptr_t>(block);
  const uintptr_t start = (first + align - 1) & ~(align - 1);
  const uintptr_t end = (first + bytes) & ~(align - 1);
#ifdef MADV_POPULATE_WRITE
  const int smallAdvice = MADV_POPULATE_WRITE;
#else
  const int smallAdvice = MADV_WILLNEED;
#endif
  if (end > start) {
    ::madvise(reinterpret_cast<void*>(start), end - start, large ? MADV_HUGEPAGE : smallAdvice);
  }
  ::free(block);
#else
  (void)path;
#endif
}

}  // namespace platform
