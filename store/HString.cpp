/*
 * Implements HString's two storage forms, chosen by len_: below kInline the bytes and terminator
 * sit in small_, otherwise small_ holds the address of an owned heap array. assign() builds the
 * new bytes before release() frees the old ones, so a failed allocation leaves the string as it
 * was. Copies go through assign(), while moves hand over small_ whole through takeFrom().
 */
#include "store/HString.h"

#include <memory>
#include <new>

namespace {
char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }
}  // namespace

bool equalsIgnoreCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (foldAscii(*a) != foldAscii(*b)) return false;
    // This test comes after the byte comparison, so it passes only when both strings end at the
    // same point; a shorter string fails at its terminator against the other's nonzero byte.
    if (*a == 0) return true;
  }
}

void HString::release() noexcept {
  // The temporary unique_ptr frees the heap array when the statement ends.
  if (len_ >= kInline) std::unique_ptr<char[]> owned(heap());  // freed here
  len_ = 0;
  small_[0] = 0;
}

bool HString::assign(const char* p, uint32_t n) noexcept {
  char buf[kInline];
  char* to = buf;
  std::unique_ptr<char[]> owned;
  if (n >= kInline) {
    owned.reset(new (std::nothrow) char[size_t{n} + 1]);
    if (!owned) return false;
    to = owned.get();
  }
  // The bytes reach buf or the new array before release(), so p may point into this string's own
  // bytes.
  if (n > 0) std::memmove(to, p, n);
  to[n] = 0;
  release();
  len_ = n;
  if (n < kInline) {
    std::memcpy(small_, buf, n + 1);
  } else {
    setHeap(owned.release());
  }
  return true;
}

void HString::takeFrom(HString& other) noexcept {
  len_ = other.len_;
  // Copying all of small_ carries either the inline bytes or the heap pointer, so nothing is
  // allocated or freed.
  std::memcpy(small_, other.small_, kInline);
  other.len_ = 0;
  other.small_[0] = 0;
}

HString::HString(uint32_t n) {
  if (n >= kInline) setHeap(new char[size_t{n} + 1]());
  len_ = n;
}

HString::HString(const char* text) {
  if (!assign(text, static_cast<uint32_t>(std::strlen(text)))) throw std::bad_alloc();
}

HString::HString(const HString& other) {
  if (!assign(other.chars(), other.len_)) throw std::bad_alloc();
}

HString::HString(HString&& other) noexcept { takeFrom(other); }

HString& HString::operator=(const HString& other) {
  if (this != &other && !assign(other.chars(), other.len_)) throw std::bad_alloc();
  return *this;
}

HString& HString::operator=(HString&& other) noexcept {
  if (this != &other) {
    release();
    takeFrom(other);
  }
  return *this;
}

char& HString::at(uint32_t index) {
  char* b = bytes();
  if (len_ == 0) return b[0];
  // For "abc", index 3 gives the terminator and index 7 gives b[2], which is 'c'.
  return b[index <= len_ ? index : len_ - 1];
}

char HString::charAt(uint32_t index) const {
  const char* b = chars();
  if (len_ == 0) return b[0];
  return b[index <= len_ ? index : len_ - 1];
}

bool HString::equals(const char* text) const { return equalsIgnoreCase(chars(), text); }

bool HString::equals(const HString& other) const {
  return equalsIgnoreCase(chars(), other.chars());
}
