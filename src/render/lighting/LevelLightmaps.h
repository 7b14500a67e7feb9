// What the render loop reads of the loaded level's lightmap sets: the
// number of sets, the device texture ids of one set (its first id non-zero
// marks a renderer that selects it as lightmapped), the level's lightmaps
// mode, whether the forward path's lightmap option is active, and the
// level's light-probe set. The lightmap-set manager lives above the render
// loop (it resolves textures); it installs these at start-up. Without them
// the level has no lightmaps and no probes of its own.
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"

namespace orrery {

// The lightmaps mode of dual lightmaps (the forward and deferred paths use
// no probes with it).
inline constexpr int32_t kLevelLightmapsDual = 1;

struct LevelLightmapServices {
  int32_t (*setCount)() = nullptr;
  // Three device texture ids, or null when the index is past the sets.
  const uint32_t* (*textureIds)(int32_t index) = nullptr;
  int32_t (*lightmapsMode)() = nullptr;
  bool (*forwardPathOptionActive)() = nullptr;
  InstanceId (*lightProbes)() = nullptr;
  // Binds the set of a lightmap index for the next draws: the set's
  // textures, the scale-offset and the baked-light keywords (see
  // ApplyLightmapSet). True when a set was bound.
  bool (*bindLightmap)(int32_t index, const float scaleOffset[4], bool setTextureMatrix) = nullptr;
};

void SetLevelLightmapServices(const LevelLightmapServices& services);
const LevelLightmapServices& GetLevelLightmapServices();

// The readers the render paths use; each answers "none" without services.
int32_t LevelLightmapSetCount();
// True when the index selects a set whose first texture exists.
bool LevelLightmapSetIsUsable(int32_t index);
// The loaded level's lightmaps mode; 0 (single) while no level has sets.
int32_t LevelLightmapsMode();
// Dual lightmaps on the forward path: mode 1 with the forward option.
bool LevelForwardLightmapOptionActive();

// Whether the vertex-lit passes of lightmapped objects are the three-unit
// ones: the device combines at least three texture units and reads
// alpha-scaled colour textures itself (the capability that lets their
// upload skip the decoding). Such devices draw the three-unit lightmap
// passes and skip the two-unit ones; other devices the reverse.
bool ThreeUnitLightmapsAvailable();

// What every render path does before it draws an object: the object's
// lightmap set (index 0..253 of the loaded level's sets) with its textures,
// its scale-offset (x, y scale, z, w offset of the second UV set) and the
// keywords that select the baked-light program variants; with
// setTextureMatrix the lightmap's texture matrix too (fixed-function
// passes read it). An index past the sets, or a set without its first
// texture, selects the no-lightmap keywords instead and returns false.
// Without a lightmap-set manager installed nothing is bound: false.
bool ApplyLightmapSet(int32_t index, const float scaleOffset[4], bool setTextureMatrix);

// What every render path does after its last draw: the no-lightmap
// keywords, so that a surface drawn outside the render paths next (an
// immediate draw of a script, an image effect) does not pick the baked-light
// variant and the lightmap of the last object drawn. Binds no texture.
void ClearLightmapSet();

}  // namespace orrery
