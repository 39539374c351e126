// The rows of a large table checked on several cores at once. The bytes from the table's first row
// to the file's end are cut into parts, one thread each; every thread reads its own part a block
// at a time and finds where a row begins near the part's start (ids are positions, so a run of rows
// with consecutive ids, each shaped as the table's columns, marks one), then walks rows as the
// one-core scan does until it passes the part's end. The parts are then joined in order: a part
// is kept only when it begins exactly where the one before it ended, so a wrong guess is never
// trusted. What cannot be joined (a guess that missed, a part the table ends inside, a row the
// file ends inside, a read that failed) is left to the one-core scan, which goes on from the last
// row the kept parts ended at and says what is wrong where it always did.
#ifndef TABSTORE_STORE_ROW_WALK_H_
#define TABSTORE_STORE_ROW_WALK_H_

#include <cstddef>
#include <cstdint>

class ByteSource;

// Takes the rows of one part as its thread checks them, in order: as a scan's sink that reads
// rows (ReadsRows, store/scan.h) takes them, from the part's own thread.
class RowRunSink {
 public:
  virtual ~RowRunSink() = default;
  // The n whole, checked rows in [begin, end), at offset in the file, bytes readable up to limit;
  // zeroFree when no text of the part so far holds a zero byte. False when memory runs out.
  virtual bool take(const char* begin, const char* end, uint32_t n, uint64_t offset,
                    const char* limit, bool zeroFree) = 0;
};

struct RowWalk {
  // The file, its size and the block each thread reads at a time.
  ByteSource* source = nullptr;
  uint64_t size = 0;
  size_t block = 0;
  // The table's columns: 1 where a column holds numbers.
  const uint8_t* number = nullptr;
  uint32_t ncols = 0;
  // How many parts, and one sink for each, or none.
  uint32_t parts = 0;
  RowRunSink* const* sinks = nullptr;
};

// What the kept parts passed: the rows from where the walk began up to end.
struct RowsWalked {
  uint64_t end = 0;
  uint32_t rows = 0;
  uint32_t partsKept = 0;
  bool zero = false;  // a text of them holds a zero byte
  bool idsArePositions = true;
};

// How many parts the bytes from offset to the file's end are worth cutting into, with threads
// cores: at least a few megabytes each, so that a small file starts no thread; 1 for none.
uint32_t rowWalkParts(uint64_t bytes, uint32_t threads);

// Walks the rows from begin, a row's start and the row at position in its table, up to most rows,
// in walk.parts parts at once. Nothing is kept when no thread can be started.
RowsWalked walkRows(const RowWalk& walk, uint64_t begin, uint32_t most, uint32_t position);

#endif  // TABSTORE_STORE_ROW_WALK_H_
