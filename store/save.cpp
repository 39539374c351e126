// The save sequence, written once over the platform's primitives.
#include "store/save.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "store/checksum.h"
#include "store/file_writer.h"
#include "store/journal.h"

using platform::Fault;
using platform::File;
using platform::FileInfo;

namespace {

constexpr int kTempAttempts = 100;

std::atomic<unsigned> tempCounter{0};

SaveResult doneIf(bool ok) { return ok ? SaveResult::kDone : SaveResult::kFailed; }

Fault createTemp(const Place& place, bool privateFile, File& file, std::string& path) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    path = place.tempPath(tempCounter++);
    const Fault fault = platform::createExclusive(path, file, privateFile);
    if (fault != Fault::kExists) return fault;
  }
  return Fault::kExists;
}

bool writeAll(File& file, const std::function<void(FileWriter&)>& emit, File* source = nullptr) {
  FileWriter out(file);
  out.setSource(source);
  emit(out);
  return out.flush();
}

// In blocks, as a kill or a power cut may cut any large write: the journal covers every state.
bool writeInBlocks(File& file, uint64_t offset, const char* p, uint64_t n) {
  return inChunks({offset, n}, [&](uint64_t at, size_t k, uint64_t done) {
    return file.writeAt(at, p + done, k);
  });
}

// On a file system that copies on write, every block written in place takes new room until the
// file is synced, and so does every block that a rollback puts back: a disk that fills up during
// such a save would leave its rollback without room too, and the file half new. The room the
// rollback needs is taken before the first byte changes, by a file of its own that loses its name
// as soon as it holds the room (a crash then leaves nothing of it), and given back just before the
// rollback runs, or once the save is durable.
// A save of a file whose room is kept (DbFile::room) takes that room when it is enough, and
// leaves its own there once it is durable.
class RollbackRoom {
 public:
  explicit RollbackRoom(DbFile::Room* kept) : kept_(kept) {}
  RollbackRoom(const RollbackRoom&) = delete;
  RollbackRoom& operator=(const RollbackRoom&) = delete;
  ~RollbackRoom() { giveBack(); }

  // Takes the room to put back the old bytes of every span of j into the file described by info.
  [[nodiscard]] bool take(const Place& place, const FileInfo& info, const Journal& j) {
    // Every span may start and end inside a block (taken as 4 to 64 KiB, whatever the system says).
    const uint64_t block = std::clamp<uint64_t>(info.block, 4 << 10, 64 << 10);
    uint64_t n = 0;
    for (const Span& s : j.saved) n += s.length + 2 * block;
    if (kept_ != nullptr && kept_->file.isOpen()) {
      if (kept_->size >= n && kept_->folder == place.folder) {
        file_ = std::move(kept_->file);
        size_ = kept_->size;
        return true;
      }
      kept_->file = File();  // too small, or elsewhere: a new one is taken
    }
    size_ = n;
    if (createTemp(place, true, file_, path_) != Fault::kNone) {
      path_.clear();
      return false;
    }
    if (!file_.reserve(n)) {
      giveBack();
      return false;
    }
    if (platform::removeFile(path_)) path_.clear();
    return true;
  }

  void giveBack() {
    file_ = File();
    if (!path_.empty()) (void)platform::removeFile(path_);
    path_.clear();
  }

  // The save is durable: the room is kept for the next one, where it is kept, nameless.
  void done(const Place& place) {
    if (kept_ == nullptr || !path_.empty() || !file_.isOpen() ||
        !platform::removedFileLosesNameAtOnce()) {
      return;
    }
    kept_->file = std::move(file_);
    kept_->size = size_;
    kept_->folder = place.folder;
  }

 private:
  DbFile::Room* kept_;
  File file_;
  uint64_t size_ = 0;
  std::string path_;  // while it still has its name
};

// What a save writes in place: the spans (sorted by offset, within newLength), the checksum of
// their new bytes in order, and a writer of those bytes into the database, which is false when it
// fails. The file is then cut to newLength.
struct InPlace {
  std::vector<Span> written;
  uint64_t newSum = 0;
  uint64_t newLength = 0;
  std::function<bool(File& db)> write;
};

