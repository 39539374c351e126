// create: a new database with its tables and columns.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "admin/admin.h"
#include "admin/common.h"
#include "admin/schema.h"

namespace {

struct CreateOptions {
  std::string file;
  std::vector<std::vector<std::string>> tables;  // each: its name, then COLUMN:TYPE...
  bool force = false;
};

int create(const CreateOptions& o) {
  // Anything at the path counts: a FIFO, an unreadable file, a link that leads nowhere.
  std::error_code ignored;
  if (!o.force && std::filesystem::symlink_status(pathOf(o.file), ignored).type() !=
                      std::filesystem::file_type::not_found) {
    return fail(kFileExists, displayText(o.file) + " exists; --force replaces it");
  }
  StoredDb d;
  for (const auto& names : o.tables) {
    if (names.empty()) return fail(kUsage, "--table needs a table name");
    if (const int status = addTableTo(d, names[0])) return status;
    const std::vector<std::string> columns(names.begin() + 1, names.end());
    if (const int status = addColumnsTo(d, names[0], columns)) return status;
  }
  return saveNew(d, o.file);
}

}  // namespace

void setupCreate(CLI::App& app, int& status) {
  auto o = std::make_shared<CreateOptions>();
  auto* sub = app.add_subcommand("create", "Create a database with its tables and columns.");
  sub->add_option("file", o->file, "Database file to create")->required();
  // One group of words per --table, taken as each occurrence is parsed: an empty table name
  // then reaches the store's name rule like any other.
  sub->add_option_function<std::vector<std::string>>(
         "-t,--table", [o](const std::vector<std::string>& words) { o->tables.push_back(words); },
         "A table: its name, then COLUMN:TYPE... (TYPE: number or text); repeat for more tables")
      ->expected(1, -1)
      ->transform(storedName())
      ->trigger_on_parse();
  sub->add_flag("-f,--force", o->force, "Replace the file if it exists");
  sub->callback([o, &status] { status = create(*o); });
}
