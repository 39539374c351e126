// import of JSON lines: each line's object a row, its members the row's cells by column name.
// A member left out is the column's empty cell, as a column a CSV header leaves out; null ends a
// short row there, as export writes one.
#include <cstdint>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/csv.h"
#include "admin/import.h"
#include "admin/jsonl_reader.h"
#include "admin/progress.h"
#include "store/table.h"

namespace {

// A key's or a text's bytes in the database's encoding (common.h) where they are UTF-8; bytes that
// are not (kept by surrogateescape or latin1) are stored as they are, as export took them from the
// database. false where a character is one that encoding lacks.
bool toStored(const std::string& bytes, std::string& stored) {
  if (platform::narrowIsUtf8() || !isUtf8(bytes)) {
    stored = bytes;
    return true;
  }
  return storedFromUtf8(bytes, stored);
}

// A key or a text as a message shows it.
std::string shown(const std::string& utf8) { return "\"" + displayUtf8(shortened(utf8)) + "\""; }

class RowMaker {
 public:
  RowMaker(table& t, const std::string& input) : t_(t), input_(input) {}

  // Appends the row a record holds, checked whole first; 0 or the status of a failure reported.
  int append(const JsonlRecord& record) {
    line_ = record.line;
    const coldef& cols = t_.cols;
    byColumn_.assign(cols.ncols, nullptr);
    for (const JsonMember& member : record.members) {
      uint32_t c = 0;
      if (const int status = columnOf(member.key, c)) return status;
      if (byColumn_[c] != nullptr) {
        return failHere("column " + quoted(cols.names[c].chars()) + " appears twice");
      }
      byColumn_[c] = &member.value;
    }
    uint32_t end = cols.ncols;
    for (uint32_t c = 0; c < cols.ncols && end == cols.ncols; ++c) {
      if (byColumn_[c] != nullptr && byColumn_[c]->kind == JsonValue::kNull) end = c;
    }
    values_.assign(end, CellValue());
    stored_.resize(cols.ncols);
    for (uint32_t c = 0; c < cols.ncols; ++c) {
      const JsonValue* value = byColumn_[c];
      if (value == nullptr || value->kind == JsonValue::kNull) continue;
      if (c >= end) {
        return failHere(quoted(cols.names[end].chars()) +
                        " is null, which ends a short row, but column " +
                        quoted(cols.names[c].chars()) + " has a value");
      }
      if (const int status = cell(c, *value)) return status;
    }
    if (t_.nrows == UINT32_MAX) return fail(kBadData, input_ + " has more rows than a table holds");
    if (!t_.appendRow(values_.data(), end)) return fail(kOutOfMemory, at() + ": out of memory");
    return 0;
  }

 private:
  std::string at() const { return input_ + ", line " + std::to_string(line_); }
  int failHere(const std::string& what) const { return fail(kBadData, at() + ": " + what); }

  int columnOf(const std::string& key, uint32_t& c) {
    std::string name;
    if (!toStored(key, name)) return notInCodePage(key);
    const int32_t found = t_.cols.indexOf(name.c_str());
    if (found == -1 || name.find('\0') != std::string::npos) {
      return failHere("table " + quoted(t_.name.chars()) + " has no column " + shown(key));
    }
    c = static_cast<uint32_t>(found);
    return 0;
  }

  int cell(uint32_t c, const JsonValue& value) {
    const std::string column = quoted(t_.cols.names[c].chars());
    CellValue& cell = values_[c];
    if (t_.cols.types[c] == NUMBER) {
      if (value.kind == JsonValue::kNumber) {
        cell.number = value.number;
      } else if (value.text == "+INF" || value.text == "-INF" || value.text == "+NAN" ||
                 value.text == "-NAN") {
        (void)parseCsvNumber(value.text, cell.number);
      } else {
        return failHere(shown(value.text) + " is not a number for column " + column +
                        " (a number column takes a JSON number, or \"+INF\", \"-INF\", \"+NAN\" "
                        "or \"-NAN\")");
      }
      cell.kind = CellValue::kNumber;
      return 0;
    }
    if (value.kind != JsonValue::kString) {
      return failHere("the number " + csvNumber(value.number) + " is not a text for column " +
                      column + " (a text column takes a JSON string)");
    }
    if (value.text.find('\0') != std::string::npos) {
      return failHere("the text for column " + column + " holds a zero byte, which no text can");
    }
    if (!toStored(value.text, stored_[c])) return notInCodePage(value.text);
    cell.kind = CellValue::kText;
    cell.text = stored_[c];
    return 0;
  }

  int notInCodePage(const std::string& utf8) const {
    return failHere(shown(utf8) +
                    " holds a character that this system's code page for text, in which the "
                    "database keeps its texts, does not have");
  }

  table& t_;
  const std::string& input_;
  size_t line_ = 0;
  std::vector<const JsonValue*> byColumn_;
  std::vector<CellValue> values_;
  std::vector<std::string> stored_;  // column c's text in the database's encoding
};

}  // namespace

int appendJsonLines(table& t, ImportInput& input, TextEncoding encoding) {
  const std::string& name = input.name();
  JsonlReader reader(input.reader(), encoding, t.cols.ncols);
  RowMaker rows(t, name);
  JsonlRecord record;
  std::string error;
  const uint32_t first = t.nrows;
  Progress progress("read", input.size());
  for (;;) {
    switch (reader.next(record, error)) {
      case JsonlReader::Result::kEnd:
        progress.finish();
        return 0;
      case JsonlReader::Result::kReadFailed:
        return fail(kCannotOpen, unreadable("cannot read", name, platform::lastSystemError()));
      case JsonlReader::Result::kMalformed:
        return fail(kBadData, name + ", " + error);
      case JsonlReader::Result::kRecord:
        break;
    }
    if (const int status = rows.append(record)) return status;
    progress.update(t.nrows - first, input.bytesRead());
  }
}
