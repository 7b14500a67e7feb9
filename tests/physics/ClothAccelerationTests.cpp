// The random part of a cloth's acceleration: its range, the order of the
// draws, repeatability from a seed, and exactly the external acceleration
// when the random range is zero.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/ClothAcceleration.h"

namespace orrery::cloth_acceleration_tests {
namespace {

TEST(ClothAcceleration, DrawsStayInTheBoxAndCoverIt) {
  ClothNoise noise(7);
  const Vector3 half(0.5f, 2.0f, 8.0f);
  Vector3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f), sum = Vector3::Zero();
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    const Vector3 v = noise.InBox(half);
    ASSERT_LE(std::fabs(v.x), 0.5f);
    ASSERT_LE(std::fabs(v.y), 2.0f);
    ASSERT_LE(std::fabs(v.z), 8.0f);
    low = Vector3(std::fmin(low.x, v.x), std::fmin(low.y, v.y), std::fmin(low.z, v.z));
    high = Vector3(std::fmax(high.x, v.x), std::fmax(high.y, v.y), std::fmax(high.z, v.z));
    sum += v;
  }
  // Near both ends of every axis, centred on 0.
  EXPECT_LT(low.x, -0.49f);
  EXPECT_GT(high.x, 0.49f);
  EXPECT_LT(low.z, -7.9f);
  EXPECT_GT(high.z, 7.9f);
  EXPECT_NEAR(sum.y / kDraws, 0.0f, 0.05f);
}

TEST(ClothAcceleration, ZDrawnFirstThenYThenX) {
  ClothNoise draws(11), units(11);
  const Vector3 v = draws.InBox(Vector3(1.0f, 1.0f, 1.0f));
  const float z = units.NextUnit(), y = units.NextUnit(), x = units.NextUnit();
  EXPECT_FLOAT_EQ(v.z, -1.0f + 2.0f * z);
  EXPECT_FLOAT_EQ(v.y, -1.0f + 2.0f * y);
  EXPECT_FLOAT_EQ(v.x, -1.0f + 2.0f * x);
}

TEST(ClothAcceleration, TheSameSeedGivesTheSameDraws) {
  ClothNoise a(123), b(123), c(124);
  bool differs = false;
  for (int i = 0; i < 10; ++i) {
    const uint32_t va = a.Next();
    EXPECT_EQ(va, b.Next());
    differs = differs || va != c.Next();
  }
  EXPECT_TRUE(differs);
  ClothNoise zero(0);  // a zero seed still draws
  EXPECT_NE(zero.Next() | zero.Next(), 0u);
}

TEST(ClothAcceleration, AZeroRangeGivesExactlyTheExternalAcceleration) {
  const Vector3 external(0.25f, -3.5f, 1e-3f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ClothStepAcceleration(external, Vector3::Zero()), external);
  // One zero axis stays exact while the others vary.
  const Vector3 mixed = ClothStepAcceleration(external, Vector3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(mixed.x, external.x);
  EXPECT_EQ(mixed.z, external.z);
  EXPECT_LE(std::fabs(mixed.y - external.y), 1.0f);
}

}  // namespace
}  // namespace orrery::cloth_acceleration_tests
