/*
 * Turns names and COLUMN:TYPE definitions from the command line into store calls on a StoredDb.
 * Each bad or taken name is refused with one reported sentence before the store is changed.
 * addColumnsTo adds to d's current table, so the caller must have added or selected it first. Its
 * table argument only names that table in messages.
 */
#include "admin/schema.h"

#include <algorithm>

#include "admin/admin.h"
#include "admin/common.h"

namespace {

bool parseColumnDefinition(const std::string& text, std::string& name, uint32_t& type) {
  // Splitting at the last colon lets the name hold colons: "a:b:text" gives name "a:b", type text.
  // validName then judges the name.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  name = text.substr(0, colon);
  std::string kind = text.substr(colon + 1);
  // Only ASCII A-Z are lowered, so "Number" and "TEXT" match and other bytes stay as they are.
  std::transform(kind.begin(), kind.end(), kind.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (kind == "number") {
    type = NUMBER;
  } else if (kind == "text") {
    type = TEXT;
  } else {
    return false;
  }
  return true;
}

// Refuses a name that breaks the store's name rule, or that another already has ignoring letter
// case (holder: that other name), saying which; 0 when the name may be used.
int refuseName(int status, const char* what, const std::string& name, const HString* holder,
               const std::string& where) {
  // The name rule is checked before the clash, so an invalid name is called invalid even when a
  // similar one is taken.
  if (!validName(name.c_str())) {
    return fail(status, std::string(what) + " name \"" + displayText(name) +
                            "\" is not valid: a name is one word, not empty and without spaces");
  }
  if (holder != nullptr) {
    return fail(status, std::string(what) + " name \"" + displayText(name) + "\" is taken by " +
                            what + " \"" + displayText(holder->chars()) + "\"" + where +
                            " (names are compared ignoring letter case)");
  }
  return 0;
}

}  // namespace

int addTableTo(StoredDb& d, const std::string& name) {
  // -1 means no table holds the name; any other index gives the holder named in the refusal.
  const int32_t taken = d.indexOfTable(name.c_str());
  const HString* holder = taken == -1 ? nullptr : &d.tableAt(static_cast<uint32_t>(taken)).name;
  if (const int status = refuseName(kBadTableName, "table", name, holder, "")) return status;
  d.addTable(name.c_str());
  if (const int32_t code = d.takeError()) {
    return storeFailure(code, "cannot add table \"" + displayText(name) + "\"");
  }
  return 0;
}

int addColumnsTo(StoredDb& d, const std::string& table,
                 const std::vector<std::string>& definitions) {
  // Definitions are taken in order, and the first refusal or store failure stops the loop; columns
  // added before it stay in d.
  for (const std::string& definition : definitions) {
    std::string name;
    uint32_t type = 0;
    if (!parseColumnDefinition(definition, name, type)) {
      return fail(kUsage, "\"" + displayText(definition) +
                              "\" is not COLUMN:TYPE with TYPE number or text");
    }
    // Looked up afresh for every definition, so a name clashing with one added earlier in the same
    // list is refused.
    const coldef& cols = d.currentTable()->cols;
    const int32_t taken = cols.indexOf(name.c_str());
    const HString* holder = taken == -1 ? nullptr : &cols.names[static_cast<uint32_t>(taken)];
    if (const int status = refuseName(kBadColumnName, "column", name, holder,
                                      " of table \"" + displayText(table) + "\"")) {
      return status;
    }
    d.addColumn(name.c_str(), type);
    if (const int32_t code = d.takeError()) {
      return storeFailure(code, "cannot add column \"" + displayText(name) + "\" to table \"" +
                                    displayText(table) + "\"");
    }
  }
  return 0;
}
