// The database file of a run, as one object: where it is (its path resolved once), its lock, the
// identity of the file locked, and the recovery of a save that a crash interrupted. A db opens one
// for its load and holds it, lock and all, until it goes away; the save (store/save.h) and the
// journal (store/journal.h) act on it. Nothing here throws.
#ifndef TABSTORE_STORE_DB_FILE_H_
#define TABSTORE_STORE_DB_FILE_H_

#include <cstdint>
#include <string>

#include "store/platform.h"

// How long a run waits for the lock of a database before it gives up: with 11 when it came to
// read, with 9 when it came to change, and nothing written. A writer holds the lock for a load and
// a save; at 10,000,000 rows (670 MB) that takes a few seconds, so a run that finds a handful of
// others queued before it still gets its turn, while a holder that is stopped or never lets go
// keeps callers waiting half a minute, not for ever.
inline constexpr uint32_t kLockWaitMs = 30000;
// The wait a lock() that is given none takes: kLockWaitMs, or what a test build set.
inline constexpr uint32_t kUsualLockWait = UINT32_MAX;

// Where a save's files go: beside the file that a path finally names.
struct Place {
  std::string target;  // symbolic links resolved: the file a save changes
  std::string folder;
  std::string stem;  // ".tabstore-HASH": temporary files are named stem + ".tmp-PID-N"

  // Resolves path; false for a link that leads nowhere or round in a circle.
  [[nodiscard]] bool resolve(const char* path);
  // The temporary file of this process's n-th attempt.
  [[nodiscard]] std::string tempPath(uint64_t n) const;
  // Whether a folder entry is a temporary file of this place's database.
  [[nodiscard]] bool isTemp(const std::string& entry) const;
};

// The database file, opened for loading: the file at its start or, when an interrupted save had to
// be undone in memory only, its image.
struct OpenedFile {
  platform::File file;
  platform::FileInfo info;
  std::string image;
  bool inMemory = false;
};

class DbFile {
 public:
  DbFile() = default;
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  // Resolves where path leads and takes the lock of the file there, shared or exclusive, waiting
  // for it at most waitMs in all. Fault::kNone once the lock is held on the regular file that
  // is at path now; kMissing, with the place resolved, when there is none; kBusy when the wait ran
  // out.
  [[nodiscard]] platform::Fault lock(const char* path, bool exclusive,
                                     uint32_t waitMs = kUsualLockWait);
  // Opens the locked file at its start and undoes a save that a crash interrupted first: on disk
  // when the lock is exclusive and the file may be written, else in memory. kNoError, or
  // kCannotOpen when the file, or the journal of an unfinished save, cannot be read or put right.
  // REQUIRES: lock() succeeded.
  [[nodiscard]] int32_t open(OpenedFile& out);
  // Lets go of the lock; the identity stays known.
  void unlock() { lock_.release(); }
  // Why open() ended with kCannotOpen, where the file itself opened: a sentence naming what is in
  // the way (an interrupted save's journal that cannot be used, and where it is). Empty otherwise.
  [[nodiscard]] const std::string& problem() const { return problem_; }

  [[nodiscard]] bool locked() const { return lock_.held(); }
  [[nodiscard]] bool exclusive() const { return lock_.exclusive(); }
  [[nodiscard]] const Place& place() const { return place_; }
  // The locked file's identity and size when the lock was taken.
  [[nodiscard]] const platform::FileInfo& info() const { return info_; }
  // Whether the file described is this one; false before a lock was ever held.
  [[nodiscard]] bool is(const platform::FileInfo& other) const {
    return known_ && other.id == info_.id;
  }
  // Whether path names this file now, by any name or link.
  [[nodiscard]] bool namedBy(const char* path) const;
  // Whether path names, by its name in the database's folder, a file of the database's own saves:
  // its journal or a temporary file. A run never writes its output there.
  [[nodiscard]] bool namesOwnFile(const char* path) const;
  // Whether the file described is this one or a journal of it, reached by any name.
  [[nodiscard]] bool owns(const platform::FileInfo& other) const;

  // The room that a save in place of this file set aside for its rollback (store/save.cpp), kept,
  // nameless, for the next save of this object: a program that saves again and again (the
  // library's handles) takes it once. Given back when a rollback needs it and when this goes.
  struct Room {
    platform::File file;
    uint64_t size = 0;
    std::string folder;  // the file system it was taken on: the database's folder then
  };
  [[nodiscard]] Room& room() const { return room_; }

 private:
  // open()'s way where the database holds no marker: the journal at the fixed name, if any.
  [[nodiscard]] int32_t undoUnmarked(OpenedFile& out);

  Place place_;
  platform::FileLock lock_;
  platform::FileInfo info_;
  bool known_ = false;
  std::string problem_;
  mutable Room room_;  // a save's, not part of the file's state
};

#endif  // TABSTORE_STORE_DB_FILE_H_
