// Particles through the player itself: a level built by the content tool
// holds an effect with its renderer 1.5 units left of the view's centre and
// a child effect without a renderer 3 units to its right; each bursts one
// particle 1.5 units across at its place. The parent's renderer draws both
// billboards through a shader that shows the vertex colours (red and green)
// on the desktop OpenGL device, and the frame is captured.
#include <gtest/gtest.h>

#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::particle_renderer_scene_tests {
namespace {

using test::Picture;
using test::PlayerCopy;

// The camera 4 units in front of the particles, a vertical field of view of
// 60 degrees, a window twice as wide as high.
constexpr float kHalfHeight = 2.3094011f;
constexpr float kHalfWidth = 2.0f * kHalfHeight;
constexpr float kBackground[3] = {0.05f, 0.07f, 0.15f};

const uint8_t* At(const Picture& picture, float x, float y) {
  return picture.At(0.5f + 0.5f * x / kHalfWidth, 0.5f - 0.5f * y / kHalfHeight);
}

TEST(ParticleRendererScene, AnEffectAndItsChildShowTheirBillboardsInTheCapture) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_PARTICLE_SCENE);
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  const float red[3] = {1.0f, 0.0f, 0.0f};
  const float green[3] = {0.0f, 1.0f, 0.0f};
  struct Square {
    float x;
    const float* colour;
    const char* name;
  };
  for (const Square& s : {Square{-1.5f, red, "parent"}, Square{1.5f, green, "child"}}) {
    // Inside the 1.5-unit square, a little in from its corners.
    for (float dx : {-0.6f, 0.0f, 0.6f})
      for (float dy : {-0.6f, 0.0f, 0.6f})
        EXPECT_TRUE(test::NearColour(At(picture, s.x + dx, dy), s.colour, 12, s.name));
    // Outside it on every side.
    EXPECT_TRUE(test::NearColour(At(picture, s.x - 0.95f, 0.0f), kBackground, 8, s.name));
    EXPECT_TRUE(test::NearColour(At(picture, s.x + 0.95f, 0.0f), kBackground, 8, s.name));
    EXPECT_TRUE(test::NearColour(At(picture, s.x, 0.95f), kBackground, 8, s.name));
    EXPECT_TRUE(test::NearColour(At(picture, s.x, -0.95f), kBackground, 8, s.name));
  }
  EXPECT_TRUE(test::NearColour(At(picture, 0.0f, 0.0f), kBackground, 8, "between the two"));
}

}  // namespace
}  // namespace orrery::particle_renderer_scene_tests
