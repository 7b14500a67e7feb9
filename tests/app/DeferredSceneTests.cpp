// The deferred-lighting path through the player itself, on the lit scene of
// LitSurfaceTests (eight spheres of the built-in lit shaders, one of them
// per-vertex lit, in a window twice as wide as high), built here with the
// application's render path set to forward, vertex-lit or deferred
// lighting:
// - under the scene's white sun (and its short red lamp below one sphere)
//   the deferred picture agrees with the forward one, and with the
//   vertex-lit one where no per-pixel highlight shows;
// - with the sun off and eight coloured point lights among the spheres, and
//   a quality level that lights all eight per pixel in the forward path,
//   the deferred picture agrees with the forward one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery {
namespace {

using test::Picture;
using test::PlayerCopy;
using test::ReadPicture;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kSceneData = ORRERY_TEST_SHADOW_SCENE_DATA;
constexpr int32_t kVertexLit = 0;
constexpr int32_t kForward = 1;
constexpr int32_t kDeferred = 2;
// The scene's camera and window: 21.064 units across and 10.532 up at the
// spheres' depth.
constexpr float kUnitAcross = 1.0f / 21.064f;
constexpr float kUnitUp = 1.0f / 10.532f;
float ScreenX(float x) { return 0.5f + x * kUnitAcross; }
float ScreenY(float y) { return 0.5f - y * kUnitUp; }


struct Sphere {
  const char* what;
  float x;
  float y;
  bool specular;  // a per-pixel highlight
  bool perVertex;  // lit per vertex on every path
};
constexpr Sphere kSpheres[] = {
    {"default material", -7.5f, 2.5f, false, false},
    {"Surface/Lit Specular", -2.5f, 2.5f, true, false},
    {"Vegetation/Bark", 2.5f, 2.5f, false, false},
    {"Terrain/Lit", 7.5f, 2.5f, false, false},
    {"Surface/Lit Normal Mapped", -7.5f, -2.5f, false, false},
    {"Surface/Lit Cut-out", -2.5f, -2.5f, false, false},
    {"Surface/Lit under the lamp", 2.5f, -2.5f, false, false},
    {"Surface/Per-Vertex Lit", 7.5f, -2.5f, false, true},
};
// How far the deferred and forward pictures may differ: the normals and the
// exp2-encoded light pass through eight-bit buffers.
constexpr int kDeferredTolerance = 6;
// Per-vertex against per-pixel interpolation.
constexpr int kVertexTolerance = 8;

struct Lamp {
  float x, y, z;
  float r, g, b;
};
// Eight point lights among the spheres, each colour different, each within
// reach of one or two spheres.
constexpr Lamp kLamps[8] = {
    {-7.5f, 4.2f, -1.5f, 1.0f, 0.3f, 0.3f}, {-2.5f, 0.0f, -2.0f, 0.3f, 1.0f, 0.3f},
    {2.5f, 4.0f, -1.0f, 0.3f, 0.3f, 1.0f},  {7.5f, 1.0f, -2.0f, 1.0f, 1.0f, 0.3f},
    {-7.5f, -4.0f, -1.0f, 1.0f, 0.3f, 1.0f}, {-4.5f, -2.5f, -1.5f, 0.3f, 1.0f, 1.0f},
    {2.5f, -0.5f, -2.0f, 1.0f, 0.6f, 0.2f},  {5.0f, -2.5f, -1.5f, 0.8f, 0.8f, 0.8f},
};

class DeferredScene : public ::testing::Test {
 protected:
  // Builds the scene's two files with the render path and, for the
  // point-light scene, the sun turned off and the eight lamps added.
  void Build(int32_t renderPath, bool pointLights) {
    Json managers = Json::parse(std::ifstream(kSceneData + "/lit-scene.json"));
    for (Json& object : managers["objects"]) {
      if (object["localId"] == 1) object["fields"]["defaultRenderPath"] = renderPath;
      if (object["localId"] == 14 && pointLights) {
        object["fields"] = {{"currentLevel", 0},
                            {"levels", Json::array({{{"name", "All lights per pixel"},
                                                     {"lightCount", 8},
                                                     {"shadowCascades", 1}}})}};
      }
    }
    Json scene = Json::parse(std::ifstream(kSceneData + "/lit-scene-level.json"));
    if (pointLights) {
      for (Json& object : scene["objects"]) {
        if (object["class"] == "LightComponent" && object["fields"]["type"] == 1) object["fields"]["enabled"] = 0;
      }
      int32_t id = 9000;
      for (const Lamp& lamp : kLamps) {
        const int32_t entity = id++, transform = id++, light = id++;
        scene["objects"].push_back(
            {{"localId", entity},
             {"class", "EntityObject"},
             {"fields",
              {{"name", "Lamp " + std::to_string(entity)},
               {"activeSelf", 1},
               {"components", Json::array({{{"classId", 4}, {"component", {{"localId", transform}}}},
                                           {{"classId", 108}, {"component", {{"localId", light}}}}})}}}});
        scene["objects"].push_back({{"localId", transform},
                                    {"class", "TransformComponent"},
                                    {"fields",
                                     {{"owner", {{"localId", entity}}},
                                      {"position", {{"x", lamp.x}, {"y", lamp.y}, {"z", lamp.z}}}}}});
        scene["objects"].push_back(
            {{"localId", light},
             {"class", "LightComponent"},
             {"fields",
              {{"owner", {{"localId", entity}}},
               {"enabled", 1},
               {"type", 2},
               {"color", {{"r", lamp.r}, {"g", lamp.g}, {"b", lamp.b}, {"a", 1.0}}},
               {"intensity", 1.0},
               {"range", 4.0},
               {"shadows", {{"shadowType", 0}}},
               {"renderMode", 0},
               {"lightmappingMode", 0}}}});
      }
    }
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));
    ASSERT_TRUE(test::WriteBuiltFile(scene, data + "/" + kFirstContentFileName));
    if (!fs::exists(data + "/" + kScriptRuntimeFolderName)) PlayerCopy::AddSampleRuntime(data);
  }

  void Capture(int32_t renderPath, bool pointLights, Picture& picture) {
    Build(renderPath, pointLights);
    const std::string shot = copy_.Root() + "/shot-" + std::to_string(renderPath) + ".png";
    std::string log;
    ASSERT_EQ(test::PlayUntilCaptured(copy_, shot, log), 0) << log;
    EXPECT_FALSE(test::Contains(log, "(at ")) << log;
    EXPECT_FALSE(test::Contains(log, "Shader '")) << log;
    ASSERT_TRUE(ReadPicture(shot, picture)) << log;
  }

  PlayerCopy copy_;
};

