// A file that a run writes its result to: an export of rows, a CSV. It is opened from its start
// without being cut, so that a file that turns out to be the database itself, by whatever name, is
// left untouched; written through a buffered writer; and cut to what was written once that is all
// out. A run that fails leaves it empty.
#ifndef TABSTORE_STORE_OUTPUT_FILE_H_
#define TABSTORE_STORE_OUTPUT_FILE_H_

#include <optional>
#include <vector>

#include "store/db_file.h"
#include "store/file_writer.h"
#include "store/platform.h"

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the file at path; false when it cannot be opened for writing, or is the database file
  // (when given) or one of its saves' own (its journal, a temporary file), which is then not
  // written.
  [[nodiscard]] bool open(const char* path, const DbFile* database);
  // Opens the file at path unless it is one of the files refused (by any name), which is then not
  // written.
  [[nodiscard]] bool open(const char* path, const std::vector<platform::FileId>& refused);
  // Where the output goes. REQUIRES: open() succeeded.
  FileWriter& out() { return *out_; }
  // Whether the output is a regular file, not a FIFO, a pipe or a device.
  [[nodiscard]] bool regular() const { return regular_; }
  // Writes out what is buffered, cuts the file to it and closes it; false when any of that fails,
  // the file then left empty.
  [[nodiscard]] bool finish();
  // Leaves the file empty and closes it: a run that stops before its first line.
  void finishEmpty();

 private:
  platform::File file_;
  std::optional<FileWriter> out_;
  bool regular_ = true;
};

#endif  // TABSTORE_STORE_OUTPUT_FILE_H_
