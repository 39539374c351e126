#include "store/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr int kDigits = 6;

size_t put(char* buf, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(buf, text, n);
  return n;
}

}  // namespace

size_t formatNumber(double value, char* buf) {
  if (std::isinf(value)) return put(buf, value > 0 ? "+INF" : "-INF");
  if (std::isnan(value)) return put(buf, std::signbit(value) ? "-NAN" : "+NAN");

  char* out = buf;
  if (std::signbit(value)) *out++ = '-';
  const double magnitude = std::fabs(value);

  // The six digits d0 d1 ... d5 of d0.d1d2d3d4d5 x 10^exp, correctly rounded.
  char digits[kDigits] = {'0', '0', '0', '0', '0', '0'};
  int exp = 0;
  if (magnitude != 0) {
    char sci[kNumberTextMax];
    const auto res =
        std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, kDigits - 1);
    // sci is "d.ddddde+XX" or "d.ddddde-XX"
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, kDigits - 1);
    const char* sign = sci + kDigits + 2;
    std::from_chars(sign + 1, res.ptr, exp);
    if (*sign == '-') exp = -exp;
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
