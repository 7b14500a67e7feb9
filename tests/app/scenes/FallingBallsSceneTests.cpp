// The sample content's falling balls in the running player: the sample's
// own level and managers (resources/sample/), built here with a capture
// behaviour added (tests/app/data/scripts/FallingBallCapture.cs) that
// steadies the frame clock, asks for pictures of two frames while the first
// ball falls and then quits, in a window wider than high. The ball dropper
// of the sample makes the ball through the physics bindings; the floor's
// collider is the sample's. In both pictures the red ball shows; in the
// second it is further down the picture, below where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"
#include "objectstore/ObjectWorldNames.h"
#include "script/ScriptNames.h"

namespace orrery {
namespace {

using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kWindowWidth = 200;
constexpr int kWindowHeight = 150;
constexpr int kCaptureScriptId = 9010;

// The ball's paint: strongly red, which nothing else in the sample is.
bool IsBallPixel(const uint8_t* p) { return p[0] > 120 && p[0] > p[1] + 70 && p[0] > p[2] + 70; }

struct Blob {
  int count = 0;
  double x = 0;
  double y = 0;
};

Blob FindBall(const Picture& picture) {
  Blob blob;
  for (int32_t y = 0; y < picture.height; ++y)
    for (int32_t x = 0; x < picture.width; ++x) {
      if (!IsBallPixel(&picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3])) continue;
      ++blob.count;
      blob.x += x;
      blob.y += y;
    }
  if (blob.count > 0) {
    blob.x /= blob.count;
    blob.y /= blob.count;
  }
  return blob;
}

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

class FallingBallsScene : public ::testing::Test {
 protected:
  // The sample's managers in a smaller window with the capture behaviour's
  // script asset and assembly; the sample's level with an entity carrying
  // the behaviour.
  void Build(bool shadows = true) {
    EnsureContentObjectModel();
    const std::string data = copy_.DataFolder();
    fs::create_directories(data);
    Json managers = ReadJson(std::string(ORRERY_TEST_SAMPLE_DESCRIPTIONS) + "/globalmanagers.json");
    for (Json& object : managers["objects"]) {
      if (object["class"] == "AppSettingsManager") {
        object["fields"]["defaultScreenWidth"] = kWindowWidth;
        object["fields"]["defaultScreenHeight"] = kWindowHeight;
        object["fields"]["resizableWindow"] = false;
      }
      if (object["class"] == "ScriptManager") {
        object["fields"]["scriptAssets"].push_back({{"localId", kCaptureScriptId}});
        object["fields"]["assemblyNames"].push_back("TurningCapture.dll");
      }
    }
    managers["objects"].push_back({{"localId", kCaptureScriptId}, {"class", "ScriptAsset"},
                                   {"fields", {{"name", "FallingBallCapture"}, {"className", "FallingBallCapture"},
                                               {"namespaceName", "TurningTest"},
                                               {"assemblyName", "TurningCapture.dll"}}}});
    ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));

    Json level = ReadJson(std::string(ORRERY_TEST_SAMPLE_DESCRIPTIONS) + "/content0.json");
    if (!shadows) {
      for (Json& object : level["objects"]) {
        if (object["class"] == "LightComponent") object["fields"]["shadows"]["shadowType"] = 0;
      }
    }
    level["externalFiles"].push_back({{"path", kGlobalManagersFileName}});
    level["objects"].push_back(Json::parse(R"({"localId": 9000, "class": "EntityObject", "fields": {
        "name": "Capture", "activeSelf": 1, "components": [{"classId": 4, "component": {"localId": 9001}},
        {"classId": 114, "component": {"localId": 9002}}]}})"));
    level["objects"].push_back(Json::parse(R"({"localId": 9001, "class": "TransformComponent",
        "fields": {"owner": {"localId": 9000}}})"));
    Json behaviour = Json::parse(R"({"localId": 9002, "class": "ScriptBehaviourComponent",
        "fields": {"owner": {"localId": 9000}, "enabled": 1}})");
    behaviour["fields"]["script"] = {{"file", kGlobalManagersFileName}, {"localId", kCaptureScriptId}};
    level["objects"].push_back(behaviour);
    ASSERT_TRUE(test::WriteBuiltFile(level, data + "/" + kFirstContentFileName));

    fs::copy_file(test::kSampleData + "/assets0", data + "/assets0");
    PlayerCopy::AddSampleRuntime(data);
    const std::string scripts = data + "/" + kScriptAssemblyFolderName;
    for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
      fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + "/" + name);
    fs::copy_file(ORRERY_TEST_TURNING_SCRIPTS, scripts + "/TurningCapture.dll");
  }

  // Plays until the player ends by itself; its exit code and its log.
  int Play(std::string& log, const std::vector<std::string>& extra = {}) {
    const std::string logPath = copy_.Root() + "/player.log";
    std::vector<std::string> arguments = {copy_.Program(), "-log-file", logPath};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunningPlayer player(arguments, PlayerEnvironment(copy_.Root(), true), copy_.Root());
    EXPECT_TRUE(player.Started());
    const int code = player.WaitForExit();
    log = ReadWholeFile(logPath);
    return code;
  }

  PlayerCopy copy_;
};

