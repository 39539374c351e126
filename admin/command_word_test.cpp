#include "admin/command_word.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(CommandWord, TheNearestCommandsAreSlipsOfFewLetters) {
  const Names commands{"create", "add-table", "drop-table", "add-column", "drop-column",
                       "show",   "check",     "import",     "export",     "recover"};
  const struct {
    std::string word;
    Names nearest;
  } cases[] = {
      {"imprt", {"import"}},                    // a letter left out
      {"importt", {"import"}},                  // one added
      {"shwo", {"show"}},                       // two swapped
      {"chekc", {"check"}},                     //
      {"Create", {"create"}},                   // letter case
      {"EXPORT", {"export"}},                   //
      {"exprot", {"export"}},                   //
      {"drop", {"drop-table", "drop-column"}},  // the start of several
      {"add-c", {"add-column"}},                // the start of one
      {"re", {"recover"}},                      //
      {"addtable", {"add-table"}},              //
      {"list", {}},                             // nothing near
      {"s", {}},                                // too short to be a start, and not near enough
      {"frobnicate", {}},
      {"", {}},
      {std::string(100000, 'x'), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestCommands(c.word, commands), c.nearest) << c.word.substr(0, 20);
  }
}

}  // namespace
