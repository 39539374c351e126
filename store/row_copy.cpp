// The removal's copy of a table's rows: the rows before the removed one as they stand, the rows
// after it renumbered, each checked again as it is read.
#include "store/row_copy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "store/coding.h"
#include "store/file_bytes.h"
#include "store/file_writer.h"
#include "store/platform.h"
#include "store/table.h"

bool writeRowsWithout(FileWriter& out, platform::File& file, uint64_t size, ByteSpan span,
                      uint32_t n, uint32_t removed) {
  FileBytes bytes(file);
  Reader in(bytes, size, kScanBlock);
  if (!in.skip(static_cast<size_t>(span.begin))) return false;
  uint64_t runFrom = span.begin;  // rows copied as they stand: [runFrom, runTo)
  uint64_t runTo = span.begin;
  const auto flushRun = [&](uint64_t next) {
    if (runTo > runFrom) out.putFromFile(file, runFrom, runTo - runFrom);
    runFrom = runTo = next;
  };
  for (uint32_t r = 0; r < n; ++r) {
    uint64_t len = 0;
    while (!rowExtent<ZeroText::kRefuse>(in.position(), in.limit(), len)) {
      if (len == 0 || !in.fill(len)) return false;
    }
    const char* row = in.position();
    const uint64_t at = in.offset();
    const uint32_t id = r < removed ? r : r - 1;
    if (r != removed && decodeFixed32(row) == id) {
      if (runTo != at) flushRun(at);
      runTo = at + len;
    } else {
      flushRun(at + len);
      if (r != removed) {
        out.putFixed32(id);
        out.putBytes(row + 4, len - 4);
      }
    }
    if (!in.skip(len)) return false;
  }
  flushRun(in.offset());
  return in.offset() == span.end && out.ok();
}

namespace {

// The block in which the rows after a removed one are read, checked, given their new ids and
// written: larger than the writer's own block, so that it is written from here without a copy.
constexpr size_t kRewriteBlock = size_t{2} << 20;

}  // namespace

bool writeRowsAfter(FileWriter& out, platform::File& file, ByteSpan removed, uint64_t end,
                    uint32_t n, uint32_t first, const coldef& cols) {
  if (removed.begin > removed.end || removed.end > end) return false;
  std::vector<uint8_t> number(cols.ncols);
  for (uint32_t c = 0; c < cols.ncols; ++c) number[c] = cols.types[c] == NUMBER ? 1 : 0;
  size_t capacity = kRewriteBlock;
  std::unique_ptr<char[]> block(new (std::nothrow) char[capacity]);
  if (!block) return false;
  uint64_t next = removed.begin;  // the file's next byte to read into the block
  size_t have = 0;                // bytes in the block
  size_t pos = 0;                 // where the next row begins in it
  size_t keptFrom = 0;            // where the bytes to write begin: [keptFrom, pos) are done
  // Writes the rows done, moves what follows them to the block's start, and reads on until at
  // least `need` bytes stand from pos (growing the block for a larger row); false when the table's
  // bytes run out first or cannot be read.
  const auto refill = [&](size_t need) {
    if (pos > keptFrom) out.putBytes(block.get() + keptFrom, pos - keptFrom);
    const size_t left = have - pos;
    if (need > end - next + left) return false;
    if (need > capacity) {
      std::unique_ptr<char[]> bigger(new (std::nothrow) char[need]);
      if (!bigger) return false;
      std::memcpy(bigger.get(), block.get() + pos, left);
      block = std::move(bigger);
      capacity = need;
    } else if (left > 0) {
      std::memmove(block.get(), block.get() + pos, left);
    }
    pos = keptFrom = 0;
    have = left;
    const uint64_t more = std::min<uint64_t>(capacity - have, end - next);
    if (more > 0 && !file.readAt(next, block.get() + have, static_cast<size_t>(more))) return false;
    next += more;
    have += static_cast<size_t>(more);
    return out.ok();
  };
  // One row, however it lies: len its length once it stands whole at pos.
  const auto wholeRow = [&](uint64_t& len) {
    while (!rowExtent<ZeroText::kRefuse>(block.get() + pos, block.get() + have, len)) {
      if (len == 0 || !refill(static_cast<size_t>(len))) return false;
    }
    return true;
  };
  uint64_t len = 0;
  if (!wholeRow(len) || len != removed.end - removed.begin) return false;
  pos += len;
  keptFrom = pos;
  for (uint32_t r = 0; r < n;) {
    char* p = block.get() + pos;
    r += shapedRows(p, block.get() + have, n - r, number.data(), cols.ncols,
                    [&](char* row, uint32_t k, uint64_t zero) {
                      if (zero != 0) return false;
                      encodeFixed32(row, first + r + k);
                      return true;
                    });
    pos = static_cast<size_t>(p - block.get());
    if (r == n) break;
    if (!wholeRow(len)) return false;
    encodeFixed32(block.get() + pos, first + r);
    pos += len;
    ++r;
  }
  if (pos > keptFrom) out.putBytes(block.get() + keptFrom, pos - keptFrom);
  return pos == have && next == end && out.ok();
}
