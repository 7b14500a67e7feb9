#include "ContentToolStartup.h"

#include "app/wiring/PlayerClassEntries.h"
#include "core/objects/ClassList.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/NameLists.h"
#include "core/threads/ThreadIds.h"
#include "core/archive/NamedFieldReader.h"
#include "navigation/NavigationModule.h"
#include "objectstore/content/BundleAsset.h"
#include "physics/FeatureModules.h"
#include "bindings/StoredRecordsHelpers.h"

namespace orrery {

void EnsureContentObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  if (GetClassRegistry().GetRegisteredClassCount() == 0) {
    SetMainThreadId(GetCurrentThreadId());
    InstallPlayerClassEntrySources();
    // The bundle classes are the object store's own (the player adds them
    // with its scene services).
    AddClassEntrySource(&GetBundleClassEntry);
    // The feature modules' classes (navigation) as the player adds them.
    InstallFeatureModuleRunner();
    SetDefaultFeatureModuleRegistrar(&RegisterNavigationModule);
    RegisterAllClasses();
    BuildObjectModelTables();
    RunClassInitHooks();
  }
  if (!HasInstanceIdMap()) CreateInstanceIdMap();
  NamedFieldReader::RegisterPrimitiveConverters();
  // Script fields of curves, gradients and styles name their records'
  // stored types.
  InstallStoredRecordOps();
}

}  // namespace orrery
