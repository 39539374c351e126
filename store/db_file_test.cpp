// The database file: load, save, the latch and the file's exact bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include "store/checksum.h"
#include "store/journal.h"
#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using fixtures::le16;
using fixtures::le32;
using fixtures::leDouble;
using fixtures::readFile;
using fixtures::TempDir;
using fixtures::text;
using fixtures::writeFile;

// The 18-byte header every image starts with; the tests below cut and alter it at fixed offsets
// (4, 17 and 18), so its length is part of what they rely on.
const std::string kMagicBytes = "VORSKALD<QARN>v1.0";

// One table "UnNamed", one number column named "x", one row holding 2.5.
std::string exampleImage() {
  // Traced against the 72 asserted below: 18 magic + 4 table count + 4 tag + 11 name (a 4-byte
  // length, then 7 bytes) + 2 column count + 4 column type + 5 column name + 4 row count + 4 row
  // id + 4 cell count + 4 cell type + 8 for the double.
  return kMagicBytes + le32(1) + le32(0) + text("UnNamed") + le16(1) + le32(0) + text("x") +
         le32(1) + le32(0) + le32(1) + le32(0) + leDouble(2.5);
}

// Built through the object rather than from bytes, so the prefix and failure tests work on an
// image the saver itself produces.
std::string sampleImage() {
  StoredDb d;
  fixtures::addSampleTables(d);
  return d.image();
}

TEST(DbFile, ExampleLoadsAndSavesBackByteForByte) {
  const std::string image = exampleImage();
  ASSERT_EQ(image.size(), 72u);
  TempDir dir;
  writeFile(dir.file("a.db"), image);

  StoredDb d;
  // load returns 1 on success; the failure cases below show -1 when the file cannot be opened and
  // 0 when its bytes are not a database.
  EXPECT_EQ(d.load(dir.file("a.db").c_str()), 1);
  EXPECT_EQ(d.takeError(), kNoError);
  ASSERT_EQ(d.tableCount(), 1u);
  // With one table loaded, that table is current; the two-table image further down shows that the
  // current table is the last one read.
  EXPECT_EQ(d.currentTable(), &d.tableAt(0));
  table& t = d.tableForChange(0);
  // Rows are inspected only after buildRows succeeds, here and in the tests below.
  ASSERT_TRUE(t.buildRows());
  EXPECT_STREQ(t.name.chars(), "UnNamed");
  ASSERT_EQ(t.cols.ncols, 1u);
  EXPECT_STREQ(t.cols.names[0].chars(), "x");
  ASSERT_EQ(t.nrows, 1u);
  EXPECT_EQ(t.rows[0].id, 0u);
  ASSERT_EQ(t.rows[0].ncells, 1u);
  EXPECT_EQ(t.rows[0].cells[0].number, 2.5);

  // Saving to a fresh path must reproduce the loaded bytes exactly.
  d.save(dir.file("b.db").c_str());
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_EQ(readFile(dir.file("b.db")), image);

  // Building the same table in code yields the same bytes, so load, save and construction agree on
  // one layout.
  StoredDb built;
  fixtures::addTable(built, "UnNamed", {{"x", NUMBER}}, {{2.5}});
  EXPECT_EQ(built.image(), image);
}

TEST(DbFile, EmptyDatabaseIs22Bytes) {
  TempDir dir;
  StoredDb empty;
  empty.save(dir.file("e.db").c_str());
  EXPECT_EQ(empty.takeError(), kNoError);
  // 22 bytes are the 18 magic bytes plus a 4-byte table count of 0.
  EXPECT_EQ(readFile(dir.file("e.db")), kMagicBytes + le32(0));

  StoredDb d;
  EXPECT_EQ(d.load(dir.file("e.db").c_str()), 1);
  EXPECT_EQ(d.error, kNoError);
  EXPECT_EQ(d.tableCount(), 0u);
  // An empty database has no current table.
  EXPECT_EQ(d.currentTable(), nullptr);
}

