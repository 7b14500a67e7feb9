// Cookies of point and directional lights, and the sky read from a cube
// texture, through the player itself.
//
// The level of tests/app/data/light-cookie-scene-level.json: a white lit
// floor seen from straight above in a window 384 x 160 (the camera sees
// 33.3 units across and 13.9 up and down; screen up is +z), no ambient
// light, and two lights drawn per pixel:
// - a point light 2 units above (-8, 0) whose cube cookie lets the light
//   through its down (-y), right (+x) and back (-z) faces and holds it back
//   on the others; the floor within 2 units of the light's foot lies in the
//   down face, farther out in x or z in the side faces;
// - a directional light shining straight down, centred on x = 7, whose
//   cookie is an arrow 16 units long pointing to +x (wide at x = 3, its
//   point at x = 11), clear around it.
// Both are checked on the forward and on the deferred-lighting path.
//
// The level of cube-sky-scene-level.json: six cameras side by side, each in
// a sixth of the window (64 x 160) with a vertical view of 90 degrees,
// looking from the origin at one face of a sky drawn from a cube texture
// whose faces have six colours and a white marker in each picture's
// top-left quarter: every camera sees its face's marker at its top left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"

namespace orrery::light_cookie_scene_tests {
namespace {

using test::Picture;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::string kData = ORRERY_TEST_LIGHT_COOKIE_DATA;
constexpr int32_t kForward = 1;
constexpr int32_t kDeferred = 2;
constexpr float kAcross = 2.0f * 12.0f * 0.57735f * (384.0f / 160.0f);
constexpr float kUpDown = 2.0f * 12.0f * 0.57735f;

int Brightness(const Picture& picture, float x, float z) {
  const float fx = 0.5f + x / kAcross;
  const float fy = 0.5f - z / kUpDown;
  if (!picture.Contains(fx, fy)) {
    ADD_FAILURE() << "the floor point (" << x << ", " << z << ") is outside the picture";
    return -1;
  }
  const uint8_t* pixel = picture.At(fx, fy);
  return (pixel[0] + pixel[1] + pixel[2]) / 3;
}

// Builds the level with the application's render path and plays it until
// frame 4 is captured.
void CaptureLevel(test::PlayerCopy& copy, const std::string& name, int32_t renderPath, Picture& picture) {
  Json managers = Json::parse(std::ifstream(kData + "/" + name + ".json"));
  for (Json& object : managers["objects"]) {
    if (object["class"] == "AppSettingsManager") object["fields"]["defaultRenderPath"] = renderPath;
  }
  const Json level = Json::parse(std::ifstream(kData + "/" + name + "-level.json"));
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));
  ASSERT_TRUE(test::WriteBuiltFile(level, data + "/" + kFirstContentFileName));
  if (!fs::exists(data + "/" + kScriptRuntimeFolderName)) test::PlayerCopy::AddSampleRuntime(data);
  std::string log;
  ASSERT_TRUE(test::CaptureScene(copy, name, picture, log)) << log;
  EXPECT_FALSE(test::Contains(log, "Shader '")) << log;
  EXPECT_FALSE(test::Contains(log, "(at ")) << log;
}

struct FloorProbe {
  const char* what;
  float x, z;
  bool lit;
};

constexpr FloorProbe kProbes[] = {
    // The point light's cube cookie, face by face.
    {"below the point light (down face)", -8.0f, 0.0f, true},
    {"right of it (+x face)", -4.0f, 0.0f, true},
    {"left of it (-x face)", -12.0f, 0.0f, false},
    {"above it on screen (+z face)", -8.0f, 4.0f, false},
    {"below it on screen (-z face)", -8.0f, -4.0f, true},
    // The directional light's arrow: its wide end, its middle, beside its
    // narrow end, and beyond both ends.
    {"the arrow's wide end, upper side", 4.5f, 2.0f, true},
    {"the arrow's wide end, lower side", 4.5f, -2.0f, true},
    {"the arrow's middle", 7.0f, 0.0f, true},
    {"beside the arrow's point, upper side", 9.5f, 2.0f, false},
    {"beside the arrow's point, lower side", 9.5f, -2.0f, false},
    {"before the arrow", 1.0f, 0.0f, false},
    {"beyond the arrow", 13.0f, 0.0f, false},
};

// How far the deferred picture may differ from the forward one: the normals
// and the exp2-encoded light pass through eight-bit buffers.
constexpr int kPathTolerance = 3;

