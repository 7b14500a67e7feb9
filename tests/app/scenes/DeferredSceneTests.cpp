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
//   the deferred picture agrees with the forward one;
// - a high-range camera's picture is the low-range camera's where no light
//   exceeds one, on both paths; with lights four times as bright and an
//   image effect that quarters the picture, it is the plain lights' picture,
//   where the low-range camera's is clipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

namespace orrery::deferred_scene_tests {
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
constexpr int kDeferredTolerance = 3;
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

// A quarter of the picture's light, alpha kept, for the camera's last image
// effect.
constexpr const char* kQuarterShader = R"(shader "Test/Quarter Light" {
  params { albedo "Picture" texture 2d = "white"; }
  alternative {
    pass {
      depth_test always;
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
void main() { vec4 c = texture2D(albedo, v_uv); gl_FragColor = vec4(c.rgb * 0.25, c.a); }
#endif
`;
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
void main() { vec4 c = texture2D(albedo, v_uv); gl_FragColor = vec4(c.rgb * 0.25, c.a); }
#endif
`;
        }
      }
    }
  }
})";

// The camera's depth-and-normals texture for the camera's last image
// effect: its normal as stored in red and green, and the distance its depth
// stands for in blue, from 38 units (0) to 46 (1): the spheres' faces lie
// 39 to 40 units from the camera.
constexpr const char* kDepthNormalsViewShader = R"(shader "Test/Depth And Normals View" {
  params { albedo "Picture" texture 2d = "white"; }
  alternative {
    pass {
      depth_test always;
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform sampler2D orr_CameraDepthNormalsTexture;
uniform vec4 orr_ProjectionInfo;
void main() {
  vec4 c = texture2D(orr_CameraDepthNormalsTexture, v_uv);
  float depth = c.b + c.a / 255.0;
  float near = orr_ProjectionInfo.y;
  float far = orr_ProjectionInfo.z;
  float distance = depth >= 1.0 ? far : near * far / (far - depth * (far - near));
  gl_FragColor = vec4(c.rg, clamp((distance - 38.0) / 8.0, 0.0, 1.0), 1.0);
}
#endif
`;
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform sampler2D orr_CameraDepthNormalsTexture;
uniform vec4 orr_ProjectionInfo;
void main() {
  vec4 c = texture2D(orr_CameraDepthNormalsTexture, v_uv);
  float depth = c.b + c.a / 255.0;
  float near = orr_ProjectionInfo.y;
  float far = orr_ProjectionInfo.z;
  float distance = depth >= 1.0 ? far : near * far / (far - depth * (far - near));
  gl_FragColor = vec4(c.rg, clamp((distance - 38.0) / 8.0, 0.0, 1.0), 1.0);
}
#endif
`;
        }
      }
    }
  }
})";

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
    for (Json& object : scene["objects"]) {
      if (object["class"] == "CameraComponent") {
        object["fields"]["hdr"] = highRange_ ? 1 : 0;
        if (darkSurroundings_) object["fields"]["backgroundColor"] = {{"r", 0.0}, {"g", 0.0}, {"b", 0.0}, {"a", 1.0}};
      }
      if (object["class"] == "LevelRenderEnvironment" && darkSurroundings_) {
        object["fields"]["ambientLight"] = {{"r", 0.0}, {"g", 0.0}, {"b", 0.0}, {"a", 1.0}};
      }
      if (object["class"] == "LightComponent") {
        object["fields"]["intensity"] = object["fields"]["intensity"].get<double>() * lightScale_;
      }
    }
    if (quarterPicture_) AddCameraEffect(managers, scene, "QuarterPicture", "quarter", kQuarterShader);
    if (showDepthNormals_) AddCameraEffect(managers, scene, "DepthNormalsView", "view", kDepthNormalsViewShader);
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
    if (!fs::exists(data + "/" + kScriptRuntimeFolderName)) {
      PlayerCopy::AddSampleRuntime(data);
      const std::string scripts = data + "/" + kScriptAssemblyFolderName;
      for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"}) {
        fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);
      }
      fs::copy_file(ORRERY_TEST_TURNING_SCRIPTS, scripts + "/TurningCapture.dll");
    }
  }

  // One of the test's behaviours on the camera (QuarterPicture,
  // DepthNormalsView): an image effect drawing the camera's picture to the
  // screen through a material of the given shader, in the behaviour's
  // field.
  static void AddCameraEffect(Json& managers, Json& scene, const char* className, const char* field,
                              const char* shaderText) {
    for (Json& object : managers["objects"]) {
      if (object["class"] == "ScriptManager") {
        object["fields"] = {{"scriptAssets", Json::array({{{"localId", 6100}}})},
                            {"assemblyNames", Json::array({"OrreryEngine.dll", "", "SampleScripts.dll",
                                                           "TurningCapture.dll"})}};
      }
    }
    managers["objects"].push_back({{"localId", 6100},
                                   {"class", "ScriptAsset"},
                                   {"fields",
                                    {{"name", className},
                                     {"className", className},
                                     {"namespaceName", "TurningTest"},
                                     {"assemblyName", "TurningCapture.dll"}}}});
    for (Json& object : scene["objects"]) {
      if (object["class"] == "EntityObject" && object["fields"]["name"] == "Camera") {
        object["fields"]["components"].push_back({{"classId", 114}, {"component", {{"localId", 8101}}}});
      }
    }
    scene["objects"].push_back({{"localId", 8100},
                                {"class", "ShaderAsset"},
                                {"fields", {{"name", className}, {"text", shaderText}}}});
    scene["objects"].push_back({{"localId", 8102},
                                {"class", "MaterialAsset"},
                                {"fields", {{"name", className}, {"shader", {{"localId", 8100}}}}}});
    scene["objects"].push_back(
        {{"localId", 8101},
         {"class", "ScriptBehaviourComponent"},
         {"fields",
          {{"owner", {{"localId", 1001}}},
           {"enabled", 1},
           {"script", {{"file", kGlobalManagersFileName}, {"localId", 6100}}}}},
         {"scriptFields", {{field, {{"type", "Link(MaterialAsset)"}, {"value", {{"localId", 8102}}}}}}}});
  }

  void Capture(int32_t renderPath, bool pointLights, Picture& picture) {
    Build(renderPath, pointLights);
    const std::string shot = copy_.Root() + "/shot-" + std::to_string(shots_++) + ".png";
    std::string log;
    ASSERT_EQ(test::PlayUntilCaptured(copy_, shot, log), 0) << log;
    EXPECT_FALSE(test::Contains(log, "(at ")) << log;
    EXPECT_FALSE(test::Contains(log, "Shader '")) << log;
    ASSERT_TRUE(ReadPicture(shot, picture)) << log;
  }

  PlayerCopy copy_;
  // The camera draws in high range (its picture in the device's high-range
  // format; the deferred light buffer too).
  bool highRange_ = false;
  // Every light's intensity is multiplied by this.
  double lightScale_ = 1.0;
  // No ambient light and a black background: the picture is the lights'
  // alone, so that it scales with them.
  bool darkSurroundings_ = false;
  // The camera's picture reaches the screen through QuarterPicture.
  bool quarterPicture_ = false;
  // The camera asks for its depth-and-normals texture, and the screen shows
  // that texture as stored (DepthNormalsView).
  bool showDepthNormals_ = false;
  int32_t shots_ = 0;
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

