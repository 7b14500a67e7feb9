#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/math/RandomGeneratorStates.h"

namespace random_range_tests {

using namespace orrery;

namespace {

// The state after one xorshift-128 step, worked out by hand.
RandomGeneratorState Stepped(RandomGeneratorState state) {
  const uint32_t t = state.words[0] ^ (state.words[0] << 11);
  return RandomGeneratorState{{state.words[1], state.words[2], state.words[3],
                               state.words[3] ^ (state.words[3] >> 19) ^ t ^ (t >> 8)}};
}

TEST(RandomRange, StepsTheStateAndBlendsTheBoundsByTheLow23Bits) {
  RandomGeneratorState state = SeededRandomGeneratorState(3);
  for (int draw = 0; draw < 50; ++draw) {
    const RandomGeneratorState expected = Stepped(state);
    const float e = static_cast<float>(expected.words[3] & 0x7FFFFFu) * kRandomRangeScale;
    const float value = RandomRange(state, 10.0f, -2.0f);
    for (int word = 0; word < 4; ++word) EXPECT_EQ(state.words[word], expected.words[word]);
    EXPECT_EQ(value, e * 10.0f + (1.0f - e) * -2.0f);
    EXPECT_GE(value, -2.0f);
    EXPECT_LE(value, 10.0f);
  }
}

TEST(RandomRange, ZeroLowBitsGiveExactlyTheSecondBound) {
  // x = 0x80000000: t = x ^ (x << 11) = 0x80000000, and the new w is
  // t ^ (t >> 8) = 0x80800000, whose 23 low bits are all 0.
  RandomGeneratorState state{{0x80000000u, 0, 0, 0}};
  EXPECT_EQ(RandomRange(state, 5.0f, 0.375f), 0.375f);
  EXPECT_EQ(state.words[3], 0x80800000u);
  // Four zero words stay zero and always give the second bound.
  RandomGeneratorState zeros{{0, 0, 0, 0}};
  for (int draw = 0; draw < 3; ++draw) EXPECT_EQ(RandomRange(zeros, 5.0f, -7.5f), -7.5f);
  for (uint32_t word : zeros.words) EXPECT_EQ(word, 0u);
}

TEST(RandomRange, WithTheFirstBoundZeroDrawsBetweenZeroAndTheSecond) {
  RandomGeneratorState state = SeededRandomGeneratorState(1);
  float smallest = 1e9f;
  float largest = -1e9f;
  for (int draw = 0; draw < 2000; ++draw) {
    const float value = RandomRange(state, 0.0f, 4.0f);
    smallest = std::min(smallest, value);
    largest = std::max(largest, value);
  }
  EXPECT_GE(smallest, 0.0f);
  EXPECT_LE(largest, 4.0f);
  EXPECT_LT(smallest, 0.1f);
  EXPECT_GT(largest, 3.9f);
}

}  // namespace

}  // namespace random_range_tests
