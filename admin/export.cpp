// export: a table's rows as CSV (RFC 4180, any delimiter), TSV or JSON lines, into a file or onto
// standard output, a line at a time.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/csv.h"
#include "admin/jsonl.h"
#include "admin/progress.h"
#include "store/output_file.h"
#include "store/platform.h"

namespace {

struct ExportOptions {
  std::string file;
  std::string table;
  std::string output = "-";  // standard output
  std::string format = "csv";
  std::string delimiter;
  bool hasDelimiter = false;  // given, even as an empty word
  bool escapeFormulas = false;
  std::string encoding = "surrogateescape";
  bool hasEncoding = false;
};

struct Style {
  bool jsonl = false;
  char delimiter = ',';
  bool guard = false;
  TextEncoding encoding = TextEncoding::kSurrogateEscape;
};

// A line of CSV or TSV ends in CR LF; a line of one empty field is written "", since many readers
// skip an empty line.
void endCsvLine(std::string& out, size_t lineStart, uint32_t ncols) {
  if (ncols == 1 && out.size() == lineStart) out += "\"\"";
  out += "\r\n";
}

void appendHeader(std::string& out, const coldef& cols, const Style& s) {
  if (s.jsonl) return;
  for (uint32_t c = 0; c < cols.ncols; ++c) {
    if (c > 0) out += s.delimiter;
    std::string buffer;
    appendCsvField(out, utf8View(cols.names[c].chars(), buffer), s.delimiter, s.guard);
  }
  endCsvLine(out, 0, cols.ncols);
}

// One row as a line, the row read once. A cell that a short row lacks is an empty field, or null
// in JSON.
void appendRow(std::string& out, const table& t, const RowView& row, const Style& s) {
  const size_t lineStart = out.size();
  if (s.jsonl) out += '{';
  std::string buffer;
  t.forEachValue(row, [&](uint32_t c, CellValue cell) {
    // Every format is written in UTF-8, whatever the database's encoding.
    if (cell.kind == CellValue::kText) cell.text = utf8View(cell.text, buffer);
    if (s.jsonl) {
      if (c > 0) out += ',';
      // In utf-8, every name and text was found to be UTF-8 before the first line was written.
      std::string name;
      (void)appendJsonString(out, utf8View(t.cols.names[c].chars(), name), s.encoding);
      out += ':';
      if (cell.kind == CellValue::kNumber) {
        appendJsonNumber(out, cell.number);
      } else if (cell.kind == CellValue::kText) {
        (void)appendJsonString(out, cell.text, s.encoding);
      } else {
        out += "null";
      }
      return;
    }
    if (c > 0) out += s.delimiter;
    if (cell.kind == CellValue::kNumber) {
      appendCsvField(out, csvNumber(cell.number), s.delimiter);  // quoted only for a delimiter
    } else {
      appendCsvField(out, cell.text, s.delimiter, s.guard);
    }
  });
  if (s.jsonl) {
    out += "}\n";
  } else {
    endCsvLine(out, lineStart, t.cols.ncols);
  }
}

// Writes the header and every row to put, in pieces of about 64 KiB.
void writeTable(const table& t, const Style& s, const std::function<void(std::string_view)>& put) {
  constexpr size_t kPiece = 64 * 1024;
  std::string text;
  text.reserve(kPiece + 1024);
  appendHeader(text, t.cols, s);
  Progress progress("written", t.nrows);
  uint64_t rows = 0;
  t.forEachRow([&](const RowView& row) {
    appendRow(text, t, row, s);
    ++rows;
    progress.update(rows, rows);
    if (text.size() >= kPiece) {
      put(text);
      text.clear();
    }
  });
  put(text);
  progress.finish();
}

int styleOf(const ExportOptions& o, Style& s) {
  s.jsonl = o.format == "jsonl";
  s.delimiter = o.format == "tsv" ? '\t' : ',';
  s.guard = o.escapeFormulas;
  if (s.jsonl && (s.guard || o.hasDelimiter)) {
    return fail(kUsage, "--delimiter and --escape-formulas apply to csv and tsv, not jsonl");
  }
  if (!s.jsonl && o.hasEncoding) return fail(kUsage, "--encoding applies to jsonl, not csv or tsv");
  if (!parseTextEncoding(o.encoding, s.encoding)) return fail(kUsage, kEncodingRule);
  if (o.hasDelimiter && !parseDelimiter(o.delimiter, s.delimiter)) {
    return fail(kUsage, kDelimiterRule);
  }
  if (o.format == "tsv" && s.delimiter != '\t') return fail(kUsage, "tsv is delimited by tabs");
  return 0;
}

// Where every text must be UTF-8 (--encoding utf-8), one that is not fails the export before
// anything is written: 0, or kBadData reported.
int refuseNonUtf8(const table& t) {
  const auto refuse = [&t](uint32_t c, const std::string& what) {
    return fail(kBadData, "table \"" + displayText(t.name.chars()) + "\", " + what + "column \"" +
                              displayText(t.cols.names[c].chars()) +
                              "\" is not UTF-8, which --encoding utf-8 requires; --encoding "
                              "surrogateescape or latin1 writes every byte");
  };
  std::string buffer;
  for (uint32_t c = 0; c < t.cols.ncols; ++c) {
    if (!isUtf8(utf8View(t.cols.names[c].chars(), buffer))) return refuse(c, "the name of ");
  }
  int status = 0;
  uint32_t position = 0;
  t.forEachRow([&](const RowView& row) {
    if (status == 0) {
      t.forEachValue(row, [&](uint32_t c, CellValue cell) {
        if (status == 0 && cell.kind == CellValue::kText && !isUtf8(utf8View(cell.text, buffer))) {
          status = refuse(c, "the text of row #" + std::to_string(position) + " in ");
        }
      });
    }
    ++position;
  });
  return status;
}

// A failed open or write of the output file, right after it.
int cannotWrite(const std::string& output) {
  const platform::SystemError why = platform::lastSystemError();
  std::string sentence = "cannot write " + displayUtf8(output) + ": ";
  sentence += why.reason.empty() ? "unable to open file for writing" : displayText(why.reason);
  if (why.fault == platform::Fault::kMissing) sentence += "; its folder must exist";
  if (why.fault == platform::Fault::kDenied) sentence += "; this user may not write it";
  return fail(kCannotWrite, sentence + " (- writes to standard output)");
}

int exportTable(const ExportOptions& o, std::ostream& out) {
  Style style;
  if (const int status = styleOf(o, style)) return status;
  OpenDatabase open;
  if (const int status = open.open(o.file, false)) return status;
  if (const int status = open.select(o.table)) return status;
  const table& t = *open.d.currentTable();
  if (style.jsonl && style.encoding == TextEncoding::kUtf8) {
    if (const int status = refuseNonUtf8(t)) return status;
  }
  // Standard output, a FIFO or a pipe takes the rows as fast as its reader reads them, maybe
  // never: the export lets go of the lock first, so that writers need not wait on that reader.
  if (o.output == "-") {
    (void)open.d.unlockFile();
    writeTable(t, style, [&out](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    return 0;  // main checks standard output once everything is written
  }
  // The store refuses to write over the database by any name; this only says so plainly.
  std::error_code ignored;
  if (std::filesystem::equivalent(o.output, o.file, ignored)) {
    return fail(kCannotWrite, "cannot write " + displayText(o.output) +
                                  ": it is the database itself; name another file, or - for "
                                  "standard output");
  }
  OutputFile file;
  platform::clearSystemError();
  if (!open.d.openOutput(o.output.c_str(), file)) return cannotWrite(o.output);
  if (!file.regular()) (void)open.d.unlockFile();
  writeTable(t, style,
             [&file](std::string_view piece) { file.out().putBytes(piece.data(), piece.size()); });
  platform::clearSystemError();
  if (!file.finish()) return cannotWrite(o.output);
  return 0;
}

}  // namespace

void setupExport(CLI::App& app, int& status) {
  auto o = std::make_shared<ExportOptions>();
  auto* sub = app.add_subcommand("export", "Write a table as CSV, TSV or JSON lines.");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "Table to write")->required()->transform(storedName());
  sub->add_option("output", o->output, "File to write; standard output when left out or -")
      ->default_val("-");
  sub->add_option("--format", o->format,
                  "csv (RFC 4180, the default), tsv (the same with tabs) or jsonl (an object per "
                  "row, keyed by column name)")
      ->check(CLI::IsMember({"csv", "tsv", "jsonl"}));
  auto* delimiter = sub->add_option("-d,--delimiter", o->delimiter,
                                    "The byte between fields, for csv (\"tab\" or \\t for a tab)");
  sub->add_flag(
      "--escape-formulas", o->escapeFormulas,
      "Write texts that begin with =, +, -, @, a tab or a CR quoted behind a ', so that a "
      "spreadsheet shows them instead of running them as formulas (the file then no "
      "longer imports back exactly)");
  auto* encoding = sub->add_option("--encoding", o->encoding, kEncodingHelp)
                       ->check(CLI::IsMember(std::vector<std::string>(std::begin(kEncodingWords),
                                                                      std::end(kEncodingWords))));
  sub->callback([o, delimiter, encoding, &status] {
    o->hasDelimiter = delimiter->count() > 0;
    o->hasEncoding = encoding->count() > 0;
    status = exportTable(*o, std::cout);
  });
}
