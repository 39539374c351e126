// add-column: a new column, whose empty cell every existing row gets.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/schema.h"

namespace {

// Filled in by CLI11 while the command line is parsed, and read only by the callback afterwards.
struct AddColumnOptions {
  std::string file;
  std::string table;
  std::string column;
};

// Each step's nonzero status returns at once, so a failed select or column add never reaches save
// and the file is not written.
int addColumn(const AddColumnOptions& o) {
  OpenDatabase open;
  if (const int status = open.open(o.file, true)) return status;
  if (const int status = open.select(o.table)) return status;
  if (const int status = addColumnsTo(open.d, o.table, {o.column})) return status;
  return open.save();
}

}  // namespace

void setupAddColumn(CLI::App& app, int& status) {
  // Held by shared_ptr so the callback's copy keeps the options alive after this function returns.
  auto o = std::make_shared<AddColumnOptions>();
  auto* sub = app.add_subcommand("add-column", "Add a column; existing rows get its empty cell.");
  sub->add_option("file", o->file, "Database file")->required();
  sub->add_option("table", o->table, "Table to change")->required()->transform(storedName());
  sub->add_option("column", o->column, "COLUMN:TYPE (TYPE: number or text)")
      ->required()
      ->transform(storedName());
  sub->callback([o, &status] { status = addColumn(*o); });
}
