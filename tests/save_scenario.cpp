/*
 * Builds a database file holding an old image, and a save that turns it into a new one, then
 * checks what a reader and the next writer find afterwards. The constructor makes both images and
 * writes the old one. reset() puts the old bytes back into the same file before each attempt, and
 * save() runs the change the chosen way. tear() repeats save() with an injected EIO at a later
 * step each time, until a journal is left beside a file holding neither image. restore() rebuilds
 * that torn state, and settled()/settledTo() judge what a later reader and writer make of it.
 */
#include "tests/save_scenario.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/journal.h"
#include "store/platform.h"

namespace fixtures {

namespace {

// Overwrites the file's bytes without replacing the file, so its inode and links stay.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
  // The file is truncated and rewritten through the same open handle rather than replaced, so a
  // hard link made by the constructor still names it.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A text long enough that two rows of it fill more than one block of appended records.
std::string recordText(uint32_t i) { return std::string(700000, static_cast<char>('a' + i)); }

}  // namespace

// path can use dir here because dir is declared before path in the class.
SaveScenario::SaveScenario(Way way) : path(dir.file("a.db")), way_(way) {
  StoredDb before;
  addSampleTables(before);
  oldImage = before.image();
  // Several write blocks, and a change that begins well inside the file: the people table first
  // gains rows, then the big table, which makes the image longer.
  addSampleTables(next);
  std::vector<std::vector<Cell>> rows;
  // 40000 rows whose notes run from 20 to 36 characters (20 + i % 17), so the image spans several
  // write blocks.
  for (int i = 0; i < 40000; ++i) {
    rows.push_back({std::string("name number ") + std::to_string(i), i * 0.5,
                    std::string(static_cast<size_t>(20 + i % 17), 'c')});
  }
  addTable(next, "big", {{"name", TEXT}, {"n", NUMBER}, {"note", TEXT}}, rows);
  // For both append ways, newImage is built by applying the same change that save() makes to a
  // freshly loaded copy, so the two must produce identical bytes.
  if (way_ == Way::kAppend) {
    StoredDb appended;
    addSampleTables(appended);
    (void)appended.currentForChange()->addRow();
    // Row 2 is the row just added, after the sample's two pets; cells 0 and 1 are the ones save()
    // sets as kind and legs.
    appended.currentTable()->rows[2].cells[0].text = HString("dog");
    appended.currentTable()->rows[2].cells[1].number = 4;
    newImage = appended.image();
  } else if (way_ == Way::kAppendRecords) {
    StoredDb appended;
    addSampleTables(appended);
    for (uint32_t i = 0; i < 2; ++i) {
      (void)appended.currentForChange()->addRow();
      // Rows 2 and 3 get the two long texts, with numbers 0 and 1.
      appended.currentTable()->rows[2 + i].cells[0].text = HString(recordText(i).c_str());
      appended.currentTable()->rows[2 + i].cells[1].number = i;
    }
    newImage = appended.image();
  } else {
    newImage = next.image();
  }
  writeFile(path, oldImage);
  // The second link is made only for kJournal, so that saving by rename would break the link.
  if (way_ == Way::kJournal) std::filesystem::create_hard_link(path, dir.file("link.db"));
}

void SaveScenario::reset() const {
  // Clears leftovers from a failed attempt, such as journals, while keeping the database and its
  // link.
  for (const std::string& name : dir.entries()) {
    if (name != "a.db" && name != "link.db") std::filesystem::remove(dir.file(name));
  }
  rewriteInPlace(path, oldImage);
  platform::File db;
  platform::FileInfo info;
  ASSERT_EQ(platform::openForUpdate(path, db, info), platform::Fault::kNone);
  // Drops any marker a failed save left, so the next attempt does not find a journal vouched for.
  ASSERT_TRUE(platform::removeMarker(db));
}

int32_t SaveScenario::save() {
  // These two ways write the whole of next over the path; the append ways load the file for the
  // change instead.
  if (way_ == Way::kRename || way_ == Way::kJournal) {
    next.save(path.c_str());
    return next.takeError();
  }
  StoredDb d;
  if (d.loadForChange(path.c_str()) != 1) return d.takeError();
  d.selectTable("pets");
  if (way_ == Way::kAppendRecords) {
    for (uint32_t i = 0; i < 2; ++i) {
      const std::string text = recordText(i);
      CellValue values[2];
      values[0].kind = CellValue::kText;
      values[0].text = text;
      values[1].kind = CellValue::kNumber;
      values[1].number = i;
      if (!d.currentForChange()->appendRow(values, 2)) return kOutOfMemory;
    }
    d.save(path.c_str());
    return d.takeError();
  }
  d.addRow();
  d.setString("kind", 2, "dog");
  d.setNumber("legs", 2, 4);
  d.save(path.c_str());
  return d.takeError();
}

bool SaveScenario::tear(Torn& torn) {
  // Step k is the first step that fails. Once a save succeeds with the fault armed at k, no later
  // step is reached, so no greater k can tear.
  for (uint64_t k = 1; k < 1000; ++k) {
    reset();
    faultinject::arm(k, EIO, true);
    const int32_t code = save();
    faultinject::disarm();
    if (code == kNoError) return false;
    for (const std::string& name : dir.entries()) {
      const std::string bytes = readFile(path);
      // Requiring more than 8 characters rules out a name that is only ".journal"; an example that
      // matches is "a.db.journal".
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0 &&
          bytes != oldImage && bytes != newImage) {
        torn = {readFile(path), name, readFile(dir.file(name))};
        return true;
      }
    }
  }
  return false;
}

