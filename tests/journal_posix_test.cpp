// Journals on POSIX as users meet them: who can make a journal that the next writer applies, and
// how a run through any name of a database learns of a save in progress. The tests run as root and
// act, in the children they start, as the users of a shared folder: the database's owner, members
// of its group, someone an access list lets into the folder, a stranger.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/checksum.h"
#include "store/journal.h"
#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"
#include "tests/posix_users.h"
#include "tests/run_tool.h"

namespace {

using fixtures::as;
using fixtures::isRoot;
using fixtures::kGroup;
using fixtures::kMember;
using fixtures::kOther;
using fixtures::kUser;
using fixtures::own;
using fixtures::readFile;
using fixtures::reported;
using fixtures::RunOptions;
using fixtures::runProgram;
using fixtures::runTool;
using fixtures::TempDir;
using fixtures::writeFile;
using Words = std::vector<std::string>;

constexpr uint32_t kOutsider = 4715;  // in no group of the folder's
constexpr uint32_t kSecondMember = 4716;

// A journal that would make the next writer turn the database at path into wanted, built from what
// anyone who may read the database knows: its index, its length and bytes, the public format and
// checksum. Its save looks interrupted (the new bytes' checksum matches nothing), and its birth
// time is 0, which the reader does not compare.
std::string forgedJournal(const std::string& path, const std::string& wanted) {
  const std::string have = readFile(path);
  TempDir work;
  writeFile(work.file("wanted"), wanted);
  platform::File db, source, journal;
  platform::FileInfo info, sourceInfo;
  EXPECT_EQ(platform::openForRead(path.c_str(), db, info), platform::Fault::kNone);
  EXPECT_EQ(platform::openForRead(work.file("wanted").c_str(), source, sourceInfo),
            platform::Fault::kNone);
  size_t same = 0;
  while (same < have.size() && same < wanted.size() && have[same] == wanted[same]) ++same;
  Journal j;
  j.index = info.id.index;
  j.oldLength = wanted.size();
  j.newLength = have.size();
  j.prefixLength = std::min<size_t>(same, 4096);
  Checksum prefix;
  prefix.update(have.data(), static_cast<size_t>(j.prefixLength));
  j.prefixSum = prefix.value();
  j.written = {{j.prefixLength, have.size() - j.prefixLength}};
  j.newSum = 1;
  j.saved = spansToSave(j.written, j.oldLength, j.newLength);
  EXPECT_EQ(platform::createExclusive(work.file("journal"), journal, false),
            platform::Fault::kNone);
  const std::unique_ptr<char[]> buf = chunkBuffer();
  EXPECT_TRUE(writeJournal(journal, source, j, buf.get()));
  EXPECT_TRUE(journal.close());
  return readFile(work.file("journal"));
}

std::string fixedNameOf(const std::string& path) {
  platform::File db;
  platform::FileInfo info;
  EXPECT_EQ(platform::openForRead(path.c_str(), db, info), platform::Fault::kNone);
  return ::fixedJournalName(info);
}

// Runs a shell script as a user, as an attacker would do it with ordinary commands.
int shellAs(const RunOptions& who, const std::string& script) {
  return runProgram("/bin/sh", {"-c", script}, who).status;
}

// Runs the tool as a user and kills it at its nth write into the database's bytes (a block of a
// save in place), as a crash or a kill would: the save is left interrupted. False where strace is
// not there to do it.
bool killedInItsSave(const RunOptions& who, const Words& words, int nth) {
  if (!std::filesystem::exists("/usr/bin/strace")) return false;
  Words args{"-o",   "/dev/null",
             "-e",   "trace=pwrite64",
             "-e",   "inject=pwrite64:signal=KILL:when=" + std::to_string(nth),
             who.exe};
  args.insert(args.end(), words.begin(), words.end());
  const fixtures::ProgramResult r = runProgram("/usr/bin/strace", args, who);
  return r.status == -1000 || r.status == 128 + 9 || r.status == 137;
}

// The rows of a table as a run sees them, loaded in this process (as root).
std::string rowsOf(const std::string& path, const char* table) {
  StoredDb d;
  if (d.load(path.c_str()) != 1) return "not loaded: " + std::to_string(d.takeError());
  d.selectTable(table);
  TempDir out;
  d.exportAll(out.file("rows").c_str());
  return readFile(out.file("rows"));
}

// The sample tables, and a table behind them large enough that a save in place from the first
// table on writes several blocks.
std::string largeImage() {
  StoredDb d;
  fixtures::addSampleTables(d);
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 40000; ++i) {
    rows.push_back({std::string("name number ") + std::to_string(i), i * 0.5,
                    std::string(static_cast<size_t>(20 + i % 17), 'c')});
  }
  fixtures::addTable(d, "big", {{"name", TEXT}, {"n", NUMBER}, {"note", TEXT}}, rows);
  return d.image();
}

