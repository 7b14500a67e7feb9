/*
 * Pins the behavior of a string that carries an allocation label and keeps short text inside the
 * object. The tests follow the capacity from the inline 15 characters through growth on the heap
 * and back after a release or a move. They also fix which label survives: construction from
 * another string takes the source's label, while assignment keeps the target's. The rest covers
 * edits at and past the end, arguments that view the string's own text, and null C strings.
 */
#include "core/text/LabeledString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orrery::labeled_string_tests {
namespace {

// Differs from the default kLabelString, so a label that was kept can be told from one that was
// reset.
constexpr AllocationLabel kOtherLabel = kLabelStoredObjects;

TEST(LabeledString, DefaultsToStringLabelAndEmptyInlineText) {
  LabeledString s;
  EXPECT_EQ(s.Label(), kLabelString);
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Capacity(), LabeledString::kInlineCapacity);
  EXPECT_STREQ(s.CStr(), "");
}

TEST(LabeledString, HoldsFifteenCharactersInlineAndMovesToHeapAtSixteen) {
  LabeledString fifteen(std::string(15, 'x'));
  EXPECT_EQ(fifteen.Capacity(), 15u);
  EXPECT_EQ(fifteen.View(), std::string(15, 'x'));

  LabeledString sixteen(std::string(16, 'y'));
  // The request is rounded up by setting its low four bits: 16 | 0xF = 31. The terminator is not
  // part of the capacity.
  EXPECT_EQ(sixteen.Capacity(), 31u);
  EXPECT_EQ(sixteen.View(), std::string(16, 'y'));
  EXPECT_EQ(sixteen.CStr()[16], '\0');

  // The sixteenth character no longer fits inline, so this append has to carry the first fifteen
  // over to new storage.
  fifteen.PushBack('z');
  EXPECT_EQ(fifteen.Capacity(), 31u);
  // Appended in place: GCC 12 takes the copy out of a temporary's short
  // buffer that `+` makes for an over-read.
  std::string grown(15, 'x');
  grown += 'z';
  EXPECT_EQ(fifteen.View(), grown);
}

// Each step reserves `request` in the string left by the previous step.
TEST(LabeledString, GrowsToRequestWithLowBitsSetOrByHalfWhenThatIsMore) {
  struct Step {
    size_t request;
    size_t capacity;
  };
  const Step steps[] = {
      {10, 15},     // fits inline
      {16, 31},     // 16 | 0xF
      {20, 31},     // fits
      {32, 47},     // 47 / 3 = 15 is not below 31 / 2 = 15
      {48, 70},     // 63 / 3 = 21 is below 47 / 2 = 23: 47 + 23
      {71, 105},    // 79 / 3 = 26 is below 35: 70 + 35
      {106, 157},   // 111 / 3 = 37 is below 52: 105 + 52
      {1000, 1007}, // 1007 / 3 = 335 is not below 78
  };
  // One string serves all steps because the growth rule depends on the current capacity;
  // reordering the steps changes the expected numbers.
  LabeledString s;
  for (const Step& step : steps) {
    ASSERT_TRUE(s.Reserve(step.request));
    EXPECT_EQ(s.Capacity(), step.capacity) << "request " << step.request;
  }
}

TEST(LabeledString, KeepsTextAcrossGrowth) {
  LabeledString s;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    char ch = static_cast<char>('a' + i % 26);
    s.PushBack(ch);
    expected.push_back(ch);
  }
  EXPECT_EQ(s.View(), expected);
  EXPECT_EQ(s.CStr()[s.Size()], '\0');
}

