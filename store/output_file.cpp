#include "store/output_file.h"

#include <algorithm>

bool OutputFile::open(const char* path, const DbFile* database) {
  // The journal may hold the only copy of bytes that a crash overwrote: a file of the database's
  // own saves is refused by its name before anything is made there, and by its identity after.
  if (database != nullptr && database->namesOwnFile(path)) return false;
  platform::FileInfo info;
  if (!platform::openForOutput(path, file_) || !file_.info(info) ||
      (database != nullptr && database->owns(info))) {
    file_ = platform::File();
    return false;
  }
  regular_ = info.regular;
  out_.emplace(file_);
  return true;
}

bool OutputFile::open(const char* path, const std::vector<platform::FileId>& refused) {
  platform::FileInfo info;
  if (!platform::openForOutput(path, file_) || !file_.info(info) ||
      std::find(refused.begin(), refused.end(), info.id) != refused.end()) {
    file_ = platform::File();
    return false;
  }
  regular_ = info.regular;
  out_.emplace(file_);
  return true;
}

bool OutputFile::finish() {
  if (out_->flush() && file_.truncate(out_->size()) && file_.close()) return true;
  (void)file_.truncate(0);
  return false;
}

void OutputFile::finishEmpty() { (void)(file_.truncate(0) && file_.close()); }