// Makes the journal file, in folder, of a save of the database info describes: under a name no one
// else can take where the marker will lead to it, else under the fixed name (which a stranger's
// file there then keeps from being used: the save fails).
Fault createJournal(const std::string& folder, const FileInfo& info, bool marked, File& file,
                    std::string& path) {
  if (!marked) {
    path = fixedJournalPath(folder, info);
    return platform::createExclusive(path, file, true);
  }
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    path = platform::joinPath(folder, journalName(info, platform::randomNumber()));
    const Fault fault = platform::createExclusive(path, file, true);
    if (fault != Fault::kExists) return fault;
  }
  return Fault::kExists;
}

// Writes the new bytes into the database and cuts it, under a rollback journal.
SaveResult commitInPlace(const Place& place, File& db, const FileInfo& info, const InPlace& change,
                         DbFile::Room* kept) {
  const std::unique_ptr<char[]> buf = chunkBuffer();
  Journal j;
  if (!buf ||
      !planJournal(db, info, change.written, change.newSum, change.newLength, j, buf.get())) {
    return SaveResult::kFailed;
  }
  RollbackRoom room(kept);
  if (!room.take(place, info, j)) return SaveResult::kFailed;
  // Where the file system keeps markers, the marker leads to the journal by its absolute path;
  // where it keeps none (or the save's spans or the folder's path are too long to mark), the fixed
  // name does.
  std::string unused;
  const bool markers = platform::readMarker(db, unused) != platform::Marker::kUnsupported;
  const std::string folder = markers ? platform::absolutePath(place.folder.c_str()) : place.folder;
  const bool marked = markers && markable(j, folder);
  std::string path;
  File journal;
  if (createJournal(folder, info, marked, journal, path) != Fault::kNone) {
    return SaveResult::kFailed;
  }
  const auto abandon = [&] {
    journal = File();
    (void)platform::removeFile(path);
    if (marked) (void)platform::removeMarker(db);
    return SaveResult::kFailed;
  };
  platform::shareLike(journal, db);
  FileInfo jinfo;
  if (!writeJournal(journal, db, j, buf.get()) || !journal.info(jinfo)) return abandon();
  // Only a writer of the database can vouch for the journal: on the database itself.
  SaveMarker marker;
  if (marked && (!markerFor(j, jinfo, path, marker) ||
                 platform::writeMarker(db, encodeMarker(marker)) != platform::Marker::kHeld)) {
    return abandon();
  }
  // The journal, its name and the marker are durable before the first byte of the database
  // changes.
  if (!journal.sync() || !journal.close() || !platform::syncFolder(place.folder) ||
      (marked && !db.sync())) {
    return abandon();
  }

  const uint32_t permissions = platform::permissionsOf(db);
  const bool written = change.write(db) && db.truncate(change.newLength);
  // Writing and cutting clear a set-user-ID bit; the file keeps its mode.
  platform::restorePermissions(db, permissions);
  if (!written || !db.sync()) {
    // Put the old bytes back now; if even that fails, the journal stays for the next run.
    room.giveBack();
    FileInfo reopened;
    if (platform::openForRead(path.c_str(), journal, reopened) == Fault::kNone &&
        rollBack(j, journal, db, buf.get())) {
      journal = File();
      (void)platform::removeFile(path);
      if (marked) (void)platform::removeMarker(db);
    }
    return SaveResult::kFailed;
  }
  // A removal that fails or does not reach the disk leaves a journal of a finished save, which the
  // next run recognises and removes, or a marker whose database holds the new bytes.
  (void)platform::removeFile(path);
  if (marked) (void)platform::removeMarker(db);
  room.done(place);
  return SaveResult::kDone;
}

// Follows the bytes a save emits against the file's: where they first differ, how many there are,
// and the checksum of those from the first difference on. Nothing but a block is held.
class Comparison {
 public:
  Comparison(File& db, uint64_t oldLength, char* buf) : db_(db), oldLength_(oldLength), buf_(buf) {}

