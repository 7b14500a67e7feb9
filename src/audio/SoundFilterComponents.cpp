/*
 * Gives each sound filter component of an entity an engine DSP unit and sends the component's
 * settings to it. Settings flow one way: Validate clamps the fields, ListParameters pairs them
 * with the unit's parameter indices, and PushParameters sends those pairs if a unit exists.
 * GetOrCreateDsp makes the unit on first need, either when the component attaches or when
 * CollectEntityFilterDsps gathers an entity's units. Detaching only bypasses the unit; it lives on
 * until ReleaseDsp. The low-pass filter also keeps a curve over distance, and the reverb filter
 * can take most of its fields from a preset row.
 */
#include "audio/SoundFilterComponents.h"

#include <algorithm>
#include <cstdio>

#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundSystemManager.h"
#include "audio/SoundZoneComponent.h"
#include "audio/engine/dsp/DspChorus.h"
#include "audio/engine/dsp/DspDistortion.h"
#include "audio/engine/dsp/DspEcho.h"
#include "audio/engine/dsp/DspFilters.h"
#include "audio/engine/dsp/DspReverb.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(DistortionFilterComponent)
ORRERY_IMPLEMENT_TRANSFER(EchoFilterComponent)
ORRERY_IMPLEMENT_TRANSFER(HighPassFilterComponent)
ORRERY_IMPLEMENT_TRANSFER(LowPassFilterComponent)
ORRERY_IMPLEMENT_TRANSFER(ChorusFilterComponent)
ORRERY_IMPLEMENT_TRANSFER(ReverbFilterComponent)

namespace {

// Null until SetScriptFilterDspHook is called; while it is null, components that are not
// SoundFilterBase add no unit in CollectEntityFilterDsps.
ScriptFilterDspHook gScriptFilterHook = nullptr;

// Collects the names of repaired fields while clamping them; NaN takes the
// fallback.
class Repairs {
 public:
  void Clamp(float& value, float low, float high, float fallback, const char* field) {
    // NaN is the one value unequal to itself. It needs its own branch because std::clamp compares
    // with < and would hand NaN straight back.
    const float fixed = value == value ? std::clamp(value, low, high) : fallback;
    // Must run before the assignment below, since it compares against the old value. With the
    // range 0 to 1, 1.7 becomes 1 and its field is noted, while exactly 1 passes unnoted.
    Note(fixed != value || value != value, field);
    value = fixed;
  }
  // Takes no fallback, since an unsigned integer has no NaN and can always be clamped.
  void Clamp(uint32_t& value, uint32_t low, uint32_t high, const char* field) {
    const uint32_t fixed = std::clamp(value, low, high);
    Note(fixed != value, field);
    value = fixed;
  }
  // Builds one comma-separated list, so a Validate pass over many fields ends in a single report.
  // An empty text means that nothing was changed.
  void Note(bool changed, const char* field) {
    if (!changed) return;
    if (!text.empty()) text += ", ";
    text += field;
  }
  std::string text;
};

void SetSingleKey(KeyframeCurve& curve, float time, float value) {
  FloatCurveKey key;
  key.time = time;
  key.value = value;
  curve.AssignKeys(&key, 1);
}

}  // namespace

// ---------------------------------------------------------------- base

void SoundFilterBase::RegisterClass() { RegisterAbstractClass<SoundFilterBase>(); }

// A unit still held goes with its component. If ReleaseEntityFilterDsps came first, dsp is already
// null and nothing is released twice.
SoundFilterBase::~SoundFilterBase() { ReleaseDsp(); }

