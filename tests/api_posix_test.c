/* The C API on POSIX: handles in two processes, kills in the middle of calls, memory that runs
   out, another user's file, and a change in place that leaves the file's length as it was. */
#define _XOPEN_SOURCE 700
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tabstore/tabstore.h"
#include "tests/api_check.h"
#include "tests/api_support.h"

/* The exit status of a child process that ran fn, or -1000. */
static int inChild(int (*fn)(void*), void* context) {
  fflush(NULL);
  const pid_t pid = fork();
  if (pid == 0) _exit(fn(context) & 0xff);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1000;
  return WEXITSTATUS(status);
}

/* Runs fn in a child process and kills it after a random pause of up to maxUs microseconds:
   whether it was killed, rather than ending by itself (whose status is then shown). */
static int killedInChild(int (*fn)(void*), void* context, long maxUs) {
  fflush(NULL);
  const pid_t pid = fork();
  if (pid == 0) _exit(fn(context) & 0xff);
  struct timespec pause = {0, (rand() % maxUs) * 1000};
  nanosleep(&pause, NULL);
  kill(pid, SIGKILL);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 0;
  if (!WIFSIGNALED(status)) printf("  the child ended %d\n", WEXITSTATUS(status));
  return WIFSIGNALED(status);
}

static int entriesIn(const char* dir) {
  DIR* d = opendir(dir);
  if (d == NULL) return -1;
  int n = 0;
  for (struct dirent* e; (e = readdir(d)) != NULL;) {
    n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
  }
  closedir(d);
  return n;
}

/* The rows a killed process added: numbers from 1000 up, in order, in one column. */
struct Added {
  const char* table;
  uint32_t column;
  uint32_t skip; /* rows that were there before */
  int next;      /* the number the next added row must have */
  int wrong;     /* rows out of order */
};

static int addedInOrder(void* context, uint32_t row, const tabstore_value* cells, size_t count) {
  struct Added* added = context;
  if (row < added->skip) return 0;
  if (count <= added->column || cells[added->column].type != TABSTORE_NUMBER ||
      cells[added->column].number != added->next) {
    ++added->wrong;
  }
  ++added->next;
  return 0;
}

static tabstore_value addedRow[3];

/* A row for the table whose number column gets n. */
static const tabstore_value* rowFor(const struct Added* added, int n) {
  addedRow[0] = api_text("killed");
  addedRow[1] = api_number(n);
  addedRow[2] = api_text("somewhere");
  return added->column == 0 ? &addedRow[1] : addedRow;
}

static int insertForEver(void* context) {
  struct Added* added = context;
  tabstore* db = NULL;
  if (tabstore_open(api_path("people.db"), TABSTORE_WRITE, &db) != TABSTORE_OK) return 1;
  if (tabstore_select(db, added->table, addedInOrder, added) != TABSTORE_OK) return 2;
  for (int n = added->next;; ++n) {
    const size_t count = added->column == 0 ? 1 : 3;
    if (tabstore_insert(db, added->table, rowFor(added, n), count) != TABSTORE_OK) return 3;
  }
}

/* A process killed at any moment of its calls leaves the whole database: the rows it added, in
   order, up to the last call that ended or the one it was in; the next change leaves nothing but
   the database in its folder. Rows go to the last table, appended in place under the journal,
   and to the first, whose saves write a new file. */
static void killsLeaveAWholeDatabase(void) {
  const char* path = api_example_copy("people.db");
  tabstore* db = NULL;
  const tabstore_column number[] = {{"n", TABSTORE_NUMBER}};
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  CHECK_CODE(tabstore_add_table(db, "log", number, 1), TABSTORE_OK);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  srand((unsigned)time(NULL));
  for (int round = 0; round < 30; ++round) {
    struct Added log = {"log", 0, 0, 1000, 0};
    struct Added people = {"people", 1, 5, 1000, 0};
    struct Added* added = round % 3 == 2 ? &people : &log;
    CHECK(killedInChild(insertForEver, added, 20000));

    CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
    CHECK_CODE(tabstore_select(db, added->table, addedInOrder, added), TABSTORE_OK);
    CHECK(added->wrong == 0);
    /* The next change undoes or finishes what the kill interrupted. */
    const size_t count = added->column == 0 ? 1 : 3;
    CHECK_CODE(tabstore_insert(db, added->table, rowFor(added, added->next), count), TABSTORE_OK);
    CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  }
  CHECK(entriesIn(api_path("")) == 1);
}

