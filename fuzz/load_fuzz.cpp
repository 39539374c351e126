// Any bytes as a database file: loading never crashes or reads out of bounds, takes exactly what
// check (whose scan walks every row the careful way) calls a database, and whatever loads saves,
// reloads to the same image, and exports.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_folder.h"
#include "store/check.h"
#include "store/stored_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzFolder fuzz;
  const std::string& folder = fuzz.path();
  const std::string dbPath = folder + "/load.db";
  const std::string outPath = folder + "/load.txt";

  StoredDb d;
  const bool loaded = d.loadImage(reinterpret_cast<const char*>(data), size) == 1;
  if (loaded != checkImage(reinterpret_cast<const char*>(data), size).isDatabase) std::abort();
  if (!loaded) {
    if (d.tableCount() != 0 || d.currentTable() != nullptr)
      std::abort();  // a failed load changed the object
    return 0;
  }
  const std::string image = d.image();
  StoredDb again;
  if (again.loadImage(image.data(), image.size()) != 1 || again.image() != image) std::abort();

  d.save(dbPath.c_str());
  if (d.takeError() != kNoError) std::abort();
  for (uint32_t i = 0; i < d.tableCount(); ++i) {
    d.selectTableAt(i);
    d.exportAll(outPath.c_str());
    for (uint32_t c = 0; c < d.currentTable()->cols.ncols && c < 4; ++c) {
      d.exportWhereText(outPath.c_str(), d.currentTable()->cols.names[c].chars(), "a");
      d.exportWhereNumber(outPath.c_str(), d.currentTable()->cols.names[c].chars(), 0.0);
    }
    d.takeError();
  }
  return 0;
}
