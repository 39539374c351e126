// How a database file is read and changed so that, whatever happens during a save (a failing
// disk, a full one, a kill, a power cut), every reader finds the whole old content or the whole
// new one, and the file stays the file its users know: same owner, group, permissions, links.
//
// A save puts a new file in place of the old one by rename where nothing the user can see tells
// the two apart. Everywhere else (hard links, an owner the saver cannot give a file, extended
// attributes, a folder that refuses the rename) it writes in place under a rollback journal: the
// old bytes of what changes go to a journal beside the database, made durable before the first
// byte of the database changes, and removed once the database is synced. A run that finds a
// journal whose save did not finish puts the old bytes back (or, when it may not write, applies
// them to its copy in memory) before it reads anything. docs/durability.md tells the whole story.
#ifndef TABSTORE_STORE_DURABLE_H_
#define TABSTORE_STORE_DURABLE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/platform.h"

class FileWriter;

// A database file opened for loading: the file at its start or, when an interrupted save had to be
// undone in memory only, its image.
struct OpenedFile {
  platform::File file;
  platform::FileInfo info;
  std::string image;
  bool inMemory = false;
};

// Opens the database file at path, whose lock the caller holds, and undoes an interrupted save
// first: on disk when the lock is exclusive and the file may be written, else in memory.
// Returns kNoError, or kCannotOpen when the file or the journal of an unfinished save cannot be
// read or put right.
[[nodiscard]] int32_t openLocked(const char* path, platform::FileLock& lock, OpenedFile& out);

// Makes the file at path hold what emit writes. False when that could not be done safely; the file
// then holds its old content (or, when only the final folder sync failed, the new content). With
// sameBytes the caller vouches that the file holds the image it emits from, so that the writer may
// copy unchanged runs from it (FileWriter::putImage). beforeInPlace runs after emit and before the
// file is written in place, if it is; the save fails when it returns false. REQUIRES: when a file
// is at path, the caller holds its exclusive lock and has opened it with openLocked().
[[nodiscard]] bool replaceContent(const char* path, const std::function<void(FileWriter&)>& emit,
                                  bool sameBytes, const std::function<bool()>& beforeInPlace);

// New bytes for a database file: length bytes at offset.
struct Patch {
  uint64_t offset;
  const char* bytes;
  uint64_t length;
};

enum class Patched { kDone, kFailed, kNotTheFile };

// Writes the patches (sorted, within newLength) into the database file at path in place, under
// the rollback journal, and gives it newLength; with no patches and the same length it only checks
// that the file may be written. kNotTheFile, with nothing done, unless the file is the one with
// this identity and length. REQUIRES: the caller holds the file's exclusive lock.
[[nodiscard]] Patched patchInPlace(const char* path, const platform::FileId& id, uint64_t length,
                                   const std::vector<Patch>& patches, uint64_t newLength);

// True when path names the file with this identity, by any name or link.
[[nodiscard]] bool namesFile(const char* path, const platform::FileId& id);

#endif  // TABSTORE_STORE_DURABLE_H_
