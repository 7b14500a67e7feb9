/*
 * Checks the conversions between numbers and text, and the packing of version strings into one
 * integer. Parsing is lenient: it stops at the first character it cannot use and gives zero where
 * nothing was read, while IsNumberText is the strict test that must match the whole text. In the
 * other direction, FloatToString uses a format from the caller but replaces one that does not suit
 * a single double. Most tests are tables run through one loop, with the input printed on failure.
 */
#include "core/text/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace orrery::number_text_tests {
namespace {

TEST(StringToInt, ReadsDecimalLikeStrtolHeldToThirtyTwoBits) {
  struct IntCase {
    const char* text;
    int32_t value;
  };
  // Leading blanks and a sign are accepted, and reading stops at the first character that is no
  // decimal digit, so "0x10" gives 0. Values beyond 32 bits stick at the nearest limit instead of
  // wrapping: 2147483648 gives 2147483647. Null reads as 0.
  const IntCase cases[] = {
      {"42", 42},
      {"  -17x", -17},
      {"+5", 5},
      {"12.7", 12},
      {"0x10", 0},
      {"abc", 0},
      {"", 0},
      {nullptr, 0},
      {"2147483647", std::numeric_limits<int32_t>::max()},
      {"2147483648", std::numeric_limits<int32_t>::max()},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"-2147483649", std::numeric_limits<int32_t>::min()},
      {"99999999999999999999999", std::numeric_limits<int32_t>::max()},
  };
  for (const IntCase& c : cases) {
    // Streaming a null char pointer is not allowed, hence the substitute text.
    EXPECT_EQ(StringToInt(c.text), c.value) << (c.text ? c.text : "(null)");
  }
}

TEST(IsNumberText, AcceptsSignDigitsAndOneDecimalMark) {
  struct NumberCase {
    const char* text;
    bool number;
  };
  // A text passes with an optional leading sign, at least one digit, and at most one mark, which
  // may be '.' or ','. The digit may stand on either side of the mark, so ".5" and "5." both pass.
  // Blanks and exponents are refused.
  const NumberCase cases[] = {
      {"-1,5", true},  {"1-", false},  {"+", false},    {".", false},    {"", false},
      {"123", true},   {"+1.5", true}, {".5", true},    {"5.", true},    {",5", true},
      {"1.2.3", false}, {"1.2,3", false}, {"1 ", false}, {" 1", false},  {"--1", false},
      {"1e5", false},  {"-,", false},  {"0", true},     {"1+", false},   {"-.5", true},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(IsNumberText(c.text), c.number) << "'" << c.text << "'";
  }
}

TEST(ParseFloatText, ReadsSignDigitsAndFractionAndCountsWhatItRead) {
  struct FloatCase {
    const char* text;
    float value;
    size_t consumed;
  };
  // The count includes a sign even when no number follows, so "-abc" gives 1. A '.' counts only
  // next to a digit: "5." gives 2, but "+.x" gives 1 and "." gives 0.
  const FloatCase cases[] = {
      {"1.5", 1.5f, 3},
      {"-2.25xyz", -2.25f, 5},
      {"+3", 3.0f, 2},
      {"12", 12.0f, 2},
      {"0.1", 0.1f, 3},
      {"123.456", 123.456f, 7},
      {".25", 0.25f, 3},
      {"5.", 5.0f, 2},
      {"1e5", 1.0f, 1},    // no exponent
      {"1,5", 1.0f, 1},    // no ',' mark
      {"", 0.0f, 0},
      {"-", 0.0f, 1},
      {"abc", 0.0f, 0},
      {"-abc", 0.0f, 1},
      {".", 0.0f, 0},
      {"+.x", 0.0f, 1},
  };
  for (const FloatCase& c : cases) {
    // No case consumes 99 characters, so a count that was never stored shows up as a failure.
    size_t consumed = 99;
    EXPECT_FLOAT_EQ(ParseFloatText(c.text, &consumed), c.value) << "'" << c.text << "'";
    EXPECT_EQ(consumed, c.consumed) << "'" << c.text << "'";
  }
}

TEST(ParseFloatText, KeepsTheSignOfNegativeZeroAndWorksWithoutCount) {
  // Negative zero compares equal to zero, so only the sign bit shows that the '-' was kept.
  EXPECT_TRUE(std::signbit(ParseFloatText("-0")));
  EXPECT_FLOAT_EQ(ParseFloatText("7.75"), 7.75f);
  // Sixty nines are near 1e60, far above the largest float at about 3.4e38, so the result is
  // infinity.
  EXPECT_TRUE(std::isinf(ParseFloatText(std::string(60, '9'))));
}