#ifndef TABSTORE_SANITIZED
static int insertHugeText(void* path) {
  tabstore* db = NULL;
  if (tabstore_open(path, TABSTORE_WRITE, &db) != TABSTORE_OK) return 100;
  const size_t size = (size_t)256 << 20;
  char* text = malloc(size);
  if (text == NULL) return 101;
  memset(text, 'x', size);
  /* Room for the calls, none for a second copy of the text. */
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == NULL || fscanf(statm, "%ld", &pages) != 1) return 102;
  fclose(statm);
  const rlim_t now = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
  const struct rlimit limit = {now + ((rlim_t)64 << 20), now + ((rlim_t)64 << 20)};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 103;
  const tabstore_value row[] = {api_text("big"), api_number(1), {TABSTORE_TEXT, 0, text, size}};
  const int code = tabstore_insert(db, "people", row, 3);
  /* The handle is still good, for what memory allows. */
  const tabstore_value small[] = {api_text("small")};
  const int after = tabstore_insert(db, "people", small, 1);
  return code == TABSTORE_CANNOT_ADD_ROW && after == TABSTORE_OK ? 0 : 104;
}
#endif

static void memoryThatRunsOutGives7(void) {
#ifdef TABSTORE_SANITIZED
  printf("(skipped: the sanitizers need more address space than the limit allows)\n");
#else
  const char* path = api_example_copy("people.db");
  CHECK_CODE(inChild(insertHugeText, (void*)path), 0);
  api_rows rows;
  CHECK(strstr(api_table_text(path, "people", &rows), "big") == NULL);
  CHECK(strstr(rows.text, "5: small|0|\n") != NULL);
#endif
}

static int insertAsAnotherUser(void* path) {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 100;
  tabstore* db = NULL;
  if (tabstore_open(path, TABSTORE_WRITE, &db) != TABSTORE_OK) return 101;
  const tabstore_value row[] = {api_text("intruder")};
  const int code = tabstore_insert(db, "people", row, 1);
  const int remove = tabstore_remove(db, "people", 0);
  return code == TABSTORE_CANNOT_WRITE && remove == TABSTORE_CANNOT_WRITE ? 0 : 102;
}

/* A user who may read the file but not write it reads it through a writing handle, and every
   change ends 9 with the file as it was. */
static void anotherUsersFileIsNotChanged(void) {
  const char* path = api_example_copy("people.db");
  CHECK(chmod(api_path(""), 0755) == 0);
  CHECK(chmod(path, geteuid() == 0 ? 0644 : 0444) == 0);
  CHECK_CODE(inChild(insertAsAnotherUser, (void*)path), 0);
  api_rows rows;
  CHECK(strcmp(api_table_text(path, "people", &rows),
               "0: Ada|36|London\n1: Grace|45.5|Arlington\n2: Linus|28|Helsinki\n"
               "3: Margaret|33|Boston\n4: Ken|41|Berkeley\n") == 0);
}

/* With a second hard link, tabstore writes in place: removing the last row and inserting one of
   the same size leaves the file's identity and length as they were, at once, again and again. */
static void aSameSizeChangeInPlaceIsSeen(void) {
  const char* path = api_example_copy("people.db");
  const char* out = api_path("out.txt");
  CHECK(link(path, api_path("link.db")) == 0);
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_READ, &db), TABSTORE_OK);
  struct stat before;
  CHECK(stat(path, &before) == 0);
  for (int round = 0; round < 10; ++round) {
    const char* name = round % 2 == 0 ? "Kex" : "Ken";
    const char* remove[] = {path, out, "remove", "row", "4", "from", "people", NULL};
    const char* insert[] = {path, out, "insert", "into", "people", name, "41", "Berkeley", NULL};
    CHECK_CODE(api_run_tool(remove), 0);
    CHECK_CODE(api_run_tool(insert), 0);
    api_rows rows = {0};
    CHECK_CODE(tabstore_select(db, "people", api_collect, &rows), TABSTORE_OK);
    char expected[64];
    snprintf(expected, sizeof expected, "4: %s|41|Berkeley\n", name);
    CHECK(rows.count == 5 && strstr(rows.text, expected) != NULL);
    /* A cursor, which reuses the handle's last check of an unchanged file, sees it too. */
    tabstore_cursor* cursor = NULL;
    CHECK_CODE(tabstore_prepare(db, "people", NULL, 0, NULL, 0, &cursor), TABSTORE_OK);
    int seen = 0;
    while (tabstore_step(cursor) == TABSTORE_ROW) {
      size_t count = 0;
      const tabstore_value* cells = tabstore_cursor_cells(cursor, &count);
      seen += count == 3 && tabstore_cursor_index(cursor) == 4 && cells[0].length == 3 &&
              memcmp(cells[0].text, name, 3) == 0;
    }
    CHECK(seen == 1);
    CHECK_CODE(tabstore_finalize(cursor), TABSTORE_OK);
  }
  struct stat after;
  CHECK(stat(path, &after) == 0);
  CHECK(after.st_ino == before.st_ino && after.st_size == before.st_size);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
}

