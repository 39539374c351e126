/*
 * Runs the admin commands on top of the store. Each changing command goes through Change, which
 * loads with loadForChange, then makes store calls, reads takeError after every one, and saves
 * only when every step succeeded. Any failure becomes one sentence on standard error through fail
 * or storeFailure, and its status is returned as the exit status. Show and export use a plain load
 * instead of Change, and check reads the file's raw bytes. CSV import and export pair
 * parseWholeNumber with csvNumber, so numbers written out read back the same.
 */
#include "admin/admin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

#include "admin/csv.h"
#include "store/Db.h"
#include "store/check.h"
#include "store/number_text.h"
#include "store/platform.h"

namespace {

// Appends the final period, so callers pass a sentence without one; it returns status unchanged,
// so a caller can write return fail(...).
int fail(int status, const std::string& sentence) {
  std::cerr << "tabstore-admin: " << sentence << ".\n";
  return status;
}

int storeFailure(int32_t code, const std::string& what) {
  // The store latches 7 whenever memory runs out.
  if (code == kCannotAddRow) return fail(code, what + ": out of memory");
  // Any other code uses the store's error text for that code, with its first six characters
  // dropped.
  return fail(code, what + ": " + std::string(errorText(code)).substr(6));
}

// Sizes the buffer from the size reported at open, then loops because a read may return fewer
// bytes. A read of 0 or less before the buffer is full gives false. An empty file returns true
// with no bytes.
bool readWholeFile(const std::string& path, std::string& bytes) {
  platform::File file;
  platform::FileInfo info;
  if (platform::openForRead(path.c_str(), file, info) != platform::Fault::kNone) return false;
  bytes.resize(static_cast<size_t>(info.size));
  size_t got = 0;
  while (got < bytes.size()) {
    const int64_t n = file.read(bytes.data() + got, bytes.size() - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// COLUMN:TYPE, the type number or text in any letter case.
bool parseColumnDefinition(const std::string& text, std::string& name, uint32_t& type) {
  // The last colon splits, so a name may hold colons: "a:b:Text" gives name "a:b" and type TEXT.
  // An empty name, as in ":text", is not rejected here.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  name = text.substr(0, colon);
  std::string kind = text.substr(colon + 1);
  // Only ASCII A to Z are lowered; other bytes must already match.
  std::transform(kind.begin(), kind.end(), kind.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (kind == "number") {
    type = NUMBER;
  } else if (kind == "text") {
    type = TEXT;
  } else {
    return false;
  }
  return true;
}

// Adds the columns to the current table; returns 0 or the failure's status, already reported.
int addColumns(db& d, const std::string& table, const std::vector<std::string>& definitions) {
  // Stops at the first bad definition or store error. Columns added before it stay in the
  // in-memory db, and every caller returns without saving.
  for (const std::string& definition : definitions) {
    std::string name;
    uint32_t type = 0;
    if (!parseColumnDefinition(definition, name, type)) {
      return fail(kUsage, "\"" + definition + "\" is not COLUMN:TYPE with TYPE number or text");
    }
    d.addColumn(name.c_str(), type);
    if (const int32_t code = d.takeError()) {
      return storeFailure(code, "cannot add column \"" + name + "\" to table \"" + table + "\"");
    }
  }
  return 0;
}

// A database opened for a change: locked from before the load until the object goes away, so
// that no tabstore run changes it in between.
class Change {
 public:
  // Must run first: it records the path that select's message and save use.
  int open(const std::string& file) {
    file_ = file;
    d.loadForChange(file.c_str());
    if (const int32_t code = d.takeError()) return storeFailure(code, "cannot load " + file);
    return 0;
  }
  int select(const std::string& table) {
    d.selectTable(table.c_str());
    if (const int32_t code = d.takeError()) {
      return storeFailure(code, "no table \"" + table + "\" in " + file_);
    }
    return 0;
  }
  int save() {
    d.save(file_.c_str());
    if (const int32_t code = d.takeError()) return storeFailure(code, "cannot save " + file_);
    return 0;
  }

  db d;

 private:
  std::string file_;
};

// The number a whole CSV field holds: decimal, or the infinity and NaN texts tabstore writes.
bool parseWholeNumber(const std::string& field, double& value) {
  const double inf = std::numeric_limits<double>::infinity();
  // Exact, case-sensitive matches only; these are the texts csvNumber writes.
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
  // from_chars takes no leading plus, so the sign is stripped here and applied after parsing:
  // "-2.5e1" parses 2.5e1 and becomes -25, and "-0" gives -0.0.
  if (p < end && (*p == '-' || *p == '+')) ++p;
  // The first character after the sign must be a digit or a point, which rejects the words inf and
  // nan, leading spaces and an empty field.
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  // ptr must reach end, so trailing text such as "1.5x" or "1e" is refused rather than read as 1.5
  // or 1.
  if (result.ec != std::errc() || result.ptr != end) return false;
  if (negative) value = -value;
  return true;
}

// The shortest text that reads back as the same double.
std::string csvNumber(double value) {
  if (std::isinf(value)) return value > 0 ? "+INF" : "-INF";
  if (std::isnan(value)) return std::signbit(value) ? "-NAN" : "+NAN";
  char buf[64];
  // to_chars with no format gives the shortest text that reads back as the same double; 64 bytes
  // is more than any double needs.
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

std::string numberText(double value) {
  char buf[kNumberTextMax];
  return std::string(buf, formatNumber(value, buf));
}

// A cell's text made safe for one line of a terminal.
std::string displayText(const char* text) {
  std::string out;
  for (const char* p = text; *p != 0; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // Line breaks and tabs become backslash escapes, and other control bytes and DEL become \x and
    // two lowercase hex digits, so byte 27 gives \x1b. Bytes from 0x80 up pass through, so UTF-8
    // text survives.
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Width on a terminal: UTF-8 continuation bytes take no column.
size_t displayWidth(const std::string& s) {
  // Counts the bytes not of the form 10xxxxxx, so each UTF-8 code point counts as one column: "é",
  // stored in two bytes, has width 1.
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

const char* typeName(uint32_t type) {
  // Any other stored type is labelled this way because showTable prints it as text.
  return type == NUMBER ? "number" : type == TEXT ? "text" : "other (read as text)";
}

void showTable(const table& t, uint32_t limit, std::ostream& out) {
  const coldef& cols = t.cols;
  out << "table " << displayText(t.name.chars()) << " (";
  for (uint32_t c = 0; c < cols.ncols; ++c) {
    out << (c ? ", " : "") << displayText(cols.names[c].chars()) << ' ' << typeName(cols.types[c]);
  }
  out << "), " << t.nrows << (t.nrows == 1 ? " row\n" : " rows\n");
  // With no columns there is no grid, so only the summary line is printed.
  if (cols.ncols == 0) return;

  // A limit of 0 means every row. With limit 10 and 25 rows, 10 are shown and the footer says 15
  // more.
  const uint32_t shown = limit == 0 ? t.nrows : std::min(limit, t.nrows);
  // Grid row 0 holds the column names, and grid row r + 1 holds table row r.
  std::vector<std::vector<std::string>> grid(shown + 1);
  for (uint32_t c = 0; c < cols.ncols; ++c) grid[0].push_back(displayText(cols.names[c].chars()));
  for (uint32_t r = 0; r < shown; ++r) {
    const row& rw = t.rows[r];
    for (uint32_t c = 0; c < cols.ncols; ++c) {
      // A row may hold fewer cells than the table has columns; the missing ones show as empty
      // text.
      if (c >= rw.ncells) {
        grid[r + 1].emplace_back();
      } else if (cols.types[c] == NUMBER) {
        grid[r + 1].push_back(numberText(rw.cells[c].number));
      } else {
        grid[r + 1].push_back(displayText(rw.cells[c].text.chars()));
      }
    }
  }
  // Widths are taken over the header and every shown row, in code points, so padding lines up for
  // UTF-8 text.
  std::vector<size_t> width(cols.ncols, 0);
  for (const auto& line : grid) {
    for (uint32_t c = 0; c < cols.ncols; ++c) width[c] = std::max(width[c], displayWidth(line[c]));
  }
  for (size_t r = 0; r < grid.size(); ++r) {
    std::string line = "  ";
    for (uint32_t c = 0; c < cols.ncols; ++c) {
      const std::string pad(width[c] - displayWidth(grid[r][c]), ' ');
      // Number cells are right-aligned; the header row always stays left-aligned.
      const bool right = r > 0 && cols.types[c] == NUMBER;
      line += right ? pad + grid[r][c] : grid[r][c] + pad;
      if (c + 1 < cols.ncols) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
    if (r == 0) {
      std::string rule = "  ";
      for (uint32_t c = 0; c < cols.ncols; ++c) {
        rule += std::string(width[c], '-') + (c + 1 < cols.ncols ? "  " : "");
      }
      out << rule << '\n';
    }
  }
  if (shown < t.nrows) out << "  ... " << t.nrows - shown << " more rows (--limit 0 shows all)\n";
}

}  // namespace

int createDatabase(const std::string& file, const std::vector<std::vector<std::string>>& tables,
                   bool force) {
  std::error_code ignored;
  // symlink_status does not follow links, so even a dangling link counts as existing. With the
  // error ignored, any result other than not_found also blocks the create.
  if (!force && std::filesystem::symlink_status(file, ignored).type() !=
                    std::filesystem::file_type::not_found) {
    return fail(kFileExists, file + " exists; --force replaces it");
  }
  db d;
  // Each entry is a table name followed by its column definitions. The database is built in memory
  // and written once, so a failure on any table writes no file.
  for (const auto& names : tables) {
    if (names.empty()) return fail(kUsage, "--table needs a table name");
    d.addTable(names[0].c_str());
    if (const int32_t code = d.takeError()) {
      return storeFailure(code, "cannot add table \"" + names[0] + "\"");
    }
    const std::vector<std::string> columns(names.begin() + 1, names.end());
    if (const int status = addColumns(d, names[0], columns)) return status;
  }
  d.save(file.c_str());
  if (const int32_t code = d.takeError()) return storeFailure(code, "cannot write " + file);
  return 0;
}

int addTable(const std::string& file, const std::string& tableName,
             const std::vector<std::string>& columns) {
  // Loading, and reporting its failures, happen in Change::open; whatever Change holds lasts until
  // change is destroyed on return.
  Change change;
  if (const int status = change.open(file)) return status;
  change.d.addTable(tableName.c_str());
  if (const int32_t code = change.d.takeError()) {
    return storeFailure(code, "cannot add table \"" + tableName + "\"");
  }
  if (const int status = addColumns(change.d, tableName, columns)) return status;
  return change.save();
}

int dropTable(const std::string& file, const std::string& tableName) {
  Change change;
  if (const int status = change.open(file)) return status;
  change.d.removeTable(tableName.c_str());
  if (const int32_t code = change.d.takeError()) {
    return storeFailure(code, "cannot drop table \"" + tableName + "\"");
  }
  return change.save();
}

int addColumn(const std::string& file, const std::string& tableName, const std::string& column) {
  Change change;
  if (const int status = change.open(file)) return status;
  if (const int status = change.select(tableName)) return status;
  if (const int status = addColumns(change.d, tableName, {column})) return status;
  return change.save();
}

int dropColumn(const std::string& file, const std::string& tableName, const std::string& column) {
  Change change;
  if (const int status = change.open(file)) return status;
  if (const int status = change.select(tableName)) return status;
  change.d.removeColumn(column.c_str());
  if (const int32_t code = change.d.takeError()) {
    return storeFailure(code,
                        "cannot drop column \"" + column + "\" of table \"" + tableName + "\"");
  }
  return change.save();
}

int showDatabase(const std::string& file, const std::string& tableName, uint32_t limit,
                 std::ostream& out) {
  db d;
  // A plain load rather than loadForChange, because show only reads.
  d.load(file.c_str());
  if (const int32_t code = d.takeError()) return storeFailure(code, "cannot load " + file);
  // An empty table name shows every table, each after a blank line, under a count of tables.
  if (!tableName.empty()) {
    d.selectTable(tableName.c_str());
    if (const int32_t code = d.takeError()) {
      return storeFailure(code, "no table \"" + tableName + "\" in " + file);
    }
    showTable(*d.current, limit, out);
    return 0;
  }
  out << file << ": " << d.ntables << (d.ntables == 1 ? " table\n" : " tables\n");
  for (uint32_t i = 0; i < d.ntables; ++i) {
    out << '\n';
    showTable(d.tables[i], limit, out);
  }
  return 0;
}

int checkDatabase(const std::string& file, std::ostream& out) {
  std::string bytes;
  // The raw bytes are checked without loading them through the store, so a file the store refuses
  // can still be reported on.
  if (!readWholeFile(file, bytes)) {
    fail(kCheckNotADatabase, "cannot read " + file);
    return kCheckNotADatabase;
  }
  const CheckReport report = checkImage(bytes.data(), bytes.size());
  for (const Finding& f : report.findings) out << "offset " << f.offset << ": " << f.text << '\n';
  if (report.omitted > 0) out << "... and " << report.omitted << " more findings\n";
  // Findings beyond those listed are counted in omitted, so the total covers both.
  const size_t count = report.findings.size() + report.omitted;
  // Not being a database takes precedence over findings: the findings are printed, but the status
  // is kCheckNotADatabase.
  if (!report.isDatabase) {
    out << file << ": not a database file\n";
    return kCheckNotADatabase;
  }
  if (count == 0) {
    out << file << ": clean\n";
    return kCheckClean;
  }
  out << file << ": " << count << (count == 1 ? " finding\n" : " findings\n");
  return kCheckFindings;
}

int importCsv(const std::string& file, const std::string& tableName, const std::string& csv) {
  Change change;
  // The database is loaded and the table selected before the CSV is read, so an unknown table
  // fails before the CSV is opened.
  if (const int status = change.open(file)) return status;
  if (const int status = change.select(tableName)) return status;
  table& t = *change.d.current;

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
    // c_str() ends at a zero byte, so a header name holding one would match a column by its part
    // before that byte; the second test refuses it.
    if (c == t.cols.ncols || name.find('\0') != std::string::npos) {
      return fail(kBadData,
                  csv + ", line 1: table \"" + tableName + "\" has no column \"" + name + "\"");
    }
    // Each column may appear once. Columns left out of the header keep whatever addRows gave their
    // cells.
    if (used[c]) return fail(kBadData, csv + ", line 1: column \"" + name + "\" appears twice");
    used[c] = true;
    target.push_back(c);
  }

  // Rows are appended after the existing ones: with 3 rows and 2 records, records 1 and 2 fill
  // rows 3 and 4 (first + r - 1).
  const uint32_t first = t.nrows;
  const size_t count = records.size() - 1;
  // Testing against UINT32_MAX - first avoids overflow in first + count. A failing addRows gets
  // the same message.
  if (count > UINT32_MAX - first || !t.addRows(static_cast<uint32_t>(count))) {
    return fail(kBadData, csv + " has more rows than a table can hold");
  }
  for (size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    const std::string at = csv + ", line " + std::to_string(record.line);
    // Every record must have exactly as many fields as the header. Any failure here returns
    // without saving, so rows added in memory never reach the file.
    if (record.fields.size() != target.size()) {
      return fail(kBadData, at + ": " + std::to_string(record.fields.size()) +
                                " fields where the header has " + std::to_string(target.size()));
    }
    row& rw = t.rows[first + r - 1];
    for (size_t k = 0; k < target.size(); ++k) {
      const std::string& field = record.fields[k];
      unit& cell = rw.cells[target[k]];
      // A zero byte would cut the text short when the field is passed through c_str, so such a
      // field is refused.
      if (field.find('\0') != std::string::npos) {
        return fail(kBadData, at + ": field " + std::to_string(k + 1) + " holds a zero byte");
      }
      if (t.cols.types[target[k]] == NUMBER) {
        if (!parseWholeNumber(field, cell.number)) {
          return fail(kBadData, at + ": \"" + field + "\" is not a number for column \"" +
                                    t.cols.names[target[k]].chars() + "\"");
        }
      } else {
        cell.text = HString(field.c_str());
      }
    }
  }
  if (const int status = change.save()) return status;
  std::cerr << "tabstore-admin: imported " << count << (count == 1 ? " row" : " rows")
            << " into table \"" << tableName << "\".\n";
  return 0;
}

int exportCsv(const std::string& file, const std::string& tableName, const std::string& csv,
              std::ostream& out) {
  db d;
  d.load(file.c_str());
  if (const int32_t code = d.takeError()) return storeFailure(code, "cannot load " + file);
  d.selectTable(tableName.c_str());
  if (const int32_t code = d.takeError()) {
    return storeFailure(code, "no table \"" + tableName + "\" in " + file);
  }
  const table& t = *d.current;
  std::string text;
  // The header lists every column, each name written by appendCsvField; every line ends in CR LF.
  for (uint32_t c = 0; c < t.cols.ncols; ++c) {
    if (c > 0) text += ',';
    appendCsvField(text, t.cols.names[c].chars());
  }
  text += "\r\n";
  for (uint32_t r = 0; r < t.nrows; ++r) {
    const row& rw = t.rows[r];
    for (uint32_t c = 0; c < t.cols.ncols; ++c) {
      if (c > 0) text += ',';
      // A short row's missing cells still get their commas, so every line has as many fields as
      // the header.
      if (c >= rw.ncells) continue;
      if (t.cols.types[c] == NUMBER) {
        // Numbers bypass appendCsvField and are written as csvNumber text, which parseWholeNumber
        // reads back.
        text += csvNumber(rw.cells[c].number);
      } else {
        appendCsvField(text, rw.cells[c].text.chars());
      }
    }
    text += "\r\n";
  }
  // "-" sends the text to out, and the stream's state after the write decides success.
  if (csv == "-") {
    out << text;
    return out ? 0 : fail(kCannotWrite, "cannot write standard output");
  }
  platform::File f;
  platform::FileInfo info;
  // The whole text is built before the output is opened, so a failed load or select never creates
  // the file. A true d.loadedFrom(info) also counts as a failure. Truncating to the written size
  // leaves no bytes of an earlier, longer file after the text. Every failing step gives the same
  // message.
  if (!platform::openForOutput(csv.c_str(), f) || !f.info(info) || d.loadedFrom(info) ||
      !f.write(text.data(), text.size()) || !f.truncate(text.size()) || !f.close()) {
    return fail(kCannotWrite, "cannot write " + csv);
  }
  return 0;
}