// A high-range camera draws into a target of the device's high-range format
// (the deferred path's light buffer too) that reaches the screen unchanged
// where it holds no light above one: under the sun and under eight lamps,
// forward and deferred, its picture is the low-range camera's.
struct HighRangeCase {
  const char* name;
  int32_t renderPath;
  bool lamps;
};
class HighRangeScene : public DeferredScene, public ::testing::WithParamInterface<HighRangeCase> {};

// Light off-white spheres in the lit scene: more than this many pixels stand
// out from the background.
int32_t CountLit(const Picture& picture, const uint8_t background[3]) {
  int32_t lit = 0;
  for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
    if (test::ChannelDistance(&picture.rgb[i], background) > 40) ++lit;
  }
  return lit;
}

TEST_P(HighRangeScene, APictureWithoutLightAboveOneIsTheLowRangeCamerasPicture) {
  const HighRangeCase& c = GetParam();
  Picture lowRange;
  Picture highRange;
  Capture(c.renderPath, c.lamps, lowRange);
  highRange_ = true;
  Capture(c.renderPath, c.lamps, highRange);
  ASSERT_EQ(highRange.width, lowRange.width);
  ASSERT_EQ(highRange.height, lowRange.height);
  // Both pass through eight bits at the end; the high-range picture is
  // quantised once less (and the deferred light buffer is not encoded).
  const PictureDifference whole = Compare(highRange, lowRange, kDeferredTolerance);
  EXPECT_EQ(whole.beyond, 0) << "largest difference " << whole.largest << " at " << whole.where;
  constexpr uint8_t kBackground[3] = {25, 25, 76};
  EXPECT_GT(CountLit(highRange, kBackground), 500);
}

