/*
 * Builds test databases in memory and supplies file, temporary-folder and little-endian byte
 * helpers for hand-made file images. addTable grows a db's tables by moving every existing table
 * into a new array one longer. It fills the last slot from the given columns and rows, then hands
 * the whole array to adoptTables, so earlier tables keep their positions. TempDir creates a
 * uniquely named folder and removes it, with everything in it, when destroyed.
 */
#include "tests/fixtures.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <utility>

namespace fixtures {

namespace {

// Copies each byte, zero bytes included, into an HString of the same length.
HString bytesOf(const std::string& s) {
  HString h(static_cast<uint32_t>(s.size()));
  for (uint32_t i = 0; i < h.length(); ++i) h.at(i) = s[i];
  return h;
}

}  // namespace

table& addTable(db& d, const char* name, std::initializer_list<Column> columns,
                const std::vector<std::vector<Cell>>& rows) {
  const uint32_t n = d.tableCount();
  std::unique_ptr<table[]> grown(new table[n + 1]);
  // Existing tables are moved into the same indexes of the new array before it is given to
  // adoptTables.
  for (uint32_t i = 0; i < n; ++i) grown[i] = std::move(d.tableForChange(i));
  table& t = grown[n];
  t.name = HString(name);
  t.cols.ncols = static_cast<uint32_t>(columns.size());
  t.cols.names.reset(new HString[columns.size()]);
  t.cols.types.reset(new uint32_t[columns.size()]);
  uint32_t c = 0;
  for (const Column& col : columns) {
    t.cols.names[c] = HString(col.name);
    t.cols.types[c++] = col.type;
  }
  t.nrows = static_cast<uint32_t>(rows.size());
  // A false result from assign is turned into bad_alloc, so the caller sees the failure as an
  // exception.
  if (!t.rows.assign(std::unique_ptr<row[]>(new row[t.nrows]), t.nrows)) throw std::bad_alloc();
  for (uint32_t r = 0; r < t.nrows; ++r) {
    row& out = t.rows[r];
    // Row ids equal positions: the third row of "people" gets id 2.
    out.id = r;
    out.ncells = static_cast<uint32_t>(rows[r].size());
    // A row with no cells leaves cells unallocated.
    if (out.ncells > 0) out.cells.reset(new unit[out.ncells]);
    for (uint32_t k = 0; k < out.ncells; ++k) {
      // A cell takes its type from the variant, not from the column's declared type. A double
      // becomes NUMBER and a string becomes TEXT, so "ann", 12.0, "Oslo" gives TEXT, NUMBER, TEXT.
      if (const auto* number = std::get_if<double>(&rows[r][k])) {
        out.cells[k].type = NUMBER;
        out.cells[k].number = *number;
      } else {
        out.cells[k].type = TEXT;
        out.cells[k].text = bytesOf(std::get<std::string>(rows[r][k]));
      }
    }
  }
  d.adoptTables(std::move(grown), n + 1);
  return *d.currentForChange();
}

void addSampleTables(db& d) {
  addTable(d, "people", {{"name", TEXT}, {"age", NUMBER}, {"city", TEXT}},
           {{std::string("ann"), 12.0, std::string("Oslo")},
            {std::string("bob"), 0.5, std::string("Bergen")},
            {std::string("dan"), -3.0, std::string("")}});
  addTable(d, "empty", {{"x", NUMBER}});
  addTable(d, "pets", {{"kind", TEXT}, {"legs", NUMBER}},
           {{std::string("cat"), 4.0}, {std::string("hen"), 2.0}});
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  // The counter keeps folder names distinct within one process, and the random part separates
  // separate test processes.
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  path_ = std::filesystem::temp_directory_path() /
          ("tabstore-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Adds owner permissions first so remove_all can enter a folder a test made unreadable. Errors
  // are collected and ignored, so the destructor does not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  // Writes the lowest byte first: 0x01020304 gives bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

std::string leDouble(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  // Writes the low 32 bits, then the high 32 bits, so all eight bytes of the double come out
  // little-endian.
  return le32(static_cast<uint32_t>(bits)) + le32(static_cast<uint32_t>(bits >> 32));
}

// "ab" becomes 02 00 00 00 followed by 'a' 'b'.
std::string text(const std::string& s) { return le32(static_cast<uint32_t>(s.size())) + s; }

}  // namespace fixtures
