/* The C API, used from C: reading, changing, every code a call can give, handles shared by threads
   and by processes, and tabstore runs on the same file. Run with a case's name to run that case
   alone. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tabstore/tabstore.h"
#include "tests/api_check.h"
#include "tests/api_support.h"

/* ---- the harness ---------------------------------------------------------------------------- */

int api_failures = 0;
/* Name of the running case, printed with each failure. */
static const char* currentCase = "";
/* Folder of the running case; it stays null until the case first asks for a path, and runCase
   resets it and removes the folder afterwards. */
static const char* caseDir = NULL;

void api_fail(const char* file, int line, const char* what) {
  ++api_failures;
  /* Failures are counted and reported, and the case keeps running. */
  fprintf(stderr, "%s:%d: [%s] failed: %s\n", file, line, currentCase, what);
}

void api_check_code(const char* file, int line, const char* call, int got, int expected) {
  if (got == expected) return;
  char what[512];
  /* Puts both codes' texts in the message so a mismatch reads without looking up numbers. */
  snprintf(what, sizeof what, "%s gave %d (%s), expected %d (%s)", call, got,
           tabstore_error_text(got), expected, tabstore_error_text(expected));
  api_fail(file, line, what);
}

const char* api_path(const char* name) {
  /* Eight rotating buffers: up to eight returned paths stay valid at once, and the ninth call
     overwrites the first. */
  static char paths[8][4096];
  static int next = 0;
  if (caseDir == NULL) {
    caseDir = api_temp_dir();
    if (caseDir == NULL) {
      fprintf(stderr, "cannot make a temporary folder\n");
      /* No test can run without its folder, so the whole program stops with 2. */
      exit(2);
    }
  }
  char* path = paths[next++ % 8];
  /* caseDir ends with a separator, so the name is appended directly; an empty name gives the
     folder itself. */
  snprintf(path, sizeof paths[0], "%s%s", caseDir, name);
  return path;
}

/* Copy of the example database, read once and then reused by every case; an exampleSize of -1
   means it has not been read yet. */
static char example[1 << 12];
static long exampleSize = -1;

