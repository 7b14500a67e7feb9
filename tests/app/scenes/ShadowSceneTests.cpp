// Shadows through the player itself: the shadow scene (data/shadow-scene.json,
// its level data/shadow-scene-level.json) has a red cube floating above a
// pale floor, a camera looking down at them at an angle in a 192 x 128
// window, and a directional light shining in at a slant. Both surfaces use
// the scene's own shader (data/shadow-receiver.glsl): a colour darkened by
// the main light's collected shadow, with a shadow-caster pass and a
// shadow-collector pass. Each case builds the two files here with its own
// light direction, shadow flags and quality settings, plays them on the
// desktop OpenGL device in SDL's offscreen driver, and reads the capture:
// the cube's shadow must lie on the floor where the light's direction puts
// it, on the side away from the light; it must follow the light; it must
// stay there with one, two and four cascades and either fit; and it must be
// absent when shadows are off, when the cube casts none, when the floor
// receives none and when the light has none; and a soft shadow (blurred
// after it was collected) must have a wider penumbra than a hard one, and
// at the sample's window size its penumbra must rise smoothly, without
// stepped copies of the edge.
// The last cases dress the cube and the floor in the player's own
// "Surface/Lit" and light them with the sun, a spot and a point light;
// with the cube resting on the floor, the spot's and the point light's
// shadows start where the light's own bias puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::shadow_scene_tests {
namespace {

using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kSceneData = ORRERY_TEST_SHADOW_SCENE_DATA;
constexpr int32_t kWidth = 192;
constexpr int32_t kHeight = 128;
// The camera: at (0, 7, -9), pitched down about x so that it looks at the
// origin, 60 degrees high.
constexpr double kCameraY = 7.0;
constexpr double kCameraZ = -9.0;
constexpr double kFieldOfView = 60.0;
// The cube: 2 units wide, centred 2 units above the floor.
constexpr double kCubeCentreY = 2.0;
// The centroid of the shadow must lie this close to the computed one.
constexpr double kCentroidTolerance = 5.0;
// A shadow has at least this many pixels; "no shadow" at most this many.
constexpr int32_t kMinimumShadowPixels = 150;
constexpr int32_t kStrayPixels = 4;
// The player's own lit surface shader, in its built-in resources file.
constexpr const char* kBuiltinResourcesPath = "resources/orrery_builtin.assets";
constexpr int32_t kBuiltinLitShader = 1;

struct Direction {
  double x, y, z;
};

Direction Normalised(Direction d) {
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {d.x / length, d.y / length, d.z / length};
}

// The light shines along its +Z: the rotation that takes +Z to `d` (a yaw
// about y after a pitch about x).
Json LightRotation(Direction d) {
  const double yaw = std::atan2(d.x, d.z);
  const double pitch = std::asin(-d.y);
  const double sy = std::sin(yaw / 2), cy = std::cos(yaw / 2), sx = std::sin(pitch / 2), cx = std::cos(pitch / 2);
  return {{"x", cy * sx}, {"y", cx * sy}, {"z", -sy * sx}, {"w", cy * cx}};
}

// Where a world point lands in a picture of the given size (pixels from the
// top left).
void ToPicture(double x, double y, double z, double& px, double& py, int32_t width = kWidth,
               int32_t height = kHeight) {
  const double pitch = std::atan2(kCameraY, -kCameraZ);
  const double vx = x, vy = y - kCameraY, vz = z - kCameraZ;
  const double right = vx;
  const double up = vy * std::cos(pitch) + vz * std::sin(pitch);
  const double forward = -vy * std::sin(pitch) + vz * std::cos(pitch);
  const double t = std::tan(kFieldOfView * M_PI / 360.0);
  const double aspect = static_cast<double>(width) / height;
  px = (right / (forward * t * aspect) + 1.0) * 0.5 * width;
  py = (1.0 - up / (forward * t)) * 0.5 * height;
}

// The shadow of the cube's centre on the floor, in the picture.
void ExpectedShadowCentre(Direction d, double& px, double& py, int32_t width = kWidth, int32_t height = kHeight) {
  const double s = -kCubeCentreY / d.y;
  ToPicture(d.x * s, kCubeCentreY + d.y * s, d.z * s, px, py, width, height);
}

struct SceneSettings {
  Direction light{0.6, -1.0, 0.25};
  int32_t lightShadowType = 1;
  int32_t shadowMode = 1;
  int32_t cascades = 1;
  int32_t projection = 1;
  int32_t cubeCasts = 1;
  int32_t floorReceives = 1;
  // A spot light at spotPosition shining along `light` instead of the sun;
  // or a point light there.
  bool spot = false;
  bool point = false;
  Direction spotPosition{-3.0, 8.0, 0.0};
  // The cube and the floor wear the player's own "Surface/Lit" instead of
  // the scene's shader, with the same colours.
  bool builtinSurface = false;
  // Hostile content: values written over the quality level's own.
  Json qualityOverrides = Json::object();
  // The application's render path (-1: the settings' default).
  int32_t renderPath = -1;
  // The cube's centre above the floor (1 rests it on the floor) and the
  // light's shadow bias.
  double cubeY = kCubeCentreY;
  double bias = 0.05;
  // The window, and the light's shadow strength.
  int32_t width = kWidth;
  int32_t height = kHeight;
  double strength = 1.0;
};

// Floor pixels in shadow: grey, clearly darker than the lit floor (0.8 of
// full) and clearly brighter than black.
bool IsShadowedFloor(const uint8_t* p) {
  const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
  return spread < 20 && p[0] > 50 && p[0] < 140;
}

struct Region {
  double x = 0, y = 0;
  int32_t count = 0;
};

Region ShadowRegion(const Picture& picture) {
  Region region;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      if (!IsShadowedFloor(&picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3])) continue;
      region.x += x + 0.5;
      region.y += y + 0.5;
      ++region.count;
    }
  }
  if (region.count > 0) {
    region.x /= region.count;
    region.y /= region.count;
  }
  return region;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The main pass has two variants: unshadowed, and reading the collected
