/*
 * Checks the JSON lines writer and reader against each other. Awkward texts written in each
 * encoding must read back to the same bytes. Strings and numbers from other writers must decode as
 * expected. Malformed lines must fail with the right position and reason. JsonlReader must handle
 * reads of any size, blank lines, a byte-order mark and failed reads.
 */
#include "admin/jsonl_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "admin/jsonl.h"

namespace {

constexpr TextEncoding kEncodings[] = {TextEncoding::kSurrogateEscape, TextEncoding::kUtf8,
                                       TextEncoding::kLatin1};

// Indexes kEncodingWords by the enum's value, which relies on both listing the encodings in the
// same order.
const char* nameOf(TextEncoding e) { return kEncodingWords[static_cast<size_t>(e)]; }

// The members of one line, or a failure with its message.
std::vector<JsonMember> members(std::string_view line, TextEncoding encoding,
                                std::string* error = nullptr) {
  std::vector<JsonMember> got;
  std::string why;
  const bool ok = parseJsonLine(line, encoding, got, why);
  // With an error pointer, the caller checks the message itself ("" on success). Without one, any
  // failure fails the test.
  if (error != nullptr) {
    *error = ok ? "" : why;
  } else {
    EXPECT_TRUE(ok) << line << ": " << why;
  }
  return got;
}

// Texts of every awkward shape: each byte alone, the bytes that are not UTF-8 in the places they
// are found, valid characters of every length, escapes written out as text, and a long one.
std::vector<std::string> awkwardTexts() {
  // Each case probes one edge: quotes, backslashes, escapes written out as plain text, valid
  // characters, cut or malformed sequences, and a byte-order mark inside a value.
  std::vector<std::string> texts = {
      "",
      " ",
      "  two  spaces ",
      "say \"hi\"",
      "back\\slash\\",
      "\\udc80 as six characters",
      "/slash/",
      "Z\xC3\xBCrich \xE6\x97\xA5 \xF0\x9F\x98\x80 \xE2\x80\xA8",
      "Zo\xEB",
      "\xE6\x97",
      "\xC3x",
      "\xED\xA0\x80",
      "\xC0\xAF",
      "\xF4\x90\x80\x80",
      "\xEF\xBB\xBF after a byte-order mark",
      "\xC3\xA9\xE9 both",
  };
  // Adds each byte from 1 to 255 alone, then all of them together in one text.
  for (int b = 1; b < 256; ++b) texts.emplace_back(1, static_cast<char>(b));
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  texts.push_back(all);
  std::string longText;
  while (longText.size() < 200000) longText += all + "\xE6\x97\xA5 \n";
  texts.push_back(longText);
  return texts;
}

// appendJsonString in utf-8 refuses exactly those texts that are not valid UTF-8, so it serves
// here as the check.
bool isValidUtf8(const std::string& text) {
  std::string out;
  return appendJsonString(out, text, TextEncoding::kUtf8);
}

TEST(JsonlReader, EveryEncodingReadsBackTheBytesItWrote) {
  for (const TextEncoding encoding : kEncodings) {
    for (const std::string& text : awkwardTexts()) {
      std::string line = "{";
      // Only utf-8 may refuse a text, only when the text is not UTF-8, and the line must be left
      // just as it was.
      if (!appendJsonString(line, text, encoding)) {
        EXPECT_EQ(encoding, TextEncoding::kUtf8);
        EXPECT_FALSE(isValidUtf8(text));
        EXPECT_EQ(line, "{") << "a refused text leaves nothing behind";
        continue;
      }
      line += ":";
      (void)appendJsonString(line, text, encoding);
      line += "}";
      const auto got = members(line, encoding);
      ASSERT_EQ(got.size(), 1u) << nameOf(encoding) << ": " << line.substr(0, 80);
      EXPECT_EQ(got[0].key, text) << nameOf(encoding);
      EXPECT_EQ(got[0].value.kind, JsonValue::kString);
      EXPECT_EQ(got[0].value.text, text) << nameOf(encoding) << ": " << line.substr(0, 80);
      // utf-8 and latin1 write no lone surrogate: any JSON reader takes every character.
      if (encoding != TextEncoding::kSurrogateEscape) {
        // Output from utf-8 and latin1 holds no lone surrogate, so even the strict utf-8 reader
        // must accept it.
        std::vector<JsonMember> strict;
        std::string why;
        EXPECT_TRUE(parseJsonLine(line, TextEncoding::kUtf8, strict, why)) << why;
      }
    }
  }
}

TEST(JsonlReader, EachEncodingWritesTextAsDocumented) {
  const struct {
    TextEncoding encoding;
    std::string text;
    const char* json;  // null: refused
  } cases[] = {
      {TextEncoding::kSurrogateEscape, "Zo\xEB", R"("Zo\udceb")"},
      {TextEncoding::kUtf8, "Zo\xEB", nullptr},
      {TextEncoding::kUtf8, "\xED\xA0\x80", nullptr},
      {TextEncoding::kLatin1, "Zo\xEB", "\"Zo\xC3\xAB\""},
      {TextEncoding::kUtf8, "Z\xC3\xBC", "\"Z\xC3\xBC\""},
      {TextEncoding::kLatin1, "Z\xC3\xBC", "\"Z\xC3\x83\xC2\xBC\""},
      {TextEncoding::kLatin1, "\x01\x7f\x80\xff", "\"\\u0001\x7f\xC2\x80\xC3\xBF\""},
  };
  for (const auto& c : cases) {
    // The "kept" prefix shows that writes append, and that a refusal leaves earlier content
    // intact.
    std::string out = "kept";
    const bool written = appendJsonString(out, c.text, c.encoding);
    EXPECT_EQ(written, c.json != nullptr) << nameOf(c.encoding) << " " << c.text;
    // In latin1, 0x80 becomes C2 80 and 0xFF becomes C3 BF: the top two bits go into the lead byte
    // and the low six into the second.
    EXPECT_EQ(out, c.json != nullptr ? "kept" + std::string(c.json) : "kept");
  }
}

TEST(JsonlReader, StringsFromOtherWritersAreReadInTheEncodingAsked) {
  const auto S = TextEncoding::kSurrogateEscape;
  const auto U = TextEncoding::kUtf8;
  const auto L = TextEncoding::kLatin1;
  const struct {
    TextEncoding encoding;
    const char* json;
    std::string bytes;  // empty with error set: refused
    const char* error = nullptr;
  } cases[] = {
      {S, R"("\u00e9\u00E9\/\b\f")", "\xC3\xA9\xC3\xA9/\b\f"},
      {U, R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {L, R"("\u00e9\u00ff\u0001")", "\xE9\xFF\x01"},
      {L, "\"\xC3\xA9\"", "\xE9"},
      {S, R"("\udc80\udcff")", "\x80\xFF"},
      // A high surrogate before \udcXX is a pair, never two bytes.
      {S, R"("\ud83d\udc80")", "\xF0\x9F\x92\x80"},
      {S, R"("\udcc3\udca9")", "\xC3\xA9"},
      {U, R"("\udceb")", "",
       "byte 2: \\uDCEB is a lone surrogate, which is no character "
       "(--encoding surrogateescape reads"},
      {S, R"("\udc7f")", "", "byte 2: \\uDC7F is a lone surrogate"},
      {S, R"("\ud800")", "", "\\uD800 is a lone surrogate"},
      {S, R"("\ud800\u0041")", "", "\\uD800 is a lone surrogate"},
      {L, R"("\udceb")", "", "is a lone surrogate"},
      {L, R"("\u0100")", "", "U+0100 is beyond U+00FF"},
      {L, "\"\xE6\x97\xA5\"", "", "U+65E5 is beyond U+00FF"},
      {S, R"("\x41")", "", "byte 2: \\x is not a JSON escape"},
      {S, R"("\u12")", "", "\\u takes four hex digits"},
      {S, "\"tab\there\"", "", "byte 5: a control character (0x09) in a string"},
  };
  for (const auto& c : cases) {
    // Each value sits after the 5-byte prefix {"k":, so the value's own first byte is byte 6 of
    // the line.
    const std::string line = std::string("{\"k\":") + c.json + "}";
    std::string error;
    const auto got = members(line, c.encoding, &error);
    if (c.error == nullptr) {
      ASSERT_EQ(error, "") << line;
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].value.text, c.bytes) << line;
    } else {
      // Positions count from the line's start: the value begins at byte 6.
      std::string want = c.error;
      // Expected positions are written relative to the value, so 5 is added. For example, "byte 2"
      // becomes "byte 7".
      if (want.starts_with("byte ")) {
        const size_t at = std::stoul(want.substr(5));
        want = "byte " + std::to_string(at + 5) + want.substr(want.find(':'));
      }
      EXPECT_NE(error.find(want), std::string::npos) << line << ": " << error;
    }
  }
}

