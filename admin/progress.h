// A progress line for long work, on standard error when it is a terminal: rows done, their rate
// and, when the whole is known, the time left. Nothing is shown for work done within a second, and
// nothing at all where standard error is not a terminal (a program's pipe, a log file).
#ifndef TABSTORE_ADMIN_PROGRESS_H_
#define TABSTORE_ADMIN_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class Progress {
 public:
  // what: the rows' verb ("imported"); total: the measure of the whole work, 0 when unknown.
  Progress(std::string what, uint64_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Clears the line if one was shown.
  ~Progress();

  // rows done so far, and done of the measure total (bytes read, rows written); cheap enough to
  // call for every row.
  void update(uint64_t rows, uint64_t done) {
    if (!shown_ && !enabled_) return;
    if (++calls_ % 1024 != 0) return;
    refresh(rows, done);
  }
  // Clears the line, if one was shown.
  void finish();

  // The line for rows done after seconds, done of total (total 0: unknown), as it is shown.
  static std::string line(const std::string& what, uint64_t rows, double seconds, uint64_t done,
                          uint64_t total);

 private:
  void refresh(uint64_t rows, uint64_t done);

  std::string what_;
  uint64_t total_;
  bool enabled_;
  bool shown_ = false;
  uint64_t calls_ = 0;
  size_t width_ = 0;  // of the line shown
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

#endif  // TABSTORE_ADMIN_PROGRESS_H_
