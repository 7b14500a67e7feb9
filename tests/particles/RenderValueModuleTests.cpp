// The records that shape how particles look (spin, size, colour, tiles) and
// the render-value pass that runs them: colour arithmetic against per-channel
// formulas, gradients through their keys and their tables, the speed ranges'
// post-load widening, the tile sheet's checks and fractions, and the order
// of the pass.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ParticleEffectTestSupport.h"
#include "ParticleTestSupport.h"
#include "StoredEffectFields.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/modules/RenderValueModules.h"
#include "particles/render/ParticleRenderValues.h"

namespace orrery::render_value_module_tests {
namespace {

using particle_test::kAllReadKinds;
using particle_test::ReadBack;
using particle_test::ReadKind;
using particle_test::ReadKindName;

KeyframeCurve MakeCurve(std::initializer_list<FloatCurveKey> keys) {
  KeyframeCurve curve(kLabelParticles);
  for (const FloatCurveKey& key : keys) curve.AddKey(key);
  return curve;
}

// The slopes default to 0, so two plain keys make a curve that eases in and out, not a straight
// line; Linear passes its own slopes for that reason.
FloatCurveKey Key(float time, float value, float inSlope = 0.0f, float outSlope = 0.0f) {
  return FloatCurveKey{time, value, inSlope, outSlope};
}

ParticleCurve MakeParticleCurve(int16_t kind, float factor, KeyframeCurve upper, KeyframeCurve lower) {
  ParticleCurve curve;
  curve.valueKind = kind;
  curve.multiplier = factor;
  curve.maxCurve = upper;
  curve.minCurve = lower;
  // Setting the curves by hand does not refresh the fast form, so it is rebuilt last, from the
  // finished fields. The result goes into the flag, as a curve that has no fast form must be
  // evaluated through its keys.
  curve.fastFormValid = curve.RebuildFastForms();
  return curve;
}

// A linear curve from a to b over [0, 1].
ParticleCurve Linear(float a, float b) {
  // With both slopes equal to b - a over a span of 1, the cubic between the keys is exactly the
  // straight line: Linear(2, 6) gives 4 at 0.5. The lower curve is a flat zero that the
  // single-curve kind does not use.
  return MakeParticleCurve(kValueCurve, 1.0f, MakeCurve({Key(0, a, b - a, b - a), Key(1, b, b - a, b - a)}),
                           MakeCurve({Key(0, 0), Key(1, 0)}));
}

ColorGradient BlackToWhite() {
  ColorGradient g;
  const GradientColorKey colors[] = {{ColorRGBA{0, 0, 0, 1}, 0.0f}, {ColorRGBA{1, 1, 1, 1}, 1.0f}};
  const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {1.0f, 1.0f}};
  g.SetKeys(colors, 2, alphas, 2);
  return g;
}

// A buffer of particles at the given ages (start lifetime 2), speeds along x
// and seeds 1000 + i, each with colour `color` and size 3.
void FillBuffer(ParticleBuffer& buffer, const std::vector<float>& ages, const std::vector<float>& speeds,
                ColorRGBA32 color = ColorRGBA32(200, 100, 50, 240)) {
  ASSERT_TRUE(buffer.Resize(static_cast<uint32_t>(ages.size())));
  for (uint32_t i = 0; i < ages.size(); ++i) {
    buffer.position[i] = Vector3(0, 0, 0);
    buffer.velocity[i] = Vector3(i < speeds.size() ? speeds[i] : 0.0f, 0, 0);
    buffer.animatedVelocity[i] = Vector3(0, 0, 0);
    buffer.rotation[i] = 0.0f;
    buffer.size[i] = 3.0f;
    buffer.color[i] = color;
    // Fixed seeds make every random draw repeatable, and the tests recompute a particle's draw
    // from the same seed.
    buffer.randomSeed[i] = 1000 + i;
    buffer.startLifetime[i] = 2.0f;
    // lifetime holds the time left and counts down, so age 0.25 of a 2 s life is stored as 1.5.
    buffer.lifetime[i] = 2.0f * (1.0f - ages[i]);
  }
}

// --- Colour arithmetic ---

TEST(ColorArithmetic, LerpNeverBorrowsAcrossChannels) {
  const uint8_t bytes[] = {0, 1, 127, 128, 254, 255};
  const int32_t weights[] = {0, 1, 128, 255, 256};
  for (uint8_t a : bytes)
    for (uint8_t b : bytes)
      for (int32_t w : weights) {
        // Neighbouring channels hold the opposite pair, so a borrow or carry
        // out of one channel would show in the next.
        const ColorRGBA32 from(a, b, a, b);
        const ColorRGBA32 to(b, a, b, a);
        const ColorRGBA32 got = LerpColor32(from, to, w);
        auto expected = [w](int x, int y) {
          // Rounding is down, also for a falling channel. From 255 to 0 at weight 1 the step is
          // -255/256, which floors to -1 and gives 254; cutting towards zero would give 255.
          return static_cast<int>(x + std::floor(static_cast<double>(w) * (y - x) / 256.0));
        };
        EXPECT_EQ(got.r, expected(a, b)) << int(a) << " " << int(b) << " w " << w;
        EXPECT_EQ(got.g, expected(b, a)) << int(a) << " " << int(b) << " w " << w;
        EXPECT_EQ(got.b, expected(a, b));
        EXPECT_EQ(got.a, expected(b, a));
      }
}

TEST(ColorArithmetic, MultiplyingByWhiteLeavesEveryColourUnchanged) {
  for (int c = 0; c < 256; ++c) {
    const ColorRGBA32 colour(static_cast<uint8_t>(c), static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c / 2),
                             static_cast<uint8_t>(c ^ 0x5A));
    // White is 255 in each channel, and a plain product shifted by 8 would darken the colour: 255
    // * 200 >> 8 is 199. The loop takes red and green through all 256 values to hold the multiply
    // to an exact identity.
    EXPECT_EQ(MultiplyColor32(ColorRGBA32::White(), colour), colour);
  }
}

