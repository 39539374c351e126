// The interpreter of one run: the prefix words, the load, the select, remove and insert commands,
// and the exit status.
#ifndef TABSTORE_CLI_COMMANDS_H_
#define TABSTORE_CLI_COMMANDS_H_

#include <cstdint>

#include "store/Db.h"
#include "store/HString.h"

// The exit status when a required word is missing.
inline constexpr int32_t kMissingWord = -1;

// Runs the command in tail against the empty database object; returns the exit status.
int32_t run(HString tail, db& database);

// The whole process: forms the command tail from the system's command line or the arguments, runs
// it, and returns the exit status.
int32_t runProcess(int argc, char** argv);

// A value word is a number when its first byte, as a signed 8-bit value, is below ':'.
bool isNumberWord(const HString& word);

// The longest leading decimal number of text: blanks, an optional sign, digits with at most one
// point and an optional exponent, or a sign followed by INF or NAN in capitals. 0 when there is
// none; out of range gives an infinity of its sign or 0. No hexadecimal form, no locale.
double parseNumber(const char* text);

// Blanks, an optional sign and decimal digits, accumulated modulo 2^32 without overflow checks.
uint32_t parseIndex(const char* text);

#endif  // TABSTORE_CLI_COMMANDS_H_
