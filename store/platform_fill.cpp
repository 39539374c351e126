// Room taken by writing it, for File::reserve on either system.
#include <algorithm>
#include <memory>
#include <new>

#include "store/platform.h"

namespace platform {

bool File::fill(uint64_t n) {
  constexpr size_t kChunk = 64 << 10;
  const std::unique_ptr<char[]> filler(new (std::nothrow) char[kChunk]);
  if (!filler) return false;
  // An xorshift sequence from a fixed seed fills the chunk once, and every chunk written repeats
  // those same bytes.
  uint64_t x = 0x9e3779b97f4a7c15u;
  for (size_t i = 0; i < kChunk; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    filler[i] = static_cast<char>(x);
  }
  for (uint64_t at = 0; at < n; at += kChunk) {
    // The last chunk is cut to what remains: for n of 100 KiB, 64 KiB is written, then 36 KiB.
    const auto k = static_cast<size_t>(std::min<uint64_t>(kChunk, n - at));
    if (!writeAt(at, filler.get(), k)) return false;
  }
  return true;
}

}  // namespace platform