TEST(ColorArithmetic, TheRandomByteIsBitsFifteenToTwentyTwoOfTheFirstDraw) {
  EXPECT_EQ(ParticleRandomWord(0xDEADBEEFu, kLifetimeColorRandom), 0x8A1ECF98u);
  // The word above, shifted right by 15 and cut to 8 bits, is 0x3D, which is 61.
  EXPECT_EQ(ParticleRandomByte(0xDEADBEEFu, kLifetimeColorRandom), 61);
}

// --- Gradients ---

TEST(GradientEvaluation, BlackToWhiteAtHalfAgeGivesWeight128OnBothPaths) {
  const ColorGradient g = BlackToWhite();
  // Half age is weight 128 of 256, so each colour channel is 128 * 255 / 256 rounded down, 127 and
  // not 128. Alpha goes from 255 to 255 and stays.
  const ColorRGBA32 half(127, 127, 127, 255);
  EXPECT_EQ(g.Evaluate(0.5f), half);
  BakedColorGradient table;
  g.Bake(table);
  EXPECT_EQ(EvaluateGradientTable(table, 0.5f), half);
  // Multiplied into a particle colour the gradient halves its channels.
  EXPECT_EQ(MultiplyColor32(half, ColorRGBA32(200, 100, 50, 240)), ColorRGBA32(100, 50, 25, 240));
}

TEST(GradientEvaluation, TheTableAgreesWithTheKeysAtEveryHundredthOfTheRange) {
  ColorGradient g;
  const GradientColorKey colors[] = {
      {ColorRGBA{1, 0, 0, 1}, 0.1f}, {ColorRGBA{0, 1, 0, 1}, 0.45f}, {ColorRGBA{0.2f, 0.3f, 1, 1}, 0.9f}};
  const GradientAlphaKey alphas[] = {{0.0f, 0.0f}, {1.0f, 0.6f}};
  g.SetKeys(colors, 3, alphas, 2);
  BakedColorGradient table;
  g.Bake(table);
  for (int i = 0; i <= 100; ++i) {
    const float t = static_cast<float>(i) / 100.0f;
    const ColorRGBA32 direct = g.Evaluate(t);
    const ColorRGBA32 tabled = EvaluateGradientTable(table, t);
    // The table blends its own entries linearly, so between keys it may
    // differ from the key path by rounding only.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(direct[c], tabled[c], 2) << "t " << t << " channel " << c;
  }
}

TEST(GradientEvaluation, KeysAllAtOneTimeEvaluateToWhiteThroughTheTable) {
  ColorGradient g;
  const GradientColorKey colors[] = {{ColorRGBA{1, 0, 0, 1}, 0.3f}, {ColorRGBA{0, 0, 1, 1}, 0.3f}};
  const GradientAlphaKey alphas[] = {{0.5f, 0.3f}, {0.2f, 0.3f}};
  g.SetKeys(colors, 2, alphas, 2);
  BakedColorGradient table;
  g.Bake(table);
  // With every key at 0.3 there is no span to blend across. The bake leaves a single entry, and
  // evaluating that table gives white, which changes nothing when multiplied into a particle's
  // colour, instead of either key's colour.
  EXPECT_EQ(table.count, 1);
  EXPECT_EQ(EvaluateGradientTable(table, 0.7f), ColorRGBA32::White());
}

// --- The colour records ---

TEST(ColorRecords, LifetimeColourTintsByAge) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.0f, 0.5f, 1.0f}, {});
  LifetimeColorModule module;
  module.gradient.valueKind = kGradientOverTime;
  module.gradient.maxGradient = BlackToWhite();
  std::vector<ColorRGBA32> colors(buffer.color.begin(), buffer.color.end());
  module.Apply(buffer, colors.data(), 0, 3);
  // Black at age 0 clears the three colour channels, and the gradient's full alpha leaves 240
  // alone.
  EXPECT_EQ(colors[0], ColorRGBA32(0, 0, 0, 240));
  EXPECT_EQ(colors[1], ColorRGBA32(100, 50, 25, 240));
  EXPECT_EQ(colors[2], ColorRGBA32(200, 100, 50, 240));
}

