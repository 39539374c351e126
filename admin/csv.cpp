/*
 * Reads and writes CSV. CsvReader pulls bytes through its Read callback into one buffer that
 * peek() refills whenever it is used up, so a record may span any number of refills. readRecord()
 * turns bytes into one record's fields and counts lines. next() sits above it: it skips a leading
 * byte-order mark and holds back empty lines until a later record shows they are not trailing.
 * parseCsv() drives next() over a whole string, and the writing side quotes fields, guards
 * formulas and formats numbers that parseCsvNumber() reads back.
 */
#include "admin/csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace {
constexpr size_t kReadBlock = 64 * 1024;
}  // namespace

CsvReader::CsvReader(Read read, char delimiter)
    : read_(std::move(read)), delimiter_(delimiter), buf_(new char[kReadBlock]) {}

// A refill replaces the buffer's contents, which loses nothing because readRecord() copies each
// byte into its field as it goes. Once read_ returns 0 or less, ended_ keeps it from being called
// again and failed_ tells a failed read from the end.
int CsvReader::peek() {
  while (at_ == end_) {
    if (ended_) return -1;
    const int64_t n = read_(buf_.get(), kReadBlock);
    if (n <= 0) {
      ended_ = true;
      failed_ = n < 0;
      return -1;
    }
    at_ = 0;
    end_ = static_cast<size_t>(n);
  }
  return static_cast<unsigned char>(buf_[at_]);
}

int CsvReader::get() {
  const int c = peek();
  if (c >= 0) ++at_;
  return c;
}

CsvReader::Result CsvReader::readRecord(CsvRecord& record, std::string& error) {
  const auto lineError = [&error](size_t line, const char* what) {
    error = "line " + std::to_string(line) + ": " + what;
    return Result::kMalformed;
  };
  const int delimiter = static_cast<unsigned char>(delimiter_);
  const auto endsField = [delimiter](int c) {
    return c < 0 || c == delimiter || c == '\r' || c == '\n';
  };
  if (peek() < 0) return Result::kEnd;
  record.line = line_;
  record.fields.clear();
  for (;;) {  // one field per turn
    std::string field;
    if (peek() == '"') {
      get();
      const size_t openedOn = line_;
      for (;;) {
        const int c = get();
        if (c < 0) return lineError(openedOn, "a quoted field is never closed");
        // A doubled quote appends one quote: the second is consumed here, the first falls through
        // to the append below.
        if (c == '"') {
          if (peek() != '"') break;
          get();
        } else if (c == '\n') {
          ++line_;
        }
        field += static_cast<char>(c);
      }
      if (!endsField(peek())) return lineError(line_, "text follows a closing quote");
    } else {
      while (!endsField(peek())) {
        if (peek() == '"') return lineError(line_, "a quote inside an unquoted field");
        field += static_cast<char>(get());
      }
    }
    record.fields.push_back(std::move(field));
    if (peek() != delimiter) break;
    get();
  }
  if (peek() == '\r') get();
  if (peek() == '\n') get();
  ++line_;
  return Result::kRecord;
}

CsvReader::Result CsvReader::next(CsvRecord& record, std::string& error) {
  if (!started_) {
    started_ = true;
    // A UTF-8 byte-order mark, which spreadsheets put before the header, belongs to no field. The
    // first three bytes are gathered first: a pipe may hand them over one at a time.
    while (end_ < 3 && !ended_) {
      // Reads go straight into the buffer after what is already there, since peek() would stop
      // after the first nonempty read.
      const int64_t n = read_(buf_.get() + end_, kReadBlock - end_);
      if (n <= 0) {
        ended_ = true;
        failed_ = n < 0;
      } else {
        end_ += static_cast<size_t>(n);
      }
    }
    if (end_ >= 3 && std::string_view(buf_.get(), 3) == "\xEF\xBB\xBF") at_ = 3;
  }
  if (emptyLines_ > 0 && holding_) {
    --emptyLines_;
    record.line = emptyFrom_++;
    record.fields.assign(1, std::string());
    return Result::kRecord;
  }
  if (holding_) {
    holding_ = false;
    record = std::move(held_);
    return Result::kRecord;
  }
  for (;;) {
    // Only a record whose first byte is a line break counts as empty; a line holding just ""
    // starts with a quote, so it stays a record even at the end.
    const bool emptyLine = peek() == '\r' || peek() == '\n';
    CsvRecord read;
    const Result result = readRecord(read, error);
    if (failed_) return Result::kReadFailed;
    if (result == Result::kMalformed) return result;
    if (result == Result::kEnd) {
      emptyLines_ = 0;  // empty lines at the end are the end of the file, not records
      return result;
    }
    if (emptyLine) {
      if (emptyLines_++ == 0) emptyFrom_ = read.line;
      continue;
    }
    if (emptyLines_ == 0) {
      record = std::move(read);
      return Result::kRecord;
    }
    held_ = std::move(read);
    holding_ = true;
    return next(record, error);
  }
}

bool parseDelimiter(const std::string& given, char& delimiter) {
  if (given == "tab" || given == "\\t") {
    delimiter = '\t';
    return true;
  }
  if (given.size() != 1 || given[0] == '"' || given[0] == '\r' || given[0] == '\n') return false;
  delimiter = given[0];
  return true;
}

bool startsFormula(std::string_view field) {
  if (field.empty()) return false;
  switch (field[0]) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

void appendCsvField(std::string& out, std::string_view field, char delimiter, bool guard) {
  const bool formula = guard && startsFormula(field);
  const char special[] = {delimiter, '"', '\r', '\n'};
  if (!formula && field.find_first_of(std::string_view(special, 4)) == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  if (formula) out += '\'';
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
  // Without a format, to_chars gives the shortest text that reads back as the same double, such as
  // "0.1" for 0.1.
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
  // Both signs are taken off by hand and a negative value is negated afterwards, because
  // from_chars takes no leading plus; "-0" thus gives negative zero.
  if (p < end && (*p == '-' || *p == '+')) ++p;
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  // The whole field must be consumed, and an out-of-range text such as "1e999" sets an error code,
  // so both count as not a number.
  if (result.ec != std::errc() || result.ptr != end) return false;
  if (negative) value = -value;
  return true;
}

bool parseCsv(std::string_view text, std::vector<CsvRecord>& records, std::string& error,
              char delimiter) {
  CsvReader reader(
      [&text](char* buf, size_t n) {
        const size_t k = std::min(n, text.size());
        std::copy_n(text.data(), k, buf);
        text.remove_prefix(k);
        return static_cast<int64_t>(k);
      },
      delimiter);
  CsvRecord record;
  for (;;) {
    // Records are appended to what records already holds, and those read before a malformed one
    // stay in it when this returns false.
    switch (reader.next(record, error)) {
      case CsvReader::Result::kRecord:
        records.push_back(std::move(record));
        break;
      case CsvReader::Result::kEnd:
        return true;
      default:
        return false;
    }
  }
}
