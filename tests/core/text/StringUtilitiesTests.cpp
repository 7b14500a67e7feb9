/*
 * Covers the general string helpers: ASCII case mapping and comparison, prefix and suffix tests,
 * joining, trimming, replacing, splitting and hex decoding. Case folding touches only ASCII
 * letters, and the results here do not depend on a locale. The comparison, prefix and
 * concatenation tests also pass null, which acts as an empty string. Trimming and in-place
 * replacement keep the label of the string they are given, while concatenation and splitting
 * produce strings with the string label.
 */
#include "core/text/StringUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace orrery::string_utilities_tests {
namespace {

// Sources get this label so that a result with the default label would be noticed.
constexpr AllocationLabel kOtherLabel = kLabelStoredObjects;

// All 256 byte values are tried, so bytes above 0x7F are shown to pass unchanged. Upper and lower
// case lie 32 apart: 'A' is 65 and 'a' is 97.
TEST(AsciiCase, MapsOnlyAsciiLetters) {
  for (int value = 0; value < 256; ++value) {
    char ch = static_cast<char>(value);
    char lower = value >= 'A' && value <= 'Z' ? static_cast<char>(value + 32) : ch;
    char upper = value >= 'a' && value <= 'z' ? static_cast<char>(value - 32) : ch;
    EXPECT_EQ(AsciiToLower(ch), lower) << value;
    EXPECT_EQ(AsciiToUpper(ch), upper) << value;
  }
}

struct CompareCase {
  const char* a;
  const char* b;
  int result;
};

TEST(CompareIgnoreCaseAscii, ReturnsDifferenceOfFirstDifferingFoldedBytes) {
  // The result is an exact difference, not just a sign. The end of a text counts as 0, so "abc"
  // against "ab" gives 'c'. Folding goes to lower case, which matters for the characters between
  // 'Z' and 'a': '[' (91) minus 'a' (97) is -6, while folding to upper case would put '[' after
  // 'A'. Byte 0xC3 counts as -61.
  const CompareCase cases[] = {
      {"abc", "ABC", 0},
      {"MiXeD", "mixed", 0},
      {"", "", 0},
      {"a", "b", -1},
      {"B", "a", 1},
      {"abc", "ab", 'c'},
      {"", "a", -'a'},
      {"[", "A", '[' - 'a'},         // '[' follows 'Z' but is no letter
      {"\xC3", "a", -61 - 'a'},      // bytes above 0x7F compare as signed characters
      {"a", "\xE9", 'a' - (-23)},
      {nullptr, "", 0},
      {"x", nullptr, 'x'},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(CompareIgnoreCaseAscii(c.a, c.b), c.result)
        << "'" << (c.a ? c.a : "(null)") << "' vs '" << (c.b ? c.b : "(null)") << "'";
  }
}

TEST(StringStartsWith, ComparesThePrefixLength) {
  EXPECT_TRUE(StringStartsWith("abcdef", "abc"));
  EXPECT_TRUE(StringStartsWith("abc", "abc"));
  EXPECT_TRUE(StringStartsWith("abc", ""));
  // A null prefix acts like an empty one, which any text starts with.
  EXPECT_TRUE(StringStartsWith("abc", nullptr));
  EXPECT_FALSE(StringStartsWith("ab", "abc"));
  EXPECT_FALSE(StringStartsWith("Abc", "abc"));
  EXPECT_FALSE(StringStartsWith("", "a"));
}

TEST(StringEndsWith, IsFalseForALongerSuffix) {
  EXPECT_TRUE(StringEndsWith("file.txt", ".txt"));
  EXPECT_TRUE(StringEndsWith("abc", ""));
  EXPECT_TRUE(StringEndsWith("abc", "abc"));
  // The suffix is longer than the text, so its starting place would lie before the first
  // character; the lengths must be compared first.
  EXPECT_FALSE(StringEndsWith("bc", "abc"));
  EXPECT_FALSE(StringEndsWith("file.txt", ".TXT"));
  EXPECT_FALSE(StringEndsWith("", "x"));
}

TEST(StringConcat, JoinsTwoCStringsIntoAStringLabeledForStrings) {
  // The joined text exceeds the 15 inline characters, so this also covers the heap case.
  LabeledString s = StringConcat("Assets/", "a-file-name-long-enough-for-the-heap");
  EXPECT_EQ(s, "Assets/a-file-name-long-enough-for-the-heap");
  EXPECT_EQ(s.Label(), kLabelString);
  EXPECT_EQ(StringConcat("ab", nullptr), "ab");
  EXPECT_EQ(StringConcat(nullptr, nullptr), "");
}

TEST(StringTrim, CutsSetCharactersFromBothEndsAndKeepsTheLabel) {
  struct TrimCase {
    const char* text;
    const char* set;
    const char* trimmed;
  };
  // The second text is a set of single characters, not a word to remove. Characters from the set
  // stay when they lie inside, as in "a-b", and an empty set trims nothing.
  const TrimCase cases[] = {
      {"  ab c \t", " \t", "ab c"},
      {"abc", " ", "abc"},
      {"   ", " ", ""},
      {"", " ", ""},
      {"xxaxx", "x", "a"},
      {"--a-b--", "-", "a-b"},
      {" a ", "", " a "},
  };
  for (const TrimCase& c : cases) {
    LabeledString source(std::string_view(c.text), kOtherLabel);
    LabeledString trimmed = StringTrim(source, c.set);
    EXPECT_EQ(trimmed, c.trimmed) << "'" << c.text << "'";
    EXPECT_EQ(trimmed.Label(), kOtherLabel);
  }
}

TEST(StringReplaceAll, ReplacesEveryOccurrenceAfterStartWithoutRescanningInsertions) {
  struct ReplaceCase {
    const char* text;
    const char* from;
    const char* to;
    size_t start;
    const char* result;
  };
  // The search resumes after the inserted text, so replacing "x" by "xyx" ends and "xx" becomes
  // "xyxxyx". Matches are taken from the left without overlap: "aaa" with "aa" to "b" gives "ba".
  // An empty pattern changes nothing, nor does a start at or past the end.
  const ReplaceCase cases[] = {
      {"aaa", "a", "aa", 0, "aaaaaa"},
      {"xx", "x", "xyx", 0, "xyxxyx"},
      {"a.b.c", ".", "/", 0, "a/b/c"},
      {"a.b.c", ".", "/", 2, "a.b/c"},
      {"a.b.c", ".", "/", 5, "a.b.c"},
      {"a.b.c", ".", "/", 99, "a.b.c"},
      {"abab", "ab", "ba", 0, "baba"},
      {"abc", "b", "", 0, "ac"},
      {"abc", "", "x", 0, "abc"},
      {"abc", "x", "y", 0, "abc"},
      {"aaaa", "aa", "b", 0, "bb"},
      {"aaa", "aa", "b", 0, "ba"},
  };
  for (const ReplaceCase& c : cases) {
    LabeledString s(std::string_view(c.text), kOtherLabel);
    StringReplaceAll(s, c.from, c.to, c.start);
    EXPECT_EQ(s, c.result) << "'" << c.text << "' '" << c.from << "' -> '" << c.to << "' from " << c.start;
    EXPECT_EQ(s.Label(), kOtherLabel);
  }
}

TEST(StringReplaceAll, AcceptsPatternsThatPointIntoTheString) {
  LabeledString s("path/to/some/long/file/name");
  // The pattern views the '/' at index 4 and the replacement views the leading "path", both inside
  // the text being edited. It grows from 27 to 42 characters, so the first change could overwrite
  // or move what the views read unless that is provided for.
  StringReplaceAll(s, s.View().substr(4, 1), s.View().substr(0, 4));
  EXPECT_EQ(s, "pathpathtopathsomepathlongpathfilepathname");
}

TEST(SplitString, GivesOnlyNonEmptyPieces) {
  struct SplitCase {
    const char* text;
    std::vector<std::string> pieces;
  };
  // Leading, trailing and doubled separators give no empty pieces, so a text of separators alone
  // gives an empty list. Positions are therefore lost: a caller cannot tell that a field was
  // blank.
  const SplitCase cases[] = {
      {",a,,b,", {"a", "b"}},
      {"a,b", {"a", "b"}},
      {"abc", {"abc"}},
      {"", {}},
      {",,,", {}},
      {"one,two-and-a-long-piece,,three", {"one", "two-and-a-long-piece", "three"}},
  };
  for (const SplitCase& c : cases) {
    std::vector<LabeledString> pieces = SplitString(c.text, ',');
    // The loop below indexes both lists, so a difference in size must end the test here.
    ASSERT_EQ(pieces.size(), c.pieces.size()) << "'" << c.text << "'";
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i], c.pieces[i]);
      EXPECT_EQ(pieces[i].Label(), kLabelString);
    }
  }
}

