// The one reader of the file format: a validating pass over a whole file image (in memory, or
// read into memory as the pass reaches it; see Reader). It finds where each table, its columns and
// its rows are, tells whether the bytes are exactly what a save would write back, and hands what
// it finds to a sink (store/table_sink.h). A stored database (store/stored_db.h) builds its
// objects from it (the rows stay bytes, see table's RowArray), the one-shot runs their scan
// (store/file_scan.h); check (store/check.cpp) turns what it meets on the way into findings. A file
// that the scan refuses is not a database, and the scan says where and why: at the first byte that
// cannot be read, naming the record that the data runs out in.
//
// A sink has:
//   static constexpr bool kNotes;  // whether it wants notes about what load passes over
//   bool onTables(uint32_t n);       // the rest return false when memory runs out
//   bool onTable(uint32_t index, uint32_t tag, std::string_view name);
//   bool onColumns(uint32_t n);
//   bool onColumn(uint32_t index, uint32_t type, std::string_view name);
//   bool onRows(uint32_t n, uint64_t begin, uint64_t end, bool canonical);  // rows' bytes
//   void note(uint64_t offset, std::string text);  // called only when kNotes
// and, for the recovering mode, void onLoss(Loss) and void onRepair(uint64_t offset, std::string).
// A sink may also mark one row (MarksRow below): the scan then tells where that row begins and
// ends, and whether every row before it in its table has its position as id.
// A sink may also read the rows of a table as the scan checks them (ReadsRows below).
// Names reach the sink up to their first zero byte, as load keeps them. Counts that more records
// are claimed than the bytes left could hold are walked without the sink, so that nothing is
// allocated for them, until the data runs out.
#ifndef TABSTORE_STORE_SCAN_H_
#define TABSTORE_STORE_SCAN_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/HString.h"
#include "store/coding.h"
#include "store/format.h"
#include "store/row_walk.h"

// A sink that wants one row of one table marked: rowToMark(table) gives the row's index in that
// table, or none (any index at or past the table's count); onMark(begin, end, idsArePositions)
// is called after that table's rows, when the row is there.
template <typename Sink>
concept MarksRow = requires(Sink& sink, uint32_t index, uint64_t at, bool ids) {
  { sink.rowToMark(index) } -> std::convertible_to<uint32_t>;
  sink.onMark(at, at, ids);
};

// A sink that reads rows as the scan checks them (a select's): rowsWanted(), asked after a table's
// columns, says whether it wants that table's rows; onRowRun(begin, end, n, offset, limit,
// zeroFree) then gets all of them, in order, in runs of n whole rows that stand in memory in
// [begin, end), at offset in the file, with bytes readable up to limit, and zeroFree when no text
// of the run holds a zero byte. It returns false when memory runs out. Over a window of the file
// a row that the window ends inside is brought in whole, so that no row escapes the sink.
template <typename Sink>
concept ReadsRows = requires(Sink& sink, const char* p, uint32_t n, uint64_t at, bool zeroFree) {
  { sink.rowsWanted() } -> std::same_as<bool>;
  { sink.onRowRun(p, p, n, at, p, zeroFree) } -> std::same_as<bool>;
};

// A sink that reads rows and can take them from the parts of a parallel walk (store/row_walk.h):
// rowParts(n) gives one RowRunSink for each of n parts, in order, or null when it cannot have
// them; keepParts(k, rows) then says that the first k of them, rows rows in all, are kept, and the
// rows after them come to onRowRun as before.
template <typename Sink>
concept ReadsRowsInParts = ReadsRows<Sink> && requires(Sink& sink, uint32_t n) {
  { sink.rowParts(n) } -> std::same_as<RowRunSink* const*>;
  sink.keepParts(n, n);
};

template <typename Sink>
class Scanner {
 public:
  Scanner(Reader& in, Sink& sink) : in_(in), sink_(sink) {}
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // True when the image is a database. Otherwise failed() says why, or noMemory() that the sink
  // could not hold it.
  [[nodiscard]] bool run();
  // The recovering mode (store/salvage_reader.h): reads what a damaged image still holds whole and
  // tells the sink what it passes over, and why. False only when the sink runs out of memory.
  [[nodiscard]] bool recover();
  // Over a file read a block at a time, lets a large table's rows be checked on up to n threads
  // (store/row_walk.h); what is found is the same whatever n is.
  void useThreads(uint32_t n) { threads_ = n; }

  // Whether saving what was read gives back these very bytes: the magic in its own letter case,
  // no stored text with a zero byte in it, nothing after the last table.
  [[nodiscard]] bool canonical() const { return canonical_; }
  [[nodiscard]] bool noMemory() const { return noMemory_; }
  [[nodiscard]] uint64_t failedAt() const { return failedAt_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }

