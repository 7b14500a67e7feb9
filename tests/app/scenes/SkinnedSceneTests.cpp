// A skinned arm through the player itself: two bones, the elbow turned 90
// degrees about the view axis by its transform in the level, drawn by the
// skinned renderer on the desktop OpenGL device (SDL's offscreen driver)
// and captured. The forearm must point up from the elbow, and nothing may
// be drawn where the unbent forearm would lie.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CapturedPicture.h"
#include "PlayUntilCaptured.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::skinned_scene_tests {
namespace {

using test::Brightness;
using test::Contains;
using test::Picture;
using test::PlayerCopy;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The scene (tests/app/data/skinned-scene-level.json): the camera 4 units
// in front of the arm with a vertical field of view of 60 degrees, in a
// window twice as wide as high. The upper arm runs from x = -1 to the elbow
// at the origin, the forearm one unit on, both 0.4 thick.
constexpr float kHalfHeight = 2.3094011f;  // 4 x tan(30 degrees)
constexpr float kHalfWidth = 2.0f * kHalfHeight;

const uint8_t* At(const Picture& picture, float x, float y) {
  return picture.At(0.5f + 0.5f * x / kHalfWidth, 0.5f - 0.5f * y / kHalfHeight);
}

// The forearm points up from the elbow, and nothing is drawn where the
// straight forearm would lie.
void ExpectTheForearmUp(const Picture& picture) {
  const float background = Brightness(At(picture, -3.0f, 1.5f));
  struct Probe {
    const char* where;
    float x, y;
    bool arm;
  };
  const Probe probes[] = {
      {"upper arm", -0.5f, 0.0f, true},         {"upper arm near the shoulder", -0.9f, 0.1f, true},
      {"forearm above the elbow", 0.0f, 0.5f, true}, {"forearm near its end", 0.05f, 0.9f, true},
      {"where the straight forearm would be", 0.6f, 0.0f, false},
      {"below the elbow", 0.0f, -0.6f, false},  {"beyond the bent forearm", 0.0f, 1.3f, false},
  };
  for (const Probe& probe : probes) {
    const float brightness = Brightness(At(picture, probe.x, probe.y));
    if (probe.arm) {
      EXPECT_GT(brightness, background + 60.0f) << probe.where;
    } else {
      EXPECT_NEAR(brightness, background, 12.0f) << probe.where;
    }
  }
}

// Builds the skinned scene's level from its description, edited, into a
// data folder with the scene's global managers and the sample's shared
// content.
void PlaceEditedScene(const std::string& data, const std::function<void(Json&)>& edit) {
  std::ifstream in(ORRERY_TEST_SKINNED_SCENE_LEVEL_DESCRIPTION);
  Json scene = Json::parse(in);
  edit(scene);
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesWithPictures(scene, ContentBuildOverrides(), data, bytes, error)) << error.CStr();
  test::WriteText(data + "/" + kFirstContentFileName, std::string(bytes.begin(), bytes.end()));
  fs::copy_file(ORRERY_TEST_SKINNED_SCENE, data + "/" + kGlobalManagersFileName);
  fs::copy_file(test::kSampleData + "/assets0", data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);
}

TEST(SkinnedScene, TheBentElbowTurnsTheForearmUpOnTheDesktopDevice) {
  PlayerCopy copy;
  test::PlaceSceneWithRuntime(copy, ORRERY_TEST_SKINNED_SCENE);
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  ExpectTheForearmUp(picture);
  EXPECT_FALSE(Contains(log, "Skinned")) << log;
}

// The same arm stored straight, with a clip player on the arm whose clip
// holds the elbow bone (path Shoulder/Elbow) turned 90 degrees: the skin
// follows the animated bone.
TEST(SkinnedScene, AClipPlayerBendsTheElbowBoneAndTheSkinFollows) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  PlaceEditedScene(data, [](Json& scene) {
    for (Json& object : scene["objects"]) {
      if (object["localId"] == 4111) object["fields"]["rotation"] = Json::parse(R"({"x": 0, "y": 0, "z": 0, "w": 1})");
      if (object["localId"] == 4010) object["fields"]["components"].push_back(
          Json::parse(R"({"classId": 111, "component": {"localId": 4014}})"));
    }
    scene["objects"].push_back(Json::parse(R"({"localId": 4014, "class": "ClipPlayerComponent", "fields": {
        "owner": {"localId": 4010}, "enabled": 1, "defaultClip": {"localId": 4040}, "clips": [{"localId": 4040}],
        "wrapMode": 0, "playOnStart": true, "animateInFixedStep": 0, "cullingType": 0}})"));
    scene["objects"].push_back(Json::parse(R"({"localId": 4040, "class": "KeyframeClipAsset", "fields": {
        "name": "Bend", "sampleRate": 30, "wrapMode": 2, "rotationCurves": [{"path": "Shoulder/Elbow", "curve": {
        "keys": [{"time": 0, "value": {"x": 0, "y": 0, "z": 0.70710678, "w": 0.70710678}},
                 {"time": 10, "value": {"x": 0, "y": 0, "z": 0.70710678, "w": 0.70710678}}]}}]}})"));
  });
  if (::testing::Test::HasFatalFailure()) return;
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  ExpectTheForearmUp(picture);
  EXPECT_FALSE(Contains(log, "Skinned")) << log;
  EXPECT_FALSE(Contains(log, "Clip player")) << log;
}

// Bones that do not match the mesh come from content: a renderer with one
// bone for a skin of two bind poses (and a skin naming bone 1) is refused
// with one error naming the mesh, draws nothing, and the player goes on.
TEST(SkinnedScene, BonesThatDoNotMatchTheSkinAreRefusedOnceByTheMeshName) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  PlaceEditedScene(data, [](Json& scene) {
    for (Json& object : scene["objects"]) {
      if (object["localId"] == 4013) object["fields"]["bones"] = Json::parse(R"([{"localId": 4101}])");
    }
  });
  if (::testing::Test::HasFatalFailure()) return;
  std::string log;
  Picture picture;
  ASSERT_TRUE(test::CaptureScene(copy, "shot", picture, log)) << log;
  const std::string refusal = "Skinned mesh 'Bending arm' is not drawn: it has 1 bones and 2 bind poses";
  const size_t first = log.find(refusal);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(refusal, first + 1), std::string::npos) << "reported more than once:\n" << log;
  const float background = Brightness(At(picture, -3.0f, 1.5f));
  EXPECT_NEAR(Brightness(At(picture, -0.5f, 0.0f)), background, 12.0f) << "the refused arm was drawn";
}

}  // namespace
}  // namespace orrery::skinned_scene_tests
