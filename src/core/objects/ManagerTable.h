// The one place where the program finds its managers: 23 numbered slots.
// Slots 0-17 hold the global managers (loaded once at start-up), slots
// 18-22 the per-level managers (replaced with every level). Each slot is
// tied to one manager class by that class's registered name. The table holds
// plain pointers and owns nothing; a manager that is destroyed takes itself
// out of every slot that holds it (ManagerBase's destructor).
//
// The table has no lock: it is written during start-up, during the main
// thread's integration of loaded content and during shutdown.
#pragma once

#include <cstdint>

namespace orrery {

class ManagerBase;

inline constexpr int32_t kManagerSlotCount = 23;
inline constexpr int32_t kGlobalManagerSlotCount = 18;

enum ManagerSlot : int32_t {
  kManagerSlotAppSettings = 0,
  kManagerSlotInputAxes = 1,
  kManagerSlotNameLists = 2,
  kManagerSlotSoundSystem = 3,
  kManagerSlotShaderNames = 4,
  kManagerSlotScripts = 5,
  kManagerSlotCameras = 6,
  kManagerSlotFrameTime = 7,
  kManagerSlotClipPlayers = 8,
  kManagerSlotTimers = 9,
  kManagerSlotPhysics = 10,
  kManagerSlotBuildList = 11,
  kManagerSlotPendingCalls = 12,
  kManagerSlotQualityLevels = 13,
  kManagerSlotBundles = 14,
  kManagerSlotNetworkPeers = 15,
  kManagerSlotNetworkServices = 16,
  kManagerSlotNavAreas = 17,
  kManagerSlotLevelVisibility = 18,
  kManagerSlotRenderEnvironment = 19,
  kManagerSlotGlow = 20,
  kManagerSlotLightmaps = 21,
  kManagerSlotNavMeshSettings = 22,
};

struct ManagerTable {
  ManagerBase* managers[kManagerSlotCount];
  // The class a manager in the slot must derive from; -1 when the slot's
  // class name is not registered (the slot then stays empty).
  int32_t expectedClassIds[kManagerSlotCount];
  // The exact class of the manager in each slot, recorded when it is set, so
  // that the per-frame lookups check a class without a virtual call.
  int32_t storedClassIds[kManagerSlotCount];

  // Sets every expected id to -1, then looks up each slot's class name.
  // Does not touch the managers.
  void Initialize();
};

// The registered class name that a slot is tied to.
const char* GetManagerSlotClassName(int32_t slot);

void InitManagerTable();
ManagerTable& GetManagerTable();

namespace manager_table_detail {
extern ManagerTable gManagerTable;
}  // namespace manager_table_detail

// The slot's manager, null when empty (and for a slot outside 0-22). Inline:
// behaviours reach the frame time manager through it many times a frame.
inline ManagerBase* GetManagerByIndex(int32_t slot) {
  return static_cast<uint32_t>(slot) < static_cast<uint32_t>(kManagerSlotCount)
             ? manager_table_detail::gManagerTable.managers[slot]
             : nullptr;
}
// The slot's manager when it is exactly of class `classId`, else null.
inline ManagerBase* GetManagerByIndexOfExactClass(int32_t slot, int32_t classId) {
  if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(kManagerSlotCount)) return nullptr;
  const ManagerTable& table = manager_table_detail::gManagerTable;
  return table.managers[slot] != nullptr && table.storedClassIds[slot] == classId ? table.managers[slot] : nullptr;
}
// Stores the pointer (null clears the slot). Slots outside 0-22 are ignored.
void SetManagerByIndex(int32_t slot, ManagerBase* manager);
// The same lookup, for calls of the manager's virtual operations.
inline ManagerBase* GetManagerInterface(int32_t slot) { return GetManagerByIndex(slot); }
// Clears every slot that holds the manager.
void ClearManagerFromTable(const ManagerBase* manager);

}  // namespace orrery
