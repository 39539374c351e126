#include "store/HString.h"

#include <cstring>
#include <utility>

char HString::emptySlot_ = 0;

namespace {

std::unique_ptr<char[]> copyOf(const char* bytes, uint32_t n) {
  if (n == 0) return nullptr;
  std::unique_ptr<char[]> p(new char[size_t{n} + 1]);
  std::memcpy(p.get(), bytes, n);
  p[n] = 0;
  return p;
}

char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

bool equalsIgnoreCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (foldAscii(*a) != foldAscii(*b)) return false;
    if (*a == 0) return true;
  }
}

HString::HString() noexcept : len(0) {}

HString::HString(uint32_t n) : data(n ? new char[size_t{n} + 1]() : nullptr), len(n) {}

HString::HString(const char* text) : len(static_cast<uint32_t>(std::strlen(text))) {
  data = copyOf(text, len);
}

HString::HString(const HString& other) : data(copyOf(other.chars(), other.len)), len(other.len) {}

HString::HString(HString&& other) noexcept
    : data(std::move(other.data)), len(std::exchange(other.len, 0)) {}

HString& HString::operator=(const HString& other) {
  if (this != &other) {
    data = copyOf(other.chars(), other.len);
    len = other.len;
  }
  return *this;
}

HString& HString::operator=(HString&& other) noexcept {
  if (this != &other) {
    data = std::move(other.data);
    len = std::exchange(other.len, 0);
  }
  return *this;
}

HString::~HString() { len = 0; }

char& HString::at(uint32_t index) {
  if (!data) {
    emptySlot_ = 0;
    return emptySlot_;
  }
  return data[index <= len ? index : len - 1];
}

char HString::charAt(uint32_t index) const {
  if (!data) return 0;
  return data[index <= len ? index : len - 1];
}

bool HString::equals(const char* text) const { return equalsIgnoreCase(chars(), text); }

bool HString::equals(const HString& other) const {
  return equalsIgnoreCase(chars(), other.chars());
}
