// Whole runs of the tabstore executable: words, commands, exit statuses and the files left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/db_file.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"
#include "tests/run_tool.h"
#include "tests/save_scenario.h"

namespace {

using fixtures::readFile;
using fixtures::reported;
using fixtures::runTool;
using fixtures::TempDir;
using fixtures::writeFile;
using Words = std::vector<std::string>;

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::addSampleTables(sample);
    writeFile(dbPath(), sample.image());
  }
  std::string dbPath() const { return dir.file("a.db"); }
  std::string outPath() const { return dir.file("out.txt"); }
  std::string dbBytes() const { return readFile(dbPath()); }
  std::string out() const { return readFile(outPath()); }
  bool outExists() const { return std::filesystem::exists(outPath()); }
  // A run's words: the database, the output file, then the rest.
  int32_t run(const Words& rest) {
    Words words{dbPath(), outPath()};
    words.insert(words.end(), rest.begin(), rest.end());
    return runTool(words);
  }
  // The database as saved, loaded back.
  std::string selectAll(const char* table) {
    StoredDb d;
    EXPECT_EQ(d.load(dbPath().c_str()), 1);
    d.selectTable(table);
    d.exportAll(dir.file("check.txt").c_str());
    EXPECT_EQ(d.takeError(), kNoError);
    return readFile(dir.file("check.txt"));
  }

  TempDir dir;
  StoredDb sample;
};

TEST_F(Tool, MissingWordsEndWithMinusOneAndTheLoadComesFirst) {
  EXPECT_EQ(runTool({}), reported(-1));
  EXPECT_EQ(runTool({"", "", ""}), reported(-1));  // a tail of spaces only
  EXPECT_EQ(runTool({dbPath()}), reported(-1));
  EXPECT_EQ(runTool({dir.file("missing.db")}), reported(kCannotOpen));
  EXPECT_EQ(runTool({dbPath(), outPath()}), reported(-1));
  EXPECT_EQ(runTool({dir.file("missing.db"), outPath()}), reported(kCannotOpen));
  EXPECT_FALSE(outExists());
}

TEST_F(Tool, LoadFailuresEndWithTheLoadsCode) {
  writeFile(dir.file("bad.db"), "VORSKALD<QARN>v2.0" + std::string(4, '\0'));
  EXPECT_EQ(runTool({dir.file("bad.db"), outPath(), "select", "a", "b", "people"}),
            reported(kNotADatabase));
  // A tab joins two names into one word: no file has that name.
  EXPECT_EQ(runTool({dbPath() + "\t" + dbPath(), outPath(), "select", "a", "b", "people"}),
            reported(kCannotOpen));
  EXPECT_FALSE(outExists());
}

TEST_F(Tool, WordsAreSplitOnSpacesOnly) {
  // Arguments are joined by single spaces, so spaces inside one argument split it into words.
  EXPECT_EQ(runTool({"  " + dbPath() + "   " + outPath() + "   select", "x", "y  people  "}), 0);
  EXPECT_EQ(out(), "ann 12 Oslo\r\nbob 0.5 Bergen\r\ndan -3 \r\n");
}

TEST_F(Tool, SelectWritesAllOrFilteredRows) {
  const struct {
    Words words;
    int32_t status;
    const char* output;
  } cases[] = {
      {{"select", "from", "x", "people"}, 0, "ann 12 Oslo\r\nbob 0.5 Bergen\r\ndan -3 \r\n"},
      {{"SELECT", "from", "x", "PETS"}, 0, "cat 4\r\nhen 2\r\n"},
      {{"SeLeCt", "*", "from", "people", "where", "CITY", "=", "e"}, 0, "bob 0.5 Bergen\r\n"},
      {{"select", "*", "from", "people", "where", "age", "=", "12"}, 0, "ann 12 Oslo\r\n"},
      {{"select", "*", "from", "people", "where", "age", "=", "12", "more", "words"},
       0,
       "ann 12 Oslo\r\n"},
      {{"select", "*", "from", "people", "where", "age", "=", "0.50"}, 0, "bob 0.5 Bergen\r\n"},
      {{"select", "*", "from", "people", "where", "age", "=", "-3abc"}, 0, "dan -3 \r\n"},
      {{"select", "*", "from", "people", "where", "name", "=", "zed"}, 0, ""},
      {{"select", "*", "from", "people", "where", "name", "=", "1"}, kWrongType, ""},
      {{"select", "*", "from", "people", "where", "age", "=", "a"}, kWrongType, ""},
      {{"select", "*", "from", "people", "where", "zip", "=", "a"}, kColumnNotFound, ""},
      {{"select", "*", "from", "empty"}, 0, ""},
  };
  for (const auto& c : cases) {
    writeFile(outPath(), "stale");
    EXPECT_EQ(run(c.words), reported(c.status)) << c.words[0] << ' ' << c.words.back();
    EXPECT_EQ(out(), c.output) << c.words.back();
  }
  EXPECT_EQ(dbBytes(), sample.image());
}

