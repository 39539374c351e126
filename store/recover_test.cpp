// The recovering load against damage of every kind the issue of damaged files brings: a file cut
// short at every length, single damaged bytes and damaged counts and lengths at every field, runs
// of damaged bytes inside a large table, a damaged magic. For each, the new database checks clean,
// holds no row that does not lie, cell for cell, in the damaged file's bytes (and none but the
// original rows where those bytes are undamaged), and keeps the rows that lie wholly outside the
// damage; where it keeps fewer, the test says how many and why.
#include "store/recover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "store/check.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using fixtures::le32;

// A row as load reads it: its cells' types and values (texts up to their first zero byte).
std::string cellsKey(const RowRecord& r) {
  std::string key;
  r.forEachCell([&](uint32_t, uint32_t type, double number, std::string_view text) {
    key += le32(type);
    if (type == NUMBER) {
      key += fixtures::leDouble(number);
    } else {
      key += le32(static_cast<uint32_t>(text.size()));
      key += text;
    }
  });
  return key;
}

// The test's own reading of a whole image's layout: where every table record and row lies, and
// every 4-byte field (counts, lengths, ids, types, tags) with the 2-byte column counts.
struct Layout {
  struct Table {
    std::string name;
    uint64_t begin = 0;   // the record
    uint64_t rowsAt = 0;  // its rows
    uint64_t end = 0;
  };
  struct Row {
    size_t table = 0;
    uint32_t position = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
    std::vector<std::pair<uint64_t, uint64_t>> values;  // where its numbers' and texts' bytes lie
  };
  struct Field {
    uint64_t at;
    uint32_t width;
    const char* what;
  };
  std::vector<Table> tables;
  std::vector<Row> rows;
  std::vector<Field> fields;
};

uint32_t u32(const std::string& s, uint64_t at) { return decodeFixed32(s.data() + at); }

Layout layoutOf(const std::string& image) {
  Layout l;
  uint64_t at = kMagicSize;
  l.fields.push_back({at, 4, "table count"});
  const uint32_t ntables = u32(image, at);
  at += 4;
  for (uint32_t t = 0; t < ntables; ++t) {
    Layout::Table tb;
    tb.begin = at;
    l.fields.push_back({at, 4, "tag"});
    l.fields.push_back({at + 4, 4, "table name length"});
    tb.name = image.substr(at + 8, u32(image, at + 4));
    at += 8 + tb.name.size();
    l.fields.push_back({at, 2, "column count"});
    const uint32_t ncols = static_cast<unsigned char>(image[at]) |
                           static_cast<uint32_t>(static_cast<unsigned char>(image[at + 1])) << 8;
    at += 2;
    for (uint32_t c = 0; c < ncols; ++c) {
      l.fields.push_back({at, 4, "column type"});
      l.fields.push_back({at + 4, 4, "column name length"});
      at += 8 + u32(image, at + 4);
    }
    l.fields.push_back({at, 4, "row count"});
    const uint32_t nrows = u32(image, at);
    at += 4;
    tb.rowsAt = at;
    for (uint32_t r = 0; r < nrows; ++r) {
      Layout::Row row;
      row.table = l.tables.size();
      row.position = r;
      row.begin = at;
      l.fields.push_back({at, 4, "row id"});
      l.fields.push_back({at + 4, 4, "cell count"});
      const RowRecord record(image.data() + at);
      for (uint64_t p = at + 8, c = 0; c < record.ncells(); ++c) {
        l.fields.push_back({p, 4, "cell type"});
        if (u32(image, p) == NUMBER) {
          row.values.emplace_back(p + 4, p + 12);
          p += 12;
        } else {
          l.fields.push_back({p + 4, 4, "text length"});
          row.values.emplace_back(p + 8, p + 8 + u32(image, p + 4));
          p += 8 + u32(image, p + 4);
        }
      }
      row.end = static_cast<uint64_t>(record.end() - image.data());
      at = row.end;
      l.rows.push_back(row);
    }
    tb.end = at;
    l.tables.push_back(tb);
  }
  return l;
}

