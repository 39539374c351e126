// The database file's records, in one place: their sizes, the cell types, the encoders that write
// them and the walker that reads a row record the load's scan has checked. The scan
// (store/scan.h) is the one reader that checks them. docs/file-format.md describes them for other
// programs. Every integer is little-endian (store/coding.h).
//
//   file   = magic, table count (u32), tables
//   table  = tag (u32), name (text), column count (u16), columns, row count (u32), rows
//   column = type (u32), name (text)
//   row    = id (u32), cell count (u32), cells
//   cell   = type (u32), then a number (f64) when the type is 0, else a text
//   text   = length (u32), then that many bytes
#ifndef TABSTORE_STORE_FORMAT_H_
#define TABSTORE_STORE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "store/coding.h"

// The 18 bytes every database file begins with.
inline constexpr char kMagic[] = "VORSKALD<QARN>v1.0";
inline constexpr uint32_t kMagicSize = sizeof(kMagic) - 1;

// Column and cell types. A file may hold other values; they count as text wherever a cell is
// written or read.
inline constexpr uint32_t NUMBER = 0;
inline constexpr uint32_t TEXT = 1;

inline constexpr uint64_t kFileHeader = kMagicSize + 4;  // magic, table count
inline constexpr uint64_t kTextLength = 4;
inline constexpr uint64_t kRowHeader = 4 + 4;   // id, cell count
inline constexpr uint64_t kNumberCell = 4 + 8;  // type, number
// The smallest record of each kind: a claim of n records needs n times this many bytes.
inline constexpr uint64_t kMinTable = 4 + kTextLength + 2 + 4;  // tag, name, columns, rows
inline constexpr uint64_t kMinColumn = 4 + kTextLength;         // type, name
inline constexpr uint64_t kMinCell = 4 + kTextLength;           // type, an empty text

// Where a run of records lies in a database file or its image: [begin, end).
struct ByteSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The zero bytes of a text of n <= 16 bytes at p, as the high bits of zeroBytes (store/coding.h):
// two word loads, so 16 bytes from p must be readable.
inline uint64_t shortTextZeros(const char* p, size_t n) {
  uint64_t a = 0;
  uint64_t b = 0;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return zeroBytes(a | kShortRunPad.word[n][0]) | zeroBytes(b | kShortRunPad.word[n][1]);
}

// Whether the n bytes at p hold a zero byte, which ends a stored text as it is read; limit is the
// end of the memory p may be read up to. A short run is tested a word at a time, without a call.
inline bool holdsZero(const char* p, size_t n, const char* limit) {
  if (n == 0) return false;
  if (n > 16 || limit - p < 16) return std::memchr(p, 0, n) != nullptr;
  return shortTextZeros(p, n) != 0;
}

// What rowExtent does with a text that holds a zero byte (which a save never writes): nothing,
// refuse the row (false, n = 0), or note it in *zero.
enum class ZeroText : uint8_t { kIgnore, kRefuse, kNote };

// Steps over one row of any shape in [p, end): true, and its length in n, when it is whole there;
// false, with n the bytes from p on that it needs at least, when it goes on past end. Reads
// nothing at or past end.
template <ZeroText kZero = ZeroText::kIgnore>
inline bool rowExtent(const char* p, const char* end, uint64_t& n, bool* zero = nullptr) {
  const auto have = static_cast<uint64_t>(end - p);
  uint64_t at = kRowHeader;
  if (have < at) {
    n = at;
    return false;
  }
  const uint32_t ncells = decodeFixed32(p + 4);
  for (uint32_t c = 0; c < ncells; ++c) {
    if (have - at < kMinCell) {
      n = at + kMinCell;
      return false;
    }
    const bool number = decodeFixed32(p + at) == NUMBER;
    const uint64_t cell = number ? kNumberCell : kMinCell + decodeFixed32(p + at + 4);
    if (have - at < cell) {
      n = at + cell;
      return false;
    }
    if constexpr (kZero != ZeroText::kIgnore) {
      if (!number && holdsZero(p + at + kMinCell, cell - kMinCell, end)) {
        if constexpr (kZero == ZeroText::kRefuse) {
          n = 0;
          return false;
        } else {
          *zero = true;
        }
      }
    }
    at += cell;
  }
  n = at;
  return true;
}

