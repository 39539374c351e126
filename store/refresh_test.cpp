// A database kept between calls (StoredDb::refresh): the file is read again when it changed and
// only then, and rows appended through it go on being appended in place, whatever fails on the way.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using fixtures::readFile;
using fixtures::TempDir;

constexpr uint64_t kNumberRow = 4 + 4 + 4 + 8;  // id, cell count, type, the number

// A database whose last table is log (n NUMBER) with rows 0 to n - 1.
std::string makeDatabase(const TempDir& dir, uint32_t n) {
  StoredDb d;
  fixtures::addSampleTables(d);
  std::vector<std::vector<fixtures::Cell>> rows;
  for (uint32_t i = 0; i < n; ++i) rows.push_back({static_cast<double>(i)});
  fixtures::addTable(d, "log", {{"n", NUMBER}}, rows);
  const std::string path = dir.file("kept.db");
  d.save(path.c_str());
  EXPECT_EQ(d.takeError(), kNoError);
  return path;
}

// The numbers in log, as a fresh load reads them.
std::vector<double> logOf(const std::string& path) {
  StoredDb d;
  EXPECT_EQ(d.load(path.c_str()), 1);
  d.selectTable("log");
  std::vector<double> numbers;
  const table& t = *d.currentTable();
  t.forEachRow([&](const RowView& r) {
    t.forEachValue(r, [&](uint32_t, const CellValue& value) { numbers.push_back(value.number); });
  });
  return numbers;
}

std::vector<double> upTo(uint32_t n) {
  std::vector<double> numbers;
  for (uint32_t i = 0; i < n; ++i) numbers.push_back(i);
  return numbers;
}

platform::FileInfo infoOf(const std::string& path) {
  platform::File file;
  platform::FileInfo info;
  EXPECT_EQ(platform::openForRead(path.c_str(), file, info), platform::Fault::kNone);
  return info;
}

// One change through a kept database, as the library makes it: lock, refresh, change, save,
// unlock. Returns the save's code.
int32_t append(StoredDb& d, const std::string& path, double n) {
  if (d.refresh(path.c_str(), true) != 1) return d.takeError();
  d.selectTable("log");
  const uint32_t row = d.rowCount();
  d.addRow();
  d.setNumber("n", row, n);
  d.save(path.c_str());
  const int32_t code = d.takeError();
  d.unlock(code == kNoError);
  return code;
}

TEST(KeptDatabase, ReadsTheFileAgainWhenItChangedAndOnlyThen) {
  TempDir dir;
  const std::string path = makeDatabase(dir, 3);
  StoredDb kept;
  ASSERT_EQ(kept.refresh(path.c_str(), false), 1);
  kept.unlock(true);
  // A file changed a moment ago is read again until its stamp's tick has passed; then not.
  const table* held = nullptr;
  for (int i = 0; i < 3000 && held != &kept.tableAt(0); ++i) {
    held = &kept.tableAt(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(kept.refresh(path.c_str(), false), 1);
    kept.unlock(true);
  }
  ASSERT_EQ(held, &kept.tableAt(0)) << "the unchanged file was read again every time";

  StoredDb other;
  ASSERT_EQ(append(other, path, 3), kNoError);
  ASSERT_EQ(kept.refresh(path.c_str(), false), 1);
  kept.unlock(true);
  EXPECT_NE(held, &kept.tableAt(0));
  kept.selectTable("log");
  EXPECT_EQ(kept.rowCount(), 4u);
}

TEST(KeptDatabase, AppendsGoOnInPlace) {
  TempDir dir;
  const std::string path = makeDatabase(dir, 3);
  const platform::FileInfo before = infoOf(path);
  StoredDb kept;
  for (uint32_t i = 3; i < 8; ++i) {
    ASSERT_EQ(append(kept, path, i), kNoError);
    const platform::FileInfo now = infoOf(path);
    EXPECT_TRUE(now.id == before.id) << "append " << i << " wrote a new file";
    EXPECT_EQ(now.size, before.size + (i - 2) * kNumberRow) << "append " << i;
  }
  EXPECT_EQ(logOf(path), upTo(8));
  // A row appended by another database in between goes after the kept one's rows.
  StoredDb other;
  ASSERT_EQ(append(other, path, 8), kNoError);
  ASSERT_EQ(append(kept, path, 9), kNoError);
  EXPECT_EQ(logOf(path), upTo(10));
}

// Every step of an append that follows another through the same kept database fails in turn:
// the file holds the rows before it, or those and its row, and the next append goes on from there.
TEST(KeptDatabase, AnAppendThatFailsAtAnyStepLeavesTheNextOneRight) {
  TempDir dir;
  uint64_t steps = 0;
  {
    const std::string path = makeDatabase(dir, 3);
    StoredDb kept;
    ASSERT_EQ(append(kept, path, 3), kNoError);
    faultinject::disarm();
    ASSERT_EQ(append(kept, path, 4), kNoError);
    steps = faultinject::steps();
  }
  ASSERT_GT(steps, 5u);
  for (uint64_t k = 1; k <= steps; ++k) {
    const std::string path = makeDatabase(dir, 3);
    StoredDb kept;
    ASSERT_EQ(append(kept, path, 3), kNoError);
    faultinject::arm(k, EIO);
    const int32_t code = append(kept, path, 4);
    faultinject::disarm();
    ASSERT_TRUE(code == kNoError || code == kCannotWrite || code == kCannotOpen) << "step " << k;
    const std::vector<double> after = logOf(path);
    ASSERT_TRUE(after == upTo(4) || after == upTo(5)) << "step " << k;
    const auto next = static_cast<double>(after.size());
    ASSERT_EQ(append(kept, path, next), kNoError) << "step " << k;
    ASSERT_EQ(logOf(path), upTo(static_cast<uint32_t>(next) + 1)) << "step " << k;
    std::filesystem::remove(path);
  }
}

}  // namespace