// A row the recovering load kept: where its bytes lie in the damaged file.
struct Kept {
  std::string table;
  uint64_t begin;
  uint64_t end;
};

struct Recovered {
  int32_t result = 0;
  Recovery rec;
  std::vector<Kept> kept;
  std::string image;  // the new database, as a save writes it
};

Recovered recover(const std::string& damaged) {
  Recovered out;
  StoredDb d;
  out.result = recoverImage(damaged.data(), damaged.size(), d, out.rec);
  if (out.result != 1) return out;
  for (uint32_t t = 0; t < d.tableCount(); ++t) {
    const table& tb = d.tableAt(t);
    EXPECT_EQ(tb.rows.objectCount(), 0u);
    tb.rows.forEachSpan([&](const ByteSpan& span) {
      for (uint64_t p = span.begin; p < span.end;) {
        const RowRecord r(damaged.data() + p);
        const auto end = static_cast<uint64_t>(r.end() - damaged.data());
        out.kept.push_back({tb.name.chars(), p, end});
        p = end;
      }
    });
  }
  out.image = d.image();
  return out;
}

// What one damaged file cost: rows that lay wholly outside the damage, those of them kept, and
// why the others went.
struct Tally {
  uint64_t cases = 0;
  uint64_t outside = 0;
  uint64_t keptOutside = 0;
  uint64_t keptDamaged = 0;  // rows kept whose bytes the damage touched: as the damaged file holds
  std::map<std::string, uint64_t> missedBecause;
  void print(const char* what) const {
    std::printf(
        "%s: %llu cases; %llu of %llu rows outside the damage kept (%.4f%%); %llu rows "
        "kept with damaged bytes\n",
        what, static_cast<unsigned long long>(cases), static_cast<unsigned long long>(keptOutside),
        static_cast<unsigned long long>(outside),
        outside == 0 ? 100.0
                     : 100.0 * static_cast<double>(keptOutside) / static_cast<double>(outside),
        static_cast<unsigned long long>(keptDamaged));
    for (const auto& [why, n] : missedBecause) {
      std::printf("  %llu missed: %s\n", static_cast<unsigned long long>(n), why.c_str());
    }
  }
};

bool overlaps(uint64_t begin, uint64_t end, uint64_t d0, uint64_t d1) {
  return begin < d1 && d0 < end;
}

