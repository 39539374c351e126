/*
 * Keeps a database file recoverable while a save overwrites it in place. planJournal works out
 * which old bytes the save destroys. writeJournal copies them into a journal behind a header of
 * lengths, spans and checksums, and ends it with a checksum of everything before. After an
 * interrupted save, readJournal checks the journal, belongsTo and finished test it against the
 * database, and rollBack puts the old bytes back. A save marker, encoded and decoded here, names
 * the journal and the sums that holdsOld and holdsNew test the database against.
 */
#include "store/journal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "store/coding.h"

using platform::File;
using platform::FileInfo;

namespace {

constexpr char kJournalMagic[] = "tabstore journal";
constexpr uint64_t kJournalMagicSize = sizeof(kJournalMagic) - 1;
constexpr uint64_t kFixedHeader = kJournalMagicSize + 7 * 8 + 4;  // up to the written count
constexpr uint64_t kSpanRecord = 16;
constexpr uint64_t kMaxSpans = 1024;  // a save writes a few; more means the file is not a journal
constexpr uint64_t kPrefixSample = 4096;
constexpr char kMarkerMagic[] = "tabstore saving1";
constexpr size_t kMarkerMagicSize = sizeof(kMarkerMagic) - 1;

}  // namespace

// Finds the old bytes a save destroys: each written span clipped to the old length, plus the tail
// that a shorter new length cuts off. Only the last span is compared, so touching spans join when
// written comes in offset order. Example: old 100, new 80, written {10,20}, {25,10}, {70,20} gives
// {10,25}, and the tail {80,20} joins {70,20} as {70,30}.
std::vector<Span> spansToSave(const std::vector<Span>& written, uint64_t oldLength,
                              uint64_t newLength) {
  std::vector<Span> spans;
  const auto add = [&spans](uint64_t offset, uint64_t length) {
    if (length == 0) return;
    if (!spans.empty() && spans.back().offset + spans.back().length >= offset) {
      const uint64_t end = std::max(spans.back().offset + spans.back().length, offset + length);
      spans.back().length = end - spans.back().offset;
    } else {
      spans.push_back({offset, length});
    }
  };
  for (const Span& w : written) {
    if (w.offset < oldLength) add(w.offset, std::min(w.length, oldLength - w.offset));
  }
  if (newLength < oldLength) add(newLength, oldLength - newLength);
  return spans;
}

namespace {

void putSpans(Encoder& out, const std::vector<Span>& spans) {
  out.putFixed32(static_cast<uint32_t>(spans.size()));
  for (const Span& s : spans) {
    out.putFixed64(s.offset);
    out.putFixed64(s.length);
  }
}

// Reads a count and then that many 16-byte offset and length pairs from at, moving at past them. A
// count over 1024, or more records than the file holds after at, refuses the journal before the
// fixed buffer is filled. Each span must lie within limit.
bool getSpans(File& file, uint64_t& at, uint64_t size, uint64_t limit, std::vector<Span>& spans) {
  char count[4];
  if (size - at < 4 || !file.readAt(at, count, 4)) return false;
  at += 4;
  const uint32_t n = decodeFixed32(count);
  if (n > kMaxSpans || n * kSpanRecord > size - at) return false;
  char records[kMaxSpans * kSpanRecord];
  if (n > 0 && !file.readAt(at, records, n * kSpanRecord)) return false;
  at += n * kSpanRecord;
  Reader in(records, n * kSpanRecord);
  for (uint32_t i = 0; i < n; ++i) {
    Span s;
    if (!in.getFixed64(s.offset) || !in.getFixed64(s.length) || s.offset > limit ||
        s.length > limit - s.offset) {
      return false;
    }
    spans.push_back(s);
  }
  return true;
}

}  // namespace

std::unique_ptr<char[]> chunkBuffer() {
  return std::unique_ptr<char[]>(new (std::nothrow) char[kChunk]);
}

// Gives zero-padded lowercase digits, high ones first: 255 gives fourteen zeros then ff.
std::string hex16(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (size_t i = 16; i-- > 0; v >>= 4) s[i] = kDigits[v & 15];
  return s;
}

