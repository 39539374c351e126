// The database object, its file format and the error latch.
#include "store/Db.h"

#include <new>
#include <utility>

#include "store/coding.h"
#include "store/durable.h"
#include "store/platform.h"

namespace {

constexpr const char* kErrorTexts[] = {
    "000 - no error",
    "001 - unable to add table: invalid name",
    "002 - unable to remove table: table does not exist",
    "003 - no current table",
    "004 - unable to add column",
    "005 - unable to remove column: column does not exist",
    "006 - unable to find column: column does not exist",
    "007 - unable to add row",
    "008 - unable to remove row: row does not exist",
    "009 - unable to open file for writing",
    "010 - not a valid database file",
    "011 - unable to open file: file may not exist",
    "012 - table does not exist",
    "013 - unable to get type: column does not exist",
    "014 - row does not exist",
    "015 - column does not exist",
    "016 - invalid column name",
    "017 - wrong variable type used",
};

// The smallest records a count can promise: a claim of n records needs n times this many bytes
// still unread, which bounds every allocation by the size of the file.
constexpr uint64_t kMinTableRecord = 4 + 4 + 2 + 4;  // tag, name length, column count, row count
constexpr uint64_t kMinColumnRecord = 4 + 4;         // type, name length
constexpr uint64_t kMinRowRecord = 4 + 4;            // id, cell count
constexpr uint64_t kMinCellRecord = 4 + 4;           // type, text length

// An array of n default-made elements, or none for n = 0; null also when memory runs out.
template <typename T>
std::unique_ptr<T[]> makeArray(uint32_t n) {
  if (n == 0) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

const char* errorText(int32_t code) {
  if (code < 0 || code > kWrongType) return "Error reporting system error.";
  return kErrorTexts[code];
}

const char* errorMessage(int32_t code) {
  const char* text = errorText(code);
  // Every numbered text begins "NNN - ".
  return code < 0 || code > kWrongType ? text : text + 6;
}

// --- unit -----------------------------------------------------------------------------------

void unit::writeRecord(Writer& out) const {
  out.putFixed32(type);
  if (type == NUMBER) {
    out.putDouble(number);
  } else {
    out.putText(text);
  }
}

bool unit::readRecord(Reader& in) {
  if (!in.getFixed32(type)) return false;
  return type == NUMBER ? in.getDouble(number) : in.getText(text);
}

// --- coldef ---------------------------------------------------------------------------------

void coldef::writeRecord(Writer& out) const {
  out.putFixed16(static_cast<uint16_t>(ncols));
  for (uint32_t i = 0; i < ncols; ++i) {
    out.putFixed32(types[i]);
    out.putText(names[i]);
  }
}

bool coldef::readRecord(Reader& in) {
  uint16_t n;
  if (!in.getFixed16(n) || n * kMinColumnRecord > in.remaining()) return false;
  names = makeArray<HString>(n);
  types = makeArray<uint32_t>(n);
  if (n > 0 && (!names || !types)) return in.outOfMemory();
  ncols = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (!in.getFixed32(types[i]) || !in.getText(names[i])) return false;
  }
  return true;
}

// --- row ------------------------------------------------------------------------------------

row::row(const coldef& cols, uint32_t rowId) : id(rowId), ncells(cols.ncols) {
  if (ncells == 0) return;
  cells.reset(new unit[ncells]);
  for (uint32_t i = 0; i < ncells; ++i) cells[i].type = cols.types[i];
}

void row::writeRecord(Writer& out) const {
  out.putFixed32(id);
  out.putFixed32(ncells);
  for (uint32_t i = 0; i < ncells; ++i) cells[i].writeRecord(out);
}

bool row::readRecord(Reader& in) {
  uint32_t n;
  if (!in.getFixed32(id) || !in.getFixed32(n) || n * kMinCellRecord > in.remaining()) return false;
  cells = makeArray<unit>(n);
  if (n > 0 && !cells) return in.outOfMemory();
  ncells = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (!cells[i].readRecord(in)) return false;
  }
  return true;
}

// --- table ----------------------------------------------------------------------------------

table::table() : name("UnNamed") {}

void table::writeRecord(Writer& out) const {
  out.putFixed32(tag);
  out.putText(name);
  cols.writeRecord(out);
  out.putFixed32(nrows);
  for (uint32_t i = 0; i < nrows; ++i) rows[i].writeRecord(out);
}

bool table::readRecord(Reader& in) {
  uint32_t n;
  if (!in.getFixed32(tag) || !in.getText(name) || !cols.readRecord(in) || !in.getFixed32(n) ||
      n * kMinRowRecord > in.remaining()) {
    return false;
  }
  rows = makeArray<row>(n);
  if (n > 0 && !rows) return in.outOfMemory();
  nrows = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (!rows[i].readRecord(in)) return false;
  }
  return true;
}

namespace {

// Gives a new row one cell per column, each of its column's type; false when memory runs out.
bool fillRow(row& r, const coldef& cols, uint32_t id) {
  r.id = id;
  r.ncells = cols.ncols;
  if (cols.ncols == 0) return true;
  r.cells.reset(new (std::nothrow) unit[cols.ncols]);
  if (!r.cells) return false;
  for (uint32_t i = 0; i < cols.ncols; ++i) r.cells[i].type = cols.types[i];
  return true;
}

}  // namespace

