// Lightmapped surfaces drawn by the player on each render path. The level
// keeps two lightmap sets: the first a 2 x 2 picture (reddish, greenish,
// bluish and grey texels), the second one even yellowish texel. Four lit
// white tiles lie on the ground, seen from above in a window twice as wide
// as high (the camera sees 27.7 units across, 13.9 up and down): the first
// two take the first set with scale-offsets that pick its reddish and its
// greenish texel, the third takes the second set, the fourth has no
// lightmap and shows the level's ambient light. A fifth tile above the
// middle, of the per-vertex lit shader, takes the second set too, and one
// right of it, of the transparent per-vertex lit shader with half alpha,
// as well. No lamp shines, so each lightmapped tile shows its texel at
// twice the stored value (the lightmap holds light at half strength). A
// lamp added over the scene lights the tiles on top of their baked light.
// The quality level puts the shadow distance at 10 units: the ground (12
// units below the camera) lies beyond it, where dual lightmaps read their
// far map. Tiles raised towards the camera show the near map and the blend
// between the two; a row of tiles below the middle reads a third set whose
// second texture is a map of light directions.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::lightmap_scene_tests {
namespace {

using test::Picture;
using test::PlayerCopy;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kSceneData = ORRERY_TEST_SHADOW_SCENE_DATA;
constexpr int32_t kVertexLit = 0;
constexpr int32_t kForward = 1;
constexpr int32_t kDeferred = 2;
constexpr float kAcross = 2.0f * 13.856f;
constexpr float kUpDown = 2.0f * 6.928f;

// The tiles' centres (x; all at z = 0) and sides.
constexpr float kTileX[4] = {-9.0f, -3.0f, 3.0f, 9.0f};
constexpr float kTileSide = 4.0f;
// The fifth tile, of the per-vertex lit shader, lies above the middle; the
// transparent one right of it.
constexpr float kUpperTileZ = 4.5f;
constexpr float kTransparentTileX = 9.0f;
constexpr float kCameraHeight = 12.0f;
// The quality level's shadow distance: dual lightmaps fade from the near to
// the far map over its last fifth (8 to 10 units from the camera).
constexpr float kShadowDistance = 10.0f;
// Raised tiles of the dual scenes: one 6 units below the camera (near map
// only), one 9 (half way through the fade). Each is placed so that it shows
// at (x, kRaisedRowZ) as the ground would, with a side of kRaisedSide.
constexpr float kNearTileHeight = 6.0f;
constexpr float kMidTileHeight = 3.0f;
constexpr float kNearTileX = -6.0f;
constexpr float kMidTileX = 3.0f;
constexpr float kRaisedRowZ = -5.0f;
constexpr float kRaisedSide = 3.0f;
// The row of tiles below the middle in the directional scenes.
constexpr float kDirectionRowZ = -4.5f;
// Stored texels and what they light a white tile to.
constexpr int kReddish[3] = {100, 20, 20};
constexpr int kGreenish[3] = {20, 100, 20};
constexpr int kYellowish[3] = {90, 90, 20};
constexpr int kBlue[3] = {20, 20, 100};
constexpr float kAmbient = 0.3f;

// The pixel at world (x, z), screen up being +z.
const uint8_t* At(const Picture& picture, float x, float z) {
  return picture.At(0.5f + x / kAcross, 0.5f - z / kUpDown);
}

std::string Hex(const int (&texels)[4][3]) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const auto& texel : texels) {
    for (int value : texel) {
      out.push_back(digits[(value >> 4) & 15]);
      out.push_back(digits[value & 15]);
    }
    out += "ff";
  }
  return out;
}

Json Ref(int64_t id) { return Json{{"localId", id}}; }

Json Picture2x2(int64_t id, const char* name, const int (&texels)[4][3]) {
  return {{"localId", id},
          {"class", "ImageTexture"},
          {"fields",
           {{"name", name},
            {"width", 2},
            {"height", 2},
            {"imageByteSize", 16},
            {"pixelFormat", 4},
            {"imageCount", 1},
            {"dimension", 2},
            {"sampling", {{"filterMode", 0}, {"anisoLevel", 1}, {"mipMapBias", 0.0}, {"wrapMode", 1}}},
            {"pixelData", Hex(texels)}}}};
}

