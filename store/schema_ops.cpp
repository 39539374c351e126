// Schema changes: tables and columns added and removed. Every array is rebuilt whole at its new
// size and the elements moved across, as rows are.
#include <cstring>
#include <utility>

#include "store/Db.h"

namespace {

constexpr uint32_t kMaxColumns = 0xffff;  // the file holds the column count in 2 bytes

bool addressable(const char* name) { return name[0] != 0 && std::strchr(name, ' ') == nullptr; }

// A copy of n elements of from with the element at skip left out (skip >= n leaves none out) and
// extra more default-made elements at the end.
template <typename T>
std::unique_ptr<T[]> rebuilt(std::unique_ptr<T[]>& from, uint32_t n, uint32_t skip,
                             uint32_t extra) {
  const uint32_t size = n - (skip < n ? 1 : 0) + extra;
  if (size == 0) return nullptr;
  std::unique_ptr<T[]> to(new T[size]);
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i != skip) to[k++] = std::move(from[i]);
  }
  return to;
}

}  // namespace

void db::addTable(const char* name) {
  if (!addressable(name) || indexOfTable(name) != -1) {
    error = kBadTableName;
    return;
  }
  current = nullptr;
  tables = rebuilt(tables, ntables, ntables, 1);
  tables[ntables].name = HString(name);
  ++ntables;
  current = &tables[ntables - 1];
}

void db::removeTable(const char* name) {
  const int32_t found = indexOfTable(name);
  if (found == -1) {
    error = kNoSuchTableToRemove;
    return;
  }
  const auto index = static_cast<uint32_t>(found);
  int64_t currentIndex = current == nullptr ? -1 : current - tables.get();
  if (currentIndex == int64_t{index}) currentIndex = -1;
  if (currentIndex > int64_t{index}) --currentIndex;
  current = nullptr;
  tables = rebuilt(tables, ntables, index, 0);
  --ntables;
  if (currentIndex >= 0) current = &tables[static_cast<size_t>(currentIndex)];
}

void db::addColumn(const char* name, uint32_t type) {
  if (current == nullptr) {
    error = kNoCurrentTable;
    return;
  }
  coldef& cols = current->cols;
  bool taken = false;
  for (uint32_t i = 0; i < cols.ncols; ++i) taken = taken || cols.names[i].equals(name);
  if (!addressable(name) || taken) {
    error = kBadColumnName;
    return;
  }
  if ((type != NUMBER && type != TEXT) || cols.ncols >= kMaxColumns) {
    error = kCannotAddColumn;
    return;
  }
  const uint32_t at = cols.ncols;
  cols.names = rebuilt(cols.names, at, at, 1);
  cols.types = rebuilt(cols.types, at, at, 1);
  cols.names[at] = HString(name);
  cols.types[at] = type;
  cols.ncols = at + 1;
  // Each row gets the new column's cell at the column's position: a short row is first filled up
  // with the empty cells of the columns it lacks, surplus cells move up behind the new one.
  for (uint32_t r = 0; r < current->nrows; ++r) {
    row& rw = current->rows[r];
    const uint32_t before = rw.ncells < at ? at : rw.ncells;
    std::unique_ptr<unit[]> cells(new unit[before + 1]);
    for (uint32_t i = 0, k = 0; i < before + 1; ++i) {
      if (i == at) {
        cells[i].type = type;
      } else if (k < rw.ncells) {
        cells[i] = std::move(rw.cells[k++]);
      } else {
        cells[i].type = cols.types[i];
      }
    }
    rw.cells = std::move(cells);
    rw.ncells = before + 1;
  }
}

void db::removeColumn(const char* name) {
  if (current == nullptr) {
    error = kNoCurrentTable;
    return;
  }
  coldef& cols = current->cols;
  uint32_t index = cols.ncols;
  for (uint32_t i = 0; i < cols.ncols && index == cols.ncols; ++i) {
    if (cols.names[i].equals(name)) index = i;
  }
  if (index == cols.ncols) {
    error = kNoSuchColumnToRemove;
    return;
  }
  cols.names = rebuilt(cols.names, cols.ncols, index, 0);
  cols.types = rebuilt(cols.types, cols.ncols, index, 0);
  --cols.ncols;
  for (uint32_t r = 0; r < current->nrows; ++r) {
    row& rw = current->rows[r];
    if (index >= rw.ncells) continue;
    rw.cells = rebuilt(rw.cells, rw.ncells, index, 0);
    --rw.ncells;
  }
}
