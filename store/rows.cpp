/*
 * Keeps a table's rows in up to three runs that always stay in this order: rows still held as
 * records in spans of the file's image, then row objects, then appended records in chunks of their
 * own. Index i counts across all three, so an object's index is byteCount plus its place in built.
 * buildAll() decodes every record into an object in one new array, and append() and remove() call
 * it first whenever appended records exist, so new objects never land after records. Each change
 * builds its new arrays before it replaces the old ones.
 */
#include "store/rows.h"

#include <cassert>
#include <utility>

#include "store/platform.h"

namespace {

// Makes r the object that the record holds, as load would make it; false when memory runs out.
bool decodeRow(const RowRecord& record, row& r) {
  std::unique_ptr<unit[]> cells = makeArray<unit>(record.ncells());
  // A null array is an error only when cells were asked for; makeArray gives null for zero.
  if (record.ncells() > 0 && !cells) return false;
  bool ok = true;
  record.forEachCell([&](uint32_t c, uint32_t type, double number, std::string_view text) {
    cells[c].type = type;
    cells[c].number = number;
    // Once one text fails to copy, ok stays false and later cells are no longer assigned, but the
    // walk still runs to the record's end.
    ok = ok && cells[c].text.assign(text.data(), static_cast<uint32_t>(text.size()));
  });
  // r is touched only after every cell is decoded, so a failure leaves it as it was.
  if (!ok) return false;
  r.id = record.id();
  r.ncells = record.ncells();
  r.cells = std::move(cells);
  return true;
}

}  // namespace

bool row::cut(uint32_t n) {
  if (n >= ncells) return true;
  std::unique_ptr<unit[]> kept = makeArray<unit>(n);
  if (n > 0 && !kept) return false;
  for (uint32_t i = 0; i < n; ++i) kept[i] = std::move(cells[i]);
  cells = std::move(kept);
  ncells = n;
  return true;
}

bool RowArray::assign(std::unique_ptr<row[]> rows, uint32_t n) {
  // The new block replaces the old one whole, dropping any rows held as bytes or records.
  std::unique_ptr<Block> b(new (std::nothrow) Block);
  if (!b) return false;
  b->built = std::move(rows);
  b->builtCount = n;
  block_ = std::move(b);
  return true;
}

row& RowArray::operator[](uint32_t i) noexcept {
  // Only objects can be reached here: rows below byteCount are bytes, and records lie past
  // builtCount.
  assert(block_ && i >= block_->byteCount && i - block_->byteCount < block_->builtCount);
  return block_->built[i - block_->byteCount];
}

const row& RowArray::operator[](uint32_t i) const noexcept {
  return const_cast<RowArray&>(*this)[i];
}

bool RowArray::buildAll() {
  // Objects alone, or no block at all, need no work.
  if (byteCount() == 0 && recordCount() == 0) return true;
  Block& b = *block_;
  // For example, 3 byte rows, 2 objects and 4 records give 9 slots: bytes fill 0 to 2, objects
  // move to 3 and 4, records fill 5 to 8.
  const uint32_t total = b.byteCount + b.builtCount + b.recordCount;
  std::unique_ptr<row[]> all = makeArray<row>(total);
  if (!all) return false;
  uint32_t at = 0;
  bool ok = true;
  forEachSpan([&](const ByteSpan& span) {
    for (const char* p = b.image + span.begin; ok && p < b.image + span.end; ++at) {
      const RowRecord record(p, b.canonical);
      ok = decodeRow(record, all[at]);
      // A renumbered array takes each row's position as its id, whatever its record says.
      if (b.renumbered) all[at].id = at;
      p = record.end();
    }
  });
  // These slots are left for the existing objects, which are moved in only after every decode has
  // succeeded.
  at += b.builtCount;
  forEachRecordBlock([&](const char* bytes, size_t size) {
    for (const char* p = bytes; ok && p < bytes + size; ++at) {
      const RowRecord record(p, true);
      ok = decodeRow(record, all[at]);
      p = record.end();
    }
  });
  // On failure, all is dropped and nothing in b has changed yet.
  if (!ok) return false;
  for (uint32_t i = 0; i < b.builtCount; ++i) all[b.byteCount + i] = std::move(b.built[i]);
  b.built = std::move(all);
  b.builtCount = total;
  b.byteCount = 0;
  b.more.reset();
  b.nmore = 0;
  b.chunks.reset();
  b.nchunks = 0;
  b.recordCount = 0;
  return true;
}

bool RowArray::adoptBytes(const char* image, uint32_t n, ByteSpan span, bool canonical) {
  std::unique_ptr<Block> b(new (std::nothrow) Block);
  if (!b) return false;
  b->image = image;
  b->byteCount = n;
  b->first = span;
  b->canonical = canonical;
  block_ = std::move(b);
  return true;
}

bool RowArray::adoptRecovered(const char* image, uint32_t n, const ByteSpan* spans, uint32_t nspans,
                              bool canonical) {
  // If the copy of the later spans fails below, the block has already been replaced.
  if (nspans == 0 || !adoptBytes(image, n, spans[0], canonical)) return false;
  Block& b = *block_;
  b.renumbered = true;
  b.nmore = nspans - 1;
  b.more = makeArray<ByteSpan>(b.nmore);
  if (b.nmore > 0 && !b.more) return false;
  for (uint32_t s = 0; s < b.nmore; ++s) b.more[s] = spans[s + 1];
  return true;
}