const char* api_example_copy(const char* name) {
  if (exampleSize < 0) {
    exampleSize = api_read_file(TABSTORE_EXAMPLES "/people.db", example, sizeof example);
    /* An empty or unreadable example stops the program, because every case that copies it would
       fail. */
    if (exampleSize <= 0) {
      fprintf(stderr, "cannot read the example database\n");
      exit(2);
    }
  }
  const char* path = api_path(name);
  if (api_write_file(path, example, (size_t)exampleSize) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
  return path;
}

static void append(api_rows* rows, const char* bytes, size_t n) {
  /* Shortens n so that one byte always remains for the terminator: with 100 bytes of text, 95 used
     and n = 10, n becomes 4, used becomes 99 and text[99] gets the zero. */
  if (rows->used + n >= sizeof rows->text) n = sizeof rows->text - 1 - rows->used;
  memcpy(rows->text + rows->used, bytes, n);
  rows->used += n;
  rows->text[rows->used] = 0;
}

/* Writes each row as "number: cell|cell|...\n"; it returns 0 so rows keep coming, while a nonzero
   return, as in stopAfterTwo, ends the select. */
int api_collect(void* context, uint32_t row, const tabstore_value* cells, size_t count) {
  api_rows* rows = context;
  char number[64];
  snprintf(number, sizeof number, "%u: ", (unsigned)row);
  append(rows, number, strlen(number));
  for (size_t c = 0; c < count; ++c) {
    if (c > 0) append(rows, "|", 1);
    if (cells[c].type == TABSTORE_NUMBER) {
      /* %.17g shows doubles without trailing zeros, so 36 prints as 36 and 45.5 as 45.5. */
      snprintf(number, sizeof number, "%.17g", cells[c].number);
      append(rows, number, strlen(number));
    } else if (cells[c].type == TABSTORE_TEXT) {
      /* Text is copied by its length, so line breaks and any other bytes reach the output as they
         are. */
      append(rows, cells[c].text, cells[c].length);
    } else {
      /* Any other type shows as a dash. */
      append(rows, "-", 1);
    }
  }
  append(rows, "\n", 1);
  ++rows->count;
  return 0;
}

const char* api_table_text(const char* path, const char* table, api_rows* rows) {
  /* Zeroing first means a failed open still leaves an empty, terminated text before the error is
     written. */
  memset(rows, 0, sizeof *rows);
  tabstore* db = NULL;
  int code = tabstore_open(path, TABSTORE_READ, &db);
  if (code == TABSTORE_OK) code = tabstore_select(db, table, api_collect, rows);
  if (db != NULL) tabstore_close(db);
  /* On failure the text becomes "ERROR n", so a comparison against expected rows fails and shows
     the code. */
  if (code != TABSTORE_OK) snprintf(rows->text, sizeof rows->text, "ERROR %d", code);
  return rows->text;
}

tabstore_value api_text(const char* text) {
  /* The length comes from strlen, so these values never hold a zero byte. */
  tabstore_value value = {TABSTORE_TEXT, 0.0, text, strlen(text)};
  return value;
}

tabstore_value api_number(double number) {
  tabstore_value value = {TABSTORE_NUMBER, number, NULL, 0};
  return value;
}

/* The people table of the example exactly as api_collect writes it. */
static const char kExampleRows[] =
    "0: Ada|36|London\n1: Grace|45.5|Arlington\n2: Linus|28|Helsinki\n3: Margaret|33|Boston\n"
    "4: Ken|41|Berkeley\n";

/* ---- reading -------------------------------------------------------------------------------- */

static int listTable(void* context, const char* table, const tabstore_column* columns, size_t count,
                     uint32_t rows) {
  api_rows* out = context;
  char line[256];
  /* Produces lines such as "people(5 rows): name text age number city text"; a column of any type
     other than number is printed as text. */
  snprintf(line, sizeof line, "%s(%u rows):", table, (unsigned)rows);
  append(out, line, strlen(line));
  for (size_t c = 0; c < count; ++c) {
    snprintf(line, sizeof line, " %s %s", columns[c].name,
             columns[c].type == TABSTORE_NUMBER ? "number" : "text");
    append(out, line, strlen(line));
  }
  append(out, "\n", 1);
  return 0;
}

static int stopAfterTwo(void* context, uint32_t row, const tabstore_value* cells, size_t count) {
  api_collect(context, row, cells, count);
  /* Returns 1 once two rows are collected, which ends the select after the second row. */
  return ((api_rows*)context)->count == 2;
}

static void readsTheExample(void) {
  const char* path = api_example_copy("people.db");
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_READ, &db), TABSTORE_OK);
  CHECK(strcmp(tabstore_version(), TABSTORE_VERSION) == 0);

  api_rows rows = {0};
  CHECK_CODE(tabstore_tables(db, listTable, &rows), TABSTORE_OK);
  CHECK(strcmp(rows.text,
               "people(5 rows): name text age number city text\n"
               "pets(2 rows): name text kind text owner text\n") == 0);

  memset(&rows, 0, sizeof rows);
  /* The table is found although it is named in capitals, so table names are matched regardless of
     case. */
  CHECK_CODE(tabstore_select(db, "PEOPLE", api_collect, &rows), TABSTORE_OK);
  CHECK(strcmp(rows.text, kExampleRows) == 0);

  /* Filters as tabstore's: a text contained, case and bytes exact; a number equal. */
  static const struct {
    const char* column;
    tabstore_value value;
    /* The rows api_collect writes for that filter. */
    const char* expected;
  } filters[] = {
      {"city",
       {TABSTORE_TEXT, 0, "on", 2},
       "0: Ada|36|London\n1: Grace|45.5|Arlington\n3: Margaret|33|Boston\n"},
      {"City", {TABSTORE_TEXT, 0, "lon", 3}, ""},
      {"city", {TABSTORE_TEXT, 0, NULL, 0}, kExampleRows},
      {"age", {TABSTORE_NUMBER, 45.5, NULL, 0}, "1: Grace|45.5|Arlington\n"},
      {"age", {TABSTORE_NUMBER, 45.4, NULL, 0}, ""},
  };
  for (size_t i = 0; i < sizeof filters / sizeof filters[0]; ++i) {
    memset(&rows, 0, sizeof rows);
    CHECK_CODE(tabstore_select_where(db, "people", filters[i].column, &filters[i].value,
                                     api_collect, &rows),
               TABSTORE_OK);
    if (strcmp(rows.text, filters[i].expected) != 0) {
      fprintf(stderr, "filter %u gave:\n%s", (unsigned)i, rows.text);
      CHECK(!"a filter's rows");
    }
  }

  memset(&rows, 0, sizeof rows);
  CHECK_CODE(tabstore_select(db, "people", stopAfterTwo, &rows), TABSTORE_OK);
  /* The select still returns OK after the callback stops it, and exactly two rows were handed
     over. */
  CHECK(rows.count == 2);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
}

