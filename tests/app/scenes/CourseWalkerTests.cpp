// The sample's second walking figure (the Course Walker, its behaviour
// CourseWalker) through the player itself: the sample's own content, with
// the test's watching behaviour (data/scripts/CourseWatch.cs) on the figure,
// which fixes the frame clock's steps and writes where the figure stands
// every frame. What the figure does is checked against the sample's own
// descriptions, read by the test: the floor polygons of the navigation
// data's "walkable" member, the cube's and the blocks' transforms, the
// camera's transform and field of view.
// - On the null device it visits its loop's targets in order, each leg
//   within a stated time, never stands outside the floor polygons or inside
//   the cube's or a block's footprint, and where nothing moving is in its
//   way walks no more than a stated factor longer than the shortest path
//   over the floor polygons (a visibility graph over the corners of the
//   floor's holes, computed here).
// - Through Mesa in SDL's offscreen driver, two pictures show the figure's
//   colour where the figure's transform projects (the projection computed
//   here from the camera), and the ground where it stood in the first.
// - A click sent through the player's input path (the test plug-in puts the
//   pointer's events into the window system's queue) at the projection of a
//   chosen floor point makes that point, snapped onto the data, the
//   figure's destination, and it walks there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../navigation/NavQueryOracles.h"
#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/platform/PluginPaths.h"
#include "content/ContentToolStartup.h"
#include "content/WalkableGeometry.h"

