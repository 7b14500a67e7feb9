// The sound filters: components that put one of the engine's effect units
// into the signal of the sound components on their entity. On an entity
// with an emitter the unit joins the emitter's effect group; on an entity
// with a receiver it joins the master group and acts on the whole mix.
// SoundFilterBase (class 181, abstract) holds the unit and its type; each
// kind is a set of stored floats pushed to its unit by parameter index, in
// index order.
//
// Enabled and disabled map to the unit's bypass flag, so a disabled
// filter's unit stays where it is in the group and passes sound through.
//
// Stored forms: the behaviour's fields, then the kind's fields in the order
// of its Transfer below. The low-pass is stored at version 3; version 2
// data holds its distance curve over distance, not over the emitter's
// distance fraction, and is rescaled after load.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "animation/curves/KeyframeCurve.h"
#include "audio/SoundNames.h"
#include "audio/engine/AudioEngineApi.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

class EntityObject;

// Bounds and defaults the filters share (the reverb's are shared with the
// zone's record).
namespace filter_limits {
inline constexpr float kMix = 0.5f;             // the mix default of several kinds
inline constexpr float kCutoff = 5000.0f;       // the pass filters' and the reverb's default frequency
inline constexpr float kLow = 10.0f;            // lowest cutoff, highest resonance
inline constexpr float kHigh = 22000.0f;        // highest cutoff
inline constexpr float kCurveFullScale = 22000.0f;  // the low-pass curve's frequency at value 0
inline constexpr float kCurveSpan = 22000.0f;       // cutoff = full scale - value x span
inline constexpr float kDiffusion = 100.0f;
inline constexpr float kLevelFloor = -10000.0f;  // mB
inline constexpr float kDecay = 0.1f;
inline constexpr float kDecay2 = 20.0f;
inline constexpr float kRatio = 2.0f;
inline constexpr float kReflections = 1000.0f;
inline constexpr float kHighReference = 20000.0f;
inline constexpr float kReverbCeiling = 2000.0f;
inline constexpr float kLowReference = 1000.0f;
inline constexpr float kChorusDelayLow = 0.1f;   // ms
inline constexpr float kChorusDelayHigh = 100.0f;
inline constexpr float kChorusRate = 20.0f;     // Hz
inline constexpr uint32_t kEchoDelayLow = 10;   // ms
inline constexpr uint32_t kEchoDelayHigh = 5000;
}  // namespace filter_limits

struct FilterParameter {
  int32_t index;
  float value;
};
using FilterParameterList = std::vector<FilterParameter>;

class SoundFilterBase : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(SoundFilterBase, BehaviourBase, 181)
 public:
  static constexpr int32_t kNoDspType = 0x10000;

  SoundFilterBase(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {}
  ~SoundFilterBase() override;

  // Makes the unit on the manager's system when there is none (bypassed
  // while the filter is disabled); the unit, or null when it cannot be made.
  DspNode* GetOrCreateDsp();
  void ReleaseDsp();
  // Sends every parameter of the kind to the unit when it exists.
  virtual void PushParameters();
  // The kind's (index, value) pairs in index order.
  virtual void ListParameters(FilterParameterList& out) const { (void)out; }
  // Clamps every field; with report, one report names the repaired ones.
  virtual void Validate(bool report) { (void)report; }

  void AfterLoad(int32_t mode) override;
  void AttachToManager() override;
  void DetachFromManager() override;

  DspNode* GetDsp() const { return dsp; }
  int32_t GetDspType() const { return dspType; }

 protected:
  // One report naming the repaired fields, when there are any.
  void ReportRepaired(const std::string& repaired) const;

  int32_t dspType = kNoDspType;
  DspNode* dsp = nullptr;
};

class DistortionFilterComponent : public SoundFilterBase {
  ORRERY_DECLARE_OBJECT_CLASS(DistortionFilterComponent, SoundFilterBase, 170)
  ORRERY_DECLARE_TRANSFER(DistortionFilterComponent)
 public:
  DistortionFilterComponent(AllocationLabel label, ObjectCreationMode mode);
  void Reset() override;
  void ListParameters(FilterParameterList& out) const override;
  void Validate(bool report) override;