std::string SaveScenario::journalPath(const Torn& torn, bool marked) const {
  // Marked: the journal keeps the name the save gave it. Unmarked: it goes to the fixed name
  // derived from the folder and the file's info.
  if (marked) return dir.file(torn.journalName);
  platform::File db;
  platform::FileInfo info;
  EXPECT_EQ(platform::openForRead(path.c_str(), db, info), platform::Fault::kNone);
  return fixedJournalPath(dir.path().string(), info);
}

void SaveScenario::restore(const Torn& torn, bool marked) const {
  reset();
  rewriteInPlace(path, torn.database);
  writeFile(journalPath(torn, marked), torn.journal);
  platform::File db;
  platform::FileInfo info;
  ASSERT_EQ(platform::openForUpdate(path, db, info), platform::Fault::kNone);
  std::string ignored;
  if (marked) {
    // Where the system keeps no markers, the save left its journal at the fixed name.
    if (platform::readMarker(db, ignored) != platform::Marker::kUnsupported) {
      ASSERT_TRUE(vouchFor(db, journalPath(torn, marked)));
    }
  } else {
    // The sync makes the removal of the marker stick before the test goes on.
    ASSERT_TRUE(platform::removeMarker(db) && db.sync());
  }
}

std::vector<std::string> SaveScenario::expectedEntries() const {
  if (way_ == Way::kJournal) return {"a.db", "link.db"};
  return {"a.db"};
}

::testing::AssertionResult SaveScenario::settled(std::string& image) const {
  {
    StoredDb reader;
    // load() returns 1 on success. Any other value counts as a reader that cannot open the file.
    if (reader.load(path.c_str()) != 1) return ::testing::AssertionFailure() << "a reader fails";
    image = reader.image();
    if (image != oldImage && image != newImage) {
      return ::testing::AssertionFailure() << "a reader sees neither image";
    }
  }
  return settledTo(image);
}

::testing::AssertionResult SaveScenario::settledTo(const std::string& image) const {
  {
    StoredDb reader;
    if (reader.load(path.c_str()) != 1 || reader.image() != image) {
      return ::testing::AssertionFailure() << "a reader does not see the image";
    }
  }
  {
    StoredDb writer;
    // Opening for change is where a torn save gets recovered, so the file's bytes are read only
    // after this.
    if (writer.loadForChange(path.c_str()) != 1) {
      return ::testing::AssertionFailure() << "the next writer fails";
    }
  }
  const std::string bytes = readFile(path);
  if (bytes != image) {
    return ::testing::AssertionFailure() << "the next writer finds "
                                         << (bytes == oldImage   ? "the old image"
                                             : bytes == newImage ? "the new image"
                                                                 : "another image")
                                         << " where a reader saw "
                                         << (image == oldImage   ? "the old"
                                             : image == newImage ? "the new"
                                                                 : "another");
  }
  if (dir.entries() != expectedEntries()) {
    std::string names;
    for (const std::string& n : dir.entries()) names += n + " ";
    return ::testing::AssertionFailure() << "left in the folder: " << names;
  }
  {
    platform::File db;
    platform::FileInfo info;
    std::string marker;
    if (platform::openForRead(path.c_str(), db, info) != platform::Fault::kNone ||
        platform::readMarker(db, marker) == platform::Marker::kHeld) {
      return ::testing::AssertionFailure() << "the next writer leaves the save's marker";
    }
  }
  // Only kJournal has a second link, and its bytes must match the database's bytes after the
  // writer.
  if (way_ == Way::kJournal && readFile(dir.file("link.db")) != bytes) {
    return ::testing::AssertionFailure() << "the hard link no longer leads to the database";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fixtures