namespace orrery::course_walker_tests {
namespace {

using test::Contains;
using test::Picture;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadPicture;
using test::ReadWholeFile;
using test::RunningPlayer;
namespace fs = std::filesystem;
namespace oracle = nav::oracle;
using Json = nlohmann::ordered_json;

const std::string kSampleSources = ORRERY_TEST_SAMPLE_SOURCES;
constexpr const char* kFigureName = "Course Walker";
constexpr int32_t kWatchAsset = 9900;
constexpr int32_t kWatchBehaviour = 9901;
// The loop's legs: each takes at most this many seconds per metre of the
// shortest path (the agent's speed is 1.5 m/s; turning, speeding up at
// each target and steering round the balls take the rest), plus a second.
constexpr double kSecondsPerMetre = 1.2;
constexpr double kLegSlackSeconds = 1.0;
// Where nothing moving stands in its way the figure's walk is at most this
// much longer than the shortest path.
constexpr double kLongestDetour = 1.2;
// Picture windows' size.
constexpr int kWidth = 480;
constexpr int kHeight = 270;

struct Vec {
  double x = 0, y = 0, z = 0;
};

Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The quaternion (x, y, z, w) applied to v.
Vec Rotate(const std::array<double, 4>& q, Vec v) {
  const Vec u{q[0], q[1], q[2]};
  const double s = q[3];
  const Vec c{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const Vec cc{u.y * c.z - u.z * c.y, u.z * c.x - u.x * c.z, u.x * c.y - u.y * c.x};
  return {v.x + 2 * (s * c.x + cc.x), v.y + 2 * (s * c.y + cc.y), v.z + 2 * (s * c.z + cc.z)};
}

Vec VecOf(const Json& j) { return {j.value("x", 0.0), j.value("y", 0.0), j.value("z", 0.0)}; }

// The sample's level and shared content as described.
struct SampleDescriptions {
  Json level;
  Json assets;

  const Json* Find(int32_t localId) const {
    for (const Json& object : level["objects"])
      if (object["localId"] == localId) return &object;
    return nullptr;
  }
  const Json* Entity(const std::string& name) const {
    for (const Json& object : level["objects"])
      if (object["class"] == "EntityObject" && object["fields"].value("name", "") == name) return &object;
    return nullptr;
  }
  // The entity's component of the class id.
  const Json* Component(const Json& entity, int32_t classId) const {
    for (const Json& c : entity["fields"]["components"])
      if (c["classId"] == classId) return Find(c["component"]["localId"].get<int32_t>());
    return nullptr;
  }
};

SampleDescriptions ReadSample() {
  SampleDescriptions d;
  d.level = test::ReadContentDescription(kSampleSources + "/content0.json");
  d.assets = test::ReadContentDescription(kSampleSources + "/assets0.json");
  return d;
}

// A box standing on the floor: its footprint's centre, half sizes along its
// own x and z and its turn about the up axis.
struct Footprint {
  std::string name;
  Vec centre;
  double halfX = 0, halfZ = 0;
  std::array<double, 4> rotation{0, 0, 0, 1};

  bool Holds(double x, double z) const {
    // Into the box's own frame: the inverse turn.
    const std::array<double, 4> inverse{-rotation[0], -rotation[1], -rotation[2], rotation[3]};
    const Vec local = Rotate(inverse, Vec{x - centre.x, 0, z - centre.z});
    return std::fabs(local.x) < halfX && std::fabs(local.z) < halfZ;
  }
};

std::array<double, 4> RotationOf(const Json& transform) {
  const Json& r = transform["fields"].value("rotation", Json{{"x", 0}, {"y", 0}, {"z", 0}, {"w", 1}});
  return {r.value("x", 0.0), r.value("y", 0.0), r.value("z", 0.0), r.value("w", 1.0)};
}

// The cube (a unit cube mesh scaled) and the two low blocks.
std::vector<Footprint> StandingBoxes(const SampleDescriptions& d) {
  std::vector<Footprint> boxes;
  for (const char* name : {"Cube", "Low Block A", "Low Block B"}) {
    const Json* entity = d.Entity(name);
    if (entity == nullptr) continue;
    const Json* transform = d.Component(*entity, 4);
    if (transform == nullptr) continue;
    Footprint f;
    f.name = name;
    f.centre = VecOf((*transform)["fields"]["position"]);
    const Vec scale = VecOf((*transform)["fields"].value("scale", Json{{"x", 1}, {"y", 1}, {"z", 1}}));
    f.halfX = 0.5 * scale.x;
    f.halfZ = 0.5 * scale.z;
    f.rotation = RotationOf(*transform);
    boxes.push_back(f);
  }
  return boxes;
}

// The floor polygons of the sample's navigation data, as its description
// gives them.
bool FloorDescription(const SampleDescriptions& d, content::NavBuildDescription& floor) {
  for (const Json& object : d.assets["objects"]) {
    if (object["class"] != "NavigationMeshDataAsset") continue;
    LabeledString error;
    EXPECT_TRUE(ReadWalkableGeometry(object["walkable"], "assets0", floor, error)) << error.CStr();
    return error.Empty();
  }
  ADD_FAILURE() << "the sample's shared content has no navigation data";
  return false;
}

// The shortest path over the floor polygons from a to b: Dijkstra over the
// visibility graph of a, b and the polygon corners on the floor's holes
// (those that fewer than four polygons share, away from the outer edge).
class FloorPaths {
 public:
  explicit FloorPaths(const content::NavBuildDescription& floor) : polys_(oracle::GroundPolygons(floor)) {
    std::map<std::pair<long, long>, int> uses;
    auto key = [](const oracle::P3& p) { return std::make_pair(std::lround(p[0] * 1000), std::lround(p[2] * 1000)); };
    for (const oracle::Poly& poly : polys_)
      for (const oracle::P3& v : poly.v) ++uses[key(v)];
    for (const oracle::Poly& poly : polys_) {
      for (const oracle::P3& v : poly.v) {
        auto it = uses.find(key(v));
        if (it == uses.end() || it->second >= 4) continue;
        it->second = 4;  // once
        if (std::fabs(v[0]) > 9.99 || std::fabs(v[2]) > 9.99) continue;
        corners_.push_back(v);
      }
    }
  }

  bool OnFloor(double x, double z, double eps) const {
    for (const oracle::Poly& poly : polys_)
      if (oracle::InsideXZ(poly, x, z, eps)) return true;
    return false;
  }

  size_t CornerCount() const { return corners_.size(); }

  double Shortest(const oracle::P3& a, const oracle::P3& b) const {
    std::vector<oracle::P3> points{a, b};
    points.insert(points.end(), corners_.begin(), corners_.end());
    const size_t n = points.size();
    std::vector<double> dist(n, std::numeric_limits<double>::infinity());
    std::vector<char> done(n, 0);
    dist[0] = 0;
    for (size_t iter = 0; iter < n; ++iter) {
      size_t u = n;
      for (size_t i = 0; i < n; ++i)
        if (!done[i] && (u == n || dist[i] < dist[u])) u = i;
      if (u == n || !std::isfinite(dist[u])) break;
      done[u] = 1;
      if (u == 1) break;
      for (size_t w = 0; w < n; ++w) {
        if (done[w]) continue;
        const double d = dist[u] + oracle::DistXZ(points[u], points[w]);
        if (d < dist[w] - 1e-12 && Visible(points[u], points[w])) dist[w] = d;
      }
    }
    return dist[1];
  }

 private:
  // The segment stays on the floor: only the polygons near it take part.
  bool Visible(const oracle::P3& a, const oracle::P3& b) const {
    const double x0 = std::min(a[0], b[0]) - 0.01, x1 = std::max(a[0], b[0]) + 0.01;
    const double z0 = std::min(a[2], b[2]) - 0.01, z1 = std::max(a[2], b[2]) + 0.01;
    std::vector<const oracle::Poly*> near;
    for (const oracle::Poly& poly : polys_) {
      double px0 = 1e30, px1 = -1e30, pz0 = 1e30, pz1 = -1e30;
      for (const oracle::P3& v : poly.v) {
        px0 = std::min(px0, v[0]), px1 = std::max(px1, v[0]);
        pz0 = std::min(pz0, v[2]), pz1 = std::max(pz1, v[2]);
      }
      if (px1 >= x0 && px0 <= x1 && pz1 >= z0 && pz0 <= z1) near.push_back(&poly);
    }
    return oracle::SegmentInsideUnion(a, b, near);
  }

  std::vector<oracle::Poly> polys_;
  std::vector<oracle::P3> corners_;
};

// Where the camera's picture shows a world point: pixels from the top left
// of a picture of the given size, as the sample's camera projects (looking
// along its own +z with +y up and +x to the right).
struct Projector {
  Vec position;
  std::array<double, 4> rotation{0, 0, 0, 1};
  double fieldOfViewDegrees = 60;

  bool Project(Vec world, int width, int height, double& px, double& py) const {
    const Vec p = world - position;
    const double depth = Dot(p, Rotate(rotation, {0, 0, 1}));
    if (depth <= 0.01) return false;
    const double t = std::tan(fieldOfViewDegrees * M_PI / 360.0);
    const double aspect = static_cast<double>(width) / height;
    const double nx = Dot(p, Rotate(rotation, {1, 0, 0})) / (depth * t * aspect);
    const double ny = Dot(p, Rotate(rotation, {0, 1, 0})) / (depth * t);
    px = (nx + 1) * 0.5 * width;
    py = (1 - ny) * 0.5 * height;
    return px >= 0 && px < width && py >= 0 && py < height;
  }
};

Projector SampleCamera(const SampleDescriptions& d) {
  Projector camera;
  const Json* entity = d.Entity("Camera");
  if (entity == nullptr) return camera;
  if (const Json* transform = d.Component(*entity, 4)) {
    camera.position = VecOf((*transform)["fields"]["position"]);
    camera.rotation = RotationOf(*transform);
  }
  if (const Json* lens = d.Component(*entity, 20)) camera.fieldOfViewDegrees = (*lens)["fields"].value("fieldOfView", 60.0);
  return camera;
}

// What the player wrote.
struct Standing {
  double t = 0;
  Vec at;
};
struct Reached {
  std::string what;
  double t = 0;
  Vec at;
};

// The watch's notes of one kind: "<prefix><time> s (x, y, z)", a picture's
// with its number before the time ("<prefix><n> at <time> s ...").
std::vector<Standing> ReadWatch(const std::string& log, const char* prefix, bool numbered = false) {
  std::vector<Standing> out;
  const char* format = numbered ? "%*d at %lf s (%lf, %lf, %lf)" : "%lf s (%lf, %lf, %lf)";
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    Standing s;
    if (std::sscanf(log.c_str() + at + std::string(prefix).size(), format, &s.t, &s.at.x, &s.at.y, &s.at.z) == 4)
      out.push_back(s);
  }
  return out;
}

std::vector<Reached> ReadWalker(const std::string& log) {
  std::vector<Reached> out;
  const std::string prefix = "CourseWalker: ";
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at + prefix.size(), end - at - prefix.size());
    const size_t when = line.rfind(" at ", line.find(" s, standing"));
    Reached r;
    r.what = line.substr(0, when);
    if (when == std::string::npos ||
        std::sscanf(line.c_str() + when, " at %lf s, standing at (%lf, %lf, %lf)", &r.t, &r.at.x, &r.at.y, &r.at.z) != 4)
      continue;
    out.push_back(r);
  }
  return out;
}

