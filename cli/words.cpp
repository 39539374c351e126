/*
 * Splits a command tail into space-separated words in two ways: nextWord copies one word at a time
 * off an HString tail, while Words scans a std::string once, turns each space into a terminator
 * and records where each word starts. commandTail takes the platform's native command line when
 * there is one, passing its narrow and full forms through tailFromCommandLine and then
 * tailWithFullFileNames. Otherwise it joins argv.
 */
#include "cli/words.h"

#include <utility>

#include "store/platform.h"

HString substring(const HString& text, uint32_t start, uint32_t end) {
  HString part(end - start);
  for (uint32_t i = start; i < end; ++i) part.at(i - start) = text.charAt(i);
  return part;
}

HString nextWord(HString& tail) {
  const uint32_t n = tail.length();
  uint32_t start = 0;
  while (start < n && tail.charAt(start) == ' ') ++start;
  if (start == n) return HString();  // nothing but spaces: the tail stays as it is
  uint32_t end = start;
  while (end < n && tail.charAt(end) != ' ') ++end;
  HString word = substring(tail, start, end);
  // Only the single space after the word is dropped: "ab  cd" leaves " cd", and the next call
  // skips the remaining leading spaces.
  tail = end < n ? substring(tail, end + 1, n) : HString();
  return word;
}

Words::Words(std::string tail) : text_(std::move(tail)) {
  const size_t n = text_.size();
  for (size_t i = 0; i < n; ++i) {
    // A word begins at a non-space that is either first or follows a space; counting these first
    // lets starts_ be sized exactly.
    if (text_[i] != ' ' && (i == 0 || text_[i - 1] == ' ')) ++count_;
  }
  starts_ = std::make_unique<uint32_t[]>(count_);
  uint32_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text_[i] == ' ') {
      text_[i] = '\0';
    } else if (i == 0 || text_[i - 1] == '\0') {
      starts_[k++] = static_cast<uint32_t>(i);
    }
  }
}

const char* Words::next() {
  const char* word = at(next_);
  // next_ stops at count_, so every later call keeps returning the empty text from at.
  if (next_ < count_) ++next_;
  return word;
}

const char* Words::at(uint32_t index) const {
  return index < count_ ? text_.c_str() + starts_[index] : "";
}

std::string tailFromCommandLine(const char* line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const char* p = line;
  while (blank(*p)) ++p;
  if (*p == '"') {
    ++p;
    while (*p != 0 && *p != '"' && *p != '\t') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != 0 && !blank(*p)) ++p;
  }
  while (blank(*p)) ++p;
  return p;
}

std::string tailWithFullFileNames(const std::string& words, const std::string& full,
                                  bool (*toUtf8)(std::string_view, std::string&)) {
  constexpr uint32_t kFileNames = 2;
  const Words narrow(words);
  const Words whole(full);
  // A character that the code page turns into a space splits a word in two: then the words no
  // longer pair up, and the file names are read from the narrow words as ever.
  const bool paired = whole.count() == narrow.count();
  std::string tail;
  for (uint32_t k = 0; k < narrow.count(); ++k) {
    if (k > 0) tail += ' ';
    const char* word = narrow.at(k);
    if (k >= kFileNames) {
      tail += word;
    } else if (paired) {
      tail += whole.at(k);
    } else if (std::string name; toUtf8(word, name) && !name.empty()) {
      tail += name;
    } else {
      tail += word;
    }
  }
  return tail;
}

std::string commandTail(int argc, char** argv) {
  std::string line;
  std::string full;
  if (platform::nativeCommandLine(line, full)) {
    return tailWithFullFileNames(tailFromCommandLine(line.c_str()),
                                 tailFromCommandLine(full.c_str()), platform::utf8FromNarrow);
  }
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}
