/*
 * Resolves levels by name or index against a temporary base folder and checks the file path, level
 * name and build-list index that come back, then checks which object ids a content file yields in
 * each load mode. The fixture's build list has two levels but only the second one's file is on
 * disk, so it serves both hits and misses. The load-mode cases reuse the fixture's folder for a
 * built object-store file. The base folder and the archive path resolver outlive a test, so the
 * code that sets them also resets them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/levels/BuildListManager.h"
#include "app/levels/ContentLoadOperation.h"
#include "app/levels/LevelLoading.h"
#include "app/platform/PlatformFiles.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "core/archive/ArchivePathHook.h"
#include "../settings/SettingsManagersTestSupport.h"

namespace orrery::level_loading_tests {
namespace {

using testing::ReportCapture;
using testing::ScopedManager;

class LevelResolving : public ::testing::Test {
 protected:
  void SetUp() override {
    previousBase_ = GetBaseFolder();
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("orrery-levels-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    SetBaseFolder(folder_.string());
    // An empty file is enough for resolving. "intro.level" is deliberately not created: the
    // missing-file test depends on that.
    FILE* file = std::fopen((folder_ / "castle.level").string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // Names and files are parallel lists: entry 1 is "Castle" in one and "castle.level" in the
    // other.
    buildList_ = std::make_unique<ScopedManager<BuildListManager>>(kManagerSlotBuildList);
    (*buildList_)->levelNames.push_back("Intro");
    (*buildList_)->levelNames.push_back("Castle");
    (*buildList_)->levelFiles.push_back("intro.level");
    (*buildList_)->levelFiles.push_back("castle.level");
  }
  void TearDown() override {
    buildList_.reset();
    SetBaseFolder(previousBase_.View());
    std::error_code error;
    // With an error code the removal reports failure instead of throwing out of the teardown.
    std::filesystem::remove_all(folder_, error);
  }

  std::filesystem::path folder_;
  LabeledString previousBase_;
  std::unique_ptr<ScopedManager<BuildListManager>> buildList_;
  LabeledString filePath_;
  LabeledString levelName_;
  // -7 is neither a build-list index nor the -1 given for a stream, so a value that is still -7
  // shows the resolver wrote nothing.
  int32_t levelIndex_ = -7;
};

TEST_F(LevelResolving, FindsABuildListLevelByNameOrIndex) {
  // An index of -1 asks for a lookup by name, which ignores case: "castle" finds "Castle".
  ASSERT_TRUE(ResolveLevel("castle", -1, filePath_, levelName_, levelIndex_));
  EXPECT_EQ(filePath_, "castle.level");
  // The level's name is also its shared content file's.
  EXPECT_EQ(levelName_, "assets1");
  EXPECT_EQ(levelIndex_, 1);
  // Reset, so that the 1 below must come from the second call and not from the first.
  levelIndex_ = -7;
  ASSERT_TRUE(ResolveLevel("", 1, filePath_, levelName_, levelIndex_));
  EXPECT_EQ(levelIndex_, 1);
}

// A level's shared content file is never another level's own file: the
// build list names its files after the levels' order.
TEST_F(LevelResolving, NoLevelsSharedContentIsAnotherLevelsFile) {
  BuildListManager& buildList = **buildList_;
  buildList.levelNames.clear();
  for (const char* name : {"First", "Second", "Third", "Fourth"}) buildList.levelNames.emplace_back(name);
  buildList.AfterLoad(0);
  std::set<std::string> levelFiles;
  for (int32_t i = 0; i < buildList.GetLevelCount(); ++i) {
    const std::string file = buildList.GetLevelFile(i).CStr();
    levelFiles.insert(file);
    // Each file has to exist, or resolving its level would fail below.
    std::ofstream(folder_ / file).put('x');
  }
  // A set drops duplicates, so four entries mean four distinct file names.
  ASSERT_EQ(levelFiles.size(), 4u);
  for (int32_t i = 0; i < buildList.GetLevelCount(); ++i) {
    ASSERT_TRUE(ResolveLevel("", i, filePath_, levelName_, levelIndex_)) << i;
    EXPECT_EQ(filePath_, buildList.GetLevelFile(i));
    EXPECT_EQ(levelFiles.count(levelName_.CStr()), 0u) << levelName_.CStr();
  }
}

TEST_F(LevelResolving, ReportsALevelWhoseFileIsMissing) {
  ReportCapture capture;
  // Three ways to miss: a listed level without its file, a name not in the list, and an index past
  // its two entries. Each is reported once.
  EXPECT_FALSE(ResolveLevel("Intro", -1, filePath_, levelName_, levelIndex_));
  EXPECT_FALSE(ResolveLevel("Nowhere", -1, filePath_, levelName_, levelIndex_));
  EXPECT_FALSE(ResolveLevel("", 5, filePath_, levelName_, levelIndex_));
  EXPECT_EQ(capture.CountContaining("The level 'Intro' (index 0) cannot be loaded"), 1u);
  EXPECT_EQ(capture.CountContaining("cannot be loaded"), 3u);
  EXPECT_EQ(levelIndex_, -7);
}

TEST_F(LevelResolving, PrefersALevelStreamTheObjectStoreHolds) {
  PlayerObjectStoreManager store(0, 2);
  store.RegisterPath("levels/Castle.level", "castle-stream.assets");
  // The bare name matches the registered "levels/Castle.level", and that path comes back, not the
  // file it maps to. The index is -1 because the build list did not answer.
  ASSERT_TRUE(ResolveLevel("Castle", -1, filePath_, levelName_, levelIndex_));
  EXPECT_EQ(filePath_, "levels/Castle.level");
  EXPECT_EQ(levelName_, "Castle");
  EXPECT_EQ(levelIndex_, -1);
  // By index the build list answers.
  ASSERT_TRUE(ResolveLevel("Castle", 1, filePath_, levelName_, levelIndex_));
  EXPECT_EQ(filePath_, "castle.level");
}

LabeledString InBaseFolder(const LabeledString& path) { return ToAbsolutePath(path.View()); }

struct ContentIdsCase {
  int32_t mode;
  std::vector<int32_t> localIds;
};
// Without this, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ContentIdsCase& c, std::ostream* out) { *out << "load mode " << c.mode; }

class ContentObjectIds : public LevelResolving, public ::testing::WithParamInterface<ContentIdsCase> {};

// Object 1 is a global manager and 5 is marked to be skipped, so no mode lists them. Object 3
// appears only in the two modes that load a level or the first content, while 4, also a manager,
// is expected in the additive modes too.
TEST_P(ContentObjectIds, LoadsGlobalManagersNeverAndLevelManagersOnlyWithALevel) {
  EnsureContentObjectModel();
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(R"({"objects": [
      {"localId": 1, "class": "AppSettingsManager"}, {"localId": 2, "class": "EntityObject"},
      {"localId": 3, "class": "LevelVisibilityManager"}, {"localId": 4, "class": "LightmapSetManager"},
      {"localId": 5, "class": "EntityObject", "skip": true}]})",
                                            ContentBuildOverrides{}, bytes, error))
      << error.CStr();
  FILE* file = std::fopen((folder_ / "scene.assets").string().c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  // The store is asked for the bare name "scene.assets"; the resolver turns it into a path in the
  // fixture's folder.
  SetArchivePathResolver(&InBaseFolder);
  PlayerObjectStoreManager store(0, 2);
  EXPECT_EQ(CollectContentObjectIds("scene.assets", GetParam().mode), GetParam().localIds);
  SetArchivePathResolver(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, ContentObjectIds,
                         ::testing::Values(ContentIdsCase{kContentLoadLevel, {2, 3, 4}},
                                           ContentIdsCase{kContentLoadFirstContent, {2, 3, 4}},
                                           ContentIdsCase{kContentLoadAdditive, {2, 4}},
                                           ContentIdsCase{kContentLoadAdditiveAsync, {2, 4}}),
                         [](const ::testing::TestParamInfo<ContentIdsCase>& info) {
                           // The returned text becomes part of the test's name, where googletest
                           // accepts only letters, digits and underscores.
                           switch (info.param.mode) {
                             case kContentLoadLevel: return std::string("Level");
                             case kContentLoadFirstContent: return std::string("FirstContent");
                             case kContentLoadAdditive: return std::string("Additive");
                             case kContentLoadAdditiveAsync: return std::string("AdditiveAsync");
                             default: return "Mode" + std::to_string(info.param.mode);
                           }
                         });

}  // namespace
}  // namespace orrery::level_loading_tests
