// The particle systems' random numbers: the xorshift generator kept per
// stream, the per-particle values derived from a particle's stored seed, and
// the geometric samplers of the emission shapes and the older emitters.
//
// The generator is the core's (RandomGeneratorStates.h): the same seeding,
// the same step (XorShiftNext) and the same unit scale (kRandomRangeScale,
// the 23 low bits of a draw onto [0, 1]). The core's process-wide states 2
// to 5 are the streams of the older emitter family (below).
//
// Every sampler draws in a fixed order, which reproducible sequences rely
// on: the order is given with each.
#pragma once

#include <cstdint>

#include "core/math/RandomGeneratorStates.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"

namespace orrery {

// Four words s0..s3; a fresh generator holds the state of seed 0.
struct XorShiftRandom : RandomGeneratorState {
  XorShiftRandom() { Seed(0); }
  explicit XorShiftRandom(uint32_t seed) { Seed(seed); }

  // s0 = seed, s(k+1) = s(k) x 1812433253 + 1.
  void Seed(uint32_t seed) { SeedRandomGeneratorState(*this, seed); }
  // One step; the new last word.
  uint32_t Next() { return XorShiftNext(*this); }
  // The 23 low bits of the next word times the unit scale.
  float NextUnit() { return RandomUnitOfWord(Next()); }
};
static_assert(sizeof(XorShiftRandom) == 16, "a generator is its four words");

// The closed forms of the seeding's third and fourth words.
inline constexpr uint32_t SeedThirdWord(uint32_t seed) { return seed * 88293849u + 1812433254u; }
inline constexpr uint32_t SeedFourthWord(uint32_t seed) { return seed * 1790253981u + 1900727103u; }

// The first word a generator seeded with seed + k draws, from s0 and s3 of
// the seeding alone.
inline constexpr uint32_t ParticleRandomWord(uint32_t seed, int32_t k) {
  const uint32_t s = seed + static_cast<uint32_t>(k);
  return XorShiftWord(s, SeedFourthWord(s));
}

// The unit value of ParticleRandomWord: one independent, repeatable value
// per particle seed and per constant k.
inline float ParticleRandomValue(uint32_t seed, int32_t k) { return RandomUnitOfWord(ParticleRandomWord(seed, k)); }

// The unit values of the first three draws of the same seeding.
Vector3 ParticleRandomValues3(uint32_t seed, int32_t k);

// The streams of the older emitter family: the core's states 2 to 5.
RandomGeneratorState& AnimationForceRandom();
RandomGeneratorState& VolumeEmitterRandom();
RandomGeneratorState& MeshEmitterRandom();
RandomGeneratorState& EmissionRateRandom();

// a < b: a + (draw mod (b - a)), in [a, b); a = b: a without drawing;
// a > b: a - (draw mod (a - b)), in (b, a]. Differences taken unsigned.
int32_t RandomRangeInt(RandomGeneratorState& random, int32_t a, int32_t b);

// Draws u1, u2: z = 1 - 2 u1, angle = (1 - u2) 2 pi.
Vector3 RandomOnUnitSphere(RandomGeneratorState& random);
// Draws u: angle = (1 - u) 2 pi.
Vector2 RandomOnUnitCircle(RandomGeneratorState& random);
// RandomOnUnitSphere, then u: the point scaled by u^(1/3).
Vector3 RandomInsideUnitSphere(RandomGeneratorState& random);
// RandomOnUnitCircle, then u: the point scaled by (1 - u)^(1/2).
Vector2 RandomInsideUnitCircle(RandomGeneratorState& random);
// Draws u, v; folded back when u + v > 1: (u, v, 1 - u - v).
Vector3 RandomBarycentric(RandomGeneratorState& random);
// RandomBarycentric, then the edge RandomRangeInt(0, 3) whose opposite
// weight is shared equally by the other two.
Vector3 RandomBarycentricOnEdge(RandomGeneratorState& random);
// RandomOnUnitSphere scaled by the extents, then u: scaled by
// (u inner + 1 - u)^(1/3). Inner 0 fills the ellipsoid, inner 1 gives its
// surface.
Vector3 RandomInEllipsoidShell(RandomGeneratorState& random, const Vector3& extents, float inner);
// Draws u1, u2, u3: z = lerp(h.z, -h.z, u1), then y by u2, then x by u3.
Vector3 RandomInsideBox(RandomGeneratorState& random, const Vector3& halfExtents);

}  // namespace orrery
