// The table store: a whole database held in memory, and the header to read first. A db owns its
// tables (store/table.h) and the image of the file it loaded; a table owns its column definitions
// (coldef), its rows and its name; a row owns its cells (unit; store/rows.h). Every array is a
// unique_ptr<T[]> with a count of exactly its size, replaced whole when it grows or shrinks. Rows
// and cells move between arrays and are never copied.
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
#include "store/status.h"
#include "store/table.h"

class DbFile;
namespace platform {
class File;
struct FileInfo;
}  // namespace platform
enum class SaveResult;
class FileWriter;
class OutputFile;
struct Recovery;
struct SelectState;
struct Selection;

class db {
 public:
  db();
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
  // the save; a save that a crash interrupted is undone on disk. A lock that another run holds
  // past the wait (store/db_file.h) ends load() with 11 and this with 9. (Locks belong to the
  // process's open files: a second db in the same process that loads the same file waits for this
  // one to go away.)
  int32_t loadForChange(const char* path);
  // loadForChange() for a run that appends rows to the named table, or removes one row of it, and
  // saves: when the file is what a save writes back, it is checked as it is read, a block at a
  // time, and its rows stay in it; only headers, row counts and where the rows lie are held. The
  // save appends in place to the last table; otherwise it writes the new file from the old one,
  // copying the rows that stay and renumbering those after a removed one as it reads them again.
  // Exports, and changes of rows read from the file, must not be asked of such a database; any
  // change besides appended rows and one removed row, or a save in place, first reads the whole
  // file into memory, checked again against what the load found. Otherwise (no table of the name,
  // a file that a save would change) the same as loadForChange().
  int32_t loadForAppend(const char* path, const char* table);
  // row: the index of the row to be removed, where known (or -1): the scan notes where it lies, so
  // that the save copies the rows before it without reading them again.
  int32_t loadForRemove(const char* path, const char* table, int64_t row = -1);
  // load() for a run that selects rows of one table (a select of tabstore's command line): the
  // file is checked as it is read, a block at a time into one buffer, and only the table headers,
  // the row counts and where the rows lie are held, with the text of the rows the selection keeps
  // (store/select.h) up to a cap. Such a database exports that selection and nothing else (any
  // other export ends 11, the output untouched); it is not to be changed or saved. The rows past
  // the cap are read from the file again as they are written, under the same lock. A file whose
  // interrupted save was undone in memory is loaded as load() does, and exports as after it.
  int32_t loadForSelect(const char* path, const Selection& selection);
  // The same, holding at most about cap bytes of text (tests make it small).
  int32_t loadForSelect(const char* path, const Selection& selection, size_t cap);
  // The same, over a file image in memory.
  int32_t loadImage(const char* bytes, size_t size);
  // For tabstore-admin recover: loads what the file at path still holds whole, reading past damage,
  // and tells out what was passed over (store/recover.h). Every row's id becomes its position. 1
  // when some table was found, 0 and latch 10 when none, -1 and latch 11 when the file cannot be
  // read. The file is read as load() reads it, and this database never saves over it.
  int32_t loadDamaged(const char* path, Recovery& out);
  // The same over a file image in memory (tests, fuzzing).
  int32_t loadDamagedImage(const char* bytes, size_t size, Recovery& out);
  // Makes the file at path hold the whole database; latch 9 when that fails, and the file then
  // holds its old content. The file stays the same file: owner, group, permissions and links.
  void save(const char* path);
  // The file image that save writes.
  [[nodiscard]] std::string image() const;
  int32_t takeError();
  // What kept the last load from reading a file that opens (code 11), where the file tells: an
  // interrupted save's journal that cannot be used, and where it lies. Empty otherwise.
  [[nodiscard]] const std::string& loadProblem() const { return loadProblem_; }
  // Makes a new file at path holding the database, unless a file is there already: 1 when made,
  // 0 when a file was there (it is left as it is), -1 and latch 9 when it could not be made.
  int32_t createFile(const char* path);

