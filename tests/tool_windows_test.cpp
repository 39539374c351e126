// Whole runs of tabstore.exe against what Windows does to a database: the read-only attribute,
// several paths to one file, names outside the ANSI code page, and batch files.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// After windows.h:
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/stored_db.h"
#include "tests/fixtures.h"
#include "tests/run_tool.h"

namespace {

using fixtures::readFile;
using fixtures::runTool;
using fixtures::TempDir;
using fixtures::writeFile;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The names in a folder, in UTF-8, sorted.
Words entriesOf(const fs::path& folder) {
  Words names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// Names with characters outside the ANSI code page (1252 here: CJK and an emoji, which needs two
// UTF-16 units) and one inside it.
const wchar_t* const kNames[] = {L"\u4e2d\u6587", L"\U0001F600", L"\u00e9"};

TEST(ToolOnWindows, AReadOnlyDatabaseEnds9Untouched) {
  TempDir dir;
  StoredDb d;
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
    StoredDb d;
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
  StoredDb d;
  ASSERT_EQ(d.load(path.c_str()), 1);
  EXPECT_EQ(d.tableAt(0).nrows, names.size() * kInserts);
  EXPECT_EQ(dir.entries(), (Words{"log.db", "other.db"}));
}

// A database, an output file and a working folder under any name, for every command, started as
// a Unicode program starts it (the name in full) and, where the code page holds the name, as an
// ANSI program does.
TEST(ToolOnWindows, AnyFileOrFolderNameWorks) {
  for (const wchar_t* name : kNames) {
    TempDir dir;
    const fs::path folder = dir.path() / name;
    fs::create_directory(folder);
    const std::wstring base(name);
    const fs::path database = folder / (base + L".db");
    StoredDb d;
    fixtures::addSampleTables(d);
    writeFile(database, d.image());
    const std::string label = utf8(folder);
    fixtures::RunOptions unicode;
    unicode.otherWay = true;

    // Full paths.
    const fs::path output = folder / (base + L".txt");
    EXPECT_EQ(runTool({utf8(database), utf8(output), "insert", "into", "pets", "ox", "4"}, unicode),
              0)
        << label;
    EXPECT_EQ(
        runTool({utf8(database), utf8(output), "remove", "row", "0", "from", "pets"}, unicode), 0)
        << label;
    EXPECT_EQ(runTool({utf8(database), utf8(output), "select", "*", "from", "pets"}, unicode), 0)
        << label;
    EXPECT_EQ(readFile(output), "hen 2\r\nox 4\r\n") << label;

    // Names relative to a working folder of that name: the database's own, and plain ones, which
    // a save resolves through the folder all the same.
    fixtures::RunOptions inside = unicode;
    inside.workingDirectory = utf8(folder);
    const std::string relative = utf8(fs::path(base + L".db"));
    writeFile(folder / L"plain.db", d.image());
    EXPECT_EQ(runTool({relative, "out.txt", "insert", "into", "pets", "yak", "4"}, inside), 0)
        << label;
    EXPECT_EQ(runTool({"plain.db", "out.txt", "insert", "into", "pets", "emu", "2"}, inside), 0)
        << label;
    EXPECT_EQ(runTool({"plain.db", "out.txt", "remove", "row", "0", "from", "pets"}, inside), 0)
        << label;
    EXPECT_EQ(runTool({"plain.db", utf8(fs::path(base + L".out")), "select", "*", "from", "pets"},
                      inside),
              0)
        << label;
    EXPECT_EQ(readFile(folder / (base + L".out")), "hen 2\r\nemu 2\r\n") << label;
    EXPECT_EQ(runTool({relative, "out.txt", "select", "*", "from", "pets"}, inside), 0) << label;
    EXPECT_EQ(readFile(folder / L"out.txt"), "hen 2\r\nox 4\r\nyak 4\r\n") << label;

    // An ANSI program names the file by its code page bytes, where the page has the characters.
    char narrow[64];
    BOOL lacking = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, base.c_str(), -1, narrow,
                                        sizeof narrow, nullptr, &lacking);
    if (n > 0 && !lacking) {
      const std::string ansiFolder = utf8(dir.path()) + "\\" + narrow;
      EXPECT_EQ(runTool({ansiFolder + "\\" + narrow + ".db", ansiFolder + "\\out.txt", "insert",
                         "into", "pets", "gnu", "4"}),
                0)
          << label;
      EXPECT_EQ(runTool({relative, "out.txt", "select", "*", "from", "pets"}, inside), 0) << label;
      EXPECT_EQ(readFile(folder / L"out.txt"), "hen 2\r\nox 4\r\nyak 4\r\ngnu 4\r\n") << label;
    }
    // Nothing is left beside the databases: no journal, no temporary file.
    const Words expected{"out.txt", "plain.db", utf8(fs::path(base + L".db")),
                         utf8(fs::path(base + L".out")), utf8(fs::path(base + L".txt"))};
    Words sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(entriesOf(folder), sorted) << label;
  }
}

// The batch file the README shows, run by cmd as written there: a success passes, and -1 (a
// missing word), which "if errorlevel 1" lets through, stops it.
TEST(ToolOnWindows, TheReadmeBatchFileStopsOnEveryFailure) {
  const std::string readme = readFile(TABSTORE_README);
  const size_t begin = readme.find("```bat\n");
  ASSERT_NE(begin, std::string::npos) << "no batch file in the README";
  const size_t end = readme.find("```\n", begin + 7);
  ASSERT_NE(end, std::string::npos);
  std::string batch;
  for (const char c : readme.substr(begin + 7, end - begin - 7))
    batch += c == '\n' ? "\r\n" : std::string(1, c);

  TempDir dir;
  fs::copy_file(TABSTORE_EXE, dir.path() / "tabstore.exe");
  fs::copy_file(fs::path(TABSTORE_EXAMPLES) / "people.db", dir.path() / "people.db");
  writeFile(dir.path() / "tabstore-run.bat", batch);
  fixtures::RunOptions inside;
  inside.workingDirectory = utf8(dir.path());
  const std::string cmd = "C:\\windows\\system32\\cmd.exe";

  auto r = fixtures::runProgram(
      cmd, {"/c", "tabstore-run.bat", "people.db", "out.txt", "select", "all", "from", "people"},
      inside);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readFile(dir.path() / "out.txt").substr(0, 15), "Ada 36 London\r\n");

  r = fixtures::runProgram(cmd, {"/c", "tabstore-run.bat", "people.db", "out.txt"}, inside);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("tabstore ended with status -1"), std::string::npos) << r.err;

  r = fixtures::runProgram(
      cmd, {"/c", "tabstore-run.bat", "none.db", "out.txt", "select", "all", "from", "people"},
      inside);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("tabstore ended with status 11"), std::string::npos) << r.err;
}

}  // namespace