/* Two processes, each with a handle of its own kept open, insert into one file at the same time;
   each reads between its inserts and sees the other's rows as they come. Every row is there once,
   each process's in its order. */
enum { kEachProcess = 40 };

/* The rows of the two processes: numbers 1000 up of the first, 2000 up of the second. */
struct Seen {
  int count[2]; /* rows seen of each */
  int wrong;    /* rows out of their process's order */
};

static int seeBoth(void* context, uint32_t row, const tabstore_value* cells, size_t count) {
  (void)row;
  struct Seen* seen = context;
  if (count < 2 || cells[1].type != TABSTORE_NUMBER || cells[1].number < 1000) return 0;
  const int n = (int)cells[1].number;
  const int which = n >= 2000;
  seen->wrong += n != 1000 * (which + 1) + seen->count[which]++;
  return 0;
}

/* Process which (0 or 1) inserts its rows, reading the table after each insert: 0 when every
   read saw this process's rows so far, and no fewer of the other's than the read before. */
static int insertAndRead(int which) {
  tabstore* db = NULL;
  if (tabstore_open(api_path("people.db"), TABSTORE_WRITE, &db) != TABSTORE_OK) return 100;
  int theirs = 0;
  for (int i = 0; i < kEachProcess; ++i) {
    const tabstore_value row[] = {api_text("process"), api_number(1000 * (which + 1) + i)};
    if (tabstore_insert(db, "people", row, 2) != TABSTORE_OK) return 101;
    struct Seen seen = {{0, 0}, 0};
    if (tabstore_select(db, "people", seeBoth, &seen) != TABSTORE_OK) return 102;
    if (seen.wrong != 0 || seen.count[which] != i + 1 || seen.count[1 - which] < theirs) {
      return 103;
    }
    theirs = seen.count[1 - which];
  }
  return tabstore_close(db) == TABSTORE_OK ? 0 : 104;
}

static int insertAsSecond(void* context) {
  (void)context;
  return insertAndRead(1);
}

static void handlesInTwoProcessesInterleave(void) {
  const char* path = api_example_copy("people.db");
  fflush(NULL);
  const pid_t pid = fork();
  if (pid == 0) _exit(insertAsSecond(NULL));
  CHECK_CODE(insertAndRead(0), 0);
  int status = 0;
  CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct Seen seen = {{0, 0}, 0};
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(path, TABSTORE_READ, &db), TABSTORE_OK);
  CHECK_CODE(tabstore_select(db, "people", seeBoth, &seen), TABSTORE_OK);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  CHECK(seen.wrong == 0 && seen.count[0] == kEachProcess && seen.count[1] == kEachProcess);
}

/* Transactions of 50 rows each, numbered on from the last, committed for ever; or (commit 0) one
   transaction that never ends. */
static int transactionsForEver(void* context) {
  const int commit = *(const int*)context;
  tabstore* db = NULL;
  if (tabstore_open(api_path("people.db"), TABSTORE_WRITE, &db) != TABSTORE_OK) return 1;
  struct Added log = {"log", 0, 0, 1000, 0};
  if (tabstore_select(db, "log", addedInOrder, &log) != TABSTORE_OK) return 2;
  for (int n = log.next;;) {
    if ((commit || n == log.next) && tabstore_begin(db) != TABSTORE_OK) return 3;
    for (int i = 0; i < 50; ++i, ++n) {
      if (tabstore_insert(db, "log", rowFor(&log, n), 1) != TABSTORE_OK) return 4;
    }
    /* A removal in the same transaction: the whole file is written anew at the commit. */
    const tabstore_value person[] = {api_text("passing")};
    if (n % 200 == 0 && (tabstore_insert(db, "people", person, 1) != TABSTORE_OK ||
                         tabstore_remove(db, "people", 0) != TABSTORE_OK)) {
      return 5;
    }
    if (commit && tabstore_commit(db) != TABSTORE_OK) return 6;
  }
}

/* A process killed at any moment of a transaction, its commit included, leaves the old database
   or the new one: whole transactions of 50 rows, in order, never part of one; a transaction that
   was never committed leaves the file's bytes as they were. */