 private:
  // Names met so far at one level (the tables, or one table's columns), by their ASCII letters
  // folded to capitals, each with its first spelling.
  using Level = std::unordered_map<std::string, std::string>;

  bool refuse(uint64_t at, std::string text) {
    failedAt_ = at;
    failure_ = std::move(text);
    return false;
  }
  // The data runs out inside a record: the first byte that cannot be read is the file's end.
  bool truncated(const std::string& what) {
    return refuse(in_.offset() + in_.remaining(), "the file ends inside " + what);
  }
  bool outOfMemory() {
    noMemory_ = true;
    return false;
  }
  void note(uint64_t at, std::string text) {
    if constexpr (Sink::kNotes) sink_.note(at, std::move(text));
  }
  static std::string within(const std::string& what, uint64_t at, const std::string& claim) {
    return what + ", which begins at offset " + std::to_string(at) + claim;
  }
  static std::string claim(const std::string& count, uint64_t at, uint32_t n, const char* things) {
    return "; " + count + " at offset " + std::to_string(at) + " claims " + std::to_string(n) +
           " " + things;
  }
  std::string label() const { return "table \"" + name_ + "\""; }

  // A stored text, whole; what names it in messages and is only made when one is needed.
  template <typename What>
  bool text(std::string_view& out, const What& what);
  void checkName(uint64_t at, std::string_view name, const std::string& what, Level& level);
  bool table(uint32_t index, bool record, const std::string& tableClaim);
  bool columns(bool record);
  bool rows(bool record);
  // With kIds, the rows' ids are checked against their positions from id on: idsDiffer_ is set
  // where one differs.
  template <bool kIds = false>
  uint32_t wholeRows(uint32_t n, uint32_t id = 0);
  template <bool kIds>
  uint32_t schemaRows(const char*& p, const char* end, uint32_t n, uint64_t& zeros, uint32_t& ids,
                      uint32_t id) const;
  bool wholeRow(const char*& p, const char* end);
  // Passes the rows from the cursor that a parallel walk can check, up to most of them, the first
  // the row at position in its table, and returns how many; with ids, sets idsDiffer_ where an id
  // of them is not its position.
  uint32_t parallelRows(uint32_t most, uint32_t position, bool ids);
  bool rowInWindow();

  Reader& in_;
  Sink& sink_;
  bool canonical_ = true;
  bool zeroSeen_ = false;   // a text of the rows being read holds a zero byte
  bool idsDiffer_ = false;  // a row checked for it has an id other than its position
  bool noMemory_ = false;
  uint32_t threads_ = 1;
  // For a sink that reads rows: whether it reads the table's, up to where it has them, and whether
  // one escaped it (its memory ran out, or the window's).
  bool passing_ = false;
  uint64_t passedTo_ = 0;
  bool rowsMissed_ = false;
  uint64_t failedAt_ = 0;
  std::string failure_;
  // The table being read, for messages and notes.
  uint32_t tableIndex_ = 0;
  std::string name_;  // a copy: a view into a window would not outlive the window's next move
  std::vector<uint32_t> types_;  // its column types
  // Per column, 1 where the column holds numbers: what the fast row loop expects of each cell.
  std::vector<uint8_t> numberColumn_;
  Level tableNames_;
};

template <typename Sink>
bool Scanner<Sink>::run() {
  char magic[kMagicSize + 1] = {};
  if (!in_.getBytes(magic, kMagicSize)) {
    return refuse(0, "the file is shorter than the 18-byte database magic");
  }
  if (std::memcmp(magic, kMagic, kMagicSize) != 0) {
    if (!equalsIgnoreCase(magic, kMagic))
      return refuse(0, "the file does not begin with the magic");
    canonical_ = false;
    note(0, "the magic is in other letter case; it is written as \"" + std::string(kMagic) +
                "\" on save");
  }
  const uint64_t countAt = in_.offset();
  uint32_t n = 0;
  if (!in_.getFixed32(n)) return truncated("the table count");
  const std::string tableClaim = claim("the table count", countAt, n, "tables");
  const bool record = n * kMinTable <= in_.remaining();
  if (record && !sink_.onTables(n)) return outOfMemory();
  for (uint32_t t = 0; t < n; ++t) {
    if (!table(t, record, tableClaim)) return false;
  }
  if (in_.remaining() > 0) {
    canonical_ = false;
    note(in_.offset(), std::to_string(in_.remaining()) +
                           " bytes follow the last table; they are ignored and dropped on save");
  }
  return true;
}

