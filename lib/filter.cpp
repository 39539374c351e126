// Values, cells and the filter of the library's selects and cursors.
#include "lib/filter.h"

#include <cstring>
#include <string_view>

// Numbers always pass and only texts are checked beyond that; a text of length 0 passes even with
// a null pointer, while any longer text needs a pointer, a length that fits 32 bits and no zero
// byte anywhere within its length.
bool usableValue(const tabstore_value& value) {
  if (value.type == TABSTORE_NUMBER) return true;
  if (value.type != TABSTORE_TEXT) return false;
  if (value.length == 0) return true;
  return value.text != nullptr && value.length <= UINT32_MAX &&
         std::memchr(value.text, 0, value.length) == nullptr;
}

// Every stored type other than NUMBER counts as text here.
int columnTypeOf(uint32_t stored) { return stored == NUMBER ? TABSTORE_NUMBER : TABSTORE_TEXT; }

tabstore_value deliveredCell(const CellValue& value) {
  // The zero start leaves the fields a kind does not set empty: a number cell has a null text and
  // length 0, and a missing cell has neither number nor text.
  tabstore_value cell{};
  switch (value.kind) {
    case CellValue::kNumber:
      cell.type = TABSTORE_NUMBER;
      cell.number = value.number;
      break;
    case CellValue::kText:
      cell.type = TABSTORE_TEXT;
      cell.text = value.text.data();
      cell.length = value.text.size();
      break;
    case CellValue::kMissing:
      cell.type = TABSTORE_MISSING;
      break;
  }
  return cell;
}

// A text filter keeps only text cells, and a number filter only number cells. For texts,
// TABSTORE_EQUAL wants the same bytes and any other op wants a substring: the value "ab" keeps
// "cab", and an empty value keeps every text cell.
bool Filter::keeps(const CellValue& cell) const {
  if (all) return true;
  if (cell.kind == CellValue::kMissing) return false;
  if (text) {
    if (cell.kind != CellValue::kText) return false;
    return op == TABSTORE_EQUAL ? cell.text == std::string_view(value)
                                : cell.text.find(value) != std::string_view::npos;
  }
  if (cell.kind != CellValue::kNumber) return false;
  const double n = cell.number;
  switch (op) {
    case TABSTORE_LESS:
      return n < number;
    case TABSTORE_LESS_EQUAL:
      return n <= number;
    case TABSTORE_GREATER:
      return n > number;
    case TABSTORE_GREATER_EQUAL:
      return n >= number;
    // Any op not listed above, TABSTORE_MATCH included, compares numbers for equality.
    default:
      return n == number;  // NaN equals nothing
  }
}

int makeFilter(const char* column, int op, const tabstore_value* value, Filter& out, About& about) {
  out = Filter();
  // With no column the filter stays the default, which keeps every row.
  if (column == nullptr) return TABSTORE_OK;
  // The ops are taken as one run of constants from TABSTORE_MATCH to TABSTORE_GREATER_EQUAL.
  if (op < TABSTORE_MATCH || op > TABSTORE_GREATER_EQUAL) {
    about.reason = "unknown comparison " + std::to_string(op);
    return TABSTORE_INVALID_ARGUMENT;
  }
  if (value == nullptr || !usableValue(*value)) {
    about.reason = "a filter needs a number or a text without a zero byte";
    return TABSTORE_INVALID_ARGUMENT;
  }
  out.all = false;
  out.op = op;
  out.text = value->type == TABSTORE_TEXT;
  // The constants from TABSTORE_LESS up are the order comparisons, so a text may only match or
  // equal.
  if (out.text && op >= TABSTORE_LESS) {
    about.reason = "only numbers are compared by order; texts match or equal";
    return TABSTORE_INVALID_ARGUMENT;
  }
  out.number = value->number;
  // usableValue lets a null text through when its length is 0, so "" stands in for the pointer.
  out.value.assign(value->text == nullptr ? "" : value->text, value->length);
  out.columnName = column;
  about.column = column;
  return TABSTORE_OK;
}

int placeFilter(db& d, Filter& filter, About& about) {
  if (filter.all) return TABSTORE_OK;
  const int32_t found = d.findColumn(filter.columnName.c_str());
  // The store latches its failure, such as a missing column, rather than returning it; the index
  // is used only after that check.
  if (const int32_t code = d.takeError()) return code;
  filter.column = static_cast<uint32_t>(found);
  const int want = filter.text ? TABSTORE_TEXT : TABSTORE_NUMBER;
  if (columnTypeOf(d.currentTable()->cols.types[filter.column]) != want) {
    // The column's type is named as the opposite of the one wanted: a text filter on a number
    // column says the column "holds numbers".
    about.reason = std::string("column ") + quoted(filter.columnName) + " of table " +
                   quoted(about.table) + " holds " + (want == TABSTORE_TEXT ? "numbers" : "texts") +
                   "; the filter's value is a " + (filter.text ? "text" : "number");
    return TABSTORE_WRONG_TYPE;
  }
  return TABSTORE_OK;
}
