// The salvage reader: the file reader (Scanner, store/scan.h) in its forgiving mode, for
// tabstore-admin recover: what a damaged image still holds whole, and where and why the rest is
// passed over. docs/recover.md explains the method; in short:
//
// - Records are read in file order, as tabstore writes them: a row's id is its position, it holds
//   one cell per column and each cell is of its column's type; every length and count is a claim
//   that the bytes after it must bear out. Counts only decide which record is tried first where
//   two could begin.
// - A table record is read on where what follows bears it out: its first row, or another table.
// - Where no record that may come next reads, the record read last is kept only if no record
//   that reads begins inside it or just after it (a damaged length in its last cell shows that
//   way); a table record due there is tried with one length or its column count taken from the
//   bytes; otherwise a search goes on byte by byte for the first place where records read again
//   (an anchor): a row of the current table whose id is within reach (the rows in between fit
//   into the bytes in between) and after which the next row, a table or the end begins, or a
//   table record whose names could be names and whose column types are number or text, borne out.
// - A search spends a bounded amount of work per byte it passes, so that reading stays linear in
//   the size of the file however its bytes are made.
#ifndef TABSTORE_STORE_SALVAGE_READER_H_
#define TABSTORE_STORE_SALVAGE_READER_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/HString.h"
#include "store/coding.h"
#include "store/format.h"
#include "store/recover.h"
#include "store/scan.h"

namespace salvage {

inline constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
// What a search takes for a name: 1 to this many bytes, none of them a control byte, a space or
// DEL. (A table record read where one is expected may have any name.)
inline constexpr uint32_t kNameGuess = 256;
// The work a search may spend on candidates that come to nothing (a step is a cell or a column
// looked at): this much per byte it passes, on top of kSpare and of kSparePerRowByte per byte of
// the smallest row of the current table, so that a row that is there is always looked at whole.
inline constexpr uint64_t kStepsPerByte = 16;
inline constexpr uint64_t kSpare = 1024;
inline constexpr uint64_t kSparePerRowByte = 64;

// A table record as read: its fields, and where its parts lie.
struct Head {
  uint64_t at = 0;  // where the record begins
  uint32_t tag = 0;
  std::string_view name;  // up to its first zero byte, as load keeps it
  std::vector<uint32_t> types;
  std::vector<std::string_view> names;
  uint64_t countAt = 0;   // where the row count stands
  bool hasCount = false;  // false: the file ends inside the row count
  uint32_t nrows = 0;
  uint64_t rowsAt = 0;           // where the rows begin (the row count's place when it is cut)
  uint64_t minRow = kRowHeader;  // the fewest bytes a row of these columns takes
  [[nodiscard]] uint32_t ncols() const { return static_cast<uint32_t>(types.size()); }
};

// Consecutive whole rows of one table.
struct Run {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint32_t rows = 0;
  bool zeroFree = true;  // no text of these rows holds a zero byte
};

inline bool nameByte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c > 0x20 && c != 0x7f;
}

template <typename Sink>
class SalvageReader {
 public:
  SalvageReader(const char* base, uint64_t size, Sink& sink)
      : base_(base), size_(size), sink_(sink) {}
  SalvageReader(const SalvageReader&) = delete;
  SalvageReader& operator=(const SalvageReader&) = delete;

  // False when the sink ran out of memory.
  bool fromStart();

 private:
  enum class Kind { kNothing, kRow, kTable, kEnd };
  struct Anchor {
    Kind kind = Kind::kNothing;
    uint64_t at = 0;
    uint32_t id = 0;  // a row's
  };

  [[nodiscard]] uint32_t u32(uint64_t at) const { return decodeFixed32(base_ + at); }
  [[nodiscard]] bool has(uint64_t at, uint64_t n) const { return at <= size_ && size_ - at >= n; }
  [[nodiscard]] std::string where(uint64_t at) const { return "at offset " + std::to_string(at); }
  [[nodiscard]] static std::string label(const Head& h) {
    return "table \"" + std::string(h.name) + "\"";
  }
  [[nodiscard]] std::string label() const { return label(cur_); }
  // Tables whose record was read: kept, dropped, and the current one.
  [[nodiscard]] uint32_t tablesSeen() const {
    return tablesKept_ + tablesDropped_ + (haveTable_ ? 1 : 0);
  }

  // One field of a table record taken from the bytes rather than as stored, to read past its
  // damage: the length of a name (field -1 the table's, c column c's) as given.
  struct Fix {
    int field;
    uint32_t length;
  };

