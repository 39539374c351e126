// What salvage (recoverDatabase) learns about a damaged database file: what it kept,
// what it passed over and why. docs/recover.md describes how the recovering mode of the reader
// (store/salvage_reader.h) decides.
#ifndef TABSTORE_STORE_RECOVER_H_
#define TABSTORE_STORE_RECOVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/check.h"

// One stretch of the file that could not be read, and what may have stood in it.
struct Loss {
  // The bytes passed over, [begin, end). Equal at the end of a file that is cut short after a
  // whole record: then only the counts say that more should have followed.
  uint64_t begin = 0;
  uint64_t end = 0;
  std::string table;        // the table they belonged to; empty when none is known
  bool tableLost = false;   // that table's record was read but could not be borne out: it is gone
  bool rowsLost = false;    // rows of that table were lost ...
  uint32_t firstRow = 0;    // ... from this position in the damaged file on
  bool countKnown = false;  // ... and this many of them (otherwise the number is unknown)
  uint64_t rows = 0;
  bool byClaim = false;          // the number is what the table's row count claims
  bool tablesMayBeLost = false;  // whole tables may have stood in these bytes or past the end
  std::string why;               // what was found where reading stopped, one sentence
};

// A table or column whose name no command line could name (empty, with a space, or equal to an
// earlier one ignoring letter case), named anew so that the new database can be used.
struct Rename {
  std::string table;    // the table, by its new name
  bool column = false;  // a column of it, rather than the table itself
  std::string from;
  std::string to;
};

struct Recovery {
  bool isDatabase = false;  // false: no table record could be found; nothing was kept
  // The first kMaxFindings losses, repairs and renames in file order; the rest are counted only
  // (a file damaged all over could otherwise have its report outgrow it).
  std::vector<Loss> losses;
  // Damage read past without losing anything: a damaged magic, a count that the records after it
  // contradict, a damaged length or column type read from the bytes around it.
  std::vector<Finding> repairs;
  std::vector<Rename> renames;
  uint64_t omitted = 0;

  // The whole of it, every loss counted.
  uint64_t lossCount = 0;
  uint64_t renameCount = 0;
  uint64_t bytesLost = 0;
  uint64_t rowsLost = 0;         // rows lost whose number is known ...
  bool rowsLostUnknown = false;  // ... and whether some were lost whose number is not
  uint32_t tablesLost = 0;       // table records read but not kept
  bool tablesMayBeLost = false;  // whole tables may have stood in bytes lost or past the end
  uint32_t tablesKept = 0;
  uint64_t rowsKept = 0;
  uint32_t tablesClaimed = 0;  // what the table count says, when claimKnown
  bool claimKnown = false;

  // Whether the new database holds less than the file did, or holds it under other names.
  [[nodiscard]] bool lostSomething() const { return lossCount > 0 || renameCount > 0; }
  void add(Loss loss);
  void addRepair(uint64_t at, std::string text);
  void addRename(Rename rename);
  [[nodiscard]] size_t listed() const { return losses.size() + repairs.size() + renames.size(); }
};

class StoredDb;
class table;

// Salvage, for tabstore-admin recover: loads into `into` what the file at path still holds whole,
// reading past damage, and tells out what was passed over. Every row's id becomes its position. 1
// when some table was found, 0 and latch 10 when none, -1 and latch 11 when the file cannot be
// read. The file is read as StoredDb::load() reads it, and `into` never saves over it.
int32_t recoverDatabase(const char* path, StoredDb& into, Recovery& out);
// The same over a file image in memory (tests, fuzzing).
int32_t recoverImage(const char* bytes, size_t size, StoredDb& into, Recovery& out);

// Reads image in the reader's recovering mode into tables, whose rows stay bytes of image (which
// must outlive them) and are numbered by position; out tells what was passed over. 1 when some
// table was found, 0 when none, -1 when memory ran out. For recoverDatabase.
int32_t recoverTables(const char* image, uint64_t size, Recovery& out,
                      std::unique_ptr<table[]>& tables, uint32_t& ntables);

#endif  // TABSTORE_STORE_RECOVER_H_
