// Rows read one way whether they are the file's bytes or objects, and the store's interface keeps
// no member that throws, misleads or was never there.
#include "store/rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using fixtures::Cell;

// Everything forEachValue gives for every row of a table, one line per row.
std::vector<std::string> valuesOf(const table& t) {
  std::vector<std::string> lines;
  t.forEachRow([&](const RowView& r) {
    std::string line = "id " + std::to_string(r.id()) + ":";
    uint32_t expected = 0;
    t.forEachValue(r, [&](uint32_t c, const CellValue& cell) {
      EXPECT_EQ(c, expected++);
      line += cell.kind == CellValue::kMissing  ? " -"
              : cell.kind == CellValue::kNumber ? " " + std::to_string(cell.number)
                                                : " '" + std::string(cell.text) + "'";
    });
    EXPECT_EQ(expected, t.cols.ncols);
    lines.push_back(line);
  });
  return lines;
}

TEST(RowView, EveryColumnOfARowInOnePassWhetherTheRowIsBytesOrAnObject) {
  // A wide table of mixed columns, with a short row, a row with surplus cells, a text with a zero
  // byte and cells whose own type is not their column's.
  constexpr uint32_t kColumns = 300;
  StoredDb source;
  std::vector<std::vector<Cell>> rows(4);
  for (uint32_t c = 0; c < kColumns; ++c) {
    rows[0].push_back(c % 2 ? Cell(c * 1.5) : Cell("t" + std::to_string(c)));
    rows[1].push_back(c % 2 ? Cell("text in a number column") : Cell(2.0 * c));
    if (c < 7) rows[2].push_back(c % 2 ? Cell(-1.0) : Cell(std::string("a\0b", 3)));
  }
  rows[3] = rows[0];
  rows[3].push_back(Cell("surplus"));
  table& built = fixtures::addTable(source, "wide", {}, rows);
  // Columns named c0, c1, ...: odd ones numbers, even ones texts.
  std::unique_ptr<HString[]> names(new HString[kColumns]);
  std::unique_ptr<uint32_t[]> types(new uint32_t[kColumns]);
  for (uint32_t c = 0; c < kColumns; ++c) {
    names[c] = HString(("c" + std::to_string(c)).c_str());
    types[c] = c % 2 ? NUMBER : TEXT;
  }
  built.cols.names = std::move(names);
  built.cols.types = std::move(types);
  built.cols.ncols = kColumns;
  const std::vector<std::string> fromObjects = valuesOf(built);

  const std::string image = source.image();
  StoredDb loaded;
  ASSERT_EQ(loaded.loadImage(image.data(), image.size()), 1);
  table& t = loaded.tableForChange(0);
  ASSERT_EQ(t.rows.byteCount(), 4u);
  EXPECT_EQ(valuesOf(t), fromObjects);
  EXPECT_EQ(fromObjects[2].substr(0, 14), "id 2: 'a' -1.0");
  ASSERT_TRUE(t.buildRows());
  EXPECT_EQ(valuesOf(t), fromObjects);
}

template <typename T>
concept HasPublicLength = requires(T s) {
  s.len;
};
template <typename T>
concept ReadsRecords = requires {
  &T::readRecord;
};

