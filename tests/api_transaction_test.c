/* The C API's transactions, cursors, busy timeout and messages, on every system. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tabstore/tabstore.h"
#include "tests/api_check.h"
#include "tests/api_support.h"

static int contains(const char* text, const char* part) { return strstr(text, part) != NULL; }

static long fileBytes(const char* path, char* buf, size_t size) {
  return api_read_file(path, buf, size);
}

/* The lines of a tabstore select of every row of a table, or -1. */
static int toolCount(const char* path, const char* table) {
  const char* out = api_path("tool-out.txt");
  const char* words[] = {path, out, "select", "all", "from", table, NULL};
  if (api_run_tool(words) != 0) return -1;
  static char text[1 << 20];
  const long n = api_read_file(out, text, sizeof text);
  int lines = 0;
  for (long i = 0; i < n; ++i) lines += text[i] == '\n';
  return lines;
}

/* Many inserts and removes in one transaction: seen by the handle's own selects at once, by
   nobody else until the commit, then whole by a tabstore run. */
static void aTransactionIsOneSave(void) {
  const char* path = api_example_copy("people.db");
  tabstore* db = NULL;
  tabstore* other = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  CHECK_CODE(tabstore_open(path, TABSTORE_READ, &other), TABSTORE_OK);
  CHECK_CODE(tabstore_busy_timeout(other, 0), TABSTORE_OK);
  static char before[1 << 16];
  static char now[1 << 16];
  const long size = fileBytes(path, before, sizeof before);

  CHECK(tabstore_in_transaction(db) == 0);
  CHECK_CODE(tabstore_begin(db), TABSTORE_OK);
  CHECK(tabstore_in_transaction(db) == 1);
  CHECK_CODE(tabstore_begin(db), TABSTORE_INVALID_ARGUMENT);
  for (int i = 0; i < 1000; ++i) {
    const tabstore_value row[] = {api_text("many"), api_number(i), api_text("here")};
    CHECK_CODE(tabstore_insert(db, "people", row, 3), TABSTORE_OK);
  }
  CHECK_CODE(tabstore_remove(db, "people", 0), TABSTORE_OK);
  CHECK_CODE(tabstore_remove(db, "people", 0), TABSTORE_OK);
  /* A change refused inside the transaction changes nothing and ends nothing. */
  const tabstore_value wrong[] = {api_number(1)};
  CHECK_CODE(tabstore_insert(db, "people", wrong, 1), TABSTORE_WRONG_TYPE);
  CHECK_CODE(tabstore_remove(db, "people", 5000), TABSTORE_NO_SUCH_ROW_TO_REMOVE);
  api_rows rows = {0};
  CHECK_CODE(tabstore_select(db, "people", api_collect, &rows), TABSTORE_OK);
  CHECK(rows.count == 1003);
  /* Nothing reached the file; others wait for the lock. */
  CHECK(fileBytes(path, now, sizeof now) == size && memcmp(before, now, (size_t)size) == 0);
  CHECK_CODE(tabstore_select(other, "people", api_collect, &rows), TABSTORE_BUSY);
  CHECK(contains(tabstore_errmsg(other), "is locked"));
  tabstore* late = NULL;
  CHECK_CODE(tabstore_open_with_timeout(path, TABSTORE_READ, 20, &late), TABSTORE_BUSY);
  CHECK(late == NULL && contains(tabstore_errmsg(NULL), "waiting 20 ms"));

  CHECK_CODE(tabstore_commit(db), TABSTORE_OK);
  CHECK(tabstore_in_transaction(db) == 0);
  CHECK_CODE(tabstore_commit(db), TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(tabstore_rollback(db), TABSTORE_INVALID_ARGUMENT);
  CHECK(toolCount(path, "people") == 1003);
  memset(&rows, 0, sizeof rows);
  CHECK_CODE(tabstore_select(other, "people", api_collect, &rows), TABSTORE_OK);
  CHECK(rows.count == 1003 && strncmp(rows.text, "0: Linus|", 9) == 0);
  /* An empty transaction saves nothing. */
  CHECK_CODE(tabstore_begin(db), TABSTORE_OK);
  CHECK_CODE(tabstore_commit(db), TABSTORE_OK);
  CHECK_CODE(tabstore_close(other), TABSTORE_OK);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
}

/* A rollback, a close with a transaction open and a read-only handle each leave the file as it
   was, and the handle sees the file again. */
static void aRollbackLeavesTheFile(void) {
  const char* path = api_example_copy("people.db");
  static char before[1 << 16];
  static char now[1 << 16];
  const long size = fileBytes(path, before, sizeof before);
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  for (int end = 0; end < 2; ++end) {
    CHECK_CODE(tabstore_begin(db), TABSTORE_OK);
    const tabstore_value row[] = {api_text("gone")};
    CHECK_CODE(tabstore_insert(db, "people", row, 1), TABSTORE_OK);
    CHECK_CODE(tabstore_remove(db, "people", 1), TABSTORE_OK);
    const tabstore_column columns[] = {{"a", TABSTORE_TEXT}, {"A", TABSTORE_NUMBER}};
    /* A table whose second column is refused is not added at all. */
    CHECK_CODE(tabstore_add_table(db, "t", columns, 2), TABSTORE_BAD_COLUMN_NAME);
    CHECK_CODE(tabstore_add_table(db, "t", columns, 1), TABSTORE_OK);
    CHECK_CODE(tabstore_drop_table(db, "people"), TABSTORE_OK);
    if (end == 0) {
      CHECK_CODE(tabstore_rollback(db), TABSTORE_OK);
    } else {
      CHECK_CODE(tabstore_close(db), TABSTORE_OK);
      CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
    }
    CHECK(fileBytes(path, now, sizeof now) == size && memcmp(before, now, (size_t)size) == 0);
    api_rows rows = {0};
    CHECK_CODE(tabstore_select(db, "people", api_collect, &rows), TABSTORE_OK);
    CHECK(rows.count == 5);
  }
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);

  tabstore* reader = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_READ, &reader), TABSTORE_OK);
  CHECK_CODE(tabstore_begin(reader), TABSTORE_CANNOT_WRITE);
  CHECK(contains(tabstore_errmsg(reader), "opened for reading"));
  CHECK_CODE(tabstore_close(reader), TABSTORE_OK);
}

