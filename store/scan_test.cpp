// The scan's fast row loop against its careful one: a sink that wants notes makes the scan walk
// every row with the careful loop, one that does not lets the fast loop take every row it can. On
// any bytes both must find the same: database or not, where and why not, the same rows at the same
// offsets, the same verdict on zero bytes in texts. So must the fast loop over a window of the file
// read a few bytes at a time, which ends inside records everywhere.
#include "store/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/coding.h"

namespace {

template <bool kWantNotes>
struct RecordingSink {
  static constexpr bool kNotes = kWantNotes;
  bool onTables(uint32_t n) { return log("tables " + std::to_string(n)); }
  bool onTable(uint32_t index, uint32_t tag, std::string_view name) {
    return log("table " + std::to_string(index) + " " + std::to_string(tag) + " " +
               std::string(name));
  }
  bool onColumns(uint32_t n) { return log("columns " + std::to_string(n)); }
  bool onColumn(uint32_t index, uint32_t type, std::string_view name) {
    return log("column " + std::to_string(index) + " " + std::to_string(type) + " " +
               std::string(name));
  }
  bool onRows(uint32_t n, uint64_t begin, uint64_t end, bool canonical) {
    return log("rows " + std::to_string(n) + " " + std::to_string(begin) + "-" +
               std::to_string(end) + (canonical ? "" : " with a zero byte"));
  }
  void note(uint64_t, const std::string&) {}
  bool log(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
  std::vector<std::string> events;
};

// The bytes of a string, as a file read a block at a time would give them.
class StringBytes final : public ByteSource {
 public:
  explicit StringBytes(const std::string& bytes) : bytes_(bytes) {}
  bool readAt(uint64_t offset, char* into, size_t n) override {
    if (offset > bytes_.size() || bytes_.size() - offset < n) return false;
    bytes_.copy(into, n, static_cast<size_t>(offset));
    return true;
  }

