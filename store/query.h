// What a select asks of one table, and how the rows it keeps become text: the match rule and the
// output line, written once for tabstore's select, tabstore-admin's export, the library and its
// Python module.
//
// The rule: a text filter keeps the rows whose text in the column contains the filter's text (byte
// for byte; an empty text is in every text), a number filter those whose number there equals the
// filter's number (NaN equals nothing). A cell is seen as its column's kind: a text cell in a
// number column is the number 0, a number cell in a text column the empty text. A row that lacks
// the column's cell is never kept. The column must be of the filter's kind (TEXT or NUMBER
// exactly), or no row is kept.
//
// The line: the row's cells in column order, a number column's as its number's text
// (store/number_text.h), a text column's text up to its first zero byte with each LF written as CR
// LF, a missing cell empty; one space between two, CR LF after the last.
#ifndef TABSTORE_STORE_QUERY_H_
#define TABSTORE_STORE_QUERY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "store/table.h"

class FileWriter;

struct Selection {
  enum class Kind : uint8_t { kAll, kText, kNumber };
  std::string table;
  Kind kind = Kind::kAll;
  std::string column;
  std::string text;
  double number = 0.0;

  // The kind of column the filter looks at: TEXT or NUMBER. REQUIRES: kind != kAll.
  [[nodiscard]] uint32_t columnType() const { return kind == Kind::kNumber ? NUMBER : TEXT; }
  // Whether a row whose cell in the filter's column is this one is kept.
  [[nodiscard]] bool keepsText(std::string_view cell) const {
    return cell.find(text) != std::string_view::npos;
  }
  [[nodiscard]] bool keepsNumber(double cell) const { return cell == number; }
  [[nodiscard]] bool keeps(const CellValue& cell) const {
    switch (cell.kind) {
      case CellValue::kMissing:
        return false;
      case CellValue::kNumber:
        return kind == Kind::kNumber && keepsNumber(cell.number);
      case CellValue::kText:
        return kind == Kind::kText && keepsText(cell.text);
    }
    return false;
  }
};

// The bytes between a line's values, and after its last.
inline constexpr std::string_view kValueSeparator = " ";
inline constexpr std::string_view kLineEnd = "\r\n";

// A row of t as its line.
void putLine(FileWriter& out, const table& t, const RowView& r);

#endif  // TABSTORE_STORE_QUERY_H_
