/*
 * Reads command words as numbers. isNumberWord decides from the first byte alone whether a word is
 * a number. parseNumber reads a leading decimal number and ignores whatever follows it. parseIndex
 * reads a leading unsigned integer that wraps modulo 2^32.
 */
#include "cli/values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the leading digit of a digit string with its point and exponent, far
// enough to tell an overflow from an underflow.
int64_t leadingExponent(std::string_view mantissa, int64_t exponent) {
  const size_t point = mantissa.find('.');
  const size_t intDigits = point == std::string_view::npos ? mantissa.size() : point;
  // Zeros and the point are skipped to reach the first significant digit. For "0.05" with exponent
  // 400: point = 1, the first nonzero digit is at i = 3, its position is -2, and 398 is returned,
  // which is an overflow. A mantissa of zeros alone returns 0, which is treated as an underflow.
  for (size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    const int64_t position = i < intDigits ? static_cast<int64_t>(intDigits - i) - 1
                                           : -static_cast<int64_t>(i - intDigits);
    return position + exponent;
  }
  return 0;
}

}  // namespace

// Any first byte below ':' counts: digits, '+', '-', '.', blanks, punctuation such as '#', bytes
// from 0x80 up (negative as signed char), and the zero ending an empty word. Such a word then
// reads as 0 when no digits follow.
bool isNumberWord(const char* word) { return static_cast<signed char>(word[0]) < ':'; }

double parseNumber(const char* text) {
  const char* p = text;
  while (isBlank(*p)) ++p;
  const bool negative = *p == '-';
  const bool signed_ = negative || *p == '+';
  if (signed_) ++p;
  const double sign = negative ? -1.0 : 1.0;
  // INF and NAN are recognised only in capitals and only after a sign, so "-INF" gives minus
  // infinity while "INF" has no digits and reads as 0.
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
  // A word without digits, such as "." or "-x", reads as 0.
  if (digits == 0) return 0.0;
  const char* mantissaEnd = p;
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool negativeExponent = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    // An 'e' with no digits after it is not taken as an exponent, so p stays at the mantissa's end
    // and "5e" reads as 5.
    if (isDigit(*q)) {
      for (; isDigit(*q); ++q) {
        // Accumulation stops once the exponent reaches 100000000, so a very long exponent cannot
        // overflow int64_t; that size still decides overflow or underflow.
        if (exponent < 100000000) exponent = exponent * 10 + (*q - '0');
      }
      if (negativeExponent) exponent = -exponent;
      p = q;
    }
  }

  double magnitude = 0.0;
  // The sign has already been passed, so from_chars reads only the magnitude. When the result is
  // out of range it leaves magnitude unchanged, and the branch below sets it to infinity or 0 from
  // the leading exponent.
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
  // Negative indices and overlong digit strings wrap modulo 2^32: "-1" gives 4294967295.
  return negative ? 0u - value : value;
}