TEST_F(Tool, SelectWithMissingWordsWritesNothing) {
  const Words cases[] = {
      {"select"},
      {"select", "*"},
      {"select", "*", "from"},
      {"select", "*", "from", "people", "where"},
      {"select", "*", "from", "people", "where", "age"},
      {"select", "*", "from", "people", "where", "age", "="},
  };
  for (const Words& words : cases) {
    EXPECT_EQ(run(words), reported(-1)) << words.size();
    EXPECT_FALSE(outExists()) << words.size();
  }
}

TEST_F(Tool, AMissingTableEndsWith12AndWritesNothing) {
  for (const Words& words :
       {Words{"select", "*", "from", "nope"}, Words{"remove", "row", "0", "from", "nope"},
        Words{"insert", "into", "nope", "x"}}) {
    EXPECT_EQ(run(words), reported(kNoSuchTable)) << words[0];
    EXPECT_FALSE(outExists());
    EXPECT_EQ(dbBytes(), sample.image());
  }
}

TEST_F(Tool, SelectToAnUnwritablePathEnds9) {
  EXPECT_EQ(runTool({dbPath(), dir.file("no/such/dir/out.txt"), "select", "*", "from", "people"}),
            reported(kCannotWrite));
  EXPECT_EQ(runTool({dbPath(), dir.path().string(), "select", "*", "from", "people"}),
            reported(kCannotWrite));
}

// A select checks the whole file before it opens its output: damage after the selected table's
// rows ends 10 with the output as it was. The codes keep their order: a bad database, then a
// missing table, then an output that cannot be opened, then a missing column or a wrong type.
TEST_F(Tool, SelectErrorsKeepTheirOrderAndADamagedFileLeavesTheOutputAsItWas) {
  const std::string good = sample.image();
  const std::string damaged = good.substr(0, good.size() - 2);  // the last table's last row cut
  const std::string unwritable = dir.file("no/such/dir/out.txt");
  const struct {
    const std::string& image;
    Words words;
    bool writable;
    int32_t status;
  } cases[] = {
      {damaged, {"select", "*", "from", "people"}, true, kNotADatabase},
      {damaged, {"select", "*", "from", "people", "where", "age", "=", "12"}, true, kNotADatabase},
      {damaged, {"select", "*", "from", "nope"}, false, kNotADatabase},
      {damaged, {"select", "*", "from", "people", "where", "zip", "=", "1"}, false, kNotADatabase},
      {good, {"select", "*", "from", "nope"}, false, kNoSuchTable},
      {good, {"select", "*", "from", "people", "where", "zip", "=", "1"}, false, kCannotWrite},
      {good, {"select", "*", "from", "people", "where", "name", "=", "1"}, false, kCannotWrite},
      {good, {"select", "*", "from", "people", "where", "zip", "=", "1"}, true, kColumnNotFound},
      {good, {"select", "*", "from", "people", "where", "name", "=", "1"}, true, kWrongType},
  };
  for (const auto& c : cases) {
    writeFile(dbPath(), c.image);
    writeFile(outPath(), "stale");
    Words words{dbPath(), c.writable ? outPath() : unwritable};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(runTool(words), reported(c.status)) << c.words.back() << ' ' << c.status;
    EXPECT_EQ(out(), c.writable && c.status != kNotADatabase ? "" : "stale") << c.status;
    EXPECT_TRUE(dbBytes() == c.image);
  }
}

