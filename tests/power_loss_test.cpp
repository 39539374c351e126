// The simulated disk's power cuts, and whole runs of tabstore over it that a power cut at the wrong
// moment once cost a database.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "store/journal.h"
#include "store/platform.h"
#include "store/sim_disk.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using simdisk::Disk;

const std::string kFolder = "/data";
const std::string kPath = "/data/a.db";

std::string contentOf(const Disk& d, const std::string& path) {
  simdisk::restore(d);
  std::string bytes;
  return simdisk::readFile(path, bytes) ? bytes : "<none>";
}

// Every content the file at path has in some state a power cut now may leave, sorted.
std::vector<std::string> survivors(const std::string& path) {
  const Disk now = simdisk::disk();
  std::vector<std::string> seen;
  for (const Disk& cut : simdisk::powerCuts(now, {})) seen.push_back(contentOf(cut, path));
  simdisk::restore(now);
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  return seen;
}

int32_t runTool(const std::string& tail) {
  Words words(tail);
  return run(words);
}

class PowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    simdisk::reset();
    simdisk::makeFolder(kFolder);
  }
};

TEST_F(PowerLoss, WhatWasNotSyncedMayBeLostInPartOrWhole) {
  simdisk::putFile(kPath, "old");
  {
    platform::File f;
    platform::FileInfo info;
    ASSERT_EQ(platform::openForUpdate(kPath, f, info), platform::Fault::kNone);
    ASSERT_TRUE(f.writeAt(0, "new and longer", 14));
  }
  // Nothing, all, and the new length without its data (zeros where the data did not land).
  EXPECT_EQ(survivors(kPath),
            (std::vector<std::string>{"new and longer", "old",
                                      std::string("old") + std::string(11, '\0')}));
  platform::File f;
  platform::FileInfo info;
  ASSERT_EQ(platform::openForUpdate(kPath, f, info), platform::Fault::kNone);
  ASSERT_TRUE(f.sync());
  EXPECT_EQ(survivors(kPath), std::vector<std::string>{"new and longer"});
}

TEST_F(PowerLoss, ANewNameOrARemovalLastsOnlyOnceItsFolderIsSynced) {
  simdisk::putFile(kPath, "old");
  {
    platform::File f;
    ASSERT_EQ(platform::createExclusive("/data/b.tmp", f, true), platform::Fault::kNone);
    ASSERT_TRUE(f.write("new", 3) && f.sync() && f.close());
  }
  ASSERT_EQ(platform::replace("/data/b.tmp", kPath), platform::Fault::kNone);
  ASSERT_TRUE(platform::removeFile("/data/gone"));
  EXPECT_EQ(survivors(kPath), (std::vector<std::string>{"new", "old"}));
  ASSERT_TRUE(platform::syncFolder(kFolder));
  EXPECT_EQ(survivors(kPath), std::vector<std::string>{"new"});
  EXPECT_EQ(simdisk::entries(kFolder), std::vector<std::string>{"a.db"});
}

TEST_F(PowerLoss, AWriteMayLandInPartBlockByBlock) {
  const std::string old(3 * simdisk::Bytes::kBlock, 'o');
  simdisk::putFile(kPath, old);
  platform::File f;
  platform::FileInfo info;
  ASSERT_EQ(platform::openForUpdate(kPath, f, info), platform::Fault::kNone);
  const std::string fresh(old.size(), 'n');
  ASSERT_TRUE(f.writeAt(0, fresh.data(), fresh.size()));
  std::string middleLost = fresh;
  middleLost.replace(simdisk::Bytes::kBlock, simdisk::Bytes::kBlock, simdisk::Bytes::kBlock, 'o');
  const std::vector<std::string> seen = survivors(kPath);
  EXPECT_NE(std::find(seen.begin(), seen.end(), middleLost), seen.end());
}

