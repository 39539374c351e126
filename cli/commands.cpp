#include "cli/commands.h"

#include <memory>
#include <new>
#include <string>

#include "cli/request.h"
#include "cli/values.h"
#include "store/platform.h"

namespace {

// The database of the process is left to the system at exit: freeing a large one cell by cell
// would only delay the exit status. Held here so that leak checkers see it as still reachable.
db* leftToSystem = nullptr;

// Loads the file as the command needs it. A run that may change the database holds its lock from
// before the load until after the save, so that no other run's change falls between the two.
void load(db& d, const Request& r) {
  switch (r.command) {
    case Request::Command::kSelect:
      // A whole select: the file is checked as it is read, a block at a time, and the rows
      // selected are made text on the way; none of it is held.
      if (r.wholeSelect()) {
        d.loadForSelect(r.file.c_str(), r.selection);
      } else {
        d.load(r.file.c_str());
      }
      return;
    case Request::Command::kRemove:
      // The rows stay in the file, and the save copies what stays; the scan notes where the row
      // lies, so that the save copies the rows before it without reading them again.
      d.loadForRemove(r.file.c_str(), r.table.c_str(), r.row);
      return;
    case Request::Command::kInsert:
      // An insert appends to the table: the file is read a block at a time, and none of it kept.
      d.loadForAppend(r.file.c_str(), r.table.c_str());
      return;
    case Request::Command::kNone:
      d.load(r.file.c_str());
      return;
  }
}

int32_t runSelect(db& d, const Request& r) {
  d.selectTable(r.selection.table.c_str());
  if (const int32_t code = d.takeError()) return code;
  if (r.shortAt == Request::Short::kAfterTable) return kMissingWord;
  d.exportSelection(r.output.c_str(), r.selection);
  return d.takeError();
}

int32_t runRemove(db& d, const Request& r) {
  d.selectTable(r.table.c_str());
  if (const int32_t code = d.takeError()) return code;
  d.removeRow(r.row);
  d.save(r.file.c_str());
  return d.takeError();
}

int32_t runInsert(db& d, const Request& r) {
  d.selectTable(r.table.c_str());
  if (const int32_t code = d.takeError()) return code;
  const uint32_t newRow = d.rowCount();
  d.addRow();
  uint32_t column = 0;
  for (const std::string& value : r.values) {
    if (isNumberWord(value.c_str())) {
      d.setNumber(d.columnName(column), newRow, parseNumber(value.c_str()));
    } else {
      d.setString(d.columnName(column), newRow, value.c_str());
    }
    ++column;
  }
  d.save(r.file.c_str());
  return d.takeError();
}

}  // namespace

int32_t run(const Request& r, db& d) {
  if (r.shortAt == Request::Short::kBeforeLoad) return kMissingWord;
  load(d, r);
  if (const int32_t code = d.takeError()) return code;
  if (r.shortAt == Request::Short::kAfterLoad || r.shortAt == Request::Short::kBeforeTable) {
    return kMissingWord;
  }
  switch (r.command) {
    case Request::Command::kSelect:
      return runSelect(d, r);
    case Request::Command::kRemove:
      return runRemove(d, r);
    default:
      return runInsert(d, r);
  }
}

int32_t run(Words& words, db& d) { return run(parseRequest(words), d); }

int32_t runProcess(int argc, char** argv) {
  // The store reports running out of memory through its codes; what little the front end
  // allocates itself (the command line, the database object) ends the run the same way.
  platform::startTool(kCannotOpen);
  try {
    Words words(commandTail(argc, argv));
    const Request request = parseRequest(words);
    platform::prepareHeapFor(request.file.c_str());
    auto database = std::make_unique<db>();
    const int32_t status = run(request, *database);
    leftToSystem = database.release();
    return status;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
