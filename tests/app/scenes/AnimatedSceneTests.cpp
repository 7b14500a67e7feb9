// A clip player in the running player: a cube stored at x = -1.5 whose
// clip player starts its clip when the level loads; the clip slides it
// slowly from x = 1.2 towards 1.8 (tests/app/data/animated-scene-level.json).
// The same scene with the player not started (animated-still-scene) keeps
// the cube where it is stored. Captured at frame 4, the two pictures differ
// exactly where the animation moved the cube: its stored place shows the
// background in the first and the cube in the second, and the place the
// clip moved it to the other way round. Timing does not matter: at any
// moment of its first seconds the clip holds the cube over x = 1.5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::animated_scene_tests {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;

constexpr uint8_t kBackground[3] = {13, 18, 38};

// The camera is 4 units in front of the cube's plane with a 60 degree high
// view twice as wide as high: the half height there is 4 tan 30 = 2.309.
constexpr float kHalfHeight = 2.3094f;
float ScreenX(float x, const Picture& picture) {
  const float aspect = static_cast<float>(picture.width) / static_cast<float>(picture.height);
  return 0.5f + x / (2.0f * kHalfHeight * aspect);
}

int DistanceFromBackground(const uint8_t* pixel) { return test::ChannelDistance(pixel, kBackground); }


Picture Capture(const char* scene, const char* name) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, scene);
  std::string log;
  Picture picture;
  EXPECT_TRUE(test::CaptureScene(copy, name, picture, log)) << log;
  EXPECT_FALSE(Contains(log, "Clip player")) << log;
  return picture;
}

TEST(AnimatedScene, TheCapturesDifferWhereTheClipMovedTheCube) {
  const Picture animated = Capture(ORRERY_TEST_ANIMATED_SCENE, "animated");
  const Picture still = Capture(ORRERY_TEST_ANIMATED_STILL_SCENE, "still");
  ASSERT_GT(animated.width, 0);
  ASSERT_EQ(animated.width, still.width);
  ASSERT_EQ(animated.height, still.height);

  const uint8_t* storedPlaceAnimated = animated.At(ScreenX(-1.5f, animated), 0.5f);
  const uint8_t* storedPlaceStill = still.At(ScreenX(-1.5f, still), 0.5f);
  const uint8_t* movedPlaceAnimated = animated.At(ScreenX(1.5f, animated), 0.5f);
  const uint8_t* movedPlaceStill = still.At(ScreenX(1.5f, still), 0.5f);
  EXPECT_LE(DistanceFromBackground(storedPlaceAnimated), 3) << test::DescribePixel(storedPlaceAnimated);
  EXPECT_GE(DistanceFromBackground(storedPlaceStill), 30) << test::DescribePixel(storedPlaceStill);
  EXPECT_GE(DistanceFromBackground(movedPlaceAnimated), 30) << test::DescribePixel(movedPlaceAnimated);
  EXPECT_LE(DistanceFromBackground(movedPlaceStill), 3) << test::DescribePixel(movedPlaceStill);
  // Away from both places nothing differs.
  const uint8_t* corner = animated.At(0.02f, 0.05f);
  const uint8_t* stillCorner = still.At(0.02f, 0.05f);
  EXPECT_EQ(test::DescribePixel(corner), test::DescribePixel(stillCorner));
}

// The same player culled by its own bounds (culling type 3): the camera
// passes of the frame test the bounds, so a player whose bounds lie in view
// animates the cube, and one whose bounds lie far above the view leaves it
// where it is stored.
TEST(AnimatedScene, APlayerCulledByItsBoundsAnimatesOnlyWhileACameraSeesThem) {
  const Picture seen = Capture(ORRERY_TEST_ANIMATED_SEEN_SCENE, "seen");
  const Picture unseen = Capture(ORRERY_TEST_ANIMATED_UNSEEN_SCENE, "unseen");
  ASSERT_GT(seen.width, 0);
  ASSERT_EQ(seen.width, unseen.width);
  const uint8_t* storedPlaceSeen = seen.At(ScreenX(-1.5f, seen), 0.5f);
  const uint8_t* movedPlaceSeen = seen.At(ScreenX(1.5f, seen), 0.5f);
  const uint8_t* storedPlaceUnseen = unseen.At(ScreenX(-1.5f, unseen), 0.5f);
  const uint8_t* movedPlaceUnseen = unseen.At(ScreenX(1.5f, unseen), 0.5f);
  EXPECT_LE(DistanceFromBackground(storedPlaceSeen), 3) << test::DescribePixel(storedPlaceSeen);
  EXPECT_GE(DistanceFromBackground(movedPlaceSeen), 30) << test::DescribePixel(movedPlaceSeen);
  EXPECT_GE(DistanceFromBackground(storedPlaceUnseen), 30) << test::DescribePixel(storedPlaceUnseen);
  EXPECT_LE(DistanceFromBackground(movedPlaceUnseen), 3) << test::DescribePixel(movedPlaceUnseen);
}

}  // namespace
}  // namespace orrery::animated_scene_tests
