// What tabstore-admin's commands share: reporting a failure as one sentence, reading a whole file,
// showing stored bytes safely on a terminal, and a database opened for reading or for a change.
#ifndef TABSTORE_ADMIN_COMMON_H_
#define TABSTORE_ADMIN_COMMON_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "store/Db.h"

// Writes "tabstore-admin: SENTENCE." to standard error; returns status.
int fail(int status, const std::string& sentence);
// The same for a code the store latched: what was tried, then why it failed.
int storeFailure(int32_t code, const std::string& what);

bool readWholeFile(const std::string& path, std::string& bytes);

// Bytes made safe for one line of a terminal: line breaks, tabs and other control bytes are
// written as escapes (\n, \r, \t, \xHH), so nothing in a database or a CSV file can move the
// cursor, change colours or retitle the window.
std::string displayText(std::string_view text);

// A database opened the way tabstore opens it: for reading (a shared lock while it is read) or for
// a change (the exclusive lock, held until this object goes away, and saved with save()).
class OpenDatabase {
 public:
  // Each returns 0 or the status of a failure already reported.
  int open(const std::string& file, bool forChange);
  int select(const std::string& table);
  int save();

  db d;

 private:
  std::string file_;
};

#endif  // TABSTORE_ADMIN_COMMON_H_
