// Whole runs of tabstore on POSIX against what a real system does to a database: other users and
// their permissions, shared and sticky folders, hard links, special files, long names and full
// disks. The tests run as root and drop to unprivileged users in the child they start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "store/db_file.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"
#include "tests/posix_users.h"
#include "tests/run_tool.h"
#include "tests/save_scenario.h"

namespace {

using fixtures::readFile;
using fixtures::reported;
using fixtures::RunOptions;
using fixtures::runTool;
using fixtures::TempDir;
using fixtures::writeFile;
using Args = std::vector<std::string>;

using fixtures::as;
using fixtures::isRoot;
using fixtures::kGroup;
using fixtures::kOther;
using fixtures::kUser;
using fixtures::own;

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class ToolOnPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::addSampleTables(sample);
    writeFile(dbPath(), sample.image());
  }
  std::string dbPath() const { return dir.file("a.db"); }
  int32_t run(const Args& rest, const RunOptions& options = {}) {
    Args words{dbPath(), dir.file("out.txt")};
    words.insert(words.end(), rest.begin(), rest.end());
    return runTool(words, options);
  }
  // The rows of the pets table as saved, read back as root.
  std::string pets() {
    StoredDb d;
    EXPECT_EQ(d.load(dbPath().c_str()), 1);
    d.selectTable("pets");
    const std::string out = dir.file("check.txt");
    d.exportAll(out.c_str());
    EXPECT_EQ(d.takeError(), kNoError);
    const std::string rows = readFile(out);
    std::filesystem::remove(out);
    return rows;
  }

  TempDir dir;
  StoredDb sample;
  const Args insert{"insert", "into", "pets", "dog", "4"};
  const Args remove{"remove", "row", "0", "from", "pets"};
};

TEST_F(ToolOnPosix, ADatabaseTheUserMayNotWriteEnds9Untouched) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run as other users";
  own(dir.path().string(), kUser, kUser, 0755);
  const struct {
    const char* what;
    uint32_t owner;
    mode_t mode;
  } cases[] = {
      {"own read-only file", kUser, 0444},
      {"another user's file", kOther, 0644},
      {"another user's group file", kOther, 0664},
  };
  for (const auto& c : cases) {
    writeFile(dbPath(), sample.image());
    own(dbPath(), c.owner, c.owner, c.mode);
    EXPECT_EQ(run(insert, as(kUser)), reported(kCannotWrite)) << c.what;
    EXPECT_EQ(run(remove, as(kUser)), reported(kCannotWrite)) << c.what;
    EXPECT_EQ(readFile(dbPath()), sample.image()) << c.what;
    EXPECT_EQ(run({"select", "*", "from", "pets"}, as(kUser)), 0) << c.what;
    std::filesystem::remove(dir.file("out.txt"));
    EXPECT_EQ(dir.entries(), Args{"a.db"}) << c.what;
  }
}

TEST_F(ToolOnPosix, AGroupSharedDatabaseKeepsItsOwnerGroupAndMode) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run as other users";
  own(dir.path().string(), kOther, kGroup, 0770);
  own(dbPath(), kOther, kGroup, 0660);
  EXPECT_EQ(run(insert, as(kUser, {kGroup})), 0);
  const struct stat st = statOf(dbPath());
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(dir.entries(), Args{"a.db"});
  // The owner still reads his own database, and sees the row.
  EXPECT_EQ(run({"select", "*", "from", "pets"}, as(kOther)), 0);
  EXPECT_EQ(readFile(dir.file("out.txt")), "cat 4\r\nhen 2\r\ndog 4\r\n");
}

TEST_F(ToolOnPosix, ASaveByRootKeepsTheOwner) {
  if (!isRoot()) GTEST_SKIP() << "needs root";
  own(dir.path().string(), 0, 0, 01777);
  own(dbPath(), kOther, kGroup, 0600);
  EXPECT_EQ(run(insert), 0);
  const struct stat st = statOf(dbPath());
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(run({"select", "*", "from", "pets"}, as(kOther)), 0);
  EXPECT_EQ(readFile(dir.file("out.txt")), "cat 4\r\nhen 2\r\ndog 4\r\n");
}

