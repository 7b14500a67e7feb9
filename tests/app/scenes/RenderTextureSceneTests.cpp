// A camera drawing into a render texture, through the player itself: the
// scene (tests/app/data/render-texture-scene.json and its level,
// render-texture-scene-level.json, built by the content tool) has a camera whose target is a 64 x 48 render texture, drawing the
// sample's cube in unlit red on green, the cube up and to the left of the
// picture's centre; a second, orthographic camera draws a 4:3 quad textured
// with that render texture on blue, in a 192 x 128 window. Played on the
// desktop OpenGL device in SDL's offscreen driver and captured after a few
// frames, the capture must show the cube on the quad, the right way up and
// the right way round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"

namespace orrery::render_texture_scene_tests {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;
namespace fs = std::filesystem;

constexpr float kScreenBackground[3] = {0.0f, 0.0f, 1.0f};
constexpr float kTextureBackground[3] = {0.0f, 1.0f, 0.0f};
constexpr float kCube[3] = {1.0f, 0.0f, 0.0f};
constexpr int32_t kWindowWidth = 192;
constexpr int32_t kWindowHeight = 128;
constexpr int kTolerance = 8;

// Where things land in the capture (fractions from the top-left): the quad
// covers x 1/6 to 5/6 and y 1/8 to 7/8; in the render texture the cube
// covers about u 0.24-0.46 and v 0.48-0.78 (v upwards).
struct Probe {
  const char* what;
  float x, y;
  const float* colour;
};
// Texture coordinates (u, v upwards) to picture fractions.
constexpr float QuadX(float u) { return (32.0f + u * 128.0f) / kWindowWidth; }
constexpr float QuadY(float v) { return (112.0f - v * 96.0f) / kWindowHeight; }

const Probe kProbes[] = {
    {"screen corner, top left", 0.02f, 0.03f, kScreenBackground},
    {"screen corner, bottom right", 0.98f, 0.97f, kScreenBackground},
    {"left of the quad", 0.08f, 0.5f, kScreenBackground},
    {"above the quad", 0.5f, 0.05f, kScreenBackground},
    {"quad, near its top-left corner", QuadX(0.05f), QuadY(0.95f), kTextureBackground},
    {"quad, near its bottom-right corner", QuadX(0.95f), QuadY(0.05f), kTextureBackground},
    {"the cube", QuadX(0.35f), QuadY(0.63f), kCube},
    // Where the cube would be if the texture were upside down, mirrored,
    // or both.
    {"below the cube", QuadX(0.35f), QuadY(0.37f), kTextureBackground},
    {"right of the cube", QuadX(0.65f), QuadY(0.63f), kTextureBackground},
    {"diagonally opposite the cube", QuadX(0.65f), QuadY(0.37f), kTextureBackground},
};

class RenderTextureScene : public ::testing::Test {
 protected:
  void SetUp() override { test::PlaceSceneWithRuntime(copy_, ORRERY_TEST_RENDER_TEXTURE_SCENE); }

  PlayerCopy copy_;
};

TEST_F(RenderTextureScene, TheCaptureShowsTheCubeOnTheQuadTheRightWayUp) {
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy_, "shot", picture, log)) << log;
  ASSERT_EQ(picture.width, kWindowWidth);
  ASSERT_EQ(picture.height, kWindowHeight);
  for (const Probe& probe : kProbes) {
    EXPECT_TRUE(test::NearColour(picture.At(probe.x, probe.y), probe.colour, kTolerance, probe.what));
  }
  EXPECT_FALSE(Contains(log, "(at ")) << log;
}

}  // namespace
}  // namespace orrery::render_texture_scene_tests
