// The sample's Rooms level through the player on Mesa: its level file and
// shared content built by the content tool from the sample's descriptions
// (the baked visibility generated from rooms-visibility.json) and played as
// the data folder's first level, the camera standing facing the doorway
// while the door slides. The baked cull's counts (the test switch of the
// log) show the shut door hiding the far room's renderers and the third
// room's always hidden; captures of the same frames with the camera's
// occlusion culling off (the camera behaviour's stored switch) are the same
// picture: culling never changes what is drawn. And the key the main
// level's screen text names, pressed through the window system's queue of
// the player's window, opens the Rooms level from the sample's own first
// level and brings the first level back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/ApplicationMain.h"
#include "app/platform/PluginPaths.h"
#include "render/camera/BakedCullCountLog.h"
#include "script/ScriptNames.h"

namespace orrery::rooms_level_tests {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::Picture;
using test::PlayerCopy;

const std::string kSampleSources = ORRERY_TEST_SAMPLE_SOURCES;
// The camera's behaviour (RoomsWalk), whose stored switch turns the
// camera's occlusion culling off.
constexpr int32_t kCameraBehaviourId = 7004;
// Renderers of the level's baked data in the far room behind the door and
// in the third room behind the wall (content1.json's 2000 and 3000 rows).
constexpr int32_t kFarRoomRenderers = 7;
constexpr int32_t kThirdRoomRenderers = 7;
// Frames of the door's cycle (RoomsDoor: open for 120 frames, sliding shut
// for 30, shut for 120) while the camera stands facing the doorway
// (RoomsWalk: the first 540 frames).
constexpr int32_t kDoorOpenFrame = 90;
constexpr int32_t kDoorShutFrame = 240;
// A capture with culling on and one with it off may differ by rounding.
constexpr int kChannelTolerance = 6;

// The shared content's name in the description's references, and the name
// the data folder's first level gives it.
void RenameSharedContent(Json& node) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if ((it.key() == "file" || it.key() == "path") && it.value() == "assets1") {
        it.value() = "assets0";
      } else {
        RenameSharedContent(it.value());
      }
    }
  } else if (node.is_array()) {
    for (Json& element : node) RenameSharedContent(element);
  }
}

// The sample's global managers, runtime and scripts with the Rooms level as
// the first level (its file content0, its shared content assets0).
void PlaceRooms(const PlayerCopy& copy, bool occlusionCulling) {
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  fs::copy_file(test::kSampleData + "/" + kGlobalManagersFileName, data + "/" + kGlobalManagersFileName);
  Json level = test::ReadContentDescription(kSampleSources + "/content1.json");
  Json assets = test::ReadContentDescription(kSampleSources + "/assets1.json");
  RenameSharedContent(level);
  Json* behaviour = test::FindDescribedObject(level, kCameraBehaviourId);
  ASSERT_NE(behaviour, nullptr);
  (*behaviour)["scriptFields"]["occlusionCulling"]["value"] = occlusionCulling ? 1 : 0;
  ASSERT_TRUE(test::WriteBuiltSampleFile(level, data + "/content0"));
  ASSERT_TRUE(test::WriteBuiltSampleFile(assets, data + "/assets0"));
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = std::string("/") + kScriptAssemblyFolderName + "/";
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + scripts + name, data + scripts + name);
}

struct CullCounts {
  int kept = 0;
  int culled = 0;
  int movingPassed = 0;
};

// The baked cull's lines of the level's camera, in order.
std::vector<CullCounts> CountLines(const std::string& log) {
  const std::regex line("Baked cull of camera 'Rooms Camera': (\\d+) kept, (\\d+) culled, (\\d+) moving passed");
  std::vector<CullCounts> counts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    counts.push_back({std::atoi((*it)[1].str().c_str()), std::atoi((*it)[2].str().c_str()),
                      std::atoi((*it)[3].str().c_str())});
  }
  return counts;
}

struct Played {
  Picture picture;
  std::string log;
};

