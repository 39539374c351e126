// The save and recovery sequence, written once over the platform's primitives.
//
// Journal file, all integers little-endian:
//   "tabstore journal"                  16 bytes
//   file index (inode) of the database  u64
//   its birth time (0 where unknown)    u64
//   old length, new length              u64 u64
//   prefix length P, checksum of the    u64 u64   the first P bytes, which the save does not
//     database's first P bytes                    change: they tie the journal to its database
//   checksum of the new bytes           u64       over the written spans, in order
//   written span count, spans           u32, (offset u64, length u64)...
//   saved span count, spans             u32, (offset u64, length u64)...
//   the old bytes of the saved spans, in order
//   checksum of everything before       u64
//
// A journal is whole when its last checksum matches, and its save finished when the database has
// the new length and the new bytes at the written spans. So a journal that outlives a finished
// save, because its removal did not reach the disk before a power cut, is recognised as finished
// and simply removed: the removal needs no folder sync.
#include "store/durable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "store/Db.h"
#include "store/checksum.h"
#include "store/coding.h"
#include "store/file_writer.h"

using platform::Fault;
using platform::File;
using platform::FileInfo;

namespace {

constexpr char kJournalMagic[] = "tabstore journal";
constexpr uint64_t kJournalMagicSize = sizeof(kJournalMagic) - 1;
constexpr uint64_t kFixedHeader = kJournalMagicSize + 7 * 8 + 4;  // up to the written count
constexpr uint64_t kSpanRecord = 16;
constexpr uint64_t kMaxSpans = 1024;  // a save writes a few; more means the file is not a journal
constexpr uint64_t kPrefixSample = 4096;
constexpr size_t kChunk = size_t{1} << 20;
constexpr int kTempAttempts = 100;

struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Journal {
  uint64_t index = 0;
  uint64_t birth = 0;
  uint64_t oldLength = 0;
  uint64_t newLength = 0;
  uint64_t prefixLength = 0;
  uint64_t prefixSum = 0;
  uint64_t newSum = 0;
  std::vector<Span> written;
  std::vector<Span> saved;
  uint64_t dataStart = 0;  // where the saved bytes begin in the journal file
};

// Where a save's files go: beside the file that a path finally names.
struct Place {
  std::string target;  // symbolic links resolved: the file a save changes
  std::string folder;
  std::string stem;  // temporary files are named stem + ".tmp-PID-N"
};

enum class Outcome { kDone, kFailed, kUseJournal };

std::atomic<unsigned> tempCounter{0};

std::string hex(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (size_t i = 16; i-- > 0; v >>= 4) s[i] = kDigits[v & 15];
  return s;
}

uint64_t checksumOf(const char* p, size_t n) {
  Checksum sum;
  sum.update(p, n);
  return sum.value();
}

std::unique_ptr<char[]> chunkBuffer() {
  return std::unique_ptr<char[]>(new (std::nothrow) char[kChunk]);
}

bool placeOf(const char* path, Place& out) {
  if (!platform::finalPath(path, out.target)) return false;
  std::string name;
  platform::splitPath(out.target, out.folder, name);
  // "." NAME ".tmp-" PID "-" N must fit the folder's limit on names; a longer name gets a short
  // stem made from its checksum.
  constexpr size_t kSuffix = 5 + 20 + 1 + 10;
  if (1 + name.size() + kSuffix <= platform::maxNameLength(out.folder)) {
    out.stem = "." + name;
  } else {
    out.stem = ".tabstore-" + hex(checksumOf(name.data(), name.size()));
  }
  return true;
}

// The journal is named after the database's file index, not its name, so that a run reaching the
// database through another hard link in the same folder finds it too.
std::string journalPath(const Place& place, const FileInfo& info) {
  return platform::joinPath(place.folder, ".tabstore-" + hex(info.id.index) + ".journal");
}

// A temporary file of the database: stem ".tmp-" digits "-" digits.
bool isTempOf(const std::string& entry, const std::string& stem) {
  const std::string prefix = stem + ".tmp-";
  if (entry.compare(0, prefix.size(), prefix) != 0) return false;
  size_t i = prefix.size();
  const auto digits = [&entry, &i] {
    const size_t from = i;
    while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9') ++i;
    return i > from;
  };
  if (!digits() || i == entry.size() || entry[i++] != '-') return false;
  return digits() && i == entry.size();
}

// Only a run that holds the database's exclusive lock makes temporary files for it, so under that
// lock every one there was left by a run that has ended.
void removeStaleTemps(const Place& place) {
  for (const std::string& entry : platform::folderEntries(place.folder)) {
    if (isTempOf(entry, place.stem)) {
      (void)platform::removeFile(platform::joinPath(place.folder, entry));
    }
  }
}

Fault createTemp(const Place& place, bool privateFile, File& file, std::string& path) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    path = platform::joinPath(place.folder, place.stem + ".tmp-" +
                                                std::to_string(platform::processId()) + "-" +
                                                std::to_string(tempCounter++));
    const Fault fault = platform::createExclusive(path, file, privateFile);
    if (fault != Fault::kExists) return fault;
  }
  return Fault::kExists;
}

