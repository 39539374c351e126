// The store's status codes, which its error latch (db::error) holds and the tools exit with, and
// their texts. A leaf: it depends on nothing, and everything may include it.
#ifndef TABSTORE_STORE_STATUS_H_
#define TABSTORE_STORE_STATUS_H_

#include <cstdint>

inline constexpr int32_t kNoError = 0;
inline constexpr int32_t kBadTableName = 1;
inline constexpr int32_t kNoSuchTableToRemove = 2;
inline constexpr int32_t kNoCurrentTable = 3;
inline constexpr int32_t kCannotAddColumn = 4;
inline constexpr int32_t kNoSuchColumnToRemove = 5;
inline constexpr int32_t kColumnNotFound = 6;
inline constexpr int32_t kCannotAddRow = 7;
inline constexpr int32_t kNoSuchRowToRemove = 8;
inline constexpr int32_t kCannotWrite = 9;
inline constexpr int32_t kNotADatabase = 10;
inline constexpr int32_t kCannotOpen = 11;
inline constexpr int32_t kNoSuchTable = 12;
inline constexpr int32_t kNoColumnForType = 13;
inline constexpr int32_t kNoSuchRow = 14;
inline constexpr int32_t kNoSuchColumn = 15;
inline constexpr int32_t kBadColumnName = 16;
inline constexpr int32_t kWrongType = 17;
// Whatever the operation, the store latches 7 when memory runs out (a row, a cell, a name or an
// array could not be had), though its text speaks of adding a row: this is the name to use then.
inline constexpr int32_t kOutOfMemory = kCannotAddRow;

// The text of a code, "Error reporting system error." for a value outside 0 to 17.
const char* errorText(int32_t code);
// The same without the code's number in front: "unable to open file for writing".
const char* errorMessage(int32_t code);

#endif  // TABSTORE_STORE_STATUS_H_
