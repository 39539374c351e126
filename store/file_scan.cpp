// The scan of a one-shot run: the database file read once, a block at a time, through the checking
// reader (store/scan.h), into a sink that keeps the headers and the places of the rows.
#include "store/file_scan.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "store/coding.h"
#include "store/db_file.h"
#include "store/file_bytes.h"
#include "store/platform.h"
#include "store/scan.h"
#include "store/select.h"
#include "store/table_sink.h"

namespace {

// Builds the tables' headers and notes where their rows lie; a select's rows go to its text as the
// scan checks them.
struct ScanSink : TablesSink {
  explicit ScanSink(FileScan& into) : scan(into) {}

  bool onTable(uint32_t index, uint32_t tag, std::string_view name) {
    if (!TablesSink::onTable(index, tag, name)) return false;
    if (scan.found < 0 && t->name.equals(scan.table)) scan.found = index;
    return true;
  }
  bool onRows(uint32_t n, uint64_t begin, uint64_t end, bool zeroFree) {
    t->nrows = n;
    // A select needs to know it of its table alone.
    if (scan.rows == nullptr) {
      scan.spans.push_back({begin, end});
      scan.counts.push_back(n);
    }
    if (isFound()) {
      scan.foundSpan = {begin, end};
      scan.zeroFree = zeroFree;
    }
    return n == 0 || t->rows.adoptBytes(nullptr, n, {begin, end}, zeroFree);
  }
  bool rowsWanted() {
    if (scan.rows == nullptr || !isFound()) return false;
    scan.rows->begin(*t);
    return true;
  }
  bool onRowRun(const char* begin, const char* end, uint32_t n, uint64_t offset, const char* limit,
                bool zeroFree) {
    return scan.rows->take(begin, end, n, offset, limit, zeroFree);
  }
  RowRunSink* const* rowParts(uint32_t n) { return scan.rows->parts(n); }
  void keepParts(uint32_t k, uint32_t rows) { scan.rows->keepParts(k, rows); }
  [[nodiscard]] bool isFound() const {
    return scan.found >= 0 && t == &loaded[static_cast<uint32_t>(scan.found)];
  }

  FileScan& scan;
};

// The same for a removal: the row to remove is marked as the scan passes it.
struct MarkSink : ScanSink {
  using ScanSink::ScanSink;
  [[nodiscard]] uint32_t rowToMark(uint32_t index) const {
    return int64_t{index} == scan.found ? static_cast<uint32_t>(scan.row) : UINT32_MAX;
  }
  void onMark(uint64_t begin, uint64_t end, bool idsArePositions) {
    scan.marked = true;
    scan.markedSpan = {begin, end};
    scan.idsBeforeMark = idsArePositions;
  }
};

template <typename Sink>
bool scanWith(Reader& in, FileScan& scan, bool& noMemory) {
  Sink sink(scan);
  Scanner<Sink> scanner(in, sink);
  scanner.useThreads(platform::scanThreads(platform::processorCount()));
  const bool ran = scanner.run();
  noMemory = scanner.noMemory();
  scan.failedAt = scanner.failedAt();
  scan.failure = scanner.failure();
  if (!ran) return false;
  scan.canonical = scanner.canonical();
  scan.model.adoptTables(std::move(sink.loaded), sink.count);
  return true;
}

// The headers of tables, as a save writes them.
bool encodeHeaders(const db& d, std::string& out) {
  Encoder headers;
  for (uint32_t i = 0; i < d.tableCount(); ++i) encodeTableHeader(headers, d.tableAt(i));
  if (!headers.ok()) return false;
  out.assign(headers.data(), headers.size());
  return true;
}

}  // namespace

int32_t FileScan::run(platform::File& file, const platform::FileInfo& info) {
  size = info.size;
  // Taken before the file is read: a change made while it is read is stamped later.
  stamp.take(info);
  FileBytes bytes(file);
  Reader in(bytes, size, kScanBlock);
  bool noMemory = false;
  const bool ran = row >= 0 && row <= UINT32_MAX ? scanWith<MarkSink>(in, *this, noMemory)
                                                 : scanWith<ScanSink>(in, *this, noMemory);
  // A file that could not be read, or held, is not called invalid.
  if (!ran) return noMemory || in.readFailed() ? kCannotOpen : kNotADatabase;
  return rows != nullptr || encodeHeaders(model, headers) ? kNoError : kCannotOpen;
}

bool FileScan::holdAgain(const DbFile& file, platform::Pages& image) {
  platform::File reread;
  platform::FileInfo info;
  if (platform::openForRead(file.place().target.c_str(), reread, info) != platform::Fault::kNone ||
      !file.is(info) || info.size != size ||
      !image.load(reread, static_cast<size_t>(size), platform::Pages::Use::kCopied)) {
    return false;
  }
  LoadSink<platform::Pages> sink(image);
  Reader in(image.data(), static_cast<size_t>(size));
  Scanner<LoadSink<platform::Pages>> scan(in, sink);
  if (!scan.run() || !scan.canonical() || sink.count != counts.size()) return false;
  db held;
  held.adoptTables(std::move(sink.loaded), sink.count);
  std::string again;
  if (!encodeHeaders(held, again) || again != headers) return false;
  for (uint32_t i = 0; i < held.tableCount(); ++i) {
    const RowArray& heldRows = held.tableAt(i).rows;
    ByteSpan span;
    if (heldRows.byteCount() != counts[i] ||
        (heldRows.byteCount() > 0 &&
         (!heldRows.oneSpan(span) || span.begin != spans[i].begin || span.end != spans[i].end))) {
      return false;
    }
  }
  for (uint32_t i = 0; i < model.tableCount(); ++i)
    model.tableForChange(i).rows.moveImage(nullptr, image.data());
  return true;
}
