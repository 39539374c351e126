/*
 * libtabstore: a tabstore database as a library. A program opens a database file once and then
 * selects, inserts and removes rows, and changes tables and columns, without starting a process
 * per command; texts come and go as bytes with their length, so any byte survives.
 *
 * Handles and files
 *   A handle (tabstore *) stands for one database file. It keeps what it read of the file in
 *   memory and reads the file again only when the file changed since (see docs/library.md for
 *   how that is told). It holds no lock between calls: each call locks the file for itself, as a
 *   tabstore run does, so calls of any number of handles, in this process and others, interleave
 *   with tabstore and tabstore-admin runs on the same file, each seeing the others' changes.
 *
 * Durability
 *   Every call that changes the database (insert, remove, the table and column changes) is one
 *   save with every promise a tabstore run makes: it takes the file's exclusive lock, changes the
 *   database as the file holds it at that moment, and writes it back so that a failure, a kill or
 *   a power cut at any moment leaves the whole old database or the whole new one, the file the
 *   same file (owner, permissions, links). A call that returns a code other than TABSTORE_OK
 *   changed nothing on disk; a call that returns TABSTORE_OK made its change durable.
 *
 * Threads
 *   Every function may be called from any thread. Calls on one handle take turns (a handle may
 *   be shared by threads; each call waits for the one before it); calls on different handles run
 *   side by side, and those on one file take turns through the file's lock. A callback runs with
 *   no lock held, on the thread that made the call: it may use other handles, on the same file
 *   too, but a call on the handle whose call is running the callback (close included) returns
 *   TABSTORE_INVALID_ARGUMENT. A callback that calls a handle busy in another thread waits for
 *   that call, as with any lock: two callbacks waiting for each other's handles wait for ever.
 *
 * Results
 *   Every function but tabstore_version and tabstore_error_text returns a code: TABSTORE_OK (0),
 *   or one of the codes below, which are the exit statuses of the tabstore program with the
 *   same meaning. A null pointer where a pointer is required, a closed or unknown handle, or a
 *   value that no call could take gives TABSTORE_INVALID_ARGUMENT, never a crash.
 *
 * Names and texts
 *   Tables and columns are named by zero-terminated texts and found as tabstore finds them:
 *   ASCII letters compared ignoring case. Names and texts are bytes as the file keeps them: in the
 *   system's narrow encoding (the ANSI code page on Windows, UTF-8 elsewhere), as tabstore stores
 *   its words. Paths are UTF-8 on Windows (any file name), the system's bytes elsewhere.
 */
#ifndef TABSTORE_TABSTORE_H_
#define TABSTORE_TABSTORE_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TABSTORE_BUILDING_LIBRARY)
#define TABSTORE_API __declspec(dllexport)
#elif defined(TABSTORE_STATIC_LIBRARY)
#define TABSTORE_API
#else
#define TABSTORE_API __declspec(dllimport)
#endif
#else
#define TABSTORE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; tabstore_version() gives the library's. */
#define TABSTORE_VERSION "1.1.0"
#define TABSTORE_VERSION_MAJOR 1
#define TABSTORE_VERSION_MINOR 1
#define TABSTORE_VERSION_PATCH 0

