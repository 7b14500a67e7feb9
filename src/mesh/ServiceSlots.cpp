/*
 * Backs both service slots with plain file-local pointers that start null, so readers must handle
 * an empty slot.
 */
#include "mesh/ServiceSlots.h"

namespace orrery {

namespace {

FrameUpdateHook* gFrameUpdateHook = nullptr;
TerrainHeightQuery* gTerrainHeightQuery = nullptr;

}  // namespace

FrameUpdateHook* GetFrameUpdateHook() { return gFrameUpdateHook; }

void SetFrameUpdateHook(FrameUpdateHook* hook) { gFrameUpdateHook = hook; }

TerrainHeightQuery* GetTerrainHeightQuery() { return gTerrainHeightQuery; }

TerrainHeightQuery* SetTerrainHeightQuery(TerrainHeightQuery* query) {
  gTerrainHeightQuery = query;
  return query;
}

void RunFrameUpdateHook() {
  // Reads the slot once, so the null test and the call see the same pointer.
  if (FrameUpdateHook* hook = gFrameUpdateHook) hook->OnFrame();
}

}  // namespace orrery
