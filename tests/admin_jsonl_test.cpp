// tabstore-admin's JSON lines, export and import, in each --encoding: what export writes, import
// takes back to the same rows, byte for byte and bit for bit; a line it cannot take leaves the
// database as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/jsonl.h"
#include "admin/jsonl_reader.h"
#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/admin_fixture.h"
#include "tests/fixtures.h"

namespace {

using fixtures::admin;
using fixtures::Admin;
using fixtures::Cell;
using fixtures::readFile;
using fixtures::writeFile;
using Args = std::vector<std::string>;

// A table's columns and rows as bytes to compare: each cell's kind, a number's 64 bits, a text's
// length and bytes; a cell that a short row lacks shows as "-".
std::string contents(const std::string& path, const std::string& tableName) {
  StoredDb d;
  EXPECT_EQ(d.load(path.c_str()), 1) << path;
  for (uint32_t i = 0; i < d.tableCount(); ++i) {
    const table& t = d.tableAt(i);
    if (t.name.view() != tableName) continue;
    std::string out;
    for (uint32_t c = 0; c < t.cols.ncols; ++c) {
      out += std::string(t.cols.names[c].view()) + ":" + std::to_string(t.cols.types[c]) + " ";
    }
    t.forEachRow([&](const RowView& row) {
      out += "\nrow";
      t.forEachValue(row, [&](uint32_t, CellValue cell) {
        if (cell.kind == CellValue::kNumber) {
          out += " n" + std::to_string(std::bit_cast<uint64_t>(cell.number));
        } else if (cell.kind == CellValue::kText) {
          out += " t" + std::to_string(cell.text.size()) + ":" + std::string(cell.text);
        } else {
          out += " -";
        }
      });
    });
    return out;
  }
  ADD_FAILURE() << "no table " << tableName << " in " << path;
  return "";
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Every shape of number: signed zeros, the largest and the smallest, integers beyond 2^53 (the
// nearest doubles: 2^53 + 1 is stored as 2^53), and the ones JSON has no number for.
const std::vector<double> kNumbers = {-0.0,
                                      0.0,
                                      0.1,
                                      1.0 / 3,
                                      -2.5,
                                      1.7976931348623157e308,
                                      -1.7976931348623157e308,
                                      5e-324,
                                      2.2250738585072014e-308,
                                      1e-300,
                                      9007199254740992.0,
                                      9007199254740994.0,
                                      9223372036854775808.0,
                                      18446744073709551616.0,
                                      1e21,
                                      kInf,
                                      -kInf,
                                      kNan,
                                      -kNan};

// Texts that are UTF-8: empty, blanks, quotes, backslashes, every control byte, characters of
// every length, JSON's escapes written out, and one longer than a read of the input.
std::vector<std::string> utf8Texts() {
  std::vector<std::string> texts = {
      "",
      " ",
      "  spaced  ",
      "say \"hi\"",
      "\\back\\slash\\",
      "\\udceb \\n \\u0041 /",
      "Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 \xC2\x85",
      "\xEF\xBB\xBF"
      "bom",
      "{\"not\":\"json\"}\n"};
  std::string controls;
  for (int b = 1; b < 0x20; ++b) controls += static_cast<char>(b);
  texts.push_back(controls + "\x7f");
  std::string longText;
  while (longText.size() < 150000) longText += "line \"" + std::to_string(longText.size()) + "\"\n";
  texts.push_back(longText);
  return texts;
}

// And texts that are not: every byte from 1 to 255, bytes that only look like UTF-8.
std::vector<std::string> otherTexts() {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string longText;
  while (longText.size() < 150000) longText += all;
  return {"Zo\xEB",   "\xFF",   "\x80", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xC3",
          "\xE6\x97", "a\xC3x", all,    longText};
}

// The rows of a table (name text, n number, note text) that pair the texts with the numbers, and
// short rows.
std::vector<std::vector<Cell>> rowsOf(const std::vector<std::string>& texts) {
  std::vector<std::vector<Cell>> rows;
  const size_t n = std::max(texts.size(), kNumbers.size());
  for (size_t i = 0; i < n; ++i) {
    rows.push_back(
        {texts[i % texts.size()], kNumbers[i % kNumbers.size()], texts[(i + 3) % texts.size()]});
  }
  rows.push_back({std::string("short")});
  rows.push_back({std::string("shorter"), 1.0});
  rows.push_back({});
  return rows;
}

// shop.db: "every" with every text, "utf8" with UTF-8 texts only, column names included; empty.db
// the same tables without rows.
void writeTables(const std::string& path, const std::string& emptyPath) {
  std::vector<std::string> every = utf8Texts();
  for (const std::string& text : otherTexts()) every.push_back(text);
  const auto build = [&](bool withRows) {
    ::db d;
    fixtures::addTable(d, "every", {{"name", TEXT}, {"n", NUMBER}, {"n\xF6te\\\"", TEXT}},
                       withRows ? rowsOf(every) : std::vector<std::vector<Cell>>{});
    fixtures::addTable(d, "utf8", {{"name", TEXT}, {"n", NUMBER}, {"n\xC3\xB6te", TEXT}},
                       withRows ? rowsOf(utf8Texts()) : std::vector<std::vector<Cell>>{});
    return d.image();
  };
  writeFile(path, build(true));
  writeFile(emptyPath, build(false));
}

TEST_F(Admin, JsonLinesImportTakesBackWhatExportWroteInEachEncoding) {
  const std::string empty = dir.file("empty.db");
  writeTables(db(), empty);
  const std::string copy = dir.file("copy.db");
  const std::string out = dir.file("rows.jsonl");
  for (const char* encoding : {"", "surrogateescape", "utf-8", "latin1"}) {
    for (const std::string table : {"every", "utf8"}) {
      const std::string what = table + " in " + (*encoding ? encoding : "the default");
      Args options{"--format", "jsonl"};
      if (*encoding) options.insert(options.end(), {"--encoding", encoding});
      Args exporting{"export", db(), table, out};
      exporting.insert(exporting.end(), options.begin(), options.end());
      std::filesystem::remove(out);
      const auto exported = admin(exporting);
      // A text that is not UTF-8 fails the export before anything is written. (Where the
      // database keeps its texts in a code page, they may all be UTF-8 once converted.)
      const bool strictEvery = std::string(encoding) == "utf-8" && table == "every";
      if (strictEvery && (platform::narrowIsUtf8() || exported.status != 0)) {
        EXPECT_EQ(exported.status, kBadData);
        EXPECT_NE(exported.err.find("tabstore-admin: table \"every\", the name of column \"n"),
                  std::string::npos)
            << exported.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        continue;
      }
      ASSERT_EQ(exported.status, 0) << what << ": " << exported.err;
      const std::string written = readFile(out);
      // utf-8 and latin1 write no lone surrogate: every JSON tool reads every character.
      std::vector<JsonlRecord> records;
      std::string error;
      const bool strict = parseJsonl(written, TextEncoding::kUtf8, records, error);
      if (*encoding == 'u' || *encoding == 'l') {
        EXPECT_TRUE(strict) << what << ": " << error;
      } else if (platform::narrowIsUtf8()) {
        EXPECT_EQ(strict, table == "utf8") << what << ": " << error;
      }

      writeFile(copy, readFile(empty));
      Args importing{"import", copy, table, out};
      importing.insert(importing.end(), options.begin(), options.end());
      const auto imported = admin(importing);
      ASSERT_EQ(imported.status, 0) << what << ": " << imported.err;
      EXPECT_EQ(contents(copy, table), contents(db(), table)) << what;
      exporting[1] = copy;
      exporting[3] = dir.file("again.jsonl");
      ASSERT_EQ(admin(exporting).status, 0);
      EXPECT_EQ(readFile(dir.file("again.jsonl")), written) << what;
    }
  }
}

TEST_F(Admin, TheUtf8EncodingNamesTheRowAndColumnOfATextThatIsNotUtf8) {
  // Where the database keeps its texts in a code page, every byte of this one is a character.
  if (!platform::narrowIsUtf8()) GTEST_SKIP() << "texts are converted from the ANSI code page";
  ::db d;
  fixtures::addTable(
      d, "t", {{"a", TEXT}, {"b", TEXT}},
      {{std::string("x"), std::string("y")}, {std::string("ok"), std::string("\xFF")}});
  writeFile(db(), d.image());
  const auto r = admin({"export", db(), "t", "--format", "jsonl", "--encoding", "utf-8"});
  EXPECT_EQ(r.status, kBadData);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tabstore-admin: table \"t\", the text of row #1 in column \"b\" is not UTF-8, which "
            "--encoding utf-8 requires; --encoding surrogateescape or latin1 writes every byte.\n");
}

TEST_F(Admin, ANotANumberKeepsItsSignButNotItsPayload) {
  const double payload = std::bit_cast<double>(uint64_t{0xFFF0000000000123});
  ::db d;
  fixtures::addTable(d, "t", {{"n", NUMBER}}, {{payload}, {-kNan}, {kNan}});
  writeFile(db(), d.image());
  const auto r = admin({"export", db(), "t", "--format", "jsonl"});
  EXPECT_EQ(r.out, "{\"n\":\"-NAN\"}\n{\"n\":\"-NAN\"}\n{\"n\":\"+NAN\"}\n");
  ::db e;
  fixtures::addTable(e, "t", {{"n", NUMBER}});
  writeFile(dir.file("copy.db"), e.image());
  writeFile(dir.file("t.jsonl"), r.out);
  ASSERT_EQ(
      admin({"import", dir.file("copy.db"), "t", dir.file("t.jsonl"), "--format", "jsonl"}).status,
      0);
  const std::string quiet = std::to_string(std::bit_cast<uint64_t>(-kNan));
  EXPECT_EQ(contents(dir.file("copy.db"), "t"), "n:" + std::to_string(NUMBER) + " \nrow n" + quiet +
                                                    "\nrow n" + quiet + "\nrow n" +
                                                    std::to_string(std::bit_cast<uint64_t>(kNan)));
}

TEST_F(Admin, JsonLinesFromOtherWritersAreRowsByColumnName) {
  createShop();
  // Keys in any order, blanks, escapes, a byte-order mark, CR LF, blank lines, a member left out
  // (its column's empty cell), null (the row ends there), an object with no members, no LF at
  // the end; standard input.
  writeFile(dir.file("in.jsonl"),
            "\xEF\xBB\xBF{ \"age\" : 1E2 , \"name\" : \"A\\u0064a\" }\r\n\n"
            "{\"name\":\"Bo\"}\n"
            "{\"AGE\":9007199254740993}\n"
            "{\"name\":\"Cy\",\"age\":null}\n"
            "{}");
  fixtures::RunOptions in;
  in.standardInput = dir.file("in.jsonl");
  const auto r = admin({"import", db(), "people", "-", "--format", "jsonl"}, in);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tabstore-admin: imported 5 rows into table \"people\".\n");
  EXPECT_EQ(admin({"export", db(), "people", "--format", "jsonl"}).out,
            "{\"name\":\"Ada\",\"age\":100}\n"
            "{\"name\":\"Bo\",\"age\":0}\n"
            "{\"name\":\"\",\"age\":9007199254740992}\n"
            "{\"name\":\"Cy\",\"age\":null}\n"
            "{\"name\":\"\",\"age\":0}\n");
}

TEST_F(Admin, AJsonLineThatCannotBeARowImportsNothing) {
  createShop();
  writeFile(dir.file("first.csv"), "name,age\r\nAda,36\r\n");
  ASSERT_EQ(admin({"import", db(), "people", dir.file("first.csv")}).status, 0);
  const std::string deep = "{\"name\":" + std::string(1000000, '[') + "}";
  const struct {
    std::string line;
    const char* encoding;
    const char* error;
  } cases[] = {
      {"{\"name\":\"Bo\",\"age\":30,}", "", "line 2, byte 23: expected a key in double quotes"},
      {"{\"name\":\"Bo\" \"age\":30}", "", "line 2, byte 14: expected , or } after the value of"},
      {"[\"Bo\",30]", "", "line 2, byte 1: expected {: a line holds one JSON object"},
      {"{\"name\":\"Bo\"} {}", "", "line 2, byte 15: text follows the object's closing }"},
      {"{\"name\":\"Bo", "", "line 2, byte 9: a string is never closed"},
      {"{\"name\":\"Bo\",\"age\":\"30\"}", "",
       "line 2: \"30\" is not a number for column \"age\" (a number column takes a JSON number"},
      {"{\"name\":30}", "",
       "line 2: the number 30 is not a text for column \"name\" (a text column takes a JSON "
       "string)"},
      {"{\"name\":\"Bo\",\"age\":true}", "", "line 2, byte 20: the value of \"age\" is true"},
      {"{\"name\":\"Bo\",\"city\":\"Oslo\"}", "",
       "line 2: table \"people\" has no column \"city\""},
      {"{\"name\":\"Bo\",\"NAME\":\"Al\"}", "", "line 2: column \"name\" appears twice"},
      {"{\"name\":\"Bo\",\"age\":1,\"age\":2}", "",
       "line 2, byte 22: more members than the table has columns (2)"},
      {"{\"name\":null,\"age\":30}", "",
       "line 2: \"name\" is null, which ends a short row, but column \"age\" has a value"},
      {"{\"name\":\"Bo\",\"age\":1e999}", "",
       "line 2, byte 20: the number 1e999 for \"age\" is too large"},
      {"{\"name\":\"Bo\",\"age\":-1e-999}", "",
       "line 2, byte 20: the number -1e-999 for \"age\" is too small for a number"},
      {deep, "", "line 2, byte 9: the value of \"name\" is an array"},
      {"{\"name\":\"B\xF6\"}", "", "line 2, byte 11: 0xF6 is not UTF-8"},
      {"{\"name\":\"Bo\\u0000\"}", "", "line 2: the text for column \"name\" holds a zero byte"},
      {"{\"name\":\"Bo\\ud800\"}", "", "line 2, byte 12: \\uD800 is a lone surrogate"},
      {"{\"name\":\"Bo\\udcf6\"}", "utf-8", "line 2, byte 12: \\uDCF6 is a lone surrogate"},
      {"{\"name\":\"Bo\\u0100\"}", "latin1", "line 2, byte 12: U+0100 is beyond U+00FF"},
  };
  const std::string before = readFile(db());
  for (const auto& c : cases) {
    writeFile(dir.file("in.jsonl"), "{\"name\":\"Ann\",\"age\":29}\n" + c.line + "\n{}\n");
    Args args{"import", db(), "people", dir.file("in.jsonl"), "--format", "jsonl"};
    if (*c.encoding) args.insert(args.end(), {"--encoding", c.encoding});
    const auto r = admin(args);
    EXPECT_EQ(r.status, kBadData) << c.error;
    EXPECT_NE(r.err.find(dir.file("in.jsonl") + ", " + c.error), std::string::npos)
        << r.err.substr(0, 300) << "\n  want: " << c.error;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 300);
    EXPECT_EQ(readFile(db()), before) << c.error;
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"first.csv", "in.jsonl", "shop.db"}));
  // An input that cannot be read is the status of any other.
  const auto missing =
      admin({"import", db(), "people", dir.file("none.jsonl"), "--format", "jsonl"});
  EXPECT_EQ(missing.status, kCannotOpen);
  EXPECT_EQ(readFile(db()), before);
}

}  // namespace
