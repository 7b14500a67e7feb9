#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace orrery::number_helpers_tests
