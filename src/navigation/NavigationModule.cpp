#include "navigation/NavigationModule.h"

#include "core/objects/BehaviourBase.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/PlaceholderClass.h"

namespace orrery {

namespace {

// (id, parent id, name, nearest built base, abstract)
#define ORRERY_NAVIGATION_CLASSES(X)                                  \
  X(126, 6, NavAreaTableManager, GlobalManagerBase, false)            \
  X(194, 130, NavigationMeshDataAsset, NamedAssetBase, false)         \
  X(195, 8, NavAgentComponent, BehaviourBase, false)                  \
  X(196, 3, LevelNavigationMeshSettings, LevelManagerBase, false)     \
  X(191, 2, NavLinkComponent, ComponentBase, false)                   \
  X(208, 8, NavObstacleComponent, BehaviourBase, false)

#define ORRERY_NAVIGATION_REGISTRATION(id, parent, Name, Base, abstract) \
  void Register##Name() { RegisterPlaceholderClass(MakePlaceholderInfo<id, Base, abstract>(parent, #Name)); }
ORRERY_NAVIGATION_CLASSES(ORRERY_NAVIGATION_REGISTRATION)
#undef ORRERY_NAVIGATION_REGISTRATION

// The navigation classes' set-up and clean-up belong to the navigation
// runtime, which does not exist yet.
void NoHook() {}

void AddNavigationClassEntries(ClassInitTable& table) {
  table.Add(126, &RegisterNavAreaTableManager, nullptr, nullptr, nullptr);
  table.Add(194, &RegisterNavigationMeshDataAsset, nullptr, nullptr, nullptr);
  table.Add(195, &RegisterNavAgentComponent, &NoHook, nullptr, &NoHook);
  table.Add(196, &RegisterLevelNavigationMeshSettings, &NoHook, nullptr, &NoHook);
  table.Add(191, &RegisterNavLinkComponent, nullptr, nullptr, nullptr);
  table.Add(208, &RegisterNavObstacleComponent, &NoHook, nullptr, &NoHook);
}

void RegisterNavigationScriptBindings() {}

}  // namespace

void RegisterNavigationModule() {
  RegisterFeatureModule(&AddNavigationClassEntries, &RegisterNavigationScriptBindings);
}

}  // namespace orrery
