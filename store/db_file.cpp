#include "store/db_file.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "store/checksum.h"
#include "store/journal.h"
#include "store/status.h"

using platform::Fault;
using platform::File;
using platform::FileInfo;

bool Place::resolve(const char* path) {
  if (!platform::finalPath(path, target)) return false;
  std::string name;
  platform::splitPath(target, folder, name);
  // A prefix no one else uses, and the checksum of the name: short whatever the name, and no file
  // a user keeps beside the database ("." NAME ".tmp-..." as a backup) looks like one of ours.
  Checksum sum;
  sum.update(name.data(), name.size());
  stem = ".tabstore-" + hex16(sum.value());
  return true;
}

std::string Place::tempPath(uint64_t n) const {
  return platform::joinPath(
      folder, stem + ".tmp-" + std::to_string(platform::processId()) + "-" + std::to_string(n));
}

// stem ".tmp-" digits "-" digits.
bool Place::isTemp(const std::string& entry) const {
  const std::string prefix = stem + ".tmp-";
  if (entry.compare(0, prefix.size(), prefix) != 0) return false;
  size_t i = prefix.size();
  const auto digits = [&entry, &i] {
    const size_t from = i;
    while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9') ++i;
    return i > from;
  };
  if (!digits() || i == entry.size() || entry[i++] != '-') return false;
  return digits() && i == entry.size();
}

namespace {

uint32_t lockWait() {
#ifdef TABSTORE_FAULT_INJECTION
  return faultinject::lockWait(kLockWaitMs);
#else
  return kLockWaitMs;
#endif
}

}  // namespace

