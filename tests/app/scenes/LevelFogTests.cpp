// A level's stored look reaches the picture: the level file of
// tests/app/data/fog-level-scene-level.json stores a render environment with
// green linear fog that is complete one unit from the camera, and three
// white spheres 40 units away under a white sun: one per-vertex lit, one on
// the lit surface shader (whose program applies the fog itself) and one
// whose renderer names no material (the default material). The player loads
// the level's environment into its manager slot and applies its fog, so
// every sphere is drawn in the fog colour while the background, which fog
// never touches, keeps the camera's colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::level_fog_tests {
namespace {

using test::Picture;

constexpr uint8_t kBackground[3] = {25, 25, 76};
constexpr float kUnitAcross = 1.0f / 21.064f;
float ScreenX(float x) { return 0.5f + x * kUnitAcross; }


TEST(LevelFog, TheLevelsStoredFogColoursItsObjectsAndLeavesTheBackground) {
  test::PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_FOG_LEVEL_SCENE);
  Picture picture;
  std::string log;
  ASSERT_TRUE(test::CaptureScene(copy, "fog", picture, log)) << log;
  EXPECT_FALSE(test::Contains(log, "repaired")) << log;
  const struct {
    const char* what;
    float x;
  } spheres[] = {{"per-vertex lit", 2.5f}, {"lit surface", -2.5f}, {"default material", -7.5f}};
  for (const auto& probe : spheres) {
    const uint8_t* sphere = picture.At(ScreenX(probe.x), 0.5f);
    EXPECT_GE(sphere[1], 200) << probe.what << " " << test::DescribePixel(sphere);
    EXPECT_LE(sphere[0], 40) << probe.what << " " << test::DescribePixel(sphere);
    EXPECT_LE(sphere[2], 40) << probe.what << " " << test::DescribePixel(sphere);
  }
  const uint8_t* background = picture.At(0.02f, 0.5f);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(background[c], kBackground[c], 2) << test::DescribePixel(background);
}

}  // namespace
}  // namespace orrery::level_fog_tests
