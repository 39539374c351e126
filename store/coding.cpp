#include "store/coding.h"

#include <new>
#include <utility>

bool Encoder::grow(size_t need) {
  if (!ok_) return false;
  constexpr size_t kStart = 4096;
  size_t cap = cap_ < kStart ? kStart : cap_;
  while (cap - end_ < need) {
    if (cap > SIZE_MAX / 2) return ok_ = false;
    cap *= 2;
  }
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[cap]);
  if (!bigger) {
    buf_.reset();
    end_ = cap_ = 0;
    return ok_ = false;
  }
  if (end_ > 0) std::memcpy(bigger.get(), buf_.get(), end_);
  buf_ = std::move(bigger);
  cap_ = cap;
  return true;
}