// One tile: an entity with a transform, the tile mesh and a renderer.
void AddTile(Json& objects, int64_t id, float x, float z, int lightmapIndex, const float (&scaleOffset)[4],
             int64_t material = 302, float y = 0.0f, float side = kTileSide) {
  objects.push_back({{"localId", id},
                     {"class", "EntityObject"},
                     {"fields",
                      {{"name", "Tile " + std::to_string(id)},
                       {"activeSelf", 1},
                       {"components", Json::array({{{"classId", 4}, {"component", Ref(id + 1)}},
                                                   {{"classId", 33}, {"component", Ref(id + 2)}},
                                                   {{"classId", 23}, {"component", Ref(id + 3)}}})}}}});
  objects.push_back({{"localId", id + 1},
                     {"class", "TransformComponent"},
                     {"fields",
                      {{"owner", Ref(id)},
                       {"position", {{"x", x}, {"y", y}, {"z", z}}},
                       {"scale", {{"x", side}, {"y", 1.0}, {"z", side}}}}}});
  objects.push_back(
      {{"localId", id + 2}, {"class", "MeshHolderComponent"}, {"fields", {{"owner", Ref(id)}, {"mesh", Ref(400)}}}});
  objects.push_back({{"localId", id + 3},
                     {"class", "MeshRendererComponent"},
                     {"fields",
                      {{"owner", Ref(id)},
                       {"enabled", 1},
                       {"lightmapIndex", lightmapIndex},
                       {"lightmapScaleOffset",
                        {{"x", scaleOffset[0]}, {"y", scaleOffset[1]}, {"z", scaleOffset[2]}, {"w", scaleOffset[3]}}},
                       {"materials", Json::array({Ref(material)})}}}});
}

struct SceneOptions {
  int32_t renderPath = kForward;
  int32_t lightmapsMode = 0;
  bool forwardOption = false;
  bool lamp = false;
  // The lamp's light is baked into the lightmaps and drawn at run time
  // only where they leave it out (a mixed light), from just under the
  // camera; the quality level then draws shadows (none is cast).
  bool mixedLamp = false;
  // The dual scenes' raised tiles; the directional scenes' row.
  bool raisedTiles = false;
  bool directionTiles = false;
  // Hostile variants.
  int firstTileIndex = 0;
  bool wrongClassSet = false;
  float firstTileScaleOffset[4] = {0.25f, 0.25f, 0.0f, 0.0f};
};

