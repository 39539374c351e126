// Saving under failures: every checked step of a save, in both ways a save can take, and of the
// recovery after an interrupted save, is made to fail in turn, once and from then on. Readers and
// the next writer must find the old image or the new one, whole, with nothing left beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "store/checksum.h"
#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"
#include "tests/save_scenario.h"

namespace {

using fixtures::readFile;
using fixtures::SaveScenario;
using fixtures::TempDir;
using Way = SaveScenario::Way;

uint64_t stepsOfASave(SaveScenario& s) {
  s.reset();
  faultinject::disarm();
  EXPECT_EQ(s.save(), kNoError);
  EXPECT_EQ(readFile(s.path), s.newImage);
  return faultinject::steps();
}

// Way, error number, whether the failure persists.
class SaveFaults : public ::testing::TestWithParam<std::tuple<Way, int, bool>> {};

TEST_P(SaveFaults, EveryFailingStepLeavesTheOldImageOrTheNewOneWhole) {
  const auto [way, err, persist] = GetParam();
  SaveScenario s(way);
  const uint64_t total = stepsOfASave(s);
  ASSERT_GT(total, 5u);
  for (uint64_t k = 1; k <= total; ++k) {
    s.reset();
    faultinject::arm(k, err, persist);
    const int32_t code = s.save();
    faultinject::disarm();
    ASSERT_TRUE(code == kNoError || code == kCannotWrite) << "step " << k << ": " << code;
    if (code == kNoError) {
      ASSERT_TRUE(readFile(s.path) == s.newImage) << "step " << k;
    }
    std::string seen;
    ASSERT_TRUE(s.settled(seen)) << "step " << k << " of " << total;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, SaveFaults,
                         ::testing::Combine(::testing::Values(Way::kRename, Way::kJournal,
                                                              Way::kAppend, Way::kAppendRecords),
                                            ::testing::Values(EIO, EACCES), ::testing::Bool()));

class RecoveryFaults : public ::testing::TestWithParam<bool> {};

TEST_P(RecoveryFaults, EveryFailingStepOfARecoveryLeavesTheOldImage) {
  const bool persist = GetParam();
  SaveScenario s(Way::kJournal);
  SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  s.restore(torn);
  faultinject::disarm();
  {
    StoredDb writer;
    ASSERT_EQ(writer.loadForChange(s.path.c_str()), 1);
  }
  const uint64_t total = faultinject::steps();
  ASSERT_GT(total, 2u);
  for (uint64_t k = 1; k <= total; ++k) {
    s.restore(torn);
    faultinject::arm(k, EIO, persist);
    {
      StoredDb writer;
      const int32_t loaded = writer.loadForChange(s.path.c_str());
      EXPECT_TRUE(loaded == 1 || writer.takeError() == kCannotOpen) << "step " << k;
    }
    faultinject::disarm();
    std::string seen;
    ASSERT_TRUE(s.settled(seen)) << "step " << k << " of " << total;
    ASSERT_TRUE(seen == s.oldImage) << "step " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(OnceAndPersisting, RecoveryFaults, ::testing::Bool());

TEST(SaveFaults, ANewFileThatFailsLeavesNothingOrTheWholeFile) {
  TempDir dir;
  StoredDb d;
  fixtures::addSampleTables(d);
  for (uint64_t k = 1;; ++k) {
    faultinject::arm(k, ENOSPC);
    d.save(dir.file("new.db").c_str());
    faultinject::disarm();
    if (d.takeError() == kNoError) break;
    const std::vector<std::string> left = dir.entries();
    ASSERT_TRUE(left.empty() || (left == std::vector<std::string>{"new.db"} &&
                                 readFile(dir.file("new.db")) == d.image()))
        << "step " << k;
    std::filesystem::remove(dir.file("new.db"));
  }
  EXPECT_EQ(readFile(dir.file("new.db")), d.image());
}

// A journal left by a crash at the fixed name, then a different database at the same file (as when
// a file takes over the index of a removed one, which holds no marker): the journal is not applied
// to it, readers get what the file holds, and the next writer removes the journal.
TEST(Recovery, AJournalOfAnotherFileIsNotApplied) {
  SaveScenario s(Way::kJournal);
  SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  StoredDb other;
  fixtures::addTable(other, "other", {{"x", NUMBER}}, {{1.0}, {2.0}});
  const std::string image = other.image();
  s.restore(torn, false);
  std::fstream(s.path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc)
      .write(image.data(), static_cast<std::streamsize>(image.size()));
  ASSERT_TRUE(s.settledTo(image));
}

// A journal whose checksums hold but whose old length no file and journal could rebuild.
TEST(Recovery, AJournalClaimingMoreThanItHoldsIsNotApplied) {
  SaveScenario s(Way::kJournal);
  SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  std::string& j = torn.journal;
  const uint64_t huge = uint64_t{1} << 45;
  for (size_t i = 0; i < 8; ++i) j[32 + i] = static_cast<char>(huge >> (8 * i));  // old length
  Checksum sum;
  sum.update(j.data(), j.size() - 8);
  const uint64_t v = sum.value();
  for (size_t i = 0; i < 8; ++i) j[j.size() - 8 + i] = static_cast<char>(v >> (8 * i));
  s.restore(torn, false);
  StoredDb reader;
  const int32_t loaded = reader.load(s.path.c_str());
  EXPECT_NE(loaded, 1);  // the torn file is not a database, and nothing else is made of it
  EXPECT_TRUE(reader.takeError() == kNotADatabase);
}

}  // namespace

// A journal whose checksums hold and whose first bytes are the database's, but which names another
// file: another index, or the same index with another birth (a file that had the index before). It
// is never applied, on a real file system: the torn file is read as it is (not a database), and the
// next writer removes the journal and leaves the file as it is.
TEST(Recovery, AJournalNamingAnotherFileIsNeverApplied) {
  SaveScenario s(Way::kJournal);
  SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  const auto field = [](std::string& j, size_t at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) j[at + i] = static_cast<char>(v >> (8 * i));
  };
  const auto read = [](const std::string& j, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(j[at + i])} << (8 * i);
    return v;
  };
  const struct {
    const char* what;
    size_t at;  // of the index (16) or the birth time (24) in the journal's header
  } cases[] = {{"another index", 16}, {"another birth", 24}};
  platform::FileInfo info;
  bool markers = false;
  {
    platform::File file;
    std::string ignored;
    ASSERT_EQ(platform::openForRead(s.path.c_str(), file, info), platform::Fault::kNone);
    markers = platform::readMarker(file, ignored) != platform::Marker::kUnsupported;
  }
  for (const auto& c : cases) {
    // Where the system tells no birth times, only the index tells files apart.
    if (c.at == 24 && info.birth == 0) continue;
    SaveScenario::Torn other = torn;
    field(other.journal, c.at, read(other.journal, c.at) + 1);
    Checksum sum;
    sum.update(other.journal.data(), other.journal.size() - 8);
    field(other.journal, other.journal.size() - 8, sum.value());
    for (const bool marked : {true, false}) {
      s.restore(other, marked);
      {
        StoredDb reader;
        EXPECT_NE(reader.load(s.path.c_str()), 1) << c.what << marked;
        // Marked, the database is neither what the save found nor what it wrote: not read.
        EXPECT_TRUE(reader.takeError() == (marked && markers ? kCannotOpen : kNotADatabase))
            << c.what;
      }
      {
        StoredDb writer;
        EXPECT_NE(writer.loadForChange(s.path.c_str()), 1) << c.what << marked;
      }
      EXPECT_TRUE(readFile(s.path) == torn.database) << c.what << marked;
    }
  }
}
