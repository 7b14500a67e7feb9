/*
 * Adds wind to particle velocities in two stages. CollectForceZones reads the live sources through
 * the installed hook, works out each one's strength for the current frame time and leaves the
 * samples on the effect state. Step then applies them to a range of particles without touching the
 * hook. The state owns the array, and collecting frees the previous one first, so neither
 * collecting nor releasing may overlap a running Step.
 */
#include "particles/modules/ForceZoneModule.h"

#include <algorithm>
#include <cmath>

#include "core/math/Bounds.h"
#include "core/memory/MemoryManager.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleUpdateDriver.h"

namespace orrery {

namespace {

const ParticleWindSourceHook* gWindHook = nullptr;

bool SphereTouchesBox(const Vector3& centre, float radius, const MinMaxBox& box) {
  // Clamping the centre to the box gives the box's nearest point; comparing squares avoids a root.
  const Vector3 nearest = MinVector3(MaxVector3(centre, box.min), box.max);
  return SqrMagnitude(centre - nearest) <= radius * radius;
}

}  // namespace

// Only the pointer is kept, so the hook must outlive its installation.
void SetParticleWindSourceHook(const ParticleWindSourceHook* hook) { gWindHook = hook; }

float PulsedWindStrength(const ParticleWindSource& source, double t) {
  // At t = 0 all three cosines are 1, so main strength 2 with magnitude 0.5 gives 2 x (1 + 0.5 x 3
  // / 3) = 3.
  const double g = static_cast<double>(source.pulseFrequency) * t * 3.14159265358979323846;
  const double p = std::cos(g) + std::cos(g * kWindPulseFactor1) + std::cos(g * kWindPulseFactor2);
  return static_cast<float>(source.mainStrength * (1.0 + source.pulseMagnitude * p * kWindPulseFactor3));
}

void CollectForceZones(EffectRuntimeState& state) {
  ReleaseForceZones(state);
  if (gWindHook == nullptr || gWindHook->count == nullptr || gWindHook->read == nullptr) return;
  const int32_t live = std::clamp(gWindHook->count(), 0, kMaxForceZones);
  if (live == 0) return;
  auto* samples = static_cast<ForceZoneSample*>(
      LabeledAlloc(sizeof(ForceZoneSample) * static_cast<size_t>(live), kLabelParticles, __FILE__, __LINE__));
  if (samples == nullptr) return;
  const double now = ParticleFrameTime();
  int32_t count = 0;
  for (int32_t k = 0; k < live; ++k) {
    ParticleWindSource source;
    if (!gWindHook->read(k, source)) continue;
    // Refused sources leave no gap, so count may end below live and only the first count samples
    // are initialised.
    samples[count++] = ForceZoneSample{source.position, source.direction, source.mode, source.radius,
                                       PulsedWindStrength(source, now)};
  }
  state.forceZoneList = samples;
  state.forceZoneCount = count;
}

void ReleaseForceZones(EffectRuntimeState& state) {
  FreeUnlabeled(state.forceZoneList);
  state.forceZoneList = nullptr;
  state.forceZoneCount = 0;
}

void ForceZoneModule::Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                           ParticleBuffer& buffer, uint32_t first, uint32_t end, float dt) const {
  const auto* samples = static_cast<const ForceZoneSample*>(state.forceZoneList);
  if (samples == nullptr || state.forceZoneCount <= 0) return;
  // Samples are in world space; particles simulated locally need them in the effect's space.
  const Matrix4x4 m = settings.localSpace ? state.worldToLocal : Matrix4x4::Identity();
  Vector3* __restrict velocity = buffer.velocity.Data();
  const Vector3* __restrict position = buffer.position.Data();
  for (int32_t k = 0; k < state.forceZoneCount; ++k) {
    const ForceZoneSample& sample = samples[k];
    const float s = sample.strength * multiplier;
    if (sample.mode == kWindDirectional) {
      // The direction is not normalised, so its length scales the push.
      const Vector3 push = m.MultiplyVector3(sample.direction) * (s * dt);
      for (uint32_t i = first; i < end; ++i) velocity[i] += push;
    } else if (sample.mode == kWindSpherical) {
      // A source without a positive radius reaches nothing.
      if (!(sample.radius > 0.0f)) continue;
      const Vector3 centre = m.MultiplyPoint3(sample.position);
      if (!SphereTouchesBox(centre, sample.radius, state.bounds)) continue;
      const float reciprocal = 1.0f / sample.radius;
      for (uint32_t i = first; i < end; ++i) {
        const Vector3 diff = centre - position[i];
        const float length = Magnitude(diff);
        const Vector3 n = NormalizeVector3Safe(diff);
        // The pull falls off with the square of the distance: 0.75 of it is left at half the
        // radius, and the clamp makes it 0 from the radius outwards.
        const float d = std::min(length * reciprocal, 1.0f);
        velocity[i] += n * (s * (1.0f - d * d) * dt);
      }
    }
  }
}

}  // namespace orrery
