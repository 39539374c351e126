// tabstore-admin recover run whole: what it writes and reports, its statuses, and the damaged file
// and the files around it, which it leaves as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "store/stored_db.h"
#include "tests/admin_fixture.h"
#include "tests/fixtures.h"
#include "tests/run_tool.h"

namespace {

using fixtures::admin;
using fixtures::readFile;
using fixtures::writeFile;
using Args = std::vector<std::string>;

// Every test starts from the cut damaged.db that SetUp writes; whole keeps the intact image so a
// test can put it back or compare against it.
class Recover : public fixtures::Admin {
 protected:
  // damaged.db: the sample tables (people 3 rows, empty, pets 2 rows), cut short inside the last
  // row of pets.
  void SetUp() override {
    ::db d;
    fixtures::addSampleTables(d);
    whole = d.image();
    writeFile(damaged(), whole.substr(0, whole.size() - 5));
  }
  std::string damaged() const { return dir.file("damaged.db"); }
  std::string fresh() const { return dir.file("new.db"); }
  // With no output file named, export writes the CSV to standard output, so the text comes back in
  // out. A failed export is recorded, and its output is still returned so that the comparison
  // after it reports as well.
  std::string exported(const std::string& file, const std::string& table) {
    const auto r = admin({"export", file, table});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string whole;
};

TEST_F(Recover, AWholeDatabaseComesThroughUnchangedAndEnds0) {
  // Putting the intact image back means recover should lose nothing: 3 tables and 3 + 0 + 2 = 5
  // rows, copied byte for byte.
  writeFile(damaged(), whole);
  const auto r = admin({"recover", damaged(), fresh()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(fresh()), whole);
  EXPECT_EQ(r.err,
            "tabstore-admin: recover: " + fresh() + " holds 3 tables and 5 rows; lost nothing.\n");
}

TEST_F(Recover, ACutFileKeepsItsWholeRowsAndSaysWhatWasLost) {
  const std::string before = readFile(damaged());
  const std::string report = dir.file("report.jsonl");
  const auto r = admin({"recover", damaged(), fresh(), "--report", report});
  // Losing even one row ends with kRecoveredWithLoss rather than 0, and the source file must stay
  // exactly as it was read.
  EXPECT_EQ(r.status, kRecoveredWithLoss) << r.err;
  EXPECT_EQ(readFile(damaged()), before);
  EXPECT_EQ(admin({"check", fresh()}).status, 0);
  writeFile(dir.file("whole.db"), whole);
  // An intact copy is written beside the recovered file so that people can be compared through
  // export, not through raw bytes.
  EXPECT_EQ(exported(fresh(), "people"), exported(dir.file("whole.db"), "people"));
  EXPECT_EQ(exported(fresh(), "pets"), "kind,legs\r\ncat,4\r\n");
  // The lost stretch from 305 to 330 counts 26 bytes, so both ends are inclusive. Rows kept fall
  // from 5 to 4, the tables still number 3.
  EXPECT_NE(r.err.find("lost offsets 305 to 330 (26 bytes), table \"pets\": row 1 lost"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("holds 3 tables and 4 rows; lost 1 row, 0 tables and 26 bytes.\n"),
            std::string::npos)
      << r.err;
  // The report is JSON lines: at least one loss record naming pets and a summary record that
  // closes with the run's status.
  const std::string lines = readFile(report);
  EXPECT_NE(lines.find("{\"kind\":\"loss\","), std::string::npos) << lines;
  EXPECT_NE(lines.find("\"table\":\"pets\",\"table_lost\":false,\"rows_from\":1,\"rows_to\":1,"
                       "\"rows_lost\":1"),
            std::string::npos)
      << lines;
  EXPECT_NE(
      lines.find("{\"kind\":\"summary\",\"database\":true,\"tables_kept\":3,\"tables_lost\":0,"
                 "\"tables_may_be_lost\":false,\"rows_kept\":4,\"rows_lost\":1,"),
      std::string::npos)
      << lines;
  EXPECT_NE(lines.find("\"status\":19}\n"), std::string::npos) << lines;
}

TEST_F(Recover, SomethingThatIsNoDatabaseEnds10AndWritesNothing) {
  // An empty file, plain text and the first 40 bytes of a real image: none of them holds a table
  // record.
  for (const std::string& bytes :
       {std::string(), std::string("not a database at all, really"), whole.substr(0, 40)}) {
    writeFile(damaged(), bytes);
    const std::string report = dir.file("report.jsonl");
    const auto r = admin({"recover", damaged(), fresh(), "--report", report});
    EXPECT_EQ(r.status, kNotADatabase) << r.err;
    // No output file may appear, yet the report is still written, and it says no database was
    // found.
    EXPECT_FALSE(std::filesystem::exists(fresh()));
    EXPECT_NE(readFile(report).find("\"database\":false"), std::string::npos);
    EXPECT_NE(r.err.find("no table record can be found"), std::string::npos) << r.err;
  }
}

// After each refusal the source, the existing "precious" file and other.db must all be untouched;
// only the final --force run may replace fresh().
TEST_F(Recover, RefusesToWriteOverAnythingItShouldNot) {
  const std::string before = readFile(damaged());
  writeFile(fresh(), "precious");
  // The hard link names the source under another path, so refusing it shows that the check goes
  // beyond comparing path strings, even with --force.
  std::filesystem::create_hard_link(damaged(), dir.file("link.db"));
  const struct {
    Args args;
    int status;
  } cases[] = {
      {{"recover", damaged(), fresh()}, kFileExists},
      {{"recover", damaged(), damaged()}, kUsage},
      {{"recover", damaged(), damaged(), "--force"}, kUsage},
      {{"recover", damaged(), dir.file("link.db"), "--force"}, kUsage},
      {{"recover", damaged(), dir.file("other.db"), "--report", damaged()}, kUsage},
      {{"recover", damaged(), dir.file("other.db"), "--report", dir.file("link.db")}, kUsage},
      {{"recover", damaged(), dir.file("other.db"), "--report", dir.file("other.db")}, kUsage},
      {{"recover", damaged()}, kUsage},
      {{"recover", dir.file("missing.db"), dir.file("other.db")}, kCannotOpen},
      {{"recover", dir.path().string(), dir.file("other.db")}, kCannotOpen},
      {{"recover", damaged(), dir.file("no/such/folder.db")}, kCannotWrite},
  };
  for (const auto& c : cases) {
    const auto r = admin(c.args);
    // back() is the last argument; it serves only to tell the failing case apart.
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_EQ(readFile(damaged()), before) << c.args.back();
    EXPECT_EQ(readFile(fresh()), "precious") << c.args.back();
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.db"))) << c.args.back();
  }
  // With --force the existing file is replaced, the cut source still recovers with loss, and check
  // accepts the result.
  EXPECT_EQ(admin({"recover", damaged(), fresh(), "--force"}).status, kRecoveredWithLoss);
  EXPECT_EQ(admin({"check", fresh()}).status, 0);
}

TEST_F(Recover, TheHintOfANotValidDatabaseLeadsHere) {
  // show on the cut file fails as not a database, and its message points to both check and recover
  // by full command line.
  const auto r = admin({"show", damaged()});
  EXPECT_EQ(r.status, kNotADatabase);
  EXPECT_NE(r.err.find("`tabstore-admin check " + damaged() + "`"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("`tabstore-admin recover " + damaged() + " NEW`"), std::string::npos)
      << r.err;
}

}  // namespace