  bool consume(const char* p, size_t n) {
    if (!differs_) {
      const uint64_t common = at_ < oldLength_ ? std::min<uint64_t>(n, oldLength_ - at_) : 0;
      size_t same = 0;
      (void)inChunks({at_, common}, [&](uint64_t offset, size_t k, uint64_t done) {
        if (!db_.readAt(offset, buf_, k)) return readFailed_ = true, false;
        const auto m = static_cast<size_t>(
            std::mismatch(buf_, buf_ + k, p + static_cast<size_t>(done)).first - buf_);
        same += m;
        return m == k;
      });
      if (readFailed_) return false;
      if (same < n) {
        differs_ = true;
        first_ = at_ + same;
        sum_.update(p + same, n - same);
      }
    } else {
      sum_.update(p, n);
    }
    at_ += n;
    return true;
  }
  // The first offset whose byte differs, or the new length when none does.
  [[nodiscard]] uint64_t first() const { return differs_ ? first_ : at_; }
  [[nodiscard]] uint64_t length() const { return at_; }
  [[nodiscard]] uint64_t sum() const { return sum_.value(); }

 private:
  File& db_;
  uint64_t oldLength_;
  char* buf_;
  uint64_t at_ = 0;
  bool differs_ = false;
  bool readFailed_ = false;
  uint64_t first_ = 0;
  Checksum sum_;
};

// Emits the image twice, so that it is never held whole: once to find what changes (everything
// before the first byte that differs stays as it is) and the checksum the journal needs, then, with
// the journal durable, to write it. A second pass that does not give the same bytes fails the save.
SaveResult writeInPlace(const Place& place, File& db, const std::function<void(FileWriter&)>& emit,
                        const std::function<bool()>& beforeInPlace, DbFile::Room* kept) {
  FileInfo info;
  if (!db.info(info)) return SaveResult::kFailed;
  const std::unique_ptr<char[]> buf = chunkBuffer();
  if (!buf) return SaveResult::kFailed;
  Comparison seen(db, info.size, buf.get());
  {
    FileWriter out([&seen](const char* p, size_t n) { return seen.consume(p, n); });
    emit(out);
    if (!out.flush()) return SaveResult::kFailed;
  }
  const uint64_t first = seen.first();
  const uint64_t newLength = seen.length();
  if (first == newLength && info.size == newLength) return SaveResult::kDone;
  if (!beforeInPlace()) return SaveResult::kFailed;
  InPlace change;
  change.newLength = newLength;
  change.newSum = seen.sum();
  if (newLength > first) change.written.push_back({first, newLength - first});
  change.write = [&](File& file) {
    uint64_t at = 0;
    Checksum sum;
    FileWriter out([&](const char* p, size_t n) {
      // The bytes before first are the file's already.
      const uint64_t skip = at < first ? std::min<uint64_t>(n, first - at) : 0;
      at += n;
      p += skip;
      n -= static_cast<size_t>(skip);
      if (n == 0) return true;
      sum.update(p, n);
      return writeInBlocks(file, at - n, p, n);
    });
    emit(out);
    return out.flush() && at == newLength && sum.value() == change.newSum;
  };
  return commitInPlace(place, db, info, change, kept);
}

