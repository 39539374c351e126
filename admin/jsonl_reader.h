// JSON lines read back: each line one JSON object whose members are a row's cells by column name,
// each value null, a number or a string, as export writes them (admin/jsonl.h). Strings become
// bytes in the encoding they were written in.
#ifndef TABSTORE_ADMIN_JSONL_READER_H_
#define TABSTORE_ADMIN_JSONL_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/jsonl.h"

struct JsonValue {
  enum Kind : uint8_t { kNull, kNumber, kString };
  Kind kind = kNull;
  double number = 0.0;
  std::string text;  // a string's bytes
};

struct JsonMember {
  std::string key;  // its bytes, as a string's
  JsonValue value;
};

// One line's object, its members in the order written (a key may come twice).
struct JsonlRecord {
  size_t line = 0;  // from 1
  std::vector<JsonMember> members;
};

// Parses one line (without its LF) as an object of scalar members into members. false with error
// "byte K: WHAT" (K from 1) for anything else: text that is not UTF-8 or not JSON, a value that is
// an array, an object, true or false (none is read: nesting costs nothing), a number beyond what a
// double holds (or so small that it would read as 0), a string that encoding cannot give bytes for,
// more than maxMembers members (a row has a cell per column: a longer line is refused as it is
// read, not held).
[[nodiscard]] bool parseJsonLine(std::string_view line, TextEncoding encoding,
                                 std::vector<JsonMember>& members, std::string& error,
                                 size_t maxMembers = SIZE_MAX);

// Reads records one at a time from bytes as they arrive (a file, a pipe), holding no more of the
// input than the line being read.
class JsonlReader {
 public:
  // Fills up to n bytes of buf: how many it filled, 0 at the end of the input, -1 when reading
  // failed.
  using Read = std::function<int64_t(char* buf, size_t n)>;
  JsonlReader(Read read, TextEncoding encoding, size_t maxMembers = SIZE_MAX);

  enum class Result { kRecord, kEnd, kMalformed, kReadFailed };
  // The next record. A UTF-8 byte-order mark at the start, a CR before an LF and lines of nothing
  // but blanks are passed over. A line that is not one (parseJsonLine) gives kMalformed with error
  // a sentence that begins "line N, byte K: ".
  Result next(JsonlRecord& record, std::string& error);

 private:
  // The next line into line_, without its LF; false when the input ended before any byte of one.
  bool readLine();

  Read read_;
  TextEncoding encoding_;
  size_t maxMembers_;
  std::unique_ptr<char[]> buf_;
  size_t at_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  size_t lineNumber_ = 0;
  std::string line_;
};

// A text as a message shows it: at most its first 40 bytes, cut where a UTF-8 character begins,
// and its length.
std::string shortened(std::string_view text);

// Whole texts, for tests: every record of text, or false with error.
bool parseJsonl(std::string_view text, TextEncoding encoding, std::vector<JsonlRecord>& records,
                std::string& error);

#endif  // TABSTORE_ADMIN_JSONL_READER_H_
