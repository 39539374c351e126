// A table: its column definitions (coldef), its rows (store/rows.h) and its name, and what each
// column of a row shows.
#ifndef TABSTORE_STORE_TABLE_H_
#define TABSTORE_STORE_TABLE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "store/HString.h"
#include "store/format.h"
#include "store/rows.h"

class FileWriter;

// The name rule: a table or column name that tabstore can address on its command line is one word,
// not empty and without a space. (Names are also unique at their level, ignoring letter case.)
[[nodiscard]] bool validName(const char* name);

class coldef {
 public:
  coldef() = default;
  coldef(const coldef&) = delete;
  coldef& operator=(const coldef&) = delete;
  coldef(coldef&&) noexcept = default;
  coldef& operator=(coldef&&) noexcept = default;
  ~coldef() = default;

  // The index of the first column with the name, ignoring ASCII letter case; -1 when none has it.
  [[nodiscard]] int32_t indexOf(const char* name) const;
  // As a reader builds them: room for n columns, then each column's type and name. False when
  // memory runs out.
  [[nodiscard]] bool resize(uint32_t n);
  [[nodiscard]] bool set(uint32_t index, uint32_t type, std::string_view name);

  std::unique_ptr<HString[]> names;
  std::unique_ptr<uint32_t[]> types;
  uint32_t ncols = 0;  // at most 65535: the file holds it in 2 bytes
};

// What column c of a row shows, as the export writes it: nothing for a cell that a short row (from
// a file) lacks, the cell's number in a NUMBER column, and its text up to its first zero byte in a
// column of any other type. The export, and every tool that prints or converts rows, read cells
// this way.
struct CellValue {
  enum Kind : uint8_t { kMissing, kNumber, kText };
  Kind kind = kMissing;
  double number = 0.0;
  std::string_view text;
};

class table {
 public:
  table();
  table(const table&) = delete;
  table& operator=(const table&) = delete;
  table(table&&) noexcept = default;
  table& operator=(table&&) noexcept = default;
  ~table() = default;

  // Writes the table's record; rows held as bytes go as runs of the image wherever they can.
  void writeRecord(FileWriter& out) const;

  // Appends a row with id nrows; false when memory for the new array cannot be had.
  [[nodiscard]] bool addRow() { return addRows(1); }
  // Appends n new rows at once, ids continuing from nrows, each with one cell per column of its
  // column's type (0.0 and the empty text); false when memory runs out, the table as it was.
  [[nodiscard]] bool addRows(uint32_t n);
  // Appends a row with id nrows and the first n columns' cells, kept as its record's bytes rather
  // than an object (a row of a large import costs its size in memory): values[c] is column c's,
  // its number for a NUMBER column and its text, up to a zero byte, for any other. false when
  // memory runs out or n > the column count, the table then as it was.
  [[nodiscard]] bool appendRow(const CellValue* values, uint32_t n);
  // Removes the row at position index and gives every remaining row its position as id; false
  // when memory runs out, the table then as it was. REQUIRES: index < nrows.
  [[nodiscard]] bool removeRow(uint32_t index);
  // Makes every row an object; false when memory runs out.
  [[nodiscard]] bool buildRows() { return rows.buildAll(); }
  // The cell of row rowIndex in column, to be changed: rows still held as bytes become objects
  // first. Null when memory runs out for that, or when the row (a short one from a file) has no
  // such cell. REQUIRES: rowIndex < nrows.
  [[nodiscard]] unit* cellForChange(uint32_t rowIndex, uint32_t column);

  // Calls fn(RowView) for every row, in order.
  template <typename Fn>
  void forEachRow(Fn fn) const {
    rows.forEachRow(fn);
  }
  // Calls fn(column, CellValue) for each column in order with what the row shows there, reading
  // the row once.
  template <typename Fn>
  void forEachValue(const RowView& r, Fn fn) const;

  // 48 bytes, packed so that a file of empty tables (14 bytes each) takes less than four times its
  // size in memory: nrows and tag sit in the padding at the ends of cols and name.
  [[no_unique_address]] coldef cols;
  uint32_t nrows = 0;
  RowArray rows;
  [[no_unique_address]] HString name;
  uint32_t tag = 0;  // kept from the file and written back; nothing else uses it
};

// A table record up to its row count: tag, name and the column block.
template <typename Out>
void encodeTableHeader(Out& out, const table& t) {
  encodeTableHead(out, t.tag, t.name.view(), t.cols.ncols);
  for (uint32_t i = 0; i < t.cols.ncols; ++i) {
    encodeColumn(out, t.cols.types[i], t.cols.names[i].view());
  }
}

template <typename Fn>
void table::forEachValue(const RowView& r, Fn fn) const {
  uint32_t shown = 0;
  r.forEachCell([&](uint32_t c, uint32_t, double number, std::string_view text) {
    if (c >= cols.ncols) return;
    CellValue value;
    if (cols.types[c] == NUMBER) {
      value.kind = CellValue::kNumber;
      value.number = number;
    } else {
      value.kind = CellValue::kText;
      value.text = text;
    }
    fn(c, value);
    ++shown;
  });
  for (uint32_t c = shown; c < cols.ncols; ++c) fn(c, CellValue());
}

#endif  // TABSTORE_STORE_TABLE_H_
