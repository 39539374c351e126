/*
 * Grows an Encoder's buffer and moves a Reader's file window. grow() doubles a capacity, starting
 * at 4096, until the need fits, and copies over the bytes so far. slide() shifts the unread bytes
 * to the window's front and reads after them up to the window's size or the file's end. skip()
 * past the window only moves the offset.
 */
#include "store/coding.h"

#include <new>
#include <utility>

bool Encoder::grow(size_t need) {
  if (!ok_) return false;
  constexpr size_t kStart = 4096;
  size_t cap = cap_ < kStart ? kStart : cap_;
  while (cap - end_ < need) {
    // Doubling again would overflow size_t, so this fails rather than wrap.
    if (cap > SIZE_MAX / 2) return ok_ = false;
    cap *= 2;
  }
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[cap]);
  if (!bigger) {
    // The bytes so far are dropped too, so a failed encoder holds nothing and no memory.
    buf_.reset();
    end_ = cap_ = 0;
    return ok_ = false;
  }
  if (end_ > 0) std::memcpy(bigger.get(), buf_.get(), end_);
  buf_ = std::move(bigger);
  cap_ = cap;
  return true;
}

bool Reader::skip(size_t n) {
  if (static_cast<size_t>(limit_ - p_) >= n) {
    p_ += n;
    return true;
  }
  if (source_ == nullptr || n > remaining()) return false;
  // Past the window: it is left empty, to be filled from the new offset when bytes are wanted.
  startOffset_ = offset() + n;
  p_ = limit_ = start_ = window_.get();
  return true;
}

bool Reader::slide(size_t n) {
  if (n > remaining()) return false;
  const auto kept = static_cast<size_t>(limit_ - p_);
  const uint64_t at = offset();
  // At least a block, so small gets read ahead; a record larger than a block gets a window its own
  // size.
  const size_t want = n > block_ ? n : block_;
  if (want > capacity_) {
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[want]);
    if (!bigger) {
      readFailed_ = true;
      return false;
    }
    if (kept > 0) std::memcpy(bigger.get(), p_, kept);
    window_ = std::move(bigger);
    capacity_ = want;
  } else if (kept > 0) {
    std::memmove(window_.get(), p_, kept);
  }
  start_ = p_ = window_.get();
  startOffset_ = at;
  // As much as the window takes, up to the end of the file.
  const uint64_t left = total_ - at - kept;
  // Example: capacity 4096, 10 bytes kept, 100 left in the file: reads 100.
  const auto more = static_cast<size_t>(left < capacity_ - kept ? left : capacity_ - kept);
  if (more > 0 && !source_->readAt(at + kept, window_.get() + kept, more)) {
    // The kept bytes stay readable, and readFailed() tells this apart from running out of bytes.
    limit_ = p_ + kept;
    readFailed_ = true;
    return false;
  }
  limit_ = p_ + kept + more;
  return kept + more >= n;
}