  // A database kept in memory between calls by a program that makes many calls on one file and
  // holds the file's lock only during each (the library's handles). Its file is
  // read into memory of its own, never mapped, so that no later change of the file reaches what it
  // holds.
  //
  // Locks the file at path, shared or (forChange) exclusively, and makes this object hold what
  // the file holds, undoing an interrupted save first as load() and loadForChange() do. The file
  // is not read again when it is the one this object last loaded or saved, unchanged since, as its
  // stamp tells (store/file_stamp.h). Returns 1, or what load() returns on failure; then the lock
  // is released and the next refresh() reads the file again.
  int32_t refresh(const char* path, bool forChange);
  // Releases the lock that refresh() took. With keep false, what this object holds is no longer
  // taken for what the file holds (a change made in memory and not saved): the next refresh()
  // reads the file again.
  void unlock(bool keep);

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
  // is the file this database was loaded from (by any name) or its journal or temporary file,
  // which is then left untouched.
  [[nodiscard]] bool openOutput(const char* path, OutputFile& out) const;
  // Lets go of the loaded file's lock, so that writers need not wait for a slow output: rows that
  // are the file's mapped bytes are copied first. False, the lock kept, when memory runs out.
  [[nodiscard]] bool unlockFile();
  // The index of the first table with the name, ignoring ASCII letter case, or -1; latches nothing.
  [[nodiscard]] int32_t indexOfTable(const char* name) const;

  // The rows of the current table that selection keeps, as exportAll, exportWhereText or
  // exportWhereNumber write them; for a database loaded by loadForSelect(), the selection it was
  // loaded for (a select of tabstore's command line, read once).
  void exportSelection(const char* path, const Selection& selection);
  void exportAll(const char* path);
  void exportWhereText(const char* path, const char* column, const char* value);
  void exportWhereNumber(const char* path, const char* column, double value);

  std::unique_ptr<table[]> tables;
  table* current = nullptr;  // not owned: an element of tables, or none
  uint32_t ntables = 0;
  int32_t error = kNoError;

 private:
  struct Source;

  // The file this object was loaded from, or null.
  [[nodiscard]] const DbFile* loadedFile() const;
  int32_t loadLocked(const char* path, bool exclusive, const char* inFile = nullptr,
                     int64_t row = -1);
  int32_t loadOpened(std::unique_ptr<Source> next, Recovery* recovering = nullptr,
                     const char* inFile = nullptr, int64_t row = -1);
  int32_t loadStreamed(std::unique_ptr<Source>& next, platform::File& file,
                       const platform::FileInfo& info, const char* table, int64_t row);
  // For rows that stayed in the file: a removal noted without reading them (true when handled),
  // whether rows appended and that removal are the only changes, their save, and the whole image
  // read and checked
  // against what the load found, the rows then held as after any other load.
  [[nodiscard]] bool removeInFile(uint32_t index);
  [[nodiscard]] bool onlyRowsChangedInFile() const;
  void writeInFile(FileWriter& out) const;
  [[nodiscard]] bool holdImage();
  // A source holding a copy of bytes given in memory; null, with the error set, when there is no
  // room for it.
  std::unique_ptr<Source> copiedSource(const char* bytes, size_t size);
  int32_t loadFrom(std::unique_ptr<Source> next, uint64_t size);
  int32_t recoverFrom(std::unique_ptr<Source> next, uint64_t size, Recovery& out);
  [[nodiscard]] bool saveTo(const char* path);
  [[nodiscard]] SaveResult saveAppended(const DbFile& file) const;
  [[nodiscard]] bool detachImage();
  [[nodiscard]] bool onlyAppended(std::string& appended, uint64_t& countAt, uint32_t& count) const;
  [[nodiscard]] bool onlyAppendedInFile(std::string& appended, uint64_t& countAt,
                                        uint32_t& count) const;
  void writeImage(FileWriter& out) const;
  template <typename Match>
  void exportRows(const char* path, const char* column, uint32_t wantType, Match match);
  // What loadForSelect() holds of the selection, or null; and the export of it.
  [[nodiscard]] SelectState* selected() const;
  void exportSelected(const char* path, const Selection& asked);
  void exportWhere(const char* path, const Selection& asked);
  // The filter's column of the current table, as index; false, the output left empty (and a
  // wrong type reported), when there is none of the name or it holds another type.
  [[nodiscard]] bool filterColumn(OutputFile& file, const char* column, uint32_t type,
                                  uint32_t& index);

  // The file loaded (its place, lock and identity) and its image; null before a load.
  std::unique_ptr<Source> source_;
  std::string loadProblem_;

  // What a database kept between calls knows of its file, or null.
  struct Kept;
  std::unique_ptr<Kept> kept_;
  // After rows were appended to the last table in place: the file holds them.
  void keepAppended();
};

#endif  // TABSTORE_STORE_DB_H_
