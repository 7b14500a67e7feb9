// Snapping drawn edges to the pixel grid, one or four at a time, gives
// floor(v + 0.5) bit for bit:
// the rounding direction of halves, signed zeros, values whose sum with a
// half is already whole, huge values, infinities and NaN, then a sweep of
// random bit patterns with a fixed seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "gui/GuiDrawing.h"

namespace orrery::gui_pixel_snap_tests {
namespace {

uint32_t Bits(float v) {
  uint32_t b = 0;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

// The reference: what drawing computed before (the library floor).
float Expected(float v) { return std::floor(v + 0.5f); }

void ExpectSame(float v, float got, const char* how) {
  const float want = Expected(v);
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << how << " " << v;
  } else {
    EXPECT_EQ(Bits(got), Bits(want)) << how << " v=" << v << " got " << got << " want " << want;
  }
}

// One at a time, and four at a time with the value in every lane beside
// three others that stress the lanes (a NaN, a huge value, a negative
// fraction).
void ExpectSameBits(float v) {
  ExpectSame(v, SnapToGuiPixel(v), "one");
  const float others[3] = {std::numeric_limits<float>::quiet_NaN(), -3.0e30f, -0.25f};
  for (int lane = 0; lane < 4; ++lane) {
    float in[4], out[4];
    for (int i = 0, k = 0; i < 4; ++i) in[i] = i == lane ? v : others[k++];
    SnapToGuiPixels(in, out);
    for (int i = 0; i < 4; ++i) ExpectSame(in[i], out[i], "four");
  }
}

struct SnapCase {
  const char* name;
  float value;
};

class GuiPixelSnap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(GuiPixelSnap, IsTheFloorOfTheValuePlusAHalfInEveryLane) { ExpectSameBits(GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiPixelSnap,
    ::testing::Values(SnapCase{"Zero", 0.0f}, SnapCase{"NegativeZero", -0.0f}, SnapCase{"MinusHalf", -0.5f},
                      SnapCase{"JustAboveMinusHalf", std::nextafter(-0.5f, 0.0f)},
                      SnapCase{"JustBelowMinusHalf", std::nextafter(-0.5f, -1.0f)}, SnapCase{"Half", 0.5f},
                      SnapCase{"JustBelowHalf", std::nextafter(0.5f, 0.0f)}, SnapCase{"OneAndAHalf", 1.5f},
                      SnapCase{"MinusOneAndAHalf", -1.5f}, SnapCase{"Fraction", 12.3f},
                      SnapCase{"NegativeFraction", -12.7f}, SnapCase{"Whole", 37.0f},
                      SnapCase{"NegativeWhole", -37.0f}, SnapCase{"TinyNegative", -1e-30f},
                      SnapCase{"TinyPositive", 1e-30f}, SnapCase{"BelowTwoTo23", 8388607.0f},
                      SnapCase{"TwoTo23", 8388608.0f}, SnapCase{"MinusTwoTo23", -8388608.0f},
                      SnapCase{"JustBelowTwoTo23", 8388607.5f}, SnapCase{"JustAboveMinusTwoTo23", -8388607.5f},
                      SnapCase{"Huge", 3.0e30f}, SnapCase{"HugeNegative", -3.0e30f},
                      SnapCase{"Infinity", std::numeric_limits<float>::infinity()},
                      SnapCase{"NegativeInfinity", -std::numeric_limits<float>::infinity()},
                      SnapCase{"NaN", std::numeric_limits<float>::quiet_NaN()}),
    [](const ::testing::TestParamInfo<SnapCase>& info) { return std::string(info.param.name); });

TEST(GuiPixelSnapSweep, RandomBitPatternsAndScreenCoordinatesAgreeWithTheFloor) {
  std::mt19937 random(95);
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    const uint32_t b = bits(random);
    float v = 0.0f;
    std::memcpy(&v, &b, sizeof(v));
    ExpectSameBits(v);
    if (HasFailure()) return;
  }
  std::uniform_real_distribution<float> screen(-5000.0f, 5000.0f);
  for (int i = 0; i < 200000; ++i) {
    ExpectSameBits(screen(random));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orrery::gui_pixel_snap_tests
