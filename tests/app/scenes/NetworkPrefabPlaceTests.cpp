// A network instantiation of a prefab wherever the prefab lives: in the
// shared assets, in the global-managers file or in the level file. A real
// player hosts a session (tests/app/data/scripts/SessionProbe.cs) over the
// session test's descriptions, edited so that the peer manager's asset map
// names a copy of the sample's marker prefab placed in the chosen file, and
// instantiates it. The clone's components must belong to the clone: the
// probe behaviour attached to the clone's entity finds the clone's view,
// and the entity check never finds a component of the clone listed by one
// entity and owned by another (the asset map's reference, read before its
// file's batch, once named a second copy of the prefab read again from the
// file, whose component list held the first copy's components).

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "SessionTestSupport.h"

namespace orrery::network_prefab_place_tests {
namespace {

using ::orrery::ContentJson;
using test::PlayerCopy;

const std::string kTestData = ORRERY_TEST_SESSION_SCENE_SOURCES;
const std::string kSampleSources = ORRERY_TEST_SAMPLE_SOURCES;
constexpr int32_t kMarkerEntity = 9600010;
constexpr int32_t kMarkerLast = 9600014;

struct PrefabPlace {
  const char* name;
  // The file the prefab is placed in ("" keeps the shared assets' own).
  const char* file;
};

void PrintTo(const PrefabPlace& place, std::ostream* out) { *out << place.name; }

class NetworkPrefabPlace : public ::testing::TestWithParam<PrefabPlace> {};

// The marker prefab's objects of the shared assets' description, with their
// references to objects of their own file kept as local ids.
std::vector<ContentJson> MarkerObjects() {
  ContentJson assets = test::ReadContentDescription(kSampleSources + "/assets0.json");
  std::vector<ContentJson> objects;
  for (const ContentJson& object : assets["objects"]) {
    const int32_t id = object["localId"].get<int32_t>();
    if (id >= kMarkerEntity && id <= kMarkerLast) objects.push_back(object);
  }
  return objects;
}

TEST_P(NetworkPrefabPlace, TheCloneOwnsItsOwnComponents) {
  const PrefabPlace& place = GetParam();
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  const std::string root = copy.Root();
  ContentJson managers = test::ReadContentDescription(kTestData + "/session-scene.json");
  ContentJson level = test::ReadContentDescription(kTestData + "/session-scene-level.json");
  const std::string file = place.file;
  ContentJson reference = {{"localId", kMarkerEntity}};
  if (file.empty()) {
    reference["file"] = "assets0";
  } else {
    const std::vector<ContentJson> marker = MarkerObjects();
    ASSERT_EQ(marker.size(), 5u);
    ContentJson& target = file == "content0" ? level : managers;
    for (const ContentJson& object : marker) target["objects"].push_back(object);
    if (file == "content0") {
      reference["file"] = "content0";
      managers["externalFiles"].push_back({{"path", "content0"}});
    }
  }
  // The asset map's first entry (the one the probe instantiates) names the
  // marker where this case placed it.
  ContentJson* peer = nullptr;
  for (ContentJson& object : managers["objects"])
    if (object["class"] == "NetworkPeerManager") peer = &object;
  ASSERT_NE(peer, nullptr);
  (*peer)["fields"]["assetMap"][0]["object"] = reference;
  std::filesystem::create_directories(data);
  ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));
  ASSERT_TRUE(test::WriteBuiltFile(level, data + "/content0"));
  std::filesystem::copy_file(test::kSampleData + "/assets0", data + "/assets0");
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  const int port = test::FreeUdpPort();
  ASSERT_GT(port, 0);

  const std::string log = root + "/host.log";
  test::RunningPlayer host({copy.Program(), "-no-window", "-log-file", log, "-host-session", std::to_string(port)},
                           test::PlayerEnvironment(root, true), root);
  ASSERT_TRUE(host.WaitForText(log, "Probe: instantiated True")) << test::ReadWholeFile(log);
  ASSERT_TRUE(host.WaitForText(log, "appeared (mine)")) << test::ReadWholeFile(log);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(), 0);
  const std::string text = test::ReadWholeFile(log);
  EXPECT_EQ(test::CountOccurrences(text, "appeared (mine)"), 1u) << text;
  EXPECT_FALSE(test::Contains(text, "owned by another entity")) << text;
  EXPECT_FALSE(test::Contains(text, "had no owner entity")) << text;
}

const PrefabPlace kPlaces[] = {
    {"SharedAssets", ""},
    {"GlobalManagersFile", "globalmanagers"},
    {"LevelFile", "content0"},
};

INSTANTIATE_TEST_SUITE_P(Places, NetworkPrefabPlace, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<PrefabPlace>& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::network_prefab_place_tests
