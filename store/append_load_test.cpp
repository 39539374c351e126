// db::loadForAppend and db::loadForRemove: a run that appends to the last table, or removes a row,
// reads the file a block at a time and keeps none of it. Whatever the file, the table and the row,
// it must end as loadForChange() does: the same codes, the same bytes on disk; and a file that
// another program changed after the load must not reach the new file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/Db.h"
#include "tests/fixtures.h"

namespace {

using fixtures::Cell;
using fixtures::readFile;
using fixtures::TempDir;
using fixtures::writeFile;

std::string imageOf(db& d) {
  std::string image = d.image();
  EXPECT_FALSE(image.empty());
  return image;
}

// Databases whose last table is pets, people or empty, plain and as other programs leave them.
std::vector<std::pair<std::string, std::string>> images() {
  std::vector<std::pair<std::string, std::string>> out;
  db sample;
  fixtures::addSampleTables(sample);
  const std::string pets = imageOf(sample);
  out.emplace_back("sample", pets);
  out.emplace_back("trailing bytes", pets + "xyz");
  std::string lower = pets;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  out.emplace_back("magic in lower case", lower);
  {
    db d;
    fixtures::addSampleTables(d);
    fixtures::addTable(d, "empty2", {{"x", NUMBER}});
    out.emplace_back("empty last table", imageOf(d));
  }
  {
    db d;
    fixtures::addTable(d, "people", {{"name", TEXT}, {"age", NUMBER}},
                       {{std::string("a\0b", 3), 1.0}, {std::string("c"), 2.0}});
    out.emplace_back("zero byte in a text", imageOf(d));
  }
  {
    // Rows over many blocks of the read, and a text longer than one block.
    db d;
    fixtures::addSampleTables(d);
    std::vector<std::vector<Cell>> rows;
    for (uint32_t i = 0; i < 20000; ++i) {
      rows.push_back({std::string(i % 40, 'a' + static_cast<char>(i % 26)), double(i)});
    }
    rows[777] = {std::string(600000, 'L'), -1.0};
    fixtures::addTable(d, "big", {{"name", TEXT}, {"n", NUMBER}}, rows);
    out.emplace_back("large", imageOf(d));
  }
  return out;
}

// What an insert into table leaves, after a load of the given kind: the codes and the file.
std::string insertInto(const std::string& path, const std::string& table, bool append) {
  db d;
  const int32_t loaded =
      append ? d.loadForAppend(path.c_str(), table.c_str()) : d.loadForChange(path.c_str());
  std::string out = "load " + std::to_string(loaded) + " " + std::to_string(d.takeError());
  if (loaded != 1) return out + "\n" + readFile(path);
  d.selectTable(table.c_str());
  if (const int32_t code = d.takeError()) return out + " select " + std::to_string(code);
  const uint32_t row = d.rowCount();
  d.addRow();
  for (uint32_t c = 0; c < d.current->cols.ncols; ++c) {
    const char* column = d.columnName(c);
    if (d.columnType(column) == NUMBER) {
      d.setNumber(column, row, 42.5);
    } else {
      d.setString(column, row, "Zed");
    }
  }
  d.save(path.c_str());
  out += " save " + std::to_string(d.takeError());
  return out + "\n" + readFile(path);
}

// What a removal of row from table leaves, after a load of the given kind. With link, the file
// has a second name, so that the save writes in place.
std::string removeFrom(const std::string& path, const std::string& table, uint32_t row,
                       bool inFile) {
  db d;
  const int32_t loaded =
      inFile ? d.loadForRemove(path.c_str(), table.c_str()) : d.loadForChange(path.c_str());
  std::string out = "load " + std::to_string(loaded) + " " + std::to_string(d.takeError());
  if (loaded != 1) return out + "\n" + readFile(path);
  d.selectTable(table.c_str());
  if (const int32_t code = d.takeError()) return out + " select " + std::to_string(code);
  d.removeRow(row);
  if (const int32_t code = d.takeError()) return out + " remove " + std::to_string(code);
  d.save(path.c_str());
  out += " save " + std::to_string(d.takeError());
  return out + "\n" + readFile(path);
}

void expectRemovedAlike(const TempDir& dir, const std::string& image, const std::string& table,
                        uint32_t row, bool link, const std::string& what) {
  for (const char* name : {"change.db", "remove.db", "change.link", "remove.link"}) {
    std::filesystem::remove(dir.file(name));
  }
  writeFile(dir.file("change.db"), image);
  writeFile(dir.file("remove.db"), image);
  if (link) {
    std::filesystem::create_hard_link(dir.file("change.db"), dir.file("change.link"));
    std::filesystem::create_hard_link(dir.file("remove.db"), dir.file("remove.link"));
  }
  EXPECT_EQ(removeFrom(dir.file("remove.db"), table, row, true),
            removeFrom(dir.file("change.db"), table, row, false))
      << what << ", row " << row << " of \"" << table << "\"" << (link ? ", linked" : "");
}

void expectAlike(const TempDir& dir, const std::string& image, const std::string& table,
                 const std::string& what) {
  writeFile(dir.file("change.db"), image);
  writeFile(dir.file("append.db"), image);
  EXPECT_EQ(insertInto(dir.file("append.db"), table, true),
            insertInto(dir.file("change.db"), table, false))
      << what << ", into \"" << table << "\"";
}

TEST(LoadForAppend, InsertsEndAsAfterAFullLoad) {
  TempDir dir;
  for (const auto& [what, image] : images()) {
    for (const char* table : {"pets", "PETS", "people", "empty", "empty2", "big", "none", ""}) {
      expectAlike(dir, image, table, what);
    }
  }
}

TEST(LoadForRemove, RemovalsEndAsAfterAFullLoad) {
  TempDir dir;
  for (const auto& [what, image] : images()) {
    for (const char* table : {"pets", "PEOPLE", "empty", "big", "none"}) {
      for (const uint32_t row : {0u, 1u, 2u, 3u, 10000u, 19999u, 20000u}) {
        expectRemovedAlike(dir, image, table, row, false, what);
      }
    }
    for (const uint32_t row : {0u, 10000u}) expectRemovedAlike(dir, image, "big", row, true, what);
  }
}

TEST(LoadForAppend, DamagedFilesEndAsAfterAFullLoad) {
  TempDir dir;
  db sample;
  fixtures::addSampleTables(sample);
  const std::string image = imageOf(sample);
  for (size_t n = 0; n < image.size(); ++n) {
    expectAlike(dir, image.substr(0, n), "pets", "cut to " + std::to_string(n));
    expectRemovedAlike(dir, image.substr(0, n), "people", 1, false, "cut to " + std::to_string(n));
  }
  for (size_t at = 0; at < image.size(); ++at) {
    for (const int value : {0x00, 0x05, 0xff}) {
      std::string changed = image;
      changed[at] = static_cast<char>(value);
      const std::string what = "byte " + std::to_string(at) + " set to " + std::to_string(value);
      expectAlike(dir, changed, "pets", what);
      if (value == 0x05) expectRemovedAlike(dir, changed, "people", 1, false, what);
    }
  }
}

// A change besides the append or the removal reads the whole file first, and saves as any load
// would.
TEST(LoadForAppend, OtherChangesSaveAsAfterAFullLoad) {
  TempDir dir;
  db sample;
  fixtures::addSampleTables(sample);
  const std::string image = imageOf(sample);
  std::string saved[3];
  for (int way = 0; way < 3; ++way) {
    const std::string path = dir.file("a" + std::to_string(way) + ".db");
    writeFile(path, image);
    db d;
    ASSERT_EQ(way == 0   ? d.loadForChange(path.c_str())
              : way == 1 ? d.loadForAppend(path.c_str(), "pets")
                         : d.loadForRemove(path.c_str(), "people"),
              1);
    d.tables[0].tag = 7;
    d.selectTable("people");
    d.removeRow(0);
    d.removeRow(1);
    d.selectTable("pets");
    d.addRow();
    d.save(path.c_str());
    EXPECT_EQ(d.takeError(), kNoError);
    saved[way] = readFile(path);
  }
  EXPECT_EQ(saved[1], saved[0]);
  EXPECT_EQ(saved[2], saved[0]);
}

// A file that another program cut or changed after the load, its lock ignored, ends the save with
// 9 and nothing written.
TEST(LoadForAppend, AFileChangedAfterTheLoadIsNotSaved) {
  TempDir dir;
  db sample;
  fixtures::addSampleTables(sample);
  const std::string image = imageOf(sample);
  const std::string path = dir.file("a.db");
  {
    writeFile(path, image);
    db d;
    ASSERT_EQ(d.loadForAppend(path.c_str(), "pets"), 1);
    std::filesystem::resize_file(path, image.size() - 3);
    d.selectTable("pets");
    d.addRow();
    d.save(path.c_str());
    EXPECT_EQ(d.takeError(), kCannotWrite);
    EXPECT_EQ(readFile(path), image.substr(0, image.size() - 3));
  }
  for (const bool cut : {true, false}) {
    // The last row of people (the first table) changed or cut short, as the removal reads it.
    writeFile(path, image);
    db d;
    ASSERT_EQ(d.loadForRemove(path.c_str(), "people"), 1);
    std::string changed = image;
    const size_t at = image.find("Bergen");  // a text of a row after the one removed
    ASSERT_NE(at, std::string::npos);
    if (cut) {
      changed.erase(at, 2);
    } else {
      changed[at + 1] = '\0';
    }
    writeFile(path, changed);
    d.selectTable("people");
    d.removeRow(0);
    d.save(path.c_str());
    EXPECT_EQ(d.takeError(), kCannotWrite) << (cut ? "cut" : "zero byte");
    EXPECT_EQ(readFile(path), changed);
  }
}

}  // namespace
