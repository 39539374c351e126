#include "admin/jsonl.h"

#include <utf8proc.h>

#include <cmath>

#include "admin/csv.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned prefix, unsigned char byte) {
  out += "\\u";
  out += kHex[(prefix >> 4) & 15];
  out += kHex[prefix & 15];
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// An ASCII byte, escaped where JSON requires it.
void appendAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        appendEscape(out, 0x00, c);
      } else {
        out += static_cast<char>(c);
      }
  }
}

// A byte from 0x80 to 0xFF as the character of its number, U+0080 to U+00FF, in UTF-8.
void appendLatin1(std::string& out, unsigned char c) {
  // For example, 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
  out += static_cast<char>(0xC0 | (c >> 6));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

bool parseTextEncoding(std::string_view word, TextEncoding& encoding) {
  if (word == "surrogateescape") {
    encoding = TextEncoding::kSurrogateEscape;
  } else if (word == "utf-8") {
    encoding = TextEncoding::kUtf8;
  } else if (word == "latin1") {
    encoding = TextEncoding::kLatin1;
  } else {
    return false;
  }
  return true;
}

bool appendJsonString(std::string& out, std::string_view text, TextEncoding encoding) {
  // Remembered so that a refusal can cut out back to its length before the opening quote.
  const size_t start = out.size();
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendAscii(out, c);
      ++i;
      continue;
    }
    // Latin1 never inspects UTF-8: each high byte is one character on its own.
    if (encoding == TextEncoding::kLatin1) {
      appendLatin1(out, c);
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // The bytes from i do not begin a valid UTF-8 character.
    if (n <= 0) {
      if (encoding == TextEncoding::kUtf8) {
        out.resize(start);
        return false;
      }
      // Only this one byte is escaped, and the loop retries from the next byte, so valid
      // characters after it are kept.
      appendEscape(out, 0xdc, c);
      ++i;
      continue;
    }
    // A valid character is copied unchanged, all n bytes.
    out.append(text.data() + i, static_cast<size_t>(n));
    i += static_cast<size_t>(n);
  }
  out += '"';
  return true;
}

void appendJsonString(std::string& out, std::string_view text) {
  (void)appendJsonString(out, text, TextEncoding::kSurrogateEscape);
}

void appendJsonNumber(std::string& out, double value) {
  if (std::isfinite(value)) {
    out += csvNumber(value);
  } else {
    out += '"';
    out += csvNumber(value);
    out += '"';
  }
}
