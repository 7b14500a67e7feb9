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
#include <array>
#include <cmath>
#include <regex>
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

namespace orrery::falling_balls_scene_tests {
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
  void Build(bool shadows = true, const char* captureClass = "FallingBallCapture",
             const std::vector<std::string>& without = {}) {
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
                                   {"fields", {{"name", captureClass}, {"className", captureClass},
                                               {"namespaceName", "TurningTest"},
                                               {"assemblyName", "TurningCapture.dll"}}}});
    ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));

    Json level = ReadJson(std::string(ORRERY_TEST_SAMPLE_DESCRIPTIONS) + "/content0.json");
    if (!shadows) {
      for (Json& object : level["objects"]) {
        if (object["class"] == "LightComponent") object["fields"]["shadows"]["shadowType"] = 0;
      }
    }
    // The generated panel's picture waits for each frame, so that on the
    // steadied clock every run shows the same picture at a frame.
    for (Json& object : level["objects"]) {
      if (object["localId"] == 9400014) {
        object["scriptFields"] = {{"waitForEachPicture", {{"type", "Bool"}, {"value", true}}}};
      }
    }
    // The entities left out of this copy, with their components.
    for (const std::string& name : without) {
      std::vector<Json> ids;
      for (const Json& object : level["objects"]) {
        if (object["class"] != "EntityObject" || object["fields"]["name"] != name) continue;
        ids.push_back(object["localId"]);
        for (const Json& component : object["fields"]["components"]) ids.push_back(component["component"]["localId"]);
      }
      ASSERT_FALSE(ids.empty()) << name;
      Json kept = Json::array();
      for (const Json& object : level["objects"])
        if (std::find(ids.begin(), ids.end(), object["localId"]) == ids.end()) kept.push_back(object);
      level["objects"] = kept;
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
// device draws none. The terrain is drawn by GLSL ES programs of its own
// there (its layer passes, base map, trees, billboards and grass).
TEST_F(FallingBallsScene, OnOpenGlEs2TheSampleLooksAsOnTheDesktopDeviceDirectAndThroughTheQueue) {
  Build(false, "FallingBallCapture");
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

// The sample's particles in the running player, at 30 frames a second on the
// steady clock: 1.25 s after the start the first ball has landed on the
// floor at the place its bounce log names and its sparks are in the air
// there, and the smoke beside the cube has risen for over a second. Each is
// found as the pixels that change when that entity is left out of the
// level (the frames are otherwise the same: the same clock, the same
// physics): the spark pixels lie around the projected landing point and
// are brighter with it, the smoke pixels in a column above the smoke's
// projected base.
class SampleParticlesScene : public FallingBallsScene {
 protected:
  Picture Capture(const std::vector<std::string>& without, std::string& log) {
    // Each run builds its own data folder.
    fs::remove_all(copy_.DataFolder());
    Build(true, "SparksSmokeCapture", without);
    Picture picture;
    if (HasFatalFailure()) return picture;
    EXPECT_EQ(Play(log), 0) << log;
    EXPECT_TRUE(test::Contains(log, "SparksSmokeCapture: captured, quitting")) << log;
    EXPECT_FALSE(test::Contains(log, "Exception")) << log;
    EXPECT_TRUE(ReadPicture(copy_.DataFolder() + "/sparks-smoke.png", picture)) << log;
    return picture;
  }
};

// The sample camera: at (0, 2.5, -6), turned down about x by the stored
// quaternion's angle, 60 degrees high, on the test's window.
std::array<double, 2> SamplePixel(double x, double y, double z) {
  const double angle = 2.0 * std::asin(0.1959765);
  const double rx = x, ry = y - 2.5, rz = z + 6.0;
  const double depth = -ry * std::sin(angle) + rz * std::cos(angle);
  const double up = ry * std::cos(angle) + rz * std::sin(angle);
  const double t = std::tan(30.0 * 3.14159265358979 / 180.0);
  const double aspect = static_cast<double>(kWindowWidth) / kWindowHeight;
  return {(rx / (depth * t * aspect) + 1.0) * 0.5 * kWindowWidth, (1.0 - up / (depth * t)) * 0.5 * kWindowHeight};
}

// The pixel box of the world box centre +- half (all eight corners).
struct PixelBox {
  double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
};
PixelBox SamplePixelBox(double cx, double cy, double cz, double hx, double hyLow, double hyHigh, double hz) {
  PixelBox box;
  for (double x : {cx - hx, cx + hx})
    for (double y : {cy - hyLow, cy + hyHigh})
      for (double z : {cz - hz, cz + hz}) {
        const auto p = SamplePixel(x, y, z);
        box.x0 = std::min(box.x0, p[0]);
        box.x1 = std::max(box.x1, p[0]);
        box.y0 = std::min(box.y0, p[1]);
        box.y1 = std::max(box.y1, p[1]);
      }
  return box;
}

struct Changed {
  int count = 0;
  int outside = 0;
  int brighter = 0;
  // The box of the changed pixels, for the failure messages.
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

std::ostream& operator<<(std::ostream& out, const Changed& c) {
  return out << c.count << " changed pixels in x " << c.left << ".." << c.right << ", y " << c.top << ".." << c.bottom;
}

// The pixels that differ by more than `threshold` in a channel; those
// outside [x0, x1] x [y0, y1] counted apart.
Changed Differences(const Picture& with, const Picture& without, double x0, double x1, double y0, double y1,
                    int threshold) {
  Changed changed;
  for (int32_t y = 0; y < with.height; ++y)
    for (int32_t x = 0; x < with.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * with.width + x) * 3;
      int most = 0, sum = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = int{with.rgb[at + c]} - int{without.rgb[at + c]};
        most = std::max(most, std::abs(d));
        sum += d;
      }
      if (most <= threshold) continue;
      ++changed.count;
      changed.left = std::min(changed.left, x);
      changed.right = std::max(changed.right, x);
      changed.top = std::min(changed.top, y);
      changed.bottom = std::max(changed.bottom, y);
      if (x < x0 || x > x1 || y < y0 || y > y1) ++changed.outside;
      if (sum > 0) ++changed.brighter;
    }
  return changed;
}

TEST_F(SampleParticlesScene, SparksBurstWhereTheFirstBallLandsAndSmokeRisesBesideTheCube) {
  std::string log;
  const Picture all = Capture({}, log);
  if (HasFatalFailure()) return;
  std::smatch landing;
  ASSERT_TRUE(std::regex_search(log, landing,
                                std::regex("BallBounce: Ball 1 sparks at (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+), ([0-9.]+) s")))
      << log;
  const double lx = std::stod(landing[1].str()), ly = std::stod(landing[2].str()), lz = std::stod(landing[3].str());
  // On the floor's top, at the first ball's place.
  EXPECT_NEAR(ly, -2.2 + 0.05, 1e-3) << landing[0].str();
  EXPECT_LT(log.find("BallBounce: Ball 1 sparks at"), log.find("SparksSmokeCapture: captured")) << log;
  EXPECT_NEAR(lx, 1.9, 0.3);
  EXPECT_NEAR(lz, -0.6, 0.3);
  // The sparks bounce off the floor: launched upwards at 3.5 m/s at most
  // 40 degrees off the vertical, without the floor every spark would be
  // falling from 3.5 / g = 0.357 s after the burst on; yet between 0.6 s and
  // their end at 0.8 s several are rising again.
  const double landed = std::stod(landing[4].str());
  int mostRising = 0;
  const std::regex frameLine(
      "SparksSmokeCapture: at ([0-9.]+) s, ([0-9]+) sparks, lowest (-?[0-9.]+), highest (-?[0-9.]+), ([0-9]+) rising");
  // No spark ever passes below the floor's top (y -2.2): each one that
  // reaches it is put back above it in the same step. The tolerance is the
  // millimetre of the collision casts and the log's rounding.
  int frameLines = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), frameLine), end; it != end; ++it) {
    ++frameLines;
    EXPECT_GE(std::stod((*it)[3].str()), -2.2 - 2e-3) << (*it)[0].str();
  }
  EXPECT_GT(frameLines, 20) << log;
  for (std::sregex_iterator it(log.begin(), log.end(), frameLine), end; it != end; ++it) {
    const double t = std::stod((*it)[1].str()) - landed;
    if (t < 0.6 || t > 0.78) continue;
    ASSERT_GT(t, 3.5 / 9.81);
    EXPECT_EQ(std::stoi((*it)[2].str()), 30) << (*it)[0].str();
    mostRising = std::max(mostRising, std::stoi((*it)[5].str()));
  }
  RecordProperty("mostSparksRisingAfterABounce", std::to_string(mostRising));
  EXPECT_GE(mostRising, 5) << log;
  std::string withoutLog;
  const Picture noSparks = Capture({"Sparks"}, withoutLog);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(test::Contains(withoutLog, "sparks at")) << withoutLog;
  const Picture noSmoke = Capture({"Smoke"}, withoutLog);
  if (HasFatalFailure()) return;
  ASSERT_EQ(all.width, kWindowWidth);
  ASSERT_EQ(noSparks.width, kWindowWidth);
  ASSERT_EQ(noSmoke.width, kWindowWidth);

  // Sparks: launched at 3.5 m/s at most 40 degrees off the vertical less
  // than a quarter of a second before the picture (the log says when), so
  // within a metre of the landing point; added light, so brighter.
  const PixelBox near = SamplePixelBox(lx, ly, lz, 1.0, 0.2, 1.2, 1.0);
  const Changed sparks = Differences(all, noSparks, near.x0, near.x1, near.y0, near.y1, 24);
  RecordProperty("sparkPixels", std::to_string(sparks.count));
  EXPECT_GE(sparks.count, 8) << sparks;
  EXPECT_EQ(sparks.outside, 0) << sparks << "; the window x " << near.x0 << ".." << near.x1 << ", y " << near.y0
                               << ".." << near.y1;
  EXPECT_GE(sparks.brighter, sparks.count * 3 / 4);

  // Smoke: from its base on the floor up to about 1.5 m after 1.25 s,
  // drifting less than half a metre sideways.
  const PixelBox column = SamplePixelBox(-2.3, -2.2, 0.5, 0.6, 0.3, 1.8, 0.6);
  const Changed smoke = Differences(all, noSmoke, column.x0, column.x1, column.y0, column.y1, 6);
  RecordProperty("smokePixels", std::to_string(smoke.count));
  EXPECT_GE(smoke.count, 20) << smoke;
  EXPECT_EQ(smoke.outside, 0) << smoke << "; the window x " << column.x0 << ".." << column.x1 << ", y " << column.y0
                              << ".." << column.y1;
  // Beside the cube: the column lies left of the picture's middle.
  EXPECT_LT(column.x1, kWindowWidth / 2);
}

}  // namespace
}  // namespace orrery::falling_balls_scene_tests
