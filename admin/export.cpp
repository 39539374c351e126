// export: a table's rows as CSV (RFC 4180), into a file or onto standard output.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/csv.h"
#include "store/output_file.h"

namespace {

struct ExportOptions {
  std::string file;
  std::string table;
  std::string csv = "-";  // standard output
};

// The header and every row, each line ending in CR LF. A line of one empty field is written "",
// since many readers skip an empty line.
std::string csvOf(const table& t) {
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
  return text;
}

int exportTable(const ExportOptions& o, std::ostream& out) {
  OpenDatabase open;
  if (const int status = open.open(o.file, false)) return status;
  if (const int status = open.select(o.table)) return status;
  const std::string text = csvOf(*open.d.current);
  if (o.csv == "-") {
    out << text;
    return 0;  // main checks standard output once everything is written
  }
  OutputFile file;
  if (!open.d.openOutput(o.csv.c_str(), file)) return fail(kCannotWrite, "cannot write " + o.csv);
  file.out().putBytes(text.data(), text.size());
  if (!file.finish()) return fail(kCannotWrite, "cannot write " + o.csv);
  return 0;
}

}  // namespace

void setupExport(CLI::App& app, int& status) {
  auto o = std::make_shared<ExportOptions>();
  auto* sub = app.add_subcommand("export", "Write a table as CSV (RFC 4180).");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "Table to write")->required();
  sub->add_option("csv", o->csv, "CSV file to write; standard output when left out")
      ->default_val("-");
  sub->callback([o, &status] { status = exportTable(*o, std::cout); });
}
