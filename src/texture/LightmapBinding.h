// Binding a renderer's lightmap set before it is drawn: the set's three
// textures on the device's built-in lightmap textures, the renderer's
// scale-offset on the built-in lightmap vector (and, for fixed-function
// passes, the lightmap's texture matrix), and the baked-light keywords that
// pick the program variants: a set bound or none, and whether the level's
// lightmaps are directional.
#pragma once

#include <cstdint>

namespace orrery {

class LightmapSetManager;

// Built-in texture bindings of the set's main, second and third texture,
// and the built-in vector of the scale-offset.
inline constexpr int32_t kBuiltinLightmapTexture0 = 9;
inline constexpr int32_t kBuiltinLightmapTexture1 = 10;
inline constexpr int32_t kBuiltinLightmapTexture2 = 11;
inline constexpr int32_t kBuiltinLightmapScaleOffset = 72;

// The keyword indices: set bound, no set, plain (not directional) and
// directional lightmaps.
struct BakedLightKeywords {
  int32_t on, off, plain, directional;
};
const BakedLightKeywords& GetBakedLightKeywords();

// With an index (as unsigned) below the set count and a set whose main
// texture exists: the keywords of a bound set (directional when the set
// manager's mode is directional), the textures (the built-in transparent
// texture for a missing second or third one), the scale-offset and, with
// setTextureMatrix, the lightmap texture matrix (scale x, y in elements 0
// and 5, offset in 12 and 13); true. A scale-offset with a value that is
// not a finite number is bound as (1, 1, 0, 0). Otherwise the no-set and plain
// keywords, nothing else changed; false. A null manager has no sets.
bool BindLightmapForRenderer(const LightmapSetManager* sets, int32_t index, const float scaleOffset[4],
                             bool setTextureMatrix);

}  // namespace orrery
