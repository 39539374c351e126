// Cursors: a query's rows one step at a time. Outside a transaction a cursor checks the whole file
// first, as every run does, then reads its table's rows from the file a block at a time under the
// file's shared lock, so that its memory is a block whatever the table's size; inside a
// transaction (or where an interrupted save was undone in memory only) it steps through the
// handle's own rows.
#include "lib/cursor.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "lib/filter.h"
#include "store/format.h"
#include "store/platform.h"
#include "store/rows.h"
#include "store/table.h"

struct tabstore_cursor {};  // handed out as a token, never as an object: see Registry

int readFile(Call& call, FileRead& read, bool& inMemory) {
  inMemory = false;
  Handle& h = call.handle();
  const platform::Fault locked = read.file.lock(h.path.c_str(), false, h.busyMs);
  if (locked == platform::Fault::kBusy) {
    call.about.waitedMs = h.busyMs == kUsualLockWait ? kLockWaitMs : h.busyMs;
    return call.fail(TABSTORE_BUSY);
  }
  if (locked != platform::Fault::kNone) {
    return call.fail(TABSTORE_CANNOT_OPEN, whyUnopened(h.path));
  }
  if (read.file.open(read.opened) != kNoError) {
    const std::string& problem = read.file.problem();
    return call.fail(TABSTORE_CANNOT_OPEN, problem.empty() ? whyUnopened(h.path) : problem);
  }
  if (read.opened.inMemory) {
    inMemory = true;
    read.file.unlock();
    return TABSTORE_OK;
  }
  if (h.checked && h.checked->stamp.unchanged(read.opened.info)) {
    read.scan = h.checked;
    return TABSTORE_OK;
  }
  h.checked.reset();
  auto scan = std::make_shared<FileScan>();
  const int32_t code = scan->run(read.opened.file, read.opened.info);
  if (code == kNotADatabase) {
    return call.fail(code, scan->failure + " (at byte " + std::to_string(scan->failedAt) + ")");
  }
  if (code != kNoError) return call.fail(code);
  read.scan = scan;
  h.checked = std::move(scan);
  return TABSTORE_OK;
}

namespace {

// Where a cursor reads rows from the file: up to this many bytes at a time, more only for a row
// that is longer.
constexpr size_t kCursorBlock = size_t{256} << 10;

}  // namespace

struct Cursor {
  enum class Mode : uint8_t { kFresh, kFile, kMemory, kDone };

  std::shared_ptr<Handle> handle;
  std::string tableName;
  Filter filter;
  uint64_t limit = 0;  // 0: none
  uint64_t given = 0;
  Mode mode = Mode::kFresh;

  // The row the cursor is on.
  bool onRow = false;
  uint32_t index = UINT32_MAX;
  std::vector<tabstore_value> cells;
  uint32_t next = 0;  // the index of the next row to look at

  // Reading the file: the scan's tables, where the next row lies, the rows left, the block read.
  std::unique_ptr<FileRead> read;
  const table* columns = nullptr;  // the table's header in read->scan.model
  uint64_t at = 0;
  uint64_t end = 0;
  uint32_t left = 0;
  std::unique_ptr<char[]> block;
  size_t blockSize = 0;
  uint64_t blockAt = 0;
  size_t blockLength = 0;

  // Stepping through the handle's rows in memory: each row's object or record, found again when
  // the handle's database changed (generation).
  struct Ref {
    const void* at;
    bool object;
  };
  std::vector<Ref> refs;
  uint64_t generation = 0;

  int step(Call& call);
  // Lets go of the file and ends the cursor: it gives no more rows.
  void release() {
    if (read && mode == Mode::kFile) --handle->fileCursors;
    read.reset();
    block.reset();
    blockSize = blockLength = 0;
    refs.clear();
    refs.shrink_to_fit();
    mode = Mode::kDone;
    onRow = false;
    index = UINT32_MAX;
  }

 private:
  int start(Call& call);
  int startMemory(Call& call);
  int stepFile(Call& call);
  int stepMemory(Call& call);
  // Counts the row just looked at: true, the cursor on it, when the filter kept it.
  bool land(bool kept) {
    const uint32_t here = next++;
    if (!kept) return false;
    index = here;
    onRow = true;
    return true;
  }
  // The row at view as cells, and whether the filter keeps it.
  bool take(const table& t, const RowView& view);
  // Makes the bytes [at, at + n) readable in the block.
  bool fill(uint64_t n);
};