// Plays the Rooms level until frame `frame` is captured, with the baked
// cull's counts in the log.
void Play(bool occlusionCulling, int32_t frame, Played& played) {
  PlayerCopy copy;
  PlaceRooms(copy, occlusionCulling);
  const std::string shot = copy.Root() + "/shot.png";
  const std::string logPath = copy.Root() + "/player.log";
  test::Environment environment = test::PlayerEnvironment(copy.Root(), true);
  test::SetVariable(environment, kBakedCullCountSwitchName, "1");
  test::RunningPlayer player({copy.Program(), "-log-file", logPath, "-capture-file", shot, "-capture-frame",
                              std::to_string(frame), "-width", "320", "-height", "240"},
                             environment, copy.Root());
  ASSERT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << test::ReadWholeFile(logPath);
  player.WaitForFile(shot);
  EXPECT_EQ(player.WaitForExit(), 0) << test::ReadWholeFile(logPath);
  played.log = test::ReadWholeFile(logPath);
  EXPECT_FALSE(test::Contains(played.log, "Exception")) << played.log;
  ASSERT_TRUE(test::ReadPicture(shot, played.picture)) << played.log;
}

// How many pixels differ by more than the tolerance in some channel.
int32_t DifferingPixels(const Picture& a, const Picture& b) {
  int32_t differing = 0;
  for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
    if (test::ChannelDistance(&a.rgb[i], &b.rgb[i]) > kChannelTolerance) ++differing;
  }
  return differing;
}

TEST(RoomsLevel, TheShutDoorHidesTheFarRoomAndCullingNeverChangesThePicture) {
  Played open, shut, openUnculled, shutUnculled;
  ASSERT_NO_FATAL_FAILURE(Play(true, kDoorOpenFrame, open));
  ASSERT_NO_FATAL_FAILURE(Play(true, kDoorShutFrame, shut));
  ASSERT_NO_FATAL_FAILURE(Play(false, kDoorOpenFrame, openUnculled));
  ASSERT_NO_FATAL_FAILURE(Play(false, kDoorShutFrame, shutUnculled));

  const std::vector<CullCounts> openCounts = CountLines(open.log);
  const std::vector<CullCounts> shutCounts = CountLines(shut.log);
  ASSERT_FALSE(openCounts.empty()) << open.log;
  ASSERT_FALSE(shutCounts.empty()) << shut.log;
  EXPECT_TRUE(test::Contains(shut.log, "RoomsDoor: shut")) << shut.log;
  EXPECT_FALSE(test::Contains(open.log, "RoomsDoor: shut")) << open.log;
  // The camera stands still facing the doorway: the last line of each run
  // holds the counts of its door's state.
  const CullCounts& doorOpen = openCounts.back();
  const CullCounts& doorShut = shutCounts.back();
  EXPECT_EQ(doorShut.culled - doorOpen.culled, kFarRoomRenderers) << open.log << shut.log;
  EXPECT_EQ(doorOpen.kept + doorOpen.culled, doorShut.kept + doorShut.culled);
  // The third room lies behind a wall with no doorway: never kept.
  for (const std::vector<CullCounts>* run : {&openCounts, &shutCounts})
    for (const CullCounts& counts : *run) EXPECT_GE(counts.culled, kThirdRoomRenderers) << shut.log;
  // With occlusion culling off the camera does not use the baked data.
  EXPECT_TRUE(CountLines(openUnculled.log).empty()) << openUnculled.log;

  // The same frames drawn with and without the baked cull.
  ASSERT_EQ(open.picture.width, openUnculled.picture.width);
  ASSERT_EQ(open.picture.height, openUnculled.picture.height);
  ASSERT_EQ(shut.picture.rgb.size(), shutUnculled.picture.rgb.size());
  EXPECT_EQ(DifferingPixels(open.picture, openUnculled.picture), 0);
  EXPECT_EQ(DifferingPixels(shut.picture, shutUnculled.picture), 0);
  // And the door's two states are different pictures (the far room seen
  // through the doorway, then the door across it).
  EXPECT_GT(DifferingPixels(open.picture, shut.picture), open.picture.width * open.picture.height / 100);
}

