#include "store/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr int kDigits = 6;

size_t put(char* buf, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(buf, text, n);
  return n;
}

// "00" to "99".
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes n (below 10,000) in decimal.
char* putWhole(char* p, uint32_t n) {
  if (n >= 100) {
    const uint32_t high = n / 100;
    if (high >= 10) {
      std::memcpy(p, kPairs + 2 * high, 2);
      p += 2;
    } else {
      *p++ = static_cast<char>('0' + high);
    }
    std::memcpy(p, kPairs + 2 * (n % 100), 2);
    return p + 2;
  }
  if (n >= 10) {
    std::memcpy(p, kPairs + 2 * n, 2);
    return p + 2;
  }
  *p++ = static_cast<char>('0' + n);
  return p;
}

// Writes n / 100 (n a whole number below 1,000,000) without trailing zeros after the point.
size_t putHundredths(char* out, double n) {
  const auto whole = static_cast<uint32_t>(n);
  const uint32_t cents = whole % 100;
  char* p = putWhole(out, whole / 100);
  if (cents != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + cents / 10);
    if (cents % 10 != 0) *p++ = static_cast<char>('0' + cents % 10);
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

size_t formatNumber(double value, char* buf) {
  if (std::isinf(value)) return put(buf, value > 0 ? "+INF" : "-INF");
  if (std::isnan(value)) return put(buf, std::signbit(value) ? "-NAN" : "+NAN");

  char* out = buf;
  if (std::signbit(value)) *out++ = '-';
  const double magnitude = std::fabs(value);
  if (magnitude < 10000) {
    // Most numbers people store are whole or have two decimals: when a hundredth grid below 10,000
    // holds the double exactly, its decimal text is the six-digit text (the double lies far closer
    // to it than half a six-digit step), written without a library call. Any whole number near
    // magnitude * 100 will do for the grid point: the test takes only the exact one.
    const auto hundredths = static_cast<double>(static_cast<uint32_t>(magnitude * 100 + 0.5));
    if (hundredths / 100 == magnitude) {
      return static_cast<size_t>(out - buf) + putHundredths(out, hundredths);
    }
  }

  // The six digits d0 d1 ... d5 of d0.d1d2d3d4d5 x 10^exp, correctly rounded.
  char digits[kDigits] = {'0', '0', '0', '0', '0', '0'};
  int exp = 0;
  if (magnitude != 0) {
    // The shortest text that reads back as the same double, when it has at most six digits, holds
    // exactly the six digits of the rounded exact value: for a normal double a six-digit grid step
    // is far wider than the gap to its neighbours. Otherwise (or for a subnormal, whose neighbours
    // are farther apart) round the exact value to six digits.
    char sci[kNumberTextMax];
    auto res = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
    const char* e = std::find(sci, res.ptr, 'e');
    const int shortest = static_cast<int>(e - sci) - (e - sci > 1 ? 1 : 0);
    if (shortest > kDigits || magnitude < std::numeric_limits<double>::min()) {
      res = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific,
                          kDigits - 1);
      e = std::find(sci, res.ptr, 'e');
    }
    // sci is "d[.ddddd]e+XX" or "d[.ddddd]e-XX"
    digits[0] = sci[0];
    if (e - sci > 2) std::memcpy(digits + 1, sci + 2, static_cast<size_t>(e - sci - 2));
    std::from_chars(e + 2, res.ptr, exp);
    if (e[1] == '-') exp = -exp;
  }

  int last = kDigits - 1;  // the last digit kept once trailing zeros go
  while (last > 0 && digits[last] == '0') --last;

  if (exp < -4 || exp >= kDigits) {
    *out++ = digits[0];
    if (last > 0) {
      *out++ = '.';
      for (int i = 1; i <= last; ++i) *out++ = digits[i];
    }
    *out++ = 'e';
    *out++ = exp < 0 ? '-' : '+';
    const int e = exp < 0 ? -exp : exp;
    if (e < 10) *out++ = '0';
    out = std::to_chars(out, buf + kNumberTextMax, e).ptr;
  } else if (exp >= 0) {
    for (int i = 0; i <= exp; ++i) *out++ = digits[i];
    if (last > exp) {
      *out++ = '.';
      for (int i = exp + 1; i <= last; ++i) *out++ = digits[i];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exp; --i) *out++ = '0';
    for (int i = 0; i <= last; ++i) *out++ = digits[i];
  }
  return static_cast<size_t>(out - buf);
}
