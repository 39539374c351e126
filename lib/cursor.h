// The library's cursors (tabstore_prepare ... tabstore_finalize), and the one read of a database
// file a block at a time that cursors and tabstore_open share.
#ifndef TABSTORE_LIB_CURSOR_H_
#define TABSTORE_LIB_CURSOR_H_

#include "lib/handle.h"
#include "store/db_file.h"
#include "store/file_scan.h"

// A database file read without holding it: locked shared, opened, and checked whole by the scan a
// block at a time, the scan keeping only the tables' headers and where their rows lie.
struct FileRead {
  DbFile file;
  OpenedFile opened;
  std::shared_ptr<FileScan> scan;
};

// Locks, opens and checks the handle's file: TABSTORE_OK, or the code of what failed, the call's
// message saying why. The check is the handle's last one where the file is unchanged since, as its
// stamp tells, else a new scan, which becomes the handle's last. inMemory: an interrupted save was
// undone in memory only, nothing scanned and the lock let go; the caller reads the database whole
// instead.
int readFile(Call& call, FileRead& read, bool& inMemory);

// Ends every cursor of a handle that closes: each lets go of the file and gives no more rows.
// REQUIRES: the handle's turn is held.
void closeCursors(Handle& handle);

#endif  // TABSTORE_LIB_CURSOR_H_
