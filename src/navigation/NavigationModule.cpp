/*
 * Ties the navigation classes and their script bindings into the program as one feature module.
 * RegisterNavigationModule hands over two callbacks: one fills the class table, the other runs
 * whatever registrar was stored beforehand.
 */
#include "navigation/NavigationModule.h"

#include "core/objects/ClassInitTable.h"
#include "navigation/LevelNavigationMeshSettings.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationMeshDataAsset.h"
#include "navigation/components/NavAgentComponent.h"
#include "navigation/components/NavLinkComponent.h"
#include "navigation/components/NavObstacleComponent.h"

namespace orrery {

namespace {

// Stands in the clean-up position for classes that have a start-up hook but nothing to undo at
// shutdown.
void NoHook() {}

NavigationBindingRegistrar gBindingRegistrar = nullptr;

// The generated tables live in the binding layer above this module: they
// are reached through the registrar it installs. Without one (a program
// with no scripts) nothing is registered.
void RegisterNavigationBindings() {
  if (gBindingRegistrar != nullptr) gBindingRegistrar();
}

}  // namespace

void RegisterNavigationClasses(ClassInitTable& table) {
  // After the class id come the registration function, the start-up hook, a position left null
  // throughout, and the clean-up hook.
  table.Add(NavAreaTableManager::kClassId, &NavAreaTableManager::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(NavigationMeshDataAsset::kClassId, &NavigationMeshDataAsset::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(NavAgentComponent::kClassId, &NavAgentComponent::RegisterClass, &NavAgentComponent::InitClass, nullptr,
            &NoHook);
  table.Add(LevelNavigationMeshSettings::kClassId, &LevelNavigationMeshSettings::RegisterClass,
            &LevelNavigationMeshSettings::InitClass, nullptr, &LevelNavigationMeshSettings::CleanupClass);
  table.Add(NavLinkComponent::kClassId, &NavLinkComponent::RegisterClass, nullptr, nullptr, nullptr);
  table.Add(NavObstacleComponent::kClassId, &NavObstacleComponent::RegisterClass, &NavObstacleComponent::InitClass,
            nullptr, &NoHook);
}

// Only the pointer is kept, so it must be set before the binding callback runs; a later call
// replaces it and null removes it.
void SetNavigationBindingRegistrar(NavigationBindingRegistrar registrar) { gBindingRegistrar = registrar; }

void RegisterNavigationModule() { RegisterFeatureModule(&RegisterNavigationClasses, &RegisterNavigationBindings); }

}  // namespace orrery
