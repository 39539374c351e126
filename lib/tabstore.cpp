// The C API over the store: handles, calls and the rows they hand out. Each call brings its
// handle's database in step with the file under the file's lock (StoredDb::refresh), does its one
// thing through the store's operations and, for a change, saves; the lock goes with the call.
#include "tabstore/tabstore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store/platform.h"
#include "store/query.h"
#include "store/stored_db.h"

struct tabstore {};  // handed out as a token, never as an object: see Registry

namespace {

static_assert(TABSTORE_NUMBER == NUMBER && TABSTORE_TEXT == TEXT);
static_assert(TABSTORE_CANNOT_WRITE == kCannotWrite && TABSTORE_WRONG_TYPE == kWrongType);

struct Handle {
  std::mutex turn;                      // one call at a time
  std::atomic<std::thread::id> busy{};  // the thread whose call holds turn
  bool closed = false;
  bool writable = false;
  std::string path;
  std::unique_ptr<StoredDb> database;
};

// The open handles by token. A token is a number that is never handed out twice, so a closed
// handle, or any pointer that is no handle, is told apart from an open one without touching
// memory that may be gone.
class Registry {
 public:
  tabstore* add(std::shared_ptr<Handle> handle) {
    const std::lock_guard<std::mutex> hold(mutex_);
    next_ += 16;  // never 0, and aligned like an object would be
    handles_.emplace(next_, std::move(handle));
    return reinterpret_cast<tabstore*>(next_);
  }
  std::shared_ptr<Handle> find(const tabstore* token) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = handles_.find(reinterpret_cast<uintptr_t>(token));
    return found == handles_.end() ? nullptr : found->second;
  }
  std::shared_ptr<Handle> take(const tabstore* token) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = handles_.find(reinterpret_cast<uintptr_t>(token));
    if (found == handles_.end()) return nullptr;
    std::shared_ptr<Handle> handle = std::move(found->second);
    handles_.erase(found);
    return handle;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uintptr_t, std::shared_ptr<Handle>> handles_;
  uintptr_t next_ = 0;
};

// Lives as long as the process: a call in another thread may still be running while it exits.
Registry& registry() {
  static Registry* const handles = new Registry;
  return *handles;
}

// One call on a handle: its turn, taken for the call's length. code() is TABSTORE_OK when the
// call may go on.
class Call {
 public:
  explicit Call(const tabstore* token) : handle_(registry().find(token)) {
    // A callback calling on the handle whose call runs it would wait for itself.
    if (!handle_ || handle_->busy.load() == std::this_thread::get_id()) return;
    turn_ = std::unique_lock<std::mutex>(handle_->turn);
    if (handle_->closed) return;
    handle_->busy.store(std::this_thread::get_id());
    code_ = TABSTORE_OK;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    // A change cut short (memory ran out on the way) lets go of the lock, and of what it did.
    if (changing_) database().unlock(false);
    if (code_ == TABSTORE_OK) handle_->busy.store(std::thread::id());
  }

  [[nodiscard]] int code() const { return code_; }
  StoredDb& database() { return *handle_->database; }
  Handle& handle() { return *handle_; }

  // Brings the database in step with the file under its lock: shared for a read, which is let go
  // at once (what is read is the handle's own copy), exclusive for a change, held until finish().
  int begin(bool change) {
    if (change && !handle_->writable) return TABSTORE_CANNOT_WRITE;
    StoredDb& d = database();
    if (d.refresh(handle_->path.c_str(), change) != 1) {
      const int32_t code = d.takeError();
      return code != kNoError ? code : TABSTORE_CANNOT_OPEN;
    }
    if (change) {
      changing_ = true;
    } else {
      d.unlock(true);
    }
    return TABSTORE_OK;
  }

  // Ends a change: code is what it came to; changed: the database in memory was changed, and is
  // therefore the file's only if the change was saved.
  int finish(int code, bool changed) {
    changing_ = false;
    StoredDb& d = database();
    if (code == TABSTORE_OK && changed) {
      d.save(handle_->path.c_str());
      code = d.takeError();
    }
    d.unlock(code == TABSTORE_OK || !changed);
    return code;
  }

 private:
  std::shared_ptr<Handle> handle_;
  std::unique_lock<std::mutex> turn_;
  int code_ = TABSTORE_INVALID_ARGUMENT;
  bool changing_ = false;  // begin(true) took the exclusive lock; finish() lets it go
};

// A value's text as the store takes it, or false: null bytes with a length, a zero byte inside,
// or a length the file cannot hold.
bool usableText(const tabstore_value& value) {
  if (value.length == 0) return true;
  return value.text != nullptr && value.length <= UINT32_MAX &&
         std::memchr(value.text, 0, value.length) == nullptr;
}

bool usableValue(const tabstore_value& value) {
  if (value.type == TABSTORE_NUMBER) return true;
  return value.type == TABSTORE_TEXT && usableText(value);
}

