/*
 * Tests conversion between UTF-8 and UTF-16, into growing strings and into fixed buffers.
 * Ill-formed input does not stop a conversion; the broken parts become U+FFFD. The length
 * functions must agree with what the conversions produce. The buffer forms either write the whole
 * text with its terminator and return a count that includes it, or return 0 and leave an empty
 * text if there is room for one. Two tests with random input compare the buffer forms with the
 * growing ones at many capacities and watch for writes past the end.
 */
#include "core/text/UnicodeConversion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orrery::unicode_conversion_tests {
namespace {

struct WellFormedCase {
  const char* utf8;
  std::u16string_view utf16;
};

// The entries sit at the edges of the encoding: U+0080 and U+07FF are the first and last two-byte
// characters, U+0800 and U+FFFF the first and last with three bytes, and U+10FFFF is the highest
// of all. U+D7FF and U+E000 lie on either side of the surrogates.
const WellFormedCase kWellFormed[] = {
    {"", u""},
    {"plain ascii", u"plain ascii"},
    {"caf\xC3\xA9", u"caf\u00E9"},
    {"\xE2\x82\xAC 5", u"\u20AC 5"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"\xEF\xBF\xBF", u"\uFFFF"},
    {"a\xC2\x80z\xDF\xBF", u"a\u0080z\u07FF"},
    {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", u"\u0800\uD7FF\uE000"},
};

TEST(UnicodeConversion, ConvertsWellFormedTextBothWays) {
  for (const WellFormedCase& c : kWellFormed) {
    SCOPED_TRACE(c.utf8);
    WideString wide;
    Utf8ToWide(c.utf8, wide);
    EXPECT_EQ(wide, c.utf16);
    // The length function counts UTF-16 units, not characters: U+1F600 counts as 2.
    EXPECT_EQ(Utf8ToWideLength(c.utf8), c.utf16.size());
    LabeledString back;
    WideToUtf8(c.utf16, back);
    EXPECT_EQ(back, c.utf8);
    EXPECT_EQ(WideToUtf8Length(c.utf16), std::string_view(c.utf8).size());
  }
}

TEST(UnicodeConversion, ReplacesEachIllFormedUtf8SubsequenceWithOneReplacementCharacter) {
  struct IllFormedCase {
    const char* utf8;
    std::u16string_view utf16;
  };
  // A replacement covers the longest run that could still begin a valid sequence. F0 9F 98 lacks
  // only its last byte and gives one U+FFFD. In E0 80 AF the byte 80 may not follow E0, so E0 is
  // replaced alone, and then 80 and AF are replaced in turn, three in all.
  const IllFormedCase cases[] = {
      {"\x80", u"\uFFFD"},
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                         // cut short at the end
      {"\xC3\x28", u"\uFFFD("},                      // the breaking byte is read again
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                 // overlong two-byte form
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},       // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", u"\uFFFD"},                   // one maximal subpart
      {"\xF0\x9F\x98x", u"\uFFFDx"},
      {"\xE2\x82x\xE2\x82\xAC", u"\uFFFDx\u20AC"},
  };
  for (const IllFormedCase& c : cases) {
    WideString wide;
    Utf8ToWide(c.utf8, wide);
    EXPECT_EQ(wide, c.utf16) << ::testing::PrintToString(std::string(c.utf8));
    EXPECT_EQ(Utf8ToWideLength(c.utf8), c.utf16.size());
  }
}

TEST(UnicodeConversion, ReplacesUnpairedSurrogatesWhenConvertingToUtf8) {
  struct SurrogateCase {
    std::u16string utf16;
    const char* utf8;
  };
  // A high surrogate (D800 to DBFF) pairs only with a low one right after it. In the reversed pair
  // DE00 D83D both units are therefore unpaired, and each becomes EF BF BD, the UTF-8 form of
  // U+FFFD.
  const SurrogateCase cases[] = {
      {std::u16string{u'a', char16_t(0xD800)}, "a\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDC00), u'b'}, "\xEF\xBF\xBD" "b"},
      {std::u16string{char16_t(0xD83D), u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const SurrogateCase& c : cases) {
    LabeledString utf8;
    WideToUtf8(c.utf16, utf8);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_EQ(WideToUtf8Length(c.utf16), utf8.Size());
  }
}

TEST(Utf8ToWideBuffer, WritesTextAndTerminatorAndCountsBoth) {
  char16_t buffer[8];
  // Two letters, a surrogate pair and the terminator make 5 units.
  EXPECT_EQ(Utf8ToWideBuffer("ab\xF0\x9F\x98\x80", buffer, 8), 5u);
  EXPECT_EQ(std::u16string_view(buffer), u"ab\U0001F600");
  // Empty text still needs one unit for its terminator, so a return of 1 is success and 0 remains
  // free to mean failure.
  EXPECT_EQ(Utf8ToWideBuffer("", buffer, 1), 1u);
  EXPECT_EQ(buffer[0], u'\0');
}

TEST(Utf8ToWideBuffer, FailsWithAnEmptyTextWhenTheTerminatorDoesNotFit) {
  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Four letters need five units. Only the first unit is changed on failure, so the '#' after it
  // stays.
  EXPECT_EQ(Utf8ToWideBuffer("abcd", buffer, 4), 0u);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(buffer[1], u'#');
  EXPECT_EQ(Utf8ToWideBuffer("abcd", buffer, 5), 5u);

  buffer[0] = u'#';
  // With capacity 0 there is no place even for a terminator, so the buffer must stay as it was.
  EXPECT_EQ(Utf8ToWideBuffer("abcd", buffer, 0), 0u);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(Utf8ToWideBuffer("abcd", nullptr, 16), 0u);
}

// Random bytes, mostly ill-formed, converted into every buffer size up to
// past their length: nothing may land beyond the capacity, and a conversion
// that fits must match the unbounded one.
TEST(Utf8ToWideBuffer, NeverWritesPastCapacityForArbitraryBytes) {
  // The fixed seed repeats the same sequence in each run, so the round number in a failure message
  // leads back to the input.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> byteValue(0, 255);
  std::uniform_int_distribution<int> lengthValue(0, 24);
  constexpr char16_t kGuard = 0xABCD;
  for (int round = 0; round < 300; ++round) {
    std::string bytes(static_cast<size_t>(lengthValue(random)), '\0');
    for (char& ch : bytes) ch = static_cast<char>(byteValue(random));
    WideString expected;
    Utf8ToWide(bytes, expected);
    // The range runs from no space at all to two units more than the text needs with its
    // terminator left out, so both sides of the limit are tried.
    for (size_t capacity = 0; capacity <= expected.size() + 2; ++capacity) {
      // Eight guard units follow the stated capacity. They also keep data() non-null at capacity
      // 0, so that case is not confused with a null buffer.
      std::vector<char16_t> buffer(capacity + 8, kGuard);
      size_t written = Utf8ToWideBuffer(bytes, buffer.data(), capacity);
      for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kGuard) << "round " << round;
      // The comparison is strict because the terminator needs a unit too: a capacity equal to the
      // text's length must fail.
      if (capacity > expected.size()) {
        ASSERT_EQ(written, expected.size() + 1);
        // The length is passed explicitly because random bytes can include zero, which would end a
        // view made from the pointer alone.
        ASSERT_EQ(WideStringView(buffer.data(), expected.size()), expected);
        ASSERT_EQ(buffer[expected.size()], u'\0');
      } else {
        ASSERT_EQ(written, 0u);
        if (capacity > 0) {
          ASSERT_EQ(buffer[0], u'\0');
        }
      }
    }
  }
}

TEST(WideToUtf8Buffer, NeverWritesPastCapacityForArbitraryUnits) {
  std::mt19937 random(678);
  // Surrogates come often so that pairing and unpaired units both appear.
  std::uniform_int_distribution<int> unitValue(0xD700, 0xE0FF);
  std::uniform_int_distribution<int> lengthValue(0, 12);
  for (int round = 0; round < 300; ++round) {
    WideString units(static_cast<size_t>(lengthValue(random)), u'\0');
    for (char16_t& unit : units) unit = static_cast<char16_t>(unitValue(random));
    LabeledString expected;
    WideToUtf8(units, expected);
    for (size_t capacity = 0; capacity <= expected.Size() + 2; ++capacity) {
      std::vector<char> buffer(capacity + 8, '#');
      size_t written = WideToUtf8Buffer(units, buffer.data(), capacity);
      for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "round " << round;
      if (capacity > expected.Size()) {
        ASSERT_EQ(written, expected.Size() + 1);
        // Here the pointer alone is enough to find the end, since no unit in the range is zero and
        // so the text holds no zero byte.
        ASSERT_EQ(std::string_view(buffer.data()), expected.View());
      } else {
        ASSERT_EQ(written, 0u);
        if (capacity > 0) {
          ASSERT_EQ(buffer[0], '\0');
        }
      }
    }
  }
}

TEST(UnicodeConversion, PathFormsSwapSeparators) {
  WideString wide;
  // Only '/' is changed; the backslash already there stays, so mixed input comes out uniform. The
  // way back does the reverse.
  Utf8ToWidePath("Data/Sub\\dir/f\xC3\xA9.x", wide);
  EXPECT_EQ(wide, u"Data\\Sub\\dir\\f\u00E9.x");
  LabeledString utf8;
  WideToUtf8Path(u"C:\\Users/\u00E9\\x", utf8);
  EXPECT_EQ(utf8, "C:/Users/\xC3\xA9/x");
}

TEST(UnicodeConversion, EmptyInputEmptiesTheOutputAndKeepsItsLabel) {
  WideString wide = u"old";
  Utf8ToWide("", wide);
  EXPECT_TRUE(wide.empty());
  // The output starts with old text on the heap and a label that is not the default, so leftovers
  // or a reset label would show.
  LabeledString utf8(std::string_view("old text that is long enough"), kLabelStoredObjects);
  WideToUtf8(u"", utf8);
  EXPECT_TRUE(utf8.Empty());
  // The conversion replaces the content rather than appending, and the label lasts through both
  // calls.
  WideToUtf8(u"new", utf8);
  EXPECT_EQ(utf8, "new");
  EXPECT_EQ(utf8.Label(), kLabelStoredObjects);
}

}  // namespace
}  // namespace orrery::unicode_conversion_tests