template <typename Sink>
template <typename What>
bool Scanner<Sink>::text(std::string_view& out, const What& what) {
  const uint64_t at = in_.offset();
  uint32_t len = 0;
  if (!in_.getFixed32(len)) return truncated(what());
  const char* bytes = nullptr;
  if (!in_.getView(len, bytes)) {
    return refuse(at, what() + " claims " + std::to_string(len) + " bytes but only " +
                          std::to_string(in_.remaining()) + " follow");
  }
  out = std::string_view(bytes, len);
  if (holdsZero(bytes, len, in_.limit())) {
    canonical_ = false;
    zeroSeen_ = true;
    out = std::string_view(bytes, std::strlen(bytes));
    note(at, what() + " holds a zero byte after \"" + std::string(out) +
                 "\"; only the bytes before it are read");
  }
  return true;
}

template <typename Sink>
void Scanner<Sink>::checkName(uint64_t at, std::string_view name, const std::string& what,
                              Level& level) {
  if constexpr (Sink::kNotes) {
    const std::string spelled(name);
    if (name.empty() || name.find(' ') != std::string_view::npos) {
      note(at,
           what + " \"" + spelled + "\" cannot be written as one word on a tabstore command line");
    }
    std::string folded = spelled;
    for (char& c : folded) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const auto [earlier, added] = level.try_emplace(std::move(folded), spelled);
    if (!added) {
      note(at, what + " \"" + spelled + "\" equals \"" + earlier->second +
                   "\" ignoring letter case; tabstore reaches only the first");
    }
  }
}

template <typename Sink>
bool Scanner<Sink>::table(uint32_t index, bool record, const std::string& tableClaim) {
  tableIndex_ = index;
  const std::string where = "table " + std::to_string(index);
  const uint64_t start = in_.offset();
  uint32_t tag = 0;
  if (!in_.getFixed32(tag)) return truncated(within(where, start, tableClaim));
  const uint64_t nameAt = in_.offset();
  std::string_view name;
  if (!text(name, [&where] { return "the name of " + where; })) return false;
  name_.assign(name);
  checkName(nameAt, name, "table", tableNames_);
  if (record && !sink_.onTable(index, tag, name)) return outOfMemory();
  return columns(record) && rows(record);
}

template <typename Sink>
bool Scanner<Sink>::columns(bool record) {
  const uint64_t countAt = in_.offset();
  uint16_t n = 0;
  if (!in_.getFixed16(n)) return truncated("the column count of " + label());
  const std::string columnClaim = claim("the column count of " + label(), countAt, n, "columns");
  record = record && n * kMinColumn <= in_.remaining();
  if (record && !sink_.onColumns(n)) return outOfMemory();
  Level columnNames;
  // Grown a column at a time: a count that the file's bytes cannot hold takes no memory.
  types_.clear();
  numberColumn_.clear();
  for (uint32_t c = 0; c < n; ++c) {
    const uint64_t at = in_.offset();
    uint32_t type = 0;
    if (!in_.getFixed32(type)) {
      return truncated(within("column " + std::to_string(c) + " of " + label(), at, columnClaim));
    }
    std::string_view name;
    if (!text(name, [&] { return "the name of column " + std::to_string(c) + " of " + label(); })) {
      return false;
    }
    types_.push_back(type);
    numberColumn_.push_back(type == NUMBER ? 1 : 0);
    if constexpr (Sink::kNotes) {
      checkName(at, name, "column of " + label(), columnNames);
      if (type != 0 && type != 1) {
        note(at, "column \"" + std::string(name) + "\" of " + label() + " has type " +
                     std::to_string(type) +
                     ", neither number (0) nor text (1); it is read as text");
      }
    }
    if (record && !sink_.onColumn(c, type, name)) return outOfMemory();
  }
  return true;
}

// Steps over rows that follow the table's columns exactly (shapedRows, store/format.h): zeros
// collects the high bit of every zero byte met in a text, ids the differences of their ids from
// their positions. It returns how many it passed, p at the next.
template <typename Sink>
template <bool kIds>
uint32_t Scanner<Sink>::schemaRows(const char*& p, const char* end, uint32_t n, uint64_t& zeros,
                                   uint32_t& ids, uint32_t id) const {
  return shapedRows(p, end, n, numberColumn_.data(), static_cast<uint32_t>(numberColumn_.size()),
                    [&](const char* row, uint32_t r, uint64_t zero) {
                      zeros |= zero;
                      if constexpr (kIds) ids |= decodeFixed32(row) ^ (id + r);
                      return true;
                    });
}

