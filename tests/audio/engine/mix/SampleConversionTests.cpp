/*
 * Checks sample conversion between integer PCM and float, in both directions and at four integer
 * widths. Encode and Decode build and read the packed bytes independently of the converter, so an
 * error in its byte order or sign handling can't cancel itself out. Parameterized tests cover full
 * scale and clipping at each width, and the 16-bit path is also run over its whole range. The
 * remaining tests cover gain and refused arguments.
 */
#include "audio/engine/mix/SampleConversion.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/engine/mix/SampleFormat.h"

namespace orrery::sample_conversion_tests {
namespace {

struct WidthCase {
  const char* name;
  int32_t format;
  int64_t minimum;
  int64_t maximum;
};

// Stores an integer in a PCM format's bytes (little-endian).
std::vector<uint8_t> Encode(int32_t format, const std::vector<int64_t>& values) {
  const uint32_t width = SampleFormatBits(format) / 8;
  std::vector<uint8_t> bytes(values.size() * width);
  for (size_t i = 0; i < values.size(); ++i) {
    // Takes the low byte first; for 16 bits, -32768 becomes 00 80. Bits above the width are
    // dropped, so values must fit the format.
    for (uint32_t b = 0; b < width; ++b) bytes[i * width + b] = static_cast<uint8_t>(values[i] >> (8 * b));
  }
  return bytes;
}

int64_t Decode(int32_t format, const uint8_t* at) {
  const uint32_t width = SampleFormatBits(format) / 8;
  uint64_t raw = 0;
  for (uint32_t b = 0; b < width; ++b) raw |= static_cast<uint64_t>(at[b]) << (8 * b);
  // Moves the format's sign bit up to bit 63, so the signed shift back fills the upper bits with
  // it. For 24 bits the shift is 40, and raw 0x800000 becomes -8388608.
  const int shift = 64 - static_cast<int>(width * 8);
  return static_cast<int64_t>(raw << shift) >> shift;
}

class PcmWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(PcmWidth, FullScaleMapsIntoUnitRangeAndBack) {
  const WidthCase& c = GetParam();
  // Both ends, silence and one value inside each half; for 8 bits these are -128, 127, 0, -64 and
  // 42.
  const std::vector<int64_t> values = {c.minimum, c.maximum, 0, c.minimum / 2, c.maximum / 3};
  const std::vector<uint8_t> in = Encode(c.format, values);
  std::vector<float> floats(values.size());
  ASSERT_EQ(ConvertSamples(floats.data(), in.data(), kSampleFormatFloat, c.format, 5, 1, 1, 1.0f), kAudioOk);
  EXPECT_FLOAT_EQ(floats[0], -1.0f);
  EXPECT_LE(floats[1], 1.0f);
  // The 8-bit maximum sets this bound: 127 / 128 is about 0.992. The 32-bit maximum rounds to
  // exactly 1.0 as a float, which is why the upper check allows equality.
  EXPECT_GT(floats[1], 0.99f);
  EXPECT_EQ(floats[2], 0.0f);
  std::vector<uint8_t> back(in.size());
  ASSERT_EQ(ConvertSamples(back.data(), floats.data(), c.format, kSampleFormatFloat, 5, 1, 1, 1.0f), kAudioOk);
  const uint32_t width = SampleFormatBits(c.format) / 8;
  for (size_t i = 0; i < values.size(); ++i) {
    // 32-bit integers pass through a float's 24-bit mantissa.
    const int64_t tolerance = c.format == kSampleFormatPcm32 ? 256 : 0;
    EXPECT_NEAR(static_cast<double>(Decode(c.format, back.data() + i * width)), static_cast<double>(values[i]),
                static_cast<double>(tolerance))
        << i;
  }
}

// NaN needs its own case because it compares false with both limits, so clamping alone would not
// settle it; the expected result is silence.
TEST_P(PcmWidth, FloatOutsideTheRangeAndNaNAreClipped) {
  const WidthCase& c = GetParam();
  const float in[] = {2.0f, -7.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), 1.0f};
  std::vector<uint8_t> out(sizeof(in) / sizeof(in[0]) * SampleFormatBits(c.format) / 8);
  ASSERT_EQ(ConvertSamples(out.data(), in, c.format, kSampleFormatFloat, 6, 1, 1, 1.0f), kAudioOk);
  const uint32_t width = SampleFormatBits(c.format) / 8;
  EXPECT_EQ(Decode(c.format, out.data() + 0 * width), c.maximum);
  EXPECT_EQ(Decode(c.format, out.data() + 1 * width), c.minimum);
  EXPECT_EQ(Decode(c.format, out.data() + 2 * width), 0);
  EXPECT_EQ(Decode(c.format, out.data() + 3 * width), c.maximum);
  EXPECT_EQ(Decode(c.format, out.data() + 4 * width), c.minimum);
  // The range is asymmetric: 1.0 scales to 128 for 8 bits, one above the maximum, so even an
  // in-range input has to be clipped.
  EXPECT_EQ(Decode(c.format, out.data() + 5 * width), c.maximum);
}

INSTANTIATE_TEST_SUITE_P(EveryIntegerWidth, PcmWidth,
                         ::testing::Values(WidthCase{"Pcm8", kSampleFormatPcm8, -128, 127},
                                         WidthCase{"Pcm16", kSampleFormatPcm16, -32768, 32767},
                                         WidthCase{"Pcm24", kSampleFormatPcm24, -8388608, 8388607},
                                         WidthCase{"Pcm32", kSampleFormatPcm32, INT32_MIN, INT32_MAX}),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

TEST(SampleConversion, EverySixteenBitValueSurvivesARoundTrip) {
  std::vector<int16_t> all(65536);
  // Runs from -32768 to 32767, so each bit pattern appears once.
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
  std::vector<float> floats(all.size());
  std::vector<int16_t> back(all.size());
  ASSERT_EQ(ConvertSamples(floats.data(), all.data(), kSampleFormatFloat, kSampleFormatPcm16, 65536, 1, 1, 1.0f),
            kAudioOk);
  ASSERT_EQ(ConvertSamples(back.data(), floats.data(), kSampleFormatPcm16, kSampleFormatFloat, 65536, 1, 1, 1.0f),
            kAudioOk);
  EXPECT_EQ(std::memcmp(all.data(), back.data(), all.size() * sizeof(int16_t)), 0);
}

// Float to 16-bit rounds to nearest with ties to even, as nearbyint does,
// for every value the conversion meets: each quarter step of the whole
// range, the ties between neighbours, the ends and what lies beyond them.
TEST(SampleConversion, FloatTo16BitRoundsHalfwayValuesToEven) {
  std::vector<float> in;
  // Scaled by 32768, each input is q / 4, so q = 2 gives the tie 0.5, which rounds to 0, and q = 6
  // gives 1.5, which rounds to 2. The extra 8 steps reach two whole sample values past each end.
  // Every q fits a float's mantissa and the divisor is a power of two, so the inputs are exact.
  for (int32_t q = -4 * 32768 - 8; q <= 4 * 32768 + 8; ++q) in.push_back(static_cast<float>(q) / (4.0f * 32768.0f));
  in.push_back(std::numeric_limits<float>::quiet_NaN());
  in.push_back(std::numeric_limits<float>::infinity());
  in.push_back(-std::numeric_limits<float>::infinity());
  std::vector<int16_t> out(in.size());
  ASSERT_EQ(ConvertSamples(out.data(), in.data(), kSampleFormatPcm16, kSampleFormatFloat,
                           static_cast<uint32_t>(in.size()), 1, 1, 1.0f),
            kAudioOk);
  for (size_t i = 0; i < in.size(); ++i) {
    const double x = in[i];
    // NaN is handled first because converting it to an integer is undefined. The product is exact
    // in double, and nearbyint rounds ties to even in the default rounding mode.
    double want = std::isnan(x) ? 0.0 : std::nearbyint(std::clamp(x, -1.0, 1.0) * 32768.0);
    // An input of 1.0 reaches 32768 here, which does not fit int16_t, so the result is clamped
    // again before the cast.
    want = std::clamp(want, -32768.0, 32767.0);
    ASSERT_EQ(out[i], static_cast<int16_t>(want)) << "input " << x;
  }
}

// Clipping has to follow the gain: 3.0 doubled is 6.0 and ends at 1.0, whereas clipping first
// would leave 2.0. The input -0.5 lands exactly on the lower limit.
TEST(SampleConversion, FloatToFloatClipsAndScalesByGain) {
  const float in[] = {0.25f, -0.5f, 3.0f};
  float out[3] = {};
  ASSERT_EQ(ConvertSamples(out, in, kSampleFormatFloat, kSampleFormatFloat, 3, 1, 1, 2.0f), kAudioOk);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
}

// The first three calls fail on a format, as source or destination, and give unsupported. The last
// two use valid formats but a null destination or unequal values before the gain, and give invalid
// argument.
TEST(SampleConversion, BlockFormatsAndBadArgumentsAreRefused) {
  float out[4] = {};
  const uint8_t in[36] = {};
  EXPECT_EQ(ConvertSamples(out, in, kSampleFormatFloat, kSampleFormatImaAdpcm, 4, 1, 1, 1.0f), kAudioUnsupported);
  EXPECT_EQ(ConvertSamples(out, in, 13, kSampleFormatPcm16, 4, 1, 1, 1.0f), kAudioUnsupported);
  EXPECT_EQ(ConvertSamples(out, in, kSampleFormatFloat, 0, 4, 1, 1, 1.0f), kAudioUnsupported);
  EXPECT_EQ(ConvertSamples(nullptr, in, kSampleFormatFloat, kSampleFormatPcm16, 4, 1, 1, 1.0f), kAudioInvalidArgument);
  EXPECT_EQ(ConvertSamples(out, in, kSampleFormatFloat, kSampleFormatPcm16, 4, 2, 1, 1.0f), kAudioInvalidArgument);
}

}  // namespace
}  // namespace orrery::sample_conversion_tests
