/*
 * Draws and clears the progress line. update hands every 1024th call to refresh, which rate-limits
 * by the steady clock and redraws the text built by line. finish blanks it. shown_ and width_ link
 * the two: the length of the last text drawn decides how much is blanked.
 */
#include "admin/progress.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "store/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds to whole seconds, then picks the largest unit: 3725.4 gives "1 h 02 min", 125 gives "2
// min 05 s", 59.4 gives "59 s".
std::string duration(double seconds) {
  const auto s = static_cast<uint64_t>(seconds + 0.5);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 " h %02" PRIu64 " min", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%" PRIu64 " min %02" PRIu64 " s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " s", s);
  }
  return text;
}

}  // namespace

Progress::Progress(std::string what, uint64_t total)
    : what_(std::move(what)),
      total_(total),
      enabled_(platform::standardErrorIsTerminal()),
      start_(Clock::now()),
      last_(start_) {}

Progress::~Progress() { finish(); }

std::string Progress::line(const std::string& what, uint64_t rows, double seconds, uint64_t done,
                           uint64_t total) {
  const double rate = seconds > 0 ? static_cast<double>(rows) / seconds : 0;
  char text[160];
  std::snprintf(text, sizeof text, "%" PRIu64 " rows %s, %.0f rows/s", rows, what.c_str(), rate);
  std::string out = text;
  if (total > 0 && done > 0 && done <= total) {
    // Assumes the rate so far holds: 30 s for 250 of 1000 gives 30 * 750 / 250 = 90 s left. The
    // guard above keeps total - done from wrapping.
    const double left = seconds * static_cast<double>(total - done) / static_cast<double>(done);
    std::snprintf(text, sizeof text, ", %.0f%%, %s left",
                  100.0 * static_cast<double>(done) / static_cast<double>(total),
                  duration(left).c_str());
    out += text;
  }
  return out;
}

void Progress::refresh(uint64_t rows, uint64_t done) {
  const Clock::time_point now = Clock::now();
  // Nothing in the first second, then at most four redraws a second.
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) {
    return;
  }
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Back to the start of the line, the new text, and what is left of the old one blanked (with
  // spaces: not every console takes escape sequences).
  std::string text = line(what_, rows, seconds, done, total_);
  const size_t length = text.size();
  if (length < width_) text.append(width_ - length, ' ');
  std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
  width_ = length;
  shown_ = true;
}

void Progress::finish() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(stderr);
  shown_ = false;
  // With both flags false, later update calls return at once and the line is never drawn again.
  enabled_ = false;
}