INSTANTIATE_TEST_SUITE_P(PathsAndLights, HighRangeScene,
                         ::testing::Values(HighRangeCase{"ForwardUnderTheSun", kForward, false},
                                           HighRangeCase{"DeferredUnderTheSun", kDeferred, false},
                                           HighRangeCase{"ForwardUnderEightLamps", kForward, true},
                                           HighRangeCase{"DeferredUnderEightLamps", kDeferred, true}),
                         [](const ::testing::TestParamInfo<HighRangeCase>& info) { return info.param.name; });

// Lights four times as bright, and the camera's picture drawn to the screen
// at a quarter of its light by the test's QuarterPicture behaviour: a
// high-range camera keeps the light above one in its target until the
// effect scales it down, so its picture is the one the plain lights give
// (ambient and background black, so that the picture is the lights'
// alone); a low-range camera clips at one first and shows at most a
// quarter of white.
class BrightLightScene : public DeferredScene, public ::testing::WithParamInterface<HighRangeCase> {};

TEST_P(BrightLightScene, AHighRangeTargetKeepsLightAboveOneUntilTheImageEffectScalesItDown) {
  const HighRangeCase& c = GetParam();
  darkSurroundings_ = true;
  Picture plain;
  Capture(c.renderPath, false, plain);
  lightScale_ = 4.0;
  quarterPicture_ = true;
  Picture clipped;
  Capture(c.renderPath, false, clipped);
  highRange_ = true;
  Picture scaled;
  Capture(c.renderPath, false, scaled);
  ASSERT_EQ(scaled.width, plain.width);
  ASSERT_EQ(clipped.width, plain.width);

  // The per-vertex lit sphere is left out: the fixed-function lighting
  // clamps its vertex colours at one on every path.
  const Sphere& perVertex = kSpheres[7];
  auto leftOut = [&](int32_t x, int32_t y) {
    const float fx = (static_cast<float>(x) + 0.5f) / static_cast<float>(plain.width);
    const float fy = (static_cast<float>(y) + 0.5f) / static_cast<float>(plain.height);
    return std::fabs(fx - ScreenX(perVertex.x)) < 1.3f * kUnitAcross &&
           std::fabs(fy - ScreenY(perVertex.y)) < 1.3f * kUnitUp;
  };
  constexpr int kScaledTolerance = 4;
  int largest = 0;
  int32_t beyond = 0;
  int brightestClipped = 0;
  int brightestPlain = 0;
  std::string where;
  for (int32_t y = 0; y < plain.height; ++y) {
    for (int32_t x = 0; x < plain.width; ++x) {
      if (leftOut(x, y)) continue;
      const size_t at = (static_cast<size_t>(y) * plain.width + x) * 3;
      const int d = test::ChannelDistance(&scaled.rgb[at], &plain.rgb[at]);
      if (d > kScaledTolerance) ++beyond;
      if (d > largest) {
        largest = d;
        where = std::to_string(x) + ", " + std::to_string(y) + ": " + test::DescribePixel(&scaled.rgb[at]) + " against " +
                test::DescribePixel(&plain.rgb[at]);
      }
      for (int ch = 0; ch < 3; ++ch) {
        brightestClipped = std::max(brightestClipped, static_cast<int>(clipped.rgb[at + ch]));
        brightestPlain = std::max(brightestPlain, static_cast<int>(plain.rgb[at + ch]));
      }
    }
  }
  EXPECT_EQ(beyond, 0) << "largest difference " << largest << " at " << where;
  // The plain lights reach well above a quarter of white, which the
  // clipped picture cannot.
  EXPECT_GT(brightestPlain, 150);
  EXPECT_LE(brightestClipped, 65);
}

INSTANTIATE_TEST_SUITE_P(Paths, BrightLightScene,
                         ::testing::Values(HighRangeCase{"Forward", kForward, false},
                                           HighRangeCase{"Deferred", kDeferred, false}),
                         [](const ::testing::TestParamInfo<HighRangeCase>& info) { return info.param.name; });

// A camera asking for its depth-and-normals texture: a forward camera draws
// it in a depth pass before the scene with the camera's replacement shader,
// a deferred one encodes it from its normals buffer and depth texture (the
// forward-drawn per-vertex sphere added after with the replacement shader).
// Shown through DepthNormalsView (the stored view-space normal in red and
// green, the distance in blue): the deferred texture is the forward one;
// each sphere faces the camera at its centre and turns away towards its
// rim, right, left and up as the screen shows it; the rim lies farther than
// the centre and the background at the far plane.
class DepthNormalsScene : public DeferredScene {};

// The scene's spheres: radius 1.25 around (x, y, 0), the camera at
// (0, 0, -40) looking along +z.
constexpr float kSphereRadius = 1.25f;
constexpr float kCameraZ = -40.0f;
// The stored normal passes through eight bits twice on the deferred path
// (the normals buffer, then the texture); the distance stretched by 32 is
// quantised by the texture's 16-bit depth.
constexpr int kStoredNormalTolerance = 4;
constexpr int kStoredDistanceTolerance = 4;

