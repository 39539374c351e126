// tabstore-admin's subcommands. Each sets itself up in a file of its own (create.cpp,
// add_table.cpp, ...): its options, and a run that is a thin caller of the store, locking and
// loading the database the way tabstore does and saving through the store. A run leaves the
// process exit status in status; errors go to standard error as one sentence.
#ifndef TABSTORE_ADMIN_ADMIN_H_
#define TABSTORE_ADMIN_ADMIN_H_

namespace CLI {
class App;
}  // namespace CLI

// Exit statuses. Each has one meaning, whichever command ends with it: 0 is success, 1 to 17 are
// the store's codes (the same numbers tabstore exits with: 10 a file that is not a database, 11 one
// that cannot be read, 12 no such table, ...), and these are the tool's own.
inline constexpr int kCheckFindings = 18;      // check: a database, with findings
inline constexpr int kRecoveredWithLoss = 19;  // recover: written, with something lost
inline constexpr int kUsage = 64;              // the command line is wrong
inline constexpr int kBadData = 65;            // input not importable; text not exportable
inline constexpr int kFileExists = 73;  // create or recover would replace a file without --force

void setupCreate(CLI::App& app, int& status);
void setupAddTable(CLI::App& app, int& status);
void setupDropTable(CLI::App& app, int& status);
void setupAddColumn(CLI::App& app, int& status);
void setupDropColumn(CLI::App& app, int& status);
void setupShow(CLI::App& app, int& status);
void setupCheck(CLI::App& app, int& status);
void setupImport(CLI::App& app, int& status);
void setupExport(CLI::App& app, int& status);
void setupRecover(CLI::App& app, int& status);

#endif  // TABSTORE_ADMIN_ADMIN_H_
