// The lazy path against the built one: a valid database file made from the input, then a sequence
// of operations from the input, applied to a database loaded from that file as tabstore loads it
// (rows staying bytes, saves in place where they can) and to the same database with every row
// built as an object. Every status, every export and every saved byte must be the same, and an
// export of every row must be what this harness writes itself, numbers by C's %.6g.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_folder.h"
#include "store/stored_db.h"

namespace {

// Takes the input's bytes one at a time; zeros once it is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : byte() % n; }
  bool more() const { return p_ < end_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (size_t i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string text(const std::string& s) { return le32(static_cast<uint32_t>(s.size())) + s; }

// A short name or text from a small alphabet, so that names meet each other (letter case
// included), with now and then a zero byte or a line break.
std::string word(Input& in) {
  static constexpr char kLetters[] = "aAbB\n\0c 1";
  std::string s;
  for (uint32_t n = in.below(5); n > 0; --n) s += kLetters[in.below(sizeof kLetters - 1)];
  return s;
}

double number(Input& in) {
  static constexpr double kNumbers[] = {0.0, -0.0, 1.0, 2.5, -3.0, 1e300, 12.0, 0.1};
  return kNumbers[in.below(8)];
}

// Every row of t as the export writes it, made here: a line a row, the values of its columns in
// order (a number column's by %.6g, a text column's with each LF as CR LF, a missing cell empty)
// separated by spaces, each line ended by CR LF.
std::string exported(const table& t) {
  std::string out;
  const uint32_t ncols = t.cols.ncols;
  t.forEachRow([&](const RowView& r) {
    uint32_t c = 0;
    const auto separator = [&] { out += c + 1 < ncols ? " " : "\r\n"; };
    r.forEachCell([&](uint32_t, uint32_t, double number, std::string_view text) {
      if (c >= ncols) return;
      if (t.cols.types[c] == NUMBER) {
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.6g", number);
        out += digits;
      } else {
        for (const char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      }
      separator();
      ++c;
    });
    for (; c < ncols; ++c) separator();
  });
  return out;
}

std::string database(Input& in) {
  std::string image = in.below(8) == 0 ? "vorskald<qarn>V1.0" : "VORSKALD<QARN>v1.0";
  const uint32_t ntables = 1 + in.below(3);
  image += le32(ntables);
  for (uint32_t t = 0; t < ntables; ++t) {
    image += le32(in.below(3)) + text(t == 0 ? "t" : word(in));
    const uint32_t ncols = in.below(4);
    image += std::string{static_cast<char>(ncols), 0};
    for (uint32_t c = 0; c < ncols; ++c) image += le32(in.below(3)) + text(c == 0 ? "c" : word(in));
    const uint32_t nrows = in.below(6);
    image += le32(nrows);
    for (uint32_t r = 0; r < nrows; ++r) {
      const uint32_t ncells = in.below(6) == 0 ? in.below(5) : ncols;
      image += le32(in.below(6) == 0 ? in.below(9) : r) + le32(ncells);
      for (uint32_t k = 0; k < ncells; ++k) {
        const uint32_t type = in.below(5) == 0 ? in.below(3) : (k % 2);
        image += le32(type);
        if (type == 0) {
          const double v = number(in);
          uint64_t bits;
          std::memcpy(&bits, &v, 8);
          image += le32(static_cast<uint32_t>(bits)) + le32(static_cast<uint32_t>(bits >> 32));
        } else {
          image += text(word(in));
        }
      }
    }
  }
  if (in.below(10) == 0) image += "tail";
  return image;
}

void same(bool equal) {
  if (!equal) std::abort();
}

std::string readAll(const std::string& path) { return simFile(path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzFolder fuzz;
  const std::string& folder = fuzz.path();
  const std::string dbPath = folder + "/lazy.db";
  const std::string outLazy = folder + "/lazy.txt";
  const std::string outBuilt = folder + "/built.txt";

  Input in(data, size);
  const std::string image = database(in);
  simdisk::putFile(dbPath, image);

  StoredDb lazy;
  StoredDb built;
  const int32_t loaded = lazy.loadForChange(dbPath.c_str());
  same(built.loadImage(image.data(), image.size()) == loaded);
  same(lazy.takeError() == built.takeError());
  if (loaded != 1) return 0;
  for (uint32_t t = 0; t < built.tableCount(); ++t) same(built.tableForChange(t).buildRows());

  while (in.more()) {
    const uint32_t op = in.below(9);
    const std::string name = in.below(3) == 0 ? word(in) : "c";
    const uint32_t row = in.below(7);
    if (op == 0) {
      const std::string table = in.below(3) == 0 ? word(in) : "t";
      lazy.selectTable(table.c_str());
      built.selectTable(table.c_str());
    } else if (op == 1) {
      lazy.addRow();
      built.addRow();
    } else if (op == 2) {
      lazy.removeRow(row);
      built.removeRow(row);
    } else if (op == 3) {
      const double v = number(in);
      lazy.setNumber(name.c_str(), row, v);
      built.setNumber(name.c_str(), row, v);
    } else if (op == 4) {
      const std::string v = word(in);
      lazy.setString(name.c_str(), row, v.c_str());
      built.setString(name.c_str(), row, v.c_str());
    } else if (op == 5) {
      lazy.exportAll(outLazy.c_str());
      built.exportAll(outBuilt.c_str());
      same(readAll(outLazy) == readAll(outBuilt));
      if (built.error == kNoError && built.currentTable() != nullptr) {
        same(readAll(outBuilt) == exported(*built.currentTable()));
      }
    } else if (op == 6) {
      const std::string v = word(in);
      lazy.exportWhereText(outLazy.c_str(), name.c_str(), v.c_str());
      built.exportWhereText(outBuilt.c_str(), name.c_str(), v.c_str());
      same(readAll(outLazy) == readAll(outBuilt));
    } else if (op == 7) {
      const double v = number(in);
      lazy.exportWhereNumber(outLazy.c_str(), name.c_str(), v);
      built.exportWhereNumber(outBuilt.c_str(), name.c_str(), v);
      same(readAll(outLazy) == readAll(outBuilt));
    } else {
      // The lazy one saves to its file, in place where it can; the built one only says its bytes.
      lazy.save(dbPath.c_str());
      same(readAll(dbPath) == built.image());
    }
    same(lazy.takeError() == built.takeError());
    same(lazy.rowCount() == built.rowCount());
    lazy.takeError();
    built.takeError();
  }
  same(lazy.image() == built.image());
  lazy.save(dbPath.c_str());
  same(lazy.takeError() == kNoError);
  same(readAll(dbPath) == built.image());
  return 0;
}
