#include "store/check.h"

#include <cstring>
#include <unordered_map>
#include <utility>

#include "store/Db.h"
#include "store/coding.h"

namespace {

class Checker {
 public:
  Checker(const char* data, size_t size) : in_(data, size) {}

  CheckReport run() {
    if (!magic()) return std::move(report_);
    uint32_t ntables = 0;
    std::string claim;
    if (!count32(ntables, "the table count", "tables", claim)) return std::move(report_);
    names_.clear();
    for (uint32_t t = 0; t < ntables; ++t) {
      if (!table(t, claim)) return std::move(report_);
    }
    if (in_.remaining() > 0) {
      note(in_.offset(), std::to_string(in_.remaining()) +
                             " bytes follow the last table; they are ignored and dropped on save");
    }
    return std::move(report_);
  }

 private:
  void note(uint64_t at, std::string text) {
    if (report_.findings.size() < kMaxFindings) {
      report_.findings.push_back({at, std::move(text)});
    } else {
      ++report_.omitted;
    }
  }

  bool refuse(uint64_t at, std::string text) {
    report_.isDatabase = false;
    report_.findings.push_back({at, std::move(text)});
    return false;
  }

  // The data runs out inside a record: the first byte that cannot be read is the file's end.
  bool truncated(const std::string& what) {
    return refuse(in_.offset() + in_.remaining(), "the file ends inside " + what);
  }

  bool magic() {
    char bytes[kMagicSize + 1] = {};
    if (!in_.getBytes(bytes, kMagicSize)) {
      return refuse(0, "the file is shorter than the 18-byte database magic");
    }
    if (std::memcmp(bytes, kMagic, kMagicSize) == 0) return true;
    if (!equalsIgnoreCase(bytes, kMagic))
      return refuse(0, "the file does not begin with the magic");
    note(0, "the magic is in other letter case; it is written as \"" + std::string(kMagic) +
                "\" on save");
    return true;
  }

  // A count of records, and the words that say where it stands for a record that is cut short.
  // Its records are read until the data runs out rather than judged by the count, so that a cut
  // is reported where it is.
  bool count32(uint32_t& n, const std::string& what, const char* things, std::string& claim) {
    const uint64_t at = in_.offset();
    if (!in_.getFixed32(n)) return truncated(what);
    claim = "; " + what + " at offset " + std::to_string(at) + " claims " + std::to_string(n) +
            " " + things;
    return true;
  }

  static std::string record(const std::string& what, uint64_t at, const std::string& claim) {
    return what + ", which begins at offset " + std::to_string(at) + claim;
  }

  // A stored text, whole: zero bytes included.
  bool text(std::string& out, const std::string& what) {
    uint32_t len = 0;
    const uint64_t at = in_.offset();
    if (!in_.getFixed32(len)) return truncated(what);
    if (len > in_.remaining()) {
      return refuse(at, what + " claims " + std::to_string(len) + " bytes but only " +
                            std::to_string(in_.remaining()) + " follow");
    }
    out.resize(len);
    if (len > 0 && !in_.getBytes(out.data(), len)) return truncated(what);
    const size_t zero = out.find('\0');
    if (zero != std::string::npos) {
      out.resize(zero);
      note(at,
           what + " holds a zero byte after \"" + out + "\"; only the bytes before it are read");
    }
    return true;
  }

  // The names met so far at one level (the tables, or one table's columns), by their ASCII
  // letters folded to capitals, each with its first spelling.
  using Level = std::unordered_map<std::string, std::string>;

  // Reports a name that tabstore cannot address, or that an earlier one at its level shadows.
  void checkName(uint64_t at, const std::string& name, const std::string& what, Level& level) {
    if (name.empty() || name.find(' ') != std::string::npos) {
      note(at, what + " \"" + name + "\" cannot be written as one word on a tabstore command line");
    }
    std::string folded = name;
    for (char& c : folded) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const auto [earlier, added] = level.try_emplace(std::move(folded), name);
    if (!added) {
      note(at, what + " \"" + name + "\" equals \"" + earlier->second +
                   "\" ignoring letter case; tabstore reaches only the first");
    }
  }

  bool table(uint32_t t, const std::string& claim) {
    const std::string where = "table " + std::to_string(t);
    const uint64_t start = in_.offset();
    uint32_t tag = 0;
    if (!in_.getFixed32(tag)) return truncated(record(where, start, claim));
    std::string name;
    const uint64_t nameAt = in_.offset();
    if (!text(name, "the name of " + where)) return false;
    checkName(nameAt, name, "table", names_);
    const std::string label = "table \"" + name + "\"";

    const uint64_t countAt = in_.offset();
    uint16_t ncols = 0;
    if (!in_.getFixed16(ncols)) return truncated("the column count of " + label);
    const std::string columnClaim = "; the column count of " + label + " at offset " +
                                    std::to_string(countAt) + " claims " + std::to_string(ncols) +
                                    " columns";
    std::vector<uint32_t> types(ncols);
    Level columnNames;
    for (uint32_t c = 0; c < ncols; ++c) {
      const uint64_t at = in_.offset();
      std::string column;
      if (!in_.getFixed32(types[c])) {
        return truncated(record("column " + std::to_string(c) + " of " + label, at, columnClaim));
      }
      if (!text(column, "the name of column " + std::to_string(c) + " of " + label)) return false;
      checkName(at, column, "column of " + label, columnNames);
      if (types[c] != NUMBER && types[c] != TEXT) {
        note(at, "column \"" + column + "\" of " + label + " has type " + std::to_string(types[c]) +
                     ", neither number (0) nor text (1); it is read as text");
      }
    }

    uint32_t nrows = 0;
    std::string rowClaim;
    if (!count32(nrows, "the row count of " + label, "rows", rowClaim)) return false;
    for (uint32_t r = 0; r < nrows; ++r) {
      if (!row(label, r, types, rowClaim)) return false;
    }
    return true;
  }

  bool row(const std::string& label, uint32_t position, const std::vector<uint32_t>& types,
           const std::string& claim) {
    const std::string where = "row " + std::to_string(position) + " of " + label;
    const uint64_t at = in_.offset();
    const std::string whole = record(where, at, claim);
    uint32_t id = 0;
    uint32_t ncells = 0;
    std::string cellClaim;
    if (!in_.getFixed32(id)) return truncated(whole);
    if (!count32(ncells, "the cell count of " + where, "cells", cellClaim)) return false;
    if (id != position) {
      note(at, where + " has id " + std::to_string(id) + "; ids should be positions");
    }
    if (ncells != types.size()) {
      note(at, where + " has " + std::to_string(ncells) + " cells for " +
                   std::to_string(types.size()) + " columns");
    }
    for (uint32_t c = 0; c < ncells; ++c) {
      const uint64_t cellAt = in_.offset();
      const std::string cell = "cell " + std::to_string(c) + " of " + where;
      uint32_t type = 0;
      if (!in_.getFixed32(type)) return truncated(record(cell, cellAt, cellClaim));
      if (type == NUMBER) {
        double number = 0;
        if (!in_.getDouble(number)) return truncated(record(cell, cellAt, cellClaim));
      } else {
        std::string value;
        if (!text(value, "the text of " + cell)) return false;
      }
      if (c < types.size() && (type == NUMBER) != (types[c] == NUMBER)) {
        note(cellAt, cell + (type == NUMBER ? " is a number in a text column"
                                            : " is a text in a number column"));
      }
    }
    return true;
  }

  Reader in_;
  CheckReport report_;
  Level names_;
};

}  // namespace

CheckReport checkImage(const char* data, size_t size) { return Checker(data, size).run(); }
