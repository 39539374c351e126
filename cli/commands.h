// The interpreter of one run: the prefix words, the load, the select, remove and insert commands,
// and the exit status.
#ifndef TABSTORE_CLI_COMMANDS_H_
#define TABSTORE_CLI_COMMANDS_H_

#include <cstdint>

#include "cli/words.h"

// The exit status when a required word is missing.
inline constexpr int32_t kMissingWord = -1;

struct Request;

// Runs the command asked for; returns the exit status.
int32_t run(const Request& request);
// The same, the command read from its words.
int32_t run(Words& words);

// The whole process: forms the command tail from the system's command line or the arguments, runs
// it, and returns the exit status.
int32_t runProcess(int argc, char** argv);

#endif  // TABSTORE_CLI_COMMANDS_H_
