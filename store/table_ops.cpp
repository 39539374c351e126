// Table operations: the current_ table, column lookup, rows and cell values.
#include <cstring>

#include "store/Db.h"

namespace {
constexpr const char* kErrorName = "ERROR";
}  // namespace

int32_t db::indexOfTable(const char* name) const {
  for (uint32_t i = 0; i < ntables_; ++i) {
    if (tables_[i].name.equals(name)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t db::findTable(const HString& name) {
  const int32_t index = indexOfTable(name.chars());
  if (index == -1) error = kNoSuchTable;
  return index;
}

void db::selectTable(const char* name) {
  const int32_t index = indexOfTable(name);
  if (index == -1) {
    error = kNoSuchTable;
    return;
  }
  current_ = &tables_[static_cast<uint32_t>(index)];
}

int32_t db::findColumn(const char* name) {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return 0;
  }
  const int32_t index = current_->cols.indexOf(name);
  if (index == -1) error = kColumnNotFound;
  return index;
}

int32_t db::columnType(const char* name) {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return -1;
  }
  const int32_t index = findColumn(name);
  if (index == -1) {
    error = kNoColumnForType;
    return -1;
  }
  return static_cast<int32_t>(current_->cols.types[static_cast<uint32_t>(index)]);
}

const char* db::columnName(uint32_t index) {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return kErrorName;
  }
  if (index < current_->cols.ncols) return current_->cols.names[index].chars();
  error = kNoSuchColumn;
  return kErrorName;
}

uint32_t db::rowCount() {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return 0;
  }
  return current_->nrows;
}

void db::addRow() {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return;
  }
  if (!current_->addRow()) error = kOutOfMemory;
}

void db::removeRow(uint32_t index) {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return;
  }
  if (index >= current_->nrows) {
    error = kNoSuchRowToRemove;
    return;
  }
  if (!current_->removeRow(index)) error = kOutOfMemory;  // memory ran out; the table is as it was
}

// 14 for a row out of range, else 15 for a column that is missing, of another type, or without a
// cell in this row (a row from a file may hold fewer cells than the table has columns).
unit* db::cellToSet(const char* column, uint32_t rowIndex, uint32_t wantType) {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return nullptr;
  }
  const int32_t type = columnType(column);
  table& t = *current_;
  if (rowIndex >= t.nrows) {
    error = kNoSuchRow;
    return nullptr;
  }
  if (type != static_cast<int32_t>(wantType)) {
    error = kNoSuchColumn;
    return nullptr;
  }
  const auto index = static_cast<uint32_t>(findColumn(column));
  unit* cell = t.cellForChange(rowIndex, index);
  // A row that is still bytes afterwards could not be made an object.
  if (cell == nullptr) error = rowIndex < t.rows.byteCount() ? kOutOfMemory : kNoSuchColumn;
  return cell;
}

void db::setNumber(const char* column, uint32_t rowIndex, double value) {
  if (unit* cell = cellToSet(column, rowIndex, NUMBER)) cell->number = value;
}

void db::setString(const char* column, uint32_t rowIndex, const char* value) {
  unit* cell = cellToSet(column, rowIndex, TEXT);
  if (cell != nullptr && !cell->text.assign(value, static_cast<uint32_t>(std::strlen(value)))) {
    error = kOutOfMemory;  // memory ran out: the cell keeps its text
  }
}