 private:
  const std::string& bytes_;
};

// The scan of image in memory, or (block > 0) read block bytes at a time.
template <bool kWantNotes>
std::string scanned(const std::string& image, size_t block = 0) {
  RecordingSink<kWantNotes> sink;
  StringBytes bytes(image);
  Reader in = block == 0 ? Reader(image.data(), image.size()) : Reader(bytes, image.size(), block);
  Scanner<RecordingSink<kWantNotes>> scan(in, sink);
  std::string out = scan.run() ? "database" : "refused";
  out += scan.canonical() ? ", canonical" : ", not canonical";
  out += ", at " + std::to_string(scan.failedAt()) + ": " + scan.failure();
  for (const std::string& e : sink.events) out += "\n" + e;
  return out;
}

void expectSameScan(const std::string& image, const std::string& what) {
  const std::string careful = scanned<true>(image);
  ASSERT_EQ(scanned<false>(image), careful) << what;
  for (const size_t block : {size_t{1}, size_t{7}, size_t{64}}) {
    ASSERT_EQ(scanned<false>(image, block), careful) << what << ", read " << block << " at a time";
  }
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (size_t i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string text(const std::string& s) { return le32(static_cast<uint32_t>(s.size())) + s; }
std::string numberCell() { return le32(0) + std::string("\0\0\0\0\0\0\x04\x40", 8); }
std::string textCell(const std::string& s, uint32_t type = 1) { return le32(type) + text(s); }

std::string row(uint32_t id, const std::vector<std::string>& cells) {
  std::string r = le32(id) + le32(static_cast<uint32_t>(cells.size()));
  for (const std::string& c : cells) r += c;
  return r;
}

// One table "t" with columns of the given types (0 number, else text) and the rows given.
std::string table(const std::vector<uint32_t>& types, const std::vector<std::string>& rows) {
  std::string t = le32(0) + text("t");
  t += std::string{static_cast<char>(types.size()), 0};
  for (size_t c = 0; c < types.size(); ++c) t += le32(types[c]) + text("c" + std::to_string(c));
  t += le32(static_cast<uint32_t>(rows.size()));
  for (const std::string& r : rows) t += r;
  return t;
}

std::string file(const std::vector<std::string>& tables) {
  std::string image = "VORSKALD<QARN>v1.0" + le32(static_cast<uint32_t>(tables.size()));
  for (const std::string& t : tables) image += t;
  return image;
}

// Texts of every length to 40, each with and without a zero byte at each place.
std::vector<std::string> textsWithZeros() {
  std::vector<std::string> texts;
  for (size_t len = 0; len <= 40; ++len) {
    const std::string plain(len, 'x');
    texts.push_back(plain);
    for (size_t at = 0; at < len; ++at) {
      std::string zero = plain;
      zero[at] = '\0';
      texts.push_back(zero);
    }
  }
  return texts;
}

TEST(ScanTest, FastLoopFindsTheZeroBytesTheCarefulOneFinds) {
  for (const std::string& t : textsWithZeros()) {
    // The text in a row among whole rows, as the first and as a later text of its row, and
    // alone as the last row of the file.
    std::vector<std::string> rows;
    for (uint32_t i = 0; i < 6; ++i)
      rows.push_back(row(i, {textCell("ab"), numberCell(), textCell("cdef")}));
    rows.push_back(row(6, {textCell(t), numberCell(), textCell("g")}));
    rows.push_back(row(7, {textCell("h"), numberCell(), textCell(t, 7)}));
    for (uint32_t i = 8; i < 12; ++i)
      rows.push_back(row(i, {textCell("ab"), numberCell(), textCell("")}));
    expectSameScan(file({table({1, 0, 1}, rows)}), "text of " + std::to_string(t.size()));
    expectSameScan(file({table({1, 0, 1}, {row(0, {textCell(t), numberCell(), textCell(t)})})}),
                   "last row, text of " + std::to_string(t.size()));
  }
}

// Rows the fast loop must hand to the one-by-one loop: cells of the other kind, fewer or more
// cells than columns, texts of a type other than 1, and a table without columns.
std::vector<std::string> oddFiles() {
  const std::string good = row(0, {numberCell(), textCell("name"), numberCell()});
  std::vector<std::string> files;
  const std::vector<std::vector<std::string>> odd = {
      {textCell("1"), textCell("name"), numberCell()},
      {numberCell(), numberCell(), numberCell()},
      {numberCell(), textCell("name")},
      {numberCell(), textCell("name"), numberCell(), textCell("extra")},
      {},
      {numberCell(), textCell("a\0b", 2), numberCell()},
      {numberCell(), textCell(std::string(300, 'y')), numberCell()},
  };
  for (const auto& cells : odd) {
    std::vector<std::string> rows(20, good);
    rows[3] = row(3, cells);
    rows[19] = row(19, cells);
    files.push_back(file({table({0, 1, 0}, rows), table({1}, {row(0, {textCell("z")})})}));
  }
  files.push_back(file({table({}, {row(0, {}), row(1, {numberCell()}), row(2, {})})}));
  files.push_back(file({table({5, 0}, {row(0, {textCell("q", 5), numberCell()}),
                                       row(1, {textCell("q", 1), numberCell()})})}));
  return files;
}

TEST(ScanTest, RowsOfAnotherShapeReadAlikeInBothLoops) {
  for (const std::string& image : oddFiles()) expectSameScan(image, "odd rows");
}

// Every prefix of a file fails where the careful loop says, and every byte changed to each of a
// few values reads alike: counts, types and lengths that claim too much or too little included.
TEST(ScanTest, CutAndChangedFilesReadAlikeInBothLoops) {
  std::vector<std::string> rows;
  for (uint32_t i = 0; i < 8; ++i) {
    rows.push_back(row(i, {textCell(std::string(i * 3, 'n')), numberCell(), textCell("city")}));
  }
  const std::vector<std::string> odd = oddFiles();
  const std::string mixed = file({table({1, 0, 1}, rows), table({0}, {row(0, {numberCell()})})});
  for (const std::string& image : {mixed, odd[0], odd[2], odd[3]}) {
    for (size_t n = 0; n <= image.size(); ++n) {
      expectSameScan(image.substr(0, n), "cut to " + std::to_string(n));
    }
    for (size_t at = 0; at < image.size(); ++at) {
      for (const int value : {0x00, 0x0c, 0x7f, 0xff}) {
        std::string changed = image;
        changed[at] = static_cast<char>(value);
        expectSameScan(changed, "byte " + std::to_string(at) + " set to " + std::to_string(value));
      }
    }
  }
}

}  // namespace
