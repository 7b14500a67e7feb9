// What the rows of the particle bindings call beyond one native operation:
// the wait for the frame's particle jobs that every entry of an effect does
// first, and the particle arrays in and out.
#pragma once

#include <cstdint>

#include "bindings/frame/BindingFrame.h"
#include "particles/ParticleBuffer.h"

namespace orrery {

class ParticleEffectComponent;

// Applies the frame's pending particle results, so that the script sees
// and changes the effect as the frame left it; the effect.
ParticleEffectComponent& SyncedEffect(ParticleEffectComponent* effect);

// The records the set-particles entry takes: the array's length, cut to
// `count` when that is 0 or more and not above the length.
int32_t ScriptParticleCount(const ScriptArrayView<ParticleAttributeRecord>& particles, int32_t count);
// Replaces the effect's particles (the count checked against the
// per-effect cap by the row).
void SetParticlesForScript(ParticleEffectComponent& effect, const ScriptArrayView<ParticleAttributeRecord>& particles,
                           int32_t count);
// Whether every float of the record is a finite number (positions,
// velocities, the axis, angles, size, lifetimes, carries).
bool IsFiniteParticle(const ParticleAttributeRecord& particle);
// The same for the records the set-particles entry takes.
bool AreFiniteParticles(const ScriptArrayView<ParticleAttributeRecord>& particles, int32_t count);
// The playback time a script sets, brought into the cycle [0, cycle length].
void SetTimeForScript(ParticleEffectComponent& effect, float seconds);
// The playback speed a script sets, into [0, kMaxPlaybackSpeed].
void SetSpeedForScript(ParticleEffectComponent& effect, float factor);
// The start delay a script sets, into [0, kMaxStartDelay].
void SetStartDelayForScript(ParticleEffectComponent& effect, float seconds);
// Copies min(array length, particle count) particles out; that number.
int32_t GetParticlesForScript(ParticleEffectComponent& effect, const ScriptArraySpan<ParticleAttributeRecord>& out);

}  // namespace orrery
