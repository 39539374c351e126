/*
 * Checks appendJsonString and appendJsonNumber against tables of inputs and the exact JSON text
 * expected for each. Every case gets a fresh output string, so each expectation covers exactly one
 * value's encoding.
 */
#include "admin/jsonl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(Jsonl, StringsKeepEveryByte) {
  const struct {
    const char* what;
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", "Ada", R"("Ada")"},
      {"escapes", "say \"hi\"\\\n\r\t", R"("say \"hi\"\\\n\r\t")"},
      {"other controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"valid UTF-8 as it is", "Z\xC3\xBCrich \xE6\x97\xA5 \xF0\x9F\x98\x80",
       "\"Z\xC3\xBCrich \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"a Latin-1 byte", "Zo\xEB", R"("Zo\udceb")"},
      {"a lone continuation byte", "a\x80z", R"("a\udc80z")"},
      {"a sequence cut short", "\xE6\x97", R"("\udce6\udc97")"},
      {"a cut sequence before ASCII", "\xC3x", R"("\udcc3x")"},
      {"an encoded surrogate", "\xED\xA0\x80", R"("\udced\udca0\udc80")"},
      {"an overlong slash", "\xC0\xAF", R"("\udcc0\udcaf")"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
      {"0xFF", "\xFF", R"("\udcff")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    // c.what names the failing case, since one test runs them all.
    EXPECT_EQ(out, c.json) << c.what;
  }
}

// Finite values are JSON numbers with as many digits as they need (0.1 stays 0.1, the largest
// double keeps 17) and an exponent like 1e+06. Infinities and NaNs, which JSON has no number for,
// become quoted strings keeping their sign.
TEST(Jsonl, NumbersAreJsonNumbersWhereJsonHasThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    const char* json;
  } cases[] = {
      {36, "36"},         {45.5, "45.5"},    {-0.0, "-0"},
      {1e6, "1e+06"},     {0.1, "0.1"},      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"}, {inf, "\"+INF\""}, {-inf, "\"-INF\""},
      {nan, "\"+NAN\""},  {-nan, "\"-NAN\""}};
  for (const auto& c : cases) {
    std::string out;
    appendJsonNumber(out, c.value);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