  // Records, read without changing anything.
  bool text(uint64_t& at, std::string_view& out, bool strict, uint64_t& steps,
            const uint32_t* length = nullptr) const;
  bool readHead(uint64_t at, Head& h, bool strict, uint64_t& steps, uint64_t limit,
                const Fix* fix = nullptr) const;
  // A table record at at that reads, plausible and borne out, only with one of its name lengths or
  // its column count taken from the bytes; says what it took, or nothing when none does.
  std::string repairHead(uint64_t at, Head& h) const;
  // How many bytes from at on could be a name, up to kNameGuess.
  [[nodiscard]] uint32_t nameRun(uint64_t at) const {
    uint32_t n = 0;
    while (n < kNameGuess && has(at, n + 1) && nameByte(base_[at + n])) ++n;
    return n;
  }
  [[nodiscard]] bool plausible(const Head& h) const;
  [[nodiscard]] bool countPlausible(const Head& h) const {
    return h.hasCount && h.nrows <= (size_ - h.rowsAt) / h.minRow;
  }
  uint64_t fitRow(uint64_t at, const Head& h, uint32_t id, bool& zero, uint64_t& steps,
                  uint64_t limit, std::string* why) const;
  [[nodiscard]] bool rowBegins(uint64_t at, const Head& h, uint32_t id) const;
  // Whether a table record that a search would take begins at at, and after it its first row, the
  // end (for a table without rows) or, depth times over, another such table; for a table without
  // columns only the last.
  [[nodiscard]] bool tableBegins(uint64_t at, int depth) const;
  // Whether what follows a table record bears it out: its first row, or another table. A table
  // without columns is borne out only by a table after it: a text record followed by a number's
  // type reads as one, and its first row would be 8 bytes that zeros mimic. (The end of the file
  // bears out nothing: where a file is cut short, any record may be cut after any field.)
  [[nodiscard]] bool bornOut(const Head& h) const {
    if (!h.hasCount) return false;
    return (h.ncols() > 0 && rowBegins(h.rowsAt, h, 0)) || tableBegins(h.rowsAt, 1);
  }

  // Gives the columns of h the types of the cells of its first row where those differ and the row
  // fits only so, and what follows it begins where it ends: a damaged column type. Says what it
  // changed, or nothing.
  std::string retype(Head& h) const;

  // Reading in file order, and finding where to go on after damage.
  void flow(uint64_t pos);
  uint64_t resync(uint64_t e, const std::string& why);
  Anchor search(uint64_t from, uint64_t lostFrom, bool rows, uint64_t until);
  [[nodiscard]] bool rowFirst() const { return haveTable_ && countTrusted_ && p_ < cur_.nrows; }
  void startTable();
  void acceptRow(uint64_t at, uint64_t end, bool zero);
  void dropLastRow();
  void endTable(uint64_t at);
  void endOfFile();
  void emitTable();
  void lose(Loss loss);
  void repair(uint64_t at, std::string text) {
    if (ok_) sink_.onRepair(at, std::move(text));
  }
  [[nodiscard]] uint64_t minGap() const {
    return std::min<uint64_t>(haveTable_ ? cur_.minRow : kMinTable, kMinTable);
  }

  const char* base_;
  uint64_t size_;
  Sink& sink_;
  bool ok_ = true;
  uint32_t claimed_ = 0;  // the table count
  bool claimKnown_ = false;
  uint32_t tablesKept_ = 0;
  uint32_t tablesDropped_ = 0;
  bool tablesUnsure_ = false;  // whole tables may have been lost in a gap

  // The current table.
  bool haveTable_ = false;
  Head cur_;
  bool confirmed_ = false;     // what follows its record bears it out
  bool countTrusted_ = false;  // its row count is plausible and nothing contradicted it
  bool damaged_ = false;       // something of it was passed over
  uint32_t p_ = 0;             // the position of the next row
  bool lastWasRow_ = false;    // the last record read is a row, the last of runs_
  uint64_t lastRowAt_ = 0;
  std::vector<Run> runs_;

  Head next_;               // a table record being tried
  mutable Head probes_[2];  // ones looked at to bear another out
};

