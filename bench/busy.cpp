// A background load for the benchmark: keeps a processor busy and the system's free memory
// broken into single pages, as a machine that has run many programs for a long time has it. It
// maps memory a block at a time in small pages, touches every page, gives every other page back
// and keeps the block, so that what it holds is scattered across physical memory; once it holds
// its share it unmaps its oldest block and goes on, for ever, until it is killed.
//
// Usage: tabstore-bench-busy MEGABYTES   (the most it holds at once)
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tabstore-bench-busy MEGABYTES\n");
    return 64;
  }
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  constexpr size_t kBlock = size_t{32} << 20;
  const size_t hold = std::strtoull(argv[1], nullptr, 10) << 20;
  // Each block keeps half its pages.
  const size_t blocks = hold / (kBlock / 2) > 0 ? hold / (kBlock / 2) : 1;
  std::deque<char*> held;
  uint64_t round = 0;
  for (;;) {
    void* m = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      if (held.empty()) return 1;
      ::munmap(held.front(), kBlock);
      held.pop_front();
      continue;
    }
    char* block = static_cast<char*>(m);
#ifdef MADV_NOHUGEPAGE
    ::madvise(block, kBlock, MADV_NOHUGEPAGE);
#endif
    for (size_t at = 0; at < kBlock; at += page) block[at] = static_cast<char>(round + at);
    // Every other page back, starting at an odd or even one by turns.
    for (size_t at = (round & 1) * page; at < kBlock; at += 2 * page) {
      ::madvise(block + at, page, MADV_DONTNEED);
    }
    held.push_back(block);
    while (held.size() > blocks) {
      ::munmap(held.front(), kBlock);
      held.pop_front();
    }
    ++round;
  }
}
