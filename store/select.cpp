#include "store/select.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "store/coding.h"
#include "store/file_bytes.h"
#include "store/file_writer.h"
#include "store/format.h"
#include "store/number_text.h"
#include "store/table.h"

namespace {

constexpr uint64_t kLineFeeds = 0x0a0a0a0a0a0a0a0au;

// Whether text contains wanted, as std::string_view::find tells, bytes readable up to limit. A
// short text, the common case, is searched a word at a time: the places where both the first and
// the last byte of wanted stand are found in two words each, and only those compared.
bool contains(std::string_view text, std::string_view wanted, const char* limit) {
  const size_t m = wanted.size();
  const size_t len = text.size();
  if (m > len) return false;
  if (m == 0) return true;
  const char* const h = text.data();
  if (len > 16 || static_cast<size_t>(limit - h) < m + 15) {
    return text.find(wanted) != std::string_view::npos;
  }
  uint64_t a0 = 0;
  uint64_t a1 = 0;
  uint64_t b0 = 0;
  uint64_t b1 = 0;
  std::memcpy(&a0, h, 8);
  std::memcpy(&a1, h + 8, 8);
  std::memcpy(&b0, h + m - 1, 8);
  std::memcpy(&b1, h + m + 7, 8);
  const uint64_t first = kEveryByte * static_cast<unsigned char>(wanted[0]);
  const uint64_t last = kEveryByte * static_cast<unsigned char>(wanted[m - 1]);
  // The places wanted may begin: 0 to len - m. (The test may flag a place wrongly, never miss one.)
  const size_t places = len - m + 1;
  uint64_t at[2] = {zeroBytes(a0 ^ first) & zeroBytes(b0 ^ last) & ~kShortRunPad.word[places][0],
                    zeroBytes(a1 ^ first) & zeroBytes(b1 ^ last) & ~kShortRunPad.word[places][1]};
  for (size_t w = 0; w < 2; ++w) {
    for (; at[w] != 0; at[w] &= at[w] - 1) {
      const size_t i = 8 * w + static_cast<size_t>(std::countr_zero(at[w])) / 8;
      if (std::memcmp(h + i, wanted.data(), m) == 0) return true;
    }
  }
  return false;
}

// The collected text is handed on in pieces larger than the output's own block, which the
// output then writes as they stand.
constexpr size_t kHandOn = (size_t{1} << 20) + (size_t{64} << 10);

// Room for one cell's text and its separator: a number's longest text, or a text each of whose
// bytes may become two (LF as CR LF), and at least the 16 bytes a short text is copied with.
constexpr size_t kCellRoom = kNumberTextMax + 2;
size_t textRoom(uint32_t len) { return 2 * size_t{len} + 18; }

}  // namespace

// Each word is multiplied apart from the lane it goes into, and the lane only rotated and mixed
// with it: the lanes take a word a cycle or two, and a word's place changes what it adds.
void SelectedRows::Sum::block(const char* p) {
  constexpr uint64_t kPrime = 0xc2b2ae3d27d4eb4fu;
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    std::memcpy(&w, p + 8 * i, 8);
    lane[i] = std::rotl(lane[i], 29) ^ (w * kPrime);
  }
}

void SelectedRows::Sum::add(const char* p, size_t n) {
  bytes += n;
  if (npending > 0) {
    const size_t k = n < sizeof pending - npending ? n : sizeof pending - npending;
    std::memcpy(pending + npending, p, k);
    npending += k;
    p += k;
    n -= k;
    if (npending < sizeof pending) return;
    block(pending);
    npending = 0;
  }
  for (; n >= sizeof pending; p += sizeof pending, n -= sizeof pending) block(p);
  if (n > 0) std::memcpy(pending, p, n);
  npending = n;
}

bool SelectedRows::Sum::operator==(const Sum& other) const {
  return bytes == other.bytes && npending == other.npending &&
         std::memcmp(lane, other.lane, sizeof lane) == 0 &&
         std::memcmp(pending, other.pending, npending) == 0;
}

