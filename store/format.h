// The database file's records and their sizes, in one place; docs/file-format.md describes them
// for other programs. Every integer is little-endian (store/coding.h).
//
//   file   = magic, table count (u32), tables
//   table  = tag (u32), name (text), column count (u16), columns, row count (u32), rows
//   column = type (u32), name (text)
//   row    = id (u32), cell count (u32), cells
//   cell   = type (u32), then a number (f64) when the type is 0, else a text
//   text   = length (u32), then that many bytes
#ifndef TABSTORE_STORE_FORMAT_H_
#define TABSTORE_STORE_FORMAT_H_

#include <cstdint>

// The 18 bytes every database file begins with.
inline constexpr char kMagic[] = "VORSKALD<QARN>v1.0";
inline constexpr uint32_t kMagicSize = sizeof(kMagic) - 1;

inline constexpr uint64_t kFileHeader = kMagicSize + 4;  // magic, table count
inline constexpr uint64_t kTextLength = 4;
inline constexpr uint64_t kRowHeader = 4 + 4;   // id, cell count
inline constexpr uint64_t kNumberCell = 4 + 8;  // type, number
// The smallest record of each kind: a claim of n records needs n times this many bytes.
inline constexpr uint64_t kMinTable = 4 + kTextLength + 2 + 4;  // tag, name, columns, rows
inline constexpr uint64_t kMinColumn = 4 + kTextLength;         // type, name
inline constexpr uint64_t kMinRow = kRowHeader;
inline constexpr uint64_t kMinCell = 4 + kTextLength;  // type, an empty text

// Where the row count of a table record stands, from the record's start.
inline constexpr uint64_t kRowCountSize = 4;

#endif  // TABSTORE_STORE_FORMAT_H_
