// The built-in resources file's contents drawn through the player itself: a
// scene (tests/app/data/builtin-scene.json, its level in
// builtin-scene-level.json) whose shader registry names
// every built-in shader, so that the player compiles all of them on the
// desktop OpenGL device at start-up, and whose objects use the built-in
// meshes, textures, materials and shaders of each family. The capture is
// probed where each object stands: unlit, transparent, cut-out (the default
// particle texture cut to a disc) and additive, and every primitive mesh
// drawn in one unlit colour. The log must hold no shader report: no compile
// error, no shader that cannot run, no fallback. The lit shaders have their
// own scene (LitSurfaceTests.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/window/MainWindow.h"

namespace orrery::builtin_content_tests {
namespace {

using test::Brightness;
using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

constexpr float kBackground[3] = {0.2f, 0.2f, 0.2f};
constexpr int kTolerance = 10;
constexpr int32_t kWindowWidth = 2 * kMainWindowMinimumHeight;
constexpr int32_t kWindowHeight = kMainWindowMinimumHeight;

// Where the scene's objects stand on screen: the camera is 10 units away
// with a 60 degree high view twice as wide as high, so a unit across is
// 1 / 23.09 of the width and a unit up 1 / 11.55 of the height.
constexpr float kUnitAcross = 1.0f / 23.094f;
constexpr float kUnitUp = 1.0f / 11.547f;
float ScreenX(float x) { return 0.5f + x * kUnitAcross; }
float ScreenY(float y) { return 0.5f - y * kUnitUp; }
constexpr float kTopRow = 2.5f;
constexpr float kBottomRow = -2.5f;

::testing::AssertionResult Near(const uint8_t* pixel, const float expected[3], const std::string& where) {
  return test::NearColour(pixel, expected, kTolerance, where.c_str());
}

class BuiltinContent : public ::testing::Test {
 protected:
  void SetUp() override { test::PlaceSceneWithRuntime(copy_, ORRERY_TEST_BUILTIN_SCENE); }

  PlayerCopy copy_;
  std::string log_;
};

TEST_F(BuiltinContent, EveryShaderCompilesAndTheUnlitFamiliesAndEveryPrimitiveDraw) {
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy_, "builtin", picture, log_)) << log_;
  EXPECT_FALSE(Contains(log_, "Shader '")) << log_;
  EXPECT_FALSE(Contains(log_, "fallback")) << log_;
  ASSERT_EQ(picture.width, kWindowWidth);
  ASSERT_EQ(picture.height, kWindowHeight);
  EXPECT_TRUE(Near(picture.At(0.02f, 0.02f), kBackground, "top left corner"));
  EXPECT_TRUE(Near(picture.At(0.98f, 0.98f), kBackground, "bottom right corner"));
  EXPECT_TRUE(Near(picture.At(0.5f, 0.5f), kBackground, "between the rows"));

  // Unlit: red whatever the light.
  const float red[3] = {1.0f, 0.0f, 0.0f};
  EXPECT_TRUE(Near(picture.At(ScreenX(-4.0f), ScreenY(kTopRow)), red, "unlit sphere"));
  // Transparent: half-transparent blue over the background.
  const float blended[3] = {0.1f, 0.1f, 0.6f};
  EXPECT_TRUE(Near(picture.At(ScreenX(0.0f), ScreenY(kTopRow)), blended, "transparent quad"));
  // Cut-out: the default particle texture is a soft disc; its middle
  // passes the cut-off of 0.5 in yellow, its corners and rim do not.
  const float yellow[3] = {1.0f, 1.0f, 0.0f};
  EXPECT_TRUE(Near(picture.At(ScreenX(4.0f), ScreenY(kTopRow)), yellow, "middle of the cut-out disc"));
  EXPECT_TRUE(Near(picture.At(ScreenX(4.0f + 0.9f), ScreenY(kTopRow)), kBackground, "rim of the cut-out disc"));
  EXPECT_TRUE(Near(picture.At(ScreenX(4.0f - 1.1f), ScreenY(kTopRow + 1.1f)), kBackground,
                   "corner of the cut-out quad"));
  // Additive: green added to the background.
  const float added[3] = {0.2f, 0.7f, 0.2f};
  EXPECT_TRUE(Near(picture.At(ScreenX(8.0f), ScreenY(kTopRow)), added, "additive quad"));

  // Every primitive mesh draws (plane, cube, cylinder, capsule, sphere,
  // quad, cone, torus, icosphere), and only where it stands.
  const float white[3] = {1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 9; ++i) {
    const float x = -10.0f + 2.5f * static_cast<float>(i);
    EXPECT_TRUE(Near(picture.At(ScreenX(x), ScreenY(kBottomRow)), white, "primitive " + std::to_string(i)));
    EXPECT_TRUE(Near(picture.At(ScreenX(x), ScreenY(kBottomRow) + 0.2f), kBackground,
                     "below primitive " + std::to_string(i)));
  }
}

}  // namespace
}  // namespace orrery::builtin_content_tests

