// The database file's byte order: every integer fixed-width and least-significant byte first,
// doubles as their IEEE 754 bit pattern. The decode functions are unchecked, for bytes whose length
// a check has already shown; Reader is a cursor whose every get checks the bytes left and fails
// rather than read past them; Encoder appends values to a buffer in memory. Depends on nothing.
#ifndef TABSTORE_STORE_CODING_H_
#define TABSTORE_STORE_CODING_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

inline uint32_t decodeFixed32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
inline uint64_t decodeFixed64(const char* p) {
  return decodeFixed32(p) | (uint64_t{decodeFixed32(p + 4)} << 32);
}
inline double decodeDouble(const char* p) { return std::bit_cast<double>(decodeFixed64(p)); }

// Appends values to a buffer in memory that grows as they come. When memory runs out the bytes so
// far are lost: ok() turns false and what follows is dropped.
class Encoder {
 public:
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void putFixed16(uint16_t v) { putLittle(v, 2); }
  void putFixed32(uint32_t v) { putLittle(v, 4); }
  void putFixed64(uint64_t v) { putLittle(v, 8); }
  void putDouble(double v) { putLittle(std::bit_cast<uint64_t>(v), 8); }
  void putChar(char c) {
    if (end_ == cap_ && !grow(1)) return;
    buf_[end_++] = c;
  }
  void putBytes(const char* p, size_t n) {
    if (cap_ - end_ < n && !grow(n)) return;
    if (n > 0) std::memcpy(buf_.get() + end_, p, n);
    end_ += n;
  }

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const char* data() const { return buf_.get(); }
  [[nodiscard]] size_t size() const { return end_; }
  // Empties the buffer, keeping its memory.
  void clear() { end_ = 0; }
  // Makes room for n bytes at once; false (and ok() false) when memory runs out.
  [[nodiscard]] bool reserve(size_t n) { return cap_ - end_ >= n || grow(n); }

 private:
  void putLittle(uint64_t v, size_t n) {
    if (cap_ - end_ < n && !grow(n)) return;
    for (size_t i = 0; i < n; ++i) buf_[end_++] = static_cast<char>(v >> (8 * i));
  }
  bool grow(size_t need);

  std::unique_ptr<char[]> buf_;
  size_t end_ = 0;
  size_t cap_ = 0;
  bool ok_ = true;
};

// A cursor over a file's bytes in memory whose every get checks the bytes left and fails rather
// than read past them. Views into the bytes stay valid as long as the bytes do.
class Reader {
 public:
  // Over bytes held in memory; they must outlive the reader.
  Reader(const char* data, size_t n) : p_(data), limit_(data + n), total_(n) {}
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
  [[nodiscard]] bool getBytes(char* dst, size_t n) {
    const char* at = nullptr;
    if (!getView(n, at)) return false;
    if (n > 0) std::memcpy(dst, at, n);
    return true;
  }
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

  // Bytes not yet consumed: every count and length read is a claim checked against this.
  [[nodiscard]] uint64_t remaining() const { return static_cast<uint64_t>(limit_ - p_); }
  // Bytes consumed from the start of the file.
  [[nodiscard]] uint64_t offset() const { return total_ - remaining(); }
  // Where the cursor stands, and where the bytes end: for a caller that steps over many records
  // itself, checking against limit(), and then skips what it took.
  [[nodiscard]] const char* position() const { return p_; }
  [[nodiscard]] const char* limit() const { return limit_; }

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
};

#endif  // TABSTORE_STORE_CODING_H_