// Rows appended as records (an import's) read, save and change exactly as the same rows appended
// as objects: after each change of the table, in a file whose rows are canonical and in one whose
// bytes hold a text with a zero byte (so that its rows are written one by one).
TEST(RowArray, RowsAppendedAsRecordsBehaveAsTheSameRowsAsObjects) {
  struct New {
    std::string name;  // written up to a zero byte
    double age;
    uint32_t cells;  // a short row has fewer than the table's 3
  };
  const std::vector<New> added = {{"eve", 7, 3},
                                  {std::string("zero\0byte", 9), 1.5, 3},
                                  {"short", 5, 2},
                                  {"", 0, 0},
                                  {"big", 1e300, 3}};
  const auto withObjects = [&](StoredDb& d) {
    table& t = *d.currentForChange();
    for (const New& n : added) {
      ASSERT_TRUE(t.addRow());
      row& r = t.rows[t.nrows - 1];
      ASSERT_TRUE(r.cells[0].text.assign(n.name.c_str(),
                                         static_cast<uint32_t>(std::strlen(n.name.c_str()))));
      r.cells[1].number = n.age;
      r.cells[2].text = HString("town");
      ASSERT_TRUE(r.cut(n.cells));
    }
  };
  const auto withRecords = [&](StoredDb& d) {
    table& t = *d.currentForChange();
    for (const New& n : added) {
      CellValue v[3];
      v[0].kind = CellValue::kText;
      v[0].text = n.name;
      v[1].kind = CellValue::kNumber;
      v[1].number = n.age;
      v[2].kind = CellValue::kText;
      v[2].text = "town";
      ASSERT_TRUE(t.appendRow(v, n.cells));
    }
    CellValue tooMany[4];
    EXPECT_FALSE(t.appendRow(tooMany, 4));
  };
  const struct {
    const char* what;
    std::function<void(StoredDb&)> change;
  } changes[] = {
      {"nothing", [](StoredDb&) {}},
      {"a row added after", [](StoredDb& d) { d.addRow(); }},
      {"an appended row removed", [](StoredDb& d) { d.removeRow(d.rowCount() - 2); }},
      {"a loaded row removed", [](StoredDb& d) { d.removeRow(0); }},
      {"an appended row changed", [](StoredDb& d) { d.setNumber("age", d.rowCount() - 1, 42); }},
      {"a column added", [](StoredDb& d) { d.addColumn("more", NUMBER); }},
  };
  for (const bool zeroInFile : {false, true}) {
    StoredDb base;
    fixtures::addSampleTables(base);
    if (zeroInFile) {
      ASSERT_TRUE(base.tableAt(0).rows[1].cells[2].text.assign("Ber\0gen", 7));
    }
    const std::string image = base.image();
    for (const char* tableName : {"people", "pets"}) {  // not last, and last
      for (const auto& c : changes) {
        const std::string what = std::string(c.what) + " in " + tableName +
                                 (zeroInFile ? ", zero byte in the file" : "");
        StoredDb objects;
        StoredDb records;
        ASSERT_EQ(objects.loadImage(image.data(), image.size()), 1);
        ASSERT_EQ(records.loadImage(image.data(), image.size()), 1);
        objects.selectTable(tableName);
        records.selectTable(tableName);
        if (std::string(tableName) == "pets") {  // two columns: the rows as pets hold them
          objects.addColumn("city", TEXT);
          records.addColumn("city", TEXT);
        }
        withObjects(objects);
        withRecords(records);
        c.change(objects);
        c.change(records);
        EXPECT_EQ(objects.takeError(), records.takeError()) << what;
        // (A row still held as the file's bytes shows the id the file gave it until it is saved.)
        const auto cells = [](const table& t) {
          std::vector<std::string> lines = valuesOf(t);
          for (std::string& line : lines) line.erase(0, line.find(':'));
          return lines;
        };
        EXPECT_EQ(cells(*records.currentTable()), cells(*objects.currentTable())) << what;
        EXPECT_EQ(records.image(), objects.image()) << what;
      }
    }
  }
}

TEST(StoreInterface, KeepsNoMemberThatThrowsMisleadsOrWasNeverDefined) {
  // Indexing rows never throws: it requires rows that are objects, which buildRows() makes.
  EXPECT_TRUE(noexcept(std::declval<RowArray&>()[0u]));
  EXPECT_TRUE(noexcept(std::declval<const RowArray&>()[0u]));
  // A string's length decides how its bytes are held: nobody but the string may write it.
  EXPECT_FALSE(HasPublicLength<HString>);
  // Rows are read by the one scan and made objects from its records: coldef reads nothing itself.
  EXPECT_FALSE(ReadsRecords<coldef>);
  // New rows come from table::addRows, which gives each cell its column's type.
  EXPECT_FALSE((std::is_constructible_v<row, const coldef&, uint32_t>));
}

}  // namespace