template <typename Sink>
bool SalvageReader<Sink>::text(uint64_t& at, std::string_view& out, bool strict, uint64_t& steps,
                               const uint32_t* length) const {
  if (!has(at, kTextLength)) return false;
  const uint32_t len = length != nullptr ? *length : u32(at);
  if (!has(at + kTextLength, len)) return false;
  const char* bytes = base_ + at + kTextLength;
  if (strict) {
    if (len == 0 || len > kNameGuess) return false;
    steps += len / 16;
    for (uint32_t i = 0; i < len; ++i) {
      if (!nameByte(bytes[i])) return false;
    }
  }
  out = std::string_view(bytes, len);
  if (!strict && holdsZero(bytes, len, base_ + size_)) out = std::string_view(bytes);
  at += kTextLength + len;
  return true;
}

// A table record at at: strictly, one that a search may take (names that could be names, column
// types number or text); otherwise any that reads. The file may end inside its row count.
template <typename Sink>
bool SalvageReader<Sink>::readHead(uint64_t at, Head& h, bool strict, uint64_t& steps,
                                   uint64_t limit, const Fix* fix) const {
  const auto fixed = [fix](int field) {
    return fix != nullptr && fix->field == field ? &fix->length : nullptr;
  };
  h.at = at;
  h.types.clear();
  h.names.clear();
  if (!has(at, 4)) return false;
  h.tag = u32(at);
  at += 4;
  if (!text(at, h.name, strict, steps, fixed(-1)) || !has(at, 2)) return false;
  const uint32_t ncols = decodeFixed16(base_ + at);
  at += 2;
  if (ncols * kMinColumn > size_ - at) return false;
  h.minRow = kRowHeader;
  for (uint32_t c = 0; c < ncols; ++c) {
    if (++steps > limit || !has(at, 4)) return false;
    const uint32_t type = u32(at);
    at += 4;
    std::string_view name;
    if ((strict && type != NUMBER && type != TEXT) ||
        !text(at, name, strict, steps, fixed(static_cast<int>(c)))) {
      return false;
    }
    h.types.push_back(type);
    h.names.push_back(name);
    h.minRow += type == NUMBER ? kNumberCell : kMinCell;
  }
  h.countAt = at;
  h.hasCount = has(at, 4);
  h.nrows = h.hasCount ? u32(at) : 0;
  h.rowsAt = h.hasCount ? at + 4 : at;
  return true;
}

template <typename Sink>
std::string SalvageReader<Sink>::repairHead(uint64_t at, Head& h) const {
  uint64_t steps = 0;
  const auto borneOut = [&](const Fix& fix) {
    return readHead(at, h, true, steps, kNone, &fix) && bornOut(h);
  };
  const auto where = [&] { return "of " + label(h) + " at offset " + std::to_string(at); };
  // The table's name: its length as the bytes that could be a name.
  for (uint32_t n = nameRun(at + 8); n > 0; --n) {
    if (borneOut({-1, n})) {
      return "the length of the name " + where() + " is damaged: the name is read as the " +
             std::to_string(n) + " bytes that could be one";
    }
  }
  // A column's name: the first column that does not read, or the one before it, whose name may
  // have ended too soon.
  uint64_t p = at + 4;
  std::string_view name;
  if (!text(p, name, true, steps) || !has(p, 2)) return {};
  const uint64_t columnsAt = p + 2;
  const uint32_t ncols = decodeFixed16(base_ + p);
  std::vector<uint64_t> nameAt;  // where each column's name length stands
  p = columnsAt;
  for (uint32_t c = 0; c < ncols && has(p, 8); ++c) {
    nameAt.push_back(p + 4);
    const uint32_t type = u32(p);
    p += 4;
    if ((type != NUMBER && type != TEXT) || !text(p, name, true, steps)) break;
  }
  for (size_t k = nameAt.size(); k-- > 0 && k + 2 >= nameAt.size();) {
    for (uint32_t n = nameRun(nameAt[k] + 4); n > 0; --n) {
      if (borneOut({static_cast<int>(k), n})) {
        return "the length of the name of column " + std::to_string(k) + " " + where() +
               " is damaged: the name is read as the " + std::to_string(n) +
               " bytes that could be one";
      }
    }
  }
  // The column count: as many column records as follow before the row count and the first row.
  h.at = at;
  h.tag = u32(at);
  p = at + 4;
  if (!text(p, h.name, true, steps)) return {};
  h.types.clear();
  h.names.clear();
  h.minRow = kRowHeader;
  for (p = columnsAt; h.ncols() < 0xffff;) {
    h.countAt = p;
    h.hasCount = has(p, 4);
    h.nrows = h.hasCount ? u32(p) : 0;
    h.rowsAt = p + 4;
    if (h.ncols() != ncols && bornOut(h)) {
      return "the column count " + where() + " is damaged: it is read as the " +
             std::to_string(h.ncols()) + " column records that follow";
    }
    if (!has(p, 8)) return {};
    const uint32_t type = u32(p);
    p += 4;
    if ((type != NUMBER && type != TEXT) || !text(p, name, true, steps)) return {};
    h.types.push_back(type);
    h.names.push_back(name);
    h.minRow += type == NUMBER ? kNumberCell : kMinCell;
  }
  return {};
}