namespace {

Registry<Cursor, tabstore_cursor>& cursors() {
  static auto* const registry = new Registry<Cursor, tabstore_cursor>(kCursorRegistry);
  return *registry;
}

}  // namespace

bool Cursor::take(const table& t, const RowView& view) {
  cells.resize(t.cols.ncols);
  bool kept = filter.all;
  t.forEachValue(view, [&](uint32_t c, const CellValue& value) {
    cells[c] = deliveredCell(value);
    if (!filter.all && c == filter.column) kept = filter.keeps(value);
  });
  return kept;
}

int Cursor::start(Call& call) {
  call.about.table = tableName;
  if (handle->inTransaction) return startMemory(call);
  auto reading = std::make_unique<FileRead>();
  bool inMemory = false;
  if (const int code = readFile(call, *reading, inMemory)) return code;
  if (inMemory) return startMemory(call);
  // The scan is shared with the handle's other cursors, which take turns with this one.
  FileScan& scan = *reading->scan;
  const int32_t found = scan.model.indexOfTable(tableName.c_str());
  if (found < 0 || static_cast<size_t>(found) >= scan.spans.size()) {
    return call.fail(TABSTORE_NO_SUCH_TABLE);
  }
  const auto place = static_cast<uint32_t>(found);
  scan.model.selectTableAt(place);
  if (const int code = placeFilter(scan.model, filter, call.about)) return call.fail(code);
  columns = scan.model.currentTable();
  at = scan.spans[place].begin;
  end = scan.spans[place].end;
  left = scan.counts[place];
  read = std::move(reading);
  ++handle->fileCursors;
  mode = Mode::kFile;
  return TABSTORE_OK;
}

int Cursor::startMemory(Call& call) {
  if (const int code = call.begin(false)) return code;
  generation = handle->generation - 1;  // found at the first step
  mode = Mode::kMemory;
  return TABSTORE_OK;
}

bool Cursor::fill(uint64_t n) {
  if (at >= blockAt && at + n <= blockAt + blockLength) return true;
  const uint64_t want = std::max<uint64_t>(n, std::min<uint64_t>(kCursorBlock, end - at));
  if (want > blockSize) {
    block.reset(new (std::nothrow) char[want]);
    blockSize = block ? want : 0;
    if (!block) return false;
  }
  blockAt = at;
  blockLength = static_cast<size_t>(std::min<uint64_t>(blockSize, end - at));
  return read->opened.file.readAt(at, block.get(), blockLength);
}

int Cursor::stepFile(Call& call) {
  while (left > 0) {
    uint64_t n = kRowHeader;
    for (;;) {
      if (at + n > end) {
        // The scan passed these rows: the file was changed by a program that ignored its lock.
        return call.fail(TABSTORE_NOT_A_DATABASE, "it changed while it was read");
      }
      if (!fill(n)) {
        return call.fail(TABSTORE_CANNOT_OPEN, block ? platform::lastSystemError().reason
                                                     : std::string("memory ran out"));
      }
      const char* p = block.get() + (at - blockAt);
      if (rowExtent(p, block.get() + blockLength, n)) break;
      if (blockAt + blockLength >= end) {
        return call.fail(TABSTORE_NOT_A_DATABASE, "it changed while it was read");
      }
      blockLength = 0;  // read again from the row's start, n bytes at least
    }
    const RowRecord record(block.get() + (at - blockAt));
    const bool kept = take(*columns, RowView(record));
    at += n;
    --left;
    if (land(kept)) return TABSTORE_ROW;
  }
  return TABSTORE_DONE;
}

int Cursor::stepMemory(Call& call) {
  Handle& h = *handle;
  StoredDb& d = call.database();
  if (generation != h.generation) {
    // The database changed, or was read again: the rows are found again and the cursor goes on
    // at the same place.
    generation = h.generation;
    refs.clear();
    d.selectTable(tableName.c_str());
    if (const int32_t code = d.takeError()) return call.fail(code);
    if (const int code = placeFilter(d, filter, call.about)) return call.fail(code);
    d.currentTable()->forEachRow([&](const RowView& r) {
      refs.push_back(r.isObject() ? Ref{&r.object(), true} : Ref{r.record().begin(), false});
    });
  }
  const table& t = *d.currentTable();
  while (next < refs.size()) {
    const Ref ref = refs[next];
    const bool kept = ref.object ? take(t, RowView(*static_cast<const row*>(ref.at)))
                                 : take(t, RowView(RowRecord(static_cast<const char*>(ref.at))));
    if (land(kept)) return TABSTORE_ROW;
  }
  return TABSTORE_DONE;
}