// Feeds the span's bytes to sum a chunk at a time through buf, and returns false at the first
// failed read.
bool sumRange(File& file, Span span, Checksum& sum, char* buf) {
  return inChunks(span, [&](uint64_t offset, size_t n, uint64_t) {
    if (!file.readAt(offset, buf, n)) return false;
    sum.update(buf, n);
    return true;
  });
}

std::string journalName(const FileInfo& info, uint64_t unforeseeable) {
  return ".tabstore-" + hex16(info.id.index) + "-" + hex16(unforeseeable) + ".journal";
}

std::string fixedJournalName(const FileInfo& info) {
  return ".tabstore-" + hex16(info.id.index) + ".journal";
}

std::string fixedJournalPath(const std::string& folder, const FileInfo& info) {
  return platform::joinPath(folder, fixedJournalName(info));
}

// Only the index part and the tail are matched, so names from both journalName and
// fixedJournalName pass, whatever stands between.
bool isJournalName(const std::string& name, const FileInfo& info) {
  const std::string head = ".tabstore-" + hex16(info.id.index);
  static constexpr std::string_view kTail = ".journal";
  return name.size() >= head.size() + kTail.size() && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - kTail.size(), kTail.size(), kTail) == 0;
}

bool markedJournalTrusted(const platform::Owner& journal, const FileInfo& info,
                          const SaveMarker& m) {
  const bool sameBirth = m.journalBirth == 0 || info.birth == 0 || m.journalBirth == info.birth;
  // Where the owner is unknown the mode is not tested; otherwise the journal must not be writable
  // by group or others (the 022 bits).
  const bool makerAlone = !journal.known || (journal.mode & 022) == 0;
  return journal.regular && info.regular && info.id == m.journalId && sameBirth &&
         info.size == m.journalSize && makerAlone;
}

bool legacyJournalTrusted(const platform::Owner& journal, const platform::Owner& database,
                          const platform::Owner& folder, uint32_t user) {
  if (!journal.regular) return false;
  // Without ownership of both files there is nothing more to test, so a regular journal passes.
  if (!journal.known || !database.known) return true;
  // Made by a save: one name, its maker's alone, untouched since its last write.
  if (journal.links != 1 || (journal.mode & 022) != 0 || journal.listed ||
      journal.changed != journal.modified) {
    return false;
  }
  // Trusted when the owner is the superuser, the database's owner or this user, or when others may
  // write the database anyway (its 02 bit).
  if (journal.user == 0 || journal.user == database.user || journal.user == user ||
      (database.mode & 02) != 0) {
    return true;
  }
  if ((database.mode & 020) == 0 || journal.group != database.group) return false;
  // A folder that gives every new file its group says nothing of who wrote the journal, unless
  // only the group (and the folder's owner, who may replace the database anyway) can write there.
  const bool folderGaveGroup =
      !folder.known || ((folder.mode & 02000) != 0 && folder.group == journal.group);
  return !folderGaveGroup || (folder.known && (folder.mode & 02) == 0 && !folder.listed);
}

namespace {

// Counts the spans left after joining those that exactly follow each other, as markerFor joins
// them: {0,10}, {10,5}, {20,5} count 2.
size_t joinedSpans(const std::vector<Span>& written) {
  size_t n = 0;
  for (size_t i = 0; i < written.size(); ++i) {
    if (i == 0 || written[i - 1].offset + written[i - 1].length != written[i].offset) ++n;
  }
  return n;
}

}  // namespace

bool markable(const Journal& j, const std::string& folder) {
  // The name a journal takes: ".tabstore-" INDEX "-" RANDOM ".journal", and a separator.
  constexpr size_t kName = 10 + 16 + 1 + 16 + 8 + 1;
  // kName is 10 for the prefix, 16 hex digits, a dash, 16 more digits, 8 for the tail and 1
  // separator, 52 in all. These are the limits markerFor tests, worked out from the plan and the
  // folder alone.
  return joinedSpans(j.written) <= kMaxMarkedSpans && folder.size() + kName <= kMaxMarkedPath;
}

