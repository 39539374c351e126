// Who may have written a journal: the marker that vouches for it, or, for a journal at the fixed
// name, its owner, the database's and the folder's.
#include "store/journal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/fixtures.h"

namespace {

using platform::Owner;

constexpr uint32_t kRunner = 4711;
constexpr uint32_t kDbOwner = 4712;
constexpr uint32_t kDbGroup = 4713;
constexpr uint32_t kStranger = 4714;

Owner owned(uint32_t user, uint32_t group, uint32_t mode, bool regular = true) {
  return {true, regular, user, group, mode, 1};
}

Owner linked(Owner o, uint64_t links) {
  o.links = links;
  return o;
}

Owner listed(Owner o) {
  o.listed = true;
  return o;
}

// Renamed, linked or given away after its last write.
Owner touchedLater(Owner o) {
  o.modified = 1000;
  o.changed = 2000;
  return o;
}

TEST(Journal, AtTheFixedNameIsTrustedOnlyFromASaveOfSomeoneWhoMayWriteTheDatabase) {
  const struct {
    const char* what;
    Owner journal;
    uint32_t dbMode;
    Owner folder;
    bool trusted;
  } cases[] = {
      {"root's", owned(0, 0, 0644), 0644, owned(0, 0, 0755), true},
      {"the owner's", owned(kDbOwner, kDbOwner, 0644), 0644, owned(0, 0, 0755), true},
      {"this run's user's", owned(kRunner, kRunner, 0644), 0644, owned(0, 0, 0755), true},
      {"a stranger's", owned(kStranger, kStranger, 0644), 0644, owned(0, 0, 0755), false},
      {"a stranger's, the database writable by all", owned(kStranger, kStranger, 0644), 0666,
       owned(0, 0, 0755), true},
      {"a group member's", owned(kStranger, kDbGroup, 0644), 0664, owned(0, 0, 0755), true},
      // A file someone else may write, or one that took its name after its last write, can hold
      // anyone's bytes, whoever owns it.
      {"the owner's, that the group may write", owned(kDbOwner, kDbGroup, 0664), 0644,
       owned(0, 0, 0755), false},
      {"the owner's, that all may write", owned(kDbOwner, kDbOwner, 0646), 0644, owned(0, 0, 0755),
       false},
      {"the owner's, with a second name", linked(owned(kDbOwner, kDbOwner, 0644), 2), 0644,
       owned(0, 0, 0755), false},
      {"the owner's, its access list naming others", listed(owned(kDbOwner, kDbOwner, 0644)), 0644,
       owned(0, 0, 0755), false},
      {"the owner's, linked there after its last write",
       touchedLater(owned(kDbOwner, kDbOwner, 0644)), 0644, owned(0, 0, 0755), false},
      {"a group member's, the group not writing", owned(kStranger, kDbGroup, 0644), 0644,
       owned(0, 0, 0755), false},
      {"one whose group a folder that all may write gave", owned(kStranger, kDbGroup, 0644), 0664,
       owned(0, kDbGroup, 03777), false},
      {"one whose group a folder of the group gave", owned(kStranger, kDbGroup, 0644), 0664,
       owned(kDbOwner, kDbGroup, 02775), true},
      {"one whose group a folder of the group gave, others let in by its access list",
       owned(kStranger, kDbGroup, 0644), 0664, listed(owned(kDbOwner, kDbGroup, 02775)), false},
      {"one whose group a folder of the group gave, the group not writing",
       owned(kStranger, kDbGroup, 0644), 0644, owned(kDbOwner, kDbGroup, 02775), false},
      {"one of another group", owned(kStranger, kStranger, 0644), 0664, owned(0, 0, 0755), false},
      {"a FIFO of the owner's", owned(kDbOwner, kDbOwner, 0644, false), 0644, owned(0, 0, 0755),
       false},
      {"one on a system that tells no owners", Owner{false, true, 0, 0, 0, 1}, 0644, Owner{}, true},
  };
  for (const auto& c : cases) {
    const Owner db = c.journal.known ? owned(kDbOwner, kDbGroup, c.dbMode) : Owner{false, true};
    EXPECT_EQ(legacyJournalTrusted(c.journal, db, c.folder, kRunner), c.trusted) << c.what;
  }
}

// A marked journal is the file the marker names, writable by its maker alone; who owns it does not
// matter, since the marker, which only a writer of the database can set, vouches for its maker.
TEST(Journal, AMarkedJournalIsTheFileTheMarkerNamesAndItsMakersAlone) {
  SaveMarker m;
  m.journalId = {7, 42};
  m.journalBirth = 1234;
  m.journalSize = 100;
  platform::FileInfo info;
  info.id = m.journalId;
  info.birth = m.journalBirth;
  info.size = m.journalSize;
  const auto with = [&info](auto change) {
    platform::FileInfo i = info;
    change(i);
    return i;
  };
  const struct {
    const char* what;
    Owner journal;
    platform::FileInfo info;
    bool trusted;
  } cases[] = {
      {"the one marked", owned(kStranger, kStranger, 0644), info, true},
      {"the one marked, with a second name", linked(owned(kStranger, kStranger, 0600), 2), info,
       true},
      {"another index", owned(kDbOwner, kDbOwner, 0644),
       with([](platform::FileInfo& i) { i.id.index = 43; }), false},
      {"another volume", owned(kDbOwner, kDbOwner, 0644),
       with([](platform::FileInfo& i) { i.id.volume = 8; }), false},
      {"the index taken over by a later file", owned(kDbOwner, kDbOwner, 0644),
       with([](platform::FileInfo& i) { i.birth = 1235; }), false},
      {"the index, where births are not told", owned(kDbOwner, kDbOwner, 0644),
       with([](platform::FileInfo& i) { i.birth = 0; }), true},
      {"grown since", owned(kDbOwner, kDbOwner, 0644),
       with([](platform::FileInfo& i) { i.size = 101; }), false},
      {"the group may write it", owned(kDbOwner, kDbGroup, 0664), info, false},
      {"all may write it", owned(kDbOwner, kDbOwner, 0646), info, false},
      {"a FIFO", owned(kDbOwner, kDbOwner, 0644, false), info, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markedJournalTrusted(c.journal, c.info, m), c.trusted) << c.what;
  }
}

// The marker comes back as written, and anything else is no marker: a cut, a changed byte, a
// count or length that runs past its end.
TEST(Journal, AMarkerReadsBackWholeOrNotAtAll) {
  SaveMarker m;
  m.journalId = {3, 99};
  m.journalBirth = 5;
  m.journalSize = 4096;
  m.journalSum = 77;
  m.oldLength = 500;
  m.oldSum = 11;
  m.newLength = 600;
  m.newSum = 12;
  m.written = {{100, 4}, {500, 100}};
  m.journalPath = "/srv/data/.tabstore-0000000000000063-0123456789abcdef.journal";
  const std::string bytes = encodeMarker(m);
  SaveMarker back;
  ASSERT_TRUE(decodeMarker(bytes, back));
  EXPECT_EQ(encodeMarker(back), bytes);
  EXPECT_EQ(back.journalPath, m.journalPath);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decodeMarker(std::string_view(bytes).substr(0, cut), back)) << cut;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    changed[i] = static_cast<char>(changed[i] ^ 0x20);
    EXPECT_FALSE(decodeMarker(changed, back)) << i;
  }
}

}  // namespace

