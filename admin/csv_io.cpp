// The import and export commands: a table's rows from and to CSV. Whatever export writes, import
// takes back to the same rows as tabstore selects them, short rows from other programs included.
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/csv.h"
#include "store/platform.h"

namespace {

// The number a whole CSV field holds: decimal, or the infinity and NaN texts tabstore writes.
bool parseWholeNumber(const std::string& field, double& value) {
  const double inf = std::numeric_limits<double>::infinity();
  if (field == "+INF" || field == "-INF") {
    value = field[0] == '-' ? -inf : inf;
    return true;
  }
  if (field == "+NAN" || field == "-NAN") {
    value = std::copysign(std::numeric_limits<double>::quiet_NaN(), field[0] == '-' ? -1.0 : 1.0);
    return true;
  }
  const char* p = field.data();
  const char* end = p + field.size();
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != end) return false;
  if (negative) value = -value;
  return true;
}

// The shortest text that reads back as the same double.
std::string csvNumber(double value) {
  if (std::isinf(value)) return value > 0 ? "+INF" : "-INF";
  if (std::isnan(value)) return std::signbit(value) ? "-NAN" : "+NAN";
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

std::string quoted(const std::string& text) { return "\"" + displayText(text) + "\""; }

// Cuts a row to its first n cells: a short row, as other programs write them.
bool cutRow(row& r, uint32_t n) {
  if (n >= r.ncells) return true;
  std::unique_ptr<unit[]> cells = makeArray<unit>(n);
  if (n > 0 && !cells) return false;
  for (uint32_t i = 0; i < n; ++i) cells[i] = std::move(r.cells[i]);
  r.cells = std::move(cells);
  r.ncells = n;
  return true;
}

// Fills one row from a record whose field k goes to column target[k]. An empty field in a number
// column stands for a cell the row does not have, as export writes a short row: the row ends
// there, and every field for a later column must be empty too.
int fillRow(table& t, row& r, const CsvRecord& record, const std::vector<uint32_t>& target,
            const std::string& at) {
  const coldef& cols = t.cols;
  std::vector<const std::string*> byColumn(cols.ncols, nullptr);
  for (size_t k = 0; k < target.size(); ++k) byColumn[target[k]] = &record.fields[k];
  uint32_t end = cols.ncols;
  for (uint32_t c = 0; c < cols.ncols && end == cols.ncols; ++c) {
    if (cols.types[c] == NUMBER && byColumn[c] != nullptr && byColumn[c]->empty()) end = c;
  }
  for (uint32_t c = 0; c < cols.ncols; ++c) {
    const std::string* field = byColumn[c];
    if (field == nullptr) continue;
    const std::string column = quoted(cols.names[c].chars());
    if (c >= end) {
      if (!field->empty()) {
        return fail(kBadData, at + ": \"\" is not a number for column " +
                                  quoted(cols.names[end].chars()) +
                                  " (an empty number ends a short row, but column " + column +
                                  " has a value)");
      }
      continue;
    }
    if (field->find('\0') != std::string::npos) {
      return fail(kBadData, at + ": the field for column " + column + " holds a zero byte");
    }
    unit& cell = r.cells[c];
    if (cols.types[c] == NUMBER) {
      if (!parseWholeNumber(*field, cell.number)) {
        return fail(kBadData, at + ": " + quoted(*field) + " is not a number for column " + column);
      }
    } else if (!cell.text.assign(field->data(), static_cast<uint32_t>(field->size()))) {
      return fail(kCannotAddRow, at + ": out of memory");
    }
  }
  if (!cutRow(r, end)) return fail(kCannotAddRow, at + ": out of memory");
  return 0;
}

}  // namespace

int importCsv(const std::string& file, const std::string& tableName, const std::string& csv) {
  OpenDatabase open;
  if (const int status = open.open(file, true)) return status;
  if (const int status = open.select(tableName)) return status;
  table& t = *open.d.current;

  std::string text;
  if (!readWholeFile(csv, text)) return fail(kCannotOpen, "cannot read " + csv);
  std::vector<CsvRecord> records;
  std::string error;
  if (!parseCsv(text, records, error)) return fail(kBadData, csv + ", " + error);
  if (records.empty()) return fail(kBadData, csv + " has no header row");

  // Header field k names the column that field k of every record goes to.
  std::vector<uint32_t> target;
  std::vector<bool> used(t.cols.ncols, false);
  for (const std::string& name : records[0].fields) {
    uint32_t c = 0;
    while (c < t.cols.ncols && !t.cols.names[c].equals(name.c_str())) ++c;
    if (c == t.cols.ncols || name.find('\0') != std::string::npos) {
      return fail(kBadData,
                  csv + ", line 1: table " + quoted(tableName) + " has no column " + quoted(name));
    }
    if (used[c]) return fail(kBadData, csv + ", line 1: column " + quoted(name) + " appears twice");
    used[c] = true;
    target.push_back(c);
  }

  const uint32_t first = t.nrows;
  const size_t count = records.size() - 1;
  if (count > UINT32_MAX - first) return fail(kBadData, csv + " has more rows than a table holds");
  if (!t.addRows(static_cast<uint32_t>(count))) return fail(kCannotAddRow, "out of memory");
  for (size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    const std::string at = csv + ", line " + std::to_string(record.line);
    if (record.fields.size() != target.size()) {
      return fail(kBadData, at + ": " + std::to_string(record.fields.size()) +
                                " fields where the header has " + std::to_string(target.size()));
    }
    row& added = t.rows[first + static_cast<uint32_t>(r) - 1];  // a new row: an object already
    if (const int status = fillRow(t, added, record, target, at)) return status;
  }
  if (const int status = open.save()) return status;
  std::cerr << "tabstore-admin: imported " << count << (count == 1 ? " row" : " rows")
            << " into table " << quoted(tableName) << ".\n";
  return 0;
}

int exportCsv(const std::string& file, const std::string& tableName, const std::string& csv,
              std::ostream& out) {
  OpenDatabase open;
  if (const int status = open.open(file, false)) return status;
  if (const int status = open.select(tableName)) return status;
  const table& t = *open.d.current;
  // A line of one empty field is written "", since many readers skip an empty line.
  const auto endLine = [&t](std::string& text, size_t lineStart) {
    if (t.cols.ncols == 1 && text.size() == lineStart) text += "\"\"";
    text += "\r\n";
  };
  std::string text;
  for (uint32_t c = 0; c < t.cols.ncols; ++c) {
    if (c > 0) text += ',';
    appendCsvField(text, t.cols.names[c].chars());
  }
  endLine(text, 0);
  const auto writeLine = [&](const auto& row) {
    const size_t lineStart = text.size();
    for (uint32_t c = 0; c < t.cols.ncols; ++c) {
      if (c > 0) text += ',';
      const CellValue cell = cellValue(t, row, c);
      if (cell.kind == CellValue::kNumber) {
        text += csvNumber(cell.number);
      } else {
        appendCsvField(text, cell.text);  // a missing cell is an empty field
      }
    }
    endLine(text, lineStart);
  };
  t.forEachRow(
      [&](const RowRecord& r) {
        writeLine(r);
        return r.end();
      },
      writeLine);
  if (csv == "-") {
    out << text;
    return 0;  // main checks standard output once everything is written
  }
  platform::File f;
  platform::FileInfo info;
  if (!platform::openForOutput(csv.c_str(), f) || !f.info(info) || open.d.loadedFrom(info) ||
      !f.write(text.data(), text.size()) || !f.truncate(text.size()) || !f.close()) {
    return fail(kCannotWrite, "cannot write " + csv);
  }
  return 0;
}
