/* Windows half of the C tests' support. tabstore is started as calling programs start it: with
   one command line, which it cuts into words at single spaces. */
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/api_support.h"

const char* api_temp_dir(void) {
  static char path[MAX_PATH + 64];
  char base[MAX_PATH + 1];
  /* GetTempPathA returns the length it wrote, or the size it needs when the buffer is too small,
     hence the MAX_PATH check; the path it gives ends with a backslash. */
  const DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) return NULL;
  /* The folder is named from the process id and a counter; CreateDirectoryA fails when the name
     exists, so up to 1000 names are tried. */
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    snprintf(path, sizeof path, "%stabstore-api-%lu-%u", base, GetCurrentProcessId(), attempt);
    if (CreateDirectoryA(path, NULL)) {
      strcat(path, "\\");
      return path;
    }
  }
  return NULL;
}

void api_remove_dir(const char* dir) {
  char pattern[MAX_PATH + 8];
  /* dir ends with a backslash, so appending * lists everything directly inside it. */
  snprintf(pattern, sizeof pattern, "%s*", dir);
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(pattern, &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      char path[MAX_PATH + 8];
      snprintf(path, sizeof path, "%s%s", dir, found.cFileName);
      /* Clearing the attributes lets read-only files be deleted; the . and .. entries also come
         back from the search, and DeleteFileA simply fails on them. */
      SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path);
    } while (FindNextFileA(h, &found));
    FindClose(h);
  }
  RemoveDirectoryA(dir);
}

long api_read_file(const char* path, char* buf, size_t size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return -1;
  const size_t got = fread(buf, 1, size, f);
  fclose(f);
  return (long)got;
}

int api_write_file(const char* path, const char* bytes, size_t n) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return -1;
  const int ok = fwrite(bytes, 1, n, f) == n;
  return fclose(f) == 0 && ok ? 0 : -1;
}

int api_start_tool(const char* const* words, api_process* process) {
  /* Room for the name, a space before each word and the terminator, plus one: for name t and words
     a and bc, that is 2 + 2 + 3 = 7 bytes, enough for "t a bc" and its null, and malloc gets 8. */
  size_t length = strlen(TABSTORE_EXE) + 1;
  for (size_t i = 0; words[i] != NULL; ++i) length += strlen(words[i]) + 1;
  char* line = malloc(length + 1);
  if (line == NULL) return -1;
  strcpy(line, TABSTORE_EXE);
  for (size_t i = 0; words[i] != NULL; ++i) {
    /* Words are joined with no quoting, which is why none may hold a space. */
    strcat(line, " ");
    strcat(line, words[i]);
  }
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  BOOL ok = FALSE;
  /* Under wine a busy machine now and then refuses to start a process; one never started did
     nothing, so it is tried again. */
  for (DWORD attempt = 0; !ok && attempt < 5; ++attempt) {
    if (attempt > 0) Sleep(200 * attempt);
    /* CreateProcessA may write into its command line, so it gets the writable malloc'd copy; the
       waits between tries grow through 200, 400, 600 and 800 ms. */
    ok = CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started);
  }
  free(line);
  if (!ok) return -1;
  /* Only the process handle is needed; it is kept in id, and api_wait_tool closes it. */
  CloseHandle(started.hThread);
  process->id = (long long)(intptr_t)started.hProcess;
  return 0;
}

int api_wait_tool(api_process process) {
  HANDLE h = (HANDLE)(intptr_t)process.id;
  DWORD code = 0;
  int status = -1000;
  if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code)) {
    /* A tool exit of -1 arrives as 0xFFFFFFFF, and the cast turns it back into -1. */
    status = (int)code;
  }
  /* Because the handle is closed here, each started process can be waited for only once. */
  CloseHandle(h);
  return status;
}

int api_run_tool(const char* const* words) {
  api_process process;
  /* A failed start gives -1000, the same value as an abnormal end. */
  return api_start_tool(words, &process) == 0 ? api_wait_tool(process) : -1000;
}