struct Watch {
  double quitSeconds = 30;
  std::vector<double> pictureSeconds;
  double clickSeconds = -1;
  int clickX = 0;
  int clickY = 0;
};

Json FloatField(double v) { return Json{{"type", "Float32"}, {"value", v}}; }
Json IntField(int v) { return Json{{"type", "Int32"}, {"value", v}}; }

// The sample's data folder with the watching behaviour on the figure (its
// assembly listed by the script manager) and the test plug-in.
void PlaceSampleWithWatch(const std::string& data, const Watch& watch) {
  fs::create_directories(data);
  EnsureContentObjectModel();
  Json managers = test::ReadContentDescription(kSampleSources + "/globalmanagers.json");
  for (Json& object : managers["objects"]) {
    if (object["class"] == "ScriptManager") object["fields"]["assemblyNames"].push_back("TurningCapture.dll");
  }
  ASSERT_TRUE(test::WriteBuiltSampleFile(managers, data + "/" + kGlobalManagersFileName));
  Json level = test::ReadContentDescription(kSampleSources + "/content0.json");
  Json fields{{"quitSeconds", FloatField(watch.quitSeconds)},
              {"clickSeconds", FloatField(watch.clickSeconds)},
              {"clickX", IntField(watch.clickX)},
              {"clickY", IntField(watch.clickY)}};
  if (!watch.pictureSeconds.empty()) fields["pictureSeconds"] = Json{{"type", "Float32[]"}, {"value", watch.pictureSeconds}};
  bool found = false;
  for (Json& object : level["objects"]) {
    if (object["class"] == "EntityObject" && object["fields"].value("name", "") == kFigureName) {
      object["fields"]["components"].push_back(Json{{"classId", 114}, {"component", {{"localId", kWatchBehaviour}}}});
      level["objects"].push_back(Json{{"localId", kWatchBehaviour},
                                      {"class", "ScriptBehaviourComponent"},
                                      {"fields",
                                       {{"owner", {{"localId", object["localId"]}}},
                                        {"enabled", 1},
                                        {"script", {{"localId", kWatchAsset}}}}},
                                      {"scriptFields", fields}});
      found = true;
      break;
    }
  }
  ASSERT_TRUE(found) << "the sample has no " << kFigureName;
  level["objects"].push_back(Json{{"localId", kWatchAsset},
                                  {"class", "ScriptAsset"},
                                  {"fields",
                                   {{"name", "CourseWatch"},
                                    {"className", "CourseWatch"},
                                    {"namespaceName", "TurningTest"},
                                    {"assemblyName", "TurningCapture.dll"}}}});
  ASSERT_TRUE(test::WriteBuiltSampleFile(level, data + "/content0"));
  fs::copy_file(test::kSampleData + "/assets0", data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/SampleScripts.dll",
                data + "/" + kScriptAssemblyFolderName + "/SampleScripts.dll");
  fs::create_directories(data + "/" + kPluginFolderName);
  fs::copy_file(ORRERY_TEST_NATIVE_PLUGIN, data + "/" + kPluginFolderName + "/orrery-test-plugin.so");
}

