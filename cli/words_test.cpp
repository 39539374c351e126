#include "cli/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The words of a tail by nextWord, checked against the one-pass Words: both give the same.
std::vector<std::string> allWords(const char* tail) {
  HString t(tail);
  std::vector<std::string> words;
  for (HString w = nextWord(t); w.length() > 0; w = nextWord(t)) words.emplace_back(w.chars());
  // Once used up, every further call gives the empty word again.
  EXPECT_EQ(nextWord(t).length(), 0u);

  Words once(tail);
  std::vector<std::string> found;
  for (uint32_t k = 0; *once.at(k) != 0; ++k) {
    if (k >= words.size()) {
      ADD_FAILURE() << "a word too many: " << once.at(k);
      break;
    }
    EXPECT_STREQ(once.at(k), words[k].c_str()) << k;
  }
  for (const char* w = once.next(); *w != 0; w = once.next()) found.emplace_back(w);
  EXPECT_STREQ(once.next(), "");
  EXPECT_EQ(found, words) << '[' << tail << ']';
  return words;
}

TEST(Words, OnlySpacesSeparate) {
  using W = std::vector<std::string>;
  const struct {
    const char* tail;
    W words;
  } cases[] = {
      {"", {}},
      {"     ", {}},
      {"  a.db   out.txt   select  ", {"a.db", "out.txt", "select"}},
      {"a\tb c", {"a\tb", "c"}},
      {"\"two words\"", {"\"two", "words\""}},
      {"x", {"x"}},
      {"one two ", {"one", "two"}},
      {"one two      ", {"one", "two"}},
      {"\xe9t\xe9 \x01", {"\xe9t\xe9", "\x01"}},
  };
  for (const auto& c : cases) EXPECT_EQ(allWords(c.tail), c.words) << '[' << c.tail << ']';
}

TEST(Words, TheTailShrinksByTheWordAndOneSpace) {
  HString tail("ab  cd");
  EXPECT_STREQ(nextWord(tail).chars(), "ab");
  EXPECT_STREQ(tail.chars(), " cd");
  EXPECT_STREQ(nextWord(tail).chars(), "cd");
  EXPECT_EQ(tail.length(), 0u);

  HString blanks("   ");
  EXPECT_EQ(nextWord(blanks).length(), 0u);
  EXPECT_EQ(blanks.length(), 3u);  // a tail of spaces only is left as it was
}

TEST(Words, SubstringIsCountedAndTerminated) {
  const HString text("hello world");
  const HString part = substring(text, 6, 11);
  EXPECT_EQ(part.length(), 5u);
  EXPECT_STREQ(part.chars(), "world");
  EXPECT_EQ(substring(text, 3, 3).length(), 0u);
}

TEST(Words, TailFromCommandLine) {
  const struct {
    const char* line;
    const char* tail;
  } cases[] = {
      {"tabstore.exe a.db out select", "a.db out select"},
      {"  \t tabstore a b", "a b"},
      {"\"C:\\Program Files\\tabstore.exe\" a.db out", "a.db out"},
      {"\"C:\\with space\\t.exe\"a.db out", "a.db out"},
      {"\"unclosed quote a b", ""},
      {"\"tab\tends\" it", "ends\" it"},
      {"prog\ta b", "a b"},
      {"prog", ""},
      {"", ""},
      {"   ", ""},
      {"prog   a  b  \t ", "a  b  \t "},
      {"\"\" a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(tailFromCommandLine(c.line), c.tail) << c.line;
}

// Windows keeps a command line twice: in the ANSI code page, where a character the page lacks
// becomes '?' (or a look-alike, a space among them), and in full. The file names come from the
// full line whenever its words pair up with the narrow ones; every other word stays narrow.
TEST(Words, FileNamesComeFromTheFullCommandLine) {
  // A stand-in for the code page's conversion to UTF-8: marks what it converted.
  const auto toUtf8 = [](std::string_view narrow, std::string& out) {
    if (narrow.find('!') != std::string_view::npos) return false;  // not text of the code page
    out = "<" + std::string(narrow) + ">";
    return true;
  };
  const struct {
    const char* narrow;
    const char* full;
    const char* tail;
  } cases[] = {
      // Paired: the names from the full line, the words (a value in the code page) as they were.
      {"?.db ?\\out.txt insert into t Zo\xEB",
       "\xE4\xB8\xAD.db \xF0\x9F\x98\x80\\out.txt insert into t Zo\xC3\xAB",
       "\xE4\xB8\xAD.db \xF0\x9F\x98\x80\\out.txt insert into t Zo\xEB"},
      {"  a.db   out   select  ", "a.db out select", "a.db out select"},
      {"only.db", "\xC3\xA9.db", "\xC3\xA9.db"},
      {"", "", ""},
      // A look-alike space split a name in two: the words do not pair up, and every word is the
      // narrow one, the names converted.
      {"a b.db out.txt select",
       "a\xE2\x80\x82"
       "b.db out.txt select",
       "<a> <b.db> out.txt select"},
      // A name that does not convert stays as it was.
      {"x!.db out select", "x!.db\xE2\x80\x82 out select more", "x!.db <out> select"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tailWithFullFileNames(c.narrow, c.full, toUtf8), c.tail) << c.narrow;
  }
}

}  // namespace
