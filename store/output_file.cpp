#include "store/output_file.h"

bool OutputFile::open(const char* path, const DbFile* database) {
  platform::FileInfo info;
  if (!platform::openForOutput(path, file_) || !file_.info(info) ||
      (database != nullptr && database->is(info))) {
    file_ = platform::File();
    return false;
  }
  out_.emplace(file_);
  return true;
}

bool OutputFile::finish() {
  if (out_->flush() && file_.truncate(out_->size()) && file_.close()) return true;
  (void)file_.truncate(0);
  return false;
}

void OutputFile::finishEmpty() { (void)(file_.truncate(0) && file_.close()); }