// What the texture shows where the ray from the camera through (px, py, 0)
// meets the sphere around (cx, cy, 0): the view-space normal stored as
// DepthNormalsView shows it, and the distance along the view axis.
struct Surface {
  uint8_t stored[3];
};
Surface SeenOnSphere(float cx, float cy, float px, float py) {
  // Ray o + t d, o the camera, d towards the point; |o + t d - c| = r.
  const double o[3] = {0.0, 0.0, kCameraZ};
  const double d[3] = {px, py, -kCameraZ};
  const double oc[3] = {o[0] - cx, o[1] - cy, o[2]};
  const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double b = 2.0 * (oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2]);
  const double c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - kSphereRadius * kSphereRadius;
  const double t = (-b - std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
  const double hit[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
  // The world's +z points away from the camera, the view space's towards it.
  const double n[3] = {(hit[0] - cx) / kSphereRadius, (hit[1] - cy) / kSphereRadius, -hit[2] / kSphereRadius};
  const double distance = hit[2] - kCameraZ;
  Surface surface;
  surface.stored[0] = static_cast<uint8_t>(std::lround((n[0] / (1.0 + std::fabs(n[2])) * 0.5 + 0.5) * 255.0));
  surface.stored[1] = static_cast<uint8_t>(std::lround((n[1] / (1.0 + std::fabs(n[2])) * 0.5 + 0.5) * 255.0));
  surface.stored[2] = static_cast<uint8_t>(std::lround(std::clamp((distance - 38.0) / 8.0, 0.0, 1.0) * 255.0));
  return surface;
}


TEST_F(DepthNormalsScene, TheDeferredCamerasTextureHoldsTheForwardOnesNormalsAndDepths) {
  showDepthNormals_ = true;
  Picture forward;
  Picture deferred;
  Capture(kForward, false, forward);
  Capture(kDeferred, false, deferred);
  ASSERT_EQ(deferred.width, forward.width);
  ASSERT_EQ(deferred.height, forward.height);
  const PictureDifference whole = Compare(deferred, forward, 4);
  EXPECT_EQ(whole.beyond, 0) << "largest difference " << whole.largest << " at " << whole.where;

  for (const Picture* picture : {&forward, &deferred}) {
    const char* path = picture == &forward ? "forward" : "deferred";
    // The background: a normal facing the camera, at the far plane.
    const uint8_t* corner = picture->At(0.01f, 0.01f);
    EXPECT_LE(std::abs(corner[0] - 128), 1) << path << ": " << test::DescribePixel(corner);
    EXPECT_LE(std::abs(corner[1] - 128), 1) << path << ": " << test::DescribePixel(corner);
    EXPECT_EQ(corner[2], 255) << path << ": " << test::DescribePixel(corner);
    for (const Sphere& sphere : kSpheres) {
      // The centre and points 0.7 right, left and up of it (on the plane
      // through the spheres' centres), where the rays from the camera meet
      // the sphere: the centre faces the camera, the others turn away.
      const float offsets[4][2] = {{0.0f, 0.0f}, {0.7f, 0.0f}, {-0.7f, 0.0f}, {0.0f, 0.7f}};
      int32_t blues[4] = {};
      int32_t expected[4] = {};
      for (int32_t i = 0; i < 4; ++i) {
        const Surface seen = SeenOnSphere(sphere.x, sphere.y, sphere.x + offsets[i][0], sphere.y + offsets[i][1]);
        const uint8_t* pixel = picture->At(ScreenX(sphere.x + offsets[i][0]), ScreenY(sphere.y + offsets[i][1]));
        const std::string what = std::string(path) + ", " + sphere.what + ", point " + std::to_string(i) + ": " +
                                 test::DescribePixel(pixel) + ", expected " + test::DescribePixel(seen.stored);
        EXPECT_LE(std::abs(pixel[0] - seen.stored[0]), kStoredNormalTolerance) << what;
        EXPECT_LE(std::abs(pixel[1] - seen.stored[1]), kStoredNormalTolerance) << what;
        EXPECT_LE(std::abs(pixel[2] - seen.stored[2]), kStoredDistanceTolerance) << what;
        blues[i] = pixel[2];
        expected[i] = seen.stored[2];
      }
      // Of two points whose distances differ clearly, the farther one is
      // stored deeper.
      for (int32_t i = 0; i < 4; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
          if (expected[j] >= expected[i] + 4) {
            EXPECT_GT(blues[j], blues[i]) << path << ", " << sphere.what << ": points " << i << " and " << j;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orrery::deferred_scene_tests
