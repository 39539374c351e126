// Schema changes: tables and columns added and removed. Every array is rebuilt whole at its new
// size and the elements moved across, as rows are; everything a change needs is allocated before
// anything moves, so that running out of memory (latch 7) leaves the database as it was.
#include <cstring>
#include <utility>

#include "store/Db.h"

namespace {

constexpr uint32_t kMaxColumns = 0xffff;  // the file holds the column count in 2 bytes

// Moves n elements of from into to, leaving out the element at skip (skip >= n leaves none out).
template <typename T>
void moveAcross(std::unique_ptr<T[]>& from, uint32_t n, uint32_t skip, std::unique_ptr<T[]>& to) {
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i != skip) to[k++] = std::move(from[i]);
  }
  from = std::move(to);
}

// The cells of one row after a column change, made before any row is changed.
using CellArrays = std::unique_ptr<std::unique_ptr<unit[]>[]>;

}  // namespace

void db::addTable(const char* name) {
  if (!validName(name) || indexOfTable(name) != -1) {
    error = kBadTableName;
    return;
  }
  std::unique_ptr<table[]> grown = makeArray<table>(ntables_ + 1);
  if (!grown || !grown[ntables_].name.assign(name, static_cast<uint32_t>(std::strlen(name)))) {
    error = kOutOfMemory;
    return;
  }
  current_ = nullptr;
  moveAcross(tables_, ntables_, ntables_, grown);
  ++ntables_;
  current_ = &tables_[ntables_ - 1];
}

void db::removeTable(const char* name) {
  const int32_t found = indexOfTable(name);
  if (found == -1) {
    error = kNoSuchTableToRemove;
    return;
  }
  const auto index = static_cast<uint32_t>(found);
  std::unique_ptr<table[]> shrunk = makeArray<table>(ntables_ - 1);
  if (ntables_ > 1 && !shrunk) {
    error = kOutOfMemory;
    return;
  }
  int64_t currentIndex = current_ == nullptr ? -1 : current_ - tables_.get();
  if (currentIndex == int64_t{index}) currentIndex = -1;
  if (currentIndex > int64_t{index}) --currentIndex;
  current_ = nullptr;
  moveAcross(tables_, ntables_, index, shrunk);
  --ntables_;
  if (currentIndex >= 0) current_ = &tables_[static_cast<size_t>(currentIndex)];
}

void db::addColumn(const char* name, uint32_t type) {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return;
  }
  table& t = *current_;
  coldef& cols = t.cols;
  if (!validName(name) || cols.indexOf(name) != -1) {
    error = kBadColumnName;
    return;
  }
  if ((type != NUMBER && type != TEXT) || cols.ncols >= kMaxColumns) {
    error = kCannotAddColumn;
    return;
  }
  if (!t.buildRows()) {
    error = kOutOfMemory;
    return;
  }
  const uint32_t at = cols.ncols;
  std::unique_ptr<HString[]> names = makeArray<HString>(at + 1);
  std::unique_ptr<uint32_t[]> types = makeArray<uint32_t>(at + 1);
  CellArrays cells = makeArray<std::unique_ptr<unit[]>>(t.nrows);
  bool ok = names && types && (t.nrows == 0 || cells) &&
            names[at].assign(name, static_cast<uint32_t>(std::strlen(name)));
  // Each row gets the new column's cell at the column's position: a short row is first filled up
  // with the empty cells of the columns it lacks, surplus cells move up behind the new one.
  for (uint32_t r = 0; ok && r < t.nrows; ++r) {
    const uint32_t before = t.rows[r].ncells < at ? at : t.rows[r].ncells;
    cells[r] = makeArray<unit>(before + 1);
    ok = cells[r] != nullptr;
  }
  if (!ok) {
    error = kOutOfMemory;
    return;
  }
  types[at] = type;
  moveAcross(cols.names, at, at, names);
  moveAcross(cols.types, at, at, types);
  cols.ncols = at + 1;
  for (uint32_t r = 0; r < t.nrows; ++r) {
    row& rw = t.rows[r];
    const uint32_t before = rw.ncells < at ? at : rw.ncells;
    for (uint32_t i = 0, k = 0; i < before + 1; ++i) {
      if (i == at) {
        cells[r][i].type = type;
      } else if (k < rw.ncells) {
        cells[r][i] = std::move(rw.cells[k++]);
      } else {
        cells[r][i].type = cols.types[i];
      }
    }
    rw.cells = std::move(cells[r]);
    rw.ncells = before + 1;
  }
}

void db::removeColumn(const char* name) {
  if (current_ == nullptr) {
    error = kNoCurrentTable;
    return;
  }
  table& t = *current_;
  coldef& cols = t.cols;
  const int32_t found = cols.indexOf(name);
  if (found == -1) {
    error = kNoSuchColumnToRemove;
    return;
  }
  const auto index = static_cast<uint32_t>(found);
  if (!t.buildRows()) {
    error = kOutOfMemory;
    return;
  }
  std::unique_ptr<HString[]> names = makeArray<HString>(cols.ncols - 1);
  std::unique_ptr<uint32_t[]> types = makeArray<uint32_t>(cols.ncols - 1);
  CellArrays cells = makeArray<std::unique_ptr<unit[]>>(t.nrows);
  bool ok = (cols.ncols == 1 || (names && types)) && (t.nrows == 0 || cells);
  for (uint32_t r = 0; ok && r < t.nrows; ++r) {
    const uint32_t n = t.rows[r].ncells;
    if (index < n && n > 1) {
      cells[r] = makeArray<unit>(n - 1);
      ok = cells[r] != nullptr;
    }
  }
  if (!ok) {
    error = kOutOfMemory;
    return;
  }
  moveAcross(cols.names, cols.ncols, index, names);
  moveAcross(cols.types, cols.ncols, index, types);
  --cols.ncols;
  for (uint32_t r = 0; r < t.nrows; ++r) {
    row& rw = t.rows[r];
    if (index >= rw.ncells) continue;
    moveAcross(rw.cells, rw.ncells, index, cells[r]);
    --rw.ncells;
  }
}