Fault DbFile::lock(const char* path, bool exclusive) {
  lock_.release();
  if (!place_.resolve(path)) return Fault::kOther;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(lockWait());
  for (;;) {
    File file;
    FileInfo opened;
    if (const Fault fault = platform::openForRead(path, file, opened); fault != Fault::kNone) {
      return fault;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const auto waitMs = static_cast<uint32_t>(std::max<int64_t>(0, left.count()));
    if (const Fault fault = lock_.acquire(file, opened, exclusive, waitMs); fault != Fault::kNone) {
      return fault;
    }
    // A save may put a new file at the path while this run waits: the run must hold the lock of
    // the file that is there now, else it waits again, for that one.
    File now;
    FileInfo there;
    const Fault fault = platform::openForRead(path, now, there);
    if (fault == Fault::kNone && there.id == opened.id) {
      info_ = there;
      known_ = true;
      return Fault::kNone;
    }
    lock_.release();
    if (fault != Fault::kNone) return fault;
  }
}

bool DbFile::namedBy(const char* path) const {
  File file;
  FileInfo info;
  return platform::openForRead(path, file, info) == Fault::kNone && is(info);
}

bool DbFile::namesOwnFile(const char* path) const {
  std::string target, folder, name;
  if (!known_ || !platform::finalPath(path, target)) return false;
  platform::splitPath(target, folder, name);
  platform::FileId there, ours;
  return platform::idOf(folder, there) && platform::idOf(place_.folder, ours) && there == ours &&
         (name == journalName(info_) || place_.isTemp(name));
}

bool DbFile::owns(const FileInfo& other) const {
  if (is(other)) return true;
  File journal;
  FileInfo jinfo;
  return known_ &&
         platform::openForRead(journalPath(place_.folder, info_).c_str(), journal, jinfo) ==
             Fault::kNone &&
         jinfo.id == other.id;
}

namespace {

// Only a run that holds the database's exclusive lock makes temporary files for it, so under that
// lock every one there was left by a run that has ended. Only what a save can have left is taken:
// a regular file with one name, this user's (or, when root runs, the database owner's, to whom
// root gives its replacements), private as it was made or made like the database for its rename.
bool leftBySave(const platform::Owner& temp, const platform::Owner& db, uint32_t user) {
  if (!temp.regular || temp.links != 1) return false;
  if (!temp.known) return true;  // where owners are not told, the folder's access list decides
  const bool mine = temp.user == user || (user == 0 && db.known && temp.user == db.user);
  const bool asMade = (temp.mode & 077) == 0 || (db.known && temp.mode == db.mode);
  return mine && asMade;
}

void removeStaleTemps(const Place& place, const File& db) {
  const platform::Owner owner = platform::ownerOf(db);
  const uint32_t user = platform::effectiveUser();
  for (const std::string& entry : platform::folderEntries(place.folder)) {
    if (!place.isTemp(entry)) continue;
    const std::string path = platform::joinPath(place.folder, entry);
    if (leftBySave(platform::ownerOf(path), owner, user)) (void)platform::removeFile(path);
  }
}

// Deals with the journal of the database open in out, if it has one: removes it when its save
// finished or never began, and otherwise puts the old bytes back. A journal of an unfinished save
// that may not be trusted is not applied, and the database, which may be torn, is not read.
int32_t undoInterruptedSave(const DbFile& dbFile, File& journal, const FileInfo& jinfo,
                            bool trusted, OpenedFile& out) {
  const std::unique_ptr<char[]> buf = chunkBuffer();
  if (!buf) return kCannotOpen;
  const std::string jpath = journalPath(dbFile.place().folder, out.info);
  File db;
  FileInfo dbinfo;
  const bool mayWrite =
      trusted && dbFile.exclusive() &&
      platform::openForUpdate(dbFile.place().target, db, dbinfo) == Fault::kNone &&
      dbinfo.id == out.info.id;
  Journal j;
  bool readFailed = false;
  // A journal torn before its save changed anything, or one of another file: the database is whole
  // as it is.
  if (!readJournal(journal, jinfo.size, j, buf.get()) ||
      !belongsTo(j, out.file, out.info, buf.get())) {
    journal = File();
    if (mayWrite) (void)platform::removeFile(jpath);
    return kNoError;
  }
  // A save that wrote everything but may have died before its sync: what a reader finds is the
  // system's copy, which a power cut may still lose. The journal goes only once it is durable.
  if (finished(j, out.file, out.info, buf.get(), readFailed)) {
    journal = File();
    if (mayWrite && db.sync()) (void)platform::removeFile(jpath);
    return kNoError;
  }
  if (readFailed || !trusted) return kCannotOpen;
  if (!mayWrite) {
    if (!rollBackInMemory(j, journal, out.file, out.info, out.image)) return kCannotOpen;
    out.inMemory = true;
    return kNoError;
  }
  if (!rollBack(j, journal, db, buf.get())) return kCannotOpen;
  journal = File();
  (void)platform::removeFile(jpath);
  return kNoError;
}

}  // namespace

int32_t DbFile::open(OpenedFile& out) {
  const auto reopen = [&] {
    return platform::openForRead(place_.target.c_str(), out.file, out.info) == Fault::kNone &&
           out.info.id == info_.id;
  };
  if (!reopen()) return kCannotOpen;
  if (exclusive()) removeStaleTemps(place_, out.file);
  File journal;
  FileInfo jinfo;
  const std::string jpath = journalPath(place_.folder, out.info);
  const Fault found = platform::openForRead(jpath.c_str(), journal, jinfo);
  // No save of this system leaves anything but a regular file there.
  if (found == Fault::kMissing || found == Fault::kNotRegular) return kNoError;
  const bool trusted = journalTrusted(platform::ownerOf(jpath), platform::ownerOf(out.file),
                                      platform::ownerOf(place_.folder), platform::effectiveUser());
  // A journal of ours that cannot be read leaves open whether the database is whole.
  if (found != Fault::kNone) return trusted ? kCannotOpen : kNoError;
  const int32_t code = undoInterruptedSave(*this, journal, jinfo, trusted, out);
  if (code != kNoError || out.inMemory) return code;
  // Read from the start again, whatever the checks did to the file's position and length.
  return reopen() ? kNoError : kCannotOpen;
}
