// Who may have written a journal, told from its owner, the database's and the folder's.
#include "store/journal.h"

#include <gtest/gtest.h>

namespace {

using platform::Owner;

constexpr uint32_t kRunner = 4711;
constexpr uint32_t kDbOwner = 4712;
constexpr uint32_t kDbGroup = 4713;
constexpr uint32_t kStranger = 4714;

Owner owned(uint32_t user, uint32_t group, uint32_t mode, bool regular = true) {
  return {true, regular, user, group, mode, 1};
}

TEST(Journal, IsTrustedOnlyFromSomeoneWhoMayWriteTheDatabase) {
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
      {"a group member's", owned(kStranger, kDbGroup, 0664), 0664, owned(0, 0, 0755), true},
      {"a group member's, the group not writing", owned(kStranger, kDbGroup, 0644), 0644,
       owned(0, 0, 0755), false},
      {"one whose group a folder that all may write gave", owned(kStranger, kDbGroup, 0664), 0664,
       owned(0, kDbGroup, 03777), false},
      {"one whose group a folder of the group gave", owned(kStranger, kDbGroup, 0664), 0664,
       owned(kDbOwner, kDbGroup, 02775), true},
      {"one whose group a folder of the group gave, the group not writing",
       owned(kStranger, kDbGroup, 0644), 0644, owned(kDbOwner, kDbGroup, 02775), false},
      {"one of another group", owned(kStranger, kStranger, 0664), 0664, owned(0, 0, 0755), false},
      {"a FIFO of the owner's", owned(kDbOwner, kDbOwner, 0644, false), 0644, owned(0, 0, 0755),
       false},
      {"one on a system that tells no owners", Owner{false, true, 0, 0, 0, 1}, 0644, Owner{}, true},
  };
  for (const auto& c : cases) {
    const Owner db = c.journal.known ? owned(kDbOwner, kDbGroup, c.dbMode) : Owner{false, true};
    EXPECT_EQ(journalTrusted(c.journal, db, c.folder, kRunner), c.trusted) << c.what;
  }
}

}  // namespace