TEST(LabeledString, CopiesAndSubstringsKeepTheSourceLabel) {
  // Length 5 stays inline and length 40 needs the heap, so copy and move are checked for both
  // kinds of storage.
  for (size_t length : {size_t{5}, size_t{40}}) {
    LabeledString source(std::string(length, 'q'), kOtherLabel);
    LabeledString copy(source);
    EXPECT_EQ(copy.Label(), kOtherLabel);
    EXPECT_EQ(copy, source);
    EXPECT_EQ(source.Substring(1, 3).Label(), kOtherLabel);
    LabeledString moved(std::move(copy));
    EXPECT_EQ(moved.Label(), kOtherLabel);
    EXPECT_EQ(moved, source);
  }
}

TEST(LabeledString, AssignmentKeepsTheTargetLabel) {
  LabeledString source(std::string(40, 'a'), kOtherLabel);
  LabeledString target;
  target = source;
  EXPECT_EQ(target.Label(), kLabelString);
  EXPECT_EQ(target, source);

  LabeledString movedInto;
  // Moving transfers the text but not kOtherLabel; the target goes on with the label it was built
  // with.
  movedInto = std::move(source);
  EXPECT_EQ(movedInto.Label(), kLabelString);
  EXPECT_EQ(movedInto.View(), std::string(40, 'a'));
}

TEST(LabeledString, ReleaseStorageReturnsToEmptyInlineState) {
  LabeledString s(std::string(100, 'h'));
  ASSERT_GT(s.Capacity(), 15u);
  s.ReleaseStorage();
  EXPECT_EQ(s.Capacity(), 15u);
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_STREQ(s.CStr(), "");
  // A released string is still usable: the append starts again from the inline state.
  s.Append("again");
  EXPECT_EQ(s, "again");
}

TEST(LabeledString, MovedFromStringIsEmptyAndInline) {
  LabeledString source(std::string(50, 'm'));
  LabeledString target(std::move(source));
  EXPECT_EQ(source.Size(), 0u);  // NOLINT: checking the moved-from state on purpose
  EXPECT_EQ(source.Capacity(), 15u);
  EXPECT_STREQ(source.CStr(), "");
  EXPECT_EQ(target.Size(), 50u);
}

TEST(LabeledString, AssignsAndAppendsFromItsOwnText) {
  LabeledString s("0123456789abcdefghij");
  // The argument views the 20 characters being appended to. Doubling them to 40 exceeds the
  // capacity of 31, so the source text must survive the change of storage.
  s.Append(s.View());
  EXPECT_EQ(s, "0123456789abcdefghij0123456789abcdefghij");
  // The view covers the last ten of 40 characters, so the text is copied to the front of the
  // buffer that it is read from.
  s.Assign(s.View().substr(30));
  EXPECT_EQ(s, "abcdefghij");
  LabeledString small("abc");
  // Six characters still fit inline, which tests self-append without a change of storage.
  small.Append(small.View());
  EXPECT_EQ(small, "abcabc");
}

TEST(LabeledString, InsertsErasesAndResizes) {
  LabeledString s("hello world");
  s.Insert(5, ",");
  EXPECT_EQ(s, "hello, world");
  // A position past the end counts as the end, so the text is appended.
  s.Insert(100, "!");
  EXPECT_EQ(s, "hello, world!");
  s.Erase(5, 1);
  EXPECT_EQ(s, "hello world!");
  // Without a count, everything from the position on is removed.
  s.Erase(5);
  EXPECT_EQ(s, "hello");
  // A start past the end removes nothing.
  s.Erase(10, 3);
  EXPECT_EQ(s, "hello");
  s.Resize(7);
  EXPECT_EQ(s.Size(), 7u);
  // Growing by Resize fills the new places with zero characters, which count toward the size.
  EXPECT_EQ(s[5], '\0');
  s.Resize(2);
  EXPECT_EQ(s, "he");
}

TEST(LabeledString, NullCStringIsEmpty) {
  // The cast gives the null pointer a type, so the C string overload is chosen here and in the
  // assignment below.
  LabeledString s(static_cast<const char*>(nullptr));
  EXPECT_TRUE(s.Empty());
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.Empty());
}

}  // namespace
}  // namespace orrery::labeled_string_tests
