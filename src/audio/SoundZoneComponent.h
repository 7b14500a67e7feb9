// SoundZoneComponent (class 167): a spherical reverb zone around its entity.
// It owns one engine zone, given the entity's position, the two distances
// and the reverb record of its preset (one of our 27) or, for any other
// preset index, of its own fields.
//
// Stored form: the behaviour's fields, minDistance, maxDistance (floats),
// presetIndex, room, roomHF (int32), decayTime, decayHFRatio (floats),
// reflectionsLevel (int32), reflectionsDelay (float), reverbLevel (int32),
// reverbDelay, hfReference, roomRolloff, diffusion, density, lfReference
// (floats), roomLF (int32).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "audio/SoundNames.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/system/AudioReverbProperties.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

inline constexpr int32_t kReverbPresetCount = 27;
// Row i of our reverb presets.
const AudioReverbProperties& ReverbPreset(int32_t index);

class SoundZoneComponent : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(SoundZoneComponent, BehaviourBase, 167)
  ORRERY_DECLARE_TRANSFER(SoundZoneComponent)
 public:
  static constexpr float kLowDistance = 10.0f;       // default minDistance and the roomRolloff bound
  static constexpr float kMaxDistanceDefault = 15.0f;
  static constexpr float kDecayMinimum = 0.1f;
  static constexpr float kDecayMaximum = 20.0f;
  static constexpr float kRatioMaximum = 2.0f;
  static constexpr float kReflectionsDelayMaximum = 0.3f;
  static constexpr float kReferenceLow = 1000.0f;    // hfReference's floor and lfReference's ceiling
  static constexpr float kReferenceHigh = 20000.0f;
  static constexpr float kDiffusionMaximum = 100.0f;
  static constexpr float kModulationTime = 0.25f;
  static constexpr int32_t kCustomFlags = 831;

  SoundZoneComponent(AllocationLabel label, ObjectCreationMode mode);
  ~SoundZoneComponent() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void AttachToManager() override;
  void DetachFromManager() override;

  AudioReverbProperties BuildProperties(int32_t index) const;
  void ApplyPreset();
  void ApplyToEngine();
  void Activate();
  void ReleaseZone();
  void FrameUpdate() { ApplyToEngine(); }

  void SetPresetIndex(int32_t index);
  void SetMinDistance(float value);
  void SetMaxDistance(float value);
  // Clamps every field to its range; with report, one report names them.
  void Validate(bool report);
  AudioZone* GetZone() const { return zone; }

  float minDistance = kLowDistance;
  float maxDistance = kMaxDistanceDefault;
  int32_t presetIndex = 1;
  int32_t room = 0;
  int32_t roomHF = 0;
  int32_t roomLF = 0;
  float decayTime = 1.0f;
  float decayHFRatio = 1.0f;
  int32_t reflectionsLevel = 0;
  float reflectionsDelay = 0.0f;
  int32_t reverbLevel = 0;
  float reverbDelay = 0.0f;
  float hfReference = 5000.0f;
  float lfReference = 250.0f;
  float roomRolloff = 0.0f;
  float diffusion = 100.0f;
  float density = 100.0f;

 private:
  AudioZone* zone = nullptr;
};

template <class TransferFunction>
void SoundZoneComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(minDistance, kZoneMinDistanceField);
  transfer.Transfer(maxDistance, kZoneMaxDistanceField);
  transfer.Transfer(presetIndex, kZonePresetField);
  transfer.Transfer(room, kZoneRoomField);
  transfer.Transfer(roomHF, kZoneRoomHighField);
  transfer.Transfer(decayTime, kZoneDecayTimeField);
  transfer.Transfer(decayHFRatio, kZoneDecayRatioField);
  transfer.Transfer(reflectionsLevel, kZoneReflectionsField);
  transfer.Transfer(reflectionsDelay, kZoneReflectionsDelayField);
  transfer.Transfer(reverbLevel, kZoneReverbField);
  transfer.Transfer(reverbDelay, kZoneReverbDelayField);
  transfer.Transfer(hfReference, kZoneHighReferenceField);
  transfer.Transfer(roomRolloff, kZoneRoomRolloffField);
  transfer.Transfer(diffusion, kZoneDiffusionField);
  transfer.Transfer(density, kZoneDensityField);
  transfer.Transfer(lfReference, kZoneLowReferenceField);
  transfer.Transfer(roomLF, kZoneRoomLowField);
}

}  // namespace orrery
