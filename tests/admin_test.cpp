// tabstore-admin run whole: every command, its refusals, and a round trip through tabstore.
#include "admin/admin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/admin_fixture.h"
#include "tests/fixtures.h"
#include "tests/run_tool.h"
#include "tests/save_scenario.h"

namespace {

using fixtures::admin;
using fixtures::Admin;
using fixtures::le16;
using fixtures::le32;
using fixtures::leDouble;
using fixtures::readFile;
using fixtures::TempDir;
using fixtures::text;
using fixtures::writeFile;
using Args = std::vector<std::string>;

// Rows are added by the tabstore tool and read back by show, so both programs must agree on the
// file they share.
TEST_F(Admin, CreateThenInsertWithTabstoreThenShow) {
  createShop();
  ASSERT_EQ(fixtures::runTool({db(), "x", "insert", "into", "people", "Ada", "36"}), 0);
  ASSERT_EQ(fixtures::runTool({db(), "x", "insert", "into", "people", "Grace", "45.5"}), 0);
  const auto shown = admin({"show", db()});
  EXPECT_EQ(shown.status, 0);
  // Each column is padded to its widest cell, header included. Numbers are right aligned, so 36
  // ends under the 5 of 45.5.
  EXPECT_EQ(shown.out, db() +
                           ": 2 tables\n"
                           "\n"
                           "table people (name text, age number), 2 rows\n"
                           "  #  name   age\n"
                           "  -  -----  ----\n"
                           "  0  Ada      36\n"
                           "  1  Grace  45.5\n"
                           "\n"
                           "table pets (kind text), 0 rows\n"
                           "  #  kind\n"
                           "  -  ----\n");
  // The table name matches ignoring case. --limit 1 shows row 0 and counts the 1 row left out.
  const auto limited = admin({"show", db(), "PEOPLE", "--limit", "1"});
  EXPECT_EQ(limited.out,
            "table people (name text, age number), 2 rows\n"
            "  #  name  age\n"
            "  -  ----  ---\n"
            "  0  Ada    36\n"
            "  ... 1 more row (--limit 0 shows all, --from N shows from position N)\n");
  // --schema, or -s, keeps only the table lines and drops the row listings.
  const auto schema = admin({"show", db(), "--schema"});
  EXPECT_EQ(schema.out, db() +
                            ": 2 tables\n"
                            "table people (name text, age number), 2 rows\n"
                            "table pets (kind text), 0 rows\n");
  EXPECT_EQ(admin({"show", db(), "pets", "-s"}).out, "table pets (kind text), 0 rows\n");
}

TEST_F(Admin, ShowGivesThePositionsThatRemoveTakes) {
  createShop();
  // Rows p0 to p11, with ages 0 to 11, take positions 0 to 11.
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(fixtures::runTool({db(), "x", "insert", "into", "people", "p" + std::to_string(i),
                                 std::to_string(i)}),
              0);
  }
  // A refused value still adds its row: the last one, which --from -1 shows.
  ASSERT_EQ(fixtures::runTool({db(), "x", "insert", "into", "people", "Zoe", "old"}),
            kNoSuchColumn);
  // A negative --from counts back from the end: of 13 rows, -1 is position 12.
  const auto last = admin({"show", db(), "people", "--from", "-1"});
  EXPECT_EQ(last.out,
            "table people (name text, age number), 13 rows\n"
            "  ... 12 rows before\n"
            "   #  name  age\n"
            "  --  ----  ---\n"
            "  12  Zoe     0\n");
  // After removing row 12, 12 rows remain. --from 9 with --limit 2 shows p9 and p10, 9 rows before
  // and 1 after (p11).
  ASSERT_EQ(fixtures::runTool({db(), "x", "remove", "row", "12", "from", "people"}), 0);
  EXPECT_EQ(admin({"show", db(), "people", "--from", "9", "--limit", "2"}).out,
            "table people (name text, age number), 12 rows\n"
            "  ... 9 rows before\n"
            "   #  name  age\n"
            "  --  ----  ---\n"
            "   9  p9      9\n"
            "  10  p10    10\n"
            "  ... 1 more row (--limit 0 shows all, --from N shows from position N)\n");
  // Positions past either end show no rows; a removal moves the rows after it up.
  ASSERT_EQ(fixtures::runTool({db(), "x", "remove", "row", "0", "from", "people"}), 0);
  // After removing row 0 as well, 11 rows remain and p1 is at position 0. From 100 has all 11 rows
  // before it and shows none. -100, and even the smallest 64-bit value, clamp to position 0
  // instead of failing.
  const struct {
    const char* from;
    const char* rows;
  } cases[] = {{"100", "  ... 11 rows before\n  #  name  age\n  -  ----  ---\n"},
               {"-100", "  #  name  age\n  -  ----  ---\n  0  p1      1\n"},
               {"-9223372036854775808", "  #  name  age\n  -  ----  ---\n  0  p1      1\n"},
               {"0", "  #  name  age\n  -  ----  ---\n  0  p1      1\n"}};
  for (const auto& c : cases) {
    const auto r = admin({"show", db(), "people", "--from", c.from, "-n", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.rows), std::string::npos) << c.from << '\n' << r.out;
  }
  // A --from that is not a number is a usage error, not an empty listing.
  EXPECT_EQ(admin({"show", db(), "people", "--from", "x"}).status, kUsage);
}

