// The table store's model: a whole database held in memory, and the header to read first. A db
// owns its tables (store/table.h); a table owns its column definitions (coldef), its rows and its
// name; a row owns its cells (unit; store/rows.h). Every array is a unique_ptr<T[]> with a count of
// exactly its size, replaced whole when it grows or shrinks. Rows and cells move between arrays and
// are never copied.
//
// A db knows no file. A stored database (store/stored_db.h) is a db with the file it was loaded
// from: the loads, the saves and the exports live there; tabstore's one-shot runs (store/runs.h)
// scan and save the file themselves and use a db for its tables alone. Rows read from a file may
// stay its bytes until someone needs them as objects (RowArray).
//
// Operations never throw and never print. One that fails stores its code in the error latch
// (db::error), overwriting what was there, and returns a neutral value; success leaves the latch
// alone, and only takeError() clears it.
#ifndef TABSTORE_STORE_DB_H_
#define TABSTORE_STORE_DB_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "store/HString.h"
#include "store/status.h"
#include "store/table.h"

class FileWriter;

class db {
 public:
  db();
  db(const db&) = delete;
  db& operator=(const db&) = delete;
  virtual ~db();

  int32_t takeError();
  // The file image that a save of this database writes.
  [[nodiscard]] std::string image() const;
  // Writes that image.
  void writeImage(FileWriter& out) const;
  // Makes tables (n of them) this database's, the last one current; what it held goes.
  void adoptTables(std::unique_ptr<table[]> loaded, uint32_t n);

  int32_t findTable(const HString& name);
  void selectTable(const char* name);
  int32_t findColumn(const char* name);
  int32_t columnType(const char* name);
  const char* columnName(uint32_t index);
  uint32_t rowCount();
  void addRow();
  void removeRow(uint32_t index);
  void setNumber(const char* column, uint32_t rowIndex, double value);
  void setString(const char* column, uint32_t rowIndex, const char* value);

  // Schema changes, for tools that build databases; tabstore itself never calls them. A valid
  // name is one tabstore can address: not empty, no space, and not equal (ignoring ASCII letter
  // case) to another name at the same level.
  // Appends an empty table and makes it current; 1 when the name is not valid.
  void addTable(const char* name);
  // 2 when no table has the name. The current table stays current unless it is the one removed.
  void removeTable(const char* name);
  // Appends a column of type NUMBER or TEXT to the current table; every row gets its empty cell.
  // 3 without a current table, 16 for a name that is not valid, 4 for another type or a table
  // that already has 65535 columns.
  void addColumn(const char* name, uint32_t type);
  // Removes the column and its cell from every row; 3 without a current table, 5 when no column
  // has the name.
  void removeColumn(const char* name);

  // The index of the first table with the name, ignoring ASCII letter case, or -1; latches nothing.
  [[nodiscard]] int32_t indexOfTable(const char* name) const;
  // Makes table `index` current. REQUIRES: index < tableCount().
  void selectTableAt(uint32_t index) { current_ = &tables_[index]; }

  // The tables, in file order, and the current one (or none).
  [[nodiscard]] uint32_t tableCount() const { return ntables_; }
  [[nodiscard]] const table& tableAt(uint32_t index) const { return tables_[index]; }
  [[nodiscard]] const table* currentTable() const { return current_; }
  // A table to change in ways the operations above do not offer: rows appended as records (an
  // import's), cells of a new row set as they come (the library), tables built whole (tests,
  // benchmarks), rows kept in the file by a run (store/runs.h). A save compares every header it
  // would write with the file's, so nothing changed through it goes unsaved.
  [[nodiscard]] table& tableForChange(uint32_t index) { return tables_[index]; }
  [[nodiscard]] table* currentForChange() { return current_; }

  int32_t error = kNoError;

 private:
  // The cell a setter may store into, or null with the latch set.
  unit* cellToSet(const char* column, uint32_t rowIndex, uint32_t wantType);

  std::unique_ptr<table[]> tables_;
  table* current_ = nullptr;  // not owned: an element of tables_, or none
  uint32_t ntables_ = 0;
};

#endif  // TABSTORE_STORE_DB_H_