TEST(ColorRecords, SpeedColourTakesTheMiddleAtHalfTheRangeAndTheEndAboveIt) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.2f, 0.2f, 0.2f}, {5.0f, 10.0f, 20.0f}, ColorRGBA32(255, 255, 255, 255));
  SpeedColorModule module;
  module.gradient.valueKind = kGradientOverTime;
  module.gradient.maxGradient = BlackToWhite();
  module.speedRange = Vector2(0.0f, 10.0f);
  module.Validate();
  std::vector<ColorRGBA32> colors(buffer.color.begin(), buffer.color.end());
  module.Apply(buffer, colors.data(), 0, 3);
  // Speed 5 on the range 0 to 10 lands at 0.5 of the gradient, the 127 grey. Speed 20 would land
  // at 2 and is held at 1, so it is white like speed 10.
  EXPECT_EQ(colors[0], ColorRGBA32(127, 127, 127, 255));
  EXPECT_EQ(colors[1], ColorRGBA32::White());
  EXPECT_EQ(colors[2], ColorRGBA32::White());
}

TEST(ColorRecords, TwoColoursGiveEachParticleAFixedGrey) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.1f, 0.4f, 0.9f, 0.6f}, {}, ColorRGBA32::White());
  LifetimeColorModule module;
  module.gradient.valueKind = kGradientTwoColors;
  module.gradient.minColor = ColorRGBA32(0, 0, 0, 255);
  module.gradient.maxColor = ColorRGBA32(255, 255, 255, 255);
  std::vector<ColorRGBA32> first(buffer.color.begin(), buffer.color.end());
  module.Apply(buffer, first.data(), 0, 4);
  for (uint32_t i = 0; i < 4; ++i) {
    // The blend weight comes from the particle's seed, not its age. A byte of 61 gives 61 * 255 >>
    // 8 = 60; as the weight is at most 255 of 256, the grey reaches 254 at most.
    const int32_t r = ParticleRandomByte(buffer.randomSeed[i], kLifetimeColorRandom);
    const uint8_t grey = static_cast<uint8_t>((r * 255) >> 8);
    EXPECT_EQ(first[i], ColorRGBA32(grey, grey, grey, 255)) << i;
    // A frame later the particle is older and keeps its grey.
    buffer.lifetime[i] *= 0.5f;
  }
  // Copied from the buffer again, since a second Apply on the first array would multiply the tint
  // in twice.
  std::vector<ColorRGBA32> later(buffer.color.begin(), buffer.color.end());
  module.Apply(buffer, later.data(), 0, 4);
  EXPECT_EQ(first, later);
}

// --- Speed ranges on load, in every read kind ---

struct RangeCase {
  const char* name;
  float storedMin, storedMax;
};

class SpeedRangesOnLoad : public ::testing::TestWithParam<ReadKind> {};

TEST_P(SpeedRangesOnLoad, MeetingEndsAreWidenedAsEachRecordSays) {
  SpeedColorModule color;
  // Equal ends leave a range of zero width, and mapping a speed onto the curve divides by that
  // width.
  color.speedRange = Vector2(5.0f, 5.0f);
  SpeedColorModule colorRead;
  ReadBack(color, colorRead, GetParam());
  // ReadBack runs only the transfer, so the test calls the post-load check itself.
  colorRead.Validate();
  // Colour moves its lower end down, so speed 5 falls at the end of the gradient. The size record
  // does the same; spin moves its upper end up instead, so the same speed falls at the start of
  // its curve.
  EXPECT_FLOAT_EQ(colorRead.speedRange.x, 5.0f - kSpeedRangeWidening);
  EXPECT_FLOAT_EQ(colorRead.speedRange.y, 5.0f);

  SpeedSpinModule spin;
  spin.enabled = true;
  spin.speedRange = Vector2(5.0f, 5.0f);
  spin.curve = Linear(2.0f, 4.0f);
  SpeedSpinModule spinRead;
  ReadBack(spin, spinRead, GetParam());
  spinRead.Validate();
  EXPECT_TRUE(spinRead.enabled);
  EXPECT_FLOAT_EQ(spinRead.speedRange.x, 5.0f);
  EXPECT_FLOAT_EQ(spinRead.speedRange.y, 5.0f + kSpeedRangeWidening);
  EXPECT_TRUE(std::isfinite(RangeToScaleOffset(spinRead.speedRange.x, spinRead.speedRange.y).first));
  EXPECT_FLOAT_EQ(spinRead.curve.Evaluate(0.5f, 0.0f), 3.0f);

  SpeedSizeModule size;
  size.speedRange = Vector2(5.0f, 5.0f);
  SpeedSizeModule sizeRead;
  ReadBack(size, sizeRead, GetParam());
  sizeRead.Validate();
  EXPECT_FLOAT_EQ(sizeRead.speedRange.x, 5.0f - kSpeedRangeWidening);
  EXPECT_FLOAT_EQ(sizeRead.speedRange.y, 5.0f);
}