TEST_F(Tool, AnOutputFileThatIsTheDatabaseEnds9Untouched) {
  std::filesystem::create_hard_link(dbPath(), dir.file("hard.db"));
  std::vector<std::string> outputs{dbPath(), dir.file("hard.db")};
  std::error_code noLinks;
  std::filesystem::create_symlink(dbPath(), dir.file("soft.db"), noLinks);
  if (!noLinks) outputs.push_back(dir.file("soft.db"));
  for (const std::string& output : outputs) {
    for (const Words& words : {Words{"select", "*", "from", "people"},
                               Words{"select", "*", "from", "people", "where", "age", "=", "12"}}) {
      Words all{dbPath(), output};
      all.insert(all.end(), words.begin(), words.end());
      EXPECT_EQ(runTool(all), reported(kCannotWrite)) << output;
      EXPECT_EQ(dbBytes(), sample.image()) << output;
    }
  }
}

// After a save in place is killed, its journal holds the only copy of the bytes it overwrote. No
// select writes there, by its name or through a link, nor at the name of a temporary file of the
// database's saves; and the journal still puts the old database back afterwards.
TEST(Outputs, AFileOfTheDatabasesOwnSavesEnds9Untouched) {
  fixtures::SaveScenario s(fixtures::SaveScenario::Way::kJournal);
  fixtures::SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  s.restore(torn);
  const std::string journal = s.dir.file(torn.journalName);
  Place place;
  ASSERT_TRUE(place.resolve(s.path.c_str()));
  const std::string temp = place.tempPath(7);
  TempDir elsewhere;
  std::vector<std::string> outputs{journal, temp, elsewhere.file("hard.txt")};
  std::filesystem::create_hard_link(journal, outputs.back());
  std::error_code noLinks;
  std::filesystem::create_symlink(journal, elsewhere.file("soft.txt"), noLinks);
  if (!noLinks) outputs.push_back(elsewhere.file("soft.txt"));
  for (const std::string& output : outputs) {
    EXPECT_EQ(runTool({s.path, output, "select", "*", "from", "people"}), reported(kCannotWrite))
        << output;
    EXPECT_TRUE(readFile(journal) == torn.journal) << output;
    EXPECT_FALSE(std::filesystem::exists(temp)) << output;
  }
  std::filesystem::remove_all(elsewhere.path() / "hard.txt");
  std::string seen;
  EXPECT_TRUE(s.settled(seen));
  EXPECT_TRUE(seen == s.oldImage);
}

TEST_F(Tool, RemoveDeletesByPositionAndSaves) {
  const struct {
    const char* index;
    int32_t status;
    const char* left;
  } cases[] = {
      {"1", 0, "ann 12 Oslo\r\ndan -3 \r\n"},
      {"abc", 0, "bob 0.5 Bergen\r\ndan -3 \r\n"},  // no leading digits: row 0
      {"3", kNoSuchRowToRemove, "ann 12 Oslo\r\nbob 0.5 Bergen\r\ndan -3 \r\n"},
      {"-1", kNoSuchRowToRemove, "ann 12 Oslo\r\nbob 0.5 Bergen\r\ndan -3 \r\n"},
      {"4294967298", 0, "ann 12 Oslo\r\nbob 0.5 Bergen\r\n"},  // wraps to 2
  };
  for (const auto& c : cases) {
    writeFile(dbPath(), sample.image());
    EXPECT_EQ(run({"Remove", "row", c.index, "from", "people"}), reported(c.status)) << c.index;
    EXPECT_EQ(selectAll("people"), c.left) << c.index;
    EXPECT_FALSE(outExists());
  }
}

