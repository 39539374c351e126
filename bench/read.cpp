// Compares ways of bringing a database file into memory: each brings the file's bytes in one way
// and walks every row record twice (as a run checks the file, then exports or saves its rows), and
// prints the milliseconds to the end of the first walk and of the second.
//
//   huge      read whole into fresh memory advised for huge pages
//   small     read whole into fresh memory of small pages
//   map       mapped privately, pages faulted in as the walk reaches them
//   populate  mapped with every page faulted in at once
//   stream    read a block at a time into one buffer, used again for every block (and read again
//             for the second walk); stream:KIB sets the block size (default 256)
//
// Usage: tabstore-bench-read FILE MODE
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "store/coding.h"
#include "store/format.h"

namespace {

double now() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Bytes [offset, size) of the file in a window: the whole image, or a buffer refilled from the
// file as the walk passes its end.
class Window {
 public:
  Window(const char* image, uint64_t size) : p_(image), end_(image + size), size_(size) {}
  Window(int fd, uint64_t size, size_t block)
      : fd_(fd), size_(size), block_(block), buf_(new char[block]) {
    p_ = end_ = buf_.get();
  }
  // At least n bytes at p(); false where the file has fewer.
  bool ensure(size_t n) {
    if (static_cast<size_t>(end_ - p_) >= n) return true;
    if (fd_ < 0) return false;
    const auto kept = static_cast<size_t>(end_ - p_);
    const size_t want = std::max(block_, n);
    if (want > block_) {
      std::unique_ptr<char[]> bigger(new char[want]);
      std::memcpy(bigger.get(), p_, kept);
      buf_ = std::move(bigger);
      block_ = want;
    } else {
      std::memmove(buf_.get(), p_, kept);
    }
    base_ += static_cast<uint64_t>(p_ - buf_.get());
    p_ = buf_.get();
    end_ = p_ + kept;
    while (static_cast<size_t>(end_ - p_) < n && base_ + static_cast<uint64_t>(end_ - p_) < size_) {
      const ssize_t got =
          ::pread(fd_, const_cast<char*>(end_), block_ - kept, static_cast<off_t>(base_ + kept));
      if (got <= 0) return false;
      end_ += got;
    }
    return static_cast<size_t>(end_ - p_) >= n;
  }
  const char* p() const { return p_; }
  void skip(size_t n) { p_ += n; }

 private:
  int fd_ = -1;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  uint64_t base_ = 0;
  uint64_t size_ = 0;
  size_t block_ = 0;
  std::unique_ptr<char[]> buf_;
};

uint32_t u32(Window& w) {
  const uint32_t v = decodeFixed32(w.p());
  w.skip(4);
  return v;
}

// Walks the whole file: every header and every row record, each text checked for a zero byte.
// Returns the rows walked, or -1 where the file is not whole.
int64_t walk(Window& w) {
  int64_t rows = 0;
  if (!w.ensure(kFileHeader)) return -1;
  w.skip(kMagicSize);
  const uint32_t ntables = u32(w);
  const auto text = [&w] {
    if (!w.ensure(4)) return false;
    const uint32_t len = u32(w);
    if (!w.ensure(len)) return false;
    w.skip(len);
    return true;
  };
  for (uint32_t t = 0; t < ntables; ++t) {
    if (!w.ensure(4)) return -1;
    w.skip(4);
    if (!text() || !w.ensure(2)) return -1;
    const uint32_t ncols =
        uint32_t{static_cast<uint8_t>(w.p()[0])} | uint32_t{static_cast<uint8_t>(w.p()[1])} << 8;
    w.skip(2);
    for (uint32_t c = 0; c < ncols; ++c) {
      if (!w.ensure(4)) return -1;
      w.skip(4);
      if (!text()) return -1;
    }
    if (!w.ensure(4)) return -1;
    const uint32_t nrows = u32(w);
    bool zero = false;
    for (uint32_t r = 0; r < nrows; ++r, ++rows) {
      if (!w.ensure(kRowHeader)) return -1;
      const uint32_t ncells = decodeFixed32(w.p() + 4);
      w.skip(kRowHeader);
      for (uint32_t c = 0; c < ncells; ++c) {
        if (!w.ensure(kMinCell)) return -1;
        if (decodeFixed32(w.p()) == 0) {
          if (!w.ensure(kNumberCell)) return -1;
          w.skip(kNumberCell);
        } else {
          const uint32_t len = decodeFixed32(w.p() + 4);
          w.skip(kMinCell);
          if (!w.ensure(len)) return -1;
          zero |= std::memchr(w.p(), 0, len) != nullptr;
          w.skip(len);
        }
      }
    }
    rows += zero ? 1 : 0;
  }
  return rows;
}

char* fresh(size_t n, bool huge) {
  constexpr size_t kHuge = size_t{2} << 20;
  const size_t length = (n + kHuge - 1) / kHuge * kHuge;
  void* m =
      ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  auto* start =
      reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(m) + kHuge - 1) / kHuge * kHuge);
  if (huge) ::madvise(start, length, MADV_HUGEPAGE);
  return start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tabstore-bench-read FILE huge|small|map|populate|stream[:KIB]\n");
    return 64;
  }
  const std::string mode = argv[2];
  const double start = now();
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const auto size = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
  int64_t first = 0;
  int64_t second = 0;
  double firstDone = 0;
  if (mode.rfind("stream", 0) == 0) {
    const size_t block = (mode.size() > 7 ? std::strtoul(mode.c_str() + 7, nullptr, 10) : 256)
                         << 10;
    Window a(fd, size, block);
    first = walk(a);
    firstDone = now();
    Window b(fd, size, block);
    second = walk(b);
  } else {
    const char* image = nullptr;
    if (mode == "map" || mode == "populate") {
      void* m = ::mmap(nullptr, size, PROT_READ,
                       MAP_PRIVATE | (mode == "populate" ? MAP_POPULATE : 0), fd, 0);
      if (m == MAP_FAILED) return 1;
      ::madvise(m, size, MADV_SEQUENTIAL);
      image = static_cast<const char*>(m);
    } else if (mode == "huge" || mode == "small") {
      char* into = fresh(size, mode == "huge");
      if (into == nullptr) return 1;
      for (uint64_t done = 0; done < size;) {
        const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (got <= 0) return 1;
        done += static_cast<uint64_t>(got);
      }
      image = into;
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 64;
    }
    Window a(image, size);
    first = walk(a);
    firstDone = now();
    Window b(image, size);
    second = walk(b);
  }
  const double end = now();
  if (first < 0 || first != second) {
    std::fprintf(stderr, "%s is not a whole database file\n", argv[1]);
    return 1;
  }
  std::printf("%.1f %.1f\n", firstDone - start, end - start);
  return 0;
}
