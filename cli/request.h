// A command line read once, as the command it asks for: the database file, the output file, the
// command and what it names (a table, a row, a filter, values), and where its words ran short.
#ifndef TABSTORE_CLI_REQUEST_H_
#define TABSTORE_CLI_REQUEST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/words.h"
#include "store/query.h"

struct Request {
  // Any command word but select and remove (in any letter case) inserts.
  enum class Command : uint8_t { kNone, kSelect, kRemove, kInsert };
  // Where the words ran out, told at the point of the run where the command reads them: before the
  // load (no database file), after it (no output file or no command), before the table is looked
  // up (the words up to the table's name), or after it (a select's filter cut short).
  enum class Short : uint8_t { kNo, kBeforeLoad, kAfterLoad, kBeforeTable, kAfterTable };

  std::string file;
  std::string output;
  Command command = Command::kNone;
  Selection selection;  // select: the table, and the filter if one is given
  std::string table;    // remove and insert
  uint32_t row = 0;     // remove: the row word as a C atol-like reading takes it (store/values.h)
  std::vector<std::string> values;  // insert
  Short shortAt = Short::kNo;

  // Whether a select names its whole request, so that the file can be read for it alone.
  [[nodiscard]] bool wholeSelect() const {
    return command == Command::kSelect && shortAt == Short::kNo;
  }
};

// Reads every word of the tail once.
Request parseRequest(Words& words);

#endif  // TABSTORE_CLI_REQUEST_H_