void SelectedRows::begin(const table& t) {
  ncols_ = t.cols.ncols;
  number_.assign(ncols_, 0);
  for (uint32_t c = 0; c < ncols_; ++c) number_[c] = t.cols.types[c] == NUMBER ? 1 : 0;
  rows_ = 0;
  column_ = 0;
  if (wanted_.kind != Selection::Kind::kAll) {
    column_ = t.cols.indexOf(wanted_.column.c_str());
    const uint32_t type = wanted_.kind == Selection::Kind::kNumber ? NUMBER : TEXT;
    if (column_ >= 0 && t.cols.types[static_cast<uint32_t>(column_)] != type) column_ = -1;
  }
}

bool SelectedRows::grow(size_t n) {
  if (!ok_) return false;
  // A little at first (a small output takes no more), then the cap and a row's worth past it at
  // once; beyond that (the whole text of an output that is not a regular file), twice as much.
  constexpr size_t kFirst = size_t{64} << 10;
  constexpr size_t kPastCap = size_t{2} << 20;
  // A share of a cap grows a slice at a time: its buffer doubles.
  size_t cap = cap_room_ == 0                                      ? kFirst
               : shared_ == nullptr && cap_room_ < cap_ + kPastCap ? cap_ + kPastCap
                                                                   : 2 * cap_room_;
  while (cap - size_ < n) {
    if (cap > SIZE_MAX / 2) return ok_ = false;
    cap *= 2;
  }
  platform::Pages bigger;
  if (!bigger.allocate(cap)) return ok_ = false;
  if (size_ > 0) std::memcpy(bigger.data(), buf_.data(), size_);
  buf_ = std::move(bigger);
  cap_room_ = cap;
  return true;
}

void SelectedRows::putNumber(double value) { size_ += formatNumber(value, buf_.data() + size_); }

// A text up to its first zero byte, each LF written as CR LF. A short one, the common case, is
// copied as 16 bytes and tested for both a word at a time.
void SelectedRows::putText(const char* p, uint32_t len, const char* limit, bool zeroFree) {
  char* out = buf_.data() + size_;
  if (len <= 16 && limit - p >= 16) {
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    const uint64_t padA = kShortRunPad.word[len][0];
    const uint64_t padB = kShortRunPad.word[len][1];
    uint64_t stops = zeroBytes((a ^ kLineFeeds) | padA) | zeroBytes((b ^ kLineFeeds) | padB);
    if (!zeroFree) stops |= zeroBytes(a | padA) | zeroBytes(b | padB);
    if (stops == 0) {
      std::memcpy(out, p, 16);
      size_ += len;
      return;
    }
  }
  std::string_view text(p, len);
  if (!zeroFree) {
    if (const void* zero = std::memchr(p, 0, len)) {
      text = text.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - p));
    }
  }
  for (size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
    std::memcpy(out, text.data(), lf);
    out += lf;
    std::memcpy(out, kLineEnd.data(), kLineEnd.size());
    out += kLineEnd.size();
  }
  std::memcpy(out, text.data(), text.size());
  out += text.size();
  size_ = static_cast<size_t>(out - buf_.data());
}

