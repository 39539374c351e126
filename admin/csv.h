// CSV as RFC 4180 describes it, with the delimiter a choice (a comma by default, a tab for TSV, a
// semicolon as some spreadsheets write it): records of fields separated by the delimiter, fields
// that hold the delimiter, a quote or a line break in double quotes with quotes doubled, records
// ending in CR LF (a lone LF or CR is read too).
#ifndef TABSTORE_ADMIN_CSV_H_
#define TABSTORE_ADMIN_CSV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct CsvRecord {
  size_t line = 0;  // the line the record begins on, from 1
  std::vector<std::string> fields;
};

// Reads records one at a time from bytes as they arrive (a file, a pipe), holding no more of the
// input than the record being read.
class CsvReader {
 public:
  // Fills up to n bytes of buf: how many it filled, 0 at the end of the input, -1 when reading
  // failed.
  using Read = std::function<int64_t(char* buf, size_t n)>;
  CsvReader(Read read, char delimiter);

  enum class Result { kRecord, kEnd, kMalformed, kReadFailed };
  // The next record. A byte-order mark at the start and empty lines at the end are not records.
  // Malformed input (a quote inside an unquoted field, text after a closing quote, a quoted field
  // never closed) gives kMalformed with error a sentence naming the line.
  Result next(CsvRecord& record, std::string& error);

 private:
  int peek();  // the next byte (0 to 255), or -1 at the end of the input or when reading failed
  int get();
  Result readRecord(CsvRecord& record, std::string& error);

  Read read_;
  char delimiter_;
  std::unique_ptr<char[]> buf_;
  size_t at_ = 0;
  size_t end_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
  size_t line_ = 1;
  // Empty lines seen but not yet given out: records of one empty field if a record follows them,
  // nothing if the input ends first.
  size_t emptyLines_ = 0;
  size_t emptyFrom_ = 0;  // the line of the first of them
  CsvRecord held_;        // the record after them, once read
  bool holding_ = false;
};

// The delimiter as a person gives it: one byte other than a quote or a line break, or "tab" or "\t"
// for a tab; false for anything else.
[[nodiscard]] bool parseDelimiter(const std::string& given, char& delimiter);
inline constexpr const char* kDelimiterRule =
    "--delimiter takes one character other than a quote or a line break (\"tab\" or \\t for a "
    "tab)";

// Whether a spreadsheet that opens the field runs it as a formula: it begins with =, +, -, @, a
// tab or a CR.
[[nodiscard]] bool startsFormula(std::string_view field);

// Appends one field, quoted when it holds the delimiter, a quote or a line break. With guard, a
// field that startsFormula() is written quoted behind a single quote ('), which spreadsheets show
// as text instead of running; the field then no longer reads back as it was.
void appendCsvField(std::string& out, std::string_view field, char delimiter = ',',
                    bool guard = false);

// A number as a field: the shortest text that reads back as the same double, or the infinity and
// NaN texts tabstore writes (+INF, -INF, +NAN, -NAN).
std::string csvNumber(double value);
// The number a whole field holds, in those forms or any decimal one; false for anything else.
bool parseCsvNumber(const std::string& field, double& value);

// Whole texts, for tests and small inputs: every record of text, or false with error.
bool parseCsv(std::string_view text, std::vector<CsvRecord>& records, std::string& error,
              char delimiter = ',');

#endif  // TABSTORE_ADMIN_CSV_H_
