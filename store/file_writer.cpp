/*
 * Puts bytes into a 1 MiB block that is handed on, in order, to the consumer when it fills and at
 * flush. Image bytes wait in one pending run, and every other put emits that run first, so the
 * order holds. A run of 256 KiB or more is copied from the source file when one is set. A failure
 * sticks: later bytes still count in size() but are dropped.
 */
#include "store/file_writer.h"

#include <memory>
#include <new>
#include <utility>

#include "store/platform.h"

FileWriter::FileWriter(platform::File& file)
    : FileWriter([&file](const char* p, size_t n) { return file.write(p, n); }) {
  file_ = &file;
}

FileWriter::FileWriter(Consumer consume) : consume_(std::move(consume)) {}

bool FileWriter::handOn() {
  if (block_.size() > 0) {
    // A failed write is remembered; later bytes are dropped, never written past a hole.
    if (ok_ && block_.ok()) ok_ = consume_(block_.data(), block_.size());
    handed_ += block_.size();
    block_.clear();
  }
  return ok();
}

void FileWriter::putBytes(const char* p, size_t n) {
  if (run_.n > 0) emitRun();
  if (block_.size() + n <= kBlock) {
    block_.putBytes(p, n);
    return;
  }
  // Too large for the block: handed on as it stands, after what the block holds.
  if (handOn()) ok_ = consume_(p, n);
  handed_ += n;
}

void FileWriter::putImage(const char* p, size_t n, uint64_t offset) {
  if (run_.n > 0 && run_.p + run_.n == p && run_.offset + run_.n == offset) {
    run_.n += n;
    return;
  }
  if (run_.n > 0) emitRun();
  run_ = {p, n, offset};
}

void FileWriter::emitRun() {
  Run run = std::exchange(run_, Run());
  constexpr size_t kWorthCopying = size_t{256} << 10;
  // The block is handed on first because the copy lands at the file's current position. A copy may
  // stop short: if 600 KiB of a 1 MiB run are copied, the other 424 KiB are put as bytes.
  if (source_ != nullptr && file_ != nullptr && run.n >= kWorthCopying && handOn()) {
    const uint64_t copied = file_->copyFrom(*source_, run.offset, run.n);
    handed_ += copied;
    run.p += copied;
    run.n -= static_cast<size_t>(copied);
  }
  putBytes(run.p, run.n);
}

void FileWriter::putFromFile(platform::File& from, uint64_t offset, uint64_t n) {
  if (run_.n > 0) emitRun();
  if (file_ != nullptr && n > 0 && handOn()) {
    const uint64_t copied = file_->copyFrom(from, offset, n);
    handed_ += copied;
    offset += copied;
    n -= copied;
  }
  if (n == 0) return;
  // The buffer is only as large as needed: 5000 bytes for n of 5000, and 1 MiB for anything
  // larger.
  const size_t block = n < kBlock ? static_cast<size_t>(n) : kBlock;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[block]);
  if (!buf) {
    ok_ = false;
    return;
  }
  while (n > 0 && ok()) {
    const size_t k = n < block ? static_cast<size_t>(n) : block;
    if (!from.readAt(offset, buf.get(), k)) {
      ok_ = false;
      return;
    }
    putBytes(buf.get(), k);
    offset += k;
    n -= k;
  }
}

bool FileWriter::flush() {
  if (run_.n > 0) emitRun();
  return handOn();
}

FileWriter::Consumer appendTo(std::string& text) {
  return [&text](const char* p, size_t n) {
    try {
      text.append(p, n);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
}
