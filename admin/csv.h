// RFC 4180 CSV: records of fields separated by commas, fields with commas, quotes or line breaks
// in double quotes with quotes doubled, records ending in CR LF (a lone LF is accepted too).
#ifndef TABSTORE_ADMIN_CSV_H_
#define TABSTORE_ADMIN_CSV_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct CsvRecord {
  size_t line;  // the line the record begins on, from 1
  std::vector<std::string> fields;
};

// Splits text into records. A byte-order mark at the start and empty lines at the end are not
// records. On malformed input (a quote inside an unquoted field, text after a
// closing quote, a quoted field never closed) returns false with a sentence naming the line.
bool parseCsv(std::string_view text, std::vector<CsvRecord>& records, std::string& error);

// Appends one field, quoted when it must be.
void appendCsvField(std::string& out, std::string_view field);

// A number as a field: the shortest text that reads back as the same double, or the infinity and
// NaN texts tabstore writes (+INF, -INF, +NAN, -NAN).
std::string csvNumber(double value);
// The number a whole field holds, in those forms or any decimal one; false for anything else.
bool parseCsvNumber(const std::string& field, double& value);

#endif  // TABSTORE_ADMIN_CSV_H_
