// What the commands that build a schema share: tables and columns added the way a person names
// them on the command line, each refusal said as one sentence.
#ifndef TABSTORE_ADMIN_SCHEMA_H_
#define TABSTORE_ADMIN_SCHEMA_H_

#include <string>
#include <vector>

#include "store/stored_db.h"

// Adds a table to d and makes it current; 0 or the failure's status, already reported.
int addTableTo(StoredDb& d, const std::string& name);
// Adds columns given as COLUMN:TYPE (TYPE number or text, in any letter case) to the current
// table; 0 or the failure's status, already reported.
int addColumnsTo(StoredDb& d, const std::string& table,
                 const std::vector<std::string>& definitions);

#endif  // TABSTORE_ADMIN_SCHEMA_H_