TEST_F(ToolOnPosix, SavesInAStickyFolderLeaveNothingBehind) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run as other users";
  own(dir.path().string(), 0, 0, 01777);
  own(dbPath(), kOther, kOther, 0666);
  EXPECT_EQ(run(insert, as(kUser)), 0);
  EXPECT_EQ(run(remove, as(kUser)), 0);
  EXPECT_EQ(pets(), "hen 2\r\ndog 4\r\n");
  const struct stat st = statOf(dbPath());
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(dir.entries(), Args{"a.db"});
}

TEST_F(ToolOnPosix, AFolderThatTakesNoNewFileEnds9Untouched) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run as other users";
  own(dbPath(), kUser, kUser, 0644);
  own(dir.path().string(), kUser, kUser, 0555);
  EXPECT_EQ(run(insert, as(kUser)), reported(kCannotWrite));
  EXPECT_EQ(readFile(dbPath()), sample.image());
  EXPECT_EQ(dir.entries(), Args{"a.db"});
}

TEST_F(ToolOnPosix, HardLinksStayOneFile) {
  std::filesystem::create_hard_link(dbPath(), dir.file("b.db"));
  EXPECT_EQ(run(insert), 0);
  EXPECT_EQ(runTool({dir.file("b.db"), dir.file("out.txt"), "remove", "row", "0", "from", "pets"}),
            0);
  EXPECT_EQ(pets(), "hen 2\r\ndog 4\r\n");
  EXPECT_EQ(readFile(dir.file("b.db")), readFile(dbPath()));
  EXPECT_EQ(statOf(dbPath()).st_nlink, 2u);
  EXPECT_EQ(dir.entries(), (Args{"a.db", "b.db"}));
}

TEST(JournaledSave, ALargeFileEndsAsARenamedSaveWouldLeaveIt) {
  // Megabytes before and after the change, so that the image is written in place in many blocks
  // while rows behind an insert move forward over bytes the save has not yet emitted.
  TempDir dir;
  StoredDb d;
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 6000; ++i)
    rows.push_back({std::string(1000, static_cast<char>('a' + i % 26)), 1.0 * i});
  fixtures::addTable(d, "first", {{"text", TEXT}, {"n", NUMBER}}, rows);
  fixtures::addTable(d, "last", {{"text", TEXT}, {"n", NUMBER}}, rows);
  const std::string image = d.image();
  const std::string linked = dir.file("linked.db");
  const std::string alone = dir.file("alone.db");
  writeFile(linked, image);
  writeFile(alone, image);
  std::filesystem::create_hard_link(linked, dir.file("link.db"));
  for (const Args& words :
       {Args{"insert", "into", "first", "new", "1"}, Args{"remove", "row", "3000", "from", "first"},
        Args{"remove", "row", "0", "from", "last"},
        Args{"insert", "into", "first", std::string(100000, 'z'), "2"}}) {
    for (const std::string& path : {linked, alone}) {
      Args all{path, dir.file("out.txt")};
      all.insert(all.end(), words.begin(), words.end());
      ASSERT_EQ(runTool(all), 0) << words[0] << " " << path;
    }
    ASSERT_TRUE(readFile(linked) == readFile(alone)) << words[0] << " " << words[3];
  }
  EXPECT_EQ(std::filesystem::hard_link_count(linked), 2u);
  EXPECT_EQ(dir.entries(), (Args{"alone.db", "link.db", "linked.db"}));
}

TEST_F(ToolOnPosix, ADropBoxFolderSavesOnceAndSaysSo) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run as other users";
  // The user may enter the folder and make files in it, but not list or open it.
  own(dbPath(), kUser, kUser, 0644);
  own(dir.path().string(), 0, 0, 01733);
  EXPECT_EQ(run(insert, as(kUser)), 0);
  own(dir.path().string(), 0, 0, 0755);
  EXPECT_EQ(pets(), "cat 4\r\nhen 2\r\ndog 4\r\n");
}

TEST_F(ToolOnPosix, ASaveKeepsTheSetUserIdBitAndInodeFlags) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run as other users";
  own(dir.path().string(), kUser, kUser, 0755);
  own(dbPath(), kUser, kUser, 04755);
  EXPECT_EQ(run(insert, as(kUser)), 0);
  EXPECT_EQ(statOf(dbPath()).st_mode & 07777, 04755u);
  // "No dump", where the file system keeps such flags.
  const int fd = ::open(dbPath().c_str(), O_RDONLY);
  long flags = 0;
  const bool kept = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (flags |= FS_NODUMP_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  if (!kept) GTEST_SKIP() << "no inode flags here";
  EXPECT_EQ(run(remove), 0);
  const int again = ::open(dbPath().c_str(), O_RDONLY);
  flags = 0;
  EXPECT_EQ(::ioctl(again, FS_IOC_GETFLAGS, &flags), 0);
  ::close(again);
  EXPECT_NE(flags & FS_NODUMP_FL, 0);
  EXPECT_EQ(pets(), "hen 2\r\ndog 4\r\n");
}

