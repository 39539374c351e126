/*
 * Checks HString's contract one behaviour per test: zero-filled counted construction, text that
 * stops at a zero byte, clamped access, copies that keep embedded zeros, self-assignment, and case
 * folding limited to ASCII letters.
 */
#include "store/HString.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(HString, CountedConstructorIsZeroFilledWithItsLength) {
  HString s(uint32_t{3});
  EXPECT_EQ(s.length(), 3u);
  // When i == 3 the read hits the terminator, so all four bytes are checked for zero.
  for (uint32_t i = 0; i <= 3; ++i) EXPECT_EQ(s.charAt(i), 0) << i;
  EXPECT_STREQ(s.chars(), "");
  // The copy takes length 3 through assign(), so it keeps that length even though chars() reads as
  // empty.
  const HString copy(s);
  EXPECT_EQ(copy.length(), 3u);
  EXPECT_EQ(copy.charAt(3), 0);
}

TEST(HString, TextConstructorStopsAtTheFirstZeroByte) {
  EXPECT_EQ(HString("").length(), 0u);
  EXPECT_EQ(HString("").charAt(0), 0);
  // The literal has a zero after "ab", so strlen gives 2 and "cd" is dropped.
  const HString s("ab\0cd");
  EXPECT_EQ(s.length(), 2u);
  EXPECT_STREQ(s.chars(), "ab");
}

TEST(HString, AccessIsClampedToTheTerminatorAndTheLastByte) {
  HString s("abc");
  // at(3) must return the terminator's own address inside the string.
  EXPECT_EQ(&s.at(3), s.chars() + 3);
  EXPECT_EQ(s.at(3), 0);
  EXPECT_EQ(s.at(7), 'c');
  EXPECT_EQ(s.charAt(7), 'c');
  EXPECT_EQ(s.charAt(1), 'b');
  s.at(1) = 'X';
  EXPECT_STREQ(s.chars(), "aXc");
  EXPECT_EQ(s.length(), 3u);
}

TEST(HString, EmptyStringGivesTheTerminatorForEveryIndex) {
  HString empty;
  // Passing 0xffffffff shows that a length of 0 returns b[0] before len_ - 1 could wrap.
  for (uint32_t index : {0u, 1u, 5u, 0xffffffffu}) {
    EXPECT_EQ(empty.charAt(index), 0) << index;
    EXPECT_EQ(empty.at(index), 0) << index;
  }
  EXPECT_STREQ(empty.chars(), "");
}

TEST(HString, CopiesOwnTheirBytesZerosIncluded) {
  // Byte 2 is left zero, so both copies must carry an embedded zero.
  HString s(uint32_t{5});
  s.at(0) = 'a';
  s.at(1) = 'b';
  s.at(3) = 'c';
  s.at(4) = 'd';
  HString copy(s);
  // assigned starts on the heap at 16 bytes, so the assignment must free that array and move back
  // to inline storage.
  HString assigned("something longer");
  assigned = s;
  for (const HString* h : {&copy, &assigned}) {
    ASSERT_EQ(h->length(), 5u);
    EXPECT_EQ(std::memcmp(h->chars(), "ab\0cd\0", 6), 0);
    // Different addresses show that each copy owns its own bytes.
    EXPECT_NE(h->chars(), s.chars());
  }
  EXPECT_TRUE(s.equals("ab"));
  EXPECT_FALSE(s.equals("abcd"));  // the comparison ends at the zero byte, not at len
}

TEST(HString, SelfAssignmentChangesNothing) {
  HString s("keep");
  const char* before = s.chars();
  HString& alias = s;
  s = alias;
  EXPECT_STREQ(s.chars(), "keep");
  EXPECT_EQ(s.chars(), before);
}

TEST(HString, EqualityFoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Each pair differs by 0x20, as an ASCII letter pair does, but lies outside 'a' to 'z', so
  // folding must leave them unequal.
  const Case cases[] = {
      {"People", "PEOPLE", true}, {"people", "peoplE", true}, {"", "", true},
      {"abc", "abcd", false},     {"abcd", "abc", false},     {"\xe9", "\xc9", false},
      {"\xe9", "\xe9", true},     {"[", "{", false},          {"@", "`", false},
      {"a_b", "A_B", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HString(c.a).equals(c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(HString(c.a).equals(HString(c.b)), c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
