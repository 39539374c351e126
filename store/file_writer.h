// A buffered writer of a file's bytes: values and bytes are encoded into a block (store/coding.h)
// that is handed on, in order, to a file or to any consumer once it is full. Runs of bytes that
// already stand in the file being replaced (putImage) are gathered while they follow each other,
// and a large run is copied by the system from that file instead of written.
#ifndef TABSTORE_STORE_FILE_WRITER_H_
#define TABSTORE_STORE_FILE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "store/coding.h"

namespace platform {
class File;
}  // namespace platform

class FileWriter {
 public:
  // Takes the bytes in order; returns false when it fails.
  using Consumer = std::function<bool(const char* p, size_t n)>;

  // Writes to file from its current position.
  explicit FileWriter(platform::File& file);
  explicit FileWriter(Consumer consume);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void putFixed16(uint16_t v) {
    before(2);
    block_.putFixed16(v);
  }
  void putFixed32(uint32_t v) {
    before(4);
    block_.putFixed32(v);
  }
  void putFixed64(uint64_t v) {
    before(8);
    block_.putFixed64(v);
  }
  void putDouble(double v) {
    before(8);
    block_.putDouble(v);
  }
  void putChar(char c) {
    before(1);
    block_.putChar(c);
  }
  void putBytes(const char* p, size_t n);

  // Bytes that stand at offset in the file that setSource() names as well. A run that continues
  // the one before it, in memory and in the file, joins it; a large run is copied from the source
  // by the system (sharing blocks on file systems that can) rather than written.
  void putImage(const char* p, size_t n, uint64_t offset);
  // The file that a save replaces, which putImage() may copy from; only a caller that knows the
  // bytes there are the ones it puts says so.
  void setSource(platform::File* source) { source_ = source; }
  // n bytes of the file from, from offset on: copied by the system where this writer writes to a
  // file and the system can, else read a block at a time and put. A read that fails fails the
  // writer.
  void putFromFile(platform::File& from, uint64_t offset, uint64_t n);
  // Fails the writer: what the caller emits turned out wrong, and nothing more is written.
  void fail() { ok_ = false; }

  // Hands on everything put so far; false when this or any earlier write failed.
  [[nodiscard]] bool flush();
  [[nodiscard]] bool ok() const { return ok_ && block_.ok(); }
  // Bytes put so far, handed on or not.
  [[nodiscard]] uint64_t size() const { return handed_ + block_.size() + run_.n; }

 private:
  // Makes room for n more bytes in the block, handing on what is there first.
  void before(size_t n) {
    if (run_.n > 0) emitRun();
    if (block_.size() + n > kBlock) (void)handOn();
  }
  bool handOn();
  void emitRun();

  static constexpr size_t kBlock = size_t{1} << 20;

  platform::File* file_ = nullptr;  // the file consume_ writes to, if it is one
  Consumer consume_;
  platform::File* source_ = nullptr;
  Encoder block_;
  struct Run {
    const char* p = nullptr;
    size_t n = 0;
    uint64_t offset = 0;
  } run_;  // image bytes gathered and not yet put
  uint64_t handed_ = 0;
  bool ok_ = true;
};

// A consumer that appends to text: for an image kept in memory.
FileWriter::Consumer appendTo(std::string& text);

#endif  // TABSTORE_STORE_FILE_WRITER_H_
