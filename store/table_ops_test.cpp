// Table operations: current table, column lookup, rows, cell values and their latch codes.
#include <gtest/gtest.h>

#include <string>

#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using fixtures::Cell;

// Reads the text of cell c in row r of the current table as a row object; it needs a current table
// whose row r holds at least c + 1 cells.
std::string textAt(const StoredDb& d, uint32_t r, uint32_t c) {
  return d.currentTable()->rows[r].cells[c].text.chars();
}

// selectTable assigns current_ only after a match, so a failed lookup returns first and the
// earlier table stays current; findTable returns -1 and latches kNoSuchTable on a miss.
TEST(TableOps, SelectTableIgnoresCaseAndKeepsTheCurrentTableOnFailure) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("PEOPLE");
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_EQ(d.currentTable(), &d.tableAt(0));
  d.selectTable("nobody");
  EXPECT_EQ(d.takeError(), kNoSuchTable);
  EXPECT_EQ(d.currentTable(), &d.tableAt(0));
  EXPECT_EQ(d.findTable(HString("Pets")), 2);
  EXPECT_EQ(d.findTable(HString("x")), -1);
  EXPECT_EQ(d.takeError(), kNoSuchTable);
}

// indexOfTable and coldef::indexOf scan from index 0 and return the first case-insensitive match,
// so "t" selects table 0 over "T" and "col" finds "Col" (a NUMBER column) rather than "COL".
TEST(TableOps, FirstMatchWinsForNamesThatDifferOnlyInCase) {
  StoredDb d;
  fixtures::addTable(d, "t", {{"Col", NUMBER}, {"COL", TEXT}});
  fixtures::addTable(d, "T", {});
  d.selectTable("t");
  EXPECT_EQ(d.currentTable(), &d.tableAt(0));
  EXPECT_EQ(d.findColumn("col"), 0);
  EXPECT_EQ(d.columnType("cOL"), static_cast<int32_t>(NUMBER));
}

// columnType calls findColumn, which latches kColumnNotFound, then overwrites it with
// kNoColumnForType, so only the later code is read back; columnName answers "ERROR" for index 3 of
// three columns.
TEST(TableOps, ColumnLookupsAndTheirCodes) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("people");
  EXPECT_EQ(d.findColumn("AGE"), 1);
  EXPECT_EQ(d.columnType("city"), static_cast<int32_t>(TEXT));
  EXPECT_STREQ(d.columnName(2), "city");
  EXPECT_EQ(d.rowCount(), 3u);
  EXPECT_EQ(d.takeError(), kNoError);

  EXPECT_EQ(d.findColumn("zip"), -1);
  EXPECT_EQ(d.takeError(), kColumnNotFound);
  EXPECT_EQ(d.columnType("zip"), -1);
  EXPECT_EQ(d.takeError(), kNoColumnForType);
  EXPECT_STREQ(d.columnName(3), "ERROR");
  EXPECT_EQ(d.takeError(), kNoSuchColumn);
}

// Without a current table, findColumn returns 0 rather than -1, while columnType returns -1 and
// columnName returns "ERROR"; each latches kNoCurrentTable.
TEST(TableOps, EveryOperationOnTheCurrentTableNeedsOne) {
  StoredDb d;
  EXPECT_EQ(d.findColumn("a"), 0);
  EXPECT_EQ(d.takeError(), kNoCurrentTable);
  EXPECT_EQ(d.columnType("a"), -1);
  EXPECT_EQ(d.takeError(), kNoCurrentTable);
  EXPECT_STREQ(d.columnName(0), "ERROR");
  EXPECT_EQ(d.takeError(), kNoCurrentTable);
  EXPECT_EQ(d.rowCount(), 0u);
  EXPECT_EQ(d.takeError(), kNoCurrentTable);
  d.addRow();
  EXPECT_EQ(d.takeError(), kNoCurrentTable);
  d.removeRow(0);
  EXPECT_EQ(d.takeError(), kNoCurrentTable);
  d.setNumber("a", 0, 1);
  EXPECT_EQ(d.takeError(), kNoCurrentTable);
  d.setString("a", 0, "x");
  EXPECT_EQ(d.takeError(), kNoCurrentTable);
}

