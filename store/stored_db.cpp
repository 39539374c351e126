// A stored database's loads: the whole file locked, opened, checked and made its tables, an image
// given in memory, a damaged file read past its damage, and a database kept between calls.
#include "store/stored_db.h"

#include <cstring>
#include <new>
#include <utility>

#include "store/coding.h"
#include "store/db_file.h"
#include "store/file_writer.h"
#include "store/recover.h"
#include "store/save.h"
#include "store/scan.h"
#include "store/stored_db_source.h"
#include "store/table_sink.h"

StoredDb::StoredDb() = default;
StoredDb::~StoredDb() = default;

const DbFile* StoredDb::loadedFile() const { return source_ ? &source_->file : nullptr; }

// The shared lock stays until the object goes away: while it is held no save replaces the file,
// so an output file can be told from the database for as long as the run exports.
int32_t StoredDb::load(const char* path) { return loadLocked(path, false); }

int32_t StoredDb::loadForChange(const char* path) { return loadLocked(path, true); }

bool StoredDb::lock(const char* path, bool exclusive, OpenedFile& opened) {
  loadProblem_.clear();
  lockBusy_ = false;
  // The large allocations report running out of memory; this catches the small ones (paths).
  try {
    std::unique_ptr<Source> next(new (std::nothrow) Source);
    if (next) {
      // A lock this process holds already would keep the new one waiting.
      if (source_) source_->file.unlock();
      const platform::Fault locked = next->file.lock(path, exclusive, lockWaitMs_);
      lockBusy_ = locked == platform::Fault::kBusy;
      if (locked == platform::Fault::kNone) {
        const bool opens = next->file.open(opened) == kNoError;
        loadProblem_ = next->file.problem();
        if (opens) {
          locked_ = std::move(next);
          return true;
        }
      } else if (locked == platform::Fault::kBusy && exclusive) {
        // A run that came to change the database and gave up waiting ends as a write that failed.
        error = kCannotWrite;
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  error = kCannotOpen;
  return false;
}

DbFile& StoredDb::file() { return locked_ ? locked_->file : source_->file; }

int32_t StoredDb::loadLocked(const char* path, bool exclusive) {
  OpenedFile opened;
  return lock(path, exclusive, opened) ? loadOpened(opened) : -1;
}

int32_t StoredDb::loadOpened(OpenedFile& opened) {
  if (!locked_) {
    error = kCannotOpen;
    return -1;
  }
  return readOpened(std::move(locked_), opened, nullptr);
}

namespace {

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

int32_t StoredDb::readOpened(std::unique_ptr<Source> next, OpenedFile& opened,
                             Recovery* recovering) {
  platform::Pages image;
  const uint64_t size = opened.inMemory ? opened.image.size() : opened.info.size;
  if (opened.inMemory) {
    if (!image.allocate(static_cast<size_t>(size))) {
      error = kCannotOpen;
      return -1;
    }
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

int32_t recoverDatabase(const char* path, StoredDb& into, Recovery& out) {
  out = Recovery();
  OpenedFile opened;
  if (!into.lock(path, false, opened)) return -1;
  return into.readOpened(std::move(into.locked_), opened, &out);
}

std::unique_ptr<StoredDb::Source> StoredDb::copiedSource(const char* bytes, size_t size) {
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

int32_t recoverImage(const char* bytes, size_t size, StoredDb& into, Recovery& out) {
  out = Recovery();
  std::unique_ptr<StoredDb::Source> next = into.copiedSource(bytes, size);
  return next ? into.recoverFrom(std::move(next), size, out) : -1;
}

// The tables of the salvage reader (store/recover.cpp), swapped in whole as a load's.
int32_t StoredDb::recoverFrom(std::unique_ptr<Source> next, uint64_t size, Recovery& out) {
  std::unique_ptr<table[]> recovered;
  uint32_t n = 0;
  const int32_t result = recoverTables(next->image.data(), size, out, recovered, n);
  if (result != 1) {
    error = result == 0 ? kNotADatabase : kCannotOpen;
    return result;
  }
  adoptTables(std::move(recovered), n);
  next->size = size;
  next->keepsFile = true;
  source_ = std::move(next);
  return 1;
}

int32_t StoredDb::loadImage(const char* bytes, size_t size) {
  std::unique_ptr<Source> next = copiedSource(bytes, size);
  return next ? loadFrom(std::move(next), size) : -1;
}

int32_t StoredDb::loadFrom(std::unique_ptr<Source> next, uint64_t size) {
  // The tables are built apart and swapped in whole, so a file that fails leaves the object as it
  // was.
  LoadSink<platform::Pages> sink(next->image);
  Reader in(next->image.data(), static_cast<size_t>(size));
  Scanner<LoadSink<platform::Pages>> scan(in, sink);
  if (!scan.run()) {
    // A file that could not be read, or held, is not called invalid.
    const bool unread = scan.noMemory();
    error = unread ? kCannotOpen : kNotADatabase;
    return unread ? -1 : 0;
  }
  adoptTables(std::move(sink.loaded), sink.count);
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

int32_t StoredDb::createFile(const char* path) {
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

// --- kept between calls ---------------------------------------------------------------------

int32_t StoredDb::refresh(const char* path, bool forChange) {
  try {
    if (!kept_) kept_ = std::make_unique<Kept>();
    if (source_ != nullptr) {
      DbFile& file = source_->file;
      OpenedFile opened;
      lockBusy_ = false;
      const platform::Fault locked = file.lock(path, forChange, lockWaitMs_);
      if (locked == platform::Fault::kBusy) {
        // Given up: another run holds the lock; what this object holds may be stale.
        lockBusy_ = true;
        kept_->stamp.forget();
        error = forChange ? kCannotWrite : kCannotOpen;
        return -1;
      }
      if (locked == platform::Fault::kNone && file.open(opened) == kNoError && !opened.inMemory &&
          kept_->stamp.unchanged(opened.info)) {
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

void StoredDb::unlock(bool keep) {
  if (source_ != nullptr) {
    source_->file.unlock();
    source_->fileHoldsImage = false;
  }
  if (!keep && kept_) kept_->stamp.forget();
}