/* Codes. The numbers are tabstore's exit statuses, the texts (tabstore_error_text) its texts.
   Which calls give which is said at each function.
     -1 TABSTORE_INVALID_ARGUMENT  a required argument is missing (a null pointer), the handle is
                                   closed or unknown, or an argument is out of its range (an
                                   unknown flag or type, a text holding a zero byte); tabstore
                                   exits with -1 when a required word is missing
      1 TABSTORE_BAD_TABLE_NAME    a new table's name is empty, holds a space, or is taken
      2 TABSTORE_NO_SUCH_TABLE_TO_REMOVE
      3 TABSTORE_NO_CURRENT_TABLE  not given by the library: every call names its table
      4 TABSTORE_CANNOT_ADD_COLUMN a type other than number and text, or a table that has 65535
                                   columns already
      5 TABSTORE_NO_SUCH_COLUMN_TO_REMOVE
      6 TABSTORE_COLUMN_NOT_FOUND  a select's filter column
      7 TABSTORE_CANNOT_ADD_ROW    memory ran out
      8 TABSTORE_NO_SUCH_ROW_TO_REMOVE
      9 TABSTORE_CANNOT_WRITE      the handle is for reading, or the save failed (the file may not
                                   be written, its folder takes no new file, the disk is full):
                                   the file holds the old database
     10 TABSTORE_NOT_A_DATABASE
     11 TABSTORE_CANNOT_OPEN       missing, not readable, not a regular file, too large for the
                                   memory, or the journal of an interrupted save cannot be read
     12 TABSTORE_NO_SUCH_TABLE
     13 TABSTORE_NO_COLUMN_FOR_TYPE, 14 TABSTORE_NO_SUCH_ROW: not given by the library
     15 TABSTORE_NO_SUCH_COLUMN    more values than the table has columns
     16 TABSTORE_BAD_COLUMN_NAME   a new column's name is empty, holds a space, or is taken
     17 TABSTORE_WRONG_TYPE        a value of the other type than its column */
#define TABSTORE_OK 0
#define TABSTORE_INVALID_ARGUMENT (-1)
#define TABSTORE_BAD_TABLE_NAME 1
#define TABSTORE_NO_SUCH_TABLE_TO_REMOVE 2
#define TABSTORE_NO_CURRENT_TABLE 3
#define TABSTORE_CANNOT_ADD_COLUMN 4
#define TABSTORE_NO_SUCH_COLUMN_TO_REMOVE 5
#define TABSTORE_COLUMN_NOT_FOUND 6
#define TABSTORE_CANNOT_ADD_ROW 7
#define TABSTORE_NO_SUCH_ROW_TO_REMOVE 8
#define TABSTORE_CANNOT_WRITE 9
#define TABSTORE_NOT_A_DATABASE 10
#define TABSTORE_CANNOT_OPEN 11
#define TABSTORE_NO_SUCH_TABLE 12
#define TABSTORE_NO_COLUMN_FOR_TYPE 13
#define TABSTORE_NO_SUCH_ROW 14
#define TABSTORE_NO_SUCH_COLUMN 15
#define TABSTORE_BAD_COLUMN_NAME 16
#define TABSTORE_WRONG_TYPE 17
/* Since 1.1, the library's own codes, which no tabstore run gives:
     18 TABSTORE_BUSY              the file's lock was held elsewhere for longer than the handle's
                                   busy timeout (tabstore_busy_timeout), or a cursor of the same
                                   handle reads the file; nothing was done
    100 TABSTORE_ROW               tabstore_step: a row is ready
    101 TABSTORE_DONE              tabstore_step: the cursor has given every row it had */
#define TABSTORE_BUSY 18
#define TABSTORE_ROW 100
#define TABSTORE_DONE 101

/* How tabstore_open opens a file: for selects and listings only (TABSTORE_READ), for changes
   too (TABSTORE_WRITE), or for changes after making an empty database (no tables) where no file
   is at the path (TABSTORE_CREATE; a file that is there is never replaced). */
#define TABSTORE_READ 0
#define TABSTORE_WRITE 1
#define TABSTORE_CREATE 2

/* Cell and column types. A column of a type other than number holds texts. */
#define TABSTORE_NUMBER 0
#define TABSTORE_TEXT 1
/* Delivered only: a cell that a row lacks (files made elsewhere may hold short rows). */
#define TABSTORE_MISSING 2

/* How a cursor's filter compares a row's cell in its column with the filter's value (since 1.1):
   TABSTORE_MATCH as tabstore's select does (a text contained in a text cell, a number equal to a
   number cell); TABSTORE_EQUAL the same value (a text equal byte for byte); the others order
   numbers only (a number cell below, at most, above, at least the value; NaN is in no range). */
