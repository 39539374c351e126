/* What the C tests of the library need from the system: scratch folders and files, and tabstore
   started as a separate process. One implementation per system (api_support_posix.c,
   api_support_windows.c). */
#ifndef TABSTORE_TESTS_API_SUPPORT_H_
#define TABSTORE_TESTS_API_SUPPORT_H_

#include <stddef.h>

/* A new empty folder under the system's temporary folder, as a path with a separator at its end
   (static storage, valid until the next call); null when none could be made. */
const char* api_temp_dir(void);
/* Removes the folder and everything in it. */
void api_remove_dir(const char* dir);

/* The whole file into buf (at most size bytes); the file's length, or -1. */
long api_read_file(const char* path, char* buf, size_t size);
/* Makes the file hold these bytes; 0 on success. */
int api_write_file(const char* path, const char* bytes, size_t n);

/* A started tabstore process. */
typedef struct api_process {
  long long id;
} api_process;
/* Starts the tabstore executable with these words after its name (a null-terminated list, each
   word without spaces); 0 on success. */
int api_start_tool(const char* const* words, api_process* process);
/* Waits for it and returns its exit status as tabstore reports it (-1 for a missing word), or
   -1000 when it did not end normally. */
int api_wait_tool(api_process process);
/* Both in one. */
int api_run_tool(const char* const* words);

#endif /* TABSTORE_TESTS_API_SUPPORT_H_ */
