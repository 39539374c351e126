// The descriptor inside a File, for the POSIX half of the platform layer alone.
#ifndef TABSTORE_STORE_PLATFORM_POSIX_ACCESS_H_
#define TABSTORE_STORE_PLATFORM_POSIX_ACCESS_H_

#include "store/platform.h"

namespace platform {

// Reaches the descriptor inside a File.
class Access {
 public:
  static int fd(const File& f) { return static_cast<int>(f.handle_); }
  static void adopt(File& f, int fd) {
    f = File();
    f.handle_ = fd;
  }
};

}  // namespace platform

#endif  // TABSTORE_STORE_PLATFORM_POSIX_ACCESS_H_