Json Level(const SceneOptions& options) {
  Json level = Json::parse(std::ifstream(kSceneData + "/cookie-scene-level.json"));
  Json objects = Json::array();
  for (Json& object : level["objects"]) {
    const int64_t id = object["localId"].get<int64_t>();
    // The cookie scene's camera above the ground, its environment and its
    // lit material; not its lights, cookies or floor.
    if (id == 300 || id == 301 || (id >= 1004 && id <= 1013)) continue;
    if (object["class"] == "LevelRenderEnvironment") {
      object["fields"]["ambientLight"] = {{"r", kAmbient}, {"g", kAmbient}, {"b", kAmbient}, {"a", 1.0}};
      object["fields"]["defaultLightCookie"] = nullptr;
    }
    if (object["class"] == "CameraComponent") object["fields"]["renderPath"] = options.renderPath;
    if (object["class"] == "LightmapSetManager") {
      const int64_t firstMap = options.wrongClassSet ? 302 : 310;
      object["fields"] = {{"lightProbes", nullptr},
                          {"lightmaps", Json::array({{{"lightmap0", Ref(firstMap)}, {"lightmap1", Ref(311)}},
                                                     {{"lightmap0", Ref(312)}, {"lightmap1", nullptr}},
                                                     {{"lightmap0", Ref(312)}, {"lightmap1", Ref(313)}}})},
                          {"lightmapsMode", options.lightmapsMode},
                          {"storedSetting", 0},
                          {"forwardPathOption", options.forwardOption ? 1 : 0}};
    }
    objects.push_back(object);
  }
  const int grey[3] = {60, 60, 60};
  const int(&blue)[3] = kBlue;
  objects.push_back(Picture2x2(310, "Ground far",
                               {{kReddish[0], kReddish[1], kReddish[2]},
                                {kGreenish[0], kGreenish[1], kGreenish[2]},
                                {blue[0], blue[1], blue[2]},
                                {grey[0], grey[1], grey[2]}}));
  objects.push_back(Picture2x2(311, "Ground near",
                               {{blue[0], blue[1], blue[2]},
                                {blue[0], blue[1], blue[2]},
                                {blue[0], blue[1], blue[2]},
                                {blue[0], blue[1], blue[2]}}));
  objects.push_back(Picture2x2(312, "Shed",
                               {{kYellowish[0], kYellowish[1], kYellowish[2]},
                                {kYellowish[0], kYellowish[1], kYellowish[2]},
                                {kYellowish[0], kYellowish[1], kYellowish[2]},
                                {kYellowish[0], kYellowish[1], kYellowish[2]}}));
  // Light directions (rgb = direction x 0.5 + 0.5): straight up, half way
  // over to +x, half a direction's weight along +x, and straight along +x.
  objects.push_back(Picture2x2(313, "Shed directions",
                               {{128, 255, 128}, {218, 218, 128}, {191, 128, 128}, {255, 128, 128}}));
  // A unit tile facing up, drawn from both sides, its second texture
  // coordinates those of its lightmap.
  objects.push_back(
      {{"localId", 400},
       {"class", "MeshAsset"},
       {"fields", {{"name", "Tile"}, {"isReadable", false}}},
       {"geometry",
        {{"positions", Json::array({{-0.5, 0.0, -0.5}, {0.5, 0.0, -0.5}, {0.5, 0.0, 0.5}, {-0.5, 0.0, 0.5}})},
         {"normals", Json::array({{0.0, 1.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 1.0, 0.0}})},
         {"uv0", Json::array({{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}})},
         {"uv1", Json::array({{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}})},
         {"subMeshes",
          Json::array({{{"topology", "triangles"}, {"indices", Json::array({0u, 1u, 2u, 0u, 2u, 3u, 0u, 2u, 1u, 0u, 3u, 2u})}}})}}}});
  const float greenish[4] = {0.25f, 0.25f, 0.625f, 0.125f};
  const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  AddTile(objects, 2000, kTileX[0], 0.0f, options.firstTileIndex, options.firstTileScaleOffset);
  AddTile(objects, 2010, kTileX[1], 0.0f, 0, greenish);
  AddTile(objects, 2020, kTileX[2], 0.0f, 1, whole);
  AddTile(objects, 2030, kTileX[3], 0.0f, 255, whole);
  // Above the middle, a tile of the per-vertex lit shader (no programs).
  objects.push_back({{"localId", 303},
                     {"class", "MaterialAsset"},
                     {"fields",
                      {{"name", "Per-vertex lit tile"},
                       {"shader", {{"file", "resources/orrery_builtin.assets"}, {"localId", 10}}}}}});
  AddTile(objects, 2040, 0.0f, kUpperTileZ, 1, whole, 303);
  // Right of it, a tile of the transparent per-vertex lit shader with half
  // alpha, on the second set too, over the black background.
  objects.push_back({{"localId", 304},
                     {"class", "MaterialAsset"},
                     {"fields",
                      {{"name", "Per-vertex lit glass"},
                       {"shader", {{"file", "resources/orrery_builtin.assets"}, {"localId", 10503}}},
                       {"savedProperties",
                        {{"colors", Json::array({{{"name", "tint"},
                                                  {"value", {{"r", 1.0}, {"g", 1.0}, {"b", 1.0}, {"a", 0.5}}}}})}}}}}});
  AddTile(objects, 2050, kTransparentTileX, kUpperTileZ, 1, whole, 304);
  const float reddish[4] = {0.25f, 0.25f, 0.0f, 0.0f};
  if (options.raisedTiles) {
    // The reddish texel of the first set, nearer the camera.
    for (const auto& [id, height, x] : {std::tuple{2060, kNearTileHeight, kNearTileX},
                                        std::tuple{2070, kMidTileHeight, kMidTileX}}) {
      const float shrink = (kCameraHeight - height) / kCameraHeight;
      AddTile(objects, id, x * shrink, kRaisedRowZ * shrink, 0, reddish, 302, height, kRaisedSide * shrink);
    }
  }
  if (options.directionTiles) {
    // The third set: the shed's colour with each of its four directions.
    const float texel[4][4] = {{0.25f, 0.25f, 0.0f, 0.0f},
                               {0.25f, 0.25f, 0.625f, 0.0f},
                               {0.25f, 0.25f, 0.0f, 0.625f},
                               {0.25f, 0.25f, 0.625f, 0.625f}};
    for (int i = 0; i < 4; ++i) {
      const float(&so)[4] = texel[i];
      AddTile(objects, 2080 + 10 * i, kTileX[i], kDirectionRowZ, 2, so);
    }
  }
  if (options.lamp) {
    // A white lamp straight above the scene's middle, lighting every tile.
    objects.push_back({{"localId", 2100},
                       {"class", "EntityObject"},
                       {"fields",
                        {{"name", "Lamp"},
                         {"activeSelf", 1},
                         {"components", Json::array({{{"classId", 4}, {"component", Ref(2101)}},
                                                     {{"classId", 108}, {"component", Ref(2102)}}})}}}});
    objects.push_back({{"localId", 2101},
                       {"class", "TransformComponent"},
                       {"fields",
                        {{"owner", Ref(2100)},
                         {"position", {{"x", 0.0}, {"y", options.mixedLamp ? 11.0 : 6.0}, {"z", 0.0}}}}}});
    objects.push_back({{"localId", 2102},
                       {"class", "LightComponent"},
                       {"fields",
                        {{"owner", Ref(2100)},
                         {"enabled", 1},
                         {"type", 2},
                         {"color", {{"r", 1.0}, {"g", 1.0}, {"b", 1.0}, {"a", 1.0}}},
                         {"intensity", 1.0},
                         {"range", 40.0},
                         {"shadows", {{"shadowType", 0}}},
                         {"renderMode", 1},
                         {"baked", options.mixedLamp ? 1 : 0},
                         {"lightmappingMode", options.mixedLamp ? 1 : 0}}}});
  }
  level["objects"] = objects;
  return level;
}