TEST_F(Tool, RemoveThatFailsStillSavesTheDatabase) {
  // Saving writes the canonical magic and drops trailing bytes: the file shows it was rewritten.
  std::string image = sample.image();
  image.replace(0, 18, "vorskald<qarn>v1.0");
  writeFile(dbPath(), image + "tail");
  EXPECT_EQ(run({"remove", "row", "9", "from", "people"}), reported(kNoSuchRowToRemove));
  EXPECT_EQ(dbBytes(), sample.image());
}

TEST_F(Tool, RemoveWithMissingWordsLeavesTheFileUntouched) {
  for (const Words& words : {Words{"remove"}, Words{"remove", "row"}, Words{"remove", "row", "0"},
                             Words{"remove", "row", "0", "from"}}) {
    EXPECT_EQ(run(words), reported(-1)) << words.size();
    EXPECT_EQ(dbBytes(), sample.image());
  }
}

TEST_F(Tool, InsertFillsColumnsInOrder) {
  const struct {
    Words values;
    int32_t status;
    const char* lastRow;
  } cases[] = {
      {{}, 0, " 0 \r\n"},
      {{"eve", "33.25", "Rome"}, 0, "eve 33.25 Rome\r\n"},
      {{"eve", "+INF"}, 0, "eve +INF \r\n"},
      {{"eve", "-NAN"}, 0, "eve -NAN \r\n"},
      {{"eve", "INF"}, kNoSuchColumn, "eve 0 \r\n"},  // without a sign it is a text
      {{"7th", "1"}, kNoSuchColumn, " 1 \r\n"},       // a digit first makes a number
      {{"eve", "1", "Rome", "surplus"}, kNoSuchColumn, "eve 1 Rome\r\n"},
      {{"\xe9ve", "2"}, kNoSuchColumn, " 2 \r\n"},  // a byte above 127 makes a number
  };
  for (const auto& c : cases) {
    writeFile(dbPath(), sample.image());
    Words words{"insert", "into", "people"};
    words.insert(words.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(run(words), reported(c.status)) << words.size();
    const std::string all = selectAll("people");
    EXPECT_EQ(all.substr(all.rfind("\r\n", all.size() - 3) + 2), c.lastRow) << words.size();
    EXPECT_FALSE(outExists());
  }
}

TEST_F(Tool, AnyOtherCommandWordInserts) {
  for (const char* command : {"selectx", "removed", "add", "sel"}) {
    writeFile(dbPath(), sample.image());
    EXPECT_EQ(run({command, "into", "pets", "dog", "4"}), 0) << command;
    EXPECT_EQ(selectAll("pets"), "cat 4\r\nhen 2\r\ndog 4\r\n") << command;
  }
}

TEST_F(Tool, InsertAndRemoveWithMissingWords) {
  EXPECT_EQ(run({"insert"}), reported(-1));
  EXPECT_EQ(run({"insert", "into"}), reported(-1));
  EXPECT_EQ(dbBytes(), sample.image());
}

TEST_F(Tool, ValuesForTwoColumnsOfTheSameNameGoToTheFirst) {
  StoredDb d;
  fixtures::addTable(d, "t", {{"v", NUMBER}, {"V", NUMBER}});
  writeFile(dbPath(), d.image());
  EXPECT_EQ(run({"insert", "into", "t", "1", "2"}), 0);
  EXPECT_EQ(selectAll("t"), "2 0\r\n");
}

TEST_F(Tool, AFullDiskEnds9AndLosesNothing) {
  // A file-size limit makes every write past 16 bytes fail, as a full disk would.
  if (!fixtures::canLimitFileSize()) GTEST_SKIP() << "no per-process file size limit here";
  for (const Words& words :
       {Words{"insert", "into", "people", "x"}, Words{"remove", "row", "0", "from", "people"},
        Words{"select", "*", "from", "people"}}) {
    Words all{dbPath(), outPath()};
    all.insert(all.end(), words.begin(), words.end());
    fixtures::RunOptions limited;
    limited.fileSizeLimit = 16;
    EXPECT_EQ(runTool(all, limited), reported(kCannotWrite)) << words[0];
    EXPECT_EQ(dbBytes(), sample.image()) << words[0];
    std::filesystem::remove(outPath());  // a select's partial output
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.db"}) << words[0];
  }
}

}  // namespace

