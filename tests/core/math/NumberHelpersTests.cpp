/*
 * Checks the power-of-two helpers and the signed angle difference against tables of inputs and
 * expected results. The powers run in a single loop, while the angles are a parameterised suite,
 * so a failing angle is reported under its own name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "core/math/MathUtilities.h"

namespace orrery::number_helpers_tests {
namespace {

TEST(PowersOfTwo, KnownValues) {
  struct Case {
    uint32_t value;
    bool isPower;
    uint32_t next;
    uint32_t nearest;
  };
  // Ties go up: 6 lies midway between 4 and 8 and gives 8, while 5 gives 4. Above 0x80000000 the
  // next power would be 2 to the 32nd, which does not fit in 32 bits, so it becomes 0; the nearest
  // stays at 0x80000000.
  const Case cases[] = {
      {0, true, 0, 0},           {1, true, 1, 1},          {2, true, 2, 2},
      {3, false, 4, 4},          {5, false, 8, 4},         {6, false, 8, 8},
      {7, false, 8, 8},          {96, false, 128, 128},    {1024, true, 1024, 1024},
      {0x80000000u, true, 0x80000000u, 0x80000000u},
      {0x80000001u, false, 0, 0x80000000u},
      {0xFFFFFFFFu, false, 0, 0x80000000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsZeroOrPowerOfTwo(c.value), c.isPower) << c.value;
    EXPECT_EQ(NextPowerOfTwoOrZero(c.value), c.next) << c.value;
    EXPECT_EQ(NearestPowerOfTwo(c.value), c.nearest) << c.value;
  }
}

struct AngleDeltaCase {
  const char* name;
  float a;
  float b;
  float expected;
};

class AngleDeltaTable : public ::testing::TestWithParam<AngleDeltaCase> {};

// Against an independent computation: the wrapped difference is the one
// of b - a + 2 pi k (k whole) that lies in (-pi, pi].
TEST_P(AngleDeltaTable, GivesTheShortestSignedTurn) {
  const AngleDeltaCase& c = GetParam();
  const float d = AngleDelta(c.a, c.b);
  EXPECT_NEAR(d, c.expected, 1e-5f);
  // The slack lets -pi through this bound, so the sign of a half turn is settled by the expected
  // value above.
  EXPECT_GT(d, -kPi - 1e-6f);
  EXPECT_LE(d, kPi + 1e-6f);
  // For a = 0 and b = 1.5 pi the delta is -0.5 pi, and (1.5 pi + 0.5 pi) / 2 pi is 1, a whole
  // turn.
  const double turns = (static_cast<double>(c.b) - c.a - d) / (2.0 * 3.14159265358979323846);
  EXPECT_NEAR(turns, std::round(turns), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Angles, AngleDeltaTable,
    ::testing::Values(AngleDeltaCase{"Zero", 0.0f, 0.0f, 0.0f},
                      AngleDeltaCase{"ThreeQuarterTurnIsAQuarterBack", 0.0f, 1.5f * kPi, -0.5f * kPi},
                      AngleDeltaCase{"HalfTurnBackIsHalfTurnForward", 0.0f, -kPi, kPi},
                      AngleDeltaCase{"PiToMinusPiIsNoTurn", kPi, -kPi, 0.0f},
                      AngleDeltaCase{"SmallLeft", 0.25f, 0.5f, 0.25f},
                      AngleDeltaCase{"SmallRight", 0.5f, 0.25f, -0.25f},
                      AngleDeltaCase{"AcrossTheWrap", 3.0f, -3.0f, 2.0f * kPi - 6.0f},
                      AngleDeltaCase{"ManyTurns", 0.0f, 10.0f * kPi + 0.5f, 0.5f}),
    [](const ::testing::TestParamInfo<AngleDeltaCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::number_helpers_tests