class LightCookieScene : public ::testing::TestWithParam<int32_t> {};

TEST_P(LightCookieScene, PointAndDirectionalCookiesShapeTheirLight) {
  test::PlayerCopy copy;
  Picture picture;
  CaptureLevel(copy, "light-cookie-scene", GetParam(), picture);
  if (HasFatalFailure()) return;
  for (const FloorProbe& probe : kProbes) {
    const int value = Brightness(picture, probe.x, probe.z);
    if (probe.lit) {
      EXPECT_GE(value, 60) << probe.what;
    } else {
      EXPECT_LE(value, 8) << probe.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LightCookieScene, ::testing::Values(kForward, kDeferred),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == kForward ? "Forward" : "DeferredLighting");
                         });

TEST(LightCookieScene, TheDeferredPathLightsThroughCookiesAsTheForwardPathDoes) {
  test::PlayerCopy copy;
  Picture forward;
  Picture deferred;
  CaptureLevel(copy, "light-cookie-scene", kForward, forward);
  CaptureLevel(copy, "light-cookie-scene", kDeferred, deferred);
  if (HasFatalFailure()) return;
  for (const FloorProbe& probe : kProbes) {
    EXPECT_NEAR(Brightness(deferred, probe.x, probe.z), Brightness(forward, probe.x, probe.z), kPathTolerance)
        << probe.what;
  }
  // Along the point light's falloff, where a point's light changes by a
  // tenth over a pixel and a half: to the right of its foot and below it on
  // screen, alike on both paths (once the deferred path put every point
  // about 5% too near the middle of the picture, and these two sides
  // differed by a tenth in opposite directions).
  // The picture shows the floor to kUpDown / 2 below the light's foot, so
  // the last steps below it stay above the picture's bottom edge.
  for (float d = 2.5f; d <= 7.0f; d += 0.75f) {
    EXPECT_NEAR(Brightness(deferred, -8.0f + d, 0.0f), Brightness(forward, -8.0f + d, 0.0f), kPathTolerance)
        << "right of the point light by " << d;
    const float below = std::min(d, 0.49f * kUpDown);
    EXPECT_NEAR(Brightness(deferred, -8.0f, -below), Brightness(forward, -8.0f, -below), kPathTolerance)
        << "below the point light by " << below;
  }
}

struct Rgb {
  int r, g, b;
};

struct SkyView {
  const char* what;
  Rgb face;
};

constexpr Rgb kMarker{255, 255, 255};
constexpr SkyView kViews[] = {
    {"right (+x)", {220, 220, 40}}, {"left (-x)", {40, 40, 220}}, {"up (+y)", {40, 220, 220}},
    {"down (-y)", {220, 40, 220}},  {"ahead (+z)", {220, 40, 40}}, {"back (-z)", {40, 220, 40}},
};

::testing::AssertionResult Near(const uint8_t* pixel, Rgb want) {
  constexpr int kTolerance = 6;
  if (std::abs(pixel[0] - want.r) <= kTolerance && std::abs(pixel[1] - want.g) <= kTolerance &&
      std::abs(pixel[2] - want.b) <= kTolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel " << test::DescribePixel(pixel) << ", expected (" << want.r << ", "
                                       << want.g << ", " << want.b << ")";
}

TEST(CubeSkyScene, EveryDirectionShowsItsFaceUprightAndUnmirrored) {
  test::PlayerCopy copy;
  Picture picture;
  CaptureLevel(copy, "cube-sky-scene", kForward, picture);
  if (HasFatalFailure()) return;
  for (int column = 0; column < 6; ++column) {
    const SkyView& view = kViews[column];
    // The quarters of the camera's rectangle: only the top left shows the
    // marker.
    for (int qx = 0; qx < 2; ++qx) {
      for (int qy = 0; qy < 2; ++qy) {
        const float x = (column + 0.25f + 0.5f * qx) / 6.0f;
        const float y = 0.25f + 0.5f * qy;
        const Rgb want = qx == 0 && qy == 0 ? kMarker : view.face;
        EXPECT_TRUE(Near(picture.At(x, y), want))
            << view.what << ", quarter " << (qy == 0 ? "top " : "bottom ") << (qx == 0 ? "left" : "right");
      }
    }
  }
}

}  // namespace
}  // namespace orrery::light_cookie_scene_tests