// A save in place dies after writing the database and before syncing it. The next run that locks
// the file for a change but changes nothing (here a remove of a row that does not exist) finds the
// new bytes in the system's copy, which a power cut may still lose: it must not remove the journal
// before the database is durable.
TEST_F(PowerLoss, AJournalOutlivesTheUnsyncedSaveItVouchesFor) {
  StoredDb before;
  fixtures::addSampleTables(before);
  const std::string old = before.image();
  simdisk::putFile(kPath, old);
  simdisk::hardLink(kPath, "/data/link.db");  // a save in place, under the journal
  simdisk::record(true);
  ASSERT_EQ(runTool(kPath + " out.txt insert into pets dog 4"), 0);
  std::vector<Disk> moments = simdisk::takeMoments();
  simdisk::record(false);
  std::string saved;
  ASSERT_TRUE(simdisk::readFile(kPath, saved));
  bool tried = false;
  for (const Disk& moment : moments) {
    simdisk::restore(moment);
    std::string bytes;
    ASSERT_TRUE(simdisk::readFile(kPath, bytes));
    if (bytes != saved || simdisk::entries(kFolder).size() != 3) continue;  // not yet, or synced
    // The process died here, with the journal beside the new, unsynced bytes.
    tried = true;
    EXPECT_EQ(runTool(kPath + " out.txt remove row 999999 from pets"), kNoSuchRowToRemove);
    for (const Disk& cut : simdisk::powerCuts(simdisk::disk(), {})) {
      simdisk::restore(cut);
      StoredDb reader;
      ASSERT_EQ(reader.load(kPath.c_str()), 1) << "error " << reader.takeError();
      EXPECT_TRUE(reader.image() == old || reader.image() == saved);
    }
  }
  EXPECT_TRUE(tried);
}

// On a nearly full disk that copies on write (as btrfs does), every block a save writes in place
// takes new room until it is synced, and so does every block its rollback puts back. At every size
// of the free room a save in place (a hard-linked file: no rename) ends with 0 and the new
// database, or with 9 and the old one, durable either way, and leaves nothing beside it.
TEST_F(PowerLoss, ASaveInPlaceOnAFullCopyOnWriteDiskEndsWith9AndTheOldDatabase) {
  StoredDb before;
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({std::string("entry ") + std::to_string(i), i * 1.0});
  fixtures::addTable(before, "log", {{"what", TEXT}, {"n", NUMBER}}, rows);
  fixtures::addSampleTables(before);
  const std::string old = before.image();
  constexpr uint64_t kBlock = simdisk::Bytes::kBlock;
  const uint64_t taken = (old.size() + kBlock - 1) / kBlock * kBlock;
  for (const char* change : {"remove row 3 from log", "insert into pets dog 4"}) {
    int failed = 0, saved = 0;
    std::string fresh;
    for (uint64_t spare = 0; spare <= 80 * kBlock; spare += kBlock / 2) {
      SCOPED_TRACE(std::string(change) + ", spare room " + std::to_string(spare));
      simdisk::reset();
      simdisk::makeFolder(kFolder);
      simdisk::putFile(kPath, old);
      simdisk::hardLink(kPath, "/data/link.db");
      simdisk::disk().copyOnWrite = true;
      simdisk::disk().room = taken + spare;
      const int32_t status = runTool(kPath + " /out.txt " + change);
      ASSERT_TRUE(status == 0 || status == kCannotWrite) << status;
      std::string bytes;
      ASSERT_TRUE(simdisk::readFile(kPath, bytes));
      if (status == 0) {
        ++saved;
        if (fresh.empty()) fresh = bytes;
        EXPECT_EQ(bytes, fresh);
      } else {
        ++failed;
        EXPECT_EQ(bytes, old);
      }
      EXPECT_EQ(simdisk::entries(kFolder), (std::vector<std::string>{"a.db", "link.db"}));
      EXPECT_EQ(survivors(kPath), std::vector<std::string>{bytes});
    }
    // The sizes tried reach from too little room for any save to enough for every one.
    EXPECT_GT(failed, 0) << change;
    EXPECT_GT(saved, 0) << change;
  }
}

// A database kept between changes (the library's handles) keeps the room its saves in place set
// aside for their rollback and takes it again for the next save: on a full copy-on-write disk
// that room is still there for the next save's rollback.
TEST_F(PowerLoss, AKeptDatabaseKeepsItsRollbackRoomForTheNextSave) {
  StoredDb before;
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({i * 1.0});
  fixtures::addSampleTables(before);
  fixtures::addTable(before, "log", {{"n", NUMBER}}, rows);
  const std::string old = before.image();
  constexpr uint64_t kBlock = simdisk::Bytes::kBlock;
  const uint64_t taken = (old.size() + kBlock - 1) / kBlock * kBlock;
  // Appends count rows: the second save takes more room than the first.
  const auto append = [](StoredDb& d, int count) {
    if (d.refresh(kPath.c_str(), true) != 1) return d.takeError();
    d.selectTable("log");
    for (int i = 0; i < count; ++i) {
      const uint32_t row = d.rowCount();
      d.addRow();
      d.setNumber("n", row, row);
    }
    d.save(kPath.c_str());
    const int32_t code = d.takeError();
    d.unlock(code == kNoError);
    return code;
  };
  int secondFailed = 0, bothSaved = 0;
  std::vector<std::string> images;
  for (uint64_t spare = 0; spare <= 12 * kBlock; spare += kBlock / 4) {
    SCOPED_TRACE("spare room " + std::to_string(spare));
    simdisk::reset();
    simdisk::makeFolder(kFolder);
    simdisk::putFile(kPath, old);
    simdisk::disk().copyOnWrite = true;
    simdisk::disk().room = taken + spare;
    StoredDb kept;
    const int32_t first = append(kept, 1);
    std::string afterFirst;
    ASSERT_TRUE(simdisk::readFile(kPath, afterFirst));
    ASSERT_TRUE(first == kNoError || first == kCannotWrite) << first;
    if (first != kNoError) {
      EXPECT_EQ(afterFirst, old);
      continue;
    }
    const int32_t second = append(kept, 400);
    ASSERT_TRUE(second == kNoError || second == kCannotWrite) << second;
    std::string bytes;
    ASSERT_TRUE(simdisk::readFile(kPath, bytes));
    if (second == kNoError) {
      ++bothSaved;
      EXPECT_NE(bytes, afterFirst);
    } else {
      ++secondFailed;
      EXPECT_EQ(bytes, afterFirst);
    }
    EXPECT_EQ(simdisk::entries(kFolder), std::vector<std::string>{"a.db"});
    EXPECT_EQ(survivors(kPath), std::vector<std::string>{bytes});
  }
  EXPECT_GT(secondFailed, 0);
  EXPECT_GT(bothSaved, 0);
}

}  // namespace

