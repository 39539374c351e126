// The database file's byte order: every integer fixed-width and least-significant byte first,
// doubles as their IEEE 754 bit pattern. The decode functions are unchecked, for bytes whose length
// a check has already shown; Reader is a cursor whose every get checks the bytes left and fails
// rather than read past them, over bytes in memory or read from a file as it goes; Encoder appends
// values to a buffer in memory. Depends on nothing.
#ifndef TABSTORE_STORE_CODING_H_
#define TABSTORE_STORE_CODING_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// On a little-endian machine each is one load.
inline uint32_t decodeFixed16(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8;
}
inline uint32_t decodeFixed32(const char* p) {
  uint32_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 4);
  } else {
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  }
  return v;
}
inline uint64_t decodeFixed64(const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
  } else {
    return decodeFixed32(p) | (uint64_t{decodeFixed32(p + 4)} << 32);
  }
}
inline double decodeDouble(const char* p) { return std::bit_cast<double>(decodeFixed64(p)); }

// Writes the low n bytes of v at p, least significant first.
inline void encodeLittle(char* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
// Writes v over the 4 bytes at p.
inline void encodeFixed32(char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    encodeLittle(p, v, 4);
  }
}

// Tests of eight bytes at once, on words loaded from the file's bytes (byte i of a word is bits 8i
// on, the file being little-endian; store/format.h reads only on such machines word-wise).
inline constexpr uint64_t kEveryByte = 0x0101010101010101u;
inline constexpr uint64_t kTopBits = 0x8080808080808080u;
// Non-zero, bit 7 of each, where a byte of w is zero (and perhaps above it: exact for the lowest).
constexpr uint64_t zeroBytes(uint64_t w) { return (w - kEveryByte) & ~w & kTopBits; }
// Bytes past the end of a short run made non-zero before such a test, for each length up to 16:
// the first word's, the second's.
struct ShortRunPads {
  uint64_t word[17][2];
};
inline constexpr ShortRunPads kShortRunPad = [] {
  ShortRunPads pads{};
  for (uint32_t len = 0; len <= 16; ++len) {
    pads.word[len][0] = len >= 8 ? 0 : ~uint64_t{0} << (8 * len);
    pads.word[len][1] = len >= 16 ? 0 : len <= 8 ? ~uint64_t{0} : ~uint64_t{0} << (8 * (len - 8));
  }
  return pads;
}();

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
    encodeLittle(buf_.get() + end_, v, n);
    end_ += n;
  }
  bool grow(size_t need);

  std::unique_ptr<char[]> buf_;
  size_t end_ = 0;
  size_t cap_ = 0;
  bool ok_ = true;
};

// Writes values into memory already sized for them, from p on.
struct PlacedEncoder {
  char* p;
  void putFixed32(uint32_t v) { put(v, 4); }
  void putDouble(double v) { put(std::bit_cast<uint64_t>(v), 8); }
  void putBytes(const char* bytes, size_t n) {
    if (n > 0) std::memcpy(p, bytes, n);
    p += n;
  }

 private:
  void put(uint64_t v, size_t n) {
    encodeLittle(p, v, n);
    p += n;
  }
};

// Where a Reader over a file gets its bytes: n bytes at offset into `into`, false when they cannot
// be read.
class ByteSource {
 public:
  [[nodiscard]] virtual bool readAt(uint64_t offset, char* into, size_t n) = 0;

 protected:
  ~ByteSource() = default;
};

// A cursor over a file's bytes whose every get checks the bytes left and fails rather than read
// past them. The bytes are in memory, or read from a ByteSource a block at a time into a window
// that moves along as the cursor does (and grows for a record larger than a block). Views into the
// bytes stay valid as long as the bytes do: in memory, for ever; in a window, until the next get,
// skip or fill that needs bytes beyond it.
class Reader {
 public:
  // Over bytes held in memory; they must outlive the reader.
  Reader(const char* data, size_t n) : p_(data), limit_(data + n), start_(data), total_(n) {}
  // Over the size bytes that source holds, read a block at a time.
  Reader(ByteSource& source, uint64_t size, size_t block)
      : total_(size), source_(&source), block_(block) {}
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
  // Passes over n bytes; a window passes over what it does not hold without reading it.
  [[nodiscard]] bool skip(size_t n);
  // Makes at least n bytes from the cursor on stand between position() and limit(); false when
  // fewer remain or they cannot be read.
  [[nodiscard]] bool fill(size_t n) { return need(n); }

  // Bytes not yet consumed: every count and length read is a claim checked against this.
  [[nodiscard]] uint64_t remaining() const { return total_ - offset(); }
  // Bytes consumed from the start of the file.
  [[nodiscard]] uint64_t offset() const {
    return startOffset_ + static_cast<uint64_t>(p_ - start_);
  }
  // Where the cursor stands, and where the bytes in memory end: for a caller that steps over many
  // records itself, checking against limit(), and then skips what it took.
  [[nodiscard]] const char* position() const { return p_; }
  [[nodiscard]] const char* limit() const { return limit_; }
  // True when a get failed because the source could not be read (or memory for the window could
  // not be had), not because the bytes ran out.
  [[nodiscard]] bool readFailed() const { return readFailed_; }
  // For a reader over a source: the source, the size of what it holds and the block it is read in;
  // null over bytes in memory.
  [[nodiscard]] ByteSource* source() const { return source_; }
  [[nodiscard]] uint64_t size() const { return total_; }
  [[nodiscard]] size_t block() const { return block_; }

 private:
  [[nodiscard]] bool need(size_t n) {
    return static_cast<size_t>(limit_ - p_) >= n || (source_ != nullptr && slide(n));
  }
  // Moves the window to begin at the cursor and fills it with at least n bytes.
  [[nodiscard]] bool slide(size_t n);
  uint64_t takeLittle(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(p_[i])} << (8 * i);
    p_ += n;
    return v;
  }

  const char* p_ = nullptr;
  const char* limit_ = nullptr;
  const char* start_ = nullptr;  // the first byte in memory, at startOffset_ in the file
  uint64_t startOffset_ = 0;
  uint64_t total_;
  ByteSource* source_ = nullptr;
  size_t block_ = 0;
  std::unique_ptr<char[]> window_;
  size_t capacity_ = 0;
  bool readFailed_ = false;
};

#endif  // TABSTORE_STORE_CODING_H_
