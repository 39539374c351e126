/*
 * Reads JSON lines back into members. Data flows from JsonlReader::next through readLine, which
 * gathers one LF-ended line from 64 KiB reads, to parseJsonLine. That function rejects non-UTF-8
 * text first and then runs a one-pass LineParser over the line. LineParser keeps a byte position
 * at_ and writes failures to the caller's error string as "byte K: ...". It accepts only a flat
 * object whose values are null, numbers or strings, and it turns string escapes into bytes
 * according to the TextEncoding.
 */
#include "admin/jsonl_reader.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "admin/common.h"

namespace {

// One read's worth of input; a line longer than this is assembled across several reads.
constexpr size_t kReadBlock = 64 * 1024;
constexpr char kHex[] = "0123456789ABCDEF";

// Four uppercase hex digits, highest first: 0xDCEB gives "DCEB". Callers take substr(2) to show a
// single byte as two digits.
std::string hex4(uint32_t v) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kHex[v & 15];
  return out;
}

// Standard UTF-8 encoding of one code point in one to four bytes; 0x1F600 takes the last branch
// and yields four bytes starting 0xF0.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a decimal number that a double cannot hold is too large rather than too small: the
// power of ten of its first significant digit, moved by its exponent, is 0 or more.
bool aboveOne(std::string_view number) {
  // Only called for tokens that number() has already matched against the JSON grammar, so the
  // exponent part holds only an optional sign and digits.
  const std::string_view mantissa = number.substr(0, number.find_first_of("eE"));
  const size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  // Gives the power of ten of the first nonzero digit. For "1e400" the first digit is at 0 and the
  // point is at 1, so power is 0. For "0.0001" the first digit is at 5 and the point at 1, so
  // power is -4.
  const int64_t power = first < point ? static_cast<int64_t>(point - first - 1)
                                      : -static_cast<int64_t>(first - point);
  int64_t exponent = 0;
  // Skips the 'e'. Without an exponent this lands past the end, leaving exponent at 0.
  size_t i = mantissa.size() + 1;
  const bool negative = i < number.size() && number[i] == '-';
  if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
  for (; i < number.size(); ++i) {
    // Capped at 2^40, so a huge exponent such as 1e99999999999999999999 cannot overflow the sum.
    exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), int64_t{1} << 40);
  }
  // For example, "1e400" gives 0 + 400 >= 0, which is too large. "0.0001e-2" gives -4 - 2 < 0,
  // which is too small.
  return power + (negative ? -exponent : exponent) >= 0;
}

// One line's object, read from its start to its end.
class LineParser {
 public:
  // Keeps line as a view and error as a reference: both must outlive the parser, which is meant
  // for one object() call.
  LineParser(std::string_view line, TextEncoding encoding, size_t maxMembers, std::string& error)
      : s_(line), encoding_(encoding), maxMembers_(maxMembers), error_(error) {}

  // Blanks (space, tab, CR, LF) are allowed around every token, so a CR left before the LF is
  // skipped here.
  bool object(std::vector<JsonMember>& members) {
    members.clear();
    skipBlanks();
    if (peek() != '{') {
      // An empty line or one of blanks only gets its own message, because at_ has reached the end.
      return fail(at_ == s_.size() ? "nothing but blanks"
                                   : "expected {: a line holds one JSON "
                                     "object, keyed by column name");
    }
    ++at_;
    skipBlanks();
    if (peek() == '}') {
      ++at_;
      return end();
    }
    for (;;) {
      if (peek() != '"') return fail("expected a key in double quotes");
      // Checked at the next key's quote, before that member is read, so an oversized line is
      // stopped without being stored.
      if (members.size() == maxMembers_) {
        return fail("more members than the table has columns (" + std::to_string(maxMembers_) +
                    ")");
      }
      JsonMember member;
      if (!string(member.key)) return false;
      skipBlanks();
      if (peek() != ':') return fail("expected : after the key \"" + shown(member.key) + "\"");
      ++at_;
      skipBlanks();
      if (!value(member.value, member.key)) return false;
      members.push_back(std::move(member));
      skipBlanks();
      if (peek() == ',') {
        ++at_;
        skipBlanks();
        continue;
      }
      if (peek() == '}') {
        ++at_;
        return end();
      }
      return fail("expected , or } after the value of \"" + shown(members.back().key) + "\"");
    }
  }

