// The sinks that build tables from what a reader (store/scan.h, store/salvage_reader.h) passes
// them: the columns of a table record, which every load builds alike, and the whole load of an
// image in memory, whose rows stay the image's bytes.
#ifndef TABSTORE_STORE_TABLE_SINK_H_
#define TABSTORE_STORE_TABLE_SINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/format.h"
#include "store/table.h"

// The columns of the table at hand (t), as a reader finds them.
struct ColumnSink {
  bool onColumns(uint32_t n) { return t->cols.resize(n); }
  bool onColumn(uint32_t index, uint32_t type, std::string_view name) {
    return t->cols.set(index, type, name);
  }

  table* t = nullptr;
};

// The tables of a file that the checking reader passes, their headers built as objects.
struct TablesSink : ColumnSink {
  static constexpr bool kNotes = false;

  bool onTables(uint32_t n) {
    count = n;
    loaded = makeArray<table>(n);
    return n == 0 || loaded != nullptr;
  }
  bool onTable(uint32_t index, uint32_t tag, std::string_view name) {
    t = &loaded[index];
    t->tag = tag;
    return t->name.assign(name.data(), static_cast<uint32_t>(name.size()));
  }
  void note(uint64_t /*offset*/, const std::string& /*text*/) {}

  std::unique_ptr<table[]> loaded;
  uint32_t count = 0;
};

// Builds a database's tables from the scan of its image; rows stay bytes of the image, which
// gives back, as the scan passes them, long runs of headers that no row needs.
template <typename Image>
struct LoadSink : TablesSink {
  explicit LoadSink(Image& held) : image(held) {}

  bool onRows(uint32_t n, uint64_t begin, uint64_t end, bool canonical) {
    t->nrows = n;
    dropUpTo(begin);
    if (n == 0) return true;
    if (!t->rows.adoptBytes(image.data(), n, {begin, end}, canonical)) return false;
    keptEnd = end;
    keepsBytes = true;
    return true;
  }

  // Only rows are read from the image later, and the headers between them when a save checks
  // them: a long run of headers without rows (many tables with none) goes back as the scan passes.
  void dropUpTo(uint64_t to) {
    constexpr uint64_t kWorthDropping = uint64_t{1} << 20;
    const uint64_t from = keptEnd > droppedTo ? keptEnd : droppedTo;
    if (to < from || to - from < kWorthDropping) return;
    image.discard(static_cast<size_t>(from), static_cast<size_t>(to));
    droppedTo = to;
    dropped = true;
  }

  Image& image;
  uint64_t keptEnd = 0;    // where the last rows kept as bytes end
  uint64_t droppedTo = 0;  // how far pages have gone back
  bool keepsBytes = false;
  bool dropped = false;
};

#endif  // TABSTORE_STORE_TABLE_SINK_H_
