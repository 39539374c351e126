// JSON lines (one JSON object per line, each line ending in LF): the values a row's cells hold, as
// export writes them for programs to read and import reads them back (admin/jsonl_reader.h).
#ifndef TABSTORE_ADMIN_JSONL_H_
#define TABSTORE_ADMIN_JSONL_H_

#include <cstdint>
#include <string>
#include <string_view>

// How a text's bytes become the characters of a JSON string, and back. A text is taken in UTF-8
// (the database's encoding converted, where that is not UTF-8).
enum class TextEncoding : uint8_t {
  // Valid UTF-8 as it is; a byte that is not part of valid UTF-8 (0x80 to 0xFF) as the lone low
  // surrogate U+DCXX of its value XX, which no valid UTF-8 text holds (Python's
  // "surrogateescape"). Every byte is kept, but tools that replace lone surrogates lose them.
  kSurrogateEscape,
  // Valid UTF-8 only: a text that is not cannot be written, and a lone surrogate is not read.
  kUtf8,
  // Every byte as the character of the same number, U+0000 to U+00FF (ISO 8859-1): every byte is
  // kept by any JSON tool, but a text's characters beyond ASCII show as their bytes.
  kLatin1,
};

// The words --encoding takes, for help and messages, and the encoding a word names; false for any
// other word.
inline constexpr const char* kEncodingWords[] = {"surrogateescape", "utf-8", "latin1"};
[[nodiscard]] bool parseTextEncoding(std::string_view word, TextEncoding& encoding);
inline constexpr const char* kEncodingRule = "--encoding takes surrogateescape, utf-8 or latin1";
inline constexpr const char* kEncodingHelp =
    "How a text's bytes are written as a JSON string and read back, for jsonl: surrogateescape "
    "(the default: UTF-8 as it is, any other byte as the lone surrogate \\udcXX, as Python's "
    "surrogateescape), utf-8 (UTF-8 only: export refuses a text that is not) or latin1 (every byte "
    "as the character of its number, U+0000 to U+00FF, which every JSON tool keeps)";

// Appends text as a JSON string in encoding, with quotes, backslashes and control characters
// escaped. false, with out as it was, when encoding is kUtf8 and text is not UTF-8.
[[nodiscard]] bool appendJsonString(std::string& out, std::string_view text, TextEncoding encoding);
// The same in kSurrogateEscape, which never fails (in Python, .encode("utf-8", "surrogateescape")
// gives the bytes back).
void appendJsonString(std::string& out, std::string_view text);

// Appends a number: a JSON number when it is finite (the shortest text that reads back as the same
// double), otherwise the string "+INF", "-INF", "+NAN" or "-NAN", which JSON has no number for.
void appendJsonNumber(std::string& out, double value);

#endif  // TABSTORE_ADMIN_JSONL_H_
