// What import's parts share: the input the rows come from, and the reader of each format beside
// the CSV one in import.cpp (import_jsonl.cpp).
#ifndef TABSTORE_ADMIN_IMPORT_H_
#define TABSTORE_ADMIN_IMPORT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "admin/jsonl.h"
#include "store/platform.h"

class table;

// Where the records come from: the file named, or standard input for -; it counts the bytes read.
class ImportInput {
 public:
  // Fills up to n bytes of buf: how many it filled, 0 at the end, -1 when reading failed.
  using Read = std::function<int64_t(char* buf, size_t n)>;

  // 0, or the status of a failure already reported.
  int open(const std::string& name);
  Read reader();
  // The file's name as messages show it, or "standard input".
  const std::string& name() const { return name_; }
  [[nodiscard]] bool isFile() const { return file_.isOpen(); }
  // The file's size when it was opened; 0 for standard input.
  uint64_t size() const { return size_; }
  uint64_t bytesRead() const { return read_; }

 private:
  std::string name_;
  platform::File file_;
  uint64_t size_ = 0;
  uint64_t read_ = 0;
};

// A name or a text in quotes, as a message shows it.
std::string quoted(const std::string& text);

// Appends to t a row for every JSON line of input, each checked whole before it is appended; 0, or
// the status of a failure already reported (t may then hold some of the rows: the caller does not
// save it).
int appendJsonLines(table& t, ImportInput& input, TextEncoding encoding);

#endif  // TABSTORE_ADMIN_IMPORT_H_