static void killsLeaveWholeTransactions(void) {
  const char* path = api_example_copy("people.db");
  tabstore* db = NULL;
  const tabstore_column number[] = {{"n", TABSTORE_NUMBER}};
  CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
  CHECK_CODE(tabstore_add_table(db, "log", number, 1), TABSTORE_OK);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  static char before[1 << 20];
  static char after[1 << 20];
  srand((unsigned)time(NULL));
  for (int round = 0; round < 30; ++round) {
    int commit = round % 5 != 4;
    const long size = api_read_file(path, before, sizeof before);
    CHECK(killedInChild(transactionsForEver, &commit, 30000));
    if (!commit) {
      /* The journal of nothing: the file is the same bytes. */
      CHECK(api_read_file(path, after, sizeof after) == size &&
            memcmp(before, after, (size_t)size) == 0);
    }
    struct Added log = {"log", 0, 0, 1000, 0};
    CHECK_CODE(tabstore_open(path, TABSTORE_WRITE, &db), TABSTORE_OK);
    CHECK_CODE(tabstore_select(db, "log", addedInOrder, &log), TABSTORE_OK);
    CHECK(log.wrong == 0);
    CHECK((log.next - 1000) % 50 == 0);
    /* The next change undoes or finishes what the kill interrupted. */
    CHECK_CODE(tabstore_begin(db), TABSTORE_OK);
    for (int i = 0; i < 50; ++i) {
      CHECK_CODE(tabstore_insert(db, "log", rowFor(&log, log.next + i), 1), TABSTORE_OK);
    }
    CHECK_CODE(tabstore_commit(db), TABSTORE_OK);
    CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  }
  CHECK(entriesIn(api_path("")) == 1);
}

static long peakKiB(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

static int countRows(void* context) {
  const int stopAt = *(const int*)context;
  tabstore* db = NULL;
  if (tabstore_open(api_path("big.db"), TABSTORE_READ, &db) != TABSTORE_OK) return 1;
  const long before = peakKiB();
  tabstore_cursor* cursor = NULL;
  const tabstore_value from = api_number(10);
  if (tabstore_prepare(db, "big", "n", TABSTORE_GREATER_EQUAL, &from, 0, &cursor) != TABSTORE_OK) {
    return 2;
  }
  int seen = 0;
  int code;
  double sum = 0;
  while ((code = tabstore_step(cursor)) == TABSTORE_ROW) {
    size_t count = 0;
    const tabstore_value* cells = tabstore_cursor_cells(cursor, &count);
    if (count != 2 || cells[1].length != 20 ||
        tabstore_cursor_index(cursor) != (uint32_t)seen + 10) {
      return 3;
    }
    sum += cells[0].number;
    if (++seen == stopAt) break;
  }
  if (code != (stopAt ? TABSTORE_ROW : TABSTORE_DONE)) return 4;
  if (tabstore_finalize(cursor) != TABSTORE_OK) return 5;
  if (seen != (stopAt ? stopAt : 1000000 - 10)) return 6;
  /* A change goes through at once once the cursor is finalized. */
  if (tabstore_close(db) != TABSTORE_OK) return 7;
#ifndef TABSTORE_SANITIZED
  /* A block of the file at a time: far less than the 36 MB file. */
  if (peakKiB() - before > 12 * 1024) return 8;
#else
  (void)before;
#endif
  return 0;
}

/* A cursor over 1,000,000 rows reads them in bounded memory, to the end or stopped early. */
static void cursorsReadAMillionRowsInLittleMemory(void) {
  tabstore* db = NULL;
  CHECK_CODE(tabstore_open(api_path("big.db"), TABSTORE_CREATE, &db), TABSTORE_OK);
  const tabstore_column columns[] = {{"n", TABSTORE_NUMBER}, {"text", TABSTORE_TEXT}};
  CHECK_CODE(tabstore_add_table(db, "big", columns, 2), TABSTORE_OK);
  CHECK_CODE(tabstore_begin(db), TABSTORE_OK);
  for (int i = 0; i < 1000000; ++i) {
    const tabstore_value row[] = {api_number(i), api_text("twenty bytes of text")};
    if (tabstore_insert(db, "big", row, 2) != TABSTORE_OK) {
      CHECK(0);
      break;
    }
  }
  CHECK_CODE(tabstore_commit(db), TABSTORE_OK);
  CHECK_CODE(tabstore_close(db), TABSTORE_OK);
  int all = 0;
  int early = 1000;
  CHECK_CODE(inChild(countRows, &all), 0);
  CHECK_CODE(inChild(countRows, &early), 0);
}

const api_case api_posix_cases[] = {
    {"kills_leave_whole_transactions", killsLeaveWholeTransactions},
    {"cursors_read_a_million_rows_in_little_memory", cursorsReadAMillionRowsInLittleMemory},
    {"handles_in_two_processes_interleave", handlesInTwoProcessesInterleave},
    {"kills_leave_a_whole_database", killsLeaveAWholeDatabase},
    {"memory_that_runs_out_gives_7", memoryThatRunsOutGives7},
    {"another_users_file_is_not_changed", anotherUsersFileIsNotChanged},
    {"a_same_size_change_in_place_is_seen", aSameSizeChangeInPlaceIsSeen},
    {NULL, NULL},
};
