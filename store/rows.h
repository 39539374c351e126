// A table's rows and their cells. A row read from a file stays the file's bytes until something
// needs it as an object (RowArray); RowView reads a row the same way whichever it is. Every array
// is a unique_ptr<T[]> with a count of exactly its size, replaced whole when it grows or shrinks;
// rows and cells move between arrays and are never copied.
#ifndef TABSTORE_STORE_ROWS_H_
#define TABSTORE_STORE_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "store/HString.h"
#include "store/format.h"

// An array of n default-made elements, or none for n = 0; null also when memory runs out. Every
// array of the store is made this way and replaced whole.
template <typename T>
std::unique_ptr<T[]> makeArray(uint32_t n) {
  return std::unique_ptr<T[]>(n == 0 ? nullptr : new (std::nothrow) T[n]);
}

class unit {
 public:
  unit() = default;
  unit(const unit&) = delete;
  unit& operator=(const unit&) = delete;
  unit(unit&&) noexcept = default;
  unit& operator=(unit&&) noexcept = default;
  ~unit() = default;

  // Declared in the order that packs them: a cell is 24 bytes, so that a file of empty text cells
  // (8 bytes each) takes at most three times its size in memory.
  double number = 0.0;
  [[no_unique_address]] HString text;
  uint32_t type = NUMBER;  // 0: the record holds number; any other value: text
};

class row {
 public:
  row() = default;
  row(const row&) = delete;
  row& operator=(const row&) = delete;
  row(row&&) noexcept = default;
  row& operator=(row&&) noexcept = default;
  ~row() = default;

  // Keeps only the first n cells, as rows written by other programs may be; false when memory runs
  // out, the row then as it was.
  [[nodiscard]] bool cut(uint32_t n);

  std::unique_ptr<unit[]> cells;
  uint32_t id = 0;
  uint32_t ncells = 0;  // may differ from the table's ncols in a file this system did not write
};

template <typename Out>
void encodeRow(Out& out, const row& r) {
  encodeRowHead(out, r.id, r.ncells);
  for (uint32_t i = 0; i < r.ncells; ++i) {
    const unit& cell = r.cells[i];
    encodeCell(out, cell.type, cell.number, cell.text.view());
  }
}

// One row as it reads, whether it is an object or a record among bytes the load's scan checked.
// Meant to be copied.
class RowView {
 public:
  explicit RowView(const row& r) : object_(&r) {}
  explicit RowView(const RowRecord& record) : record_(record) {}

  [[nodiscard]] uint32_t id() const { return object_ ? object_->id : record_.id(); }
  [[nodiscard]] uint32_t ncells() const { return object_ ? object_->ncells : record_.ncells(); }
  // Calls fn(index, type, number, text) for each cell in order, in one pass: the cell's type, its
  // number (0.0 for a text cell read from bytes) and its text up to its first zero byte.
  template <typename Fn>
  void forEachCell(Fn fn) const {
    if (object_ == nullptr) {
      end_ = record_.forEachCell(fn);
      return;
    }
    for (uint32_t i = 0; i < object_->ncells; ++i) {
      const unit& cell = object_->cells[i];
      fn(i, cell.type, cell.number, std::string_view(cell.text.chars()));
    }
  }
  [[nodiscard]] bool isObject() const { return object_ != nullptr; }
  // The row. REQUIRES: isObject().
  [[nodiscard]] const row& object() const { return *object_; }
  // The record of a row that is bytes. REQUIRES: !isObject().
  [[nodiscard]] const RowRecord& record() const { return record_; }
  // Where a row that is bytes ends; walked once, by forEachCell or here.
  [[nodiscard]] const char* end() const {
    if (end_ == nullptr) end_ = record_.end();
    return end_;
  }

 private:
  const row* object_ = nullptr;
  RowRecord record_;
  mutable const char* end_ = nullptr;
};

// A table's rows, indexed from 0 as the design's row array. The rows a table was loaded with stay
// the bytes of the file's image, in spans that a removal splits, until buildAll() makes every row
// an object; rows appended since are objects after them, and rows appended as records (an import's,
// which need no object each) are bytes of their own after those.
class RowArray {
 public:
  RowArray() = default;
  RowArray(const RowArray&) = delete;
  RowArray& operator=(const RowArray&) = delete;
  RowArray(RowArray&&) noexcept = default;
  RowArray& operator=(RowArray&&) noexcept = default;
  ~RowArray() = default;

  // Takes over n row objects as the whole table's rows; false when memory runs out.
  [[nodiscard]] bool assign(std::unique_ptr<row[]> rows, uint32_t n);
  // Row i. REQUIRES: i >= byteCount(), so that row i is an object (buildAll() makes every row one).
  row& operator[](uint32_t i) noexcept;
  const row& operator[](uint32_t i) const noexcept;
  // The objects (rows after any still held as bytes), or null.
  [[nodiscard]] row* get() const { return block_ ? block_->built.get() : nullptr; }
  friend bool operator==(const RowArray& rows, std::nullptr_t) {
    return rows.get() == nullptr && rows.byteCount() == 0 && rows.recordCount() == 0;
  }

