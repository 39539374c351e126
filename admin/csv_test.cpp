#include "admin/csv.h"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::string>;

TEST(Csv, ParsesQuotedFieldsAndBothLineEnds) {
  std::vector<CsvRecord> records;
  std::string error;
  ASSERT_TRUE(
      parseCsv("a,b\r\n\"x, y\",\"say \"\"hi\"\"\"\n\"two\nlines\",\r\n,\n", records, error))
      << error;
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].fields, (Fields{"a", "b"}));
  EXPECT_EQ(records[1].fields, (Fields{"x, y", "say \"hi\""}));
  EXPECT_EQ(records[2].fields, (Fields{"two\nlines", ""}));
  EXPECT_EQ(records[2].line, 3u);
  EXPECT_EQ(records[3].fields, (Fields{"", ""}));
  EXPECT_EQ(records[3].line, 5u);
}

TEST(Csv, MalformedInputNamesItsLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"a\nb\"c\n", "line 2: a quote inside an unquoted field"},
      {"a\n\"b\"c\n", "line 2: text follows a closing quote"},
      {"a\n\"open\n\n", "line 2: a quoted field is never closed"},
  };
  for (const auto& c : cases) {
    std::vector<CsvRecord> records;
    std::string error;
    EXPECT_FALSE(parseCsv(c.text, records, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  std::string out;
  for (const char* field : {"plain", "a,b", "q\"q", "line\nbreak", "", " spaced "}) {
    appendCsvField(out, field);
    out += '|';
  }
  EXPECT_EQ(out, "plain|\"a,b\"|\"q\"\"q\"|\"line\nbreak\"|| spaced |");
}

}  // namespace
