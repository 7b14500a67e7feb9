// A level holding a terrain entity whose only behaviour is the engine
// library's script-side terrain (the built-in script "TerrainDriver"), built
// by the content tool and played by the player on the desktop OpenGL
// device, with no C# of the level's own: the camera looks straight down on
// a 64 x 64 terrain whose low ground is a green layer and whose high ground
// a red one, and the capture shows the terrain's layers where the camera
// projects the terrain and the black background beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"

namespace orrery::terrain_driver_scene_tests {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::Picture;
using test::PlayerCopy;

const std::string kSceneData = ORRERY_TEST_SHADOW_SCENE_DATA;
constexpr const char* kBuiltin = "resources/orrery_builtin.assets";
// The built-in script-side terrain's script asset.
constexpr int32_t kTerrainDriverScript = 11999;
// The camera 60 units above the terrain's middle, 60 degrees high, in a
// window of 256 x 128: it sees 2 x 60 x tan 30 = 69.3 units from top to
// bottom, so the 64 units of terrain fill 92% of the height and the middle
// 46% of the width.
constexpr float kHeightSeen = 69.28203f;

Json Ref(int32_t id) { return {{"localId", id}}; }
Json Builtin(int32_t id) { return {{"file", kBuiltin}, {"localId", id}}; }
Json Vector(float x, float y, float z) { return {{"x", x}, {"y", y}, {"z", z}}; }
// A quarter turn about x: the forward axis points down.
Json LookingDown() { return {{"x", 0.70710678}, {"y", 0.0}, {"z", 0.0}, {"w", 0.70710678}}; }

void AddEntity(Json& objects, int32_t id, const char* name, const Json& position, const Json& rotation,
               int32_t classId, const char* className, Json fields, Json scriptFields = nullptr) {
  objects.push_back({{"localId", id},
                     {"class", "EntityObject"},
                     {"fields",
                      {{"name", name},
                       {"activeSelf", 1},
                       {"components",
                        {{{"classId", 4}, {"component", Ref(id + 1)}}, {{"classId", classId}, {"component", Ref(id + 2)}}}}}}});
  objects.push_back({{"localId", id + 1},
                     {"class", "TransformComponent"},
                     {"fields", {{"owner", Ref(id)}, {"position", position}, {"rotation", rotation}}}});
  fields["owner"] = Ref(id);
  Json component = {{"localId", id + 2}, {"class", className}, {"fields", fields}};
  if (!scriptFields.is_null()) component["scriptFields"] = scriptFields;
  objects.push_back(component);
}

Json Level() {
  Json objects = Json::array();
  objects.push_back({{"localId", 100}, {"class", "LevelVisibilityManager"}});
  objects.push_back({{"localId", 101},
                     {"class", "LevelRenderEnvironment"},
                     {"fields", {{"ambientLight", {{"r", 0.2}, {"g", 0.2}, {"b", 0.2}, {"a", 1.0}}}}}});
  objects.push_back({{"localId", 102}, {"class", "LightmapSetManager"}});
  // The layers' textures: plain green and plain red.
  objects.push_back({{"localId", 300},
                     {"class", "ImageTexture"},
                     {"fields", {{"name", "Grass"}}},
                     {"generated", {{"kind", "solid"}, {"width", 4}, {"height", 4}, {"color", {40, 200, 40, 255}}}}});
  objects.push_back({{"localId", 301},
                     {"class", "ImageTexture"},
                     {"fields", {{"name", "Rock"}}},
                     {"generated", {{"kind", "solid"}, {"width", 4}, {"height", 4}, {"color", {200, 40, 40, 255}}}}});
  const Json layers = {{{"texture", Ref(300)}, {"repeatSize", {{"x", 8}, {"y", 8}}}},
                       {{"texture", Ref(301)}, {"repeatSize", {{"x", 8}, {"y", 8}}}}};
  objects.push_back(
      {{"localId", 400},
       {"class", "TerrainDataAsset"},
       {"fields", {{"name", "Hills"}, {"layers", {{"layerList", layers}, {"weightMapSize", 32}, {"baseMapSize", 32}}}}},
       {"generated",
        {{"kind", "terrain"},
         {"resolution", 65},
         {"size", {64, 10, 64}},
         {"heights", {{"noise", {{"seed", 4}, {"octaves", 2}, {"frequency", 2}, {"amplitude", 0.8}, {"base", 0.5}}}}},
         {"weightRules",
          {{"localIds", {410}},
           {"layers", {{{"height", {0.0, 0.5}}, {"blend", 0.0}}, {{"height", {0.5, 1.0}}, {"blend", 0.0}}}}}}}}});
  AddEntity(objects, 1000, "Camera", Vector(32.0f, 60.0f, 32.0f), LookingDown(), 20, "CameraComponent",
            {{"enabled", 1},
             {"clearMode", 2},
             {"backgroundColor", {{"r", 0.0}, {"g", 0.0}, {"b", 0.0}, {"a", 1.0}}},
             {"nearClip", 0.3},
             {"farClip", 200.0},
             {"fieldOfView", 60.0}});
  AddEntity(objects, 1010, "Sun", Vector(0.0f, 0.0f, 0.0f), LookingDown(), 108, "LightComponent",
            {{"enabled", 1},
             {"type", 1},
             {"color", {{"r", 1.0}, {"g", 1.0}, {"b", 1.0}, {"a", 1.0}}},
             {"intensity", 1.0},
             {"shadows", {{"shadowType", 0}}}});
  AddEntity(objects, 1020, "Terrain", Vector(0.0f, 0.0f, 0.0f), {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}}, 114,
            "ScriptBehaviourComponent", {{"enabled", 1}, {"script", Builtin(kTerrainDriverScript)}},
            {{"terrainData", {{"type", "Link(TerrainDataAsset)"}, {"value", Ref(400)}}},
             {"pixelError", {{"type", "Float32"}, {"value", 1.0}}},
             {"baseMapDistance", {{"type", "Float32"}, {"value", 500.0}}}});
  return {{"externalFiles", {{{"path", kBuiltin}}}}, {"objects", objects}};
}

