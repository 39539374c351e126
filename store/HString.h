// HString: the store's one text type. An owned byte array of exactly len + 1 bytes whose last
// byte is always 0, so chars() can be handed to anything expecting a zero-terminated text, while
// the bytes before it may hold zeros too. Equality folds ASCII letters only and stops at the
// first zero byte of either side.
//
// An empty string owns no array (data is null); chars() and at() then use a shared terminator.
#ifndef TABSTORE_STORE_HSTRING_H_
#define TABSTORE_STORE_HSTRING_H_

#include <cstdint>
#include <memory>

class HString {
 public:
  HString() noexcept;
  // len = n, all n + 1 bytes zero; callers fill it through at().
  explicit HString(uint32_t n);
  // The bytes of text up to its first zero byte.
  HString(const char* text);  // NOLINT(google-explicit-constructor): names and words convert.
  HString(const HString& other);
  HString(HString&& other) noexcept;
  HString& operator=(const HString& other);
  HString& operator=(HString&& other) noexcept;
  ~HString();

  // Clamped access: index < len gives that byte, index == len the terminator, index > len the
  // last byte (the terminator when the string is empty). Store only 0 into the terminator.
  char& at(uint32_t index);
  [[nodiscard]] char charAt(uint32_t index) const;
  [[nodiscard]] uint32_t length() const { return len; }
  [[nodiscard]] const char* chars() const { return data ? data.get() : &kTerminator; }

  [[nodiscard]] bool equals(const char* text) const;
  [[nodiscard]] bool equals(const HString& other) const;

  std::unique_ptr<char[]> data;
  uint32_t len;

 private:
  static constexpr char kTerminator = 0;
  static char emptySlot_;
};

// ASCII-only case folding, independent of any locale.
[[nodiscard]] bool equalsIgnoreCase(const char* a, const char* b);

#endif  // TABSTORE_STORE_HSTRING_H_
