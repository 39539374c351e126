// The values of value words: which kind a word is, the number it holds, and a row index. Plain
// C-locale parsing of the word's bytes, independent of the C library's locale and of strtod.
#ifndef TABSTORE_CLI_VALUES_H_
#define TABSTORE_CLI_VALUES_H_

#include <cstdint>

// A value word is a number when its first byte, as a signed 8-bit value, is below ':'.
bool isNumberWord(const char* word);

// The longest leading decimal number of text: blanks, an optional sign, digits with at most one
// point and an optional exponent, or a sign followed by INF or NAN in capitals. 0 when there is
// none; out of range gives an infinity of its sign or 0. No hexadecimal form, no locale.
double parseNumber(const char* text);

// Blanks, an optional sign and decimal digits, accumulated modulo 2^32 without overflow checks.
uint32_t parseIndex(const char* text);

#endif  // TABSTORE_CLI_VALUES_H_
