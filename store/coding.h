// The database file's byte order: every integer fixed-width and least-significant byte first,
// doubles as their IEEE 754 bit pattern. Writer appends to one buffer that goes to a file in large
// blocks (or stays in memory); Reader is a cursor over the file's bytes whose every get checks the
// bytes left and fails rather than read past them.
#ifndef TABSTORE_STORE_CODING_H_
#define TABSTORE_STORE_CODING_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "store/HString.h"
#include "store/platform.h"

// Unchecked reads of fixed-width values at p, for bytes whose length a check has already shown.
inline uint32_t decodeFixed32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
inline uint64_t decodeFixed64(const char* p) {
  return decodeFixed32(p) | (uint64_t{decodeFixed32(p + 4)} << 32);
}
inline double decodeDouble(const char* p) { return std::bit_cast<double>(decodeFixed64(p)); }

// Whether the n bytes at p hold a zero byte; limit is the end of the memory p may be read up to.
// A short run is tested a word at a time, without a call.
inline bool holdsZero(const char* p, size_t n, const char* limit) {
  constexpr uint64_t kLow = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  if (n == 0) return false;
  if (n > 16 || limit - p < 16) return std::memchr(p, 0, n) != nullptr;
  uint64_t a;
  uint64_t b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  // Bytes past the n counted are made non-zero (the file is little-endian: byte i is bits 8i on).
  if (n < 8) {
    a |= ~uint64_t{0} << (8 * n);
    b = ~uint64_t{0};
  } else if (n < 16) {
    b |= ~uint64_t{0} << (8 * (n - 8));
  }
  return (((a - kLow) & ~a) | ((b - kLow) & ~b)) & kHigh;
}

class Writer {
 public:
  // Hands the bytes on in blocks, in order, to a consumer that returns false when it fails.
  using Consumer = std::function<bool(const char* p, size_t n)>;

  // Writes to file in blocks; with no file the bytes collect in image().
  explicit Writer(platform::File* file = nullptr);
  explicit Writer(Consumer consume);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void putFixed16(uint16_t v) { putLittle(v, 2); }
  void putFixed32(uint32_t v) { putLittle(v, 4); }
  void putFixed64(uint64_t v) { putLittle(v, 8); }
  void putDouble(double v) { putLittle(std::bit_cast<uint64_t>(v), 8); }
  void putBytes(const char* p, size_t n);
  void putChar(char c) {
    if (end_ == cap_) {
      spill(1);
      if (end_ == cap_) return;
    }
    buf_[end_++] = c;
  }
  // A stored text: its length in 4 bytes, then its bytes.
  void putText(const HString& s) {
    putFixed32(s.length());
    putBytes(s.chars(), s.length());
  }

  // Bytes that stand at offset in the file that source() names as well: large runs are copied
  // from there by the system (shared on file systems that can) instead of written.
  void putImage(const char* p, size_t n, uint64_t offset);
  // The file that a save replaces, which putImage() may copy from; only the caller that knows the
  // bytes there are the ones it puts says so.
  void setSource(platform::File* source) { source_ = source; }
  [[nodiscard]] platform::File* source() const { return source_; }

  // Writes out what is buffered; false when this or any earlier write failed.
  [[nodiscard]] bool flush();
  [[nodiscard]] bool ok() const { return ok_; }
  // Bytes put so far, written out or still buffered.
  [[nodiscard]] uint64_t size() const { return flushed_ + end_; }
  [[nodiscard]] std::string image() const { return std::string(buf_.get(), end_); }
  // The bytes put so far, when there is no file.
  [[nodiscard]] const char* data() const { return buf_.get(); }

 private:
  void putLittle(uint64_t v, size_t n) {
    if (cap_ - end_ < n) {
      spill(n);
      if (cap_ - end_ < n) return;
    }
    for (size_t i = 0; i < n; ++i) buf_[end_++] = static_cast<char>(v >> (8 * i));
  }
  void spill(size_t need);

  platform::File* file_ = nullptr;  // the file consume_ writes to, if it is one
  Consumer consume_;                // empty: the bytes collect in memory
  platform::File* source_ = nullptr;
  std::unique_ptr<char[]> buf_;
  size_t end_ = 0;
  size_t cap_ = 0;
  uint64_t flushed_ = 0;
  bool ok_ = true;
};

// A cursor over a file's bytes in memory whose every get checks the bytes left and fails rather
// than read past them. Views into the bytes stay valid as long as the bytes do.
class Reader {
 public:
  // Over bytes held in memory; they must outlive the reader.
  Reader(const char* data, size_t n);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  [[nodiscard]] bool getFixed16(uint16_t& v) {
    if (!need(2)) return false;
    v = static_cast<uint16_t>(takeLittle(2));
    return true;
  }
  [[nodiscard]] bool getFixed32(uint32_t& v) {
    if (!need(4)) return false;
    v = static_cast<uint32_t>(takeLittle(4));
    return true;
  }
  [[nodiscard]] bool getFixed64(uint64_t& v) {
    if (!need(8)) return false;
    v = takeLittle(8);
    return true;
  }
  [[nodiscard]] bool getDouble(double& v) {
    if (!need(8)) return false;
    v = std::bit_cast<double>(takeLittle(8));
    return true;
  }
  [[nodiscard]] bool getBytes(char* dst, size_t n);
  // The next n bytes where they stand, without copying them.
  [[nodiscard]] bool getView(size_t n, const char*& at) {
    if (!need(n)) return false;
    at = p_;
    p_ += n;
    return true;
  }
  [[nodiscard]] bool skip(size_t n) {
    const char* ignored;
    return getView(n, ignored);
  }
  // A stored text (4-byte length, then its bytes), kept up to its first zero byte.
  [[nodiscard]] bool getText(HString& out);

  // Bytes not yet consumed: every count and length read is a claim checked against this.
  [[nodiscard]] uint64_t remaining() const { return static_cast<uint64_t>(limit_ - p_); }
  // Bytes consumed from the start of the file.
  [[nodiscard]] uint64_t offset() const { return total_ - remaining(); }
  // Where the cursor stands, and where the bytes end: for a caller that steps over many records
  // itself, checking against limit(), and then skips what it took.
  [[nodiscard]] const char* position() const { return p_; }
  [[nodiscard]] const char* limit() const { return limit_; }
  // True when reading stopped because memory ran out: the file may be whole.
  [[nodiscard]] bool noMemory() const { return noMemory_; }
  // Records that memory ran out while reading; returns false for the caller to return.
  bool outOfMemory() {
    noMemory_ = true;
    return false;
  }

 private:
  [[nodiscard]] bool need(size_t n) const { return static_cast<size_t>(limit_ - p_) >= n; }
  uint64_t takeLittle(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(p_[i])} << (8 * i);
    p_ += n;
    return v;
  }

  const char* p_;
  const char* limit_;
  uint64_t total_;
  bool noMemory_ = false;
};

#endif  // TABSTORE_STORE_CODING_H_
