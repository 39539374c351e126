// Whole runs of tabstore.exe against what Windows does to a database: the read-only attribute and
// several paths to one file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/Db.h"
#include "tests/fixtures.h"
#include "tests/run_tool.h"

namespace {

using fixtures::readFile;
using fixtures::runTool;
using fixtures::TempDir;
using fixtures::writeFile;
using Words = std::vector<std::string>;

TEST(ToolOnWindows, AReadOnlyDatabaseEnds9Untouched) {
  TempDir dir;
  db d;
  fixtures::addSampleTables(d);
  const std::string path = dir.file("a.db");
  writeFile(path, d.image());
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(runTool({path, dir.file("out.txt"), "insert", "into", "pets", "dog", "4"}),
            kCannotWrite);
  EXPECT_EQ(runTool({path, dir.file("out.txt"), "remove", "row", "0", "from", "pets"}),
            kCannotWrite);
  EXPECT_EQ(readFile(path), d.image());
  EXPECT_EQ(runTool({path, dir.file("out.txt"), "select", "*", "from", "pets"}), 0);
  EXPECT_EQ(dir.entries(), (Words{"a.db", "out.txt"}));
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// Runs reaching one file through different names (a hard link, other spellings) wait for each
// other: the lock belongs to the file, not to the path text.
TEST(ToolOnWindows, RunsThroughDifferentPathsToOneFileLoseNoRow) {
  TempDir dir;
  const std::string path = dir.file("log.db");
  {
    db d;
    fixtures::addTable(d, "log", {{"writer", NUMBER}, {"seq", NUMBER}});
    writeFile(path, d.image());
  }
  std::filesystem::create_hard_link(path, dir.file("other.db"));
  std::string slashed = path;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  const std::vector<std::string> names{path, dir.file("other.db"), slashed, dir.file("LOG.DB")};
  constexpr int kInserts = 25;
  std::vector<std::thread> writers;
  std::vector<int> failures(names.size(), 0);
  for (size_t w = 0; w < names.size(); ++w) {
    writers.emplace_back([&, w] {
      for (int j = 0; j < kInserts; ++j) {
        if (runTool({names[w], dir.file("unused"), "insert", "into", "log", std::to_string(w),
                     std::to_string(j)}) != 0) {
          ++failures[w];
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  for (size_t w = 0; w < names.size(); ++w) EXPECT_EQ(failures[w], 0) << names[w];
  db d;
  ASSERT_EQ(d.load(path.c_str()), 1);
  EXPECT_EQ(d.tables[0].nrows, names.size() * kInserts);
  EXPECT_EQ(dir.entries(), (Words{"log.db", "other.db"}));
}

}  // namespace
