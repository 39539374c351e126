// A stored database's saves: rows appended to the last table of the file it holds written in
// place, any other change as a whole new file (store/save.h), and a database kept between calls
// told what its file now holds.
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "store/coding.h"
#include "store/db_file.h"
#include "store/file_writer.h"
#include "store/save.h"
#include "store/stored_db.h"
#include "store/stored_db_source.h"

void StoredDb::save(const char* path) {
  try {
    if (saveTo(path)) return;
  } catch (const std::bad_alloc&) {
  }
  error = kCannotWrite;
}

// Whether the database differs from the image it was loaded from only by rows appended to its
// last table; then the records of its row objects go to appended (those appended as records are
// written from where they lie), and where the count stands and its new value to countAt and
// count. The image is walked table by table, rows skipped by their spans, and every header
// compared with what a save would write: anything changed, through the operations or the tables
// themselves, takes the full save.
bool StoredDb::onlyAppended(std::string& appended, uint64_t& countAt, uint32_t& count) const {
  const Source& s = *source_;
  if (!s.canonical || !s.headersKept || s.image.data() == nullptr || tableCount() == 0)
    return false;
  Reader in(s.image.data(), static_cast<size_t>(s.size));
  uint32_t n = 0;
  if (!in.skip(kMagicSize) || !in.getFixed32(n) || n != tableCount()) return false;
  Encoder rows;
  Encoder header;
  for (uint32_t i = 0; i < tableCount(); ++i) {
    const table& t = tableAt(i);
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
    const uint32_t kept = i + 1 == tableCount() && kept_ ? kept_->rows : 0;
    if (t.nrows - asBytes < kept) return false;
    ByteSpan span;
    if (asBytes > 0 && (t.rows.renumbered() || !t.rows.oneSpan(span) || span.begin != in.offset() ||
                        !in.skip(span.end - span.begin))) {
      return false;
    }
    if (t.nrows > asBytes) {
      if (i + 1 < tableCount()) return false;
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

// The rows held as bytes point into the image, which may be the file's own mapped pages: before
// the file is written in place they move to a copy of their own.
bool StoredDb::detachImage() {
  if (!source_ || !source_->image.mapsFile()) return true;
  platform::Pages& image = source_->image;
  platform::Pages copy;
  if (!copy.allocate(static_cast<size_t>(source_->size))) return false;
  std::memcpy(copy.data(), image.data(), static_cast<size_t>(source_->size));
  for (uint32_t i = 0; i < tableCount(); ++i)
    tableForChange(i).rows.moveImage(image.data(), copy.data());
  image = std::move(copy);
  return true;
}

// The file this database was loaded from, unchanged since under its lock: rows appended to its
// last table go in place, and an unchanged database is left as it is. kNotTheFile, with nothing
// done, where the database changed in any other way.
SaveResult StoredDb::saveAppended(const DbFile& file) const {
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
  if (tableCount() > 0) tableAt(tableCount() - 1).rows.forEachRecordBlock(add);
  if (!patches.empty()) {
    patches.insert(patches.begin(), {countAt, newCount.data(), newCount.size()});
  }
  return patchInPlace(file, length, patches, end);
}

bool StoredDb::unlockFile() {
  if (!source_ || !source_->file.locked()) return true;
  if (!detachImage()) return false;
  source_->fileHoldsImage = false;
  source_->file.unlock();
  return true;
}

bool StoredDb::saveTo(const char* path) {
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
  const auto emit = [this](FileWriter& out) { writeImage(out); };
  // Written in place, the file cannot be read as it is written: its rows are copied first.
  const auto detach = [this] { return detachImage(); };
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

// Still under the exclusive lock: the file holds the image and the rows appended after it.
void StoredDb::keepAppended() {
  const table& last = tableAt(tableCount() - 1);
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