TEST(ParseVersionToBcd, PacksMajorMinorPatchStageAndBuild) {
  struct VersionCase {
    const char* text;
    uint32_t packed;
  };
  // From the top, the hex digits are two for major, one for minor, one for patch, one for the
  // stage and three for the build, so 12.1.0b3 gives 12 1 0 6 003. The stage codes are 2 for d, 4
  // for a, 6 for b and 8 for f, R or no stage. Build digits are stored as decimal digits: a12 ends
  // in 4012.
  const VersionCase cases[] = {
      {"", 0},
      {"4.0.0", 0x04008000},
      {"12.1.0b3", 0x12106003},
      {"3.5.6f4", 0x03568004},
      {"5", 0x05008000},
      {"5.6", 0x05608000},
      {"5.6a1", 0x05604001},
      {"1.2.3a12", 0x01234012},
      {"1.2.3d123", 0x01232123},
      {"1.2.3f1234", 0x01238123},  // at most three build digits
      {"1.2.3R", 0x01238000},
      {"1.2.3D", 0x01232000},
      {"1.2.3x1", 0x01230001},     // an unknown stage letter has code 0
      {"1.2.", 0x01200000},        // the '.' with nothing after it is the stage
      {"x.y.z", 0x00008000},       // no digit where one belongs counts as 0
  };
  for (const VersionCase& c : cases) {
    EXPECT_EQ(ParseVersionToBcd(c.text), c.packed) << "'" << c.text << "'";
  }
}

// Plain integer comparison orders versions because the major number is on top and the stage codes
// rise from d through a and b to f. A missing stage counts as final with build 0, so "1.0.0" sorts
// after "1.0.0b2" and before "1.0.0f1".
TEST(ParseVersionToBcd, PackedValuesOrderLikeTheVersions) {
  const char* ascending[] = {"0.9.9",  "1.0.0d1", "1.0.0a2", "1.0.0b1", "1.0.0b2",
                             "1.0.0", "1.0.0f1", "1.0.1a1", "1.1.0",   "10.0.0"};
  for (size_t i = 1; i < std::size(ascending); ++i) {
    EXPECT_LT(ParseVersionToBcd(ascending[i - 1]), ParseVersionToBcd(ascending[i]))
        << ascending[i - 1] << " < " << ascending[i];
  }
}

TEST(IntToString, FormatsDecimal) {
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(42), "42");
  // The smallest value has no positive counterpart in 32 bits, so negating it before formatting
  // would overflow.
  EXPECT_EQ(IntToString(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(IntToString(std::numeric_limits<int32_t>::max()), "2147483647");
  EXPECT_EQ(IntToString(7).Label(), kLabelString);
}

TEST(FloatToString, GivesFixedTextsForNanAndInfinities) {
  EXPECT_EQ(FloatToString(std::numeric_limits<double>::quiet_NaN(), "%f"), "NaN");
  LabeledString negative = FloatToString(-std::numeric_limits<double>::infinity(), "%f");
  EXPECT_EQ(negative, kNegativeInfinityText);
  EXPECT_EQ(negative.Size(), 9u);
  LabeledString positive = FloatToString(std::numeric_limits<float>::infinity(), "%f");
  EXPECT_EQ(positive, kPositiveInfinityText);
  EXPECT_EQ(positive.Size(), 8u);
}

TEST(FloatToString, FormatsWithTheCallersFormat) {
  struct FormatCase {
    double value;
    const char* format;
    const char* text;
  };
  // The format may hold literal text and "%%" around its one conversion. "%d", "%s" and "%Lf"
  // expect another argument type, "%*f" wants an extra int and "%f %f" a second double; passing
  // such formats on to printf would be undefined behavior.
  const FormatCase cases[] = {
      {1.5, "%.2f", "1.50"},
      {2.5, "value=%g!", "value=2.5!"},
      {1.0, "%10.3lf", "     1.000"},
      {0.5, "%%%.1f%%", "%0.5%"},
      {-0.25, "%+e", "-2.500000e-01"},
      // Formats that do not take exactly one double fall back to "%g".
      {3.0, "%d", "3"},
      {3.0, "%s", "3"},
      {3.0, "%f %f", "3"},
      {3.0, "%*f", "3"},
      {3.0, "%Lf", "3"},
      {3.0, "plain", "3"},
      {3.0, nullptr, "3"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FloatToString(c.value, c.format), c.text) << (c.format ? c.format : "(null)");
  }
}

TEST(FloatToString, CutsOverlongOutputToItsBuffer) {
  // With "%f" this value has 301 digits before the point and seven characters after them, 308 in
  // all, of which the first 254 are kept.
  LabeledString text = FloatToString(1e300, "%f");
  EXPECT_EQ(text.Size(), 254u);
  EXPECT_EQ(text[0], '1');
}

}  // namespace
}  // namespace orrery::number_text_tests