/* ---- changing ------------------------------------------------------------------------------- */

static void changesAreSavedAndToolsSeeThem(void) {
  const char* path = api_example_copy("people.db");
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  /* Any byte but zero: spaces, line breaks, bytes that are no UTF-8. */
  const tabstore_value row[] = {api_text("Ba rb\nara"), api_number(-0.25),
                                api_text("\xff\xfe\x80")};
  CHECK_CODE(tabstore_insert(db, "people", row, 3), TABSTORE_OK);
  /* Removing row 1 (Grace) renumbers the rows after it. */
  CHECK_CODE(tabstore_remove(db, "people", 1), TABSTORE_OK);
  const tabstore_value shortRow[] = {api_text("Solo")};
  /* The columns left out are filled as a number 0 and an empty text, which shows as "5: Solo|0|". */
  CHECK_CODE(tabstore_insert(db, "people", shortRow, 1), TABSTORE_OK);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);

  const char* expected =
      "0: Ada|36|London\n1: Linus|28|Helsinki\n2: Margaret|33|Boston\n3: Ken|41|Berkeley\n"
      "4: Ba rb\nara|-0.25|\xff\xfe\x80\n5: Solo|0|\n";
  api_rows rows;
  CHECK(strcmp(api_table_text(path, "people", &rows), expected) == 0);

  /* tabstore reads what the library wrote. */
  const char* out = api_path("out.txt");
  /* The tool writes its result to out. */
  const char* words[] = {path, out, "select", "all", "from", "people", NULL};
  CHECK_CODE(api_run_tool(words), 0);
  char text[1024];
  /* One byte is kept back so the text can be terminated even when the whole buffer fills. */
  const long n = api_read_file(out, text, sizeof text - 1);
  CHECK(n > 0);
  text[n > 0 ? n : 0] = 0;
  /* The tool joins cells with spaces and ends each line with CR LF, and the line break inside the
     text comes out as CR LF too. */
  CHECK(strcmp(text,
               "Ada 36 London\r\nLinus 28 Helsinki\r\nMargaret 33 Boston\r\nKen 41 Berkeley\r\n"
               "Ba rb\r\nara -0.25 \xff\xfe\x80\r\nSolo 0 \r\n") == 0);
}

static void schemaChanges(void) {
  const char* path = api_path("new.db");
  tabstore* db = NULL;
  /* TABSTORE_WRITE does not make a file, and a failed open leaves the handle null. */
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_CANNOT_OPEN);
  CHECK(db == NULL);
  CHECK_CODE(tabstore_open(path, TABSTORE_CREATE, &db), TABSTORE_OK);
  api_rows rows = {0};
  CHECK_CODE(tabstore_tables(db, listTable, &rows), TABSTORE_OK);
  /* A new file has no tables, so listTable never ran. */
  CHECK(rows.used == 0);

  const tabstore_column columns[] = {{"kind", TABSTORE_TEXT}, {"legs", TABSTORE_NUMBER}};
  CHECK_CODE(tabstore_add_table(db, "pets", columns, 2), TABSTORE_OK);
  CHECK_CODE(tabstore_add_table(db, "empty", NULL, 0), TABSTORE_OK);
  const tabstore_value cat[] = {api_text("cat"), api_number(4)};
  CHECK_CODE(tabstore_insert(db, "pets", cat, 2), TABSTORE_OK);
  CHECK_CODE(tabstore_add_column(db, "pets", "name", TABSTORE_TEXT), TABSTORE_OK);
  /* Dropping legs removes its number from the cat row, and the added name column is an empty text,
     giving "0: cat|". */
  CHECK_CODE(tabstore_drop_column(db, "pets", "legs"), TABSTORE_OK);
  CHECK_CODE(tabstore_add_column(db, "empty", "x", TABSTORE_NUMBER), TABSTORE_OK);
  /* Table names are matched regardless of case here as well. */
  CHECK_CODE(tabstore_drop_table(db, "EMPTY"), TABSTORE_OK);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  CHECK(strcmp(api_table_text(path, "pets", &rows), "0: cat|\n") == 0);

  /* A file that is there is opened, never replaced. */
  CHECK_CODE(tabstore_open(path, TABSTORE_CREATE, &db), TABSTORE_OK);
  memset(&rows, 0, sizeof rows);
  CHECK_CODE(tabstore_tables(db, listTable, &rows), TABSTORE_OK);
  CHECK(strcmp(rows.text, "pets(1 rows): kind text name text\n") == 0);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
}