bool table::addRows(uint32_t n) {
  if (n == 0) return true;
  if (n > UINT32_MAX - nrows) return false;
  const uint32_t total = nrows + n;
  std::unique_ptr<row[]> grown(new (std::nothrow) row[total]);
  if (!grown) return false;
  // The new rows first: until every allocation has succeeded the old rows stay where they are.
  for (uint32_t i = nrows; i < total; ++i) {
    if (!fillRow(grown[i], cols, i)) return false;
  }
  for (uint32_t i = 0; i < nrows; ++i) grown[i] = std::move(rows[i]);
  rows = std::move(grown);
  nrows = total;
  return true;
}

void table::removeRow(uint32_t index) {
  std::unique_ptr<row[]> shrunk(nrows > 1 ? new (std::nothrow) row[nrows - 1] : nullptr);
  row* to = shrunk.get();
  if (nrows > 1 && !shrunk) {
    // No memory for the smaller array: the rows move down within the old one, whose last element
    // is left empty. Removing a row never fails.
    to = rows.get();
  }
  uint32_t at = 0;
  for (uint32_t from = 0; from < nrows; ++from) {
    if (from == index) continue;
    to[at] = std::move(rows[from]);
    to[at].id = at;
    ++at;
  }
  if (to != rows.get()) rows = std::move(shrunk);
  --nrows;
}

// --- db: file and latch ---------------------------------------------------------------------

db::~db() {
  current = nullptr;
  tables.reset();
}

int32_t db::takeError() { return std::exchange(error, kNoError); }

// The shared lock stays until the object goes away: while it is held no save replaces the file,
// so an output file can be told from the database for as long as the run exports.
int32_t db::load(const char* path) { return loadLocked(path, lock_, false); }

int32_t db::loadForChange(const char* path) { return loadLocked(path, lock_, true); }

int32_t db::loadLocked(const char* path, platform::FileLock& lock, bool exclusive) {
  // The large allocations report running out of memory; this catches the small ones (paths).
  try {
    const platform::Fault locked = exclusive ? lock.lockExclusive(path) : lock.lockShared(path);
    if (locked == platform::Fault::kNone) return loadOpened(path, lock);
  } catch (const std::bad_alloc&) {
  }
  error = kCannotOpen;
  return -1;
}

int32_t db::loadOpened(const char* path, platform::FileLock& lock) {
  OpenedFile opened;
  if (openLocked(path, lock, opened) != kNoError) {
    error = kCannotOpen;
    return -1;
  }
  int32_t result;
  if (opened.inMemory) {
    Reader in(opened.image.data(), opened.image.size());
    result = loadFrom(in);
  } else {
    Reader in(opened.file, opened.info.size);
    result = loadFrom(in);
  }
  if (result == 1) {
    source_ = opened.info.id;
    loaded_ = true;
  }
  return result;
}

bool db::loadedFrom(const platform::FileInfo& info) const { return loaded_ && info.id == source_; }

int32_t db::loadImage(const char* bytes, size_t size) {
  Reader in(bytes, size);
  return loadFrom(in);
}

int32_t db::loadFrom(Reader& in) {
  // Everything is read into a new array first, so a file that fails halfway leaves the object
  // as it was.
  char magic[kMagicSize + 1] = {};
  uint32_t n = 0;
  std::unique_ptr<table[]> loaded;
  bool ok = in.getBytes(magic, kMagicSize) && equalsIgnoreCase(magic, kMagic) && in.getFixed32(n) &&
            n * kMinTableRecord <= in.remaining();
  if (ok) {
    loaded = makeArray<table>(n);
    ok = n == 0 || loaded != nullptr || in.outOfMemory();
  }
  for (uint32_t i = 0; ok && i < n; ++i) ok = loaded[i].readRecord(in);
  if (!ok) {
    // A file that could not be read, or held, is not called invalid.
    const bool unread = in.ioError() || in.noMemory();
    error = unread ? kCannotOpen : kNotADatabase;
    return unread ? -1 : 0;
  }
  current = nullptr;
  tables = std::move(loaded);
  ntables = n;
  if (n > 0) current = &tables[n - 1];
  return 1;
}

void db::writeImage(Writer& out) const {
  out.putBytes(kMagic, kMagicSize);
  out.putFixed32(ntables);
  for (uint32_t i = 0; i < ntables; ++i) tables[i].writeRecord(out);
}

std::string db::image() const {
  Writer out;
  writeImage(out);
  return out.image();
}

void db::save(const char* path) {
  try {
    if (saveTo(path)) return;
  } catch (const std::bad_alloc&) {
  }
  error = kCannotWrite;
}

bool db::saveTo(const char* path) {
  const auto emit = [this](Writer& out) { writeImage(out); };
  bool saved = false;
  // A shared lock of this process would keep its own exclusive one waiting for ever.
  if (lock_.held() && !lock_.exclusive()) lock_.release();
  if (lock_.exclusive() && namesFile(path, lock_.info().id)) {
    saved = replaceContent(path, emit);
  } else {
    // Saved without loadForChange(): the lock is taken for the save alone, and an interrupted
    // earlier save undone first.
    platform::FileLock lock;
    const platform::Fault locked = lock.lockExclusive(path);
    if (locked == platform::Fault::kNone) {
      // Closed before the save: Windows cannot replace a file that is held open.
      const bool whole = [&] {
        OpenedFile opened;
        return openLocked(path, lock, opened) == kNoError;
      }();
      saved = whole && replaceContent(path, emit);
    } else if (locked == platform::Fault::kMissing) {
      saved = replaceContent(path, emit);
    }
  }
  return saved;
}