std::string RunWatched(const Watch& watch, bool windowless, std::string* dataOut = nullptr) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  PlaceSampleWithWatch(data, watch);
  if (::testing::Test::HasFatalFailure()) return "";
  const std::string logPath = copy.Root() + "/player.log";
  std::vector<std::string> arguments{copy.Program(), "-log-file", logPath};
  if (windowless) {
    arguments.push_back("-no-window");
  } else {
    for (const char* a : {"-width", "480", "-height", "270", "-direct-rendering"}) arguments.push_back(a);
  }
  std::string log;
  {
    RunningPlayer player(arguments, PlayerEnvironment(copy.Root(), true), copy.Root());
    EXPECT_TRUE(player.Started());
    EXPECT_EQ(player.WaitForExit(), 0);
    log = ReadWholeFile(logPath);
  }
  EXPECT_TRUE(Contains(log, "CourseWatch: quitting")) << log;
  EXPECT_FALSE(Contains(log, "Exception")) << log;
  if (dataOut != nullptr) {
    // The pictures outlive the player copy's folder.
    *dataOut = ::testing::TempDir() + "/course-walker-pictures-" + std::to_string(::getpid());
    fs::remove_all(*dataOut);
    fs::create_directories(*dataOut);
    for (const auto& entry : fs::directory_iterator(data))
      if (entry.path().extension() == ".png") fs::copy_file(entry.path(), *dataOut + "/" + entry.path().filename().string());
  }
  return log;
}

