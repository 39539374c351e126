/*
 * Reads a command tail into a Request in one pass: first the database file word, the output word
 * and the command word, then the command's own words through one of three parsers. A word that
 * reads as empty is taken as missing. The first shortfall is recorded in shortAt, with whatever
 * was read before it kept, and the run decides the exit status from that point.
 */
#include "cli/request.h"

#include "cli/values.h"
#include "store/HString.h"

namespace {

// An empty word is taken as the end of the tail, so every parser below stops or marks itself short
// on it.
bool missing(const char* word) { return word[0] == 0; }

// "all from TABLE", then "where COLUMN = VALUE" or nothing; the words "all", "from", "where" and
// "=" may be any words.
void parseSelect(Words& words, Request& r) {
  // The two words before the table are used up but never compared, so "x y people" selects from
  // people just as "all from people" does.
  if (missing(words.next()) || missing(words.next())) {
    r.shortAt = Request::Short::kBeforeTable;
    return;
  }
  const char* table = words.next();
  if (missing(table)) {
    r.shortAt = Request::Short::kBeforeTable;
    return;
  }
  r.selection.table = table;
  // An empty fourth word means no filter: shortAt stays kNo and the selection keeps its default
  // kind.
  if (missing(words.next())) return;
  const char* column = words.next();
  const char* equals = words.next();
  const char* value = words.next();
  // All three filter words are read before the check, so a filter cut short at any of them records
  // the same kAfterTable.
  if (missing(column) || missing(equals) || missing(value)) {
    r.shortAt = Request::Short::kAfterTable;
    return;
  }
  r.selection.column = column;
  if (isNumberWord(value)) {
    r.selection.kind = Selection::Kind::kNumber;
    r.selection.number = parseNumber(value);
  } else {
    r.selection.kind = Selection::Kind::kText;
    r.selection.text = value;
  }
}

// "row N from TABLE".
void parseRemove(Words& words, Request& r) {
  // All four words are read before anything is judged, so row and table are set even on a short
  // request; a missing row word gives parseIndex("") = 0.
  const bool rowWord = !missing(words.next());
  r.row = parseIndex(words.next());
  const bool fromWord = !missing(words.next());
  const char* table = words.next();
  r.table = table;
  if (!rowWord || !fromWord || missing(table)) r.shortAt = Request::Short::kBeforeTable;
}

// "into TABLE VALUE...".
void parseInsert(Words& words, Request& r) {
  const bool intoWord = !missing(words.next());
  const char* table = words.next();
  r.table = table;
  if (!intoWord || missing(table)) {
    r.shortAt = Request::Short::kBeforeTable;
    return;
  }
  // Values run up to the first empty word; an insert naming no values is not marked short.
  for (const char* value = words.next(); !missing(value); value = words.next()) {
    r.values.emplace_back(value);
  }
}

}  // namespace

Request parseRequest(Words& words) {
  Request r;
  r.file = words.next();
  if (r.file.empty()) {
    r.shortAt = Request::Short::kBeforeLoad;
    return r;
  }
  r.output = words.next();
  const char* command = words.next();
  // Words are the runs between spaces: with no output word there is no command word either.
  if (r.output.empty() || missing(command)) {
    r.shortAt = Request::Short::kAfterLoad;
    return r;
  }
  if (equalsIgnoreCase(command, "select")) {
    r.command = Request::Command::kSelect;
    parseSelect(words, r);
  } else if (equalsIgnoreCase(command, "remove")) {
    r.command = Request::Command::kRemove;
    parseRemove(words, r);
  } else {
    r.command = Request::Command::kInsert;
    parseInsert(words, r);
  }
  return r;
}
