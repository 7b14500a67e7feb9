// The sample's terrain in the running player on the desktop OpenGL device:
// the sample's own level and assets, with the movie panel stepping a fixed
// frame clock so that two runs show the same moment, in the 480 x 270
// window the scene is laid out for. Where the terrain's description puts
// its grass floor and its rocky hill's steep flank, and where the rays of
// the picture meet ground that the weight rules give to one layer, the
// capture shows that layer's texture colour (as lit by the warm white
// sun); where the description puts the conifer above the cube and the
// grass band right of the walker, a second run whose terrain draws no trees
// and no details shows something else, and the first run's pixels there
// have the needles' and the blades' colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "SampleTerrainShape.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery::sample_terrain_tests {
namespace {

using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 270;
constexpr int32_t kCameraTransformId = 4001;
constexpr int32_t kCameraId = 4002;
constexpr int32_t kMoviePanelBehaviourId = 9300014;
constexpr int32_t kGeneratedPanelBehaviourId = 9400014;
constexpr int32_t kTerrainTransformId = 9800201;
constexpr int32_t kTerrainDriverId = 9800202;

using namespace test::sample_terrain_shape;

struct Vec {
  double x = 0, y = 0, z = 0;
};

// The sample camera's pinhole: its position, a rotation about x only (the
// stored quaternion's x and w) and its vertical field of view.
struct Camera {
  Vec position;
  double pitch = 0;  // radians, positive looks down
  double fieldOfViewDegrees = 60;

  bool Project(Vec w, int width, int height, double& px, double& py) const {
    const Vec p{w.x - position.x, w.y - position.y, w.z - position.z};
    const double s = std::sin(pitch), c = std::cos(pitch);
    const double depth = -s * p.y + c * p.z;
    if (depth <= 0.01) return false;
    const double up = c * p.y + s * p.z;
    const double t = std::tan(fieldOfViewDegrees * M_PI / 360.0);
    const double aspect = static_cast<double>(width) / height;
    px = (p.x / (depth * t * aspect) + 1) * 0.5 * width;
    py = (1 - up / (depth * t)) * 0.5 * height;
    return px >= 2 && px < width - 2 && py >= 2 && py < height - 2;
  }

