#include "store/coding.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {
constexpr size_t kFileBlock = size_t{1} << 20;
constexpr size_t kMemoryStart = 4096;
}  // namespace

Writer::Writer(platform::File* file)
    : Writer(file == nullptr ? Consumer() : Consumer([file](const char* p, size_t n) {
        return file->write(p, n);
      })) {
  file_ = file;
}

Writer::Writer(Consumer consume) : consume_(std::move(consume)) {
  const size_t want = consume_ ? kFileBlock : kMemoryStart;
  buf_.reset(new (std::nothrow) char[want]);
  cap_ = buf_ ? want : 0;
  ok_ = buf_ != nullptr;
}

void Writer::spill(size_t need) {
  if (consume_ && cap_ > 0) {
    // A failed write is remembered in ok_; later bytes are dropped, never written past a hole.
    (void)flush();
    if (cap_ - end_ >= need) return;
  }
  size_t cap = std::max(cap_, kMemoryStart);
  while (cap - end_ < need) cap *= 2;
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[cap]);
  if (!bigger) {
    // Out of memory: the image is lost, which ok() and flush() report; what follows is dropped.
    ok_ = false;
    end_ = 0;
    return;
  }
  if (end_ > 0) std::memcpy(bigger.get(), buf_.get(), end_);
  buf_ = std::move(bigger);
  cap_ = cap;
}

void Writer::putBytes(const char* p, size_t n) {
  if (cap_ - end_ < n) {
    if (consume_ && cap_ > 0 && n >= cap_) {
      if (flush()) ok_ = consume_(p, n);
      flushed_ += n;
      return;
    }
    spill(n);
    if (cap_ - end_ < n) return;
  }
  if (n > 0) std::memcpy(buf_.get() + end_, p, n);
  end_ += n;
}

void Writer::putImage(const char* p, size_t n, uint64_t offset) {
  constexpr size_t kWorthCopying = size_t{256} << 10;
  if (source_ != nullptr && file_ != nullptr && n >= kWorthCopying && flush()) {
    const uint64_t copied = file_->copyFrom(*source_, offset, n);
    flushed_ += copied;
    p += copied;
    n -= static_cast<size_t>(copied);
  }
  putBytes(p, n);
}

bool Writer::flush() {
  if (consume_ && end_ > 0) {
    if (ok_) ok_ = consume_(buf_.get(), end_);
    flushed_ += end_;
    end_ = 0;
  }
  return ok_;
}

Reader::Reader(const char* data, size_t n) : p_(data), limit_(data + n), total_(n) {}

bool Reader::getBytes(char* dst, size_t n) {
  const char* at = nullptr;
  if (!getView(n, at)) return false;
  if (n > 0) std::memcpy(dst, at, n);
  return true;
}

bool Reader::getText(HString& out) {
  uint32_t len;
  const char* at = nullptr;
  if (!getFixed32(len) || !getView(len, at)) return false;
  const void* zero = std::memchr(at, 0, len);
  const auto kept =
      zero == nullptr ? len : static_cast<uint32_t>(static_cast<const char*>(zero) - at);
  return out.assign(at, kept) || outOfMemory();
}