bool writeAll(File& file, const std::function<void(FileWriter&)>& emit, File* source = nullptr) {
  FileWriter out(file);
  out.setSource(source);
  emit(out);
  return out.flush();
}

// Feeds the file's bytes at span into sum.
bool sumRange(File& file, Span span, Checksum& sum, char* buf) {
  while (span.length > 0) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(kChunk, span.length));
    if (!file.readAt(span.offset, buf, n)) return false;
    sum.update(buf, n);
    span.offset += n;
    span.length -= n;
  }
  return true;
}

void putSpans(Encoder& out, const std::vector<Span>& spans) {
  out.putFixed32(static_cast<uint32_t>(spans.size()));
  for (const Span& s : spans) {
    out.putFixed64(s.offset);
    out.putFixed64(s.length);
  }
}

bool getSpans(File& file, uint64_t& at, uint64_t size, uint64_t limit, std::vector<Span>& spans) {
  char count[4];
  if (size - at < 4 || !file.readAt(at, count, 4)) return false;
  at += 4;
  uint32_t n = 0;
  Reader counted(count, 4);
  if (!counted.getFixed32(n) || n > kMaxSpans || n * kSpanRecord > size - at) return false;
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

// Reads a journal and checks that it is whole; false for anything else (a journal torn before
// its save touched the database, or no journal at all).
bool readJournal(File& file, uint64_t size, Journal& j, char* buf) {
  char fixed[kFixedHeader];
  if (size < kFixedHeader + 4 + 8 || !file.readAt(0, fixed, kFixedHeader)) return false;
  if (std::memcmp(fixed, kJournalMagic, kJournalMagicSize) != 0) return false;
  Reader in(fixed + kJournalMagicSize, kFixedHeader - kJournalMagicSize);
  uint64_t at = kFixedHeader - 4;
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
  if (data > size || size - data - 8 != at) return false;
  Checksum sum;
  char trailer[8];
  if (!sumRange(file, {0, size - 8}, sum, buf) || !file.readAt(size - 8, trailer, 8)) return false;
  uint64_t expected = 0;
  Reader last(trailer, 8);
  return last.getFixed64(expected) && expected == sum.value();
}

// The journal belongs to this database, not to an earlier file whose index it took over: the same
// index and birth time, a length that its save can have left (no shorter than both lengths, no
// longer than either), and the first bytes, which the save did not change, the ones the journal
// saw. Its old bytes also suffice to rebuild the old length.
bool belongsTo(const Journal& j, File& db, const FileInfo& info, char* buf) {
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

// The save reached its end: the database has the new length and the new bytes.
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

// Puts the old bytes back on disk, cuts the file to its old length and syncs it.
bool rollBack(const Journal& j, File& journal, File& db, char* buf) {
  const uint32_t permissions = platform::permissionsOf(db);
  uint64_t from = j.dataStart;
  for (Span s : j.saved) {
    while (s.length > 0) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(kChunk, s.length));
      if (!journal.readAt(from, buf, n) || !db.writeAt(s.offset, buf, n)) return false;
      from += n;
      s.offset += n;
      s.length -= n;
    }
  }
  const bool cut = db.truncate(j.oldLength);
  platform::restorePermissions(db, permissions);
  return cut && db.sync();
}

// The same, applied to a copy of the database in memory: for a run that may not write.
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

// The spans of the old file that writing the spans and a cut to newLength change, in order.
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
  sum.update(header.data(), header.size());
  if (!journal.write(header.data(), header.size())) return false;
  for (Span s : j.saved) {
    while (s.length > 0) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(kChunk, s.length));
      if (!db.readAt(s.offset, buf, n) || !journal.write(buf, n)) return false;
      sum.update(buf, n);
      s.offset += n;
      s.length -= n;
    }
  }
  Encoder trailer;
  trailer.putFixed64(sum.value());
  return trailer.ok() && journal.write(trailer.data(), trailer.size());
}

