// What the changing runs share: the file locked exclusively and scanned, or loaded whole where it
// cannot be streamed, and the save of the change, written from the file itself.
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "store/coding.h"
#include "store/db_file.h"
#include "store/file_writer.h"
#include "store/platform.h"
#include "store/row_copy.h"
#include "store/runs.h"
#include "store/save.h"

ChangeRun::ChangeRun() = default;
ChangeRun::~ChangeRun() = default;

int32_t ChangeRun::open(const char* path, const char* table, int64_t row) {
  // The large allocations report running out of memory; this catches the small ones (the path,
  // the places of the tables' rows), as a load does.
  try {
    return openFile(path, table, row);
  } catch (const std::bad_alloc&) {
    return kCannotOpen;
  }
}

int32_t ChangeRun::openFile(const char* path, const char* table, int64_t row) {
  path_ = path;
  OpenedFile opened;
  if (!held_.lock(path, true, opened)) return held_.takeError();
  // An interrupted save undone in memory only: the file does not hold what is to be changed.
  if (!opened.inMemory) {
    scan_.table = table;
    scan_.row = row;
    if (const int32_t code = scan_.run(opened.file, opened.info)) return code;
    // A table to find, in a file that a save writes back as it is: the change is made from it.
    streamed_ = scan_.canonical && scan_.found >= 0;
    if (streamed_) return kNoError;
    scan_.model.adoptTables(nullptr, 0);
  }
  held_.loadOpened(opened);
  return held_.takeError();
}

void ChangeRun::removeFromFile(uint32_t index) {
  removed_ = index;
  --scan_.model.currentForChange()->nrows;
}

int32_t ChangeRun::save() {
  db& d = model();
  if (!streamed_) {
    held_.save(path_.c_str());
  } else {
    bool saved = false;
    try {
      saved = saveStreamed();
    } catch (const std::bad_alloc&) {
    }
    if (!saved) d.error = kCannotWrite;
  }
  return d.takeError();
}

bool ChangeRun::saveStreamed() {
  DbFile& file = held_.file();
  // The file at the path is no longer the one scanned: nothing it holds is known.
  if (!file.namedBy(path_.c_str())) return false;
  const db& d = scan_.model;
  const auto found = static_cast<uint32_t>(scan_.found);
  const table& t = d.tableAt(found);
  const uint32_t n = scan_.counts[found];
  // Rows appended to the last table (or none) go in place, after the file's bytes.
  if (removed_ < 0 && (found + 1 == d.tableCount() || t.nrows == n)) {
    Encoder rows;
    for (uint32_t r = n; r < t.nrows; ++r) encodeRow(rows, t.rows[r]);
    if (!rows.ok()) return false;
    Encoder count;
    count.putFixed32(t.nrows);
    std::vector<Patch> patches;
    if (rows.size() > 0) {
      patches.push_back({scan_.spans[found].begin - 4, count.data(), count.size()});
      patches.push_back({scan_.size, rows.data(), rows.size()});
    }
    const SaveResult done = patchInPlace(file, scan_.size, patches, scan_.size + rows.size());
    if (done != SaveResult::kNotTheFile) return done == SaveResult::kDone;
  }
  const auto emit = [this](FileWriter& out) {
    if (inMemory_) {
      scan_.model.writeImage(out);
    } else {
      writeFromFile(out);
    }
  };
  // Written in place, the file cannot be read as it is written: its rows are read first.
  const auto detach = [this] { return holdWhole(); };
  return replaceContent(file, emit, true, detach) == SaveResult::kDone;
}

void ChangeRun::writeFromFile(FileWriter& out) {
  const db& d = scan_.model;
  platform::File file;
  platform::FileInfo info;
  const DbFile& dbFile = held_.file();
  if (platform::openForRead(dbFile.place().target.c_str(), file, info) != platform::Fault::kNone ||
      !dbFile.is(info) || info.size != scan_.size) {
    out.fail();
    return;
  }
  out.putBytes(kMagic, kMagicSize);
  out.putFixed32(d.tableCount());
  for (uint32_t i = 0; i < d.tableCount(); ++i) {
    const table& t = d.tableAt(i);
    encodeTableHeader(out, t);
    out.putFixed32(t.nrows);
    const ByteSpan span = scan_.spans[i];
    const uint32_t n = scan_.counts[i];
    const bool removedHere = removed_ >= 0 && int64_t{i} == scan_.found;
    const auto removed = static_cast<uint32_t>(removed_);
    if (!removedHere) {
      out.putFromFile(file, span.begin, span.end - span.begin);
    } else if (scan_.marked && int64_t{removed} == scan_.row && scan_.idsBeforeMark &&
               removed < n && scan_.markedSpan.begin >= span.begin && scan_.stamp.unchanged(info)) {
      // The rows before the removed one keep their ids: they are copied as they stand, and the
      // file is read again from the removed row on.
      out.putFromFile(file, span.begin, scan_.markedSpan.begin - span.begin);
      if (!writeRowsAfter(out, file, scan_.markedSpan, span.end, n - removed - 1, removed,
                          t.cols)) {
        out.fail();
        return;
      }
    } else if (!writeRowsWithout(out, file, scan_.size, span, n, removed)) {
      out.fail();
      return;
    }
    for (uint32_t r = n; r < t.nrows && !removedHere; ++r) encodeRow(out, t.rows[r]);
  }
  // Bytes copied without being read again (other tables' rows, the rows before a removed one)
  // are the ones checked only where the file did not change while it was copied: a program that
  // ignores the lock and writes meanwhile changes its times, and fails the save.
  platform::FileInfo after;
  if (!file.info(after) || after.size != info.size || after.modified != info.modified ||
      after.changed != info.changed) {
    out.fail();
  }
}

bool ChangeRun::holdWhole() {
  if (inMemory_) return true;
  auto image = std::make_unique<platform::Pages>();
  if (!scan_.holdAgain(held_.file(), *image)) return false;
  inMemory_ = true;
  image_ = std::move(image);
  if (removed_ >= 0) {
    table& t = scan_.model.tableForChange(static_cast<uint32_t>(scan_.found));
    ++t.nrows;
    const auto index = static_cast<uint32_t>(std::exchange(removed_, -1));
    if (!t.removeRow(index)) return false;
  }
  return true;
}