// Steps over rows at p that follow a table's columns exactly (number[c] is 1 for each of the
// ncols number columns): one cell per column, a number (type 0) in every number column and a text
// (any other type) in every other. Their shape is known, so the loop branches on nothing the data
// decides but a text longer than 16 bytes, and tests each short text for a zero byte with two word
// loads. For each row, up to n of them, onRow(row, r, zero) is called, zero holding the high bit of
// every zero byte met in its texts; it returns false to stop before that row. The walk also stops
// before the first row that differs, or that comes within a margin of end, where rowExtent takes
// over; it returns how many rows it passed, p at the next.
template <typename Ptr, typename OnRow>
inline uint32_t shapedRows(Ptr& p, const char* end, uint32_t n, const uint8_t* number,
                           uint32_t ncols, OnRow onRow) {
  // Beyond a row's cells: a short text's test reads 16 bytes, and the next row's header 8.
  constexpr ptrdiff_t kSlack = 32;
  // Room for the rest of a row of this shape besides its texts' bytes: its header, a number's 12
  // bytes for each cell (a text's header takes 8) and the slack. A text is taken only when this
  // much still follows it, so no read of the loop passes end.
  const auto room = static_cast<ptrdiff_t>(kRowHeader + kNumberCell * ncols) + kSlack;
  uint32_t r = 0;
  for (; r < n; ++r) {
    const char* q = p;
    if (end - q < room) break;
    bool differs = decodeFixed32(q + 4) != ncols;
    uint64_t zero = 0;
    q += kRowHeader;
    for (uint32_t c = 0; c < ncols; ++c) {
      const uint32_t type = decodeFixed32(q);
      // A cell of the other kind is read as its column's kind and the row is then refused: the
      // reads stay within the room all the same.
      differs |= (type == NUMBER) != (number[c] != 0);
      if (number[c] != 0) {
        q += kNumberCell;
        continue;
      }
      const uint32_t len = decodeFixed32(q + 4);
      q += kMinCell;
      if (static_cast<uint64_t>(end - q) < len + static_cast<uint64_t>(room)) {
        differs = true;
        break;
      }
      if (len <= 16) {
        zero |= shortTextZeros(q, len);
      } else if (std::memchr(q, 0, len) != nullptr) {
        zero |= 0x80;
      }
      q += len;
    }
    if (differs || !onRow(p, r, zero)) break;
    p += q - p;
  }
  return r;
}

// The encoders. Out is anything with putFixed16, putFixed32, putDouble and putBytes: an Encoder,
// a FileWriter.
template <typename Out>
void encodeText(Out& out, std::string_view text) {
  out.putFixed32(static_cast<uint32_t>(text.size()));
  out.putBytes(text.data(), text.size());
}

// A table record up to its columns: tag, name and the column count (its low 16 bits).
template <typename Out>
void encodeTableHead(Out& out, uint32_t tag, std::string_view name, uint32_t ncols) {
  out.putFixed32(tag);
  encodeText(out, name);
  out.putFixed16(static_cast<uint16_t>(ncols));
}

template <typename Out>
void encodeColumn(Out& out, uint32_t type, std::string_view name) {
  out.putFixed32(type);
  encodeText(out, name);
}

template <typename Out>
void encodeRowHead(Out& out, uint32_t id, uint32_t ncells) {
  out.putFixed32(id);
  out.putFixed32(ncells);
}

// The record follows the cell's own type: a number for 0, else the text.
template <typename Out>
void encodeCell(Out& out, uint32_t type, double number, std::string_view text) {
  out.putFixed32(type);
  if (type == NUMBER) {
    out.putDouble(number);
  } else {
    encodeText(out, text);
  }
}

// A row record among bytes that the load's scan has checked, walked without checks.
class RowRecord {
 public:
  RowRecord() = default;  // a record of no cells, at no place
  // zeroFree: no text of the record holds a zero byte, so none need be looked for.
  explicit RowRecord(const char* record, bool zeroFree = false)
      : cells_(record + kRowHeader),
        id_(decodeFixed32(record)),
        ncells_(decodeFixed32(record + 4)),
        zeroFree_(zeroFree) {}
  [[nodiscard]] uint32_t id() const { return id_; }
  [[nodiscard]] uint32_t ncells() const { return ncells_; }
  [[nodiscard]] const char* begin() const { return cells_ - kRowHeader; }
  // Where the cells begin, after the id and the count.
  [[nodiscard]] const char* cells() const { return cells_; }
  // Calls fn(index, type, number, text) for each cell in order, as load would make it: a number
  // cell's number and an empty text, a text cell's 0.0 and its text up to its first zero byte.
  // Returns where the record ends.
  template <typename Fn>
  const char* forEachCell(Fn fn) const {
    return walk([&](uint32_t c, uint32_t type, const char* p, uint32_t len) {
      if (type == NUMBER) {
        fn(c, type, decodeDouble(p), std::string_view());
        return;
      }
      const void* zero = zeroFree_ ? nullptr : std::memchr(p, 0, len);
      fn(c, type, 0.0,
         std::string_view(p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : len));
    });
  }
  // Where the record ends.
  [[nodiscard]] const char* end() const {
    return walk([](uint32_t, uint32_t, const char*, uint32_t) {});
  }

 private:
  // The one walk over the cells: fn(index, type, bytes, length) with a number's 8 bytes or a
  // text's bytes; returns where the record ends.
  template <typename Fn>
  const char* walk(Fn fn) const {
    const char* p = cells_;
    for (uint32_t c = 0; c < ncells_; ++c) {
      const uint32_t type = decodeFixed32(p);
      p += 4;
      if (type == NUMBER) {
        fn(c, type, p, 8);
        p += 8;
      } else {
        const uint32_t len = decodeFixed32(p);
        fn(c, type, p + 4, len);
        p += 4 + size_t{len};
      }
    }
    return p;
  }

  const char* cells_ = nullptr;
  uint32_t id_ = 0;
  uint32_t ncells_ = 0;
  bool zeroFree_ = false;
};

#endif  // TABSTORE_STORE_FORMAT_H_
