/* A small harness for the C tests of the library: named cases, checks that report and go on, and
   the helpers most cases share. */
#ifndef TABSTORE_TESTS_API_CHECK_H_
#define TABSTORE_TESTS_API_CHECK_H_

#include <stddef.h>
#include <stdint.h>

#include "tabstore/tabstore.h"

typedef struct api_case {
  const char* name;
  void (*run)(void);
} api_case;

/* Failed checks so far. */
extern int api_failures;
void api_fail(const char* file, int line, const char* what);

#define CHECK(condition)                                        \
  do {                                                          \
    if (!(condition)) api_fail(__FILE__, __LINE__, #condition); \
  } while (0)

/* A call's code against the one expected, both shown on failure. */
void api_check_code(const char* file, int line, const char* call, int got, int expected);
#define CHECK_CODE(call, expected) api_check_code(__FILE__, __LINE__, #call, (call), (expected))

/* A fresh folder for the running case (the same one until the case ends) and a path in it. */
const char* api_path(const char* name);
/* Copies the example database (people: name text, age number, city text; five rows) to a path
   of the case's folder and returns that path. */
const char* api_example_copy(const char* name);

/* Rows as text, one line a row: "INDEX: cell|cell|...", numbers %.17g, texts as their bytes,
   a missing cell as "-". */
typedef struct api_rows {
  char text[1 << 16];
  size_t used;
  int count;
} api_rows;
int api_collect(void* rows, uint32_t row, const tabstore_value* cells, size_t count);
/* The rows of a table (or "ERROR n"), freshly read through a handle of its own. */
const char* api_table_text(const char* path, const char* table, api_rows* rows);

tabstore_value api_text(const char* text);
tabstore_value api_number(double number);

#endif /* TABSTORE_TESTS_API_CHECK_H_ */
