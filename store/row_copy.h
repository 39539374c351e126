// The rows of a table copied from the database file into a new one without one of them, every row
// after it taking its position as id; each row is checked again as it is read. For the removal
// run (store/runs.h).
#ifndef TABSTORE_STORE_ROW_COPY_H_
#define TABSTORE_STORE_ROW_COPY_H_

#include <cstdint>

#include "store/format.h"

namespace platform {
class File;
}  // namespace platform
class FileWriter;
class coldef;

// Writes the n rows of the table at span of the file (of size bytes) without row `removed`, every
// other row with its position as id: runs of rows that keep theirs are copied from the file, the
// others written with their new id. False when the file no longer holds the rows the scan found.
[[nodiscard]] bool writeRowsWithout(FileWriter& out, platform::File& file, uint64_t size,
                                    ByteSpan span, uint32_t n, uint32_t removed);

// Writes the rows of a table that follow its removed row, each with its position as id: the
// removed row's record at removed, n rows after it up to end, the first to get id `first`. The
// removed row and every row after it are checked again as they are read into one block: the rows
// shaped as the table's columns in a tight loop (shapedRows), any other one, and one that the
// block's end cuts, by rowExtent. False when the file no longer holds what the scan found.
[[nodiscard]] bool writeRowsAfter(FileWriter& out, platform::File& file, ByteSpan removed,
                                  uint64_t end, uint32_t n, uint32_t first, const coldef& cols);

#endif  // TABSTORE_STORE_ROW_COPY_H_
