// The database object, its file format and the error latch.
#include "store/Db.h"

#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "store/coding.h"
#include "store/db_file.h"
#include "store/file_bytes.h"
#include "store/file_stamp.h"
#include "store/file_writer.h"
#include "store/output_file.h"
#include "store/platform.h"
#include "store/recover.h"
#include "store/save.h"
#include "store/scan.h"
#include "store/select.h"

// What the run's file gave this object: the database file, and the image of it that rows still held
// as bytes point into, kept only while some do, and then only the pages that hold rows.
struct db::Source {
  DbFile file;  // place, lock (held from load() or loadForChange() until the object goes away)
  platform::Pages image;
  uint64_t size = 0;
  bool canonical = false;    // the image is exactly what saving the database unchanged writes
  bool headersKept = false;  // the image still holds the table headers between the rows
  // The file, whose exclusive lock this object holds, still holds the image's bytes.
  bool fileHoldsImage = false;
  bool keepsFile = false;  // loaded by loadDamaged(): no save writes the file
  // Loaded by loadForAppend() or loadForRemove() without keeping the image: the rows stay in the
  // file until holdImage() reads it. What the scan found of each table: the headers as they were
  // loaded, and where each table's rows are and how many.
  bool rowsInFile = false;
  std::string loadedHeaders;
  std::vector<ByteSpan> loadedRows;
  std::vector<uint32_t> loadedCounts;
  // A row removed while the rows stay in the file: the table's index (or -1) and the row's.
  int64_t removedTable = -1;
  uint32_t removedRow = 0;
  // The row loadForRemove() was asked about, as the scan found it: its table (or -1), its index,
  // where its record lies, and whether every row before it has its position as id. A removal of
  // that row copies the rows before it as they stand and reads on from it.
  int64_t markedTable = -1;
  uint32_t markedRow = 0;
  ByteSpan markedSpan;
  bool idsBeforeMark = false;
  // The file as the load opened it: a save trusts the marked row's place only while the file is
  // unchanged since, as its stamp tells.
  FileStamp loadedStamp;
  // Loaded by loadForSelect(): the selection, its rows' text and the file they are read from.
  std::unique_ptr<SelectState> select;
};

// What a database kept between calls knows of its file: its stamp, and the rows appended to the
// last table in place after the image, which the file holds, with the bytes of their records.
struct db::Kept {
  FileStamp stamp;
  uint32_t rows = 0;
  uint64_t bytes = 0;
};

// --- db: file and latch ---------------------------------------------------------------------

db::db() = default;

db::~db() {
  current = nullptr;
  tables.reset();
}

const DbFile* db::loadedFile() const { return source_ ? &source_->file : nullptr; }

int32_t db::takeError() { return std::exchange(error, kNoError); }

// The shared lock stays until the object goes away: while it is held no save replaces the file,
// so an output file can be told from the database for as long as the run exports.
int32_t db::load(const char* path) { return loadLocked(path, false); }

int32_t db::loadForChange(const char* path) { return loadLocked(path, true); }

int32_t db::loadForAppend(const char* path, const char* table) {
  return loadLocked(path, true, table);
}

int32_t db::loadForRemove(const char* path, const char* table, int64_t row) {
  return loadLocked(path, true, table, row);
}

int32_t db::loadForSelect(const char* path, const Selection& selection) {
  return loadForSelect(path, selection, kSelectCap);
}