template <typename Sink>
bool SalvageReader<Sink>::plausible(const Head& h) const {
  const auto name = [](std::string_view n) {
    return !n.empty() && n.size() <= kNameGuess && std::all_of(n.begin(), n.end(), nameByte);
  };
  if (!name(h.name)) return false;
  for (uint32_t c = 0; c < h.ncols(); ++c) {
    if ((h.types[c] != NUMBER && h.types[c] != TEXT) || !name(h.names[c])) return false;
  }
  return true;
}

// Where the row at at ends when it fits table h (id id, one cell per column, each of its column's
// type, every length within the file); kNone when it does not, why then saying what is wrong when
// it is asked for. zero tells whether a text of the row holds a zero byte.
template <typename Sink>
uint64_t SalvageReader<Sink>::fitRow(uint64_t at, const Head& h, uint32_t id, bool& zero,
                                     uint64_t& steps, uint64_t limit, std::string* why) const {
  const uint64_t start = at;
  const auto fail = [&](const std::string& text) {
    if (why != nullptr) *why = text;
    return kNone;
  };
  const auto row = [&] {
    return "row " + std::to_string(id) + " of " + label(h) + " " + where(start);
  };
  zero = false;
  if (!has(at, kRowHeader)) return fail("the file ends inside " + row() + " in its header");
  if (u32(at) != id) {
    return fail(row() + " has id " + std::to_string(u32(at)) + " where its position belongs");
  }
  const uint32_t ncells = u32(at + 4);
  if (ncells != h.ncols()) {
    return fail(row() + " claims " + std::to_string(ncells) + " cells for " +
                std::to_string(h.ncols()) + " columns");
  }
  at += kRowHeader;
  for (uint32_t c = 0; c < ncells; ++c) {
    if (++steps > limit) return kNone;
    const auto cell = [&] { return "cell " + std::to_string(c) + " of " + row(); };
    if (!has(at, 4)) return fail("the file ends inside " + cell());
    const uint32_t type = u32(at);
    if (type != h.types[c]) {
      return fail(cell() + " has type " + std::to_string(type) + " in a column of type " +
                  std::to_string(h.types[c]));
    }
    at += 4;
    if (type == NUMBER) {
      if (!has(at, 8)) return fail("the file ends inside " + cell());
      at += 8;
      continue;
    }
    if (!has(at, kTextLength)) return fail("the file ends inside " + cell());
    const uint32_t len = u32(at);
    at += kTextLength;
    if (!has(at, len)) {
      return fail("the text of " + cell() + " claims " + std::to_string(len) + " bytes but only " +
                  std::to_string(size_ - at) + " follow");
    }
    if (holdsZero(base_ + at, len, base_ + size_)) zero = true;
    at += len;
  }
  return at;
}

// Whether a row of table h with this id begins at at, as far as its header and first cell's type
// tell.
template <typename Sink>
bool SalvageReader<Sink>::rowBegins(uint64_t at, const Head& h, uint32_t id) const {
  if (!has(at, kRowHeader) || u32(at) != id || u32(at + 4) != h.ncols()) return false;
  return h.ncols() == 0 || (has(at + kRowHeader, 4) && u32(at + kRowHeader) == h.types[0]);
}

template <typename Sink>
bool SalvageReader<Sink>::tableBegins(uint64_t at, int depth) const {
  Head& h = probes_[depth & 1];
  uint64_t steps = 0;
  if (!readHead(at, h, true, steps, 4 * kSpare) || !h.hasCount) return false;
  if (h.ncols() > 0 && (rowBegins(h.rowsAt, h, 0) || (h.rowsAt == size_ && h.nrows == 0))) {
    return true;
  }
  return depth > 0 && tableBegins(h.rowsAt, depth - 1);
}