// Returns the existing unit or makes one, and gives null for kNoDspType or while the engine is not
// up. Nothing is remembered about a failure, so a later call tries again. Only the bypass state is
// set here; the parameter values are sent by PushParameters.
DspNode* SoundFilterBase::GetOrCreateDsp() {
  if (dsp != nullptr || dspType == kNoDspType) return dsp;
  SoundSystemManager* manager = GetSoundSystemManager();
  if (manager == nullptr || manager->GetSystem() == nullptr) return nullptr;
  DspNode* made = nullptr;
  const AudioResult result = AudioSystemCreateDspByType(manager->GetSystem(), dspType, &made);
  if (result != kAudioOk || made == nullptr) {
    // A call that reports success but yields no unit is reported as kAudioUnsupported, so that the
    // report never carries kAudioOk.
    ReportAudioResult(kFilterCreateContext, result != kAudioOk ? result : kAudioUnsupported);
    return nullptr;
  }
  dsp = made;
  // A unit can be made for a disabled filter, because collecting does not look at the enabled
  // state. Such a unit starts bypassed and leaves the sound unchanged until AttachToManager clears
  // the bypass.
  AudioDspSetBypass(dsp, !IsEnabled());
  return dsp;
}

void SoundFilterBase::ReleaseDsp() {
  if (dsp == nullptr) return;
  AudioDspRelease(dsp);
  // Cleared so that the next GetOrCreateDsp makes a new unit instead of returning the released
  // one.
  dsp = nullptr;
}

// Does nothing without a unit, so it may be called at any time; AttachToManager sends the values
// once the unit exists.
void SoundFilterBase::PushParameters() {
  if (dsp == nullptr) return;
  FilterParameterList parameters;
  ListParameters(parameters);
  for (const FilterParameter& p : parameters) AudioDspSetParameter(dsp, p.index, p.value);
}

void SoundFilterBase::AfterLoad(int32_t mode) {
  // Runs before the push so that stored values outside their ranges are repaired before the unit
  // sees them.
  Validate(true);
  BehaviourBase::AfterLoad(mode);
  PushParameters();
}

void SoundFilterBase::AttachToManager() {
  if (GetOrCreateDsp() == nullptr) return;
  // The values go in before the bypass is lifted, so the unit does not start processing with old
  // or default parameters.
  PushParameters();
  AudioDspSetBypass(dsp, false);
}

void SoundFilterBase::DetachFromManager() {
  // The unit is kept, so attaching again reuses it and any chain that holds its pointer stays
  // valid.
  if (dsp != nullptr) AudioDspSetBypass(dsp, true);
}

void SoundFilterBase::ReportRepaired(const std::string& repaired) const {
  if (repaired.empty()) return;
  char detail[512];
  // snprintf cuts a long list to 511 characters plus the terminator, so detail cannot overflow
  // however many fields were repaired.
  std::snprintf(detail, sizeof(detail), kFilterRepairedFormat, repaired.c_str());
  ReportError(DescribeStoredFault(*this, repaired.c_str(), detail).c_str(), 0, __FILE__, __LINE__, kReportWarning,
              GetInstanceId());
}

// ---------------------------------------------------------------- distortion

void DistortionFilterComponent::RegisterClass() { RegisterConcreteClass<DistortionFilterComponent>(); }

DistortionFilterComponent::DistortionFilterComponent(AllocationLabel label, ObjectCreationMode mode)
    : SoundFilterBase(label, mode) {
  // GetOrCreateDsp reads this to choose the kind of unit, so it has to be set before the first
  // call.
  dspType = kDspTypeDistortion;
}

void DistortionFilterComponent::Reset() {
  SoundFilterBase::Reset();
  distortionLevel = filter_limits::kMix;
}

void DistortionFilterComponent::ListParameters(FilterParameterList& out) const { out.push_back({0, distortionLevel}); }

void DistortionFilterComponent::Validate(bool report) {
  Repairs r;
  r.Clamp(distortionLevel, 0.0f, 1.0f, filter_limits::kMix, kDistortionLevelField);
  if (report) ReportRepaired(r.text);
}

// ---------------------------------------------------------------- echo

void EchoFilterComponent::RegisterClass() { RegisterConcreteClass<EchoFilterComponent>(); }

EchoFilterComponent::EchoFilterComponent(AllocationLabel label, ObjectCreationMode mode) : SoundFilterBase(label, mode) {
  dspType = kDspTypeEcho;
}

