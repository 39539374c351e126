// A private folder for the files a fuzz harness writes, on a memory file system where there is
// one, so that syncing costs nothing.
#ifndef TABSTORE_FUZZ_FUZZ_FOLDER_H_
#define TABSTORE_FUZZ_FUZZ_FOLDER_H_

#include <filesystem>
#include <string>
#include <system_error>

// Removed with its files when the process exits.
class FuzzFolder {
 public:
  FuzzFolder() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    for (unsigned n = 0;; ++n) {
      path_ = base / ("tabstore-fuzz-" + std::to_string(n));
      if (std::filesystem::create_directory(path_, ec)) return;
    }
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;
  ~FuzzFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::string fuzzFolder() {
  static const FuzzFolder folder;
  return folder.path();
}

#endif  // TABSTORE_FUZZ_FUZZ_FOLDER_H_