TEST_F(ToolOnPosix, ADatabaseThatIsAMountPointSaves) {
  if (!isRoot()) GTEST_SKIP() << "needs root to mount";
  const std::string mounted = dir.file("mounted.db");
  writeFile(mounted, "");
  if (::mount(dbPath().c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mounted};
  EXPECT_EQ(runTool({mounted, dir.file("out.txt"), "insert", "into", "pets", "dog", "4"}), 0);
  EXPECT_EQ(pets(), "cat 4\r\nhen 2\r\ndog 4\r\n");
}

TEST_F(ToolOnPosix, AFifoAsTheOutputEnds9AtOnce) {
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  RunOptions options;
  options.timeoutSeconds = 20;  // a run that waits for a reader of the FIFO is killed
  EXPECT_EQ(runTool({dbPath(), dir.file("fifo"), "select", "*", "from", "pets"}, options),
            reported(kCannotWrite));
}

// Every writer removes the temporary files that killed saves left beside its database, and only
// those: a file that only looks like one, another user's, one a save cannot have left, stay.
TEST_F(ToolOnPosix, OnlyTemporaryFilesThatSavesLeftAreCleanedUp) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run as other users";
  own(dir.path().string(), kUser, kUser, 0755);
  own(dbPath(), kUser, kUser, 0644);
  Place place;
  ASSERT_TRUE(place.resolve(dbPath().c_str()));
  const auto temp = [&place](int n) { return place.stem + ".tmp-99-" + std::to_string(n); };
  const struct {
    std::string name;
    uint32_t owner;
    mode_t mode;
    bool stays;
  } files[] = {
      {".a.db.tmp-20240601-1", kUser, 0600, true},  // the user's own backup
      {temp(1), kOther, 0600, true},                // another user's
      {temp(2), kUser, 0664, true},                 // neither private nor like the database
      {temp(3), kUser, 0600, false},                // left by a save before it gave it a mode
      {temp(4), kUser, 0644, false},                // made like the database, then left
  };
  for (const auto& f : files) {
    writeFile(dir.file(f.name), "kept");
    own(dir.file(f.name), f.owner, f.owner, f.mode);
  }
  std::filesystem::create_directory(dir.file(temp(5)));
  own(dir.file(temp(5)), kUser, kUser, 0700);
  // A run that locks the database for a change and changes nothing.
  EXPECT_EQ(run({"remove", "row", "9", "from", "pets"}, as(kUser)), reported(kNoSuchRowToRemove));
  for (const auto& f : files)
    EXPECT_EQ(std::filesystem::exists(dir.file(f.name)), f.stays) << f.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(temp(5))));
}

// A child that takes the lock of the database at path and holds it until it is killed.
pid_t holdLock(const std::string& path, bool exclusive) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    DbFile file;
    const char ok = file.lock(path.c_str(), exclusive) == platform::Fault::kNone ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  char ok = 0;
  const bool locked = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
  ::close(ready[0]);
  ::close(ready[1]);
  if (!locked) ::kill(child, SIGKILL);
  return locked ? child : -1;
}