TEST(DbFile, MagicInOtherCaseLoadsAndIsWrittenInItsOwnCaseWithoutTrailingBytes) {
  std::string image = exampleImage();
  // The same 18 bytes with their letters in another case are accepted; the save writes kMagicBytes
  // and drops the 13 trailing bytes, so the result equals the untouched example.
  image.replace(0, 18, "vorskald<qarn>V1.0");
  TempDir dir;
  writeFile(dir.file("a.db"), image + "trailing junk");
  StoredDb d;
  EXPECT_EQ(d.load(dir.file("a.db").c_str()), 1);
  d.save(dir.file("a.db").c_str());
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_EQ(readFile(dir.file("a.db")), exampleImage());
}

TEST(DbFile, LoadFailuresLatchTheirCodeAndChangeNothing) {
  struct Case {
    const char* what;
    std::string bytes;  // the file's content; "<dir>" makes a folder, "<none>" no file at all
    // result is what load returns; code is the error latched by that load.
    int32_t result;
    int32_t code;
  };
  std::string zeroInMagic = exampleImage();
  // A zero byte at offset 4, inside the magic, must not end the comparison early: the file is
  // still rejected.
  zeroInMagic[4] = '\0';
  std::string badMagic = exampleImage();
  // Offset 17 is the magic's last byte.
  badMagic[17] = '1';
  const Case cases[] = {
      {"missing file", "<none>", -1, kCannotOpen},
      {"a folder", "<dir>", -1, kCannotOpen},
      {"empty file", "", 0, kNotADatabase},
      {"17 bytes", kMagicBytes.substr(0, 17), 0, kNotADatabase},
      {"zero byte in magic", zeroInMagic, 0, kNotADatabase},
      {"other magic", badMagic, 0, kNotADatabase},
      {"magic without table count", kMagicBytes, 0, kNotADatabase},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file(c.what);
    if (c.bytes == "<dir>") {
      std::filesystem::create_directory(path);
    } else if (c.bytes != "<none>") {
      writeFile(path, c.bytes);
    }
    StoredDb d;
    // The object holds sample tables before each load, so the checks after it prove that a failed
    // load leaves both the tables and the current-table pointer as they were.
    fixtures::addSampleTables(d);
    const std::string before = d.image();
    table* current = d.currentForChange();
    EXPECT_EQ(d.load(path.c_str()), c.result) << c.what;
    EXPECT_EQ(d.takeError(), c.code) << c.what;
    EXPECT_EQ(d.image(), before) << c.what;
    EXPECT_EQ(d.currentTable(), current) << c.what;
  }
}

TEST(DbFile, EveryProperPrefixIsNotADatabaseAndLeavesTheObjectEmpty) {
  const std::string image = sampleImage();
  for (size_t n = 0; n < image.size(); ++n) {
    StoredDb d;
    // Every length from 0 up to one short of the whole image is rejected, and on a fresh object
    // that leaves no tables and no current table.
    EXPECT_EQ(d.loadImage(image.data(), n), 0) << n;
    EXPECT_EQ(d.takeError(), kNotADatabase) << n;
    EXPECT_EQ(d.tableCount(), 0u) << n;
    EXPECT_EQ(d.currentTable(), nullptr) << n;
  }
  // The same through a file, where the reader refills from disk.
  TempDir dir;
  // One byte short of the whole image, so the final value is cut.
  writeFile(dir.file("cut.db"), image.substr(0, image.size() - 1));
  StoredDb d;
  EXPECT_EQ(d.load(dir.file("cut.db").c_str()), 0);
  EXPECT_EQ(d.takeError(), kNotADatabase);
}

TEST(DbFile, HugeCountsFailFastWithoutAllocating) {
  const std::string header = kMagicBytes;
  // A tag of 0 and the name "t", shared so each case below reaches one field further into a table.
  const std::string tableHead = le32(0) + text("t");
  // Each image ends right after one huge count or length, so nothing it promises is present; the
  // load must answer kNotADatabase and keep no tables.
  const std::string cases[] = {
      header + le32(0xffffffffu),
      header + le32(1) + le32(0) + le32(0xfffffff0u),              // name length
      header + le32(1) + tableHead + le16(0xffff),                 // columns
      header + le32(1) + tableHead + le16(0) + le32(0xffffffffu),  // rows
      header + le32(1) + tableHead + le16(0) + le32(1) + le32(0) + le32(0xffffffffu),  // cells
      header + le32(1) + tableHead + le16(0) + le32(1) + le32(0) + le32(1) + le32(1) +
          le32(0xffffffffu),  // text length
  };
  for (const std::string& image : cases) {
    StoredDb d;
    EXPECT_EQ(d.loadImage(image.data(), image.size()), 0);
    EXPECT_EQ(d.takeError(), kNotADatabase);
    EXPECT_EQ(d.tableCount(), 0u);
  }
}

