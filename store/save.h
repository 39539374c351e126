// How a database file is changed so that, whatever happens during a save (a failing disk, a full
// one, a kill, a power cut), every reader finds the whole old content or the whole new one, and the
// file stays the file its users know: same owner, group, permissions, links.
//
// A save puts a new file in place of the old one by rename where nothing the user can see tells
// the two apart. Everywhere else (hard links, an owner the saver cannot give a file, extended
// attributes, a folder that refuses the rename) it writes in place under the rollback journal
// (store/journal.h). A run that finds a journal whose save did not finish puts the old bytes back
// (store/db_file.h) before it reads anything. docs/durability.md tells the whole story.
#ifndef TABSTORE_STORE_SAVE_H_
#define TABSTORE_STORE_SAVE_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "store/db_file.h"

class FileWriter;

// How a save, or a step of one, ended.
enum class SaveResult {
  kDone,
  kFailed,  // the file holds its old content (or, when only the final folder sync failed, the new)
  kNotTheFile,  // nothing done: the file is not the one the caller meant
  kUseJournal,  // nothing done: a rename would change what users see; write in place instead
};

// Makes the database file hold what emit writes, or, when there is none at the place, creates it.
// With sameBytes the caller vouches that the file holds the image it emits from, so that the writer
// may copy unchanged runs from it (FileWriter::putImage). beforeInPlace runs after emit and before
// the file is written in place, if it is; the save fails when it returns false. With keep, a file
// that must be neither written nor replaced: the save fails, and that file stays untouched, when
// the place turns out to hold it (by any name or link) as the file is opened.
// REQUIRES: file was locked exclusively (or found missing) and, when there, opened.
[[nodiscard]] SaveResult replaceContent(const DbFile& file,
                                        const std::function<void(FileWriter&)>& emit,
                                        bool sameBytes, const std::function<bool()>& beforeInPlace,
                                        const DbFile* keep = nullptr);

// Makes a new file at path holding what emit writes, whole or not at all, unless a file is there
// (or appears while it is written): kExists then, and that file is left as it is. kNone once the
// new file is durable, another fault when it could not be made.
[[nodiscard]] platform::Fault createContent(const char* path,
                                            const std::function<void(FileWriter&)>& emit);

// New bytes for a database file: length bytes at offset.
struct Patch {
  uint64_t offset;
  const char* bytes;
  uint64_t length;
};

// Writes the patches (sorted, within newLength) into the database file in place, under the
// rollback journal, and gives it newLength; with no patches and the same length it only checks
// that the file may be written. kNotTheFile, with nothing done, unless the file at the place is
// still the locked one, of this length. REQUIRES: file is locked exclusively.
[[nodiscard]] SaveResult patchInPlace(const DbFile& file, uint64_t length,
                                      const std::vector<Patch>& patches, uint64_t newLength);

#endif  // TABSTORE_STORE_SAVE_H_