void end(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// A run that holds the lock and never lets go (a writer stopped in its save, or any reader, which
// anyone who may read the file can be) keeps no one waiting for ever: when the wait runs out a
// select ends with 11 and a change with 9, and nothing is written. Whole runs in this process, with
// the wait cut to a quarter of a second (the bench measures the real half minute).
TEST_F(ToolOnPosix, AHeldLockEndsReadsWith11AndChangesWith9WhenTheWaitRunsOut) {
  writeFile(dir.file("b.db"), sample.image());
  const pid_t writer = holdLock(dbPath(), true);
  const pid_t reader = holdLock(dir.file("b.db"), false);
  ASSERT_GT(writer, 0);
  ASSERT_GT(reader, 0);
  const struct {
    std::string db;
    Args words;
    int32_t status;
  } runs[] = {
      {dbPath(), {"select", "*", "from", "pets"}, kCannotOpen},
      {dbPath(), insert, kCannotWrite},
      {dir.file("b.db"), insert, kCannotWrite},
      {dir.file("b.db"), {"select", "*", "from", "pets"}, kNoError},  // shares the reader's lock
  };
  faultinject::setLockWait(250);
  ::alarm(20);  // a wait that never ends fails here
  for (size_t i = 0; i < std::size(runs); ++i) {
    std::string line = runs[i].db + " " + dir.file("out" + std::to_string(i) + ".txt");
    for (const std::string& w : runs[i].words) line += " " + w;
    Words words(line);
    EXPECT_EQ(::run(words), runs[i].status) << runs[i].db << ' ' << runs[i].words[0];
  }
  ::alarm(0);
  faultinject::setLockWait(0);
  end(writer);
  end(reader);
  EXPECT_EQ(readFile(dbPath()), sample.image());
  EXPECT_EQ(readFile(dir.file("b.db")), sample.image());
  EXPECT_EQ(dir.entries(), (Args{"a.db", "b.db", "out3.txt"}));  // no output without the lock
}

// A select into a FIFO whose reader does not read holds no writer back: an insert goes through
// while the select waits, and the select still writes all the rows it loaded.
void selectIntoASlowReader(const std::string& dbPath, const std::string& dir, size_t width) {
  StoredDb big;
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 20000; ++i) {
    rows.push_back({std::string("row ") + std::to_string(i) + std::string(width, '.')});
  }
  fixtures::addTable(big, "log", {{"what", TEXT}}, rows);
  writeFile(dbPath, big.image());
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RunOptions options;
  options.timeoutSeconds = 120;
  int32_t selected = -1;
  std::thread select([&] {
    selected = runTool({dbPath, fifo, "select", "*", "from", "log"}, options);
  });
  pollfd ready{reader, POLLIN, 0};
  while (::poll(&ready, 1, 100) == 0) {
  }
  // The select has begun to write, and the FIFO fills long before it is done.
  EXPECT_EQ(runTool({dbPath, dir + "/out.txt", "insert", "into", "log", "late"}, options), 0);
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  ::close(reader);
  select.join();
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 20000);
  EXPECT_EQ(got.size(), 20000 * (width + 6) + 88890);
  StoredDb after;
  ASSERT_EQ(after.load(dbPath.c_str()), 1);
  EXPECT_EQ(after.tableAt(0).nrows, 20001u);
  std::filesystem::remove(fifo);
}

TEST_F(ToolOnPosix, ASelectIntoASlowReaderHoldsNoWriterBack) {
  selectIntoASlowReader(dbPath(), dir.path().string(), 0);
}

// The same past the text a select holds while it reads (16 MiB): the rows after it are read again
// before the lock goes.
TEST_F(ToolOnPosix, ASelectIntoASlowReaderHoldsNoWriterBackPastTheHeldText) {
  selectIntoASlowReader(dbPath(), dir.path().string(), 1000);
}

// Selects whose output is the database itself, while other runs replace the database: none may
// write into it, whichever file the name leads to at the moment.
TEST_F(ToolOnPosix, SelectsIntoTheDatabaseNeverWriteItWhileItIsReplaced) {
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i)
      (void)run({"insert", "into", "pets", "p" + std::to_string(i), "1"});
    writing = false;
  });
  int selects = 0;
  while (writing) {
    EXPECT_EQ(runTool({dbPath(), dbPath(), "select", "*", "from", "pets"}), reported(kCannotWrite));
    ++selects;
  }
  writer.join();
  StoredDb d;
  ASSERT_EQ(d.load(dbPath().c_str()), 1);
  EXPECT_EQ(d.tableAt(2).nrows, 62u);
  EXPECT_GT(selects, 0);
}

TEST_F(ToolOnPosix, ALongFileNameSaves) {
  const std::string name = dir.file(std::string(250, 'n'));
  writeFile(name, sample.image());
  EXPECT_EQ(runTool({name, dir.file("out.txt"), "insert", "into", "pets", "dog", "4"}), 0);
  StoredDb d;
  ASSERT_EQ(d.load(name.c_str()), 1);
  EXPECT_EQ(d.tableAt(2).nrows, 3u);
  EXPECT_EQ(dir.entries(), (Args{"a.db", std::string(250, 'n')}));
}

