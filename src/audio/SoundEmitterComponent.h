// SoundEmitterComponent (class 82) and its abstract base SoundComponentBase
// (class 180): plays one SoundAsset at its entity's position. Its channels
// are made paused, configured, and un-paused by the sound manager's next
// update on the engine's DSP clock (so a delayed start is sample-exact);
// they reach the manager's group tree through two groups of the emitter's
// own (dry and effect). Distance rolloff is the program's: the engine asks
// EmitterRolloffCallback for every 3D channel of an emitter.
//
// Stored form (version 3): the behaviour's fields, clip, playOnActivation,
// alignment, volume, pitch, loop, mute, alignment, priority, dopplerLevel,
// minDistance, maxDistance, pan, rolloffKind, bypassEffects, alignment, then
// the rolloff, pan-level and spread curves.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "animation/curves/KeyframeCurve.h"
#include "audio/SoundNames.h"
#include "audio/engine/AudioEngineApi.h"
#include "core/math/Vector3.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

class SoundAsset;

class SoundComponentBase : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(SoundComponentBase, BehaviourBase, 180)
 public:
  SoundComponentBase(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}
};

// 1 when the entity or one up its transform parents has a rigid body (the
// fixed step moves it), 2 otherwise.
int32_t GetUpdatePass(EntityObject* entity);

class SoundEmitterComponent : public SoundComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(SoundEmitterComponent, SoundComponentBase, 82)
  ORRERY_DECLARE_TRANSFER(SoundEmitterComponent)
 public:
  static constexpr int32_t kStoredVersion = 3;
  static constexpr float kConeDefault = 360.0f;
  static constexpr float kMaxDistanceDefault = 500.0f;
  static constexpr float kPitchMinimum = -3.0f;
  static constexpr float kPitchMaximum = 3.0f;
  static constexpr float kDopplerMaximum = 5.0f;
  static constexpr float kPanMinimum = -1.0f;
  static constexpr float kMinimumDistanceGap = 0.01f;
  static constexpr float kSpreadUnit = 360.0f;
  static constexpr float kLogarithmicFloor = 1e-6f;
  static constexpr int32_t kRolloffLogarithmic = 0;
  static constexpr int32_t kRolloffLinear = 1;
  static constexpr int32_t kRolloffCustom = 2;

  // Live while the emitter keeps it: the engine's channel slots keep their
  // user data after the sound has ended, so a callback on a slot used again
  // finds a record only while it is live (LiveSoundRecord).
  struct OneShotChannel {
    OneShotChannel();
    ~OneShotChannel();
    OneShotChannel(const OneShotChannel&) = delete;
    OneShotChannel& operator=(const OneShotChannel&) = delete;
    AudioChannelHandle channel = 0;
    SoundAsset* clip = nullptr;
    float volumeScale = 1.0f;
    SoundEmitterComponent* owner = nullptr;
  };

  SoundEmitterComponent(AllocationLabel label, ObjectCreationMode mode);
  ~SoundEmitterComponent() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void AttachToManager() override;
  void DetachFromManager() override;
  void Deactivate(int32_t mode) override;

  void Play(uint32_t delayLow = 0, uint32_t delayHigh = 0);
  void PlayOneShot(SoundAsset* oneShotClip, float volumeScale);
  void Stop();
  void Pause();
  bool IsPlaying() const;

  void SetClip(SoundAsset* value);
  SoundAsset* GetClip();
  void SetVolume(float value);
  void SetPitch(float value);
  void SetPan(float value);
  void SetPriority(int32_t value);
  void SetMute(bool value);
  void SetLoop(bool value);
  void SetDopplerLevel(float value);
  void SetMinDistance(float value);
  void SetMaxDistance(float value);
  void SetBypassEffects(bool value);
  void SetIgnoreVolume(bool value);
  void SetRolloffKind(int32_t value) { rolloffKind = value; }
  void ApplyAllSettings();

  uint32_t GetTimeSamples() const;
  void SetTimeSamples(uint32_t samples);
  float GetTime() const;
  void SetTime(float seconds);

  // Called by the manager: the frame pass (2) and the fixed pass (1).
  void FrameUpdate();
  void FixedStepUpdate();
  // The one-shot and main channels: finished ones forgotten, the others
  // given their 3D attributes.
  void UpdateChannels();
  bool Update3D(AudioChannelHandle channel);

  float RolloffGain(float distance) const;
  // Clamps every field; with report, one report names the repaired fields.
  void Validate(bool report);

  // Pause and resume of the manager: pauses or un-pauses every one-shot.
  void SetOneShotsPaused(bool paused);
  AudioChannelHandle GetChannel() const { return channel; }
  // How the 3D update takes the velocity: 0 until decided from the entity
  // on first use, 1 in the fixed step (from the rigid body), 2 in the frame.
  int32_t GetUpdatePassCached() const { return updatePass; }
  void SetUpdatePass(int32_t pass) { updatePass = pass; }
  size_t GetOneShotCount() const { return oneShots.size(); }
  AudioChannelGroup* GetDryGroup() const { return dryGroup; }
  AudioChannelGroup* GetEffectGroup() const { return effectGroup; }
  // Releases the channel and the own groups (the manager's shutdown).
  void ReleaseEngineObjects();
  // Puts the units of the entity's filters into the effect group (each
  // taken out of wherever it was first).
  void AttachFilters();
  static void InitClass();

  // The first stored version's rolloff: volume / ((r - 1) x factor + 1),
  // held between the two volumes.
  struct OldRolloffLaw {
    float minimumVolume = 0.0f;
    float maximumVolume = 1.0f;
    float rolloffFactor = 1.0f;
  };
  static constexpr float kOldRolloffStart = 1.0f;
  static constexpr float kOldRolloffSlopeDivisor = 64.0f;
  float OldRolloffAt(const OldRolloffLaw& law, float distance) const;
  // The old law as a custom curve over world distance: keys at 0, at the
  // start distance and each doubling below the max distance, and at it.
  void ConvertOldRolloff(const OldRolloffLaw& law);
  void ScaleCurvesToFraction();

  KeyframeCurve panLevelCurve;
  KeyframeCurve spreadCurve;
  KeyframeCurve rolloffCurve;
  float coneInsideAngle = kConeDefault;
  float coneOutsideAngle = kConeDefault;
  float coneOutsideVolume = 1.0f;
  int32_t priority = 128;
  float dopplerLevel = 1.0f;
  float minDistance = 1.0f;
  float maxDistance = kMaxDistanceDefault;
  float pan = 0.0f;
  float pitch = 1.0f;
  float volume = 1.0f;
  int32_t rolloffKind = kRolloffLogarithmic;
  uint8_t loop = 0;
  uint8_t mute = 0;
  uint8_t bypassEffects = 0;
  uint8_t ignoreVolume = 0;
  uint8_t playOnActivation = 1;
  ObjectRef clip;

 private:
  void EnsureGroups();
  void RemoveFilters();
  // Without a clip: the entity's first filter, when it is a script filter,
  // played as the source.
  void PlayScriptFilterAsSource();
  void DriveLowPass(float fraction);
  void ReleaseGroups();
  void Route(AudioChannelHandle target);
  Vector3 WorldPosition() const;
  void ForEachChannel(void (*apply)(SoundEmitterComponent&, AudioChannelHandle, const OneShotChannel*));

  std::vector<std::unique_ptr<OneShotChannel>> oneShots;
  AudioChannelHandle channel = 0;
  DspNode* generatorDsp = nullptr;
  AudioChannelGroup* dryGroup = nullptr;
  AudioChannelGroup* effectGroup = nullptr;
  int32_t updatePass = 0;
  Vector3 lastPosition = Vector3::Zero();
  uint32_t pendingSamples = 0;
  uint8_t pausedMark = 1;
};

