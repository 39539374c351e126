// The command word of a tabstore-admin command line: a word that names no command is answered with
// the commands nearest to it, as a person mistypes them.
#ifndef TABSTORE_ADMIN_COMMAND_WORD_H_
#define TABSTORE_ADMIN_COMMAND_WORD_H_

#include <string>
#include <vector>

// 0 when the first word that is not an option names one of commands, or when there is no such word
// but --help or --version is asked for; otherwise reports, on standard error, the unknown word and
// the nearest commands, or that a command is needed, and returns the usage status.
int checkCommandWord(int argc, const char* const* argv, const std::vector<std::string>& commands);

// The commands that word is most likely a slip for: those that begin with it, or else those the
// fewest edits away (a letter left out, added, changed, or two swapped), when that is few for its
// length. Letter case is ignored. Empty when none is near.
std::vector<std::string> nearestCommands(const std::string& word,
                                         const std::vector<std::string>& commands);

#endif  // TABSTORE_ADMIN_COMMAND_WORD_H_
