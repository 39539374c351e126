// A select that streams: the rows of one table, all of them or those whose column holds a value,
// as the text lines of store/query.h, made from the file's row records as the select run's scan
// checks them (SelectRun, store/runs.h). Their text is collected in memory up to a cap;
// the rows past the cap are read from the file again once the whole file has been checked, each
// checked again as it is read, and their bytes compared with those the check saw.
#ifndef TABSTORE_STORE_SELECT_H_
#define TABSTORE_STORE_SELECT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/platform.h"
#include "store/query.h"
#include "store/row_walk.h"
#include "store/rows.h"

class FileWriter;
class table;

// The text of the collected rows stops growing at this size; the rows after go by until the
// output is open, and are then read again.
inline constexpr size_t kSelectCap = size_t{16} << 20;

// Turns checked row records into the export's lines, keeping those the selection wants. Where the
// scan checks the table's rows in parts on several threads (store/row_walk.h), each part has one of
// its own, whose lines come before those of the rows after the parts.
class SelectedRows final : public RowRunSink {
 public:
  explicit SelectedRows(Selection wanted, size_t cap = kSelectCap)
      : wanted_(std::move(wanted)), cap_(cap) {}
  SelectedRows(const SelectedRows&) = delete;
  SelectedRows& operator=(const SelectedRows&) = delete;

  [[nodiscard]] const Selection& wanted() const { return wanted_; }
  // Readies for the rows of t, the table selected: which of its columns are numbers, and the
  // filter's column. Its rows are counted from 0.
  void begin(const table& t);
  // Takes the n whole, checked rows in [p, end), which stand at offset in the file, bytes readable
  // up to limit; zeroFree when none of their texts holds a zero byte. The text of those the
  // selection keeps goes to the collected text until it reaches the cap: from the row after that
  // on, the rows' bytes only go into a checksum, to be compared when they are read again. False
  // when memory runs out.
  [[nodiscard]] bool take(const char* p, const char* end, uint32_t n, uint64_t offset,
                          const char* limit, bool zeroFree) override;

  // One for each of n parts of the table's rows, or null when memory runs out: they and this one
  // then share the cap, each taking room from it a slice at a time as its text grows; then which of
  // them are kept: the first k, rows rows in all, after which this one takes the table's rows on.
  [[nodiscard]] RowRunSink* const* parts(uint32_t n);
  void keepParts(uint32_t k, uint32_t rows);
  // The parts kept, in order, and where the rows of each lie and how many there are.
  [[nodiscard]] size_t partCount() const { return parts_.size(); }
  [[nodiscard]] SelectedRows& part(size_t i) { return *parts_[i]; }
  [[nodiscard]] ByteSpan span() const { return {firstAt_, endAt_}; }
  [[nodiscard]] uint32_t rowCount() const { return rows_; }

  // The collected text, and whether the cap stopped it: then the rows from resumeRow() on, at
  // resumeAt() in the file, are still to be read.
  [[nodiscard]] const char* text() const { return buf_.data(); }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool capped() const { return capped_; }
  [[nodiscard]] uint64_t resumeAt() const { return resumeAt_; }
  [[nodiscard]] uint32_t resumeRow() const { return resumeRow_; }

  // Reads again the rows of the table at span in file (of size bytes, n rows in all, zeroFree as
  // the check found them) from where the cap stopped the collection: each is checked again and
  // its text handed to out a block at a time (with out null, added to the collected text,
  // without a cap). kChanged when the rows, or their bytes, are not what the check found; nothing
  // of them is then to be trusted.
  enum class Rest : uint8_t { kDone, kChanged, kNoMemory, kWriteFailed };
  [[nodiscard]] Rest readRest(platform::File& file, uint64_t size, ByteSpan span, uint32_t n,
                              bool zeroFree, FileWriter* out);

 private:
  // Makes room for n more bytes of text; false when memory runs out.
  bool room(size_t n) { return cap_room_ - size_ >= n || grow(n); }
  bool grow(size_t n);
  // Writes the line of the row at p; returns where the row ends.
  const char* putRow(const char* p, const char* limit, bool zeroFree);
  // Whether the row at p is kept; where it ends goes to rowEnd.
  bool keeps(const char* p, const char* limit, bool zeroFree, const char*& rowEnd) const;
  void putText(const char* p, uint32_t len, const char* limit, bool zeroFree);
  void putNumber(double value);

  Selection wanted_;
  size_t cap_;
  // The cap shared with the parts, when there are parts: what is left of it.
  std::shared_ptr<std::atomic<size_t>> shared_;
  // Takes another slice of the shared cap; false when none is left.
  bool moreCap();
  // The table's columns: 1 where a column holds numbers; the filter's column, or -1 when no row
  // can be kept (no such column, or one of another type).
  std::vector<uint8_t> number_;
  uint32_t ncols_ = 0;
  int64_t column_ = 0;
  uint32_t rows_ = 0;     // rows taken so far
  uint64_t firstAt_ = 0;  // where the first row taken lies, and where the last one ends
  uint64_t endAt_ = 0;
  std::vector<std::unique_ptr<SelectedRows>> parts_;
  std::vector<RowRunSink*> partSinks_;

  // The text, in pages of its own: the room for the cap is set aside at once and taken as it is
  // written (in huge pages where the system offers them: fresh small pages cost a fault each).
  platform::Pages buf_;
  size_t size_ = 0;
  size_t cap_room_ = 0;  // the buffer's capacity
  bool ok_ = true;
  bool capped_ = false;
  uint64_t resumeAt_ = 0;
  uint32_t resumeRow_ = 0;
  // The checksum of the rows' bytes after the cap, four lanes of words and the bytes that do not
  // fill a word, as the check saw them.
  struct Sum {
    uint64_t lane[4] = {0x9e3779b97f4a7c15u, 0xc2b2ae3d27d4eb4fu, 0x165667b19e3779f9u,
                        0x27d4eb2f165667c5u};
    char pending[32] = {};
    size_t npending = 0;
    uint64_t bytes = 0;
    void add(const char* p, size_t n);
    void block(const char* p);
    [[nodiscard]] bool operator==(const Sum& other) const;
  };
  Sum seen_;
};

#endif  // TABSTORE_STORE_SELECT_H_