template <typename Sink>
std::string SalvageReader<Sink>::retype(Head& h) const {
  const uint32_t ncols = h.ncols();
  if (!h.hasCount || !has(h.rowsAt, kRowHeader) || u32(h.rowsAt) != 0 ||
      u32(h.rowsAt + 4) != ncols) {
    return {};
  }
  bool zero = false;
  uint64_t steps = 0;
  if (fitRow(h.rowsAt, h, 0, zero, steps, kNone, nullptr) != kNone) return {};
  // The cells' own types, each number or text, and the row then whole.
  std::vector<uint32_t> was = h.types;
  uint64_t at = h.rowsAt + kRowHeader;
  for (uint32_t c = 0; c < ncols && has(at, 4); ++c) {
    const uint32_t type = u32(at);
    if (type != NUMBER && type != TEXT) break;
    h.types[c] = type;
    at += 4;
    if (type == NUMBER) {
      at += 8;
    } else if (has(at, kTextLength)) {
      at += kTextLength + u32(at);
    } else {
      break;
    }
  }
  // Row 1 must fit the new types too (a damaged cell type in row 0 would fit it, and not row 1),
  // or a table or the end follow row 0.
  const uint64_t end = fitRow(h.rowsAt, h, 0, zero, steps, kNone, nullptr);
  if (end == kNone || !(end == size_ || fitRow(end, h, 1, zero, steps, kNone, nullptr) != kNone ||
                        tableBegins(end, 1))) {
    h.types = std::move(was);
    return {};
  }
  std::string said;
  for (uint32_t c = 0; c < ncols; ++c) {
    if (h.types[c] == was[c]) continue;
    said += (said.empty() ? "" : "; ") + std::string("column \"") + std::string(h.names[c]) +
            "\" of " + label(h) + " has type " + std::to_string(was[c]) +
            " where its first rows hold " + (h.types[c] == NUMBER ? "numbers" : "texts");
  }
  h.minRow = kRowHeader;
  for (const uint32_t type : h.types) h.minRow += type == NUMBER ? kNumberCell : kMinCell;
  return said;
}

template <typename Sink>
bool SalvageReader<Sink>::fromStart() {
  // Without the magic and the table count there is nothing to tell a table record by.
  if (size_ < kFileHeader) return ok_;
  char magic[kMagicSize + 1] = {};
  std::memcpy(magic, base_, kMagicSize);
  const bool magicWhole = equalsIgnoreCase(magic, kMagic);
  claimed_ = u32(kMagicSize);
  claimKnown_ = magicWhole;
  if (!magicWhole) {
    // A file that does not begin as a database is taken for one only when a table record that a
    // search would take begins right after the place of the magic and the table count.
    uint64_t steps = 0;
    if (!readHead(kFileHeader, next_, true, steps, kNone) || !bornOut(next_)) return ok_;
    repair(0, "the magic is damaged (the file does not begin \"" + std::string(kMagic) +
                  "\"); the table record after it reads whole");
  }
  flow(kFileHeader);
  return ok_;
}

template <typename Sink>
void SalvageReader<Sink>::flow(uint64_t pos) {
  while (ok_ && pos < size_) {
    // A row where the row count says one follows; otherwise a table record first.
    const bool rowFirst = this->rowFirst();
    std::string rowWhy;
    const auto tryRow = [&] {
      if (!haveTable_) return false;
      bool zero = false;
      uint64_t steps = 0;
      const uint64_t end = fitRow(pos, cur_, p_, zero, steps, kNone, &rowWhy);
      if (end == kNone) return false;
      acceptRow(pos, end, zero);
      pos = end;
      return true;
    };
    const auto tryTable = [&] {
      // A table record is read on only where what follows it bears it out (see resync for one
      // that is damaged, or whose rows are).
      uint64_t steps = 0;
      if (!readHead(pos, next_, false, steps, kNone)) return false;
      const std::string retyped = retype(next_);
      if (!bornOut(next_)) return false;
      if (!retyped.empty()) repair(pos, retyped);
      endTable(pos);
      std::swap(cur_, next_);
      startTable();
      pos = cur_.rowsAt;
      return true;
    };
    if (rowFirst ? (tryRow() || tryTable()) : (tryTable() || tryRow())) continue;
    std::string why;
    if (haveTable_ && !cur_.hasCount) {
      why = "the file ends inside the row count of " + label();
    } else if (rowFirst || (haveTable_ && !countTrusted_)) {
      why = rowWhy;
    } else if (claimKnown_ && tablesSeen() >= claimed_) {
      why = "what follows the last table " + where(pos) + " reads neither as a table record nor " +
            "as a row";
    } else {
      why = "no table record begins " + where(pos);
    }
    pos = resync(pos, why);
  }
  if (ok_) endOfFile();
}

