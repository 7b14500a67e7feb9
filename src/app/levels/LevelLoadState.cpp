/*
 * Keeps what level loads share with the frame loop in plain globals without a lock, so they must
 * be used from the main thread only.
 */
#include "app/levels/LevelLoadState.h"

#include "core/objects/ObjectBase.h"

namespace orrery {

namespace {

// Main-thread state.
std::vector<InstanceId> gKeptIds;
int32_t gCurrentLevelIndex = 0;
LevelLoadHooks gHooks;

}  // namespace

// The list holds ids, not pointers, so it can outlive its objects. A repeated call adds a
// duplicate.
void KeepAcrossLevelLoads(ObjectBase* object) {
  if (object != nullptr && object->GetInstanceId() != 0) gKeptIds.push_back(object->GetInstanceId());
}

std::vector<InstanceId>& GetKeptAcrossLevelLoads() { return gKeptIds; }

void ClearKeptAcrossLevelLoads() {
  gKeptIds.clear();
  gKeptIds.shrink_to_fit();
}

int32_t GetCurrentLevelIndex() { return gCurrentLevelIndex; }
void SetCurrentLevelIndex(int32_t index) { gCurrentLevelIndex = index; }

void SetLevelLoadHooks(const LevelLoadHooks& hooks) { gHooks = hooks; }
const LevelLoadHooks& GetLevelLoadHooks() { return gHooks; }

}  // namespace orrery