INSTANTIATE_TEST_SUITE_P(ReadKinds, SpeedRangesOnLoad, ::testing::ValuesIn(kAllReadKinds),
                         [](const auto& info) { return std::string(ReadKindName(info.param)); });

// --- Spin ---

TEST(Spin, WithoutTheAngularVelocityStreamTheStepsDoNothing) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.3f, 0.6f}, {1.0f, 2.0f});
  // The stream is optional and stays empty until EnableAngularVelocity is called. Both steps have
  // to look for it first, because writing to index 0 of an empty stream would go past its end.
  ASSERT_FALSE(buffer.hasAngularVelocity);
  LifetimeSpinModule lifetime;
  lifetime.curve.multiplier = 3.0f;
  SpeedSpinModule speed;
  lifetime.Step(buffer, 0, 2);
  speed.Step(buffer, 0, 2);
  EXPECT_EQ(buffer.angularVelocity.Size(), 0u);
  EXPECT_EQ(buffer.rotation[0], 0.0f);
}

TEST(Spin, AConstantSpinOfOneLeavesEveryAngularVelocityAtExactlyOne) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {});
  // Step adds to what the stream holds, so the exact 1 relies on the stream starting at 0 when it
  // is enabled.
  ASSERT_TRUE(buffer.EnableAngularVelocity());
  LifetimeSpinModule module;
  module.curve.multiplier = 1.0f;
  module.Step(buffer, 0, 6);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(buffer.angularVelocity[i], 1.0f);
}

TEST(Spin, ASpeedAboveTheRangeUsesTheCurveAtOneAndBelowItAtZero) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.5f, 0.5f, 0.5f}, {-0.0f, 5.0f, 50.0f});
  // Replaces the first speed in the list with one below the range. With the range 1 to 9, speed 5
  // maps to (5 - 1) / 8 = 0.5 and so to 4, while 0.5 and 50 are held at the ends and give 2 and 6.
  buffer.velocity[0] = Vector3(0.5f, 0, 0);
  ASSERT_TRUE(buffer.EnableAngularVelocity());
  SpeedSpinModule module;
  module.curve = Linear(2.0f, 6.0f);
  module.speedRange = Vector2(1.0f, 9.0f);
  module.Step(buffer, 0, 3);
  EXPECT_NEAR(buffer.angularVelocity[0], 2.0f, 1e-5f);
  EXPECT_NEAR(buffer.angularVelocity[1], 4.0f, 1e-5f);
  EXPECT_NEAR(buffer.angularVelocity[2], 6.0f, 1e-5f);
}

TEST(Spin, TheFastFormAndKeyframePathsAgreeAndTheBlendIsTheSameEveryFrame) {
  const ParticleCurve fast = MakeParticleCurve(kValueTwoCurves, 1.5f, MakeCurve({Key(0, 1, 0, 2), Key(1, 3)}),
                                               MakeCurve({Key(0, -1), Key(0.5f, 0.5f), Key(1, 0)}));
  ASSERT_TRUE(fast.fastFormValid);
  ParticleCurve slow = fast;
  // The curves and the factor are the same; only the flag differs, which sends the evaluation
  // through the keys instead of the fast form.
  slow.fastFormValid = false;
  ParticleBuffer a;
  FillBuffer(a, {0.05f, 0.3f, 0.5f, 0.77f, 0.99f}, {});
  ASSERT_TRUE(a.EnableAngularVelocity());
  ParticleBuffer b;
  FillBuffer(b, {0.05f, 0.3f, 0.5f, 0.77f, 0.99f}, {});
  ASSERT_TRUE(b.EnableAngularVelocity());
  LifetimeSpinModule fastModule;
  fastModule.curve = fast;
  LifetimeSpinModule slowModule;
  slowModule.curve = slow;
  fastModule.Step(a, 0, 5);
  slowModule.Step(b, 0, 5);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(a.angularVelocity[i], b.angularVelocity[i], 1e-4f) << i;
    const float r = ParticleRandomValue(a.randomSeed[i], kLifetimeSpinRandom);
    const float age = NormalizedAge(a.lifetime[i], a.startLifetime[i]);
    EXPECT_NEAR(a.angularVelocity[i], fast.Evaluate(age, r), 1e-5f);
  }
  // The same particle in a second frame blends with the same value.
  fastModule.Step(a, 0, 5);
  // Buffer a has been stepped twice and b once, with no ageing in between, so a holds twice b's
  // value. A fresh random draw in the second step would break this. The tolerance doubles with the
  // sum.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(a.angularVelocity[i], 2.0f * b.angularVelocity[i], 2e-4f);
}

