// The commands that change a database's tables and columns: create, add-table, drop-table,
// add-column and drop-column.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"

namespace {

// COLUMN:TYPE, the type number or text in any letter case.
bool parseColumnDefinition(const std::string& text, std::string& name, uint32_t& type) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  name = text.substr(0, colon);
  std::string kind = text.substr(colon + 1);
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

bool oneWord(const std::string& name) {
  return !name.empty() && name.find(' ') == std::string::npos;
}

// Refuses a name that tabstore could not address, or that another already has ignoring letter
// case (holder: that other name), saying which; 0 when the name may be used.
int refuseName(int status, const char* what, const std::string& name, const HString* holder,
               const std::string& where) {
  if (!oneWord(name)) {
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

const HString* tableNamed(const db& d, const std::string& name) {
  for (uint32_t i = 0; i < d.ntables; ++i) {
    if (d.tables[i].name.equals(name.c_str())) return &d.tables[i].name;
  }
  return nullptr;
}

// Adds a table to d and makes it current; 0 or the failure's status, already reported.
int addTableTo(db& d, const std::string& name) {
  if (const int status = refuseName(kBadTableName, "table", name, tableNamed(d, name), "")) {
    return status;
  }
  d.addTable(name.c_str());
  if (const int32_t code = d.takeError()) {
    return storeFailure(code, "cannot add table \"" + displayText(name) + "\"");
  }
  return 0;
}

// Adds the columns to the current table; 0 or the failure's status, already reported.
int addColumns(db& d, const std::string& table, const std::vector<std::string>& definitions) {
  for (const std::string& definition : definitions) {
    std::string name;
    uint32_t type = 0;
    if (!parseColumnDefinition(definition, name, type)) {
      return fail(kUsage, "\"" + displayText(definition) +
                              "\" is not COLUMN:TYPE with TYPE number or text");
    }
    const coldef& cols = d.current->cols;
    const HString* holder = nullptr;
    for (uint32_t i = 0; i < cols.ncols && holder == nullptr; ++i) {
      if (cols.names[i].equals(name.c_str())) holder = &cols.names[i];
    }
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

}  // namespace

int createDatabase(const std::string& file, const std::vector<std::vector<std::string>>& tables,
                   bool force) {
  // Anything at the path counts: a FIFO, an unreadable file, a link that leads nowhere.
  std::error_code ignored;
  if (!force && std::filesystem::symlink_status(file, ignored).type() !=
                    std::filesystem::file_type::not_found) {
    return fail(kFileExists, file + " exists; --force replaces it");
  }
  db d;
  for (const auto& names : tables) {
    if (names.empty()) return fail(kUsage, "--table needs a table name");
    if (const int status = addTableTo(d, names[0])) return status;
    const std::vector<std::string> columns(names.begin() + 1, names.end());
    if (const int status = addColumns(d, names[0], columns)) return status;
  }
  d.save(file.c_str());
  if (const int32_t code = d.takeError()) return storeFailure(code, "cannot write " + file);
  return 0;
}

int addTable(const std::string& file, const std::string& table,
             const std::vector<std::string>& columns) {
  OpenDatabase open;
  if (const int status = open.open(file, true)) return status;
  if (const int status = addTableTo(open.d, table)) return status;
  if (const int status = addColumns(open.d, table, columns)) return status;
  return open.save();
}

int dropTable(const std::string& file, const std::string& table) {
  OpenDatabase open;
  if (const int status = open.open(file, true)) return status;
  open.d.removeTable(table.c_str());
  if (const int32_t code = open.d.takeError()) {
    return storeFailure(code, "cannot drop table \"" + displayText(table) + "\"");
  }
  return open.save();
}

int addColumn(const std::string& file, const std::string& table, const std::string& column) {
  OpenDatabase open;
  if (const int status = open.open(file, true)) return status;
  if (const int status = open.select(table)) return status;
  if (const int status = addColumns(open.d, table, {column})) return status;
  return open.save();
}

int dropColumn(const std::string& file, const std::string& table, const std::string& column) {
  OpenDatabase open;
  if (const int status = open.open(file, true)) return status;
  if (const int status = open.select(table)) return status;
  open.d.removeColumn(column.c_str());
  if (const int32_t code = open.d.takeError()) {
    return storeFailure(code, "cannot drop column \"" + displayText(column) + "\" of table \"" +
                                  displayText(table) + "\"");
  }
  return open.save();
}