/* ---- codes ---------------------------------------------------------------------------------- */

static int noRows(void* context, uint32_t row, const tabstore_value* cells, size_t count) {
  (void)context;
  (void)row;
  (void)cells;
  (void)count;
  return 0;
}

/* Each refused call leaves the file's bytes as they were. */
static void everyCodeAndTheFileUntouched(void) {
  const char* path = api_example_copy("people.db");
  tabstore* db = NULL;
  tabstore* reader = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  CHECK_CODE(tabstore_open(path, TABSTORE_READ, &reader), TABSTORE_OK);
  const tabstore_column taken[] = {{"a", TABSTORE_TEXT}, {"A", TABSTORE_NUMBER}};
  const tabstore_column spaced[] = {{"a b", TABSTORE_TEXT}};
  const tabstore_column oddType[] = {{"a", 5}};
  const tabstore_value good[] = {api_text("x"), api_number(1), api_text("y")};
  const tabstore_value wrong[] = {api_number(1)};
  const tabstore_value tooMany[] = {api_text("x"), api_number(1), api_text("y"), api_text("z")};
  const tabstore_value zero[] = {{TABSTORE_TEXT, 0, "a\0b", 3}};
  const tabstore_value nullText[] = {{TABSTORE_TEXT, 0, NULL, 2}};
  const tabstore_value badType[] = {{9, 0, NULL, 0}};
  const tabstore_value lon = api_text("Lon");
  const tabstore_value seven = api_number(7);
  tabstore* none = NULL;

  /* The file's bytes before any refused call, compared with its bytes afterwards. */
  char before[4096];
  const long size = api_read_file(path, before, sizeof before);
  const struct {
    const char* what;
    int got;
    int expected;
  } calls[] = {
      {"open null path", tabstore_open(NULL, TABSTORE_READ, &none), TABSTORE_INVALID_ARGUMENT},
      {"open null out", tabstore_open(path, TABSTORE_READ, NULL), TABSTORE_INVALID_ARGUMENT},
      {"open unknown flag", tabstore_open(path, 4, &none), TABSTORE_INVALID_ARGUMENT},
      {"select null table", tabstore_select(db, NULL, noRows, NULL), TABSTORE_INVALID_ARGUMENT},
      {"select null fn", tabstore_select(db, "people", NULL, NULL), TABSTORE_INVALID_ARGUMENT},
      {"where null column", tabstore_select_where(db, "people", NULL, &lon, noRows, NULL),
       TABSTORE_INVALID_ARGUMENT},
      {"where null value", tabstore_select_where(db, "people", "city", NULL, noRows, NULL),
       TABSTORE_INVALID_ARGUMENT},
      {"where bad type", tabstore_select_where(db, "people", "city", badType, noRows, NULL),
       TABSTORE_INVALID_ARGUMENT},
      {"insert null values", tabstore_insert(db, "people", NULL, 1), TABSTORE_INVALID_ARGUMENT},
      {"insert zero byte", tabstore_insert(db, "people", zero, 1), TABSTORE_INVALID_ARGUMENT},
      {"insert null text", tabstore_insert(db, "people", nullText, 1), TABSTORE_INVALID_ARGUMENT},
      {"insert bad type", tabstore_insert(db, "people", badType, 1), TABSTORE_INVALID_ARGUMENT},
      {"remove null table", tabstore_remove(db, NULL, 0), TABSTORE_INVALID_ARGUMENT},
      {"add table null column name", tabstore_add_table(db, "t", (tabstore_column[]){{NULL, 0}}, 1),
       TABSTORE_INVALID_ARGUMENT},
      {"tables null fn", tabstore_tables(db, NULL, NULL), TABSTORE_INVALID_ARGUMENT},
      {"null handle", tabstore_select(NULL, "people", noRows, NULL), TABSTORE_INVALID_ARGUMENT},
      {"no handle", tabstore_select((tabstore*)&before, "people", noRows, NULL),
       TABSTORE_INVALID_ARGUMENT},
      {"add empty table name", tabstore_add_table(db, "", NULL, 0), TABSTORE_BAD_TABLE_NAME},
      {"add table name taken", tabstore_add_table(db, "People", NULL, 0), TABSTORE_BAD_TABLE_NAME},
      {"drop missing table", tabstore_drop_table(db, "nothing"), TABSTORE_NO_SUCH_TABLE_TO_REMOVE},
      {"add column odd type", tabstore_add_column(db, "people", "x", 5),
       TABSTORE_CANNOT_ADD_COLUMN},
      {"add table odd type", tabstore_add_table(db, "t", oddType, 1), TABSTORE_CANNOT_ADD_COLUMN},
      {"drop missing column", tabstore_drop_column(db, "people", "email"),
       TABSTORE_NO_SUCH_COLUMN_TO_REMOVE},
      {"where missing column", tabstore_select_where(db, "people", "email", &lon, noRows, NULL),
       TABSTORE_COLUMN_NOT_FOUND},
      {"remove past the end", tabstore_remove(db, "people", 5), TABSTORE_NO_SUCH_ROW_TO_REMOVE},
      {"insert through a reader", tabstore_insert(reader, "people", good, 3),
       TABSTORE_CANNOT_WRITE},
      {"remove through a reader", tabstore_remove(reader, "people", 0), TABSTORE_CANNOT_WRITE},
      {"add table through a reader", tabstore_add_table(reader, "t", NULL, 0),
       TABSTORE_CANNOT_WRITE},
      {"select missing table", tabstore_select(db, "nothing", noRows, NULL),
       TABSTORE_NO_SUCH_TABLE},
      {"insert missing table", tabstore_insert(db, "nothing", good, 3), TABSTORE_NO_SUCH_TABLE},
      {"remove missing table", tabstore_remove(db, "nothing", 0), TABSTORE_NO_SUCH_TABLE},
      {"add column missing table", tabstore_add_column(db, "nothing", "x", TABSTORE_TEXT),
       TABSTORE_NO_SUCH_TABLE},
      {"drop column missing table", tabstore_drop_column(db, "nothing", "x"),
       TABSTORE_NO_SUCH_TABLE},
      {"insert too many", tabstore_insert(db, "people", tooMany, 4), TABSTORE_NO_SUCH_COLUMN},
      {"add column name taken", tabstore_add_column(db, "people", "CITY", TABSTORE_TEXT),
       TABSTORE_BAD_COLUMN_NAME},
      {"add column empty name", tabstore_add_column(db, "people", "", TABSTORE_TEXT),
       TABSTORE_BAD_COLUMN_NAME},
      {"add table column names taken", tabstore_add_table(db, "t", taken, 2),
       TABSTORE_BAD_COLUMN_NAME},
      {"add table spaced column", tabstore_add_table(db, "t", spaced, 1), TABSTORE_BAD_COLUMN_NAME},
      {"insert wrong type", tabstore_insert(db, "people", wrong, 1), TABSTORE_WRONG_TYPE},
      {"where text on a number", tabstore_select_where(db, "people", "age", &lon, noRows, NULL),
       TABSTORE_WRONG_TYPE},
      {"where number on a text", tabstore_select_where(db, "people", "city", &seven, noRows, NULL),
       TABSTORE_WRONG_TYPE},
  };
  /* Each mismatch is reported with its label; all of them share this one source line. */
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    if (calls[i].got != calls[i].expected) {
      char what[256];
      snprintf(what, sizeof what, "%s: %d, expected %d", calls[i].what, calls[i].got,
               calls[i].expected);
      api_fail(__FILE__, __LINE__, what);
    }
  }
  /* No failed open wrote a handle. */
  CHECK(none == NULL);
  char after[4096];
  CHECK(api_read_file(path, after, sizeof after) == size &&
        memcmp(before, after, (size_t)size) == 0);
  api_rows rows;
  CHECK(strcmp(api_table_text(path, "people", &rows), kExampleRows) == 0);

  /* Codes of the file itself. */
  CHECK_CODE(tabstore_open(api_path("missing.db"), TABSTORE_READ, &none), TABSTORE_CANNOT_OPEN);
  /* api_path("") is the case's folder itself, which cannot be opened as a database. */
  CHECK_CODE(tabstore_open(api_path(""), TABSTORE_READ, &none), TABSTORE_CANNOT_OPEN);
  const char* junk = api_path("junk.db");
  CHECK(api_write_file(junk, "not a database", 14) == 0);
  CHECK_CODE(tabstore_open(junk, TABSTORE_WRITE, &none), TABSTORE_NOT_A_DATABASE);
  CHECK(none == NULL);
  /* A file that goes bad under an open handle. */
  CHECK(api_write_file(path, "not a database", 14) == 0);
  /* Both handles meet the bad bytes at their next call, the reader when selecting and the writer
     when inserting. */
  CHECK_CODE(tabstore_select(reader, "people", noRows, NULL), TABSTORE_NOT_A_DATABASE);
  CHECK_CODE(tabstore_insert(db, "people", good, 3), TABSTORE_NOT_A_DATABASE);
  CHECK(api_write_file(path, before, (size_t)size) == 0);
  /* Once the old bytes are back, the same reader works again. */
  CHECK_CODE(tabstore_select(reader, "people", noRows, NULL), TABSTORE_OK);

  /* Every code's text, spelled out; unknown numbers have a text too. */
  {
    static const char* const texts[] = {
        "000 - no error",
        "001 - unable to add table: invalid name",
        "002 - unable to remove table: table does not exist",
        "003 - no current table",
        "004 - unable to add column",
        "005 - unable to remove column: column does not exist",
        "006 - unable to find column: column does not exist",
        "007 - unable to add row",
        "008 - unable to remove row: row does not exist",
        "009 - unable to open file for writing",
        "010 - not a valid database file",
        "011 - unable to open file: file may not exist",
        "012 - table does not exist",
        "013 - unable to get type: column does not exist",
        "014 - row does not exist",
        "015 - column does not exist",
        "016 - invalid column name",
        "017 - wrong variable type used",
    };
    /* The texts are indexed by code, so the table needs one entry for every code from 0 up to
       TABSTORE_WRONG_TYPE. */
    for (int code = 0; code <= TABSTORE_WRONG_TYPE; ++code) {
      CHECK(strcmp(tabstore_error_text(code), texts[code]) == 0);
    }
    CHECK(strcmp(tabstore_error_text(TABSTORE_INVALID_ARGUMENT),
                 "-01 - required argument missing or not valid") == 0);
    CHECK(strcmp(tabstore_error_text(TABSTORE_BUSY), "018 - database is locked") == 0);
    /* Numbers outside the known codes on either side get the generic text. */
    CHECK(strcmp(tabstore_error_text(19), "Error reporting system error.") == 0);
    CHECK(strcmp(tabstore_error_text(-2), "Error reporting system error.") == 0);
  }

  CHECK_CODE(tabstore_close(reader), TABSTORE_OK);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  /* A closed handle is no handle. */
  CHECK_CODE(tabstore_close(db), TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(tabstore_insert(db, "people", good, 3), TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(tabstore_close(NULL), TABSTORE_INVALID_ARGUMENT);
}

/* ---- callbacks, threads and processes ------------------------------------------------------- */

struct Reentry {
  tabstore* db;
  tabstore* other;
  /* Start at 99, which is not expected for any slot, so a call that never ran shows up as a
     mismatch. */
  int codes[4];
};

static int reenter(void* context, uint32_t row, const tabstore_value* cells, size_t count) {
  (void)cells;
  (void)count;
  struct Reentry* r = context;
  /* Only the first row does the nested calls; returning 1 then ends the select. */
  if (row != 0) return 1;
  const tabstore_value added[] = {api_text("Nested")};
  /* All three calls on the handle whose select is running are refused with
     TABSTORE_INVALID_ARGUMENT, close included. */
  r->codes[0] = tabstore_select(r->db, "people", noRows, NULL);
  r->codes[1] = tabstore_insert(r->db, "people", added, 1);
  r->codes[2] = tabstore_close(r->db);
  /* No lock is held while rows are handed over: another handle on the file may change it. */
  r->codes[3] = tabstore_insert(r->other, "people", added, 1);
  return 1;
}

static void callbacksMayUseOtherHandlesOnly(void) {
  const char* path = api_example_copy("people.db");
  struct Reentry r = {NULL, NULL, {99, 99, 99, 99}};
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &r.db), TABSTORE_OK);
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &r.other), TABSTORE_OK);
  CHECK_CODE(tabstore_select(r.db, "people", reenter, &r), TABSTORE_OK);
  CHECK_CODE(r.codes[0], TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(r.codes[1], TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(r.codes[2], TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(r.codes[3], TABSTORE_OK);
  /* The handle is still open, and sees the other's row. */
  api_rows rows = {0};
  CHECK_CODE(tabstore_select(r.db, "people", api_collect, &rows), TABSTORE_OK);
  /* The six rows include only one Nested, the other handle's, because the insert through r.db was
     refused. */
  CHECK(rows.count == 6 && strstr(rows.text, "5: Nested|0|\n") != NULL);
  CHECK_CODE(tabstore_close(r.db), TABSTORE_OK);
  CHECK_CODE(tabstore_close(r.other), TABSTORE_OK);
}

/* Fewer on Windows: under wine each durable save takes a large part of a second. */
#ifdef _WIN32
enum { kThreadRows = 12 };
#else
/* Rows per thread; three threads insert 3 * kThreadRows numbers starting at 1000, which must stay
   below 2000 for countRow. */
enum { kThreadRows = 40 };
#endif

struct Inserter {
  tabstore* db;
  int first;
  /* Inserts that did not return TABSTORE_OK. */
  int failures;
};

static void* insertRows(void* context) {
  struct Inserter* in = context;
  for (int i = 0; i < kThreadRows; ++i) {
    const tabstore_value row[] = {api_text("thread"), api_number(in->first + i)};
    /* Two values for a table of three columns; the missing city is filled in. */
    if (tabstore_insert(in->db, "people", row, 2) != TABSTORE_OK) ++in->failures;
  }
  return NULL;
}

/* Each number inserted shows up exactly once among the table's ages. */
static int countRow(void* context, uint32_t row, const tabstore_value* cells, size_t count) {
  (void)row;
  int* seen = context;
  /* Only ages from 1000 to 1999 are counted, so the example's own ages (28 to 45.5) are ignored;
     an age of 1005 increments seen[5]. */
  if (count > 1 && cells[1].type == TABSTORE_NUMBER && cells[1].number >= 1000 &&
      cells[1].number < 2000) {
    ++seen[(int)cells[1].number - 1000];
  }
  return 0;
}

static void checkAllOnce(const char* path, int n) {
  /* One slot for each age from 1000 to 1999, so n must not exceed 1000. */
  static int seen[1000];
  memset(seen, 0, sizeof seen);
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_READ, &db), TABSTORE_OK);
  CHECK_CODE(tabstore_select(db, "people", countRow, seen), TABSTORE_OK);
  tabstore_close(db);
  int wrong = 0;
  /* A slot of 0 is a lost row and a slot of 2 or more a duplicate; both count as wrong. */
  for (int i = 0; i < n; ++i) wrong += seen[i] != 1;
  CHECK(wrong == 0);
}