// addRows builds a separate array of new rows and appends it, so row 1 keeps its cells pointer;
// the new row's id continues from nrows (3), and each cell takes its column's type.
TEST(TableOps, AddRowGivesTypedEmptyCellsAndMovesCellsWithoutCopying) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("people");
  const unit* cellsBefore = d.currentTable()->rows[1].cells.get();
  d.addRow();
  EXPECT_EQ(d.takeError(), kNoError);
  ASSERT_EQ(d.rowCount(), 4u);
  EXPECT_EQ(d.currentTable()->rows[1].cells.get(), cellsBefore);
  const row& added = d.currentTable()->rows[3];
  EXPECT_EQ(added.id, 3u);
  ASSERT_EQ(added.ncells, 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(added.cells[k].type, d.currentTable()->cols.types[k]);
    EXPECT_EQ(added.cells[k].number, 0.0);
    EXPECT_EQ(added.cells[k].text.length(), 0u);
  }

  // With no columns, addRows skips allocating cells, leaving ncells at 0 and cells null.
  fixtures::addTable(d, "nocols", {});
  d.addRow();
  EXPECT_EQ(d.currentTable()->rows[0].ncells, 0u);
  EXPECT_EQ(d.currentTable()->rows[0].cells, nullptr);
}

// Every remaining row gets its position as id; when the removed index is below 2, the former last
// row moves to position 1 with the same cells array, so nothing is copied.
TEST(TableOps, RemoveRowRenumbersTheRowsThatStay) {
  struct Case {
    uint32_t index;
    std::vector<std::string> namesLeft;
  };
  const Case cases[] = {{0, {"bob", "dan"}}, {1, {"ann", "dan"}}, {2, {"ann", "bob"}}};
  for (const Case& c : cases) {
    StoredDb d;
    fixtures::addSampleTables(d);
    d.selectTable("people");
    const unit* lastCells = d.currentTable()->rows[2].cells.get();
    d.removeRow(c.index);
    EXPECT_EQ(d.takeError(), kNoError);
    ASSERT_EQ(d.rowCount(), 2u);
    for (uint32_t r = 0; r < 2; ++r) {
      EXPECT_EQ(d.currentTable()->rows[r].id, r);
      EXPECT_EQ(textAt(d, r, 0), c.namesLeft[r]);
    }
    if (c.index < 2) {
      EXPECT_EQ(d.currentTable()->rows[1].cells.get(), lastCells);
    }
  }
}

// db::removeRow checks index >= nrows before touching the table, so 3 and the largest uint32_t
// both latch kNoSuchRowToRemove and leave the image as it was.
TEST(TableOps, RemoveRowOutOfRangeLeavesTheTable) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("people");
  const std::string before = d.image();
  for (uint32_t index : {3u, 0xffffffffu}) {
    d.removeRow(index);
    EXPECT_EQ(d.takeError(), kNoSuchRowToRemove);
    EXPECT_EQ(d.image(), before);
  }
}

// Duplicate or out-of-order ids (7, 7, 0) do not matter: removal goes by position, and the two
// rows left are renumbered 0 and 1.
TEST(TableOps, RemoveRowWorksByPositionWhateverIdsTheFileHeld) {
  StoredDb d;
  table& t = fixtures::addTable(d, "t", {{"v", NUMBER}}, {{1.0}, {2.0}, {3.0}});
  t.rows[0].id = 7;
  t.rows[1].id = 7;
  t.rows[2].id = 0;
  d.removeRow(1);
  ASSERT_EQ(t.nrows, 2u);
  EXPECT_EQ(t.rows[0].cells[0].number, 1.0);
  EXPECT_EQ(t.rows[1].cells[0].number, 3.0);
  EXPECT_EQ(t.rows[0].id, 0u);
  EXPECT_EQ(t.rows[1].id, 1u);
}

