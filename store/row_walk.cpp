// The parallel walk over a large table's rows: the parts, their threads, and the join.
#include "store/row_walk.h"

#include <exception>
#include <memory>

#include "store/coding.h"
#include "store/format.h"
#include "store/platform.h"

namespace {

// Rows in a row, with consecutive ids and the table's shape, that are taken for a row start.
constexpr uint32_t kChain = 4;
// No part is cut smaller than this: below it, a thread costs more than it saves.
constexpr uint64_t kPartBytes = uint64_t{4} << 20;
// No more parts than this, however many cores.
constexpr uint32_t kMostParts = 16;

// What one part found.
struct Part {
  uint64_t begin = 0;  // its first row
  uint64_t end = 0;    // where its last row ends
  uint32_t rows = 0;
  uint32_t firstId = 0;
  bool found = false;  // a row start was found in it
  bool idsRun = true;  // every id is firstId plus the row's place in the part
  bool zero = false;   // a text holds a zero byte
  bool whole = false;  // every row that begins in the part was walked
  bool taken = true;   // its sink took every row
};

// Whether kChain rows shaped as the table's, with consecutive ids, begin at p.
bool chainAt(const char* p, const char* limit, const RowWalk& walk) {
  uint32_t first = 0;
  const char* q = p;
  const uint32_t k = shapedRows(q, limit, kChain, walk.number, walk.ncols,
                                [&first](const char* row, uint32_t r, uint64_t /*zero*/) {
                                  if (r == 0) first = decodeFixed32(row);
                                  return decodeFixed32(row) == first + r;
                                });
  return k == kChain;
}

// Moves in to the first row start found in the window at its cursor; false when none is.
bool findRowStart(Reader& in, const RowWalk& walk) {
  const uint64_t left = in.remaining();
  if (!in.fill(static_cast<size_t>(left < walk.block ? left : walk.block))) return false;
  for (const char* p = in.position(); p < in.limit(); ++p) {
    if (chainAt(p, in.limit(), walk)) return in.skip(static_cast<size_t>(p - in.position()));
  }
  return false;
}

// Walks the rows that begin in [from, to): from is a row start when exact, else one is found.
void walkPart(const RowWalk& walk, uint64_t from, uint64_t to, bool exact, RowRunSink* sink,
              Part& out) {
  Reader in(*walk.source, walk.size, walk.block);
  if (!in.skip(static_cast<size_t>(from))) return;
  if (!exact && !findRowStart(in, walk)) return;
  if (!in.fill(kRowHeader)) return;
  out.found = true;
  out.begin = in.offset();
  out.firstId = decodeFixed32(in.position());
  uint64_t zeros = 0;
  uint32_t ids = 0;
  uint32_t r = 0;
  bool zeroSeen = false;
  // What was walked when the walk stops: whole when it passed every row that begins in the part.
  const auto finish = [&](bool whole) {
    out.end = in.offset();
    out.rows = r;
    out.idsRun = ids == 0;
    out.zero = zeroSeen || (zeros & kTopBits) != 0;
    out.whole = whole;
  };
  const auto hand = [&](const char* p, const char* q, uint32_t n, uint64_t at) {
    if ((zeros & kTopBits) != 0) zeroSeen = true;
    r += n;
    if (sink != nullptr && !sink->take(p, q, n, at, in.limit(), !zeroSeen)) out.taken = false;
    return out.taken && in.skip(static_cast<size_t>(q - p));
  };
  while (in.offset() < to) {
    const char* const p = in.position();
    const char* const limit = in.limit();
    const uint64_t at = in.offset();
    // A row that begins at or past to is the next part's.
    const char* const stop =
        to - at < static_cast<uint64_t>(limit - p) ? p + static_cast<size_t>(to - at) : limit;
    const char* q = p;
    const uint32_t k = shapedRows(q, limit, UINT32_MAX - r, walk.number, walk.ncols,
                                  [&](const char* row, uint32_t i, uint64_t zero) {
                                    if (row >= stop) return false;
                                    zeros |= zero;
                                    ids |= decodeFixed32(row) ^ (out.firstId + r + i);
                                    return true;
                                  });
    if (k > 0) {
      if (!hand(p, q, k, at)) return finish(false);
      continue;
    }
    // A row of another shape, or one near the window's end or the file's: taken alone.
    uint64_t need = 0;
    bool zero = false;
    if (rowExtent<ZeroText::kNote>(p, limit, need, &zero)) {
      if (r == UINT32_MAX) return finish(false);
      if (zero) zeroSeen = true;
      ids |= decodeFixed32(p) ^ (out.firstId + r);
      if (!hand(p, p + need, 1, at)) return finish(false);
      continue;
    }
    // The window ends inside the row: at least twice what stands there is read, so that a row of
    // many cells is not read again per cell. A row the file ends inside is the one-core scan's.
    if (need > in.remaining()) return finish(false);
    const auto have = static_cast<uint64_t>(limit - p);
    uint64_t want = need > 2 * have ? need : 2 * have;
    if (want > in.remaining()) want = in.remaining();
    if (!in.fill(static_cast<size_t>(want))) return finish(false);
  }
  finish(true);
}

// The part's walk, on its own thread: nothing it meets may end the process.
void walkPartSafely(const RowWalk& walk, uint64_t from, uint64_t to, bool exact, RowRunSink* sink,
                    Part& out) noexcept {
  try {
    walkPart(walk, from, to, exact, sink, out);
  } catch (const std::exception&) {
    out = Part{};
  }
}

// One part's walk as a thread runs it.
struct PartJob {
  const RowWalk* walk = nullptr;
  uint64_t from = 0;
  uint64_t to = 0;
  RowRunSink* sink = nullptr;
  Part* out = nullptr;
  static void run(void* job) {
    const auto* j = static_cast<const PartJob*>(job);
    walkPartSafely(*j->walk, j->from, j->to, false, j->sink, *j->out);
  }
};

}  // namespace