TEST(Spin, TheClosedFormIntegralEqualsTheSumOfManySmallSteps) {
  for (bool fastForm : {true, false}) {
    LifetimeSpinModule module;
    module.curve = MakeParticleCurve(kValueTwoCurves, 2.0f, MakeCurve({Key(0, 1, 0, 2), Key(0.6f, 3), Key(1, 0.5f)}),
                                     MakeCurve({Key(0, -1), Key(1, 2)}));
    if (!fastForm) module.curve.fastFormValid = false;
    ParticleBuffer closed;
    FillBuffer(closed, {0.0f, 0.0f}, {});
    // Age 0.65 is past the upper curve's middle key at 0.6, so the integral has to cross from one
    // segment to the next.
    closed.lifetime[0] = 2.0f - 1.3f;  // age 0.65 of a life of 2 s
    closed.startLifetime[1] = 0.5f;
    // A life of 0.5 s runs through the curve four times as fast as one of 2 s, so an integral over
    // normalised age that was not scaled by the life in seconds would fail here.
    closed.lifetime[1] = 0.5f - 0.45f;  // age 0.9 of a life of 0.5 s
    // Works out the whole rotation from the age in one go and needs no angular velocity stream,
    // which is not enabled here.
    module.IntegrateClosedForm(closed);
    for (uint32_t i = 0; i < 2; ++i) {
      // Midpoint sums of the angular velocity over the life lived so far.
      const float life = closed.startLifetime[i];
      const float lived = life - closed.lifetime[i];
      const int steps = 20000;
      const double dt = lived / steps;
      const float r = ParticleRandomValue(closed.randomSeed[i], kLifetimeSpinRandom);
      double sum = 0.0;
      for (int s = 0; s < steps; ++s) {
        const float age = static_cast<float>((s + 0.5) * dt / life);
        sum += module.curve.Evaluate(age, r) * dt;
      }
      EXPECT_NEAR(closed.rotation[i], sum, 1e-4) << (fastForm ? "fast form" : "segmented form") << " " << i;
    }
  }
}

// --- Size ---

TEST(Size, ANegativeConstantDrawsSizeZeroAndLeavesTheStoredSize) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.2f, 0.7f, 0.9f, 0.1f, 0.5f}, {});
  LifetimeSizeModule module;
  module.curve.multiplier = -1.0f;
  std::vector<float> sizes(buffer.size.begin(), buffer.size.end());
  module.Apply(buffer, sizes.data(), 0, 5);
  for (uint32_t i = 0; i < 5; ++i) {
    // 3 times -1 would be -3, which is held at 0. The stored size must stay 3, because each
    // frame's sizes start from it, and a zero written there could not grow back.
    EXPECT_EQ(sizes[i], 0.0f);
    EXPECT_EQ(buffer.size[i], 3.0f);
  }
}

TEST(Size, BothRecordsMultiplyAndASpeedAboveTheRangeUsesTheCurveAtOne) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.25f, 0.75f}, {20.0f, 5.0f});
  LifetimeSizeModule lifetime;
  lifetime.curve = Linear(1.0f, 3.0f);
  SpeedSizeModule speed;
  speed.curve = Linear(0.5f, 2.5f);
  speed.speedRange = Vector2(0.0f, 10.0f);
  std::vector<float> sizes(buffer.size.begin(), buffer.size.end());
  lifetime.Apply(buffer, sizes.data(), 0, 2);
  speed.Apply(buffer, sizes.data(), 0, 2);
  // Age 0.25 gives 1.5, and speed 20, above the range, gives 2.5. The second particle gets 2.5
  // from its age and 1.5 from its speed, so both come to 11.25.
  EXPECT_NEAR(sizes[0], 3.0f * 1.5f * 2.5f, 1e-4f);
  EXPECT_NEAR(sizes[1], 3.0f * 2.5f * 1.5f, 1e-4f);
}

// --- Tiles ---

struct TileCheckCase {
  const char* name;
  int32_t tilesX, tilesY, animation, rowIndex;
  float cycles, factor;
  int32_t wantX, wantY, wantAnimation, wantRow;
  float wantCycles, wantFactor;
};

class TileCheck : public ::testing::TestWithParam<TileCheckCase> {};

TEST_P(TileCheck, TheStoredSheetLoadsUsable) {
  const TileCheckCase& c = GetParam();
  for (ReadKind kind : kAllReadKinds) {
    TileAnimationModule stored;
    stored.tilesX = c.tilesX;
    stored.tilesY = c.tilesY;
    stored.animation = c.animation;
    stored.rowIndex = c.rowIndex;
    stored.cycles = c.cycles;
    stored.frame.multiplier = c.factor;
    stored.randomRow = 0;
    TileAnimationModule read;
    ReadBack(stored, read, kind);
    read.Validate();
    EXPECT_EQ(read.tilesX, c.wantX) << ReadKindName(kind);
    EXPECT_EQ(read.tilesY, c.wantY);
    EXPECT_EQ(read.animation, c.wantAnimation);
    EXPECT_EQ(read.rowIndex, c.wantRow);
    EXPECT_EQ(read.cycles, c.wantCycles);
    EXPECT_EQ(read.frame.multiplier, c.wantFactor);
    EXPECT_EQ(read.randomRow, 0);
  }
}

