// tabstore-admin run whole against what only POSIX systems put in its way: FIFOs, unreadable
// files, dangling links, and a standard output that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "store/Db.h"
#include "tests/admin_fixture.h"

namespace {

using fixtures::admin;
using fixtures::Admin;
using fixtures::readFile;
using fixtures::writeFile;
using Args = std::vector<std::string>;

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
  EXPECT_EQ(admin({"check", dir.file("fifo")}).status, kCheckNotADatabase);
  EXPECT_EQ(admin({"add-table", dir.file("fifo"), "t"}).status, kCannotOpen);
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
