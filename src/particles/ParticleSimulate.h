// Simulating an effect over any time at once: the script's Simulate, the
// prewarm of a looping effect that restarts, and the catch-up of a parked
// effect. An effect that passes the closed-form test is run without
// particles: each emission step is recorded as a batch, and at the end
// every living particle is rebuilt from its batch, its age and the motion
// formulas; the others are stepped particle by particle in fixed steps.
//
// Both kinds of run are bounded: a restarting run lasts at most the longest
// lifetime chain plus one fixed step, its emission phase walk covers at
// most one cycle (ending at the same cycle phase), and a run that does not
// restart drops, past the longest lifetime chain plus one cycle, what would
// have died and advances the clock arithmetically. No run takes more than
// kMaxSimulationSteps fixed steps.
#pragma once

#include <cstdint>

namespace orrery {

class ParticleBuffer;
class ParticleEffectComponent;

// The phase walk's epsilon.
inline constexpr float kSimulationPhaseEpsilon = 1e-4f;
// A simulated time is lengthened by this share of a step, so that a time
// of whole steps (0.5 s of 0.02 s steps) is not a step short by rounding.
inline constexpr float kSimulationStepRounding = 1e-3f;
// The most fixed steps one simulation runs (and the most the phase walk
// takes).
inline constexpr int32_t kMaxSimulationSteps = 65536;
// Simulate takes at most this many seconds (a billion: past the longest
// lifetime chain and a cycle a run only advances the clock, and in double
// precision the cycle's phase stays exact this far); more is this.
inline constexpr float kMaxSimulatedSeconds = 1e9f;
// The most effects the lifetime-chain walk visits.
inline constexpr int32_t kMaxLifetimeChainEffects = 65536;

// Where a restarting simulation to time t starts (the clock and the
// emission carry are set) and how long it runs; false when nothing is alive
// at t (a non-looping effect past its cycle and longest lifetime).
bool SimulationWindow(ParticleEffectComponent& effect, float& length, float t);
// Inside the frame pass's flags cleared: prepare, step `length` in fixed
// steps (closed form: batches and one rebuild), apply.
void SimulateSync(ParticleEffectComponent& effect, float length, bool fixedStep, bool closedForm);
// The closed-form run's replacement of EmitParticles: one batch of the
// step's particles, cut to the room the particle limit leaves.
void RecordBatch(ParticleEffectComponent& effect, float after, float step, uint32_t spread, uint32_t total);
// Every living particle from the batches (dead batches are dropped), with
// `step` the fixed step the batches were aged by.
void RebuildFromBatches(ParticleEffectComponent& effect, ParticleBuffer& buffer, float step);
// x plus the longest chain of start lifetimes through the sub-effects (0
// without any): walked with an explicit stack, each effect once, an effect
// already on the path ends that branch.
float LifetimeChain(const ParticleEffectComponent& effect, float x);

}  // namespace orrery
