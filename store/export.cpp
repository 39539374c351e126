// A stored database's export: rows of the current table as text lines (store/query.h), to an
// output file that is never the database itself.
#include <string_view>

#include "store/coding.h"
#include "store/output_file.h"
#include "store/query.h"
#include "store/stored_db.h"
#include "store/stored_db_source.h"

bool StoredDb::openOutput(const char* path, OutputFile& out) const {
  return out.open(path, loadedFile());
}

void StoredDb::exportSelection(const char* path, const Selection& asked) {
  if (currentTable() == nullptr) {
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
  const table& t = *currentTable();
  uint32_t index = 0;
  if (asked.kind != Selection::Kind::kAll) {
    const int32_t found = findColumn(asked.column.c_str());
    if (found == -1) {
      file.finishEmpty();
      return;
    }
    index = static_cast<uint32_t>(found);
    if (t.cols.types[index] != asked.columnType()) {
      error = kWrongType;
      file.finishEmpty();
      return;
    }
  }
  FileWriter& out = file.out();
  t.forEachRow([&](const RowView& r) {
    bool matched = asked.kind == Selection::Kind::kAll;
    if (!matched) {
      r.forEachCell([&](uint32_t c, uint32_t, double number, std::string_view text) {
        if (c == index) {
          matched = asked.kind == Selection::Kind::kNumber ? asked.keepsNumber(number)
                                                           : asked.keepsText(text);
        }
      });
    }
    if (matched) putLine(out, t, r);
  });
  if (!file.finish()) error = kCannotWrite;
}

void StoredDb::exportAll(const char* path) { exportSelection(path, Selection{}); }

void StoredDb::exportWhereText(const char* path, const char* column, const char* value) {
  Selection asked;
  asked.kind = Selection::Kind::kText;
  asked.column = column;
  asked.text = value;
  exportSelection(path, asked);
}

void StoredDb::exportWhereNumber(const char* path, const char* column, double value) {
  Selection asked;
  asked.kind = Selection::Kind::kNumber;
  asked.column = column;
  asked.number = value;
  exportSelection(path, asked);
}
