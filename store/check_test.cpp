// check reads a database file as tabstore would: under the lock, with an interrupted save undone.
#include "store/check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"
#include "tests/save_scenario.h"

namespace {

using fixtures::readFile;
using fixtures::SaveScenario;

std::string findingsOf(const CheckReport& report) {
  std::string all = report.isDatabase ? "database" : "not a database";
  for (const Finding& f : report.findings) all += "\n" + std::to_string(f.offset) + " " + f.text;
  return all;
}

// What check says of a file that holds exactly image.
std::string findingsOf(const std::string& image) {
  return findingsOf(checkImage(image.data(), image.size()));
}

TEST(CheckFile, ADatabaseATornSaveLeftIsCheckedAsTabstoreReadsIt) {
  SaveScenario s(SaveScenario::Way::kJournal);
  SaveScenario::Torn torn;
  ASSERT_TRUE(s.tear(torn));
  s.restore(torn);
  ASSERT_NE(findingsOf(torn.database), findingsOf(s.oldImage));  // the raw bytes are torn
  CheckReport report;
  ASSERT_EQ(checkFile(s.path.c_str(), report), kNoError);
  EXPECT_EQ(findingsOf(report), findingsOf(s.oldImage));
  // check changes nothing: the torn file and its journal wait for the next writer.
  EXPECT_EQ(readFile(s.path), torn.database);
  EXPECT_EQ(readFile(s.dir.file(torn.journalName)), torn.journal);
  EXPECT_TRUE(s.settledTo(s.oldImage));
}

TEST(CheckFile, AJournalLeftByAFinishedSaveChangesNothing) {
  SaveScenario s(SaveScenario::Way::kJournal);
  s.reset();
  // The journal's removal fails after the save is durable (the first removal a save in place
  // makes is the name of the file that holds its rollback's room).
  faultinject::armStep("remove", EIO, 2);
  ASSERT_EQ(s.save(), kNoError);
  faultinject::disarm();
  ASSERT_EQ(s.dir.entries().size(), s.expectedEntries().size() + 1);
  CheckReport report;
  ASSERT_EQ(checkFile(s.path.c_str(), report), kNoError);
  EXPECT_EQ(findingsOf(report), findingsOf(s.newImage));
  EXPECT_TRUE(s.settledTo(s.newImage));
}

// A writer holds the file's lock and has written half of it: check waits for the save to end and
// reads the whole new file. (Reading at once would find the half-written bytes.)
TEST(CheckFile, WaitsForASaveInProgress) {
  fixtures::TempDir dir;
  const std::string path = dir.file("a.db");
  StoredDb sample;
  fixtures::addSampleTables(sample);
  const std::string image = sample.image();
  fixtures::writeFile(path, image);
  auto writer = std::make_unique<StoredDb>();
  ASSERT_EQ(writer->loadForChange(path.c_str()), 1);
  const auto rewrite = [&path](const std::string& bytes) {
    std::fstream(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  rewrite(image.substr(0, image.size() / 2));
  std::atomic<bool> checked{false};
  CheckReport report;
  int32_t code = -1;
  std::thread checker([&] {
    code = checkFile(path.c_str(), report);
    checked = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(checked);
  rewrite(image);
  writer.reset();  // the lock goes with the writer
  checker.join();
  EXPECT_EQ(code, kNoError);
  EXPECT_EQ(findingsOf(report), findingsOf(image));
}

TEST(CheckFile, WhatCannotBeReadIsSaidSo) {
  fixtures::TempDir dir;
  CheckReport report;
  EXPECT_EQ(checkFile(dir.file("missing.db").c_str(), report), kCannotOpen);
  EXPECT_EQ(checkFile(dir.path().string().c_str(), report), kCannotOpen);  // a folder
}

}  // namespace
