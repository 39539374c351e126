// tabstore-admin: creates, changes, inspects, checks and converts tabstore databases.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "store/Db.h"
#include "store/platform.h"

int main(int argc, char** argv) {
  platform::startTool(kCannotOpen);
  platform::binaryStandardStreams();
  CLI::App app{"Create, change, inspect, check and convert tabstore databases.", "tabstore-admin"};
  app.set_version_flag("--version", "tabstore-admin " TABSTORE_VERSION);
  app.require_subcommand(1);
  int status = 0;

  std::string file, table, column, csv;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> tables;
  bool force = false;
  uint32_t limit = 100;

  auto* create = app.add_subcommand("create", "Create a database with its tables and columns.");
  create->add_option("file", file, "Database file to create")->required();
  // One group of words per --table, taken as each occurrence is parsed: an empty table name
  // then reaches the store's name rule like any other.
  create
      ->add_option_function<std::vector<std::string>>(
          "-t,--table",
          [&tables](const std::vector<std::string>& words) { tables.push_back(words); },
          "A table: its name, then COLUMN:TYPE... (TYPE: number or text); repeat for more tables")
      ->expected(1, -1)
      ->trigger_on_parse();
  create->add_flag("-f,--force", force, "Replace the file if it exists");
  create->callback([&] { status = createDatabase(file, tables, force); });

  auto* addTableCmd = app.add_subcommand("add-table", "Add a table, with columns if given.");
  addTableCmd->add_option("file", file, "Database file")->required();
  addTableCmd->add_option("table", table, "New table's name")->required();
  addTableCmd->add_option("columns", columns, "COLUMN:TYPE... (TYPE: number or text)");
  addTableCmd->callback([&] { status = addTable(file, table, columns); });

  auto* dropTableCmd = app.add_subcommand("drop-table", "Remove a table and its rows.");
  dropTableCmd->add_option("file", file, "Database file")->required();
  dropTableCmd->add_option("table", table, "Table to remove")->required();
  dropTableCmd->callback([&] { status = dropTable(file, table); });

  auto* addColumnCmd =
      app.add_subcommand("add-column", "Add a column; existing rows get its empty cell.");
  addColumnCmd->add_option("file", file, "Database file")->required();
  addColumnCmd->add_option("table", table, "Table to change")->required();
  addColumnCmd->add_option("column", column, "COLUMN:TYPE (TYPE: number or text)")->required();
  addColumnCmd->callback([&] { status = addColumn(file, table, column); });

  auto* dropColumnCmd =
      app.add_subcommand("drop-column", "Remove a column and its cell from every row.");
  dropColumnCmd->add_option("file", file, "Database file")->required();
  dropColumnCmd->add_option("table", table, "Table to change")->required();
  dropColumnCmd->add_option("column", column, "Column to remove")->required();
  dropColumnCmd->callback([&] { status = dropColumn(file, table, column); });

  auto* show = app.add_subcommand("show", "Show the schema and rows as aligned tables.");
  show->add_option("file", file, "Database file")->required();
  show->add_option("table", table, "Show only this table");
  show->add_option("-n,--limit", limit, "Rows shown per table; 0 shows all")->capture_default_str();
  show->callback([&] { status = showDatabase(file, table, limit, std::cout); });

  auto* check = app.add_subcommand(
      "check",
      "Report what a reader should know about a file, with byte offsets. Exit status "
      "0: clean, 1: findings, 2: not a database.");
  check->add_option("file", file, "File to check")->required();
  check->callback([&] { status = checkDatabase(file, std::cout); });

  auto* importCmd = app.add_subcommand(
      "import", "Append the rows of a CSV file (RFC 4180, header row of column names).");
  importCmd->add_option("file", file, "Database file")->required();
  importCmd->add_option("table", table, "Table to fill")->required();
  importCmd->add_option("csv", csv, "CSV file")->required();
  importCmd->callback([&] { status = importCsv(file, table, csv); });

  auto* exportCmd = app.add_subcommand("export", "Write a table as CSV (RFC 4180).");
  exportCmd->add_option("file", file, "Database file")->required();
  exportCmd->add_option("table", table, "Table to write")->required();
  exportCmd->add_option("csv", csv, "CSV file to write; standard output when left out")
      ->default_val("-");
  exportCmd->callback([&] { status = exportCsv(file, table, csv, std::cout); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    status = app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kUsage;
  } catch (const std::bad_alloc&) {
    std::cerr << "tabstore-admin: out of memory.\n";
    return kCannotAddRow;
  }
  // A write to standard output that failed (a full disk, a closed pipe) leaves the stream failed;
  // the last flush reports what is still buffered.
  if (!std::cout.flush()) {
    std::cerr << "tabstore-admin: cannot write standard output.\n";
    return kCannotWrite;
  }
  return status;
}