template <typename Sink>
void SalvageReader<Sink>::startTable() {
  haveTable_ = true;
  confirmed_ = bornOut(cur_);
  countTrusted_ = countPlausible(cur_);
  damaged_ = false;
  p_ = 0;
  lastWasRow_ = false;
  runs_.clear();
}

template <typename Sink>
void SalvageReader<Sink>::acceptRow(uint64_t at, uint64_t end, bool zero) {
  if (!runs_.empty() && runs_.back().end == at) {
    Run& run = runs_.back();
    run.end = end;
    ++run.rows;
    run.zeroFree = run.zeroFree && !zero;
  } else {
    runs_.push_back({at, end, 1, !zero});
  }
  if (p_ >= cur_.nrows) countTrusted_ = false;
  ++p_;
  confirmed_ = true;
  lastWasRow_ = true;
  lastRowAt_ = at;
}

// Takes back the last row read: the run it ends is cut before it.
template <typename Sink>
void SalvageReader<Sink>::dropLastRow() {
  Run& run = runs_.back();
  run.end = lastRowAt_;
  if (--run.rows == 0) runs_.pop_back();
  --p_;
  lastWasRow_ = false;
}

// Where reading goes on after the record that should begin at e did not read (why says what was
// found). First, whether the record read last ends where it says: a place near e where records
// read again contradicts it, and it goes. Then, where a table record belongs, whether it reads
// with one length or its column count taken from the bytes. Otherwise the search goes on to the
// first anchor, the loss is reported, and the anchor's place returned.
template <typename Sink>
uint64_t SalvageReader<Sink>::resync(uint64_t e, const std::string& why) {
  const bool pendingRow = haveTable_ && lastWasRow_;
  const bool pendingHead = haveTable_ && !lastWasRow_ && p_ == 0 && e == cur_.rowsAt;
  uint64_t from = e + 1;
  uint64_t lostFrom = e;
  if (pendingRow) {
    from = lastRowAt_ + 1;
    lostFrom = lastRowAt_;
  } else if (pendingHead) {
    from = cur_.at + 1;
  }
  // Nothing lost between the record read last and e can be smaller than this.
  const uint64_t near = std::min(size_, e + minGap());
  Anchor a;
  if (pendingRow || pendingHead) {
    a = search(from, lostFrom, haveTable_, near);
    if (a.kind == Kind::kEnd) a.kind = Kind::kNothing;  // the end contradicts nothing
  }
  Loss loss;
  loss.begin = e;
  loss.why = why;
  if (a.kind != Kind::kNothing && pendingRow) {
    loss.begin = lastRowAt_;
    dropLastRow();
    loss.why += "; row " + std::to_string(p_) + " before it goes too: the next record that " +
                "reads begins " + where(a.at) + ", not where that row ends";
  } else if (a.kind != Kind::kNothing) {
    // The table record read last does not end where its rows begin: a damaged length in it.
    std::string repaired = repairHead(cur_.at, next_);
    if (!repaired.empty() && next_.rowsAt != e) {
      repair(cur_.at, repaired);
      std::swap(cur_, next_);
      startTable();
      return cur_.rowsAt;
    }
    loss.begin = cur_.at;
    loss.tableLost = true;
    haveTable_ = false;
    ++tablesDropped_;
    // The rows found belong to the table that goes: the search goes on for a table record.
    if (a.kind == Kind::kRow) a = search(a.at, a.at, false, size_);
  } else {
    if (!rowFirst()) {
      // A table record belongs at e.
      std::string repaired = repairHead(e, next_);
      uint64_t steps = 0;
      if (!repaired.empty() || (readHead(e, next_, false, steps, kNone) && plausible(next_))) {
        if (!repaired.empty()) repair(e, repaired);
        endTable(e);
        std::swap(cur_, next_);
        startTable();
        return cur_.rowsAt;
      }
    }
    a = search(pendingRow || pendingHead ? near : from, lostFrom, haveTable_, size_);
    // The row read last goes when the rows lost after it would not fit between its end and the
    // anchor, or when bytes that read as nothing follow it where the counts want nothing more:
    // then its end is not to be believed (a damaged length in it).
    if (pendingRow && a.kind == Kind::kRow && (a.at - e) / cur_.minRow < a.id - p_) {
      loss.begin = lastRowAt_;
      dropLastRow();
      loss.why += "; row " + std::to_string(p_) + " before it goes too: the rows lost after it " +
                  "would not fit between its end and row " + std::to_string(a.id) + " " +
                  where(a.at);
    } else if (pendingRow && a.kind != Kind::kEnd && base_[e - 1] == 0 && base_[e] == 0) {
      // A run of zeros (what a crash most often leaves) that begins inside the row read last can
      // make its last length and the bytes after it read as a shorter row that fits: where its
      // last byte and the first byte lost are both zero, the row is not to be believed.
      loss.begin = lastRowAt_;
      dropLastRow();
      loss.why += "; row " + std::to_string(p_) + " before it goes too: it ends in zeros that " +
                  "run on into the bytes lost";
    } else if (pendingRow && a.kind == Kind::kEnd && countTrusted_ && p_ == cur_.nrows &&
               claimKnown_ && tablesSeen() >= claimed_) {
      loss.begin = lastRowAt_;
      dropLastRow();
      loss.why += "; row " + std::to_string(p_) + " before them goes too: the counts want " +
                  "nothing after it, so they are likely the end of a text whose length is damaged";
    }
    // A table none of whose rows reads, and that nothing bore out, goes where another table
    // follows, unless it claims no rows; before the end of a file cut short it stays.
    if (pendingHead && a.kind == Kind::kTable && !confirmed_ && cur_.nrows != 0) {
      loss.begin = cur_.at;
      loss.tableLost = true;
      haveTable_ = false;
      ++tablesDropped_;
    }
  }
  loss.end = a.at;
  const uint32_t firstLost = p_;
  if (haveTable_ || loss.tableLost) {
    loss.table = std::string(cur_.name);
    damaged_ = true;
    // Rows were lost unless the count says the table was read to its end and nothing says other.
    loss.rowsLost = loss.tableLost || !countTrusted_ || firstLost < cur_.nrows;
    loss.firstRow = loss.tableLost ? 0 : firstLost;
    if (loss.rowsLost && a.kind == Kind::kRow && !loss.tableLost) {
      loss.countKnown = true;
      loss.rows = a.id - firstLost;
    } else if (loss.rowsLost && countPlausible(cur_) && cur_.nrows > loss.firstRow) {
      loss.countKnown = true;
      loss.byClaim = true;
      loss.rows = cur_.nrows - loss.firstRow;
    }
  }
  // Whole tables may have stood in the bytes passed over, or after the end where the table count
  // wants more.
  loss.tablesMayBeLost = a.kind == Kind::kTable
                             ? a.at - loss.begin >= kMinTable
                             : a.kind == Kind::kEnd && (!claimKnown_ || tablesSeen() < claimed_);
  lose(std::move(loss));
  if (a.kind == Kind::kRow) {
    p_ = a.id;
    lastWasRow_ = false;
  }
  return a.at;
}

