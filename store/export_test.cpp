// Row export: the export file's exact bytes, filters, failure codes and the number text.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "store/number_text.h"
#include "store/platform.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using fixtures::readFile;
using fixtures::TempDir;

// formatNumber writes into buf and returns the length it wrote, so the string is built from that
// length and no terminator is needed; kNumberTextMax bounds the longest result.
std::string numberText(double v) {
  char buf[kNumberTextMax];
  return std::string(buf, formatNumber(v, buf));
}

// The expected texts follow printf's %.6g, except that infinities and NaNs carry a sign and
// capitals. For example, 123456.5 is exact in binary, so its tie goes to the even digit 6.
// 999999.5 rounds up to 1000000, which needs seven digits and so turns to exponent form. Plain
// form holds from 0.0001 up to 999999.
TEST(NumberText, SixSignificantDigitsInPlainOrExponentForm) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12, "12"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "-0"},
      {3.14159265, "3.14159"},
      {100000, "100000"},
      {123456.5, "123456"},  // a tie goes to the even digit
      {123457.5, "123458"},
      {999999.5, "1e+06"},
      {1000000, "1e+06"},
      {1234567, "1.23457e+06"},
      {0.0001, "0.0001"},
      {0.00012345678, "0.000123457"},
      {0.00001, "1e-05"},
      {1e100, "1e+100"},
      {1e-300, "1e-300"},
      {inf, "+INF"},
      {-inf, "-INF"},
      {nan, "+NAN"},
      {-nan, "-NAN"},
      {0.125, "0.125"},
      {2.5e-5, "2.5e-05"},
      {1.0000005, "1"},  // just above the tie in decimal, below it in binary
      {0.15, "0.15"},
      {2.0000025, "2"},
      {-123456789, "-1.23457e+08"},
      {5e-324, "4.94066e-324"},
      {1.7976931348623157e308, "1.79769e+308"},
      {999999.4, "999999"},
      {0.000099999949999, "9.99999e-05"},
  };
  // Streaming c.value into the failure message names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

// Against a C library whose printf rounds the exact binary value half to even (glibc does), for
// random bit patterns and for the short decimals tables usually hold.
TEST(NumberText, AgreesWithAnExactPrintfEverywhere) {
  // A printf that does not round 123456.5 to 123456 cannot serve as the reference, so the whole
  // test is skipped rather than failed.
  char probe[32];
  std::snprintf(probe, sizeof probe, "%.6g", 123456.5);
  if (std::string(probe) != "123456") GTEST_SKIP() << "this printf does not round exactly";
  // The fixed seed makes every run check the same 300000 values, so a failure reproduces.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300000; ++i) {
    double v;
    if (i % 2 == 0) {
      // Raw 64-bit patterns reach subnormals, the largest exponents, NaNs and infinities.
      v = std::bit_cast<double>(rng());
    } else {
      // An integer in [-1000000, 1000000] is divided by 10 to a power from 0 to 11. For example,
      // 123456 / 10^3 gives 123.456, a short decimal whose binary value lies just off the tie.
      v = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
          std::pow(10.0, static_cast<double>(rng() % 12));
    }
    // printf writes these as inf or nan, not in the signed capital form, so they are left to the
    // table above.
    if (std::isnan(v) || std::isinf(v)) continue;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.6g", v);
    // ASSERT stops at the first mismatch, and hexfloat shows the exact bits of the value that
    // failed.
    ASSERT_EQ(numberText(v), expected) << std::hexfloat << v;
  }
}

// Each test gets the sample tables in d and its own temporary folder. out() reads back whatever
// the last export left at path().
class Export : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::addSampleTables(d); }
  std::string out() const { return readFile(dir.file("out.txt")); }
  std::string path() const { return dir.file("out.txt"); }

  StoredDb d;
  TempDir dir;
};

// Cells are joined by one space and each line ends in CR LF. dan's empty third cell still leaves
// the space before it.
TEST_F(Export, AllRowsWithSingleSpacesAndCrLf) {
  d.selectTable("people");
  d.exportAll(path().c_str());
  EXPECT_EQ(d.takeError(), kNoError);
  EXPECT_EQ(out(), "ann 12 Oslo\r\nbob 0.5 Bergen\r\ndan -3 \r\n");
}