  // Rows still held as bytes of the image, row objects after them, and appended records after
  // those.
  [[nodiscard]] uint32_t byteCount() const { return block_ ? block_->byteCount : 0; }
  [[nodiscard]] uint32_t objectCount() const { return block_ ? block_->builtCount : 0; }
  [[nodiscard]] uint32_t recordCount() const { return block_ ? block_->recordCount : 0; }
  // Makes every row an object: false (and nothing changed) when memory runs out.
  [[nodiscard]] bool buildAll();

  // Makes n rows, the records in span of image, the whole array. false when memory runs out.
  // canonical: no text of these bytes holds a zero byte.
  [[nodiscard]] bool adoptBytes(const char* image, uint32_t n, ByteSpan span, bool canonical);
  // The same for rows recovered from a damaged image: n rows in nspans spans, in order, whose ids
  // are to be their positions.
  [[nodiscard]] bool adoptRecovered(const char* image, uint32_t n, const ByteSpan* spans,
                                    uint32_t nspans, bool canonical);
  // Appends the n rows of fresh after the others; false when memory runs out, nothing changed.
  // Appended records become objects first.
  [[nodiscard]] bool append(std::unique_ptr<row[]> fresh, uint32_t n);
  // Appends a row as its record, after every other row: room for the n bytes of the record, which
  // the caller writes there and then counts with recordWritten(n). Null when memory runs out,
  // nothing changed. The record must be whole and its texts free of zero bytes (table::appendRow
  // makes it so); records are kept in blocks of about a megabyte, never moved.
  [[nodiscard]] char* recordRoom(size_t n);
  void recordWritten(size_t n);
  // Removes row index and gives every row that stays its position as id; false when memory runs
  // out, the rows as they were. Appended records become objects first.
  // REQUIRES: index < byteCount() + objectCount() + recordCount().
  [[nodiscard]] bool remove(uint32_t index);

  // Calls fn(RowView) for every row, in order.
  template <typename Fn>
  void forEachRow(Fn fn) const;

  // For the save, which writes rows held as bytes as they stand where it can. The image they are
  // in; whether they are exactly the file's records (their ids kept, no text cut at a zero byte),
  // and whether their ids are to be their positions instead.
  [[nodiscard]] const char* image() const { return block_ ? block_->image : nullptr; }
  [[nodiscard]] bool verbatim() const { return !renumbered() && canonical(); }
  [[nodiscard]] bool renumbered() const { return block_ && block_->renumbered; }
  [[nodiscard]] bool canonical() const { return !block_ || block_->canonical; }
  // The span of the rows held as bytes, when there are some and they lie in one.
  [[nodiscard]] bool oneSpan(ByteSpan& span) const {
    if (byteCount() == 0 || block_->nmore != 0) return false;
    span = block_->first;
    return true;
  }
  // Calls fn(span) for each span of rows held as bytes, in order.
  template <typename Fn>
  void forEachSpan(Fn fn) const {
    if (byteCount() == 0) return;
    fn(block_->first);
    for (uint32_t s = 0; s < block_->nmore; ++s) fn(block_->more[s]);
  }
  // Calls fn(bytes, size) for each block of appended records, in order.
  template <typename Fn>
  void forEachRecordBlock(Fn fn) const {
    if (recordCount() == 0) return;
    for (uint32_t i = 0; i < block_->nchunks; ++i)
      fn(block_->chunks[i].bytes.get(), block_->chunks[i].size);
  }
  // The rows held as bytes moved from image from to image to, a copy of it.
  void moveImage(const char* from, const char* to) {
    if (block_ && block_->image == from) block_->image = to;
  }

 private:
  // Out of line, so that a table stays small.
  struct Block {
    std::unique_ptr<row[]> built;  // the objects
    uint32_t builtCount = 0;
    uint32_t byteCount = 0;       // rows still bytes, in spans of image
    const char* image = nullptr;  // the database's image, which outlives its tables
    ByteSpan first;               // the spans: first, then more once a removal splits them
    std::unique_ptr<ByteSpan[]> more;
    uint32_t nmore = 0;
    bool renumbered = false;  // every row's id is its position, whatever its bytes say
    bool canonical = true;    // no text of these bytes holds a zero byte
    // Appended records, after the objects: blocks filled in order, each filled to size.
    struct Chunk {
      std::unique_ptr<char[]> bytes;
      size_t size = 0;
      size_t capacity = 0;
    };
    std::unique_ptr<Chunk[]> chunks;
    uint32_t nchunks = 0;
    uint32_t recordCount = 0;
  };
  [[nodiscard]] bool removeFromBytes(uint32_t index);
  void removeObject(uint32_t index);

  std::unique_ptr<Block> block_;
};

template <typename Fn>
void RowArray::forEachRow(Fn fn) const {
  if (!block_) return;
  const Block& b = *block_;
  forEachSpan([&](const ByteSpan& span) {
    for (const char* p = b.image + span.begin; p < b.image + span.end;) {
      const RowView view(RowRecord(p, b.canonical));
      fn(view);
      p = view.end();
    }
  });
  for (uint32_t i = 0; i < b.builtCount; ++i) fn(RowView(b.built[i]));
  forEachRecordBlock([&](const char* bytes, size_t size) {
    for (const char* p = bytes; p < bytes + size;) {
      const RowView view(RowRecord(p, true));
      fn(view);
      p = view.end();
    }
  });
}

#endif  // TABSTORE_STORE_ROWS_H_
