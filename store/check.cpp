/*
 * Checks an image by running the scanner with a sink that builds nothing and only gathers its
 * notes. A failed scan marks the report as no database and adds the failure as the last finding.
 * checkFile takes a shared lock and opens the file, then checks either the image the open holds in
 * memory or the file's bytes read whole.
 */
#include "store/check.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "store/db_file.h"
#include "store/scan.h"
#include "store/status.h"

namespace {

// Collects the scan's notes; it builds nothing.
struct CheckSink {
  static constexpr bool kNotes = true;
  bool onTables(uint32_t /*n*/) { return true; }
  bool onTable(uint32_t /*index*/, uint32_t /*tag*/, std::string_view /*name*/) { return true; }
  bool onColumns(uint32_t /*n*/) { return true; }
  bool onColumn(uint32_t /*index*/, uint32_t /*type*/, std::string_view /*name*/) { return true; }
  bool onRows(uint32_t /*n*/, uint64_t /*begin*/, uint64_t /*end*/, bool /*canonical*/) {
    return true;
  }
  // Past kMaxFindings a note is only counted in omitted.
  void note(uint64_t at, std::string text) {
    if (report.findings.size() < kMaxFindings) {
      report.findings.push_back({at, std::move(text)});
    } else {
      ++report.omitted;
    }
  }

  CheckReport report;
};

}  // namespace

CheckReport checkImage(const char* data, size_t size) {
  CheckSink sink;
  Reader in(data, size);
  Scanner<CheckSink> scan(in, sink);
  if (!scan.run()) {
    sink.report.isDatabase = false;
    // Pushed directly, past the cap if need be, so the failure is always the last finding.
    sink.report.findings.push_back({scan.failedAt(), scan.failure()});
  }
  return std::move(sink.report);
}

int32_t checkFile(const char* path, CheckReport& report) {
  try {
    DbFile file;
    OpenedFile opened;
    if (file.lock(path, false) != platform::Fault::kNone || file.open(opened) != kNoError) {
      return kCannotOpen;
    }
    std::string bytes = std::move(opened.image);
    if (!opened.inMemory) {
      bytes.resize(static_cast<size_t>(opened.info.size));
      // An empty file skips the read and is checked as zero bytes.
      if (!bytes.empty() && !opened.file.readAt(0, bytes.data(), bytes.size())) return kCannotOpen;
    }
    report = checkImage(bytes.data(), bytes.size());
    return kNoError;
  } catch (const std::bad_alloc&) {
    return kCannotOpen;
  }
}
