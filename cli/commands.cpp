#include "cli/commands.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "cli/words.h"
#include "store/platform.h"

namespace {

// The database of the process is left to the system at exit: freeing a large one cell by cell
// would only delay the exit status. Held here so that leak checkers see it as still reachable.
db* leftToSystem = nullptr;

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the leading digit of a digit string with its point and exponent, far
// enough to tell an overflow from an underflow.
int64_t leadingExponent(std::string_view mantissa, int64_t exponent) {
  const size_t point = mantissa.find('.');
  const size_t intDigits = point == std::string_view::npos ? mantissa.size() : point;
  for (size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    const int64_t position = i < intDigits ? static_cast<int64_t>(intDigits - i) - 1
                                           : -static_cast<int64_t>(i - intDigits);
    return position + exponent;
  }
  return 0;
}

// True when the words after the database name make this run one that may change the database.
bool mayChange(const HString& tail) {
  HString rest = tail;
  (void)nextWord(rest);  // output file name
  const HString command = nextWord(rest);
  return command.length() > 0 && !command.equals("select");
}

int32_t runSelect(db& d, HString& tail, const HString& output) {
  const HString w4 = nextWord(tail);
  if (w4.length() == 0) return kMissingWord;
  const HString w5 = nextWord(tail);
  if (w5.length() == 0) return kMissingWord;
  const HString tableName = nextWord(tail);
  if (tableName.length() == 0) return kMissingWord;
  d.selectTable(tableName.chars());
  if (const int32_t code = d.takeError()) return code;

  if (nextWord(tail).length() == 0) {
    d.exportAll(output.chars());
  } else {
    const HString column = nextWord(tail);
    if (column.length() == 0) return kMissingWord;
    if (nextWord(tail).length() == 0) return kMissingWord;
    const HString value = nextWord(tail);
    if (value.length() == 0) return kMissingWord;
    if (isNumberWord(value)) {
      d.exportWhereNumber(output.chars(), column.chars(), parseNumber(value.chars()));
    } else {
      d.exportWhereText(output.chars(), column.chars(), value.chars());
    }
  }
  return d.takeError();
}

int32_t runRemove(db& d, HString& tail, const HString& file) {
  if (nextWord(tail).length() == 0) return kMissingWord;
  const uint32_t index = parseIndex(nextWord(tail).chars());
  if (nextWord(tail).length() == 0) return kMissingWord;
  const HString tableName = nextWord(tail);
  if (tableName.length() == 0) return kMissingWord;
  d.selectTable(tableName.chars());
  if (const int32_t code = d.takeError()) return code;

  d.removeRow(index);
  d.save(file.chars());
  return d.takeError();
}

int32_t runInsert(db& d, HString& tail, const HString& file) {
  if (nextWord(tail).length() == 0) return kMissingWord;
  const HString tableName = nextWord(tail);
  if (tableName.length() == 0) return kMissingWord;
  d.selectTable(tableName.chars());
  if (const int32_t code = d.takeError()) return code;

  const uint32_t newRow = d.rowCount();
  d.addRow();
  uint32_t column = 0;
  for (HString value = nextWord(tail); value.length() > 0; value = nextWord(tail), ++column) {
    if (isNumberWord(value)) {
      d.setNumber(d.columnName(column), newRow, parseNumber(value.chars()));
    } else {
      d.setString(d.columnName(column), newRow, value.chars());
    }
  }
  d.save(file.chars());
  return d.takeError();
}

}  // namespace

bool isNumberWord(const HString& word) { return static_cast<signed char>(word.charAt(0)) < ':'; }

double parseNumber(const char* text) {
  const char* p = text;
  while (isBlank(*p)) ++p;
  const bool negative = *p == '-';
  const bool signed_ = negative || *p == '+';
  if (signed_) ++p;
  const double sign = negative ? -1.0 : 1.0;
  if (signed_ && p[0] == 'I' && p[1] == 'N' && p[2] == 'F') {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (signed_ && p[0] == 'N' && p[1] == 'A' && p[2] == 'N') {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }

  const char* start = p;
  size_t digits = 0;
  while (isDigit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (isDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) return 0.0;
  const char* mantissaEnd = p;
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool negativeExponent = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (isDigit(*q)) {
      for (; isDigit(*q); ++q) {
        if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
      }
      if (negativeExponent) exponent = -exponent;
      p = q;
    }
  }

  double magnitude = 0.0;
  const auto result = std::from_chars(start, p, magnitude, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    const std::string_view mantissa(start, static_cast<size_t>(mantissaEnd - start));
    magnitude =
        leadingExponent(mantissa, exponent) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return sign * magnitude;
}

uint32_t parseIndex(const char* text) {
  const char* p = text;
  while (isBlank(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint32_t value = 0;
  for (; isDigit(*p); ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  return negative ? 0u - value : value;
}

int32_t run(HString tail, db& d) {
  const HString file = nextWord(tail);
  if (file.length() == 0) return kMissingWord;

  // A run that may change the database holds its lock from before the load until after the save,
  // so that no other run's change falls between the two.
  if (mayChange(tail)) {
    d.loadForChange(file.chars());
  } else {
    d.load(file.chars());
  }
  if (const int32_t code = d.takeError()) return code;
  const HString output = nextWord(tail);
  if (output.length() == 0) return kMissingWord;
  const HString command = nextWord(tail);
  if (command.length() == 0) return kMissingWord;

  if (command.equals("select")) return runSelect(d, tail, output);
  if (command.equals("remove")) return runRemove(d, tail, file);
  return runInsert(d, tail, file);
}

int32_t runProcess(int argc, char** argv) {
  HString tail = commandTail(argc, argv);
  {
    HString rest = tail;
    platform::prepareHeapFor(nextWord(rest).chars());
  }
  auto database = std::make_unique<db>();
  const int32_t status = run(std::move(tail), *database);
  leftToSystem = database.release();
  return status;
}
