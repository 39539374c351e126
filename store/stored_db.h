// A stored database: a db (store/Db.h) together with the file it was loaded from (store/db_file.h),
// its lock and the image whose bytes its rows may still be. It loads the whole file, saves the
// whole database (in place where only rows were appended to the last table), exports rows to an
// output file, and, for the library's handles, is kept between calls. tabstore-admin, the library
// and every run that cannot stream its file (store/runs.h) use it; recoverDatabase
// (store/recover.h) fills one from a damaged file.
#ifndef TABSTORE_STORE_STORED_DB_H_
#define TABSTORE_STORE_STORED_DB_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "store/Db.h"

class DbFile;
enum class SaveResult;
class FileWriter;
class OutputFile;
struct OpenedFile;
struct Recovery;
struct Selection;

class StoredDb : public db {
 public:
  StoredDb();
  ~StoredDb() override;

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
  // process's open files: a second object in the same process that loads the same file waits for
  // this one to go away.)
  int32_t loadForChange(const char* path);
  // The same, over a file image in memory.
  int32_t loadImage(const char* bytes, size_t size);
  // What load() does, in two steps for a run that reads the file its own way first: lock() takes
  // the lock (latching what load() or loadForChange() would on failure) and opens the file, undoing
  // an interrupted save, into opened; file() is then the database file. loadOpened() reads the
  // file opened so into this object.
  [[nodiscard]] bool lock(const char* path, bool exclusive, OpenedFile& opened);
  [[nodiscard]] DbFile& file();
  int32_t loadOpened(OpenedFile& opened);

  // Makes the file at path hold the whole database; latch 9 when that fails, and the file then
  // holds its old content. The file stays the same file: owner, group, permissions and links.
  void save(const char* path);
  // What kept the last load from reading a file that opens (code 11), where the file tells: an
  // interrupted save's journal that cannot be used, and where it lies. Empty otherwise.
  [[nodiscard]] const std::string& loadProblem() const { return loadProblem_; }
  // Makes a new file at path holding the database, unless a file is there already: 1 when made,
  // 0 when a file was there (it is left as it is), -1 and latch 9 when it could not be made.
  int32_t createFile(const char* path);

  // A database kept in memory between calls by a program that makes many calls on one file and
  // holds the file's lock only during each (the library's handles). Its file is read into memory
  // of its own, never mapped, so that no later change of the file reaches what it holds.
  //
  // Locks the file at path, shared or (forChange) exclusively, and makes this object hold what
  // the file holds, undoing an interrupted save first as load() and loadForChange() do. The file
  // is not read again when it is the one this object last loaded or saved, unchanged since, as its
  // stamp tells (store/file_stamp.h). Returns 1, or what load() returns on failure; then the lock
  // is released and the next refresh() reads the file again.
  int32_t refresh(const char* path, bool forChange);
  // How long this object's loads and refreshes wait for the file's lock (kUsualLockWait: the
  // usual wait), and whether the last of them gave up waiting (it then latched 11 or 9).
  void setLockWait(uint32_t ms) { lockWaitMs_ = ms; }
  [[nodiscard]] bool lockWasBusy() const { return lockBusy_; }
  // Releases the lock that refresh() took. With keep false, what this object holds is no longer
  // taken for what the file holds (a change made in memory and not saved): the next refresh()
  // reads the file again.
  void unlock(bool keep);

  // Opens the file at path for output from this run: false when it cannot be written, or when it
  // is the file this database was loaded from (by any name) or its journal or temporary file,
  // which is then left untouched.
  [[nodiscard]] bool openOutput(const char* path, OutputFile& out) const;
  // Lets go of the loaded file's lock, so that writers need not wait for a slow output: rows that
  // are the file's mapped bytes are copied first. False, the lock kept, when memory runs out.
  [[nodiscard]] bool unlockFile();

  // The rows of the current table, all of them or those that a selection keeps (store/query.h),
  // as text lines to the file at path. A missing column leaves the output empty (latch 15), one of
  // the other type too (latch 13).
  void exportSelection(const char* path, const Selection& selection);
  void exportAll(const char* path);
  void exportWhereText(const char* path, const char* column, const char* value);
  void exportWhereNumber(const char* path, const char* column, double value);

 private:
  struct Source;
  struct Kept;
  friend int32_t recoverDatabase(const char* path, StoredDb& into, Recovery& out);
  friend int32_t recoverImage(const char* bytes, size_t size, StoredDb& into, Recovery& out);

  // The file this object was loaded from, or null.
  [[nodiscard]] const DbFile* loadedFile() const;
  int32_t loadLocked(const char* path, bool exclusive);
  int32_t readOpened(std::unique_ptr<Source> next, OpenedFile& opened, Recovery* recovering);
  // A source holding a copy of bytes given in memory; null, with the error set, when there is no
  // room for it.
  std::unique_ptr<Source> copiedSource(const char* bytes, size_t size);
  int32_t loadFrom(std::unique_ptr<Source> next, uint64_t size);
  int32_t recoverFrom(std::unique_ptr<Source> next, uint64_t size, Recovery& out);
  [[nodiscard]] bool saveTo(const char* path);
  [[nodiscard]] SaveResult saveAppended(const DbFile& file) const;
  [[nodiscard]] bool detachImage();
  [[nodiscard]] bool onlyAppended(std::string& appended, uint64_t& countAt, uint32_t& count) const;
  // After rows were appended to the last table in place: the file holds them.
  void keepAppended();

  // The file loaded (its place, lock and identity) and its image; null before a load.
  std::unique_ptr<Source> source_;
  // The Source that lock() made, until loadOpened() takes it.
  std::unique_ptr<Source> locked_;
  std::string loadProblem_;
  // What a database kept between calls knows of its file, or null.
  std::unique_ptr<Kept> kept_;
  uint32_t lockWaitMs_ = UINT32_MAX;  // kUsualLockWait (store/db_file.h)
  bool lockBusy_ = false;
};

#endif  // TABSTORE_STORE_STORED_DB_H_