#define TABSTORE_MATCH 0
#define TABSTORE_EQUAL 1
#define TABSTORE_LESS 2
#define TABSTORE_LESS_EQUAL 3
#define TABSTORE_GREATER 4
#define TABSTORE_GREATER_EQUAL 5

/* A typed value: a cell delivered by a select, a value to insert, a select's filter value. */
typedef struct tabstore_value {
  int type;         /* TABSTORE_NUMBER, TABSTORE_TEXT, or (delivered only) TABSTORE_MISSING */
  double number;    /* a number's value (0 for a text) */
  const char* text; /* a text's bytes, not zero-terminated; may be null when length is 0 */
  size_t length;    /* the text's length in bytes (0 for a number) */
} tabstore_value;

/* A column: its name (zero-terminated) and type. */
typedef struct tabstore_column {
  const char* name;
  int type; /* TABSTORE_NUMBER or TABSTORE_TEXT */
} tabstore_column;

/* An open database file; opaque. */
typedef struct tabstore tabstore;

/* A query's rows, stepped one at a time (since 1.1); opaque. */
typedef struct tabstore_cursor tabstore_cursor;

/* Receives one row: its index in the table (from 0; what tabstore_remove takes while the table
   does not change) and its cells, one per column in column order, each of its column's type
   (TABSTORE_MISSING where the row lacks the cell). The cells and their texts are valid until the
   callback returns. Return 0 for the next row, anything else to end the select there (the
   select then returns TABSTORE_OK). */
typedef int (*tabstore_row_fn)(void* context, uint32_t row, const tabstore_value* cells,
                               size_t count);

/* Receives one table: its name, its columns in order, and how many rows it has. Valid until the
   callback returns. Return 0 for the next table, anything else to end the listing there. */
typedef int (*tabstore_table_fn)(void* context, const char* table, const tabstore_column* columns,
                                 size_t count, uint32_t rows);

/* The library's version, "MAJOR.MINOR.PATCH". */
TABSTORE_API const char* tabstore_version(void);

/* The text of a code as tabstore documents it ("012 - table does not exist"); "Error reporting
   system error." for a number that is no code. Never null; static. */
TABSTORE_API const char* tabstore_error_text(int code);

/* Opens the database file at path (a relative path is taken from the current folder now) and
   reads it. flags: TABSTORE_READ, TABSTORE_WRITE or TABSTORE_CREATE. On TABSTORE_OK *db is the
   handle, to be closed with tabstore_close; otherwise *db is null. Codes: TABSTORE_CANNOT_OPEN,
   TABSTORE_NOT_A_DATABASE, TABSTORE_CANNOT_WRITE (TABSTORE_CREATE could not make the file). A
   handle opened for reading answers every change with TABSTORE_CANNOT_WRITE. */
TABSTORE_API int tabstore_open(const char* path, int flags, tabstore** db);

/* Closes the handle and frees what it holds; the handle may not be used again (a call on it
   returns TABSTORE_INVALID_ARGUMENT). Waits for a call running on it in another thread. */
TABSTORE_API int tabstore_close(tabstore* db);

/* Hands every row of the table to fn, in table order. Codes: TABSTORE_NO_SUCH_TABLE, and those of
   reading the file (TABSTORE_CANNOT_OPEN, TABSTORE_NOT_A_DATABASE). */
TABSTORE_API int tabstore_select(tabstore* db, const char* table, tabstore_row_fn fn,
                                 void* context);

/* Hands fn the rows whose cell in column matches value, as tabstore's select does: a text value
   matches a text column's cells that contain it (bytes exactly, letter case counts; the empty
   text matches every row), a number value a number column's cells equal to it (NaN matches
   none). Codes: as tabstore_select, and TABSTORE_COLUMN_NOT_FOUND, TABSTORE_WRONG_TYPE (a value
   of the other type than the column). */
TABSTORE_API int tabstore_select_where(tabstore* db, const char* table, const char* column,
                                       const tabstore_value* value, tabstore_row_fn fn,
                                       void* context);

