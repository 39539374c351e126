// The run that removes one row of a table: the rows that stay copied from the file into the new
// one, those after the removed row renumbered as they are read again.
#include "store/runs.h"

int32_t RemoveRun::open(const char* path, const char* table, int64_t mark) {
  table_ = table;
  return ChangeRun::open(path, table, mark);
}

int32_t RemoveRun::remove(uint32_t row) {
  db& d = model();
  d.selectTable(table_.c_str());
  if (const int32_t code = d.takeError()) return code;
  if (!streamed()) {
    d.removeRow(row);
  } else if (row >= d.rowCount()) {
    d.error = kNoSuchRowToRemove;
  } else {
    removeFromFile(row);
  }
  return save();
}