// shadow texture while the shadow code turns the screen-space keyword on
// (only for receivers).
std::string ReceiverShaderText() {
  const std::string program = ReadFile(kSceneData + "/shadow-receiver.glsl");
  auto text = [&](const char* define) { return "`!!GLSL\n#define " + std::string(define) + "\n" + program + "`"; };
  auto stages = [&](const std::string& variants) {
    return "      program vtx {\n" + variants + "      }\n      program frg {\n" + variants + "      }\n";
  };
  auto variant = [&](const char* define, const char* keywords) {
    return "        variant \"opengl\" { text " + text(define) + "; " + keywords + " }\n";
  };
  auto pass = [&](const char* name, const char* lightPass, const std::string& body, const char* extra) {
    return std::string("    pass {\n      pass_name \"") + name + "\";\n      meta { lightpass = \"" + lightPass +
           "\"; }\n" + extra + body + "    }\n";
  };
  return "shader \"Test/Shadowed Colour\" {\n  params { tint \"Tint\" color = (1, 1, 1, 1); }\n  alternative {\n"
         "    meta { order = \"surfaces\"; }\n" +
         pass("main", "main_forward",
              stages(variant("UNSHADOWED_PASS", "") + variant("MAIN_PASS", "keywords SHADE_GATHERED;")), "") +
         pass("spot", "more_forward",
              stages(variant("SPOT_UNSHADOWED_PASS", "") + variant("SPOT_PASS", "keywords SHADE_PROJECTED;")),
              "      blend zero src_color;\n      depth_write off;\n") +
         pass("caster", "shadow_write", stages(variant("CASTER_PASS", "")), "      depth_offset 1, 1;\n") +
         pass("gather", "shadow_gathered", stages(variant("GATHER_PASS", "")), "") + "  }\n}\n";
}

