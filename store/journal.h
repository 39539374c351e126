// The rollback journal of a save in place: the old bytes of what the save changes, kept beside the
// database, durable before the first byte of the database changes and removed once the database is
// synced. docs/journal-format.md gives its layout.
//
// A journal is whole when its last checksum matches, and its save finished when the database has
// the new length and the new bytes at the written spans. So a journal that outlives a finished
// save, because its removal did not reach the disk before a power cut, is recognised as finished
// and simply removed: the removal needs no folder sync.
//
// Who may make a journal: its format and checksum are public, and the folder may let people write
// there who may not write the database. So a journal is trusted only through the save marker
// (SaveMarker), which the save keeps on the database itself, where only a writer of the database
// can put it: it names the journal file by its identity, which no one can give another file, and
// the journal is writable by its maker alone. A journal that no marker names is a stranger's file
// (or an earlier version's journal, or one on a file system that keeps no markers; see
// legacyJournalTrusted).
#ifndef TABSTORE_STORE_JOURNAL_H_
#define TABSTORE_STORE_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/checksum.h"
#include "store/platform.h"

// Large spans of a file are read, written and compared a block at a time (platform::kFileBlock),
// and a kill or a power cut may cut any write: the journal covers every state.
inline constexpr size_t kChunk = platform::kFileBlock;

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
  // Taken as the journal is written: the checksum of those old bytes, in order, and the journal's
  // last checksum (of every byte before it).
  uint64_t oldSum = 0;
  uint64_t fileSum = 0;
};

// The spans of the old file that writing the spans and a cut to newLength change, in order.
[[nodiscard]] std::vector<Span> spansToSave(const std::vector<Span>& written, uint64_t oldLength,
                                            uint64_t newLength);

// What a save in place keeps on the database while it writes it (platform::writeMarker): which
// journal holds the old bytes, by its path and its identity, and what the database holds before
// and after the save, so that a run through any name of the file finds the journal, knows it for
// the one a writer made, and can tell an untouched or a finished database where the journal is
// gone. docs/journal-format.md gives its layout.
struct SaveMarker {
  platform::FileId journalId;
  uint64_t journalBirth = 0;  // 0 where the system does not tell
  uint64_t journalSize = 0;
  uint64_t journalSum = 0;  // the journal's last checksum
  uint64_t oldLength = 0;
  uint64_t oldSum = 0;  // of the old bytes at the spans the save changes (spansToSave), in order
  uint64_t newLength = 0;
  uint64_t newSum = 0;        // of the new bytes at the written spans, in order
  std::vector<Span> written;  // adjacent spans joined; at most kMaxMarkedSpans
  std::string journalPath;    // absolute
};
inline constexpr size_t kMaxMarkedSpans = 64;
inline constexpr size_t kMaxMarkedPath = 3072;  // a marker must fit a file system block

// Whether a save under journal j, whose journal goes to folder (an absolute path), can be marked:
// its spans few enough, and the journal's path short enough.
[[nodiscard]] bool markable(const Journal& j, const std::string& folder);

// The marker of a save under journal j, written to the file jinfo and jpath describe; false when
// its spans are too many to mark.
[[nodiscard]] bool markerFor(const Journal& j, const platform::FileInfo& jinfo,
                             const std::string& jpath, SaveMarker& out);
[[nodiscard]] std::string encodeMarker(const SaveMarker& m);
// Makes the marker on the database open in db (for writing) vouch for the whole journal at path,
// as the save that made it did, and syncs it: for a program that puts a journal back where a save
// left it (a restore from a copy, a test). False when it is no whole journal or the marker cannot
// be set.
[[nodiscard]] bool vouchFor(platform::File& db, const std::string& path);
// False for anything but a whole marker.
[[nodiscard]] bool decodeMarker(std::string_view bytes, SaveMarker& m);

// Whether the database open in db holds what the marker says it held before its save (untouched)
// or after it (finished); false also when it cannot be read (readFailed).
[[nodiscard]] bool holdsOld(const SaveMarker& m, platform::File& db, uint64_t size, char* buf,
                            bool& readFailed);
[[nodiscard]] bool holdsNew(const SaveMarker& m, platform::File& db, uint64_t size, char* buf,
                            bool& readFailed);

// A journal for a save of db (described by info) that writes the spans, whose new bytes have
// newSum, and cuts the file to newLength: the spans it changes and the prefix that ties it to db.
[[nodiscard]] bool planJournal(platform::File& db, const platform::FileInfo& info,
                               std::vector<Span> written, uint64_t newSum, uint64_t newLength,
                               Journal& j, char* buf);

// A name for a new journal of the database with this identity: the file's index and a number no
// one can foresee, so that no one can take the name first. The marker leads to it.
[[nodiscard]] std::string journalName(const platform::FileInfo& info, uint64_t unforeseeable);
// The fixed name, after the index alone, that journals have where the file system keeps no marker
// (and that earlier versions gave every journal): a run reaching the database through another hard
// link in the same folder finds it there.
[[nodiscard]] std::string fixedJournalName(const platform::FileInfo& info);
[[nodiscard]] std::string fixedJournalPath(const std::string& folder,
                                           const platform::FileInfo& info);
// Whether a name in the database's folder is one a journal of the database can have.
[[nodiscard]] bool isJournalName(const std::string& name, const platform::FileInfo& info);

// Whether the journal file that a marker names is the one it names, unchanged by anyone but its
// maker: a regular file of that identity (the same index, and birth time where both are known), of
// that size, and writable by its owner alone (no write bit for the group or the rest, and so no
// access-list entry that grants write). No one can give another file that identity, and its maker
// wrote it before a writer of the database marked it.
[[nodiscard]] bool markedJournalTrusted(const platform::Owner& journal,
                                        const platform::FileInfo& info, const SaveMarker& m);

// Whether a journal at the fixed name, which no marker vouches for, can only have been made by a
// save of someone who may write the database: one name, writable by its owner alone, not renamed,
// linked or given away since its last byte was written (its change time is its modification
// time: a file made for another purpose and linked there later fails), and its owner is root, the
// database's owner or this run's user, or the database's bits let everyone write it, or they let
// its group write it and the journal has that group from a member, or from a folder of that group
// that gives every new file its group and that no one outside the group may write into (no write
// bit for the rest, and no access list naming others). Never anything but a regular file. Where
// the system does not tell owners (Windows), the folder's access list has decided who may write
// beside the database.
[[nodiscard]] bool legacyJournalTrusted(const platform::Owner& journal,
                                        const platform::Owner& database,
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