// In blocks, as a kill or a power cut may cut any large write: the journal covers every state.
bool writeInBlocks(File& file, uint64_t offset, const char* p, uint64_t n) {
  for (uint64_t done = 0; done < n; done += kChunk) {
    const auto k = static_cast<size_t>(std::min<uint64_t>(kChunk, n - done));
    if (!file.writeAt(offset + done, p + done, k)) return false;
  }
  return true;
}

// What a save writes in place: the spans (sorted by offset, within newLength), the checksum of
// their new bytes in order, and a writer of those bytes into the database, which is false when it
// fails. The file is then cut to newLength.
struct InPlace {
  std::vector<Span> written;
  uint64_t newSum = 0;
  uint64_t newLength = 0;
  std::function<bool(File& db)> write;
};

// Writes the new bytes into the database and cuts it, under a rollback journal.
bool commitInPlace(const Place& place, File& db, const FileInfo& info, const InPlace& change) {
  const std::unique_ptr<char[]> buf = chunkBuffer();
  if (!buf) return false;
  const uint64_t newLength = change.newLength;
  Journal j;
  j.index = info.id.index;
  j.birth = info.birth;
  j.oldLength = info.size;
  j.newLength = newLength;
  j.written = change.written;
  j.newSum = change.newSum;
  const uint64_t first = j.written.empty() ? newLength : j.written.front().offset;
  j.prefixLength = std::min({kPrefixSample, first, info.size, newLength});
  Checksum prefix;
  if (!sumRange(db, {0, j.prefixLength}, prefix, buf.get())) return false;
  j.prefixSum = prefix.value();
  j.saved = spansToSave(j.written, info.size, newLength);

  // The journal is durable, name and bytes, before the first byte of the database changes.
  const std::string path = journalPath(place, info);
  File journal;
  if (platform::createExclusive(path, journal, true) != Fault::kNone) return false;
  platform::shareLike(journal, db);
  if (!writeJournal(journal, db, j, buf.get()) || !journal.sync() || !journal.close() ||
      !platform::syncFolder(place.folder)) {
    journal = File();
    (void)platform::removeFile(path);
    return false;
  }

  const uint32_t permissions = platform::permissionsOf(db);
  const bool written = change.write(db) && db.truncate(newLength);
  // Writing and cutting clear a set-user-ID bit; the file keeps its mode.
  platform::restorePermissions(db, permissions);
  if (!written || !db.sync()) {
    // Put the old bytes back now; if even that fails, the journal stays for the next run.
    FileInfo jinfo;
    if (platform::openForRead(path.c_str(), journal, jinfo) == Fault::kNone &&
        rollBack(j, journal, db, buf.get())) {
      journal = File();
      (void)platform::removeFile(path);
    }
    return false;
  }
  // A removal that fails or does not reach the disk leaves a journal of a finished save, which the
  // next run recognises and removes.
  (void)platform::removeFile(path);
  return true;
}

// Follows the bytes a save emits against the file's: where they first differ, how many there are,
// and the checksum of those from the first difference on. Nothing but a block is held.
class Comparison {
 public:
  Comparison(File& db, uint64_t oldLength, char* buf) : db_(db), oldLength_(oldLength), buf_(buf) {}

  bool consume(const char* p, size_t n) {
    if (!differs_) {
      const uint64_t common = at_ < oldLength_ ? std::min<uint64_t>(n, oldLength_ - at_) : 0;
      size_t same = 0;
      while (same < common) {
        const auto k = static_cast<size_t>(std::min<uint64_t>(kChunk, common - same));
        if (!db_.readAt(at_ + same, buf_, k)) return false;
        const auto m = static_cast<size_t>(std::mismatch(buf_, buf_ + k, p + same).first - buf_);
        same += m;
        if (m < k) break;
      }
      if (same < n) {
        differs_ = true;
        first_ = at_ + same;
        sum_.update(p + same, n - same);
      }
    } else {
      sum_.update(p, n);
    }
    at_ += n;
    return true;
  }
  // The first offset whose byte differs, or the new length when none does.
  [[nodiscard]] uint64_t first() const { return differs_ ? first_ : at_; }
  [[nodiscard]] uint64_t length() const { return at_; }
  [[nodiscard]] uint64_t sum() const { return sum_.value(); }

