// AppendRun and RemoveRun: a run that appends to a table, or removes a row, reads the file a block
// at a time and keeps none of it. Whatever the file, the table and the row, it must end as a stored
// database loaded whole (StoredDb::loadForChange) does: the same codes, the same bytes on disk; and
// a file that another program changed after the scan must not reach the new file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store/platform.h"
#include "store/runs.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using fixtures::Cell;
using fixtures::readFile;
using fixtures::TempDir;
using fixtures::writeFile;

std::string imageOf(StoredDb& d) {
  std::string image = d.image();
  EXPECT_FALSE(image.empty());
  return image;
}

// Databases whose last table is pets, people or empty, plain and as other programs leave them.
std::vector<std::pair<std::string, std::string>> images() {
  std::vector<std::pair<std::string, std::string>> out;
  StoredDb sample;
  fixtures::addSampleTables(sample);
  const std::string pets = imageOf(sample);
  out.emplace_back("sample", pets);
  out.emplace_back("trailing bytes", pets + "xyz");
  std::string lower = pets;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  out.emplace_back("magic in lower case", lower);
  {
    StoredDb d;
    fixtures::addSampleTables(d);
    fixtures::addTable(d, "empty2", {{"x", NUMBER}});
    out.emplace_back("empty last table", imageOf(d));
  }
  {
    StoredDb d;
    fixtures::addTable(d, "people", {{"name", TEXT}, {"age", NUMBER}},
                       {{std::string("a\0b", 3), 1.0}, {std::string("c"), 2.0}});
    out.emplace_back("zero byte in a text", imageOf(d));
  }
  {
    // Rows over many blocks of the read, and a text longer than one block.
    StoredDb d;
    fixtures::addSampleTables(d);
    std::vector<std::vector<Cell>> rows;
    for (uint32_t i = 0; i < 20000; ++i) {
      rows.push_back({std::string(i % 40, 'a' + static_cast<char>(i % 26)), double(i)});
    }
    rows[777] = {std::string(600000, 'L'), -1.0};
    fixtures::addTable(d, "big", {{"name", TEXT}, {"n", NUMBER}}, rows);
    out.emplace_back("large", imageOf(d));
  }
  {
    // Rows of other shapes than the table's columns, and ids that are not positions: before the
    // row removed, the save must not copy them as they stand.
    StoredDb d;
    std::vector<std::vector<Cell>> rows;
    for (uint32_t i = 0; i < 20000; ++i) {
      rows.push_back({std::string(i % 23, 'x'), double(i)});
    }
    rows[3] = {std::string("short")};
    rows[4] = {1.0, std::string("swapped")};
    rows[9999] = {};
    rows[10001] = {std::string("a"), 2.0, std::string("extra")};
    fixtures::addTable(d, "big", {{"name", TEXT}, {"n", NUMBER}}, rows);
    fixtures::addSampleTables(d);
    RowArray& big = d.tableForChange(0).rows;
    std::string ids = imageOf(d);
    out.emplace_back("other shapes", ids);
    big[5].id = 77;
    out.emplace_back("an id not its position", imageOf(d));
    big[5].id = 5;
    big[19999].id = 0;
    out.emplace_back("the last id not its position", imageOf(d));
  }
  return out;
}

