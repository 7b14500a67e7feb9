// The sample's generated panel through the player. On Mesa (SDL's offscreen
// driver), with the frames stepped by a fixed capture rate and the panel's
// behaviour waiting for each frame's picture: captures at two frames show,
// at the middles of the panel's eight stripes (points of its face the test
// projects from the camera), the picture the stand-in generator gives for
// the time input and colour the player's log names for that frame (the test
// builds and links the sample's own package and runs the stand-in itself),
// and the two captures differ where those values say. On the null device
// the panel's texture is uploaded again and again as frames pass, never
// more than 40 jobs' images in one frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/settings/SettingsManagerNames.h"
#include "content/ContentPackageDescription.h"
#include "content/ContentToolStartup.h"
#include "procedural/generator/GeneratorEngine.h"
#include "procedural/linker/LinkerHandle.h"

namespace orrery::sample_generated_panel_tests {
namespace {

using test::Picture;
using test::PlayerCopy;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kSampleSources = ORRERY_TEST_SAMPLE_SOURCES;
// The sample's local ids of the panel's package, its entity's transform and
// its behaviour.
constexpr int32_t kPackageId = 9400000;
constexpr int32_t kPanelTransformId = 9400011;
constexpr int32_t kPanelBehaviourId = 9400014;
constexpr uint32_t kOutputUid = 100;
constexpr uint32_t kTintUid = 201;
constexpr uint32_t kClockUid = 202;
// The stripes: eight bands across the picture.
constexpr int32_t kStripes = 8;
// DXT5's 5-6-5 end points and the device's filtering.
constexpr int32_t kTolerance = 10;

// The stand-in's picture of the sample package for one time and colour:
// the output's first level, RGBA rows of `width`.
struct StandInPicture {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
  const uint8_t* At(uint32_t x, uint32_t y) const { return rgba.data() + (size_t{y} * width + x) * 4; }
};

std::vector<uint8_t> LinkedSamplePackage() {
  Json assets = test::ReadContentDescription(kSampleSources + "/assets0.json");
  Json* package = test::FindDescribedObject(assets, kPackageId);
  std::vector<uint8_t> bytes, stream;
  if (package == nullptr || !package->contains("package")) {
    ADD_FAILURE() << "the sample has no described package " << kPackageId;
    return stream;
  }
  LabeledString error;
  EXPECT_TRUE(content::BuildDescribedPackage((*package)["package"], bytes, error)) << error.CStr();
  linker::LinkerContext* context = nullptr;
  linker::LinkerHandle* handle = nullptr;
  EXPECT_EQ(linker::LinkerContextCreate(&context, 0x10001, 19), 0);
  EXPECT_EQ(linker::LinkerHandleCreate(&handle, context), 0);
  EXPECT_EQ(linker::LinkerHandlePushPackage(handle, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  const uint8_t* linked = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(linker::LinkerHandleLink(handle, &linked, &size), 0);
  if (linked != nullptr) stream.assign(linked, linked + size);
  linker::LinkerHandleRelease(handle);
  linker::LinkerContextRelease(context);
  return stream;
}

StandInPicture RunStandIn(const std::vector<uint8_t>& stream, float clock, const float tint[3]) {
  using namespace generator;
  static StandInPicture grabbed;
  grabbed = StandInPicture{};
  GeneratorContext* engine = nullptr;
  GeneratorHandle* handle = nullptr;
  GeneratorContextCreate(&engine, 0);
  auto finished = [](GeneratorHandle* h, GeneratorOutput* output, uintptr_t) {
    EngineOutputDesc desc{};
    GeneratorOutputGetDesc(h, output, &desc);
    EngineOutputImage image{};
    if (desc.code == 0 && GeneratorOutputGrab(h, 2, desc.uid, 1, &image) == 0 && image.pixels != nullptr) {
      const size_t bytes = size_t{desc.width} * desc.height * 4;
      grabbed.rgba.assign(static_cast<uint8_t*>(image.pixels), static_cast<uint8_t*>(image.pixels) + bytes);
      grabbed.width = desc.width;
      grabbed.height = desc.height;
      std::free(image.pixels);
    }
  };
  GeneratorContextSetCallback(engine, kSlotOutputFinished,
                              reinterpret_cast<GeneratorCallback>(static_cast<OutputFinishedCallback>(finished)));
  EXPECT_EQ(GeneratorHandleCreate(&handle, engine, stream.data(), static_cast<uint32_t>(stream.size()), 0), 0);
  // Each input by its uid: the engine's index is its place in the stream.
  for (uint32_t index = 0; index < 2; ++index) {
    uint32_t uid = 0;
    EXPECT_EQ(GeneratorHandleGetInputUid(handle, index, &uid), 0);
    const float value[4] = {uid == kTintUid ? tint[0] : clock, uid == kTintUid ? tint[1] : 0.0f,
                            uid == kTintUid ? tint[2] : 0.0f, uid == kTintUid ? 1.0f : 0.0f};
    EXPECT_TRUE(uid == kTintUid || uid == kClockUid) << uid;
    GeneratorHandleSetInput(handle, 0, index, uid == kTintUid ? 3 : 0, value, 0);
  }
  uint32_t output = kOutputUid;
  GeneratorHandleQueueOutputs(handle, 2, &output, 1, 0);
  EXPECT_EQ(GeneratorHandleRun(handle, 0), 0);
  GeneratorHandleRelease(handle);
  GeneratorContextRelease(engine);
  return grabbed;
}

// The frame's values as the behaviour logged them.
struct FrameValues {
  bool found = false;
  float clock = 0;
  float tint[3] = {0, 0, 0};
};

FrameValues ValuesOfFrame(const std::string& log, int32_t frame) {
  FrameValues values;
  static const std::regex kLine(
      "GeneratedPanel: frame ([0-9]+) made with clock ([-0-9.eE]+) colour ([-0-9.eE]+) ([-0-9.eE]+) ([-0-9.eE]+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kLine); it != std::sregex_iterator(); ++it) {
    if (std::stoi((*it)[1].str()) != frame) continue;
    values.found = true;
    values.clock = std::strtof((*it)[2].str().c_str(), nullptr);
    for (int c = 0; c < 3; ++c) values.tint[c] = std::strtof((*it)[3 + c].str().c_str(), nullptr);
  }
  return values;
}

// The sample's level and shared assets with the panel's behaviour stepping
// frames at 20 a second and waiting for each frame's picture.
void PlaceSample(const PlayerCopy& copy) {
  Json level = test::ReadContentDescription(kSampleSources + "/content0.json");
  Json* behaviour = test::FindDescribedObject(level, kPanelBehaviourId);
  ASSERT_NE(behaviour, nullptr);
  (*behaviour)["scriptFields"] = {{"captureFramesPerSecond", {{"type", "Int32"}, {"value", 20}}},
                                  {"waitForEachPicture", {{"type", "Bool"}, {"value", true}}}};
  const std::string data = copy.DataFolder();
  fs::create_directories(data);
  fs::copy_file(test::kSampleData + "/" + kGlobalManagersFileName, data + "/" + kGlobalManagersFileName);
  ASSERT_TRUE(test::WriteBuiltSampleFile(level, data + "/content0"));
  fs::copy_file(test::kSampleData + "/assets0", data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = std::string("/") + kScriptAssemblyFolderName + "/";
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + scripts + name, data + scripts + name);
}

bool Capture(const PlayerCopy& copy, int32_t frame, Picture& picture, std::string& log) {
  const std::string shot = copy.Root() + "/frame" + std::to_string(frame) + ".png";
  const std::string logPath = copy.Root() + "/player.log";
  fs::remove(logPath);
  test::RunningPlayer player({copy.Program(), "-log-file", logPath, "-capture-file", shot, "-capture-frame",
                              std::to_string(frame)},
                             test::PlayerEnvironment(copy.Root(), true), copy.Root());
  EXPECT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << test::ReadWholeFile(logPath);
  player.WaitForFile(shot);
  EXPECT_EQ(player.WaitForExit(), 0);
  log = test::ReadWholeFile(logPath);
  return test::ReadPicture(shot, picture);
}

// The panel: a unit quad on its x-y plane (u along +x) placed by its
// transform; where its face point (u, v) in 0..1 lands in the picture, for
// the sample's camera at (0, 2.5, -6) turned down about x, 60 degrees of
// vertical view.
struct Placement {
  double position[3], rotation[4], scale[3];
};

Placement PanelPlacement() {
  Json level = test::ReadContentDescription(kSampleSources + "/content0.json");
  const Json& fields = (*test::FindDescribedObject(level, kPanelTransformId))["fields"];
  Placement p{};
  const char* axes[4] = {"x", "y", "z", "w"};
  for (int k = 0; k < 3; ++k) {
    p.position[k] = fields["position"][axes[k]].get<double>();
    p.scale[k] = fields["scale"][axes[k]].get<double>();
  }
  for (int k = 0; k < 4; ++k) p.rotation[k] = fields["rotation"][axes[k]].get<double>();
  return p;
}

void Rotate(const double q[4], const double v[3], double out[3]) {
  // v + 2w (q x v) + 2 q x (q x v)
  const double tx = 2 * (q[1] * v[2] - q[2] * v[1]), ty = 2 * (q[2] * v[0] - q[0] * v[2]),
               tz = 2 * (q[0] * v[1] - q[1] * v[0]);
  out[0] = v[0] + q[3] * tx + (q[1] * tz - q[2] * ty);
  out[1] = v[1] + q[3] * ty + (q[2] * tx - q[0] * tz);
  out[2] = v[2] + q[3] * tz + (q[0] * ty - q[1] * tx);
}

struct ScreenPoint {
  float x, y;
};

ScreenPoint Project(const Picture& picture, const Placement& panel, double u, double v) {
  const double local[3] = {(u - 0.5) * panel.scale[0], (v - 0.5) * panel.scale[1], 0.0};
  double world[3];
  Rotate(panel.rotation, local, world);
  for (int k = 0; k < 3; ++k) world[k] += panel.position[k];
  const double angle = 2.0 * std::atan2(0.1959765, 0.98060858);
  const double dx = world[0], dy = world[1] - 2.5, dz = world[2] + 6.0;
  const double cy = std::cos(angle) * dy + std::sin(angle) * dz;
  const double cz = -std::sin(angle) * dy + std::cos(angle) * dz;
  const double f = 1.0 / std::tan(30.0 * 3.14159265358979 / 180.0);
  const double aspect = static_cast<double>(picture.width) / picture.height;
  return {static_cast<float>(0.5 + 0.5 * (dx * f / aspect) / cz), static_cast<float>(0.5 - 0.5 * (cy * f) / cz)};
}

int32_t Difference(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

TEST(SampleGeneratedPanel, EachCaptureShowsTheStandInsPictureForTheLoggedTimeAndColour) {
  const std::vector<uint8_t> stream = LinkedSamplePackage();
  ASSERT_FALSE(stream.empty());
  const Placement panel = PanelPlacement();
  PlayerCopy copy;
  PlaceSample(copy);
  // A second and a half apart: another colour and another point of the
  // pulse.
  const int32_t frames[2] = {14, 44};
  Picture pictures[2];
  StandInPicture expected[2];
  for (int i = 0; i < 2; ++i) {
    std::string log;
    ASSERT_TRUE(Capture(copy, frames[i], pictures[i], log)) << log;
    EXPECT_NE(log.find("GeneratedPanel: started at frame"), std::string::npos) << log;
    EXPECT_EQ(log.find("generated material"), std::string::npos) << log;
    const FrameValues values = ValuesOfFrame(log, frames[i]);
    ASSERT_TRUE(values.found) << "no values logged for frame " << frames[i] << "\n" << log;
    expected[i] = RunStandIn(stream, values.clock, values.tint);
    ASSERT_EQ(expected[i].rgba.size(), size_t{128} * 128 * 4);
    const uint32_t row = expected[i].height / 2;
    for (int32_t stripe = 0; stripe < kStripes; ++stripe) {
      const uint32_t x = expected[i].width * (2 * stripe + 1) / (2 * kStripes);
      const uint8_t* want = expected[i].At(x, row);
      const float colour[3] = {want[0] / 255.0f, want[1] / 255.0f, want[2] / 255.0f};
      const ScreenPoint p = Project(pictures[i], panel, (x + 0.5) / expected[i].width, 0.5);
      ASSERT_TRUE(pictures[i].Contains(p.x, p.y)) << p.x << ", " << p.y << " in " << pictures[i].width << " x " << pictures[i].height;
      EXPECT_TRUE(test::NearColour(pictures[i].At(p.x, p.y), colour, kTolerance,
                                   ("frame " + std::to_string(frames[i]) + ", stripe " + std::to_string(stripe))
                                       .c_str()))
          << "clock " << values.clock << ", colour " << values.tint[0] << " " << values.tint[1] << " "
          << values.tint[2];
    }
  }
  // The captures differ on the panel where the stand-in's two pictures do,
  // by about as much.
  int32_t differing = 0;
  for (int32_t stripe = 0; stripe < kStripes; ++stripe) {
    const uint32_t x = expected[0].width * (2 * stripe + 1) / (2 * kStripes), row = expected[0].height / 2;
    const int32_t want = Difference(expected[0].At(x, row), expected[1].At(x, row));
    const ScreenPoint p = Project(pictures[0], panel, (x + 0.5) / expected[0].width, 0.5);
    const int32_t seen = Difference(pictures[0].At(p.x, p.y), pictures[1].At(p.x, p.y));
    EXPECT_NEAR(seen, want, 3 * kTolerance) << "stripe " << stripe;
    if (want > 60) ++differing;
  }
  EXPECT_GE(differing, kStripes / 2);
}

TEST(SampleGeneratedPanel, OnTheNullDeviceItsTextureIsUploadedAgainAsFramesPass) {
  PlayerCopy copy;
  PlayerCopy::AddContent(copy.DataFolder());
  PlayerCopy::AddSampleRuntime(copy.DataFolder());
  const std::string scripts = copy.DataFolder() + "/" + kScriptAssemblyFolderName + "/";
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name, scripts + name);
  const std::string logPath = copy.Root() + "/player.log";
  // 60 frames of the sample's own timing; the run ends at the capture
  // (which the null device only says it cannot take).
  test::RunningPlayer player({copy.Program(), "-no-window", "-detailed-log", "-log-file", logPath, "-capture-file",
                              copy.Root() + "/frame.png", "-capture-frame", "60"},
                             test::PlayerEnvironment(copy.Root(), true), copy.Root());
  ASSERT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << test::ReadWholeFile(logPath);
  EXPECT_TRUE(player.WaitForText(logPath, "The player stopped after")) << test::ReadWholeFile(logPath);
  EXPECT_EQ(player.WaitForExit(), 0);
  const std::string log = test::ReadWholeFile(logPath);
  static const std::regex kUploaded("generated materials: ([0-9]+) jobs' images uploaded in one collect");
  int32_t collects = 0, most = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kUploaded); it != std::sregex_iterator(); ++it) {
    ++collects;
    most = std::max(most, std::stoi((*it)[1].str()));
  }
  // The first picture, then the time input's and the colours' new ones.
  EXPECT_GE(collects, 5) << log;
  EXPECT_LE(most, 40) << log;
  EXPECT_GE(most, 1);
  EXPECT_NE(log.find("GeneratedPanel: colour 0.75 0.5 1 at frame"), std::string::npos) << log;
}

}  // namespace
}  // namespace orrery::sample_generated_panel_tests
