// Row export: rows of the current table as text lines, values separated by single spaces, CR LF
// line breaks on every platform.
#include <cstring>
#include <string_view>

#include "store/Db.h"
#include "store/coding.h"
#include "store/number_text.h"
#include "store/output_file.h"
#include "store/platform.h"
#include "store/query.h"
#include "store/select.h"

bool db::openOutput(const char* path, OutputFile& out) const {
  return out.open(path, loadedFile());
}

bool db::filterColumn(OutputFile& file, const char* column, uint32_t type, uint32_t& index) {
  const int32_t found = findColumn(column);
  if (found == -1) {
    file.finishEmpty();
    return false;
  }
  index = static_cast<uint32_t>(found);
  if (current->cols.types[index] != type) {
    error = kWrongType;
    file.finishEmpty();
    return false;
  }
  return true;
}

template <typename Match>
void db::exportRows(const char* path, const char* column, uint32_t wantType, Match match) {
  if (current == nullptr) {
    error = kNoCurrentTable;
    return;
  }
  OutputFile file;
  if (!openOutput(path, file)) {
    error = kCannotWrite;
    return;
  }
  // A FIFO or a pipe takes the rows as fast as its reader reads them, maybe never: the export
  // must not hold writers back meanwhile. A regular file takes them at the disk's pace.
  if (!file.regular()) (void)unlockFile();
  const table& t = *current;
  uint32_t index = 0;
  if (column != nullptr && !filterColumn(file, column, wantType, index)) return;
  FileWriter& out = file.out();
  t.forEachRow([&](const RowView& r) {
    bool matched = column == nullptr;
    if (!matched) {
      r.forEachCell([&](uint32_t c, uint32_t, double number, std::string_view text) {
        if (c == index) matched = match(number, text);
      });
    }
    if (matched) putLine(out, t, r);
  });
  if (!file.finish()) error = kCannotWrite;
}

// The rows a load for a select collected, and those after the cap read again as they are written.
// With an output that is not a regular file (a FIFO, a pipe, a device), whose reader may be slow
// or never read, every row's text is made first, and the lock let go before it is written.
void db::exportSelected(const char* path, const Selection& asked) {
  SelectState& s = *selected();
  if (current == nullptr) {
    error = kNoCurrentTable;
    return;
  }
  // Only the rows that the load read are at hand.
  if (s.table != current - tables.get() || !s.rows.wanted().same(asked)) {
    error = kCannotOpen;
    return;
  }
  OutputFile file;
  if (!openOutput(path, file)) {
    error = kCannotWrite;
    return;
  }
  uint32_t index = 0;
  if (asked.kind != Selection::Kind::kAll &&
      !filterColumn(file, asked.column.c_str(),
                    asked.kind == Selection::Kind::kNumber ? NUMBER : TEXT, index)) {
    return;
  }
  SelectedRows& rows = s.rows;
  FileWriter& out = file.out();
  SelectedRows::Rest rest = SelectedRows::Rest::kDone;
  if (file.regular()) {
    out.putBytes(rows.text(), rows.size());
    rest = rows.readRest(s.file, s.size, s.span, s.count, s.zeroFree, &out);
  } else {
    rest = rows.readRest(s.file, s.size, s.span, s.count, s.zeroFree, nullptr);
    if (rest == SelectedRows::Rest::kDone) {
      (void)unlockFile();
      out.putBytes(rows.text(), rows.size());
    }
  }
  // Rows that are not what the check passed, or whose text could not be held: the file was
  // changed by a program that ignored its lock, or cut short, and none of the output is trusted.
  if (rest == SelectedRows::Rest::kChanged || rest == SelectedRows::Rest::kNoMemory) {
    file.finishEmpty();
    error = kCannotOpen;
    return;
  }
  if (!file.finish()) error = kCannotWrite;
}

void db::exportAll(const char* path) {
  if (selected() != nullptr) {
    exportSelected(path, Selection{});
    return;
  }
  exportRows(path, nullptr, NUMBER, [](double, std::string_view) { return true; });
}

void db::exportWhereText(const char* path, const char* column, const char* value) {
  Selection asked;
  asked.kind = Selection::Kind::kText;
  asked.column = column;
  asked.text = value;
  exportWhere(path, asked);
}

void db::exportWhereNumber(const char* path, const char* column, double value) {
  Selection asked;
  asked.kind = Selection::Kind::kNumber;
  asked.column = column;
  asked.number = value;
  exportWhere(path, asked);
}

void db::exportSelection(const char* path, const Selection& selection) {
  if (const SelectState* s = selected()) {
    exportSelected(path, s->rows.wanted());
  } else if (selection.kind == Selection::Kind::kAll) {
    exportAll(path);
  } else {
    exportWhere(path, selection);
  }
}

void db::exportWhere(const char* path, const Selection& asked) {
  if (selected() != nullptr) {
    exportSelected(path, asked);
    return;
  }
  exportRows(path, asked.column.c_str(), asked.columnType(),
             [&asked](double number, std::string_view text) {
               return asked.kind == Selection::Kind::kNumber ? asked.keepsNumber(number)
                                                             : asked.keepsText(text);
             });
}
