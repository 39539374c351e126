// What tabstore-admin's commands share: reporting a failure as one sentence with the system's
// reason and the next step, reading a whole file, showing stored bytes safely on a terminal, and a
// database opened for reading or for a change.
#ifndef TABSTORE_ADMIN_COMMON_H_
#define TABSTORE_ADMIN_COMMON_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/platform.h"
#include "store/stored_db.h"

namespace CLI {
class Validator;
}  // namespace CLI

// Writes "tabstore-admin: SENTENCE." to standard error, as one line; returns status.
int fail(int status, const std::string& sentence);
// The same for a code the store latched: what was tried, then why it failed.
int storeFailure(int32_t code, const std::string& what);

// Why the file at path cannot be read, looked at again as a reader opens it: a command's own
// failure may have been followed by other calls that replaced the system's reason.
platform::SystemError whyUnreadable(const std::string& path);

// Why a file cannot be read, as a sentence: "cannot read F: REASON; NEXT STEP", with the system's
// reason, taken right after the failing call (see platform::lastSystemError). The next steps
// name the command's own way around: pipeHint for a command that reads standard input for -.
std::string unreadable(const std::string& what, const std::string& path,
                       const platform::SystemError& why, bool pipeHint = false);

// The names of the database's tables, or of a table's columns, as a list for a sentence: "a, b and
// c", the first 20 only.
std::string tableNames(const StoredDb& d);
std::string columnNames(const table& t);

// A database holds its texts (table and column names, cells) as the system's narrow interfaces
// carry text, so that tabstore, which takes its words from them, finds what tabstore-admin stored:
// the ANSI code page on Windows, UTF-8 elsewhere (docs/file-format.md). What tabstore-admin reads
// and writes outside a database (its arguments, CSV files, what it prints) is UTF-8. These convert
// between the two; elsewhere than Windows both are the identity.
//
// A database's text from UTF-8; false when the text holds a character that the database's
// encoding lacks (a name or a cell that could not be stored as it is).
bool storedFromUtf8(std::string_view utf8, std::string& stored);
// A database's text in UTF-8; bytes that are not text in its encoding stay as they are.
std::string utf8FromStored(std::string_view stored);
// The same without a copy where none is needed (the text itself, else the UTF-8 put in buffer).
std::string_view utf8View(std::string_view stored, std::string& buffer);
// Whether the bytes are UTF-8.
bool isUtf8(std::string_view text);

// A database's text (see above) made safe for one line of a terminal, in UTF-8: line breaks, tabs
// and other control bytes are written as escapes (\n, \r, \t, \xHH), so nothing in a database or
// a CSV file can move the cursor, change colours or retitle the window.
std::string displayText(std::string_view text);
// The same for text that is UTF-8 already (an argument, a line of a CSV file).
std::string displayUtf8(std::string_view text);

// The options that take table and column names (or COLUMN:TYPE) pass them through this: it turns
// each from UTF-8, as every argument is, into the database's encoding, and refuses one that holds a
// character the encoding lacks (kUsage, as any wrong argument).
const CLI::Validator& storedName();

// A path given in UTF-8, for std::filesystem (which reads a narrow string in the ANSI code page on
// Windows).
std::filesystem::path pathOf(const std::string& utf8);

// A database opened the way tabstore opens it: for reading (a shared lock while it is read) or for
// a change (the exclusive lock, held until this object goes away, and saved with save()).
class OpenDatabase {
 public:
  // Each returns 0 or the status of a failure already reported.
  int open(const std::string& file, bool forChange);
  int select(const std::string& table);
  int save();

  StoredDb d;

 private:
  std::string file_;
};

// Saves d as a new database file at path (nothing was there); 0 or the status of a failure
// already reported.
int saveNew(StoredDb& d, const std::string& path);

#endif  // TABSTORE_ADMIN_COMMON_H_
