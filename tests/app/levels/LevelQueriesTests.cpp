/*
 * Puts the level queries through three states: before the test sets anything up, with a build list
 * in its manager slot, and with an object store that has one level path registered.
 */
#include <gtest/gtest.h>

#include "app/levels/BuildListManager.h"
#include "app/levels/LevelLoadState.h"
#include "app/levels/LevelQueries.h"
#include "app/settings/SettingsManagersTestSupport.h"
#include "core/objects/ManagerTable.h"
#include "objectstore/PlayerObjectStoreManager.h"

namespace level_queries_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

TEST(LevelQueries, AnswerFromTheBuildListAndTheObjectStore) {
  EXPECT_EQ(GetLevelCount(), 0);
  EXPECT_EQ(GetCurrentLevelName(), "");
  EXPECT_FALSE(IsLevelInObjectStore("Castle"));
  {
    ScopedManager<BuildListManager> buildList(kManagerSlotBuildList);
    buildList->levelNames.push_back("Assets/Intro.level");
    buildList->levelNames.push_back("Assets/Castle.level");
    // The current index outlives the scoped build list, so it is put back before the block ends.
    const int32_t previous = GetCurrentLevelIndex();
    SetCurrentLevelIndex(1);
    EXPECT_EQ(GetLevelCount(), 2);
    // Index 1 is "Assets/Castle.level"; the name comes back without folder and extension.
    EXPECT_EQ(GetCurrentLevelName(), "Castle");
    SetCurrentLevelIndex(previous);
  }
  PlayerObjectStoreManager store(0, 2);
  store.RegisterPath("levels/Castle.level", "castle-stream.assets");
  EXPECT_TRUE(IsLevelInObjectStore("Castle"));
  EXPECT_FALSE(IsLevelInObjectStore("Intro"));
  EXPECT_FALSE(IsLevelInObjectStore(nullptr));
}

}  // namespace

}  // namespace level_queries_tests
