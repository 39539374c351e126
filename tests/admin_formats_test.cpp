// tabstore-admin's import and export in every format they speak: CSV with any delimiter, TSV,
// JSON lines, standard input and output, and cells a spreadsheet would run as formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/admin_fixture.h"
#include "tests/fixtures.h"

namespace {

using fixtures::admin;
using fixtures::Admin;
using fixtures::readFile;
using fixtures::writeFile;
using Args = std::vector<std::string>;

// A table "t" (name text, n number, note text) whose texts hold everything a format must carry:
// delimiters, quotes, line breaks, tabs, formula starts, bytes that are not UTF-8; numbers that
// are not finite or need all their digits; and a short row, as another program may write one.
void writeAwkwardTable(const std::string& path) {
  // Infinities and NaNs of both signs, which the JSON lines test below expects as "+INF", "-INF",
  // "+NAN" and "-NAN".
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ::db d;
  // The last row has a single cell, so its n and note are missing; JSON lines export shows them as
  // null rather than as empty values.
  fixtures::addTable(d, "t", {{"name", TEXT}, {"n", NUMBER}, {"note", TEXT}},
                     {{std::string("a,b;c|d"), 0.1, std::string("tab\there")},
                      {std::string("say \"hi\""), -0.0, std::string("two\nlines\r\nand CR\r")},
                      {std::string("=1+2"), inf, std::string("@SUM(A1)")},
                      {std::string("Zo\xEB"), -inf, std::string("\\ back\\slash")},
                      {std::string(""), nan, std::string("")},
                      {std::string("-minus"), -nan, std::string("+plus")},
                      {std::string("\xE6\x97\xA5\xE6\x9C\xAC"), 1e-300, std::string(" spaced ")},
                      {std::string("short")}});
  // The image is written directly instead of through tabstore-admin, so the table can hold a short
  // row and numbers that no import format can express.
  writeFile(path, d.image());
}

TEST_F(Admin, ImportReadsStandardInputAndExportWritesStandardOutput) {
  createShop();
  // Rows end in CR LF, and 45.5 checks that a number column takes a value that is not an integer.
  writeFile(dir.file("in.csv"), "name,age\r\nAda,36\r\nGrace,45.5\r\n");
  fixtures::RunOptions in;
  in.standardInput = dir.file("in.csv");
  // "-" as the input path makes import read standard input, which RunOptions fills from in.csv.
  const auto imported = admin({"import", db(), "people", "-"}, in);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "tabstore-admin: imported 2 rows into table \"people\".\n");
  // select writes each row's cells separated by a space and ends each row with CR LF.
  EXPECT_EQ(select("people"), "Ada 36\r\nGrace 45.5\r\n");
  const auto dash = admin({"export", db(), "people", "-"});
  EXPECT_EQ(dash.status, 0);
  EXPECT_EQ(dash.out, "name,age\r\nAda,36\r\nGrace,45.5\r\n");
  // Export with no output path writes to standard output, the same as "-", and never creates a
  // file named "-".
  EXPECT_EQ(admin({"export", db(), "people"}).out, dash.out);
  EXPECT_FALSE(std::filesystem::exists(dir.file("-")));

  // What goes wrong on standard input is said of standard input, and writes nothing.
  const std::string before = readFile(db());
  // Each error is a prefix of the expected message, since the check below only searches for it
  // within err.
  const struct {
    std::string input;
    const char* error;
  } cases[] = {
      {"name,age\r\nKen,41\r\nLinus,\"28\r\n", "standard input, line 3: a quoted field is never"},
      {"name,age\r\nKen,x\r\n", "standard input, line 2: \"x\" is not a number for column \"age\""},
      {"", "standard input has no header row"},
  };
  // Each failing import must end with kBadData and leave shop.db byte for byte as it was, so a bad
  // row partway through the input must not leave the earlier rows saved.
  for (const auto& c : cases) {
    writeFile(dir.file("in.csv"), c.input);
    const auto r = admin({"import", db(), "people", "-"}, in);
    EXPECT_EQ(r.status, kBadData) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(readFile(db()), before) << c.error;
  }
  // Without the dash, standard input is not read.
  EXPECT_EQ(admin({"import", db(), "people"}, in).status, kUsage);
}

