// The scan that a one-shot run (store/runs.h) makes of its database file: the file is checked as it
// is read, a block at a time into one buffer, and only what the run needs is kept: the tables'
// headers, where each table's rows lie and how many, and, as the run asks, where one row lies or
// the text of the rows a select keeps. Nothing of the rows is held.
#ifndef TABSTORE_STORE_FILE_SCAN_H_
#define TABSTORE_STORE_FILE_SCAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "store/Db.h"
#include "store/file_stamp.h"
#include "store/format.h"

namespace platform {
class File;
struct FileInfo;
class Pages;
}  // namespace platform
class DbFile;
class SelectedRows;

struct FileScan {
  // What the run asks: the table it acts on, the row of it to find (or -1), the select's rows.
  const char* table = "";
  int64_t row = -1;
  SelectedRows* rows = nullptr;

  // The tables, with their headers and row counts; their rows stay in the file.
  db model;
  // The first table of the name, or -1.
  int64_t found = -1;
  // Whether the file is exactly what a save of these tables writes.
  bool canonical = false;
  uint64_t size = 0;
  // The file as the scan opened it: a save trusts the places found only while the file is
  // unchanged since, as its stamp tells.
  FileStamp stamp;
  // Where the found table's rows lie, and whether no text of them holds a zero byte.
  ByteSpan foundSpan;
  bool zeroFree = true;
  // For a change: every table's header as the file holds it, and where each table's rows lie and
  // how many.
  std::string headers;
  std::vector<ByteSpan> spans;
  std::vector<uint32_t> counts;
  // The row asked for, as the scan found it: where its record lies, and whether every row before
  // it has its position as id.
  bool marked = false;
  ByteSpan markedSpan;
  bool idsBeforeMark = false;
  // Where and why the file is not a database, when the scan ends 10.
  uint64_t failedAt = 0;
  std::string failure;

  // Runs the scan over the file described by info: 0, or as a load ends, 10 when the file is not a
  // database and 11 when it could not be read or held (memory ran out).
  [[nodiscard]] int32_t run(platform::File& file, const platform::FileInfo& info);

  // Whether the database file still holds, at the places the scan found, the headers and rows it
  // found: read into image whole and checked again, the rows of model then become bytes of image
  // (which must outlive them). False, model as it was, when the file cannot be read or holds
  // something else now.
  [[nodiscard]] bool holdAgain(const DbFile& file, platform::Pages& image);
};

#endif  // TABSTORE_STORE_FILE_SCAN_H_
