// The parallel walk over a table's rows: it joins the parts of a sound table whole, and a run's
// scan finds the same in every file, sound or damaged, whether it runs on 1, 2 or 8 threads: the
// same status, the same reason at the same offset, the same places, the same selected text.
#include "store/row_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/file_bytes.h"
#include "store/file_scan.h"
#include "store/platform.h"
#include "store/runs.h"
#include "store/select.h"
#include "tests/fixtures.h"
#include "tests/records.h"

namespace {

using fixtures::readFile;
using fixtures::TempDir;
using fixtures::writeFile;
using records::image;
using records::manyRows;
using records::number;
using records::row;
using records::tableRecord;
using records::words;

const std::vector<records::Col> kShape = {{TEXT, "name"}, {NUMBER, "n"}, {TEXT, "city"}};

// Rows all shaped as kShape; ids from first on.
std::vector<std::string> shapedRows(uint32_t n, uint32_t first = 0) {
  std::vector<std::string> rows;
  for (uint32_t i = 0; i < n; ++i) {
    rows.push_back(row(first + i, {words("name" + std::to_string(i % 97)), number(i % 90),
                                   words(i % 7 == 0 ? "Greenville" : "Oslo")}));
  }
  return rows;
}

// Sets how many threads the scans of this process use, for the test's length.
class Threads {
 public:
  explicit Threads(uint32_t n) { faultinject::setScanThreads(n); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads() { faultinject::setScanThreads(0); }
};

TEST(RowWalk, JoinsThePartsOfASoundTable) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  const uint32_t n = 6000;
  const std::string head = image({}).substr(0, kFileHeader);
  const struct {
    const char* what;
    std::vector<std::string> rows;
    bool ids;
    bool zero;
  } cases[] = {
      {"ids are positions", shapedRows(n), true, false},
      {"ids from 1", shapedRows(n, 1), false, false},
      {"a zero byte in a text near the end",
       [] {
         auto rows = shapedRows(n);
         rows[n - 10] = row(n - 10, {words(std::string("a\0b", 3)), number(1), words("c")});
         return rows;
       }(),
       true, true},
  };
  for (const auto& c : cases) {
    const std::string table = tableRecord("t", kShape, c.rows);
    const std::string bytes = image({table});
    writeFile(path, bytes);
    // The rows run from after the table's header to the end of the file.
    uint64_t rowBytes = 0;
    for (const std::string& r : c.rows) rowBytes += r.size();
    const uint64_t begin = bytes.size() - rowBytes;
    platform::File file;
    platform::FileInfo info;
    ASSERT_EQ(platform::openForRead(path.c_str(), file, info), platform::Fault::kNone);
    FileBytes source(file);
    const uint8_t number[] = {0, 1, 0};
    RowWalk walk;
    walk.source = &source;
    walk.size = bytes.size();
    walk.block = 4096;
    walk.number = number;
    walk.ncols = 3;
    walk.parts = 8;
    const RowsWalked all = walkRows(walk, begin, n, 0);
    EXPECT_EQ(all.partsKept, 8U) << c.what;
    EXPECT_EQ(all.rows, n) << c.what;
    EXPECT_EQ(all.end, bytes.size()) << c.what;
    EXPECT_EQ(all.idsArePositions, c.ids) << c.what;
    EXPECT_EQ(all.zero, c.zero) << c.what;
    // Asked for fewer rows, it keeps the parts that hold no more, ending at a row's end.
    const RowsWalked some = walkRows(walk, begin, n / 2, 0);
    EXPECT_GT(some.partsKept, 0U) << c.what;
    EXPECT_LE(some.rows, n / 2) << c.what;
    uint64_t end = begin;
    for (uint32_t r = 0; r < some.rows; ++r) end += c.rows[r].size();
    EXPECT_EQ(some.end, end) << c.what;
  }
}

// What a run's scan found, every field a run acts on.
struct Found {
  int32_t status = 0;
  uint64_t failedAt = 0;
  std::string failure;
  bool canonical = false;
  bool zeroFree = false;
  uint64_t foundBegin = 0;
  uint64_t foundEnd = 0;
  std::string headers;
  std::vector<uint64_t> places;
  std::vector<uint32_t> counts;
  bool marked = false;
  uint64_t markBegin = 0;
  uint64_t markEnd = 0;
  bool idsBeforeMark = false;
  int32_t selectStatus = 0;
  std::string selected;
  friend bool operator==(const Found&, const Found&) = default;
};

Found scanOf(const std::string& path, const std::string& out, const char* table, int64_t row,
             const Selection& selection) {
  Found f;
  platform::File file;
  platform::FileInfo info;
  if (platform::openForRead(path.c_str(), file, info) != platform::Fault::kNone) return f;
  FileScan scan;
  scan.table = table;
  scan.row = row;
  f.status = scan.run(file, info);
  f.failedAt = scan.failedAt;
  f.failure = scan.failure;
  f.canonical = scan.canonical;
  f.zeroFree = scan.zeroFree;
  f.foundBegin = scan.foundSpan.begin;
  f.foundEnd = scan.foundSpan.end;
  f.headers = scan.headers;
  for (const ByteSpan& s : scan.spans) f.places.insert(f.places.end(), {s.begin, s.end});
  f.counts = scan.counts;
  f.marked = scan.marked;
  f.markBegin = scan.markedSpan.begin;
  f.markEnd = scan.markedSpan.end;
  f.idsBeforeMark = scan.idsBeforeMark;
  writeFile(out, "stale");
  SelectRun run;
  // A small cap: the parts' texts stop early, and their rows past it are read again.
  f.selectStatus = run.open(path.c_str(), selection, 4096);
  if (f.selectStatus == kNoError) f.selectStatus = run.write(out.c_str());
  f.selected = readFile(out);
  return f;
}

TEST(RowWalk, ARunFindsTheSameOnAnyNumberOfThreads) {
  TempDir dir;
  const std::string path = dir.file("a.db");
  const std::string out = dir.file("out.txt");
  const std::string after = tableRecord("after", kShape, shapedRows(3));
  const std::string sound = image({tableRecord("t", kShape, shapedRows(6000)), after});
  std::vector<std::pair<std::string, std::string>> files = {
      {"sound", sound},
      {"ids from 5", image({tableRecord("t", kShape, shapedRows(6000, 5)), after})},
      {"rows of every shape, some longer than a read block",
       image({tableRecord("t", kShape, manyRows(3000, 7)), after})},
      {"bytes after the last table", sound + std::string(5000, 'x')},
      {"zero bytes in texts late in the table",
       image({tableRecord("t", kShape,
                          [] {
                            auto rows = shapedRows(6000);
                            for (uint32_t i = 3000; i < 6000; i += 40) {
                              rows[i] = row(i, {words("z"), number(1),
                                                words(std::string("ville\0after", 11))});
                            }
                            return rows;
                          }()),
              after})},
      {"two tables of the name", image({tableRecord("t", kShape, shapedRows(4000)),
                                        tableRecord("T", kShape, shapedRows(4000))})},
  };
  // The sound file damaged: cut short, and single bytes changed, at places spread over it.
  std::mt19937 rng(29);
  for (int i = 1; i <= 40; ++i) {
    const size_t cut = sound.size() * static_cast<size_t>(i) / 41 + rng() % 64;
    files.emplace_back("cut at " + std::to_string(cut), sound.substr(0, cut));
  }
  for (int i = 0; i < 200; ++i) {
    std::string damaged = sound;
    const size_t at = kFileHeader + rng() % (damaged.size() - kFileHeader);
    damaged[at] = static_cast<char>(i % 2 == 0 ? 0xff : damaged[at] + 1);
    files.emplace_back("byte " + std::to_string(at) + " changed", damaged);
  }
  Selection ville;
  ville.table = "t";
  ville.kind = Selection::Kind::kText;
  ville.column = "city";
  ville.text = "ville";
  Selection all;
  all.table = "t";
  for (const auto& [what, bytes] : files) {
    writeFile(path, bytes);
    // A change's scan with and without a row to find, with a select's of the filter and of all.
    for (const auto& [mark, selection] : {std::pair{int64_t{-1}, ville}, {int64_t{2500}, all}}) {
      Found one;
      {
        const Threads threads(1);
        one = scanOf(path, out, "t", mark, selection);
      }
      for (const uint32_t n : {2U, 8U}) {
        const Threads threads(n);
        EXPECT_TRUE(scanOf(path, out, "t", mark, selection) == one)
            << what << ", " << n << " threads, row " << mark;
      }
    }
  }
}

}  // namespace
