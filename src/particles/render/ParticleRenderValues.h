// The values a renderer draws a particle with that are not kept per step:
// colour (start colour tinted by the colour records), size (start size
// scaled by the size records) and the texture-sheet position of the tile
// record, computed for a range of particles at a time when quads are built.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/memory/GrowableArray.h"
#include "particles/ParticleNames.h"

namespace orrery {

class ParticleBuffer;
class ParticleEffectComponent;

// The renderer's arrays. `frames` stays empty until a tile record first asks
// for it and is then made `capacity` long.
struct ParticleRenderValues {
  ParticleRenderValues() = default;
  // Arrays under `label` (a temporary label for values that live for one
  // draw: the thread's frame stack).
  explicit ParticleRenderValues(AllocationLabel label) : colors{label}, sizes{label}, frames{label} {}

  GrowableArray<ColorRGBA32> colors{kLabelParticles};
  GrowableArray<float> sizes{kLabelParticles};
  GrowableArray<float> frames{kLabelParticles};
  uint32_t capacity = 0;

  // Colours and sizes n long (the capacity becomes n); false when storage
  // could not be had.
  bool Reserve(uint32_t n);
  bool HasFrames() const { return !frames.Empty(); }
};

// Fills [first, end) of the arrays (sized by Reserve to at least end): the
// stored colours and sizes, then colour over age and by speed, the red-blue
// exchange when `redBlueExchanged` (a device that takes vertex colours in
// blue-green-red-alpha order), size over age and by speed, then the tile
// positions. A range past the arrays or the buffer does nothing.
void ComputeRenderValues(const ParticleEffectComponent& effect, const ParticleBuffer& buffer,
                         ParticleRenderValues& values, uint32_t first, uint32_t end, bool redBlueExchanged);

// The sheet's columns and rows: 1 and 1 unless the tile record is switched on.
void TileCounts(const ParticleEffectComponent& effect, int32_t& columns, int32_t& rows);

}  // namespace orrery
