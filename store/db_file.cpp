#include "store/db_file.h"

#include <algorithm>
#include <chrono>
#include <functional>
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

Fault DbFile::lock(const char* path, bool exclusive, uint32_t waitMs) {
  lock_.release();
  if (!place_.resolve(path)) return Fault::kOther;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until =
      Clock::now() + std::chrono::milliseconds(
                         waitMs == kUsualLockWait ? platform::lockWait(kLockWaitMs) : waitMs);
  for (;;) {
    File file;
    FileInfo opened;
    if (const Fault fault = platform::openForRead(path, file, opened); fault != Fault::kNone) {
      return fault;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const auto leftMs = static_cast<uint32_t>(std::max<int64_t>(0, left.count()));
    if (const Fault fault = lock_.acquire(file, opened, exclusive, leftMs); fault != Fault::kNone) {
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

namespace {

// Whether a marker's journal path can name a journal of the database info describes: a name of the
// journal's form for its index, on its volume. A marker is a writer's word, but no more than that:
// nothing else is opened or removed on its say.
bool namesJournalOf(const SaveMarker& m, const FileInfo& info) {
  std::string folder, name;
  platform::splitPath(m.journalPath, folder, name);
  return m.journalId.volume == info.id.volume && isJournalName(name, info) &&
         name != fixedJournalName(info);
}

}  // namespace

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
         (isJournalName(name, info_) || place_.isTemp(name));
}

bool DbFile::owns(const FileInfo& other) const {
  if (is(other)) return true;
  if (!known_) return false;
  const auto isFile = [&other](const std::string& path) {
    File file;
    FileInfo info;
    return platform::openForRead(path.c_str(), file, info) == Fault::kNone && info.id == other.id;
  };
  if (isFile(fixedJournalPath(place_.folder, info_))) return true;
  // The journal that a save in progress marked, wherever it is.
  File db;
  FileInfo dbinfo;
  std::string value;
  SaveMarker marker;
  return platform::openForRead(place_.target.c_str(), db, dbinfo) == Fault::kNone &&
         platform::readMarker(db, value) == platform::Marker::kHeld &&
         decodeMarker(value, marker) && namesJournalOf(marker, dbinfo) &&
         isFile(marker.journalPath);
}

namespace {

// Only a run that holds the database's exclusive lock makes temporary files and journals for it,
// so under that lock every one there was left by a run that has ended. Only what a save can have
// left is taken: a regular file with one name, this user's (or, when root runs, the database
// owner's, to whom root gives its replacements), with the permissions its save gave it (asMade).
template <typename AsMade>
bool leftBySave(const platform::Owner& file, const platform::Owner& db, uint32_t user,
                AsMade asMade) {
  if (!file.regular || file.links != 1) return false;
  if (!file.known) return true;  // where owners are not told, the folder's access list decides
  const bool mine = file.user == user || (user == 0 && db.known && file.user == db.user);
  return mine && asMade(file.mode);
}

// A temporary file private as it was made, or made like the database for its rename.
bool tempLeftBySave(const platform::Owner& temp, const platform::Owner& db, uint32_t user) {
  return leftBySave(temp, db, user, [&db](uint32_t mode) {
    return (mode & 077) == 0 || (db.known && mode == db.mode);
  });
}

// Removes the temporary files that killed saves left beside the database, and gathers the journals
// under a name of the marked form there, for removeOrphans() once no marker leads to them.
std::vector<std::string> removeStaleTemps(const Place& place, const File& db,
                                          const FileInfo& info) {
  const platform::Owner owner = platform::ownerOf(db);
  const uint32_t user = platform::effectiveUser();
  const std::string fixed = fixedJournalName(info);
  std::vector<std::string> journals;
  for (const std::string& entry : platform::folderEntries(place.folder)) {
    if (entry != fixed && isJournalName(entry, info)) {
      journals.push_back(platform::joinPath(place.folder, entry));
      continue;
    }
    if (!place.isTemp(entry)) continue;
    const std::string path = platform::joinPath(place.folder, entry);
    if (tempLeftBySave(platform::ownerOf(path), owner, user)) (void)platform::removeFile(path);
  }
  return journals;
}

// Journals under a name no marker leads to any more (a power cut kept the marker's removal and not
// the journal's; a save that failed to remove its own): only what a save of this user left, as it
// made them (writable by the owner alone).
void removeOrphans(const std::vector<std::string>& journals, const File& db) {
  const platform::Owner owner = platform::ownerOf(db);
  const uint32_t user = platform::effectiveUser();
  const auto asMade = [](uint32_t mode) { return (mode & 022) == 0; };
  for (const std::string& path : journals) {
    if (leftBySave(platform::ownerOf(path), owner, user, asMade)) (void)platform::removeFile(path);
  }
}

// A writer's handle on the database for putting it right, when this run may: it holds the
// exclusive lock and may write the file.
bool openToRepair(const DbFile& dbFile, const OpenedFile& out, File& db) {
  FileInfo dbinfo;
  return dbFile.exclusive() &&
         platform::openForUpdate(dbFile.place().target, db, dbinfo) == Fault::kNone &&
         dbinfo.id == out.info.id;
}

// Applies a whole journal j (open in journal, at jpath) of the database open in out: nothing when
// its save finished, else the old bytes back, on disk with repair open, else in memory. forget
// runs once the journal is no longer needed (and removes what points to it).
int32_t applyJournal(const Journal& j, File& journal, const std::string& jpath, File& repair,
                     OpenedFile& out, char* buf, const std::function<void()>& forget) {
  bool readFailed = false;
  // A save that wrote everything but may have died before its sync: what a reader finds is the
  // system's copy, which a power cut may still lose. The journal goes only once it is durable.
  if (finished(j, out.file, out.info, buf, readFailed)) {
    journal = File();
    if (repair.isOpen() && repair.sync() && platform::removeFile(jpath)) forget();
    return kNoError;
  }
  if (readFailed) return kCannotOpen;
  if (!repair.isOpen()) {
    if (!rollBackInMemory(j, journal, out.file, out.info, out.image)) return kCannotOpen;
    out.inMemory = true;
    return kNoError;
  }
  if (!rollBack(j, journal, repair, buf)) return kCannotOpen;
  journal = File();
  if (platform::removeFile(jpath)) forget();
  return kNoError;
}

// Deals with the journal at the fixed name of the database open in out, if it has one: removes it
// when its save finished or never began, and otherwise puts the old bytes back. A journal of an
// unfinished save that may not be trusted is not applied, and the database, which may be torn, is
// not read.
int32_t undoUnmarkedSave(const DbFile& dbFile, File& journal, const FileInfo& jinfo,
                         const std::string& jpath, bool trusted, OpenedFile& out,
                         std::string& problem) {
  const std::unique_ptr<char[]> buf = chunkBuffer();
  if (!buf) return kCannotOpen;
  File repair;
  if (trusted) (void)openToRepair(dbFile, out, repair);
  Journal j;
  // A journal torn before its save changed anything, or one of another file: the database is whole
  // as it is.
  if (!readJournal(journal, jinfo.size, j, buf.get()) ||
      !belongsTo(j, out.file, out.info, buf.get())) {
    journal = File();
    if (repair.isOpen()) (void)platform::removeFile(jpath);
    return kNoError;
  }
  if (!trusted) {
    bool readFailed = false;
    if (finished(j, out.file, out.info, buf.get(), readFailed)) return kNoError;
    problem = "the journal of an interrupted save, " + jpath +
              ", was not made by a save of someone who may write the database (see its owner, "
              "permissions and links): it is not applied, and the database, which it may have "
              "left torn, is not read";
    return kCannotOpen;
  }
  const int32_t code = applyJournal(j, journal, jpath, repair, out, buf.get(), [] {});
  if (code != kNoError)
    problem = "the journal of an interrupted save, " + jpath + ", cannot be applied";
  return code;
}

// Deals with the save in progress that the marker on the database open in out tells of: applies
// its journal wherever it lies (another name of the file may have made it, in another folder),
// or, where that journal is gone or not the one marked, lets the database be read only when it
// holds what the save found or what it wrote.
int32_t undoMarkedSave(const DbFile& dbFile, const std::string& value, OpenedFile& out,
                       std::string& problem) {
  const std::unique_ptr<char[]> buf = chunkBuffer();
  if (!buf) return kCannotOpen;
  SaveMarker m;
  if (!decodeMarker(value, m)) {
    problem = "the database's save marker (" + std::string(platform::kMarkerName) +
              ") is damaged: whether an interrupted save left it torn cannot be told";
    return kCannotOpen;
  }
  File repair;
  (void)openToRepair(dbFile, out, repair);
  const auto forgetMarker = [&repair] { (void)platform::removeMarker(repair); };
  File journal;
  FileInfo jinfo;
  const Fault found = namesJournalOf(m, out.info)
                          ? platform::openForRead(m.journalPath.c_str(), journal, jinfo)
                          : Fault::kNotRegular;
  const bool ours =
      found == Fault::kNone && markedJournalTrusted(platform::ownerOf(journal), jinfo, m);
  Journal j;
  if (ours && readJournal(journal, jinfo.size, j, buf.get()) && j.fileSum == m.journalSum &&
      belongsTo(j, out.file, out.info, buf.get())) {
    const int32_t code =
        applyJournal(j, journal, m.journalPath, repair, out, buf.get(), forgetMarker);
    if (code != kNoError) {
      problem = "the journal of an interrupted save, " + m.journalPath + ", cannot be applied";
    }
    return code;
  }
  journal = File();
  // No journal to apply: the database is whole only if it holds the old bytes (the save died
  // before it wrote any) or the new ones (it wrote them all).
  bool readFailed = false;
  const bool isNew = holdsNew(m, out.file, out.info.size, buf.get(), readFailed);
  if (isNew || holdsOld(m, out.file, out.info.size, buf.get(), readFailed)) {
    if (repair.isOpen() && (!isNew || repair.sync())) {
      if (ours) (void)platform::removeFile(m.journalPath);
      forgetMarker();
    }
    return kNoError;
  }
  if (readFailed) return kCannotOpen;
  const std::string why = found == Fault::kMissing      ? "is missing"
                          : found == Fault::kNotRegular ? "is not a journal of this database"
                          : found == Fault::kNone
                              ? (ours ? "is damaged" : "is not the file the save made")
                              : "cannot be read by this user";
  problem = "an interrupted save left its journal at " + m.journalPath +
            " (beside the name the save used), which " + why +
            ": the database, which it may have left torn, is not read";
  return kCannotOpen;
}

}  // namespace

int32_t DbFile::open(OpenedFile& out) {
  problem_.clear();
  const auto reopen = [&] {
    return platform::openForRead(place_.target.c_str(), out.file, out.info) == Fault::kNone &&
           out.info.id == info_.id;
  };
  if (!reopen()) return kCannotOpen;
  std::vector<std::string> journals;
  if (exclusive()) journals = removeStaleTemps(place_, out.file, out.info);
  std::string value;
  const platform::Marker marker = platform::readMarker(out.file, value);
  int32_t code = kNoError;
  if (marker == platform::Marker::kHeld) {
    code = undoMarkedSave(*this, value, out, problem_);
  } else if (marker == platform::Marker::kFailed) {
    problem_ = "the database's save marker cannot be read";
    return kCannotOpen;
  } else {
    code = undoUnmarked(out);
  }
  if (code != kNoError || out.inMemory) return code;
  // Journals that no marker leads to any more, once none does.
  if (exclusive() && !journals.empty() &&
      platform::readMarker(out.file, value) != platform::Marker::kHeld) {
    removeOrphans(journals, out.file);
  }
  // Read from the start again, whatever the checks did to the file's position and length.
  return reopen() ? kNoError : kCannotOpen;
}

int32_t DbFile::undoUnmarked(OpenedFile& out) {
  File journal;
  FileInfo jinfo;
  const std::string jpath = fixedJournalPath(place_.folder, out.info);
  const Fault found = platform::openForRead(jpath.c_str(), journal, jinfo);
  // No save of this system leaves anything but a regular file there.
  if (found == Fault::kMissing || found == Fault::kNotRegular) return kNoError;
  const bool trusted =
      legacyJournalTrusted(platform::ownerOf(jpath), platform::ownerOf(out.file),
                           platform::ownerOf(place_.folder), platform::effectiveUser());
  // A journal of ours that cannot be read leaves open whether the database is whole.
  if (found != Fault::kNone) {
    if (!trusted) return kNoError;
    problem_ = "the journal of an interrupted save, " + jpath + ", cannot be read";
    return kCannotOpen;
  }
  return undoUnmarkedSave(*this, journal, jinfo, jpath, trusted, out, problem_);
}