 private:
  File& db_;
  uint64_t oldLength_;
  char* buf_;
  uint64_t at_ = 0;
  bool differs_ = false;
  uint64_t first_ = 0;
  Checksum sum_;
};

// Emits the image twice, so that it is never held whole: once to find what changes (everything
// before the first byte that differs stays as it is) and the checksum the journal needs, then, with
// the journal durable, to write it. A second pass that does not give the same bytes fails the save.
bool writeInPlace(const Place& place, File& db, const std::function<void(FileWriter&)>& emit,
                  const std::function<bool()>& beforeInPlace) {
  FileInfo info;
  if (!db.info(info)) return false;
  const std::unique_ptr<char[]> buf = chunkBuffer();
  if (!buf) return false;
  Comparison seen(db, info.size, buf.get());
  {
    FileWriter out([&seen](const char* p, size_t n) { return seen.consume(p, n); });
    emit(out);
    if (!out.flush()) return false;
  }
  const uint64_t first = seen.first();
  const uint64_t newLength = seen.length();
  if (first == newLength && info.size == newLength) return true;
  if (!beforeInPlace()) return false;
  InPlace change;
  change.newLength = newLength;
  change.newSum = seen.sum();
  if (newLength > first) change.written.push_back({first, newLength - first});
  change.write = [&](File& file) {
    uint64_t at = 0;
    Checksum sum;
    FileWriter out([&](const char* p, size_t n) {
      // The bytes before first are the file's already.
      const uint64_t skip = at < first ? std::min<uint64_t>(n, first - at) : 0;
      at += n;
      p += skip;
      n -= static_cast<size_t>(skip);
      if (n == 0) return true;
      sum.update(p, n);
      return writeInBlocks(file, at - n, p, n);
    });
    emit(out);
    return out.flush() && at == newLength && sum.value() == change.newSum;
  };
  return commitInPlace(place, db, info, change);
}

Outcome replaceByRename(const Place& place, File& old, const std::function<void(FileWriter&)>& emit,
                        bool sameBytes) {
  File temp;
  std::string tempPath;
  // A folder that takes no new file leaves no safe way to save: no journal either.
  if (createTemp(place, true, temp, tempPath) != Fault::kNone) return Outcome::kFailed;
  FileInfo before;
  const bool written = old.info(before) && writeAll(temp, emit, sameBytes ? &old : nullptr);
  // Made like the old file after the writes, which would clear a set-user-ID bit.
  const bool alike = written && platform::makeLike(temp, old);
  if (!alike || !temp.sync() || !temp.close()) {
    temp = File();
    (void)platform::removeFile(tempPath);
    return written && !alike ? Outcome::kUseJournal : Outcome::kFailed;
  }
  old = File();  // Windows cannot replace a file that is held open
  const Fault replaced = platform::replace(tempPath, place.target);
  if (replaced == Fault::kNone) {
    // The new content is in place; a failed folder sync only means it may not survive a power cut.
    return platform::syncFolder(place.folder) ? Outcome::kDone : Outcome::kFailed;
  }
  FileInfo now;
  const Fault reopened = platform::openForUpdate(place.target, old, now);
  // Where the system lost the old file on the way, the temporary file is all there is: kept.
  if (reopened == Fault::kMissing) return Outcome::kFailed;
  (void)platform::removeFile(tempPath);
  if (replaced != Fault::kDenied || reopened != Fault::kNone || !(now.id == before.id)) {
    return Outcome::kFailed;
  }
  return Outcome::kUseJournal;
}

bool createNew(const Place& place, const std::function<void(FileWriter&)>& emit) {
  File temp;
  std::string tempPath;
  if (createTemp(place, false, temp, tempPath) != Fault::kNone) return false;
  if (!writeAll(temp, emit) || !temp.sync() || !temp.close() ||
      platform::replace(tempPath, place.target) != Fault::kNone) {
    temp = File();
    (void)platform::removeFile(tempPath);
    return false;
  }
  return platform::syncFolder(place.folder);
}

}  // namespace