TEST_F(ToolOnPosix, AFifoOrAFolderAsTheDatabaseEnds11AtOnce) {
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  RunOptions options;
  options.timeoutSeconds = 20;  // a run that waits for a writer to open the FIFO is killed
  for (const std::string& path : {dir.file("fifo"), dir.path().string()}) {
    for (const Args& words : {Args{"select", "*", "from", "pets"}, insert, remove}) {
      Args all{path, dir.file("out.txt")};
      all.insert(all.end(), words.begin(), words.end());
      EXPECT_EQ(runTool(all, options), reported(kCannotOpen)) << path << ' ' << words[0];
    }
  }
}

// A file-size limit makes every write past the old end of the database fail, as a full disk
// would, while the journal (the bytes from the first change on) still fits.
TEST_F(ToolOnPosix, AFullDiskDuringAJournaledSaveEnds9Untouched) {
  std::filesystem::create_hard_link(dbPath(), dir.file("b.db"));
  RunOptions options;
  options.fileSizeLimit = sample.image().size() + 4;
  EXPECT_EQ(run({"insert", "into", "pets", "a-long-name-for-a-pet", "4"}, options),
            reported(kCannotWrite));
  EXPECT_EQ(readFile(dbPath()), sample.image());
  EXPECT_EQ(dir.entries(), (Args{"a.db", "b.db"}));
  EXPECT_EQ(run(insert), 0);
}

// A small memory file system that fills up: the journal or the database runs out of room.
TEST_F(ToolOnPosix, ATinyFileSystemThatFillsUpLosesNothing) {
  if (!isRoot()) GTEST_SKIP() << "needs root to mount a file system";
  const std::string mnt = dir.file("mnt");
  std::filesystem::create_directory(mnt);
  if (::mount("tabstore-test", mnt.c_str(), "tmpfs", 0, "size=96k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string path = mnt + "/a.db";
  {
    StoredDb d;
    std::vector<std::vector<fixtures::Cell>> rows;
    for (int i = 0; i < 1000; ++i) rows.push_back({std::string("row ") + std::to_string(i), 1.0});
    fixtures::addTable(d, "log", {{"what", TEXT}, {"n", NUMBER}}, rows);
    fixtures::addTable(d, "last", {{"what", TEXT}});
    writeFile(path, d.image());
  }
  std::filesystem::create_hard_link(path, mnt + "/b.db");
  const std::string big(40000, 'x');
  // Into the last table: a small journal, then the database grows past the room left. Into the
  // first: a journal as large as the file does not fit.
  int saved = 0;
  int refused = 0;
  for (int round = 0; round < 4; ++round) {
    for (const char* table : {"last", "log"}) {
      const std::string before = readFile(path);
      const int32_t status = runTool({path, dir.file("out.txt"), "insert", "into", table, big});
      EXPECT_TRUE(status == 0 || status == reported(kCannotWrite)) << table << ' ' << status;
      StoredDb d;
      ASSERT_EQ(d.load(path.c_str()), 1) << table;
      EXPECT_EQ(status == 0, readFile(path) != before) << table;
      (status == 0 ? saved : refused)++;
      EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
    }
  }
  EXPECT_GT(saved, 0);
  EXPECT_GT(refused, 0);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(mnt)) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Args{"a.db", "b.db"}));
}

// That reading the words grows linearly is measured by bench/limits.py, as a ratio of two sizes;
// the time limit here only stops a run that would take minutes.
TEST_F(ToolOnPosix, AMegabyteCommandLineIsReadWhole) {
  Args words{dbPath(), dir.file("out.txt"), "insert", "into", "pets", "dog", "4"};
  words.resize(words.size() + 100000, "123456789");  // a megabyte of surplus values
  RunOptions options;
  options.timeoutSeconds = 60;
  EXPECT_EQ(runTool(words, options), reported(kNoSuchColumn));
  EXPECT_EQ(pets(), "cat 4\r\nhen 2\r\ndog 4\r\n");
}

// Files made of the smallest records there are, written directly.
std::string emptyTables(uint32_t n) {
  std::string image = std::string(kMagic, kMagicSize) + fixtures::le32(n);
  image.reserve(image.size() + size_t{14} * n + 1);
  const std::string record =
      fixtures::le32(0) + fixtures::le32(0) + fixtures::le16(0) + fixtures::le32(0);
  for (uint32_t i = 0; i + 1 < n; ++i) image += record;
  return image + fixtures::le32(0) + fixtures::text("t") + fixtures::le16(0) + fixtures::le32(0);
}