  // Follows the ray of the picture point (px, py) in steps of 5 cm up to
  // 100 m until it passes under the ground; the place it met it.
  template <typename Ground>
  bool Trace(double px, double py, int width, int height, Ground ground, Vec& hit) const {
    const double t = std::tan(fieldOfViewDegrees * M_PI / 360.0);
    const double aspect = static_cast<double>(width) / height;
    const double nx = px / width * 2 - 1;
    const double ny = 1 - py / height * 2;
    const double s = std::sin(pitch), c = std::cos(pitch);
    // forward (0, -s, c), up (0, c, s), right (1, 0, 0)
    Vec d{nx * t * aspect, -s + ny * t * c, c + ny * t * s};
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = {d.x / length, d.y / length, d.z / length};
    for (double k = 0.05; k < 100.0; k += 0.05) {
      const Vec p{position.x + d.x * k, position.y + d.y * k, position.z + d.z * k};
      if (std::abs(p.x) > 63 || std::abs(p.z) > 63) return false;
      if (p.y <= ground(p.x, p.z)) {
        hit = p;
        return true;
      }
    }
    return false;
  }
};

// The layers' texture colours (the generator's pictures, before light) and
// the sun's colour; a pixel is judged by its channels' ratios, which the
// light's brightness and the shadows leave as they are.
struct Colour {
  double r, g, b;
};
constexpr Colour kSun{1.0, 0.96, 0.88};
Colour Lit(Colour c) { return {c.r * kSun.r, c.g * kSun.g, c.b * kSun.b}; }
constexpr Colour kGrassLayer{78, 128, 48};
constexpr Colour kRockLayer{128, 124, 118};
constexpr Colour kSandLayer{196, 172, 122};

// Within 0.12 of the colour's red and blue to green ratios.
bool HasHue(const uint8_t* p, Colour c) {
  if (p[1] < 12) return false;
  const double g = p[1];
  return std::abs(p[0] / g - c.r / c.g) < 0.12 && std::abs(p[2] / g - c.b / c.g) < 0.12;
}

const uint8_t* At(const Picture& picture, int x, int y) {
  return &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
}

// How many pixels of the 5 x 5 square round (x, y) have the colour's hue.
int HueCount(const Picture& picture, double x, double y, Colour c) {
  int count = 0;
  for (int py = static_cast<int>(y) - 2; py <= static_cast<int>(y) + 2; ++py)
    for (int px = static_cast<int>(x) - 2; px <= static_cast<int>(x) + 2; ++px)
      if (px >= 0 && py >= 0 && px < picture.width && py < picture.height && HasHue(At(picture, px, py), c)) ++count;
  return count;
}

class SampleTerrain : public ::testing::Test {
 protected:
  void SetUp() override {
    level_ = test::ReadContentDescription(std::string(ORRERY_TEST_SAMPLE_SOURCES) + "/content0.json");
    const ContentJson* transform = test::FindDescribedObject(level_, kCameraTransformId);
    const ContentJson* lens = test::FindDescribedObject(level_, kCameraId);
    const ContentJson* terrain = test::FindDescribedObject(level_, kTerrainTransformId);
    ASSERT_TRUE(transform != nullptr && lens != nullptr && terrain != nullptr);
    const ContentJson& at = (*transform)["fields"]["position"];
    camera_.position = {at["x"].get<double>(), at["y"].get<double>(), at["z"].get<double>()};
    const ContentJson& rotation = (*transform)["fields"]["rotation"];
    ASSERT_EQ(rotation["y"].get<double>(), 0.0);
    ASSERT_EQ(rotation["z"].get<double>(), 0.0);
    camera_.pitch = 2.0 * std::atan2(rotation["x"].get<double>(), rotation["w"].get<double>());
    camera_.fieldOfViewDegrees = (*lens)["fields"].value("fieldOfView", 60.0);
    const ContentJson& corner = (*terrain)["fields"]["position"];
    ASSERT_EQ(corner["x"].get<double>(), -64.0);
    ASSERT_EQ(corner["z"].get<double>(), -64.0);
    bottom_ = corner["y"].get<double>();
    // One clock for both runs, and the generated panel's picture waits for
    // each frame.
    ContentJson* panel = test::FindDescribedObject(level_, kMoviePanelBehaviourId);
    ContentJson* generated = test::FindDescribedObject(level_, kGeneratedPanelBehaviourId);
    ASSERT_TRUE(panel != nullptr && generated != nullptr);
    (*panel)["scriptFields"] = {{"captureFramesPerSecond", {{"type", "Int32"}, {"value", 30}}}};
    (*generated)["scriptFields"] = {{"waitForEachPicture", {{"type", "Bool"}, {"value", true}}}};
    const std::string data = copy_.DataFolder();
    PlayerCopy::AddContent(data);
    PlayerCopy::AddSampleRuntime(data);
    // The 480 x 270 window the sample's scene is laid out for.
    ContentJson managers =
        test::ReadContentDescription(std::string(ORRERY_TEST_SAMPLE_SOURCES) + "/globalmanagers.json");
    for (ContentJson& object : managers["objects"]) {
      if (object["class"] != "AppSettingsManager") continue;
      object["fields"]["defaultScreenWidth"] = kWindowWidth;
      object["fields"]["defaultScreenHeight"] = kWindowHeight;
      object["fields"]["resizableWindow"] = false;
    }
    fs::remove(data + "/" + kGlobalManagersFileName);
    ASSERT_TRUE(test::WriteBuiltSampleFile(managers, data + "/" + kGlobalManagersFileName));
    const std::string scripts = std::string("/") + kScriptAssemblyFolderName + "/";
    for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
      fs::copy_file(test::kSampleData + scripts + name, data + scripts + name, fs::copy_options::overwrite_existing);
  }

  // The world point on the ground at x, z.
  Vec Ground(double x, double z, double above = 0) const { return {x, bottom_ + GroundHeight(x, z) + above, z}; }