// The limits the cases hold: at least one tile each way, a row from 0 to the row count less one,
// whole cycles of at least 1 (2.7 becomes 2, 0.5 becomes 1), an animation of 0 or 1, and a factor
// from 0 to 1. HugeSheet ends on row 2147483646, the last one, with the counts at the largest
// value an int32_t holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, TileCheck,
    ::testing::Values(TileCheckCase{"NoTiles", 0, 0, 0, 0, 1.0f, 1.0f, 1, 1, 0, 0, 1.0f, 1.0f},
                      TileCheckCase{"CyclesTruncated", 4, 2, 0, 0, 2.7f, 1.0f, 4, 2, 0, 0, 2.0f, 1.0f},
                      TileCheckCase{"CyclesBelowOne", 4, 2, 0, 0, 0.5f, 1.0f, 4, 2, 0, 0, 1.0f, 1.0f},
                      TileCheckCase{"RowPastTheLast", 4, 3, 1, 7, 1.0f, 1.0f, 4, 3, 1, 2, 1.0f, 1.0f},
                      TileCheckCase{"NegativeRow", 4, 3, 1, -2, 1.0f, 1.0f, 4, 3, 1, 0, 1.0f, 1.0f},
                      TileCheckCase{"FactorAboveOne", 2, 2, 5, 0, 1.0f, 3.0f, 2, 2, 1, 0, 1.0f, 1.0f},
                      TileCheckCase{"FactorBelowZero", 2, 2, -3, 0, 1.0f, -0.5f, 2, 2, 0, 0, 1.0f, 0.0f},
                      TileCheckCase{"HugeSheet", 2147483647, 2147483647, 1, 2147483647, 1.0f, 1.0f, 2147483647,
                                    2147483647, 1, 2147483646, 1.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tiles, AFrameCurveAtOneWithOneCycleGivesTheFirstTile) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.0f, 0.4f, 1.0f}, {});
  TileAnimationModule module;
  module.tilesX = 3;
  module.tilesY = 2;
  module.Validate();
  // Filled with -1 so that an entry Apply skipped cannot pass for the first tile.
  std::vector<float> frames(3, -1.0f);
  module.Apply(buffer, frames.data(), 0, 3);
  // A curve value of 1 times one cycle is 1, and only the part after the point is kept, so it
  // wraps to 0 rather than pointing past the last tile.
  for (float f : frames) EXPECT_EQ(f, 0.0f);
}

TEST(Tiles, WholeSheetAndSingleRowFractionsFollowTheFormulas) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.1f, 0.35f, 0.8f}, {});
  TileAnimationModule module;
  module.tilesX = 5;
  module.tilesY = 2;
  module.cycles = 3.0f;
  module.frame = Linear(0.0f, 1.0f);
  module.Validate();
  std::vector<float> frames(3);
  module.Apply(buffer, frames.data(), 0, 3);
  for (uint32_t i = 0; i < 3; ++i) {
    const double v = 3.0 * NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
    EXPECT_NEAR(frames[i], v - std::floor(v), 1e-5) << i;
  }
  // One row (row 1 of 2): h = 1/2, the row runs over [0.5, 1).
  module.animation = kTilesThroughOneRow;
  module.rowIndex = 1;
  module.randomRow = 0;
  module.Apply(buffer, frames.data(), 0, 3);
  for (uint32_t i = 0; i < 3; ++i) {
    const double v = 3.0 * NormalizedAge(buffer.lifetime[i], buffer.startLifetime[i]);
    const double f = v - std::floor(v);
    // Age 0.35 over three cycles is 1.05, so the fraction is 0.05, and it lands at 0.5 * 0.95 +
    // 0.05 = 0.525, just inside the second row.
    EXPECT_NEAR(frames[i], 0.5 * (1.0 - f) + 1.0 * f, 1e-5) << i;
  }
}

TEST(Tiles, WithARandomRowAParticleKeepsItsRowForLife) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {});
  TileAnimationModule module;
  module.tilesX = 4;
  module.tilesY = 4;
  module.animation = kTilesThroughOneRow;
  module.randomRow = 1;
  module.frame = Linear(0.0f, 1.0f);
  module.Validate();
  std::vector<float> frames(6);
  for (int frame = 0; frame < 10; ++frame) {
    for (uint32_t i = 0; i < 6; ++i) buffer.lifetime[i] = 2.0f * (1.0f - 0.095f * frame);
    module.Apply(buffer, frames.data(), 0, 6);
    for (uint32_t i = 0; i < 6; ++i) {
      const float q = ParticleRandomValue(buffer.randomSeed[i], kTileRowRandom);
      // The expected row comes from the seed alone: a draw of 0.6 gives floor(2.4) = 2, so that
      // particle must stay between 0.5 and 0.75 in every frame.
      const float row = std::floor(q * 4.0f);
      EXPECT_GE(frames[i], row * 0.25f - 1e-6f) << i;
      EXPECT_LE(frames[i], (row + 1.0f) * 0.25f + 1e-6f) << i;
    }
  }
}