/* The race of removal by position, closed: a finds Linus and removes him inside its transaction;
   b's transaction, begun meanwhile, waits, and its removal of row 0 comes after. */
static int findRow(tabstore* db, const char* name) {
  tabstore_cursor* cursor = NULL;
  const tabstore_value value = api_text(name);
  if (tabstore_prepare(db, "people", "name", TABSTORE_EQUAL, &value, 1, &cursor) != TABSTORE_OK) {
    return -1;
  }
  const int found = tabstore_step(cursor) == TABSTORE_ROW ? (int)tabstore_cursor_index(cursor) : -1;
  tabstore_finalize(cursor);
  return found;
}

static void transactionsTakeTurns(void) {
  const char* path = api_example_copy("people.db");
  tabstore* a = NULL;
  tabstore* b = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &a), TABSTORE_OK);
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &b), TABSTORE_OK);
  CHECK_CODE(tabstore_begin(a), TABSTORE_OK);
  const int linus = findRow(a, "Linus");
  CHECK(linus == 2);
  CHECK_CODE(tabstore_busy_timeout(b, 0), TABSTORE_OK);
  CHECK_CODE(tabstore_begin(b), TABSTORE_BUSY);
  CHECK_CODE(tabstore_remove(b, "people", 0), TABSTORE_BUSY);
  CHECK_CODE(tabstore_remove(a, "people", (uint32_t)linus), TABSTORE_OK);
  CHECK_CODE(tabstore_commit(a), TABSTORE_OK);
  CHECK_CODE(tabstore_begin(b), TABSTORE_OK);
  CHECK(findRow(b, "Linus") == -1);
  CHECK_CODE(tabstore_remove(b, "people", 0), TABSTORE_OK);
  CHECK_CODE(tabstore_commit(b), TABSTORE_OK);
  api_rows rows = {0};
  CHECK_CODE(tabstore_select(a, "people", api_collect, &rows), TABSTORE_OK);
  CHECK(rows.count == 3 && !contains(rows.text, "Linus") && !contains(rows.text, "Ada"));
  CHECK_CODE(tabstore_close(a), TABSTORE_OK);
  CHECK_CODE(tabstore_close(b), TABSTORE_OK);
}

