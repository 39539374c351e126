// The folder a fuzz harness writes its files in, on the simulated disk (store/sim_disk.h) that the
// harnesses link instead of the system's: nothing reaches a real file system and a sync costs
// nothing, so that one core runs thousands of inputs a second.
#ifndef TABSTORE_FUZZ_FUZZ_FOLDER_H_
#define TABSTORE_FUZZ_FUZZ_FOLDER_H_

#include <string>

#include "store/sim_disk.h"

// For one input: an empty disk with the folder /fuzz, so that every input starts from the same
// state, emptied again at the end. An input then frees all it allocated, as the fuzzer's leak
// check expects; a disk kept from one input to the next would set that check off at every input.
class FuzzFolder {
 public:
  FuzzFolder() {
    simdisk::reset();
    simdisk::makeFolder(path_);
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;
  ~FuzzFolder() { simdisk::reset(); }

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_ = "/fuzz";
};

// What a reader finds at path on the simulated disk; empty where there is no file.
inline std::string simFile(const std::string& path) {
  std::string bytes;
  if (!simdisk::readFile(path, bytes)) bytes.clear();
  return bytes;
}

#endif  // TABSTORE_FUZZ_FUZZ_FOLDER_H_
