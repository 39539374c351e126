// The select run (SelectRun) against the select of a database held whole (StoredDb::load, then
// the export): the same status and the same bytes, wherever the cap falls; a damaged file
// refused as the load refuses it; and a file changed between the check and the second read of the
// rows past the cap ends 11 with the output empty.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "store/runs.h"
#include "store/select.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"
#include "tests/records.h"

namespace {

using fixtures::le16;
using fixtures::le32;
using fixtures::leDouble;
using fixtures::readFile;
using fixtures::TempDir;
using fixtures::text;
using fixtures::writeFile;

using records::Col;
using records::image;
using records::manyRows;
using records::number;
using records::row;
using records::tableRecord;
using records::words;

const std::vector<Col> kColumns = {{TEXT, "a"}, {NUMBER, "n"}, {2, "c"}, {TEXT, "d"}};

// Rows of every shape the export meets: LF and zero bytes in texts, short and long rows, cells of
// the other kind, the numbers with special texts, texts long and short around the filter's word.
std::vector<std::string> oddRows() {
  const double inf = std::numeric_limits<double>::infinity();
  return {
      row(0, {words("ann"), number(12), words("x", 2), words("Greenville")}),
      row(1, {words("l1\nl2\n"), number(0.5), words(std::string("z\0q", 3), 2), words("\n")}),
      row(2, {words("short"), number(42)}),
      row(3, {words("long"), number(-0.0), words("c"), words("d"), number(1), words("extra")}),
      row(4, {number(3.25), words("text in a number column"), number(7), number(8)}),
      row(5, {words(""), number(std::nan("")), words(""), words("")}),
      row(6, {words(std::string(40, 'v') + "ville\nand on"), number(inf), words("e"),
              words(std::string("vil\0ville", 9))}),
      row(7, {words("abcdefghijklmnopville"), number(-inf), words("f"), words("villeville")}),
      row(9, {words("Fairview"), number(1e300), words("g"), words(std::string(300, 'x'))}),
      row(9, {}),
      row(10, {words("ville"), number(42), words("h", 5), words("i")}),
  };
}

Selection all(const std::string& table) {
  Selection s;
  s.table = table;
  return s;
}
Selection whereText(const std::string& table, const std::string& column, const std::string& t) {
  Selection s = all(table);
  s.kind = Selection::Kind::kText;
  s.column = column;
  s.text = t;
  return s;
}
Selection whereNumber(const std::string& table, const std::string& column, double v) {
  Selection s = all(table);
  s.kind = Selection::Kind::kNumber;
  s.column = column;
  s.number = v;
  return s;
}

struct Result {
  int32_t status = 0;
  std::string output;
};

// The select as tabstore runs it: load (streamed or whole), the table, the export.
Result select(const std::string& path, const std::string& out, const Selection& s, bool streamed,
              size_t cap = kSelectCap) {
  writeFile(out, "stale");
  Result r;
  if (streamed) {
    SelectRun run;
    r.status = run.open(path.c_str(), s, cap);
    if (r.status == kNoError) r.status = run.write(out.c_str());
    r.output = readFile(out);
    return r;
  }
  StoredDb d;
  d.load(path.c_str());
  if ((r.status = d.takeError()) == kNoError) {
    d.selectTable(s.table.c_str());
    if ((r.status = d.takeError()) == kNoError) {
      switch (s.kind) {
        case Selection::Kind::kAll:
          d.exportAll(out.c_str());
          break;
        case Selection::Kind::kText:
          d.exportWhereText(out.c_str(), s.column.c_str(), s.text.c_str());
          break;
        case Selection::Kind::kNumber:
          d.exportWhereNumber(out.c_str(), s.column.c_str(), s.number);
          break;
      }
      r.status = d.takeError();
    }
  }
  r.output = readFile(out);
  return r;
}

TEST(SelectRun, WritesWhatTheSelectOfTheWholeDatabaseWrites) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  const std::string out = dir.file("out.txt");
  const std::vector<std::string> odd = oddRows();
  const std::string pets =
      tableRecord("pets", {{TEXT, "kind"}, {NUMBER, "legs"}}, {row(0, {words("cat"), number(4)})});
  const struct {
    const char* what;
    std::string image;
  } files[] = {
      {"odd rows", image({tableRecord("t", kColumns, odd), pets})},
      {"odd rows after another table of the name, bytes after the last table",
       image({pets, tableRecord("T", kColumns, {}), tableRecord("t", kColumns, odd)}) + "tail"},
      {"the magic in other letter case",
       image({tableRecord("t", kColumns, odd)}, "vorskald<qarn>V1.0")},
      {"no columns", image({tableRecord("t", {}, {row(0, {}), row(1, {number(1)})})})},
      {"many rows, some longer than a block",
       image({tableRecord("t", kColumns, manyRows(3000, 1)), pets})},
  };
  const Selection selections[] = {
      all("t"),
      all("T"),
      all("pets"),
      all("nope"),
      whereText("t", "a", "ville"),
      whereText("t", "D", "ville"),
      whereText("t", "d", "e"),
      whereText("t", "d", "\n"),
      whereText("t", "a", "abcdefghijklmnopqrstuvwxyz"),
      whereText("t", "c", "x"),
      whereText("t", "n", "x"),
      whereText("t", "zip", "x"),
      whereNumber("t", "n", 42),
      whereNumber("t", "n", 0),
      whereNumber("t", "n", -0.0),
      whereNumber("t", "n", std::nan("")),
      whereNumber("t", "a", 1),
      whereNumber("pets", "legs", 4),
  };
  const size_t caps[] = {0, 1, 100, 4000, 70000, kSelectCap};
  for (const auto& f : files) {
    writeFile(path, f.image);
    for (const Selection& s : selections) {
      const Result whole = select(path, out, s, false);
      for (const size_t cap : caps) {
        const Result streamed = select(path, out, s, true, cap);
        EXPECT_EQ(streamed.status, whole.status)
            << f.what << ", " << s.table << " " << s.column << ", cap " << cap;
        EXPECT_TRUE(streamed.output == whole.output)
            << f.what << ", " << s.table << " " << s.column << ", cap " << cap;
      }
    }
  }
}