// Steps over one row of any shape when it is whole; false, p unchanged, when it is not.
template <typename Sink>
bool Scanner<Sink>::wholeRow(const char*& p, const char* end) {
  uint64_t n = 0;
  bool zero = false;
  if (!rowExtent<ZeroText::kNote>(p, end, n, &zero)) return false;
  if (zero) canonical_ = false, zeroSeen_ = true;
  p += n;
  return true;
}

// Steps over the rows that are whole, the ones shaped as the table's columns in the fast loop and
// any other one by one, and returns how many it passed. A sink that reads rows gets them here.
template <typename Sink>
template <bool kIds>
uint32_t Scanner<Sink>::wholeRows(uint32_t n, uint32_t id) {
  const char* start = in_.position();
  const char* p = start;
  const char* end = in_.limit();
  uint64_t zeros = 0;
  uint32_t ids = 0;  // the bits in which some id differs from its row's position
  uint32_t r = 0;
  uint32_t handed = 0;  // rows before start
  // Moves the cursor to p, handing the rows from start on to a sink that reads them.
  const auto settle = [&] {
    if constexpr (kIds) {
      if (ids != 0) idsDiffer_ = true;
    }
    if ((zeros & kTopBits) != 0) canonical_ = false, zeroSeen_ = true;
    if constexpr (ReadsRows<Sink>) {
      if (passing_ && p != start) {
        const uint64_t at = in_.offset();
        if (at != passedTo_ || !sink_.onRowRun(start, p, r - handed, at, end, !zeroSeen_)) {
          rowsMissed_ = true;
          passing_ = false;
        }
        passedTo_ = at + static_cast<uint64_t>(p - start);
      }
    }
    (void)in_.skip(static_cast<size_t>(p - in_.position()));
    start = p;
    handed = r;
  };
  while (r < n) {
    r += schemaRows<kIds>(p, end, n - r, zeros, ids, id + r);
    if (r == n) break;
    const char* row = p;
    if (wholeRow(p, end)) {
      if constexpr (kIds) ids |= decodeFixed32(row) ^ (id + r);
      ++r;
      continue;
    }
    if constexpr (ReadsRows<Sink>) {
      if (passing_) {
        settle();
        if (rowInWindow()) {
          start = p = in_.position();
          end = in_.limit();
          continue;
        }
      }
    }
    break;
  }
  settle();
  return r;
}

template <typename Sink>
uint32_t Scanner<Sink>::parallelRows(uint32_t most, uint32_t position, bool ids) {
  if (threads_ < 2 || in_.source() == nullptr) return 0;
  RowWalk walk;
  walk.parts = rowWalkParts(in_.remaining(), threads_);
  // A few rows are not worth a thread; nor is a table whose rows the sink reads but cannot take in
  // parts.
  if (walk.parts < 2 || most < 2 * walk.parts) return 0;
  if constexpr (ReadsRows<Sink>) {
    if (passing_) {
      if constexpr (ReadsRowsInParts<Sink>) {
        walk.sinks = sink_.rowParts(walk.parts);
        if (walk.sinks == nullptr) return 0;
      } else {
        return 0;
      }
    }
  }
  walk.source = in_.source();
  walk.size = in_.size();
  walk.block = in_.block();
  walk.number = numberColumn_.data();
  walk.ncols = static_cast<uint32_t>(numberColumn_.size());
  const uint64_t begin = in_.offset();
  const RowsWalked done = walkRows(walk, begin, most, position);
  if constexpr (ReadsRowsInParts<Sink>) {
    if (walk.sinks != nullptr) {
      sink_.keepParts(done.partsKept, done.rows);
      passedTo_ = done.end;
    }
  }
  if (done.zero) canonical_ = false, zeroSeen_ = true;
  if (ids && !done.idsArePositions) idsDiffer_ = true;
  (void)in_.skip(static_cast<size_t>(done.end - begin));
  return done.rows;
}

// Brings the row at the cursor whole into the window, when the file holds it: true when it then
// stands between position() and limit().
template <typename Sink>
bool Scanner<Sink>::rowInWindow() {
  uint64_t need = 0;
  while (!rowExtent(in_.position(), in_.limit(), need)) {
    if (need > in_.remaining()) return false;
    // At least twice what stands there, so that a row of many cells is not read again per cell.
    const auto have = static_cast<uint64_t>(in_.limit() - in_.position());
    uint64_t want = need > 2 * have ? need : 2 * have;
    if (want > in_.remaining()) want = in_.remaining();
    if (!in_.fill(static_cast<size_t>(want))) return false;
  }
  return true;
}