TEST(DbFile, StoredTextsAreKeptUpToTheirFirstZeroByteAndHaveNoLengthLimit) {
  const std::string longText(5000, 'L');
  // "ta\0ble" is stored with length 6 but loads as "ta" with length 2; column and cell texts
  // behave the same way.
  const std::string image = kMagicBytes + le32(1) + le32(7) + text(std::string("ta\0ble", 6)) +
                            le16(1) + le32(TEXT) + text(std::string("co\0l", 4)) + le32(2) +
                            le32(0) + le32(1) + le32(TEXT) + text(std::string("ce\0ll", 5)) +
                            le32(1) + le32(1) + le32(TEXT) + text(longText);
  StoredDb d;
  ASSERT_EQ(d.loadImage(image.data(), image.size()), 1);
  table& t = d.tableForChange(0);
  ASSERT_TRUE(t.buildRows());
  // The tag is the 4 bytes right after the table count.
  EXPECT_EQ(t.tag, 7u);
  EXPECT_EQ(t.name.length(), 2u);
  EXPECT_STREQ(t.name.chars(), "ta");
  EXPECT_EQ(t.cols.names[0].length(), 2u);
  EXPECT_EQ(t.rows[0].cells[0].text.length(), 2u);
  // A 5000-byte text loads whole.
  EXPECT_EQ(t.rows[1].cells[0].text.length(), 5000u);

  // The save writes each cut text with its shortened length prefix, so the image loses the bytes
  // after each zero.
  const std::string expected = kMagicBytes + le32(1) + le32(7) + text("ta") + le16(1) + le32(TEXT) +
                               text("co") + le32(2) + le32(0) + le32(1) + le32(TEXT) + text("ce") +
                               le32(1) + le32(1) + le32(TEXT) + text(longText);
  EXPECT_EQ(d.image(), expected);
}

TEST(DbFile, CellRecordsFollowTheCellsOwnTypeAndRoundTrip) {
  // Number column holding a text cell, text column holding a number cell, a column of type 2,
  // a short row, a long row, odd ids: all kept as stored.
  const std::string image =
      kMagicBytes + le32(2) + le32(0) + text("a") + le16(3) + le32(NUMBER) + text("n") +
      le32(TEXT) + text("t") + le32(2) + text("odd") + le32(3) + le32(9) + le32(3) + le32(TEXT) +
      text("in number column") + le32(NUMBER) + leDouble(-0.0) + le32(2) + text("two") + le32(4) +
      le32(1) + le32(NUMBER) + leDouble(1.5) + le32(0) + le32(4) + le32(NUMBER) + leDouble(1) +
      le32(NUMBER) + leDouble(2) + le32(5) + text("x") + le32(NUMBER) + leDouble(3) +
      le32(0xabcdef01u) + text("b") + le16(0) + le32(1) + le32(0) + le32(0);
  StoredDb d;
  ASSERT_EQ(d.loadImage(image.data(), image.size()), 1);
  // The second table, tagged 0xabcdef01 with no columns and one empty row, is the last one read
  // and so becomes current.
  EXPECT_EQ(d.currentTable(), &d.tableAt(1));
  ASSERT_TRUE(d.tableForChange(0).buildRows());
  // Column "n" is NUMBER, yet the cell is TEXT; the next cell is NUMBER in a TEXT column. A record
  // follows its cell's own type, and the cells of types 2 and 5 carry a text record.
  EXPECT_EQ(d.tableAt(0).rows[0].cells[0].type, TEXT);
  EXPECT_EQ(d.tableAt(0).rows[0].cells[1].type, NUMBER);
  // Row id 0 holds 4 cells against 3 columns, and ids 9, 4 and 0 keep their stored order.
  EXPECT_EQ(d.tableAt(0).rows[2].ncells, 4u);
  // Byte equality also covers -0.0, whose sign bit must survive the round trip.
  EXPECT_EQ(d.image(), image);
}

