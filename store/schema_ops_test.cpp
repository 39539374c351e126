// Schema changes: tables and columns added and removed, with the codes they latch.
#include <gtest/gtest.h>

#include <string>

#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

// Selecting the table makes it the current one, so a test that calls this moves the current table.
// The text returned is what exportAll wrote to the temporary file.
std::string exported(StoredDb& d, const char* table) {
  fixtures::TempDir dir;
  d.selectTable(table);
  d.exportAll(dir.file("out.txt").c_str());
  return fixtures::readFile(dir.file("out.txt"));
}

TEST(SchemaOps, AddTableRefusesNamesTabstoreCannotAddress) {
  StoredDb d;
  fixtures::addSampleTables(d);
  // The test expects names that differ from an existing table only in case to count as taken, and
  // also expects an empty name or one with spaces to be refused.
  for (const char* name : {"", "two words", "PEOPLE", "Pets", " lead"}) {
    d.addTable(name);
    EXPECT_EQ(d.takeError(), kBadTableName) << '[' << name << ']';
  }
  EXPECT_EQ(d.tableCount(), 3u);
  // A tab inside a name passes validName, and the name is kept with the tab.
  d.addTable("new\ttab");
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_EQ(d.tableCount(), 4u);
  // The new table goes at the end of the rebuilt array and becomes the current table.
  EXPECT_EQ(d.currentTable(), &d.tableAt(3));
  EXPECT_STREQ(d.currentTable()->name.chars(), "new\ttab");
}

TEST(SchemaOps, RemoveTableKeepsTheCurrentTableWhereItCan) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("pets");
  // The current pointer is worked out again after the array is rebuilt, so "pets" stays current.
  d.removeTable("EMPTY");
  EXPECT_EQ(d.takeError(), kNoError);
  ASSERT_EQ(d.tableCount(), 2u);
  EXPECT_STREQ(d.currentTable()->name.chars(), "pets");
  // Removing the current table leaves no current table.
  d.removeTable("pets");
  EXPECT_EQ(d.currentTable(), nullptr);
  d.removeTable("pets");
  EXPECT_EQ(d.takeError(), kNoSuchTableToRemove);
  // Removing the last table shrinks the array to zero, and a missing array is allowed when that
  // happens.
  d.removeTable("people");
  EXPECT_EQ(d.tableCount(), 0u);
  EXPECT_EQ(d.currentTable(), nullptr);
}

TEST(SchemaOps, AddColumnGivesEveryRowItsEmptyCell) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("pets");
  d.addColumn("name", TEXT);
  d.addColumn("weight", NUMBER);
  EXPECT_EQ(d.takeError(), kNoError);
  // Each row gets an empty text and the number 0 for the two new columns.
  EXPECT_EQ(exported(d, "pets"), "cat 4  0\r\nhen 2  0\r\n");
  d.setString("name", 1, "Henny");
  EXPECT_EQ(d.takeError(), kNoError);
}

TEST(SchemaOps, AddColumnPadsShortRowsAndKeepsSurplusCellsBehind) {
  StoredDb d;
  fixtures::addTable(d, "t", {{"a", TEXT}, {"b", NUMBER}},
                     {{std::string("short")}, {std::string("x"), 1.0, std::string("surplus")}});
  // Row 0 has one cell, so it gets b's empty NUMBER cell and then c's cell, giving 3. Row 1 has 3
  // cells and takes c at index 2, which pushes "surplus" to index 3.
  d.addColumn("c", NUMBER);
  EXPECT_EQ(d.takeError(), kNoError);
  const table& t = d.tableAt(0);
  ASSERT_EQ(t.rows[0].ncells, 3u);
  EXPECT_EQ(t.rows[0].cells[1].type, NUMBER);
  ASSERT_EQ(t.rows[1].ncells, 4u);
  EXPECT_EQ(t.rows[1].cells[2].type, NUMBER);
  EXPECT_STREQ(t.rows[1].cells[3].text.chars(), "surplus");
}

TEST(SchemaOps, AddColumnFailures) {
  StoredDb none;
  none.addColumn("a", NUMBER);
  EXPECT_EQ(none.takeError(), kNoCurrentTable);

  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("people");
  const struct {
    const char* name;
    uint32_t type;
    int32_t code;
  } cases[] = {
      {"AGE", NUMBER, kBadColumnName},
      {"", TEXT, kBadColumnName},
      {"a b", TEXT, kBadColumnName},
      {"odd", 2, kCannotAddColumn},
  };
  for (const auto& c : cases) {
    // The test expects "AGE" to match an existing column whatever its case. Type 2 is refused
    // because it is neither NUMBER nor TEXT.
    d.addColumn(c.name, c.type);
    EXPECT_EQ(d.takeError(), c.code) << c.name;
  }
  EXPECT_EQ(d.currentTable()->cols.ncols, 3u);

  StoredDb wide;
  table& t = fixtures::addTable(wide, "w", {});
  t.cols.ncols = 0xffff;  // as many as the file's 2-byte count can say
  t.cols.names.reset(new HString[0xffff]);
  t.cols.types.reset(new uint32_t[0xffff]());
  for (uint32_t i = 0; i < 0xffff; ++i)
    t.cols.names[i] = HString(("c" + std::to_string(i)).c_str());
  // The kMaxColumns check refuses the column before buildRows or any allocation runs.
  wide.addColumn("one-too-many", NUMBER);
  EXPECT_EQ(wide.takeError(), kCannotAddColumn);
}

TEST(SchemaOps, RemoveColumnTakesItsCellFromEveryRow) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("people");
  d.removeColumn("AGE");
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_EQ(exported(d, "people"), "ann Oslo\r\nbob Bergen\r\ndan \r\n");
  // The test expects "age" to be gone as well, because the lookup matched it when "AGE" was
  // removed.
  d.removeColumn("age");
  EXPECT_EQ(d.takeError(), kNoSuchColumnToRemove);
  d.removeColumn("name");
  d.removeColumn("city");
  EXPECT_EQ(d.currentTable()->cols.ncols, 0u);
  // Every row keeps its own array, now with zero cells.
  EXPECT_EQ(d.currentTable()->rows[0].ncells, 0u);
  EXPECT_EQ(d.takeError(), kNoError);
}

}  // namespace
