// Saving under failures: every checked step of a save is made to fail in turn, once and from then
// on, and the database file must be exactly as it was, with nothing else left in its folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "store/Db.h"
#include "store/platform.h"
#include "tests/fixtures.h"

namespace {

using fixtures::readFile;
using fixtures::TempDir;
using fixtures::writeFile;

// A database whose image spans several write blocks, so that writes fail in the middle too.
void addLargeTable(db& d) {
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 40000; ++i) {
    rows.push_back({std::string("name number ") + std::to_string(i), i * 0.5,
                    std::string(static_cast<size_t>(20 + i % 17), 'c')});
  }
  fixtures::addTable(d, "big", {{"name", TEXT}, {"n", NUMBER}, {"note", TEXT}}, rows);
}

class SaveFaults : public ::testing::TestWithParam<bool> {};

TEST_P(SaveFaults, EveryFailingStepLeavesTheOldFileWhole) {
  const bool persist = GetParam();
  TempDir dir;
  const std::string path = dir.file("a.db");
  db old;
  fixtures::addSampleTables(old);
  const std::string original = old.image();
  writeFile(path, original);

  db d;
  fixtures::addSampleTables(d);
  addLargeTable(d);
  const std::string image = d.image();
  ASSERT_GT(image.size(), 2u << 20);

  writeFile(dir.file("count.db"), original);
  faultinject::disarm();
  d.save(dir.file("count.db").c_str());
  const uint64_t total = faultinject::steps();
  ASSERT_EQ(d.takeError(), kNoError);
  std::remove(dir.file("count.db").c_str());

  for (uint64_t k = 1; k <= total; ++k) {
    faultinject::arm(k, EIO, persist);
    d.save(path.c_str());
    faultinject::disarm();
    ASSERT_EQ(d.takeError(), kCannotWrite) << "step " << k << " of " << total;
    ASSERT_TRUE(readFile(path) == original) << "step " << k;
    ASSERT_EQ(dir.entries(), std::vector<std::string>{"a.db"}) << "step " << k;
  }
  std::printf("save steps tried with %s failures: %llu\n", persist ? "persisting" : "single",
              static_cast<unsigned long long>(total));

  faultinject::arm(total + 1, EIO, persist);
  d.save(path.c_str());
  faultinject::disarm();
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_TRUE(readFile(path) == image);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.db"});
}

INSTANTIATE_TEST_SUITE_P(OnceAndPersisting, SaveFaults, ::testing::Bool());

TEST(SaveFaults, ANewFileThatFailsLeavesNothing) {
  TempDir dir;
  db d;
  fixtures::addSampleTables(d);
  for (uint64_t k = 1;; ++k) {
    faultinject::arm(k, ENOSPC);
    d.save(dir.file("new.db").c_str());
    faultinject::disarm();
    if (d.takeError() == kNoError) break;
    ASSERT_TRUE(dir.entries().empty()) << "step " << k;
  }
  EXPECT_EQ(readFile(dir.file("new.db")), d.image());
}

}  // namespace
