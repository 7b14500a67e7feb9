#include <gtest/gtest.h>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistry.h"
#include "navigation/NavigationModule.h"
#include "physics/FeatureModules.h"

namespace navigation_module_tests {

using namespace orrery;

namespace {

TEST(NavigationModule, AddsTheEntriesOfItsSixClasses) {
  const uint32_t before = GetClassInitTable().CountNonEmptyEntries();
  ClearFeatureModules();
  RegisterNavigationModule();
  EXPECT_EQ(GetFeatureModuleCount(), 1);
  RegisterFeatureModuleClasses(GetClassInitTable());
  const ClassInitTable& table = GetClassInitTable();
  EXPECT_EQ(table.CountNonEmptyEntries(), before + 6);
  for (uint32_t id : {126u, 194u, 191u}) {
    EXPECT_NE(table.GetEntry(id).registration, nullptr) << id;
    EXPECT_EQ(table.GetEntry(id).initHook, nullptr) << id;
  }
  for (uint32_t id : {195u, 196u, 208u}) {
    EXPECT_NE(table.GetEntry(id).initHook, nullptr) << id;
    EXPECT_NE(table.GetEntry(id).cleanupHook, nullptr) << id;
  }

  table.RunRegistrations();
  struct Case {
    int32_t id;
    const char* name;
    int32_t parent;
  };
  const Case cases[] = {{126, "NavAreaTableManager", 6},    {194, "NavigationMeshDataAsset", 130},
                        {195, "NavAgentComponent", 8},       {196, "LevelNavigationMeshSettings", 3},
                        {191, "NavLinkComponent", 2},        {208, "NavObstacleComponent", 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetClassNameById(c.id), c.name);
    EXPECT_EQ(GetParentClassId(c.id), c.parent);
  }
  EXPECT_EQ(GetParentClassId(8), 2);  // parents registered on the way
  EXPECT_NE(FindClassInfo(0), nullptr);
}

}  // namespace

}  // namespace navigation_module_tests
