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

#endif  // TABSTORE_STORE_CHECK_H_