class ShadowScene : public ::testing::Test {
 public:
  void Build(const SceneSettings& setup) {
    width_ = setup.width;
    height_ = setup.height;
    Json managers = Json::parse(std::ifstream(kSceneData + "/shadow-scene.json"));
    for (Json& object : managers["objects"]) {
      if (object["localId"] == 1100) object["fields"]["text"] = ReceiverShaderText();
      if (object["localId"] == 1 && setup.renderPath >= 0) object["fields"]["defaultRenderPath"] = setup.renderPath;
      if (object.contains("fields") && object["fields"].contains("defaultScreenWidth")) {
        object["fields"]["defaultScreenWidth"] = setup.width;
        object["fields"]["defaultScreenHeight"] = setup.height;
      }
      if (object["localId"] == 14) {
        Json& level = object["fields"]["levels"][0];
        level["shadowMode"] = setup.shadowMode;
        level["shadowCascades"] = setup.cascades;
        level["shadowProjection"] = setup.projection;
        for (const auto& [key, value] : setup.qualityOverrides.items()) level[key] = value;
      }
    }
    Json scene = Json::parse(std::ifstream(kSceneData + "/shadow-scene-level.json"));
    if (setup.builtinSurface) scene["externalFiles"].push_back({{"path", kBuiltinResourcesPath}});
    for (Json& object : scene["objects"]) {
      if (setup.builtinSurface && (object["localId"] == 4020 || object["localId"] == 4120)) {
        object["fields"]["shader"] = {{"file", kBuiltinResourcesPath}, {"localId", kBuiltinLitShader}};
      }
      if (object["localId"] == 5001) {
        object["fields"]["rotation"] = LightRotation(Normalised(setup.light));
        if (setup.spot || setup.point) {
          object["fields"]["position"] = {{"x", setup.spotPosition.x}, {"y", setup.spotPosition.y},
                                          {"z", setup.spotPosition.z}};
        }
      }
      if (object["localId"] == 5002 && setup.point) {
        object["fields"]["type"] = 2;
        object["fields"]["range"] = 30.0;
      }
      if (object["localId"] == 5002 && setup.spot) {
        object["fields"]["type"] = 0;
        object["fields"]["range"] = 30.0;
        object["fields"]["spotAngle"] = 70.0;
      }
      if (object["localId"] == 5002) object["fields"]["shadows"]["shadowType"] = setup.lightShadowType;
      if (object["localId"] == 5002) object["fields"]["shadows"]["bias"] = setup.bias;
      if (object["localId"] == 5002) object["fields"]["shadows"]["strength"] = setup.strength;
      if (object["localId"] == 4011) object["fields"]["position"]["y"] = setup.cubeY;
      if (object["localId"] == 4013) object["fields"]["castShadows"] = setup.cubeCasts;
      if (object["localId"] == 4113) object["fields"]["receiveShadows"] = setup.floorReceives;
    }
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    // Hostile values are written as described, not read back first.
    ContentBuildOverrides overrides;
    overrides.verify = setup.qualityOverrides.empty();
    ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName, overrides));
    ASSERT_TRUE(test::WriteBuiltFile(scene, data + "/" + kFirstContentFileName, overrides));
    fs::copy_file(test::kSampleData + "/assets0", data + "/assets0", fs::copy_options::overwrite_existing);
    if (!fs::exists(data + "/" + kScriptRuntimeFolderName)) PlayerCopy::AddSampleRuntime(data);
  }

  // Plays until the capture is written, after which the player ends by
  // itself.
  void Capture(Picture& picture, std::string& log) {
    const std::string logPath = copy_.Root() + "/player.log";
    const std::string shot = copy_.Root() + "/shot.png";
    fs::remove(shot);
    {
      RunningPlayer player({copy_.Program(), "-log-file", logPath, "-capture-file", shot, "-capture-frame", "4"},
                           PlayerEnvironment(copy_.Root(), true), copy_.Root());
      ASSERT_TRUE(player.Started());
      EXPECT_TRUE(player.WaitForText(logPath, "OpenGL frames are presented")) << ReadWholeFile(logPath);
      player.WaitForFile(shot);
      const int code = player.WaitForExit();
      log = ReadWholeFile(logPath);
      EXPECT_EQ(code, 0) << log;
    }
    log = ReadWholeFile(logPath);
    ASSERT_TRUE(ReadPicture(shot, picture)) << log;
    ASSERT_EQ(picture.width, width_);
    ASSERT_EQ(picture.height, height_);
  }

  Region Shadow(const SceneSettings& setup, std::string& log) {
    Picture picture;
    Build(setup);
    Capture(picture, log);
    return ShadowRegion(picture);
  }

  PlayerCopy copy_;
  int32_t width_ = kWidth;
  int32_t height_ = kHeight;
};

TEST_F(ShadowScene, TheShadowFallsWhereTheLightPutsItAndFollowsTheLight) {
  std::string log;
  double cubeX = 0, cubeY = 0;
  ToPicture(0.0, kCubeCentreY, 0.0, cubeX, cubeY);
  for (const Direction light : {Direction{0.6, -1.0, 0.25}, Direction{-0.6, -1.0, 0.25}}) {
    SceneSettings setup;
    setup.light = light;
    const Region shadow = Shadow(setup, log);
    ASSERT_GE(shadow.count, kMinimumShadowPixels) << log;
    double expectedX = 0, expectedY = 0;
    ExpectedShadowCentre(Normalised(light), expectedX, expectedY);
    EXPECT_NEAR(shadow.x, expectedX, kCentroidTolerance) << "light x " << light.x;
    EXPECT_NEAR(shadow.y, expectedY, kCentroidTolerance) << "light x " << light.x;
    // Away from the light: the light comes from -x when it shines towards
    // +x, so the shadow lies right of the cube, and the other way round.
    EXPECT_GT((shadow.x - cubeX) * light.x, 0.0) << "light x " << light.x;
    EXPECT_FALSE(test::Contains(log, "(at ")) << log;
  }
}

