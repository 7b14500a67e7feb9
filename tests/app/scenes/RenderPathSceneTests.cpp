// The render paths drawn through the player itself, on the lit scene of
// LitSurfaceTests (eight spheres of the built-in lit shaders under a white
// sun from the right and the front and a short red lamp below one of them,
// in a window twice as wide as high): once with the application's render
// path forward, once vertex-lit. The vertex-lit camera lights each sphere
// with the device's per-vertex lights (the shaders' per-vertex passes): lit
// on the sunny side, drawn in the ambient light on the other, close to the
// forward picture under the sun (without the forward picture's per-pixel
// highlight), and reddened by the lamp per vertex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/window/MainWindow.h"

namespace orrery::render_path_scene_tests {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::ReadPicture;
namespace fs = std::filesystem;

constexpr uint8_t kBackground[3] = {25, 25, 76};
constexpr float kUnitAcross = 1.0f / 21.064f;
constexpr float kUnitUp = 1.0f / 10.532f;
float ScreenX(float x) { return 0.5f + x * kUnitAcross; }
float ScreenY(float y) { return 0.5f - y * kUnitUp; }

int Brightest(const uint8_t* pixel) { return std::max({pixel[0], pixel[1], pixel[2]}); }
int DistanceFromBackground(const uint8_t* pixel) { return test::ChannelDistance(pixel, kBackground); }

struct Sphere {
  const char* what;
  float x;
  float y;
  bool specular;  // a per-pixel highlight in the forward picture
};
constexpr Sphere kSpheres[] = {
    {"default material", -7.5f, 2.5f, false},       {"Surface/Lit Specular", -2.5f, 2.5f, true},
    {"Vegetation/Bark", 2.5f, 2.5f, false},          {"Terrain/Lit", 7.5f, 2.5f, false},
    {"Surface/Lit Normal Mapped", -7.5f, -2.5f, false}, {"Surface/Lit Cut-out", -2.5f, -2.5f, false},
    {"Surface/Lit under the lamp", 2.5f, -2.5f, false}, {"Surface/Per-Vertex Lit", 7.5f, -2.5f, false},
};
// How far the two pictures may differ where one directional light and the
// ambient light shine (per-vertex against per-pixel interpolation).
constexpr int kSunTolerance = 8;

// Plays the scene (its level, with the given global managers) until the
// capture is written.
bool Capture(const std::string& globals, const std::string& name, Picture& picture, std::string& log) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceSceneLevel(ORRERY_TEST_LIT_SCENE, data);
  fs::copy_file(globals, data + "/" + kGlobalManagersFileName);
  PlayerCopy::AddSampleRuntime(data);
  const std::string shot = copy.Root() + "/" + name + ".png";
  if (test::PlayUntilCaptured(copy, shot, log) != 0) return false;
  return ReadPicture(shot, picture);
}

TEST(RenderPathScenes, AVertexLitCameraLightsEachSpherePerVertexCloseToTheForwardPicture) {
  Picture forward;
  Picture vertexLit;
  std::string forwardLog;
  std::string vertexLog;
  ASSERT_TRUE(Capture(ORRERY_TEST_LIT_SCENE, "forward", forward, forwardLog)) << forwardLog;
  ASSERT_TRUE(Capture(ORRERY_TEST_LIT_VERTEX_GLOBALS, "vertex", vertexLit, vertexLog)) << vertexLog;
  EXPECT_FALSE(Contains(vertexLog, "Shader '")) << vertexLog;
  ASSERT_EQ(vertexLit.width, forward.width);
  ASSERT_EQ(vertexLit.height, forward.height);
  EXPECT_LE(DistanceFromBackground(vertexLit.At(0.02f, 0.5f)), 2);

  for (const Sphere& sphere : kSpheres) {
    const uint8_t* sunny = vertexLit.At(ScreenX(sphere.x + 0.5f), ScreenY(sphere.y));
    const uint8_t* shaded = vertexLit.At(ScreenX(sphere.x - 0.5f), ScreenY(sphere.y));
    const uint8_t* forwardSunny = forward.At(ScreenX(sphere.x + 0.5f), ScreenY(sphere.y));
    const uint8_t* forwardShaded = forward.At(ScreenX(sphere.x - 0.5f), ScreenY(sphere.y));
    EXPECT_GE(Brightest(sunny), Brightest(shaded) + 30) << sphere.what << ": sunny " << test::DescribePixel(sunny)
                                                        << ", shaded " << test::DescribePixel(shaded);
    EXPECT_GE(DistanceFromBackground(shaded), 15) << sphere.what << ": shaded " << test::DescribePixel(shaded);
    EXPECT_LE(test::ChannelDistance(shaded, forwardShaded), kSunTolerance)
        << sphere.what << ": shaded " << test::DescribePixel(shaded) << ", forward " << test::DescribePixel(forwardShaded);
    if (sphere.specular) {
      // The per-vertex light has no highlight between the vertices.
      EXPECT_GE(Brightest(forwardSunny) + forwardSunny[0] - Brightest(sunny) - sunny[0], 60)
          << sphere.what << ": sunny " << test::DescribePixel(sunny) << ", forward " << test::DescribePixel(forwardSunny);
    } else {
      EXPECT_LE(test::ChannelDistance(sunny, forwardSunny), kSunTolerance)
          << sphere.what << ": sunny " << test::DescribePixel(sunny) << ", forward " << test::DescribePixel(forwardSunny);
    }
  }
  auto redness = [](const uint8_t* pixel) { return pixel[0] - pixel[1]; };
  const uint8_t* below = vertexLit.At(ScreenX(2.5f), ScreenY(-2.5f - 0.9f));
  const uint8_t* above = vertexLit.At(ScreenX(2.5f), ScreenY(-2.5f + 0.9f));
  EXPECT_GE(redness(below), 15) << "lower side " << test::DescribePixel(below);
  EXPECT_LE(redness(above), 2) << "upper side " << test::DescribePixel(above);
  EXPECT_LE(test::ChannelDistance(below, forward.At(ScreenX(2.5f), ScreenY(-2.5f - 0.9f))), kSunTolerance);
}

}  // namespace
}  // namespace orrery::render_path_scene_tests
