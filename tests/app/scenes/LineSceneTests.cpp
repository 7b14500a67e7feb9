// A line renderer through the player itself: three points across the view
// in the line entity's own space (raised one unit by its transform), its
// width growing from 0.4 to 1.6 and its colour running from red to blue,
// drawn through a shader that shows the vertex colours, on the desktop
// OpenGL device, and captured.
#include <gtest/gtest.h>

#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::line_scene_tests {
namespace {

using test::Picture;
using test::PlayerCopy;

// The camera 4 units in front of the line, a vertical field of view of 60
// degrees, a window twice as wide as high.
constexpr float kHalfHeight = 2.3094011f;
constexpr float kHalfWidth = 2.0f * kHalfHeight;
constexpr float kBackground[3] = {0.05f, 0.07f, 0.15f};

const uint8_t* At(const Picture& picture, float x, float y) {
  return picture.At(0.5f + 0.5f * x / kHalfWidth, 0.5f - 0.5f * y / kHalfHeight);
}

TEST(LineScene, TheStripGrowsWiderAndTurnsFromRedToBlueAlongTheLine) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_LINE_SCENE);
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  const float red[3] = {1.0f, 0.0f, 0.0f};
  const float blue[3] = {0.0f, 0.0f, 1.0f};
  const float middle[3] = {0.5f, 0.0f, 0.5f};
  // Colours: red at the first point, blue at the last, half way between at
  // the middle point (by index).
  EXPECT_TRUE(test::NearColour(At(picture, -2.9f, 1.0f), red, 20, "first point"));
  EXPECT_TRUE(test::NearColour(At(picture, 0.0f, 1.0f), middle, 8, "middle point"));
  EXPECT_TRUE(test::NearColour(At(picture, 2.9f, 1.0f), blue, 20, "last point"));
  // Widths: 0.4 at the start, 1.6 at the end (half widths 0.2 and 0.8).
  EXPECT_TRUE(test::NearColour(At(picture, -2.9f, 1.32f), kBackground, 8, "above the narrow start"));
  EXPECT_TRUE(test::NearColour(At(picture, -2.9f, 0.68f), kBackground, 8, "below the narrow start"));
  EXPECT_FALSE(test::NearColour(At(picture, 2.9f, 1.7f), kBackground, 8, "inside the wide end"));
  EXPECT_FALSE(test::NearColour(At(picture, 2.9f, 0.3f), kBackground, 8, "inside the wide end"));
  EXPECT_TRUE(test::NearColour(At(picture, 2.9f, 1.95f), kBackground, 8, "above the wide end"));
  // Nothing beyond the ends.
  EXPECT_TRUE(test::NearColour(At(picture, -3.3f, 1.0f), kBackground, 8, "before the first point"));
  EXPECT_TRUE(test::NearColour(At(picture, 3.3f, 1.0f), kBackground, 8, "after the last point"));
}

// The texture coordinates of the strip: u runs from 0 at the first point to
// 1 at the last, v from one edge across to the other. A white line from
// x = -3 to 3, 1.2 wide, textured with a 2 x 2 picture (red and green in
// one row, blue and yellow in the other, sampled by nearest texel): its
// left half shows the first column, its right half the second, and its two
// edges the two rows, the same row along each edge.
TEST(LineScene, TheTextureRunsAlongTheLineAndAcrossItsWidth) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_LINE_TEXTURE_SCENE);
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  const float red[3] = {1, 0, 0};
  const float green[3] = {0, 1, 0};
  const float blue[3] = {0, 0, 1};
  const float yellow[3] = {1, 1, 0};
  const uint8_t* upperLeft = At(picture, -1.5f, 0.3f);
  const uint8_t* lowerLeft = At(picture, -1.5f, -0.3f);
  const uint8_t* upperRight = At(picture, 1.5f, 0.3f);
  const uint8_t* lowerRight = At(picture, 1.5f, -0.3f);
  // Which row lies on the upper edge depends only on the strip's side
  // vector; the row is the same along the whole edge.
  const bool firstRowUp = test::NearColour(upperLeft, red, 12, "upper left");
  if (firstRowUp) {
    EXPECT_TRUE(test::NearColour(lowerLeft, blue, 12, "lower left"));
    EXPECT_TRUE(test::NearColour(upperRight, green, 12, "upper right"));
    EXPECT_TRUE(test::NearColour(lowerRight, yellow, 12, "lower right"));
  } else {
    EXPECT_TRUE(test::NearColour(upperLeft, blue, 12, "upper left"));
    EXPECT_TRUE(test::NearColour(lowerLeft, red, 12, "lower left"));
    EXPECT_TRUE(test::NearColour(upperRight, yellow, 12, "upper right"));
    EXPECT_TRUE(test::NearColour(lowerRight, green, 12, "lower right"));
  }
  // Beyond the ends and the edges: the background.
  EXPECT_TRUE(test::NearColour(At(picture, -3.3f, 0.0f), kBackground, 8, "before the first point"));
  EXPECT_TRUE(test::NearColour(At(picture, 3.3f, 0.0f), kBackground, 8, "after the last point"));
  EXPECT_TRUE(test::NearColour(At(picture, 0.0f, 0.8f), kBackground, 8, "above the line"));
}

}  // namespace
}  // namespace orrery::line_scene_tests
