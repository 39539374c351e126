// The rollback journal of a save in place: the old bytes of what the save changes, kept beside the
// database, durable before the first byte of the database changes and removed once the database is
// synced. docs/journal-format.md gives its layout.
//
// A journal is whole when its last checksum matches, and its save finished when the database has
// the new length and the new bytes at the written spans. So a journal that outlives a finished
// save, because its removal did not reach the disk before a power cut, is recognised as finished
// and simply removed: the removal needs no folder sync.
#ifndef TABSTORE_STORE_JOURNAL_H_
#define TABSTORE_STORE_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/checksum.h"
#include "store/platform.h"

// Large spans of a file are read, written and compared a block at a time, so that nothing holds
// more than one block, and a kill or a power cut may cut any write: the journal covers every state.
// Over the simulated disk (tests and fuzzers, built with AddressSanitizer) a block is smaller, so
// that a save of a small database does not map and unmap a megabyte at every run.
#ifdef TABSTORE_SIM_DISK
inline constexpr size_t kChunk = size_t{64} << 10;
#else
inline constexpr size_t kChunk = size_t{1} << 20;
#endif

// Bytes of a file: length bytes from offset.
struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Calls fn(offset, n, done) for each block of at most kChunk bytes of span, in order (done: the
// bytes of span before this block); false as soon as fn returns false.
template <typename Fn>
bool inChunks(Span span, Fn fn) {
  for (uint64_t done = 0; done < span.length; done += kChunk) {
    const auto n = static_cast<size_t>(span.length - done < kChunk ? span.length - done : kChunk);
    if (!fn(span.offset + done, n, done)) return false;
  }
  return true;
}

// Feeds the file's bytes at span into sum; buf holds kChunk bytes.
[[nodiscard]] bool sumRange(platform::File& file, Span span, Checksum& sum, char* buf);

// A block of kChunk bytes, or null when memory runs out.
std::unique_ptr<char[]> chunkBuffer();

// Sixteen hexadecimal digits, as the names of a save's files hold numbers.
std::string hex16(uint64_t v);

struct Journal {
  uint64_t index = 0;  // the database's file index (inode), and its birth time (0 where unknown)
  uint64_t birth = 0;
  uint64_t oldLength = 0;
  uint64_t newLength = 0;
  uint64_t prefixLength =
      0;                   // the first bytes, which the save does not change, and their checksum:
  uint64_t prefixSum = 0;  // they tie the journal to its database
  uint64_t newSum = 0;     // of the new bytes of the written spans, in order
  std::vector<Span> written;  // the spans the save writes, sorted, within newLength
  std::vector<Span> saved;    // the spans of the old file that it changes, whose old bytes follow
  uint64_t dataStart = 0;     // where those old bytes begin in the journal file
};

// A journal for a save of db (described by info) that writes the spans, whose new bytes have
// newSum, and cuts the file to newLength: the spans it changes and the prefix that ties it to db.
[[nodiscard]] bool planJournal(platform::File& db, const platform::FileInfo& info,
                               std::vector<Span> written, uint64_t newSum, uint64_t newLength,
                               Journal& j, char* buf);

// Where the journal of the database with this identity lies in its folder. It is named after the
// file's index, not its name, so that a run reaching the database through another hard link in the
// same folder finds it too.
[[nodiscard]] std::string journalPath(const std::string& folder, const platform::FileInfo& info);
// Its name in that folder.
[[nodiscard]] std::string journalName(const platform::FileInfo& info);

// Whether a journal can only have been written by someone who may write the database, so that it
// may be applied: its owner is root, the database's owner or this run's user; or the database's
// bits let anyone write it; or they let its group write it, and the journal has that group from a
// member, or from a folder of that group that gives every new file its group and that no one
// outside the group may write into. Never anything but a regular file. Where the system does not
// tell owners (Windows), the folder's access list has decided who may write beside the database.
[[nodiscard]] bool journalTrusted(const platform::Owner& journal, const platform::Owner& database,
                                  const platform::Owner& folder, uint32_t user);

// Writes j, with the old bytes of its saved spans read from db, into journal (empty, at its start).
[[nodiscard]] bool writeJournal(platform::File& journal, platform::File& db, Journal& j, char* buf);

// Reads the journal file (size bytes) and checks that it is whole; false for anything else (a
// journal torn before its save touched the database, or no journal at all).
[[nodiscard]] bool readJournal(platform::File& file, uint64_t size, Journal& j, char* buf);

// Whether j belongs to this database, not to an earlier file whose index it took over.
[[nodiscard]] bool belongsTo(const Journal& j, platform::File& db, const platform::FileInfo& info,
                             char* buf);

// Whether j's save reached its end: the database has the new length and the new bytes. readFailed
// is set when the database could not be read to tell.
[[nodiscard]] bool finished(const Journal& j, platform::File& db, const platform::FileInfo& info,
                            char* buf, bool& readFailed);

// Puts the old bytes back on disk, cuts the file to its old length and syncs it.
[[nodiscard]] bool rollBack(const Journal& j, platform::File& journal, platform::File& db,
                            char* buf);

// The same, applied to a copy of the database in memory, for a run that may not write.
[[nodiscard]] bool rollBackInMemory(const Journal& j, platform::File& journal, platform::File& db,
                                    const platform::FileInfo& info, std::string& image);

#endif  // TABSTORE_STORE_JOURNAL_H_
