// A cloth through the player itself: a 1.6 x 1.2 sheet hung from two hooks
// at its top corners, simulated by the physics step and drawn by the cloth
// renderer on the desktop OpenGL device, then captured. The sheet's entity
// stands half a unit to the right of the origin: the cloth is simulated in
// world space and drawn with the identity matrix, so it must show once,
// shifted by that half unit (not at the mesh's own place, nor shifted
// twice).
#include <gtest/gtest.h>

#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::cloth_scene_tests {
namespace {

using test::Brightness;
using test::Picture;
using test::PlayerCopy;

// The camera 4 units in front of the sheet, a vertical field of view of 60
// degrees, a window twice as wide as high (tests/app/data/cloth-scene*.json).
constexpr float kHalfHeight = 2.3094011f;
constexpr float kHalfWidth = 2.0f * kHalfHeight;

const uint8_t* At(const Picture& picture, float x, float y) {
  return picture.At(0.5f + 0.5f * x / kHalfWidth, 0.5f - 0.5f * y / kHalfHeight);
}

TEST(ClothScene, ASheetHungFromTwoCornersIsDrawnWhereItIsSimulated) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_CLOTH_SCENE);
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  const float background = Brightness(At(picture, -3.5f, -1.8f));
  struct Probe {
    const char* where;
    float x, y;
    bool cloth;
  };
  // The sheet spans x = -0.3 .. 1.3 in the world and hangs from y = 1 down
  // to about y = -0.2 (a little lower as it stretches).
  const Probe probes[] = {
      {"the middle of the sheet", 0.5f, 0.4f, true},
      {"near the left hook", -0.2f, 0.9f, true},
      {"near the right hook", 1.2f, 0.9f, true},
      {"the right part, shifted once", 1.15f, 0.3f, true},
      {"left of the sheet, where the unshifted mesh would reach", -0.6f, 0.4f, false},
      {"right of the sheet, where a twice-shifted mesh would reach", 1.65f, 0.4f, false},
      {"above the hooks", 0.5f, 1.4f, false},
      {"well below the hem", 0.5f, -1.0f, false},
  };
  for (const Probe& probe : probes) {
    const float brightness = Brightness(At(picture, probe.x, probe.y));
    if (probe.cloth) {
      EXPECT_GT(brightness, background + 40.0f) << probe.where;
    } else {
      EXPECT_NEAR(brightness, background, 12.0f) << probe.where;
    }
  }
}

}  // namespace
}  // namespace orrery::cloth_scene_tests
