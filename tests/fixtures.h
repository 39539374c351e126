// Helpers shared by the tests: small databases built in memory, files and temporary folders.
#ifndef TABSTORE_TESTS_FIXTURES_H_
#define TABSTORE_TESTS_FIXTURES_H_

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "store/Db.h"

namespace fixtures {

struct Column {
  const char* name;
  uint32_t type;
};

// A number cell, or a text cell (std::string may hold zero bytes).
using Cell = std::variant<double, std::string>;

// Appends a table to d (rows get ids equal to their positions; cells take their own type from the
// value) and makes it current.
table& addTable(db& d, const char* name, std::initializer_list<Column> columns,
                const std::vector<std::vector<Cell>>& rows = {});

// The three tables most tests use: "people" (name TEXT, age NUMBER, city TEXT) with three rows,
// "empty" with one column and no rows, "pets" (kind TEXT, legs NUMBER) with two rows.
void addSampleTables(db& d);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// Little-endian byte strings for hand-built file images.
std::string le32(uint32_t v);
std::string le16(uint16_t v);
std::string leDouble(double v);
std::string text(const std::string& s);  // 4-byte length, then the bytes

}  // namespace fixtures

#endif  // TABSTORE_TESTS_FIXTURES_H_