void EchoFilterComponent::Reset() {
  SoundFilterBase::Reset();
  delay = 500;
  decayRatio = filter_limits::kMix;
  dryMix = 1.0f;
  wetMix = 1.0f;
}

// The indices are the unit's own parameter numbers, not positions in the list, which is why they
// may skip a value.
void EchoFilterComponent::ListParameters(FilterParameterList& out) const {
  // The unit's channel count (index 2) keeps its own default.
  out.push_back({0, static_cast<float>(delay)});
  out.push_back({1, decayRatio});
  out.push_back({3, dryMix});
  out.push_back({4, wetMix});
}

void EchoFilterComponent::Validate(bool report) {
  Repairs r;
  r.Clamp(delay, filter_limits::kEchoDelayLow, filter_limits::kEchoDelayHigh, kEchoDelayField);
  r.Clamp(decayRatio, 0.0f, 1.0f, filter_limits::kMix, kEchoDecayField);
  r.Clamp(dryMix, 0.0f, 1.0f, 1.0f, kEchoDryField);
  r.Clamp(wetMix, 0.0f, 1.0f, 1.0f, kEchoWetField);
  if (report) ReportRepaired(r.text);
}

// ---------------------------------------------------------------- high-pass

void HighPassFilterComponent::RegisterClass() { RegisterConcreteClass<HighPassFilterComponent>(); }

HighPassFilterComponent::HighPassFilterComponent(AllocationLabel label, ObjectCreationMode mode)
    : SoundFilterBase(label, mode) {
  dspType = kDspTypeHighPass;
}

void HighPassFilterComponent::Reset() {
  SoundFilterBase::Reset();
  cutoffFrequency = filter_limits::kCutoff;
  resonance = 1.0f;
}

void HighPassFilterComponent::ListParameters(FilterParameterList& out) const {
  out.push_back({0, cutoffFrequency});
  out.push_back({1, resonance});
}

void HighPassFilterComponent::Validate(bool report) {
  Repairs r;
  // kLow does double duty: it is the floor of the cutoff here and the ceiling of the resonance on
  // the next line, so changing it moves both ranges.
  r.Clamp(cutoffFrequency, filter_limits::kLow, filter_limits::kHigh, filter_limits::kCutoff, kPassCutoffField);
  r.Clamp(resonance, 1.0f, filter_limits::kLow, 1.0f, kPassResonanceField);
  if (report) ReportRepaired(r.text);
}

// ---------------------------------------------------------------- low-pass

void LowPassFilterComponent::RegisterClass() { RegisterConcreteClass<LowPassFilterComponent>(); }

LowPassFilterComponent::LowPassFilterComponent(AllocationLabel label, ObjectCreationMode mode)
    : SoundFilterBase(label, mode) {
  dspType = kDspTypeLowPass24;
}

void LowPassFilterComponent::Reset() {
  SoundFilterBase::Reset();
  cutoffFrequency = filter_limits::kCutoff;
  resonance = 1.0f;
  curveNeedsRescale = 0;
  // The curve is emptied so that Validate below builds the default key from the cutoff just set; a
  // curve that still had keys would be left alone.
  distanceCurve.AssignKeys(nullptr, 0);
  Validate(false);
}

void LowPassFilterComponent::ListParameters(FilterParameterList& out) const {
  out.push_back({0, cutoffFrequency});
  out.push_back({1, resonance});
}

// The cutoff is clamped before the default key is derived from it, so the key never comes from NaN
// or an out-of-range value. A cutoff of half kCurveFullScale, for example, gives a key value of
// 0.5. A curve that already has keys is not touched.
void LowPassFilterComponent::Validate(bool report) {
  Repairs r;
  r.Clamp(cutoffFrequency, filter_limits::kLow, filter_limits::kHigh, filter_limits::kCutoff, kPassCutoffField);
  r.Clamp(resonance, 1.0f, filter_limits::kLow, 1.0f, kPassResonanceField);
  // The one default key gives the stored cutoff back at every distance.
  if (distanceCurve.KeyCount() == 0)
    SetSingleKey(distanceCurve, 0.0f, 1.0f - cutoffFrequency / filter_limits::kCurveFullScale);
  if (report) ReportRepaired(r.text);
}