std::string sampleImage(bool withIntruder = false) {
  StoredDb d;
  fixtures::addSampleTables(d);
  if (withIntruder) {
    d.selectTable("pets");
    d.addRow();
    d.setString("kind", 2, "planted by someone who may not write the database");
  }
  return d.image();
}

Words entriesOf(const std::string& folder) {
  Words names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool holdsMarker(const std::string& path) {
  return ::getxattr(path.c_str(), platform::kMarkerName, nullptr, 0) >= 0;
}

class JournalsOnPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isRoot()) GTEST_SKIP() << "needs root to act as other users";
    ::chmod(dir.path().c_str(), 0755);
  }
  // The usual shared set-up: a folder of the group that gives every new file its group, its owner
  // kOther, and a database of kOther's in it.
  std::string sharedFolder(mode_t dbMode, const std::string& image) {
    const std::string folder = dir.file("shared");
    std::filesystem::create_directory(folder);
    own(folder, kOther, kGroup, 02775);
    const std::string path = folder + "/a.db";
    writeFile(path, image);
    own(path, kOther, kGroup, dbMode);
    return path;
  }

  TempDir dir;
};

// A member of the folder's group who may not write the database writes a journal for it into
// another file of the owner's that the group may write, and gives that file the journal's fixed
// name by a hard link, with and without removing its first name. The owner's next change, and
// root's reads, neither apply it nor read the database as if it were whole: they end 11 and the
// database keeps every byte. Under a name no marker leads to, the same file is no journal at all.
TEST_F(JournalsOnPosix, AJournalForgedThroughAHardLinkIsNeverApplied) {
  const std::string path = sharedFolder(0644, sampleImage());
  const std::string folder = dir.file("shared");
  writeFile(folder + "/notes.db", "the owner's notes");
  own(folder + "/notes.db", kOther, kGroup, 0664);
  writeFile(dir.file("forged"), forgedJournal(path, sampleImage(true)));
  ::chmod(dir.file("forged").c_str(), 0644);
  const std::string journal = folder + "/" + fixedNameOf(path);
  ASSERT_EQ(shellAs(as(kMember, {kGroup}), "cat '" + dir.file("forged") + "' > '" + folder +
                                               "/notes.db' && ln '" + folder + "/notes.db' '" +
                                               journal + "'"),
            0);
  const Words removal{path, dir.file("out"), "remove", "row", "99", "from", "pets"};
  const Words select{path, dir.file("out"), "select", "*", "from", "pets"};
  for (const bool secondName : {true, false}) {
    if (!secondName) {
      ASSERT_EQ(shellAs(as(kMember, {kGroup}), "rm '" + folder + "/notes.db'"), 0);
    }
    EXPECT_EQ(runTool(removal, as(kOther, {kGroup})), reported(kCannotOpen)) << secondName;
    EXPECT_EQ(runTool(select), reported(kCannotOpen)) << secondName;
    EXPECT_TRUE(readFile(path) == sampleImage()) << secondName;
  }
  // Moved to a name of the marked form, with no marker leading to it: passed over.
  const std::string elsewhere =
      folder + "/" + fixedNameOf(path).substr(0, 26) + "-0123456789abcdef.journal";
  ASSERT_EQ(shellAs(as(kMember, {kGroup}), "mv '" + journal + "' '" + elsewhere + "'"), 0);
  EXPECT_EQ(runTool(removal, as(kOther, {kGroup})), reported(kNoSuchRowToRemove));
  EXPECT_TRUE(readFile(path) == sampleImage());
  EXPECT_TRUE(std::filesystem::exists(elsewhere));  // not the owner's to remove
}

