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
#include <memory>
#include <string>

#include "store/HString.h"
#include "store/platform.h"

class Writer {
 public:
  // Writes to file in blocks; with no file the bytes collect in image().
  explicit Writer(platform::File* file = nullptr);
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

  platform::File* file_;
  std::unique_ptr<char[]> buf_;
  size_t end_ = 0;
  size_t cap_ = 0;
  uint64_t flushed_ = 0;
  bool ok_ = true;
};

class Reader {
 public:
  // Over bytes held in memory; they must outlive the reader.
  Reader(const char* data, size_t n);
  // Over an open file of the given size, read in large blocks.
  Reader(platform::File& file, uint64_t size);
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
  // A stored text (4-byte length, then its bytes), kept up to its first zero byte.
  [[nodiscard]] bool getText(HString& out);

  // Bytes not yet consumed: every count and length read is a claim checked against this.
  [[nodiscard]] uint64_t remaining() const {
    return static_cast<uint64_t>(limit_ - p_) + fileLeft_;
  }
  // Bytes consumed from the start of the file.
  [[nodiscard]] uint64_t offset() const { return total_ - remaining(); }
  // True when a get failed because reading the file failed, not because bytes were missing.
  [[nodiscard]] bool ioError() const { return ioError_; }
  // True when reading stopped because memory ran out: the file may be whole.
  [[nodiscard]] bool noMemory() const { return noMemory_; }
  // Records that memory ran out while reading; returns false for the caller to return.
  bool outOfMemory() {
    noMemory_ = true;
    return false;
  }

 private:
  [[nodiscard]] bool need(size_t n) { return static_cast<size_t>(limit_ - p_) >= n || refill(n); }
  [[nodiscard]] bool refill(size_t n);
  uint64_t takeLittle(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<unsigned char>(p_[i])} << (8 * i);
    p_ += n;
    return v;
  }

  const char* p_;
  const char* limit_;
  platform::File* file_ = nullptr;
  uint64_t fileLeft_ = 0;
  uint64_t total_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;  // size of buf_: a block, or the whole of a smaller file
  bool ioError_ = false;
  bool noMemory_ = false;
};

#endif  // TABSTORE_STORE_CODING_H_
