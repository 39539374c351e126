// The library's messages: one sentence per failure, from the code and what the call was about.
#include "lib/messages.h"

#include <string>

#include "store/platform.h"
#include "tabstore/tabstore.h"

// Quotes the text and escapes a quote or backslash with a backslash, and each control byte or DEL
// as \x and two lowercase hex digits: a tab (0x09) becomes \x09. Bytes from 0x80 up pass
// unchanged.
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

namespace {

// Why a new name was refused: every name tabstore addresses is one word, not empty, and differs
// from its neighbours ignoring ASCII letter case.
std::string badName(const char* what, const std::string& name) {
  // "is taken" is the reason unless the name is empty or holds a space, tab, CR or LF. For
  // example, the name "a b" gives: the table name "a b" holds a space, and tabstore splits its
  // words at spaces.
  std::string why = "is taken (names are compared ignoring ASCII letter case)";
  if (name.empty()) {
    why = "is empty";
  } else if (name.find_first_of(" \t\r\n") != std::string::npos) {
    why = "holds a space, and tabstore splits its words at spaces";
  }
  return std::string(what) + " " + quoted(name) + " " + why;
}

// in and because give an empty string when their field is empty, so a message never ends in a
// dangling " in " or ": ".
std::string in(const About& about) { return about.path.empty() ? "" : " in " + about.path; }

std::string because(const About& about) { return about.reason.empty() ? "" : ": " + about.reason; }

}  // namespace

// Builds one sentence per code from what the call filled in `about`. Where a reason was given, it
// replaces the default wording for most codes, and any code not listed reads as "error" and its
// number.
std::string describe(int code, const About& a) {
  switch (code) {
    case TABSTORE_OK:
      return kNotAnError;
    case TABSTORE_INVALID_ARGUMENT:
      return a.reason.empty() ? "a required argument is missing or not valid" : a.reason;
    case TABSTORE_BAD_TABLE_NAME:
      return badName("the table name", a.table);
    case TABSTORE_NO_SUCH_TABLE_TO_REMOVE:
      return "there is no table " + quoted(a.table) + " to remove" + in(a);
    case TABSTORE_CANNOT_ADD_COLUMN:
      return "cannot add column " + quoted(a.column) + " to table " + quoted(a.table) +
             (a.reason.empty() ? ": a column is of type number or text, and a table has at most "
                                 "65535 columns"
                               : because(a));
    case TABSTORE_NO_SUCH_COLUMN_TO_REMOVE:
      return "table " + quoted(a.table) + " has no column " + quoted(a.column) + " to remove";
    case TABSTORE_COLUMN_NOT_FOUND:
      return "table " + quoted(a.table) + " has no column " + quoted(a.column);
    case TABSTORE_CANNOT_ADD_ROW:
      return "memory ran out" +
             (a.table.empty() ? std::string() : " changing table " + quoted(a.table));
    case TABSTORE_NO_SUCH_ROW_TO_REMOVE:
      // A negative row count leaves out the parenthesis. Row 5 of a table with 3 rows reads: table
      // "t" has no row 5 (it has 3 rows, from 0).
      return "table " + quoted(a.table) + " has no row " + std::to_string(a.row) +
             (a.rows >= 0 ? " (it has " + std::to_string(a.rows) + " rows, from 0)" : "");
    case TABSTORE_CANNOT_WRITE:
      return "cannot write " + (a.path.empty() ? std::string("the database") : a.path) +
             (a.reason.empty() ? "; the file holds the database as it was" : because(a));
    case TABSTORE_NOT_A_DATABASE:
      return (a.path.empty() ? std::string("the file") : a.path) +
             " is not a tabstore database, or is damaged" + because(a) +
             " (tabstore-admin check tells what is wrong, recover saves what is left)";
    case TABSTORE_CANNOT_OPEN:
      return "cannot open " + (a.path.empty() ? std::string("the database") : a.path) +
             (a.reason.empty() ? ": unable to read it" : because(a));
    case TABSTORE_NO_SUCH_TABLE:
      return "there is no table " + quoted(a.table) + in(a);
    case TABSTORE_NO_SUCH_COLUMN:
      return std::to_string(a.values) + " values for table " + quoted(a.table) + ", which has " +
             std::to_string(a.columns) + " columns";
    case TABSTORE_BAD_COLUMN_NAME:
      return badName("the column name", a.column) + " (table " + quoted(a.table) + ")";
    case TABSTORE_WRONG_TYPE:
      return a.reason.empty() ? "a value of the other type than column " + quoted(a.column) +
                                    " of table " + quoted(a.table)
                              : a.reason;
    case TABSTORE_BUSY:
      // A given reason replaces the sentence about the wait, which otherwise reports waitedMs as
      // the caller set it.
      return (a.path.empty() ? std::string("the database") : a.path) + " is locked" +
             (a.reason.empty()
                  ? " by another handle or program; gave up after waiting " +
                        std::to_string(a.waitedMs) + " ms (tabstore_busy_timeout sets the wait)"
                  : because(a));
    default:
      return "error " + std::to_string(code);
  }
}

// Opens the file again only to learn why it could not be opened. When that open succeeds, the
// result is empty, and callers test for that. The system error is cleared first so that the reason
// read afterwards comes from this open alone.
std::string whyUnopened(const std::string& path) {
  platform::clearSystemError();
  platform::File file;
  platform::FileInfo info;
  const platform::Fault fault = platform::openForRead(path.c_str(), file, info);
  if (fault == platform::Fault::kNone) return {};
  if (fault == platform::Fault::kNotRegular) {
    return "not a regular file (a folder, a FIFO or a device)";
  }
  // A failure that left no system reason gets a plain sentence instead.
  std::string reason = platform::lastSystemError().reason;
  return reason.empty() ? "unable to open it" : reason;
}
