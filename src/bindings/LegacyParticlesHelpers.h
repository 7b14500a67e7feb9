// What the rows of the older particle family's bindings call beyond one
// field: the not-negative setters, the emit record and the particle arrays,
// the five animation colours and the texture-sheet rectangles.
#pragma once

#include <cstdint>
#include <vector>

#include "bindings/frame/BindingFrame.h"
#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "core/math/Vector3.h"
#include "particles/legacy/LegacyEmitter.h"

namespace orrery {

class EmitterParticleRenderer;
class LegacyParticleAnimationComponent;

// The record a script emits one particle with: 56 bytes, the rotation in
// degrees and the angular velocity in degrees per second.
struct ScriptEmitRecord {
  Vector3 position;
  Vector3 velocity;
  float size;
  float energy;
  ColorRGBA color;
  float rotation;
  float angularVelocity;
};
static_assert(sizeof(ScriptEmitRecord) == 56, "the script emit record is 56 bytes");

// The animation component keeps exactly this many colours.
inline constexpr int32_t kLegacyColorAnimationCount = 5;

// A negative value stored as 0 (NaN kept as it is).
inline float NotNegative(float value) { return value < 0.0f ? 0.0f : value; }

// A new array of every particle, in the script record.
std::vector<ScriptParticle> LegacyParticlesForScript(const EmitterBase& emitter);
// Replaces the particles (at most kMaxLegacyParticles, checked by the row).
void SetLegacyParticlesForScript(EmitterBase& emitter, const ScriptArrayView<ScriptParticle>& particles);
// Fresh emitter positions, then `count` particles of the emitter's own
// making (capped by the emitter at kMaxLegacyParticles).
void EmitLegacyParticles(EmitterBase& emitter, int32_t count);
// One particle with the record's values, its colour channels into bytes.
void EmitLegacyParticle(EmitterBase& emitter, const ScriptEmitRecord& record);

std::vector<ColorRGBA> LegacyColorAnimation(const LegacyParticleAnimationComponent& animation);
// Exactly five colours, else the engine exception and nothing changed.
void SetLegacyColorAnimation(LegacyParticleAnimationComponent& animation, const ScriptArrayView<ColorRGBA>& colors);

std::vector<Rect> LegacyTileRects(const EmitterParticleRenderer& renderer);
// Replaces the rectangles (at most kMaxEmitterUvTiles, checked by the row).
void SetLegacyTileRects(EmitterParticleRenderer& renderer, const ScriptArrayView<Rect>& rects);

}  // namespace orrery
