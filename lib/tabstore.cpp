// The C API over the store: handles, the calls of one change or read each, and transactions.
// Each call brings its handle's database in step with the file under the file's lock
// (lib/handle.h), does its one thing through the store's operations and, for a change, saves,
// unless a transaction holds the lock and saves at its commit. Cursors are in lib/cursor.cpp.
#include "tabstore/tabstore.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lib/cursor.h"
#include "lib/filter.h"
#include "lib/handle.h"
#include "lib/messages.h"
#include "store/db_file.h"
#include "store/file_scan.h"
#include "store/platform.h"
#include "store/query.h"
#include "store/stored_db.h"

struct tabstore {};  // handed out as a token, never as an object: see Registry

namespace {

static_assert(TABSTORE_NUMBER == NUMBER && TABSTORE_TEXT == TEXT);
static_assert(TABSTORE_CANNOT_WRITE == kCannotWrite && TABSTORE_WRONG_TYPE == kWrongType);

// What this thread's last tabstore_open that failed said (tabstore_errmsg(NULL)).
thread_local std::string openMessage = kNotAnError;

// Hands fn the rows of the table that the filter keeps, each as one cell per column, reading each
// row once.
void deliverRows(const table& t, const Filter& filter, tabstore_row_fn fn, void* context) {
  std::vector<tabstore_value> cells(t.cols.ncols);
  uint32_t index = 0;
  bool stopped = false;
  t.forEachRow([&](const RowView& r) {
    if (stopped) return;
    bool matched = filter.all;
    t.forEachValue(r, [&](uint32_t c, const CellValue& value) {
      cells[c] = deliveredCell(value);
      if (!filter.all && c == filter.column) matched = filter.keeps(value);
    });
    if (matched && fn(context, index, cells.data(), cells.size()) != 0) stopped = true;
    ++index;
  });
}

int selectRows(tabstore* handle, const char* tableName, const char* column,
               const tabstore_value* value, tabstore_row_fn fn, void* context) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  if (tableName == nullptr || fn == nullptr) return call.fail(TABSTORE_INVALID_ARGUMENT);
  call.about.table = tableName;
  Filter filter;
  if (const int code = makeFilter(column, TABSTORE_MATCH, value, filter, call.about)) {
    return call.fail(code);
  }
  if (const int code = call.begin(false)) return code;
  StoredDb& d = call.database();
  d.selectTable(tableName);
  if (const int32_t code = d.takeError()) return call.fail(code);
  if (const int code = placeFilter(d, filter, call.about)) return call.fail(code);
  deliverRows(*d.currentTable(), filter, fn, context);
  return TABSTORE_OK;
}

// A change through a handle: its turn (valid false, an argument that no call takes, gives
// TABSTORE_INVALID_ARGUMENT), the database in step with the file under its exclusive lock, and
// fn(call), which changes the database and ends with call.finish().
template <typename Fn>
int change(tabstore* handle, bool valid, Fn fn) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  if (!valid) return call.fail(TABSTORE_INVALID_ARGUMENT);
  const int code = guarded([&] {
    if (const int begun = call.begin(true)) return begun;
    return fn(call);
  });
  return call.fail(code);
}

// Makes the named table the one a change works on: TABSTORE_OK, or the code of its absence.
int selectForChange(Call& call, const char* tableName) {
  call.about.table = tableName;
  StoredDb& d = call.database();
  d.selectTable(tableName);
  return d.takeError();
}

// The text of a value's type, for a message.
const char* typeName(int type) { return type == TABSTORE_NUMBER ? "number" : "text"; }

// Checks the file a handle opens as a run would read it, a block at a time, and keeps nothing of
// it: the handle reads it into memory only when a call needs it so.
int checkOpened(Call& call) {
  FileRead read;
  bool inMemory = false;
  if (const int code = readFile(call, read, inMemory)) return code;
  if (!inMemory) return TABSTORE_OK;
  // An interrupted save undone in memory only: the handle holds the database it read.
  StoredDb& d = call.database();
  if (d.refresh(call.handle().path.c_str(), false) != 1) return refreshFailure(call, d, false);
  d.unlock(true);
  return TABSTORE_OK;
}

}  // namespace