// After the table is emptied, new rows take ids from nrows (0, then 1); removing row 0 renumbers
// the survivor to 0.
TEST(TableOps, RemovingTheOnlyRowThenAddingGivesIdZero) {
  StoredDb d;
  fixtures::addTable(d, "t", {{"v", NUMBER}}, {{1.0}});
  d.removeRow(0);
  EXPECT_EQ(d.rowCount(), 0u);
  EXPECT_EQ(d.currentTable()->rows, nullptr);
  d.addRow();
  d.addRow();
  d.removeRow(0);
  ASSERT_EQ(d.rowCount(), 1u);
  EXPECT_EQ(d.currentTable()->rows[0].id, 0u);
  EXPECT_EQ(d.takeError(), kNoError);
}

TEST(TableOps, SettersStoreIntoMatchingColumns) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("people");
  d.setNumber("AGE", 1, 41.5);
  d.setString("Name", 2, "eve");
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_EQ(d.currentTable()->rows[1].cells[1].number, 41.5);
  EXPECT_EQ(textAt(d, 2, 0), "eve");
  EXPECT_EQ(d.currentTable()->rows[2].cells[0].type, TEXT);
}

// cellToSet checks the row range before the column type, so a missing column with row 9 latches
// kNoSuchRow, but with row 1 latches kNoSuchColumn; "ERROR" is simply a name no column has.
TEST(TableOps, SetterFailuresLatchTheLastCodeAndChangeNoCell) {
  struct Case {
    const char* what;
    bool number;  // setNumber, else setString
    const char* column;
    uint32_t row;
    int32_t code;
  };
  const Case cases[] = {
      {"number into text column", true, "name", 0, kNoSuchColumn},
      {"text into number column", false, "age", 0, kNoSuchColumn},
      {"number, row out of range", true, "age", 3, kNoSuchRow},
      {"text, row out of range", false, "name", 0xffffffffu, kNoSuchRow},
      {"missing column, row in range", true, "zip", 1, kNoSuchColumn},
      {"missing column, row out of range", false, "zip", 9, kNoSuchRow},
      {"the ERROR name of a surplus value", false, "ERROR", 0, kNoSuchColumn},
  };
  for (const Case& c : cases) {
    StoredDb d;
    fixtures::addSampleTables(d);
    d.selectTable("people");
    const std::string before = d.image();
    if (c.number) {
      d.setNumber(c.column, c.row, 99);
    } else {
      d.setString(c.column, c.row, "zz");
    }
    EXPECT_EQ(d.takeError(), c.code) << c.what;
    EXPECT_EQ(d.image(), before) << c.what;
  }
}

// The setters compare the column's type with NUMBER or TEXT exactly, so a column of any other type
// refuses both with kNoSuchColumn.
TEST(TableOps, ColumnsOfOtherTypesAcceptNeitherSetter) {
  StoredDb d;
  fixtures::addTable(d, "t", {{"odd", 2}}, {{std::string("x")}});
  d.setNumber("odd", 0, 1);
  EXPECT_EQ(d.takeError(), kNoSuchColumn);
  d.setString("odd", 0, "y");
  EXPECT_EQ(d.takeError(), kNoSuchColumn);
}

// The row is an object holding one cell, so cellForChange returns null for column 1; since the row
// is not held as bytes, the code is kNoSuchColumn rather than kOutOfMemory.
TEST(TableOps, SettersNeverReachPastAShortRow) {
  StoredDb d;
  fixtures::addTable(d, "t", {{"a", TEXT}, {"b", NUMBER}}, {{std::string("only")}});
  const std::string before = d.image();
  d.setNumber("b", 0, 5);
  EXPECT_EQ(d.takeError(), kNoSuchColumn);
  EXPECT_EQ(d.image(), before);
}

// No operation clears the latch on success: the failed selectTable leaves kNoSuchTable in place
// through the later successful calls.
TEST(TableOps, SuccessLeavesAnEarlierCodeInTheLatch) {
  StoredDb d;
  fixtures::addSampleTables(d);
  d.selectTable("nothing");
  d.selectTable("people");
  d.setNumber("age", 0, 1);
  EXPECT_EQ(d.takeError(), kNoSuchTable);
}

}  // namespace