  float distortionLevel = filter_limits::kMix;
};

class EchoFilterComponent : public SoundFilterBase {
  ORRERY_DECLARE_OBJECT_CLASS(EchoFilterComponent, SoundFilterBase, 168)
  ORRERY_DECLARE_TRANSFER(EchoFilterComponent)
 public:
  EchoFilterComponent(AllocationLabel label, ObjectCreationMode mode);
  void Reset() override;
  void ListParameters(FilterParameterList& out) const override;
  void Validate(bool report) override;

  uint32_t delay = 500;  // ms
  float decayRatio = filter_limits::kMix;
  float dryMix = 1.0f;
  float wetMix = 1.0f;
};

class HighPassFilterComponent : public SoundFilterBase {
  ORRERY_DECLARE_OBJECT_CLASS(HighPassFilterComponent, SoundFilterBase, 165)
  ORRERY_DECLARE_TRANSFER(HighPassFilterComponent)
 public:
  HighPassFilterComponent(AllocationLabel label, ObjectCreationMode mode);
  void Reset() override;
  void ListParameters(FilterParameterList& out) const override;
  void Validate(bool report) override;

  float cutoffFrequency = filter_limits::kCutoff;
  float resonance = 1.0f;
};

class LowPassFilterComponent : public SoundFilterBase {
  ORRERY_DECLARE_OBJECT_CLASS(LowPassFilterComponent, SoundFilterBase, 169)
  ORRERY_DECLARE_TRANSFER(LowPassFilterComponent)
 public:
  static constexpr int32_t kStoredVersion = 3;

  LowPassFilterComponent(AllocationLabel label, ObjectCreationMode mode);
  void Reset() override;
  void AfterLoad(int32_t mode) override;
  void ListParameters(FilterParameterList& out) const override;
  void Validate(bool report) override;
  // The cutoff the distance curve gives at a distance fraction t (the
  // curve clamped to its key times); only with two keys or more.
  bool CutoffAtFraction(float t, float* cutoff) const;

  KeyframeCurve distanceCurve;
  float cutoffFrequency = filter_limits::kCutoff;
  float resonance = 1.0f;
  uint8_t curveNeedsRescale = 0;

 private:
  void RescaleCurve(float maxDistance);
};

class ChorusFilterComponent : public SoundFilterBase {
  ORRERY_DECLARE_OBJECT_CLASS(ChorusFilterComponent, SoundFilterBase, 166)
  ORRERY_DECLARE_TRANSFER(ChorusFilterComponent)
 public:
  ChorusFilterComponent(AllocationLabel label, ObjectCreationMode mode);
  void Reset() override;
  void ListParameters(FilterParameterList& out) const override;
  void Validate(bool report) override;

  float dryMix = filter_limits::kMix;
  float wetMix1 = filter_limits::kMix;
  float wetMix2 = filter_limits::kMix;
  float wetMix3 = filter_limits::kMix;
  float delay = 40.0f;
  float modulationRate = 0.8f;
  float modulationDepth = 0.03f;
  float feedback = 0.0f;
};

class ReverbFilterComponent : public SoundFilterBase {
  ORRERY_DECLARE_OBJECT_CLASS(ReverbFilterComponent, SoundFilterBase, 164)
  ORRERY_DECLARE_TRANSFER(ReverbFilterComponent)
 public:
  static constexpr int32_t kCustomPreset = 27;
  static constexpr float kReverbSpareDefault = 0.0f;

  ReverbFilterComponent(AllocationLabel label, ObjectCreationMode mode);
  void Reset() override;
  void PushParameters() override;
  void ListParameters(FilterParameterList& out) const override;
  void Validate(bool report) override;
  // Stores the index, takes the preset's values and pushes them.
  void SetPreset(int32_t index);
  // The preset row's values into the fields it covers (index 0..26 only).
  void ApplyPreset();