TEST(DbFile, NewRowsTakeTheirColumnsTypesIncludingUnknownOnes) {
  StoredDb d;
  // In the expected bytes NUMBER is written as 0 and TEXT as 1.
  table& t = fixtures::addTable(d, "t", {{"a", NUMBER}, {"b", TEXT}, {"c", 2}});
  // The new row gets id 0 and one cell per column: the NUMBER cell as 0.0, the TEXT and type-2
  // cells as empty texts.
  ASSERT_TRUE(t.addRow());
  fixtures::addTable(d, "none", {});
  // addTable makes the new table current, so this row goes into "none", which has no columns: a
  // row with id 0 and 0 cells.
  ASSERT_TRUE(d.currentForChange()->addRow());
  const std::string expected = kMagicBytes + le32(2) + le32(0) + text("t") + le16(3) + le32(0) +
                               text("a") + le32(1) + text("b") + le32(2) + text("c") + le32(1) +
                               le32(0) + le32(3) + le32(0) + leDouble(0) + le32(1) + text("") +
                               le32(2) + text("") + le32(0) + text("none") + le16(0) + le32(1) +
                               le32(0) + le32(0);
  EXPECT_EQ(d.image(), expected);
}

TEST(DbFile, LatchKeepsTheLatestCodeUntilTaken) {
  StoredDb d;
  // The failed load latches kCannotOpen, and the next failure overwrites it.
  d.load("/no/such/file");
  d.selectTable("nothing");
  EXPECT_EQ(d.takeError(), kNoSuchTable);
  // Taking the code clears the latch.
  EXPECT_EQ(d.takeError(), kNoError);
}

// Every code's text, as the design gives them, and the one text of every other number.
TEST(DbFile, ErrorTextsCoverEveryCode) {
  static constexpr const char* kTexts[] = {
      "000 - no error",
      "001 - unable to add table: invalid name",
      "002 - unable to remove table: table does not exist",
      "003 - no current table",
      "004 - unable to add column",
      "005 - unable to remove column: column does not exist",
      "006 - unable to find column: column does not exist",
      "007 - unable to add row",
      "008 - unable to remove row: row does not exist",
      "009 - unable to open file for writing",
      "010 - not a valid database file",
      "011 - unable to open file: file may not exist",
      "012 - table does not exist",
      "013 - unable to get type: column does not exist",
      "014 - row does not exist",
      "015 - column does not exist",
      "016 - invalid column name",
      "017 - wrong variable type used",
  };
  // kWrongType (17) is the last code; errorMessage gives the same text without its 6-character
  // "NNN - " prefix.
  for (int32_t code = 0; code <= kWrongType; ++code) {
    EXPECT_STREQ(errorText(code), kTexts[code]) << code;
    EXPECT_STREQ(errorMessage(code), kTexts[code] + 6) << code;
  }
  // Any other number, whether above the range, negative or the minimum, gets the one fixed text.
  for (const int32_t other : {18, -1, 1000, INT32_MIN}) {
    EXPECT_STREQ(errorText(other), "Error reporting system error.") << other;
  }
}

// --- save -----------------------------------------------------------------------------------

TEST(DbSave, ReplacesTheFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  writeFile(dir.file("a.db"), exampleImage());
  StoredDb d;
  fixtures::addSampleTables(d);
  d.save(dir.file("a.db").c_str());
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_EQ(readFile(dir.file("a.db")), d.image());
  // Only a.db remains: the new bytes went into a temporary file that replaced it, and nothing was
  // left beside it.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.db"});
}

TEST(DbSave, FailsCleanlyWhenTheFolderCannotTakeTheNewFile) {
  TempDir dir;
  writeFile(dir.file("a.db"), exampleImage());
  for (int err : {ENOSPC, EIO}) {
    StoredDb d;
    fixtures::addSampleTables(d);
    // ENOSPC and EIO must both end in kCannotWrite.
    faultinject::arm(1, err);  // the first step: creating the new file
    d.save(dir.file("a.db").c_str());
    faultinject::disarm();
    EXPECT_EQ(d.takeError(), kCannotWrite) << err;
    // The old file keeps its bytes and no temporary file is left.
    EXPECT_EQ(readFile(dir.file("a.db")), exampleImage()) << err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.db"}) << err;
  }
  StoredDb d;
  // A path in a folder that does not exist cannot be written.
  d.save(dir.file("missing/a.db").c_str());
  EXPECT_EQ(d.takeError(), kCannotWrite);
}

