// Content that names what is not there, played by the real player on the
// small scene of tests/app/data/render-scene*.json in SDL's offscreen
// driver: each fault is said once, on the terminal as well as in the log,
// naming the file, the object and what was looked for; the run goes on and
// ends by itself after its capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery::content_fault_report_tests {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::HelperProcessResult;
using test::PlayerCopy;
using test::PlayerEnvironment;
using test::ReadWholeFile;

// The longest one run may take. The test expects exit code 0, so a player that hangs after the
// fault fails here instead of blocking the suite.
constexpr std::chrono::milliseconds kRunLimit{150000};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// `arrange` gets the data folder once the sound scene and the script runtime are in place and
// before the player starts, so it only has to break one thing.
struct FaultCase {
  const char* name;
  void (*arrange)(const std::string& data);
  // The first part must not be missing: it is what the test counts, and the line it checks starts
  // there. The others must follow on that same line, in whatever order.
  std::vector<std::string> said;  // parts of the one report
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class ContentFaultReport : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ContentFaultReport, IsSaidOnceOnTheTerminalNamingTheFileAndWhatWasLookedFor) {
  const FaultCase& c = GetParam();
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceScene(ORRERY_TEST_RENDER_SCENE, data);
  PlayerCopy::AddSampleRuntime(data);
  c.arrange(data);
  const std::string logPath = copy.Root() + "/player.log";
  const HelperProcessResult result = test::RunHelperProcess(
      {copy.Program(), "-log-file", logPath, "-capture-file", copy.Root() + "/shot.png", "-capture-frame", "3"},
      PlayerEnvironment(copy.Root(), true), kRunLimit);
  const std::string log = ReadWholeFile(logPath);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0) << log << result.errors;
  ASSERT_FALSE(c.said.empty());
  EXPECT_EQ(CountOf(result.errors, c.said.front()), 1u) << result.errors;
  EXPECT_EQ(CountOf(log, c.said.front()), 1u) << log;
  // Cuts the report from its first part to the end of its line, so parts scattered over several
  // messages do not pass. If the report is absent the line stays empty, which avoids an
  // out-of-range `substr` and lets each part fail with the terminal's text.
  const size_t at = result.errors.find(c.said.front());
  const std::string line =
      at == std::string::npos ? std::string() : result.errors.substr(at, result.errors.find('\n', at) - at);
  for (const std::string& part : c.said) EXPECT_TRUE(Contains(line, part)) << part << "\n" << result.errors;
}

// The built level file stays as it was and still refers to the file deleted here.
void RemoveSharedAssets(const std::string& data) { fs::remove(data + "/assets0"); }

// Rebuilds the level from its description with the materials of each mesh renderer replaced by one
// reference to local id 4099.
void NameAMissingMaterial(const std::string& data) {
  std::ifstream in(ORRERY_TEST_RENDER_SCENE_LEVEL_DESCRIPTION);
  ContentJson level = ContentJson::parse(in);
  for (ContentJson& object : level["objects"])
    if (object["class"] == "MeshRendererComponent") object["fields"]["materials"] = ContentJson::parse(R"([{"localId": 4099}])");
  // The content tool refuses such a reference; a file made otherwise may
  // still hold one.
  ContentBuildOverrides unchecked;
  unchecked.verify = false;
  fs::remove(data + "/content0");
  ASSERT_TRUE(test::WriteBuiltFile(level, data + "/content0", unchecked));
}

void NameAMissingAssembly(const std::string& data) {
  std::ifstream in(std::string(ORRERY_TEST_RENDER_SCENE_DESCRIPTION));
  ContentJson managers = ContentJson::parse(in);
  // Without a script manager to change, the run would have no fault and the test would fail for a
  // misleading reason.
  bool named = false;
  for (ContentJson& object : managers["objects"]) {
    if (object["class"] == "ScriptManager") {
      // The empty entry must not bring a report of its own, since "The script assembly " may occur
      // only once.
      object["fields"]["assemblyNames"] = ContentJson::parse(R"(["OrreryEngine.dll", "", "LevelScripts.dll"])");
      named = true;
    }
  }
  ASSERT_TRUE(named) << "the scene has no script manager";
  fs::remove(data + "/" + kGlobalManagersFileName);
  ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));
  // With the engine's assembly present, LevelScripts.dll is the one named file that is missing.
  // `copy_file` throws if the target already exists.
  fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/OrreryEngine.dll",
                data + "/" + kScriptAssemblyFolderName + "/OrreryEngine.dll");
}

// The parts leave out the text between them that varies, such as the temporary folder before
// "/orrery-data".
INSTANTIATE_TEST_SUITE_P(
    Faults, ContentFaultReport,
    ::testing::Values(
        FaultCase{"MissingLevelAssetsFile", &RemoveSharedAssets,
                  {"The object-store file 'assets0', which '", "is missing (looked for ", "/orrery-data/assets0)"}},
        FaultCase{"RendererMaterialThatIsNotThere", &NameAMissingMaterial,
                  {"The field 'materials' of the MeshRendererComponent", "of 'Cube'", "(file 'content0')",
                   "names local id 4099 of the file '", "content0', which is not there"}},
        FaultCase{"ScriptAssemblyMissingFromScripts", &NameAMissingAssembly,
                  {"The script assembly ", "/orrery-data/Scripts/LevelScripts.dll is missing"}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::content_fault_report_tests
