// add-table: a new table, with columns if given.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/schema.h"

namespace {

struct AddTableOptions {
  std::string file;
  std::string table;
  std::vector<std::string> columns;
};

// Adds the table, then its columns, then saves. Any nonzero status returns at once, so nothing is
// written unless every step succeeded.
int addTable(const AddTableOptions& o) {
  OpenDatabase open;
  if (const int status = open.open(o.file, true)) return status;
  if (const int status = addTableTo(open.d, o.table)) return status;
  if (const int status = addColumnsTo(open.d, o.table, o.columns)) return status;
  return open.save();
}

}  // namespace

void setupAddTable(CLI::App& app, int& status) {
  auto o = std::make_shared<AddTableOptions>();
  auto* sub = app.add_subcommand("add-table", "Add a table, with columns if given.");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "New table's name")->required()->transform(storedName());
  // Not required: with no column definitions the vector stays empty. storedName() rewrites each
  // entry into the stored form before the callback runs.
  sub->add_option("columns", o->columns, "COLUMN:TYPE... (TYPE: number or text)")
      ->transform(storedName());
  // status is captured by reference, so the int passed in must outlive the parse.
  sub->callback([o, &status] { status = addTable(*o); });
}
