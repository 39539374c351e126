// What the library's selects and cursors share: the values a caller gives checked, the cells it
// is handed, and the filter that keeps a table's rows.
#ifndef TABSTORE_LIB_FILTER_H_
#define TABSTORE_LIB_FILTER_H_

#include <cstdint>
#include <string>

#include "lib/messages.h"
#include "store/Db.h"
#include "store/table.h"
#include "tabstore/tabstore.h"

// A value the store can take: a number, or a text of at most UINT32_MAX bytes without a zero
// byte (null bytes only with length 0).
bool usableValue(const tabstore_value& value);

int columnTypeOf(uint32_t stored);

// A cell as the caller is handed it; its text stays the row's bytes.
tabstore_value deliveredCell(const CellValue& value);

// Which rows are kept: every row, or those whose cell in one column compares with a value as op
// says (TABSTORE_MATCH ... TABSTORE_GREATER_EQUAL). A row that lacks the cell is never kept.
struct Filter {
  bool all = true;
  int op = TABSTORE_MATCH;
  bool text = false;  // the value is a text
  std::string value;  // its bytes
  double number = 0.0;
  std::string columnName;
  uint32_t column = 0;  // the column's index, once placed

  [[nodiscard]] bool keeps(const CellValue& cell) const;
};

// Makes the filter of these arguments (column null: every row): TABSTORE_OK, or
// TABSTORE_INVALID_ARGUMENT with why said in about.reason.
int makeFilter(const char* column, int op, const tabstore_value* value, Filter& out, About& about);

// Finds the filter's column in d's current table: TABSTORE_OK, TABSTORE_COLUMN_NOT_FOUND, or
// TABSTORE_WRONG_TYPE (a column of the other type than the value), about then saying so.
int placeFilter(db& d, Filter& filter, About& about);

#endif  // TABSTORE_LIB_FILTER_H_