namespace {

// A save in place of a file with a second name, stopped in the middle of writing the database: the
// state on disk then, as a crash leaves it (the torn file, its journal and its marker).
bool tornSave(const std::string& old, const std::string& change) {
  simdisk::putFile(kPath, old);
  simdisk::hardLink(kPath, "/data/link.db");
  simdisk::record(true);
  (void)runTool(kPath + " /out.txt " + change);
  std::vector<Disk> moments = simdisk::takeMoments();
  simdisk::record(false);
  std::string fresh;
  if (!simdisk::readFile(kPath, fresh)) return false;
  for (const Disk& moment : moments) {
    simdisk::restore(moment);
    std::string bytes;
    if (simdisk::readFile(kPath, bytes) && bytes != old && bytes != fresh) return true;
  }
  return false;
}

}  // namespace

// The file a journal was made for is removed, and a later database, whose first bytes are the same,
// takes over its index (file systems hand indexes out again). The journal, at the fixed name that
// index gives (no marker: the later file carries none), names the earlier file's birth: it is
// never applied to the later file, whose bytes every run reads as they are, and the next writer
// removes it.
TEST_F(PowerLoss, AJournalOfAnEarlierFileAtTheSameIndexIsNeverApplied) {
  simdisk::disk().reuseIds = true;
  StoredDb before;
  fixtures::addSampleTables(before);
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({std::string("entry ") + std::to_string(i), i * 1.0});
  fixtures::addTable(before, "log", {{"what", TEXT}, {"n", NUMBER}}, rows);
  const std::string old = before.image();
  ASSERT_TRUE(tornSave(old, "remove row 250 from log"));
  platform::FileInfo info;
  {
    platform::File file;
    ASSERT_EQ(platform::openForRead(kPath.c_str(), file, info), platform::Fault::kNone);
  }
  std::string journal;
  for (const std::string& name : simdisk::entries(kFolder)) {
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0) {
      ASSERT_TRUE(simdisk::readFile(kFolder + "/" + name, journal));
      simdisk::removeFile(kFolder + "/" + name);
    }
  }
  ASSERT_FALSE(journal.empty());
  simdisk::removeFile(kPath);
  simdisk::removeFile("/data/link.db");
  StoredDb later;
  (void)later.loadImage(old.data(), old.size());
  later.selectTable("log");
  later.setString("what", 299, "later 299");  // the same length: only the identity tells
  const std::string laterImage = later.image();
  simdisk::putFile(kPath, laterImage);
  simdisk::putFile(fixedJournalPath(kFolder, info), journal);
  {
    platform::File file;
    platform::FileInfo now;
    ASSERT_EQ(platform::openForRead(kPath.c_str(), file, now), platform::Fault::kNone);
    ASSERT_EQ(now.id, info.id) << "the later file did not take over the index";
    ASSERT_NE(now.birth, info.birth);
  }
  {
    StoredDb reader;
    ASSERT_EQ(reader.load(kPath.c_str()), 1) << reader.takeError();
    EXPECT_TRUE(reader.image() == laterImage);
  }
  {
    StoredDb writer;
    ASSERT_EQ(writer.loadForChange(kPath.c_str()), 1) << writer.takeError();
    EXPECT_TRUE(writer.image() == laterImage);
  }
  std::string bytes;
  ASSERT_TRUE(simdisk::readFile(kPath, bytes));
  EXPECT_TRUE(bytes == laterImage);
  EXPECT_EQ(simdisk::entries(kFolder), std::vector<std::string>{"a.db"});
}