/* Appends a row to the table: value k goes to column k, columns without a value get 0 or the
   empty text. Texts may hold any byte but zero. Codes: TABSTORE_NO_SUCH_TABLE,
   TABSTORE_NO_SUCH_COLUMN (more values than columns), TABSTORE_WRONG_TYPE (a value of the other
   type than its column), TABSTORE_CANNOT_ADD_ROW, TABSTORE_CANNOT_WRITE. The row is added
   whole or not at all (unlike tabstore's insert, which keeps a row some of whose values were
   refused). */
TABSTORE_API int tabstore_insert(tabstore* db, const char* table, const tabstore_value* values,
                                 size_t count);

/* Removes the row at index (from 0) of the table; the rows after it move up one. Codes:
   TABSTORE_NO_SUCH_TABLE, TABSTORE_NO_SUCH_ROW_TO_REMOVE, TABSTORE_CANNOT_WRITE. */
TABSTORE_API int tabstore_remove(tabstore* db, const char* table, uint32_t row);

/* Adds a table with these columns (count may be 0), as tabstore-admin add-table does. A name must
   be one that tabstore can address: not empty, no space, not equal to another table's (or the
   table's other columns') ignoring ASCII letter case. The table is added whole or not at all.
   Codes: TABSTORE_BAD_TABLE_NAME, TABSTORE_BAD_COLUMN_NAME, TABSTORE_CANNOT_ADD_COLUMN,
   TABSTORE_CANNOT_ADD_ROW, TABSTORE_CANNOT_WRITE. */
TABSTORE_API int tabstore_add_table(tabstore* db, const char* table, const tabstore_column* columns,
                                    size_t count);

/* Removes the table and its rows. Codes: TABSTORE_NO_SUCH_TABLE_TO_REMOVE, TABSTORE_CANNOT_WRITE.
 */
TABSTORE_API int tabstore_drop_table(tabstore* db, const char* table);

/* Appends a column to the table; every row gets its empty cell (0 or the empty text). Codes:
   TABSTORE_NO_SUCH_TABLE, TABSTORE_BAD_COLUMN_NAME, TABSTORE_CANNOT_ADD_COLUMN,
   TABSTORE_CANNOT_ADD_ROW, TABSTORE_CANNOT_WRITE. */
TABSTORE_API int tabstore_add_column(tabstore* db, const char* table, const char* column, int type);

/* Removes the column and its cell from every row. Codes: TABSTORE_NO_SUCH_TABLE,
   TABSTORE_NO_SUCH_COLUMN_TO_REMOVE, TABSTORE_CANNOT_ADD_ROW, TABSTORE_CANNOT_WRITE. */
TABSTORE_API int tabstore_drop_column(tabstore* db, const char* table, const char* column);

/* Hands every table to fn, in file order, with its columns and row count. Codes: those of
   reading the file. */
TABSTORE_API int tabstore_tables(tabstore* db, tabstore_table_fn fn, void* context);

/* Since 1.1 ------------------------------------------------------------------------------------ */

/* How long a call waits for the file's lock before it gives up with TABSTORE_BUSY: ms
   milliseconds (0: it does not wait); 30000 until this is called. Codes: none but
   TABSTORE_INVALID_ARGUMENT (a negative ms). */
TABSTORE_API int tabstore_busy_timeout(tabstore* db, int ms);

/* tabstore_open, waiting at most ms milliseconds for the file's lock (0: not at all) where another
   handle or program holds it, then TABSTORE_BUSY; the handle then waits as long (it is its busy
   timeout). tabstore_open waits 30000 ms. */
TABSTORE_API int tabstore_open_with_timeout(const char* path, int flags, int ms, tabstore** db);

/* What the handle's last call that failed said, in English, with what it knows of the failure:
   the table, column, value, path and the system's reason ("table \"staff\" does not exist in
   /data/people.db"). "not an error" after a call that succeeded. With db null: this thread's last
   tabstore_open that failed. Valid until the next call on the handle from any thread; never
   null. */