oracle::P3 P3Of(Vec v) { return {v.x, v.y, v.z}; }

TEST(CourseWalker, WalksItsLoopInOrderOnTheFloorAndNearlyAsShortAsTheShortestPath) {
  const SampleDescriptions sample = ReadSample();
  content::NavBuildDescription floor;
  ASSERT_TRUE(FloorDescription(sample, floor));
  const FloorPaths paths(floor);
  ASSERT_GT(paths.CornerCount(), 8u) << "the floor has holes";
  const std::vector<Footprint> boxes = StandingBoxes(sample);
  ASSERT_EQ(boxes.size(), 3u);

  Watch watch;
  watch.quitSeconds = 32;
  const std::string log = RunWatched(watch, true);
  if (::testing::Test::HasFatalFailure()) return;
  const std::vector<Standing> course = ReadWatch(log, "CourseWatch: at ");
  const std::vector<Reached> reached = ReadWalker(log);
  ASSERT_GT(course.size(), 900u) << log;

  // Every place it stood is on the floor polygons (within a centimetre of
  // their edges) and outside what stands on the floor.
  for (const Standing& s : course) {
    EXPECT_TRUE(paths.OnFloor(s.at.x, s.at.z, 0.01)) << "off the floor at " << s.t << " s: " << s.at.x << ", " << s.at.z;
    for (const Footprint& box : boxes)
      EXPECT_FALSE(box.Holds(s.at.x, s.at.z)) << "inside " << box.name << " at " << s.t << " s: " << s.at.x << ", " << s.at.z;
    if (::testing::Test::HasFailure()) break;
  }

  // The targets in order, each leg within its time; the first leg starts
  // where the figure stands on the first frame (beside the last target).
  ASSERT_GE(reached.size(), 6u) << log;
  Vec from = course.front().at;
  double since = course.front().t;
  for (size_t i = 0; i < reached.size(); ++i) {
    EXPECT_EQ(reached[i].what, "reached target " + std::to_string(i % 4)) << log;
    const double shortest = paths.Shortest(P3Of(from), P3Of(reached[i].at));
    ASSERT_TRUE(std::isfinite(shortest)) << "leg " << i;
    EXPECT_LE(reached[i].t - since, kSecondsPerMetre * shortest + kLegSlackSeconds)
        << "leg " << i << " of " << shortest << " m";
    from = reached[i].at;
    since = reached[i].t;
  }

  // The legs from target 2 to 3 (round the far side of the second block)
  // pass nothing that moves (the balls fall and roll on the other side of
  // the first block, nearer the cube): the walk is nearly as short as the
  // shortest path between where it stood at either end.
  int measured = 0;
  for (size_t i = 1; i < reached.size(); ++i) {
    const int leg = static_cast<int>(i % 4);
    if (leg != 3) continue;
    double walked = 0;
    const Vec* last = nullptr;
    for (const Standing& s : course) {
      if (s.t < reached[i - 1].t - 1e-3 || s.t > reached[i].t + 1e-3) continue;
      if (last != nullptr) walked += std::hypot(s.at.x - last->x, s.at.z - last->z);
      last = &s.at;
    }
    const double shortest = paths.Shortest(P3Of(reached[i - 1].at), P3Of(reached[i].at));
    EXPECT_GT(walked, 0.95 * shortest) << "leg " << i;
    EXPECT_LE(walked, kLongestDetour * shortest) << "leg " << i << " to target " << leg << ", shortest " << shortest;
    ++measured;
  }
  EXPECT_GE(measured, 2);
}

