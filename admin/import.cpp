// import: a table's rows appended from CSV. Whatever export writes, import takes back to the same
// rows as tabstore selects them, short rows from other programs included.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/csv.h"
#include "store/platform.h"

namespace {

struct ImportOptions {
  std::string file;
  std::string table;
  std::string input;  // - for standard input
  std::string format = "csv";
  std::string delimiter;
  bool hasDelimiter = false;  // given, even as an empty word
};

std::string quoted(const std::string& text) { return "\"" + displayText(text) + "\""; }

// Where a short row ends: an empty field in a number column stands for a cell the row does not
// have, as export writes a short row, so the row ends at the first one.
uint32_t rowEnd(const coldef& cols, const std::vector<const std::string*>& byColumn) {
  for (uint32_t c = 0; c < cols.ncols; ++c) {
    if (cols.types[c] == NUMBER && byColumn[c] != nullptr && byColumn[c]->empty()) return c;
  }
  return cols.ncols;
}

// Fills row rowIndex, a new one, from a record whose field k goes to column target[k]; every field
// for a column after the row's end must be empty.
int fillRow(table& t, uint32_t rowIndex, const CsvRecord& record,
            const std::vector<uint32_t>& target, const std::string& at) {
  const coldef& cols = t.cols;
  std::vector<const std::string*> byColumn(cols.ncols, nullptr);
  for (size_t k = 0; k < target.size(); ++k) byColumn[target[k]] = &record.fields[k];
  const uint32_t end = rowEnd(cols, byColumn);
  for (uint32_t c = 0; c < cols.ncols; ++c) {
    const std::string* field = byColumn[c];
    if (field == nullptr) continue;
    const std::string column = quoted(cols.names[c].chars());
    if (c >= end) {
      if (field->empty()) continue;
      return fail(kBadData,
                  at + ": \"\" is not a number for column " + quoted(cols.names[end].chars()) +
                      " (an empty number ends a short row, but column " + column + " has a value)");
    }
    if (field->find('\0') != std::string::npos) {
      return fail(kBadData, at + ": the field for column " + column + " holds a zero byte");
    }
    unit* cell = t.cellForChange(rowIndex, c);
    if (cell == nullptr) return fail(kOutOfMemory, at + ": out of memory");
    if (cols.types[c] != NUMBER) {
      if (!cell->text.assign(field->data(), static_cast<uint32_t>(field->size()))) {
        return fail(kOutOfMemory, at + ": out of memory");
      }
    } else if (!parseCsvNumber(*field, cell->number)) {
      return fail(kBadData, at + ": " + quoted(*field) + " is not a number for column " + column);
    }
  }
  if (!t.rows[rowIndex].cut(end)) return fail(kOutOfMemory, at + ": out of memory");
  return 0;
}

// Turns the fields read into the database's encoding (common.h): a file in UTF-8, which export
// writes and most programs save, is converted, and one that is not all UTF-8 is taken to be in the
// database's encoding already (on Windows, a file saved in the ANSI code page). 0, or kBadData,
// reported, for UTF-8 with a character the database's encoding lacks.
int toDatabaseText(std::vector<CsvRecord>& records, const std::string& name) {
  for (const CsvRecord& record : records) {
    for (const std::string& field : record.fields) {
      if (!isUtf8(field)) return 0;
    }
  }
  std::string stored;
  for (CsvRecord& record : records) {
    for (std::string& field : record.fields) {
      if (!storedFromUtf8(field, stored)) {
        return fail(kBadData, name + ", line " + std::to_string(record.line) + ": \"" +
                                  displayUtf8(field) +
                                  "\" holds a character that this system's code page for text, "
                                  "in which the database keeps its texts, does not have");
      }
      field.swap(stored);
    }
  }
  return 0;
}

// Header field k names the column that field k of every record goes to.
int columnsOf(const table& t, const std::string& tableName, const std::string& input,
              const CsvRecord& header, std::vector<uint32_t>& target) {
  std::vector<bool> used(t.cols.ncols, false);
  for (const std::string& name : header.fields) {
    const int32_t found = t.cols.indexOf(name.c_str());
    if (found == -1 || name.find('\0') != std::string::npos) {
      return fail(kBadData, input + ", line 1: table " + quoted(tableName) + " has no column " +
                                quoted(name));
    }
    const auto c = static_cast<uint32_t>(found);
    if (used[c]) {
      return fail(kBadData, input + ", line 1: column " + quoted(name) + " appears twice");
    }
    used[c] = true;
    target.push_back(c);
  }
  return 0;
}

// Where the records come from: the file named, or standard input for -.
class Input {
 public:
  // 0, or the status of a failure already reported.
  int open(const std::string& name) {
    if (name == "-") {
      name_ = "standard input";
      return 0;
    }
    name_ = displayText(name);
    platform::FileInfo info;
    platform::clearSystemError();
    const platform::Fault opened = platform::openForRead(name.c_str(), file_, info);
    if (opened != platform::Fault::kNone) {
      platform::SystemError why = platform::lastSystemError();
      why.fault = opened;
      return fail(kCannotOpen, unreadable("cannot read", name, why, true));
    }
    return 0;
  }
  CsvReader::Read reader() {
    if (!file_.isOpen()) {
      return [](char* buf, size_t n) -> int64_t {
        std::cin.read(buf, static_cast<std::streamsize>(n));
        if (std::cin.bad()) return -1;
        return static_cast<int64_t>(std::cin.gcount());
      };
    }
    return [this](char* buf, size_t n) { return file_.read(buf, n); };
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  platform::File file_;
};

int import(const ImportOptions& o) {
  char delimiter = o.format == "tsv" ? '\t' : ',';
  if (o.hasDelimiter && !parseDelimiter(o.delimiter, delimiter)) {
    return fail(kUsage, kDelimiterRule);
  }
  if (o.format == "tsv" && delimiter != '\t') return fail(kUsage, "tsv is delimited by tabs");
  OpenDatabase open;
  if (const int status = open.open(o.file, true)) return status;
  if (const int status = open.select(o.table)) return status;
  table& t = *open.d.current;
  Input input;
  if (const int status = input.open(o.input)) return status;
  const std::string& name = input.name();
  CsvReader reader(input.reader(), delimiter);
  std::vector<CsvRecord> records;
  std::string error;
  for (;;) {
    CsvRecord record;
    const CsvReader::Result result = reader.next(record, error);
    if (result == CsvReader::Result::kEnd) break;
    if (result == CsvReader::Result::kReadFailed) {
      return fail(kCannotOpen, unreadable("cannot read", name, platform::lastSystemError()));
    }
    if (result == CsvReader::Result::kMalformed) return fail(kBadData, name + ", " + error);
    records.push_back(std::move(record));
  }
  if (records.empty()) return fail(kBadData, name + " has no header row");
  if (const int status = toDatabaseText(records, name)) return status;
  std::vector<uint32_t> target;
  if (const int status = columnsOf(t, o.table, name, records[0], target)) return status;

  const uint32_t first = t.nrows;
  const size_t count = records.size() - 1;
  if (count > UINT32_MAX - first) {
    return fail(kBadData, name + " has more rows than a table holds");
  }
  if (!t.addRows(static_cast<uint32_t>(count))) return fail(kOutOfMemory, "out of memory");
  for (size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    const std::string at = name + ", line " + std::to_string(record.line);
    if (record.fields.size() != target.size()) {
      return fail(kBadData, at + ": " + std::to_string(record.fields.size()) +
                                " fields where the header has " + std::to_string(target.size()));
    }
    const uint32_t rowIndex = first + static_cast<uint32_t>(r) - 1;
    if (const int status = fillRow(t, rowIndex, record, target, at)) return status;
  }
  if (const int status = open.save()) return status;
  std::cerr << "tabstore-admin: imported " << count << (count == 1 ? " row" : " rows")
            << " into table " << quoted(o.table) << ".\n";
  return 0;
}

}  // namespace

void setupImport(CLI::App& app, int& status) {
  auto o = std::make_shared<ImportOptions>();
  auto* sub = app.add_subcommand(
      "import", "Append the rows of a CSV or TSV file whose header row names the columns.");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "Table to fill")->required()->transform(storedName());
  sub->add_option("input", o->input, "CSV file to read; - reads standard input")->required();
  sub->add_option("--format", o->format, "csv (RFC 4180, the default) or tsv (the same with tabs)")
      ->check(CLI::IsMember({"csv", "tsv"}));
  auto* delimiter = sub->add_option("-d,--delimiter", o->delimiter,
                                    "The byte between fields, for csv (\"tab\" or \\t for a tab)");
  sub->callback([o, delimiter, &status] {
    o->hasDelimiter = delimiter->count() > 0;
    status = import(*o);
  });
}
