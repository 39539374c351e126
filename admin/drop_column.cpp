// drop-column: a column removed, with its cell in every row.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "admin/admin.h"
#include "admin/common.h"

namespace {

// Filled by CLI11 from the three required positionals before the callback runs; table and column
// have been through storedName() first.
struct DropColumnOptions {
  std::string file;
  std::string table;
  std::string column;
};

int dropColumn(const DropColumnOptions& o) {
  OpenDatabase open;
  // The first failing step's status is returned at once, as it is, so no later step runs.
  if (const int status = open.open(o.file, true)) return status;
  if (const int status = open.select(o.table)) return status;
  open.d.removeColumn(o.column.c_str());
  // The result of removeColumn is read from takeError, where a nonzero code means the column was
  // not removed.
  if (const int32_t code = open.d.takeError()) {
    const std::string what = "cannot drop column \"" + displayText(o.column) + "\" of table \"" +
                             displayText(o.table) + "\"";
    // Only a missing column gets the longer message listing the table's columns, or saying it has
    // none; any other code goes to storeFailure.
    if (code != kNoSuchColumnToRemove) return storeFailure(code, what);
    const table& t = *open.d.currentTable();
    return fail(code,
                what + ": it has no such column; " +
                    (t.cols.ncols == 0 ? "it has none" : "its columns are " + columnNames(t)));
  }
  return open.save();
}

}  // namespace

void setupDropColumn(CLI::App& app, int& status) {
  auto o = std::make_shared<DropColumnOptions>();
  auto* sub = app.add_subcommand("drop-column", "Remove a column and its cell from every row.");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "Table to change")->required()->transform(storedName());
  sub->add_option("column", o->column, "Column to remove")->required()->transform(storedName());
  sub->callback([o, &status] { status = dropColumn(*o); });
}
