// The command tail and the words cut from it. Only the space (byte 32) separates words; tabs,
// quotes and every other byte belong to the word they stand in.
#ifndef TABSTORE_CLI_WORDS_H_
#define TABSTORE_CLI_WORDS_H_

#include <cstdint>
#include <string>

#include "store/HString.h"

// The characters of text from start up to, not including, end.
// REQUIRES: start <= end <= text.length().
HString substring(const HString& text, uint32_t start, uint32_t end);

// Takes the first word off the tail and returns it; the empty word when no word is left.
HString nextWord(HString& tail);

// The command tail from a Windows-style command line: leading blanks skipped, then the program
// name (up to its closing quote when it begins with one, else up to a space; a tab or the end also
// ends it), then the blanks after it. The rest is the tail, trailing blanks included.
std::string tailFromCommandLine(const char* line);

// The command tail of this process: the system's own command line where it keeps one, else the
// arguments after the program name joined by single spaces.
HString commandTail(int argc, char** argv);

#endif  // TABSTORE_CLI_WORDS_H_