// Checks one recovery of a file damaged in [d0, d1) (a prefix is damaged from its length to the
// original's end): the new database checks clean and holds exactly the rows kept; every row kept
// is a row of the original, where the original has it, in its table, and the damage touched at
// most its values; the rows lying wholly outside the damage that were not kept are counted in
// tally, by reason. context names the case in failures.
void verify(const std::string& original, const Layout& layout, const std::string& damaged,
            uint64_t d0, uint64_t d1, const Recovered& r, Tally& tally,
            const std::string& context) {
  ++tally.cases;
  if (r.result == 1) {
    const CheckReport check = checkImage(r.image.data(), r.image.size());
    EXPECT_TRUE(check.isDatabase && check.findings.empty())
        << context << ": " << (check.findings.empty() ? "" : check.findings[0].text);
    StoredDb again;
    ASSERT_EQ(again.loadImage(r.image.data(), r.image.size()), 1) << context;
    size_t k = 0;
    for (uint32_t t = 0; t < again.tableCount(); ++t) {
      again.tableAt(t).forEachRow([&](const RowView& view) {
        ASSERT_FALSE(view.isObject()) << context;
        const RowRecord& rec = view.record();
        if (k < r.kept.size()) {
          // The cells as the damaged file holds them (texts cut at a zero byte, if any).
          const Kept& kept = r.kept[k];
          const auto n = static_cast<size_t>(rec.end() - rec.begin());
          const bool same =
              n == kept.end - kept.begin &&
              std::memcmp(rec.begin() + 4, damaged.data() + kept.begin + 4, n - 4) == 0;
          if (!same) {
            EXPECT_EQ(cellsKey(rec), cellsKey(RowRecord(damaged.data() + kept.begin))) << context;
          }
          EXPECT_EQ(kept.table, again.tableAt(t).name.chars()) << context;
        }
        ++k;
      });
    }
    EXPECT_EQ(k, r.kept.size()) << context;
  } else {
    EXPECT_EQ(r.result, 0) << context;
    EXPECT_TRUE(r.kept.empty()) << context;
  }
  // Kept rows and the original's come in file order: one walk pairs them.
  std::vector<bool> kept(layout.rows.size(), false);
  size_t o = 0;
  for (const Kept& k : r.kept) {
    while (o < layout.rows.size() && layout.rows[o].begin < k.begin) ++o;
    ASSERT_TRUE(o < layout.rows.size() && layout.rows[o].begin == k.begin)
        << context << ": a row kept at " << k.begin << " where no row of the original begins";
    const Layout::Row& row = layout.rows[o];
    ASSERT_FALSE(kept[o]) << context << ": the row at " << k.begin << " is kept twice";
    kept[o] = true;
    EXPECT_EQ(row.end, k.end) << context << " at " << k.begin;
    // The table is the original's, under its name unless the damage struck the name.
    const Layout::Table& t = layout.tables[row.table];
    if (!overlaps(t.begin, t.rowsAt, d0, d1)) {
      EXPECT_EQ(t.name, k.table) << context << " at " << k.begin;
    }
    if (overlaps(k.begin, k.end, d0, d1)) {
      ++tally.keptDamaged;
      // Only bytes that the damage changed count (a run of zeros over a number's type is none).
      for (uint64_t i = std::max(d0, k.begin); i < std::min(d1, k.end); ++i) {
        if (damaged[i] == original[i]) continue;
        EXPECT_TRUE(std::any_of(row.values.begin(), row.values.end(),
                                [i](const auto& v) { return v.first <= i && i < v.second; }))
            << context << ": the row at " << k.begin << " is kept though its byte " << i
            << ", not a value's, is damaged";
      }
    }
  }
  for (size_t i = 0; i < layout.rows.size(); ++i) {
    const Layout::Row& row = layout.rows[i];
    if (overlaps(row.begin, row.end, d0, d1)) continue;
    ++tally.outside;
    if (kept[i]) {
      ++tally.keptOutside;
      continue;
    }
    const Layout::Table& t = layout.tables[row.table];
    std::string why;
    if (overlaps(t.begin, t.rowsAt, d0, d1)) {
      why = "the record of its table is damaged";
    } else if (overlaps(t.begin, t.end, d0, d1) && row.end == d0) {
      why = "the row right before the damage";
    } else {
      why = "other";
    }
    if (tally.missedBecause[why]++ < 5) {
      std::printf("  not kept: %s: row %u of %s at %llu (%s)\n", context.c_str(), row.position,
                  t.name.c_str(), static_cast<unsigned long long>(row.begin), why.c_str());
    }
  }
}

std::string sampleImage() {
  StoredDb d;
  fixtures::addSampleTables(d);
  fixtures::addTable(d, "notes", {{"text", TEXT}},
                     {{std::string("first")}, {std::string("")}, {std::string("third, longer")}});
  return d.image();
}

