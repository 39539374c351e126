/*
 * Tests the CSV reader and writer: records and line numbers from whole strings and from sources
 * that hand over one, two or many bytes at a time, the error for each kind of malformed input, a
 * failed read, delimiter parsing, and when fields are quoted or guarded as formulas.
 */
#include "admin/csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

// Every record of text, read through a source that hands over at most chunk bytes at a time.
std::vector<CsvRecord> readInChunks(std::string_view text, size_t chunk, char delimiter = ',') {
  // A chunk of 1 makes every peek() refill and makes next() gather a byte-order mark over three
  // reads.
  CsvReader reader(
      [&text, chunk](char* buf, size_t n) {
        const size_t k = std::min({n, chunk, text.size()});
        std::copy_n(text.data(), k, buf);
        text.remove_prefix(k);
        return static_cast<int64_t>(k);
      },
      delimiter);
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string error;
  CsvReader::Result result;
  while ((result = reader.next(record, error)) == CsvReader::Result::kRecord) {
    records.push_back(record);
  }
  EXPECT_EQ(result, CsvReader::Result::kEnd) << error;
  return records;
}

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

TEST(Csv, RecordsDoNotDependOnHowTheBytesArrive) {
  const struct {
    const char* what;
    std::string text;
    char delimiter;
    std::vector<Fields> records;
    std::vector<size_t> lines;
  } cases[] = {
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a,b\r\n1,2\r\n",
       ',',
       {{"a", "b"}, {"1", "2"}},
       {1, 2}},
      {"not quite a mark",
       "\xEF\xBB"
       "x\n",
       ',',
       {{"\xEF\xBB"
         "x"}},
       {1}},
      {"a mark alone", "\xEF\xBB\xBF", ',', {}, {}},
      {"empty lines inside are records, at the end not",
       "a\n\n\nb\n\r\n\n",
       ',',
       {{"a"}, {""}, {""}, {"b"}},
       {1, 2, 3, 4}},
      {"only empty lines", "\r\n\n\r\n", ',', {}, {}},
      {"semicolons", "a;\"b;c\";\"\"\r\n", ';', {{"a", "b;c", ""}}, {1}},
      {"tabs", "a\t\"b\tc\"\tx,y\n", '\t', {{"a", "b\tc", "x,y"}}, {1}},
      {"a lone CR ends a record", "a\rb\r", ',', {{"a"}, {"b"}}, {1, 2}},
      {"line numbers after a quoted line break",
       "\"x\ny\",1\n2,3\n",
       ',',
       {{"x\ny", "1"}, {"2", "3"}},
       {1, 3}},
  };
  // The chunk sizes cover a mark split over several reads and a buffer that takes the whole text
  // in one read.
  for (const auto& c : cases) {
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{1} << 20}) {
      const std::vector<CsvRecord> records = readInChunks(c.text, chunk, c.delimiter);
      ASSERT_EQ(records.size(), c.records.size()) << c.what << ", chunk " << chunk;
      for (size_t r = 0; r < records.size(); ++r) {
        EXPECT_EQ(records[r].fields, c.records[r]) << c.what << ", chunk " << chunk;
        EXPECT_EQ(records[r].line, c.lines[r]) << c.what << ", chunk " << chunk;
      }
    }
  }
}

TEST(Csv, AFailedReadIsNotTheEnd) {
  int calls = 0;
  CsvReader reader(
      [&calls](char* buf, size_t) -> int64_t {
        if (++calls > 1) return -1;
        buf[0] = 'a';
        buf[1] = '\n';
        return 2;
      },
      ',');
  CsvRecord record;
  std::string error;
  // The first next() gathers three bytes for the mark check: the first call gives two, the second
  // fails, so kReadFailed comes back although a whole record was read.
  EXPECT_EQ(reader.next(record, error), CsvReader::Result::kReadFailed);
}

TEST(Csv, FormulaCellsAreGuardedOnlyWhenAsked) {
  std::string out;
  for (const char* field : {"=1+2", "+1", "-2+3+cmd|' /C calc'!A0", "@SUM(A1)", "\tx", "\rx", "a=b",
                            " =1", "", "'quoted"}) {
    appendCsvField(out, field, ',', true);
    out += '|';
  }
  // Only the first byte decides: "a=b", " =1" and "'quoted" are written as they are, and an empty
  // field is no formula.
  EXPECT_EQ(
      out,
      "\"'=1+2\"|\"'+1\"|\"'-2+3+cmd|' /C calc'!A0\"|\"'@SUM(A1)\"|\"'\tx\"|\"'\rx\"|a=b| =1||"
      "'quoted|");
  out.clear();
  // Unguarded, a formula is quoted only for its comma; guarded, the single quote goes inside the
  // quotes and the field's own quotes are doubled.
  appendCsvField(out, "=1,2", ',', false);
  appendCsvField(out, "=\"x\"", ';', true);
  EXPECT_EQ(out, "\"=1,2\"\"'=\"\"x\"\"\"");
}

TEST(Csv, DelimitersAsPeopleTypeThem) {
  const struct {
    const char* given;
    bool ok;
    char delimiter;
  } cases[] = {{",", true, ','},   {";", true, ';'}, {"tab", true, '\t'}, {"\\t", true, '\t'},
               {"\t", true, '\t'}, {"|", true, '|'}, {"", false, 0},      {";;", false, 0},
               {"\"", false, 0},   {"\n", false, 0}, {"\r", false, 0},    {"\xC2\xA7", false, 0}};
  // A backslash followed by t, like "tab", gives a tab, and so does a real tab as a single byte;
  // other input longer than one byte is refused.
  for (const auto& c : cases) {
    char delimiter = 0;
    EXPECT_EQ(parseDelimiter(c.given, delimiter), c.ok) << c.given;
    if (c.ok) {
      EXPECT_EQ(delimiter, c.delimiter) << c.given;
    }
  }
}

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  std::string out;
  for (const char* field : {"plain", "a,b", "q\"q", "line\nbreak", "", " spaced "}) {
    appendCsvField(out, field);
    out += '|';
  }
  EXPECT_EQ(out, "plain|\"a,b\"|\"q\"\"q\"|\"line\nbreak\"|| spaced |");
  // With a semicolon delimiter a comma no longer forces quotes, while a semicolon does.
  out.clear();
  for (const char* field : {"a,b", "a;b", "1.5"}) {
    appendCsvField(out, field, ';');
    out += '|';
  }
  EXPECT_EQ(out, "a,b|\"a;b\"|1.5|");
}

}  // namespace
