// The sample content's falling balls in the running player: the sample's
// own level and managers (resources/sample/), built here with a capture
// behaviour added (tests/app/data/scripts/FallingBallCapture.cs) that
// steadies the frame clock, asks for pictures of two frames while the first
// ball falls and then quits, in a window wider than high. The ball dropper
// of the sample makes the ball through the physics bindings; the ground's
// collider is the sample's terrain's. In both pictures the red ball shows;
// in the second it is further down the picture, below where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "SampleTerrainShape.h"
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

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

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
             const std::vector<std::string>& without = {}, const Json& captureFields = Json()) {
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
    if (!captureFields.is_null()) behaviour["scriptFields"] = captureFields;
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
  // No spark ever passes below the ground it burst over: each one that
  // reaches it is put back above it in the same step. The ground of a
  // burst is 5 cm under where it starts: the floor's top (y -2.2) for the
  // first ball, lower for the second, which lands on the dip's slope (its
  // burst is in the air by the capture's last frames). The tolerance is
  // the millimetre of the collision casts and the log's rounding.
  std::vector<std::pair<double, double>> bursts;  // time, ground
  const std::regex burstLine("BallBounce: Ball [0-9]+ sparks at (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+), ([0-9.]+) s");
  for (std::sregex_iterator it(log.begin(), log.end(), burstLine), end; it != end; ++it)
    bursts.emplace_back(std::stod((*it)[4].str()), std::stod((*it)[2].str()) - 0.05);
  ASSERT_FALSE(bursts.empty());
  EXPECT_NEAR(bursts.front().second, -2.2, 1e-3);
  int frameLines = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), frameLine), end; it != end; ++it) {
    ++frameLines;
    double ground = 0.0;
    for (const auto& [when, height] : bursts)
      if (when <= std::stod((*it)[1].str()) + 1e-3) ground = std::min(ground, height);
    EXPECT_GE(std::stod((*it)[3].str()), ground - 2e-3) << (*it)[0].str();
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

// The sample's balls at rest on its terrain, through the player at 30
// frames a second on the steady clock: the watching behaviour
// (data/scripts/BallRestWatch.cs) switches the dropper off after six balls,
// so that none lands on another, writes where each ball stands and how
// fast it moves, and takes a picture 10 s after the start, once the last
// ball has stopped bouncing. Checked against the terrain's description
// (its generator's shape, SampleTerrainShape.h) and the camera's and the
// sun's stored transforms: every ball lies on the ground at the terrain's
// height under it; the balls that land on level ground rest where they
// landed, the one beside the dip rolls; each resting ball shows where it
// projects, and the ground it shades from the sun is darker than in the
// same run with shadows off.
class SampleBallsAtRest : public FallingBallsScene {
 protected:
  static Json WatchFields() {
    return Json{{"stopAfterBalls", {{"type", "Int32"}, {"value", 6}}},
                {"firstSeconds", {{"type", "Float32"}, {"value", 9.9}}},
                {"pictureSeconds", {{"type", "Float32"}, {"value", 10.0}}},
                {"quitSeconds", {{"type", "Float32"}, {"value", 10.1}}}};
  }

  // Plays the level with or without shadows; the picture and the log.
  bool Run(bool shadows, Picture& picture, std::string& log) {
    fs::remove_all(copy_.DataFolder());
    Build(shadows, "BallRestWatch", {}, WatchFields());
    if (HasFatalFailure()) return false;
    EXPECT_EQ(Play(log), 0) << log;
    EXPECT_TRUE(test::Contains(log, "BallRestWatch: the dropper stops after 6 balls")) << log;
    EXPECT_TRUE(test::Contains(log, "BallRestWatch: quitting")) << log;
    EXPECT_FALSE(test::Contains(log, "Exception")) << log;
    return ReadPicture(copy_.DataFolder() + "/balls-resting.png", picture);
  }
};

struct BallReport {
  double t = 0;
  Vec3 at, velocity;
};

// The last report of each ball ("ball n at (...), velocity (...)"), by n.
std::map<int, BallReport> LastBallReports(const std::string& log) {
  std::map<int, BallReport> balls;
  const std::regex line(
      "BallRestWatch: at ([0-9.]+) s, ball ([0-9]+) at \\((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\\), velocity "
      "\\((-?[0-9.]+), (-?[0-9.]+), (-?[0-9.]+)\\)");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    BallReport& r = balls[std::stoi(m[2].str())];
    r.t = std::stod(m[1].str());
    r.at = {std::stod(m[3].str()), std::stod(m[4].str()), std::stod(m[5].str())};
    r.velocity = {std::stod(m[6].str()), std::stod(m[7].str()), std::stod(m[8].str())};
  }
  return balls;
}