std::string largeImage(uint32_t rows) {
  std::vector<std::vector<fixtures::Cell>> cells;
  std::mt19937 random(7);
  static const char* const kCities[] = {"Oslo", "Bergen", "Tromso", "Bodo", "Alta", "Molde"};
  for (uint32_t r = 0; r < rows; ++r) {
    cells.push_back({std::string("name") + std::to_string(random() % 100000),
                     static_cast<double>(random() % 100), std::string(kCities[random() % 6]),
                     static_cast<double>(random() % 10000) / 100.0});
  }
  StoredDb d;
  fixtures::addTable(d, "small", {{"x", NUMBER}}, {{1.0}, {2.0}});
  fixtures::addTable(d, "people",
                     {{"name", TEXT}, {"age", NUMBER}, {"city", TEXT}, {"score", NUMBER}}, cells);
  fixtures::addTable(d, "after", {{"y", TEXT}}, {{std::string("one")}, {std::string("two")}});
  return d.image();
}

TEST(Recover, AWholeFileKeepsEverythingAndLosesNothing) {
  const std::string image = sampleImage();
  const Recovered r = recover(image);
  ASSERT_EQ(r.result, 1);
  EXPECT_FALSE(r.rec.lostSomething());
  EXPECT_TRUE(r.rec.repairs.empty());
  EXPECT_EQ(r.image, image);
  EXPECT_EQ(r.rec.tablesKept, 4u);
  EXPECT_EQ(r.rec.rowsKept, 8u);
}

TEST(Recover, EveryPrefixKeepsTheWholeRowsBeforeTheCut) {
  const std::string image = sampleImage();
  const Layout layout = layoutOf(image);
  Tally tally;
  for (uint64_t n = 0; n <= image.size(); ++n) {
    const std::string prefix = image.substr(0, n);
    const Recovered r = recover(prefix);
    const std::string context = "prefix of " + std::to_string(n) + " bytes";
    verify(image, layout, prefix, n, image.size(), r, tally, context);
    // A database as long as the first table's name and columns are whole.
    EXPECT_EQ(r.result == 1, n >= layout.tables[0].rowsAt - 4) << context;
    if (r.result == 1) {
      EXPECT_EQ(r.rec.lostSomething(), n < image.size()) << context;
    }
  }
  tally.print("prefixes");
  EXPECT_EQ(tally.keptOutside, tally.outside);
}

TEST(Recover, SingleDamagedBytesAnywhere) {
  const std::string image = sampleImage();
  const Layout layout = layoutOf(image);
  Tally tally;
  for (uint64_t at = 0; at < image.size(); ++at) {
    for (const int value : {0x00, 0x01, 0x7f, 0xff, (static_cast<unsigned char>(image[at]) ^ 0x20),
                            static_cast<unsigned char>(image[at]) + 1}) {
      std::string damaged = image;
      damaged[at] = static_cast<char>(value);
      if (damaged == image) continue;
      const Recovered r = recover(damaged);
      verify(image, layout, damaged, at, at + 1, r, tally,
             "byte " + std::to_string(at) + " made " + std::to_string(value & 0xff));
    }
  }
  tally.print("single damaged bytes");
  EXPECT_EQ(tally.keptOutside, tally.outside);
}

TEST(Recover, DamagedCountsAndLengthsAtEveryField) {
  const std::string image = sampleImage();
  const Layout layout = layoutOf(image);
  Tally tally;
  for (const Layout::Field& f : layout.fields) {
    const uint32_t was = f.width == 4 ? u32(image, f.at) : 0;
    for (const uint32_t value : {0u, 1u, 2u, 3u, was + 1, was - 1, was + 4, was + 8, was + 100,
                                 was * 2, 0x7fffffffu, 0xffffffffu, 0x00ff00ffu}) {
      std::string damaged = image;
      const std::string bytes = le32(value);
      damaged.replace(f.at, f.width, bytes.substr(0, f.width));
      if (damaged == image) continue;
      const Recovered r = recover(damaged);
      verify(
          image, layout, damaged, f.at, f.at + f.width, r, tally,
          std::string(f.what) + " at " + std::to_string(f.at) + " made " + std::to_string(value));
    }
  }
  tally.print("damaged counts and lengths");
  EXPECT_EQ(tally.keptOutside, tally.outside);
}

