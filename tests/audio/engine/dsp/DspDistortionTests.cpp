// The distortion unit on the graph: every sample equals the curve
// (1 + k) x / (1 + k |x|) with k from the level, level 0 passes, level 1
// clips within 1/K of full scale, masked channels are copied.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EffectUnitHarness.h"
#include "audio/engine/dsp/DspDistortion.h"

namespace orrery::dsp_distortion_tests {
namespace {

using testing::EffectUnitFixture;

class DistortionTest : public EffectUnitFixture {};

// Odd in x, and Curve(1, k) is 1 for every k, so k bends the curve without moving full scale. Near
// zero the slope is 1 + k.
double Curve(double x, double k) { return (1 + k) * x / (1 + k * std::fabs(x)); }

struct LevelCase {
  const char* name;
  // Goes to the unit as it stands, so a case can hold a level out of range or NaN; k is then the
  // shaping the unit must fall back to.
  float level;
  double k;
};

class DistortionLevelTest : public DistortionTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(DistortionLevelTest, EverySampleEqualsTheCurveOfItsLevel) {
  DspNode* unit = MakeUnit(kDspTypeDistortion);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, GetParam().level);
  // The sine at 1.4 and the noise at 3.0 go past full scale, so the curve is also checked where
  // |x| > 1 and its slope flattens.
  std::vector<float> in = testing::Sine(440.0, 1.4, 2000, 2);
  const std::vector<float> noise = testing::Noise(1000, 2, 3.0f, 17);
  in.insert(in.end(), noise.begin(), noise.end());
  const std::vector<float> out = Run(unit, in, 2);
  ASSERT_EQ(out.size(), in.size());
  // The tolerance has an absolute part for samples near zero and grows with the expected value:
  // 4e-6 where the curve gives 1.
  for (size_t i = 0; i < in.size(); ++i)
    ASSERT_NEAR(out[i], Curve(in[i], GetParam().k), 2e-6 * (1 + std::fabs(Curve(in[i], GetParam().k)))) << i;
}

// Below level 1, k is 2L / (1 - L): 0.25 gives 0.667, 0.5 gives 2, 0.99 gives 198. At 1 the
// quotient would divide by zero, so kDistortionMaxShaping stands in for it. The names become test
// name suffixes and must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Levels, DistortionLevelTest,
                         ::testing::Values(LevelCase{"Zero", 0.0f, 0.0},
                                           LevelCase{"Quarter", 0.25f, 2.0 * 0.25 / 0.75},
                                           LevelCase{"Half", 0.5f, 2.0},
                                           LevelCase{"NinetyNinePercent", 0.99f, 2.0 * 0.99 / (1 - 0.99)},
                                           LevelCase{"One", 1.0f, kDistortionMaxShaping},
                                           LevelCase{"AboveOneIsOne", 5.0f, kDistortionMaxShaping},
                                           LevelCase{"NotANumberIsZero", NAN, 0.0}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST_F(DistortionTest, LevelZeroPassesAndHalfMapsAHalfToThreeQuartersAndOneToOne) {
  DspNode* unit = MakeUnit(kDspTypeDistortion);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 0.0f);
  const std::vector<float> in = testing::Noise(1000, 2, 0.9f, 4);
  // Exact equality: with k = 0 the curve is x itself, so no rounding is allowed for.
  EXPECT_EQ(Run(unit, in, 2), in);
  Set(unit, 0, 0.5f);
  // Three stereo frames at k = 2: 0.5 gives 3 * 0.5 / (1 + 2 * 0.5) = 0.75, and 1 gives 3 / 3 = 1.
  const std::vector<float> out = Run(unit, {0.5f, 1.0f, -0.5f, -1.0f, 0.0f, 0.0f}, 2);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], -0.75f);
  EXPECT_FLOAT_EQ(out[3], -1.0f);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_EQ(Get(unit, 0), 0.5f);
}

TEST_F(DistortionTest, AtLevelOneInputsOfAnyMagnitudeStayWithinOneOverKOfFullScale) {
  DspNode* unit = MakeUnit(kDspTypeDistortion);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 1.0f);
  // As |x| grows, (1 + k)|x| / (1 + k|x|) tends to (1 + k) / k, which is 1 + 1/k.
  const float bound = 1.0f + 1.0f / kDistortionMaxShaping;
  const std::vector<float> in = {1e-6f, -1e-6f, 0.3f, -0.3f, 2.0f, -2.0f, 1e30f, -1e30f, INFINITY, -INFINITY};
  std::vector<float> out;
  ASSERT_EQ(ReadDirect(unit, in, &out, 2), kAudioOk);
  for (size_t i = 0; i < in.size(); ++i) {
    // A NaN fails this comparison too, which matters for the infinite inputs: put straight into
    // the formula they give infinity over infinity.
    EXPECT_LE(std::fabs(out[i]), bound) << in[i];
    EXPECT_EQ(std::signbit(out[i]), std::signbit(in[i]));
  }
  EXPECT_NEAR(out[2], 1.0f, 1e-6);  // 0.3 is already at full scale
  EXPECT_NEAR(out[8], 1.0f, 1e-6);
}

TEST_F(DistortionTest, MaskedChannelsAreCopiedAndAMaskOfNoneCopiesTheBlock) {
  DspNode* unit = MakeUnit(kDspTypeDistortion);
  ASSERT_NE(unit, nullptr);
  Set(unit, 0, 0.8f);
  ASSERT_EQ(unit->SetChannelMask(0b10), kAudioOk);
  const std::vector<float> in = testing::Noise(600, 3, 0.9f, 5);
  const std::vector<float> out = Run(unit, in, 3);
  ASSERT_EQ(out.size(), in.size());
  for (size_t f = 0; f < 600; ++f) {
    EXPECT_EQ(out[f * 3], in[f * 3]);
    EXPECT_EQ(out[f * 3 + 2], in[f * 3 + 2]);
    // Level 0.8 gives k = 1.6 / 0.2 = 8. Bit 1 of the mask is channel 1, the only one shaped.
    EXPECT_NEAR(out[f * 3 + 1], Curve(in[f * 3 + 1], 8.0), 1e-5);
  }
  ASSERT_EQ(unit->SetChannelMask(0), kAudioOk);
  EXPECT_EQ(Run(unit, in, 3), in);
}

}  // namespace
}  // namespace orrery::dsp_distortion_tests