template <typename Sink>
bool Scanner<Sink>::rows(bool record) {
  const uint64_t countAt = in_.offset();
  uint32_t n = 0;
  if (!in_.getFixed32(n)) return truncated("the row count of " + label());
  const uint64_t begin = in_.offset();
  zeroSeen_ = false;
  const auto rowClaim = [&] { return claim("the row count of " + label(), countAt, n, "rows"); };
  if constexpr (ReadsRows<Sink>) {
    static_assert(!Sink::kNotes, "rows are read in the tight loop, which notes pass by");
    passing_ = record && sink_.rowsWanted();
    passedTo_ = begin;
    rowsMissed_ = false;
  }
  // The rows go by in a tight loop while they are whole; the careful one below takes one row
  // where the tight loop stops (every row when notes are wanted): to say what is wrong with it, or,
  // over a window of the file, to read on where the bytes in memory end inside a row.
  //
  // A row to mark stops the tight loop where it begins and where it ends; the ids of the rows
  // before it are checked on the way.
  uint32_t mark = n;
  uint64_t markBegin = 0;
  uint64_t markEnd = 0;
  if constexpr (MarksRow<Sink>) {
    if (record) {
      const uint32_t wanted = sink_.rowToMark(tableIndex_);
      if (wanted < n) mark = wanted;
    }
    idsDiffer_ = false;
  }
  uint32_t r = 0;
  while (r < n) {
    uint32_t stop = n;
    if constexpr (MarksRow<Sink>) {
      if (r == mark) markBegin = in_.offset();
      if (mark < n && r == mark + 1) markEnd = in_.offset();
      if (r <= mark && mark < n) stop = r < mark ? mark : mark + 1;
    }
    if constexpr (!Sink::kNotes) {
      // Each stretch of rows that the fast loop takes, the ones before a marked row and the ones
      // after it, is first offered to the parallel walk.
      if (r == 0 || r == mark + 1) {
        r += parallelRows(stop - r, r, r < mark);
        if (r == stop) continue;
      }
      if constexpr (MarksRow<Sink>) {
        r += r < mark ? wholeRows<true>(stop - r, r) : wholeRows(stop - r);
      } else {
        r += wholeRows(n - r);
      }
      if (r == stop) continue;
    }
    const uint64_t at = in_.offset();
    const auto where = [&] { return "row " + std::to_string(r) + " of " + label(); };
    uint32_t id = 0;
    uint32_t ncells = 0;
    if (!in_.getFixed32(id)) return truncated(within(where(), at, rowClaim()));
    if constexpr (MarksRow<Sink>) {
      if (r < mark && id != r) idsDiffer_ = true;
    }
    const uint64_t cellCountAt = in_.offset();
    if (!in_.getFixed32(ncells)) return truncated("the cell count of " + where());
    if constexpr (Sink::kNotes) {
      if (id != r)
        note(at, where() + " has id " + std::to_string(id) + "; ids should be positions");
      if (ncells != types_.size()) {
        note(at, where() + " has " + std::to_string(ncells) + " cells for " +
                     std::to_string(types_.size()) + " columns");
      }
    }
    const auto cellClaim = [&] {
      return claim("the cell count of " + where(), cellCountAt, ncells, "cells");
    };
    for (uint32_t c = 0; c < ncells; ++c) {
      const uint64_t cellAt = in_.offset();
      const auto cell = [&] { return "cell " + std::to_string(c) + " of " + where(); };
      uint32_t type = 0;
      if (!in_.getFixed32(type)) return truncated(within(cell(), cellAt, cellClaim()));
      if (type == NUMBER) {
        if (!in_.skip(8)) return truncated(within(cell(), cellAt, cellClaim()));
      } else {
        std::string_view value;
        if (!text(value, [&] { return "the text of " + cell(); })) return false;
      }
      if constexpr (Sink::kNotes) {
        if (c < types_.size() && (type == NUMBER) != (types_[c] == NUMBER)) {
          note(cellAt, cell() + (type == NUMBER ? " is a number in a text column"
                                                : " is a text in a number column"));
        }
      }
    }
    ++r;
  }
  if constexpr (MarksRow<Sink>) {
    if (mark < n) {
      if (mark + 1 == n) markEnd = in_.offset();
      sink_.onMark(markBegin, markEnd, !idsDiffer_);
    }
  }
  if constexpr (ReadsRows<Sink>) {
    // A row that the careful loop took alone never reached the sink.
    if (passing_ && passedTo_ != in_.offset()) rowsMissed_ = true;
    passing_ = false;
    if (rowsMissed_) return outOfMemory();
  }
  if (record && !sink_.onRows(n, begin, in_.offset(), !zeroSeen_)) return outOfMemory();
  return true;
}

#endif  // TABSTORE_STORE_SCAN_H_
