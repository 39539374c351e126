// Salvage: a damaged database image read by the salvage reader
// (store/salvage_reader.h) into tables whose rows stay the image's bytes. recoverDatabase
// (store/stored_db.cpp) opens the file as any load does and swaps these tables in.
#include "store/recover.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/coding.h"
#include "store/format.h"
#include "store/salvage_reader.h"
#include "store/scan.h"
#include "store/table.h"
#include "store/table_sink.h"

void Recovery::add(Loss loss) {
  ++lossCount;
  bytesLost += loss.end - loss.begin;
  if (loss.rowsLost && loss.countKnown) rowsLost += loss.rows;
  rowsLostUnknown = rowsLostUnknown || (loss.rowsLost && !loss.countKnown);
  tablesLost += loss.tableLost ? 1 : 0;
  tablesMayBeLost = tablesMayBeLost || loss.tablesMayBeLost;
  if (listed() < kMaxFindings) {
    losses.push_back(std::move(loss));
  } else {
    ++omitted;
  }
}

void Recovery::addRepair(uint64_t at, std::string text) {
  if (listed() < kMaxFindings) {
    repairs.push_back({at, std::move(text)});
  } else {
    ++omitted;
  }
}

void Recovery::addRename(Rename rename) {
  ++renameCount;
  if (listed() < kMaxFindings) {
    renames.push_back(std::move(rename));
  } else {
    ++omitted;
  }
}

namespace {

std::string folded(std::string_view name) {
  std::string f(name);
  for (char& c : f) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return f;
}

// Gives every name of the array that no command line could name one that it can: spaces become
// '_', an empty name becomes fallback and its position from 1, and one equal to an earlier name
// ignoring letter case gets
// "_2", "_3"... Calls renamed(index, from, to) for each; false when memory runs out.
template <typename Renamed>
bool nameAnew(HString* names, size_t count, const char* fallback, Renamed renamed) {
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < count; ++i) {
    const std::string from(names[i].chars());
    std::string base = from.empty() ? fallback + std::to_string(i + 1) : from;
    std::replace(base.begin(), base.end(), ' ', '_');
    std::string to = base;
    for (uint32_t n = 2; taken.count(folded(to)) > 0; ++n) to = base + "_" + std::to_string(n);
    taken.insert(folded(to));
    if (to == from) continue;
    if (!names[i].assign(to.data(), static_cast<uint32_t>(to.size()))) return false;
    renamed(i, from, to);
  }
  return true;
}

// Builds tables from what the recovering reader keeps, as load does: table records become objects,
// rows stay runs of the image.
struct RecoverSink : ColumnSink {
  // A run of whole rows of one table.
  struct Span {
    uint32_t table;
    uint32_t rows;
    ByteSpan bytes;
    bool zeroFree;
  };

  bool onTable(uint32_t index, uint32_t tag, std::string_view name) {
    if (index >= tables.size()) tables.resize(index + 1);
    t = &tables[index];
    t->tag = tag;
    return t->name.assign(name.data(), static_cast<uint32_t>(name.size()));
  }
  bool onRows(uint32_t n, uint64_t begin, uint64_t end, bool canonical) {
    if (n > 0)
      spans.push_back({static_cast<uint32_t>(t - tables.data()), n, {begin, end}, canonical});
    return true;
  }
  void onLoss(Loss loss) { out->add(std::move(loss)); }
  void onRepair(uint64_t at, std::string text) { out->addRepair(at, std::move(text)); }

  // Gives each table its runs of rows, held as bytes of image and numbered by position; false when
  // memory runs out.
  bool finish(const char* image) {
    size_t s = 0;
    for (uint32_t i = 0; i < tables.size(); ++i) {
      table& tb = tables[i];
      const size_t first = s;
      uint64_t rows = 0;
      bool zeroFree = true;
      for (; s < spans.size() && spans[s].table == i; ++s) {
        rows += spans[s].rows;
        zeroFree = zeroFree && spans[s].zeroFree;
      }
      if (rows == 0) continue;
      // Ids are positions, and positions are 32 bits: rows read in order never pass that.
      if (rows > UINT32_MAX) return false;
      std::vector<ByteSpan> runs;
      runs.reserve(s - first);
      for (size_t k = first; k < s; ++k) runs.push_back(spans[k].bytes);
      if (!tb.rows.adoptRecovered(image, static_cast<uint32_t>(rows), runs.data(),
                                  static_cast<uint32_t>(runs.size()), zeroFree)) {
        return false;
      }
      tb.nrows = static_cast<uint32_t>(rows);
      out->rowsKept += rows;
    }
    out->tablesKept = static_cast<uint32_t>(tables.size());
    for (table& tb : tables) typeColumns(tb);
    return nameTables();
  }

  // Gives the text type to a column of another value than number or text: it is read as text
  // anyway, and its cells are of its own type, which counts as text too.
  void typeColumns(table& tb) {
    for (uint32_t c = 0; c < tb.cols.ncols; ++c) {
      uint32_t& type = tb.cols.types[c];
      if (type == NUMBER || type == TEXT) continue;
      out->addRepair(0, "column \"" + std::string(tb.cols.names[c].chars()) + "\" of table \"" +
                            tb.name.chars() + "\" has type " + std::to_string(type) +
                            ", which is read as text; it is typed text");
      type = TEXT;
    }
  }

  // Names anew the tables and columns that could not be named on a command line (a damaged name
  // most likely), so that the new database is whole and usable: check finds nothing in it.
  bool nameTables() {
    std::vector<HString> names(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) names[i] = std::move(tables[i].name);
    const bool named = nameAnew(names.data(), names.size(), "table_",
                                [&](size_t, const std::string& from, const std::string& to) {
                                  out->addRename({to, false, from, to});
                                });
    for (size_t i = 0; i < tables.size(); ++i) tables[i].name = std::move(names[i]);
    if (!named) return false;
    for (table& tb : tables) {
      if (!nameAnew(tb.cols.names.get(), tb.cols.ncols, "column_",
                    [&](size_t, const std::string& from, const std::string& to) {
                      out->addRename({tb.name.chars(), true, from, to});
                    })) {
        return false;
      }
    }
    return true;
  }

  std::vector<table> tables;
  std::vector<Span> spans;
  Recovery* out = nullptr;
};

}  // namespace

int32_t recoverTables(const char* image, uint64_t size, Recovery& out,
                      std::unique_ptr<table[]>& tables, uint32_t& ntables) {
  try {
    if (size >= kFileHeader) {
      char magic[kMagicSize + 1] = {};
      std::memcpy(magic, image, kMagicSize);
      out.claimKnown = equalsIgnoreCase(magic, kMagic);
      out.tablesClaimed = decodeFixed32(image + kMagicSize);
    }
    RecoverSink sink;
    sink.out = &out;
    Reader in(image, static_cast<size_t>(size));
    Scanner<RecoverSink> scan(in, sink);
    if (!scan.recover() || !sink.finish(image)) return -1;
    out.isDatabase = !sink.tables.empty();
    if (!out.isDatabase) return 0;
    tables = makeArray<table>(static_cast<uint32_t>(sink.tables.size()));
    if (!tables) return -1;
    for (size_t i = 0; i < sink.tables.size(); ++i) tables[i] = std::move(sink.tables[i]);
    ntables = static_cast<uint32_t>(sink.tables.size());
    return 1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
