#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "terrain/GradientNoise.h"

namespace orrery::gradient_noise_tests {
namespace {

TEST(GradientNoise, IsZeroAtEveryIntegerPoint) {
  for (int x = -3; x <= 300; x += 7)
    for (int y = -2; y <= 260; y += 11) EXPECT_EQ(GradientNoise2D(float(x), float(y)), 0.0f) << x << "," << y;
}

TEST(GradientNoise, IsSymmetricAndVariesBetweenLatticePoints) {
  float smallest = 1.0f;
  float largest = -1.0f;
  for (float x = 0.05f; x < 8.0f; x += 0.37f) {
    for (float y = 0.03f; y < 8.0f; y += 0.41f) {
      const float n = GradientNoise2D(x, y);
      EXPECT_EQ(GradientNoise2D(-x, y), n);
      EXPECT_EQ(GradientNoise2D(x, -y), n);
      EXPECT_LE(std::fabs(n), 1.5f);
      smallest = std::fmin(smallest, n);
      largest = std::fmax(largest, n);
    }
  }
  EXPECT_LT(smallest, -0.1f);
  EXPECT_GT(largest, 0.1f);
}

TEST(GradientNoise, UnusableCoordinatesGiveFiniteValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float cases[][2] = {{inf, 0.5f}, {nan, nan}, {1e30f, 0.5f}, {-3e38f, 2.5f}, {0.5f, 4e9f}};
  for (const auto& c : cases) EXPECT_TRUE(std::isfinite(GradientNoise2D(c[0], c[1]))) << c[0] << "," << c[1];
}

}  // namespace
}  // namespace orrery::gradient_noise_tests
