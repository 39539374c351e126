// The run that appends one row to a table: the row made an object of the scanned tables and, when
// the table is the last, written in place after the file's bytes.
#include "store/runs.h"

int32_t AppendRun::open(const char* path, const char* table) {
  table_ = table;
  return ChangeRun::open(path, table, -1);
}

int32_t AppendRun::append(const CellValue* values, size_t count) {
  db& d = model();
  d.selectTable(table_.c_str());
  if (const int32_t code = d.takeError()) return code;
  const uint32_t row = d.rowCount();
  d.addRow();
  for (size_t c = 0; c < count; ++c) {
    const char* column = d.columnName(static_cast<uint32_t>(c));
    if (values[c].kind == CellValue::kNumber) {
      d.setNumber(column, row, values[c].number);
    } else {
      d.setString(column, row, values[c].text.data());
    }
  }
  return save();
}
