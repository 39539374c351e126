#include "admin/csv.h"

#include <charconv>
#include <cmath>
#include <limits>

bool parseCsv(std::string_view text, std::vector<CsvRecord>& records, std::string& error) {
  // A UTF-8 byte-order mark, which spreadsheets put before the header, belongs to no field.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t line = 1;
  size_t i = 0;
  const size_t n = text.size();
  size_t kept = 0;  // records up to the last one that is not an empty line
  while (i < n) {
    const bool emptyLine = text[i] == '\r' || text[i] == '\n';
    CsvRecord record{line, {}};
    for (;;) {  // one field per turn
      std::string field;
      if (i < n && text[i] == '"') {
        const size_t openedOn = line;
        ++i;
        for (;;) {
          if (i >= n) {
            error = "line " + std::to_string(openedOn) + ": a quoted field is never closed";
            return false;
          }
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
        if (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          error = "line " + std::to_string(line) + ": text follows a closing quote";
          return false;
        }
      } else {
        while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          if (text[i] == '"') {
            error = "line " + std::to_string(line) + ": a quote inside an unquoted field";
            return false;
          }
          field += text[i++];
        }
      }
      record.fields.push_back(std::move(field));
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    if (i < n && text[i] == '\r') ++i;
    if (i < n && text[i] == '\n') ++i;
    ++line;
    records.push_back(std::move(record));
    if (!emptyLine) kept = records.size();
  }
  // Empty lines at the end are the end of the file, not records of one empty field.
  records.resize(kept);
  return true;
}

void appendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csvNumber(double value) {
  if (std::isinf(value)) return value > 0 ? "+INF" : "-INF";
  if (std::isnan(value)) return std::signbit(value) ? "-NAN" : "+NAN";
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

bool parseCsvNumber(const std::string& field, double& value) {
  const double inf = std::numeric_limits<double>::infinity();
  if (field == "+INF" || field == "-INF") {
    value = field[0] == '-' ? -inf : inf;
    return true;
  }
  if (field == "+NAN" || field == "-NAN") {
    value = std::copysign(std::numeric_limits<double>::quiet_NaN(), field[0] == '-' ? -1.0 : 1.0);
    return true;
  }
  const char* p = field.data();
  const char* end = p + field.size();
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != end) return false;
  if (negative) value = -value;
  return true;
}