/* The indexes a cursor gives, as "i,i,...", or "code N". */
static const char* stepAll(tabstore_cursor* cursor, char* out, size_t size) {
  out[0] = '\0';
  int code;
  while ((code = tabstore_step(cursor)) == TABSTORE_ROW) {
    size_t count = 0;
    const tabstore_value* cells = tabstore_cursor_cells(cursor, &count);
    if (cells == NULL || count != 3) return "no cells";
    snprintf(out + strlen(out), size - strlen(out), "%s%u", out[0] ? "," : "",
             (unsigned)tabstore_cursor_index(cursor));
  }
  if (code != TABSTORE_DONE) snprintf(out, size, "code %d", code);
  /* Past its end a cursor stays there. */
  if (tabstore_step(cursor) != TABSTORE_DONE) return "stepped past its end";
  return out;
}

/* Every filter, a limit, and the errors a cursor meets, over the example (Ada 36 London, Grace
   45.5 Arlington, Linus 28 Helsinki, Margaret 33 Boston, Ken 41 Berkeley). */
static void cursorsFilterAndStop(void) {
  const char* path = api_example_copy("people.db");
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  static const struct {
    const char* column;
    int op;
    int text; /* the value is text, else number */
    const char* value;
    double number;
    uint64_t limit;
    const char* rows;
  } cases[] = {
      {NULL, 0, 0, NULL, 0, 0, "0,1,2,3,4"},
      {NULL, 0, 0, NULL, 0, 2, "0,1"},
      {"city", TABSTORE_MATCH, 1, "on", 0, 0, "0,1,3"},
      {"city", TABSTORE_EQUAL, 1, "London", 0, 0, "0"},
      {"city", TABSTORE_EQUAL, 1, "Lon", 0, 0, ""},
      {"city", TABSTORE_MATCH, 1, "", 0, 0, "0,1,2,3,4"},
      {"age", TABSTORE_MATCH, 0, NULL, 28, 0, "2"},
      {"age", TABSTORE_EQUAL, 0, NULL, 45.5, 0, "1"},
      {"age", TABSTORE_LESS, 0, NULL, 36, 0, "2,3"},
      {"age", TABSTORE_LESS_EQUAL, 0, NULL, 36, 0, "0,2,3"},
      {"age", TABSTORE_GREATER, 0, NULL, 36, 0, "1,4"},
      {"age", TABSTORE_GREATER_EQUAL, 0, NULL, 36, 1, "0"},
      {"AGE", TABSTORE_GREATER_EQUAL, 0, NULL, 36, 0, "0,1,4"},
      {"age", TABSTORE_LESS, 0, NULL, 0.0 / 0.0, 0, ""},
      {"nothing", TABSTORE_MATCH, 1, "x", 0, 0, "code 6"},
      {"age", TABSTORE_MATCH, 1, "x", 0, 0, "code 17"},
      {"city", TABSTORE_LESS, 0, NULL, 1, 0, "code 17"},
  };
  char out[256];
  for (int pass = 0; pass < 2; ++pass) {
    /* Read from the file, then inside a transaction from the handle's rows. */
    if (pass == 1) CHECK_CODE(tabstore_begin(db), TABSTORE_OK);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const tabstore_value value =
          cases[i].text ? api_text(cases[i].value) : api_number(cases[i].number);
      tabstore_cursor* cursor = NULL;
      CHECK_CODE(tabstore_prepare(db, "people", cases[i].column, cases[i].op, &value,
                                  cases[i].limit, &cursor),
                 TABSTORE_OK);
      const char* got = stepAll(cursor, out, sizeof out);
      if (strcmp(got, cases[i].rows) != 0) {
        printf("  case %u, pass %d: %s, not %s\n", (unsigned)i, pass, got, cases[i].rows);
        CHECK(0);
      }
      CHECK_CODE(tabstore_finalize(cursor), TABSTORE_OK);
    }
    if (pass == 1) CHECK_CODE(tabstore_rollback(db), TABSTORE_OK);
  }

  /* Refused when prepared: a range over a text, an unknown comparison, no table. */
  tabstore_cursor* cursor = NULL;
  const tabstore_value lon = api_text("Lon");
  CHECK_CODE(tabstore_prepare(db, "people", "city", TABSTORE_LESS, &lon, 0, &cursor),
             TABSTORE_INVALID_ARGUMENT);
  CHECK(cursor == NULL && contains(tabstore_errmsg(db), "only numbers"));
  CHECK_CODE(tabstore_prepare(db, "people", "city", 99, &lon, 0, &cursor),
             TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(tabstore_prepare(db, NULL, NULL, 0, NULL, 0, &cursor), TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(tabstore_prepare(db, "staff", NULL, 0, NULL, 0, &cursor), TABSTORE_OK);
  CHECK_CODE(tabstore_step(cursor), TABSTORE_NO_SUCH_TABLE);
  CHECK(contains(tabstore_errmsg(db), "\"staff\""));
  CHECK_CODE(tabstore_step(cursor), TABSTORE_DONE);
  CHECK_CODE(tabstore_finalize(cursor), TABSTORE_OK);
  CHECK_CODE(tabstore_finalize(cursor), TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(tabstore_step(cursor), TABSTORE_INVALID_ARGUMENT);

  /* Stopped early: the cursor holds the file until it is finalized, and a change through its own
     handle says so rather than wait for itself. */
  CHECK_CODE(tabstore_prepare(db, "people", NULL, 0, NULL, 0, &cursor), TABSTORE_OK);
  CHECK_CODE(tabstore_step(cursor), TABSTORE_ROW);
  const tabstore_value row[] = {api_text("Edsger")};
  CHECK_CODE(tabstore_insert(db, "people", row, 1), TABSTORE_BUSY);
  CHECK(contains(tabstore_errmsg(db), "cursor"));
  CHECK_CODE(tabstore_finalize(cursor), TABSTORE_OK);
  CHECK_CODE(tabstore_insert(db, "people", row, 1), TABSTORE_OK);

  /* Inside a transaction a cursor goes on over rows changed under it, without a crash. */
  CHECK_CODE(tabstore_begin(db), TABSTORE_OK);
  CHECK_CODE(tabstore_prepare(db, "people", NULL, 0, NULL, 0, &cursor), TABSTORE_OK);
  CHECK_CODE(tabstore_step(cursor), TABSTORE_ROW);
  CHECK_CODE(tabstore_drop_table(db, "people"), TABSTORE_OK);
  CHECK_CODE(tabstore_step(cursor), TABSTORE_NO_SUCH_TABLE);
  CHECK_CODE(tabstore_rollback(db), TABSTORE_OK);
  CHECK_CODE(tabstore_finalize(cursor), TABSTORE_OK);

  /* A cursor of a closed handle gives nothing more and is still finalized. */
  CHECK_CODE(tabstore_prepare(db, "people", NULL, 0, NULL, 0, &cursor), TABSTORE_OK);
  CHECK_CODE(tabstore_step(cursor), TABSTORE_ROW);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  CHECK_CODE(tabstore_step(cursor), TABSTORE_INVALID_ARGUMENT);
  size_t count = 7;
  CHECK(tabstore_cursor_cells(cursor, &count) == NULL && count == 0);
  CHECK(tabstore_cursor_index(cursor) == UINT32_MAX);
  CHECK_CODE(tabstore_finalize(cursor), TABSTORE_OK);
}

/* What each failure says: the names, values and path involved, and the system's reason. */
static void messagesSayWhatHappened(void) {
  const char* path = api_example_copy("people.db");
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(api_path("missing.db"), TABSTORE_READ, &db), TABSTORE_CANNOT_OPEN);
  CHECK(contains(tabstore_errmsg(NULL), "missing.db"));
  CHECK(!contains(tabstore_errmsg(NULL), "may not exist"));
  CHECK_CODE(tabstore_open(api_path(""), TABSTORE_READ, &db), TABSTORE_CANNOT_OPEN);
  CHECK(contains(tabstore_errmsg(NULL), "not a regular file") ||
        contains(tabstore_errmsg(NULL), "denied"));
  CHECK(api_write_file(api_path("junk.db"), "junk", 4) == 0);
  CHECK_CODE(tabstore_open(api_path("junk.db"), TABSTORE_READ, &db), TABSTORE_NOT_A_DATABASE);
  CHECK(contains(tabstore_errmsg(NULL), "not a tabstore database"));

  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  CHECK(strcmp(tabstore_errmsg(db), "not an error") == 0);
  api_rows rows = {0};
  const tabstore_value lon = api_text("Lon");
  const tabstore_value two[] = {api_text("x"), api_text("y")};
  const tabstore_value six[] = {api_text("a"), api_number(1), api_text("b"),
                                api_text("c"), api_text("d"), api_text("e")};
  static const char* const said[] = {
      "there is no table \"staff\" in ",
      "table \"people\" has no column \"town\"",
      "value 1 is a text, but column \"age\" of table \"people\" holds numbers",
      "table \"people\" has no row 9 (it has 5 rows",
      "6 values for table \"people\", which has 3 columns",
      "the table name \"people\" is taken",
      "the column name \"two words\" holds a space",
  };
  const tabstore_column spaced[] = {{"two words", TABSTORE_TEXT}};
  const int codes[] = {
      tabstore_select(db, "staff", api_collect, &rows),
      tabstore_select_where(db, "people", "town", &lon, api_collect, &rows),
      tabstore_insert(db, "people", two, 2),
      tabstore_remove(db, "people", 9),
      tabstore_insert(db, "people", six, 6),
      tabstore_add_table(db, "PEOPLE", NULL, 0),
      tabstore_add_table(db, "new", spaced, 1),
  };
  const int expected[] = {12, 6, 17, 8, 15, 1, 16};
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    CHECK_CODE(codes[i], expected[i]);
  }
  /* Each call's message is its own: made again here, one at a time. */
  for (size_t i = 0; i < sizeof said / sizeof said[0]; ++i) {
    switch (i) {
      case 0:
        tabstore_select(db, "staff", api_collect, &rows);
        break;
      case 1:
        tabstore_select_where(db, "people", "town", &lon, api_collect, &rows);
        break;
      case 2:
        tabstore_insert(db, "people", two, 2);
        break;
      case 3:
        tabstore_remove(db, "people", 9);
        break;
      case 4:
        tabstore_insert(db, "people", six, 6);
        break;
      case 5:
        tabstore_add_table(db, "people", NULL, 0);
        break;
      default:
        tabstore_add_table(db, "new", spaced, 1);
        break;
    }
    if (!contains(tabstore_errmsg(db), said[i])) {
      printf("  said \"%s\", not \"%s\"\n", tabstore_errmsg(db), said[i]);
      CHECK(0);
    }
  }
  /* A call that works clears it. */
  CHECK_CODE(tabstore_select(db, "people", api_collect, &rows), TABSTORE_OK);
  CHECK(strcmp(tabstore_errmsg(db), "not an error") == 0);
  CHECK_CODE(tabstore_busy_timeout(db, -1), TABSTORE_INVALID_ARGUMENT);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  CHECK(contains(tabstore_errmsg(db), "not a handle"));
  CHECK_CODE(tabstore_busy_timeout(db, 10), TABSTORE_INVALID_ARGUMENT);
  CHECK(tabstore_in_transaction(db) == 0);
}

const api_case api_transaction_cases[] = {
    {"a_transaction_is_one_save", aTransactionIsOneSave},
    {"a_rollback_leaves_the_file", aRollbackLeavesTheFile},
    {"transactions_take_turns", transactionsTakeTurns},
    {"cursors_filter_and_stop", cursorsFilterAndStop},
    {"messages_say_what_happened", messagesSayWhatHappened},
    {NULL, NULL},
};