  // Plays the level (with the driver's fields given) to frame 40 and reads
  // the capture.
  void Capture(const ContentJson& driverFields, const std::string& name, Picture& picture) {
    ContentJson level = level_;
    ContentJson* driver = test::FindDescribedObject(level, kTerrainDriverId);
    ASSERT_NE(driver, nullptr);
    for (const auto& [key, value] : driverFields.items()) (*driver)["scriptFields"][key] = value;
    ASSERT_TRUE(test::WriteBuiltSampleFile(level, copy_.DataFolder() + "/content0"));
    const std::string logPath = copy_.Root() + "/" + name + ".log";
    const std::string shot = copy_.Root() + "/" + name + ".png";
    RunningPlayer player({copy_.Program(), "-log-file", logPath, "-direct-rendering", "-capture-file", shot,
                          "-capture-frame", "40"},
                         PlayerEnvironment(copy_.Root(), true), copy_.Root());
    ASSERT_TRUE(player.Started());
    player.WaitForFile(shot);
    EXPECT_TRUE(player.WaitForText(logPath, "OpenGL frames are presented")) << ReadWholeFile(logPath);
    EXPECT_EQ(player.WaitForExit(), 0) << ReadWholeFile(logPath);
    ASSERT_TRUE(ReadPicture(shot, picture)) << ReadWholeFile(logPath);
    EXPECT_FALSE(test::Contains(ReadWholeFile(logPath), "Exception")) << ReadWholeFile(logPath);
  }

  ContentJson level_;
  Camera camera_;
  double bottom_ = 0;
  PlayerCopy copy_;
};

TEST_F(SampleTerrain, ShowsItsLayersTreesAndGrassWhereItsDescriptionPutsThem) {
  Picture full;
  Capture(ContentJson::object(), "full", full);
  if (HasFatalFailure()) return;
  Picture bare;
  Capture({{"treeBillboardDistance", {{"type", "Float32"}, {"value", 0.0}}},
           {"treeMeshDistance", {{"type", "Float32"}, {"value", 0.0}}},
           {"detailDistance", {{"type", "Float32"}, {"value", 0.0}}}},
          "bare", bare);
  if (HasFatalFailure()) return;
  ASSERT_EQ(full.width, kWindowWidth);
  ASSERT_EQ(full.height, kWindowHeight);
  ASSERT_EQ(bare.width, kWindowWidth);
  ASSERT_EQ(bare.height, kWindowHeight);
  const int w = full.width;
  const int h = full.height;
  double px, py;

  // The grass layer on the level floor, left of the cube and right behind
  // it, in the run without details (blades grow at both places).
  for (const Vec& point : {Ground(-2.5, 4.0), Ground(7.0, 8.1)}) {
    ASSERT_TRUE(camera_.Project(point, w, h, px, py)) << point.x << ", " << point.z;
    EXPECT_GE(HueCount(bare, px, py, Lit(kGrassLayer)), 15) << "grass at " << px << ", " << py;
  }
  // Rock on the steep flank of the hill behind the cube (half its radius
  // from its top, on the camera's side, some 57 degrees steep) and sand at
  // the floor of the hollow on the right.
  const double toCamera = std::atan2(camera_.position.x - kRockHill.x, camera_.position.z - kRockHill.z);
  const Vec flank = Ground(kRockHill.x + 0.5 * kRockHill.radius * std::sin(toCamera),
                           kRockHill.z + 0.5 * kRockHill.radius * std::cos(toCamera));
  ASSERT_TRUE(camera_.Project(flank, w, h, px, py));
  EXPECT_GE(HueCount(bare, px, py, Lit(kRockLayer)), 15) << "rock at " << px << ", " << py;
  // The hollow's own floor hides behind the ground in front of it, and its
  // far side is steep (rock): the sand that shows lies in the low ground
  // behind the floor. Every third pixel of the upper half is followed into
  // the terrain; where the ground it meets is clearly of one layer by the
  // weight rules (sand below 0.55 m under the level and under 30 degrees,
  // rock steeper than 30, grass on the level and gentle ground), more than
  // half of such pixels show that layer's colour (the cube, the panels and
  // the figures, which the trace does not know,
  // stand in front of some; the screen texts and the GUI window are left
  // out).
  struct Tally {
    const char* name;
    Colour colour;
    int seen = 0;
    int matched = 0;
  };
  Tally tallies[3] = {{"grass", Lit(kGrassLayer)}, {"rock", Lit(kRockLayer)}, {"sand", Lit(kSandLayer)}};
  for (int y = 4; y < h / 2; y += 3) {
    for (int x = 4; x < w - 4; x += 3) {
      // The corner note's two lines and the GUI window below them (whose
      // box is drawn over the world, translucent) are left out.
      if (y < 44 * h / 270 && x < 360 * w / 480) continue;
      if (y < 120 * h / 270 && x < 185 * w / 480) continue;
      Vec hit;
      if (!camera_.Trace(x + 0.5, y + 0.5, w, h, [&](double wx, double wz) { return bottom_ + GroundHeight(wx, wz); },
                         hit))
        continue;
      if (std::hypot(hit.x - camera_.position.x, hit.z - camera_.position.z) > 40) continue;
      const double level = GroundHeight(hit.x, hit.z) / 20.0;
      const double slope = SlopeDegrees(hit.x, hit.z);
      int kind = -1;
      if (level > 0.50 && slope < 18) kind = 0;
      if (slope > 36) kind = 1;
      if (level < 0.469 && slope < 25) kind = 2;
      if (kind < 0) continue;
      ++tallies[kind].seen;
      tallies[kind].matched += HueCount(bare, x, y, tallies[kind].colour) >= 13 ? 1 : 0;
    }
  }
  for (const Tally& t : tallies) {
    std::fprintf(stderr, "%s: %d of %d traced pixels\n", t.name, t.matched, t.seen);
    EXPECT_GE(t.seen, 8) << t.name;
    EXPECT_GT(t.matched * 2, t.seen) << t.name << ": " << t.matched << " of " << t.seen;
  }

  // The conifer placed at (-1.5, 14): its crown (the needles' tint 0.25,
  // 0.5, 0.3 over the pale green leaves, 170, 225, 150) from 2 to 7 m above
  // its foot, above the cube. Pixels there change when the trees go, and
  // most of the changed ones have the needles' hue.
  {
    const Colour needles = Lit({0.25 * 170, 0.5 * 225, 0.3 * 150});
    double top, foot, x;
    ASSERT_TRUE(camera_.Project(Ground(-1.5, 14.0, 7.0), w, h, x, top));
    ASSERT_TRUE(camera_.Project(Ground(-1.5, 14.0, 2.0), w, h, x, foot));
    int changed = 0;
    int green = 0;
    for (int y = static_cast<int>(top); y <= static_cast<int>(foot); ++y) {
      for (int cx = static_cast<int>(x) - 2; cx <= static_cast<int>(x) + 2; ++cx) {
        const uint8_t* a = At(full, cx, y);
        const uint8_t* b = At(bare, cx, y);
        if (std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) <= 24) continue;
        ++changed;
        green += HasHue(a, needles) ? 1 : 0;
      }
    }
    const int column = 5 * (static_cast<int>(foot) - static_cast<int>(top) + 1);
    EXPECT_GE(changed, column / 3) << "the conifer's crown at x " << x << ", y " << top << " to " << foot;
    EXPECT_GE(green, changed / 2) << "the conifer's crown at x " << x;
  }