// Waits until the file system's clock has passed the file's last change: a save then trusts what
// the load found of it (store/file_stamp.h), as it would a database not written just before.
void settle(const std::string& path) {
  platform::File file;
  platform::FileInfo info;
  ASSERT_EQ(platform::openForRead(path.c_str(), file, info), platform::Fault::kNone);
  constexpr uint64_t kMargin = 2000000;  // 2 ms: past any unit the times are stamped in
  while (platform::fileClock() < info.changed + kMargin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The whole load of a change of table, as a run's open() and action end: false, with the result
// (the codes and the file) in out, when the load or the table's lookup ends the change; true, with
// the load's line in out, when the change goes on.
bool openWhole(StoredDb& d, const std::string& path, const std::string& table, const char* action,
               std::string& out) {
  const int32_t loaded = d.loadForChange(path.c_str());
  out = "open " + std::to_string(d.takeError());
  if (loaded != 1) {
    out += "\n" + readFile(path);
    return false;
  }
  d.selectTable(table.c_str());
  if (const int32_t code = d.takeError()) {
    out += std::string(" ") + action + " " + std::to_string(code) + "\n" + readFile(path);
    return false;
  }
  return true;
}

// What an insert into table leaves, through the run or a whole load: the codes and the file.
std::string insertInto(const std::string& path, const std::string& table, bool append) {
  if (append) {
    AppendRun run;
    const int32_t opened = run.open(path.c_str(), table.c_str());
    std::string out = "open " + std::to_string(opened);
    if (opened != kNoError) return out + "\n" + readFile(path);
    // A value of each column's kind, where the table is there.
    std::vector<CellValue> values;
    const db& tables = run.tables();
    const int32_t at = tables.indexOfTable(table.c_str());
    const uint32_t ncols = at < 0 ? 0 : tables.tableAt(static_cast<uint32_t>(at)).cols.ncols;
    for (uint32_t c = 0; c < ncols; ++c) {
      CellValue v;
      const bool number = tables.tableAt(static_cast<uint32_t>(at)).cols.types[c] == NUMBER;
      v.kind = number ? CellValue::kNumber : CellValue::kText;
      v.number = 42.5;
      v.text = "Zed";
      values.push_back(v);
    }
    out += " append " + std::to_string(run.append(values.data(), values.size()));
    return out + "\n" + readFile(path);
  }
  StoredDb d;
  std::string out;
  if (!openWhole(d, path, table, "append", out)) return out;
  const uint32_t row = d.rowCount();
  d.addRow();
  for (uint32_t c = 0; c < d.currentTable()->cols.ncols; ++c) {
    const char* column = d.columnName(c);
    if (d.columnType(column) == NUMBER) {
      d.setNumber(column, row, 42.5);
    } else {
      d.setString(column, row, "Zed");
    }
  }
  d.save(path.c_str());
  out += " append " + std::to_string(d.takeError());
  return out + "\n" + readFile(path);
}

// How a removal loads: the whole file, streamed, or streamed with the row to remove known (given
// as `told`, which may differ from the row then removed).
enum class Load { kWhole, kStreamed, kToldRow };

// What a removal of row from table leaves, after a load of the given kind.
std::string removeFrom(const std::string& path, const std::string& table, uint32_t row, Load load,
                       int64_t told = -1) {
  if (load != Load::kWhole) {
    RemoveRun run;
    const int32_t opened = run.open(path.c_str(), table.c_str(),
                                    load == Load::kStreamed ? -1 : (told < 0 ? row : told));
    std::string out = "open " + std::to_string(opened);
    if (opened != kNoError) return out + "\n" + readFile(path);
    out += " remove " + std::to_string(run.remove(row));
    return out + "\n" + readFile(path);
  }
  StoredDb d;
  std::string out;
  if (!openWhole(d, path, table, "remove", out)) return out;
  d.removeRow(row);
  d.save(path.c_str());
  out += " remove " + std::to_string(d.takeError());
  return out + "\n" + readFile(path);
}

// With link, the file has a second name, so that the save writes in place; told, the row the
// load is told of (-1: the one removed).
void expectRemovedAlike(const TempDir& dir, const std::string& image, const std::string& table,
                        uint32_t row, bool link, const std::string& what, int64_t told = -1) {
  const char* names[] = {"change.db", "remove.db", "told.db"};
  for (const char* name : names) {
    std::filesystem::remove(dir.file(name));
    std::filesystem::remove(dir.file(std::string(name) + ".link"));
    writeFile(dir.file(name), image);
    if (link)
      std::filesystem::create_hard_link(dir.file(name), dir.file(std::string(name) + ".link"));
  }
  settle(dir.file("told.db"));
  const std::string whole = removeFrom(dir.file("change.db"), table, row, Load::kWhole);
  const std::string where =
      what + ", row " + std::to_string(row) + " of \"" + table + "\"" + (link ? ", linked" : "");
  EXPECT_EQ(removeFrom(dir.file("remove.db"), table, row, Load::kStreamed), whole) << where;
  EXPECT_EQ(removeFrom(dir.file("told.db"), table, row, Load::kToldRow, told), whole)
      << where << ", told row " << told;
}

void expectAlike(const TempDir& dir, const std::string& image, const std::string& table,
                 const std::string& what) {
  writeFile(dir.file("change.db"), image);
  writeFile(dir.file("append.db"), image);
  EXPECT_EQ(insertInto(dir.file("append.db"), table, true),
            insertInto(dir.file("change.db"), table, false))
      << what << ", into \"" << table << "\"";
}

TEST(AppendRun, InsertsEndAsAfterAFullLoad) {
  TempDir dir;
  for (const auto& [what, image] : images()) {
    for (const char* table : {"pets", "PETS", "people", "empty", "empty2", "big", "none", ""}) {
      expectAlike(dir, image, table, what);
    }
  }
}

TEST(RemoveRun, RemovalsEndAsAfterAFullLoad) {
  TempDir dir;
  for (const auto& [what, image] : images()) {
    for (const char* table : {"pets", "PEOPLE", "empty", "big", "none"}) {
      for (const uint32_t row : {0u, 1u, 2u, 3u, 10000u, 19999u, 20000u}) {
        expectRemovedAlike(dir, image, table, row, false, what);
      }
    }
    for (const uint32_t row : {0u, 10000u}) expectRemovedAlike(dir, image, "big", row, true, what);
    // Told of another row than the one removed, or of one past the end.
    expectRemovedAlike(dir, image, "big", 10000, false, what, 9999);
    expectRemovedAlike(dir, image, "big", 19999, false, what, 20000);
    expectRemovedAlike(dir, image, "pets", 1, false, what, 4294967295);
  }
}

// Rows after the removed one over several blocks of the save's read, a row larger than one, and
// the table the first of several.
TEST(RemoveRun, RemovalsOfALargeTableEndAsAfterAFullLoad) {
  TempDir dir;
  StoredDb d;
  std::vector<std::vector<Cell>> rows;
  for (uint32_t i = 0; i < 150000; ++i) {
    rows.push_back({std::string(i % 37, 'a' + static_cast<char>(i % 26)), double(i)});
  }
  rows[100] = {std::string(5 << 20, 'L'), -1.0};
  rows[140000] = {std::string(3 << 20, 'M'), -2.0};
  fixtures::addTable(d, "big", {{"name", TEXT}, {"n", NUMBER}}, rows);
  fixtures::addSampleTables(d);
  const std::string image = imageOf(d);
  for (const uint32_t row : {0u, 99u, 100u, 101u, 70000u, 139999u, 140000u, 149999u}) {
    expectRemovedAlike(dir, image, "big", row, false, "large table");
  }
}

TEST(AppendRun, DamagedFilesEndAsAfterAFullLoad) {
  TempDir dir;
  StoredDb sample;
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

// A file that another program cut or changed after the load, its lock ignored, ends the save with
// 9 and nothing written.
TEST(AppendRun, AFileChangedAfterTheLoadIsNotSaved) {
  TempDir dir;
  StoredDb sample;
  fixtures::addSampleTables(sample);
  const std::string image = imageOf(sample);
  const std::string path = dir.file("a.db");
  {
    writeFile(path, image);
    AppendRun run;
    ASSERT_EQ(run.open(path.c_str(), "pets"), kNoError);
    std::filesystem::resize_file(path, image.size() - 3);
    EXPECT_EQ(run.append(nullptr, 0), kCannotWrite);
    EXPECT_EQ(readFile(path), image.substr(0, image.size() - 3));
  }
  for (const bool cut : {true, false}) {
    for (const bool told : {false, true}) {
      // The last row of people (the first table) changed or cut short, as the removal reads it.
      writeFile(path, image);
      settle(path);
      RemoveRun run;
      ASSERT_EQ(run.open(path.c_str(), "people", told ? 0 : -1), kNoError);
      std::string changed = image;
      const size_t at = image.find("Bergen");  // a text of a row after the one removed
      ASSERT_NE(at, std::string::npos);
      if (cut) {
        changed.erase(at, 2);
      } else {
        changed[at + 1] = '\0';
      }
      writeFile(path, changed);
      EXPECT_EQ(run.remove(0), kCannotWrite) << (cut ? "cut" : "zero byte");
      EXPECT_EQ(readFile(path), changed);
    }
  }
}

// Where the rows before the removed one moved after the load, the file keeping its length, the
// save does not take the place the load found the removed row at: it reads the table again and
// writes what a load of the changed file would.
TEST(RemoveRun, ARowThatMovedAfterTheLoadIsNotTakenWhereItWas) {
  TempDir dir;
  StoredDb sample;
  fixtures::addSampleTables(sample);
  const std::string image = imageOf(sample);
  std::string changed = image;
  // "ann" becomes "an" and "dan" "dann": the row removed, bob's, begins a byte earlier.
  const size_t ann = changed.find("ann");
  changed.replace(ann - 4, 7, fixtures::text("an"));
  const size_t dan = changed.find("dan");
  changed.replace(dan - 4, 7, fixtures::text("dann"));
  ASSERT_EQ(changed.size(), image.size());
  const std::string path = dir.file("a.db");
  writeFile(path, image);
  settle(path);
  RemoveRun run;
  ASSERT_EQ(run.open(path.c_str(), "people", 1), kNoError);
  writeFile(path, changed);
  EXPECT_EQ(run.remove(1), kNoError);
  const std::string saved = readFile(path);
  writeFile(path, changed);
  EXPECT_EQ(removeFrom(path, "people", 1, Load::kWhole), "open 0 remove 0\n" + saved);
}

}  // namespace