TEST(DbSave, FailsWhenTheFolderTakesNoNewFile) {
  // Without a new file beside it there is neither a replacement nor a journal: no safe save.
  TempDir dir;
  writeFile(dir.file("a.db"), exampleImage());
  StoredDb d;
  fixtures::addSampleTables(d);
  // Creating the temporary file fails with EACCES; the save must then fail rather than write into
  // the database.
  faultinject::arm(1, EACCES, true);
  d.save(dir.file("a.db").c_str());
  faultinject::disarm();
  EXPECT_EQ(d.takeError(), kCannotWrite);
  EXPECT_EQ(readFile(dir.file("a.db")), exampleImage());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.db"});
}

}  // namespace

// A marker is a writer's word about one journal of the database, no more: one that names any other
// file (another name form, or a file of the database's index form on another volume) has nothing
// opened or removed on its say, and the database, holding what the marker says it held before the
// save, is read as it is; the next writer removes the marker.
TEST(DbMarker, NamesNothingButAJournalOfTheDatabase) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  writeFile(path, sampleImage());
  platform::File db;
  platform::FileInfo info;
  // Opened for update because the marker is read from and written to the open database file.
  ASSERT_EQ(platform::openForUpdate(path, db, info), platform::Fault::kNone);
  std::string marker;
  // Where the platform reports markers unsupported, there is nothing to test.
  if (platform::readMarker(db, marker) == platform::Marker::kUnsupported) {
    GTEST_SKIP() << "no markers on this file system";
  }
  const struct {
    const char* what;
    std::string name;
    uint64_t volume;
  } cases[] = {
      {"a file of another name", "important.txt", info.id.volume},
      {"the fixed name", fixedJournalName(info), info.id.volume},
      // Beside another name of the database: in the database's own folder it would be a journal
      // that no marker leads to, which the writer removes when it is its own.
      {"another volume", "sub/" + journalName(info, 7), info.id.volume + 1},
  };
  // The third case's victim lives in "sub", so that folder must exist first.
  std::filesystem::create_directory(dir.file("sub"));
  for (const auto& c : cases) {
    const std::string victim = dir.file(c.name);
    // Each victim holds known bytes, so opening and applying it, or removing it, on the marker's
    // say shows up as changed or missing content.
    writeFile(victim, "keep me");
    platform::File file;
    platform::FileInfo vinfo;
    ASSERT_EQ(platform::openForRead(victim.c_str(), file, vinfo), platform::Fault::kNone);
    SaveMarker m;
    // The victim's own index, paired with the case's volume: the database's volume for the first
    // two cases and one past it for the third.
    m.journalId = {c.volume, vinfo.id.index};
    m.journalBirth = vinfo.birth;
    m.journalSize = vinfo.size;
    // Both lengths equal the database's size, and both sums cover its first 4 bytes, the only
    // written span, so every check against the database's own bytes agrees; only what the marker
    // names sets the cases apart.
    m.oldLength = m.newLength = info.size;
    m.written = {{0, 4}};
    Checksum head;
    head.update(sampleImage().data(), 4);
    m.oldSum = m.newSum = head.value();
    m.journalPath = victim;
    ASSERT_EQ(platform::writeMarker(db, encodeMarker(m)), platform::Marker::kHeld);
    {
      StoredDb writer;
      // The writer is destroyed at the end of this scope, before the checks run.
      EXPECT_EQ(writer.loadForChange(path.c_str()), 1) << c.what;
    }
    EXPECT_EQ(readFile(victim), "keep me") << c.what;
    // The writer removed the marker.
    EXPECT_EQ(platform::readMarker(db, marker), platform::Marker::kNone) << c.what;
    // Removed so the next case starts without this file.
    std::filesystem::remove(victim);
  }
}
