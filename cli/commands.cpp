#include "cli/commands.h"

#include <memory>
#include <new>
#include <string>

#include "cli/values.h"
#include "store/platform.h"
#include "store/select.h"

namespace {

// The database of the process is left to the system at exit: freeing a large one cell by cell
// would only delay the exit status. Held here so that leak checkers see it as still reachable.
db* leftToSystem = nullptr;

bool missing(const char* word) { return word[0] == 0; }

// What a whole select command asks for, read ahead from the words after the database's name:
// "OUTPUT select all from TABLE", then "where COLUMN = VALUE" or nothing. False when a word is
// missing: the command then ends as runSelect() tells.
bool selectionAhead(const Words& words, Selection& out) {
  for (uint32_t k = 2; k <= 4; ++k) {
    if (missing(words.peek(k))) return false;
  }
  out.table = words.peek(4);
  if (missing(words.peek(5))) return true;
  const char* column = words.peek(6);
  const char* value = words.peek(8);
  if (missing(column) || missing(words.peek(7)) || missing(value)) return false;
  out.column = column;
  if (isNumberWord(value)) {
    out.kind = Selection::Kind::kNumber;
    out.number = parseNumber(value);
  } else {
    out.kind = Selection::Kind::kText;
    out.text = value;
  }
  return true;
}

int32_t runSelect(db& d, Words& words, const char* output) {
  if (missing(words.next()) || missing(words.next())) return kMissingWord;
  const char* tableName = words.next();
  if (missing(tableName)) return kMissingWord;
  d.selectTable(tableName);
  if (const int32_t code = d.takeError()) return code;
  if (missing(words.next())) {
    d.exportAll(output);
  } else {
    const char* column = words.next();
    if (missing(column) || missing(words.next())) return kMissingWord;
    const char* value = words.next();
    if (missing(value)) return kMissingWord;
    if (isNumberWord(value)) {
      d.exportWhereNumber(output, column, parseNumber(value));
    } else {
      d.exportWhereText(output, column, value);
    }
  }
  return d.takeError();
}

int32_t runRemove(db& d, Words& words, const char* file) {
  if (missing(words.next())) return kMissingWord;
  const uint32_t index = parseIndex(words.next());
  if (missing(words.next())) return kMissingWord;
  const char* tableName = words.next();
  if (missing(tableName)) return kMissingWord;
  d.selectTable(tableName);
  if (const int32_t code = d.takeError()) return code;
  d.removeRow(index);
  d.save(file);
  return d.takeError();
}

int32_t runInsert(db& d, Words& words, const char* file) {
  if (missing(words.next())) return kMissingWord;
  const char* tableName = words.next();
  if (missing(tableName)) return kMissingWord;
  d.selectTable(tableName);
  if (const int32_t code = d.takeError()) return code;
  const uint32_t newRow = d.rowCount();
  d.addRow();
  uint32_t column = 0;
  for (const char* value = words.next(); !missing(value); value = words.next(), ++column) {
    if (isNumberWord(value)) {
      d.setNumber(d.columnName(column), newRow, parseNumber(value));
    } else {
      d.setString(d.columnName(column), newRow, value);
    }
  }
  d.save(file);
  return d.takeError();
}

}  // namespace

int32_t run(Words& words, db& d) {
  const char* file = words.next();
  if (missing(file)) return kMissingWord;
  // A run that may change the database holds its lock from before the load until after the save,
  // so that no other run's change falls between the two. The command word decides; it is read
  // here without being taken.
  const char* command = words.peek(1);
  Selection selection;
  if (!missing(command) && equalsIgnoreCase(command, "select") &&
      selectionAhead(words, selection)) {
    // The file is checked as it is read, a block at a time, and the rows selected are made text
    // on the way; none of it is held.
    d.loadForSelect(file, selection);
  } else if (missing(command) || equalsIgnoreCase(command, "select")) {
    d.load(file);
  } else if (equalsIgnoreCase(command, "remove")) {
    // "remove row N from TABLE": the rows stay in the file, and the save copies what stays. The
    // scan notes where row N lies, read as runRemove reads it, so that the save copies the rows
    // before it without reading them again.
    d.loadForRemove(file, words.peek(5), parseIndex(words.peek(3)));
  } else {
    // An insert appends to the table named after "into": the file is read a block at a time, and
    // none of it is kept.
    d.loadForAppend(file, words.peek(3));
  }
  if (const int32_t code = d.takeError()) return code;
  const char* output = words.next();
  if (missing(output)) return kMissingWord;
  command = words.next();
  if (missing(command)) return kMissingWord;
  if (equalsIgnoreCase(command, "select")) return runSelect(d, words, output);
  if (equalsIgnoreCase(command, "remove")) return runRemove(d, words, file);
  return runInsert(d, words, file);
}

int32_t runProcess(int argc, char** argv) {
  // The store reports running out of memory through its codes; what little the front end
  // allocates itself (the command line, the database object) ends the run the same way.
  platform::startTool(kCannotOpen);
  try {
    Words words(commandTail(argc, argv));
    platform::prepareHeapFor(words.peek(0));
    auto database = std::make_unique<db>();
    const int32_t status = run(words, *database);
    leftToSystem = database.release();
    return status;
  } catch (const std::bad_alloc&) {
    return kCannotAddRow;
  }
}