// The order a save in place keeps, looked at directly at every step of it: while the database holds
// new bytes that are not synced, its journal is durable (bytes and name: the file
// and its folder synced) and so is the marker that leads to it; a power cut then loses none of
// them.
TEST_F(PowerLoss, ASaveInPlaceHasItsJournalAndMarkerDurableBeforeTheDatabaseChanges) {
  StoredDb before;
  fixtures::addSampleTables(before);
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({std::string("entry ") + std::to_string(i), i * 1.0});
  fixtures::addTable(before, "log", {{"what", TEXT}, {"n", NUMBER}}, rows);
  const std::string old = before.image();
  const struct {
    const char* what;
    bool linked;
    const char* change;
  } ways[] = {{"an append in place", false, "insert into log x 1"},
              {"a removal in place", true, "remove row 3 from log"},
              {"an insert in place, not the last table", true, "insert into pets dog 4"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    simdisk::reset();
    simdisk::makeFolder(kFolder);
    simdisk::putFile(kPath, old);
    if (way.linked) simdisk::hardLink(kPath, "/data/link.db");
    simdisk::record(true);
    ASSERT_EQ(runTool(kPath + " /out.txt " + way.change), 0);
    std::vector<Disk> moments = simdisk::takeMoments();
    simdisk::record(false);
    moments.push_back(simdisk::disk());
    int changed = 0;
    for (size_t k = 0; k < moments.size(); ++k) {
      Disk& d = moments[k];
      const simdisk::Inode* db = d.find(kPath);
      ASSERT_NE(db, nullptr);
      // New bytes written and not yet synced: a power cut may keep any of them.
      const bool unsynced = std::any_of(db->pending.begin(), db->pending.end(),
                                        [](const simdisk::FileOp& op) { return !op.marker; });
      if (db->visible.str() == old || !unsynced) continue;
      ++changed;
      const simdisk::Folder* folder = d.folder(kFolder);
      std::string journal;
      for (const auto& [name, id] : folder->visible) {
        if (name.find(".journal") != std::string::npos) journal = name;
      }
      ASSERT_FALSE(journal.empty()) << "step " << k << ": the database changed with no journal";
      const simdisk::Inode& j = d.inodes.at(folder->visible.at(journal));
      EXPECT_TRUE(j.pending.empty() && j.durable.str() == j.visible.str())
          << "step " << k << ": the journal's bytes are not synced";
      EXPECT_TRUE(folder->durable.count(journal) == 1)
          << "step " << k << ": the journal's name is not synced";
      EXPECT_TRUE(db->durableMarker.has_value() && db->durableMarker == db->visibleMarker)
          << "step " << k << ": the marker is not synced";
    }
    EXPECT_GT(changed, 0);
  }
}

// Once a change has reported success it lasts: in every way a save can take, whatever a power cut
// right after it keeps, the file is the new database.
TEST_F(PowerLoss, ASaveThatReportedSuccessHoldsTheNewDatabaseWhateverAPowerCutKeeps) {
  StoredDb before;
  fixtures::addSampleTables(before);
  const std::string old = before.image();
  const struct {
    const char* what;
    bool exists;  // the database is there before the change
    bool linked;
    std::function<int32_t()> change;
  } ways[] = {
      {"a removal by rename", true, false,
       [] { return runTool(kPath + " /out.txt remove row 0 from people"); }},
      {"a removal in place", true, true,
       [] { return runTool(kPath + " /out.txt remove row 0 from people"); }},
      {"an append in place", true, false,
       [] { return runTool(kPath + " /out.txt insert into pets dog 4"); }},
      {"an insert in place, not the last table", true, true,
       [] { return runTool(kPath + " /out.txt insert into people x 1 y"); }},
      {"a new database saved", false, false,
       [] {
         StoredDb d;
         fixtures::addSampleTables(d);
         d.save(kPath.c_str());
         return d.takeError();
       }},
      {"a new database made only where none is", false, false,
       [] {
         StoredDb d;
         fixtures::addSampleTables(d);
         return d.createFile(kPath.c_str()) == 1 ? kNoError : d.takeError();
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    simdisk::reset();
    simdisk::makeFolder(kFolder);
    if (way.exists) simdisk::putFile(kPath, old);
    if (way.linked) simdisk::hardLink(kPath, "/data/link.db");
    ASSERT_EQ(way.change(), kNoError);
    std::string fresh;
    ASSERT_TRUE(simdisk::readFile(kPath, fresh));
    EXPECT_EQ(survivors(kPath), std::vector<std::string>{fresh});
  }
}
