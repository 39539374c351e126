// The table store: a whole database held in memory. A db owns its tables and the image of the file
// it loaded; a table owns its column definitions (coldef), its rows and its name; a row owns its
// cells (unit). Every array is a unique_ptr<T[]> with a count of exactly its size, replaced whole
// when it grows or shrinks. Rows and cells move between arrays and are never copied.
//
// Rows read from a file stay the file's bytes until someone needs them as objects (RowArray):
// exports, filters and saves read those bytes, and a save writes only what changed.
//
// Operations never throw and never print. One that fails stores its code in the error latch
// (db::error), overwriting what was there, and returns a neutral value; success leaves the latch
// alone, and only takeError() clears it.
#ifndef TABSTORE_STORE_DB_H_
#define TABSTORE_STORE_DB_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "store/HString.h"
#include "store/file_writer.h"
#include "store/format.h"
#include "store/platform.h"
#include "store/status.h"

class row;

// An array of n default-made elements, or none for n = 0; null also when memory runs out. Every
// array of the store is made this way and replaced whole.
template <typename T>
std::unique_ptr<T[]> makeArray(uint32_t n) {
  return std::unique_ptr<T[]>(n == 0 ? nullptr : new (std::nothrow) T[n]);
}

// The name rule: a table or column name that tabstore can address on its command line is one word,
// not empty and without a space. (Names are also unique at their level, ignoring letter case.)
[[nodiscard]] bool validName(const char* name);

class OutputFile;

class unit {
 public:
  unit() = default;
  unit(const unit&) = delete;
  unit& operator=(const unit&) = delete;
  unit(unit&&) noexcept = default;
  unit& operator=(unit&&) noexcept = default;
  ~unit() = default;

  // Declared in the order that packs them: a cell is 24 bytes, so that a file of empty text cells
  // (8 bytes each) takes at most three times its size in memory.
  double number = 0.0;
  [[no_unique_address]] HString text;
  uint32_t type = NUMBER;  // 0: the record holds number; any other value: text
};

class coldef {
 public:
  coldef() = default;
  coldef(const coldef&) = delete;
  coldef& operator=(const coldef&) = delete;
  coldef(coldef&&) noexcept = default;
  coldef& operator=(coldef&&) noexcept = default;
  ~coldef() = default;

  // The index of the first column with the name, ignoring ASCII letter case; -1 when none has it.
  [[nodiscard]] int32_t indexOf(const char* name) const;

  std::unique_ptr<HString[]> names;
  std::unique_ptr<uint32_t[]> types;
  uint32_t ncols = 0;  // at most 65535: the file holds it in 2 bytes
};

class row {
 public:
  row() = default;
  row(const row&) = delete;
  row& operator=(const row&) = delete;
  row(row&&) noexcept = default;
  row& operator=(row&&) noexcept = default;
  ~row() = default;

  // Keeps only the first n cells, as rows written by other programs may be; false when memory runs
  // out, the row then as it was.
  [[nodiscard]] bool cut(uint32_t n);

  std::unique_ptr<unit[]> cells;
  uint32_t id = 0;
  uint32_t ncells = 0;  // may differ from the table's ncols in a file this system did not write
};

// Where a run of row records lies in a database's image.
struct ByteSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The rows of a table held as the bytes of the file they were read from, and the rows made as
// objects since. Bytes come first: rows appended later are objects after them.
struct RowBlock {
  std::unique_ptr<row[]> built;  // the objects
  uint32_t builtCount = 0;
  uint32_t byteCount = 0;       // rows still bytes, in spans of image
  const char* image = nullptr;  // the database's image, which outlives its tables
  ByteSpan first;               // the spans: first, then more once a removal splits them
  std::unique_ptr<ByteSpan[]> more;
  uint32_t nmore = 0;
  bool renumbered = false;  // every row's id is its position, whatever its bytes say
  bool canonical = true;    // no text of these bytes holds a zero byte

  // Calls fn(span) for each span of rows held as bytes, in order.
  template <typename Fn>
  void forEachSpan(Fn fn) const {
    if (byteCount == 0) return;
    fn(first);
    for (uint32_t s = 0; s < nmore; ++s) fn(more[s]);
  }
};