 private:
  // Returns -1 past the end, which no comparison with a character matches.
  int peek() const { return at_ < s_.size() ? static_cast<unsigned char>(s_[at_]) : -1; }

  bool fail(const std::string& what) { return failAt(at_, what); }
  bool failAt(size_t at, const std::string& what) {
    // Positions count from 1 for messages: a failure at at_ 5 reads "byte 6".
    error_ = "byte " + std::to_string(at + 1) + ": " + what;
    return false;
  }

  // A key as a message shows it: shortened, its control characters as escapes.
  static std::string shown(std::string_view bytes) { return displayUtf8(shortened(bytes)); }

  void skipBlanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) {
      ++at_;
    }
  }

  // Only blanks may follow the closing brace; anything else, such as a second object, fails.
  bool end() {
    skipBlanks();
    if (at_ != s_.size()) return fail("text follows the object's closing }");
    return true;
  }

  // start is kept so that messages about a rejected kind point at where the value begins, not
  // where scanning stopped.
  bool value(JsonValue& v, const std::string& key) {
    const size_t start = at_;
    const auto notACell = [&](const char* what) {
      return failAt(start, "the value of \"" + shown(key) + "\" is " + what +
                               "; a cell is a number, a string or null");
    };
    const int c = peek();
    if (c == '"') {
      v.kind = JsonValue::kString;
      return string(v.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = JsonValue::kNumber;
      return number(v.number, key);
    }
    // Literals are matched before the bracket checks, and true and false are recognised only to
    // name them in the error.
    if (literal("null")) {
      v.kind = JsonValue::kNull;
      return true;
    }
    if (literal("true")) return notACell("true");
    if (literal("false")) return notACell("false");
    // Arrays and objects are refused at their first character, so nesting of any depth is never
    // descended into.
    if (c == '[') return notACell("an array");
    if (c == '{') return notACell("an object");
    return fail("expected a value for \"" + shown(key) + "\"");
  }

  bool literal(std::string_view word) {
    // substr clamps at the end, so a short remainder simply fails to match.
    if (s_.substr(at_, word.size()) != word) return false;
    const size_t after = at_ + word.size();
    // A letter or digit right after the word, as in "nullx", means it is not the literal.
    if (after < s_.size() && isAsciiAlnum(s_[after])) return false;
    at_ = after;
    return true;
  }

  // A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(double& value, const std::string& key) {
    const size_t start = at_;
    const auto digits = [this] {
      const size_t from = at_;
      while (at_ < s_.size() && isDigit(s_[at_])) ++at_;
      return at_ > from;
    };
    const auto malformed = [&] {
      return failAt(start, "a number for \"" + shown(key) + "\" as JSON does not write one (" +
                               shortened(s_.substr(start, at_ + 1 - start)) + ")");
    };
    if (peek() == '-') ++at_;
    // A leading 0 may not be followed by another digit, so "01" is malformed while "0.5" and "0"
    // are allowed.
    if (peek() == '0') {
      ++at_;
      if (at_ < s_.size() && isDigit(s_[at_])) return malformed();
    } else if (!digits()) {
      return malformed();
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return malformed();
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return malformed();
    }
    // The grammar has already fixed the token's extent, and from_chars converts it to the nearest
    // double.
    const std::string_view token = s_.substr(start, at_ - start);
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    // Out of range covers overflow and underflow alike; aboveOne picks which of the two to report.
    if (result.ec == std::errc::result_out_of_range) {
      return failAt(start, "the number " + shortened(token) + " for \"" + shown(key) + "\" is " +
                               (aboveOne(token) ? "too large for a number (at most about 1.8e308)"
                                                : "too small for a number: it would read as 0"));
    }
    // The whole token must be consumed, so a partial parse is reported as malformed too.
    if (result.ec != std::errc() || result.ptr != token.data() + token.size()) return malformed();
    return true;
  }

  // A string, at its opening quote, as bytes in the encoding.
  bool string(std::string& out) {
    // opened is the quote's position, so an unclosed string is reported where it began.
    const size_t opened = at_++;
    out.clear();
    for (;;) {
      // Control bytes below 0x20 must be escaped in JSON; a raw tab or LF inside a string is
      // refused.
      if (at_ >= s_.size()) return failAt(opened, "a string is never closed");
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return fail("a control character (0x" + hex4(c).substr(2) +
                    ") in a string; JSON writes it as an escape");
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++at_;
      } else {
        // The line is valid UTF-8 (checked first): a whole character.
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s_.data() + at_),
                             static_cast<utf8proc_ssize_t>(s_.size() - at_), &cp);
        // For latin1, character() refuses any code point above 0xFF; other encodings copy its
        // UTF-8.
        if (!character(out, static_cast<uint32_t>(cp), at_)) return false;
        at_ += static_cast<size_t>(n);
      }
    }
  }

  // Four hex digits after \u, as a number; false (reported) when they are not.
  bool hexDigits(uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = peek();
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fail("\\u takes four hex digits");
      }
      value = value * 16 + digit;
      ++at_;
    }
    return true;
  }

  bool escape(std::string& out) {
    const size_t start = at_;
    ++at_;  // the backslash
    // The escape letter may be missing at the end of the line: peek gives -1, which falls into
    // default as a backslash that begins no escape.
    const int c = peek();
    ++at_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += static_cast<char>(c);
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        // Printable letters are shown as in "\x"; anything else gets a general message, so no raw
        // byte enters the text.
        return failAt(start,
                      c < 0x20 || c > 0x7e
                          ? std::string("a backslash that begins no JSON escape")
                          : "\\" + std::string(1, static_cast<char>(c)) + " is not a JSON escape");
    }
    uint32_t cp = 0;
    if (!hexDigits(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
      const size_t second = at_;
      at_ += 2;
      uint32_t low = 0;
      if (!hexDigits(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example, 0xD83D with 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        // The second escape is left unread, and the high surrogate goes on to surrogate() as a
        // lone one, reported at start.
        at_ = second;  // a lone high surrogate, then another escape
      }
    }
    // Unpaired surrogates are never encoded as UTF-8: surrogate() decides whether one stands for a
    // byte.
    if (cp >= 0xD800 && cp <= 0xDFFF) return surrogate(out, cp, start);
    return character(out, cp, start);
  }

  // A lone surrogate: a byte of its own in surrogateescape (U+DC80 to U+DCFF), no character else.
  bool surrogate(std::string& out, uint32_t cp, size_t at) {
    if (encoding_ == TextEncoding::kSurrogateEscape && cp >= 0xDC80 && cp <= 0xDCFF) {
      out += static_cast<char>(cp - 0xDC00);
      return true;
    }
    std::string why = "\\u" + hex4(cp) + " is a lone surrogate, which is no character";
    // Gives the hint only where the escape is one surrogateescape would have read.
    if (encoding_ == TextEncoding::kUtf8 && cp >= 0xDC80 && cp <= 0xDCFF) {
      why += " (--encoding surrogateescape reads \\uDC80 to \\uDCFF as bytes)";
    }
    return failAt(at, why);
  }

  // A character, written at byte at of the line.
  bool character(std::string& out, uint32_t cp, size_t at) {
    // For surrogateescape and utf-8, a character becomes its UTF-8 bytes; only latin1 narrows it
    // to a single byte.
    if (encoding_ != TextEncoding::kLatin1) {
      appendUtf8(out, cp);
      return true;
    }
    if (cp > 0xFF) {
      return failAt(at, "U+" + hex4(cp) +
                            " is beyond U+00FF: with --encoding latin1 every character " +
                            "is a byte");
    }
    out += static_cast<char>(cp);
    return true;
  }

  // s_ is the line being parsed, and at_ is the byte position within it, advanced by every step.
  std::string_view s_;
  TextEncoding encoding_;
  size_t maxMembers_;
  std::string& error_;
  size_t at_ = 0;
};