void LowPassFilterComponent::AfterLoad(int32_t mode) {
  // Runs first, so an empty curve already has its default key by the time it is rescaled; that key
  // sits at time 0 and stays there.
  SoundFilterBase::AfterLoad(mode);
  if (curveNeedsRescale == 0) return;
  EntityObject* entity = GetEntity();
  auto* emitter = entity != nullptr
                      ? dynamic_cast<SoundEmitterComponent*>(entity->FindComponentOfClass(SoundEmitterComponent::kClassId))
                      : nullptr;
  // Written as a negated comparison so that NaN is refused along with zero and negative distances,
  // which cannot serve as a divisor. The flag stays set on this path, so a later after-load can
  // still do the conversion.
  if (emitter == nullptr || !(emitter->maxDistance > 0.0f)) return;
  RescaleCurve(emitter->maxDistance);
  // Once over the fraction, the curve must not be scaled again by a later
  // after-load (an edit, a restart).
  curveNeedsRescale = 0;
}

// Converts key times from world distance to a fraction of maxDistance, leaving the key values
// alone. The caller must pass a distance above zero.
void LowPassFilterComponent::RescaleCurve(float maxDistance) {
  const uint32_t count = distanceCurve.KeyCount();
  std::vector<FloatCurveKey> keys(count);
  for (uint32_t i = 0; i < count; ++i) {
    keys[i] = distanceCurve.KeyAt(i);
    keys[i].time /= maxDistance;
    // Slopes are value per unit of time, so shrinking the time axis steepens them by the same
    // factor and the shape is kept. With a maxDistance of 500, a key at 250 moves to 0.5 and a
    // slope of 0.002 becomes 1.
    keys[i].inSlope *= maxDistance;
    keys[i].outSlope *= maxDistance;
  }
  distanceCurve.AssignKeys(keys.data(), count);
}

// Gives the cutoff at a fraction of the max distance. With fewer than two keys it returns false
// and leaves *cutoff unwritten, so the single default key made by Validate counts as no curve and
// callers must check the result.
bool LowPassFilterComponent::CutoffAtFraction(float t, float* cutoff) const {
  const uint32_t count = distanceCurve.KeyCount();
  if (count < 2) return false;
  if (!(t == t)) t = 0.0f;
  // Holds t between the first and last key, so the curve is not evaluated beyond its ends. This
  // relies on the keys being in ascending time order, as std::clamp needs low not above high.
  t = std::clamp(t, distanceCurve.KeyAt(0).time, distanceCurve.KeyAt(count - 1).time);
  // The value runs against the cutoff: 0 gives kCurveFullScale and 1 gives kCurveFullScale less
  // kCurveSpan.
  const float v = distanceCurve.Evaluate(t);
  *cutoff = filter_limits::kCurveFullScale - v * filter_limits::kCurveSpan;
  return true;
}

// ---------------------------------------------------------------- chorus

void ChorusFilterComponent::RegisterClass() { RegisterConcreteClass<ChorusFilterComponent>(); }

ChorusFilterComponent::ChorusFilterComponent(AllocationLabel label, ObjectCreationMode mode)
    : SoundFilterBase(label, mode) {
  dspType = kDspTypeChorus;
}

void ChorusFilterComponent::Reset() {
  SoundFilterBase::Reset();
  dryMix = wetMix1 = wetMix2 = wetMix3 = filter_limits::kMix;
  delay = 40.0f;
  modulationRate = 0.8f;
  modulationDepth = 0.03f;
  feedback = 0.0f;
}

void ChorusFilterComponent::ListParameters(FilterParameterList& out) const {
  // The position in this array is the unit's parameter index, so delay is 4 and feedback is 7;
  // reordering the entries would send values to the wrong parameters.
  const float values[8] = {dryMix, wetMix1, wetMix2, wetMix3, delay, modulationRate, modulationDepth, feedback};
  for (int32_t i = 0; i < 8; ++i) out.push_back({i, values[i]});
}

