/*
 * Tests for the three value-word functions: the kind of a word from its first byte, the longest
 * decimal prefix read as a double, and row indexes that wrap modulo 2^32. Each case table is
 * checked entry by entry, with the input streamed into the failure message.
 */
#include "cli/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// '~' and "\x7f" lie above ':' and are not numbers, while bytes from 0x80 up are negative as
// signed 8-bit values and so count as numbers.
TEST(ValueWords, KindComesFromTheFirstByte) {
  const struct {
    const char* word;
    bool number;
  } cases[] = {
      {"12", true},   {"-1", true},   {"+1", true},  {".5", true},    {"/x", true},
      {"#1", true},   {"\"a", true},  {"'a", true},  {"9abc", true},  {"\xe9t\xe9", true},
      {"\x80", true}, {":a", false},  {"=1", false}, {"<a", false},   {"abc", false},
      {"INF", false}, {"NAN", false}, {"~", false},  {"\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNumberWord(c.word), c.number) << c.word;
}

TEST(ValueWords, NumberParseTakesTheLongestDecimalPrefix) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"12", 12},
      {"-2.5", -2.5},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"1e", 1},
      {"1e+", 1},
      {"2.5e+x", 2.5},
      {"12abc", 12},
      {"7 Main Street", 7},
      {"1.2.3", 1.2},
      {"0x1A", 0},
      {"\t\n 42", 42},
      {"-", 0},
      {".", 0},
      {"/etc", 0},
      {"\xe9", 0},
      {"+INF", inf},
      {"-INF", -inf},
      {"-INFINITY", -inf},
      {"+inf", 0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"123456789e999999999999", inf},
      {"1e-400", 0},
      {"0.000000001e-999999999999", 0},
      {"0e999999", 0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},
      {"3.14159265358979323846264338327950288", 3.141592653589793},
  };
  for (const auto& c : cases) {
    const double got = parseNumber(c.text);
    EXPECT_EQ(got, c.value) << c.text;
    // EXPECT_EQ holds 0.0 == -0.0, so the sign bit is compared separately; this is what shows that
    // "-" gives +0 and not -0.
    EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
  }
  // NaN never equals itself, so the NaN forms are checked with isnan and their sign with signbit;
  // "-NANx" shows that bytes after NAN are ignored.
  const double nanPlus = parseNumber("+NAN");
  const double nanMinus = parseNumber("-NANx");
  EXPECT_TRUE(std::isnan(nanPlus));
  EXPECT_FALSE(std::signbit(nanPlus));
  EXPECT_TRUE(std::isnan(nanMinus));
  EXPECT_TRUE(std::signbit(nanMinus));
  // "-0" has to keep its sign, and only signbit can show that.
  EXPECT_TRUE(std::signbit(parseNumber("-0")));
}

TEST(ValueWords, RowIndexWrapsModulo32Bits) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0", 0},          {"7", 7},          {" +7x", 7},
      {"abc", 0},        {"", 0},           {"-1", 0xffffffffu},
      {"4294967296", 0}, {"4294967297", 1}, {"99999999999", static_cast<uint32_t>(99999999999ull)},
      {"1.9", 1},
  };
  // "-1" wraps to 0xffffffff, and "4294967297" becomes 4294967297 - 2^32 = 1; "1.9" stops at the
  // point, giving 1.
  for (const auto& c : cases) EXPECT_EQ(parseIndex(c.text), c.value) << c.text;
}

}  // namespace
