// ParticleEffectComponent (class 198): the modular particle effect. It owns
// the live and the pending particles, the playback settings, a runtime
// state that is never stored, and sixteen module records in a fixed order.
// Scenes store it, scripts drive it (play, pause, stop, clear, emit, read
// and write particles, a set of tunable values), and the per-frame particle
// pass simulates the effects of the live list (ParticleLiveList.h).
//
// Stored form: the component base, the playback settings, then the sixteen
// records as named sub-fields in order (kEffectModuleFields). Reads repair
// what later arithmetic cannot take; AfterLoad reports it once, naming the
// effect, its file and the fields.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/math/Color.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectTransfer.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/modules/ModuleRecords.h"

namespace orrery {

// The longest start lifetime a particle given by a script takes, in
// seconds: a lifetime this long still runs down by steps of a thousandth
// of a second in single precision (one of 1e30 would never die).
inline constexpr float kMaxGivenParticleLifetime = 10000.0f;

class ParticleEffectComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(ParticleEffectComponent, ComponentBase, 198)
  ORRERY_DECLARE_TRANSFER(ParticleEffectComponent)
 public:
  ParticleEffectComponent(AllocationLabel label, ObjectCreationMode mode);
  // The handlers of the shape's mesh messages (change: the cache is
  // rebuilt; destruction: the mesh is forgotten).
  static void InitClass();
  // Leaves the live list (a listed effect is never left behind there).
  ~ParticleEffectComponent() override;

  // Reseeds the start values; when the entity is active and the mode is
  // not 0: takes the transform, plays when the runtime plays and the
  // settings ask for it, and lists an effect that has particles or plays.
  void AfterLoad(int32_t mode) override;
  // A new effect gets a particle renderer drawing with the built-in
  // particle material when its entity has none.
  void AfterReset() override;
  // Waits for the frame's particle work, then leaves the live list.
  void Deactivate(int32_t mode) override;

  // Waits for the frame's particle jobs and applies their results
  // (ParticleUpdateDriver.h); every reader of particles calls it first.
  static void SyncPendingUpdates();
  // The per-effect part of applying a step's results: releases the frame's
  // sub-effect data and merges the pending particles.
  void ApplyResults(bool fromSimulate);

  // Emits n particles at once at the transform's current pose; an active
  // effect starts playing with its own emission halted.
  void Emit(int32_t n);
  // Advances the effect by t seconds at once (ParticleSimulate.h): with
  // restart from its start, as if it had played t seconds (prewarmed
  // effects from a whole cycle before); without, from where it is. The
  // effect is paused afterwards; Play resumes it.
  void Simulate(float t, bool restart);
  // The catch-up of an effect leaving parking: Simulate(t, restart).
  void CatchUpParkedTime(float t);
  // Recomputes the particle bounds (state.bounds).
  void RecomputeBounds();

  // --- Play state ---
  void Play(bool prewarm);
  void Stop();
  void Pause();
  void Clear(bool apply);
  bool IsPlaying() const { return state.playing; }
  bool IsStopped() const { return !state.playing && state.stopped; }
  bool IsPaused() const { return !state.playing && !state.stopped; }
  // False only when not playing, stopped, and without particles.
  bool IsRunning() const { return state.playing || !state.stopped || particles.Count() != 0; }

  // --- Values scripts tune ---
  float GetStartDelay() const { return settings.startDelay; }
  void SetStartDelay(float value) { settings.startDelay = value; }
  bool GetLoop() const { return settings.loop; }
  void SetLoop(bool value) { settings.loop = value; }
  bool GetPlayWhenActivated() const { return settings.playWhenActivated; }
  void SetPlayWhenActivated(bool value) { settings.playWhenActivated = value; }
  float GetTime() const { return state.time; }
  void SetTime(float value) { state.time = value; }
  float GetCycleLength() const { return settings.cycleLength; }
  float GetPlaybackSpeed() const { return settings.playbackSpeed; }
  void SetPlaybackSpeed(float value) { settings.playbackSpeed = value; }
  int32_t GetParticleCount() const { return static_cast<int32_t>(particles.Count()); }
  bool GetEmissionOn() const { return emission.enabled; }
  void SetEmissionOn(bool value);
  float GetEmissionRate() const { return emission.rate.multiplier; }
  void SetEmissionRate(float value);
  float GetStartSpeed() const { return startValues.startSpeed.multiplier; }
  void SetStartSpeed(float value);
  float GetStartSize() const { return startValues.startSize.multiplier; }
  void SetStartSize(float value);
  float GetStartRotation() const { return startValues.startRotation.multiplier; }
  void SetStartRotation(float value);
  float GetStartLifetime() const { return startValues.startLifetime.multiplier; }
  void SetStartLifetime(float value);
  // The fixed colour of the start colour (its kind is left alone).
  ColorRGBA GetStartColor() const;
  void SetStartColor(const ColorRGBA& color);
  float GetGravityFactor() const { return startValues.gravityModifier; }
  void SetGravityFactor(float value);
  int32_t GetRandomSeed() const { return settings.randomSeed; }
  void SetRandomSeed(int32_t value) { settings.randomSeed = value; }