// The emitter of a channel's user data (a one-shot's record owner when bit 0
// is set), or null; only emitters and records that are still live count.
SoundEmitterComponent* EmitterFromChannel(AudioChannelHandle channel);
// Given to the engine: the rolloff gain of the channel's emitter, 0 without.
float EmitterRolloffCallback(uint32_t channel, float distance);

template <class TransferFunction>
void SoundEmitterComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(clip, kEmitterClipField);
  transfer.Transfer(playOnActivation, kEmitterPlayOnActivationField, 0x800);
  transfer.Align();
  transfer.Transfer(volume, kEmitterVolumeField);
  transfer.Transfer(pitch, kEmitterPitchField);
  transfer.Transfer(loop, kEmitterLoopField);
  transfer.Transfer(mute, kEmitterMuteField);
  transfer.Align();
  transfer.Transfer(priority, kEmitterPriorityField);
  transfer.Transfer(dopplerLevel, kEmitterDopplerField);
  transfer.Transfer(minDistance, kEmitterMinDistanceField);
  transfer.Transfer(maxDistance, kEmitterMaxDistanceField);
  transfer.Transfer(pan, kEmitterPanField);
  transfer.Transfer(rolloffKind, kEmitterRolloffKindField);
  transfer.Transfer(bypassEffects, kEmitterBypassField);
  transfer.Align();
  transfer.Transfer(rolloffCurve, kEmitterRolloffCurveField);
  transfer.Transfer(panLevelCurve, kEmitterPanLevelCurveField);
  transfer.Transfer(spreadCurve, kEmitterSpreadCurveField);
  if constexpr (requires { transfer.StoredVersionAtMost(2); }) {
    if (transfer.StoredVersionAtMost(1)) {
      OldRolloffLaw law;
      transfer.Transfer(law.minimumVolume, kEmitterOldMinimumVolumeField);
      transfer.Transfer(law.maximumVolume, kEmitterOldMaximumVolumeField);
      transfer.Transfer(law.rolloffFactor, kEmitterOldRolloffFactorField);
      ConvertOldRolloff(law);
    }
    // Curves of versions 1 and 2 ran over world distance, ours over the
    // fraction of the max distance.
    if (transfer.StoredVersionAtMost(2)) ScaleCurvesToFraction();
  }
}

}  // namespace orrery
