/* Times N single-row inserts into the table people, each durable when it returns, one of three
   ways: through libtabstore's C API (one handle), through sqlite3's C API (one connection, each
   insert its own autocommitted transaction, with sqlite3's default synchronous=FULL), or as N
   tabstore runs (one process each); or N inserts in one transaction, one durable save at its
   commit, through either C API (library-tx, sqlite3-tx: a prepared insert stepped N times).
   Prints the milliseconds the N inserts took.

   Usage: tabstore-bench-api library|sqlite3|runs|library-tx|sqlite3-tx FILE N [TOOL] */
#define _POSIX_C_SOURCE 200809L
#include <spawn.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include "tabstore/tabstore.h"

extern char** environ;

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int library(const char* path, int n, int transaction) {
  tabstore* db = NULL;
  if (tabstore_open(path, TABSTORE_WRITE, &db) != TABSTORE_OK) return 1;
  if (transaction && tabstore_begin(db) != TABSTORE_OK) return 1;
  for (int i = 0; i < n; ++i) {
    const tabstore_value row[] = {{TABSTORE_TEXT, 0, "Zed", 3},
                                  {TABSTORE_NUMBER, i, NULL, 0},
                                  {TABSTORE_TEXT, 0, "Oslo", 4},
                                  {TABSTORE_NUMBER, 12.5, NULL, 0}};
    if (tabstore_insert(db, "people", row, 4) != TABSTORE_OK) return 1;
  }
  if (transaction && tabstore_commit(db) != TABSTORE_OK) return 1;
  return tabstore_close(db);
}

static int sqlite(const char* path, int n, int transaction) {
  sqlite3* db = NULL;
  sqlite3_stmt* insert = NULL;
  if (sqlite3_open(path, &db) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "insert into people values(?, ?, ?, ?)", -1, &insert, NULL) !=
          SQLITE_OK) {
    return 1;
  }
  if (transaction && sqlite3_exec(db, "begin", NULL, NULL, NULL) != SQLITE_OK) return 1;
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_text(insert, 1, "Zed", 3, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, i);
    sqlite3_bind_text(insert, 3, "Oslo", 4, SQLITE_STATIC);
    sqlite3_bind_double(insert, 4, 12.5);
    if (sqlite3_step(insert) != SQLITE_DONE) return 1;
    sqlite3_reset(insert);
  }
  if (transaction && sqlite3_exec(db, "commit", NULL, NULL, NULL) != SQLITE_OK) return 1;
  sqlite3_finalize(insert);
  return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}

static int runs(const char* tool, const char* path, int n) {
  char* argv[] = {(char*)tool, (char*)path, "/dev/null", "insert", "into", "people",
                  "Zed",       "40",        "Oslo",      "12.5",   NULL};
  for (int i = 0; i < n; ++i) {
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, tool, NULL, NULL, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4 || (argv[1][0] == 'r' && argc < 5)) {
    fprintf(stderr, "usage: %s library|sqlite3|runs|library-tx|sqlite3-tx FILE N [TOOL]\n",
            argv[0]);
    return 2;
  }
  const char* way = argv[1];
  const int n = atoi(argv[3]);
  const double start = nowMs();
  const int transaction = strstr(way, "-tx") != NULL;
  const int failed = way[0] == 'l'   ? library(argv[2], n, transaction)
                     : way[0] == 's' ? sqlite(argv[2], n, transaction)
                                     : runs(argv[4], argv[2], n);
  if (failed) return fprintf(stderr, "%s: an insert failed\n", way), 1;
  printf("%.3f\n", nowMs() - start);
  return 0;
}
