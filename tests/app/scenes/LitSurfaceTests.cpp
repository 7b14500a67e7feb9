// The lit built-in shaders drawn through the player itself: a scene
// (tests/app/data/lit-scene.json, its level in lit-scene-level.json) of
// eight spheres under a white sun shining from the right and the front
// (from +x and the camera's side) and a red lamp
// with a short range just below one of them, seen by a camera 40 units away
// in a window twice as wide as high. The spheres wear the default material,
// "Surface/Lit Specular", "Vegetation/Bark", "Terrain/Lit",
// "Surface/Lit Normal Mapped", "Surface/Lit Cut-out", "Surface/Lit" and
// "Surface/Per-Vertex Lit". Each one must be brighter on the side facing the
// sun than on the side away from it, and its side away from the sun must
// still be drawn (the ambient light), not the background. The lamp's
// additional light pass must redden only the lower side of the sphere above
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/window/MainWindow.h"

namespace orrery::lit_surface_tests {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

constexpr int32_t kWindowWidth = 2 * kMainWindowMinimumHeight;
constexpr int32_t kWindowHeight = kMainWindowMinimumHeight;
constexpr uint8_t kBackground[3] = {25, 25, 76};

// The camera is 40 units away with a 15 degree high view twice as wide as
// high: a unit across is 1 / 21.064 of the width, a unit up 1 / 10.532 of
// the height.
constexpr float kUnitAcross = 1.0f / 21.064f;
constexpr float kUnitUp = 1.0f / 10.532f;
float ScreenX(float x) { return 0.5f + x * kUnitAcross; }
float ScreenY(float y) { return 0.5f - y * kUnitUp; }
// Half a unit from a sphere's centre (its radius is 1.25).
constexpr float kProbeOffset = 0.5f;

int Brightest(const uint8_t* pixel) { return std::max({pixel[0], pixel[1], pixel[2]}); }

int DistanceFromBackground(const uint8_t* pixel) { return test::ChannelDistance(pixel, kBackground); }


class LitSurfaces : public ::testing::Test {
 protected:
  void SetUp() override { test::PlaceSceneWithRuntime(copy_, ORRERY_TEST_LIT_SCENE); }

  PlayerCopy copy_;
  std::string log_;
};

struct LitSphere {
  const char* what;
  float x;
  float y;
};

constexpr LitSphere kSpheres[] = {
    {"default material", -7.5f, 2.5f},       {"Surface/Lit Specular", -2.5f, 2.5f},
    {"Vegetation/Bark", 2.5f, 2.5f},          {"Terrain/Lit", 7.5f, 2.5f},
    {"Surface/Lit Normal Mapped", -7.5f, -2.5f}, {"Surface/Lit Cut-out", -2.5f, -2.5f},
    {"Surface/Lit under the lamp", 2.5f, -2.5f}, {"Surface/Per-Vertex Lit", 7.5f, -2.5f},
};

TEST_F(LitSurfaces, EachLitShaderIsBrighterOnTheSideFacingTheSunAndTheLampReddensOnlyItsSide) {
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy_, "lit", picture, log_)) << log_;
  EXPECT_FALSE(Contains(log_, "Shader '")) << log_;
  EXPECT_FALSE(Contains(log_, "fallback")) << log_;
  ASSERT_EQ(picture.width, kWindowWidth);
  ASSERT_EQ(picture.height, kWindowHeight);
  EXPECT_LE(DistanceFromBackground(picture.At(0.02f, 0.5f)), 2) << "the background shows beside the spheres";

  for (const LitSphere& sphere : kSpheres) {
    const uint8_t* sunny = picture.At(ScreenX(sphere.x + kProbeOffset), ScreenY(sphere.y));
    const uint8_t* shaded = picture.At(ScreenX(sphere.x - kProbeOffset), ScreenY(sphere.y));
    EXPECT_GE(Brightest(sunny), Brightest(shaded) + 30)
        << sphere.what << ": sunny side " << test::DescribePixel(sunny) << ", shaded side " << test::DescribePixel(shaded);
    EXPECT_GE(DistanceFromBackground(shaded), 15) << sphere.what << ": the shaded side " << test::DescribePixel(shaded)
                                                  << " is drawn in the ambient light";
  }

  // The lamp below the white sphere at (2.5, -2.5) reaches only its lower
  // side, and not the cut-out sphere beside it.
  auto redness = [](const uint8_t* pixel) { return pixel[0] - pixel[1]; };
  const uint8_t* below = picture.At(ScreenX(2.5f), ScreenY(-2.5f - 0.9f));
  const uint8_t* above = picture.At(ScreenX(2.5f), ScreenY(-2.5f + 0.9f));
  const uint8_t* neighbour = picture.At(ScreenX(-2.5f), ScreenY(-2.5f - 0.9f));
  EXPECT_GE(redness(below), 15) << "lower side " << test::DescribePixel(below);
  EXPECT_LE(redness(above), 2) << "upper side " << test::DescribePixel(above);
  EXPECT_LE(redness(neighbour), 2) << "the cut-out sphere's lower side " << test::DescribePixel(neighbour);
}

}  // namespace
}  // namespace orrery::lit_surface_tests