// Floor pixels between the shadow's core and the lit floor: grey, clearly
// brighter than the shadow and clearly darker than the lit floor.
int32_t CountPenumbra(const Picture& picture) {
  int32_t count = 0;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      if (spread < 20 && p[0] > 100 && p[0] < 185) ++count;
    }
  }
  return count;
}

TEST_F(ShadowScene, SoftShadowsWidenThePenumbra) {
  std::string log;
  int32_t penumbra[2] = {};
  Region shadows[2];
  for (int32_t soft = 0; soft < 2; ++soft) {
    SceneSettings setup;
    setup.shadowMode = 2;
    setup.lightShadowType = soft != 0 ? 2 : 1;
    Picture picture;
    Build(setup);
    Capture(picture, log);
    penumbra[soft] = CountPenumbra(picture);
    shadows[soft] = ShadowRegion(picture);
    EXPECT_FALSE(test::Contains(log, "(at ")) << log;
  }
  // The hard shadow's edge is a pixel wide at most; the soft one spreads.
  EXPECT_GT(penumbra[1], 2 * penumbra[0] + 40) << "hard " << penumbra[0] << ", soft " << penumbra[1];
  // Its middle stays where the hard shadow is.
  ASSERT_GT(shadows[1].count, 0);
  EXPECT_NEAR(shadows[1].x, shadows[0].x, kCentroidTolerance);
  EXPECT_NEAR(shadows[1].y, shadows[0].y, kCentroidTolerance);
}

// The sample's look: its window of 1024 x 768 and its sun's soft shadow of
// strength 0.8 at the usual softness, where the blur spreads its taps
// about a dozen pixels. Down the picture from the middle of the cube's
// shadow, from its core out to the lit floor, the floor's brightness rises
// steadily across the penumbra: it never falls back, and no single step
// takes a large share of the rise, as stepped copies of the edge would.
TEST_F(ShadowScene, ASoftShadowsPenumbraRisesSmoothly) {
  SceneSettings setup;
  setup.shadowMode = 2;
  setup.lightShadowType = 2;
  setup.strength = 0.8;
  setup.width = 1024;
  setup.height = 768;
  Picture picture;
  std::string log;
  Build(setup);
  Capture(picture, log);
  EXPECT_FALSE(test::Contains(log, "(at ")) << log;
  double centreX = 0, centreY = 0;
  ExpectedShadowCentre(Normalised(setup.light), centreX, centreY, setup.width, setup.height);
  // Down the picture from the shadow's middle across its near edge, which
  // runs nearly level there: each point the mean of 16 columns about the
  // line, along the edge.
  const int32_t column = static_cast<int32_t>(centreX);
  // From the first row of bare floor (grey in all 16 columns; the cube
  // hides part of the shadow).
  auto greyRow = [&](int32_t y) {
    for (int32_t x = column - 8; x < column + 8; ++x) {
      const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) >= 20) return false;
    }
    return true;
  };
  int32_t start = static_cast<int32_t>(centreY);
  while (start < picture.height && !greyRow(start)) ++start;
  const int32_t end = std::min(start + 120, picture.height);
  ASSERT_GT(end - start, 100);
  std::vector<double> line;
  for (int32_t y = start; y < end; ++y) {
    double sum = 0;
    for (int32_t x = column - 8; x < column + 8; ++x) {
      const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      sum += (p[0] + p[1] + p[2]) / 3.0;
    }
    line.push_back(sum / 16.0);
  }
  std::string profile;
  for (double value : line) profile += " " + std::to_string(static_cast<int32_t>(value));
  // From the shadow's core (the darkest column) out to the lit floor: a
  // clear rise between them.
  line.erase(line.begin(), std::min_element(line.begin(), line.end()));
  ASSERT_GT(line.size(), 60u) << profile;
  const double low = line.front();
  const double high = *std::max_element(line.end() - 20, line.end());
  ASSERT_GT(high - low, 40.0) << profile;
  // Where the penumbra is: from a tenth to nine tenths of the rise.
  size_t first = 0, last = 0;
  while (first < line.size() && line[first] < low + 0.1 * (high - low)) ++first;
  last = first;
  while (last < line.size() && line[last] < low + 0.9 * (high - low)) ++last;
  ASSERT_LT(last, line.size()) << profile;
  double highest = line[0], largestFall = 0, largestStep = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    largestFall = std::max(largestFall, highest - line[i]);
    highest = std::max(highest, line[i]);
    if (i > first && i <= last) largestStep = std::max(largestStep, line[i] - line[i - 1]);
  }
  EXPECT_LT(largestFall, 3.0) << profile;
  EXPECT_LT(largestStep, 0.15 * (high - low)) << profile;
  // As wide as the blur spreads it.
  EXPECT_GE(last - first, 8u) << profile;
}