// The figure's skin: its tint (0.3, 0.78, 0.32) lit by the warm white sun,
// green well above red and blue, with blue as high as red or nearly (about
// 0.94 of it) and red well under half the green (about 0.4 of it). The
// ground is green too, but its red is over half its green and its blue
// under 0.65 of its red: the grass layer's texture (78, 128, 48) and the
// grass blades' colours (0.42, 0.78, 0.25) to (0.62, 0.66, 0.22), under the
// same light. The blocks are grey, the balls red, the other figure orange
// and the cube blue.
bool IsFigure(const uint8_t* p) {
  return p[1] > 40 && p[1] > p[0] + 25 && p[1] > p[2] + 25 && 2 * p[0] < p[1] && 5 * p[2] > 4 * p[0];
}
// The ground where the figure walks, lit or in shade: the terrain's grass
// layer or its grass blades, green over blue with red over half the green
// and blue under 0.8 of the red.
bool IsGround(const uint8_t* p) {
  return p[1] > 30 && p[1] > p[2] + 15 && 2 * p[0] > p[1] && 5 * p[2] < 4 * p[0];
}

// How many pixels within `reach` of (x, y) pass the test.
int CountNear(const Picture& picture, double x, double y, int reach, bool (*test)(const uint8_t*)) {
  int count = 0;
  for (int py = static_cast<int>(y) - reach; py <= static_cast<int>(y) + reach; ++py) {
    for (int px = static_cast<int>(x) - reach; px <= static_cast<int>(x) + reach; ++px) {
      if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
      if (test(&picture.rgb[(static_cast<size_t>(py) * picture.width + px) * 3])) ++count;
    }
  }
  return count;
}

