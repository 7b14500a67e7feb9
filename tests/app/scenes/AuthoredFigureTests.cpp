// Characters made with the content tool's hand-written skeleton maps and
// state graphs, played by the player itself in a window wider than high
// (320 x 200, the desktop OpenGL device in SDL's offscreen driver). The
// sample's level and assets are built again from their descriptions with
// two figures of the sample's figure mesh:
//
// - the walker: a map of the figure's bones (no roles) and a graph of three
//   states, Idle, Walk and Run (the walk clip at twice the speed), with
//   transitions by the float "speed", which its behaviour (GaitCourse,
//   data/scripts/GaitCourse.cs) sets to 1 and then 2;
// - the reacher: a map of the same bones with the human roles they play,
//   and a graph of one still state whose goal pass lets its behaviour
//   (HandReach) hold the body standing, look at the camera and put the
//   left hand's limb goal beside the shoulder. Its behaviour is stored
//   before its script asset in the level file, so it binds after it was
//   read: the goal method must be heard all the same.
//
// Checked through what the scripts read back (the state each window ends
// in, the feet's spread and crossings, the hand's distance to its goal) and
// by pixels: the walker's feet spread wider in some picture of its walk
// than when it stands, and the reacher's skin covers the goal's pixel once
// the hand is there and not before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CapturedPicture.h"
#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::authored_figure_tests {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kSampleSources = ORRERY_TEST_SAMPLE_SOURCES;
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// The figure's orange skin (WalkingFigureTests.cpp).
bool IsFigure(const uint8_t* pixel) {
  const int r = pixel[0], g = pixel[1], b = pixel[2];
  return r > 50 && r > g + 15 && g > b + 10 && g * 20 > r * 7 && r > b * 2 + 15;
}

Json ReadDescription(const std::string& path) { return test::ReadContentDescription(path); }

void BuildInto(const Json& description, const std::string& path) {
  ASSERT_TRUE(test::WriteBuiltSampleFile(description, path));
}

// The sample figure's bones (FigureMesh.h) with the roles they play; the
// walker's map leaves the roles out.
Json FigureBones(bool roles) {
  struct Bone {
    const char* name;
    const char* parent;
    double x, y, z;
    const char* role;
  };
  const Bone bones[] = {{"Hips", nullptr, 0, 1, 0, "hips"},
                        {"Spine", "Hips", 0, 0.12, 0, "spine"},
                        {"Chest", "Spine", 0, 0.3, 0, "chest"},
                        {"Neck", "Chest", 0, 0.33, 0, "neck"},
                        {"Head", "Neck", 0, 0.1, 0, "head"},
                        {"LeftUpperArm", "Chest", 0.25, 0.28, 0, "leftUpperArm"},
                        {"LeftLowerArm", "LeftUpperArm", 0, -0.32, 0, "leftLowerArm"},
                        {"LeftHand", "LeftLowerArm", 0, -0.3, 0, "leftHand"},
                        {"RightUpperArm", "Chest", -0.25, 0.28, 0, "rightUpperArm"},
                        {"RightLowerArm", "RightUpperArm", 0, -0.32, 0, "rightLowerArm"},
                        {"RightHand", "RightLowerArm", 0, -0.3, 0, "rightHand"},
                        {"LeftUpperLeg", "Hips", 0.12, -0.05, 0, "leftUpperLeg"},
                        {"LeftLowerLeg", "LeftUpperLeg", 0, -0.45, 0, "leftLowerLeg"},
                        {"LeftFoot", "LeftLowerLeg", 0, -0.42, 0, "leftFoot"},
                        {"RightUpperLeg", "Hips", -0.12, -0.05, 0, "rightUpperLeg"},
                        {"RightLowerLeg", "RightUpperLeg", 0, -0.45, 0, "rightLowerLeg"},
                        {"RightFoot", "RightLowerLeg", 0, -0.42, 0, "rightFoot"}};
  Json list = Json::array();
  for (const Bone& b : bones) {
    Json bone = {{"name", b.name}, {"position", {b.x, b.y, b.z}}};
    if (b.parent != nullptr) bone["parent"] = b.parent;
    if (roles) bone["role"] = b.role;
    list.push_back(bone);
  }
  return list;
}