namespace {

// Deals with the journal of the database open in out, if it has one: removes it when its save
// finished or never began, and otherwise puts the old bytes back. A journal of an unfinished save
// that may not be trusted is not applied, and the database, which may be torn, is not read.
int32_t undoInterruptedSave(const Place& place, const platform::FileLock& lock, File& journal,
                            const FileInfo& jinfo, bool trusted, OpenedFile& out) {
  const std::unique_ptr<char[]> buf = chunkBuffer();
  if (!buf) return kCannotOpen;
  File db;
  FileInfo dbinfo;
  const bool mayWrite = trusted && lock.exclusive() &&
                        platform::openForUpdate(place.target, db, dbinfo) == Fault::kNone &&
                        dbinfo.id == out.info.id;
  Journal j;
  bool readFailed = false;
  // A journal torn before its save changed anything, or one of another file, or one whose save
  // finished: the database is whole as it is.
  if (!readJournal(journal, jinfo.size, j, buf.get()) ||
      !belongsTo(j, out.file, out.info, buf.get()) ||
      finished(j, out.file, out.info, buf.get(), readFailed)) {
    journal = File();
    if (mayWrite) (void)platform::removeFile(journalPath(place, out.info));
    return kNoError;
  }
  if (readFailed || !trusted) return kCannotOpen;
  if (!mayWrite) {
    if (!rollBackInMemory(j, journal, out.file, out.info, out.image)) return kCannotOpen;
    out.inMemory = true;
    return kNoError;
  }
  if (!rollBack(j, journal, db, buf.get())) return kCannotOpen;
  journal = File();
  (void)platform::removeFile(journalPath(place, out.info));
  return kNoError;
}

}  // namespace

int32_t openLocked(const char* path, platform::FileLock& lock, OpenedFile& out) {
  Place place;
  const auto open = [&] {
    return platform::openForRead(path, out.file, out.info) == Fault::kNone &&
           out.info.id == lock.info().id;
  };
  if (!placeOf(path, place) || !open()) return kCannotOpen;
  if (lock.exclusive()) removeStaleTemps(place);
  File journal;
  FileInfo jinfo;
  const std::string jpath = journalPath(place, out.info);
  const Fault found = platform::openForRead(jpath.c_str(), journal, jinfo);
  // No save of this system leaves anything but a regular file there.
  if (found == Fault::kMissing || found == Fault::kNotRegular) return kNoError;
  const bool trusted = platform::journalTrusted(jpath, out.file);
  // A journal of ours that cannot be read leaves open whether the database is whole.
  if (found != Fault::kNone) return trusted ? kCannotOpen : kNoError;
  const int32_t code = undoInterruptedSave(place, lock, journal, jinfo, trusted, out);
  if (code != kNoError || out.inMemory) return code;
  // Read from the start again, whatever the checks did to the file's position and length.
  return open() ? kNoError : kCannotOpen;
}

bool replaceContent(const char* path, const std::function<void(FileWriter&)>& emit, bool sameBytes,
                    const std::function<bool()>& beforeInPlace) {
  Place place;
  if (!placeOf(path, place)) return false;
  File old;
  FileInfo info;
  const Fault opened = platform::openForUpdate(place.target, old, info);
  if (opened == Fault::kMissing) return createNew(place, emit);
  if (opened != Fault::kNone) return false;
  if (info.links == 1) {
    const Outcome outcome = replaceByRename(place, old, emit, sameBytes);
    if (outcome != Outcome::kUseJournal) return outcome == Outcome::kDone;
  }
  return writeInPlace(place, old, emit, beforeInPlace);
}

bool namesFile(const char* path, const platform::FileId& id) {
  File file;
  FileInfo info;
  return platform::openForRead(path, file, info) == Fault::kNone && info.id == id;
}

Patched patchInPlace(const char* path, const platform::FileId& id, uint64_t length,
                     const std::vector<Patch>& patches, uint64_t newLength) {
  Place place;
  if (!placeOf(path, place)) return Patched::kFailed;
  File db;
  FileInfo info;
  const Fault opened = platform::openForUpdate(place.target, db, info);
  if (opened == Fault::kMissing) return Patched::kNotTheFile;
  if (opened != Fault::kNone) return Patched::kFailed;
  if (!(info.id == id) || info.size != length) return Patched::kNotTheFile;
  if (patches.empty() && newLength == length) return Patched::kDone;
  InPlace change;
  change.newLength = newLength;
  Checksum sum;
  for (const Patch& p : patches) {
    change.written.push_back({p.offset, p.length});
    sum.update(p.bytes, static_cast<size_t>(p.length));
  }
  change.newSum = sum.value();
  change.write = [&patches](File& file) {
    for (const Patch& p : patches) {
      if (!writeInBlocks(file, p.offset, p.bytes, p.length)) return false;
    }
    return true;
  };
  return commitInPlace(place, db, info, change) ? Patched::kDone : Patched::kFailed;
}