TEST(Tiles, NaNAgesAndFactorsGiveTheFirstTile) {
  ParticleBuffer buffer;
  FillBuffer(buffer, {0.5f, 0.5f}, {});
  // Two inputs that a plain division would turn into a NaN age: a time left that is NaN already,
  // and 0 over a start lifetime of 0.
  buffer.lifetime[0] = std::nanf("");
  buffer.startLifetime[1] = 0.0f;
  buffer.lifetime[1] = 0.0f;
  TileAnimationModule module;
  module.tilesX = 2147483647;
  module.tilesY = 2147483647;
  module.animation = kTilesThroughOneRow;
  module.frame.multiplier = std::nanf("");
  module.Validate();
  std::vector<float> frames(2, -1.0f);
  module.Apply(buffer, frames.data(), 0, 2);
  // NaN fails every ordered comparison, so a clamp made of two comparisons can let it through; the
  // result has to be finite and lie on the sheet.
  for (float f : frames) {
    EXPECT_TRUE(std::isfinite(f));
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.0f);
  }
}

// --- Through the content tool ---

TEST(RenderRecordsInContent, TheToolBuildsAndDumpsTheNewFieldsCheckedAfterLoad) {
  // The effect is given under its stored field names with several values out of range, so the
  // checks run the way content is built: text in, records stored, fields dumped after load. The
  // names here must match those the records transfer under.
  const std::string level = R"({"objects": [
    {"localId": 1, "class": "EntityObject", "fields": {"name": "Sheet", "activeSelf": 1, "components": [
      {"classId": 4, "component": {"localId": 2}}, {"classId": 198, "component": {"localId": 3}}]}},
    {"localId": 2, "class": "TransformComponent", "fields": {"owner": {"localId": 1}, "children": []}},
    {"localId": 3, "class": "ParticleEffectComponent", "fields": {"owner": {"localId": 1},
      "tileAnimation": {"switchedOn": 1, "columns": 0, "rows": 3, "rowNumber": 9, "cyclesPerLife": 2.7,
                        "sheetPosition": {"factor": 4.0}, "rowByChance": 0},
      "speedColor": {"switchedOn": 1, "speedSpan": {"x": 5.0, "y": 5.0}},
      "speedSpin": {"switchedOn": 1, "speedSpan": {"x": 2.0, "y": 2.0}, "valueCurve": {"factor": 3.0}},
      "lifetimeSize": {"switchedOn": 1, "valueCurve": {"factor": 0.5}}}}]})";
  const particle_test::StoredEffects stored = particle_test::StoredEffectsOf(level);
  ASSERT_EQ(stored.fields.size(), 1u);
  const nlohmann::json& f = stored.fields[0];
  EXPECT_EQ(f["tileAnimation"]["switchedOn"], true);
  EXPECT_EQ(f["tileAnimation"]["columns"], 1);
  EXPECT_EQ(f["tileAnimation"]["rows"], 3);
  // Row 9 of a three-row sheet becomes 2, the last one. Below it 2.7 cycles become 2 and a factor
  // of 4 becomes 1.
  EXPECT_EQ(f["tileAnimation"]["rowNumber"], 2);
  EXPECT_EQ(f["tileAnimation"]["cyclesPerLife"], 2.0);
  EXPECT_EQ(f["tileAnimation"]["sheetPosition"]["factor"], 1.0);
  EXPECT_EQ(f["tileAnimation"]["rowByChance"], 0);
  EXPECT_FLOAT_EQ(f["speedColor"]["speedSpan"]["x"].get<float>(), 5.0f - kSpeedRangeWidening);
  EXPECT_FLOAT_EQ(f["speedSpin"]["speedSpan"]["y"].get<float>(), 2.0f + kSpeedRangeWidening);
  EXPECT_EQ(f["speedSpin"]["valueCurve"]["factor"], 3.0);
  EXPECT_EQ(f["lifetimeSize"]["valueCurve"]["factor"], 0.5);
}

// --- The render-value pass ---

class RenderValuePass : public ::testing::Test {
 protected:
  // A fatal failure in FillBuffer or Reserve keeps the test body from running, and googletest
  // still calls TearDown, so the entity made first is destroyed in that case too.
  void SetUp() override {
    effect_ = particle_test::MakeEffectEntity("RenderValues");
    FillBuffer(buffer_, {0.0f, 0.5f, 1.0f, 0.25f}, {2.0f, 4.0f, 6.0f, 8.0f}, ColorRGBA32(200, 100, 50, 240));
    ASSERT_TRUE(values_.Reserve(4));
  }
  void TearDown() override { particle_test::DestroyEffectEntity(effect_); }