// Fills out from the journal and its file information, joining written spans that touch. Returns
// false when the joined spans or the path exceed what decodeMarker accepts.
bool markerFor(const Journal& j, const FileInfo& jinfo, const std::string& jpath, SaveMarker& out) {
  out.journalId = jinfo.id;
  out.journalBirth = jinfo.birth;
  out.journalSize = jinfo.size;
  out.journalSum = j.fileSum;
  out.oldLength = j.oldLength;
  out.oldSum = j.oldSum;
  out.newLength = j.newLength;
  out.newSum = j.newSum;
  out.written.clear();
  for (const Span& w : j.written) {
    if (!out.written.empty() && out.written.back().offset + out.written.back().length == w.offset) {
      out.written.back().length += w.length;
    } else {
      out.written.push_back(w);
    }
  }
  out.journalPath = jpath;
  return out.written.size() <= kMaxMarkedSpans && jpath.size() <= kMaxMarkedPath;
}

// Writes the magic, nine 64-bit values, the spans, the path, then a checksum of everything before.
// Returns an empty string when the encoder failed, which decodeMarker refuses as too short.
std::string encodeMarker(const SaveMarker& m) {
  Encoder out;
  out.putBytes(kMarkerMagic, kMarkerMagicSize);
  for (uint64_t v : {m.journalId.volume, m.journalId.index, m.journalBirth, m.journalSize,
                     m.journalSum, m.oldLength, m.oldSum, m.newLength, m.newSum}) {
    out.putFixed64(v);
  }
  putSpans(out, m.written);
  out.putFixed32(static_cast<uint32_t>(m.journalPath.size()));
  out.putBytes(m.journalPath.data(), m.journalPath.size());
  Checksum sum;
  sum.update(out.data(), out.size());
  out.putFixed64(sum.value());
  return out.ok() ? std::string(out.data(), out.size()) : std::string();
}

// readJournal does not recover the old sum, so it is summed again here. It covers the journal's
// data between header and trailer, the same bytes writeJournal summed as old.
bool vouchFor(File& db, const std::string& path) {
  File journal;
  FileInfo jinfo;
  const std::unique_ptr<char[]> buf = chunkBuffer();
  Journal j;
  if (!buf || platform::openForRead(path.c_str(), journal, jinfo) != platform::Fault::kNone ||
      !readJournal(journal, jinfo.size, j, buf.get())) {
    return false;
  }
  Checksum old;
  // readJournal has checked that the data ends 8 bytes before the file does, so this length does
  // not wrap.
  if (!sumRange(journal, {j.dataStart, jinfo.size - 8 - j.dataStart}, old, buf.get())) return false;
  j.oldSum = old.value();
  SaveMarker m;
  return markerFor(j, jinfo, platform::absolutePath(path.c_str()), m) &&
         platform::writeMarker(db, encodeMarker(m)) == platform::Marker::kHeld && db.sync();
}

// The checksum is tested before any field is read. On false, m may already hold the fields read so
// far.
bool decodeMarker(std::string_view bytes, SaveMarker& m) {
  if (bytes.size() < kMarkerMagicSize + 8 ||
      std::memcmp(bytes.data(), kMarkerMagic, kMarkerMagicSize) != 0) {
    return false;
  }
  Checksum sum;
  sum.update(bytes.data(), bytes.size() - 8);
  if (decodeFixed64(bytes.data() + bytes.size() - 8) != sum.value()) return false;
  Reader in(bytes.data() + kMarkerMagicSize, bytes.size() - kMarkerMagicSize - 8);
  uint32_t spans = 0;
  if (!in.getFixed64(m.journalId.volume) || !in.getFixed64(m.journalId.index) ||
      !in.getFixed64(m.journalBirth) || !in.getFixed64(m.journalSize) ||
      !in.getFixed64(m.journalSum) || !in.getFixed64(m.oldLength) || !in.getFixed64(m.oldSum) ||
      !in.getFixed64(m.newLength) || !in.getFixed64(m.newSum) || !in.getFixed32(spans) ||
      spans > kMaxMarkedSpans) {
    return false;
  }
  m.written.clear();
  for (uint32_t i = 0; i < spans; ++i) {
    Span s;
    if (!in.getFixed64(s.offset) || !in.getFixed64(s.length) || s.offset > m.newLength ||
        s.length > m.newLength - s.offset) {
      return false;
    }
    m.written.push_back(s);
  }
  uint32_t pathLength = 0;
  if (!in.getFixed32(pathLength) || pathLength > kMaxMarkedPath) return false;
  const char* path = nullptr;
  if (!in.getView(pathLength, path) || in.remaining() != 0) return false;
  m.journalPath.assign(path, pathLength);
  return true;
}

