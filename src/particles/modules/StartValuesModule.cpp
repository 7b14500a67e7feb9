/*
 * Fills in the start values of newly added particles and, in each step, adds gravity to velocities
 * and clears the per-step motion. Seed sets the random stream and SpawnNew draws from it in buffer
 * order, so the same nonzero seed and the same spawns repeat the same draws. Validate bounds
 * loaded values, while Step works on a range clamped to the live particles and leaves positions
 * and lifetimes alone.
 */
#include "particles/modules/StartValuesModule.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/math/Matrix4x4.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"

namespace orrery {

namespace {

std::atomic<uint32_t> gSeedCounter{0};

// Bits 15-22 of a draw: the random colour byte.
inline int32_t ColorByteOfWord(uint32_t word) { return static_cast<int32_t>((word >> 15) & 0xFFu); }

inline float NotBelowZero(float value) { return value > 0.0f ? value : 0.0f; }

}  // namespace

// fetch_add returns the value before the addition, so the first caller gets 1. Relaxed order is
// enough because callers need distinct numbers, not ordering with other memory.
uint32_t NextGlobalParticleSeed() { return gSeedCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

void StartValuesModule::Seed(uint32_t effectSeed) {
  random.Seed(effectSeed != 0 ? effectSeed : NextGlobalParticleSeed());
}

bool StartValuesModule::Validate() {
  // The factors are settled before each rebuild because the fast forms carry the multiplier inside
  // them; changing it afterwards would leave them giving old values.
  float& lifetimeFactor = startLifetime.multiplier;
  if (lifetimeFactor < kLifetimeFactorThreshold) lifetimeFactor = kLifetimeFactorFloor;
  if (lifetimeFactor > kLifetimeFactorLimit) lifetimeFactor = kLifetimeFactorLimit;
  (void)startLifetime.RebuildFastForms();
  // Negated so that NaN, which fails every ordered comparison, also becomes 0.
  if (!(startSize.multiplier > 0.0f)) startSize.multiplier = 0.0f;
  (void)startSize.RebuildFastForms();
  if (maxParticles <= 0) maxParticles = 0;
  if (maxParticles > kMaxParticlesPerEffect) {
    maxParticles = kMaxParticlesPerEffect;
    return true;
  }
  return false;
}

uint32_t StartValuesModule::ParticleLimit() const {
  return static_cast<uint32_t>(std::clamp(maxParticles, 0, kMaxParticlesPerEffect));
}

void StartValuesModule::SpawnNew(const EffectPlaybackSettings& settings, ParticleBuffer& buffer,
                                 const Matrix4x4& spawnMatrix, uint32_t first, float emissionTime) {
  const uint32_t count = buffer.Count();
  if (first >= count) return;
  const float t = emissionTime / settings.cycleLength;
  const Vector3 p0 = spawnMatrix.GetPosition();
  const Vector3 direction = spawnMatrix.MultiplyVector3(ForwardAxisVector);
  for (uint32_t i = first; i < count; ++i) {
    const uint32_t w = random.Next();
    // Size, lifetime and rotation share this r, so their random picks are correlated within a
    // particle. Adding or reordering draws would change every later particle of a given seed.
    const float r = RandomUnitOfWord(w);
    const int32_t c = ColorByteOfWord(w);
    buffer.color[i] = startColor.Evaluate(t, c);
    buffer.size[i] = NotBelowZero(startSize.Evaluate(t, r));
    const float lifetime = NotBelowZero(startLifetime.Evaluate(t, r));
    buffer.rotation[i] = startRotation.Evaluate(t, r);
    buffer.position[i] = p0;
    // Only the matrix's forward direction is stored; startSpeed is not applied in this loop.
    buffer.velocity[i] = direction;
    buffer.animatedVelocity[i] = Vector3::Zero();
    buffer.lifetime[i] = lifetime;
    buffer.startLifetime[i] = lifetime;
    if (buffer.hasAngularVelocity) buffer.angularVelocity[i] = 0.0f;
    buffer.randomSeed[i] = random.Next();
    if (buffer.hasRotationAxis) buffer.rotationAxis[i] = ForwardAxisVector;
    for (int32_t k = 0; k < buffer.customCount; ++k) buffer.custom[k][i] = 0.0f;
  }
}

Vector3 StartValuesModule::GetGravity(const EffectPlaybackSettings& settings, const EffectRuntimeState& state) const {
  const Vector3 g = state.worldGravity * gravityModifier;
  return settings.localSpace ? state.worldToLocal.MultiplyVector3(g) : g;
}

void StartValuesModule::Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                             ParticleBuffer& buffer, uint32_t first, uint32_t end, float dt) const {
  end = std::min(end, buffer.Count());
  if (first >= end) return;
  const Vector3 a = GetGravity(settings, state) * dt;
  // The streams are separate arrays (see ParticleBuffer).
  Vector3* __restrict animated = buffer.animatedVelocity.Data();
  // A NaN length fails this test too and leaves velocities as they were; animated velocities are
  // cleared on both paths.
  if (Magnitude(a) >= kGravityStepThreshold) {
    // One walk for both streams.
    Vector3* __restrict velocity = buffer.velocity.Data();
    uint32_t i = first;
#if defined(__SSE2__)
    // Four particles (twelve packed floats) at a time: the kick in the three
    // rotations of (x, y, z) that line up with three 4-float loads, each
    // component getting the same addition as below.
    static_assert(sizeof(Vector3) == 3 * sizeof(float));
    float* __restrict v = reinterpret_cast<float*>(velocity);
    float* __restrict z = reinterpret_cast<float*>(animated);
    const __m128 kick0 = _mm_setr_ps(a.x, a.y, a.z, a.x);
    const __m128 kick1 = _mm_setr_ps(a.y, a.z, a.x, a.y);
    const __m128 kick2 = _mm_setr_ps(a.z, a.x, a.y, a.z);
    const __m128 zero = _mm_setzero_ps();
    // With first 0 and end 10, blocks start at 0 and 4, and the scalar loop below takes particles
    // 8 and 9.
    for (; i + 4 <= end; i += 4) {
      float* at = v + 3 * static_cast<size_t>(i);
      // Unaligned access is required because a block may start at any particle: particle 1 begins
      // 12 bytes in.
      _mm_storeu_ps(at, _mm_add_ps(_mm_loadu_ps(at), kick0));
      _mm_storeu_ps(at + 4, _mm_add_ps(_mm_loadu_ps(at + 4), kick1));
      _mm_storeu_ps(at + 8, _mm_add_ps(_mm_loadu_ps(at + 8), kick2));
      float* zeroAt = z + 3 * static_cast<size_t>(i);
      _mm_storeu_ps(zeroAt, zero);
      _mm_storeu_ps(zeroAt + 4, zero);
      _mm_storeu_ps(zeroAt + 8, zero);
    }
#endif
    for (; i < end; ++i) {
      velocity[i] += a;
      animated[i] = Vector3::Zero();
    }
  } else {
    for (uint32_t i = first; i < end; ++i) animated[i] = Vector3::Zero();
  }
  // The spin modules add to angular velocity during the step, so this reset must come before them
  // or their share is lost.
  if (buffer.hasAngularVelocity) {
    float* angular = buffer.angularVelocity.Data();
    for (uint32_t i = first; i < end; ++i) angular[i] = 0.0f;
  }
}

}  // namespace orrery