// A table's rows, indexed from 0 as the design's row array: rows[i] gives row i as an object. The
// rows a table was loaded with stay bytes until one of them is asked for this way; then every row
// of the table is made an object, once (operator[] throws std::bad_alloc if memory runs out for
// that; the store's own operations build rows only where they can report it).
class RowArray {
 public:
  RowArray() = default;
  RowArray(const RowArray&) = delete;
  RowArray& operator=(const RowArray&) = delete;
  RowArray(RowArray&&) noexcept = default;
  RowArray& operator=(RowArray&&) noexcept = default;
  ~RowArray() = default;

  // Takes over an array of row objects: the whole table's rows.
  RowArray& operator=(std::unique_ptr<row[]> rows);
  void reset(row* rows = nullptr);
  row& operator[](uint32_t i);
  const row& operator[](uint32_t i) const;
  // The objects (rows after any still held as bytes), or null.
  [[nodiscard]] row* get() const { return block_ ? block_->built.get() : nullptr; }
  friend bool operator==(const RowArray& rows, std::nullptr_t) {
    return rows.get() == nullptr && rows.byteCount() == 0;
  }

  [[nodiscard]] uint32_t byteCount() const { return block_ ? block_->byteCount : 0; }
  [[nodiscard]] RowBlock* block() const { return block_.get(); }
  // Makes block the rows' home; the store's own operations keep it up to date.
  void adopt(std::unique_ptr<RowBlock> block) { block_ = std::move(block); }
  // Makes every row an object: false (and nothing changed) when memory runs out.
  [[nodiscard]] bool buildAll();

 private:
  std::unique_ptr<RowBlock> block_;
};

class table {
 public:
  table();
  table(const table&) = delete;
  table& operator=(const table&) = delete;
  table(table&&) noexcept = default;
  table& operator=(table&&) noexcept = default;
  ~table() = default;

  // Writes the table's record, rows held as bytes as runs of the image where they can go whole.
  void writeRecord(FileWriter& out) const;

  // Appends a row with id nrows; false when memory for the new array cannot be had.
  [[nodiscard]] bool addRow() { return addRows(1); }
  // Appends n new rows at once, ids continuing from nrows: one new array for all of them.
  [[nodiscard]] bool addRows(uint32_t n);
  // Removes the row at position index and gives every remaining row its position as id; false
  // when memory runs out, the table then as it was. REQUIRES: index < nrows.
  [[nodiscard]] bool removeRow(uint32_t index);
  // Makes every row an object; false when memory runs out.
  [[nodiscard]] bool buildRows() { return rows.buildAll(); }
  // The cell of row rowIndex in column, to be changed: rows still held as bytes become objects
  // first. Null when memory runs out for that, or when the row (a short one from a file) has no
  // such cell. REQUIRES: rowIndex < nrows.
  [[nodiscard]] unit* cellForChange(uint32_t rowIndex, uint32_t column);

  // Calls onBytes(RowRecord) for each row held as bytes, which returns where the record ends,
  // then onObject(row) for each row object: every row, in order.
  template <typename OnBytes, typename OnObject>
  void forEachRow(OnBytes onBytes, OnObject onObject) const;

  // 48 bytes, packed so that a file of empty tables (14 bytes each) takes less than four times its
  // size in memory: nrows and tag sit in the padding at the ends of cols and name.
  [[no_unique_address]] coldef cols;
  uint32_t nrows = 0;
  RowArray rows;
  [[no_unique_address]] HString name;
  uint32_t tag = 0;  // kept from the file and written back; nothing else uses it
};

template <typename Out>
void encodeRow(Out& out, const row& r) {
  encodeRowHead(out, r.id, r.ncells);
  for (uint32_t i = 0; i < r.ncells; ++i) {
    const unit& cell = r.cells[i];
    encodeCell(out, cell.type, cell.number, cell.text.view());
  }
}

// A table record up to its row count: tag, name and the column block.
template <typename Out>
void encodeTableHeader(Out& out, const table& t) {
  encodeTableHead(out, t.tag, t.name.view(), t.cols.ncols);
  for (uint32_t i = 0; i < t.cols.ncols; ++i) {
    encodeColumn(out, t.cols.types[i], t.cols.names[i].view());
  }
}