static void threadsShareHandlesAndFiles(void) {
  const char* path = api_example_copy("people.db");
  tabstore* shared = NULL;
  tabstore* own = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &shared), TABSTORE_OK);
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &own), TABSTORE_OK);
  struct Inserter inserters[3] = {
      {shared, 1000, 0}, {shared, 1000 + kThreadRows, 0}, {own, 1000 + 2 * kThreadRows, 0}};
  pthread_t threads[3];
  for (int i = 0; i < 3; ++i)
    CHECK(pthread_create(&threads[i], NULL, insertRows, &inserters[i]) == 0);
  for (int i = 0; i < 3; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < 3; ++i) CHECK(inserters[i].failures == 0);
  CHECK_CODE(tabstore_close(shared), TABSTORE_OK);
  CHECK_CODE(tabstore_close(own), TABSTORE_OK);
  checkAllOnce(path, 3 * kThreadRows);
}

/* Runs of tabstore and calls of a handle change one file at the same time: every row of both is
   there, once. */
static void interleavesWithTabstoreRuns(void) {
  const char* path = api_example_copy("people.db");
  const char* out = api_path("out.txt");
  enum { kRuns = 12, kCalls = 40 };
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  api_process runs[kRuns];
  char ages[kRuns][16];
  int started = 0;
  for (int i = 0; i < kRuns + kCalls; ++i) {
    /* Starts a tool run at i = 0, 4, ..., 44, which is 12 runs; every other i, including 48 once
       the runs are used up, is a library call, which is 40 calls. */
    if (i % 4 == 0 && started < kRuns) {
      /* Tool runs insert ages 1040 to 1051, just above the library calls' range. */
      snprintf(ages[started], sizeof ages[0], "%d", 1000 + kCalls + started);
      const char* words[] = {path, out, "insert", "into", "people", "tool", ages[started], NULL};
      CHECK(api_start_tool(words, &runs[started]) == 0);
      ++started;
    } else {
      /* Each iteration increments either started or call, so calls get 0 to 39 and insert ages
         1000 to 1039. */
      const int call = i - started;
      const tabstore_value row[] = {api_text("library"), api_number(1000 + call)};
      CHECK_CODE(tabstore_insert(db, "people", row, 2), TABSTORE_OK);
    }
  }
  /* The runs are waited for only after all the library calls, so they overlap with them. */
  for (int i = 0; i < started; ++i) CHECK_CODE(api_wait_tool(runs[i]), 0);
  CHECK(started == kRuns);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  /* Checks ages 1000 to 1051: every library call and every tool run, each exactly once. */
  checkAllOnce(path, kCalls + kRuns);
}