  // The grass blades at (4.5, -2), 6 a sample in the band right of the
  // walker: up to 0.3 m above the ground, their colours between (0.42, 0.78,
  // 0.25) and (0.62, 0.66, 0.22) over white blades. The square above the
  // ground point changes when the details go, and what is there then is the
  // grass layer.
  {
    const Vec foot = Ground(4.5, -2.0, 0.1);
    ASSERT_TRUE(camera_.Project(foot, w, h, px, py));
    int changed = 0;
    int blades = 0;
    for (int y = static_cast<int>(py) - 4; y <= static_cast<int>(py) + 1; ++y) {
      for (int x = static_cast<int>(px) - 4; x <= static_cast<int>(px) + 4; ++x) {
        const uint8_t* a = At(full, x, y);
        const uint8_t* b = At(bare, x, y);
        if (std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) <= 8) continue;
        ++changed;
        const bool bladeHue = a[1] > a[2] + 15 && a[1] * 0.45 < a[0] && a[0] < a[1] * 1.05;
        blades += bladeHue ? 1 : 0;
      }
    }
    EXPECT_GE(changed, 10) << "no blades at " << px << ", " << py;
    EXPECT_GE(blades, changed / 2) << "the blades at " << px << ", " << py;
    EXPECT_GE(HueCount(bare, px, py, Lit(kGrassLayer)), 15) << "grass layer under the blades at " << px << ", " << py;
  }
}

}  // namespace
}  // namespace orrery::sample_terrain_tests
