// A file's bytes as a Reader's source (store/coding.h), for the scans that read a file a block at
// a time into one buffer: the load's check of a run that changes the file or selects from it, and
// the reads of rows again after it.
#ifndef TABSTORE_STORE_FILE_BYTES_H_
#define TABSTORE_STORE_FILE_BYTES_H_

#include <cstddef>
#include <cstdint>

#include "store/coding.h"
#include "store/platform.h"

class FileBytes final : public ByteSource {
 public:
  explicit FileBytes(platform::File& file) : file_(file) {}
  bool readAt(uint64_t offset, char* into, size_t n) override {
    return file_.readAt(offset, into, n);
  }

 private:
  platform::File& file_;
};

// The block a streamed scan reads at a time: large enough that the reads cost little each, small
// enough to stay in the processor's cache while the scan passes over it.
inline constexpr size_t kScanBlock = size_t{256} << 10;

#endif  // TABSTORE_STORE_FILE_BYTES_H_