// A spot light above and to the left of the cube, pointed at it: the
// cube's shadow falls right of the cube, where the line from the light
// through the cube's centre meets the floor; the additional-light pass reads
// the spot's own map.
TEST_F(ShadowScene, ASpotLightsShadowFallsAlongTheLinesFromTheLight) {
  SceneSettings setup;
  setup.spot = true;
  setup.light = Direction{3.0, -6.0, 0.0};
  std::string log;
  const Region shadow = Shadow(setup, log);
  ASSERT_GE(shadow.count, kMinimumShadowPixels) << log;
  const Direction& l = setup.spotPosition;
  const double t = l.y / (l.y - kCubeCentreY);
  double expectedX = 0, expectedY = 0;
  ToPicture(l.x + (0.0 - l.x) * t, 0.0, l.z + (0.0 - l.z) * t, expectedX, expectedY);
  EXPECT_NEAR(shadow.x, expectedX, 2 * kCentroidTolerance);
  EXPECT_NEAR(shadow.y, expectedY, 2 * kCentroidTolerance);
  double cubeX = 0, cubeY = 0;
  ToPicture(0.0, kCubeCentreY, 0.0, cubeX, cubeY);
  EXPECT_GT(shadow.x, cubeX);
  EXPECT_FALSE(test::Contains(log, "(at ")) << log;
}

size_t CountOccurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Shadow settings from content that ask for more than there is: a quality
// level with seven cascades, resolution 99, projection 5 and an endless
// shadow distance. The level is repaired with one report naming it, and the
// shadow is drawn within what the device and the camera allow. (A light's
// own shadow settings are repaired as the light is read: the content tool
// refuses to write them, and the light tests read them back.)
TEST_F(ShadowScene, HostileShadowSettingsAreBoundedWithOneReport) {
  SceneSettings setup;
  setup.qualityOverrides = {{"shadowCascades", 7}, {"shadowResolution", 99}, {"shadowProjection", 5},
                            {"shadowDistance", 1e30}};
  std::string log;
  const Region shadow = Shadow(setup, log);
  EXPECT_EQ(CountOccurrences(log, "Quality level 'Shadows': shadow settings out of range were repaired"), 1u) << log;
  EXPECT_TRUE(test::Contains(log, "cascades 4")) << log;
  ASSERT_GE(shadow.count, kMinimumShadowPixels) << log;
  double expectedX = 0, expectedY = 0;
  ExpectedShadowCentre(Normalised(setup.light), expectedX, expectedY);
  EXPECT_NEAR(shadow.x, expectedX, kCentroidTolerance);
  EXPECT_NEAR(shadow.y, expectedY, kCentroidTolerance);
}

struct CascadeCase {
  const char* name;
  int32_t cascades;
  int32_t projection;
};
void PrintTo(const CascadeCase& c, std::ostream* out) { *out << c.name; }

class ShadowCascades : public ShadowScene, public ::testing::WithParamInterface<CascadeCase> {};

TEST_P(ShadowCascades, TheShadowStaysWhereTheLightPutsIt) {
  SceneSettings setup;
  setup.cascades = GetParam().cascades;
  setup.projection = GetParam().projection;
  std::string log;
  const Region shadow = Shadow(setup, log);
  ASSERT_GE(shadow.count, kMinimumShadowPixels) << log;
  double expectedX = 0, expectedY = 0;
  ExpectedShadowCentre(Normalised(setup.light), expectedX, expectedY);
  EXPECT_NEAR(shadow.x, expectedX, kCentroidTolerance);
  EXPECT_NEAR(shadow.y, expectedY, kCentroidTolerance);
}

INSTANTIATE_TEST_SUITE_P(Fits, ShadowCascades,
                         ::testing::Values(CascadeCase{"OneCascadeCloseFit", 1, 0},
                                           CascadeCase{"TwoCascadesStableFit", 2, 1},
                                           CascadeCase{"FourCascadesStableFit", 4, 1},
                                           CascadeCase{"FourCascadesCloseFit", 4, 0}),
                         [](const ::testing::TestParamInfo<CascadeCase>& info) { return info.param.name; });

