// HString: the store's one text type. Bytes with a 32-bit length and a zero byte behind them, so
// chars() can be handed to anything expecting a zero-terminated text, while the bytes before it
// may hold zeros too. Equality folds ASCII letters only and stops at the first zero byte of either
// side.
//
// A string shorter than kInline bytes (names mostly) lives inside the object, terminator included;
// a longer one owns an array of exactly length() + 1 bytes, whose address the object keeps in the
// same place. So an empty or short string costs no allocation. An HString is 16 bytes whose last 4
// are padding that a containing object may use for its next field ([[no_unique_address]]).
#ifndef TABSTORE_STORE_HSTRING_H_
#define TABSTORE_STORE_HSTRING_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

class HString {
 public:
  static constexpr uint32_t kInline = 8;

  HString() noexcept = default;
  // length() = n, all n + 1 bytes zero; callers fill it through at(). Throws std::bad_alloc when
  // memory runs out, as the other constructors that copy do; the store uses assign() instead.
  explicit HString(uint32_t n);
  // The bytes of text up to its first zero byte.
  HString(const char* text);  // NOLINT(google-explicit-constructor): names and words convert.
  HString(const HString& other);
  HString(HString&& other) noexcept;
  HString& operator=(const HString& other);
  HString& operator=(HString&& other) noexcept;
  ~HString() { release(); }

  // Makes this string the n bytes at p (zeros among them included); false, with the string as it
  // was, when memory runs out.
  [[nodiscard]] bool assign(const char* p, uint32_t n) noexcept;

  // Clamped access: index < length() gives that byte, index == length() the terminator, a larger
  // index the last byte (the terminator when the string is empty). Store only 0 into the
  // terminator.
  char& at(uint32_t index);
  [[nodiscard]] char charAt(uint32_t index) const;
  [[nodiscard]] uint32_t length() const { return len_; }
  [[nodiscard]] const char* chars() const { return len_ < kInline ? small_ : heap(); }
  [[nodiscard]] std::string_view view() const { return {chars(), len_}; }

  [[nodiscard]] bool equals(const char* text) const;
  [[nodiscard]] bool equals(const HString& other) const;

 private:
  // A short string's bytes and terminator, or the address of a long string's owned array, kept
  // aligned so that leak checkers see it.
  alignas(8) char small_[kInline] = {};
  // Which of the two small_ holds depends on it, so only the string itself may change it.
  uint32_t len_ = 0;

  [[nodiscard]] char* heap() const {
    char* p;
    std::memcpy(&p, small_, sizeof p);
    return p;
  }
  // Keeps p, a long string's array, where a short string's bytes would be.
  void setHeap(char* p) { std::memcpy(small_, &p, sizeof p); }
  [[nodiscard]] char* bytes() { return len_ < kInline ? small_ : heap(); }
  void release() noexcept;
  // Takes other's bytes, leaving it empty. REQUIRES: this string is empty.
  void takeFrom(HString& other) noexcept;
};

// ASCII-only case folding, independent of any locale.
[[nodiscard]] bool equalsIgnoreCase(const char* a, const char* b);

#endif  // TABSTORE_STORE_HSTRING_H_
