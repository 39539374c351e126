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

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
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
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      appendEscape(out, 0xdc, c);
      ++i;
      continue;
    }
    out.append(text.data() + i, static_cast<size_t>(n));
    i += static_cast<size_t>(n);
  }
  out += '"';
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