SaveResult replaceByRename(const Place& place, File& old,
                           const std::function<void(FileWriter&)>& emit, bool sameBytes) {
  File temp;
  std::string tempPath;
  // A folder that takes no new file leaves no safe way to save: no journal either.
  if (createTemp(place, true, temp, tempPath) != Fault::kNone) return SaveResult::kFailed;
  FileInfo before;
  const bool written = old.info(before) && writeAll(temp, emit, sameBytes ? &old : nullptr);
  // Made like the old file after the writes, which would clear a set-user-ID bit.
  const bool alike = written && platform::makeLike(temp, old);
  if (!alike || !temp.sync() || !temp.close()) {
    temp = File();
    (void)platform::removeFile(tempPath);
    return written && !alike ? SaveResult::kUseJournal : SaveResult::kFailed;
  }
  old = File();  // Windows cannot replace a file that is held open
  const Fault replaced = platform::replace(tempPath, place.target);
  if (replaced == Fault::kNone) {
    // The new content is in place; a failed folder sync only means it may not survive a power cut.
    return doneIf(platform::syncFolder(place.folder));
  }
  FileInfo now;
  const Fault reopened = platform::openForUpdate(place.target, old, now);
  // Where the system lost the old file on the way, the temporary file is all there is: kept.
  if (reopened == Fault::kMissing) return SaveResult::kFailed;
  (void)platform::removeFile(tempPath);
  if (replaced != Fault::kDenied || reopened != Fault::kNone || !(now.id == before.id)) {
    return SaveResult::kFailed;
  }
  return SaveResult::kUseJournal;
}

SaveResult createNew(const Place& place, const std::function<void(FileWriter&)>& emit) {
  File temp;
  std::string tempPath;
  if (createTemp(place, false, temp, tempPath) != Fault::kNone) return SaveResult::kFailed;
  if (!writeAll(temp, emit) || !temp.sync() || !temp.close() ||
      platform::replace(tempPath, place.target) != Fault::kNone) {
    temp = File();
    (void)platform::removeFile(tempPath);
    return SaveResult::kFailed;
  }
  return doneIf(platform::syncFolder(place.folder));
}

}  // namespace

Fault createContent(const char* path, const std::function<void(FileWriter&)>& emit) {
  Place place;
  if (!place.resolve(path)) return Fault::kOther;
  File temp;
  std::string tempPath;
  // No free temporary name is no reason to think the database is there.
  if (const Fault fault = createTemp(place, false, temp, tempPath); fault != Fault::kNone) {
    return fault == Fault::kExists ? Fault::kOther : fault;
  }
  Fault placed = Fault::kOther;
  if (writeAll(temp, emit) && temp.sync() && temp.close()) {
    placed = platform::placeNew(tempPath, place.target);
  }
  if (placed != Fault::kNone) {
    temp = File();
    (void)platform::removeFile(tempPath);
    return placed;
  }
  return platform::syncFolder(place.folder) ? Fault::kNone : Fault::kOther;
}

SaveResult replaceContent(const DbFile& file, const std::function<void(FileWriter&)>& emit,
                          bool sameBytes, const std::function<bool()>& beforeInPlace,
                          const DbFile* keep) {
  const Place& place = file.place();
  File old;
  FileInfo info;
  const Fault opened = platform::openForUpdate(place.target, old, info);
  if (opened == Fault::kMissing) return createNew(place, emit);
  if (opened != Fault::kNone || (keep != nullptr && keep->is(info))) return SaveResult::kFailed;
  if (info.links == 1) {
    const SaveResult result = replaceByRename(place, old, emit, sameBytes);
    if (result != SaveResult::kUseJournal) return result;
  }
  return writeInPlace(place, old, emit, beforeInPlace, &file.room());
}

SaveResult patchInPlace(const DbFile& file, uint64_t length, const std::vector<Patch>& patches,
                        uint64_t newLength) {
  File db;
  FileInfo info;
  const Fault opened = platform::openForUpdate(file.place().target, db, info);
  if (opened == Fault::kMissing) return SaveResult::kNotTheFile;
  if (opened != Fault::kNone) return SaveResult::kFailed;
  if (!file.is(info) || info.size != length) return SaveResult::kNotTheFile;
  if (patches.empty() && newLength == length) return SaveResult::kDone;
  InPlace change;
  change.newLength = newLength;
  Checksum sum;
  for (const Patch& p : patches) {
    change.written.push_back({p.offset, p.length});
    sum.update(p.bytes, static_cast<size_t>(p.length));
  }
  change.newSum = sum.value();
  change.write = [&patches](File& f) {
    for (const Patch& p : patches) {
      if (!writeInBlocks(f, p.offset, p.bytes, p.length)) return false;
    }
    return true;
  };
  return commitInPlace(file.place(), db, info, change, &file.room());
}