/* A handle reads the file again when a tabstore run changed it, and only then. */
static void aHandleSeesAnotherProcesssChange(void) {
  const char* path = api_example_copy("people.db");
  const char* out = api_path("out.txt");
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_READ, &db), TABSTORE_OK);
  api_rows rows = {0};
  CHECK_CODE(tabstore_select(db, "people", api_collect, &rows), TABSTORE_OK);
  CHECK(strcmp(rows.text, kExampleRows) == 0);

  const char* insert[] = {path,      out,  "insert",     "into", "people",
                          "Barbara", "52", "Pittsburgh", NULL};
  CHECK_CODE(api_run_tool(insert), 0);
  memset(&rows, 0, sizeof rows);
  CHECK_CODE(tabstore_select(db, "people", api_collect, &rows), TABSTORE_OK);
  /* The tool appends Barbara as row 5, and the open reader sees her without being reopened. */
  CHECK(rows.count == 6 && strstr(rows.text, "5: Barbara|52|Pittsburgh\n") != NULL);
  /* A cursor reads the changed file, not the check the open made of it. */
  tabstore_cursor* cursor = NULL;
  CHECK_CODE(tabstore_prepare(db, "people", NULL, 0, NULL, 0, &cursor), TABSTORE_OK);
  int count = 0;
  while (tabstore_step(cursor) == TABSTORE_ROW) ++count;
  /* The cursor's six rows include Barbara. */
  CHECK(count == 6);
  CHECK_CODE(tabstore_finalize(cursor), TABSTORE_OK);

  const char* remove[] = {path, out, "remove", "row", "0", "from", "people", NULL};
  CHECK_CODE(api_run_tool(remove), 0);
  memset(&rows, 0, sizeof rows);
  CHECK_CODE(tabstore_select(db, "people", api_collect, &rows), TABSTORE_OK);
  /* With row 0 (Ada) removed, Grace moves to row 0. */
  CHECK(rows.count == 5 && strncmp(rows.text, "0: Grace|", 9) == 0);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
}