void ChorusFilterComponent::Validate(bool report) {
  Repairs r;
  r.Clamp(dryMix, 0.0f, 1.0f, filter_limits::kMix, kChorusDryField);
  r.Clamp(wetMix1, 0.0f, 1.0f, filter_limits::kMix, kChorusWet1Field);
  r.Clamp(wetMix2, 0.0f, 1.0f, filter_limits::kMix, kChorusWet2Field);
  r.Clamp(wetMix3, 0.0f, 1.0f, filter_limits::kMix, kChorusWet3Field);
  r.Clamp(delay, filter_limits::kChorusDelayLow, filter_limits::kChorusDelayHigh, 40.0f, kChorusDelayField);
  r.Clamp(modulationRate, 0.0f, filter_limits::kChorusRate, 0.8f, kChorusRateField);
  r.Clamp(modulationDepth, 0.0f, 1.0f, 0.03f, kChorusDepthField);
  r.Clamp(feedback, 0.0f, 1.0f, 0.0f, kChorusFeedbackField);
  if (report) ReportRepaired(r.text);
}

// ---------------------------------------------------------------- reverb

void ReverbFilterComponent::RegisterClass() { RegisterConcreteClass<ReverbFilterComponent>(); }

ReverbFilterComponent::ReverbFilterComponent(AllocationLabel label, ObjectCreationMode mode)
    : SoundFilterBase(label, mode) {
  dspType = kDspTypeReverb;
}

void ReverbFilterComponent::Reset() {
  SoundFilterBase::Reset();
  dryLevel = room = roomHF = 0.0f;
  spareLevel = kReverbSpareDefault;
  decayTime = 1.0f;
  decayHFRatio = filter_limits::kMix;
  reflectionsLevel = filter_limits::kLevelFloor;
  reflectionsDelay = 0.0f;
  reverbLevel = 0.0f;
  reverbDelay = 0.04f;
  diffusion = density = filter_limits::kDiffusion;
  hfReference = filter_limits::kCutoff;
  roomLF = 0.0f;
  lfReference = 250.0f;
  presetIndex = kCustomPreset;
}

// Copies the chosen row over the fields, replacing what was set by hand. An index outside 0 to
// kReverbPresetCount - 1 leaves the fields as they are. dryLevel is not taken from the row.
void ReverbFilterComponent::ApplyPreset() {
  if (presetIndex < 0 || presetIndex >= kReverbPresetCount) return;
  const AudioReverbProperties& row = ReverbPreset(presetIndex);
  room = static_cast<float>(row.room);
  roomHF = static_cast<float>(row.roomHF);
  roomLF = static_cast<float>(row.roomLF);
  decayTime = row.decayTime;
  decayHFRatio = row.decayHFRatio;
  reflectionsLevel = static_cast<float>(row.reflections);
  reverbLevel = static_cast<float>(row.reverb);
  reverbDelay = row.reverbDelay;
  hfReference = row.hfReference;
  lfReference = row.lfReference;
  diffusion = row.diffusion;
  density = row.density;
}

void ReverbFilterComponent::PushParameters() {
  // Done before the fields are listed, and even without a unit, so while a valid preset is chosen
  // its row wins over edits to those fields at each push.
  ApplyPreset();
  SoundFilterBase::PushParameters();
}

void ReverbFilterComponent::SetPreset(int32_t index) {
  presetIndex = index;
  ApplyPreset();
  PushParameters();
}

void ReverbFilterComponent::ListParameters(FilterParameterList& out) const {
  // The spare level is kept with the others but has no place in the unit.
  const float values[14] = {dryLevel,         room,        roomHF,      decayTime, decayHFRatio,
                            reflectionsLevel, reflectionsDelay,         reverbLevel, reverbDelay,
                            diffusion,        density,     hfReference, roomLF,    lfReference};
  // As with the chorus, the array position is the unit's index: decayTime is 3 and lfReference is
  // 13.
  for (int32_t i = 0; i < 14; ++i) out.push_back({i, values[i]});
}

