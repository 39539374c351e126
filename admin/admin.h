// tabstore-admin's commands, each a thin caller of the store: it locks and loads the database the
// way tabstore does, makes its change through the store's operations and saves atomically. Each
// returns the process exit status; errors go to standard error as one sentence.
#ifndef TABSTORE_ADMIN_ADMIN_H_
#define TABSTORE_ADMIN_ADMIN_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Exit statuses besides 0 and the store's codes (the same numbers tabstore exits with).
inline constexpr int kUsage = 64;       // the command line is wrong
inline constexpr int kBadData = 65;     // a CSV file that cannot be imported
inline constexpr int kFileExists = 73;  // create would replace a file without --force
// check's own statuses.
inline constexpr int kCheckClean = 0;
inline constexpr int kCheckFindings = 1;
inline constexpr int kCheckNotADatabase = 2;

// Each table: its name, then its columns as COLUMN:TYPE (TYPE number or text).
int createDatabase(const std::string& file, const std::vector<std::vector<std::string>>& tables,
                   bool force);
int addTable(const std::string& file, const std::string& table,
             const std::vector<std::string>& columns);
int dropTable(const std::string& file, const std::string& table);
int addColumn(const std::string& file, const std::string& table, const std::string& column);
int dropColumn(const std::string& file, const std::string& table, const std::string& column);
// limit 0 shows every row.
int showDatabase(const std::string& file, const std::string& table, uint32_t limit,
                 std::ostream& out);
int checkDatabase(const std::string& file, std::ostream& out);
int importCsv(const std::string& file, const std::string& table, const std::string& csv);
// csv "-" writes to out.
int exportCsv(const std::string& file, const std::string& table, const std::string& csv,
              std::ostream& out);

#endif  // TABSTORE_ADMIN_ADMIN_H_