class LightmapScene : public ::testing::Test {
 protected:
  void Capture(const SceneOptions& options, Picture& picture, std::string& log) {
    Json managers = Json::parse(std::ifstream(kSceneData + "/cookie-scene.json"));
    for (Json& object : managers["objects"]) {
      if (object["class"] != "QualityLevelManager") continue;
      object["fields"] = {{"currentLevel", 0},
                          {"levels", Json::array({{{"name", "Baked"},
                                                   {"lightCount", 2},
                                                   {"shadowMode", options.mixedLamp ? 1 : 0},
                                                   {"shadowProjection", 0},
                                                   {"shadowCascades", 1},
                                                   {"shadowDistance", kShadowDistance}}})}};
    }
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));
    ASSERT_TRUE(test::WriteBuiltFile(Level(options), data + "/" + kFirstContentFileName));
    if (!fs::exists(data + "/" + kScriptRuntimeFolderName)) PlayerCopy::AddSampleRuntime(data);
    const std::string shot = copy_.Root() + "/shot-" + std::to_string(shots_++) + ".png";
    ASSERT_EQ(test::PlayUntilCaptured(copy_, shot, log), 0) << log;
    EXPECT_FALSE(test::Contains(log, "Shader '")) << log;
    ASSERT_TRUE(test::ReadPicture(shot, picture)) << log;
  }

  PlayerCopy copy_;
  int shots_ = 0;
};

// How far a drawn tile may be from the expected colour.
constexpr int kTolerance = 6;

