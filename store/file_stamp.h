// Whether a file changed since it was last seen, told without reading it: by its stamp (identity,
// length, times), for a database kept in memory between calls (StoredDb::refresh).
//
// The identity cannot pass to another file while the stamp pins it. The times tell every change
// apart only when the change cannot carry the same times as the stamped one, and file systems
// stamp from a clock that ticks every few milliseconds: a change made in the same tick, leaving the
// same length, would go unseen. So a stamp is trusted only when that cannot happen:
//  - its tick has passed: the clock stood beyond the stamped time (by the file system's unit)
//    when the stamp was taken under the file's lock, so every change since was stamped later; or
//  - the file system stamps changes finer than the tick, which this stamp has seen for itself: a
//    change its owner had just made was stamped later than the clock's last tick. Such file
//    systems stamp the first change after anyone looked at the file's times with a time of its
//    own, and taking the stamp is such a look.
// An untrusted stamp says "changed", so the file is read again.
#ifndef TABSTORE_STORE_FILE_STAMP_H_
#define TABSTORE_STORE_FILE_STAMP_H_

#include "store/platform.h"

class FileStamp {
 public:
  // Takes info, of the file open in file, as what the file is like now, under its lock; pins the
  // file's identity (platform::pinIdentity takes file). ownWrite: just after the stamp's owner
  // changed the file itself.
  void take(const platform::FileInfo& info, platform::File& file, bool ownWrite);
  // The same without pinning the file, for a caller that checks its identity itself.
  void take(const platform::FileInfo& info) { take(info, false); }
  // The same for the pinned file, after its owner changed it; false (and the stamp untrusted)
  // when its information cannot be had. Where nothing is pinned, path is opened for it.
  bool retake(const char* path);
  // Whether the file described is the stamped one, unchanged since, by a trusted stamp.
  [[nodiscard]] bool unchanged(const platform::FileInfo& now) const;
  // Whatever comes, the file counts as changed.
  void forget() { trusted_ = false; }
  // The file's length when stamped.
  [[nodiscard]] uint64_t size() const { return info_.size; }

 private:
  void take(const platform::FileInfo& info, bool ownWrite);

  platform::FileInfo info_;
  platform::File pin_;
  bool trusted_ = false;
  bool fineTimes_ = false;  // the file system stamps changes finer than the clock's tick
};

#endif  // TABSTORE_STORE_FILE_STAMP_H_
