#include "store/table.h"

#include <cstring>
#include <new>
#include <utility>

#include "store/file_writer.h"

table::table() : name("UnNamed") {}

bool validName(const char* name) { return name[0] != 0 && std::strchr(name, ' ') == nullptr; }

int32_t coldef::indexOf(const char* name) const {
  for (uint32_t i = 0; i < ncols; ++i) {
    if (names[i].equals(name)) return static_cast<int32_t>(i);
  }
  return -1;
}

namespace {

// A row held as bytes, written as a save writes it: its id its position where the table's rows
// were renumbered, and texts kept up to their first zero byte where the bytes hold one.
void writeRowBytes(FileWriter& out, const RowView& r, uint32_t id, bool canonical) {
  encodeRowHead(out, id, r.ncells());
  if (canonical) {
    const char* cells = r.record().cells();
    out.putBytes(cells, static_cast<size_t>(r.end() - cells));
    return;
  }
  r.forEachCell([&out](uint32_t, uint32_t type, double number, std::string_view text) {
    encodeCell(out, type, number, text);
  });
}

}  // namespace

void table::writeRecord(FileWriter& out) const {
  encodeTableHeader(out, *this);
  out.putFixed32(nrows);
  const char* image = rows.image();
  if (rows.byteCount() > 0 && rows.verbatim()) {
    // Rows as the file holds them: whole runs, copied from the file where the writer can.
    rows.forEachSpan([&](const ByteSpan& span) {
      out.putImage(image + span.begin, static_cast<size_t>(span.end - span.begin), span.begin);
    });
    for (uint32_t i = rows.byteCount(); i < nrows; ++i) encodeRow(out, rows[i]);
    return;
  }
  // Row by row where ids change or texts are cut; rows that stay as they are still go as runs of
  // the image, which the writer joins (the rows before a removed one, whose ids were positions).
  uint32_t position = 0;
  forEachRow([&](const RowView& r) {
    const uint32_t at = position++;
    if (r.isObject()) {
      encodeRow(out, r.object());
      return;
    }
    const RowRecord& record = r.record();
    const uint32_t id = rows.renumbered() ? at : record.id();
    if (rows.canonical() && id == record.id()) {
      out.putImage(record.begin(), static_cast<size_t>(r.end() - record.begin()),
                   static_cast<uint64_t>(record.begin() - image));
    } else {
      writeRowBytes(out, r, id, rows.canonical());
    }
  });
}

bool table::addRows(uint32_t n) {
  if (n == 0) return true;
  if (n > UINT32_MAX - nrows) return false;
  std::unique_ptr<row[]> fresh = makeArray<row>(n);
  if (!fresh) return false;
  for (uint32_t i = 0; i < n; ++i) {
    row& r = fresh[i];
    r.id = nrows + i;
    r.ncells = cols.ncols;
    if (cols.ncols == 0) continue;
    r.cells = makeArray<unit>(cols.ncols);
    if (!r.cells) return false;
    for (uint32_t c = 0; c < cols.ncols; ++c) r.cells[c].type = cols.types[c];
  }
  if (!rows.append(std::move(fresh), n)) return false;
  nrows += n;
  return true;
}

bool table::removeRow(uint32_t index) {
  if (!rows.remove(index)) return false;
  --nrows;
  return true;
}

unit* table::cellForChange(uint32_t rowIndex, uint32_t column) {
  // A row still held as the file's bytes becomes an object to be changed.
  if (rowIndex < rows.byteCount() && !buildRows()) return nullptr;
  row& r = rows[rowIndex];
  return column < r.ncells ? &r.cells[column] : nullptr;
}
