/* A C program that keeps its data in a tabstore database through libtabstore: it makes the
   database if there is none, adds a row, and prints the rows whose city contains "Lon".

   Build it against the installed library (see CMakeLists.txt beside it), then run
   ./people people.db */
#include <stdio.h>
#include <tabstore/tabstore.h>

/* Each row: name, age, city. Texts come as bytes and their length. */
static int print(void* context, uint32_t row, const tabstore_value* cells, size_t count) {
  (void)context;
  if (count < 3) return 0;
  printf("%u: %.*s, %g, %.*s\n", (unsigned)row, (int)cells[0].length, cells[0].text,
         cells[1].number, (int)cells[2].length, cells[2].text);
  return 0;
}

static int fail(const char* what, int code) {
  fprintf(stderr, "%s: %s\n", what, tabstore_error_text(code));
  return 1;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "people.db";
  tabstore* db = NULL;
  int code = tabstore_open(path, TABSTORE_CREATE, &db);
  if (code != TABSTORE_OK) return fail(path, code);

  /* A new database has no tables: people is added once. */
  const tabstore_column columns[] = {
      {"name", TABSTORE_TEXT}, {"age", TABSTORE_NUMBER}, {"city", TABSTORE_TEXT}};
  code = tabstore_add_table(db, "people", columns, 3);
  if (code != TABSTORE_OK && code != TABSTORE_BAD_TABLE_NAME) return fail("add table", code);

  /* Saved for good when the call returns TABSTORE_OK. */
  const tabstore_value ada[] = {
      {TABSTORE_TEXT, 0, "Ada", 3}, {TABSTORE_NUMBER, 36, NULL, 0}, {TABSTORE_TEXT, 0, "London", 6}};
  code = tabstore_insert(db, "people", ada, 3);
  if (code != TABSTORE_OK) return fail("insert", code);

  const tabstore_value city = {TABSTORE_TEXT, 0, "Lon", 3};
  code = tabstore_select_where(db, "people", "city", &city, print, NULL);
  if (code != TABSTORE_OK) return fail("select", code);
  printf("libtabstore %s\n", tabstore_version());
  return tabstore_close(db) == TABSTORE_OK ? 0 : 1;
}
