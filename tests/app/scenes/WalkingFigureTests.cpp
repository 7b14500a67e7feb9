// The sample's walking figure through the player itself: the sample's own
// content (its level and global managers built again from their
// descriptions, with a capture behaviour on the figure, data/scripts/
// StrideCapture.cs) on the desktop OpenGL device in SDL's offscreen driver.
// The frame clock runs fixed steps; twelve pictures a tenth of a second
// apart cover one whole stride of the figure's walk, so that the legs meet
// in one of them and are apart in another whatever the stride's phase: the
// figure's orange pixels near its feet must spread at least twice as wide
// in the widest picture as in the narrowest.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CapturedPicture.h"
#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"

namespace orrery::walking_figure_tests {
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
// StrideCapture's picture count.
constexpr int kStridePictures = 12;

// The figure's skin is the only orange in the sample, lit or in shade: red
// well above green, green well above blue (which a red thing, such as a
// ball, lacks, and the grey floor and its shadows too).
bool IsFigure(const uint8_t* pixel) {
  const int r = pixel[0], g = pixel[1], b = pixel[2];
  return r > 50 && r > g + 15 && g > b + 10 && g * 20 > r * 7 && r > b * 2 + 15;
}

struct FigureExtent {
  int pixels = 0;
  int top = 0;
  int bottom = -1;
  // The width of the figure's pixels in its lowest fifth (shins and feet).
  int feetWidth = 0;
};

FigureExtent MeasureFigure(const Picture& picture) {
  FigureExtent extent;
  extent.top = picture.height;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!IsFigure(&picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3])) continue;
      ++extent.pixels;
      extent.top = std::min(extent.top, y);
      extent.bottom = std::max(extent.bottom, y);
    }
  }
  if (extent.pixels == 0) return extent;
  const int feetTop = extent.bottom - (extent.bottom - extent.top) / 5;
  int left = picture.width;
  int right = -1;
  for (int y = feetTop; y <= extent.bottom; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!IsFigure(&picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3])) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  extent.feetWidth = right - left + 1;
  return extent;
}

Json ReadDescription(const std::string& path) { return test::ReadContentDescription(path); }

void BuildInto(const Json& description, const std::string& path) {
  ASSERT_TRUE(test::WriteBuiltSampleFile(description, path));
}

// The sample's data folder, with the test's capture behaviour (script asset
// 9900 in the level, its assembly listed by the script manager) on the
// sample's walking figure.
void PlaceSampleWithStrideCapture(const std::string& data) {
  fs::create_directories(data);
  EnsureContentObjectModel();
  Json managers = ReadDescription(kSampleSources + "/globalmanagers.json");
  for (Json& object : managers["objects"]) {
    if (object["class"] == "ScriptManager") object["fields"]["assemblyNames"].push_back("TurningCapture.dll");
  }
  BuildInto(managers, data + "/" + kGlobalManagersFileName);
  Json level = ReadDescription(kSampleSources + "/content0.json");
  bool walker = false;
  for (Json& object : level["objects"]) {
    if (object["class"] == "EntityObject" && object["fields"]["name"] == "Walker") {
      object["fields"]["components"].push_back(Json::parse(R"({"classId": 114, "component": {"localId": 9901}})"));
      level["objects"].push_back(Json::parse(R"({"localId": 9901, "class": "ScriptBehaviourComponent",
          "fields": {"owner": {"localId": )" + std::to_string(object["localId"].get<int>()) +
                                             R"(}, "enabled": 1, "script": {"localId": 9900}}})"));
      walker = true;
      break;
    }
  }
  ASSERT_TRUE(walker) << "the sample has no walking figure";
  level["objects"].push_back(Json::parse(R"({"localId": 9900, "class": "ScriptAsset", "fields": {
      "name": "StrideCapture", "className": "StrideCapture", "namespaceName": "TurningTest",
      "assemblyName": "TurningCapture.dll"}})"));
  BuildInto(level, data + "/content0");
  fs::copy_file(test::kSampleData + "/assets0", data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/SampleScripts.dll",
                data + "/" + kScriptAssemblyFolderName + "/SampleScripts.dll");
}

TEST(WalkingFigure, TheSamplesFigureMovesItsLegsApartAndTogetherWithinOneStride) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  PlaceSampleWithStrideCapture(data);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string logPath = copy.Root() + "/player.log";
  std::string log;
  {
    RunningPlayer player({copy.Program(), "-log-file", logPath}, PlayerEnvironment(copy.Root(), true), copy.Root());
    ASSERT_TRUE(player.Started());
    EXPECT_EQ(player.WaitForExit(), 0);
    log = ReadWholeFile(logPath);
  }
  EXPECT_TRUE(Contains(log, "StrideCapture: a whole stride captured, quitting")) << log;
  EXPECT_FALSE(Contains(log, "Exception")) << log;
  EXPECT_FALSE(Contains(log, "Skinned mesh")) << log;
  // The figure's own behaviour has set its pose driver's speed to a whole
  // walk by then.
  size_t walking = 0;
  for (size_t at = log.find("s, speed 1.00"); at != std::string::npos; at = log.find("s, speed 1.00", at + 1)) {
    ++walking;
  }
  EXPECT_EQ(walking, static_cast<size_t>(kStridePictures)) << log;
  std::vector<FigureExtent> strides;
  std::string widths;
  for (int i = 0; i < kStridePictures; ++i) {
    Picture picture;
    const std::string name = std::string("stride-") + (i < 10 ? "0" : "") + std::to_string(i) + ".png";
    ASSERT_TRUE(ReadPicture(data + "/" + name, picture)) << name << "\n" << log;
    strides.push_back(MeasureFigure(picture));
    widths += " " + std::to_string(strides.back().feetWidth);
    // The figure is drawn whole in every picture (a few thousand pixels in
    // the sample's window), standing on the same floor.
    EXPECT_GT(strides.back().pixels, picture.width * picture.height / 400) << name;
    EXPECT_NEAR(strides.back().bottom, strides.front().bottom, picture.height / 40) << name;
  }
  // Within one stride the legs meet (about a foot's length wide) and part
  // (the stride's length).
  const auto [narrowest, widest] = std::minmax_element(
      strides.begin(), strides.end(),
      [](const FigureExtent& a, const FigureExtent& b) { return a.feetWidth < b.feetWidth; });
  ASSERT_GT(narrowest->feetWidth, 0);
  EXPECT_GT(widest->feetWidth, narrowest->feetWidth * 2) << "feet widths in pixels:" << widths << "\n" << log;
}

}  // namespace
}  // namespace orrery::walking_figure_tests