// The distance of `point` from the segment a-b.
double SegmentDistance(const Vec3& a, const Vec3& b, const Vec3& point) {
  const Vec3 ab{b.x - a.x, b.y - a.y, b.z - a.z}, ap{point.x - a.x, point.y - a.y, point.z - a.z};
  const double length = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
  const double t = length > 0 ? std::clamp((ap.x * ab.x + ap.y * ab.y + ap.z * ab.z) / length, 0.0, 1.0) : 0.0;
  const Vec3 d{ap.x - t * ab.x, ap.y - t * ab.y, ap.z - t * ab.z};
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Whether the segment a-b passes clear of the cube (2 m across, turning
// and bobbing about the origin): farther than 1.9 m from its upright axis
// between heights -0.6 and 0.6.
bool ClearOfTheCube(const Vec3& a, const Vec3& b) {
  for (int i = 0; i <= 200; ++i) {
    const double t = i / 200.0;
    const Vec3 p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
    const double y = std::clamp(p.y, -0.6, 0.6);
    if (std::sqrt(p.x * p.x + (p.y - y) * (p.y - y) + p.z * p.z) < 1.9) return false;
  }
  return true;
}

// The summed brightness of pixels in the picture with shadows and in the
// one without.
struct Shade {
  int pixels = 0;
  double lit = 0, plain = 0;
  void Add(const Picture& with, const Picture& without, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * with.width + x) * 3;
    for (int c = 0; c < 3; ++c) {
      lit += with.rgb[at + c];
      plain += without.rgb[at + c];
    }
    ++pixels;
  }
  double Ratio() const { return plain > 0 ? lit / plain : 1.0; }
};

TEST_F(SampleBallsAtRest, TheBallsRestOnTheTerrainAtItsHeightShowAndCastTheirShadowsOnIt) {
  namespace shape = test::sample_terrain_shape;
  Json level = ReadJson(std::string(ORRERY_TEST_SAMPLE_DESCRIPTIONS) + "/content0.json");
  double bottom = 0;
  Vec3 sun;
  for (const Json& object : level["objects"]) {
    if (object["localId"] == 9800201) bottom = object["fields"]["position"]["y"].get<double>();
    if (object["localId"] == 5001) {
      // The sun shines along its forward axis: the rotation applied to +z.
      const Json& q = object["fields"]["rotation"];
      const double x = q["x"], y = q["y"], z = q["z"], w = q["w"];
      sun = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
    }
  }
  ASSERT_LT(sun.y, -0.5) << "the sun shines down";
  ASSERT_LT(bottom, -5.0);
  // Where BallDropper drops its balls, in turn (x, z), and their radius.
  const double places[6][2] = {{1.9, -0.6}, {-1.7, -1.6}, {2.4, 0.8}, {0.6, -2.0}, {1.5, 1.9}, {-0.9, -2.3}};
  const double radius = 0.25;
  const auto groundY = [&](double x, double z) { return bottom + shape::GroundHeight(x, z); };
  // Level all round within the ball's reach and more: the ground's own
  // heights vary by less than a tenth of a millimetre within 0.75 m.
  const auto levelAround = [&](double x, double z) {
    for (double dx = -0.75; dx <= 0.75; dx += 0.05)
      for (double dz = -0.75; dz <= 0.75; dz += 0.05)
        if (std::abs(groundY(x + dx, z + dz) - groundY(x, z)) > 1e-4) return false;
    return true;
  };

  Picture lit, unshaded;
  std::string log, plainLog;
  ASSERT_TRUE(Run(true, lit, log)) << log;
  ASSERT_TRUE(Run(false, unshaded, plainLog)) << plainLog;
  ASSERT_EQ(lit.width, kWindowWidth);
  ASSERT_EQ(unshaded.width, kWindowWidth);
  const std::map<int, BallReport> balls = LastBallReports(log);
  ASSERT_EQ(balls.size(), 6u) << log;
  // Shadows change the picture, not the physics.
  EXPECT_EQ(LastBallReports(plainLog).at(1).at.x, balls.at(1).at.x);

  int resting = 0, shown = 0, shadowsSeen = 0;
  for (const auto& [n, ball] : balls) {
    SCOPED_TRACE("ball " + std::to_string(n));
    EXPECT_GE(ball.t, 9.9);
    const double px = places[(n - 1) % 6][0], pz = places[(n - 1) % 6][1];
    // On the ground under it: one radius above it, measured along the
    // ground's normal (finite differences of the described shape).
    const double e = 0.01;
    const double gx = (groundY(ball.at.x + e, ball.at.z) - groundY(ball.at.x - e, ball.at.z)) / (2 * e);
    const double gz = (groundY(ball.at.x, ball.at.z + e) - groundY(ball.at.x, ball.at.z - e)) / (2 * e);
    EXPECT_NEAR(ball.at.y, groundY(ball.at.x, ball.at.z) + radius * std::sqrt(1 + gx * gx + gz * gz), 0.01)
        << "at " << ball.at.x << ", " << ball.at.z;
    const double speed = std::sqrt(ball.velocity.x * ball.velocity.x + ball.velocity.y * ball.velocity.y +
                                   ball.velocity.z * ball.velocity.z);
    const double moved = std::hypot(ball.at.x - px, ball.at.z - pz);
    if (!levelAround(px, pz)) {
      // The ball beside the dip runs down into it (the one that lands on
      // its slope); the one whose reach only grazes the dip's rim may creep.
      if (std::hypot(px - shape::kDip.x, pz - shape::kDip.z) < shape::kDip.radius) {
        EXPECT_GT(moved, 0.5);
      }
      continue;
    }
    ++resting;
    EXPECT_LT(moved, 0.01) << "landed at " << px << ", " << pz << ", now at " << ball.at.x << ", " << ball.at.z;
    EXPECT_LT(speed, 0.01);

    // In the picture where it projects, unless the cube stands in front of
    // it: the ball's red.
    const Vec3 camera{0.0, 2.5, -6.0};
    if (ClearOfTheCube(camera, ball.at)) {
      const auto centre = SamplePixel(ball.at.x, ball.at.y, ball.at.z);
      int red = 0;
      for (int y = static_cast<int>(centre[1]) - 2; y <= static_cast<int>(centre[1]) + 2; ++y)
        for (int x = static_cast<int>(centre[0]) - 2; x <= static_cast<int>(centre[0]) + 2; ++x)
          if (x >= 0 && y >= 0 && x < lit.width && y < lit.height &&
              IsBallPixel(&lit.rgb[(static_cast<size_t>(y) * lit.width + x) * 3]))
            ++red;
      EXPECT_GE(red, 15) << "at pixel " << centre[0] << ", " << centre[1];
      ++shown;
    }

    // Its shadow: the ground points around it that the camera sees past
    // every ball and the cube, those whose way to the sun passes well
    // inside the ball against those whose way passes well clear of every
    // ball and of the cube.
    Shade shaded, clear;
    std::vector<std::pair<int, int>> seen;
    const Vec3 toSun{-sun.x, -sun.y, -sun.z};
    for (double dx = -0.8; dx <= 0.8; dx += 0.02) {
      for (double dz = -0.8; dz <= 0.8; dz += 0.02) {
        const Vec3 g{ball.at.x + dx, groundY(ball.at.x + dx, ball.at.z + dz), ball.at.z + dz};
        bool hidden = !ClearOfTheCube(g, camera);
        for (const auto& [m, other] : balls) hidden = hidden || SegmentDistance(g, camera, other.at) < radius + 0.06;
        if (hidden) continue;
        const auto p = SamplePixel(g.x, g.y, g.z);
        const std::pair<int, int> pixel{static_cast<int>(p[0]), static_cast<int>(p[1])};
        if (pixel.first < 0 || pixel.second < 0 || pixel.first >= lit.width || pixel.second >= lit.height) continue;
        if (std::find(seen.begin(), seen.end(), pixel) != seen.end()) continue;
        const Vec3 sunward{g.x + 20 * toSun.x, g.y + 20 * toSun.y, g.z + 20 * toSun.z};
        double nearest = 1e9;
        for (const auto& [m, other] : balls) nearest = std::min(nearest, SegmentDistance(g, sunward, other.at));
        Shade* into = nullptr;
        if (SegmentDistance(g, sunward, ball.at) < radius - 0.06) into = &shaded;
        if (nearest > radius + 0.1 && ClearOfTheCube(g, sunward)) into = &clear;
        if (into == nullptr) continue;
        seen.push_back(pixel);
        into->Add(lit, unshaded, pixel.first, pixel.second);
      }
    }
    if (shaded.pixels < 3 || clear.pixels < 10) continue;
    ++shadowsSeen;
    std::fprintf(stderr, "ball %d: %d shaded pixels at %.3f of their brightness, %d clear ones at %.3f\n", n,
                 shaded.pixels, shaded.Ratio(), clear.pixels, clear.Ratio());
    // Darker by the ball's shadow than the ground beside it, whose other
    // shadows (the walkers', the arm's) both runs compare alike.
    EXPECT_LT(shaded.Ratio(), 0.9) << shaded.pixels << " shaded pixels";
    EXPECT_LT(shaded.Ratio(), clear.Ratio() - 0.08) << shaded.pixels << " shaded pixels, " << clear.pixels << " clear";
  }
  RecordProperty("restingBalls", std::to_string(resting));
  EXPECT_GE(resting, 4);
  EXPECT_GE(shown, 3);
  // The others' shadows lie behind them as the camera sees them.
  EXPECT_GE(shadowsSeen, 2);
}

}  // namespace
}  // namespace orrery::falling_balls_scene_tests