int Cursor::step(Call& call) {
  onRow = false;
  index = UINT32_MAX;
  if (mode == Mode::kDone) return TABSTORE_DONE;
  if (limit != 0 && given >= limit) {
    release();
    return TABSTORE_DONE;
  }
  int code = TABSTORE_OK;
  if (mode == Mode::kFresh) code = start(call);
  if (code == TABSTORE_OK) code = mode == Mode::kFile ? stepFile(call) : stepMemory(call);
  if (code == TABSTORE_ROW) {
    ++given;
    return code;
  }
  // The end, or a failure: either way the cursor lets go of the file and gives no more rows.
  release();
  return code;
}

void closeCursors(Handle& handle) {
  for (const std::weak_ptr<Cursor>& weak : handle.cursors) {
    if (const std::shared_ptr<Cursor> cursor = weak.lock()) cursor->release();
  }
  handle.cursors.clear();
}

extern "C" {

int tabstore_prepare(tabstore* handle, const char* tableName, const char* column, int op,
                     const tabstore_value* value, uint64_t limit, tabstore_cursor** out) {
  if (out == nullptr) return TABSTORE_INVALID_ARGUMENT;
  *out = nullptr;
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  if (tableName == nullptr) return call.fail(TABSTORE_INVALID_ARGUMENT, "no table named");
  return call.fail(guarded([&] {
    auto cursor = std::make_shared<Cursor>();
    cursor->handle = call.share();
    cursor->tableName = tableName;
    cursor->limit = limit;
    if (const int code = makeFilter(column, op, value, cursor->filter, call.about)) return code;
    std::vector<std::weak_ptr<Cursor>>& live = call.handle().cursors;
    live.erase(std::remove_if(live.begin(), live.end(),
                              [](const std::weak_ptr<Cursor>& c) { return c.expired(); }),
               live.end());
    live.push_back(cursor);
    *out = cursors().add(std::move(cursor));
    return TABSTORE_OK;
  }));
}

int tabstore_step(tabstore_cursor* token) {
  // A cursor is stepped by one thread at a time, and its finalize is one of its uses: it stays
  // while it steps, and so does its handle, which it shares.
  Cursor* const cursor = cursors().peek(token);
  if (cursor == nullptr) return TABSTORE_INVALID_ARGUMENT;
  Call call(cursor->handle.get());
  if (call.code() != TABSTORE_OK) return call.code();
  const int code = guarded([&] { return cursor->step(call); });
  if (code == TABSTORE_CANNOT_ADD_ROW) cursor->release();
  return code == TABSTORE_ROW || code == TABSTORE_DONE ? code : call.fail(code);
}

// The accessors read what the last step left: a cursor is used by one thread at a time, as the
// rows it gives are, so no step or finalize runs meanwhile.
const tabstore_value* tabstore_cursor_cells(tabstore_cursor* token, size_t* count) {
  const Cursor* cursor = cursors().peek(token);
  const bool on = cursor && cursor->onRow;
  if (count != nullptr) *count = on ? cursor->cells.size() : 0;
  return on ? cursor->cells.data() : nullptr;
}

uint32_t tabstore_cursor_index(tabstore_cursor* token) {
  const Cursor* cursor = cursors().peek(token);
  return cursor && cursor->onRow ? cursor->index : UINT32_MAX;
}

int tabstore_finalize(tabstore_cursor* token) {
  const std::shared_ptr<Cursor> cursor = cursors().find(token);
  if (!cursor) return TABSTORE_INVALID_ARGUMENT;
  {
    Call call(cursor->handle.get());
    // A closed handle ended its cursors already; a callback of the handle's own call may not.
    if (call.code() == TABSTORE_OK) {
      cursor->release();
    } else if (!cursor->handle->closed) {
      return call.code();
    }
  }
  return cursors().take(token) ? TABSTORE_OK : TABSTORE_INVALID_ARGUMENT;
}

}  // extern "C"
