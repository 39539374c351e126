#include "store/table.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "store/file_writer.h"

table::table() : name("UnNamed") {}

bool validName(const char* name) { return name[0] != 0 && std::strchr(name, ' ') == nullptr; }

bool coldef::resize(uint32_t n) {
  names = makeArray<HString>(n);
  types = makeArray<uint32_t>(n);
  ncols = n;
  return n == 0 || (names && types);
}

bool coldef::set(uint32_t index, uint32_t type, std::string_view name) {
  types[index] = type;
  return names[index].assign(name.data(), static_cast<uint32_t>(name.size()));
}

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
    const uint32_t objectsEnd = rows.byteCount() + rows.objectCount();
    for (uint32_t i = rows.byteCount(); i < objectsEnd; ++i) encodeRow(out, rows[i]);
    rows.forEachRecordBlock([&out](const char* bytes, size_t n) { out.putBytes(bytes, n); });
    return;
  }
  // Row by row where ids change or texts are cut; rows that stay as they are still go as runs of
  // the image, which the writer joins (the rows before a removed one, whose ids were positions).
  // Appended records come last and are written as they are: their ids were their positions, and
  // a removal makes them objects.
  const uint32_t recordsAt = rows.byteCount() + rows.objectCount();
  uint32_t position = 0;
  forEachRow([&](const RowView& r) {
    const uint32_t at = position++;
    if (r.isObject()) {
      encodeRow(out, r.object());
      return;
    }
    if (at >= recordsAt) {
      out.putBytes(r.record().begin(), static_cast<size_t>(r.end() - r.record().begin()));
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

bool table::appendRow(const CellValue* values, uint32_t n) {
  if (n > cols.ncols || nrows == UINT32_MAX) return false;
  // Texts up to their first zero byte, so that the record is canonical. An empty view may have no
  // bytes at all (a cell left out of an import), which strnlen may not be given.
  const auto textOf = [](const CellValue& v) {
    if (v.text.empty()) return std::string_view();
    return std::string_view(v.text.data(), ::strnlen(v.text.data(), v.text.size()));
  };
  uint64_t size = kRowHeader;
  for (uint32_t c = 0; c < n; ++c) {
    if (cols.types[c] == NUMBER) {
      size += kNumberCell;
    } else {
      const size_t length = textOf(values[c]).size();
      if (length > UINT32_MAX) return false;
      size += kMinCell + length;
    }
  }
  if (size > SIZE_MAX) return false;
  char* room = rows.recordRoom(static_cast<size_t>(size));
  if (room == nullptr) return false;
  PlacedEncoder out{room};
  encodeRowHead(out, nrows, n);
  for (uint32_t c = 0; c < n; ++c) {
    encodeCell(out, cols.types[c], cols.types[c] == NUMBER ? values[c].number : 0.0,
               cols.types[c] == NUMBER ? std::string_view() : textOf(values[c]));
  }
  rows.recordWritten(static_cast<size_t>(size));
  ++nrows;
  return true;
}

bool table::removeRow(uint32_t index) {
  if (!rows.remove(index)) return false;
  --nrows;
  return true;
}

unit* table::cellForChange(uint32_t rowIndex, uint32_t column) {
  // A row still held as the file's bytes becomes an object to be changed.
  // So does an appended record.
  if ((rowIndex < rows.byteCount() || rowIndex >= rows.byteCount() + rows.objectCount()) &&
      !buildRows()) {
    return nullptr;
  }
  row& r = rows[rowIndex];
  return column < r.ncells ? &r.cells[column] : nullptr;
}
