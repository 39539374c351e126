// Any bytes as a damaged database: recovering never crashes, what it keeps is a valid database that
// check finds nothing in, and every row of it is a row record of the input, cell for cell: read
// here at the place the recovered database says, by a decoder of this harness's own. The ids those
// records hold in the input are their positions in their table: rows that follow each other there
// have ids that follow each other, and a row kept after a stretch passed over has a later id than
// every row before it (the recovered database numbers them again from 0).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "store/check.h"
#include "store/recover.h"
#include "store/stored_db.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// A cell as load reads it: its type, a number's bits, a text up to its first zero byte.
struct Cell {
  uint32_t type;
  uint64_t bits;
  std::string text;
  friend bool operator==(const Cell&, const Cell&) = default;
};

uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The row record at at in the input, every field checked against its end; false when none reads.
bool decodeRow(const uint8_t* data, size_t size, uint64_t at, std::vector<Cell>& cells,
               uint64_t& end) {
  cells.clear();
  if (at > size || size - at < 8) return false;
  const uint32_t ncells = u32(data + at + 4);
  at += 8;
  for (uint32_t c = 0; c < ncells; ++c) {
    if (size - at < 4) return false;
    Cell cell{u32(data + at), 0, {}};
    at += 4;
    if (cell.type == 0) {
      if (size - at < 8) return false;
      cell.bits = u32(data + at) | uint64_t{u32(data + at + 4)} << 32;
      at += 8;
    } else {
      if (size - at < 4) return false;
      const uint32_t len = u32(data + at);
      at += 4;
      if (size - at < len) return false;
      const char* text = reinterpret_cast<const char*>(data + at);
      cell.text.assign(text, strnlen(text, len));
      at += len;
    }
    cells.push_back(std::move(cell));
  }
  end = at;
  return true;
}

std::vector<Cell> cellsOf(const RowRecord& r) {
  std::vector<Cell> cells;
  r.forEachCell([&](uint32_t, uint32_t type, double number, std::string_view text) {
    uint64_t bits = 0;
    if (type == 0) std::memcpy(&bits, &number, sizeof bits);
    cells.push_back({type, bits, std::string(text)});
  });
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StoredDb recovered;
  Recovery rec;
  const int32_t result = recoverImage(reinterpret_cast<const char*>(data), size, recovered, rec);
  if (result != 1) {
    require(result == 0 && recovered.tableCount() == 0 && !rec.isDatabase);
    return 0;
  }
  require(rec.isDatabase && rec.tablesKept == recovered.tableCount());

  const std::string image = recovered.image();
  const CheckReport check = checkImage(image.data(), image.size());
  require(check.isDatabase && check.findings.empty());
  StoredDb saved;
  require(saved.loadImage(image.data(), image.size()) == 1);
  require(saved.tableCount() == recovered.tableCount());

  uint64_t rows = 0;
  std::vector<Cell> cells;
  for (uint32_t t = 0; t < saved.tableCount(); ++t) {
    const table& kept = recovered.tableAt(t);
    const table& written = saved.tableAt(t);
    require(kept.nrows == written.nrows);
    // Where each row kept lies in the input, in order.
    std::vector<uint64_t> places;
    require(kept.rows.objectCount() == 0);
    bool first = true;
    uint32_t lastId = 0;
    kept.rows.forEachSpan([&](const ByteSpan& span) {
      for (uint64_t p = span.begin; p < span.end;) {
        uint64_t end = 0;
        require(decodeRow(data, size, p, cells, end) && end <= span.end);
        const uint32_t id = u32(data + p);
        require(first || (p == span.begin ? id > lastId : id == lastId + 1));
        first = false;
        lastId = id;
        places.push_back(p);
        p = end;
      }
    });
    require(places.size() == kept.nrows);
    uint32_t position = 0;
    written.forEachRow([&](const RowView& view) {
      require(!view.isObject());
      uint64_t end = 0;
      require(decodeRow(data, size, places[position], cells, end));
      require(cellsOf(view.record()) == cells);
      require(view.id() == position);
      ++position;
    });
    rows += position;
  }
  require(rows == rec.rowsKept);
  return 0;
}