extern "C" {

const char* tabstore_version(void) { return TABSTORE_LIBRARY_VERSION; }

const char* tabstore_error_text(int code) {
  if (code == TABSTORE_INVALID_ARGUMENT) {
    return "-01 - required argument missing or not valid";
  }
  if (code == TABSTORE_BUSY) return "018 - database is locked";
  return errorText(code);
}

const char* tabstore_errmsg(tabstore* handle) {
  if (handle == nullptr) return openMessage.c_str();
  const std::shared_ptr<Handle> h = handles().find(handle);
  if (!h) return "not a handle: closed, or never opened";
  return h->message.c_str();
}

int tabstore_busy_timeout(tabstore* handle, int ms) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  if (ms < 0) return call.fail(TABSTORE_INVALID_ARGUMENT, "a wait of less than 0 ms");
  call.handle().busyMs = static_cast<uint32_t>(ms);
  return TABSTORE_OK;
}

int tabstore_open(const char* path, int flags, tabstore** out) {
  return tabstore_open_with_timeout(path, flags, -1, out);
}

int tabstore_open_with_timeout(const char* path, int flags, int ms, tabstore** out) {
  openMessage = kNotAnError;
  if (out == nullptr) return TABSTORE_INVALID_ARGUMENT;
  *out = nullptr;
  if (path == nullptr || (flags & ~(TABSTORE_WRITE | TABSTORE_CREATE)) != 0) {
    openMessage = path == nullptr ? "no path" : "unknown flags " + std::to_string(flags);
    return TABSTORE_INVALID_ARGUMENT;
  }
  return guarded([&] {
    auto handle = std::make_shared<Handle>();
    // -1: tabstore_open's usual wait.
    if (ms >= 0) handle->busyMs = static_cast<uint32_t>(ms);
    handle->path = platform::absolutePath(path);
    handle->writable = flags != TABSTORE_READ;
    handle->database = std::make_unique<StoredDb>();
    if ((flags & TABSTORE_CREATE) != 0) {
      // An empty database, put in place only where no file is; one that is there is opened.
      StoredDb empty;
      platform::clearSystemError();
      if (empty.createFile(handle->path.c_str()) == -1) {
        const std::string reason = platform::lastSystemError().reason;
        openMessage = "cannot make " + handle->path + (reason.empty() ? "" : ": " + reason);
        return TABSTORE_CANNOT_WRITE;
      }
    }
    int code = TABSTORE_OK;
    {
      Call call(handle.get());
      code = call.code() != TABSTORE_OK ? call.code() : checkOpened(call);
      if (code != TABSTORE_OK) openMessage = handle->message;
    }
    if (code == TABSTORE_OK) *out = handles().add(std::move(handle));
    return code;
  });
}

int tabstore_close(tabstore* handle) {
  {
    // Not from its own callback: the running call would go on with a closed handle.
    Call call(handle);
    if (call.code() != TABSTORE_OK) return call.code();
  }
  std::shared_ptr<Handle> taken = handles().take(handle);
  if (!taken) return TABSTORE_INVALID_ARGUMENT;  // closed by another thread meanwhile
  const std::lock_guard<std::mutex> turn(taken->turn);
  taken->closed = true;
  closeCursors(*taken);
  // An open transaction is forgotten: the file was never changed by it.
  if (taken->inTransaction) taken->database->unlock(false);
  taken->inTransaction = false;
  taken->database.reset();
  return TABSTORE_OK;
}

int tabstore_select(tabstore* handle, const char* tableName, tabstore_row_fn fn, void* context) {
  return guarded([&] { return selectRows(handle, tableName, nullptr, nullptr, fn, context); });
}

int tabstore_select_where(tabstore* handle, const char* tableName, const char* column,
                          const tabstore_value* value, tabstore_row_fn fn, void* context) {
  if (column == nullptr) return TABSTORE_INVALID_ARGUMENT;
  return guarded([&] { return selectRows(handle, tableName, column, value, fn, context); });
}

