/*
 * Turns a status code into its text, either whole with its "NNN - " number or without it; a code
 * outside 0 to kWrongType gets one fixed text instead.
 */
#include "store/status.h"

namespace {

// Indexed by code, so entries must stay in the order of the constants in status.h; kWrongType (17)
// is the last.
constexpr const char* kErrorTexts[] = {
    "000 - no error",
    "001 - unable to add table: invalid name",
    "002 - unable to remove table: table does not exist",
    "003 - no current table",
    "004 - unable to add column",
    "005 - unable to remove column: column does not exist",
    "006 - unable to find column: column does not exist",
    "007 - unable to add row",
    "008 - unable to remove row: row does not exist",
    "009 - unable to open file for writing",
    "010 - not a valid database file",
    "011 - unable to open file: file may not exist",
    "012 - table does not exist",
    "013 - unable to get type: column does not exist",
    "014 - row does not exist",
    "015 - column does not exist",
    "016 - invalid column name",
    "017 - wrong variable type used",
};

}  // namespace

const char* errorText(int32_t code) {
  if (code < 0 || code > kWrongType) return "Error reporting system error.";
  return kErrorTexts[code];
}

const char* errorMessage(int32_t code) {
  // Code 9 gives "009 - unable to open file for writing", and skipping its six leading characters
  // leaves "unable to open file for writing". The out-of-range text has no number and is returned
  // whole.
  const char* text = errorText(code);
  // Every numbered text begins "NNN - ".
  return code < 0 || code > kWrongType ? text : text + 6;
}
