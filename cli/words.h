// The command tail and the words cut from it. Only the space (byte 32) separates words; tabs,
// quotes and every other byte belong to the word they stand in.
#ifndef TABSTORE_CLI_WORDS_H_
#define TABSTORE_CLI_WORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/HString.h"

// The characters of text from start up to, not including, end.
// REQUIRES: start <= end <= text.length().
HString substring(const HString& text, uint32_t start, uint32_t end);

// Takes the first word off the tail and returns it; the empty word when no word is left. Each call
// copies the rest of the tail: for reading a whole command line, use Words.
HString nextWord(HString& tail);

// The words of a command tail, found in one pass by nextWord's rules: the maximal runs of bytes
// other than the space, in order. The tail is held once; every space in it becomes the terminator
// of the word before it, so each word is a zero-terminated text in place.
class Words {
 public:
  explicit Words(std::string tail);
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;

  // The next word, or the empty text once every word has been read.
  const char* next();
  // The word at index (from 0, whether read or not), or the empty text past the last.
  [[nodiscard]] const char* at(uint32_t index) const;
  // How many words the tail holds, read or not.
  [[nodiscard]] uint32_t count() const { return count_; }

 private:
  std::string text_;
  std::unique_ptr<uint32_t[]> starts_;  // where each word begins in text_
  uint32_t count_ = 0;
  uint32_t next_ = 0;
};

// The command tail from a Windows-style command line: leading blanks skipped, then the program
// name (up to its closing quote when it begins with one, else up to a space; a tab or the end also
// ends it), then the blanks after it. The rest is the tail, trailing blanks included.
std::string tailFromCommandLine(const char* line);

// The tail to run from the two forms of one command tail that Windows keeps: words in the ANSI code
// page, read as tabstore has always read them, and full in UTF-8. The two file names (words 1 and
// 2) are taken from full, where a name outside the code page is whole, when full has as many words
// as words (then word k of one is word k of the other); otherwise from words, made UTF-8 by
// toUtf8. Every other word is words' own. The words are joined by single spaces.
std::string tailWithFullFileNames(const std::string& words, const std::string& full,
                                  bool (*toUtf8)(std::string_view, std::string&));

// The command tail of this process: the system's own command line where it keeps one (its file
// names in UTF-8, as the platform layer takes them), else the arguments after the program name
// joined by single spaces.
std::string commandTail(int argc, char** argv);

#endif  // TABSTORE_CLI_WORDS_H_