std::string emptyRows(uint32_t n) {
  std::string image = std::string(kMagic, kMagicSize) + fixtures::le32(1) + fixtures::le32(0) +
                      fixtures::text("t") + fixtures::le16(0) + fixtures::le32(n);
  image.reserve(image.size() + size_t{8} * n);
  for (uint32_t i = 0; i < n; ++i) image += fixtures::le32(i) + fixtures::le32(0);
  return image;
}

TEST(Resources, PeakMemoryStaysWithinFourTimesTheFile) {
#ifdef TABSTORE_SANITIZED
  GTEST_SKIP() << "memory is not measured under the sanitizers";
#endif
  TempDir dir;
  const struct {
    const char* what;
    std::string image;
  } cases[] = {
      {"3,000,000 empty tables", emptyTables(3000000)},
      {"3,000,000 rows without cells", emptyRows(3000000)},
  };
  RunOptions options;
  options.timeoutSeconds = 120;
  for (const auto& c : cases) {
    const std::string path = dir.file("big.db");
    writeFile(path, c.image);
    const auto r = fixtures::runProgram(
        TABSTORE_EXE, {path, dir.file("out.txt"), "select", "*", "from", "t"}, options);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_LE(r.peakKiB * 1024, 4 * c.image.size())
        << c.what << ": " << r.peakKiB << " KiB for " << c.image.size() << " bytes";
  }
}

TEST(Resources, AFileTooLargeForTheMemoryIsNotCalledInvalid) {
#ifdef TABSTORE_SANITIZED
  GTEST_SKIP() << "the sanitizers need more address space than any limit here allows";
#endif
  TempDir dir;
  const std::string path = dir.file("a.db");
  StoredDb d;
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back({std::string(1000, 'x'), 1.0 * i});
  fixtures::addTable(d, "many", {{"text", TEXT}, {"n", NUMBER}}, rows);
  fixtures::addTable(d, "one", {{"text", TEXT}}, {{std::string(24u << 20, 'y')}});
  const std::string image = d.image();
  writeFile(path, image);
  RunOptions options;
  options.addressSpaceLimit = 32u << 20;
  options.timeoutSeconds = 60;
  const auto run = [&](const Args& words) {
    Args all{path, dir.file("out.txt")};
    all.insert(all.end(), words.begin(), words.end());
    const auto r = fixtures::runProgram(TABSTORE_EXE, all, options);
    EXPECT_EQ(r.signal, 0) << words[0];
    EXPECT_EQ(r.out + r.err, "") << words[0];
    return r.status;
  };
  // The select's text, and the window that the last table's one row needs, do not fit: it ends 11,
  // and its output, if it was opened before the memory ran out, is empty. (Where the file is
  // checked on several threads, how much of the text the check holds, and so where the memory
  // runs out, depends on their timing.)
  EXPECT_EQ(run(Args{"select", "*", "from", "many"}), kCannotOpen);
  EXPECT_TRUE(readFile(path) == image);
  if (dir.entries() != Args{"a.db"}) {
    EXPECT_EQ(dir.entries(), (Args{"a.db", "out.txt"}));
    EXPECT_EQ(readFile(dir.file("out.txt")), "");
    std::filesystem::remove(dir.file("out.txt"));
  }
  // An insert and a removal read the file a block at a time and hold none of it: they are made.
  StoredDb expected;
  ASSERT_EQ(expected.loadImage(image.data(), image.size()), 1);
  expected.selectTable("many");
  const uint32_t added = expected.rowCount();
  expected.addRow();
  expected.setString("text", added, "x");
  expected.setNumber("n", added, 1);
  EXPECT_EQ(run(Args{"insert", "into", "many", "x", "1"}), kNoError);
  EXPECT_TRUE(readFile(path) == expected.image());
  expected.removeRow(7);
  EXPECT_EQ(expected.takeError(), kNoError);
  EXPECT_EQ(run(Args{"remove", "row", "7", "from", "many"}), kNoError);
  EXPECT_TRUE(readFile(path) == expected.image());
  EXPECT_EQ(dir.entries(), Args{"a.db"});
}

}  // namespace
