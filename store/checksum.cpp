/*
 * Folds a byte stream into 64 bits, eight little-endian bytes a word: update() tops up the word a
 * previous call left partial, mixes whole words, and keeps the tail pending; value() mixes the
 * pending bytes and the total length into a copy, so any split of the stream gives the same sum.
 */
#include "store/checksum.h"

#include <bit>

namespace {
constexpr uint64_t kPrime1 = 0x9e3779b185ebca87u;
constexpr uint64_t kPrime2 = 0xc2b2ae3d27d4eb4fu;
}  // namespace

void Checksum::mix(uint64_t word) { state_ = std::rotl(state_ ^ (word * kPrime2), 31) * kPrime1; }

void Checksum::update(const char* p, size_t n) {
  total_ += n;
  while (n > 0 && npending_ > 0) {
    pending_ |= uint64_t{static_cast<unsigned char>(*p++)} << (8 * npending_);
    --n;
    if (++npending_ == 8) {
      mix(pending_);
      pending_ = 0;
      npending_ = 0;
    }
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    mix(word);
  }
  // Fewer than eight bytes are left here, so npending_ stays below eight.
  for (; n > 0; --n) pending_ |= uint64_t{static_cast<unsigned char>(*p++)} << (8 * npending_++);
}

uint64_t Checksum::value() const {
  uint64_t h = std::rotl(state_ ^ (pending_ * kPrime2), 31) * kPrime1 ^ total_;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime1;
  h ^= h >> 32;
  return h;
}
