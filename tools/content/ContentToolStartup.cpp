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

namespace orrery {

void EnsureContentObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  if (GetClassRegistry().GetRegisteredClassCount() == 0) {
    SetMainThreadId(GetCurrentThreadId());
    InstallPlayerClassEntrySources();
    RegisterAllClasses();
    BuildObjectModelTables();
    RunClassInitHooks();
  }
  if (!HasInstanceIdMap()) CreateInstanceIdMap();
  NamedFieldReader::RegisterPrimitiveConverters();
}

}  // namespace orrery
