// Making a finished content load live on the main thread, by load mode, and
// clearing a level before the next one.
//
// - First content (mode 2): the current per-level managers go, the queued
//   objects are registered, the manager table is rebound (missing managers
//   made with defaults), the global-managers file is closed, the rest wakes.
// - Level (mode 0): DestroySceneObjects before the load; afterwards the same
//   as the first content, then unused objects are unloaded and the
//   per-level caches are reset (PostLevelLoadCleanup).
// - Additive (modes 1 and 5): registered and woken without rebinding; the
//   loaded lightmap set is merged into the current one.
//
// Objects carrying the keep-on-level-load flag (object flag 4) survive a
// level change together with everything below them.
#pragma once

#include <cstdint>

#include "core/objects/MessageIdentifier.h"
#include "core/text/LabeledString.h"

namespace orrery {

class LoadedObjectQueue;

// The object flag that keeps an object (and its hierarchy) across levels.
inline constexpr uint32_t kKeepOnLevelLoadFlag = 4;
// Manager slot of the physics world and of the lightmap sets; the classes
// of lightmap set managers, renderers and script assets.
inline constexpr int32_t kLightmapSetManagerClassId = 157;
inline constexpr int32_t kRendererBaseClassId = 25;
inline constexpr int32_t kScriptAssetClassId = 115;
// Lightmap indices that mean "no lightmap".
inline constexpr int32_t kNoLightmapIndex = 255;
inline constexpr int32_t kRealtimeLightmapIndex = 254;
// The built-in script whose behaviours are told how far the lightmap
// indices of an additive load moved: the script-side terrain, whose
// engine-library class has the same name.
inline constexpr const char* kLightmapAwareScriptName = "TerrainDriver";
// Sent to those behaviours with the offset (integer argument).
extern MessageIdentifier kLightmapIndicesOffsetMessage;

void IntegrateFirstContent(LoadedObjectQueue& queue);
void IntegrateLevelContent(const LabeledString& path, LoadedObjectQueue& queue);
void IntegrateAdditiveContent(const LabeledString& path, LoadedObjectQueue& queue);
// After a level's objects are awake: unused objects, caches, physics,
// scheduled calls of stage 16, quality level.
void PostLevelLoadCleanup();
// Before a level load: cull results cleared; entities not from a file and
// not kept destroyed (roots first); per-level managers destroyed; physics
// told of the level change.
void DestroySceneObjects();

// The additive load's lightmap set (the first one in group 0): its entries
// are appended to the current set (renderer indices moved past the current
// ones first); the loaded set is destroyed in every case.
void MergeAdditiveLightmaps(LoadedObjectQueue& queue);
// Moves the lightmap index of every loaded renderer by the current set's
// entry count, and tells the behaviours of the built-in lightmap-aware
// script by how much.
void OffsetLightmapIndices(LoadedObjectQueue& queue);

}  // namespace orrery