template <typename OnBytes, typename OnObject>
void table::forEachRow(OnBytes onBytes, OnObject onObject) const {
  const RowBlock* b = rows.block();
  if (b == nullptr) return;
  b->forEachSpan([&](const ByteSpan& span) {
    for (const char* p = b->image + span.begin; p < b->image + span.end;) {
      p = onBytes(RowRecord(p, b->canonical));
    }
  });
  for (uint32_t i = 0; i < nrows - b->byteCount; ++i) onObject(b->built[i]);
}

// What column c of a row shows, as the export writes it: nothing for a cell that a short row (from
// a file) lacks, the cell's number in a NUMBER column, and its text up to its first zero byte in a
// column of any other type. The export, and every tool that prints or converts rows, read cells
// this way.
struct CellValue {
  enum Kind : uint8_t { kMissing, kNumber, kText };
  Kind kind = kMissing;
  double number = 0.0;
  std::string_view text;
};
[[nodiscard]] CellValue cellValue(const table& t, const row& r, uint32_t column);
// The same for a row held as bytes.
[[nodiscard]] CellValue cellValue(const table& t, const RowRecord& r, uint32_t column);

class db {
 public:
  db() = default;
  db(const db&) = delete;
  db& operator=(const db&) = delete;
  ~db();

  // 1 when loaded (the last table becomes current); 0 and latch 10 when the file is not a
  // database; -1 and latch 11 when it cannot be read. On failure the object is unchanged. The file
  // is read under a shared lock, held until the object goes away (or saves), so no save is half
  // done while it is read nor replaces it while the object exports; a save that a crash
  // interrupted is undone in the copy read.
  int32_t load(const char* path);
  // The same for a run that is going to change the database: the exclusive lock is taken first and
  // held until this object goes away, so that no other run's change falls between this load and
  // the save; a save that a crash interrupted is undone on disk. (Locks belong to the process's
  // open files: a second db in the same process that loads the same file waits for this one to
  // go away.)
  int32_t loadForChange(const char* path);
  // The same, over a file image in memory.
  int32_t loadImage(const char* bytes, size_t size);
  // Makes the file at path hold the whole database; latch 9 when that fails, and the file then
  // holds its old content. The file stays the same file: owner, group, permissions and links.
  void save(const char* path);
  // The file image that save writes.
  [[nodiscard]] std::string image() const;
  int32_t takeError();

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

  // Opens the file at path for output from this run: false when it cannot be written, or when it
  // is the file this database was loaded from (by any name), which is then left untouched.
  [[nodiscard]] bool openOutput(const char* path, OutputFile& out) const;
  // The index of the first table with the name, ignoring ASCII letter case, or -1; latches nothing.
  [[nodiscard]] int32_t indexOfTable(const char* name) const;

  void exportAll(const char* path);
  void exportWhereText(const char* path, const char* column, const char* value);
  void exportWhereNumber(const char* path, const char* column, double value);

  std::unique_ptr<table[]> tables;
  table* current = nullptr;  // not owned: an element of tables, or none
  uint32_t ntables = 0;
  int32_t error = kNoError;

 private:
  int32_t loadLocked(const char* path, platform::FileLock& lock, bool exclusive);
  int32_t loadOpened(const char* path, platform::FileLock& lock);
  [[nodiscard]] bool saveTo(const char* path);
  [[nodiscard]] bool detachImage();
  int32_t loadFrom(Reader& in, platform::Pages image, uint64_t size);
  [[nodiscard]] bool onlyAppended(std::string& appended, uint64_t& countAt, uint32_t& count) const;
  void writeImage(FileWriter& out) const;
  template <typename Match>
  void exportRows(const char* path, const char* column, uint32_t wantType, Match match);

  platform::FileLock lock_;  // held from load() or loadForChange() until the object goes away
  platform::FileId source_;  // the file loaded, if any
  bool loaded_ = false;
  // The loaded file's bytes, which rows still held as bytes point into; kept only while some do,
  // and then only the pages that hold rows.
  platform::Pages image_;
  uint64_t imageSize_ = 0;
  bool canonical_ = false;    // the image is exactly what saving the database unchanged writes
  bool headersKept_ = false;  // image_ still holds the table headers between the rows
  // The file loaded, whose exclusive lock this object holds, still holds image_'s bytes.
  bool fileIsImage_ = false;
};

#endif  // TABSTORE_STORE_DB_H_