TEST(SplitString, ReadsOnlyTheGivenLength) {
  const char text[] = "a b c d";
  // The view ends after "a b" with no terminator there; reading on to the end of the array would
  // yield four pieces.
  std::vector<LabeledString> pieces = SplitString(std::string_view(text, 3), ' ');
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "a");
  EXPECT_EQ(pieces[1], "b");
}

TEST(HexToBytes, ReadsPairsHighDigitFirstInEitherCase) {
  uint8_t out[4] = {};
  // The count is in output bytes, so 2 reads four digits.
  EXPECT_TRUE(HexToBytes("0AfF", 2, out));
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_TRUE(HexToBytes("9a8B7c6D", 4, out));
  EXPECT_EQ(out[0], 0x9A);
  EXPECT_EQ(out[1], 0x8B);
  EXPECT_EQ(out[2], 0x7C);
  EXPECT_EQ(out[3], 0x6D);
}

TEST(HexToBytes, CountsMissingOrInvalidDigitsAsZeroAndSaysSo) {
  // The filler 0xEE differs from the expected results, so a byte that was skipped or written by
  // mistake can be seen.
  uint8_t out[3] = {0xEE, 0xEE, 0xEE};
  // Decoding goes on after a bad digit: the pairs are "1g" and "2" with nothing after it, giving
  // 0x10 and 0x20. The false result is the only sign that zeros were filled in.
  EXPECT_FALSE(HexToBytes("1g2", 2, out));
  EXPECT_EQ(out[0], 0x10);  // 'g' is no digit
  EXPECT_EQ(out[1], 0x20);  // the text ends after '2'
  EXPECT_EQ(out[2], 0xEE);  // only n bytes are written
  EXPECT_TRUE(HexToBytes("", 0, out));
}

}  // namespace
}  // namespace orrery::string_utilities_tests