int columnTypeOf(uint32_t stored) { return stored == NUMBER ? TABSTORE_NUMBER : TABSTORE_TEXT; }

tabstore_value deliveredCell(const CellValue& value) {
  tabstore_value cell{};
  switch (value.kind) {
    case CellValue::kNumber:
      cell.type = TABSTORE_NUMBER;
      cell.number = value.number;
      break;
    case CellValue::kText:
      cell.type = TABSTORE_TEXT;
      cell.text = value.text.data();
      cell.length = value.text.size();
      break;
    case CellValue::kMissing:
      cell.type = TABSTORE_MISSING;
      break;
  }
  return cell;
}

// A select's filter: the selection (store/query.h) and the index of its column.
struct Filter {
  Selection selection;
  uint32_t column = 0;
};

// Hands fn the rows of the table that the filter keeps, each as one cell per column, reading each
// row once.
void deliverRows(const table& t, const Filter& filter, tabstore_row_fn fn, void* context) {
  std::vector<tabstore_value> cells(t.cols.ncols);
  uint32_t index = 0;
  bool stopped = false;
  t.forEachRow([&](const RowView& r) {
    if (stopped) return;
    const bool all = filter.selection.kind == Selection::Kind::kAll;
    bool matched = all;
    t.forEachValue(r, [&](uint32_t c, const CellValue& value) {
      cells[c] = deliveredCell(value);
      if (!all && c == filter.column) matched = filter.selection.keeps(value);
    });
    if (matched && fn(context, index, cells.data(), cells.size()) != 0) stopped = true;
    ++index;
  });
}

int selectRows(tabstore* handle, const char* tableName, const char* column,
               const tabstore_value* value, tabstore_row_fn fn, void* context) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  if (tableName == nullptr || fn == nullptr) return TABSTORE_INVALID_ARGUMENT;
  Filter filter;
  if (column != nullptr) {
    if (value == nullptr || !usableValue(*value)) return TABSTORE_INVALID_ARGUMENT;
    Selection& s = filter.selection;
    s.kind = value->type == TABSTORE_TEXT ? Selection::Kind::kText : Selection::Kind::kNumber;
    s.number = value->number;
    s.text.assign(value->text == nullptr ? "" : value->text, value->length);
  }
  if (const int code = call.begin(false)) return code;
  StoredDb& d = call.database();
  d.selectTable(tableName);
  if (const int32_t code = d.takeError()) return code;
  if (column != nullptr) {
    const int32_t found = d.findColumn(column);
    if (const int32_t code = d.takeError()) return code;
    filter.column = static_cast<uint32_t>(found);
    const int want =
        filter.selection.kind == Selection::Kind::kText ? TABSTORE_TEXT : TABSTORE_NUMBER;
    if (columnTypeOf(d.currentTable()->cols.types[filter.column]) != want)
      return TABSTORE_WRONG_TYPE;
  }
  deliverRows(*d.currentTable(), filter, fn, context);
  return TABSTORE_OK;
}

// The store latches 7 when memory runs out, and small allocations on the way throw.
template <typename Fn>
int guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return TABSTORE_CANNOT_ADD_ROW;
  }
}

// A change through a handle: its turn (valid false, an argument that no call takes, gives
// TABSTORE_INVALID_ARGUMENT), the database in step with the file under its exclusive lock, and
// fn(call), which changes the database and ends with call.finish().
template <typename Fn>
int change(tabstore* handle, bool valid, Fn fn) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  if (!valid) return TABSTORE_INVALID_ARGUMENT;
  return guarded([&] {
    if (const int code = call.begin(true)) return code;
    return fn(call);
  });
}

// Makes the named table the one a change works on: TABSTORE_OK, or the code of its absence.
int selectForChange(StoredDb& d, const char* tableName) {
  d.selectTable(tableName);
  return d.takeError();
}

}  // namespace