// Where text stops being UTF-8, or npos.
size_t firstNonUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // Gives the offset of the first byte that utf8proc cannot start a character at.
    if (n <= 0) return i;
    i += static_cast<size_t>(n);
  }
  return std::string_view::npos;
}

}  // namespace

std::string shortened(std::string_view text) {
  constexpr size_t kShown = 40;
  if (text.size() <= kShown) return std::string(text);
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool parseJsonLine(std::string_view line, TextEncoding encoding, std::vector<JsonMember>& members,
                   std::string& error, size_t maxMembers) {
  // Validates the whole line before parsing, so string() can take each utf8proc result there as a
  // whole character.
  if (const size_t bad = firstNonUtf8(line); bad != std::string_view::npos) {
    error = "byte " + std::to_string(bad + 1) + ": 0x" +
            hex4(static_cast<unsigned char>(line[bad])).substr(2) +
            " is not UTF-8, which JSON text is (a byte that is not is written as an escape)";
    return false;
  }
  // A fresh parser per line: its position and references live only for this call.
  return LineParser(line, encoding, maxMembers, error).object(members);
}

// Allocates the read buffer once and reuses it for every line.
JsonlReader::JsonlReader(Read read, TextEncoding encoding, size_t maxMembers)
    : read_(std::move(read)),
      encoding_(encoding),
      maxMembers_(maxMembers),
      buf_(new char[kReadBlock]) {}

bool JsonlReader::readLine() {
  line_.clear();
  bool any = false;
  for (;;) {
    // The buffer is used up, so it is refilled, unless the input has already ended.
    if (at_ == end_) {
      if (ended_) return any;
      // After the end or a failure, ended_ stops any later call of read_.
      const int64_t n = read_(buf_.get(), kReadBlock);
      if (n <= 0) {
        ended_ = true;
        // A failed read is remembered separately. next checks failed_ before the line, so any
        // part-line already gathered is not returned.
        failed_ = n < 0;
        return any;
      }
      at_ = 0;
      end_ = static_cast<size_t>(n);
    }
    any = true;
    const char* from = buf_.get() + at_;
    // If an LF is found, the line ends there and at_ moves past it. Otherwise the rest of the
    // buffer is appended and the loop reads again.
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - at_));
    if (lf != nullptr) {
      line_.append(from, lf);
      at_ += static_cast<size_t>(lf - from) + 1;
      return true;
    }
    // The line continues past this block, so the bytes are kept and the next read carries on.
    line_.append(from, end_ - at_);
    at_ = end_;
  }
}