void ReverbFilterComponent::Validate(bool report) {
  using namespace filter_limits;
  Repairs r;
  r.Clamp(dryLevel, kLevelFloor, 0.0f, 0.0f, kReverbDryField);
  r.Clamp(room, kLevelFloor, 0.0f, 0.0f, kReverbRoomField);
  r.Clamp(roomHF, kLevelFloor, 0.0f, 0.0f, kReverbRoomHighField);
  r.Clamp(spareLevel, kLevelFloor, 0.0f, kReverbSpareDefault, kReverbSpareField);
  // kDecay and kDecay2 are shared limits. kDecay2 is the ceiling here and also the floor of both
  // reference frequencies below, while kDecay is also the floor of decayHFRatio and the ceiling of
  // reverbDelay.
  r.Clamp(decayTime, kDecay, kDecay2, 1.0f, kReverbDecayTimeField);
  r.Clamp(decayHFRatio, kDecay, kRatio, kMix, kReverbDecayRatioField);
  r.Clamp(reflectionsLevel, kLevelFloor, kReflections, kLevelFloor, kReverbReflectionsField);
  r.Clamp(reverbLevel, kLevelFloor, kReverbCeiling, 0.0f, kReverbLevelField);
  r.Clamp(reverbDelay, 0.0f, kDecay, 0.04f, kReverbDelayField);
  r.Clamp(diffusion, 0.0f, kDiffusion, kDiffusion, kReverbDiffusionField);
  r.Clamp(density, 0.0f, kDiffusion, kDiffusion, kReverbDensityField);
  r.Clamp(hfReference, kDecay2, kHighReference, kCutoff, kReverbHighReferenceField);
  r.Clamp(roomLF, kLevelFloor, 0.0f, 0.0f, kReverbRoomLowField);
  r.Clamp(lfReference, kDecay2, kLowReference, 250.0f, kReverbLowReferenceField);
  if (report) ReportRepaired(r.text);
}

// ---------------------------------------------------------------- collection

void SetScriptFilterDspHook(ScriptFilterDspHook hook) { gScriptFilterHook = hook; }

// Appends the units in component order without clearing out first. Filter units are made on demand
// whatever createScriptUnits says; that flag is only passed on to the hook. The pointers stay
// owned by their filters, so those in out are dead once ReleaseDsp has run.
void CollectEntityFilterDsps(EntityObject* entity, std::vector<DspNode*>& out, bool createScriptUnits) {
  if (entity == nullptr) return;
  const int32_t count = entity->GetComponentCount();
  for (int32_t i = 0; i < count; ++i) {
    ComponentBase* component = entity->GetComponentAt(i);
    if (component == nullptr) continue;
    DspNode* unit = nullptr;
    // The hook is asked only about components that are not built-in filters; a filter whose unit
    // could not be made is skipped, not offered to it.
    if (auto* filter = dynamic_cast<SoundFilterBase*>(component)) {
      unit = filter->GetOrCreateDsp();
    } else if (gScriptFilterHook != nullptr) {
      unit = gScriptFilterHook(component, createScriptUnits);
    }
    if (unit != nullptr) out.push_back(unit);
  }
}

// Releases only the units of SoundFilterBase components; units that came from the script hook are
// not touched. The filters remain usable, as GetOrCreateDsp makes a fresh unit when next asked.
void ReleaseEntityFilterDsps(EntityObject* entity) {
  if (entity == nullptr) return;
  const int32_t count = entity->GetComponentCount();
  for (int32_t i = 0; i < count; ++i) {
    // dynamic_cast of a null pointer gives null, so empty component slots need no check of their
    // own.
    if (auto* filter = dynamic_cast<SoundFilterBase*>(entity->GetComponentAt(i))) filter->ReleaseDsp();
  }
}

// Gives null both for a null entity and for one without a low-pass filter, so callers need a
// single test.
LowPassFilterComponent* FindLowPassFilter(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  return dynamic_cast<LowPassFilterComponent*>(entity->FindComponentOfClass(LowPassFilterComponent::kClassId));
}

}  // namespace orrery
