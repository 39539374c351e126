// A 64-bit checksum of a byte stream, fed in pieces of any size: it tells a whole journal from a
// torn one, and a file's bytes from other bytes. It guards against accidents, not adversaries.
#ifndef TABSTORE_STORE_CHECKSUM_H_
#define TABSTORE_STORE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

class Checksum {
 public:
  void update(const char* p, size_t n);
  [[nodiscard]] uint64_t value() const;

 private:
  void mix(uint64_t word);

  uint64_t state_ = 0x9e3779b97f4a7c15u;
  uint64_t total_ = 0;
  uint64_t pending_ = 0;  // bytes not yet filling a word, least significant first
  unsigned npending_ = 0;
};

#endif  // TABSTORE_STORE_CHECKSUM_H_
