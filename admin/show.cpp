// The show command: a database's schema and rows as aligned tables for a terminal.
#include <utf8proc.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"
#include "store/number_text.h"

namespace {

// Columns a text takes on a terminal: a grapheme cluster (a letter with its combining marks, an
// emoji sequence) is as wide as its widest code point, which is 2 for wide and full-width
// characters and 0 for combining and other zero-width ones. A byte that is not UTF-8 shows as one
// replacement character.
size_t displayWidth(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  size_t width = 0;
  int cluster = 0;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n < 0) {
      width += static_cast<size_t>(cluster) + 1;
      cluster = 0;
      previous = -1;
      ++p;
      --left;
      continue;
    }
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) {
      width += static_cast<size_t>(cluster);
      cluster = 0;
    }
    cluster = std::max(cluster, utf8proc_charwidth(cp));
    previous = cp;
    p += n;
    left -= n;
  }
  return width + static_cast<size_t>(cluster);
}

const char* typeName(uint32_t type) {
  return type == NUMBER ? "number" : type == TEXT ? "text" : "other (read as text)";
}

std::string shown(const CellValue& cell) {
  if (cell.kind != CellValue::kNumber) return displayText(cell.text);
  char number[kNumberTextMax];
  return std::string(number, formatNumber(cell.number, number));
}

void showSchema(const table& t, std::ostream& out) {
  const coldef& cols = t.cols;
  out << "table " << displayText(t.name.chars()) << " (";
  for (uint32_t c = 0; c < cols.ncols; ++c) {
    out << (c ? ", " : "") << displayText(cols.names[c].chars()) << ' ' << typeName(cols.types[c]);
  }
  out << "), " << t.nrows << (t.nrows == 1 ? " row\n" : " rows\n");
}

struct ShowOptions {
  std::string file;
  std::string table;
  uint32_t limit = 100;  // 0 shows every row
  int64_t from = 0;      // the first row shown; below 0, counted from the end
  bool schema = false;
};

// The schema, then the rows from o.from on, at most o.limit of them, each after its position (what
// tabstore's remove takes).
void showTable(const table& t, const ShowOptions& o, std::ostream& out) {
  showSchema(t, out);
  const coldef& cols = t.cols;
  if (cols.ncols == 0) return;

  const int64_t rows = t.nrows;
  const int64_t from = o.from >= 0 ? std::min(o.from, rows) : std::max<int64_t>(rows + o.from, 0);
  const auto first = static_cast<uint32_t>(from);
  const uint32_t left = t.nrows - first;
  const uint32_t count = o.limit == 0 ? left : std::min(o.limit, left);
  // Column 0 is the position; the table's columns follow.
  std::vector<std::vector<std::string>> grid(count + 1);
  grid[0].push_back("#");
  for (uint32_t c = 0; c < cols.ncols; ++c) grid[0].push_back(displayText(cols.names[c].chars()));
  uint32_t position = 0;
  uint32_t lines = 0;
  t.forEachRow([&](const RowView& r) {
    const uint32_t at = position++;
    if (at < first || lines >= count) return;
    ++lines;
    grid[lines].push_back(std::to_string(at));
    t.forEachValue(r, [&](uint32_t, const CellValue& cell) { grid[lines].push_back(shown(cell)); });
  });
  const size_t ncols = size_t{cols.ncols} + 1;
  const auto rightAligned = [&cols](size_t c) { return c == 0 || cols.types[c - 1] == NUMBER; };
  std::vector<size_t> width(ncols, 0);
  for (const auto& line : grid) {
    for (size_t c = 0; c < ncols; ++c) width[c] = std::max(width[c], displayWidth(line[c]));
  }
  if (first > 0) out << "  ... " << first << (first == 1 ? " row" : " rows") << " before\n";
  for (size_t r = 0; r < grid.size(); ++r) {
    std::string line = "  ";
    for (size_t c = 0; c < ncols; ++c) {
      const std::string pad(width[c] - displayWidth(grid[r][c]), ' ');
      // The position's heading stands over its numbers; the columns' over their first byte.
      const bool right = r > 0 ? rightAligned(c) : c == 0;
      line += right ? pad + grid[r][c] : grid[r][c] + pad;
      if (c + 1 < ncols) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
    if (r == 0) {
      std::string rule = "  ";
      for (size_t c = 0; c < ncols; ++c) {
        rule += std::string(width[c], '-') + (c + 1 < ncols ? "  " : "");
      }
      out << rule << '\n';
    }
  }
  const uint32_t after = left - count;
  if (after > 0) {
    out << "  ... " << after << (after == 1 ? " more row" : " more rows")
        << " (--limit 0 shows all, --from N shows from position N)\n";
  }
}

int show(const ShowOptions& o, std::ostream& out) {
  OpenDatabase open;
  if (const int status = open.open(o.file, false)) return status;
  const StoredDb& d = open.d;
  const auto one = [&](const table& t) {
    if (o.schema) {
      showSchema(t, out);
    } else {
      showTable(t, o, out);
    }
  };
  if (!o.table.empty()) {
    if (const int status = open.select(o.table)) return status;
    one(*d.currentTable());
    return 0;
  }
  out << o.file << ": " << d.tableCount() << (d.tableCount() == 1 ? " table\n" : " tables\n");
  for (uint32_t i = 0; i < d.tableCount(); ++i) {
    if (!o.schema) out << '\n';
    one(d.tableAt(i));
  }
  return 0;
}

}  // namespace

void setupShow(CLI::App& app, int& status) {
  auto o = std::make_shared<ShowOptions>();
  auto* sub = app.add_subcommand(
      "show", "Show the schema and rows as aligned tables, each row after its position.");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "Show only this table")->transform(storedName());
  sub->add_option("-n,--limit", o->limit, "Rows shown per table; 0 shows all")
      ->capture_default_str();
  sub->add_option("--from", o->from,
                  "Position of the first row shown; below 0 counts from the end (-1: the last row)")
      ->capture_default_str();
  sub->add_flag("-s,--schema", o->schema, "Only the tables, their columns and row counts");
  sub->callback([o, &status] { status = show(*o, std::cout); });
}
