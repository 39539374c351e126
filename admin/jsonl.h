// JSON lines (one JSON object per line, each line ending in LF): the values a row's cells hold, as
// export writes them for programs to read.
#ifndef TABSTORE_ADMIN_JSONL_H_
#define TABSTORE_ADMIN_JSONL_H_

#include <string>
#include <string_view>

// Appends text as a JSON string. Valid UTF-8 is written as it is, with quotes, backslashes and
// control characters escaped. A byte that is not part of valid UTF-8 (0x80 to 0xFF) is written as
// the escape \udcXX of its value XX: a lone low surrogate, which no valid UTF-8 text can hold, so
// that a reader gets every byte back (in Python: .encode("utf-8", "surrogateescape")).
void appendJsonString(std::string& out, std::string_view text);

// Appends a number: a JSON number when it is finite (the shortest text that reads back as the same
// double), otherwise the string "+INF", "-INF", "+NAN" or "-NAN", which JSON has no number for.
void appendJsonNumber(std::string& out, double value);

#endif  // TABSTORE_ADMIN_JSONL_H_
