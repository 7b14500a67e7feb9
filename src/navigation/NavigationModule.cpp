#include "navigation/NavigationModule.h"

#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/PlaceholderClass.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/components/NavAgentComponent.h"

namespace orrery {

namespace {

// The link and obstacle components come with their own runtime later;
// until then their classes stand in as placeholders.
void RegisterNavLinkComponent() {
  RegisterPlaceholderClass(MakePlaceholderInfo<191, ComponentBase, false>(2, "NavLinkComponent"));
}
void RegisterNavObstacleComponent() {
  RegisterPlaceholderClass(MakePlaceholderInfo<208, BehaviourBase, false>(8, "NavObstacleComponent"));
}
void NoHook() {}

// SEAM (navigation script bindings): the module's binding tables and
// native methods come with the bindings of agents, obstacles and links; no
// table is registered until then.
void RegisterNavigationBindings() {}

}  // namespace

void RegisterNavigationClasses(ClassInitTable& table) {
  table.Add(NavAreaTableManager::kClassId, &NavAreaTableManager::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(NavigationMeshDataAsset::kClassId, &NavigationMeshDataAsset::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(NavAgentComponent::kClassId, &NavAgentComponent::RegisterClass, &NavAgentComponent::InitClass, nullptr,
            &NoHook);
  table.Add(LevelNavigationMeshSettings::kClassId, &LevelNavigationMeshSettings::RegisterClass,
            &LevelNavigationMeshSettings::InitClass, nullptr, &LevelNavigationMeshSettings::CleanupClass);
  table.Add(191, &RegisterNavLinkComponent, nullptr, nullptr, nullptr);
  table.Add(208, &RegisterNavObstacleComponent, &NoHook, nullptr, &NoHook);
}

void RegisterNavigationModule() { RegisterFeatureModule(&RegisterNavigationClasses, &RegisterNavigationBindings); }

}  // namespace orrery