// Compares raw bits, so -0.0 differs from 0.0 and every last bit of a double must round-trip.
uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

TEST(JsonlReader, NumbersReadBackBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,
                           -0.0,
                           0.1,
                           1.0 / 3,
                           -1.5e10,
                           1e300,
                           -1e-300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::lowest(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           9007199254740992.0,
                           9007199254740994.0,
                           9223372036854775808.0,
                           1.8446744073709552e19,
                           std::nextafter(1.0, 2.0),
                           std::nextafter(1e-300, inf)};
  for (const double v : values) {
    std::string line = "{\"n\":";
    appendJsonNumber(line, v);
    line += "}";
    const auto got = members(line, TextEncoding::kSurrogateEscape);
    ASSERT_EQ(got.size(), 1u) << line;
    ASSERT_EQ(got[0].value.kind, JsonValue::kNumber) << line;
    // The writer's shortest text must read back as the very same double.
    EXPECT_EQ(bitsOf(got[0].value.number), bitsOf(v)) << line;
  }
}

TEST(JsonlReader, NumbersAsOtherWritersWriteThemAreTheNearestDouble) {
  const struct {
    const char* json;
    double value;
  } cases[] = {
      {"1E2", 100.0},
      {"-0.0e0", -0.0},
      {"0.5e+1", 5.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      // Integers beyond 2^53 round to the nearest double, ties to even.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"18446744073709551615", 18446744073709551616.0},
      {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
      {"0e-99999", 0.0},
  };
  for (const auto& c : cases) {
    // These number forms are valid JSON that this writer does not produce: capital E, exponent
    // signs, and long integers.
    const auto got = members(std::string("{\"n\":") + c.json + "}", TextEncoding::kUtf8);
    ASSERT_EQ(got.size(), 1u) << c.json;
    EXPECT_EQ(bitsOf(got[0].value.number), bitsOf(c.value)) << c.json;
  }
}

TEST(JsonlReader, LinesThatAreNotARowAreRefusedWithWhereAndWhy) {
  // 100000 nested brackets must fail at the first '[' without descending into the nesting.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const struct {
    std::string line;
    const char* error;
  } cases[] = {
      {"[1,2]", "byte 1: expected {: a line holds one JSON object"},
      {"\"text\"", "byte 1: expected {"},
      {"{", "byte 2: expected a key in double quotes"},
      {"{\"a\":1", "byte 7: expected , or } after the value of \"a\""},
      {"{\"a\":1,}", "byte 8: expected a key in double quotes"},
      {"{'a':1}", "byte 2: expected a key in double quotes"},
      {"{\"a\" 1}", "byte 6: expected : after the key \"a\""},
      {"{\"a\":}", "byte 6: expected a value for \"a\""},
      {"{\"a\":nul}", "byte 6: expected a value for \"a\""},
      {"{\"a\":nullx}", "byte 6: expected a value for \"a\""},
      {"{\"a\":1} {}", "byte 9: text follows the object's closing }"},
      {"{\"a\":\"open}", "byte 6: a string is never closed"},
      {"{\"a\":true}", "byte 6: the value of \"a\" is true; a cell is a number, a string or null"},
      {"{\"a\":false}", "the value of \"a\" is false"},
      {"{\"a\":[1]}", "the value of \"a\" is an array"},
      {"{\"a\":{\"b\":1}}", "byte 6: the value of \"a\" is an object"},
      {deep, "byte 6: the value of \"a\" is an array"},
      {"{\"a\":01}", "byte 6: a number for \"a\" as JSON does not write one (01)"},
      {"{\"a\":+1}", "byte 6: expected a value for \"a\""},
      {"{\"a\":.5}", "expected a value for \"a\""},
      {"{\"a\":1.}", "a number for \"a\" as JSON does not write one (1.})"},
      {"{\"a\":1e}", "as JSON does not write one (1e})"},
      {"{\"a\":-}", "as JSON does not write one (-})"},
      {"{\"a\":NaN}", "expected a value for \"a\""},
      {"{\"a\":Infinity}", "expected a value for \"a\""},
      {"{\"a\":0x10}", "byte 7: expected , or } after the value of \"a\""},
      {"{\"a\":1e400}", "byte 6: the number 1e400 for \"a\" is too large for a number"},
      {"{\"a\":-1e309}", "the number -1e309 for \"a\" is too large"},
      {"{\"a\":" + std::string(400, '9') + "}", "too large for a number"},
      {"{\"a\":1e-400}",
       "the number 1e-400 for \"a\" is too small for a number: it would read as 0"},
      {"{\"a\":0." + std::string(400, '0') + "1}", "is too small for a number"},
      {"{\"a\":1e99999999999999999999}", "too large"},
      {"{\"a\":1e-99999999999999999999}", "too small"},
      {"{\"a\":\"x\xFFy\"}", "byte 8: 0xFF is not UTF-8, which JSON text is"},
      {"{\"\xED\xA0\x80\":1}", "byte 3: 0xED is not UTF-8"},
      {"{\"a\\u001b[31m\":true}", "the value of \"a\\x1b[31m\" is true"},
      {"", "nothing but blanks"},
  };
  for (const auto& c : cases) {
    std::string error;
    // Every case is read in surrogateescape; each expected text only needs to appear in the
    // message.
    members(c.line, TextEncoding::kSurrogateEscape, &error);
    EXPECT_NE(error.find(c.error), std::string::npos)
        << c.line.substr(0, 60) << "\n  gave: " << error << "\n  want: " << c.error;
  }
}

TEST(JsonlReader, ReadsLinesAsTheyArriveWithTheirNumbers) {
  // A byte-order mark, blank lines, CR LF, no LF at the end; a pipe's few bytes at a time.
  const std::string text =
      "\xEF\xBB\xBF{\"a\":1}\r\n\n  \t\r\n{ \"b\" : \"x\" , \"a\" : null }\n{}";
  // Reads of 1 byte, 3 bytes and more than the whole text split the mark, the CR LF and the lines
  // at every boundary.
  for (const size_t chunk : {size_t{1}, size_t{3}, size_t{1 << 20}}) {
    std::string_view rest = text;
    JsonlReader reader(
        [&rest, chunk](char* buf, size_t n) {
          // Never more than the reader asks for, the chunk size, or what is left.
          const size_t k = std::min({n, chunk, rest.size()});
          std::copy_n(rest.data(), k, buf);
          rest.remove_prefix(k);
          return static_cast<int64_t>(k);
        },
        TextEncoding::kSurrogateEscape);
    std::vector<JsonlRecord> records;
    JsonlRecord record;
    std::string error;
    JsonlReader::Result result;
    while ((result = reader.next(record, error)) == JsonlReader::Result::kRecord) {
      records.push_back(record);
    }
    // The loop ends on the first result that is not a record; here that must be the end, not an
    // error.
    ASSERT_EQ(result, JsonlReader::Result::kEnd) << error;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].line, 1u);
    EXPECT_EQ(records[1].line, 4u);
    EXPECT_EQ(records[2].line, 5u);
    ASSERT_EQ(records[1].members.size(), 2u);
    EXPECT_EQ(records[1].members[0].key, "b");
    EXPECT_EQ(records[1].members[1].value.kind, JsonValue::kNull);
    EXPECT_TRUE(records[2].members.empty());
  }
  std::vector<JsonlRecord> records;
  std::string error;
  // The fourth line's value opens an array at byte 6, so the whole text fails there after two good
  // records.
  EXPECT_FALSE(parseJsonl("{}\n\n{\"a\":1}\n{\"a\":[\n", TextEncoding::kUtf8, records, error));
  // The message must start with the line number followed by the byte position.
  EXPECT_EQ(error.substr(0, 16), "line 4, byte 6: ");
  // A read that fails is not the end.
  JsonlReader failing([](char*, size_t) { return int64_t{-1}; }, TextEncoding::kUtf8);
  JsonlRecord record;
  // A read of -1 must give kReadFailed, never kEnd, so a truncated input is not taken as complete.
  EXPECT_EQ(failing.next(record, error), JsonlReader::Result::kReadFailed);
}

}  // namespace