struct AbsentCase {
  const char* name;
  SceneSettings setup;
};
void PrintTo(const AbsentCase& c, std::ostream* out) { *out << c.name; }

SceneSettings With(void (*change)(SceneSettings&)) {
  SceneSettings setup;
  change(setup);
  return setup;
}

class ShadowAbsent : public ShadowScene, public ::testing::WithParamInterface<AbsentCase> {};

TEST_P(ShadowAbsent, TheFloorShowsNoShadow) {
  std::string log;
  const Region shadow = Shadow(GetParam().setup, log);
  EXPECT_LE(shadow.count, kStrayPixels) << log;
  EXPECT_FALSE(test::Contains(log, "(at ")) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ShadowAbsent,
    ::testing::Values(AbsentCase{"QualityLevelShadowsOff", With([](SceneSettings& s) { s.shadowMode = 0; })},
                      AbsentCase{"LightWithoutShadows", With([](SceneSettings& s) { s.lightShadowType = 0; })},
                      AbsentCase{"CubeCastsNone", With([](SceneSettings& s) { s.cubeCasts = 0; })},
                      AbsentCase{"FloorReceivesNone", With([](SceneSettings& s) { s.floorReceives = 0; })}),
    [](const ::testing::TestParamInfo<AbsentCase>& info) { return info.param.name; });

// The player's own "Surface/Lit" on the cube and the floor: its caster pass
// draws the cube into the light's map, and its forward passes read the
// shadow the light's kind gives (the collected screen texture of the sun,
// the spot's projected map, the point light's cube map of distances). How
// bright the floor is depends on the light's falloff, so the shadow is
// found as the floor pixels that darken when the cube casts, against a
// second capture where it casts none; it must lie where the light puts it.
struct BuiltinCase {
  const char* name;
  SceneSettings setup;
};
void PrintTo(const BuiltinCase& c, std::ostream* out) { *out << c.name; }

class BuiltinSurfaceShadows : public ShadowScene, public ::testing::WithParamInterface<BuiltinCase> {};

// Pixels clearly darker in `shadowed` than in `unshadowed`.
Region DarkenedRegion(const Picture& shadowed, const Picture& unshadowed) {
  Region region;
  for (int32_t y = 0; y < shadowed.height; ++y) {
    for (int32_t x = 0; x < shadowed.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * shadowed.width + x) * 3;
      const int32_t before = unshadowed.rgb[at] + unshadowed.rgb[at + 1] + unshadowed.rgb[at + 2];
      const int32_t after = shadowed.rgb[at] + shadowed.rgb[at + 1] + shadowed.rgb[at + 2];
      if (before - after < 45) continue;
      region.x += x + 0.5;
      region.y += y + 0.5;
      ++region.count;
    }
  }
  if (region.count > 0) {
    region.x /= region.count;
    region.y /= region.count;
  }
  return region;
}

// The floor with and without the cube's shadow.
Region CastShadow(ShadowScene& scene, SceneSettings setup, std::string& log) {
  setup.builtinSurface = true;
  Picture pictures[2];
  for (int32_t casts = 0; casts < 2; ++casts) {
    setup.cubeCasts = casts;
    scene.Build(setup);
    scene.Capture(pictures[casts], log);
    EXPECT_FALSE(test::Contains(log, "(at ")) << log;
  }
  return DarkenedRegion(pictures[1], pictures[0]);
}

