// A close reading of a database file image for people and tools that want to know what load
// passes over in silence: letter case of the magic, trailing bytes, row ids that are not
// positions, rows that do not fit their columns, unknown column types, texts with zero bytes,
// names tabstore cannot address. It applies load's rules, so a file it calls no database is one
// load refuses.
#ifndef TABSTORE_STORE_CHECK_H_
#define TABSTORE_STORE_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Finding {
  uint64_t offset;   // where in the file the thing found begins
  std::string text;  // one sentence
};

struct CheckReport {
  bool isDatabase = true;  // false: load refuses the file; the last finding says why
  std::vector<Finding> findings;
  uint64_t omitted = 0;  // findings past the first kMaxFindings, counted only
};

inline constexpr size_t kMaxFindings = 1000;

CheckReport checkImage(const char* data, size_t size);

// Checks the database file at path as tabstore would read it: under a shared lock, so that no save
// is half done while it is read, and with a save that a crash interrupted undone in the copy read
// (the file itself is left as it is). kNoError, or kCannotOpen, the report then untouched, when the
// file cannot be read: missing, not a regular file, or an unfinished save's journal unreadable.
int32_t checkFile(const char* path, CheckReport& report);

#endif  // TABSTORE_STORE_CHECK_H_