// The line of store/query.h, made straight from the row's bytes.
const char* SelectedRows::putRow(const char* p, const char* limit, bool zeroFree) {
  const uint32_t ncells = decodeFixed32(p + 4);
  const uint32_t ncols = ncols_;
  const uint8_t* const number = number_.data();
  const char* q = p + kRowHeader;
  // Each branch a copy of a known size, which the compiler writes out: no call a cell.
  const auto separate = [&](uint32_t c) {
    char* out = buf_.data() + size_;
    if (c + 1 < ncols) {
      std::memcpy(out, kValueSeparator.data(), kValueSeparator.size());
      size_ += kValueSeparator.size();
    } else {
      std::memcpy(out, kLineEnd.data(), kLineEnd.size());
      size_ += kLineEnd.size();
    }
  };
  for (uint32_t c = 0; c < ncells; ++c) {
    const uint32_t type = decodeFixed32(q);
    if (type == NUMBER) {
      const double value = decodeDouble(q + 4);
      q += kNumberCell;
      if (c >= ncols) continue;
      if (!room(kCellRoom)) return nullptr;
      if (number[c] != 0) putNumber(value);
    } else {
      const uint32_t len = decodeFixed32(q + 4);
      const char* text = q + kMinCell;
      q = text + len;
      if (c >= ncols) continue;
      if (number[c] != 0) {
        if (!room(kCellRoom)) return nullptr;
        putNumber(0.0);
      } else {
        if (!room(textRoom(len))) return nullptr;
        putText(text, len, limit, zeroFree);
      }
    }
    separate(c);
  }
  for (uint32_t c = ncells; c < ncols; ++c) {
    if (!room(2)) return nullptr;
    separate(c);
  }
  return q;
}

bool SelectedRows::keeps(const char* p, const char* limit, bool zeroFree,
                         const char*& rowEnd) const {
  const uint32_t ncells = decodeFixed32(p + 4);
  const char* q = p + kRowHeader;
  const char* cell = nullptr;
  const auto column = static_cast<uint64_t>(column_);
  // A row shaped as the table's columns, the common case, is walked knowing each cell's kind:
  // only a text's length decides where the next cell begins.
  bool shaped = ncells == ncols_;
  if (shaped) {
    const uint8_t* const number = number_.data();
    for (uint32_t c = 0; c < ncells; ++c) {
      if ((decodeFixed32(q) == NUMBER) != (number[c] != 0)) {
        shaped = false;
        break;
      }
      if (c == column) cell = q;
      q += number[c] != 0 ? kNumberCell : kMinCell + decodeFixed32(q + 4);
    }
  }
  if (!shaped) {
    q = p + kRowHeader;
    cell = nullptr;
    for (uint32_t c = 0; c < ncells; ++c) {
      if (c == column) cell = q;
      q += decodeFixed32(q) == NUMBER ? kNumberCell : kMinCell + decodeFixed32(q + 4);
    }
  }
  rowEnd = q;
  if (cell == nullptr) return false;
  const bool isNumber = decodeFixed32(cell) == NUMBER;
  if (wanted_.kind == Selection::Kind::kNumber) {
    return wanted_.keepsNumber(isNumber ? decodeDouble(cell + 4) : 0.0);
  }
  std::string_view text;
  if (!isNumber) {
    text = std::string_view(cell + kMinCell, decodeFixed32(cell + 4));
    if (!zeroFree) {
      if (const void* zero = std::memchr(text.data(), 0, text.size())) {
        text = text.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - text.data()));
      }
    }
  }
  return contains(text, wanted_.text, limit);
}

bool SelectedRows::moreCap() {
  constexpr size_t kSlice = size_t{256} << 10;
  if (shared_ == nullptr) return false;
  size_t left = shared_->load(std::memory_order_relaxed);
  while (left > 0) {
    const size_t slice = left < kSlice ? left : kSlice;
    if (shared_->compare_exchange_weak(left, left - slice, std::memory_order_relaxed)) {
      cap_ += slice;
      return true;
    }
  }
  return false;
}

RowRunSink* const* SelectedRows::parts(uint32_t n) {
  try {
    parts_.clear();
    partSinks_.clear();
    // What this one has not used yet is what they all share.
    const size_t left = cap_ > size_ ? cap_ - size_ : 0;
    auto shared = std::make_shared<std::atomic<size_t>>(left);
    for (uint32_t i = 0; i < n; ++i) {
      auto part = std::make_unique<SelectedRows>(wanted_, 0);
      part->shared_ = shared;
      part->number_ = number_;
      part->ncols_ = ncols_;
      part->column_ = column_;
      partSinks_.push_back(part.get());
      parts_.push_back(std::move(part));
    }
    cap_ = size_;
    shared_ = std::move(shared);
    return partSinks_.data();
  } catch (const std::bad_alloc&) {
    parts_.clear();
    partSinks_.clear();
    return nullptr;
  }
}

