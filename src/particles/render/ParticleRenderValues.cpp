/*
 * Builds the per-particle colours, sizes and sheet positions that quads are made from. Reserve
 * lengthens the arrays, then ComputeRenderValues copies the buffer's stored values into a range of
 * them and lets the effect's enabled records change the copies, so the simulation's own data is
 * left alone. TileCounts supplies the sheet layout that goes with the positions.
 */
#include "particles/render/ParticleRenderValues.h"

#include <cstring>

#include "particles/ParticleBuffer.h"
#include "particles/ParticleEffectComponent.h"

namespace orrery {

bool ParticleRenderValues::Reserve(uint32_t n) {
  if (!colors.Reserve(n) || !sizes.Reserve(n)) return false;
  colors.Resize(n);
  sizes.Resize(n);
  if (HasFrames()) {
    if (!frames.Reserve(n)) return false;
    // The frames grown here are not computed yet: they read as the first tile.
    const uint32_t before = frames.Size();
    frames.Resize(n);
    for (uint32_t i = before; i < n; ++i) frames[i] = 0.0f;
  }
  capacity = n;
  return true;
}

void ComputeRenderValues(const ParticleEffectComponent& effect, const ParticleBuffer& buffer,
                         ParticleRenderValues& values, uint32_t first, uint32_t end, bool redBlueExchanged) {
  // A range that reaches past an array is refused whole, not cut short: with 64 colours reserved,
  // a request for 0 to 100 writes nothing. The raw copies below have no bounds check of their own.
  if (first >= end || end > buffer.Count() || end > values.colors.Size() || end > values.sizes.Size()) return;
  ColorRGBA32* colors = values.colors.Data();
  float* sizes = values.sizes.Data();
  std::memcpy(colors + first, buffer.color.Data() + first, (end - first) * sizeof(ColorRGBA32));
  std::memcpy(sizes + first, buffer.size.Data() + first, (end - first) * sizeof(float));
  if (effect.lifetimeColor.enabled) effect.lifetimeColor.Apply(buffer, colors, first, end);
  if (effect.speedColor.enabled) effect.speedColor.Apply(buffer, colors, first, end);
  // The exchange waits until both colour records have run, so they work on the stored channel
  // order.
  if (redBlueExchanged)
    for (uint32_t i = first; i < end; ++i) {
      const uint8_t red = colors[i].r;
      colors[i].r = colors[i].b;
      colors[i].b = red;
    }
  if (effect.lifetimeSize.enabled) effect.lifetimeSize.Apply(buffer, sizes, first, end);
  if (effect.speedSize.enabled) effect.speedSize.Apply(buffer, sizes, first, end);
  if (effect.tileAnimation.enabled) {
    if (!values.HasFrames()) {
      if (!values.frames.Reserve(values.capacity)) return;
      // Sized to the capacity, not to end, so later ranges of the same draw find their entries
      // present and zeroed.
      values.frames.Resize(values.capacity);
      for (uint32_t i = 0; i < values.capacity; ++i) values.frames[i] = 0.0f;
    }
    effect.tileAnimation.Apply(buffer, values.frames.Data(), first, end);
  } else if (values.HasFrames()) {
    // Positions left from when the tile record was enabled would otherwise still be drawn.
    for (uint32_t i = first; i < end; ++i) values.frames[i] = 0.0f;
  }
}

void TileCounts(const ParticleEffectComponent& effect, int32_t& columns, int32_t& rows) {
  columns = 1;
  rows = 1;
  if (effect.tileAnimation.enabled) effect.tileAnimation.GetTiles(columns, rows);
}

}  // namespace orrery