int tabstore_insert(tabstore* handle, const char* tableName, const tabstore_value* values,
                    size_t count) {
  const bool valid = tableName != nullptr && (values != nullptr || count == 0) &&
                     std::all_of(values, values + count, usableValue);
  return change(handle, valid, [&](Call& call) {
    StoredDb& d = call.database();
    if (const int code = selectForChange(call, tableName)) return call.finish(code, false);
    table& t = *d.currentForChange();
    if (count > t.cols.ncols) {
      call.about.values = static_cast<int64_t>(count);
      call.about.columns = t.cols.ncols;
      return call.finish(TABSTORE_NO_SUCH_COLUMN, false);
    }
    for (size_t c = 0; c < count; ++c) {
      const int want = columnTypeOf(t.cols.types[c]);
      if (values[c].type != want) {
        call.about.reason = "value " + std::to_string(c) + " is a " + typeName(values[c].type) +
                            ", but column " + quoted(t.cols.names[c].view()) + " of table " +
                            quoted(tableName) + " holds " + typeName(want) + "s";
        return call.finish(TABSTORE_WRONG_TYPE, false);
      }
    }
    if (!call.handle().inTransaction) {
      // A row of its own is an object: after the save the handle keeps what it holds, and the
      // next insert appends to it without reading the file again.
      const uint32_t index = t.nrows;
      d.addRow();
      if (const int32_t code = d.takeError()) return call.finish(code, true);
      for (size_t c = 0; c < count; ++c) {
        unit* cell = t.cellForChange(index, static_cast<uint32_t>(c));
        if (cell == nullptr) return call.finish(TABSTORE_CANNOT_ADD_ROW, true);
        if (values[c].type == TABSTORE_NUMBER) {
          cell->number = values[c].number;
        } else if (!cell->text.assign(values[c].text, static_cast<uint32_t>(values[c].length))) {
          return call.finish(TABSTORE_CANNOT_ADD_ROW, true);
        }
      }
      return call.finish(TABSTORE_OK, true);
    }
    // In a transaction the row is kept as its record, as an import's rows are: no object per row
    // (whose array grows by one each time), so that a transaction of many inserts costs their
    // bytes.
    std::vector<CellValue> cells(t.cols.ncols);
    for (uint32_t c = 0; c < t.cols.ncols; ++c) {
      CellValue& cell = cells[c];
      cell.kind = t.cols.types[c] == NUMBER ? CellValue::kNumber : CellValue::kText;
      if (c >= count) continue;
      cell.number = values[c].number;
      if (values[c].length != 0) cell.text = std::string_view(values[c].text, values[c].length);
    }
    if (!t.appendRow(cells.data(), t.cols.ncols)) {
      return call.finish(TABSTORE_CANNOT_ADD_ROW, false);
    }
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_remove(tabstore* handle, const char* tableName, uint32_t index) {
  return change(handle, tableName != nullptr, [&](Call& call) {
    StoredDb& d = call.database();
    if (const int code = selectForChange(call, tableName)) return call.finish(code, false);
    call.about.row = index;
    call.about.rows = d.currentTable()->nrows;
    d.removeRow(index);
    // Refused (8), or memory ran out with the table as it was (7): nothing changed either way.
    if (const int32_t code = d.takeError()) return call.finish(code, false);
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_add_table(tabstore* handle, const char* name, const tabstore_column* columns,
                       size_t count) {
  const bool valid = name != nullptr && (columns != nullptr || count == 0) &&
                     std::all_of(columns, columns + count,
                                 [](const tabstore_column& c) { return c.name != nullptr; });
  return change(handle, valid, [&](Call& call) {
    StoredDb& d = call.database();
    call.about.table = name;
    d.addTable(name);
    // Each operation refuses before it changes anything.
    if (const int32_t code = d.takeError()) return call.finish(code, false);
    for (size_t i = 0; i < count; ++i) {
      d.addColumn(columns[i].name, static_cast<uint32_t>(columns[i].type));
      if (const int32_t code = d.takeError()) {
        call.about.column = columns[i].name;
        // The table goes again, so that the call changed nothing.
        d.removeTable(name);
        const bool undone = d.takeError() == kNoError;
        return call.finish(code, !undone);
      }
    }
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_drop_table(tabstore* handle, const char* name) {
  return change(handle, name != nullptr, [&](Call& call) {
    StoredDb& d = call.database();
    call.about.table = name;
    d.removeTable(name);
    if (const int32_t code = d.takeError()) return call.finish(code, false);
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_add_column(tabstore* handle, const char* tableName, const char* column, int type) {
  return change(handle, tableName != nullptr && column != nullptr, [&](Call& call) {
    StoredDb& d = call.database();
    if (const int code = selectForChange(call, tableName)) return call.finish(code, false);
    call.about.column = column;
    d.addColumn(column, static_cast<uint32_t>(type));
    if (const int32_t code = d.takeError()) return call.finish(code, false);
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_drop_column(tabstore* handle, const char* tableName, const char* column) {
  return change(handle, tableName != nullptr && column != nullptr, [&](Call& call) {
    StoredDb& d = call.database();
    if (const int code = selectForChange(call, tableName)) return call.finish(code, false);
    call.about.column = column;
    d.removeColumn(column);
    if (const int32_t code = d.takeError()) return call.finish(code, false);
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_tables(tabstore* handle, tabstore_table_fn fn, void* context) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  if (fn == nullptr) return call.fail(TABSTORE_INVALID_ARGUMENT);
  return call.fail(guarded([&] {
    if (const int code = call.begin(false)) return code;
    const StoredDb& d = call.database();
    std::vector<tabstore_column> columns;
    for (uint32_t i = 0; i < d.tableCount(); ++i) {
      const table& t = d.tableAt(i);
      columns.resize(t.cols.ncols);
      for (uint32_t c = 0; c < t.cols.ncols; ++c) {
        columns[c] = tabstore_column{t.cols.names[c].chars(), columnTypeOf(t.cols.types[c])};
      }
      if (fn(context, t.name.chars(), columns.data(), columns.size(), t.nrows) != 0) break;
    }
    return TABSTORE_OK;
  }));
}

// --- transactions ------------------------------------------------------------------------------

int tabstore_begin(tabstore* handle) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  Handle& h = call.handle();
  if (h.inTransaction) {
    return call.fail(TABSTORE_INVALID_ARGUMENT, "a transaction of this handle is open already");
  }
  return call.fail(guarded([&] {
    if (const int code = call.begin(true)) return code;
    // The exclusive lock stays until the commit or the rollback.
    call.keepLock();
    h.inTransaction = true;
    h.transactionChanged = false;
    h.doomed = TABSTORE_OK;
    return TABSTORE_OK;
  }));
}

int tabstore_commit(tabstore* handle) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  Handle& h = call.handle();
  if (!h.inTransaction) return call.fail(TABSTORE_INVALID_ARGUMENT, "no transaction is open");
  StoredDb& d = call.database();
  h.inTransaction = false;
  if (h.doomed != TABSTORE_OK) {
    // A change failed half done: nothing of the transaction is kept.
    d.unlock(false);
    ++h.generation;
    call.about.reason = "a change of the transaction failed half done; none of it was saved";
    return call.fail(h.doomed);
  }
  if (!h.transactionChanged) {
    d.unlock(true);
    return TABSTORE_OK;
  }
  // The transaction's changes end as one change outside it: saved, and the lock let go.
  return call.finish(TABSTORE_OK, true);
}

int tabstore_rollback(tabstore* handle) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  Handle& h = call.handle();
  if (!h.inTransaction) return call.fail(TABSTORE_INVALID_ARGUMENT, "no transaction is open");
  h.inTransaction = false;
  ++h.generation;
  // What the handle holds is forgotten; the next call reads the file again.
  call.database().unlock(!h.transactionChanged && h.doomed == TABSTORE_OK);
  return TABSTORE_OK;
}

int tabstore_in_transaction(tabstore* handle) {
  const std::shared_ptr<Handle> h = handles().find(handle);
  if (!h) return 0;
  // From a callback of the handle's own call, whose thread holds the turn already.
  if (h->busy.load() == std::this_thread::get_id()) return h->inTransaction ? 1 : 0;
  const std::lock_guard<std::mutex> turn(h->turn);
  return h->inTransaction ? 1 : 0;
}

}  // extern "C"