// The key watch (data/scripts/RoomsKeyWatch.cs) on an entity of its own in
// a level's description, its script asset beside it; it presses the key
// after the given number of frames in the level.
constexpr int32_t kWatchAssetId = 9990000;
void AddKeyWatch(Json& level, int32_t pressAfterFrames) {
  level["objects"].push_back(Json{{"localId", kWatchAssetId},
                                  {"class", "ScriptAsset"},
                                  {"fields",
                                   {{"name", "RoomsKeyWatch"},
                                    {"className", "RoomsKeyWatch"},
                                    {"namespaceName", "TurningTest"},
                                    {"assemblyName", "TurningCapture.dll"}}}});
  level["objects"].push_back(Json{{"localId", kWatchAssetId + 1},
                                  {"class", "EntityObject"},
                                  {"fields",
                                   {{"name", "Rooms Key Watch"},
                                    {"activeSelf", 1},
                                    {"components",
                                     {{{"classId", 4}, {"component", {{"localId", kWatchAssetId + 2}}}},
                                      {{"classId", 114}, {"component", {{"localId", kWatchAssetId + 3}}}}}}}}});
  level["objects"].push_back(Json{{"localId", kWatchAssetId + 2},
                                  {"class", "TransformComponent"},
                                  {"fields", {{"owner", {{"localId", kWatchAssetId + 1}}}}}});
  level["objects"].push_back(Json{{"localId", kWatchAssetId + 3},
                                  {"class", "ScriptBehaviourComponent"},
                                  {"fields",
                                   {{"owner", {{"localId", kWatchAssetId + 1}}},
                                    {"enabled", 1},
                                    {"script", {{"localId", kWatchAssetId}}}}},
                                  {"scriptFields", {{"pressAfterFrames", {{"type", "Int32"}, {"value", pressAfterFrames}}}}}});
}

// Where `text` first appears in the log at or after `from`; npos if not.
size_t FindFrom(const std::string& log, const std::string& text, size_t from) {
  return from == std::string::npos ? std::string::npos : log.find(text, from);
}

TEST(RoomsLevel, TheKeyTheScreenNamesOpensTheRoomsLevelAndBringsTheFirstLevelBack) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  Json managers = test::ReadContentDescription(kSampleSources + "/globalmanagers.json");
  for (Json& object : managers["objects"])
    if (object["class"] == "ScriptManager") object["fields"]["assemblyNames"].push_back("TurningCapture.dll");
  ASSERT_TRUE(test::WriteBuiltSampleFile(managers, data + "/" + kGlobalManagersFileName));
  // In the Rooms level, once its door has shut (RoomsDoor: after 150
  // frames).
  const std::pair<const char*, int32_t> levels[] = {{"content0", 20}, {"content1", 200}};
  for (const auto& [name, pressAfterFrames] : levels) {
    Json level = test::ReadContentDescription(kSampleSources + "/" + name + ".json");
    AddKeyWatch(level, pressAfterFrames);
    ASSERT_TRUE(test::WriteBuiltSampleFile(level, data + "/" + name));
  }
  for (const char* name : {"assets0", "assets1"}) fs::copy_file(test::kSampleData + "/" + name, data + "/" + name);
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/SampleScripts.dll",
                data + "/" + kScriptAssemblyFolderName + "/SampleScripts.dll");
  fs::create_directories(data + "/" + kPluginFolderName);
  fs::copy_file(ORRERY_TEST_NATIVE_PLUGIN, data + "/" + kPluginFolderName + "/orrery-test-plugin.so");

  const std::string logPath = copy.Root() + "/player.log";
  std::string log;
  {
    test::RunningPlayer player({copy.Program(), "-log-file", logPath, "-width", "320", "-height", "240"},
                               test::PlayerEnvironment(copy.Root(), true), copy.Root());
    ASSERT_TRUE(player.Started());
    EXPECT_EQ(player.WaitForExit(), 0);
    log = test::ReadWholeFile(logPath);
  }
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
  EXPECT_FALSE(test::Contains(log, "RoomsKeyWatch: no other level opened")) << log;
  // In this order: the first level, R, the sample's key behaviour opening
  // the Rooms level, the Rooms level (its door moving), R again, the first
  // level back.
  size_t at = FindFrom(log, "RoomsKeyWatch: in level 0", 0);
  EXPECT_NE(at, std::string::npos) << log;
  at = FindFrom(log, "RoomsKeyWatch: pressed R in level 0", at);
  EXPECT_NE(at, std::string::npos) << log;
  at = FindFrom(log, "RoomsKey: opening level 1", at);
  EXPECT_NE(at, std::string::npos) << log;
  at = FindFrom(log, "RoomsKeyWatch: in level 1 'Rooms'", at);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_NE(FindFrom(log, "RoomsDoor: shut", at), std::string::npos) << log;
  at = FindFrom(log, "RoomsKeyWatch: pressed R in level 1", at);
  EXPECT_NE(at, std::string::npos) << log;
  at = FindFrom(log, "RoomsKey: opening level 0", at);
  EXPECT_NE(at, std::string::npos) << log;
  at = FindFrom(log, "RoomsKeyWatch: back in level 0, quitting", at);
  EXPECT_NE(at, std::string::npos) << log;
}

}  // namespace
}  // namespace orrery::rooms_level_tests
