// tabstore-admin run whole against what only POSIX systems put in its way: FIFOs, unreadable
// files, dangling links, and a standard output that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "store/stored_db.h"
#include "tests/admin_fixture.h"
#include "tests/fixtures.h"
#include "tests/run_tool.h"
#include "tests/save_scenario.h"

namespace {

using fixtures::admin;
using fixtures::Admin;
using fixtures::readFile;
using fixtures::writeFile;
using Args = std::vector<std::string>;

constexpr uint32_t kUser = 4711;  // a user that exists only as a number

// tabstore-admin, copied where every user may run it (the build folder may be private), run as
// kUser.
fixtures::RunOptions asUser() {
  static const fixtures::TempDir folder;
  static const std::string exe = [] {
    const std::string path = folder.file("tabstore-admin");
    std::filesystem::copy_file(TABSTORE_ADMIN, path);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(path.c_str(), 0755);
    return path;
  }();
  fixtures::RunOptions options;
  options.uid = kUser;
  options.gid = kUser;
  options.exe = exe;
  return options;
}

fixtures::ProgramResult adminAsUser(const Args& args) {
  const fixtures::RunOptions options = asUser();
  return fixtures::runProgram(options.exe, args, options);
}

TEST_F(Admin, CreateRefusesAnyPathThatIsTakenWithoutWaiting) {
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  writeFile(dir.file("locked"), "x");
  std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::none);
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  for (const char* name : {"fifo", "locked", "dangling"}) {
    EXPECT_EQ(admin({"create", dir.file(name), "--table", "t", "x:number"}).status, kFileExists)
        << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
  // Reading a FIFO as a database fails at once instead of waiting for a writer.
  EXPECT_EQ(admin({"show", dir.file("fifo")}).status, kCannotOpen);
  EXPECT_EQ(admin({"check", dir.file("fifo")}).status, kCannotOpen);
  EXPECT_EQ(admin({"add-table", dir.file("fifo"), "t"}).status, kCannotOpen);
  // import says how to read a pipe instead.
  createShop();
  const auto r = admin({"import", db(), "people", dir.file("fifo")});
  EXPECT_EQ(r.status, kCannotOpen);
  EXPECT_NE(r.err.find("not a regular file (a folder, a FIFO or a device); to read a pipe, give - "
                       "and send it to standard input."),
            std::string::npos)
      << r.err;
}

TEST_F(Admin, FileErrorsGiveTheSystemsReasonAndTheNextStep) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  createShop();
  ::chmod(dir.path().c_str(), 0755);
  const std::string before = readFile(db());
  const struct {
    const char* what;
    mode_t folder;  // the database's folder
    mode_t file;    // the database
    Args args;
    int status;
    std::string message;
  } cases[] = {
      {"unreadable database",
       0755,
       0600,
       {"show", db()},
       kCannotOpen,
       "cannot load " + db() +
           ": Permission denied; this user may not read it (see its owner and "
           "permissions)."},
      {"unreadable file to check",
       0755,
       0600,
       {"check", db()},
       kCannotOpen,
       "cannot read " + db() + ": Permission denied; this user may not read it"},
      {"read-only database",
       0755,
       0644,
       {"add-table", db(), "orders"},
       kCannotWrite,
       "cannot save " + db() +
           ": Permission denied; the database is as it was; this user must be "
           "able to write it and to make new files in its folder."},
      {"folder that takes no new file",
       0755,
       0666,
       {"add-table", db(), "orders"},
       kCannotWrite,
       "cannot save " + db() + ": Permission denied; the database is as it was"},
      {"output in a folder that takes no new file",
       0755,
       0644,
       {"export", db(), "people", dir.file("out.csv")},
       kCannotWrite,
       "cannot write " + dir.file("out.csv") +
           ": Permission denied; this user may not write it (- "
           "writes to standard output)."},
      {"database in a folder that takes no new file",
       0755,
       0644,
       {"create", dir.file("new.db"), "--table", "t", "a:text"},
       kCannotWrite,
       "cannot write " + dir.file("new.db") +
           ": Permission denied; this user must be able to make new files in its folder."},
  };
  for (const auto& c : cases) {
    ::chmod(dir.path().c_str(), c.folder);
    ::chmod(db().c_str(), c.file);
    const auto r = adminAsUser(c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << '\n' << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    ::chmod(db().c_str(), 0644);
    EXPECT_EQ(readFile(db()), before) << c.what;
  }
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.db")));
}

TEST_F(Admin, ASaveThatRunsOutOfRoomSaysSoAndKeepsTheDatabase) {
  createShop();
  writeFile(dir.file("in.csv"), "name,age\n" + std::string(4000, 'x') + ",1\n");
  const std::string before = readFile(db());
  fixtures::RunOptions small;
  small.fileSizeLimit = before.size() + 100;
  const auto r =
      fixtures::runProgram(TABSTORE_ADMIN, {"import", db(), "people", dir.file("in.csv")}, small);
  EXPECT_EQ(r.status, kCannotWrite);
  EXPECT_EQ(r.err, "tabstore-admin: cannot save " + db() +
                       ": File too large; the database is as it was.\n");
  EXPECT_EQ(readFile(db()), before);
}

TEST_F(Admin, AFailedWriteToStandardOutputEnds9) {
  createShop();
  fixtures::RunOptions full;
  full.standardOutput = "/dev/full";
  for (const Args& args :
       {Args{"show", db()}, Args{"check", db()}, Args{"export", db(), "people"}, Args{"--help"}}) {
    const auto r = fixtures::runProgram(TABSTORE_ADMIN, args, full);
    EXPECT_EQ(r.status, kCannotWrite) << args[0];
    EXPECT_EQ(r.err, "tabstore-admin: cannot write standard output.\n") << args[0];
  }
}

}  // namespace