TEST_F(FallingBallsScene, TheDroppedBallFallsTowardsTheFloorBetweenTwoCaptures) {
  Build();
  if (HasFatalFailure()) return;
  std::string log;
  EXPECT_EQ(Play(log), 0) << log;
  EXPECT_TRUE(test::Contains(log, "BallDropper: dropped ball 1")) << log;
  EXPECT_TRUE(test::Contains(log, "FallingBallCapture: both frames captured, quitting")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;

  Picture first;
  Picture second;
  ASSERT_TRUE(ReadPicture(copy_.DataFolder() + "/balls-first.png", first)) << log;
  ASSERT_TRUE(ReadPicture(copy_.DataFolder() + "/balls-second.png", second)) << log;
  ASSERT_EQ(first.width, kWindowWidth);
  ASSERT_EQ(first.height, kWindowHeight);
  const Blob before = FindBall(first);
  const Blob after = FindBall(second);
  // A ball of a quarter metre some five metres away: a few dozen pixels.
  EXPECT_GT(before.count, 12);
  EXPECT_GT(after.count, 12);
  EXPECT_LT(before.count, kWindowWidth * kWindowHeight / 20);
  // Down the picture by well over its own size, hardly sideways.
  EXPECT_GT(after.y - before.y, 12.0) << "from y " << before.y << " to " << after.y;
  EXPECT_LT(std::abs(after.x - before.x), 12.0) << "from x " << before.x << " to " << after.x;
}

// The sample drawn on OpenGL ES 2 (its lit surfaces by the GLSL ES programs
// of their shader definitions) looks as on the desktop OpenGL device, frame
// for frame on the steady clock, directly and through the command queue on
// a render thread. Shadows are off in this copy of the level: the ES 2
// device draws none.
TEST_F(FallingBallsScene, OnOpenGlEs2TheSampleLooksAsOnTheDesktopDeviceDirectAndThroughTheQueue) {
  Build(false);
  if (HasFatalFailure()) return;
  std::string log;
  ASSERT_EQ(Play(log, {"-direct-rendering"}), 0) << log;
  Picture desktop;
  ASSERT_TRUE(ReadPicture(copy_.DataFolder() + "/balls-first.png", desktop)) << log;
  fs::remove(copy_.DataFolder() + "/balls-first.png");
  fs::remove(copy_.DataFolder() + "/balls-second.png");
  for (const char* mode : {"-direct-rendering", "-queue-thread"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Play(log, {"-device-gles2", mode}), 0) << log;
    EXPECT_TRUE(test::Contains(log, "OpenGL ES 2.0 device created")) << log;
    EXPECT_FALSE(test::Contains(log, "did not compile")) << log;
    EXPECT_FALSE(test::Contains(log, "did not link")) << log;
    Picture es;
    ASSERT_TRUE(ReadPicture(copy_.DataFolder() + "/balls-first.png", es)) << log;
    ASSERT_EQ(es.width, desktop.width);
    ASSERT_EQ(es.height, desktop.height);
    size_t differing = 0;
    int worst = 0;
    for (size_t p = 0; p + 2 < es.rgb.size(); p += 3) {
      int most = 0;
      for (size_t c = 0; c < 3; ++c) most = std::max(most, std::abs(int{es.rgb[p + c]} - int{desktop.rgb[p + c]}));
      worst = std::max(worst, most);
      if (most > 6) ++differing;
    }
    std::fprintf(stderr, "%s: %zu of %zu pixels differ by more than 6 (worst %d)\n", mode, differing,
                 es.rgb.size() / 3, worst);
    EXPECT_LE(differing, es.rgb.size() / 3 / 100);
    fs::remove(copy_.DataFolder() + "/balls-first.png");
    fs::remove(copy_.DataFolder() + "/balls-second.png");
  }
}

}  // namespace
}  // namespace orrery
