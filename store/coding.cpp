#include "store/coding.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {
constexpr size_t kFileBlock = size_t{1} << 20;
constexpr size_t kMemoryStart = 4096;
}  // namespace

Writer::Writer(platform::File* file) : file_(file) {
  const size_t want = file ? kFileBlock : kMemoryStart;
  buf_.reset(new (std::nothrow) char[want]);
  cap_ = buf_ ? want : 0;
  ok_ = buf_ != nullptr;
}

void Writer::spill(size_t need) {
  if (file_ != nullptr && cap_ > 0) {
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
    if (file_ != nullptr && cap_ > 0 && n >= cap_) {
      if (flush()) ok_ = file_->write(p, n);
      flushed_ += n;
      return;
    }
    spill(n);
    if (cap_ - end_ < n) return;
  }
  if (n > 0) std::memcpy(buf_.get() + end_, p, n);
  end_ += n;
}

bool Writer::flush() {
  if (file_ != nullptr && end_ > 0) {
    if (ok_) ok_ = file_->write(buf_.get(), end_);
    flushed_ += end_;
    end_ = 0;
  }
  return ok_;
}

Reader::Reader(const char* data, size_t n) : p_(data), limit_(data + n), total_(n) {}

Reader::Reader(platform::File& file, uint64_t size)
    : p_(nullptr), limit_(nullptr), file_(&file), fileLeft_(size), total_(size) {
  const auto want = static_cast<size_t>(std::min<uint64_t>(size + 1, kFileBlock));
  buf_.reset(new (std::nothrow) char[want]);
  cap_ = buf_ ? want : 0;
  noMemory_ = !buf_;
  p_ = limit_ = buf_.get();
}

bool Reader::refill(size_t n) {
  if (file_ == nullptr || n == 0 || n > remaining() || n > cap_) return false;
  const size_t have = static_cast<size_t>(limit_ - p_);
  std::memmove(buf_.get(), p_, have);
  p_ = buf_.get();
  limit_ = p_ + have;
  while (static_cast<size_t>(limit_ - p_) < n) {
    const size_t room = cap_ - static_cast<size_t>(limit_ - p_);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room, fileLeft_));
    const int64_t got = file_->read(buf_.get() + (limit_ - p_), want);
    if (got < 0) ioError_ = true;
    if (got <= 0) {
      fileLeft_ = 0;  // the file ended before its size said: what is missing stays missing
      return false;
    }
    limit_ += got;
    fileLeft_ -= static_cast<uint64_t>(got);
  }
  return true;
}

bool Reader::getBytes(char* dst, size_t n) {
  if (n > remaining()) return false;
  for (;;) {
    const size_t take = std::min(n, static_cast<size_t>(limit_ - p_));
    if (take > 0) std::memcpy(dst, p_, take);
    p_ += take;
    dst += take;
    n -= take;
    if (n == 0) return true;
    if (!refill(std::min(n, cap_))) return false;
  }
}

bool Reader::getText(HString& out) {
  uint32_t len;
  if (!getFixed32(len) || len > remaining()) return false;
  // A text that fits a block is taken straight from it, up to its first zero byte.
  if (len <= cap_ || file_ == nullptr) {
    if (!need(len)) return false;
    const char* zero = static_cast<const char*>(std::memchr(p_, 0, len));
    const auto kept = zero == nullptr ? len : static_cast<uint32_t>(zero - p_);
    if (!out.assign(p_, kept)) return outOfMemory();
    p_ += len;
    return true;
  }
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[size_t{len} + 1]);
  if (!bytes) return outOfMemory();
  if (!getBytes(bytes.get(), len)) return false;
  bytes[len] = 0;
  if (std::memchr(bytes.get(), 0, len) != nullptr) {
    if (!out.assign(bytes.get(), static_cast<uint32_t>(std::strlen(bytes.get())))) {
      return outOfMemory();
    }
    return true;
  }
  out.adopt(std::move(bytes), len);
  return true;
}