bool RowArray::append(std::unique_ptr<row[]> fresh, uint32_t n) {
  if (n == 0) return true;
  if (!block_) block_.reset(new (std::nothrow) Block);
  if (!block_) return false;
  // Objects go before the records: records become objects, so that the order stays.
  if (recordCount() > 0 && !buildAll()) return false;
  Block& b = *block_;
  std::unique_ptr<row[]> grown = makeArray<row>(b.builtCount + n);
  if (!grown) return false;
  for (uint32_t i = 0; i < b.builtCount; ++i) grown[i] = std::move(b.built[i]);
  for (uint32_t i = 0; i < n; ++i) grown[b.builtCount + i] = std::move(fresh[i]);
  b.built = std::move(grown);
  b.builtCount += n;
  return true;
}

char* RowArray::recordRoom(size_t n) {
  // A record longer than a chunk gets a chunk of exactly its size.
  constexpr size_t kChunk = platform::kFileBlock;
  if (!block_) block_.reset(new (std::nothrow) Block);
  if (!block_) return nullptr;
  Block& b = *block_;
  if (b.nchunks > 0) {
    Block::Chunk& last = b.chunks[b.nchunks - 1];
    // Records are packed one after another in the last chunk, so forEachRecordBlock can walk each
    // chunk's size bytes as back-to-back records.
    if (last.capacity - last.size >= n) return last.bytes.get() + last.size;
  }
  const size_t capacity = n > kChunk ? n : kChunk;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[capacity]);
  std::unique_ptr<Block::Chunk[]> grown = makeArray<Block::Chunk>(b.nchunks + 1);
  if (!bytes || !grown) return nullptr;
  for (uint32_t i = 0; i < b.nchunks; ++i) grown[i] = std::move(b.chunks[i]);
  grown[b.nchunks].bytes = std::move(bytes);
  grown[b.nchunks].capacity = capacity;
  b.chunks = std::move(grown);
  ++b.nchunks;
  return b.chunks[b.nchunks - 1].bytes.get();
}

void RowArray::recordWritten(size_t n) {
  // REQUIRES: recordRoom(n) has just returned room in the last chunk.
  Block& b = *block_;
  Block::Chunk& last = b.chunks[b.nchunks - 1];
  assert(last.capacity - last.size >= n);
  last.size += n;
  ++b.recordCount;
}

bool RowArray::remove(uint32_t index) {
  if (recordCount() > 0 && !buildAll()) return false;
  Block& b = *block_;
  if (index < b.byteCount) {
    if (!removeFromBytes(index)) return false;
  } else {
    removeObject(index - b.byteCount);
  }
  b.renumbered = true;
  // Objects take ids after the byte rows; the byte rows' ids come from renumbered.
  for (uint32_t i = 0; i < b.builtCount; ++i) b.built[i].id = b.byteCount + i;
  return true;
}

void RowArray::removeObject(uint32_t gone) {
  Block& b = *block_;
  std::unique_ptr<row[]> shrunk = makeArray<row>(b.builtCount - 1);
  // No memory for the smaller array: the rows move down within the old one, whose last element
  // is left empty.
  row* to = b.builtCount > 1 && !shrunk ? b.built.get() : shrunk.get();
  for (uint32_t from = 0, at = 0; from < b.builtCount; ++from) {
    if (from != gone) to[at++] = std::move(b.built[from]);
  }
  if (to != b.built.get()) b.built = std::move(shrunk);
  --b.builtCount;
}

bool RowArray::removeFromBytes(uint32_t index) {
  Block& b = *block_;
  const uint32_t nspans = b.nmore + 1;
  // One more slot than there are spans, since the removal can split one span into two.
  std::unique_ptr<ByteSpan[]> spans = makeArray<ByteSpan>(nspans + 1);
  if (!spans) return false;
  uint32_t out = 0;
  uint32_t at = 0;
  const auto endOf = [&b](uint64_t p) {
    return static_cast<uint64_t>(RowRecord(b.image + p).end() - b.image);
  };
  forEachSpan([&](const ByteSpan& span) {
    uint64_t p = span.begin;
    while (p < span.end && at < index) {
      p = endOf(p);
      ++at;
    }
    // Either the row lies in a later span (p reached the end) or it was already removed from an
    // earlier one (at passed index); either way this span is kept whole.
    if (p == span.end || at != index) {
      spans[out++] = span;
      return;
    }
    const uint64_t end = endOf(p);
    ++at;
    if (p > span.begin) spans[out++] = {span.begin, p};
    // Empty pieces are dropped. For example, span {100, 400} holding rows at 100, 200 and 300,
    // with index 1, becomes {100, 200} and {300, 400}.
    if (end < span.end) spans[out++] = {end, span.end};
  });
  const uint32_t nmore = out > 1 ? out - 1 : 0;
  std::unique_ptr<ByteSpan[]> more = makeArray<ByteSpan>(nmore);
  if (nmore > 0 && !more) return false;
  for (uint32_t s = 0; s < nmore; ++s) more[s] = spans[s + 1];
  // Nothing is changed until every allocation has succeeded.
  --b.byteCount;
  b.first = out > 0 ? spans[0] : ByteSpan{};
  b.more = std::move(more);
  b.nmore = nmore;
  return true;
}
