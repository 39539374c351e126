// The text of a number as the export writes it: six significant digits rounded half to even on the
// exact binary value, plain or exponent form as printf's %g chooses, "+INF", "-INF", "+NAN",
// "-NAN", and "-0" for negative zero. Independent of locale and of the C library's printf.
#ifndef TABSTORE_STORE_NUMBER_TEXT_H_
#define TABSTORE_STORE_NUMBER_TEXT_H_

#include <cstddef>

inline constexpr size_t kNumberTextMax = 32;

// Writes the text into buf (at least kNumberTextMax bytes, not terminated); returns its length.
size_t formatNumber(double value, char* buf);

#endif  // TABSTORE_STORE_NUMBER_TEXT_H_
