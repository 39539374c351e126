// Times the validating scan alone: the file is read into memory once, then scanned over and over
// as a load scans it, and the median time and rate printed as "SCAN_MS GB_PER_S".
//
// Usage: tabstore-bench-scan FILE [RUNS]
#include "store/scan.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/coding.h"
#include "store/platform.h"

namespace {

// Records only what a load must know to go on: the tables and where their rows lie.
struct CountingSink {
  static constexpr bool kNotes = false;
  bool onTables(uint32_t n) { return tables += n, true; }
  bool onTable(uint32_t, uint32_t, std::string_view) { return true; }
  bool onColumns(uint32_t) { return true; }
  bool onColumn(uint32_t, uint32_t, std::string_view) { return true; }
  bool onRows(uint32_t n, uint64_t, uint64_t, bool) { return rows += n, true; }
  void note(uint64_t, const std::string&) {}
  uint64_t tables = 0;
  uint64_t rows = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tabstore-bench-scan FILE [RUNS]\n");
    return 64;
  }
  const int runs = argc == 3 ? std::atoi(argv[2]) : 10;
  platform::File file;
  platform::FileInfo info;
  platform::Pages image;
  if (platform::openForRead(argv[1], file, info) != platform::Fault::kNone ||
      !image.allocate(static_cast<size_t>(info.size)) ||
      !file.readAt(0, image.data(), static_cast<size_t>(info.size))) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < std::max(runs, 1) + 1; ++i) {
    CountingSink sink;
    Reader in(image.data(), static_cast<size_t>(info.size));
    Scanner<CountingSink> scan(in, sink);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = scan.run();
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      std::fprintf(stderr, "%s is not a database: %s\n", argv[1], scan.failure().c_str());
      return 1;
    }
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("%.2f %.2f\n", median, static_cast<double>(info.size) / (median * 1e6));
  return 0;
}