int32_t db::loadForSelect(const char* path, const Selection& selection, size_t cap) {
  try {
    std::unique_ptr<Source> next(new (std::nothrow) Source);
    if (next) {
      next->select = std::make_unique<SelectState>(selection, cap);
      if (source_) source_->file.unlock();
      const char* table = next->select->rows.wanted().table.c_str();
      if (next->file.lock(path, false) == platform::Fault::kNone) {
        return loadOpened(std::move(next), nullptr, table);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  error = kCannotOpen;
  return -1;
}

// Loaded otherwise (a file whose interrupted save was undone in memory), the rows are held.
SelectState* db::selected() const {
  return source_ && source_->rowsInFile ? source_->select.get() : nullptr;
}

int32_t db::loadLocked(const char* path, bool exclusive, const char* inFile, int64_t row) {
  loadProblem_.clear();
  // The large allocations report running out of memory; this catches the small ones (paths).
  try {
    std::unique_ptr<Source> next(new (std::nothrow) Source);
    if (next) {
      // A lock this process holds already would keep the new one waiting.
      if (source_) source_->file.unlock();
      const platform::Fault locked = next->file.lock(path, exclusive);
      if (locked == platform::Fault::kNone) {
        return loadOpened(std::move(next), nullptr, inFile, row);
      }
      // A run that came to change the database and gave up waiting ends as a write that failed.
      if (locked == platform::Fault::kBusy && exclusive) {
        error = kCannotWrite;
        return -1;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  error = kCannotOpen;
  return -1;
}

namespace {

// Builds a database's tables from the scan of its image; rows stay bytes of the image.
struct LoadSink {
  static constexpr bool kNotes = false;

  bool onTables(uint32_t n) {
    count = n;
    loaded = makeArray<table>(n);
    return n == 0 || loaded != nullptr;
  }
  bool onTable(uint32_t index, uint32_t tag, std::string_view name) {
    t = &loaded[index];
    t->tag = tag;
    if (!t->name.assign(name.data(), static_cast<uint32_t>(name.size()))) return false;
    if (appendTo != nullptr && !matched && t->name.equals(appendTo)) {
      matched = true;
      matchedAt = index;
    }
    return true;
  }
  bool onColumns(uint32_t n) { return t->cols.resize(n); }
  bool onColumn(uint32_t index, uint32_t type, std::string_view name) {
    return t->cols.set(index, type, name);
  }
  bool onRows(uint32_t n, uint64_t begin, uint64_t end, bool canonical) {
    t->nrows = n;
    if (appendTo != nullptr) {
      // The rows stay in the file: the table knows how many there are and where they lie (a
      // select needs to know it of its table alone).
      if (rows == nullptr) {
        spans.push_back({begin, end});
        counts.push_back(n);
      } else if (matched && t == &loaded[matchedAt]) {
        selected = {begin, end};
        selectedZeroFree = canonical;
      }
      return n == 0 || t->rows.adoptBytes(nullptr, n, {begin, end}, canonical);
    }
    dropUpTo(begin);
    if (n == 0) return true;
    if (!t->rows.adoptBytes(image->data(), n, {begin, end}, canonical)) return false;
    keptEnd = end;
    keepsBytes = true;
    return true;
  }
  void note(uint64_t /*offset*/, const std::string& /*text*/) {}
  // A select's: the rows of the table it reads go to its rows' text as the scan checks them.
  bool rowsWanted() {
    if (rows == nullptr || !matched || t != &loaded[matchedAt]) return false;
    rows->begin(*t);
    return true;
  }
  bool onRowRun(const char* begin, const char* end, uint32_t n, uint64_t offset, const char* limit,
                bool zeroFree) {
    return rows->take(begin, end, n, offset, limit, zeroFree);
  }

  // Only rows are read from the image later, and the headers between them when a save checks
  // them: a long run of headers without rows (many tables with none) goes back as the scan passes.
  void dropUpTo(uint64_t to) {
    constexpr uint64_t kWorthDropping = uint64_t{1} << 20;
    const uint64_t from = keptEnd > droppedTo ? keptEnd : droppedTo;
    if (to < from || to - from < kWorthDropping) return;
    image->discard(static_cast<size_t>(from), static_cast<size_t>(to));
    droppedTo = to;
    dropped = true;
  }

  platform::Pages* image = nullptr;
  // Set when the rows are not kept: the table changed, and what was found of the rows of each
  // table.
  const char* appendTo = nullptr;
  bool matched = false;
  uint32_t matchedAt = 0;  // the first table of the name
  SelectedRows* rows = nullptr;
  ByteSpan selected;  // where that table's rows lie, for a select
  bool selectedZeroFree = true;
  std::vector<ByteSpan> spans;
  std::vector<uint32_t> counts;
  uint64_t keptEnd = 0;    // where the last rows kept as bytes end
  uint64_t droppedTo = 0;  // how far pages have gone back
  std::unique_ptr<table[]> loaded;
  uint32_t count = 0;
  table* t = nullptr;
  bool keepsBytes = false;
  bool dropped = false;
};

// LoadSink for a removal whose row is known: the scan marks that row of the first table of the
// name.
struct RemoveSink : LoadSink {
  bool onTable(uint32_t index, uint32_t tag, std::string_view name) {
    const bool before = matched;
    if (!LoadSink::onTable(index, tag, name)) return false;
    if (!before && matched) markTable = index;
    return true;
  }
  [[nodiscard]] uint32_t rowToMark(uint32_t index) const {
    return index == markTable ? row : UINT32_MAX;
  }
  void onMark(uint64_t begin, uint64_t end, bool idsArePositions) {
    marked = true;
    span = {begin, end};
    idsBefore = idsArePositions;
  }

  uint32_t row = 0;
  int64_t markTable = -1;
  bool marked = false;
  ByteSpan span;
  bool idsBefore = false;
};

// Rows are read from the image all through a run; table headers are turned into objects as the
// scan passes them. A file of many tables and few rows is therefore mostly passed over.
platform::Pages::Use useOf(platform::File& file, uint64_t size) {
  char count[4] = {};
  if (size < kFileHeader || !file.readAt(kMagicSize, count, sizeof count)) {
    return platform::Pages::Use::kKept;
  }
  return uint64_t{decodeFixed32(count)} * sizeof(table) > size ? platform::Pages::Use::kPassed
                                                               : platform::Pages::Use::kKept;
}

}  // namespace

int32_t db::loadOpened(std::unique_ptr<Source> next, Recovery* recovering, const char* inFile,
                       int64_t row) {
  OpenedFile opened;
  platform::Pages image;
  const bool opens = next->file.open(opened) == kNoError;
  loadProblem_ = next->file.problem();
  const uint64_t size = opened.inMemory ? opened.image.size() : opened.info.size;
  if (!opens || (opened.inMemory && !image.allocate(static_cast<size_t>(size)))) {
    error = kCannotOpen;
    return -1;
  }
  if (inFile != nullptr && !opened.inMemory && !kept_ && recovering == nullptr) {
    const int32_t streamed = loadStreamed(next, opened.file, opened.info, inFile, row);
    if (streamed != 2) return streamed;
  }
  if (opened.inMemory) {
    std::memcpy(image.data(), opened.image.data(), static_cast<size_t>(size));
  } else if (!image.load(opened.file, static_cast<size_t>(size),
                         kept_ ? platform::Pages::Use::kCopied : useOf(opened.file, size))) {
    error = kCannotOpen;
    return -1;
  }
  next->fileHoldsImage = next->file.exclusive();
  next->image = std::move(image);
  if (recovering != nullptr) return recoverFrom(std::move(next), size, *recovering);
  const int32_t result = loadFrom(std::move(next), size);
  if (result == 1 && kept_) {
    kept_->rows = 0;
    kept_->bytes = 0;
    kept_->stamp.take(opened.info, opened.file, false);
    // A copy that an interrupted save was undone in is not what the file holds.
    if (opened.inMemory) kept_->stamp.forget();
  }
  return result;
}

// The scan of loadForAppend() and loadForRemove(), over the file read a block at a time into one
// buffer: only what the tables' objects need is kept, so that the run reads the file once and
// holds none of it. 2, with nothing changed, when the rows are wanted after all: the table is
// missing, or a save would not write the file back as it is.
int32_t db::loadStreamed(std::unique_ptr<Source>& next, platform::File& file,
                         const platform::FileInfo& info, const char* table, int64_t row) {
  const uint64_t size = info.size;
  // Taken before the file is read: a change made while it is read is stamped later.
  next->loadedStamp.take(info);
  FileBytes bytes(file);
  Reader in(bytes, size, kScanBlock);
  RemoveSink sink;
  sink.appendTo = table;
  SelectState* select = next->select.get();
  if (select != nullptr) sink.rows = &select->rows;
  bool ran = false;
  bool canonical = false;
  bool noMemory = false;
  // A row to remove is marked as the scan passes it; otherwise the scan is the load's own.
  if (row >= 0 && row <= UINT32_MAX) {
    sink.row = static_cast<uint32_t>(row);
    Scanner<RemoveSink> scan(in, sink);
    ran = scan.run();
    canonical = scan.canonical();
    noMemory = scan.noMemory();
  } else {
    Scanner<LoadSink> scan(in, sink);
    ran = scan.run();
    canonical = scan.canonical();
    noMemory = scan.noMemory();
  }
  if (!ran) {
    // A file that could not be read, or held, is not called invalid.
    const bool unread = noMemory || in.readFailed();
    error = unread ? kCannotOpen : kNotADatabase;
    return unread ? -1 : 0;
  }
  // A select takes any file, and tells a missing table when it is asked for it.
  if (select == nullptr && (!canonical || !sink.matched)) return 2;
  if (select == nullptr) {
    Encoder headers;
    for (uint32_t i = 0; i < sink.count; ++i) encodeTableHeader(headers, sink.loaded[i]);
    if (!headers.ok()) {
      error = kCannotOpen;
      return -1;
    }
    next->loadedHeaders.assign(headers.data(), headers.size());
    next->loadedRows = std::move(sink.spans);
    next->loadedCounts = std::move(sink.counts);
    if (sink.marked) {
      next->markedTable = sink.markTable;
      next->markedRow = sink.row;
      next->markedSpan = sink.span;
      next->idsBeforeMark = sink.idsBefore;
    }
  } else {
    // The rows past the collected ones are read again from the file the check read.
    select->file = std::move(file);
    select->size = size;
    if (sink.matched) {
      select->table = sink.matchedAt;
      select->span = sink.selected;
      select->count = sink.loaded[sink.matchedAt].nrows;
      select->zeroFree = sink.selectedZeroFree;
    }
  }
  current = nullptr;
  tables = std::move(sink.loaded);
  ntables = sink.count;
  if (ntables > 0) current = &tables[ntables - 1];
  next->canonical = canonical;
  next->size = size;
  next->rowsInFile = true;
  next->fileHoldsImage = next->file.exclusive();
  source_ = std::move(next);
  return 1;
}

int32_t db::loadDamaged(const char* path, Recovery& out) {
  out = Recovery();
  try {
    std::unique_ptr<Source> next(new (std::nothrow) Source);
    if (next) {
      if (source_) source_->file.unlock();
      if (next->file.lock(path, false) == platform::Fault::kNone) {
        return loadOpened(std::move(next), &out);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  error = kCannotOpen;
  return -1;
}

std::unique_ptr<db::Source> db::copiedSource(const char* bytes, size_t size) {
  std::unique_ptr<Source> next(new (std::nothrow) Source);
  platform::Pages image;
  if (!next || !image.allocate(size)) {
    error = kCannotOpen;
    return nullptr;
  }
  if (size > 0) std::memcpy(image.data(), bytes, size);
  next->image = std::move(image);
  return next;
}

int32_t db::loadDamagedImage(const char* bytes, size_t size, Recovery& out) {
  out = Recovery();
  std::unique_ptr<Source> next = copiedSource(bytes, size);
  return next ? recoverFrom(std::move(next), size, out) : -1;
}

// The tables of the reader's recovering mode (store/recover.cpp), swapped in whole as a load's.
int32_t db::recoverFrom(std::unique_ptr<Source> next, uint64_t size, Recovery& out) {
  std::unique_ptr<table[]> recovered;
  uint32_t n = 0;
  const int32_t result = recoverTables(next->image.data(), size, out, recovered, n);
  if (result != 1) {
    error = result == 0 ? kNotADatabase : kCannotOpen;
    return result;
  }
  current = nullptr;
  tables = std::move(recovered);
  ntables = n;
  if (ntables > 0) current = &tables[ntables - 1];
  next->size = size;
  next->keepsFile = true;
  source_ = std::move(next);
  return 1;
}

int32_t db::loadImage(const char* bytes, size_t size) {
  std::unique_ptr<Source> next = copiedSource(bytes, size);
  return next ? loadFrom(std::move(next), size) : -1;
}

int32_t db::loadFrom(std::unique_ptr<Source> next, uint64_t size) {
  // The tables are built apart and swapped in whole, so a file that fails leaves the object as it
  // was.
  LoadSink sink;
  sink.image = &next->image;
  Reader in(next->image.data(), static_cast<size_t>(size));
  Scanner<LoadSink> scan(in, sink);
  if (!scan.run()) {
    // A file that could not be read, or held, is not called invalid.
    const bool unread = scan.noMemory();
    error = unread ? kCannotOpen : kNotADatabase;
    return unread ? -1 : 0;
  }
  current = nullptr;
  tables = std::move(sink.loaded);
  ntables = sink.count;
  if (ntables > 0) current = &tables[ntables - 1];
  next->canonical = scan.canonical();
  next->size = size;
  if (sink.keepsBytes) {
    sink.dropUpTo(size);
  } else {
    next->image.release();
  }
  next->headersKept = !sink.dropped;
  source_ = std::move(next);
  return 1;
}

void db::writeImage(FileWriter& out) const {
  out.putBytes(kMagic, kMagicSize);
  out.putFixed32(ntables);
  for (uint32_t i = 0; i < ntables; ++i) tables[i].writeRecord(out);
}

std::string db::image() const {
  std::string bytes;
  FileWriter out(appendTo(bytes));
  writeImage(out);
  return out.flush() ? bytes : std::string();
}

int32_t db::createFile(const char* path) {
  platform::Fault made = platform::Fault::kOther;
  try {
    made = createContent(path, [this](FileWriter& out) { writeImage(out); });
  } catch (const std::bad_alloc&) {
  }
  if (made == platform::Fault::kNone) return 1;
  if (made == platform::Fault::kExists) return 0;
  error = kCannotWrite;
  return -1;
}

void db::save(const char* path) {
  try {
    if (saveTo(path)) return;
  } catch (const std::bad_alloc&) {
  }
  error = kCannotWrite;
}

// Whether the database differs from the image it was loaded from only by rows appended to its
// last table; then the records of its row objects go to appended (those appended as records are
// written from where they lie), and where the count stands and its new value
// to countAt and count. The image is walked table by table, rows skipped by their spans, and every
// header compared with what a save would write: anything changed, through the operations or the
// fields, takes the full save.
bool db::onlyAppended(std::string& appended, uint64_t& countAt, uint32_t& count) const {
  const Source& s = *source_;
  if (s.rowsInFile) return onlyAppendedInFile(appended, countAt, count);
  if (!s.canonical || !s.headersKept || s.image.data() == nullptr || ntables == 0) return false;
  Reader in(s.image.data(), static_cast<size_t>(s.size));
  uint32_t n = 0;
  if (!in.skip(kMagicSize) || !in.getFixed32(n) || n != ntables) return false;
  Encoder rows;
  Encoder header;
  for (uint32_t i = 0; i < ntables; ++i) {
    const table& t = tables[i];
    header.clear();
    encodeTableHeader(header, t);
    const char* stored = nullptr;
    uint32_t storedCount = 0;
    if (!header.ok() || !in.getView(header.size(), stored) ||
        std::memcmp(stored, header.data(), header.size()) != 0) {
      return false;
    }
    const uint64_t at = in.offset();
    if (!in.getFixed32(storedCount)) return false;
    const uint32_t asBytes = t.rows.byteCount();
    if (asBytes != storedCount || t.nrows < asBytes) return false;
    // A kept database's file holds rows appended in place to the last table after the image.
    const uint32_t kept = i + 1 == ntables && kept_ ? kept_->rows : 0;
    if (t.nrows - asBytes < kept) return false;
    ByteSpan span;
    if (asBytes > 0 && (t.rows.renumbered() || !t.rows.oneSpan(span) || span.begin != in.offset() ||
                        !in.skip(span.end - span.begin))) {
      return false;
    }
    if (t.nrows > asBytes) {
      if (i + 1 < ntables) return false;
      const uint32_t objectsEnd = asBytes + t.rows.objectCount();
      for (uint32_t r = asBytes + kept; r < objectsEnd; ++r) encodeRow(rows, t.rows[r]);
      countAt = at;
      count = t.nrows;
    }
  }
  if (in.remaining() != 0 || !rows.ok()) return false;
  if (rows.size() > 0) appended.assign(rows.data(), rows.size());
  return true;
}

// onlyAppended() for a database whose rows stayed in the file: every header is compared with the
// one loaded, and every table's rows with where the scan found them.
bool db::onlyAppendedInFile(std::string& appended, uint64_t& countAt, uint32_t& count) const {
  const Source& s = *source_;
  if (ntables == 0 || s.loadedRows.size() != ntables || s.loadedCounts.size() != ntables ||
      s.removedTable >= 0) {
    return false;
  }
  Encoder rows;
  Encoder header;
  size_t at = 0;  // in loadedHeaders
  for (uint32_t i = 0; i < ntables; ++i) {
    const table& t = tables[i];
    header.clear();
    encodeTableHeader(header, t);
    if (!header.ok() || s.loadedHeaders.size() - at < header.size() ||
        std::memcmp(s.loadedHeaders.data() + at, header.data(), header.size()) != 0) {
      return false;
    }
    at += header.size();
    const uint32_t asBytes = t.rows.byteCount();
    if (asBytes != s.loadedCounts[i] || t.nrows < asBytes) return false;
    ByteSpan span;
    if (asBytes > 0 && (t.rows.renumbered() || !t.rows.oneSpan(span) ||
                        span.begin != s.loadedRows[i].begin || span.end != s.loadedRows[i].end)) {
      return false;
    }
    if (t.nrows > asBytes) {
      if (i + 1 < ntables) return false;
      const uint32_t objectsEnd = asBytes + t.rows.objectCount();
      for (uint32_t r = asBytes; r < objectsEnd; ++r) encodeRow(rows, t.rows[r]);
      countAt = s.loadedRows[i].begin - 4;
      count = t.nrows;
    }
  }
  if (at != s.loadedHeaders.size() || s.loadedRows[ntables - 1].end != s.size || !rows.ok()) {
    return false;
  }
  if (rows.size() > 0) appended.assign(rows.data(), rows.size());
  return true;
}

namespace {

// Steps over one row in [p, end) when it is whole and no text of it holds a zero byte: true, and
// its length in n. False with n = 0 when the row has such a text; false with n > 0, the bytes
// the row needs at least, when it goes on past end.
bool wholeCanonicalRow(const char* p, const char* end, size_t& n) {
  const char* q = p;
  const auto needs = [&](size_t k) {
    if (static_cast<size_t>(end - q) >= k) return false;
    n = static_cast<size_t>(q - p) + k;
    return true;
  };
  if (needs(kRowHeader)) return false;
  const uint32_t ncells = decodeFixed32(q + 4);
  q += kRowHeader;
  for (uint32_t c = 0; c < ncells; ++c) {
    if (needs(kMinCell)) return false;
    if (decodeFixed32(q) == NUMBER) {
      if (needs(kNumberCell)) return false;
      q += kNumberCell;
      continue;
    }
    const uint32_t len = decodeFixed32(q + 4);
    q += kMinCell;
    if (needs(len)) return false;
    if (holdsZero(q, len, end)) {
      n = 0;
      return false;
    }
    q += len;
  }
  n = static_cast<size_t>(q - p);
  return true;
}

// Writes the n rows of the table at span of the file without row `removed`, every other row with
// its position as id: runs of rows that keep theirs are copied from the file, the others written
// with their new id. Each row is checked again as it is read; false when the file no longer holds
// the rows the load found there.
bool writeRowsWithout(FileWriter& out, platform::File& file, uint64_t size, ByteSpan span,
                      uint32_t n, uint32_t removed) {
  FileBytes bytes(file);
  Reader in(bytes, size, kScanBlock);
  if (!in.skip(static_cast<size_t>(span.begin))) return false;
  uint64_t runFrom = span.begin;  // rows copied as they stand: [runFrom, runTo)
  uint64_t runTo = span.begin;
  const auto flushRun = [&](uint64_t next) {
    if (runTo > runFrom) out.putFromFile(file, runFrom, runTo - runFrom);
    runFrom = runTo = next;
  };
  for (uint32_t r = 0; r < n; ++r) {
    size_t len = 0;
    while (!wholeCanonicalRow(in.position(), in.limit(), len)) {
      if (len == 0 || !in.fill(len)) return false;
    }
    const char* row = in.position();
    const uint64_t at = in.offset();
    const uint32_t id = r < removed ? r : r - 1;
    if (r != removed && decodeFixed32(row) == id) {
      if (runTo != at) flushRun(at);
      runTo = at + len;
    } else {
      flushRun(at + len);
      if (r != removed) {
        out.putFixed32(id);
        out.putBytes(row + 4, len - 4);
      }
    }
    if (!in.skip(len)) return false;
  }
  flushRun(in.offset());
  return in.offset() == span.end && out.ok();
}

// Steps over rows at p that follow the table's columns exactly (number is 1 for each number
// column), whole before end, no text holding a zero byte, up to n of them, giving each the next
// id from id on; returns how many, p at the next. It stops before any other row and within a
// margin of end, where wholeCanonicalRow takes over.
uint32_t shapedRows(char*& p, const char* end, uint32_t n, uint32_t id,
                    const std::vector<uint8_t>& number) {
  // Beyond a row's cells: a short text's check reads 16 bytes, and the next row's header 8.
  constexpr ptrdiff_t kSlack = 32;
  const auto ncols = static_cast<uint32_t>(number.size());
  const auto room = static_cast<ptrdiff_t>(kRowHeader + kNumberCell * ncols) + kSlack;
  uint32_t r = 0;
  for (; r < n; ++r) {
    const char* q = p;
    if (end - q < room || decodeFixed32(q + 4) != ncols) break;
    q += kRowHeader;
    bool differs = false;
    for (uint32_t c = 0; c < ncols; ++c) {
      const bool isNumber = decodeFixed32(q) == NUMBER;
      if (isNumber != (number[c] != 0)) {
        differs = true;
        break;
      }
      if (isNumber) {
        q += kNumberCell;
        continue;
      }
      const uint32_t len = decodeFixed32(q + 4);
      q += kMinCell;
      if (static_cast<uint64_t>(end - q) < len + static_cast<uint64_t>(room) ||
          holdsZero(q, len, end)) {
        differs = true;
        break;
      }
      q += len;
    }
    if (differs) break;
    encodeFixed32(p, id + r);
    p += q - p;
  }
  return r;
}

// The block in which the rows after a removed one are read, checked, given their new ids and
// written: larger than the writer's own block, so that it is written from here without a copy.
constexpr size_t kRewriteBlock = size_t{2} << 20;

// Writes the rows of a table that follow its removed row, each with its position as id: the
// removed row's record at removed, n rows after it up to end, the first to get id `first`. The
// removed row and every row after it are checked again as they are read into one block: the
// rows shaped as the table's columns in a tight loop, any other one, and one that the block's
// end cuts, by wholeCanonicalRow. False when the file no longer holds what the load found there.
bool writeRowsAfter(FileWriter& out, platform::File& file, ByteSpan removed, uint64_t end,
                    uint32_t n, uint32_t first, const coldef& cols) {
  if (removed.begin > removed.end || removed.end > end) return false;
  std::vector<uint8_t> number(cols.ncols);
  for (uint32_t c = 0; c < cols.ncols; ++c) number[c] = cols.types[c] == NUMBER ? 1 : 0;
  size_t capacity = kRewriteBlock;
  std::unique_ptr<char[]> block(new (std::nothrow) char[capacity]);
  if (!block) return false;
  uint64_t next = removed.begin;  // the file's next byte to read into the block
  size_t have = 0;                // bytes in the block
  size_t pos = 0;                 // where the next row begins in it
  size_t keptFrom = 0;            // where the bytes to write begin: [keptFrom, pos) are done
  // Writes the rows done, moves what follows them to the block's start, and reads on until at
  // least `need` bytes stand from pos (growing the block for a larger row); false when the table's
  // bytes run out first or cannot be read.
  const auto refill = [&](size_t need) {
    if (pos > keptFrom) out.putBytes(block.get() + keptFrom, pos - keptFrom);
    const size_t left = have - pos;
    if (need > end - next + left) return false;
    if (need > capacity) {
      std::unique_ptr<char[]> bigger(new (std::nothrow) char[need]);
      if (!bigger) return false;
      std::memcpy(bigger.get(), block.get() + pos, left);
      block = std::move(bigger);
      capacity = need;
    } else if (left > 0) {
      std::memmove(block.get(), block.get() + pos, left);
    }
    pos = keptFrom = 0;
    have = left;
    const uint64_t more = std::min<uint64_t>(capacity - have, end - next);
    if (more > 0 && !file.readAt(next, block.get() + have, static_cast<size_t>(more))) return false;
    next += more;
    have += static_cast<size_t>(more);
    return out.ok();
  };
  // One row, however it lies: len its length once it stands whole at pos.
  const auto wholeRow = [&](size_t& len) {
    while (!wholeCanonicalRow(block.get() + pos, block.get() + have, len)) {
      if (len == 0 || !refill(len)) return false;
    }
    return true;
  };
  size_t len = 0;
  if (!wholeRow(len) || len != removed.end - removed.begin) return false;
  pos += len;
  keptFrom = pos;
  for (uint32_t r = 0; r < n;) {
    char* p = block.get() + pos;
    r += shapedRows(p, block.get() + have, n - r, first + r, number);
    pos = static_cast<size_t>(p - block.get());
    if (r == n) break;
    if (!wholeRow(len)) return false;
    encodeFixed32(block.get() + pos, first + r);
    pos += len;
    ++r;
  }
  if (pos > keptFrom) out.putBytes(block.get() + keptFrom, pos - keptFrom);
  return pos == have && next == end && out.ok();
}

}  // namespace

bool db::removeInFile(uint32_t index) {
  if (!source_ || !source_->rowsInFile) return false;
  Source& s = *source_;
  const auto at = static_cast<uint32_t>(current - tables.get());
  table& t = *current;
  if (s.removedTable < 0 && at < s.loadedCounts.size() && t.nrows == s.loadedCounts[at] &&
      t.rows.byteCount() == t.nrows && t.rows.objectCount() == 0 && t.rows.recordCount() == 0) {
    s.removedTable = at;
    s.removedRow = index;
    --t.nrows;
    return true;
  }
  if (holdImage()) return false;
  error = kOutOfMemory;
  return true;
}

// Whether the changes since the load are rows appended and one row removed (not in a table rows
// were appended to): every header as loaded, every table's rows where the load found them.
bool db::onlyRowsChangedInFile() const {
  const Source& s = *source_;
  if (s.loadedRows.size() != ntables || s.loadedCounts.size() != ntables) return false;
  Encoder headers;
  for (uint32_t i = 0; i < ntables; ++i) {
    const table& t = tables[i];
    encodeTableHeader(headers, t);
    const uint32_t n = s.loadedCounts[i];
    const uint32_t added = t.rows.objectCount();
    const bool removed = i == s.removedTable;
    ByteSpan span;
    if ((removed && (added != 0 || t.nrows != n - 1)) || (!removed && t.nrows - added != n) ||
        t.rows.byteCount() != n || t.rows.recordCount() != 0 || t.rows.renumbered() ||
        (n > 0 && (!t.rows.oneSpan(span) || span.begin != s.loadedRows[i].begin ||
                   span.end != s.loadedRows[i].end))) {
      return false;
    }
  }
  return headers.ok() && headers.size() == s.loadedHeaders.size() &&
         std::memcmp(headers.data(), s.loadedHeaders.data(), headers.size()) == 0;
}

// The new file of a database whose rows stayed in the file: headers from the objects, rows from
// the file (without the one removed), and the rows appended after them.
void db::writeInFile(FileWriter& out) const {
  const Source& s = *source_;
  platform::File file;
  platform::FileInfo info;
  if (platform::openForRead(s.file.place().target.c_str(), file, info) != platform::Fault::kNone ||
      !s.file.is(info) || info.size != s.size) {
    out.fail();
    return;
  }
  out.putBytes(kMagic, kMagicSize);
  out.putFixed32(ntables);
  for (uint32_t i = 0; i < ntables; ++i) {
    const table& t = tables[i];
    encodeTableHeader(out, t);
    out.putFixed32(t.nrows);
    const ByteSpan span = s.loadedRows[i];
    const uint32_t n = s.loadedCounts[i];
    if (i != s.removedTable) {
      out.putFromFile(file, span.begin, span.end - span.begin);
    } else if (i == s.markedTable && s.removedRow == s.markedRow && s.idsBeforeMark &&
               s.removedRow < n && s.markedSpan.begin >= span.begin &&
               s.loadedStamp.unchanged(info)) {
      // The rows before the removed one keep their ids: they are copied as they stand, and the
      // file is read again from the removed row on.
      out.putFromFile(file, span.begin, s.markedSpan.begin - span.begin);
      if (!writeRowsAfter(out, file, s.markedSpan, span.end, n - s.removedRow - 1, s.removedRow,
                          t.cols)) {
        out.fail();
        return;
      }
    } else if (!writeRowsWithout(out, file, s.size, span, n, s.removedRow)) {
      out.fail();
      return;
    }
    const uint32_t objectsEnd = t.rows.byteCount() + t.rows.objectCount();
    for (uint32_t r = t.rows.byteCount(); r < objectsEnd; ++r) encodeRow(out, t.rows[r]);
  }
  // Bytes copied without being read again (other tables' rows, the rows before a removed one)
  // are the ones checked only where the file did not change while it was copied: a program that
  // ignores the lock and writes meanwhile changes its times, and fails the save.
  platform::FileInfo after;
  if (!file.info(after) || after.size != info.size || after.modified != info.modified ||
      after.changed != info.changed) {
    out.fail();
  }
}

// Reads the file whose rows stayed in it into memory, checks it again and finds there the tables
// the load found, and makes their rows its bytes; a removal noted is then made as any other. False
// when the file cannot be read or holds something else now; the database is then as it was.
bool db::holdImage() {
  if (!source_ || !source_->rowsInFile) return true;
  Source& s = *source_;
  platform::File file;
  platform::FileInfo info;
  platform::Pages image;
  if (platform::openForRead(s.file.place().target.c_str(), file, info) != platform::Fault::kNone ||
      !s.file.is(info) || info.size != s.size ||
      !image.load(file, static_cast<size_t>(s.size), platform::Pages::Use::kCopied)) {
    return false;
  }
  LoadSink sink;
  sink.image = &image;
  Reader in(image.data(), static_cast<size_t>(s.size));
  Scanner<LoadSink> scan(in, sink);
  if (!scan.run() || !scan.canonical() || sink.count != ntables ||
      s.loadedCounts.size() != ntables) {
    return false;
  }
  Encoder headers;
  for (uint32_t i = 0; i < ntables; ++i) {
    const RowArray& rows = sink.loaded[i].rows;
    encodeTableHeader(headers, sink.loaded[i]);
    ByteSpan span;
    if (rows.byteCount() != s.loadedCounts[i] ||
        (rows.byteCount() > 0 && (!rows.oneSpan(span) || span.begin != s.loadedRows[i].begin ||
                                  span.end != s.loadedRows[i].end))) {
      return false;
    }
  }
  if (!headers.ok() || headers.size() != s.loadedHeaders.size() ||
      std::memcmp(headers.data(), s.loadedHeaders.data(), headers.size()) != 0) {
    return false;
  }
  for (uint32_t i = 0; i < ntables; ++i) tables[i].rows.moveImage(nullptr, image.data());
  s.image = std::move(image);
  s.rowsInFile = false;
  s.headersKept = !sink.dropped;
  if (s.removedTable >= 0) {
    table& t = tables[static_cast<uint32_t>(s.removedTable)];
    s.removedTable = -1;
    ++t.nrows;
    if (!t.removeRow(s.removedRow)) return false;
  }
  return true;
}

// The rows held as bytes point into the image, which may be the file's own mapped pages: before
// the file is written in place they move to a copy of their own.
bool db::detachImage() {
  if (!source_ || !source_->image.mapsFile()) return true;
  platform::Pages& image = source_->image;
  platform::Pages copy;
  if (!copy.allocate(static_cast<size_t>(source_->size))) return false;
  std::memcpy(copy.data(), image.data(), static_cast<size_t>(source_->size));
  for (uint32_t i = 0; i < ntables; ++i) tables[i].rows.moveImage(image.data(), copy.data());
  image = std::move(copy);
  return true;
}

// The file this database was loaded from, unchanged since under its lock: rows appended to its
// last table go in place, and an unchanged database is left as it is. kNotTheFile, with nothing
// done, where the database changed in any other way.
SaveResult db::saveAppended(const DbFile& file) const {
  std::string appended;
  uint64_t countAt = 0;
  uint32_t count = 0;
  if (!onlyAppended(appended, countAt, count)) return SaveResult::kNotTheFile;
  Encoder newCount;
  newCount.putFixed32(count);
  const uint64_t length = source_->size + (kept_ ? kept_->bytes : 0);  // what the file holds
  // Row objects, then the records appended as bytes, each block written from where it lies.
  std::vector<Patch> patches;
  uint64_t end = length;
  const auto add = [&patches, &end](const char* bytes, size_t n) {
    if (n == 0) return;
    patches.push_back({end, bytes, n});
    end += n;
  };
  add(appended.data(), appended.size());
  if (ntables > 0) tables[ntables - 1].rows.forEachRecordBlock(add);
  if (!patches.empty()) {
    patches.insert(patches.begin(), {countAt, newCount.data(), newCount.size()});
  }
  return patchInPlace(file, length, patches, end);
}

bool db::unlockFile() {
  if (!source_ || !source_->file.locked()) return true;
  if (!detachImage()) return false;
  source_->fileHoldsImage = false;
  source_->file.unlock();
  return true;
}

bool db::saveTo(const char* path) {
  // A database loaded for a select holds too little of its file to write it.
  if (selected() != nullptr) return false;
  DbFile* file = source_ ? &source_->file : nullptr;
  // A shared lock of this process would keep its own exclusive one waiting for ever.
  if (file != nullptr && file->locked() && !file->exclusive()) file->unlock();
  const bool ownLock = file != nullptr && file->exclusive() && file->namedBy(path);
  // After a save the file no longer holds the image it was loaded from, whatever happened.
  const bool wasImage = source_ != nullptr && std::exchange(source_->fileHoldsImage, false);
  const bool holdsFile = ownLock && wasImage;
  if (kept_) kept_->stamp.forget();
  if (holdsFile) {
    const SaveResult appended = saveAppended(*file);
    if (appended == SaveResult::kDone && kept_) keepAppended();
    if (appended != SaveResult::kNotTheFile) return appended == SaveResult::kDone;
  }
  // Rows that stayed in the file: rows appended or one removed are written from the file as it is
  // read; any other change needs them in memory.
  if (source_ && source_->rowsInFile && !onlyRowsChangedInFile() && !holdImage()) return false;
  const auto emit = [this](FileWriter& out) {
    if (source_ && source_->rowsInFile) {
      writeInFile(out);
    } else {
      writeImage(out);
    }
  };
  // Written in place, the file cannot be read as it is written: its rows are read first.
  const auto detach = [this] { return holdImage() && detachImage(); };
  if (ownLock) return replaceContent(*file, emit, holdsFile, detach) == SaveResult::kDone;
  // A recovered database never writes the damaged file it was read from, nor undoes its journal on
  // disk: a path that names it is refused here, and again (keep) where the save opens its target.
  const DbFile* keep = source_ && source_->keepsFile ? file : nullptr;
  // Saved without loadForChange(): the lock is taken for the save alone, and an interrupted
  // earlier save undone first.
  DbFile target;
  const platform::Fault locked = target.lock(path, true);
  if (locked == platform::Fault::kMissing) {
    return replaceContent(target, emit, false, detach, keep) == SaveResult::kDone;
  }
  if (locked != platform::Fault::kNone || (keep != nullptr && keep->is(target.info()))) {
    return false;
  }
  // Closed before the save: Windows cannot replace a file that is held open.
  const bool whole = [&] {
    OpenedFile opened;
    return target.open(opened) == kNoError;
  }();
  return whole && replaceContent(target, emit, false, detach, keep) == SaveResult::kDone;
}

// --- db: kept between calls -----------------------------------------------------------------

int32_t db::refresh(const char* path, bool forChange) {
  try {
    if (!kept_) kept_ = std::make_unique<Kept>();
    if (source_ != nullptr) {
      DbFile& file = source_->file;
      OpenedFile opened;
      if (file.lock(path, forChange) == platform::Fault::kNone && file.open(opened) == kNoError &&
          !opened.inMemory && kept_->stamp.unchanged(opened.info)) {
        source_->fileHoldsImage = forChange;
        return 1;
      }
      file.unlock();
    }
    kept_->stamp.forget();
    const int32_t result = loadLocked(path, forChange);
    if (result != 1) unlock(false);
    return result;
  } catch (const std::bad_alloc&) {
  }
  unlock(false);
  error = kCannotOpen;
  return -1;
}

void db::unlock(bool keep) {
  if (source_ != nullptr) {
    source_->file.unlock();
    source_->fileHoldsImage = false;
  }
  if (!keep && kept_) kept_->stamp.forget();
}

// Still under the exclusive lock: the file holds the image and the rows appended after it.
void db::keepAppended() {
  const table& last = tables[ntables - 1];
  // Rows appended as records (an import's) are not counted among the kept: the next call reads
  // the file again.
  if (last.rows.recordCount() > 0 || !kept_->stamp.retake(source_->file.place().target.c_str()) ||
      kept_->stamp.size() < source_->size) {
    kept_->stamp.forget();
    return;
  }
  kept_->rows = last.rows.objectCount();
  kept_->bytes = kept_->stamp.size() - source_->size;
  source_->fileHoldsImage = true;
}
