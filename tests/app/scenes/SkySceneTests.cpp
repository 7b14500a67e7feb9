// Cameras that clear to the sky draw a sky box around themselves. The level
// of tests/app/data/sky-scene-level.json stores a sky material on the
// six-faced sky shader with a different colour on every face, and five
// cameras side by side in a window 320 x 128, each in a fifth: one looking
// ahead (+z) at a magenta sphere, one looking right (+x), one with a sky
// behaviour of its own (an orange front face), an orthographic one whose
// sky behaviour is switched off, and one whose own sky is the built-in
// gradient sky (one pass: the box drawn by direction). The sky-none level
// stores no sky material: its sky camera clears to its background colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::sky_scene_tests {
namespace {

using test::Picture;

struct Rgb {
  int r, g, b;
};

::testing::AssertionResult Near(const uint8_t* pixel, Rgb want, int tolerance = 6) {
  if (std::abs(pixel[0] - want.r) <= tolerance && std::abs(pixel[1] - want.g) <= tolerance &&
      std::abs(pixel[2] - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel " << test::DescribePixel(pixel) << ", expected (" << want.r << ", " << want.g
                                       << ", " << want.b << ")";
}

// The level sky's faces and the camera's own front face.
constexpr Rgb kFront{220, 40, 40};
constexpr Rgb kRight{220, 220, 40};
constexpr Rgb kUp{40, 220, 220};
constexpr Rgb kOwnFront{240, 140, 20};
constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kBackground{25, 25, 76};

struct Probe {
  const char* what;
  float x, y;
  Rgb colour;
};

TEST(SkyScene, CamerasDrawTheirSkyBehindWhatTheyDrewInEveryDirection) {
  test::PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_SKY_SCENE);
  Picture picture;
  std::string log;
  ASSERT_TRUE(test::CaptureScene(copy, "sky", picture, log)) << log;
  EXPECT_FALSE(test::Contains(log, "Shader '")) << log;
  EXPECT_FALSE(test::Contains(log, "fallback")) << log;
  // Fifth i of the window is camera i's; the perspective cameras' vertical
  // view is 60 degrees, so their top tenth looks about 25 degrees up, still
  // at the front face.
  const Probe probes[] = {
      {"the sphere ahead of the first camera", 0.1f, 0.5f, kMagenta},
      {"the front face above the sphere", 0.1f, 0.1f, kFront},
      {"the front face below the sphere", 0.1f, 0.9f, kFront},
      {"the right face, looking right", 0.3f, 0.5f, kRight},
      {"the right face, looking right and up", 0.3f, 0.1f, kRight},
      {"the camera's own sky", 0.5f, 0.5f, kOwnFront},
      {"the level's sky behind a switched-off sky behaviour, orthographic", 0.7f, 0.5f, kFront},
      {"the same, higher up", 0.7f, 0.3f, kFront},
  };
  for (const Probe& probe : probes) {
    EXPECT_TRUE(Near(picture.At(probe.x, probe.y), probe.colour)) << probe.what;
  }
  // The second camera's top edge looks 30 degrees up: the up face (seen
  // above 45 degrees) stays out of it.
  EXPECT_FALSE(Near(picture.At(0.3f, 0.02f), kUp, 40)) << "the up face must not show 30 degrees up";
  // The gradient sky: the horizon colour (yellow) ahead, the top colour
  // (blue) mixed in above, the bottom colour (green) below.
  const uint8_t* horizon = picture.At(0.9f, 0.5f);
  EXPECT_TRUE(horizon[0] > 180 && horizon[1] > 180 && horizon[2] < 90) << test::DescribePixel(horizon);
  const uint8_t* above = picture.At(0.9f, 0.05f);
  EXPECT_TRUE(above[2] > above[0] + 40 && above[2] > above[1] + 40) << test::DescribePixel(above);
  const uint8_t* below = picture.At(0.9f, 0.95f);
  EXPECT_TRUE(below[1] > below[0] + 40 && below[1] > below[2] + 40) << test::DescribePixel(below);
}

TEST(SkyScene, ASkyCameraWithoutAnySkyMaterialClearsToItsBackgroundColour) {
  test::PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_SKY_NONE_SCENE);
  Picture picture;
  std::string log;
  ASSERT_TRUE(test::CaptureScene(copy, "sky-none", picture, log)) << log;
  for (float x : {0.1f, 0.5f, 0.9f}) {
    for (float y : {0.1f, 0.5f, 0.9f}) EXPECT_TRUE(Near(picture.At(x, y), kBackground, 2)) << x << ", " << y;
  }
}

}  // namespace
}  // namespace orrery::sky_scene_tests
