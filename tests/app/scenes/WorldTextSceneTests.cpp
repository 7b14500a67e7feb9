// A world text component through the player itself: "Hello, world" in the
// built-in default font (16 pixels, 0.1 world units per pixel) at character
// size 0.4, anchored by its upper-left corner at the world's origin, seen by
// a camera 4 units in front of it (60 degrees of vertical field of view) in
// a 256 x 128 window, drawn by its mesh renderer on the desktop OpenGL
// device and captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::world_text_scene_tests {
namespace {

using test::Picture;
using test::PlayerCopy;

bool Bright(const Picture& picture, int32_t x, int32_t y) {
  const uint8_t* p = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
  return p[0] > 128 && p[1] > 128 && p[2] > 128;
}

TEST(WorldTextScene, TheTextHangsRightAndDownFromTheEntity) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_WORLD_TEXT_SCENE);
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  ASSERT_EQ(picture.width, 256);
  ASSERT_EQ(picture.height, 128);
  // Pixels per world unit at the text's distance: 128 / (2 x 4 x tan 30).
  const double perUnit = 128.0 / (2.0 * 4.0 * std::tan(30.0 * 3.14159265358979 / 180.0));
  // One font pixel is 0.4 x 0.1 world units.
  const double perFontPixel = 0.04 * perUnit;
  int32_t left = picture.width, right = -1, top = picture.height, bottom = -1, lit = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      if (!Bright(picture, x, y)) continue;
      ++lit;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  ASSERT_GT(lit, 150) << "the text shows";
  // The origin is the window's centre (128, 64). The H's stem starts a font
  // pixel or two right of it; the capitals reach within a few font pixels
  // of the line's top (19 font pixels high); "Hello, world" is 70 to 110
  // font pixels wide.
  EXPECT_GE(left, 128);
  EXPECT_LE(left, 128 + static_cast<int32_t>(3 * perFontPixel) + 1);
  EXPECT_GE(top, 64);
  EXPECT_LE(top, 64 + static_cast<int32_t>(5 * perFontPixel) + 1);
  EXPECT_LE(bottom, 64 + static_cast<int32_t>(19 * perFontPixel) + 1);
  EXPECT_GE(right, 128 + static_cast<int32_t>(70 * perFontPixel));
  EXPECT_LE(right, 128 + static_cast<int32_t>(110 * perFontPixel));
}

}  // namespace
}  // namespace orrery::world_text_scene_tests