// The sample's assets with the walker's map and graph written by hand, and
// the reacher's (7310, 7311).
Json Assets() {
  Json assets = ReadDescription(kSampleSources + "/assets0.json");
  for (Json& object : assets["objects"]) {
    if (object["localId"] == 7300) {
      object = {{"localId", 7300}, {"class", "SkeletonMapAsset"}, {"fields", {{"name", "Walker skeleton"}}},
                {"generated", {{"kind", "bones"}, {"bones", FigureBones(false)}}}};
    } else if (object["localId"] == 7301) {
      object = Json::parse(R"({"localId": 7301, "class": "StateGraphAsset",
        "fields": {"name": "Walker course", "clips": [{"localId": 7112}, {"localId": 7113}]},
        "generated": {"kind": "states", "durations": [3.0, 1.2],
          "parameters": [{"name": "speed", "type": "float", "default": 0}],
          "layers": [{"name": "Base", "defaultState": "Idle", "states": [
            {"name": "Idle", "motion": {"clip": 0},
             "transitions": [{"to": "Walk", "when": [{"parameter": "speed", "test": "above", "value": 0.5}], "duration": 0.1}]},
            {"name": "Walk", "motion": {"clip": 1},
             "transitions": [
               {"to": "Run", "when": [{"parameter": "speed", "test": "above", "value": 1.5}], "duration": 0.25, "interruptible": true},
               {"to": "Idle", "when": [{"parameter": "speed", "test": "below", "value": 0.5}], "duration": 0.25}]},
            {"name": "Run", "motion": {"clip": 1}, "speed": 2,
             "transitions": [{"to": "Walk", "when": [{"parameter": "speed", "test": "below", "value": 1.5}], "duration": 0.25}]}]}]}})");
    }
  }
  assets["objects"].push_back({{"localId", 7310}, {"class", "SkeletonMapAsset"}, {"fields", {{"name", "Reacher skeleton"}}},
                               {"generated", {{"kind", "bones"}, {"forward", {0, 0, -1}}, {"bones", FigureBones(true)}}}});
  assets["objects"].push_back(Json::parse(R"({"localId": 7311, "class": "StateGraphAsset",
      "fields": {"name": "Reacher stance", "clips": []},
      "generated": {"kind": "states", "layers": [{"name": "Pose", "goalPass": true, "states": [{"name": "Stand"}]}]}})"));
  return assets;
}

// Local ids of the level file inside [first, last] moved by `by`.
void Renumber(Json& value, int first, int last, int by) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* at = pending.back();
    pending.pop_back();
    if (at->is_object()) {
      if (at->contains("localId") && !at->contains("file") && (*at)["localId"].is_number_integer()) {
        const int id = (*at)["localId"].get<int>();
        if (id >= first && id <= last) (*at)["localId"] = id + by;
      }
      for (auto& [key, member] : at->items()) pending.push_back(&member);
    } else if (at->is_array()) {
      for (Json& element : *at) pending.push_back(&element);
    }
  }
}

// The sample's level cut down to its camera and light, with the
// walker moved left and a copy of it (ids + 1000), the reacher, on the
// right, each with its behaviour in place of the sample's.
Json Level() {
  Json level = ReadDescription(kSampleSources + "/content0.json");
  Json kept = Json::array();
  Json walker = Json::array();
  for (const Json& object : level["objects"]) {
    const int id = object["localId"].get<int>();
    const bool managers = id >= 100 && id <= 102;
    // The camera with all its components (its sound receiver and screen
    // element layer among them: the content tool refuses a component list
    // that names a missing one).
    const bool scene = (id >= 4000 && id <= 4005) || (id >= 5000 && id <= 5002);
    if (managers || scene) kept.push_back(object);
    if (id >= 7200 && id <= 7243) walker.push_back(object);
  }
  // The figure as its own objects make it: the sample's standing walker is
  // a navigation obstacle too (a component outside its range), which this
  // level, without navigation data, leaves out.
  for (Json& object : walker) {
    if (object["class"] != "EntityObject") continue;
    Json& components = object["fields"]["components"];
    Json own = Json::array();
    for (const Json& c : components) {
      const int id = c["component"]["localId"].get<int>();
      if (id >= 7200 && id <= 7243) own.push_back(c);
    }
    components = own;
  }
  Json reacher = walker;
  Renumber(reacher, 7200, 7243, 1000);
  for (Json& object : walker) {
    if (object["localId"] == 7201) {
      object["fields"]["position"] = {{"x", -1.4}, {"y", -2.2}, {"z", -1.0}};
    }
    if (object["localId"] == 7204) object["fields"]["script"] = {{"localId", 9900}};
    kept.push_back(object);
  }
  for (Json& object : reacher) {
    const int id = object["localId"].get<int>();
    if (id == 8200) object["fields"]["name"] = "Reacher";
    if (id == 8201) {
      object["fields"]["position"] = {{"x", 1.4}, {"y", -2.2}, {"z", -1.0}};
      object["fields"]["rotation"] = {{"x", 0}, {"y", 0}, {"z", 0}, {"w", 1}};
    }
    if (id == 8203) {
      object["fields"]["skeletonMap"] = {{"file", "assets0"}, {"localId", 7310}};
      object["fields"]["stateGraph"] = {{"file", "assets0"}, {"localId", 7311}};
    }
    if (id == 8204) object["fields"]["script"] = {{"localId", 9901}};
    kept.push_back(object);
  }
  for (const auto& [id, name] : {std::pair<int, const char*>{9900, "GaitCourse"}, {9901, "HandReach"}}) {
    kept.push_back({{"localId", id},
                    {"class", "ScriptAsset"},
                    {"fields",
                     {{"name", name}, {"className", name}, {"namespaceName", "TurningTest"},
                      {"assemblyName", "TurningCapture.dll"}}}});
  }
  level["objects"] = kept;
  return level;
}

