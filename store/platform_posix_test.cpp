// POSIX behaviour of the platform layer that the portable tests cannot show.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