::testing::AssertionResult Near(const uint8_t* pixel, const int (&texel)[3], float scale) {
  for (int c = 0; c < 3; ++c) {
    const int expected = std::min(255, static_cast<int>(std::lround(texel[c] * scale)));
    if (std::abs(pixel[c] - expected) > kTolerance) {
      return ::testing::AssertionFailure() << test::DescribePixel(pixel) << " instead of about (" << texel[0] * scale
                                           << ", " << texel[1] * scale << ", " << texel[2] * scale << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

struct PathCase {
  const char* name;
  int32_t renderPath;
  int32_t lightmapsMode;
};

class LightmapScenePaths : public LightmapScene, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LightmapScenePaths, EachTileShowsTheTexelItsSetAndScaleOffsetPick) {
  SceneOptions options;
  options.renderPath = GetParam().renderPath;
  options.lightmapsMode = GetParam().lightmapsMode;
  Picture picture;
  std::string log;
  Capture(options, picture, log);
  if (HasFatalFailure()) return;
  // Probes inside each tile, away from its edges (and from a texel edge).
  for (float dz : {-1.0f, 0.0f, 1.0f}) {
    for (float dx : {-1.0f, 1.0f}) {
      EXPECT_TRUE(Near(At(picture, kTileX[0] + dx, dz), kReddish, 2.0f)) << "first tile " << dx << ", " << dz;
      EXPECT_TRUE(Near(At(picture, kTileX[1] + dx, dz), kGreenish, 2.0f)) << "second tile " << dx << ", " << dz;
      EXPECT_TRUE(Near(At(picture, kTileX[2] + dx, dz), kYellowish, 2.0f)) << "third tile " << dx << ", " << dz;
      EXPECT_TRUE(Near(At(picture, dx, kUpperTileZ + dz), kYellowish, 2.0f)) << "per-vertex tile " << dx << ", " << dz;
      // Half of twice the texel over the black background.
      EXPECT_TRUE(Near(At(picture, kTransparentTileX + dx, kUpperTileZ + dz), kYellowish, 1.0f))
          << "transparent per-vertex tile " << dx << ", " << dz;
    }
  }
  // The tile without a lightmap: the ambient light on white, grey.
  const uint8_t* plain = At(picture, kTileX[3], 0.0f);
  EXPECT_GE(plain[0], 30) << test::DescribePixel(plain);
  EXPECT_LE(std::abs(plain[0] - plain[1]) + std::abs(plain[1] - plain[2]), 4) << test::DescribePixel(plain);
  // Between the tiles: the camera's black background.
  const uint8_t* gap = At(picture, 0.0f, 0.0f);
  EXPECT_LE(gap[0] + gap[1] + gap[2], 6) << test::DescribePixel(gap);
}

constexpr PathCase kPathCases[] = {
    {"ForwardSingleLightmaps", kForward, 0},   {"ForwardDualLightmaps", kForward, 1},
    {"DeferredSingleLightmaps", kDeferred, 0}, {"DeferredDualLightmaps", kDeferred, 1},
    {"VertexLitSingleLightmaps", kVertexLit, 0},
};
INSTANTIATE_TEST_SUITE_P(Paths, LightmapScenePaths, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Dual lightmaps: the near tile (6 units from the camera) shows the near
// map (the first set's second texture, blue), the tile 9 units away half
// of each, the ground the far map. Forward draws them only with the
// level's forward option; without it, and in levels of other modes, every
// tile shows the first texture.
struct DualCase {
  const char* name;
  int32_t renderPath;
  int32_t lightmapsMode;
  bool forwardOption;
  bool blended;
};

class DualLightmapScenes : public LightmapScene, public ::testing::WithParamInterface<DualCase> {};

TEST_P(DualLightmapScenes, NearTilesShowTheNearMapAndTheFadeBlendsTowardsTheFarMap) {
  SceneOptions options;
  options.renderPath = GetParam().renderPath;
  options.lightmapsMode = GetParam().lightmapsMode;
  options.forwardOption = GetParam().forwardOption;
  options.raisedTiles = true;
  Picture picture;
  std::string log;
  Capture(options, picture, log);
  if (HasFatalFailure()) return;
  int half[3];
  for (int c = 0; c < 3; ++c) half[c] = (kReddish[c] + kBlue[c]) / 2;
  for (float dz : {-0.75f, 0.0f, 0.75f}) {
    for (float dx : {-0.75f, 0.75f}) {
      const uint8_t* nearTile = At(picture, kNearTileX + dx, kRaisedRowZ + dz);
      const uint8_t* midTile = At(picture, kMidTileX + dx, kRaisedRowZ + dz);
      if (GetParam().blended) {
        EXPECT_TRUE(Near(nearTile, kBlue, 2.0f)) << "near tile " << dx << ", " << dz;
        EXPECT_TRUE(Near(midTile, half, 2.0f)) << "tile in the fade " << dx << ", " << dz;
      } else {
        EXPECT_TRUE(Near(nearTile, kReddish, 2.0f)) << "near tile " << dx << ", " << dz;
        EXPECT_TRUE(Near(midTile, kReddish, 2.0f)) << "tile in the fade " << dx << ", " << dz;
      }
      EXPECT_TRUE(Near(At(picture, kTileX[0] + dx, dz), kReddish, 2.0f)) << "ground tile " << dx << ", " << dz;
    }
  }
}

constexpr DualCase kDualCases[] = {
    {"ForwardWithTheForwardOption", kForward, 1, true, true},
    {"ForwardWithoutTheForwardOption", kForward, 1, false, false},
    {"ForwardSingleLightmapsWithTheOption", kForward, 0, true, false},
    {"Deferred", kDeferred, 1, false, true},
    {"DeferredSingleLightmaps", kDeferred, 0, false, false},
    {"VertexLit", kVertexLit, 1, true, false},
};
INSTANTIATE_TEST_SUITE_P(Dual, DualLightmapScenes, ::testing::ValuesIn(kDualCases),
                         [](const ::testing::TestParamInfo<DualCase>& info) { return std::string(info.param.name); });

// Directional lightmaps: four up-facing tiles of one colour map, each with
// another texel of the direction map: light from straight above (all of
// the colour), from 45 degrees over (cos 45), half of it from the side
// (half) and all of it from the side (none). In a level of another mode
// the direction map is not read and every tile shows its colour.
struct DirectionalCase {
  const char* name;
  int32_t renderPath;
  int32_t lightmapsMode;
  float shares[4];
};

class DirectionalLightmapScenes : public LightmapScene, public ::testing::WithParamInterface<DirectionalCase> {};

TEST_P(DirectionalLightmapScenes, EachTileIsLitAsItFacesTheBakedDirection) {
  SceneOptions options;
  options.renderPath = GetParam().renderPath;
  options.lightmapsMode = GetParam().lightmapsMode;
  options.directionTiles = true;
  Picture picture;
  std::string log;
  Capture(options, picture, log);
  if (HasFatalFailure()) return;
  for (int i = 0; i < 4; ++i) {
    for (float dz : {-1.0f, 0.0f, 1.0f}) {
      for (float dx : {-1.0f, 1.0f}) {
        EXPECT_TRUE(Near(At(picture, kTileX[i] + dx, kDirectionRowZ + dz), kYellowish, 2.0f * GetParam().shares[i]))
            << "tile " << i << " at " << dx << ", " << dz;
      }
    }
  }
  if (HasFailure()) ADD_FAILURE() << log;
}

constexpr DirectionalCase kDirectionalCases[] = {
    {"Forward", kForward, 2, {1.0f, 0.7071f, 0.5f, 0.0f}},
    {"Deferred", kDeferred, 2, {1.0f, 0.7071f, 0.5f, 0.0f}},
    {"ForwardSingleLightmaps", kForward, 0, {1.0f, 1.0f, 1.0f, 1.0f}},
};
INSTANTIATE_TEST_SUITE_P(Directional, DirectionalLightmapScenes, ::testing::ValuesIn(kDirectionalCases),
                         [](const ::testing::TestParamInfo<DirectionalCase>& info) {
                           return std::string(info.param.name);
                         });

// A mixed lamp over dual lightmaps on the deferred path: its second pass
// adds its light to lightmapped tiles within the shadow distance (the near
// tile shows its near map and more), not beyond it (the ground keeps its
// far map alone). With single lightmaps the lamp leaves every lightmapped
// tile to its lightmap.
struct MixedLampCase {
  const char* name;
  int32_t lightmapsMode;
  bool nearTileLit;
};

class MixedLampOverLightmaps : public LightmapScene, public ::testing::WithParamInterface<MixedLampCase> {};

TEST_P(MixedLampOverLightmaps, LightsLightmappedTilesOnlyWithinTheShadowDistanceOfDualLightmaps) {
  SceneOptions options;
  options.renderPath = kDeferred;
  options.lightmapsMode = GetParam().lightmapsMode;
  options.lamp = true;
  options.mixedLamp = true;
  options.raisedTiles = true;
  Picture picture;
  std::string log;
  Capture(options, picture, log);
  if (HasFatalFailure()) return;
  const uint8_t* nearTile = At(picture, kNearTileX, kRaisedRowZ);
  if (GetParam().nearTileLit) {
    for (int c = 0; c < 3; ++c) EXPECT_GT(nearTile[c], kBlue[c] * 2 + 30) << test::DescribePixel(nearTile);
  } else {
    EXPECT_TRUE(Near(nearTile, kReddish, 2.0f));
  }
  EXPECT_TRUE(Near(At(picture, kTileX[0], 0.0f), kReddish, 2.0f));
  EXPECT_TRUE(Near(At(picture, kTileX[1], 0.0f), kGreenish, 2.0f));
}

constexpr MixedLampCase kMixedLampCases[] = {{"DualLightmaps", 1, true}, {"SingleLightmaps", 0, false}};
INSTANTIATE_TEST_SUITE_P(Deferred, MixedLampOverLightmaps, ::testing::ValuesIn(kMixedLampCases),
                         [](const ::testing::TestParamInfo<MixedLampCase>& info) {
                           return std::string(info.param.name);
                         });

// On the vertex-lit path the device combines three texture units, so the
// lightmapped tiles draw the pass that adds the device lights.
class LampOverLightmaps : public LightmapScene, public ::testing::WithParamInterface<PathCase> {};

TEST_P(LampOverLightmaps, ALampAddsItsLightToTheBakedLight) {
  SceneOptions options;
  options.lamp = true;
  options.renderPath = GetParam().renderPath;
  Picture picture;
  std::string log;
  Capture(options, picture, log);
  if (HasFatalFailure()) return;
  // The lamp shines on every tile: each is brighter than its texel alone,
  // and the lit tiles keep their tint.
  const uint8_t* greenish = At(picture, kTileX[1], 0.0f);
  EXPECT_GT(greenish[0], kGreenish[0] * 2 + 20) << test::DescribePixel(greenish);
  EXPECT_GT(greenish[1], greenish[0]) << test::DescribePixel(greenish);
  const uint8_t* reddish = At(picture, kTileX[0], 0.0f);
  EXPECT_GT(reddish[1], kReddish[1] * 2 + 10) << test::DescribePixel(reddish);
  EXPECT_GT(reddish[0], reddish[1]) << test::DescribePixel(reddish);
}

constexpr PathCase kLampCases[] = {{"Forward", kForward, 0}, {"VertexLit", kVertexLit, 0}};
INSTANTIATE_TEST_SUITE_P(Paths, LampOverLightmaps, ::testing::ValuesIn(kLampCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Hostile levels: each plays, and the tile concerned is drawn as if it had
// no lightmap (or, for a scale-offset out of all reason, drawn at all).
struct HostileCase {
  const char* name;
  int firstTileIndex;
  bool wrongClassSet;
  float scaleOffset[4];
  bool drawnWithoutLightmap;
};
constexpr HostileCase kHostileCases[] = {
    {"AnIndexPastTheSets", 200, false, {0.25f, 0.25f, 0.0f, 0.0f}, true},
    {"ASetNamingAMaterialForItsTexture", 0, true, {0.25f, 0.25f, 0.0f, 0.0f}, true},
    {"ANegativeAndHugeScaleOffset", 0, false, {-3.0e38f, 1.0e30f, -1.0e38f, 7.0e37f}, false},
    {"ANotANumberScaleOffset", 0, false, {NAN, INFINITY, -INFINITY, NAN}, false},
};

class LightmapSceneHostile : public LightmapScene, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(LightmapSceneHostile, ThePlayerDrawsTheRestOfTheLevel) {
  const HostileCase& c = GetParam();
  for (int32_t path : {kForward, kDeferred}) {
    SceneOptions options;
    options.renderPath = path;
    options.firstTileIndex = c.firstTileIndex;
    options.wrongClassSet = c.wrongClassSet;
    for (int i = 0; i < 4; ++i) options.firstTileScaleOffset[i] = c.scaleOffset[i];
    Picture picture;
    std::string log;
    Capture(options, picture, log);
    if (HasFatalFailure()) return;
    if (c.wrongClassSet) {
      EXPECT_TRUE(test::Contains(log, "lightmap0")) << log;
    }
    const uint8_t* first = At(picture, kTileX[0], 0.0f);
    const uint8_t* plain = At(picture, kTileX[3], 0.0f);
    if (c.drawnWithoutLightmap) {
      EXPECT_LE(test::ChannelDistance(first, plain), 4)
          << "path " << path << ": " << test::DescribePixel(first) << ", " << test::DescribePixel(plain);
    }
    // The other tiles are untouched by the first one's fault; a set that
    // names no texture leaves the second tile (of the same set) without a
    // lightmap too.
    const uint8_t* second = At(picture, kTileX[1], 0.0f);
    if (c.wrongClassSet) {
      EXPECT_LE(test::ChannelDistance(second, plain), 4) << "path " << path << ": " << test::DescribePixel(second);
    } else {
      EXPECT_TRUE(Near(second, kGreenish, 2.0f)) << "path " << path;
    }
    EXPECT_TRUE(Near(At(picture, kTileX[2], 0.0f), kYellowish, 2.0f)) << "path " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LightmapSceneHostile, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::lightmap_scene_tests