namespace {

// Builds one checksum over all spans in order; readFailed tells a failed read apart from bytes
// that do not match.
bool sumsTo(File& db, const std::vector<Span>& spans, uint64_t want, char* buf, bool& readFailed) {
  Checksum sum;
  for (const Span& s : spans) {
    if (!sumRange(db, s, sum, buf)) {
      readFailed = true;
      return false;
    }
  }
  return sum.value() == want;
}

}  // namespace

// True when the database is as it was before the save: it has the old length, and the bytes the
// save destroys sum to oldSum, in the order the journal copied them.
bool holdsOld(const SaveMarker& m, File& db, uint64_t size, char* buf, bool& readFailed) {
  return size == m.oldLength &&
         sumsTo(db, spansToSave(m.written, m.oldLength, m.newLength), m.oldSum, buf, readFailed);
}

bool holdsNew(const SaveMarker& m, File& db, uint64_t size, char* buf, bool& readFailed) {
  return size == m.newLength && sumsTo(db, m.written, m.newSum, buf, readFailed);
}

bool planJournal(File& db, const FileInfo& info, std::vector<Span> written, uint64_t newSum,
                 uint64_t newLength, Journal& j, char* buf) {
  j.index = info.id.index;
  j.birth = info.birth;
  j.oldLength = info.size;
  j.newLength = newLength;
  j.written = std::move(written);
  j.newSum = newSum;
  // The prefix sample is taken from before the first write, so the save leaves it unchanged.
  // Example: a first write at 1000, old 50000, new 60000 gives 1000; with nothing written, the new
  // length bounds it.
  const uint64_t first = j.written.empty() ? newLength : j.written.front().offset;
  j.prefixLength = std::min({kPrefixSample, first, info.size, newLength});
  Checksum prefix;
  if (!sumRange(db, {0, j.prefixLength}, prefix, buf)) return false;
  j.prefixSum = prefix.value();
  j.saved = spansToSave(j.written, info.size, newLength);
  return true;
}

// Writes the header (magic, seven 64-bit values, written spans, saved spans), then each saved
// span's old bytes read from the database, then the checksum. old sums the data only, and fileSum
// is the value the trailer holds.
bool writeJournal(File& journal, File& db, Journal& j, char* buf) {
  Encoder header;
  header.putBytes(kJournalMagic, kJournalMagicSize);
  for (uint64_t v :
       {j.index, j.birth, j.oldLength, j.newLength, j.prefixLength, j.prefixSum, j.newSum}) {
    header.putFixed64(v);
  }
  putSpans(header, j.written);
  putSpans(header, j.saved);
  if (!header.ok()) return false;
  j.dataStart = header.size();
  Checksum sum;
  Checksum old;
  sum.update(header.data(), header.size());
  if (!journal.write(header.data(), header.size())) return false;
  for (const Span& s : j.saved) {
    const bool copied = inChunks(s, [&](uint64_t offset, size_t n, uint64_t) {
      if (!db.readAt(offset, buf, n) || !journal.write(buf, n)) return false;
      sum.update(buf, n);
      old.update(buf, n);
      return true;
    });
    if (!copied) return false;
  }
  j.oldSum = old.value();
  j.fileSum = sum.value();
  Encoder trailer;
  trailer.putFixed64(sum.value());
  return trailer.ok() && journal.write(trailer.data(), trailer.size());
}

