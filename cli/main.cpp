// tabstore: runs one command against one database file. Prints nothing; the exit status and the
// files it writes are the whole result.
#include <memory>

#include "cli/commands.h"
#include "cli/words.h"

namespace {
// The database is left to the system at exit: freeing a large one cell by cell would only delay
// the exit status. Held here so that leak checkers see it as still reachable.
db* leftToSystem = nullptr;
}  // namespace

int main(int argc, char** argv) {
  auto database = std::make_unique<db>();
  const int32_t status = run(commandTail(argc, argv), *database);
  leftToSystem = database.release();
  return status;
}
