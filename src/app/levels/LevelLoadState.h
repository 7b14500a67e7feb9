// What a level load consults of the frame loop's state: the objects that
// scripts asked to keep across level loads, the current level index, and
// the frame loop's steps after a level switch (the level-loaded message to
// every active entity, the random generators reseeded, video textures told).
//
// SEAM (the frame tick's own state): the frame tick will own the kept list
// and the level index and install the hooks; until then the list and the
// index live here and a null hook is skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"

namespace orrery {

class ObjectBase;

// Adds the object's id to the kept-across-loads list (null is ignored).
void KeepAcrossLevelLoads(ObjectBase* object);
std::vector<InstanceId>& GetKeptAcrossLevelLoads();
void ClearKeptAcrossLevelLoads();

int32_t GetCurrentLevelIndex();
void SetCurrentLevelIndex(int32_t index);

struct LevelLoadHooks {
  void (*notifyVideoTexturesLevelChange)() = nullptr;
  void (*sendLevelLoadedMessage)(int32_t levelIndex) = nullptr;
  void (*resetRandomGeneratorStates)() = nullptr;
};
void SetLevelLoadHooks(const LevelLoadHooks& hooks);
const LevelLoadHooks& GetLevelLoadHooks();

}  // namespace orrery