namespace {

// A journal of a save that writes 64 bytes at offset 100 of a 1,000-byte database, as bytes.
std::string journalBytes(const fixtures::TempDir& dir, Journal& j) {
  std::string image(1000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  fixtures::writeFile(dir.file("a.db"), image);
  platform::File db, journal;
  platform::FileInfo info;
  EXPECT_EQ(platform::openForRead(dir.file("a.db").c_str(), db, info), platform::Fault::kNone);
  const std::unique_ptr<char[]> buf = chunkBuffer();
  EXPECT_TRUE(planJournal(db, info, {{100, 64}}, 1, info.size, j, buf.get()));
  EXPECT_EQ(platform::createExclusive(dir.file("j"), journal, true), platform::Fault::kNone);
  EXPECT_TRUE(writeJournal(journal, db, j, buf.get()) && journal.close());
  return fixtures::readFile(dir.file("j"));
}

bool reads(const fixtures::TempDir& dir, const std::string& bytes) {
  fixtures::writeFile(dir.file("k"), bytes);
  platform::File file;
  platform::FileInfo info;
  Journal j;
  const std::unique_ptr<char[]> buf = chunkBuffer();
  return platform::openForRead(dir.file("k").c_str(), file, info) == platform::Fault::kNone &&
         readJournal(file, info.size, j, buf.get());
}

}  // namespace

// A journal is whole only when its last checksum matches: one changed byte of the old bytes it
// holds (which no other field guards), or of the checksum itself, and it is no journal.
TEST(Journal, IsReadOnlyWhenItsLastChecksumMatches) {
  fixtures::TempDir dir;
  Journal j;
  const std::string bytes = journalBytes(dir, j);
  ASSERT_TRUE(reads(dir, bytes));
  for (size_t i = static_cast<size_t>(j.dataStart); i < bytes.size(); ++i) {
    std::string changed = bytes;
    changed[i] = static_cast<char>(changed[i] ^ 0x10);
    EXPECT_FALSE(reads(dir, changed)) << "byte " << i;
  }
}