// Each case must fail before any file is created, with a one-line message that begins with the
// program's name.
TEST_F(Admin, CreateRefusesBadSchemasAndWritesNothing) {
  const struct {
    Args tables;
    int status;
  } cases[] = {
      {{"--table", "a b", "x:text"}, kBadTableName},
      {{"--table", "t", "x:text", "--table", "T"}, kBadTableName},
      {{"--table", "t", "x:text", "X:number"}, kBadColumnName},
      {{"--table", "t", "x y:text"}, kBadColumnName},
      {{"--table", "t", ":text"}, kBadColumnName},
      {{"--table", "t", "x:float"}, kUsage},
      {{"--table", "t", "x"}, kUsage},
  };
  // "T" clashes with "t" and "X" with "x" ignoring case. An unknown type, or a column with no
  // type, is a usage error rather than a bad name.
  for (const auto& c : cases) {
    Args args{"create", db()};
    args.insert(args.end(), c.tables.begin(), c.tables.end());
    const auto r = admin(args);
    // tables[1] is the table name; it only labels the failing case.
    EXPECT_EQ(r.status, c.status) << c.tables[1];
    EXPECT_FALSE(std::filesystem::exists(db())) << c.tables[1];
    EXPECT_EQ(r.err.rfind("tabstore-admin: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// An existing file is refused without --force and left as it was. With --force it is replaced by a
// database that check accepts.
TEST_F(Admin, CreateReplacesAFileOnlyWhenAsked) {
  writeFile(db(), "precious");
  EXPECT_EQ(admin({"create", db(), "--table", "t", "x:number"}).status, kFileExists);
  EXPECT_EQ(readFile(db()), "precious");
  EXPECT_EQ(admin({"create", db(), "--force", "--table", "t", "x:number"}).status, 0);
  EXPECT_EQ(admin({"check", db()}).status, 0);
}

TEST_F(Admin, ExportRefusesToWriteOverTheDatabase) {
  createShop();
  const std::string before = readFile(db());
  // The hard link gives the database a second name; writing the CSV through either name would
  // overwrite it.
  std::filesystem::create_hard_link(db(), dir.file("link.db"));
  for (const std::string& csv : {db(), dir.file("link.db")}) {
    const auto r = admin({"export", db(), "people", csv});
    EXPECT_EQ(r.status, kCannotWrite) << csv;
    EXPECT_EQ(readFile(db()), before) << csv;
  }
}

// The journal of a killed save holds the only copy of the bytes it overwrote.
TEST_F(Admin, ExportRefusesToWriteOverTheJournalOfAnInterruptedSave) {
  // The scenario leaves a save torn, with its journal present, and restore puts those files in
  // place.
  fixtures::SaveScenario s(fixtures::SaveScenario::Way::kJournal);
  fixtures::SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  s.restore(torn);
  const std::string journal = s.dir.file(torn.journalName);
  // The export is refused. The journal must be unchanged afterwards, so that settling the database
  // still gives back the image from before the save.
  EXPECT_EQ(admin({"export", s.path, "people", journal}).status, kCannotWrite);
  EXPECT_TRUE(readFile(journal) == torn.journal);
  std::string seen;
  EXPECT_TRUE(s.settled(seen));
  EXPECT_TRUE(seen == s.oldImage);
}

// That the comparison grows linearly is measured by bench/limits.py, as a ratio of two sizes; the
// time limit here only stops a run that would take minutes.
TEST_F(Admin, CheckFindsTheOneNameEqualIgnoringCaseAmong200000) {
  // 200,000 tables with names that differ, and one at the end equal to the first but for case.
  std::string image = std::string(kMagic, kMagicSize) + le32(200001);
  // Each of the 200,000 tables has zero columns and zero rows, so the file stays small while the
  // name count is large.
  for (int i = 0; i < 200000; ++i) {
    image += le32(0) + text("table" + std::to_string(i)) + le16(0) + le32(0);
  }
  // The 200,001st table, TABLE0, clashes with table0 only ignoring case, so exactly one finding is
  // expected.
  image += le32(0) + text("TABLE0") + le16(0) + le32(0);
  writeFile(db(), image);
  fixtures::RunOptions options;
  options.timeoutSeconds = 60;
  const auto r = fixtures::runProgram(TABSTORE_ADMIN, {"check", db()}, options);
  // A name clash is a finding (kCheckFindings), not a reason to call the file no database.
  EXPECT_EQ(r.status, kCheckFindings);
  EXPECT_NE(r.out.find("table \"TABLE0\" equals \"table0\" ignoring letter case"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": 1 finding\n"), std::string::npos) << r.out;
}

TEST_F(Admin, SchemaChangesReachTabstore) {
  createShop();
  ASSERT_EQ(fixtures::runTool({db(), "x", "insert", "into", "people", "Ada", "36"}), 0);
  EXPECT_EQ(admin({"add-column", db(), "people", "city:text"}).status, 0);
  EXPECT_EQ(admin({"add-column", db(), "people", "score:number"}).status, 0);
  // The existing row gets the new columns filled: an empty city and a score of 0. That is why two
  // spaces stand before the 0.
  EXPECT_EQ(select("people"), "Ada 36  0\r\n");
  ASSERT_EQ(fixtures::runTool({db(), "x", "insert", "into", "people", "Bo", "1", "Rome", "2"}), 0);
  // The column name matches ignoring case: AGE drops age, leaving name, city and score.
  EXPECT_EQ(admin({"drop-column", db(), "people", "AGE"}).status, 0);
  // Ada's city is empty, hence the two spaces; Bo keeps Rome and 2.
  EXPECT_EQ(select("people"), "Ada  0\r\nBo Rome 2\r\n");
  EXPECT_EQ(admin({"add-table", db(), "orders", "id:number", "item:text"}).status, 0);
  ASSERT_EQ(fixtures::runTool({db(), "x", "insert", "into", "orders", "1", "tea"}), 0);
  EXPECT_EQ(select("orders"), "1 tea\r\n");
  EXPECT_EQ(admin({"drop-table", db(), "pets"}).status, 0);
  // Once dropped, the table is unknown to tabstore as well.
  EXPECT_EQ(fixtures::runTool({db(), "x", "select", "*", "from", "pets"}), kNoSuchTable);
}

TEST_F(Admin, SchemaRefusalsLeaveTheFileAlone) {
  createShop();
  const std::string before = readFile(db());
  const struct {
    Args args;
    int status;
  } cases[] = {
      {{"add-table", db(), "PETS"}, kBadTableName},
      {{"add-table", db(), "new", "a:text", "A:number"}, kBadColumnName},
      {{"drop-table", db(), "nothing"}, kNoSuchTableToRemove},
      {{"add-column", db(), "nothing", "a:text"}, kNoSuchTable},
      {{"add-column", db(), "people", "Name:text"}, kBadColumnName},
      {{"add-column", db(), "people", "n:date"}, kUsage},
      {{"drop-column", db(), "people", "nothing"}, kNoSuchColumnToRemove},
      {{"drop-column", db(), "nothing", "name"}, kNoSuchTable},
      {{"add-table", dir.file("missing.db"), "t"}, kCannotOpen},
      {{"show", dir.file("missing.db")}, kCannotOpen},
      {{"show", db(), "nothing"}, kNoSuchTable},
      {{"frobnicate", db()}, kUsage},
      {{"drop-table", db()}, kUsage},
  };
  // Dropping a missing table has its own status, kNoSuchTableToRemove, while the other commands
  // use kNoSuchTable. In every case the file must stay byte for byte the same.
  for (const auto& c : cases) {
    const auto r = admin(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ' ' << c.args.back();
    // Every message, the command line parser's too, begins with the program's name.
    EXPECT_EQ(r.err.rfind("tabstore-admin: ", 0), 0U) << c.args[0] << '\n' << r.err;
    EXPECT_EQ(readFile(db()), before) << c.args[0] << ' ' << c.args.back();
  }
  // Neither add-table nor show may create a database they fail to open.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
}

TEST_F(Admin, HelpAndVersion) {
  // Every listed command answers --help with usage text on standard output and status 0.
  for (const char* command : {"create", "add-table", "drop-table", "add-column", "drop-column",
                              "show", "check", "import", "export"}) {
    const auto r = admin({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << command;
  }
  const auto v = admin({"--version"});
  EXPECT_EQ(v.status, 0);
  // --version prints a line that starts with the program's name.
  EXPECT_EQ(v.out.rfind("tabstore-admin ", 0), 0u);
}

// Near misses get suggestions: a swapped or missing letter (imprt, exprot), a case change (SHOW),
// a prefix (add-col). The prefix drop matches two commands.
TEST_F(Admin, AnUnknownCommandIsNamedWithTheNearestOnes) {
  const struct {
    Args args;
    const char* message;
  } cases[] = {
      {{"imprt", "x.db", "t", "in.csv"},
       "\"imprt\" is not a command; did you mean \"import\"? (tabstore-admin --help lists them "
       "all)."},
      {{"SHOW", "x.db"}, "did you mean \"show\"?"},
      {{"exprot", "x.db"}, "did you mean \"export\"?"},
      {{"drop", "x.db"}, "did you mean \"drop-table\" or \"drop-column\"?"},
      {{"add-col", "x.db"}, "did you mean \"add-column\"?"},
      {{"frobnicate", "x.db"},
       "\"frobnicate\" is not a command; the commands are create, add-table, drop-table, "
       "add-column, drop-column, show, check, import, export and recover."},
      {{"--limit", "3", "x.db"}, "\"3\" is not a command"},
      {{"sh\x1b]0;x\x07w"}, "\"sh\\x1b]0;x\\x07w\" is not a command"},
      {{},
       "a command is needed: create, add-table, drop-table, add-column, drop-column, show, "
       "check, import, export or recover (tabstore-admin --help says what each does)."},
  };
  // frobnicate is near nothing, so all the commands are listed. An option before the command makes
  // "3" the first word taken as a command. Control bytes are echoed escaped as \x.., never raw.
  for (const auto& c : cases) {
    const auto r = admin(c.args);
    EXPECT_EQ(r.status, kUsage) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("tabstore-admin: ", 0), 0u) << r.err;
    // Each refusal is one line on the error stream with nothing on standard output.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // x.db is relative to the working directory; no command ran, so it must not exist.
  EXPECT_FALSE(std::filesystem::exists("x.db"));
}

TEST_F(Admin, RefusalsSayWhatThereIsAndWhatToDo) {
  createShop();
  const std::string before = readFile(db());
  const struct {
    Args args;
    int status;
    std::string message;
  } cases[] = {
      {{"show", dir.file("missing.db")},
       kCannotOpen,
       "; check the name, or make a database with tabstore-admin create."},
      {{"check", dir.file("missing.db")}, kCannotOpen, "; check the name."},
      {{"check", dir.path().string()},
       kCannotOpen,
       "cannot read " + dir.path().string() +
           ": not a regular file (a folder, a FIFO or a device)."},
      {{"show", db(), "orders"},
       kNoSuchTable,
       "no table \"orders\" in " + db() + "; its tables are people and pets."},
      {{"drop-table", db(), "orders"},
       kNoSuchTableToRemove,
       "cannot drop table \"orders\": " + db() +
           " has no such table; its tables are people and pets."},
      {{"drop-column", db(), "people", "city"},
       kNoSuchColumnToRemove,
       "cannot drop column \"city\" of table \"people\": it has no such column; its columns are "
       "name and age."},
      {{"import", db(), "people", dir.file("none.csv")},
       kCannotOpen,
       "cannot read " + dir.file("none.csv") + ": "},
      {{"export", db(), "people", db()},
       kCannotWrite,
       "cannot write " + db() +
           ": it is the database itself; name another file, or - for standard "
           "output."},
      {{"export", db(), "people", dir.file("none/out.csv")},
       kCannotWrite,
       "cannot write " + dir.file("none/out.csv") + ": "},
      {{"create", dir.file("none/new.db"), "--table", "t", "a:text"},
       kCannotWrite,
       "; its folder must exist."},
  };
  // Every message fits one line and points to a next step; the database is unchanged by each.
  for (const auto& c : cases) {
    const auto r = admin(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readFile(db()), before) << c.message;
  }
  ::db empty;
  writeFile(dir.file("empty.db"), empty.image());
  EXPECT_NE(admin({"show", dir.file("empty.db"), "t"})
                .err.find("; it has none yet: tabstore-admin add-table adds one."),
            std::string::npos);
}

// --- check ------------------------------------------------------------------------------------

TEST_F(Admin, CheckReportsEachFindingWithItsOffset) {
  // The magic is written literally here, so the lower-case and v2.0 cases can alter it.
  const std::string magic = "VORSKALD<QARN>v1.0";
  // One table "t" with a text column "a" and a number column "b"; rows are appended per case.
  const std::string head =
      le32(1) + le32(0) + text("t") + le16(2) + le32(TEXT) + text("a") + le32(NUMBER) + text("b");
  // The good row holds id 0 and two cells, text "x" and the number 1.
  const std::string goodRow =
      le32(0) + le32(2) + le32(TEXT) + text("x") + le32(NUMBER) + leDouble(1);
  // With the 18-byte magic, and text() as a four-byte length before its bytes (the 46 asserted
  // below bears this out), head ends with the row count at 51 and row 0 begins at 55. The good row
  // is 29 bytes long, so it ends at 84, where the trailing bytes start. Cell 0 begins at 55 + 8 =
  // 63, and its text length sits at 67.
  const struct {
    const char* what;
    std::string image;
    int status;
    const char* finding;
  } cases[] = {
      {"clean", magic + head + le32(1) + goodRow, 0, "clean"},
      {"magic case", "vorskald<qarn>v1.0" + head + le32(1) + goodRow, kCheckFindings,
       "offset 0: the magic is in other letter case"},
      {"bad magic", "VORSKALD<QARN>v2.0" + head, kNotADatabase,
       "offset 0: the file does not begin with the magic"},
      {"truncated",
       magic + head + le32(1) + le32(0) + le32(2) + le32(TEXT) + le32(20) + "0123456789",
       kNotADatabase,
       "offset 67: the text of cell 0 of row 0 of table \"t\" claims 20 bytes but only 10 follow"},
      {"count beyond the file", magic + head + le32(1000), kNotADatabase,
       "offset 55: the file ends inside row 0 of table \"t\", which begins at offset 55; the row "
       "count of table \"t\" at offset 51 claims 1000 rows"},
      {"trailing bytes", magic + head + le32(1) + goodRow + "zz", kCheckFindings,
       "offset 84: 2 bytes follow the last table"},
      {"id not position", magic + head + le32(1) + le32(5) + goodRow.substr(4), kCheckFindings,
       "offset 55: row 0 of table \"t\" has id 5; ids should be positions"},
      {"short row", magic + head + le32(1) + le32(0) + le32(1) + le32(TEXT) + text("x"),
       kCheckFindings, "row 0 of table \"t\" has 1 cells for 2 columns"},
      {"cell type",
       magic + head + le32(1) + le32(0) + le32(2) + le32(NUMBER) + leDouble(1) + le32(NUMBER) +
           leDouble(2),
       kCheckFindings, "offset 63: cell 0 of row 0 of table \"t\" is a number in a text column"},
      {"column type",
       magic + le32(1) + le32(0) + text("t") + le16(1) + le32(7) + text("a") + le32(0),
       kCheckFindings, "column \"a\" of table \"t\" has type 7"},
      {"zero byte",
       magic + head + le32(1) + le32(0) + le32(2) + le32(TEXT) + text(std::string("ab\0c", 4)) +
           le32(NUMBER) + leDouble(1),
       kCheckFindings, "holds a zero byte after \"ab\""},
      {"shadowed column",
       magic + le32(1) + le32(0) + text("t") + le16(2) + le32(0) + text("a") + le32(0) + text("A") +
           le32(0),
       kCheckFindings, "equals \"a\" ignoring letter case"},
  };
  for (const auto& c : cases) {
    writeFile(db(), c.image);
    const auto r = admin({"check", db()});
    EXPECT_EQ(r.status, c.status) << c.what << '\n' << r.out;
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << c.what << '\n' << r.out;
    // check and load agree on what is a database
    StoredDb d;
    // A file with findings still loads; only the kNotADatabase cases must fail to load.
    EXPECT_EQ(d.load(db().c_str()) == 1, c.status != kNotADatabase) << c.what;
  }
}

// --- CSV --------------------------------------------------------------------------------------

TEST_F(Admin, ImportRefusesABadLineAndWritesNothing) {
  createShop();
  // Adding city first gives people three columns, so the header below has three fields.
  ASSERT_EQ(admin({"add-column", db(), "people", "city:text"}).status, 0);
  const std::string before = readFile(db());
  const std::string header = "name,age,city\r\n";
  std::string rows;
  for (int i = 2; i <= 6; ++i) rows += "p" + std::to_string(i) + "," + std::to_string(i) + ",c\r\n";
  const struct {
    const char* what;
    std::string csv;
    int status;
    const char* error;
  } cases[] = {
      {"bad number on line 7", header + rows + "Zed,12abc,c\r\n", kBadData,
       "line 7: \"12abc\" is not a number for column \"age\""},
      {"empty number before a value", header + rows + "Zed,,Oslo\r\n", kBadData,
       "line 7: \"\" is not a number for column \"age\" (an empty number ends a short row, but "
       "column \"city\" has a value)"},
      {"field count", header + rows + "Zed,1,c,extra\r\n", kBadData,
       "line 7: 4 fields where the header has 3"},
      {"unknown column", "name,height\r\n", kBadData, "line 1: table \"people\" has no column"},
      {"column twice", "name,NAME\r\n", kBadData, "line 1: column \"NAME\" appears twice"},
      {"unclosed quote", header + "\"Ann,1\r\n", kBadData, "a quoted field is never closed"},
      {"empty file", "", kBadData, "has no header row"},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("in.csv"), c.csv);
    const auto r = admin({"import", db(), "people", dir.file("in.csv")});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
    // Even a bad line after five good ones leaves the file as it was: the import is all or
    // nothing.
    EXPECT_EQ(readFile(db()), before) << c.what;
  }
  EXPECT_EQ(admin({"import", db(), "nothing", dir.file("in.csv")}).status, kNoSuchTable);
  EXPECT_EQ(admin({"import", db(), "people", dir.file("none.csv")}).status, kCannotOpen);
}

TEST_F(Admin, ImportedRowsAnswerTabstoreAsTheCsvSays) {
  createShop();
  // The CSV columns come in another order than the table's and are matched by header. The last
  // line ends with LF alone.
  writeFile(dir.file("in.csv"),
            "age,name\r\n36,Ada\r\n45.5,\"Grace, Rear Admiral\"\r\n-2e-3,Linus\r\n1e6,\"\"\r\n"
            "+INF,Inf\n");
  const auto r = admin({"import", db(), "people", dir.file("in.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Numbers come back reformatted: -2e-3 as -0.002 and 1e6 as 1e+06. The empty quoted name gives a
  // line that starts with a space.
  EXPECT_EQ(select("people"),
            "Ada 36\r\nGrace, Rear Admiral 45.5\r\nLinus -0.002\r\n 1e+06\r\nInf +INF\r\n");
  EXPECT_EQ(fixtures::runTool({db(), dir.file("out.txt"), "select", "*", "from", "people", "where",
                               "age", "=", "45.5"}),
            0);
  EXPECT_EQ(readFile(dir.file("out.txt")), "Grace, Rear Admiral 45.5\r\n");
  // A where on a number finds 45.5 exactly. On text, "= Lin" matches Linus here.
  EXPECT_EQ(fixtures::runTool({db(), dir.file("out.txt"), "select", "*", "from", "people", "where",
                               "name", "=", "Lin"}),
            0);
  EXPECT_EQ(readFile(dir.file("out.txt")), "Linus -0.002\r\n");

  // Export writes what import reads: a second database filled from the export is the same.
  const auto exported = admin({"export", db(), "people"});
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.out,
            "name,age\r\nAda,36\r\n\"Grace, Rear Admiral\",45.5\r\nLinus,-0.002\r\n,1e+06\r\n"
            "Inf,+INF\r\n");
  // Writing to a file gives the same bytes as standard output.
  EXPECT_EQ(admin({"export", db(), "people", dir.file("out.csv")}).status, 0);
  EXPECT_EQ(readFile(dir.file("out.csv")), exported.out);
  const std::string copy = dir.file("copy.db");
  ASSERT_EQ(admin({"create", copy, "--table", "people", "name:text", "age:number", "--table",
                   "pets", "kind:text"})
                .status,
            0);
  ASSERT_EQ(admin({"import", copy, "people", dir.file("out.csv")}).status, 0);
  // A database made by create and filled from the export is byte for byte the original.
  EXPECT_EQ(readFile(copy), readFile(db()));
}

// An import larger than a block of appended rows, into a table that is not last (a new file
// replaces the old) and into the last one (appended in place): the disk filling up on the way
// leaves the database as it was and nothing beside it; with room, every row arrives.
TEST_F(Admin, ALargeImportArrivesWholeOrNotAtAll) {
  createShop();
  std::string people = "name,age\r\n";
  std::string pets = "kind\r\n";
  // 40000 rows per table go past a block of appended rows, as the comment above requires.
  for (int i = 0; i < 40000; ++i) {
    people += "person number " + std::to_string(i) + " of many," + std::to_string(i) + "\r\n";
    pets += "pet " + std::to_string(i) + " with a longer description\r\n";
  }
  writeFile(dir.file("people.csv"), people);
  writeFile(dir.file("pets.csv"), pets);
  const std::string before = readFile(db());
  if (fixtures::canLimitFileSize()) {
    fixtures::RunOptions full;
    // The limit leaves only 600 KiB above the current size, so each import must run into it and
    // fail with kCannotWrite.
    full.fileSizeLimit = before.size() + 600 * 1024;
    for (const char* table : {"people", "pets"}) {
      const auto r = admin({"import", db(), table, dir.file(std::string(table) + ".csv")}, full);
      EXPECT_EQ(r.status, kCannotWrite) << table << ": " << r.err;
      EXPECT_EQ(readFile(db()), before) << table;
      // Nothing is left beside the database: no temporary file and no partial copy.
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"people.csv", "pets.csv", "shop.db"}))
          << table;
    }
  }
  for (const auto& [table, csv] : {std::pair{"people", people}, std::pair{"pets", pets}}) {
    const auto r = admin({"import", db(), table, dir.file(std::string(table) + ".csv")});
    ASSERT_EQ(r.status, 0) << table << ": " << r.err;
    // Success is reported as one line on the error stream, with the row count.
    EXPECT_EQ(r.err,
              std::string("tabstore-admin: imported 40000 rows into table \"") + table + "\".\n");
    // Export reproduces each CSV exactly, in row order and text.
    EXPECT_EQ(admin({"export", db(), table}).out, csv) << table;
  }
  EXPECT_EQ(admin({"check", db()}).status, 0);
}

// --- CSV as other programs write it ---------------------------------------------------------

TEST_F(Admin, ImportTakesCsvAsSpreadsheetsAndOtherToolsWriteIt) {
  const struct {
    const char* what;
    const char* table;
    std::string csv;
    const char* rows;
  } cases[] = {
      {"byte-order mark", "people", "\xEF\xBB\xBFname,age\r\nAda,36\r\n", "Ada 36\r\n"},
      {"LF line ends, no last line break", "people", "name,age\nAda,36\nKen,41",
       "Ada 36\r\nKen 41\r\n"},
      {"columns in another order", "people", "age,name\r\n36,Ada\r\n", "Ada 36\r\n"},
      {"quoted fields", "people",
       "name,age\r\n\"Hopper, Grace\",85\r\n\"say \"\"hi\"\"\",1\r\n\"two\nlines\",2\r\n",
       "Hopper, Grace 85\r\nsay \"hi\" 1\r\ntwo\r\nlines 2\r\n"},
      {"empty lines at the end", "people", "name,age\r\nAda,36\r\n\r\n\r\n", "Ada 36\r\n"},
      {"an empty number: a short row", "people", "name,age\r\nAda,\r\n", "Ada \r\n"},
      {"one column, empty line at the end", "pets", "kind\r\ndog\r\n\r\n", "dog\r\n"},
      {"one column, an empty text", "pets", "\xEF\xBB\xBFkind\r\n\"\"\r\ncat\r\n", "\r\ncat\r\n"},
  };
  for (const auto& c : cases) {
    // Each case starts from a freshly created shop, so rows from earlier cases cannot leak into
    // select.
    std::filesystem::remove(db());
    createShop();
    writeFile(dir.file("in.csv"), c.csv);
    const auto r = admin({"import", db(), c.table, dir.file("in.csv")});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(select(c.table), c.rows) << c.what;
  }
}

TEST_F(Admin, WhatExportWritesImportTakesBack) {
  // As another program may write them: a one-column table with an empty text, and short rows.
  ::db d;
  // notes holds an empty text. In people, Ken has a name only and the last row has no cells: short
  // rows, as another program may write them.
  fixtures::addTable(d, "notes", {{"note", TEXT}}, {{std::string("")}, {std::string("x")}});
  fixtures::addTable(d, "people", {{"name", TEXT}, {"age", NUMBER}, {"city", TEXT}},
                     {{std::string("Ada"), 36.0, std::string("London")}, {std::string("Ken")}, {}});
  writeFile(db(), d.image());
  const std::string copy = dir.file("copy.db");
  ASSERT_EQ(admin({"create", copy, "--table", "notes", "note:text", "--table", "people",
                   "name:text", "age:number", "city:text"})
                .status,
            0);
  // Each table goes out of db by export and into copy by import. tabstore must then select the
  // same text from both.
  for (const char* table : {"notes", "people"}) {
    const std::string csv = dir.file(std::string(table) + ".csv");
    ASSERT_EQ(admin({"export", db(), table, csv}).status, 0) << table;
    const auto r = admin({"import", copy, table, csv});
    ASSERT_EQ(r.status, 0) << table << ": " << r.err;
    const std::string original = select(table);
    EXPECT_EQ(fixtures::runTool({copy, dir.file("out.txt"), "select", "*", "from", table}), 0);
    EXPECT_EQ(readFile(dir.file("out.txt")), original) << table;
  }
  // The empty text is written as "", so its line is not empty. Short rows are padded with empty
  // fields.
  EXPECT_EQ(readFile(dir.file("notes.csv")), "note\r\n\"\"\r\nx\r\n");
  EXPECT_EQ(readFile(dir.file("people.csv")), "name,age,city\r\nAda,36,London\r\nKen,,\r\n,,\r\n");
}

TEST_F(Admin, RefusalsSayWhy) {
  createShop();
  const struct {
    Args args;
    int status;
    const char* message;
  } cases[] = {
      {{"add-table", db(), "PETS"},
       kBadTableName,
       "table name \"PETS\" is taken by table \"pets\" (names are compared ignoring letter case)"},
      {{"add-column", db(), "people", "NAME:text"},
       kBadColumnName,
       "column name \"NAME\" is taken by column \"name\" of table \"people\" (names are compared "
       "ignoring letter case)"},
      {{"create", dir.file("new.db"), "--table", "t", "x:text", "--table", "T"},
       kBadTableName,
       "table name \"T\" is taken by table \"t\""},
      {{"create", dir.file("new.db"), "--table", "", "x:text"},
       kBadTableName,
       "table name \"\" is not valid: a name is one word, not empty and without spaces"},
      {{"add-table", db(), ""},
       kBadTableName,
       "table name \"\" is not valid: a name is one word, not empty and without spaces"},
      {{"add-table", db(), "a\x1b[31mb c"}, kBadTableName, "table name \"a\\x1b[31mb c\""},
  };
  // Each refusal names the existing name it clashes with, or says what a valid name is.
  for (const auto& c : cases) {
    const auto r = admin(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Fields of a CSV file reach the terminal escaped.
  writeFile(dir.file("in.csv"), "name,\x1b]0;owned\x07\r\n");
  const auto r = admin({"import", db(), "people", dir.file("in.csv")});
  EXPECT_EQ(r.status, kBadData);
  EXPECT_NE(r.err.find("has no column \"\\x1b]0;owned\\x07\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

TEST_F(Admin, CheckReportsACutWhereTheDataRunsOut) {
  // Table "t" with one number column: 300 rows of 20 bytes each, from offset 46.
  std::string image = std::string(kMagic, kMagicSize) + le32(1) + le32(0) + text("t") + le16(1) +
                      le32(NUMBER) + text("n") + le32(300);
  // Each row is 20 bytes: id, cell count, cell type and an 8-byte number. The cell starts 8 bytes
  // in and its number 12 bytes in.
  const size_t rowsAt = image.size();
  ASSERT_EQ(rowsAt, 46u);
  for (uint32_t i = 0; i < 300; ++i) image += le32(i) + le32(1) + le32(NUMBER) + leDouble(i);
  for (const uint32_t percent : {10u, 50u, 90u}) {
    // At 50 %, cutRow is 150 and rowAt is 46 + 20 × 150 = 3046. The cut at 3059 falls in the
    // number, and the message names the cell at 3054.
    const uint32_t cutRow = 300 * percent / 100;
    const size_t rowAt = rowsAt + 20 * size_t{cutRow};
    writeFile(db(), image.substr(0, rowAt + 13));  // inside the row's number
    const auto r = admin({"check", db()});
    EXPECT_EQ(r.status, kNotADatabase) << percent;
    EXPECT_NE(r.out.find("offset " + std::to_string(rowAt + 13) +
                         ": the file ends inside cell 0 of row " + std::to_string(cutRow) +
                         " of table \"t\", which begins at offset " + std::to_string(rowAt + 8)),
              std::string::npos)
        << percent << '\n'
        << r.out;
    // Cutting 2 bytes into the row lands in its id. The message then names the row and the row
    // count at offset 42, which claims 300.
    writeFile(db(), image.substr(0, rowAt + 2));  // inside the row's id
    const auto atId = admin({"check", db()});
    EXPECT_NE(atId.out.find("offset " + std::to_string(rowAt + 2) + ": the file ends inside row " +
                            std::to_string(cutRow) + " of table \"t\", which begins at offset " +
                            std::to_string(rowAt) +
                            "; the row count of table \"t\" at offset 42 claims 300 rows"),
              std::string::npos)
        << percent << '\n'
        << atId.out;
  }
}

TEST_F(Admin, ShowAlignsWideAndCombiningCharacters) {
  // On screen, the wide and full-width pairs each take 4 columns, as "word" does. e with its
  // accent takes 1, abc takes 3.
  const std::string words[] = {
      "\xE6\x97\xA5\xE6\x9C\xAC",  // two wide characters
      "e\xCC\x81",                 // e and a combining accent
      "\xEF\xBC\xA1\xEF\xBC\xA2",  // two full-width letters
  };
  // A database keeps its texts in the system's code page for text (UTF-8 but on Windows).
  std::string stored[3];
  for (int i = 0; i < 3; ++i) {
    // If the code page cannot hold a word, the test is skipped rather than failed.
    if (!platform::narrowFromUtf8(words[i], stored[i])) {
      GTEST_SKIP() << "this system's code page for text has no " << words[i];
    }
  }
  ::db d;
  fixtures::addTable(
      d, "t", {{"word", TEXT}, {"n", NUMBER}},
      {{stored[0], 1.0}, {stored[1], 2.0}, {stored[2], 3.0}, {std::string("abc"), 4.0}});
  writeFile(db(), d.image());
  const auto r = admin({"show", db(), "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Padding follows screen width, not bytes: the accented e gets 3 spaces and abc 1, so the
  // numbers line up.
  EXPECT_EQ(r.out,
            "table t (word text, n number), 4 rows\n"
            "  #  word  n\n"
            "  -  ----  -\n"
            "  0  \xE6\x97\xA5\xE6\x9C\xAC  1\n"
            "  1  e\xCC\x81     2\n"
            "  2  \xEF\xBC\xA1\xEF\xBC\xA2  3\n"
            "  3  abc   4\n");
}

}  // namespace