/* ---- the cases ------------------------------------------------------------------------------ */

extern const api_case api_transaction_cases[];
#ifndef _WIN32
extern const api_case api_posix_cases[];
#endif

/* Each list ends with a null entry; main runs the lists in order. */
static const api_case cases[] = {
    {"reads_the_example", readsTheExample},
    {"changes_are_saved_and_tools_see_them", changesAreSavedAndToolsSeeThem},
    {"schema_changes", schemaChanges},
    {"every_code_and_the_file_untouched", everyCodeAndTheFileUntouched},
    {"callbacks_may_use_other_handles_only", callbacksMayUseOtherHandlesOnly},
    {"threads_share_handles_and_files", threadsShareHandlesAndFiles},
    {"interleaves_with_tabstore_runs", interleavesWithTabstoreRuns},
    {"a_handle_sees_another_processs_change", aHandleSeesAnotherProcesssChange},
    {NULL, NULL},
};

static int runCase(const api_case* c) {
  const int before = api_failures;
  currentCase = c->name;
  /* A null caseDir means no folder until the case asks for a path, so a case that uses no files
     makes none. */
  caseDir = NULL;
  c->run();
  /* The case's folder is removed after the case, whether it passed or failed. */
  if (caseDir != NULL) api_remove_dir(caseDir);
  printf("%s %s\n", api_failures == before ? "passed" : "FAILED", c->name);
  /* A case has passed when it added no failures to the running count. */
  return api_failures == before;
}

int main(int argc, char** argv) {
  const api_case* lists[] = {cases, api_transaction_cases,
#ifndef _WIN32
                             api_posix_cases,
#endif
                             NULL};
  int ran = 0;
  for (const api_case** list = lists; *list != NULL; ++list) {
    for (const api_case* c = *list; c->name != NULL; ++c) {
      /* With a name given, only cases of that name run; without one, all of them run. */
      if (argc > 1 && strcmp(argv[1], c->name) != 0) continue;
      runCase(c);
      ++ran;
    }
  }
  if (ran == 0) {
    fprintf(stderr, "no case named %s\n", argc > 1 ? argv[1] : "");
    /* A name that matches no case exits with 2, like a missing folder or example. */
    return 2;
  }
  return api_failures == 0 ? 0 : 1;
}