// The largest difference and the count of pixels beyond the tolerance.
struct PictureDifference {
  int largest = 0;
  int32_t beyond = 0;
  std::string where;
};
PictureDifference Compare(const Picture& a, const Picture& b, int tolerance) {
  PictureDifference result;
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * a.width + x) * 3;
      const int d = test::ChannelDistance(&a.rgb[at], &b.rgb[at]);
      if (d > tolerance) ++result.beyond;
      if (d > result.largest) {
        result.largest = d;
        result.where = std::to_string(x) + ", " + std::to_string(y) + ": " + test::DescribePixel(&a.rgb[at]) + " against " +
                       test::DescribePixel(&b.rgb[at]);
      }
    }
  }
  return result;
}

TEST_F(DeferredScene, UnderOneSunTheDeferredPictureAgreesWithTheForwardAndTheVertexLitOnes) {
  Picture forward;
  Picture vertexLit;
  Picture deferred;
  Capture(kForward, false, forward);
  Capture(kVertexLit, false, vertexLit);
  Capture(kDeferred, false, deferred);
  ASSERT_EQ(deferred.width, forward.width);
  ASSERT_EQ(deferred.height, forward.height);
  const PictureDifference whole = Compare(deferred, forward, kDeferredTolerance);
  EXPECT_EQ(whole.beyond, 0) << "largest difference " << whole.largest << " at " << whole.where;
  for (const Sphere& sphere : kSpheres) {
    for (const float side : {0.5f, -0.5f}) {
      const float fx = ScreenX(sphere.x + side);
      const float fy = ScreenY(sphere.y);
      EXPECT_LE(test::ChannelDistance(deferred.At(fx, fy), forward.At(fx, fy)), kDeferredTolerance)
          << sphere.what << ": deferred " << test::DescribePixel(deferred.At(fx, fy)) << ", forward "
          << test::DescribePixel(forward.At(fx, fy));
      if (sphere.specular && side > 0.0f) continue;
      EXPECT_LE(test::ChannelDistance(deferred.At(fx, fy), vertexLit.At(fx, fy)), kVertexTolerance)
          << sphere.what << ": deferred " << test::DescribePixel(deferred.At(fx, fy)) << ", vertex-lit "
          << test::DescribePixel(vertexLit.At(fx, fy));
    }
  }
  // The lamp below one sphere reddens its lower side in the deferred
  // picture too.
  const uint8_t* below = deferred.At(ScreenX(2.5f), ScreenY(-2.5f - 0.9f));
  EXPECT_GE(below[0] - below[1], 15) << "lower side " << test::DescribePixel(below);
}

TEST_F(DeferredScene, WithEightPointLightsTheDeferredPictureAgreesWithPerPixelForwardLighting) {
  Picture forward;
  Picture deferred;
  Capture(kForward, true, forward);
  Capture(kDeferred, true, deferred);
  ASSERT_EQ(deferred.width, forward.width);
  const PictureDifference whole = Compare(deferred, forward, kDeferredTolerance);
  EXPECT_EQ(whole.beyond, 0) << "largest difference " << whole.largest << " at " << whole.where;
  // The lamps light the spheres in their colours: red-, green- and
  // blue-dominated pixels are all there, well above the ambient grey (51).
  int32_t dominated[3] = {};
  constexpr uint8_t kBackground[3] = {25, 25, 76};
  for (size_t i = 0; i + 2 < deferred.rgb.size(); i += 3) {
    if (test::ChannelDistance(&deferred.rgb[i], kBackground) <= 3) continue;
    for (int c = 0; c < 3; ++c) {
      const int other = std::max(deferred.rgb[i + (c + 1) % 3], deferred.rgb[i + (c + 2) % 3]);
      if (deferred.rgb[i + c] > 70 && deferred.rgb[i + c] > other + 30) ++dominated[c];
    }
  }
  for (int c = 0; c < 3; ++c) EXPECT_GT(dominated[c], 20) << "channel " << c;
}

}  // namespace
}  // namespace orrery