void SelectedRows::keepParts(uint32_t k, uint32_t rows) {
  parts_.resize(std::min<size_t>(k, parts_.size()));
  partSinks_.clear();
  rows_ += rows;
}

bool SelectedRows::take(const char* p, const char* end, uint32_t n, uint64_t offset,
                        const char* limit, bool zeroFree) {
  if (rows_ == 0) firstAt_ = offset;
  endAt_ = offset + static_cast<uint64_t>(end - p);
  if (capped_ || column_ < 0) {
    if (capped_) seen_.add(p, static_cast<size_t>(end - p));
    rows_ += n;
    return true;
  }
  const char* const first = p;
  const bool all = wanted_.kind == Selection::Kind::kAll;
  for (uint32_t i = 0; i < n; ++i) {
    const char* next = nullptr;
    if (all || keeps(p, limit, zeroFree, next)) {
      next = putRow(p, limit, zeroFree);
      if (next == nullptr) return false;
    }
    p = next;
    ++rows_;
    if (size_ >= cap_ && !moreCap()) {
      capped_ = true;
      resumeAt_ = offset + static_cast<uint64_t>(p - first);
      resumeRow_ = rows_;
      seen_.add(p, static_cast<size_t>(end - p));
      rows_ += n - i - 1;
      return true;
    }
  }
  return true;
}

SelectedRows::Rest SelectedRows::readRest(platform::File& file, uint64_t size, ByteSpan span,
                                          uint32_t n, bool zeroFree, FileWriter* out) {
  if (!capped_) return Rest::kDone;
  if (out != nullptr) size_ = 0;
  FileBytes bytes(file);
  Reader in(bytes, size, kScanBlock);
  if (resumeAt_ > span.end || span.end > size || !in.skip(static_cast<size_t>(resumeAt_))) {
    return Rest::kChanged;
  }
  const bool all = wanted_.kind == Selection::Kind::kAll;
  Sum again;
  for (uint32_t r = resumeRow_; r < n;) {
    const char* const p = in.position();
    const char* const limit = in.limit();
    // Only the table's rows are read: a row that would pass their end is not one the check found.
    const uint64_t left = span.end - in.offset();
    const char* const rowsEnd =
        static_cast<uint64_t>(limit - p) > left ? p + static_cast<size_t>(left) : limit;
    const char* q = p;
    uint32_t k = 0;
    uint64_t need = 0;
    while (r + k < n && rowExtent(q, rowsEnd, need)) {
      q += need;
      ++k;
    }
    if (k == 0) {
      // The window ends inside the row: it is read in whole, as the check read it.
      if (need > left) return Rest::kChanged;
      const auto have = static_cast<uint64_t>(limit - p);
      uint64_t want = need > 2 * have ? need : 2 * have;
      if (want > left) want = left;
      // A file cut short fails here (as does a window that cannot grow).
      if (!in.fill(static_cast<size_t>(want))) return Rest::kChanged;
      continue;
    }
    again.add(p, static_cast<size_t>(q - p));
    for (const char* row = p; row < q;) {
      const char* next = nullptr;
      if (all || keeps(row, limit, zeroFree, next)) {
        next = putRow(row, limit, zeroFree);
        if (next == nullptr) return Rest::kNoMemory;
      }
      row = next;
    }
    r += k;
    if (!in.skip(static_cast<size_t>(q - p))) return Rest::kChanged;
    if (out != nullptr && size_ >= kHandOn) {
      out->putBytes(buf_.data(), size_);
      size_ = 0;
      if (!out->ok()) return Rest::kWriteFailed;
    }
  }
  platform::FileInfo info;
  if (in.offset() != span.end || !(again == seen_) || !file.info(info) || info.size != size) {
    return Rest::kChanged;
  }
  if (out != nullptr) {
    out->putBytes(buf_.data(), size_);
    size_ = 0;
    if (!out->ok()) return Rest::kWriteFailed;
  }
  return Rest::kDone;
}
