// The select run: the rows of one table that a selection keeps, their text made as the scan checks
// the file, written once the whole file has passed, the rows past the cap read again.
#include <memory>
#include <new>

#include "store/db_file.h"
#include "store/output_file.h"
#include "store/runs.h"
#include "store/select.h"

SelectRun::SelectRun() = default;
SelectRun::~SelectRun() = default;

int32_t SelectRun::open(const char* path, const Selection& selection, size_t cap) {
  selection_ = selection;
  opened_ = std::make_unique<OpenedFile>();
  if (!held_.lock(path, false, *opened_)) return held_.takeError();
  // An interrupted save undone in memory only: the rows are those of the copy.
  if (opened_->inMemory) {
    whole_ = true;
    held_.loadOpened(*opened_);
    if (const int32_t code = held_.takeError()) return code;
    held_.selectTable(selection.table.c_str());
    return held_.takeError();
  }
  rows_ = std::make_unique<SelectedRows>(selection, cap);
  scan_.table = selection_.table.c_str();
  scan_.rows = rows_.get();
  if (const int32_t code = scan_.run(opened_->file, opened_->info)) return code;
  scan_.model.selectTable(selection.table.c_str());
  return scan_.model.takeError();
}

// With an output that is not a regular file (a FIFO, a pipe, a device), whose reader may be slow
// or never read, every row's text is made first, and the lock let go before it is written.
int32_t SelectRun::write(const char* output) {
  if (whole_) {
    held_.exportSelection(output, selection_);
    return held_.takeError();
  }
  db& d = scan_.model;
  OutputFile out;
  if (!out.open(output, &held_.file())) return kCannotWrite;
  if (selection_.kind != Selection::Kind::kAll) {
    const int32_t found = d.findColumn(selection_.column.c_str());
    if (found == -1) {
      out.finishEmpty();
      return d.takeError();
    }
    if (d.currentTable()->cols.types[static_cast<uint32_t>(found)] != selection_.columnType()) {
      out.finishEmpty();
      return kWrongType;
    }
  }
  SelectedRows& rows = *rows_;
  FileWriter& writer = out.out();
  // The rows of each part that the scan checked on a thread of its own, in order, then the rest of
  // the table's; each piece's text, then its rows past its cap, read again.
  const auto pieces = rows.partCount() + 1;
  const auto piece = [&](size_t i) -> SelectedRows& {
    return i + 1 < pieces ? rows.part(i) : rows;
  };
  const auto readRest = [&](size_t i, FileWriter* to) {
    SelectedRows& p = piece(i);
    const bool last = i + 1 == pieces;
    return p.readRest(opened_->file, scan_.size, last ? scan_.foundSpan : p.span(),
                      last ? d.currentTable()->nrows : p.rowCount(), scan_.zeroFree, to);
  };
  SelectedRows::Rest rest = SelectedRows::Rest::kDone;
  if (out.regular()) {
    for (size_t i = 0; i < pieces && rest == SelectedRows::Rest::kDone; ++i) {
      writer.putBytes(piece(i).text(), piece(i).size());
      rest = readRest(i, &writer);
    }
  } else {
    for (size_t i = 0; i < pieces && rest == SelectedRows::Rest::kDone; ++i)
      rest = readRest(i, nullptr);
    if (rest == SelectedRows::Rest::kDone) {
      held_.file().unlock();
      for (size_t i = 0; i < pieces; ++i) writer.putBytes(piece(i).text(), piece(i).size());
    }
  }
  // Rows that are not what the check passed, or whose text could not be held: the file was
  // changed by a program that ignored its lock, or cut short, and none of the output is trusted.
  if (rest == SelectedRows::Rest::kChanged || rest == SelectedRows::Rest::kNoMemory) {
    out.finishEmpty();
    return kCannotOpen;
  }
  return out.finish() ? kNoError : kCannotWrite;
}

int32_t selectRows(const char* path, const char* output, const Selection& selection) {
  try {
    SelectRun run;
    if (const int32_t code = run.open(path, selection)) return code;
    return run.write(output);
  } catch (const std::bad_alloc&) {
    return kCannotOpen;
  }
}
