// A database file and a save that replaces its old image by a new one, in either of the two ways a
// save can take, for the tests that break saves at every step.
#ifndef TABSTORE_TESTS_SAVE_SCENARIO_H_
#define TABSTORE_TESTS_SAVE_SCENARIO_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace fixtures {

class SaveScenario {
 public:
  // kRename: a file with one name, replaced by rename. kJournal: a file with a second hard link,
  // which only an in-place write under the journal keeps. kAppend: a row appended to the last table
  // of a file loaded for the change, which goes in place under the journal. kAppendRecords: the
  // same with rows appended as records (as an import appends them), in more than one block.
  enum class Way { kRename, kJournal, kAppend, kAppendRecords };

  explicit SaveScenario(Way way);

  // The file holds the old image again (same file, same links) and nothing else is beside it.
  void reset() const;
  // Saves the new database; returns the code it latched.
  int32_t save();
  // What a reader finds now, and then what the file holds after the next writer has opened it:
  // the old image or the new one, whole, with nothing left beside it. `image` tells which.
  ::testing::AssertionResult settled(std::string& image) const;
  // The same, when the file must end up holding exactly this image.
  ::testing::AssertionResult settledTo(const std::string& image) const;
  // The folder's entries as they should be: the database and, for kJournal, its second link.
  std::vector<std::string> expectedEntries() const;

  // What a crash in the middle of a journaled save leaves: new bytes in the database and a journal
  // that has not been applied. Made by a save that fails from some step on, so that it cannot put
  // the old bytes back either. False when no step leaves that state.
  struct Torn {
    std::string database;
    std::string journalName;
    std::string journal;
  };
  bool tear(Torn& torn);
  // Puts the torn state back in the folder, the database rewritten in place: the journal under its
  // name, with the database's marker vouching for it as the save did; or, not marked, under the
  // fixed name with no marker, as a file system that keeps no markers (or an earlier version of
  // tabstore) leaves it.
  void restore(const Torn& torn, bool marked = true) const;
  // Where restore() puts the journal.
  [[nodiscard]] std::string journalPath(const Torn& torn, bool marked = true) const;

  TempDir dir;
  std::string path;
  std::string oldImage;
  std::string newImage;
  StoredDb next;  // the database that save() writes

 private:
  Way way_;
};

// Names the way in test names.
inline void PrintTo(SaveScenario::Way way, std::ostream* out) {
  *out << (way == SaveScenario::Way::kRename    ? "rename"
           : way == SaveScenario::Way::kJournal ? "journal"
           : way == SaveScenario::Way::kAppend  ? "append"
                                                : "append_records");
}

}  // namespace fixtures

#endif  // TABSTORE_TESTS_SAVE_SCENARIO_H_