// The first anchor at or after from and before until (kNothing when there is none, kEnd when
// until is the end); lostFrom is where the rows that may have been lost begin. With rows, rows of
// the current table are looked for as well as table records.
template <typename Sink>
typename SalvageReader<Sink>::Anchor SalvageReader<Sink>::search(uint64_t from, uint64_t lostFrom,
                                                                 bool rows, uint64_t until) {
  const uint64_t spare = kSpare + kSparePerRowByte * (rows ? cur_.minRow : kMinTable);
  uint64_t spent = 0;
  // Ids a row may have: the rows before it must fit in the bytes before it, and, where the count
  // is to be believed, it must be one of them.
  const bool capped = rows && countTrusted_;
  if (capped && cur_.nrows <= p_) rows = false;
  for (uint64_t x = from; x < until; ++x) {
    const uint64_t allowed = kStepsPerByte * (x - from + 1) + spare;
    if (spent >= allowed) continue;
    const uint64_t limit = allowed - spent;
    if (rows && has(x, kRowHeader)) {
      const uint32_t id = u32(x);
      uint64_t reach = x > lostFrom ? (x - lostFrom) / cur_.minRow : 0;
      if (capped) reach = std::min<uint64_t>(reach, cur_.nrows - 1 - p_);
      if (id >= p_ && id - p_ <= reach && rowBegins(x, cur_, id)) {
        uint64_t steps = 0;
        bool zero = false;
        const uint64_t end = fitRow(x, cur_, id, zero, steps, limit, nullptr);
        if (end != kNone && (end == size_ || rowBegins(end, cur_, id + 1) || tableBegins(end, 1))) {
          return {Kind::kRow, x, id};
        }
        spent += steps + 1;
      }
    }
    if (has(x, kMinTable)) {
      const uint32_t len = u32(x + 4);
      if (len >= 1 && len <= kNameGuess && has(x + 8, len + 2) && nameByte(base_[x + 8])) {
        uint64_t steps = 0;
        if (readHead(x, next_, true, steps, std::min(limit, allowed)) && bornOut(next_)) {
          return {Kind::kTable, x, 0};
        }
        spent += steps + 1;
      }
    }
  }
  return until == size_ ? Anchor{Kind::kEnd, size_, 0} : Anchor{Kind::kNothing, until, 0};
}

