// A table's rows: the bytes of the file they came from, turned into objects only where needed.
#include <cstring>
#include <new>
#include <utility>

#include "store/Db.h"

namespace {

// Makes row r the object that the record holds, as load would make it; false when memory runs out.
bool decodeRow(const RowRecord& record, row& r) {
  std::unique_ptr<unit[]> cells = makeArray<unit>(record.ncells());
  if (record.ncells() > 0 && !cells) return false;
  bool ok = true;
  record.forEachCell([&](uint32_t c, uint32_t type, double number, std::string_view text) {
    cells[c].type = type;
    cells[c].number = number;
    ok = ok && cells[c].text.assign(text.data(), static_cast<uint32_t>(text.size()));
  });
  if (!ok) return false;
  r.id = record.id();
  r.ncells = record.ncells();
  r.cells = std::move(cells);
  return true;
}

// Row objects with the rows of the block held as bytes made objects: false when memory runs out.
bool decodeBytes(const RowBlock& b, row* into) {
  uint32_t at = 0;
  bool ok = true;
  b.forEachSpan([&](const ByteSpan& span) {
    for (const char* p = b.image + span.begin; ok && p < b.image + span.end; ++at) {
      const RowRecord record(p, b.canonical);
      ok = decodeRow(record, into[at]);
      if (b.renumbered) into[at].id = at;
      p = record.end();
    }
  });
  return ok;
}

}  // namespace

RowArray& RowArray::operator=(std::unique_ptr<row[]> rows) {
  reset(rows.release());
  return *this;
}

void RowArray::reset(row* rows) {
  if (rows == nullptr) {
    block_.reset();
    return;
  }
  block_ = std::make_unique<RowBlock>();
  block_->built.reset(rows);
}

row& RowArray::operator[](uint32_t i) {
  if (block_ && i < block_->byteCount && !buildAll()) throw std::bad_alloc();
  return block_->built[i - block_->byteCount];
}

const row& RowArray::operator[](uint32_t i) const {
  return const_cast<RowArray&>(*this)[i];  // building rows changes how they are held, not them
}

bool RowArray::buildAll() {
  if (!block_ || block_->byteCount == 0) return true;
  RowBlock& b = *block_;
  const uint32_t total = b.byteCount + b.builtCount;
  std::unique_ptr<row[]> all = makeArray<row>(total);
  if (!all || !decodeBytes(b, all.get())) return false;
  for (uint32_t i = 0; i < b.builtCount; ++i) all[b.byteCount + i] = std::move(b.built[i]);
  b.built = std::move(all);
  b.builtCount = total;
  b.byteCount = 0;
  b.more.reset();
  b.nmore = 0;
  return true;
}

bool row::cut(uint32_t n) {
  if (n >= ncells) return true;
  std::unique_ptr<unit[]> kept = makeArray<unit>(n);
  if (n > 0 && !kept) return false;
  for (uint32_t i = 0; i < n; ++i) kept[i] = std::move(cells[i]);
  cells = std::move(kept);
  ncells = n;
  return true;
}

namespace {

// Gives a new row one cell per column, each of its column's type; false when memory runs out.
bool fillRow(row& r, const coldef& cols, uint32_t id) {
  r.id = id;
  r.ncells = cols.ncols;
  if (cols.ncols == 0) return true;
  r.cells = makeArray<unit>(cols.ncols);
  if (!r.cells) return false;
  for (uint32_t i = 0; i < cols.ncols; ++i) r.cells[i].type = cols.types[i];
  return true;
}

// Gives every row object its position as id, the rows held as bytes counting first.
void renumber(RowBlock& b) {
  b.renumbered = true;
  for (uint32_t i = 0; i < b.builtCount; ++i) b.built[i].id = b.byteCount + i;
}

// Takes row index (counting the rows held as bytes) out of the spans, splitting the one it is
// in; false when memory for the new spans runs out.
bool removeFromBytes(RowBlock& b, uint32_t index) {
  const uint32_t nspans = b.nmore + 1;
  std::unique_ptr<ByteSpan[]> spans = makeArray<ByteSpan>(nspans + 1);
  if (!spans) return false;
  uint32_t out = 0;
  uint32_t at = 0;
  b.forEachSpan([&](const ByteSpan& span) {
    uint64_t p = span.begin;
    while (p < span.end && at < index) {
      p = static_cast<uint64_t>(RowRecord(b.image + p).end() - b.image);
      ++at;
    }
    if (p == span.end || at != index) {
      spans[out++] = span;
      return;
    }
    const auto end = static_cast<uint64_t>(RowRecord(b.image + p).end() - b.image);
    ++at;
    if (p > span.begin) spans[out++] = {span.begin, p};
    if (end < span.end) spans[out++] = {end, span.end};
  });
  const uint32_t nmore = out > 1 ? out - 1 : 0;
  std::unique_ptr<ByteSpan[]> more = makeArray<ByteSpan>(nmore);
  if (nmore > 0 && !more) return false;
  for (uint32_t s = 0; s < nmore; ++s) more[s] = spans[s + 1];
  --b.byteCount;
  b.first = out > 0 ? spans[0] : ByteSpan{};
  b.more = std::move(more);
  b.nmore = nmore;
  return true;
}

}  // namespace

bool table::addRows(uint32_t n) {
  if (n == 0) return true;
  if (n > UINT32_MAX - nrows) return false;
  if (rows.block() == nullptr) {
    std::unique_ptr<RowBlock> fresh(new (std::nothrow) RowBlock);
    if (!fresh) return false;
    rows.adopt(std::move(fresh));
  }
  RowBlock& b = *rows.block();
  const uint32_t objects = nrows - b.byteCount;
  std::unique_ptr<row[]> grown = makeArray<row>(objects + n);
  if (!grown) return false;
  // The new rows first: until every allocation has succeeded the old rows stay where they are.
  for (uint32_t i = 0; i < n; ++i) {
    if (!fillRow(grown[objects + i], cols, nrows + i)) return false;
  }
  for (uint32_t i = 0; i < objects; ++i) grown[i] = std::move(b.built[i]);
  b.built = std::move(grown);
  b.builtCount = objects + n;
  nrows += n;
  return true;
}

bool table::removeRow(uint32_t index) {
  RowBlock& b = *rows.block();
  if (index < b.byteCount) {
    if (!removeFromBytes(b, index)) return false;
  } else {
    const uint32_t objects = nrows - b.byteCount;
    const uint32_t gone = index - b.byteCount;
    std::unique_ptr<row[]> shrunk = makeArray<row>(objects - 1);
    // No memory for the smaller array: the rows move down within the old one, whose last element
    // is left empty.
    row* to = objects > 1 && !shrunk ? b.built.get() : shrunk.get();
    for (uint32_t from = 0, at = 0; from < objects; ++from) {
      if (from != gone) to[at++] = std::move(b.built[from]);
    }
    if (to != b.built.get()) b.built = std::move(shrunk);
    b.builtCount = objects - 1;
  }
  --nrows;
  renumber(b);
  return true;
}
