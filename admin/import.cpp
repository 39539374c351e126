// import: a table's rows appended from CSV, TSV or JSON lines. Whatever export writes, import takes
// back to the same rows as tabstore selects them, short rows from other programs included.
#include "admin/import.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/csv.h"
#include "admin/jsonl.h"
#include "admin/progress.h"
#include "store/platform.h"

namespace {

struct ImportOptions {
  std::string file;
  std::string table;
  std::string input;  // - for standard input
  std::string format = "csv";
  std::string delimiter;
  bool hasDelimiter = false;  // given, even as an empty word
  std::string encoding = "surrogateescape";
  bool hasEncoding = false;
};

// Where a short row ends: an empty field in a number column stands for a cell the row does not
// have, as export writes a short row, so the row ends at the first one.
uint32_t rowEnd(const coldef& cols, const std::vector<const std::string*>& byColumn) {
  for (uint32_t c = 0; c < cols.ncols; ++c) {
    if (cols.types[c] == NUMBER && byColumn[c] != nullptr && byColumn[c]->empty()) return c;
  }
  return cols.ncols;
}

// Appends a row made from a record whose field k goes to column target[k], checked whole before
// anything is appended; every field for a column after the row's end must be empty. byColumn and
// values are the caller's, used again for every record.
int appendRecord(table& t, const CsvRecord& record, const std::vector<uint32_t>& target,
                 const std::string& name, std::vector<const std::string*>& byColumn,
                 std::vector<CellValue>& values) {
  const coldef& cols = t.cols;
  const auto at = [&] { return name + ", line " + std::to_string(record.line); };
  if (record.fields.size() != target.size()) {
    return fail(kBadData, at() + ": " + std::to_string(record.fields.size()) +
                              " fields where the header has " + std::to_string(target.size()));
  }
  byColumn.assign(cols.ncols, nullptr);
  for (size_t k = 0; k < target.size(); ++k) byColumn[target[k]] = &record.fields[k];
  const uint32_t end = rowEnd(cols, byColumn);
  values.assign(end, CellValue());
  for (uint32_t c = 0; c < cols.ncols; ++c) {
    const std::string* field = byColumn[c];
    if (field == nullptr) continue;
    if (c >= end) {
      if (field->empty()) continue;
      return fail(kBadData, at() + ": \"\" is not a number for column " +
                                quoted(cols.names[end].chars()) +
                                " (an empty number ends a short row, but column " +
                                quoted(cols.names[c].chars()) + " has a value)");
    }
    if (field->find('\0') != std::string::npos) {
      return fail(kBadData, at() + ": the field for column " + quoted(cols.names[c].chars()) +
                                " holds a zero byte");
    }
    if (cols.types[c] != NUMBER) {
      values[c].kind = CellValue::kText;
      values[c].text = *field;
    } else if (parseCsvNumber(*field, values[c].number)) {
      values[c].kind = CellValue::kNumber;
    } else {
      return fail(kBadData, at() + ": " + quoted(*field) + " is not a number for column " +
                                quoted(cols.names[c].chars()));
    }
  }
  if (t.nrows == UINT32_MAX) return fail(kBadData, name + " has more rows than a table holds");
  if (!t.appendRow(values.data(), end)) return fail(kOutOfMemory, at() + ": out of memory");
  return 0;
}

// Turns the fields of a record into the database's encoding (common.h) when the input is UTF-8;
// 0, or kBadData, reported, for a character the database's encoding lacks.
int toDatabaseText(CsvRecord& record, const std::string& name, std::string& stored) {
  for (std::string& field : record.fields) {
    if (!storedFromUtf8(field, stored)) {
      return fail(kBadData, name + ", line " + std::to_string(record.line) + ": \"" +
                                displayUtf8(field) +
                                "\" holds a character that this system's code page for text, "
                                "in which the database keeps its texts, does not have");
    }
    field.swap(stored);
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

// Whether the input is all UTF-8, as export writes it and most programs save it, so that its
// fields are converted to the database's encoding; one that is not is taken to be in that encoding
// already (on Windows, a file saved in the ANSI code page). Where the database's encoding is UTF-8
// both are the same and nothing need be known. Otherwise a file is read once to find out, and
// standard input, which cannot be read twice, is held whole in held. 0, or a failure reported.
int inputIsUtf8(const ImportOptions& o, ImportInput& input, CsvReader& reader, char delimiter,
                std::vector<CsvRecord>& held, bool& utf8) {
  utf8 = true;
  if (platform::narrowIsUtf8()) return 0;
  ImportInput again;
  std::unique_ptr<CsvReader> first;
  if (input.isFile()) {
    if (const int status = again.open(o.input)) return status;
    first = std::make_unique<CsvReader>(again.reader(), delimiter);
  }
  CsvReader& from = first ? *first : reader;
  CsvRecord record;
  std::string error;
  for (;;) {
    const CsvReader::Result result = from.next(record, error);
    if (result == CsvReader::Result::kEnd) return 0;
    if (result == CsvReader::Result::kReadFailed) {
      return fail(kCannotOpen,
                  unreadable("cannot read", input.name(), platform::lastSystemError()));
    }
    if (result == CsvReader::Result::kMalformed) return fail(kBadData, input.name() + ", " + error);
    utf8 = utf8 && std::all_of(record.fields.begin(), record.fields.end(),
                               [](const std::string& field) { return isUtf8(field); });
    if (first) {
      if (!utf8) return 0;
    } else {
      held.push_back(std::move(record));
    }
  }
}

// Appends a row for every CSV record after the header; 0, or the status of a failure already
// reported.
int appendCsv(const ImportOptions& o, table& t, ImportInput& input, char delimiter) {
  const std::string& name = input.name();
  CsvReader reader(input.reader(), delimiter);
  std::vector<CsvRecord> held;
  bool utf8 = true;
  if (const int status = inputIsUtf8(o, input, reader, delimiter, held, utf8)) return status;
  const bool fromHeld = !held.empty();
  size_t nextHeld = 0;
  std::string error;
  std::string stored;
  CsvRecord record;
  const auto next = [&]() -> int {
    if (fromHeld) {
      if (nextHeld == held.size()) return -1;
      record = std::move(held[nextHeld++]);
    } else {
      const CsvReader::Result result = reader.next(record, error);
      if (result == CsvReader::Result::kEnd) return -1;
      if (result == CsvReader::Result::kReadFailed) {
        return fail(kCannotOpen, unreadable("cannot read", name, platform::lastSystemError()));
      }
      if (result == CsvReader::Result::kMalformed) return fail(kBadData, name + ", " + error);
    }
    return utf8 ? toDatabaseText(record, name, stored) : 0;
  };
  int got = next();
  if (got == -1) return fail(kBadData, name + " has no header row");
  if (got != 0) return got;
  std::vector<uint32_t> target;
  if (const int status = columnsOf(t, o.table, name, record, target)) return status;

  const uint32_t first = t.nrows;
  std::vector<const std::string*> byColumn;
  std::vector<CellValue> values;
  Progress progress("read", input.size());
  while ((got = next()) == 0) {
    if (const int status = appendRecord(t, record, target, name, byColumn, values)) return status;
    progress.update(t.nrows - first, input.bytesRead());
  }
  if (got != -1) return got;
  progress.finish();
  return 0;
}

// Records are read, checked and appended one at a time, each kept as its row's bytes, so that an
// import holds the rows once, as the file will; nothing is written before the last record is in,
// and a failure on the way leaves the database as it was.
int import(const ImportOptions& o) {
  const bool jsonl = o.format == "jsonl";
  if (jsonl && o.hasDelimiter) return fail(kUsage, "--delimiter applies to csv and tsv, not jsonl");
  if (!jsonl && o.hasEncoding) return fail(kUsage, "--encoding applies to jsonl, not csv or tsv");
  TextEncoding encoding = TextEncoding::kSurrogateEscape;
  if (!parseTextEncoding(o.encoding, encoding)) return fail(kUsage, kEncodingRule);
  char delimiter = o.format == "tsv" ? '\t' : ',';
  if (o.hasDelimiter && !parseDelimiter(o.delimiter, delimiter)) {
    return fail(kUsage, kDelimiterRule);
  }
  if (o.format == "tsv" && delimiter != '\t') return fail(kUsage, "tsv is delimited by tabs");
  OpenDatabase open;
  if (const int status = open.open(o.file, true)) return status;
  if (const int status = open.select(o.table)) return status;
  table& t = *open.d.currentForChange();
  ImportInput input;
  if (const int status = input.open(o.input)) return status;
  const uint32_t first = t.nrows;
  const int appended =
      jsonl ? appendJsonLines(t, input, encoding) : appendCsv(o, t, input, delimiter);
  if (appended != 0) return appended;
  const uint32_t count = t.nrows - first;
  if (const int status = open.save()) return status;
  std::cerr << "tabstore-admin: imported " << count << (count == 1 ? " row" : " rows")
            << " into table " << quoted(o.table) << ".\n";
  return 0;
}

}  // namespace

void setupImport(CLI::App& app, int& status) {
  auto o = std::make_shared<ImportOptions>();
  auto* sub = app.add_subcommand("import",
                                 "Append the rows of a CSV or TSV file whose header row names the "
                                 "columns, or of JSON lines as export writes them.");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "Table to fill")->required()->transform(storedName());
  sub->add_option("input", o->input, "File to read; - reads standard input")->required();
  sub->add_option("--format", o->format,
                  "csv (RFC 4180, the default), tsv (the same with tabs) or jsonl (an object per "
                  "row, keyed by column name)")
      ->check(CLI::IsMember({"csv", "tsv", "jsonl"}));
  auto* delimiter = sub->add_option("-d,--delimiter", o->delimiter,
                                    "The byte between fields, for csv (\"tab\" or \\t for a tab)");
  auto* encoding = sub->add_option("--encoding", o->encoding, kEncodingHelp)
                       ->check(CLI::IsMember(std::vector<std::string>(std::begin(kEncodingWords),
                                                                      std::end(kEncodingWords))));
  sub->callback([o, delimiter, encoding, &status] {
    o->hasDelimiter = delimiter->count() > 0;
    o->hasEncoding = encoding->count() > 0;
    status = import(*o);
  });
}
