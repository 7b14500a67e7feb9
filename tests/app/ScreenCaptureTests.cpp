// Screen capture requests and the interleaving of supersampled passes.
#include <gtest/gtest.h>

#include <vector>

#include "app/ScreenCapture.h"

namespace orrery {
namespace {

TEST(ScreenCaptureRequest, TheMultiplierIsClampedAndTheLastRequestWins) {
  RequestScreenCapture("/tmp/first.png", 40);
  EXPECT_EQ(GetScreenCaptureMultiplier(), kMaxCaptureMultiplier);
  RequestScreenCapture("/tmp/second.png", -3);
  EXPECT_EQ(GetScreenCaptureMultiplier(), 0);
  EXPECT_TRUE(IsScreenCapturePending());
  // Without a graphics device the capture fails with its report and the
  // request is dropped.
  ServiceScreenCapture();
  EXPECT_FALSE(IsScreenCapturePending());
}

TEST(ScreenCaptureInterleave, PassPixelsLandAtTheirSubpixelPositions) {
  // A 2 x 1 tile per pass, multiplier 2: result 4 x 2.
  const int32_t m = 2;
  std::vector<uint8_t> result(4 * 2 * 4, 0);
  for (int32_t row = 0; row < m; ++row) {
    for (int32_t column = 0; column < m; ++column) {
      std::vector<uint8_t> tile(2 * 1 * 4);
      for (int32_t px = 0; px < 2; ++px) tile[static_cast<size_t>(px) * 4] = static_cast<uint8_t>(10 * (row * m + column) + px);
      InterleaveCaptureTile(tile.data(), 2, 1, m, column, row, result.data());
    }
  }
  // Result pixel (px m + j, py m + i) holds pass (j, i)'s pixel (px, py).
  auto at = [&](int32_t x, int32_t y) { return result[static_cast<size_t>(y * 4 + x) * 4]; };
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(1, 0), 10);
  EXPECT_EQ(at(2, 0), 1);
  EXPECT_EQ(at(3, 0), 11);
  EXPECT_EQ(at(0, 1), 20);
  EXPECT_EQ(at(3, 1), 31);
}

}  // namespace
}  // namespace orrery
