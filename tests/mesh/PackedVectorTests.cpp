/*
 * Packs integers, floats and quaternions into runs of bits, unpacks them and compares. Packing
 * derives the bit size, and for floats the start and range, and unpacking depends on those fields
 * as well as the bytes. Values lie back to back with the lowest bits first, so most of them start
 * inside a byte. Floats and quaternions come back with an error, and the tests bound its size and
 * its direction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/PackedVectors.h"

namespace orrery::packed_vector_tests {
namespace {

TEST(PackedIntVector, ZeroToThreeTakeTwoBitsInOneByte) {
  PackedIntVector vector;
  const uint32_t values[4] = {0, 1, 2, 3};
  vector.PackInts(values, 4);
  EXPECT_EQ(vector.bitSize, 2);
  ASSERT_EQ(vector.data.size(), 1u);
  // The first value takes the lowest bits, so the byte reads 11 10 01 00 from the top, which is
  // 0xE4.
  EXPECT_EQ(vector.data[0], 0xE4);
  uint32_t out[4] = {};
  vector.UnpackInts(out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 4), std::vector<uint32_t>(values, values + 4));
}

struct BitSizeCase {
  uint32_t largest;
  uint32_t bits;
};

class PackedIntBitSize : public ::testing::TestWithParam<BitSizeCase> {};

// Zero needs no bits at all, and each power of two needs one bit more than the number before it:
// 255 fits in 8 bits and 256 takes 9.
TEST_P(PackedIntBitSize, IsTheFewestBitsOfTheLargestValue) {
  EXPECT_EQ(BitsForLargestValue(GetParam().largest), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Values, PackedIntBitSize,
                         ::testing::Values(BitSizeCase{0, 0}, BitSizeCase{1, 1}, BitSizeCase{3, 2}, BitSizeCase{4, 3},
                                           BitSizeCase{255, 8}, BitSizeCase{256, 9}, BitSizeCase{65535, 16},
                                           BitSizeCase{65536, 17}, BitSizeCase{0xFFFFFFFFu, 32}),
                         [](const ::testing::TestParamInfo<BitSizeCase>& info) {
                           return "Largest" + std::to_string(info.param.largest);
                         });

TEST(PackedIntVector, SixteenBitDestinationsKeepTheLowBitsAndValuesCrossBytes) {
  PackedIntVector vector;
  // The largest value, 0x1FFFF, sets 17 bits for all five. That makes 85 bits, rounded up to 11
  // bytes, and the second value starts at bit 1 of byte 2.
  const uint32_t values[5] = {0x12345, 7, 0x1FFFF, 0, 0x10000};
  vector.PackInts(values, 5);
  EXPECT_EQ(vector.bitSize, 17);
  EXPECT_EQ(vector.data.size(), (5u * 17 + 7) / 8);
  uint16_t low[5] = {};
  vector.UnpackInts(low);
  // A 16-bit destination drops the seventeenth bit, so 0x12345 arrives as 0x2345. ValueAt still
  // returns all the bits.
  EXPECT_EQ(low[0], 0x2345);
  EXPECT_EQ(low[2], 0xFFFF);
  EXPECT_EQ(vector.ValueAt(2), 0x1FFFFu);
  EXPECT_EQ(vector.ValueAt(4), 0x10000u);
  EXPECT_EQ(vector.Check(), nullptr);
}

// Ranges that begin inside a byte, span whole groups of eight values and end
// short of one, at every bit size.
TEST(PackedIntVector, RangesFromAnyValueReadBackAtEveryBitSize) {
  for (uint32_t bits = 1; bits <= 32; ++bits) {
    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    std::vector<uint32_t> values(300);
    // The product wraps at 32 bits, which is defined for unsigned numbers, and scatters the values
    // over the whole width.
    for (uint32_t i = 0; i < values.size(); ++i) values[i] = (i * 2654435761u) & mask;
    // Guarantees one value that needs all the bits; otherwise a smaller size could be chosen and
    // the check below would fail.
    values[7] = mask;
    PackedIntVector vector;
    vector.PackInts(values.data(), static_cast<uint32_t>(values.size()));
    ASSERT_EQ(vector.bitSize, bits);
    for (const uint32_t start : {0u, 3u, 13u, 200u}) {
      // From start 200 this asks for 105 values, of which 100 exist.
      const uint32_t n = static_cast<uint32_t>(values.size()) - start + 5;  // five past the end read as 0
      // The filler is not zero, so a place past the end that was left unwritten does not pass for
      // the expected 0.
      std::vector<uint32_t> out(n, 0xABCDu);
      vector.UnpackIntsRange(out.data(), start, n);
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], start + i < values.size() ? values[start + i] : 0u) << bits << " bits from " << start;
      }
    }
  }
}

TEST(PackedFloatVector, ZeroHalfAndOneInTwoBits) {
  PackedFloatVector vector;
  const float values[3] = {0.0f, 0.5f, 1.0f};
  vector.PackFloats(values, 1, 4, 3, 2, false);
  EXPECT_EQ(vector.range, 1.0f);
  EXPECT_EQ(vector.start, 0.0f);
  ASSERT_EQ(vector.data.size(), 1u);
  // One half times the largest stored number 3 is 1.5, which is cut to 1. The values 0, 1 and 3 in
  // two bits each give 0x34, and the middle one returns as 1/3 instead of 1/2.
  EXPECT_EQ(vector.data[0], 0x34);
  float out[3] = {};
  // A chunk count of -1 asks for all that remain from the start index, and the number unpacked is
  // returned.
  EXPECT_EQ(vector.UnpackFloats(out, 1, 4, 0, -1), 3u);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
}

TEST(PackedFloatVector, EqualValuesHaveZeroRangeAndUnpackToThemselves) {
  PackedFloatVector vector;
  const float values[5] = {2.5f, 2.5f, 2.5f, 2.5f, 2.5f};
  vector.PackFloats(values, 1, 4, 5, 16, true);
  // With no range there is nothing to scale by, so unpacking gives back the start value, exactly
  // and without a division.
  EXPECT_EQ(vector.range, 0.0f);
  float out[5] = {};
  vector.UnpackFloats(out, 1, 4, 0, -1);
  for (float value : out) EXPECT_EQ(value, 2.5f);
}

TEST(PackedFloatVector, LevelTwoPositionsStayWithinOneStepBelowTheInput) {
  std::vector<float> values;
  for (int i = 0; i <= 1000; ++i) values.push_back(0.1f * static_cast<float>(i) + (i % 7) * 0.0137f);
  values.push_back(0.0f);
  values.push_back(100.0f);
  PackedFloatVector vector;
  vector.PackFloats(values.data(), 1, 4, static_cast<uint32_t>(values.size()), 16, false);
  std::vector<float> out(values.size());
  vector.UnpackFloats(out.data(), 1, 4, 0, -1);
  // Packing cuts off the fraction, so a result lies below its input by less than one step, about
  // 0.0015. The largest input is near 100.08, which makes the true step slightly wider; the margin
  // of 1e-4 covers that and the float rounding.
  const float step = 100.0f / 65535.0f;
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_LE(out[i], values[i] + 1e-4f) << i;
    EXPECT_GE(out[i], values[i] - step - 1e-4f) << i;
  }
}

// With the last argument true, the rounded-up base-two logarithm of the range is added to the
// requested bits: 10 + 3 = 13, and 10 - 2 = 8. For 1e30 the sum would be 116, so it is held at 32.
TEST(PackedFloatVector, TheRangeAdjustsTheBitSize) {
  PackedFloatVector vector;
  const float wide[2] = {0.0f, 5.0f};    // log2(5) rounds up to 3
  vector.PackFloats(wide, 1, 4, 2, 10, true);
  EXPECT_EQ(vector.bitSize, 13);
  const float narrow[2] = {0.0f, 0.25f};  // log2(0.25) = -2
  vector.PackFloats(narrow, 1, 4, 2, 10, true);
  EXPECT_EQ(vector.bitSize, 8);
  const float huge[2] = {0.0f, 1e30f};
  vector.PackFloats(huge, 1, 4, 2, 16, true);
  EXPECT_EQ(vector.bitSize, 32);
}

TEST(PackedFloatVector, ChunksReadFromAStartIndexAndNeverPastTheCount) {
  PackedFloatVector vector;
  const float values[6] = {0, 1, 2, 3, 4, 5};
  vector.PackFloats(values, 2, 8, 3, 16, false);
  float out[4] = {-1, -1, -1, -1};
  // The start index counts floats, not chunks. From float 4 of 6 only one chunk of two is left, so
  // five requested chunks yield one, and the rest of the output keeps its -1.
  EXPECT_EQ(vector.UnpackFloats(out, 2, 8, 4, 5), 1u);
  EXPECT_NEAR(out[0], 4.0f, 1e-3f);
  EXPECT_NEAR(out[1], 5.0f, 1e-3f);
  EXPECT_EQ(out[2], -1.0f);
}

TEST(PackedVectors, ChecksRefuseImpossibleRecords) {
  PackedIntVector ints;
  ints.count = 3;
  // The fields are set by hand to states that packing does not produce. A null result means
  // accepted: 33 bits are too wide for a 32-bit value, and three values of 8 bits need three
  // bytes, so two are refused.
  ints.bitSize = 33;
  EXPECT_NE(ints.Check(), nullptr);
  ints.bitSize = 8;
  ints.data.assign(2, 0);
  EXPECT_NE(ints.Check(), nullptr);
  ints.data.assign(3, 0);
  EXPECT_EQ(ints.Check(), nullptr);
  PackedQuatVector quats;
  quats.count = 2;
  // Each quaternion takes four bytes, so two of them need eight.
  quats.data.assign(7, 0);
  EXPECT_NE(quats.Check(), nullptr);
}

TEST(PackedQuatVector, TheIdentityStoresFlagsThreeAndUnpacksJustBelow) {
  PackedQuatVector vector;
  const Quaternion identity(0, 0, 0, 1);
  vector.PackQuats(&identity, 1);
  ASSERT_EQ(vector.data.size(), 4u);
  // The low three bits say which component was left out and its sign. For the identity that is w,
  // the largest, and the flags read 3.
  EXPECT_EQ(vector.data[0] & 7, 3);
  Quaternion out;
  vector.UnpackQuats(&out);
  // Zero falls between two stored steps and is cut to the lower one, so x, y and z may come back
  // slightly negative. The omitted w is worked out from them and ends up at or just under 1.
  for (float component : {out.x, out.y, out.z}) {
    EXPECT_LE(component, 0.0f);
    EXPECT_GE(component, -2.0f / 511.0f);
  }
  EXPECT_LE(out.w, 1.0f);
  EXPECT_GT(out.w, 0.999f);
}

TEST(PackedQuatVector, RotationsComeBackCloseAndKeepTheOmittedSign) {
  const float half = std::sqrt(0.5f);
  // The largest component differs in place and sign: -0.8 in y, -0.9 in z, and a tie in the first
  // and last. A quaternion and its negative mean the same rotation, but the comparison is by
  // component, so a lost sign fails.
  const Quaternion rotations[4] = {{half, 0, 0, half}, {0, -0.8f, 0.6f, 0}, {0.1f, 0.2f, -0.9f, 0.3741657f},
                                   {-0.5f, -0.5f, -0.5f, -0.5f}};
  PackedQuatVector vector;
  vector.PackQuats(rotations, 4);
  Quaternion out[4];
  vector.UnpackQuats(out);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(out[i].x, rotations[i].x, 0.01f) << i;
    EXPECT_NEAR(out[i].y, rotations[i].y, 0.01f) << i;
    EXPECT_NEAR(out[i].z, rotations[i].z, 0.01f) << i;
    EXPECT_NEAR(out[i].w, rotations[i].w, 0.01f) << i;
  }
}

}  // namespace
}  // namespace orrery::packed_vector_tests
