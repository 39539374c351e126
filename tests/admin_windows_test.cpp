// tabstore-admin.exe on Windows: names outside the ANSI code page for its files and its working
// folder, and texts that it and tabstore.exe agree on (docs/file-format.md, Texts).
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// After windows.h:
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
using fixtures::runTool;
using fixtures::TempDir;
using fixtures::writeFile;
namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The ANSI code page's bytes for a UTF-8 text, as an ANSI program passes them; false when the page
// lacks one of its characters.
bool ansi(const std::string& text, std::string& out) {
  wchar_t wide[256];
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide, 256);
  char narrow[512];
  BOOL lacking = FALSE;
  const int m = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, n, narrow, sizeof narrow,
                                      nullptr, &lacking);
  if (n <= 0 || m <= 0 || lacking) return false;
  out = narrow;
  return true;
}

const wchar_t* const kNames[] = {L"\u4e2d\u6587", L"\U0001F600", L"\u00e9"};

// Every command that takes a file, on files and in a working folder named outside the code page.
TEST(AdminOnWindows, AnyFileOrFolderNameWorks) {
  for (const wchar_t* name : kNames) {
    TempDir dir;
    const fs::path folder = dir.path() / name;
    fs::create_directory(folder);
    const std::wstring base(name);
    const std::string label = utf8(folder);
    const std::string database = utf8(folder / (base + L".db"));
    const std::string csv = utf8(folder / (base + L".csv"));
    writeFile(folder / (base + L".csv"), "kind,legs\r\nox,4\r\nhen,2\r\n");

    auto r = admin({"create", database, "--table", "pets", "kind:text"});
    ASSERT_EQ(r.status, 0) << label << r.err;
    r = admin({"add-column", database, "pets", "legs:number"});
    EXPECT_EQ(r.status, 0) << label << r.err;
    r = admin({"import", database, "pets", csv});
    EXPECT_EQ(r.status, 0) << label << r.err;
    r = admin({"export", database, "pets", utf8(folder / (base + L".out.csv"))});
    EXPECT_EQ(r.status, 0) << label << r.err;
    EXPECT_EQ(readFile(folder / (base + L".out.csv")), "kind,legs\r\nox,4\r\nhen,2\r\n") << label;
    r = admin({"check", database});
    EXPECT_EQ(r.status, 0) << label << r.out << r.err;

    // The same with names relative to the folder, plain and not.
    fixtures::RunOptions inside;
    inside.workingDirectory = utf8(folder);
    const std::string relative = utf8(fs::path(base + L".db"));
    r = admin({"create", "plain.db", "--table", "pets", "kind:text", "legs:number"}, inside);
    EXPECT_EQ(r.status, 0) << label << r.err;
    r = admin({"import", "plain.db", "pets", utf8(fs::path(base + L".csv"))}, inside);
    EXPECT_EQ(r.status, 0) << label << r.err;
    r = admin({"drop-column", relative, "pets", "legs"}, inside);
    EXPECT_EQ(r.status, 0) << label << r.err;
    r = admin({"export", relative, "pets"}, inside);
    EXPECT_EQ(r.out, "kind\r\nox\r\nhen\r\n") << label << r.err;
    r = admin({"show", "plain.db", "pets"}, inside);
    EXPECT_NE(r.out.find("2 rows"), std::string::npos) << label << r.out << r.err;
    // An existing file is not replaced without --force, whatever its name.
    r = admin({"create", relative, "--table", "t"}, inside);
    EXPECT_EQ(r.status, kFileExists) << label << r.err;
  }
}

// One machine, one rule: what tabstore-admin stores from UTF-8, tabstore finds with the same word
// in the code page, and what tabstore stores, tabstore-admin shows and exports as UTF-8.
TEST(AdminOnWindows, BothProgramsAgreeOnText) {
  std::string table, zur, zoe, malmo;
  if (!ansi("Citt\xC3\xA0", table) || !ansi("Z\xC3\xBCr", zur) || !ansi("Zo\xC3\xAB", zoe) ||
      !ansi("Malm\xC3\xB6", malmo)) {
    GTEST_SKIP() << "the ANSI code page lacks these western European letters";
  }
  TempDir dir;
  const std::string database = dir.file("city.db");
  auto r = admin({"create", database, "--table", "Citt\xC3\xA0", "name:text", "city:text"});
  ASSERT_EQ(r.status, 0) << r.err;
  writeFile(dir.file("in.csv"), "name,city\r\nAda,Z\xC3\xBCrich\r\n");
  r = admin({"import", database, "Citt\xC3\xA0", dir.file("in.csv")});
  ASSERT_EQ(r.status, 0) << r.err;

  // tabstore, started as ANSI programs start it, finds the imported row by the table's name and a
  // part of the text, and writes the stored text as it is: in the code page.
  const std::string out = dir.file("out.txt");
  EXPECT_EQ(runTool({database, out, "select", "*", "from", table, "where", "city", "=", zur}), 0);
  std::string zurich;
  ASSERT_TRUE(ansi("Ada Z\xC3\xBCrich", zurich));
  EXPECT_EQ(readFile(out), zurich + "\r\n");

  // A row tabstore inserts shows and exports as UTF-8.
  EXPECT_EQ(runTool({database, out, "insert", "into", table, zoe, "Paris"}), 0);
  r = admin({"show", database, "Citt\xC3\xA0"});
  EXPECT_NE(r.out.find("table Citt\xC3\xA0 (name text, city text), 2 rows"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Zo\xC3\xAB   Paris"), std::string::npos) << r.out;
  r = admin({"export", database, "Citt\xC3\xA0"});
  EXPECT_EQ(r.out, "name,city\r\nAda,Z\xC3\xBCrich\r\nZo\xC3\xAB,Paris\r\n") << r.err;

  // A CSV file saved in the code page (not UTF-8) is taken as it is.
  writeFile(dir.file("ansi.csv"), "name,city\r\nBo," + malmo + "\r\n");
  r = admin({"import", database, "Citt\xC3\xA0", dir.file("ansi.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(runTool({database, out, "select", "*", "from", table, "where", "city", "=", malmo}), 0);
  EXPECT_EQ(readFile(out), "Bo " + malmo + "\r\n");

  // A character the code page lacks is refused with its line, and nothing is written; so is a
  // name that holds one.
  const std::string before = readFile(database);
  writeFile(dir.file("cjk.csv"), "name,city\r\nLi,Beijing\r\nWang,\xE5\x8C\x97\xE4\xBA\xAC\r\n");
  r = admin({"import", database, "Citt\xC3\xA0", dir.file("cjk.csv")});
  EXPECT_EQ(r.status, kBadData);
  EXPECT_NE(r.err.find("cjk.csv, line 3"), std::string::npos) << r.err;
  r = admin({"add-table", database, "\xE5\x8C\x97\xE4\xBA\xAC"});
  EXPECT_EQ(r.status, kUsage);
  EXPECT_NE(r.err.find("\xE5\x8C\x97\xE4\xBA\xAC"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(database), before);
}

}  // namespace