void PlaceCourse(const std::string& data) {
  fs::create_directories(data);
  EnsureContentObjectModel();
  Json managers = ReadDescription(kSampleSources + "/globalmanagers.json");
  for (Json& object : managers["objects"]) {
    if (object["class"] == "ScriptManager") object["fields"]["assemblyNames"].push_back("TurningCapture.dll");
    if (object["class"] == "AppSettingsManager") {
      object["fields"]["defaultScreenWidth"] = kWidth;
      object["fields"]["defaultScreenHeight"] = kHeight;
      object["fields"]["resizableWindow"] = false;
    }
  }
  BuildInto(managers, data + "/" + kGlobalManagersFileName);
  if (::testing::Test::HasFatalFailure()) return;
  BuildInto(Assets(), data + "/assets0");
  if (::testing::Test::HasFatalFailure()) return;
  BuildInto(Level(), data + "/content0");
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/SampleScripts.dll",
                data + "/" + kScriptAssemblyFolderName + "/SampleScripts.dll");
}

// The numbers a log line gives after `key` (comma separated).
std::vector<float> NumbersAfter(const std::string& log, const std::string& line, const std::string& key) {
  std::vector<float> numbers;
  const size_t start = log.find(line);
  if (start == std::string::npos) return numbers;
  const size_t end = log.find('\n', start);
  const std::string text = log.substr(start, end - start);
  const size_t at = text.find(key);
  if (at == std::string::npos) return numbers;
  const char* cursor = text.c_str() + at + key.size();
  while (true) {
    char* next = nullptr;
    const float value = std::strtof(cursor, &next);
    if (next == cursor) break;
    numbers.push_back(value);
    cursor = next;
    if (*cursor != ',') break;
    ++cursor;
  }
  return numbers;
}