TEST_F(Export, ATextAndANumberColumnMakeOneLinePerRow) {
  StoredDb two;
  fixtures::addTable(two, "t", {{"name", TEXT}, {"n", NUMBER}},
                     {{std::string("ann"), 12.0}, {std::string("bob"), 0.5}});
  two.exportAll(path().c_str());
  EXPECT_EQ(out(), "ann 12\r\nbob 0.5\r\n");
}

// An LF inside a text is written as CR LF, while a lone CR passes through. A text ends at its
// first zero byte, so "ab\0cd" is written as ab. A single empty cell gives a bare line end.
TEST_F(Export, TextsAreWrittenAsTheyAreSaveLfAndZeroBytes) {
  StoredDb t;
  fixtures::addTable(
      t, "t", {{"a", TEXT}, {"b", TEXT}, {"c", TEXT}},
      {{std::string(""), std::string("x y"), std::string("")},
       {std::string("one\ntwo"), std::string("cr\rhere"), std::string("ab\0cd", 5)}});
  t.exportAll(path().c_str());
  EXPECT_EQ(out(), " x y \r\none\r\ntwo cr\rhere ab\r\n");

  StoredDb single;
  fixtures::addTable(single, "s", {{"only", TEXT}}, {{std::string("")}});
  single.exportAll(path().c_str());
  EXPECT_EQ(out(), "\r\n");
}

// A table without columns writes no line, even when it holds rows.
TEST_F(Export, EmptyFilesForNoRowsOrNoColumns) {
  d.selectTable("empty");
  d.exportAll(path().c_str());
  EXPECT_EQ(out(), "");
  StoredDb nocols;
  fixtures::addTable(nocols, "n", {}, {{}, {}});
  nocols.exportAll(path().c_str());
  EXPECT_EQ(out(), "");
  EXPECT_EQ(nocols.takeError(), kNoError);
}

// The column's type, not the cell, picks the form. A text cell under a number column is written as
// 0, and a column of type 2 writes its text as is.
TEST_F(Export, ColumnTypeDecidesHowACellIsWritten) {
  StoredDb t;
  fixtures::addTable(t, "t", {{"n", NUMBER}, {"odd", 2}},
                     {{std::string("text in number column"), std::string("shown")}});
  t.exportAll(path().c_str());
  EXPECT_EQ(out(), "0 shown\r\n");
}

// A missing cell is written empty, so "short" becomes short, space, empty, space, empty. The
// surplus cell "extra" is dropped. A missing cell never matches a filter, not even the empty text
// that matches every present text.
TEST_F(Export, ShortRowsWriteEmptyValuesAndSurplusCellsNothing) {
  StoredDb t;
  fixtures::addTable(
      t, "t", {{"a", TEXT}, {"b", NUMBER}, {"c", TEXT}},
      {{std::string("short")}, {std::string("long"), 1.0, std::string("c"), std::string("extra")}});
  t.exportAll(path().c_str());
  EXPECT_EQ(out(), "short  \r\nlong 1 c\r\n");
  t.exportWhereNumber(path().c_str(), "b", 0);
  EXPECT_EQ(out(), "");
  t.exportWhereText(path().c_str(), "c", "");
  EXPECT_EQ(out(), "long 1 c\r\n");
  EXPECT_EQ(t.takeError(), kNoError);
}

// The filter keeps rows whose text contains the value, byte for byte and case-sensitively. The
// column name itself is looked up whatever its case. The cell "b\0an" counts only up to its zero
// byte, so "an" does not match it.
TEST_F(Export, TextFilterMatchesBytesExactly) {
  StoredDb t;
  fixtures::addTable(t, "t", {{"name", TEXT}},
                     {{std::string("ann")},
                      {std::string("dan")},
                      {std::string("ANN")},
                      {std::string("")},
                      {std::string("b\0an", 4)}});
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"an", "ann\r\ndan\r\n"},
      {"", "ann\r\ndan\r\nANN\r\n\r\nb\r\n"},
      {"ANN", "ANN\r\n"},
      {"nn", "ann\r\n"},
      {"zzz", ""},
  };
  for (const auto& c : cases) {
    t.exportWhereText(path().c_str(), "NAME", c.value);
    EXPECT_EQ(t.takeError(), kNoError) << c.value;
    EXPECT_EQ(out(), c.expected) << c.value;
  }
}

