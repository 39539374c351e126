#include "cli/commands.h"

#include <new>
#include <string>
#include <vector>

#include "cli/request.h"
#include "cli/values.h"
#include "store/platform.h"
#include "store/runs.h"
#include "store/stored_db.h"

namespace {

// A request whose words ran short: the file is loaded as the command would load it (for a change,
// under the exclusive lock), and the run ends with the load's code or the missing word's.
int32_t runShort(const Request& r) {
  StoredDb d;
  if (r.command == Request::Command::kInsert || r.command == Request::Command::kRemove) {
    d.loadForChange(r.file.c_str());
  } else {
    d.load(r.file.c_str());
  }
  int32_t code = d.takeError();
  if (code == kNoError && r.shortAt == Request::Short::kAfterTable) {
    d.selectTable(r.selection.table.c_str());
    code = d.takeError();
  }
  return code != kNoError ? code : kMissingWord;
}

int32_t runInsert(const Request& r) {
  std::vector<CellValue> values(r.values.size());
  for (size_t c = 0; c < r.values.size(); ++c) {
    const char* word = r.values[c].c_str();
    if (isNumberWord(word)) {
      values[c].kind = CellValue::kNumber;
      values[c].number = parseNumber(word);
    } else {
      values[c].kind = CellValue::kText;
      values[c].text = r.values[c];
    }
  }
  AppendRun run;
  if (const int32_t code = run.open(r.file.c_str(), r.table.c_str())) return code;
  return run.append(values.data(), values.size());
}

int32_t runRemove(const Request& r) {
  // The scan notes where the row lies, so that the save copies the rows before it as they stand.
  RemoveRun run;
  if (const int32_t code = run.open(r.file.c_str(), r.table.c_str(), r.row)) return code;
  return run.remove(r.row);
}

}  // namespace

int32_t run(const Request& r) {
  if (r.shortAt == Request::Short::kBeforeLoad) return kMissingWord;
  if (r.shortAt != Request::Short::kNo) return runShort(r);
  switch (r.command) {
    case Request::Command::kSelect:
      return selectRows(r.file.c_str(), r.output.c_str(), r.selection);
    case Request::Command::kRemove:
      return runRemove(r);
    default:
      return runInsert(r);
  }
}

int32_t run(Words& words) { return run(parseRequest(words)); }

int32_t runProcess(int argc, char** argv) {
  // The store reports running out of memory through its codes; what little the front end
  // allocates itself (the command line, the database object) ends the run the same way.
  platform::startTool(kCannotOpen);
  try {
    Words words(commandTail(argc, argv));
    const Request request = parseRequest(words);
    platform::prepareHeapFor(request.file.c_str());
    return run(request);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
