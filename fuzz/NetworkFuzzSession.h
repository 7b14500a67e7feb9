// What the session fuzz targets share: the object model started with the
// networking subsystem's classes (no content tool, no player), and peer
// managers made through it.
#pragma once

#include <cstdio>

#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery::fuzz {

inline void StartSessionObjectModel() {
  std::freopen("/dev/null", "w", stdout);
  SetMainThreadId(GetCurrentThreadId());
  InstallNetworkClassEntries();
  RegisterAllClasses();
  BuildObjectModelTables();
  RunClassInitHooks();
  RunClassPostDeviceHooks();
  BuildMessageDispatchTable();
}

}  // namespace orrery::fuzz