// The width of the figure's pixels in the lowest fifth of those within
// `half` columns of column `x`.
int FeetWidth(const Picture& picture, int x, int half) {
  int top = picture.height, bottom = -1;
  auto skin = [&](int px, int py) { return IsFigure(&picture.rgb[(static_cast<size_t>(py) * picture.width + px) * 3]); };
  const int left = std::max(0, x - half), right = std::min(picture.width - 1, x + half);
  for (int y = 0; y < picture.height; ++y) {
    for (int px = left; px <= right; ++px) {
      if (!skin(px, y)) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (bottom < 0) return 0;
  const int feetTop = bottom - (bottom - top) / 5;
  int first = picture.width, last = -1;
  for (int y = feetTop; y <= bottom; ++y) {
    for (int px = left; px <= right; ++px) {
      if (!skin(px, y)) continue;
      first = std::min(first, px);
      last = std::max(last, px);
    }
  }
  return last - first + 1;
}

// Skin pixels within `radius` of (x, y), y counted from the picture's top.
int SkinNear(const Picture& picture, int x, int y, int radius) {
  int count = 0;
  for (int py = std::max(0, y - radius); py <= std::min(picture.height - 1, y + radius); ++py) {
    for (int px = std::max(0, x - radius); px <= std::min(picture.width - 1, x + radius); ++px) {
      if (IsFigure(&picture.rgb[(static_cast<size_t>(py) * picture.width + px) * 3])) ++count;
    }
  }
  return count;
}

TEST(AuthoredFigures, AParameterLeadsTheWalkerFromIdleToWalkToRunAndTheReachersHandReachesItsGoal) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  PlaceCourse(data);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string logPath = copy.Root() + "/player.log";
  std::string log;
  {
    RunningPlayer player({copy.Program(), "-log-file", logPath}, PlayerEnvironment(copy.Root(), true), copy.Root());
    ASSERT_TRUE(player.Started());
    EXPECT_EQ(player.WaitForExit(), 0);
    log = ReadWholeFile(logPath);
  }
  ASSERT_TRUE(Contains(log, "GaitCourse: done, quitting")) << log;
  EXPECT_FALSE(Contains(log, "Exception")) << log;
  EXPECT_FALSE(Contains(log, "refused")) << log;

  // The graph's state at the end of each window, by the parameter.
  EXPECT_TRUE(Contains(log, "GaitCourse: idle state Idle speed 0.000")) << log;
  EXPECT_TRUE(Contains(log, "GaitCourse: walk state Walk speed 1.000")) << log;
  EXPECT_TRUE(Contains(log, "GaitCourse: run state Run speed 2.000")) << log;
  // The feet, read back from the script: still while standing, passing
  // each other in the walk's stride and twice as often running.
  const std::vector<float> idleSpread = NumbersAfter(log, "GaitCourse: idle", " spread ");
  const std::vector<float> walkSpread = NumbersAfter(log, "GaitCourse: walk", " spread ");
  const std::vector<float> idleCrossings = NumbersAfter(log, "GaitCourse: idle", " crossings ");
  const std::vector<float> walkCrossings = NumbersAfter(log, "GaitCourse: walk", " crossings ");
  const std::vector<float> runCrossings = NumbersAfter(log, "GaitCourse: run", " crossings ");
  ASSERT_EQ(idleSpread.size(), 1u) << log;
  ASSERT_EQ(walkSpread.size(), 1u) << log;
  ASSERT_EQ(runCrossings.size(), 1u) << log;
  EXPECT_GT(walkSpread[0], idleSpread[0] + 0.1f) << log;
  EXPECT_EQ(idleCrossings[0], 0.0f) << log;
  EXPECT_GE(walkCrossings[0], 1.0f) << log;
  EXPECT_GE(runCrossings[0], walkCrossings[0] + 1.0f) << log;

  // The reacher is human; its hand is at the goal once reached, well away
  // from it before.
  EXPECT_TRUE(Contains(log, "HandReach: humanoid True hand LeftHand")) << log;
  // The behaviour is stored in the level before its script asset: its goal
  // method is heard all the same.
  EXPECT_TRUE(Contains(log, "HandReach: goal pass of layer Pose")) << log;
  const std::vector<float> reached = NumbersAfter(log, "HandReach: frame 90", " off ");
  const std::vector<float> still = NumbersAfter(log, "HandReach: frame 150", " off ");
  ASSERT_EQ(reached.size(), 1u) << log;
  ASSERT_EQ(still.size(), 1u) << log;
  EXPECT_LT(reached[0], 0.01f) << log;
  EXPECT_LT(still[0], 0.01f) << log;
  const std::vector<float> goalPixel = NumbersAfter(log, "HandReach: frame 90", " goal pixel ");
  const std::vector<float> before = NumbersAfter(log, "HandReach: frame 40", " hand ");
  const std::vector<float> goal = NumbersAfter(log, "HandReach: frame 90", " goal ");
  ASSERT_EQ(goalPixel.size(), 2u) << log;
  ASSERT_EQ(before.size(), 3u) << log;
  ASSERT_EQ(goal.size(), 3u) << log;
  const float dx = before[0] - goal[0], dy = before[1] - goal[1], dz = before[2] - goal[2];
  EXPECT_GT(std::sqrt(dx * dx + dy * dy + dz * dz), 0.3f) << log;

  // Pixels. The walker's feet spread wider in some picture of its walk
  // than when it stands.
  const std::vector<float> hipsPixel = NumbersAfter(log, "GaitCourse: hips pixel", "hips pixel ");
  ASSERT_EQ(hipsPixel.size(), 2u) << log;
  const int walkerColumn = static_cast<int>(hipsPixel[0]);
  Picture idle;
  ASSERT_TRUE(ReadPicture(data + "/course-idle.png", idle)) << log;
  ASSERT_EQ(idle.width, kWidth);
  ASSERT_EQ(idle.height, kHeight);
  const int standing = FeetWidth(idle, walkerColumn, kWidth / 8);
  ASSERT_GT(standing, 0) << "the walker is not in the picture around column " << walkerColumn;
  int widest = 0;
  std::string widths;
  for (int i = 0; i < 6; ++i) {
    Picture walk;
    ASSERT_TRUE(ReadPicture(data + "/course-walk-" + std::to_string(i) + ".png", walk)) << i;
    const int width = FeetWidth(walk, walkerColumn, kWidth / 8);
    widths += " " + std::to_string(width);
    widest = std::max(widest, width);
  }
  EXPECT_GT(widest, standing + standing / 2) << "standing " << standing << ", walking" << widths;

  // The reacher's skin covers the goal's pixel once the hand is there
  // (screen rows count from the bottom) and did not before.
  const int goalX = static_cast<int>(goalPixel[0]);
  const int goalY = kHeight - 1 - static_cast<int>(goalPixel[1]);
  ASSERT_TRUE(goalX >= 0 && goalX < kWidth && goalY >= 0 && goalY < kHeight) << log;
  Picture reaching;
  ASSERT_TRUE(ReadPicture(data + "/course-walk-3.png", reaching));
  EXPECT_EQ(SkinNear(idle, goalX, goalY, 2), 0) << "at " << goalX << "," << goalY;
  EXPECT_GE(SkinNear(reaching, goalX, goalY, 2), 4) << "at " << goalX << "," << goalY;
}

}  // namespace
}  // namespace orrery::authored_figure_tests