template <typename Sink>
void SalvageReader<Sink>::endTable(uint64_t at) {
  if (!haveTable_) return;
  if (!damaged_ && cur_.hasCount && p_ != cur_.nrows) {
    repair(cur_.countAt, "the row count of " + label() + " claims " + std::to_string(cur_.nrows) +
                             " rows; it has " + std::to_string(p_) + ", then " +
                             (at == size_ ? std::string("the file ends") : "a table follows"));
  }
  emitTable();
  haveTable_ = false;
}

template <typename Sink>
void SalvageReader<Sink>::endOfFile() {
  if (haveTable_) {
    // The file ends right after a record of the table, where its row count wants more rows: a file
    // cut short, or a damaged count.
    const bool endsAfter = lastWasRow_ ? runs_.back().end == size_ : cur_.rowsAt == size_;
    if (endsAfter && (!cur_.hasCount || p_ < cur_.nrows)) {
      Loss loss;
      loss.begin = loss.end = size_;
      loss.table = std::string(cur_.name);
      loss.rowsLost = true;
      loss.firstRow = p_;
      loss.countKnown = loss.byClaim = cur_.hasCount;
      loss.rows = cur_.hasCount ? cur_.nrows - p_ : 0;
      if (!cur_.hasCount) {
        loss.why = "the file ends inside the row count of " + label();
      } else {
        loss.why = "the file ends after " + std::to_string(p_) + " rows of " + label() +
                   ", whose row count claims " + std::to_string(cur_.nrows);
      }
      damaged_ = true;
      lose(std::move(loss));
    }
    endTable(size_);
  }
  const uint32_t seen = tablesSeen();
  if (claimKnown_ && !tablesUnsure_ && seen < claimed_) {
    Loss loss;
    loss.begin = loss.end = size_;
    loss.tablesMayBeLost = true;
    loss.why = "the file ends after " + std::to_string(seen) + " tables; the table count claims " +
               std::to_string(claimed_);
    lose(std::move(loss));
  } else if (claimKnown_ && !tablesUnsure_ && seen > claimed_) {
    repair(kMagicSize, "the table count claims " + std::to_string(claimed_) + " tables; " +
                           std::to_string(seen) + " follow it");
  }
}

template <typename Sink>
void SalvageReader<Sink>::emitTable() {
  if (!ok_) return;
  ok_ = sink_.onTable(tablesKept_, cur_.tag, cur_.name) && sink_.onColumns(cur_.ncols());
  for (uint32_t c = 0; ok_ && c < cur_.ncols(); ++c) {
    ok_ = sink_.onColumn(c, cur_.types[c], cur_.names[c]);
  }
  ++tablesKept_;
  for (const Run& run : runs_) {
    if (ok_) ok_ = sink_.onRows(run.rows, run.begin, run.end, run.zeroFree);
  }
  runs_.clear();
}

template <typename Sink>
void SalvageReader<Sink>::lose(Loss loss) {
  if (loss.tablesMayBeLost) tablesUnsure_ = true;
  if (ok_) sink_.onLoss(std::move(loss));
}

}  // namespace salvage

template <typename Sink>
bool Scanner<Sink>::recover() {
  salvage::SalvageReader<Sink> r(in_.position() - in_.offset(), in_.offset() + in_.remaining(),
                                 sink_);
  return r.fromStart();
}

#endif  // TABSTORE_STORE_SALVAGE_READER_H_
