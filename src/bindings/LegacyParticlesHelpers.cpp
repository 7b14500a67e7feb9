/*
 * Converts between the arrays and records scripts pass and the forms that emitters, the colour
 * animation and the particle renderer take. Getters build a new vector on each call, so changing a
 * result does not touch the component until it is handed to the matching setter. Only the colour
 * setter checks its element count here.
 */
#include "bindings/LegacyParticlesHelpers.h"

#include "core/objects/ColorConversion.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "particles/legacy/LegacyParticleAnimation.h"
#include "script/ScriptExceptions.h"

namespace orrery {

std::vector<ScriptParticle> LegacyParticlesForScript(const EmitterBase& emitter) {
  std::vector<ScriptParticle> out(static_cast<size_t>(emitter.GetParticleCount()));
  // An empty vector may have a null data(), so no particles means no call.
  if (!out.empty()) (void)emitter.GetParticles(out.data(), 0, static_cast<int32_t>(out.size()));
  return out;
}

void SetLegacyParticlesForScript(EmitterBase& emitter, const ScriptArrayView<ScriptParticle>& particles) {
  emitter.SetParticles(particles.data, particles.count);
}

void EmitLegacyParticles(EmitterBase& emitter, int32_t count) {
  // The reset has to come before Emit, or the new particles would be made from the old positions.
  emitter.ResetPositions();
  emitter.Emit(static_cast<uint32_t>(count), 0.0f);
}

void EmitLegacyParticle(EmitterBase& emitter, const ScriptEmitRecord& record) {
  emitter.EmitParticle(record.position, record.velocity, record.size, record.energy,
                       ColorRGBA32FromColorRGBA(record.color), record.rotation, record.angularVelocity);
}

std::vector<ColorRGBA> LegacyColorAnimation(const LegacyParticleAnimationComponent& animation) {
  float colors[kLegacyColorAnimationCount][4];
  animation.GetColorAnimation(colors);
  std::vector<ColorRGBA> out;
  for (const auto& c : colors) out.push_back(ColorRGBA(c[0], c[1], c[2], c[3]));
  return out;
}

void SetLegacyColorAnimation(LegacyParticleAnimationComponent& animation, const ScriptArrayView<ColorRGBA>& colors) {
  // The loop below reads exactly five elements, so a shorter array has to be refused before it
  // would be read past its end.
  if (colors.count != kLegacyColorAnimationCount) {
    RaiseEngineScriptException("The colour animation takes exactly %d colours, not %d", kLegacyColorAnimationCount,
                               colors.count);
    return;
  }
  float values[kLegacyColorAnimationCount][4];
  for (int32_t i = 0; i < kLegacyColorAnimationCount; ++i) {
    values[i][0] = colors[i].r;
    values[i][1] = colors[i].g;
    values[i][2] = colors[i].b;
    values[i][3] = colors[i].a;
  }
  animation.SetColorAnimation(values);
}

std::vector<Rect> LegacyTileRects(const EmitterParticleRenderer& renderer) {
  std::vector<Rect> out;
  for (const UvRect& r : renderer.GetUvRects()) out.push_back(Rect(r.u, r.v, r.width, r.height));
  return out;
}

void SetLegacyTileRects(EmitterParticleRenderer& renderer, const ScriptArrayView<Rect>& rects) {
  std::vector<UvRect> copy;
  copy.reserve(rects.size());
  // The script's x and y become u and v unscaled; width and height carry over as they are.
  for (const Rect& r : rects) copy.push_back(UvRect{r.x, r.y, r.width, r.height});
  renderer.SetUvRects(copy.data(), static_cast<int64_t>(copy.size()));
}

}  // namespace orrery