  ParticleEffectComponent* effect_ = nullptr;
  ParticleBuffer buffer_;
  ParticleRenderValues values_;
};

TEST_F(RenderValuePass, WithNoRecordSwitchedOnTheValuesAreTheStoredOnes) {
  // The range is 0 up to but not including 4, and the last argument asks for red and blue to be
  // exchanged.
  ComputeRenderValues(*effect_, buffer_, values_, 0, 4, false);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(values_.colors[i], buffer_.color[i]);
    EXPECT_EQ(values_.sizes[i], buffer_.size[i]);
  }
  // No frames are made while the tiles have never been on, and TileCounts then answers with a
  // sheet of 1 by 1.
  EXPECT_FALSE(values_.HasFrames());
  int32_t columns = 0, rows = 0;
  TileCounts(*effect_, columns, rows);
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(rows, 1);
}

TEST_F(RenderValuePass, TheRedBlueExchangeRunsOnceAfterTheColourRecords) {
  // A gradient that keeps red and clears blue: were the exchange made
  // before the tint, blue (the stored red) would be cleared instead.
  ColorGradient g;
  const GradientColorKey colors[] = {{ColorRGBA{1, 1, 0, 1}, 0.0f}, {ColorRGBA{1, 1, 0, 1}, 1.0f}};
  const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {1.0f, 1.0f}};
  g.SetKeys(colors, 2, alphas, 2);
  effect_->lifetimeColor.enabled = true;
  effect_->lifetimeColor.gradient.valueKind = kGradientOverTime;
  effect_->lifetimeColor.gradient.maxGradient = g;
  effect_->speedColor.enabled = true;  // white: no change
  ComputeRenderValues(*effect_, buffer_, values_, 0, 4, true);
  // The tint turns 200, 100, 50 into 200, 100, 0, and the exchange makes that 0, 100, 200. A
  // second exchange would turn it back.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(values_.colors[i], ColorRGBA32(0, 100, 200, 240)) << i;
}

TEST_F(RenderValuePass, SizesScaleOverAgeThenBySpeed) {
  effect_->lifetimeSize.enabled = true;
  effect_->lifetimeSize.curve = Linear(1.0f, 2.0f);
  effect_->speedSize.enabled = true;
  effect_->speedSize.curve = Linear(0.0f, 1.0f);
  effect_->speedSize.speedRange = Vector2(0.0f, 8.0f);
  ComputeRenderValues(*effect_, buffer_, values_, 0, 4, false);
  const float ages[] = {0.0f, 0.5f, 1.0f, 0.25f};
  const float speeds[] = {2.0f, 4.0f, 6.0f, 8.0f};
  // For the second particle this is 3 * 1.5 * 4 / 8 = 2.25. Both records scale the value array,
  // and the stored size stays 3.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NEAR(values_.sizes[i], 3.0f * (1.0f + ages[i]) * speeds[i] / 8.0f, 1e-4f);
  EXPECT_EQ(buffer_.size[1], 3.0f);
}

TEST_F(RenderValuePass, DisablingTheTilesAfterFramesWereMadeLeavesZerosInLaterRanges) {
  effect_->tileAnimation.enabled = true;
  effect_->tileAnimation.tilesX = 2;
  effect_->tileAnimation.tilesY = 2;
  effect_->tileAnimation.frame = Linear(0.0f, 1.0f);
  effect_->tileAnimation.cycles = 1.0f;
  effect_->tileAnimation.Validate();
  ComputeRenderValues(*effect_, buffer_, values_, 1, 4, false);
  ASSERT_TRUE(values_.HasFrames());
  EXPECT_EQ(values_.frames[0], 0.0f);  // before the range: made as zero
  EXPECT_NEAR(values_.frames[1], 0.5f, 1e-5f);
  EXPECT_NEAR(values_.frames[3], 0.25f, 1e-5f);
  int32_t columns = 0, rows = 0;
  TileCounts(*effect_, columns, rows);
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(rows, 2);
  effect_->tileAnimation.enabled = false;
  ComputeRenderValues(*effect_, buffer_, values_, 0, 4, false);
  // The frames array stays once it has been made, so with the tiles off the pass has to clear its
  // range; otherwise the old 0.5 and 0.25 would still be there to use.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(values_.frames[i], 0.0f) << i;
}

TEST_F(RenderValuePass, ARangePastTheArraysDoesNothing) {
  values_.colors[0] = ColorRGBA32(1, 2, 3, 4);
  // Reserve made room for 4, and an end of 5 refuses the whole call instead of being cut to 4, so
  // even the first colour keeps its marker value.
  ComputeRenderValues(*effect_, buffer_, values_, 0, 5, false);
  EXPECT_EQ(values_.colors[0], ColorRGBA32(1, 2, 3, 4));
}

}  // namespace
}  // namespace orrery::render_value_module_tests