JsonlReader::Result JsonlReader::next(JsonlRecord& record, std::string& error) {
  for (;;) {
    const bool got = readLine();
    // A failed read wins over a line already gathered.
    if (failed_) return Result::kReadFailed;
    if (!got) return Result::kEnd;
    // Every line is counted, blank ones too, so record.line matches the line in the file.
    ++lineNumber_;
    // A UTF-8 byte-order mark, which some editors put first, belongs to no line.
    if (lineNumber_ == 1 && line_.starts_with("\xEF\xBB\xBF")) line_.erase(0, 3);
    // Lines of only spaces, tabs and CRs are skipped without a record.
    if (line_.find_first_not_of(" \t\r") == std::string::npos) continue;
    record.line = lineNumber_;
    std::string what;
    if (!parseJsonLine(line_, encoding_, record.members, what, maxMembers_)) {
      error = "line " + std::to_string(lineNumber_) + ", " + what;
      return Result::kMalformed;
    }
    return Result::kRecord;
  }
}

bool parseJsonl(std::string_view text, TextEncoding encoding, std::vector<JsonlRecord>& records,
                std::string& error) {
  // text is captured by reference and shrunk as it is copied out, so the last read returns 0 and
  // ends the input.
  JsonlReader reader(
      [&text](char* buf, size_t n) {
        const size_t k = std::min(n, text.size());
        std::copy_n(text.data(), k, buf);
        text.remove_prefix(k);
        return static_cast<int64_t>(k);
      },
      encoding);
  JsonlRecord record;
  for (;;) {
    switch (reader.next(record, error)) {
      case JsonlReader::Result::kRecord:
        // record's members are moved out here, and parseJsonLine clears them before the next line
        // fills them.
        records.push_back(std::move(record));
        break;
      case JsonlReader::Result::kEnd:
        return true;
      default:
        return false;
    }
  }
}