TEST_P(BuiltinSurfaceShadows, TheCubesShadowFallsWhereTheLightPutsIt) {
  const SceneSettings& setup = GetParam().setup;
  std::string log;
  const Region shadow = CastShadow(*this, setup, log);
  ASSERT_GE(shadow.count, kMinimumShadowPixels) << log;
  double expectedX = 0, expectedY = 0;
  if (setup.spot || setup.point) {
    const Direction& l = setup.spotPosition;
    const double t = l.y / (l.y - kCubeCentreY);
    ToPicture(l.x + (0.0 - l.x) * t, 0.0, l.z + (0.0 - l.z) * t, expectedX, expectedY);
  } else {
    ExpectedShadowCentre(Normalised(setup.light), expectedX, expectedY);
  }
  const double tolerance = setup.spot || setup.point ? 2 * kCentroidTolerance : kCentroidTolerance;
  EXPECT_NEAR(shadow.x, expectedX, tolerance);
  EXPECT_NEAR(shadow.y, expectedY, tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Lights, BuiltinSurfaceShadows,
    ::testing::Values(BuiltinCase{"SunHard", SceneSettings{}},
                      BuiltinCase{"SunSoftFourCascades", With([](SceneSettings& s) {
                                    s.shadowMode = 2;
                                    s.lightShadowType = 2;
                                    s.cascades = 4;
                                  })},
                      BuiltinCase{"Spot", With([](SceneSettings& s) {
                                    s.spot = true;
                                    s.light = Direction{3.0, -6.0, 0.0};
                                  })},
                      BuiltinCase{"Point", With([](SceneSettings& s) { s.point = true; })}),
    [](const ::testing::TestParamInfo<BuiltinCase>& info) { return info.param.name; });

// The same lights with the camera on the deferred-lighting path: each light
// pass renders its light's map and reads it for the floor's pixels.
INSTANTIATE_TEST_SUITE_P(
    DeferredLights, BuiltinSurfaceShadows,
    ::testing::Values(BuiltinCase{"SunHard", With([](SceneSettings& s) { s.renderPath = 2; })},
                      BuiltinCase{"SunFourCascades", With([](SceneSettings& s) {
                                    s.renderPath = 2;
                                    s.cascades = 4;
                                  })},
                      BuiltinCase{"Spot", With([](SceneSettings& s) {
                                    s.renderPath = 2;
                                    s.spot = true;
                                    s.light = Direction{3.0, -6.0, 0.0};
                                  })},
                      BuiltinCase{"Point", With([](SceneSettings& s) {
                                    s.renderPath = 2;
                                    s.point = true;
                                  })}),
    [](const ::testing::TestParamInfo<BuiltinCase>& info) { return info.param.name; });

// A soft sun shadow on a deferred-lighting camera: the sun's shadow is
// gathered at screen size from the camera's depth texture and blurred, as
// the forward path does from its receivers. With the player's "Surface/Lit"
// the light pass reads it; with the scene's own shader (no deferred passes)
// the objects are drawn forward after the deferred stages and read the
// texture the deferred path handed over. Either way the picture agrees
// with the forward one, and the edge is as wide as there.
struct SoftSunCase {
  const char* name;
  bool builtinSurface;
};
void PrintTo(const SoftSunCase& c, std::ostream* out) { *out << c.name; }

class DeferredSoftSun : public ShadowScene, public ::testing::WithParamInterface<SoftSunCase> {};

TEST_P(DeferredSoftSun, AgreesWithTheForwardPicture) {
  // 0: forward soft, 1: deferred soft, 2: deferred hard.
  Picture pictures[3];
  std::string log;
  for (int32_t i = 0; i < 3; ++i) {
    SceneSettings setup;
    setup.builtinSurface = GetParam().builtinSurface;
    setup.shadowMode = 2;
    setup.lightShadowType = i == 2 ? 1 : 2;
    setup.renderPath = i == 0 ? 1 : 2;
    Build(setup);
    Capture(pictures[i], log);
    EXPECT_FALSE(test::Contains(log, "(at ")) << log;
  }
  ASSERT_EQ(pictures[0].rgb.size(), pictures[1].rgb.size());
  int32_t largest = 0;
  int64_t total = 0;
  for (size_t i = 0; i < pictures[0].rgb.size(); ++i) {
    const int32_t d = std::abs(static_cast<int32_t>(pictures[0].rgb[i]) - static_cast<int32_t>(pictures[1].rgb[i]));
    largest = std::max(largest, d);
    total += d;
  }
  const double mean = static_cast<double>(total) / static_cast<double>(pictures[0].rgb.size());
  // The two shadow terms come from different points (the receivers' own
  // against ones rebuilt from depth), so edges differ by a pixel here and
  // there; over the picture they agree closely.
  EXPECT_LT(mean, 1.5) << "largest difference " << largest;
  const int32_t forwardEdge = CountPenumbra(pictures[0]);
  const int32_t softEdge = CountPenumbra(pictures[1]);
  const int32_t hardEdge = CountPenumbra(pictures[2]);
  EXPECT_GT(softEdge, 2 * hardEdge + 40) << "hard " << hardEdge << ", soft " << softEdge;
  EXPECT_NEAR(softEdge, forwardEdge, 0.25 * forwardEdge + 10) << "forward " << forwardEdge;
  const Region forwardShadow = ShadowRegion(pictures[0]);
  const Region deferredShadow = ShadowRegion(pictures[1]);
  ASSERT_GT(deferredShadow.count, 0);
  EXPECT_NEAR(deferredShadow.x, forwardShadow.x, kCentroidTolerance);
  EXPECT_NEAR(deferredShadow.y, forwardShadow.y, kCentroidTolerance);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, DeferredSoftSun,
                         ::testing::Values(SoftSunCase{"LitByTheLightPass", true},
                                           SoftSunCase{"DrawnForwardAfterTheDeferredStages", false}),
                         [](const ::testing::TestParamInfo<SoftSunCase>& info) { return info.param.name; });

// A cube resting on the floor under a spot or a point light of range 30
// that stands up and behind it (seen from the camera): its shadow starts
// at the cube's base on the side facing the camera. With the light's usual
// bias (0.05 units) the floor right beside the base is as dark as the rest
// of the shadow: no lit line separates the shadow from the cube. A bias of
// several units (the receiver counts blockers that close as itself) lets
// light through next to the base: the light's own setting is what the
// receivers use.
struct BiasCase {
  const char* name;
  SceneSettings setup;
};
void PrintTo(const BiasCase& c, std::ostream* out) { *out << c.name; }

class RestingCubeShadow : public ShadowScene, public ::testing::WithParamInterface<BiasCase> {};

// Of the floor points in the strip from `near` to `far` units in front of
// the cube's base (towards the camera, between the cube's sides in x), the
// share whose pixels are clearly darkened by the cube's shadow.
double DarkenedShare(const Picture& shadowed, const Picture& unshadowed, double near, double far) {
  int32_t darkened = 0, total = 0;
  for (double x = -0.8; x <= 0.8; x += 0.05) {
    for (double z = -1.0 - near; z >= -1.0 - far; z -= 0.02) {
      double px = 0, py = 0;
      ToPicture(x, 0.0, z, px, py);
      const size_t at = (static_cast<size_t>(py) * shadowed.width + static_cast<size_t>(px)) * 3;
      const int32_t before = unshadowed.rgb[at] + unshadowed.rgb[at + 1] + unshadowed.rgb[at + 2];
      const int32_t after = shadowed.rgb[at] + shadowed.rgb[at + 1] + shadowed.rgb[at + 2];
      ++total;
      if (before - after >= 45) ++darkened;
    }
  }
  return total > 0 ? static_cast<double>(darkened) / total : 0.0;
}

TEST_P(RestingCubeShadow, TheLightsBiasDecidesWhereTheShadowStarts) {
  SceneSettings setup = GetParam().setup;
  setup.builtinSurface = true;
  setup.cubeY = 1.0;
  setup.spotPosition = Direction{0.0, 8.0, 4.0};
  setup.light = Direction{0.0, -7.0, -4.0};
  std::string log;
  // 0: the cube casts none; 1: the usual bias; 2: a bias of four units.
  Picture pictures[3];
  for (int32_t i = 0; i < 3; ++i) {
    setup.cubeCasts = i == 0 ? 0 : 1;
    setup.bias = i == 2 ? 4.0 : 0.05;
    Build(setup);
    Capture(pictures[i], log);
    EXPECT_FALSE(test::Contains(log, "(at ")) << log;
  }
  // Right beside the base (the first pixel or two of floor), and the
  // stretch of shadow beyond it.
  EXPECT_GT(DarkenedShare(pictures[1], pictures[0], 0.05, 0.3), 0.9);
  EXPECT_GT(DarkenedShare(pictures[1], pictures[0], 0.3, 1.0), 0.9);
  EXPECT_LT(DarkenedShare(pictures[2], pictures[0], 0.05, 0.3), 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Lights, RestingCubeShadow,
    ::testing::Values(BiasCase{"Spot", With([](SceneSettings& s) { s.spot = true; })},
                      BiasCase{"Point", With([](SceneSettings& s) { s.point = true; })},
                      BiasCase{"DeferredSpot", With([](SceneSettings& s) {
                                 s.renderPath = 2;
                                 s.spot = true;
                               })},
                      BiasCase{"DeferredPoint", With([](SceneSettings& s) {
                                 s.renderPath = 2;
                                 s.point = true;
                               })}),
    [](const ::testing::TestParamInfo<BiasCase>& info) { return info.param.name; });

// A floor that receives no shadows stays as it is under each light kind.
TEST_F(ShadowScene, ABuiltinSurfaceThatReceivesNoShadowsStaysLit) {
  for (const bool point : {false, true}) {
    SceneSettings setup;
    setup.point = point;
    setup.floorReceives = 0;
    std::string log;
    EXPECT_LE(CastShadow(*this, setup, log).count, kStrayPixels) << (point ? "point light" : "sun");
  }
}

}  // namespace
}  // namespace orrery::shadow_scene_tests
