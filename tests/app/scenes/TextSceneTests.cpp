// A screen text element through the player itself: "Hello, world" in the
// built-in default font (DejaVu Sans at 16 pixels, white) placed with its
// upper-left corner at (0.1, 0.8) of a 256 x 128 window, snapped to pixels,
// drawn by the camera's screen-element layer on the desktop OpenGL device
// and captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::text_scene_tests {
namespace {

using test::Picture;
using test::PlayerCopy;

bool Bright(const Picture& picture, int32_t x, int32_t y) {
  const uint8_t* p = picture.rgb.data() + (static_cast<size_t>(y) * picture.width + x) * 3;
  return p[0] > 128 && p[1] > 128 && p[2] > 128;
}

TEST(TextScene, TheLabelIsDrawnBelowAndRightOfItsPosition) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_TEXT_SCENE);
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  ASSERT_EQ(picture.width, 256);
  ASSERT_EQ(picture.height, 128);
  // The position is pixel (26, 102) from the bottom: row 26 from the top.
  // The line is 19 pixels high; "Hello, world" is about 90 wide.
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
  // The H's stem starts a pixel or two right of the position; the capitals
  // reach within a few pixels of the line's top; the comma's tail stays
  // within the line.
  EXPECT_GE(left, 26);
  EXPECT_LE(left, 29);
  EXPECT_GE(top, 26);
  EXPECT_LE(top, 31);
  EXPECT_LE(bottom, 26 + 19);
  EXPECT_GE(right, 26 + 70);
  EXPECT_LE(right, 26 + 110);
}

}  // namespace
}  // namespace orrery::text_scene_tests
