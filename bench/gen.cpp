// Writes benchmark databases: a tabstore file with a "people" table of N rows (name text, age
// number, city text, score number) and the same rows as CSV for loading into other systems.
// With --tables 5 four more tables of N/4 rows follow "people", so it is not the last table.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "store/stored_db.h"

namespace {

const char* const kFirst[] = {"Olivia", "Liam", "Emma",  "Noah",   "Ava",   "Elijah", "Sophia",
                              "Lucas",  "Mia",  "Mateo", "Amelia", "Levi",  "Harper", "Ezra",
                              "Evelyn", "Luca", "Aria",  "Asher",  "Chloe", "Leo"};
const char* const kLast[] = {"Smith",  "Johnson", "Garcia", "Brown",  "Miller", "Davis", "Lopez",
                             "Wilson", "Moore",   "Taylor", "Martin", "Lee",    "Clark", "Lewis",
                             "Walker", "Young",   "King",   "Wright", "Scott",  "Green"};
const char* const kCities[] = {"Springfield", "Riverside",  "Franklin", "Greenville", "Bristol",
                               "Clinton",     "Fairview",   "Salem",    "Madison",    "Georgetown",
                               "Arlington",   "Ashland",    "Dover",    "Oxford",     "Jackson",
                               "Burlington",  "Manchester", "Milton",   "Newport",    "Auburn"};

int usage() {
  std::fprintf(stderr, "usage: tabstore-bench-gen OUT_PREFIX ROWS [--tables 5]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return usage();
  const std::string prefix = argv[1];
  const auto rows = static_cast<uint32_t>(std::stoul(argv[2]));
  const bool five = argc == 5 && std::string(argv[3]) == "--tables" && std::string(argv[4]) == "5";
  if (argc == 5 && !five) return usage();

  std::mt19937 rng(42);
  auto pick = [&rng](const auto& list) {
    return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(rng)];
  };
  StoredDb d;
  d.addTable("people");
  d.addColumn("name", TEXT);
  d.addColumn("age", NUMBER);
  d.addColumn("city", TEXT);
  d.addColumn("score", NUMBER);
  table& people = *d.currentForChange();
  if (!people.addRows(rows)) return 1;
  std::ofstream csv(prefix + ".csv", std::ios::binary);
  csv << "name,age,city,score\n";
  for (uint32_t r = 0; r < rows; ++r) {
    const std::string name = std::string(pick(kFirst)) + " " + pick(kLast);
    const double age = std::uniform_int_distribution<int>(18, 90)(rng);
    const char* city = pick(kCities);
    const double score = std::uniform_int_distribution<int>(0, 10000)(rng) / 100.0;
    unit* cells = people.rows[r].cells.get();
    cells[0].text = HString(name.c_str());
    cells[1].number = age;
    cells[2].text = HString(city);
    cells[3].number = score;
    csv << name << ',' << age << ',' << city << ',' << score << '\n';
  }
  if (five) {
    for (const char* extra : {"orders", "items", "stores", "events"}) {
      d.addTable(extra);
      d.addColumn("label", TEXT);
      d.addColumn("amount", NUMBER);
      table& t = *d.currentForChange();
      if (!t.addRows(rows / 4)) return 1;
      for (uint32_t r = 0; r < t.nrows; ++r) {
        t.rows[r].cells[0].text = HString(pick(kCities));
        t.rows[r].cells[1].number = std::uniform_int_distribution<int>(0, 99999)(rng) / 100.0;
      }
    }
  }
  d.save((prefix + ".db").c_str());
  return d.takeError() == kNoError && csv ? 0 : 1;
}