TEST(Recover, DamagedRunsInsideALargeTable) {
  const std::string image = largeImage(10000);
  const Layout layout = layoutOf(image);
  const Layout::Table& people = layout.tables[1];
  std::mt19937_64 random(21);
  Tally tally;
#ifdef TABSTORE_SANITIZED
  // A sample of the runs: under the sanitizers each recovery of 10,000 rows is slow.
  constexpr uint32_t kStep = 3;
  constexpr int kPlaces = 1;
#else
  constexpr uint32_t kStep = 1;
  constexpr int kPlaces = 3;
#endif
  for (uint32_t length = 1; length <= 64; length += kStep) {
    for (int k = 0; k < kPlaces; ++k) {
      const uint64_t at = people.rowsAt + random() % (people.end - people.rowsAt - length);
      std::string damaged = image;
      for (uint32_t i = 0; i < length; ++i) {
        damaged[at + i] =
            static_cast<char>((length + static_cast<uint32_t>(k)) % 3 == 0 ? 0 : random());
      }
      const Recovered r = recover(damaged);
      verify(image, layout, damaged, at, at + length, r, tally,
             std::to_string(length) + " bytes at " + std::to_string(at));
    }
  }
  tally.print("damaged runs of 1 to 64 bytes in 10,000 rows");
  EXPECT_EQ(tally.keptOutside, tally.outside);
}

TEST(Recover, ADamagedMagicWithWholeRecordsLosesNothing) {
  const std::string image = sampleImage();
  for (uint64_t at = 0; at < kMagicSize; ++at) {
    std::string damaged = image;
    damaged[at] = '\0';
    const Recovered r = recover(damaged);
    ASSERT_EQ(r.result, 1) << at;
    EXPECT_FALSE(r.rec.lostSomething()) << at;
    ASSERT_EQ(r.rec.repairs.size(), 1u) << at;
    EXPECT_EQ(r.image, image) << at;
  }
  std::string zeroed = image;
  std::fill(zeroed.begin(), zeroed.begin() + kFileHeader, '\0');
  const Recovered r = recover(zeroed);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.image, image);
}

}  // namespace

namespace {

// The database recovered from a file never writes that file, by whatever name it is saved to: the
// save fails and the damaged file, and its folder, stay as they were.
TEST(Recover, NeverSavesOverTheFileItRead) {
  fixtures::TempDir dir;
  const std::string damaged = dir.file("damaged.db");
  const std::string image = sampleImage();
  fixtures::writeFile(damaged, image.substr(0, image.size() - 3));
  std::filesystem::create_hard_link(damaged, dir.file("link.db"));
  std::error_code noSymlinks;
  std::filesystem::create_symlink(damaged, dir.file("symlink.db"), noSymlinks);
  for (const char* name : {"damaged.db", "link.db", "symlink.db"}) {
    if (noSymlinks && std::string(name) == "symlink.db") continue;
    StoredDb d;
    Recovery rec;
    ASSERT_EQ(recoverDatabase(damaged.c_str(), d, rec), 1);
    EXPECT_TRUE(rec.lostSomething());
    d.save(dir.file(name).c_str());
    EXPECT_EQ(d.takeError(), kCannotWrite) << name;
    EXPECT_EQ(fixtures::readFile(damaged), image.substr(0, image.size() - 3)) << name;
    d.save(dir.file("new.db").c_str());
    EXPECT_EQ(d.takeError(), kNoError) << name;
    EXPECT_EQ(checkImage(fixtures::readFile(dir.file("new.db")).data(),
                         fixtures::readFile(dir.file("new.db")).size())
                  .findings.size(),
              0u);
    std::filesystem::remove(dir.file("new.db"));
  }
  std::vector<std::string> expected{"damaged.db", "link.db"};
  if (!noSymlinks) expected.push_back("symlink.db");
  EXPECT_EQ(dir.entries(), expected);
}

}  // namespace