// The first import fills only age, so name gets empty text. The second fills only name, so age
// gets 0. Export then shows ",5" and "Ada,0".
TEST_F(Admin, ColumnsThatAHeaderLeavesOutGetEmptyCells) {
  createShop();
  writeFile(dir.file("in.csv"), "age\r\n5\r\n");
  const auto r = admin({"import", db(), "people", dir.file("in.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  writeFile(dir.file("in.csv"), "name\r\nAda\r\n");
  ASSERT_EQ(admin({"import", db(), "people", dir.file("in.csv")}).status, 0);
  EXPECT_EQ(admin({"export", db(), "people"}).out, "name,age\r\n,5\r\nAda,0\r\n");
}

TEST_F(Admin, EveryFormatTakesBackWhatItWrote) {
  writeAwkwardTable(db());
  // JSON lines is the reference because it keeps what CSV cannot show: the sign of -0 and of NaN,
  // and null for a short row's missing cells.
  const std::string exact = admin({"export", db(), "t", "--format", "jsonl"}).out;
  const struct {
    const char* what;
    Args options;
  } styles[] = {
      {"csv", {}},
      {"tsv", {"--format", "tsv"}},
      {"semicolons", {"--delimiter", ";"}},
      {"bars", {"-d", "|"}},
      {"tabs by name", {"--format", "csv", "-d", "tab"}},
      // Bytes that numbers hold: a number field that holds the delimiter is quoted too.
      {"digits", {"-d", "1"}},
      {"exponents", {"-d", "e"}},
      {"signs", {"-d", "-"}},
      {"points", {"-d", "."}},
      {"spaces", {"-d", " "}},
  };
  // Each style exports with its options, imports into a fresh table with the same options, and
  // must give back the same JSON lines as the original.
  for (const auto& s : styles) {
    const std::string text = dir.file("t.txt");
    Args out{"export", db(), "t", text};
    out.insert(out.end(), s.options.begin(), s.options.end());
    ASSERT_EQ(admin(out).status, 0) << s.what;
    const std::string copy = dir.file("copy.db");
    // The previous round's copy is removed so that create starts from a path where no file exists.
    std::filesystem::remove(copy);
    ASSERT_EQ(admin({"create", copy, "--table", "t", "name:text", "n:number", "note:text"}).status,
              0);
    Args in{"import", copy, "t", text};
    in.insert(in.end(), s.options.begin(), s.options.end());
    const auto r = admin(in);
    ASSERT_EQ(r.status, 0) << s.what << ": " << r.err;
    EXPECT_EQ(admin({"export", copy, "t", "--format", "jsonl"}).out, exact) << s.what;
  }
}

TEST_F(Admin, JsonLinesAreAnObjectPerRowKeyedByColumnName) {
  writeAwkwardTable(db());
  const auto r = admin({"export", db(), "t", "--format", "jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Texts are written in UTF-8 from the database's encoding: where that is not UTF-8 (the ANSI
  // code page on Windows), both names below are that code page's text.
  std::string zoe = "Zo\\udceb";
  std::string wide = "\xE6\x97\xA5\xE6\x9C\xAC";
  if (!platform::narrowIsUtf8()) {
    ASSERT_TRUE(platform::utf8FromNarrow("Zo\xEB", zoe));
    ASSERT_TRUE(platform::utf8FromNarrow("\xE6\x97\xA5\xE6\x9C\xAC", wide));
  }
  // 0.1 and 1e-300 appear with their full value, -0 keeps its sign, and non-finite numbers become
  // quoted signed strings.
  EXPECT_EQ(r.out,
            "{\"name\":\"a,b;c|d\",\"n\":0.1,\"note\":\"tab\\there\"}\n"
            "{\"name\":\"say \\\"hi\\\"\",\"n\":-0,\"note\":\"two\\nlines\\r\\nand CR\\r\"}\n"
            "{\"name\":\"=1+2\",\"n\":\"+INF\",\"note\":\"@SUM(A1)\"}\n"
            "{\"name\":\"" +
                zoe +
                "\",\"n\":\"-INF\",\"note\":\"\\\\ back\\\\slash\"}\n"
                "{\"name\":\"\",\"n\":\"+NAN\",\"note\":\"\"}\n"
                "{\"name\":\"-minus\",\"n\":\"-NAN\",\"note\":\"+plus\"}\n"
                "{\"name\":\"" +
                wide +
                "\",\"n\":1e-300,\"note\":\" spaced \"}\n"
                "{\"name\":\"short\",\"n\":null,\"note\":null}\n");
  // An empty table writes nothing at all: JSON lines have no header.
  ASSERT_EQ(admin({"add-table", db(), "empty", "x:text"}).status, 0);
  // An empty table writes no output at all, and the status is still 0.
  const auto empty = admin({"export", db(), "empty", "--format", "jsonl"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

// The column name "@who" starts like a formula, so escaping must reach the header row as well as
// the cells.
TEST_F(Admin, FormulaCellsAreEscapedOnlyWhenAsked) {
  ::db d;
  fixtures::addTable(d, "t", {{"@who", TEXT}, {"n", NUMBER}},
                     {{std::string("=HYPERLINK(\"http://x\",\"y\")"), -1.0},
                      {std::string("plain"), 2.0},
                      {std::string("+1"), 3.0},
                      {std::string("-2+3+cmd|' /C calc'!A0"), 4.0},
                      {std::string("\tTAB"), 5.0},
                      {std::string("a=b"), 6.0}});
  writeFile(db(), d.image());
  const auto plain = admin({"export", db(), "t"});
  // Without escaping, only the first cell is quoted, because it holds commas and double quotes.
  // The other formula starts, such as "+1", are written bare.
  EXPECT_EQ(plain.out,
            "@who,n\r\n\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",-1\r\nplain,2\r\n+1,3\r\n"
            "-2+3+cmd|' /C calc'!A0,4\r\n\tTAB,5\r\na=b,6\r\n");
  // With --escape-formulas, each text that starts with =, +, -, @ or a tab gets a leading
  // apostrophe and is quoted. "a=b" and "plain" stay as they were because their first byte is not
  // a formula start, and number cells are never changed.
  const auto guarded = admin({"export", db(), "t", "--escape-formulas"});
  EXPECT_EQ(guarded.status, 0);
  EXPECT_EQ(
      guarded.out,
      "\"'@who\",n\r\n\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",-1\r\nplain,2\r\n\"'+1\",3\r\n"
      "\"'-2+3+cmd|' /C calc'!A0\",4\r\n\"'\tTAB\",5\r\na=b,6\r\n");
  const auto tsv = admin({"export", db(), "t", "--format", "tsv", "--escape-formulas"});
  // The 12 bytes cover the escaped, quoted header "'@who", the tab, n, CR LF, and the opening
  // quote of the first escaped cell.
  EXPECT_EQ(tsv.out.substr(0, 12), "\"'@who\"\tn\r\n\"");
}

TEST_F(Admin, FormatOptionsAreCheckedBeforeAnythingIsWritten) {
  createShop();
  const Args cases[] = {
      {"export", db(), "people", "out.txt", "--format", "xml"},
      {"export", db(), "people", "out.txt", "--format", "jsonl", "--delimiter", ";"},
      {"export", db(), "people", "out.txt", "--format", "jsonl", "--escape-formulas"},
      {"export", db(), "people", "out.txt", "--format", "tsv", "--delimiter", ";"},
      {"export", db(), "people", "out.txt", "--delimiter", ";;"},
      {"export", db(), "people", "out.txt", "--delimiter", "\""},
      {"export", db(), "people", "out.txt", "--delimiter", ""},
      {"export", db(), "people", "out.txt", "--encoding", "latin1"},
      {"export", db(), "people", "out.txt", "--format", "tsv", "--encoding", "utf-8"},
      {"export", db(), "people", "out.txt", "--format", "jsonl", "--encoding", "ascii"},
      {"import", db(), "people", "out.txt", "--format", "jsonl", "--delimiter", ";"},
      {"import", db(), "people", "out.txt", "--encoding", "latin1"},
      {"import", db(), "people", "out.txt", "--format", "jsonl", "--encoding", "utf8"},
      {"import", db(), "people", "out.txt", "--format", "xml"},
      {"import", db(), "people", "out.txt", "--delimiter", "\n"},
  };
  const std::string before = readFile(db());
  for (const auto& args : cases) {
    Args inDir = args;
    // The output name is moved into the test folder so the existence check below looks at the path
    // the program was given.
    inDir[3] = dir.file("out.txt");
    const auto r = admin(inDir);
    // args[5] is the first option after the output path, so it labels the case that failed.
    EXPECT_EQ(r.status, kUsage) << args[5];
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt"))) << args[5];
    EXPECT_EQ(readFile(db()), before);
  }
}

}  // namespace
