#include "store/file_stamp.h"

namespace {

// The coarsest unit that a stamped time is a whole number of: file systems that count in larger
// units (100 ns on Windows, a second, two on FAT) leave the lower digits zero.
uint64_t unitOf(uint64_t time) {
  constexpr uint64_t kSecond = 1000000000u;
  uint64_t unit = 1;
  while (unit < kSecond && time % (unit * 10) == 0) unit *= 10;
  return unit == kSecond ? 2 * kSecond : unit;
}

}  // namespace

void FileStamp::take(const platform::FileInfo& info, platform::File& file, bool ownWrite) {
  platform::pinIdentity(file, pin_);
  take(info, ownWrite);
}

void FileStamp::take(const platform::FileInfo& info, bool ownWrite) {
  const uint64_t now = platform::fileClock();
  if (ownWrite && info.changed > now) fineTimes_ = true;
  info_ = info;
  trusted_ = info.changed != 0 && (fineTimes_ || now >= info.changed + unitOf(info.changed));
}

bool FileStamp::retake(const char* path) {
  platform::FileInfo info;
  platform::File file;
  const bool known = pin_.isOpen()
                         ? pin_.info(info)
                         : platform::openForRead(path, file, info) == platform::Fault::kNone &&
                               info.id == info_.id;
  trusted_ = false;
  if (known) take(info, true);
  return known;
}

bool FileStamp::unchanged(const platform::FileInfo& now) const {
  return trusted_ && now.id == info_.id && now.size == info_.size && now.birth == info_.birth &&
         now.modified == info_.modified && now.changed == info_.changed;
}