uint32_t rowWalkParts(uint64_t bytes, uint32_t threads) {
  const uint64_t least = platform::scanPartBytes(kPartBytes);
  const uint64_t most = threads < kMostParts ? threads : kMostParts;
  const uint64_t parts = bytes / least < most ? bytes / least : most;
  return parts < 1 ? 1 : static_cast<uint32_t>(parts);
}

RowsWalked walkRows(const RowWalk& walk, uint64_t begin, uint32_t most, uint32_t position) {
  RowsWalked done;
  done.end = begin;
  const uint32_t n = walk.parts;
  if (n < 2 || begin >= walk.size) return done;
  try {
    std::unique_ptr<Part[]> parts = std::make_unique<Part[]>(n);
    const uint64_t length = walk.size - begin;
    const auto from = [&](uint32_t i) { return i == n ? walk.size : begin + length / n * i; };
    const auto sink = [&](uint32_t i) { return walk.sinks != nullptr ? walk.sinks[i] : nullptr; };
    std::unique_ptr<PartJob[]> jobs = std::make_unique<PartJob[]>(n);
    {
      // The first part is walked on this thread. The others' threads are joined as they leave
      // this block; a part whose thread cannot be started is not walked, and the join stops there.
      std::unique_ptr<platform::Thread[]> threads = std::make_unique<platform::Thread[]>(n);
      for (uint32_t i = 1; i < n; ++i) {
        jobs[i] = PartJob{&walk, from(i), from(i + 1), sink(i), &parts[i]};
        if (!threads[i].start(&PartJob::run, &jobs[i])) break;
      }
      walkPartSafely(walk, begin, from(1), true, sink(0), parts[0]);
    }
    for (uint32_t i = 0; i < n; ++i) {
      const Part& part = parts[i];
      if (!part.found || !part.taken || part.begin != done.end || part.rows > most - done.rows) {
        break;
      }
      if (part.rows > 0 && (!part.idsRun || part.firstId != position + done.rows)) {
        done.idsArePositions = false;
      }
      done.end = part.end;
      done.rows += part.rows;
      done.zero = done.zero || part.zero;
      done.partsKept = i + 1;
      if (!part.whole || done.rows == most) break;
    }
  } catch (const std::exception&) {
    return RowsWalked{begin};
  }
  return done;
}
