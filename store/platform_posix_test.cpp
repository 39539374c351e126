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

#include "store/db_file.h"
#include "store/platform.h"
#include "store/stored_db.h"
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
  // A save that reported success made what it did durable before it did: every rename or new name
  // is followed by a sync of its folder, and every write and cut by a sync of a file.
  s.reset();
  faultinject::trace(true);
  ASSERT_EQ(s.save(), kNoError);
  const std::vector<std::string> steps = faultinject::traced();
  faultinject::trace(false);
  bool nameUnsynced = false, bytesUnsynced = false;
  for (const std::string& step : steps) {
    if (step == "replace") nameUnsynced = true;
    if (step == "folder sync") nameUnsynced = false;
    if (step == "write" || step == "truncate") bytesUnsynced = true;
    if (step == "sync") bytesUnsynced = false;
  }
  EXPECT_FALSE(nameUnsynced) << "a new name is not synced when the save ends";
  EXPECT_FALSE(bytesUnsynced) << "written bytes are not synced when the save ends";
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
      StoredDb writer;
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
  StoredDb d;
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

}  // namespace
