/*
 * Pins down the integer arithmetic of colour gradients: how float keys are quantised, sorted and
 * repaired by the setters, how Evaluate blends them, and how Bake merges colour and alpha times
 * into one list. Colour and alpha keys have separate times and counts but share the bytes of one
 * key array, so several tests check that setting one sequence leaves the other alone. The
 * stored-form tests write a gradient to a fixed-size record, alter its bytes and read it back with
 * the repairs reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/math/ColorGradient.h"
#include "core/math/ColorGradientStoredForm.h"

namespace orrery::color_gradient_tests {
namespace {

// Sets both sequences in one call, so neither one keeps keys from the default gradient.
ColorGradient MakeGradient(std::initializer_list<GradientColorKey> colorKeys,
                           std::initializer_list<GradientAlphaKey> alphaKeys) {
  ColorGradient gradient;
  gradient.SetKeys(colorKeys.begin(), static_cast<int>(colorKeys.size()), alphaKeys.begin(),
                   static_cast<int>(alphaKeys.size()));
  return gradient;
}

TEST(ColorGradient, TimesQuantiseToSixteenBitFractions) {
  EXPECT_EQ(QuantizeGradientTime(0.0f), 0);
  // Rounds to nearest: 0.5 x 65535 is 32767.5, which becomes 32768. Inputs outside 0 to 1 are
  // clamped to the ends.
  EXPECT_EQ(QuantizeGradientTime(0.5f), 32768);
  EXPECT_EQ(QuantizeGradientTime(1.0f), 65535);
  EXPECT_EQ(QuantizeGradientTime(-3.0f), 0);
  EXPECT_EQ(QuantizeGradientTime(7.0f), 65535);
}

TEST(ColorGradient, DefaultIsOpaqueWhiteEverywhere) {
  const ColorGradient gradient;
  EXPECT_EQ(gradient.colorKeyCount, 2);
  EXPECT_EQ(gradient.alphaKeyCount, 2);
  EXPECT_EQ(gradient.colorTimes[1], 65535);
  // Slots past the two used keys are zero, so comparing whole gradients byte by byte gives a
  // definite result.
  EXPECT_EQ(gradient.keys[2], ColorRGBA32(0, 0, 0, 0));
  for (float t : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f}) {
    EXPECT_EQ(gradient.Evaluate(t), ColorRGBA32::White()) << t;
  }
}

TEST(ColorGradient, BakeOfDefaultHasTwoTimes) {
  const ColorGradient gradient;
  BakedColorGradient baked;
  gradient.Bake(baked);
  EXPECT_EQ(baked.count, 2);
  EXPECT_EQ(baked.times[0], 0u);
  EXPECT_EQ(baked.times[1], 65535u);
  // A reciprocal is 0x1000000 divided by the distance to the previous time, plus one: 16777216 /
  // 65535 gives 256, so 257. Colour and alpha share both end times, which is why only two entries
  // remain.
  EXPECT_EQ(baked.reciprocals[1], 257u);
  EXPECT_EQ(baked.colors[0], ColorRGBA32::White());
  EXPECT_EQ(baked.colors[1], ColorRGBA32::White());
}

TEST(ColorGradient, EvaluateBlendsColourAndAlphaSeparately) {
  const ColorGradient gradient = MakeGradient({{ColorRGBA(0, 0, 0), 0.0f}, {ColorRGBA(1, 1, 1), 1.0f}},
                                              {{1.0f, 0.0f}, {1.0f, 0.5f}, {0.0f, 1.0f}});
  const ColorRGBA32 start = gradient.Evaluate(0.0f);
  EXPECT_EQ(start, ColorRGBA32(0, 0, 0, 255));
  const ColorRGBA32 middle = gradient.Evaluate(0.5f);
  // Weight (32768 << 16) / 65535 >> 8 = 128 of 256: (0 x 128 + 255 x 128) >> 8.
  EXPECT_EQ(middle.r, 127);
  EXPECT_EQ(middle.a, 255);
  const ColorRGBA32 late = gradient.Evaluate(0.75f);
  // t = 49151: weight (49151 << 16) / 65535 >> 8 = 191: (255 x 191) >> 8.
  EXPECT_EQ(late.r, 190);
  // Alpha weight (16383 << 16) / 32767 >> 8 = 127: (255 x 129) >> 8.
  EXPECT_EQ(late.a, 128);
  EXPECT_EQ(gradient.Evaluate(1.0f), ColorRGBA32(255, 255, 255, 0));
}

TEST(ColorGradient, EvaluateHoldsEndKeysOutsideTheirTimes) {
  const ColorGradient gradient = MakeGradient(
      {{ColorRGBA(1, 0, 0), 0.25f}, {ColorRGBA(0, 0, 1), 0.75f}}, {{1.0f, 0.0f}, {1.0f, 1.0f}});
  // Before the first key at 0.25 its colour is held, with no blend from anything at time 0; after
  // 0.75 the last colour is held in the same way.
  EXPECT_EQ(gradient.Evaluate(0.0f), ColorRGBA32(255, 0, 0, 255));
  EXPECT_EQ(gradient.Evaluate(0.25f), ColorRGBA32(255, 0, 0, 255));
  EXPECT_EQ(gradient.Evaluate(1.0f), ColorRGBA32(0, 0, 255, 255));
}

TEST(ColorGradient, OneColourKeyBecomesConstantGradient) {
  ColorGradient gradient;
  const GradientColorKey key{ColorRGBA(0.2f, 0.4f, 0.6f), 0.3f};
  // A single key is doubled to the two ends, and its own time of 0.3 is dropped. The channels
  // follow from x 255: 0.4 gives 102 and 0.6 gives 153.
  gradient.SetColorKeys(&key, 1);
  EXPECT_EQ(gradient.colorKeyCount, 2);
  EXPECT_EQ(gradient.colorTimes[0], 0);
  EXPECT_EQ(gradient.colorTimes[1], 65535);
  EXPECT_EQ(gradient.keys[0].r, gradient.keys[1].r);
  EXPECT_EQ(gradient.keys[0].g, 102);
  EXPECT_EQ(gradient.keys[1].b, 153);
  EXPECT_EQ(gradient.Evaluate(0.9f), ColorRGBA32(51, 102, 153, 255));
}

TEST(ColorGradient, ColourRepairLeavesAlphaKeysAlone) {
  ColorGradient gradient;
  const GradientAlphaKey fade[] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  gradient.SetAlphaKeys(fade, 2);
  const GradientColorKey key{ColorRGBA(1, 0, 0), 0.0f};
  // The repair copies the one colour into slot 1, which also holds the alpha byte of the second
  // fade key. Only r, g and b may be copied, or the fade to 0 would be lost.
  gradient.SetColorKeys(&key, 1);
  EXPECT_EQ(gradient.keys[1].a, 0);
  EXPECT_EQ(gradient.Evaluate(1.0f), ColorRGBA32(255, 0, 0, 0));
}

TEST(ColorGradient, ColourKeysAreSortedWhileAlphaBytesStay) {
  ColorGradient gradient;
  const GradientAlphaKey alphas[] = {{0.1f, 0.0f}, {0.5f, 0.5f}, {0.9f, 1.0f}};
  // Alpha is set first, so the sort of the colour keys meets slots that already hold alpha bytes.
  // Moving whole slots would carry those bytes along with the colours.
  gradient.SetAlphaKeys(alphas, 3);
  const GradientColorKey colors[] = {
      {ColorRGBA(0.8f, 0, 0), 0.8f}, {ColorRGBA(0.2f, 0, 0), 0.2f}, {ColorRGBA(0.5f, 0, 0), 0.5f}};
  gradient.SetColorKeys(colors, 3);
  EXPECT_EQ(gradient.colorTimes[0], QuantizeGradientTime(0.2f));
  EXPECT_EQ(gradient.colorTimes[1], QuantizeGradientTime(0.5f));
  EXPECT_EQ(gradient.colorTimes[2], QuantizeGradientTime(0.8f));
  EXPECT_EQ(gradient.keys[0].r, QuantizeColorChannel(0.2f));
  EXPECT_EQ(gradient.keys[1].r, QuantizeColorChannel(0.5f));
  EXPECT_EQ(gradient.keys[2].r, QuantizeColorChannel(0.8f));
  EXPECT_EQ(gradient.keys[0].a, QuantizeColorChannel(0.1f));
  EXPECT_EQ(gradient.keys[1].a, QuantizeColorChannel(0.5f));
  EXPECT_EQ(gradient.keys[2].a, QuantizeColorChannel(0.9f));
}

TEST(ColorGradient, EqualTimesKeepTheirOrder) {
  ColorGradient gradient;
  // The values 0.2 and 0.4 both sit at time 0.5 and must stay in the given order; an unstable sort
  // could swap them and reverse the step between them.
  const GradientAlphaKey alphas[] = {{0.0f, 1.0f}, {0.2f, 0.5f}, {0.4f, 0.5f}, {0.6f, 0.0f}};
  gradient.SetAlphaKeys(alphas, 4);
  EXPECT_EQ(gradient.keys[0].a, QuantizeColorChannel(0.6f));
  EXPECT_EQ(gradient.keys[1].a, QuantizeColorChannel(0.2f));
  EXPECT_EQ(gradient.keys[2].a, QuantizeColorChannel(0.4f));
  EXPECT_EQ(gradient.keys[3].a, QuantizeColorChannel(0.0f));
}

TEST(ColorGradient, AlphaValuesAndTimesAreClamped) {
  ColorGradient gradient;
  // Value and time are clamped independently: 1.5 becomes 255 and -0.5 becomes 0, while time -1
  // becomes 0 and time 3 becomes 65535.
  const GradientAlphaKey alphas[] = {{1.5f, -1.0f}, {-0.5f, 3.0f}};
  gradient.SetAlphaKeys(alphas, 2);
  EXPECT_EQ(gradient.keys[0].a, 255);
  EXPECT_EQ(gradient.alphaTimes[0], 0);
  EXPECT_EQ(gradient.keys[1].a, 0);
  EXPECT_EQ(gradient.alphaTimes[1], 65535);
}

TEST(ColorGradient, SettersUseOnlyTheFirstEightKeys) {
  GradientColorKey colors[10];
  for (int i = 0; i < 10; ++i) {
    colors[i] = {ColorRGBA(i / 10.0f, 0, 0), i / 9.0f};
  }
  ColorGradient gradient;
  gradient.SetColorKeys(colors, 10);
  EXPECT_EQ(gradient.colorKeyCount, 8);
  // The ten keys are spaced at i / 9, so the last one kept is key 7 at 7 / 9; keys 8 and 9 are
  // ignored and the rest are not spread out again.
  EXPECT_EQ(gradient.colorTimes[7], QuantizeGradientTime(7 / 9.0f));
  // A negative count is no error: the gradient falls back to two colour keys, the smallest count
  // it keeps.
  gradient.SetColorKeys(colors, -4);
  EXPECT_EQ(gradient.colorKeyCount, 2);
}

// Colour brings 0, 32768 and 65535, alpha brings 0 and 65535 again, so five times collapse to
// three.
TEST(ColorGradient, BakeCollapsesSharedTimes) {
  const ColorGradient gradient = MakeGradient(
      {{ColorRGBA(0, 0, 0), 0.0f}, {ColorRGBA(1, 0, 0), 0.5f}, {ColorRGBA(1, 1, 1), 1.0f}},
      {{1.0f, 0.0f}, {0.0f, 1.0f}});
  ASSERT_EQ(gradient.colorTimes[1], 32768);
  BakedColorGradient baked;
  gradient.Bake(baked);
  ASSERT_EQ(baked.count, 3);
  EXPECT_EQ(baked.times[0], 0u);
  EXPECT_EQ(baked.times[1], 32768u);
  EXPECT_EQ(baked.times[2], 65535u);
  EXPECT_EQ(baked.reciprocals[1], 0x1000000u / 32768 + 1);
  // The last span is 65535 - 32768 = 32767, one less than the first, yet both reciprocals come out
  // as 513.
  EXPECT_EQ(baked.reciprocals[2], 0x1000000u / 32767 + 1);
  for (int k = 0; k < 3; ++k) {
    // Dividing a baked time by 65535 quantises back to the same time, so every baked colour must
    // equal a direct evaluation there.
    EXPECT_EQ(baked.colors[k], gradient.Evaluate(baked.times[k] / 65535.0f)) << k;
  }
}

TEST(ColorGradient, BakeSortsTimesFromBothSequences) {
  // All five times differ and the alpha keys are given out of order, so the merged list must run
  // 0, 0.2, 0.6, 0.9, 1. Strictly rising times also keep every span above zero for the
  // reciprocals.
  const ColorGradient gradient = MakeGradient({{ColorRGBA(0, 0, 0), 0.0f}, {ColorRGBA(1, 1, 1), 1.0f}},
                                              {{1.0f, 0.6f}, {0.0f, 0.2f}, {0.5f, 0.9f}});
  BakedColorGradient baked;
  gradient.Bake(baked);
  ASSERT_EQ(baked.count, 5);
  for (int k = 1; k < baked.count; ++k) {
    EXPECT_LT(baked.times[k - 1], baked.times[k]);
  }
}

TEST(ColorGradientStoredForm, RecordRoundTripsThroughBothByteOrders) {
  const ColorGradient gradient = MakeGradient(
      {{ColorRGBA(0.1f, 0.2f, 0.3f), 0.1f}, {ColorRGBA(0.9f, 0.8f, 0.7f), 0.7f}, {ColorRGBA(0, 1, 0), 0.95f}},
      {{0.25f, 0.0f}, {1.0f, 0.4f}});
  uint8_t little[kColorGradientStoredSize];
  uint8_t big[kColorGradientStoredSize];
  WriteColorGradientRecord(gradient, false, little);
  WriteColorGradientRecord(gradient, true, big);
  // Byte 64 holds the colour count and byte 65 the alpha count; the two bytes after them are zero.
  // All are single bytes, so the byte order does not affect them.
  EXPECT_EQ(little[64], 3);
  EXPECT_EQ(little[65], 2);
  EXPECT_EQ(little[66], 0);
  EXPECT_EQ(little[67], 0);
  // Colours keep r, g, b, a order; times swap their bytes.
  EXPECT_EQ(std::memcmp(little, big, 32), 0);
  EXPECT_EQ(little[32], big[33]);
  EXPECT_EQ(little[33], big[32]);

  ColorGradient fromLittle, fromBig;
  ASSERT_TRUE(ReadColorGradientRecord(little, sizeof(little), false, fromLittle, nullptr));
  ASSERT_TRUE(ReadColorGradientRecord(big, sizeof(big), true, fromBig, nullptr));
  // Compares the whole object, unused slots included, so the record has to carry more than the
  // keys in use.
  EXPECT_EQ(std::memcmp(&fromLittle, &gradient, sizeof(gradient)), 0);
  EXPECT_EQ(std::memcmp(&fromBig, &gradient, sizeof(gradient)), 0);
}

TEST(ColorGradientStoredForm, StoredCountAboveEightIsClampedNotTrusted) {
  ColorGradient gradient;
  uint8_t record[kColorGradientStoredSize];
  WriteColorGradientRecord(gradient, false, record);
  // The counts are overwritten in the finished record, since the setters would never store more
  // than eight. 200 and 9 both come back as 8, each with its own repair flag.
  record[64] = 200;
  record[65] = 9;
  ColorGradient read;
  uint32_t repairs = 0;
  ASSERT_TRUE(ReadColorGradientRecord(record, sizeof(record), false, read, &repairs));
  EXPECT_EQ(read.colorKeyCount, 8);
  EXPECT_EQ(read.alphaKeyCount, 8);
  EXPECT_EQ(repairs, kGradientColorCountClamped | kGradientAlphaCountClamped);

  BakedColorGradient baked;
  read.Bake(baked);
  EXPECT_LE(baked.count, BakedColorGradient::kMaxTimes);
}

TEST(ColorGradientStoredForm, EvaluateAndBakeStaySafeOnUnrepairedCounts) {
  ColorGradient gradient;
  // Writes the fields directly, past the setters and the record reader, so nothing has repaired
  // the counts. The getter, Evaluate and Bake each have to limit them on their own.
  gradient.colorKeyCount = 255;
  gradient.alphaKeyCount = 0;
  EXPECT_EQ(gradient.GetColorKeyCount(), 8);
  const ColorRGBA32 c = gradient.Evaluate(0.5f);
  EXPECT_EQ(c.a, 255);
  BakedColorGradient baked;
  gradient.Bake(baked);
  EXPECT_LE(baked.count, BakedColorGradient::kMaxTimes);
}

TEST(ColorGradientStoredForm, StoredCountsBelowTwoAreRepaired) {
  ColorGradient gradient;
  // Only slot 0 is changed. Raising the counts must copy this key into slot 1, so the result is
  // the same colour and alpha at every time, 0.7 included.
  gradient.keys[0] = ColorRGBA32(10, 20, 30, 40);
  uint8_t record[kColorGradientStoredSize];
  WriteColorGradientRecord(gradient, true, record);
  record[64] = 1;
  record[65] = 0;
  ColorGradient read;
  uint32_t repairs = 0;
  ASSERT_TRUE(ReadColorGradientRecord(record, sizeof(record), true, read, &repairs));
  EXPECT_EQ(repairs, kGradientColorCountRaised | kGradientAlphaCountRaised);
  EXPECT_EQ(read.colorKeyCount, 2);
  EXPECT_EQ(read.alphaKeyCount, 2);
  EXPECT_EQ(read.Evaluate(0.7f), ColorRGBA32(10, 20, 30, 40));
}

TEST(ColorGradientStoredForm, ShortRecordIsRefusedAndOutputKept) {
  uint8_t record[kColorGradientStoredSize] = {};
  ColorGradient out;
  out.keys[0] = ColorRGBA32(1, 2, 3, 4);
  // One byte too few is enough for a refusal, as is a null record. The output keeps its marked
  // key, so a caller can go on with its old gradient after a failure.
  EXPECT_FALSE(ReadColorGradientRecord(record, kColorGradientStoredSize - 1, false, out, nullptr));
  EXPECT_FALSE(ReadColorGradientRecord(nullptr, kColorGradientStoredSize, false, out, nullptr));
  EXPECT_EQ(out.keys[0], ColorRGBA32(1, 2, 3, 4));
}

TEST(ColorGradientStoredForm, TwentySixDistinctFieldNames) {
  std::set<std::string> names;
  for (int i = 0; i < kColorGradientStoredFieldCount; ++i) {
    ASSERT_NE(GetColorGradientFieldName(i), nullptr);
    names.insert(GetColorGradientFieldName(i));
  }
  // The set drops repeats, so a size of 26 proves that the names differ. An index just outside 0
  // to 25 gives null.
  EXPECT_EQ(names.size(), 26u);
  EXPECT_EQ(GetColorGradientFieldName(26), nullptr);
  EXPECT_EQ(GetColorGradientFieldName(-1), nullptr);
}

}  // namespace
}  // namespace orrery::color_gradient_tests
