// ForceZoneModule: the scene's wind sources push particles. A directional
// source pushes uniformly along its forward axis (scale included, so a
// source scaled by 2 along it pushes twice as hard); a spherical one pulls
// toward its centre, fading to nothing at its radius. Once per frame, while
// the record is on, the effect's preparation takes a snapshot of the live
// sources (main thread); the step's job reads only the snapshot, which lives
// until the frame's results are applied.
//
// The wind sources belong to a higher layer (terrain): it installs the hook
// below, through which the particles read the live sources. Without a hook
// there are no sources.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

class ParticleBuffer;
struct EffectPlaybackSettings;
struct EffectRuntimeState;

inline constexpr int32_t kWindDirectional = 0;
inline constexpr int32_t kWindSpherical = 1;
// The pulse: p = cos(g) + cos(g x factor 1) + cos(g x factor 2), strength =
// main x (1 + magnitude x p x factor 3). Factor 3 is a third, so a pulse
// magnitude of 1 swings the strength between 0 and twice the main strength
// and never reverses it.
inline constexpr float kWindPulseFactor1 = 0.63f;
inline constexpr float kWindPulseFactor2 = 0.27f;
inline constexpr float kWindPulseFactor3 = 1.0f / 3.0f;
// A snapshot holds at most this many sources; the rest are left out.
inline constexpr int32_t kMaxForceZones = 65536;

// One live wind source as its owner reads it for the particles.
struct ParticleWindSource {
  Vector3 position;   // world position of its transform
  Vector3 direction;  // third column of its local-to-world matrix
  int32_t mode;       // kWindDirectional or kWindSpherical
  float radius;
  float mainStrength;
  float pulseMagnitude;
  float pulseFrequency;
};

// Installed by the owner of the wind sources: the number of live sources
// and source i of them, in list order (false when i is not one).
struct ParticleWindSourceHook {
  int32_t (*count)();
  bool (*read)(int32_t index, ParticleWindSource& out);
};
// Null uninstalls.
void SetParticleWindSourceHook(const ParticleWindSourceHook* hook);

// One source in a frame's snapshot, with its pulsed strength.
struct ForceZoneSample {
  Vector3 position;
  Vector3 direction;
  int32_t mode;
  float radius;
  float strength;
};

class ForceZoneModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kForceZoneTypeName;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(multiplier, kForceZoneScaleField);
  }

  // Every sample's force times the multiplier, added to the velocity of
  // [first, end) over dt.
  void Step(const EffectPlaybackSettings& settings, const EffectRuntimeState& state, ParticleBuffer& buffer,
            uint32_t first, uint32_t end, float dt) const;

  float multiplier = 1.0f;
};

// The pulsed strength at time t (seconds of the frame clock).
float PulsedWindStrength(const ParticleWindSource& source, double t);
// The frame's snapshot (main thread).
void CollectForceZones(EffectRuntimeState& state);
void ReleaseForceZones(EffectRuntimeState& state);

}  // namespace orrery
