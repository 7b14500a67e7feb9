/*
 * Checks the arithmetic that turns sample counts into byte counts and back for each format code,
 * along with block and guard sizes. A table drives the four plain functions, which give 0 for an
 * unknown code. Separate tests cover the variants that return a result code, counts that need 64
 * bits, and conversion between milliseconds and samples.
 */
#include "audio/engine/mix/SampleFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace orrery::sample_format_tests {
namespace {

// The two directions have their own inputs because rounding keeps them from being inverses: 29
// samples of format 8 need 32 bytes, while 48 bytes hold 84 samples.
struct FormatCase {
  const char* name;
  int32_t format;
  uint64_t samples;
  uint32_t channels;
  uint64_t bytes;       // BytesForSamples(format, samples, channels)
  uint64_t backBytes;   // the byte count given to SamplesForBytes
  uint64_t backSamples; // SamplesForBytes(format, backBytes, channels)
  uint32_t block;       // BlockBytes(format, channels)
  uint32_t guard;       // GuardBytes(format, channels)
};

class SampleFormatArithmetic : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SampleFormatArithmetic, SizesFollowTheFormat) {
  const FormatCase& c = GetParam();
  // Block formats round up to whole blocks: format 8 packs 28 samples into 16 bytes, so a 29th
  // sample costs a second block.
  EXPECT_EQ(BytesForSamples(c.format, c.samples, c.channels), c.bytes);
  // A partial PCM frame is dropped: 10 bytes of 16-bit stereo, at 4 bytes a frame, give 2 samples.
  EXPECT_EQ(SamplesForBytes(c.format, c.backBytes, c.channels), c.backSamples);
  EXPECT_EQ(BlockBytes(c.format, c.channels), c.block);
  // In the table the guard is four blocks for PCM, float and codes 10 to 12, but a single block
  // for codes 6 to 9.
  EXPECT_EQ(GuardBytes(c.format, c.channels), c.guard);
}

// Every code 0-12 and the first that is not a format.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, SampleFormatArithmetic,
    ::testing::Values(FormatCase{"None", 0, 100, 2, 0, 100, 0, 0, 0},
                    FormatCase{"Pcm8Stereo", 1, 10, 2, 20, 20, 10, 2, 8},
                    FormatCase{"Pcm16OddBytes", 2, 3, 2, 12, 10, 2, 4, 16},
                    FormatCase{"Pcm24Stereo", 3, 5, 2, 30, 30, 5, 6, 24},
                    FormatCase{"Pcm32Mono", 4, 7, 1, 28, 28, 7, 4, 16},
                    FormatCase{"FloatSix", 5, 4, 6, 96, 96, 4, 24, 96},
                    FormatCase{"Adpcm4TwoFramesPerChannel", 6, 15, 2, 32, 32, 28, 16, 16},
                    FormatCase{"ImaOneSampleWholeBlock", 7, 1, 1, 36, 72, 128, 36, 36},
                    FormatCase{"AdpcmExactFrame", 8, 28, 1, 16, 16, 28, 16, 16},
                    FormatCase{"AdpcmOneOver", 8, 29, 1, 32, 48, 84, 16, 16},
                    FormatCase{"AdpcmSecondStereo", 9, 56, 2, 64, 64, 56, 32, 32},
                    FormatCase{"CompressedIgnoresChannels", 10, 1000, 6, 1000, 1000, 1000, 1, 4},
                    FormatCase{"CompressedBIgnoresChannels", 11, 77, 2, 77, 77, 77, 1, 4},
                    FormatCase{"CompressedCIgnoresChannels", 12, 5, 8, 5, 5, 5, 1, 4},
                    FormatCase{"ThirteenIsNoFormat", 13, 100, 2, 0, 100, 0, 0, 0}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(SampleFormatArithmetic, SizingAnUnknownCodeGivesUnsupported) {
  // The marker value shows that a refused call leaves the output untouched.
  uint64_t out = 99;
  EXPECT_EQ(SizeBytesForSamples(13, 10, 2, &out), kAudioUnsupported);
  EXPECT_EQ(SizeSamplesForBytes(13, 10, 2, &out), kAudioUnsupported);
  EXPECT_EQ(SizeBytesForSamples(-1, 10, 2, &out), kAudioUnsupported);
  EXPECT_EQ(out, 99u);
  EXPECT_EQ(SizeBytesForSamples(12, 10, 2, &out), kAudioOk);
  EXPECT_EQ(out, 10u);
  EXPECT_EQ(SizeBytesForSamples(2, 10, 2, nullptr), kAudioInvalidArgument);
}

TEST(SampleFormatArithmetic, LargeCountsDoNotOverflow) {
  // 3 billion float samples of 8 channels: the product needs 64 bits.
  EXPECT_EQ(BytesForSamples(5, 3000000000ull, 8), 96000000000ull);
  // The odd byte is dropped: 4294967295 / 2 gives 2147483647.
  EXPECT_EQ(SamplesForBytes(2, 0xFFFFFFFFull, 1), 0x7FFFFFFFull);
}

// One millisecond at 44100 Hz is 44.1 samples and gives 44, and a zero rate gives 0. The last
// check allows 4 because floats near 44.7 million are 4 apart.
TEST(SampleFormatArithmetic, MillisecondsAndSamplesConvertThroughFloat) {
  EXPECT_EQ(MillisecondsToSamples(1000, 44100.0f), 44100u);
  EXPECT_EQ(MillisecondsToSamples(1, 44100.0f), 44u);
  EXPECT_EQ(SamplesToMilliseconds(22050, 44100.0f), 500u);
  EXPECT_EQ(SamplesToMilliseconds(100, 0.0f), 0u);
  // A count with the top bit set is unsigned.
  EXPECT_NEAR(static_cast<double>(SamplesToMilliseconds(0x80000000u, 48000.0f)), 44739242.0, 4.0);
}

}  // namespace
}  // namespace orrery::sample_format_tests