// The comparison is double equality: 12 misses 12.000001, 0 matches -0.0, which is still written
// -0, and NaN equals nothing.
TEST_F(Export, NumberFilterIsExactEqualityAndNanMatchesNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  StoredDb t;
  fixtures::addTable(t, "t", {{"v", NUMBER}}, {{12.0}, {12.000001}, {-0.0}, {inf}, {-inf}, {nan}});
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {12, "12\r\n"}, {0, "-0\r\n"}, {inf, "+INF\r\n"}, {-inf, "-INF\r\n"}, {nan, ""}, {7, ""},
  };
  for (const auto& c : cases) {
    t.exportWhereNumber(path().c_str(), "v", c.value);
    EXPECT_EQ(t.takeError(), kNoError) << c.value;
    EXPECT_EQ(out(), c.expected) << c.value;
  }
}

// A lookup or type failure still leaves an empty file in place of the old content. An open in a
// missing folder creates no folder. With no current table, nothing is opened at all.
TEST_F(Export, AFailedLookupEmptiesTheFileAndAFailedOpenLeavesNoFile) {
  fixtures::writeFile(path(), "old content");
  d.selectTable("people");
  d.exportWhereText(path().c_str(), "zip", "a");
  EXPECT_EQ(d.takeError(), kColumnNotFound);
  EXPECT_EQ(out(), "");

  fixtures::writeFile(path(), "old content");
  d.exportWhereText(path().c_str(), "age", "a");
  EXPECT_EQ(d.takeError(), kWrongType);
  EXPECT_EQ(out(), "");
  d.exportWhereNumber(path().c_str(), "name", 1);
  EXPECT_EQ(d.takeError(), kWrongType);

  StoredDb odd;
  fixtures::addTable(odd, "t", {{"c", 2}}, {{std::string("x")}});
  odd.exportWhereText(path().c_str(), "c", "x");
  EXPECT_EQ(odd.takeError(), kWrongType);
  odd.exportWhereNumber(path().c_str(), "c", 0);
  EXPECT_EQ(odd.takeError(), kWrongType);

  d.exportAll(dir.file("no/such/folder/out.txt").c_str());
  EXPECT_EQ(d.takeError(), kCannotWrite);
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));

  StoredDb none;
  none.exportAll(dir.file("never.txt").c_str());
  EXPECT_EQ(none.takeError(), kNoCurrentTable);
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.txt")));
}

// arm makes the step-th counted file step fail with ENOSPC. Raising step until an export succeeds
// walks every step, and the 500-byte prefill makes the truncate a step too. The file must then
// hold exactly the export.
TEST_F(Export, EveryFailingStepIsReported) {
  d.selectTable("people");
  uint64_t step = 1;
  for (;; ++step) {
    fixtures::writeFile(path(), std::string(500, 'x'));  // longer than the export
    faultinject::arm(step, ENOSPC);
    d.exportAll(path().c_str());
    faultinject::disarm();
    if (d.takeError() == kNoError) break;
  }
  EXPECT_GE(step, 4u);  // create, write, truncate and close each failed in turn
  EXPECT_EQ(out(), "ann 12 Oslo\r\nbob 0.5 Bergen\r\ndan -3 \r\n");
}

// Shorter output over a longer file must cut the file to what was written.
TEST_F(Export, AFilterThatStopsEarlyCutsALongerOldFileToNothing) {
  fixtures::writeFile(path(), std::string(500, 'x'));
  d.selectTable("people");
  d.exportWhereText(path().c_str(), "age", "1");
  EXPECT_EQ(d.takeError(), kWrongType);
  EXPECT_EQ(out(), "");
  fixtures::writeFile(path(), std::string(500, 'x'));
  d.exportWhereText(path().c_str(), "name", "bo");
  EXPECT_EQ(out(), "bob 0.5 Bergen\r\n");
}

// The export works from the table without touching it: the image and the current table's address
// stay the same, even after currentForChange.
TEST_F(Export, LeavesTheDatabaseUnchanged) {
  d.selectTable("people");
  const std::string before = d.image();
  table* current = d.currentForChange();
  d.exportWhereText(path().c_str(), "name", "a");
  EXPECT_EQ(d.image(), before);
  EXPECT_EQ(d.currentTable(), current);
}

}  // namespace