namespace {

// tabstore-admin copied where every user may run it (the build folder may be private).
const std::string& sharedAdmin() {
  static const fixtures::TempDir folder;
  static const std::string exe = [] {
    const std::string path = folder.file("tabstore-admin");
    std::filesystem::copy_file(TABSTORE_ADMIN, path);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(path.c_str(), 0755);
    return path;
  }();
  return exe;
}

TEST_F(Admin, RecoverRefusesALinkToTheDamagedFile) {
  createShop();
  const std::string before = readFile(db());
  std::filesystem::create_symlink(db(), dir.file("symlink.db"));
  EXPECT_EQ(admin({"recover", db(), dir.file("symlink.db"), "--force"}).status, kUsage);
  EXPECT_EQ(admin({"recover", db(), dir.file("new.db"), "--report", dir.file("symlink.db")}).status,
            kUsage);
  EXPECT_EQ(readFile(db()), before);
}

// A user who may read the damaged file but not write its folder: recover reads it, writes the new
// database where the user may, and never anything beside the damaged file; a file the user may not
// read ends 11.
TEST_F(Admin, RecoverAsAnotherUserOnlyReads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  writeFile(db(), "VORSKALD<QARN>v1.0" + fixtures::le32(1) + fixtures::le32(0) +
                      fixtures::text("t") + fixtures::le16(1) + fixtures::le32(NUMBER) +
                      fixtures::text("x") + fixtures::le32(2) + fixtures::le32(0) +
                      fixtures::le32(1) + fixtures::le32(NUMBER) + fixtures::leDouble(1.5) +
                      fixtures::le32(1) + fixtures::le32(1));
  const std::string before = readFile(db());
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(db().c_str(), 0644), 0);
  fixtures::TempDir own;
  ASSERT_EQ(::chown(own.path().c_str(), kUser, kUser), 0);
  fixtures::RunOptions as;
  as.uid = as.gid = kUser;
  as.exe = sharedAdmin();
  as.timeoutSeconds = 60;
  const auto run = [&](const Args& args) { return fixtures::runProgram(sharedAdmin(), args, as); };
  EXPECT_EQ(run({"recover", db(), dir.file("new.db")}).status, kCannotWrite);
  EXPECT_EQ(dir.entries(), (Args{"shop.db"}));
  const auto r = run({"recover", db(), own.file("new.db")});
  EXPECT_EQ(r.status, kRecoveredWithLoss) << r.err;
  EXPECT_EQ(admin({"check", own.file("new.db")}).status, 0);
  ASSERT_EQ(::chmod(db().c_str(), 0600), 0);
  EXPECT_EQ(run({"recover", db(), own.file("other.db")}).status, kCannotOpen);
  EXPECT_EQ(readFile(db()), before);
  EXPECT_EQ(dir.entries(), (Args{"shop.db"}));
}

// A crash in the middle of a journaled save leaves the database torn and its journal beside it:
// recover reads it as tabstore would, the old bytes put back in its copy only, and leaves both
// files as they were.
TEST(RecoverJournal, AnInterruptedSaveIsUndoneInTheCopyOnly) {
  fixtures::SaveScenario s(fixtures::SaveScenario::Way::kJournal);
  fixtures::SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  s.restore(torn);
  fixtures::TempDir elsewhere;
  const auto r = admin({"recover", s.path, elsewhere.file("new.db")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFile(elsewhere.file("new.db")) == s.oldImage);
  EXPECT_TRUE(readFile(s.path) == torn.database);
  EXPECT_TRUE(readFile(s.dir.file(torn.journalName)) == torn.journal);
}

}  // namespace
