// Users, groups and ownership for the tests that run tabstore as other users on POSIX. The tests
// run as root (as CI does) and drop to these users in the children they start.
#ifndef TABSTORE_TESTS_POSIX_USERS_H_
#define TABSTORE_TESTS_POSIX_USERS_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures.h"
#include "tests/run_tool.h"

namespace fixtures {

// Users and a group that exist only as numbers.
inline constexpr uint32_t kUser = 4711;
inline constexpr uint32_t kOther = 4712;
inline constexpr uint32_t kGroup = 4713;
inline constexpr uint32_t kMember = 4714;  // another member of kGroup

inline bool isRoot() { return ::geteuid() == 0; }

// The tool, copied where every user may run it (the build folder may be private).
inline const std::string& sharedExe() {
  static const TempDir folder;
  static const std::string exe = [] {
    const std::string path = folder.file("tabstore");
    std::filesystem::copy_file(TABSTORE_EXE, path);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(path.c_str(), 0755);
    return path;
  }();
  return exe;
}

inline RunOptions as(uint32_t uid, std::vector<uint32_t> groups = {}) {
  RunOptions options;
  options.uid = uid;
  options.gid = uid;
  options.groups = std::move(groups);
  options.exe = sharedExe();
  options.timeoutSeconds = 60;
  return options;
}

inline void own(const std::string& path, uint32_t uid, uint32_t gid, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace fixtures

#endif  // TABSTORE_TESTS_POSIX_USERS_H_
