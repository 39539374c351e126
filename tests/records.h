// Database files built record by record, of any shape a file may hold, for the tests of the runs
// and their scan.
#ifndef TABSTORE_TESTS_RECORDS_H_
#define TABSTORE_TESTS_RECORDS_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "store/format.h"
#include "tests/fixtures.h"

namespace records {

using fixtures::le16;
using fixtures::le32;
using fixtures::leDouble;
using fixtures::text;

// Hand-built records, of any shape a file may hold.
inline std::string number(double v) { return le32(NUMBER) + leDouble(v); }
inline std::string words(const std::string& t, uint32_t type = TEXT) {
  return le32(type) + text(t);
}
inline std::string row(uint32_t id, const std::vector<std::string>& cells) {
  std::string r = le32(id) + le32(static_cast<uint32_t>(cells.size()));
  for (const std::string& c : cells) r += c;
  return r;
}
struct Col {
  uint32_t type;
  std::string name;
};
inline std::string tableRecord(const std::string& name, const std::vector<Col>& cols,
                               const std::vector<std::string>& rows) {
  std::string t = le32(7) + text(name) + le16(static_cast<uint16_t>(cols.size()));
  for (const Col& c : cols) t += le32(c.type) + text(c.name);
  t += le32(static_cast<uint32_t>(rows.size()));
  for (const std::string& r : rows) t += r;
  return t;
}
inline std::string image(const std::vector<std::string>& tables, const char* magic = kMagic) {
  std::string i = std::string(magic, kMagicSize) + le32(static_cast<uint32_t>(tables.size()));
  for (const std::string& t : tables) i += t;
  return i;
}

// A table of many rows of random shape and length, some far longer than a read block.
inline std::vector<std::string> manyRows(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* const towns[] = {"Oslo", "Greenville", "Bergen", "Fairview", "Ville", "Ashland"};
  std::vector<std::string> rows;
  for (uint32_t i = 0; i < n; ++i) {
    std::string name(rng() % 24, 'a');
    for (char& ch : name) ch = static_cast<char>('a' + rng() % 26);
    if (rng() % 50 == 0) name += '\n';
    std::vector<std::string> cells = {words(name), number(static_cast<double>(rng() % 90)),
                                      words(towns[rng() % 6], 2), words(towns[rng() % 6])};
    if (i % 997 == 3) cells.resize(rng() % 4);
    if (i % 1499 == 5) cells[3] = words(std::string(300000 + rng() % 1000, 'v') + "ville");
    if (i % 2003 == 7) cells.push_back(number(1.5));
    rows.push_back(row(i, cells));
  }
  return rows;
}

}  // namespace records

#endif  // TABSTORE_TESTS_RECORDS_H_