TABSTORE_API const char* tabstore_errmsg(tabstore* db);

/* Transactions. tabstore_begin takes the file's exclusive lock (waiting as the busy timeout says)
   and holds it until tabstore_commit or tabstore_rollback: the handle's changes in between are
   made in memory only, seen by its own selects and cursors, and no other handle or run reads or
   changes the file meanwhile. tabstore_commit saves them all as one save with every promise of
   a single change: all of them durable, or (any code but TABSTORE_OK) none, the transaction then
   ended and the file as it was. tabstore_rollback forgets them; so does tabstore_close and the end
   of the process. A change that fails inside a transaction changed nothing, unless memory ran out
   on the way (TABSTORE_CANNOT_ADD_ROW): then tabstore_commit refuses with that code and rolls
   back. Codes of tabstore_begin: TABSTORE_CANNOT_WRITE (a read-only handle), TABSTORE_BUSY,
   TABSTORE_INVALID_ARGUMENT (a transaction is open already), and those of reading the file;
   tabstore_commit: those of a save, TABSTORE_INVALID_ARGUMENT (none is open);
   tabstore_rollback: TABSTORE_INVALID_ARGUMENT (none is open). */
TABSTORE_API int tabstore_begin(tabstore* db);
TABSTORE_API int tabstore_commit(tabstore* db);
TABSTORE_API int tabstore_rollback(tabstore* db);
/* 1 while a transaction of the handle is open, 0 otherwise (and for no handle). */
TABSTORE_API int tabstore_in_transaction(tabstore* db);

/* Prepares a cursor over the rows of the table, all of them (column null) or those whose cell in
   column compares with value as op says (TABSTORE_MATCH ... TABSTORE_GREATER_EQUAL), at most limit
   of them (0: no limit). Nothing is read until the first tabstore_step. Codes:
   TABSTORE_INVALID_ARGUMENT (an unknown op, a range over a text value). A cursor is used by one
   thread at a time (its steps take turns with the other calls on its handle). */
TABSTORE_API int tabstore_prepare(tabstore* db, const char* table, const char* column, int op,
                                  const tabstore_value* value, uint64_t limit,
                                  tabstore_cursor** cursor);
/* Moves to the cursor's next row: TABSTORE_ROW when there is one, TABSTORE_DONE when there is no
   more (the limit counts), or the code of what went wrong (TABSTORE_NO_SUCH_TABLE,
   TABSTORE_COLUMN_NOT_FOUND, TABSTORE_WRONG_TYPE, TABSTORE_BUSY, the codes of reading the file),
   after which the cursor gives TABSTORE_DONE. Outside a transaction the cursor checks the whole
   file at its first step, then reads the table's rows from the file a block at a time, holding
   the file's shared lock until it gives TABSTORE_DONE or an error, or is finalized: writers wait
   for it meanwhile, and a change through the same handle gives TABSTORE_BUSY. Inside a
   transaction it steps through the handle's own rows, changes of the transaction included. */
TABSTORE_API int tabstore_step(tabstore_cursor* cursor);
/* The row a TABSTORE_ROW left the cursor on: its cells, one per column (*count of them), valid
   until the next call on the cursor or its handle; null with *count 0 when the cursor is on no
   row. */
TABSTORE_API const tabstore_value* tabstore_cursor_cells(tabstore_cursor* cursor, size_t* count);
/* That row's index in its table (from 0), as tabstore_remove takes it; UINT32_MAX on no row. */
TABSTORE_API uint32_t tabstore_cursor_index(tabstore_cursor* cursor);
/* Ends the cursor and frees it, letting go of the file's lock; the cursor may not be used again.
   A cursor of a closed handle must still be finalized. Codes: TABSTORE_INVALID_ARGUMENT (null or
   no cursor). */
TABSTORE_API int tabstore_finalize(tabstore_cursor* cursor);

#ifdef __cplusplus
}
#endif

#endif /* TABSTORE_TABSTORE_H_ */
