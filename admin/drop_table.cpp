// drop-table: a table and its rows removed.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "admin/admin.h"
#include "admin/common.h"

namespace {

struct DropTableOptions {
  std::string file;
  std::string table;
};

int dropTable(const DropTableOptions& o) {
  OpenDatabase open;
  // Opened with true, as drop-column and import do; no table is selected, since the table named is
  // the one removed.
  if (const int status = open.open(o.file, true)) return status;
  open.d.removeTable(o.table.c_str());
  if (const int32_t code = open.d.takeError()) {
    const std::string what = "cannot drop table \"" + displayText(o.table) + "\"";
    // A missing table gets a message naming the file and listing its tables, or saying it has
    // none; other codes go to storeFailure.
    if (code != kNoSuchTableToRemove) return storeFailure(code, what);
    return fail(code, what + ": " + displayText(o.file) + " has no such table; " +
                          (open.d.tableCount() == 0 ? "it has none"
                                                    : "its tables are " + tableNames(open.d)));
  }
  // Reached only when removeTable raised no error; every failure returns before save.
  return open.save();
}

}  // namespace

void setupDropTable(CLI::App& app, int& status) {
  auto o = std::make_shared<DropTableOptions>();
  auto* sub = app.add_subcommand("drop-table", "Remove a table and its rows.");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "Table to remove")->required()->transform(storedName());
  sub->callback([o, &status] { status = dropTable(*o); });
}
