/*
 * Writes one table row as a text line: each cell by its kind, with a separator between values and
 * a line end after the last.
 */
#include "store/query.h"

#include "store/file_writer.h"
#include "store/number_text.h"

namespace {

// A text, each LF written as CR LF.
void putText(FileWriter& out, std::string_view text) {
  // Each pass writes the bytes before the next LF, then CR LF, and drops both from text; "a\nb"
  // gives "a", CR LF, "b".
  for (size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
    out.putBytes(text.data(), lf);
    out.putBytes(kLineEnd.data(), kLineEnd.size());
  }
  out.putBytes(text.data(), text.size());
}

}  // namespace

void putLine(FileWriter& out, const table& t, const RowView& r) {
  const uint32_t ncols = t.cols.ncols;
  t.forEachValue(r, [&](uint32_t c, const CellValue& cell) {
    if (cell.kind == CellValue::kNumber) {
      char digits[kNumberTextMax];
      out.putBytes(digits, formatNumber(cell.number, digits));
    } else if (cell.kind == CellValue::kText) {
      putText(out, cell.text);
    }
    // With 3 columns, c = 2 takes kLineEnd and earlier columns take the separator.
    const std::string_view after = c + 1 < ncols ? kValueSeparator : kLineEnd;
    out.putBytes(after.data(), after.size());
  });
}
