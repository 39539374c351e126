/* POSIX half of the C tests' support. */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/api_support.h"

/* Makes a unique folder with mkdtemp under TMPDIR, or under /tmp when TMPDIR is unset or empty;
   the path lives in one static buffer, so each call overwrites the previous result. */
const char* api_temp_dir(void) {
  static char path[4096];
  const char* base = getenv("TMPDIR");
  snprintf(path, sizeof path, "%s/tabstore-api-XXXXXX", base != NULL && base[0] ? base : "/tmp");
  if (mkdtemp(path) == NULL) return NULL;
  /* The trailing slash lets callers append a file name directly. */
  strcat(path, "/");
  return path;
}

static int removeEntry(const char* path, const struct stat* st, int kind, struct FTW* walk) {
  (void)st;
  (void)kind;
  (void)walk;
  /* Returning 0 whether or not remove worked keeps nftw walking past entries it could not delete. */
  return remove(path) == 0 ? 0 : 0;
}

/* FTW_DEPTH visits a folder's contents before the folder, so the folder is empty when it is
   removed; FTW_PHYS removes links instead of following them. */
void api_remove_dir(const char* dir) { nftw(dir, removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

long api_read_file(const char* path, char* buf, size_t size) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  size_t got = 0;
  for (;;) {
    if (got == size) break;
    /* Stops at size bytes, at end of file or on an error; a read interrupted by a signal is
       retried. */
    const ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  return (long)got;
}

int api_write_file(const char* path, const char* bytes, size_t n) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  const int ok = write(fd, bytes, n) == (ssize_t)n;
  return close(fd) == 0 && ok ? 0 : -1;
}

int api_start_tool(const char* const* words, api_process* process) {
  size_t n = 0;
  while (words[n] != NULL) ++n;
  /* Two extra slots: one for the program name and one for the null that ends argv, which calloc
     has already zeroed. */
  char** argv = calloc(n + 2, sizeof *argv);
  if (argv == NULL) return -1;
  argv[0] = (char*)TABSTORE_EXE;
  for (size_t i = 0; i < n; ++i) argv[i + 1] = (char*)words[i];
  const pid_t pid = fork();
  if (pid == 0) {
    execv(TABSTORE_EXE, argv);
    /* Reached only when execv fails; _exit leaves the parent's stdio buffers and exit handlers
       alone. */
    _exit(127);
  }
  /* After fork the child has its own copy, so the parent frees argv whether or not fork worked. */
  free(argv);
  if (pid < 0) return -1;
  process->id = pid;
  return 0;
}

int api_wait_tool(api_process process) {
  int status = 0;
  while (waitpid((pid_t)process.id, &status, 0) < 0) {
    if (errno != EINTR) return -1000;
  }
  if (!WIFEXITED(status)) return -1000;
  const int code = WEXITSTATUS(status);
  /* An exit status carries only 8 bits, so the tool's -1 arrives as 255 and is mapped back. */
  return code == 255 ? -1 : code;
}

int api_run_tool(const char* const* words) {
  api_process process;
  return api_start_tool(words, &process) == 0 ? api_wait_tool(process) : -1000;
}
