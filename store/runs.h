// tabstore's one-shot runs: a row appended to a table, one row removed, rows selected to an output
// file. Each run locks the database file, scans it once a block at a time (store/file_scan.h) and
// acts on what the scan found without holding the rows: the change is written from the file
// itself, the rows selected go to the output as their text was made. Where the file cannot be
// streamed so (the table is missing, the file is not exactly what a save writes, an interrupted
// save was undone in memory only), the run loads it whole as a stored database (store/stored_db.h)
// and acts on that; the codes and the bytes written are the same either way.
//
// Each function returns the run's code (store/status.h): 0, or the error that ended it.
#ifndef TABSTORE_STORE_RUNS_H_
#define TABSTORE_STORE_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "store/file_scan.h"
#include "store/query.h"
#include "store/select.h"
#include "store/stored_db.h"
#include "store/table.h"

namespace platform {
class Pages;
}  // namespace platform
class FileWriter;
struct OpenedFile;

// What the two changing runs share: the file locked exclusively and scanned, the tables the change
// is made to, and the save of it.
class ChangeRun {
 public:
  ChangeRun();
  ChangeRun(const ChangeRun&) = delete;
  ChangeRun& operator=(const ChangeRun&) = delete;
  ~ChangeRun();

  // The tables as loaded (their rows may stay in the file), for a caller that reads their columns.
  [[nodiscard]] const db& tables() { return model(); }

 protected:
  // Locks and scans the file at path for a change of table (noting where row lies, when >= 0):
  // 0, or the code that ended it, as a load for a change ends.
  int32_t open(const char* path, const char* table, int64_t row);
  [[nodiscard]] db& model() { return streamed_ ? scan_.model : held_; }
  // Saves the database the change left; the code of the run, the model's latch taken.
  int32_t save();
  // Notes row `index` of the current table removed (the rows stay in the file).
  void removeFromFile(uint32_t index);
  [[nodiscard]] bool streamed() const { return streamed_; }

 private:
  int32_t openFile(const char* path, const char* table, int64_t row);
  [[nodiscard]] bool saveStreamed();
  // The new file from the old one: headers from the tables, rows copied from the file without the
  // one removed, and the rows appended after them.
  void writeFromFile(FileWriter& out);
  // Reads the whole file into memory, checked again against the scan, and makes the rows its
  // bytes; the removal noted is then made as any other. False when the file holds other bytes now.
  [[nodiscard]] bool holdWhole();

  std::string path_;
  StoredDb held_;  // the lock, and the whole database where the file is not streamed
  FileScan scan_;
  bool streamed_ = false;
  bool inMemory_ = false;  // the rows were read into image_ by holdWhole()
  std::unique_ptr<platform::Pages> image_;
  int64_t removed_ = -1;  // the row removed from the found table while its rows stay in the file
};

// Appends a row to a table.
class AppendRun : public ChangeRun {
 public:
  // Locks and scans the file: 0, or the code that ended the run.
  int32_t open(const char* path, const char* table);
  // Appends a row to the table, its first cells set to values in column order (a number to a
  // NUMBER column, a text to any other; a value of the wrong kind, or past the last column, leaves
  // its cell empty and its code latched), and saves: the code of the run, the last code latched.
  // A text value is a C string: its bytes are followed by a zero byte.
  int32_t append(const CellValue* values, size_t count);

 private:
  std::string table_;
};

// Removes one row of a table, every row after it taking its position as id.
class RemoveRun : public ChangeRun {
 public:
  // Locks and scans the file, noting where row `mark` lies (-1: none), so that a removal of that
  // row copies the rows before it as they stand.
  int32_t open(const char* path, const char* table, int64_t mark);
  // Removes the row and saves: the code of the run.
  int32_t remove(uint32_t row);

 private:
  std::string table_;
};

// Selects the rows of one table that a selection keeps, as text lines to an output file. The file
// is checked as it is read, the text of the rows kept made on the way, held up to a cap; the rows
// past it are read again from the file as they are written, under the same shared lock. A damaged
// file, or one changed by a program that ignores the lock, leaves the output as it was.
class SelectRun {
 public:
  SelectRun();
  SelectRun(const SelectRun&) = delete;
  SelectRun& operator=(const SelectRun&) = delete;
  ~SelectRun();

  // Locks and scans the file, holding at most about cap bytes of text (tests make it small), and
  // finds the selection's table: 0, or the code that ended the run.
  int32_t open(const char* path, const Selection& selection, size_t cap = kSelectCap);
  // Writes the rows selected to the output file: the code of the run.
  int32_t write(const char* output);

 private:
  Selection selection_;
  StoredDb
      held_;  // the lock, and the whole database where an interrupted save was undone in memory
  bool whole_ = false;
  std::unique_ptr<OpenedFile> opened_;
  std::unique_ptr<SelectedRows> rows_;
  FileScan scan_;
};

// A whole select: open(), then write().
int32_t selectRows(const char* path, const char* output, const Selection& selection);

#endif  // TABSTORE_STORE_RUNS_H_
