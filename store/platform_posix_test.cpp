// POSIX behaviour of the platform layer that the portable tests cannot show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/Db.h"
#include "store/platform.h"
#include "tests/fixtures.h"

namespace {

using fixtures::TempDir;

TEST(PosixPlatform, AKilledHolderReleasesTheLock) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  fixtures::writeFile(path, "x");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FileLock lock;
    const char ok = lock.lock(path.c_str()) ? 'y' : 'n';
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
  platform::FileLock lock;
  EXPECT_TRUE(lock.lock(path.c_str()));
  ::alarm(0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A run killed at any moment of a save leaves the old database or the new one, whole.
TEST(PosixPlatform, AKilledSaveLeavesTheOldFileOrTheNewOne) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  db before;
  db after;
  fixtures::addSampleTables(before);
  fixtures::addSampleTables(after);
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 100000; ++i)
    rows.push_back({std::string("row ") + std::to_string(i), 1.0 * i});
  fixtures::addTable(after, "big", {{"name", TEXT}, {"n", NUMBER}}, rows);
  const std::string oldImage = before.image();
  const std::string newImage = after.image();
  // Kill times spread over the whole of a save in a child, and a little past it.
  const auto saveInChild = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      after.save(path.c_str());
      ::_exit(after.error);
    }
    return child;
  };
  fixtures::writeFile(path, oldImage);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  ::waitpid(saveInChild(), &status, 0);
  const auto saveMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  ASSERT_EQ(fixtures::readFile(path), newImage);
  std::mt19937 rng(3);
  std::uniform_int_distribution<long> delay(0, saveMicros * 3 / 2 + 1000);
  int sawOld = 0;
  int sawNew = 0;
  for (int round = 0; round < 20; ++round) {
    fixtures::writeFile(path, oldImage);
    const pid_t child = saveInChild();
    ASSERT_GE(child, 0);
    ::usleep(static_cast<useconds_t>(delay(rng)));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    const std::string now = fixtures::readFile(path);
    ASSERT_TRUE(now == oldImage || now == newImage) << "round " << round;
    (now == oldImage ? sawOld : sawNew)++;
  }
  std::printf("killed saves: %d left the old file, %d the new one\n", sawOld, sawNew);
}

TEST(PosixPlatform, SavesWhereTheFileSystemHasNoHardLinks) {
  TempDir dir;
  fixtures::writeFile(dir.file("a.db"), "old");
  db d;
  fixtures::addSampleTables(d);
  for (int err : {EPERM, EXDEV, EOPNOTSUPP}) {
    faultinject::armStep("link", err);
    d.save(dir.file("a.db").c_str());
    faultinject::disarm();
    EXPECT_EQ(d.takeError(), kNoError) << err;
    EXPECT_EQ(fixtures::readFile(dir.file("a.db")), d.image());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.db"});
  }
  faultinject::armStep("link", EIO);  // a real failure still stops the save
  d.save(dir.file("a.db").c_str());
  faultinject::disarm();
  EXPECT_EQ(d.takeError(), kCannotWrite);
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

}  // namespace
