// POSIX behaviour of the platform layer that the portable tests cannot show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/Db.h"
#include "store/db_file.h"
#include "store/platform.h"
#include "tests/fixtures.h"
#include "tests/save_scenario.h"

namespace {

using fixtures::SaveScenario;
using fixtures::TempDir;
using Way = SaveScenario::Way;

TEST(PosixPlatform, AKilledHolderReleasesTheLock) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  fixtures::writeFile(path, "x");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DbFile file;
    const char ok = file.lock(path.c_str(), true) == platform::Fault::kNone ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::alarm(10);  // a lock that was never released would hang here
  DbFile file;
  EXPECT_EQ(file.lock(path.c_str(), true), platform::Fault::kNone);
  ::alarm(0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// Runs f in a child process that ends at step k of the file system, as with a kill or a power cut:
// true when it ended there, false when f ran to its end first.
bool stoppedAt(uint64_t k, const std::function<void()>& f) {
  const pid_t child = ::fork();
  if (child == 0) {
    faultinject::stopAt(k);
    f();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == faultinject::kStopped;
}

class SaveStops : public ::testing::TestWithParam<Way> {};

TEST_P(SaveStops, AStopAtAnyStepLeavesTheOldImageOrTheNewOne) {
  SaveScenario s(GetParam());
  int sawOld = 0;
  int sawNew = 0;
  for (uint64_t k = 1;; ++k) {
    s.reset();
    const bool stopped = stoppedAt(k, [&s] { (void)s.save(); });
    std::string seen;
    ASSERT_TRUE(s.settled(seen)) << "stopped at step " << k;
    if (!stopped) {
      EXPECT_TRUE(seen == s.newImage);
      break;
    }
    (seen == s.oldImage ? sawOld : sawNew)++;
  }
  // Early stops keep the old image, late ones the new: every step was reached.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryWay, SaveStops,
                         ::testing::Values(Way::kRename, Way::kJournal, Way::kAppend,
                                           Way::kAppendRecords));

TEST(SaveStops, AStopAtAnyStepOfARecoveryLeavesTheOldImage) {
  SaveScenario s(Way::kJournal);
  SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  for (uint64_t k = 1;; ++k) {
    s.restore(torn);
    const bool stopped = stoppedAt(k, [&s] {
      db writer;
      (void)writer.loadForChange(s.path.c_str());
    });
    std::string seen;
    ASSERT_TRUE(s.settled(seen)) << "stopped at step " << k;
    ASSERT_TRUE(seen == s.oldImage) << "stopped at step " << k;
    if (!stopped) break;
  }
}

TEST(PosixPlatform, SaveKeepsPermissionBitsAndSymbolicLinks) {
  TempDir dir;
  fixtures::writeFile(dir.file("real.db"), "old");
  std::filesystem::permissions(dir.file("real.db"), std::filesystem::perms(0640));
  std::filesystem::create_symlink("real.db", dir.file("link.db"));
  db d;
  fixtures::addSampleTables(d);
  d.save(dir.file("link.db").c_str());
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.db")));
  EXPECT_EQ(fixtures::readFile(dir.file("real.db")), d.image());
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("real.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.db", "real.db"}));
}

TEST(PosixPlatform, AJournalIsTrustedOnlyFromSomeoneWhoMayWriteTheDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  TempDir dir;
  const std::string db = dir.file("a.db");
  const std::string journal = dir.file("j");
  fixtures::writeFile(db, "x");
  fixtures::writeFile(journal, "j");
  const struct {
    const char* what;
    uid_t journalUid;
    gid_t journalGid;
    mode_t dbMode;
    mode_t folderMode;
    bool trusted;
  } cases[] = {
      {"root's", 0, 0, 0644, 0755, true},
      {"the owner's", 4712, 4712, 0644, 0755, true},
      {"a stranger's", 4711, 4711, 0644, 0755, false},
      {"a stranger's, the database writable by all", 4711, 4711, 0666, 0755, true},
      {"a group member's", 4711, 4713, 0664, 0755, true},
      {"a group member's, the group not writing", 4711, 4713, 0644, 0755, false},
      {"one whose group the folder gave", 4711, 4713, 0664, 02777, false},
      {"one of another group", 4711, 4711, 0664, 0755, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chown(db.c_str(), 4712, 4713), 0);
    ASSERT_EQ(::chmod(db.c_str(), c.dbMode), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 0, 4713), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(journal.c_str(), c.journalUid, c.journalGid), 0);
    platform::File file;
    platform::FileInfo info;
    ASSERT_EQ(platform::openForRead(db.c_str(), file, info), platform::Fault::kNone);
    EXPECT_EQ(platform::journalTrusted(journal, file), c.trusted) << c.what;
  }
  platform::File file;
  platform::FileInfo info;
  ASSERT_EQ(platform::openForRead(db.c_str(), file, info), platform::Fault::kNone);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(platform::journalTrusted(dir.file("fifo"), file));
}

}  // namespace