TEST(SelectRun, RefusesEveryDamagedFileAsTheLoadDoes) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  // The selected table comes first: its rows are all collected before the damage is met.
  const std::string good = image({tableRecord("t", kColumns, oddRows()),
                                  tableRecord("pets", {{TEXT, "kind"}}, {row(0, {words("cat")})})});
  std::vector<std::string> damaged;
  for (size_t n = 0; n < good.size(); ++n) damaged.push_back(good.substr(0, n));
  for (size_t at = kFileHeader; at < good.size(); at += 3) {
    std::string d = good;
    d[at] = static_cast<char>(d[at] ^ 0x40);
    damaged.push_back(d);
  }
  for (const std::string& bytes : damaged) {
    writeFile(path, bytes);
    // Each lets go of the file before the other locks it, as two runs do.
    int32_t loaded = 0;
    {
      StoredDb whole;
      (void)whole.load(path.c_str());
      loaded = whole.takeError();
    }
    SelectRun streamed;
    EXPECT_EQ(streamed.open(path.c_str(), all("t"), 0), loaded) << bytes.size();
  }
}

// A program that ignores the lock changes the file after the check: the rows past the cap, read
// again, are not the ones checked. Nothing of the output is then trusted.
TEST(SelectRun, AFileChangedAfterTheCheckEnds11WithTheOutputEmpty) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  const std::string out = dir.file("out.txt");
  std::vector<std::string> rows;
  for (uint32_t i = 0; i < 2000; ++i) {
    rows.push_back(
        row(i, {words("name" + std::to_string(i)), number(i), words("town", 2), words("street")}));
  }
  const std::string good = image({tableRecord("t", kColumns, rows)});
  writeFile(path, good);
  const std::string expected = select(path, out, all("t"), false).output;
  const size_t lastRow = good.size() - rows.back().size();
  const struct {
    const char* what;
    std::function<void()> change;
    int32_t status;
  } cases[] = {
      {"nothing", [] {}, kNoError},
      {"a byte of a text in the last row",
       [&] {
         std::string b = good;
         b[lastRow + 16] = 'N';
         writeFile(path, b);
       },
       kCannotOpen},
      {"a number in the last row",
       [&] {
         std::string b = good;
         b[good.size() - 30] ^= 1;
         writeFile(path, b);
       },
       kCannotOpen},
      {"cut inside the last row", [&] { std::filesystem::resize_file(path, good.size() - 3); },
       kCannotOpen},
      {"cut before the cap", [&] { std::filesystem::resize_file(path, 100); }, kCannotOpen},
      {"bytes added after the last table", [&] { writeFile(path, good + "more"); }, kCannotOpen},
      {"a text's length in the last row",
       [&] {
         std::string b = good;
         b[lastRow + 12] ^= 1;
         writeFile(path, b);
       },
       kCannotOpen},
  };
  for (const auto& c : cases) {
    writeFile(path, good);
    writeFile(out, "stale");
    SelectRun run;
    ASSERT_EQ(run.open(path.c_str(), all("t"), 1000), kNoError);
    c.change();
    EXPECT_EQ(run.write(out.c_str()), c.status) << c.what;
    EXPECT_EQ(readFile(out), c.status == kNoError ? expected : "") << c.what;
  }

  // A new file put in its place is not the one read: the rows are those of the file checked.
  writeFile(path, good);
  SelectRun run;
  ASSERT_EQ(run.open(path.c_str(), all("t"), 1000), kNoError);
  const std::string other = dir.file("other.db");
  writeFile(other, image({tableRecord("t", kColumns, {row(0, {words("new")})})}));
  // Where the system keeps the name of a file held open (Windows), the rename fails and the file
  // stays: the rows are the same either way.
  std::error_code kept;
  std::filesystem::rename(other, path, kept);
  EXPECT_EQ(run.write(out.c_str()), kNoError);
  EXPECT_TRUE(readFile(out) == expected);
}

}  // namespace