  // --- Particles scripts read and write ---
  // Replaces the live particles with n records: start lifetimes cut to
  // kMaxGivenParticleLifetime, remaining lifetimes to their start
  // lifetimes, negative ones and those that are not a number dropped.
  void SetParticles(const ParticleAttributeRecord* records, uint32_t n);
  // Copies at most n particles out; the particle count.
  uint32_t GetParticles(ParticleAttributeRecord* records, uint32_t n);
  // Emits one particle (nothing for a lifetime not above 0; lifetimes cut
  // as SetParticles cuts them); an active
  // effect starts playing with its own emission halted.
  void EmitOne(const ParticleAttributeRecord& record);
  // Appends the pending particles to the live ones and empties them.
  void MergePendingParticles();

  // The closed-form test, in order, stopping at the first failure.
  bool PassesClosedFormTest() const;

  // The stored fields repaired by the last read ("" when none).
  const std::string& GetRepairedFields() const { return repairedFields_; }

  ParticleBuffer particles;
  ParticleBuffer pendingParticles;
  EffectPlaybackSettings settings;
  EffectRuntimeState state;
  StartValuesModule startValues;
  EmitShapeModule shape;
  EmissionRateModule emission;
  LifetimeSizeModule lifetimeSize;
  LifetimeSpinModule lifetimeSpin;
  LifetimeColorModule lifetimeColor;
  TileAnimationModule tileAnimation;
  LifetimeVelocityModule lifetimeVelocity;
  LifetimeForceModule lifetimeForce;
  ForceZoneModule forceZones;
  SpeedLimitModule speedLimit;
  SpeedSizeModule speedSize;
  SpeedSpinModule speedSpin;
  SpeedColorModule speedColor;
  SurfaceCollisionModule collision;
  SubEffectModule subEffects;
  float jobDeltaTime = 1.0f;
  int32_t collisionQualitySeen = 0;
  int32_t collisionInterval = 0;
  int32_t collisionCountdown = 0;
  int32_t collisionBudget = 0;
  int32_t liveIndex = -1;

 private:
  // After every read: repairs what the records' own reads did not, notes
  // every repaired field, and runs the closed-form test.
  void AfterRead();
  void ReportRepairs();
  // The entity is there and active in the hierarchy.
  bool IsEntityActive() const;

  std::string repairedFields_;
};

template <class TransferFunction>
void ParticleEffectComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(settings, kEffectSettingsField);
  const char* const* names = kEffectModuleFields;
  transfer.Transfer(startValues, names[0]);
  transfer.Transfer(shape, names[1]);
  transfer.Transfer(emission, names[2]);
  transfer.Transfer(lifetimeSize, names[3]);
  transfer.Transfer(lifetimeSpin, names[4]);
  transfer.Transfer(lifetimeColor, names[5]);
  transfer.Transfer(tileAnimation, names[6]);
  transfer.Transfer(lifetimeVelocity, names[7]);
  transfer.Transfer(lifetimeForce, names[8]);
  transfer.Transfer(forceZones, names[9]);
  transfer.Transfer(speedLimit, names[10]);
  transfer.Transfer(speedSize, names[11]);
  transfer.Transfer(speedSpin, names[12]);
  transfer.Transfer(speedColor, names[13]);
  transfer.Transfer(collision, names[14]);
  transfer.Transfer(subEffects, names[15]);
  if constexpr (TransferFunction::kIsReading) AfterRead();
}

}  // namespace orrery