  float dryLevel = 0.0f;
  float room = 0.0f;
  float roomHF = 0.0f;
  // 0 mB, inside its own range (kLevelFloor..0) and the value a repair
  // gives: a default above the range was reported as repaired at every add.
  float spareLevel = kReverbSpareDefault;
  float decayTime = 1.0f;
  float decayHFRatio = filter_limits::kMix;
  float reflectionsLevel = filter_limits::kLevelFloor;
  float reflectionsDelay = 0.0f;
  float reverbLevel = 0.0f;
  float reverbDelay = 0.04f;
  float diffusion = filter_limits::kDiffusion;
  float density = filter_limits::kDiffusion;
  float hfReference = filter_limits::kCutoff;
  float roomLF = 0.0f;
  float lfReference = 250.0f;
  int32_t presetIndex = kCustomPreset;
};

// The units of the filters on an entity, in component order (made when
// missing); components that give none are skipped. Script behaviours give
// their script filter unit through the hook when one is installed.
void CollectEntityFilterDsps(EntityObject* entity, std::vector<DspNode*>& out, bool createScriptUnits = true);
// Releases the unit of every filter component of the entity.
void ReleaseEntityFilterDsps(EntityObject* entity);
// The low-pass filter of the entity, or null.
LowPassFilterComponent* FindLowPassFilter(EntityObject* entity);

// What a script behaviour gives for its place among the filters (its
// script filter unit, made on request when create is set), or null.
using ScriptFilterDspHook = DspNode* (*)(ComponentBase* component, bool create);
void SetScriptFilterDspHook(ScriptFilterDspHook hook);

template <class TransferFunction>
void DistortionFilterComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(distortionLevel, kDistortionLevelField);
}

template <class TransferFunction>
void EchoFilterComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(delay, kEchoDelayField);
  transfer.Transfer(decayRatio, kEchoDecayField);
  transfer.Transfer(wetMix, kEchoWetField);
  transfer.Transfer(dryMix, kEchoDryField);
}

template <class TransferFunction>
void HighPassFilterComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(cutoffFrequency, kPassCutoffField);
  transfer.Transfer(resonance, kPassResonanceField);
}

template <class TransferFunction>
void LowPassFilterComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(cutoffFrequency, kPassCutoffField);
  transfer.Transfer(resonance, kPassResonanceField);
  transfer.Transfer(distanceCurve, kLowPassCurveField);
  if constexpr (requires { transfer.StoredVersionAtMost(2); }) {
    if (transfer.StoredVersionAtMost(2)) curveNeedsRescale = 1;
  }
}

template <class TransferFunction>
void ChorusFilterComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(dryMix, kChorusDryField);
  transfer.Transfer(wetMix1, kChorusWet1Field);
  transfer.Transfer(wetMix2, kChorusWet2Field);
  transfer.Transfer(wetMix3, kChorusWet3Field);
  transfer.Transfer(delay, kChorusDelayField);
  transfer.Transfer(modulationRate, kChorusRateField);
  transfer.Transfer(modulationDepth, kChorusDepthField);
  transfer.Transfer(feedback, kChorusFeedbackField);
}

template <class TransferFunction>
void ReverbFilterComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(dryLevel, kReverbDryField);
  transfer.Transfer(room, kReverbRoomField);
  transfer.Transfer(roomHF, kReverbRoomHighField);
  transfer.Transfer(spareLevel, kReverbSpareField);
  transfer.Transfer(decayTime, kReverbDecayTimeField);
  transfer.Transfer(decayHFRatio, kReverbDecayRatioField);
  transfer.Transfer(reflectionsLevel, kReverbReflectionsField);
  transfer.Transfer(reverbLevel, kReverbLevelField);
  transfer.Transfer(reverbDelay, kReverbDelayField);
  transfer.Transfer(diffusion, kReverbDiffusionField);
  transfer.Transfer(density, kReverbDensityField);
  transfer.Transfer(hfReference, kReverbHighReferenceField);
  transfer.Transfer(roomLF, kReverbRoomLowField);
  transfer.Transfer(lfReference, kReverbLowReferenceField);
  transfer.Transfer(reflectionsDelay, kReverbReflectionsDelayField);
  transfer.Transfer(presetIndex, kReverbPresetField);
}

}  // namespace orrery