namespace {

// The README's quick start runs exactly this; its output is shown there.
TEST(ShippedExample, SelectsWhatTheReadmeShows) {
  TempDir dir;
  const std::string example = std::string(TABSTORE_EXAMPLES) + "/people.db";
  const std::string before = readFile(example);
  EXPECT_EQ(runTool({example, dir.file("people.txt"), "select", "all", "from", "people"}), 0);
  EXPECT_EQ(readFile(dir.file("people.txt")),
            "Ada 36 London\r\nGrace 45.5 Arlington\r\nLinus 28 Helsinki\r\nMargaret 33 Boston\r\n"
            "Ken 41 Berkeley\r\n");
  EXPECT_EQ(readFile(example), before);
}

}  // namespace

namespace {

// Eight writers insert at once while selects run beside them: every row arrives exactly once, and
// every select sees a whole database. A run that gives up waiting for the lock is run again, as a
// caller would, and its row still arrives exactly once.
// With a second hard link the saves write in place under the journal instead of renaming.
class Concurrency : public ::testing::TestWithParam<bool> {};

TEST_P(Concurrency, ParallelInsertsLoseNoRowAndSelectsSeeWholeDatabases) {
  const bool inPlace = GetParam();
  constexpr int kWriters = 8;
  constexpr int kInserts = 50;
  constexpr int kAttempts = 5;  // runs of one insert that may each wait out the lock
  TempDir dir;
  const std::string path = dir.file("log.db");
  {
    StoredDb d;
    fixtures::addTable(d, "log", {{"writer", NUMBER}, {"seq", NUMBER}});
    writeFile(path, d.image());
  }
  if (inPlace) std::filesystem::create_hard_link(path, dir.file("link.db"));

  std::atomic<int> failures{0};
  std::atomic<int> busy{0};
  std::atomic<bool> writing{true};
  std::atomic<int> selects{0};
  std::atomic<int> tornSelects{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int j = 0; j < kInserts; ++j) {
        const Words words{path,  dir.file("unused"), "insert",         "into",
                          "log", std::to_string(w),  std::to_string(j)};
        // A run that waited its full limit for the lock (on a machine this loaded) ends with 9
        // and writes nothing, and the caller tries again, a few times: the count below tells
        // whether it did, and a writer that never gets through fails the test.
        int32_t status = reported(kCannotWrite);
        for (int attempt = 0; attempt < kAttempts && status == reported(kCannotWrite); ++attempt) {
          if ((status = runTool(words)) == reported(kCannotWrite)) ++busy;
        }
        if (status != 0) ++failures;
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      const std::string out = dir.file("select" + std::to_string(r) + ".txt");
      while (writing) {
        const int32_t status = runTool({path, out, "select", "*", "from", "log"});
        if (status == reported(kCannotOpen)) {
          ++busy;
          continue;
        }
        if (status != 0) ++failures;
        const std::string text = readFile(out);
        if (!text.empty() && text.substr(text.size() - 2) != "\r\n") ++tornSelects;
        ++selects;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  writing = false;
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(tornSelects, 0);
  if (busy > 0) std::printf("%d runs waited out the lock and were run again\n", busy.load());
  StoredDb d;
  ASSERT_EQ(d.load(path.c_str()), 1);
  table& t = d.tableForChange(0);
  ASSERT_TRUE(t.buildRows());
  ASSERT_EQ(t.nrows, static_cast<uint32_t>(kWriters * kInserts));
  std::set<std::pair<double, double>> seen;
  for (uint32_t i = 0; i < t.nrows; ++i) {
    EXPECT_EQ(t.rows[i].id, i);
    seen.emplace(t.rows[i].cells[0].number, t.rows[i].cells[1].number);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kInserts));
  // The database, its link and the two select outputs: no journal or temporary file is left.
  EXPECT_EQ(dir.entries().size(), inPlace ? 4u : 3u);
  EXPECT_GT(selects, 0);
}

INSTANTIATE_TEST_SUITE_P(RenamedAndInPlace, Concurrency, ::testing::Bool());

}  // namespace
