#include "core/objects/ManagerTable.h"

#include "core/objects/ClassRegistry.h"
#include "core/objects/ManagerBase.h"

namespace orrery {

namespace manager_table_detail {
// Static storage: every pointer and expected id starts out 0.
ManagerTable gManagerTable{};
}  // namespace manager_table_detail

using manager_table_detail::gManagerTable;

namespace {

// The registered names of the slots' classes (the class list registers the
// classes under these names).
constexpr const char* kSlotClassNames[kManagerSlotCount] = {
    "AppSettingsManager",    "InputAxisManager",      "NameListManager",    "SoundSystemManager",
    "ShaderNameRegistry",    "ScriptManager",         "CameraRegistry",     "FrameTimeManager",
    "ClipPlayerRegistry",    "TimerScheduler",        "PhysicsWorld",       "BuildListManager",
    "PendingCallManager",    "QualityLevelManager",   "BundleManager",      "NetworkPeerManager",
    "NetworkServiceManager", "NavAreaTableManager",   "LevelVisibilityManager", "LevelRenderEnvironment",
    "LevelGlowManager",      "LightmapSetManager",    "LevelNavigationMeshSettings",
};

}  // namespace

void ManagerTable::Initialize() {
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot) expectedClassIds[slot] = -1;
  for (int32_t slot = 0; slot < kManagerSlotCount; ++slot)
    expectedClassIds[slot] = FindClassIdByCString(kSlotClassNames[slot]);
}

const char* GetManagerSlotClassName(int32_t slot) {
  return slot >= 0 && slot < kManagerSlotCount ? kSlotClassNames[slot] : "";
}

void InitManagerTable() { gManagerTable.Initialize(); }
ManagerTable& GetManagerTable() { return gManagerTable; }

void SetManagerByIndex(int32_t slot, ManagerBase* manager) {
  if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kManagerSlotCount)) return;
  gManagerTable.managers[slot] = manager;
  // A placeholder answers its class's id but is a bare base object: the
  // exact-class lookups (which cast to the real class) must never hand it out.
  int32_t classId = manager != nullptr ? manager->GetClassId() : 0;
  if (const ClassInfo* info = manager != nullptr ? FindClassInfo(classId) : nullptr; info != nullptr && info->isPlaceholder)
    classId = -1;
  gManagerTable.storedClassIds[slot] = classId;
}

void ClearManagerFromTable(const ManagerBase* manager) {
  if (manager == nullptr) return;
  for (ManagerBase*& entry : gManagerTable.managers)
    if (entry == manager) {
      gManagerTable.storedClassIds[&entry - gManagerTable.managers] = 0;
      entry = nullptr;
    }
}

}  // namespace orrery