// The built-in scene's managers (its name registry lists the terrain's
// shaders) with the engine library loaded.
Json Managers() {
  Json managers = Json::parse(std::ifstream(kSceneData + "/builtin-scene.json"));
  for (Json& object : managers["objects"]) {
    if (object["class"] == "ScriptManager") object["fields"] = {{"assemblyNames", {"OrreryEngine.dll"}}};
  }
  return managers;
}

// Lit ground of the two layers or a blend of them: red and green, little
// blue.
bool IsLayerColour(const uint8_t* pixel) {
  const int r = pixel[0], g = pixel[1], b = pixel[2];
  return r + g > 120 && b < 70 && b < r + g;
}

TEST(TerrainDriverScene, ALevelWithATerrainEntityIsDrawnByTheBuiltInScriptSideTerrain) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  ASSERT_TRUE(test::WriteBuiltFile(Managers(), data + "/" + kGlobalManagersFileName));
  ASSERT_TRUE(test::WriteBuiltFile(Level(), data + "/" + kFirstContentFileName));
  PlayerCopy::AddSampleRuntime(data);
  fs::copy_file(std::string(ORRERY_TEST_SAMPLE_DATA) + "/" + kScriptAssemblyFolderName + "/OrreryEngine.dll",
                data + "/" + kScriptAssemblyFolderName + "/OrreryEngine.dll");
  Picture picture;
  std::string log;
  ASSERT_TRUE(test::CaptureScene(copy, "terrain", picture, log)) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
  EXPECT_FALSE(test::Contains(log, "Shader '")) << log;
  // The terrain's projected square: 64 / 69.3 of the height, centred; as
  // wide in pixels as it is high.
  const float halfHeight = 0.5f * 64.0f / kHeightSeen;
  const float halfWidth = halfHeight * static_cast<float>(picture.height) / static_cast<float>(picture.width);
  int layered = 0, greens = 0, reds = 0, samples = 0;
  for (int i = 1; i < 10; ++i) {
    for (int j = 1; j < 10; ++j) {
      const float fx = 0.5f + halfWidth * (i / 5.0f - 1.0f) * 0.9f;
      const float fy = 0.5f + halfHeight * (j / 5.0f - 1.0f) * 0.9f;
      const uint8_t* pixel = picture.At(fx, fy);
      ++samples;
      if (!IsLayerColour(pixel)) continue;
      ++layered;
      greens += pixel[1] > pixel[0] + 60 ? 1 : 0;
      reds += pixel[0] > pixel[1] + 60 ? 1 : 0;
    }
  }
  // Every sample inside the square shows a layer, and both layers show.
  EXPECT_EQ(layered, samples) << test::DescribePixel(picture.At(0.5f, 0.5f)) << "\n" << log;
  EXPECT_GT(greens, 0);
  EXPECT_GT(reds, 0);
  // Beside the square the background stays black.
  for (float fy : {0.1f, 0.5f, 0.9f}) {
    for (float fx : {0.05f, 0.2f, 0.8f, 0.95f}) {
      EXPECT_LT(test::Brightness(picture.At(fx, fy)), 10.0f) << fx << ", " << fy << ": "
                                                              << test::DescribePixel(picture.At(fx, fy));
    }
  }
}

}  // namespace
}  // namespace orrery::terrain_driver_scene_tests