// Writes an access list on the folder that lets user in as its owner is, without the group.
bool letIn(const std::string& folder, uint32_t user) {
  const auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
    std::string e(8, '\0');
    std::memcpy(e.data(), &tag, 2);
    std::memcpy(e.data() + 2, &perm, 2);
    std::memcpy(e.data() + 4, &id, 4);
    return e;
  };
  const uint32_t kNone = 0xffffffff;
  std::string acl("\x02\0\0\0", 4);
  acl += entry(0x01, 7, kNone);  // the owner
  acl += entry(0x02, 7, user);   // the user let in
  acl += entry(0x04, 7, kNone);  // the group
  acl += entry(0x10, 7, kNone);  // the mask
  acl += entry(0x20, 5, kNone);  // the rest
  return ::setxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// Someone outside the group whom an access list lets write into the shared folder, but who may not
// write the database, leaves a journal there; the folder gives it the database's group. It is not
// applied: that group came from the folder, which the group does not keep to itself.
TEST_F(JournalsOnPosix, AJournalOfSomeoneAnAccessListLetIntoTheFolderIsNotApplied) {
  const std::string path = sharedFolder(0664, sampleImage());
  const std::string folder = dir.file("shared");
  if (!letIn(folder, kOutsider)) GTEST_SKIP() << "no access lists on this file system";
  writeFile(dir.file("forged"), forgedJournal(path, sampleImage(true)));
  ::chmod(dir.file("forged").c_str(), 0644);
  const std::string journal = folder + "/" + fixedNameOf(path);
  ASSERT_EQ(shellAs(as(kOutsider), "cat '" + dir.file("forged") + "' > '" + journal + "'"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  ASSERT_EQ(st.st_gid, kGroup);  // given by the folder
  EXPECT_EQ(runTool({path, dir.file("out"), "insert", "into", "pets", "x"}, as(kOutsider)),
            reported(kCannotWrite));
  EXPECT_EQ(runTool({path, dir.file("out"), "remove", "row", "99", "from", "pets"},
                    as(kMember, {kGroup})),
            reported(kCannotOpen));
  EXPECT_EQ(runTool({path, dir.file("out"), "select", "*", "from", "pets"}), reported(kCannotOpen));
  EXPECT_TRUE(readFile(path) == sampleImage());
}

// A save in place through a hard link in another folder is killed in the middle. Its journal lies
// beside that name only, and the marker on the file leads every run to it: a read through the
// other name sees the old rows, a change through it puts the old bytes back and leaves nothing
// behind. Where the journal is not where the marker says (its folder moved away), runs through
// either name end 11 and say where it should be; the database is not read as if it were whole.
TEST_F(JournalsOnPosix, ARunThroughANameInAnotherFolderFindsTheJournal) {
  const std::string first = dir.file("first");
  const std::string second = dir.file("second");
  for (const std::string& f : {first, second}) {
    std::filesystem::create_directory(f);
    own(f, kUser, kUser, 0755);
  }
  writeFile(first + "/a.db", largeImage());
  own(first + "/a.db", kUser, kUser, 0644);
  std::filesystem::create_hard_link(first + "/a.db", second + "/b.db");
  const std::string people = rowsOf(first + "/a.db", "people");
  ASSERT_TRUE(killedInItsSave(
      as(kUser), {first + "/a.db", first + "/out", "insert", "into", "people", "Zed"}, 2))
      << "strace cannot stop the run";
  ASSERT_TRUE(readFile(second + "/b.db") != largeImage()) << "the save was not interrupted";
  EXPECT_EQ(
      runTool({second + "/b.db", second + "/out", "select", "*", "from", "people"}, as(kUser)), 0);
  EXPECT_EQ(readFile(second + "/out"), people);
  ASSERT_TRUE(holdsMarker(second + "/b.db"));

  std::filesystem::rename(first, dir.file("moved"));
  {
    StoredDb d;
    EXPECT_EQ(d.load((second + "/b.db").c_str()), -1);
    EXPECT_EQ(d.takeError(), kCannotOpen);
    EXPECT_NE(d.loadProblem().find(first + "/.tabstore-"), std::string::npos) << d.loadProblem();
    EXPECT_NE(d.loadProblem().find("is missing"), std::string::npos) << d.loadProblem();
  }
  EXPECT_EQ(runTool({second + "/b.db", second + "/out", "insert", "into", "pets", "x"}, as(kUser)),
            reported(kCannotOpen));
  std::filesystem::rename(dir.file("moved"), first);

  EXPECT_EQ(
      runTool({second + "/b.db", second + "/out", "insert", "into", "people", "Amy"}, as(kUser)),
      0);
  EXPECT_EQ(rowsOf(first + "/a.db", "people"), people + "Amy 0 \r\n");
  EXPECT_FALSE(holdsMarker(first + "/a.db"));
  EXPECT_EQ(entriesOf(first), (Words{"a.db"}));
}

// In a folder where anyone may make files but only their owners remove them (sticky, as /tmp), a
// stranger puts files at the names a journal of the database could have. The owner's saves in
// place go on as before and read the database as it is; the strangers' files stay theirs.
TEST_F(JournalsOnPosix, FilesPlantedAtAJournalsNamesCostNothing) {
  const std::string folder = dir.file("sticky");
  std::filesystem::create_directory(folder);
  own(folder, 0, 0, 01777);
  const std::string path = folder + "/a.db";
  writeFile(path, sampleImage());
  own(path, kUser, kUser, 0644);
  const std::string fixed = fixedNameOf(path);
  const std::string marked = fixed.substr(0, 26) + "-0000000000000001.journal";
  for (const std::string& name : {fixed, marked}) {
    ASSERT_EQ(shellAs(as(kOther), "echo planted > '" + folder + "/" + name + "'"), 0);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runTool({path, dir.file("out"), "insert", "into", "pets", "dog", "4"}, as(kUser)), 0)
        << i;
  }
  EXPECT_EQ(runTool({path, dir.file("out"), "remove", "row", "0", "from", "pets"}, as(kUser)), 0);
  EXPECT_EQ(rowsOf(path, "pets"), "hen 2\r\ndog 4\r\ndog 4\r\ndog 4\r\n");
  EXPECT_EQ(entriesOf(folder), (Words{marked, fixed, "a.db"}));
}

// In the usual shared set-up a member's save is killed in the middle. The database's owner, root
// and the other members read the old rows, and the next member's change puts the old bytes back
// first; nothing is left beside the database.
TEST_F(JournalsOnPosix, AMembersKilledSaveIsUndoneByTheOwnerRootAndTheOtherMembers) {
  const std::string path = sharedFolder(0664, largeImage());
  const std::string people = rowsOf(path, "people");
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to kill a run";
  ASSERT_TRUE(killedInItsSave(as(kMember, {kGroup}),
                              {path, dir.file("out"), "insert", "into", "people", "Zed"}, 2))
      << "strace cannot stop the run";
  ASSERT_TRUE(readFile(path) != largeImage()) << "the save was not interrupted";
  ::chmod(dir.path().c_str(), 0777);
  for (const RunOptions& who :
       {as(kOther, {kGroup}), RunOptions(), as(kSecondMember, {kGroup}), as(kUser)}) {
    const std::string out = dir.file("out" + std::to_string(who.uid));
    EXPECT_EQ(runTool({path, out, "select", "*", "from", "people"}, who), 0) << who.uid;
    EXPECT_EQ(readFile(out), people) << who.uid;
  }
  EXPECT_EQ(runTool({path, dir.file("x"), "insert", "into", "people", "Ann"},
                    as(kSecondMember, {kGroup})),
            0);
  EXPECT_EQ(rowsOf(path, "people"), people + "Ann 0 \r\n");
  EXPECT_EQ(entriesOf(dir.file("shared")), (Words{"a.db"}));
  EXPECT_FALSE(holdsMarker(path));
}

}  // namespace
