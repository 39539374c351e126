// The model: its tables, the image a save writes of them, and the error latch.
#include "store/Db.h"

#include <utility>

#include "store/coding.h"
#include "store/file_writer.h"

db::db() = default;

// current_ points into tables_ without owning it, so it is cleared before the array is freed.
db::~db() {
  current_ = nullptr;
  tables_.reset();
}

int32_t db::takeError() { return std::exchange(error, kNoError); }

void db::adoptTables(std::unique_ptr<table[]> loaded, uint32_t n) {
  current_ = nullptr;
  tables_ = std::move(loaded);
  ntables_ = n;
  // With n == 0 no table is current, and current_ stays null.
  if (ntables_ > 0) current_ = &tables_[ntables_ - 1];
}

void db::writeImage(FileWriter& out) const {
  out.putBytes(kMagic, kMagicSize);
  out.putFixed32(ntables_);
  for (uint32_t i = 0; i < ntables_; ++i) tables_[i].writeRecord(out);
}

std::string db::image() const {
  std::string bytes;
  FileWriter out(appendTo(bytes));
  writeImage(out);
  // A failed flush returns an empty string, so callers can treat empty() as failure.
  return out.flush() ? bytes : std::string();
}