bool readJournal(File& file, uint64_t size, Journal& j, char* buf) {
  char fixed[kFixedHeader];
  // The smallest journal is the fixed header with the first count, plus the second count and the
  // trailer.
  if (size < kFixedHeader + 4 + 8 || !file.readAt(0, fixed, kFixedHeader)) return false;
  if (std::memcmp(fixed, kJournalMagic, kJournalMagicSize) != 0) return false;
  Reader in(fixed + kJournalMagicSize, kFixedHeader - kJournalMagicSize);
  uint64_t at = kFixedHeader - 4;
  // Written spans must lie within the new length, and saved spans within the old.
  if (!in.getFixed64(j.index) || !in.getFixed64(j.birth) || !in.getFixed64(j.oldLength) ||
      !in.getFixed64(j.newLength) || !in.getFixed64(j.prefixLength) ||
      !in.getFixed64(j.prefixSum) || !in.getFixed64(j.newSum) ||
      !getSpans(file, at, size, j.newLength, j.written) ||
      !getSpans(file, at, size, j.oldLength, j.saved)) {
    return false;
  }
  j.dataStart = at;
  uint64_t data = 0;
  for (const Span& s : j.saved) data += s.length;  // each at most the old length: no overflow
  // The old bytes must fill the file exactly, from the end of the spans up to the 8-byte trailer.
  if (data > size || size - data - 8 != at) return false;
  Checksum sum;
  char trailer[8];
  if (!sumRange(file, {0, size - 8}, sum, buf) || !file.readAt(size - 8, trailer, 8)) return false;
  j.fileSum = sum.value();
  return decodeFixed64(trailer) == j.fileSum;
}

// The same index and birth time, a length that its save can have left (no shorter than both
// lengths, no longer than either), and the first bytes, which the save did not change, the ones
// the journal saw. Its old bytes also suffice to rebuild the old length.
bool belongsTo(const Journal& j, File& db, const FileInfo& info, char* buf) {
  // A journal holding fewer old bytes than the old length exceeds the present size cannot rebuild
  // it: old 100 and size 80 need at least 20.
  uint64_t saved = 0;
  for (const Span& s : j.saved) saved += s.length;
  if (j.index != info.id.index || (j.birth != 0 && info.birth != 0 && j.birth != info.birth) ||
      info.size < std::min(j.oldLength, j.newLength) ||
      info.size > std::max(j.oldLength, j.newLength) || info.size < j.prefixLength ||
      j.oldLength > info.size + saved) {
    return false;
  }
  Checksum sum;
  return sumRange(db, {0, j.prefixLength}, sum, buf) && sum.value() == j.prefixSum;
}

bool finished(const Journal& j, File& db, const FileInfo& info, char* buf, bool& readFailed) {
  if (info.size != j.newLength) return false;
  Checksum sum;
  for (const Span& s : j.written) {
    if (!sumRange(db, s, sum, buf)) {
      readFailed = true;
      return false;
    }
  }
  return sum.value() == j.newSum;
}

// Writes each saved span's old bytes back in place, reading them from the journal in order from
// dataStart. Old bytes past the present end extend the file before it is cut to the old length and
// synced.
bool rollBack(const Journal& j, File& journal, File& db, char* buf) {
  const uint32_t permissions = platform::permissionsOf(db);
  uint64_t from = j.dataStart;
  for (const Span& s : j.saved) {
    const bool put = inChunks(s, [&](uint64_t offset, size_t n, uint64_t done) {
      return journal.readAt(from + done, buf, n) && db.writeAt(offset, buf, n);
    });
    if (!put) return false;
    from += s.length;
  }
  const bool cut = db.truncate(j.oldLength);
  // The permissions read before the first write are put back whether or not the cut worked.
  platform::restorePermissions(db, permissions);
  return cut && db.sync();
}

// Rebuilds the old file in memory: image is sized so the present file fits, cut to the old length,
// then overlaid with the old bytes. Example: present 80, old 100, saved {70,30} reads 80 bytes,
// keeps 100, and fills 70 to 100 from the journal.
bool rollBackInMemory(const Journal& j, File& journal, File& db, const FileInfo& info,
                      std::string& image) {
  image.resize(static_cast<size_t>(std::max(info.size, j.oldLength)));
  if (info.size > 0 && !db.readAt(0, image.data(), static_cast<size_t>(info.size))) return false;
  image.resize(static_cast<size_t>(j.oldLength));
  uint64_t from = j.dataStart;
  for (const Span& s : j.saved) {
    if (s.length > 0 &&
        !journal.readAt(from, image.data() + s.offset, static_cast<size_t>(s.length))) {
      return false;
    }
    from += s.length;
  }
  return true;
}
