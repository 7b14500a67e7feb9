/*
 * Checks conversion between UTF-8 and UTF-16 in both directions. The low-level converters move the
 * caller's source and target pointers, so the tests compare where these end up as well as the
 * result code: after a stop, the source rests on the start of the sequence that could not be
 * converted. A table drives the plain UTF-8 cases, and separate tests cover a full target,
 * unpaired surrogates and the string helpers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "objectstore/Utf16Conversion.h"

namespace orrery::utf16_conversion_tests {
namespace {

// The consumed count covers whole sequences only: 'a' followed by two bytes of a three-byte
// sequence gives 1, not 3.
struct Utf8Case {
  const char* name;
  std::vector<uint8_t> input;
  bool lenient;
  Utf16ConversionResult result;
  std::u16string output;
  size_t consumed;
};
// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, ConvertsOrStopsWhereItMust) {
  const Utf8Case& c = GetParam();
  // Eight units are more than any case writes, so a full target cannot be the reason for a stop
  // here.
  std::u16string buffer(8, u'\0');
  const uint8_t* source = c.input.data();
  char16_t* target = buffer.data();
  EXPECT_EQ(ConvertUtf8ToUtf16(source, c.input.data() + c.input.size(), target, buffer.data() + buffer.size(),
                               c.lenient),
            c.result);
  EXPECT_EQ(static_cast<size_t>(source - c.input.data()), c.consumed);
  EXPECT_EQ(std::u16string(buffer.data(), target), c.output);
}

// The illegal cases sit just outside the valid ranges: ED A0 80 would decode to the surrogate
// U+D800 and F4 90 80 80 to U+110000, one past the last code point. Both run with lenient set,
// which must not let them through. GoogleTest needs the case names to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16Test,
    ::testing::Values(
        Utf8Case{"Ascii", {'a', 'b'}, false, Utf16ConversionResult::kOk, u"ab", 2},
        Utf8Case{"TwoAndThreeBytes", {0xC3, 0xA9, 0xE2, 0x82, 0xAC}, false, Utf16ConversionResult::kOk, u"\u00e9\u20ac", 5},
        Utf8Case{"SurrogatePair", {0xF0, 0x9F, 0x98, 0x80}, false, Utf16ConversionResult::kOk, u"\U0001F600", 4},
        Utf8Case{"EndsInsideASequence", {'a', 0xE2, 0x82}, false, Utf16ConversionResult::kSourceExhausted, u"a", 1},
        Utf8Case{"EncodedSurrogateIsIllegal", {0xED, 0xA0, 0x80}, true, Utf16ConversionResult::kSourceIllegal, u"", 0},
        Utf8Case{"AboveTheLastCodePointIsIllegal", {0xF4, 0x90, 0x80, 0x80}, true, Utf16ConversionResult::kSourceIllegal, u"", 0},
        Utf8Case{"OverlongLeadIsIllegal", {'x', 0xC0, 0x80}, false, Utf16ConversionResult::kSourceIllegal, u"x", 1},
        Utf8Case{"StrayContinuationIsIllegal", {0x80}, true, Utf16ConversionResult::kSourceIllegal, u"", 0}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// The 'a' fills one of two units, leaving one where the surrogate pair needs two. The pair must
// not be split, so both pointers stop just after the 'a'.
TEST(Utf16Conversion, PairWithoutRoomForBothUnitsStopsAtItsLeadByte) {
  const uint8_t input[] = {'a', 0xF0, 0x9F, 0x98, 0x80};
  char16_t buffer[2];
  const uint8_t* source = input;
  char16_t* target = buffer;
  EXPECT_EQ(ConvertUtf8ToUtf16(source, input + 5, target, buffer + 2, false), Utf16ConversionResult::kTargetExhausted);
  EXPECT_EQ(source, input + 1);
  EXPECT_EQ(target, buffer + 1);
}

// Lenient mode writes U+DC00 as ED B0 80, four bytes in all with the 'a'. Strict mode stops in
// front of the surrogate.
TEST(Utf16Conversion, LenientUtf16EncodesAnUnpairedLowSurrogateAsThreeBytes) {
  const std::u16string input = u"a\xDC00";
  uint8_t buffer[8];
  const char16_t* source = input.data();
  uint8_t* target = buffer;
  EXPECT_EQ(ConvertUtf16ToUtf8(source, input.data() + input.size(), target, buffer + 8, true),
            Utf16ConversionResult::kOk);
  ASSERT_EQ(target - buffer, 4);
  EXPECT_EQ(buffer[1], 0xED);
  EXPECT_EQ(buffer[2], 0xB0);
  EXPECT_EQ(buffer[3], 0x80);
  // The first conversion moved both pointers, so they go back to the start before the strict run.
  source = input.data();
  target = buffer;
  EXPECT_EQ(ConvertUtf16ToUtf8(source, input.data() + input.size(), target, buffer + 8, false),
            Utf16ConversionResult::kSourceIllegal);
  EXPECT_EQ(source, input.data() + 1);
}

// Even in strict mode, a high surrogate with nothing after it is neither illegal nor reported as
// exhausted input. U+D83D becomes the three bytes ED A0 BD.
TEST(Utf16Conversion, HighSurrogateEndingTheInputIsEncodedByItself) {
  const std::u16string input = u"\xD83D";
  uint8_t buffer[4];
  const char16_t* source = input.data();
  uint8_t* target = buffer;
  EXPECT_EQ(ConvertUtf16ToUtf8(source, input.data() + 1, target, buffer + 4, false), Utf16ConversionResult::kOk);
  EXPECT_EQ(target - buffer, 3);
}

TEST(Utf16Conversion, StringHelpersRoundTripAndRefuseIllegalInput) {
  WideString units;
  EXPECT_TRUE(Utf8ToUtf16Array("h\xC3\xA9llo \xF0\x9F\x98\x80", units));
  EXPECT_EQ(units, u"h\u00e9llo \U0001F600");
  LabeledString text;
  EXPECT_TRUE(Utf16ToUtf8String(units, text));
  EXPECT_EQ(text, "h\xC3\xA9llo \xF0\x9F\x98\x80");
  // The text still holds the previous result, so this shows that empty input succeeds and clears
  // it.
  EXPECT_TRUE(Utf16ToUtf8String(WideString(), text));
  EXPECT_TRUE(text.Empty());
  // An illegal byte discards everything, even the valid "bad " before it, whereas the truncated
  // input below keeps its converted part.
  EXPECT_FALSE(Utf8ToUtf16Array("bad \xFF and more", units));
  EXPECT_TRUE(units.empty());
  // Input that ends inside a sequence keeps what came before it.
  EXPECT_FALSE(Utf8ToUtf16Array("ok \xE2\x82", units));
  EXPECT_EQ(units, u"ok ");
  char16_t buffer[4];
  // Starts at a value other than 0, so the check below proves that the count is written on failure
  // too.
  size_t count = 9;
  EXPECT_FALSE(Utf8ToUtf16Buffer("\xED\xA0\x80", 3, buffer, count));
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace orrery::utf16_conversion_tests
