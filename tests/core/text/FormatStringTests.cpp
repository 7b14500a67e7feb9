/*
 * Exercises printf-style formatting in two forms, one that returns a labeled string and one that
 * writes into a caller's buffer. Both cut output that is too long rather than fail, and both keep
 * one place for the terminator. The tests pin the lengths at which the cut begins.
 */
#include "core/text/FormatString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orrery::format_string_tests {
namespace {

TEST(FormatString, FormatsIntoStringLabeledForStrings) {
  LabeledString s = FormatString("%s has %d items (%.2f)", "box", 7, 1.5);
  EXPECT_EQ(s, "box has 7 items (1.50)");
  EXPECT_EQ(s.Label(), kLabelString);
}

TEST(FormatString, CutsOutputLongerThanTheBufferTo10239Characters) {
  std::string argument(20000, 'w');
  LabeledString s = FormatString("<%s>", argument.c_str());
  ASSERT_EQ(s.Size(), kFormatBufferSize - 1);
  EXPECT_EQ(s.Size(), 10239u);
  EXPECT_EQ(s[0], '<');
  // The '<' takes the first of the 10239 places, so 10238 of the 20000 'w' fit and the closing '>'
  // is lost.
  EXPECT_EQ(s.View().substr(1), std::string(10238, 'w'));
}

TEST(FormatString, KeepsOutputThatExactlyFills10239Characters) {
  std::string argument(10239, 'e');
  EXPECT_EQ(FormatString("%s", argument.c_str()).View(), argument);
  // One character too many gives the same result as an exact fill, so the result alone does not
  // tell a caller that text was cut.
  std::string longer(10240, 'e');
  EXPECT_EQ(FormatString("%s", longer.c_str()).View(), argument);
}

TEST(FormatString, EmptyFormatGivesEmptyString) {
  EXPECT_TRUE(FormatString("%s", "").Empty());
}

TEST(FormatIntoBuffer, NeverWritesPastTheGivenSize) {
  char buffer[16];
  std::memset(buffer, '#', sizeof(buffer));
  // Size 8 holds seven characters and the terminator. The return value counts the characters kept,
  // not the ten that snprintf would report.
  int written = FormatIntoBufferF(buffer, 8, "%s", "0123456789");
  EXPECT_EQ(written, 7);
  EXPECT_STREQ(buffer, "0123456");
  for (size_t i = 8; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], '#') << i;
}

TEST(FormatIntoBuffer, ReturnsCharactersWrittenWhenTheyFit) {
  char buffer[32];
  EXPECT_EQ(FormatIntoBufferF(buffer, sizeof(buffer), "%d:%d", 12, 345), 6);
  EXPECT_STREQ(buffer, "12:345");
}

TEST(FormatIntoBuffer, ZeroSizeOrNoBufferWritesNothing) {
  char buffer[4] = {'#', '#', '#', '#'};
  // With size 0 not even a terminator is stored.
  EXPECT_EQ(FormatIntoBufferF(buffer, 0, "%s", "abc"), 0);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(FormatIntoBufferF(nullptr, 10, "%s", "abc"), 0);
}

}  // namespace
}  // namespace orrery::format_string_tests
