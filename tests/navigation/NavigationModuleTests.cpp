/*
 * Checks how the navigation module plugs into the engine: which class-table entries it fills and
 * with which hooks, how the feature module list reaches its class and binding callbacks, and how
 * the level settings class makes and destroys the mesh manager. The module list, the binding
 * registrar, the manager and the frame update slot are global state that outlives a single test.
 * Tests that count modules or calls therefore clear that state first, and the one that destroys
 * the manager makes it again.
 */
#include <gtest/gtest.h>

#include "NavObjectTestSupport.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistry.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationModule.h"
#include "navigation/components/NavLinkComponent.h"
#include "navigation/components/NavObstacleComponent.h"
#include "physics/FeatureModules.h"

namespace navigation_module_tests {

using namespace orrery;

namespace {

TEST(NavigationModule, FillsTheEntriesOfItsSixClassesWithTheirHooks) {
  ClassInitTable table;
  RegisterNavigationClasses(table);
  EXPECT_EQ(table.CountNonEmptyEntries(), 6u);
  // These three classes need no start-up or clean-up work, so both hooks must stay null. Class 191
  // is compared with its exact registration function further down.
  for (uint32_t id : {126u, 194u, 191u}) {
    EXPECT_NE(table.GetEntry(id).registration, nullptr) << id;
    EXPECT_EQ(table.GetEntry(id).initHook, nullptr) << id;
    EXPECT_EQ(table.GetEntry(id).cleanupHook, nullptr) << id;
  }
  EXPECT_EQ(table.GetEntry(195).registration, &NavAgentComponent::RegisterClass);
  EXPECT_EQ(table.GetEntry(195).initHook, &NavAgentComponent::InitClass);
  EXPECT_NE(table.GetEntry(195).cleanupHook, nullptr);
  EXPECT_EQ(table.GetEntry(196).initHook, &LevelNavigationMeshSettings::InitClass);
  EXPECT_EQ(table.GetEntry(196).cleanupHook, &LevelNavigationMeshSettings::CleanupClass);
  EXPECT_EQ(table.GetEntry(191).registration, &NavLinkComponent::RegisterClass);
  EXPECT_EQ(table.GetEntry(208).registration, &NavObstacleComponent::RegisterClass);
  EXPECT_EQ(table.GetEntry(208).initHook, &NavObstacleComponent::InitClass);
  EXPECT_NE(table.GetEntry(208).cleanupHook, nullptr);
}

TEST(NavigationModule, TheModuleRegistersItsClassCallback) {
  // The expected count of 1 holds only from an empty list, whatever earlier tests registered.
  ClearFeatureModules();
  RegisterNavigationModule();
  EXPECT_EQ(GetFeatureModuleCount(), 1);
  ClassInitTable table;
  RegisterFeatureModuleClasses(table);
  EXPECT_EQ(table.CountNonEmptyEntries(), 6u);
}

int gRegistrarCalls = 0;
void CountRegistration() { ++gRegistrarCalls; }

// The module's binding callback reaches the binding layer only through the
// registrar installed at start-up: once per registration of the feature
// modules' bindings, and nothing without one.
TEST(NavigationModule, TheBindingCallbackCallsTheInstalledRegistrarOnce) {
  ClearFeatureModules();
  RegisterNavigationModule();
  SetNavigationBindingRegistrar(nullptr);
  // The counter is global, so a repeated run in the same process would otherwise start from the
  // old total.
  gRegistrarCalls = 0;
  RegisterFeatureModuleBindings();
  EXPECT_EQ(gRegistrarCalls, 0);
  // The registrar goes in after the module was registered and still takes effect, so the callback
  // must look it up when it runs.
  SetNavigationBindingRegistrar(&CountRegistration);
  RegisterFeatureModuleBindings();
  EXPECT_EQ(gRegistrarCalls, 1);
  SetNavigationBindingRegistrar(nullptr);
  ClearFeatureModules();
}

TEST(NavigationModule, TheClassesKeepTheirNamesAndParents) {
  nav_test::EnsureNavObjectModel();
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
  // The level settings' start-up hook made the manager and published it.
  EXPECT_NE(GetNavigationMeshManager(), nullptr);
  EXPECT_EQ(GetFrameUpdateHook(), GetNavigationMeshManager());
}

TEST(NavigationModule, TheSettingsClassHooksMakeAndDestroyThePublishedManager) {
  nav_test::EnsureNavObjectModel();
  ASSERT_NE(GetNavigationMeshManager(), nullptr);
  // Both slots must empty together: a frame hook left behind would point at the destroyed manager.
  LevelNavigationMeshSettings::CleanupClass();
  EXPECT_EQ(GetNavigationMeshManager(), nullptr);
  EXPECT_EQ(GetFrameUpdateHook(), nullptr);
  RunFrameUpdateHook();  // an empty slot runs nothing
  LevelNavigationMeshSettings::InitClass();
  // Fatal on failure, because the manager is dereferenced below.
  ASSERT_NE(GetNavigationMeshManager(), nullptr);
  EXPECT_EQ(GetFrameUpdateHook(), GetNavigationMeshManager());
  // Without a crowd the frame step does nothing.
  RunFrameUpdateHook();
  EXPECT_EQ(GetNavigationMeshManager()->GetCrowd(), nullptr);
}

}  // namespace

}  // namespace navigation_module_tests
