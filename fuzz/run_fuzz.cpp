// Any command words against a small database: a run never crashes, and afterwards the database
// file still loads. The database and output file names are fixed, so runs write only there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "fuzz/fuzz_folder.h"
#include "store/stored_db.h"

namespace {

std::string sampleImage() {
  // Two tables with a text and a number column each, and a row with a short cell list.
  std::unique_ptr<table[]> tables(new table[2]);
  for (uint32_t t = 0; t < 2; ++t) {
    table& tb = tables[t];
    tb.name = HString(t == 0 ? "people" : "pets");
    tb.cols.ncols = 2;
    tb.cols.names.reset(new HString[2]{HString("name"), HString("age")});
    tb.cols.types.reset(new uint32_t[2]{TEXT, NUMBER});
    for (int r = 0; r < 3; ++r) (void)tb.addRow();
    tb.rows[0].cells[0].text = HString("ann");
    tb.rows[1].cells[1].number = 12;
    tb.rows[2].ncells = 1;
  }
  db d;
  d.adoptTables(std::move(tables), 2);
  return d.image();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string image = sampleImage();
  const FuzzFolder fuzz;
  const std::string& folder = fuzz.path();
  const std::string dbPath = folder + "/run.db";
  const std::string outPath = folder + "/run.txt";

  simdisk::putFile(dbPath, image);
  std::string words(reinterpret_cast<const char*>(data), size);
  words.resize(std::strlen(words.c_str()));  // a command line ends at its first zero byte
  const std::string tail = dbPath + " " + outPath + " " + words;

  {
    // A run holds its file's lock until it ends; the load below waits for that.
    Words all(tail);
    (void)run(all);
  }
  StoredDb after;
  if (after.load(dbPath.c_str()) != 1) std::abort();
  return 0;
}
