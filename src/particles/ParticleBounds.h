// The bounds of an effect's particles, in the space they live in, kept in
// the runtime state after every step. A closed-form usable effect gets
// conservative bounds from its settings alone (the same every frame); the
// others get the box of their positions. Both are widened by the largest
// particle's half-extent.
#pragma once

namespace orrery {

class ParticleBuffer;
class ParticleEffectComponent;
struct EffectRuntimeState;

// Turns a particle size into the half-extent the bounds are widened by: half
// the diagonal of a square particle of that size, so that a particle turned
// any way stays inside.
inline constexpr float kSizeToHalfExtent = 0.70710678f;

// The settings bounds' fall is lengthened by this factor: the oldest
// particle reaches the formula's depth, and the steps' float sums can put
// it a few units of the last place below.
inline constexpr float kFallRoundingSlack = 1.00001f;

// Recomputes state.bounds: the zero box for an empty buffer.
void ComputeBounds(const ParticleEffectComponent& effect, const ParticleBuffer& buffer, EffectRuntimeState& state);
// Closed-form usable and not drawn stretched (an effect without a render
// component is not stretched).
bool UsesSettingsBounds(const ParticleEffectComponent& effect);

}  // namespace orrery