extern "C" {

const char* tabstore_version(void) { return TABSTORE_LIBRARY_VERSION; }

const char* tabstore_error_text(int code) {
  if (code == TABSTORE_INVALID_ARGUMENT) {
    return "-01 - required argument missing or not valid";
  }
  return errorText(code);
}

int tabstore_open(const char* path, int flags, tabstore** out) {
  if (out == nullptr) return TABSTORE_INVALID_ARGUMENT;
  *out = nullptr;
  if (path == nullptr || (flags & ~(TABSTORE_WRITE | TABSTORE_CREATE)) != 0) {
    return TABSTORE_INVALID_ARGUMENT;
  }
  return guarded([&] {
    auto handle = std::make_shared<Handle>();
    handle->path = platform::absolutePath(path);
    handle->writable = flags != TABSTORE_READ;
    handle->database = std::make_unique<StoredDb>();
    StoredDb& d = *handle->database;
    if ((flags & TABSTORE_CREATE) != 0) {
      // An empty database, put in place only where no file is; one that is there is opened.
      StoredDb empty;
      if (empty.createFile(handle->path.c_str()) == -1) return TABSTORE_CANNOT_WRITE;
    }
    if (d.refresh(handle->path.c_str(), false) != 1) {
      const int32_t code = d.takeError();
      return code != kNoError ? code : TABSTORE_CANNOT_OPEN;
    }
    d.unlock(true);
    *out = registry().add(std::move(handle));
    return TABSTORE_OK;
  });
}

int tabstore_close(tabstore* handle) {
  {
    // Not from its own callback: the running call would go on with a closed handle.
    Call call(handle);
    if (call.code() != TABSTORE_OK) return call.code();
  }
  std::shared_ptr<Handle> taken = registry().take(handle);
  if (!taken) return TABSTORE_INVALID_ARGUMENT;  // closed by another thread meanwhile
  const std::lock_guard<std::mutex> turn(taken->turn);
  taken->closed = true;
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
    if (const int code = selectForChange(d, tableName)) return call.finish(code, false);
    table& t = *d.currentForChange();
    if (count > t.cols.ncols) return call.finish(TABSTORE_NO_SUCH_COLUMN, false);
    for (size_t c = 0; c < count; ++c) {
      if (values[c].type != columnTypeOf(t.cols.types[c])) {
        return call.finish(TABSTORE_WRONG_TYPE, false);
      }
    }
    const uint32_t index = t.nrows;
    d.addRow();
    if (const int32_t code = d.takeError()) return call.finish(code, true);
    // A new row is an object of its own: it is set without building the table's other rows.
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
  });
}

int tabstore_remove(tabstore* handle, const char* tableName, uint32_t index) {
  return change(handle, tableName != nullptr, [&](Call& call) {
    StoredDb& d = call.database();
    if (const int code = selectForChange(d, tableName)) return call.finish(code, false);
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
    d.addTable(name);
    if (const int32_t code = d.takeError()) return call.finish(code, true);
    for (size_t i = 0; i < count; ++i) {
      d.addColumn(columns[i].name, static_cast<uint32_t>(columns[i].type));
      if (const int32_t code = d.takeError()) return call.finish(code, true);
    }
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_drop_table(tabstore* handle, const char* name) {
  return change(handle, name != nullptr, [&](Call& call) {
    StoredDb& d = call.database();
    d.removeTable(name);
    if (const int32_t code = d.takeError()) return call.finish(code, true);
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_add_column(tabstore* handle, const char* tableName, const char* column, int type) {
  return change(handle, tableName != nullptr && column != nullptr, [&](Call& call) {
    StoredDb& d = call.database();
    if (const int code = selectForChange(d, tableName)) return call.finish(code, false);
    d.addColumn(column, static_cast<uint32_t>(type));
    if (const int32_t code = d.takeError()) return call.finish(code, true);
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_drop_column(tabstore* handle, const char* tableName, const char* column) {
  return change(handle, tableName != nullptr && column != nullptr, [&](Call& call) {
    StoredDb& d = call.database();
    if (const int code = selectForChange(d, tableName)) return call.finish(code, false);
    d.removeColumn(column);
    if (const int32_t code = d.takeError()) return call.finish(code, true);
    return call.finish(TABSTORE_OK, true);
  });
}

int tabstore_tables(tabstore* handle, tabstore_table_fn fn, void* context) {
  Call call(handle);
  if (call.code() != TABSTORE_OK) return call.code();
  if (fn == nullptr) return TABSTORE_INVALID_ARGUMENT;
  return guarded([&] {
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
  });
}

}  // extern "C"

extern "C" {
// Placeholders until the calls of 1.1 are built.
int tabstore_busy_timeout(tabstore*, int) { return TABSTORE_INVALID_ARGUMENT; }
const char* tabstore_errmsg(tabstore*) { return "not an error"; }
int tabstore_begin(tabstore*) { return TABSTORE_INVALID_ARGUMENT; }
int tabstore_commit(tabstore*) { return TABSTORE_INVALID_ARGUMENT; }
int tabstore_rollback(tabstore*) { return TABSTORE_INVALID_ARGUMENT; }
int tabstore_in_transaction(tabstore*) { return 0; }
int tabstore_prepare(tabstore*, const char*, const char*, int, const tabstore_value*, uint64_t,
                     tabstore_cursor** cursor) {
  if (cursor != nullptr) *cursor = nullptr;
  return TABSTORE_INVALID_ARGUMENT;
}
int tabstore_step(tabstore_cursor*) { return TABSTORE_INVALID_ARGUMENT; }
const tabstore_value* tabstore_cursor_cells(tabstore_cursor*, size_t* count) {
  if (count != nullptr) *count = 0;
  return nullptr;
}
uint32_t tabstore_cursor_index(tabstore_cursor*) { return UINT32_MAX; }
int tabstore_finalize(tabstore_cursor*) { return TABSTORE_INVALID_ARGUMENT; }
}