TEST(CourseWalker, TwoPicturesShowTheFigureWhereItsTransformSaysAndTheFloorWhereItStoodBefore) {
  const SampleDescriptions sample = ReadSample();
  const Projector camera = SampleCamera(sample);
  // On the way to the first target and just past the second: some three
  // metres apart, neither behind the blocks, the cube or the panel.
  Watch watch;
  watch.pictureSeconds = {3.0, 6.8};
  watch.quitSeconds = 7.0;
  std::string pictures;
  const std::string log = RunWatched(watch, false, &pictures);
  if (::testing::Test::HasFatalFailure()) return;
  const std::vector<Standing> shots = ReadWatch(log, "CourseWatch: picture ", true);
  ASSERT_EQ(shots.size(), 2u) << log;
  std::vector<Picture> images(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ReadPicture(pictures + "/course-" + std::to_string(i) + ".png", images[i])) << log;
    ASSERT_EQ(images[i].width, kWidth);
    ASSERT_EQ(images[i].height, kHeight);
  }
  ASSERT_GT(std::hypot(shots[0].at.x - shots[1].at.x, shots[0].at.z - shots[1].at.z), 2.0);
  for (int i = 0; i < 2; ++i) {
    const Vec at = shots[i].at;
    double cx, cy, fx, fy;
    // The figure's chest and the ground under its feet.
    ASSERT_TRUE(camera.Project({at.x, at.y + 1.3, at.z}, kWidth, kHeight, cx, cy)) << i;
    ASSERT_TRUE(camera.Project({at.x, at.y, at.z}, kWidth, kHeight, fx, fy)) << i;
    EXPECT_GE(CountNear(images[i], cx, cy, 3, IsFigure), 5) << "picture " << i << " at " << cx << ", " << cy;
    const Picture& other = images[1 - i];
    EXPECT_EQ(CountNear(other, fx, fy, 2, IsFigure), 0) << "picture " << 1 - i << " at " << fx << ", " << fy;
    EXPECT_GE(CountNear(other, fx, fy, 2, IsGround), 20) << "picture " << 1 - i << " at " << fx << ", " << fy;
  }
  fs::remove_all(pictures);
}

TEST(CourseWalker, AClickOnTheFloorSendsTheFigureToThePointSnappedOntoTheFloorAndItWalksThere) {
  const SampleDescriptions sample = ReadSample();
  const Projector camera = SampleCamera(sample);
  // A floor point on the far right, away from the loop's targets.
  const Vec chosen{5.5, -2.2, 4.8};
  double px, py;
  ASSERT_TRUE(camera.Project(chosen, kWidth, kHeight, px, py));
  Watch watch;
  watch.clickSeconds = 1.0;
  watch.clickX = static_cast<int>(px);
  watch.clickY = static_cast<int>(py);
  watch.quitSeconds = 12.0;
  const std::string log = RunWatched(watch, false);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_FALSE(Contains(log, "in window 0")) << log;
  const std::vector<Reached> notes = ReadWalker(log);
  const std::string sent = "sent by a click to ";
  const Reached* click = nullptr;
  const Reached* arrival = nullptr;
  for (const Reached& note : notes) {
    if (note.what.rfind(sent, 0) == 0 && click == nullptr) click = &note;
    if (note.what == "reached the clicked point" && click != nullptr && arrival == nullptr) arrival = &note;
  }
  ASSERT_NE(click, nullptr) << log;
  Vec destination, hit;
  ASSERT_EQ(std::sscanf(click->what.c_str() + sent.size(), "(%lf, %lf, %lf) from the floor at (%lf, %lf, %lf)",
                        &destination.x, &destination.y, &destination.z, &hit.x, &hit.y, &hit.z),
            6)
      << click->what;
  // The physics ray met the floor's top where the pixel shows it (a pixel
  // there spans a few centimetres across and more along the view).
  EXPECT_NEAR(hit.x, chosen.x, 0.1);
  EXPECT_NEAR(hit.z, chosen.z, 0.25);
  EXPECT_NEAR(hit.y, chosen.y, 0.01);
  // Snapped onto the navigation data: the same point on the floor polygons.
  EXPECT_NEAR(destination.x, hit.x, 0.01);
  EXPECT_NEAR(destination.z, hit.z, 0.01);
  EXPECT_NEAR(destination.y, chosen.y, 0.01);
  ASSERT_NE(arrival, nullptr) << log;
  EXPECT_LE(std::hypot(arrival->at.x - destination.x, arrival->at.z - destination.z), 0.36);
  EXPECT_GT(arrival->t, click->t);
}

}  // namespace
}  // namespace orrery::course_walker_tests
