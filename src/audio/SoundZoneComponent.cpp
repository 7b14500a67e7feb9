/*
 * Turns a preset index or a hand-set reverb record into the position, distances and properties of
 * an engine zone. Compact preset rows are expanded into a table on first use; BuildProperties
 * picks a table row or the component's own fields, and both ApplyPreset, which fills the fields,
 * and ApplyToEngine, which sends to the zone, draw on it. Loading clamps the stored fields, lets a
 * preset overwrite them, then sends the result. Activate creates the zone, a detach keeps it and
 * ReleaseZone ends it; while it is null, ApplyToEngine does nothing, so fields can be set before
 * the audio system exists.
 */
#include "audio/SoundZoneComponent.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "audio/SoundAsset.h"
#include "audio/SoundSystemManager.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(SoundZoneComponent)

namespace {

// Our presets, from no reverb through small and large rooms to open and
// strange spaces: {room, roomHF, decay s, HF ratio, reflections mB,
// reflections delay s, reverb mB, reverb delay s, diffusion %, density %}.
struct PresetRow {
  int32_t room;
  int32_t roomHF;
  float decay;
  float ratio;
  int32_t reflections;
  float reflectionsDelay;
  int32_t reverb;
  float reverbDelay;
  float diffusion;
  float density;
};

// A row's position is the number stored as presetIndex, so reordering rows changes the reverb of
// zones already saved. Loaded presets take their values from here, so an edited row reaches saved
// zones too.
constexpr PresetRow kRows[kReverbPresetCount] = {
    {-10000, -10000, 1.0f, 1.0f, -10000, 0.0f, -10000, 0.0f, 100.0f, 100.0f},   // 0 off
    {-1000, -120, 1.6f, 0.85f, -2400, 0.008f, 180, 0.012f, 100.0f, 100.0f},     // 1 plain
    {-1000, -6000, 0.2f, 0.12f, -1500, 0.002f, -200, 0.003f, 100.0f, 100.0f},   // 2 padded booth
    {-1000, -480, 0.45f, 0.80f, -1700, 0.003f, 190, 0.004f, 100.0f, 100.0f},    // 3 small room
    {-1000, -3300, 1.2f, 0.12f, -1300, 0.008f, -90, 0.011f, 100.0f, 100.0f},    // 4 furnished room
    {-1000, -400, 0.9f, 0.80f, -1000, 0.002f, 490, 0.006f, 100.0f, 100.0f},     // 5 tiled room
    {-1000, -550, 1.4f, 0.70f, -450, 0.007f, 110, 0.011f, 100.0f, 100.0f},      // 6 living space
    {-1000, -420, 2.2f, 0.70f, -1200, 0.012f, 230, 0.018f, 100.0f, 100.0f},     // 7 stone hall
    {-1000, -650, 4.5f, 0.60f, -1700, 0.021f, -320, 0.031f, 100.0f, 100.0f},    // 8 auditorium
    {-1000, -550, 3.2f, 0.65f, -2700, 0.022f, -60, 0.032f, 100.0f, 100.0f},     // 9 concert hall
    {-1000, -420, 2.6f, 1.30f, -500, 0.014f, -250, 0.021f, 100.0f, 100.0f},     // 10 cave
    {-1000, -650, 7.0f, 0.80f, -1200, 0.021f, -200, 0.031f, 100.0f, 100.0f},    // 11 arena
    {-1000, -1300, 9.5f, 0.25f, -650, 0.020f, -110, 0.032f, 100.0f, 100.0f},    // 12 hangar
    {-1000, -3900, 0.35f, 0.18f, -2050, 0.002f, -1400, 0.030f, 100.0f, 100.0f}, // 13 carpeted corridor
    {-1000, -380, 1.5f, 0.65f, -1100, 0.008f, 30, 0.012f, 100.0f, 100.0f},      // 14 corridor
    {-1000, -200, 2.6f, 0.75f, -1300, 0.012f, 80, 0.018f, 100.0f, 100.0f},      // 15 stone corridor
    {-1000, -950, 1.4f, 0.60f, -1200, 0.008f, -800, 0.012f, 100.0f, 100.0f},    // 16 lane
    {-1000, -2600, 1.5f, 0.30f, -2500, 0.160f, -700, 0.022f, 80.0f, 100.0f},    // 17 woods
    {-1000, -800, 1.4f, 0.45f, -2600, 0.018f, -900, 0.020f, 70.0f, 100.0f},     // 18 city street
    {-1000, -2400, 2.8f, 0.30f, -1800, 0.250f, -2100, 0.090f, 25.0f, 100.0f},   // 19 hills
    {-1000, -1500, 1.6f, 0.25f, -2700, 0.200f, -1400, 0.010f, 30.0f, 100.0f},   // 20 canyon
    {-1000, -1000, 1.6f, 0.30f, -2500, 0.050f, -1800, 0.060f, 60.0f, 100.0f},   // 21 open field
    {-1000, -2000, 3.0f, 0.25f, -2000, 0.035f, -900, 0.050f, 80.0f, 100.0f},    // 22 parking deck
    {-1000, -900, 2.6f, 0.55f, -900, 0.014f, 600, 0.020f, 100.0f, 100.0f},      // 23 drain pipe
    {-1000, -4100, 1.6f, 0.10f, -400, 0.007f, 1600, 0.011f, 100.0f, 100.0f},    // 24 under water
    {-1000, -150, 5.5f, 1.20f, -1000, 0.018f, 300, 0.028f, 40.0f, 90.0f},       // 25 giddy
    {-1000, -2500, 11.0f, 0.35f, -2200, 0.060f, -1000, 0.070f, 20.0f, 60.0f},   // 26 echoing void
};

struct PresetTable {
  AudioReverbProperties rows[kReverbPresetCount];
  PresetTable() {
    for (int32_t i = 0; i < kReverbPresetCount; ++i) {
      const PresetRow& r = kRows[i];
      // The second value is the row number less one: row 0 gives -1, which a custom record also
      // carries, and row 26 gives 25. Low-frequency room level and both reference frequencies are
      // the same in each row.
      rows[i] = AudioReverbProperties{0,           i - 1,       1.0f,           r.room,       r.roomHF,
                                      0,           r.decay,     r.ratio,        1.0f,         r.reflections,
                                      r.reflectionsDelay,      r.reverb,       r.reverbDelay,
                                      SoundZoneComponent::kModulationTime,      0.0f,         5000.0f,
                                      250.0f,      r.diffusion, r.density,      i == 0 ? 0 : 0x3f};
    }
  }
};

const PresetTable& Presets() {
  static const PresetTable table;
  return table;
}

}  // namespace

// An index outside the table takes the nearest end: -3 reads row 0 and 40 reads row 26.
const AudioReverbProperties& ReverbPreset(int32_t index) {
  return Presets().rows[std::clamp(index, 0, kReverbPresetCount - 1)];
}

void SoundZoneComponent::RegisterClass() { RegisterConcreteClass<SoundZoneComponent>(); }

// presetIndex starts at 1, so row 1 replaces the class's initial values: room becomes -1000 and
// decayTime 1.6.
SoundZoneComponent::SoundZoneComponent(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {
  ApplyPreset();
}

SoundZoneComponent::~SoundZoneComponent() {
  ReleaseZone();
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->RemoveZone(this);
}

void SoundZoneComponent::Reset() {
  BehaviourBase::Reset();
  minDistance = kLowDistance;
  maxDistance = kMaxDistanceDefault;
  presetIndex = 1;
  ApplyPreset();
}

AudioReverbProperties SoundZoneComponent::BuildProperties(int32_t index) const {
  // A preset ignores the component's fields; any other index, such as -1 or 27, is built from
  // them. roomRolloff is in neither record.
  if (index >= 0 && index < kReverbPresetCount) return ReverbPreset(index);
  return AudioReverbProperties{0,
                               -1,
                               1.0f,
                               room,
                               roomHF,
                               roomLF,
                               decayTime,
                               decayHFRatio,
                               1.0f,
                               reflectionsLevel,
                               reflectionsDelay,
                               reverbLevel,
                               reverbDelay,
                               kModulationTime,
                               0.0f,
                               hfReference,
                               lfReference,
                               diffusion,
                               density,
                               kCustomFlags};
}

// For a custom index BuildProperties returns these same fields, so the copy changes nothing and
// just roomRolloff is set to 0.
void SoundZoneComponent::ApplyPreset() {
  const AudioReverbProperties p = BuildProperties(presetIndex);
  room = p.room;
  roomHF = p.roomHF;
  roomLF = p.roomLF;
  decayTime = p.decayTime;
  decayHFRatio = p.decayHFRatio;
  reflectionsLevel = p.reflections;
  reflectionsDelay = p.reflectionsDelay;
  reverbLevel = p.reverb;
  reverbDelay = p.reverbDelay;
  hfReference = p.hfReference;
  lfReference = p.lfReference;
  diffusion = p.diffusion;
  density = p.density;
  roomRolloff = 0.0f;
}

void SoundZoneComponent::Validate(bool report) {
  std::string repaired;
  auto note = [&repaired](bool changed, const char* field) {
    if (!changed) return;
    if (!repaired.empty()) repaired += ", ";
    repaired += field;
  };
  auto fixFloat = [&note](float& value, float low, float high, const char* field) {
    // NaN is the one value unequal to itself. It becomes the low bound, and as it also differs
    // from that bound, note records the repair.
    const float fixed = value == value ? std::clamp(value, low, high) : low;
    note(fixed != value, field);
    value = fixed;
  };
  auto fixInt = [&note](int32_t& value, int32_t low, int32_t high, const char* field) {
    const int32_t fixed = std::clamp(value, low, high);
    note(fixed != value, field);
    value = fixed;
  };
  fixFloat(minDistance, 0.0f, 3.0e38f, kZoneMinDistanceField);
  // minDistance is settled first because it is the floor here: 20 and 15 become 20 and 20. Its own
  // cap of 3.0e38 keeps this floor from passing the ceiling, which std::clamp requires.
  fixFloat(maxDistance, minDistance, 3.0e38f, kZoneMaxDistanceField);
  fixInt(room, -10000, 0, kZoneRoomField);
  fixInt(roomHF, -10000, 0, kZoneRoomHighField);
  fixInt(roomLF, -10000, 0, kZoneRoomLowField);
  fixFloat(decayTime, kDecayMinimum, kDecayMaximum, kZoneDecayTimeField);
  fixFloat(decayHFRatio, kDecayMinimum, kRatioMaximum, kZoneDecayRatioField);
  fixInt(reflectionsLevel, -10000, 1000, kZoneReflectionsField);
  fixFloat(reflectionsDelay, 0.0f, kReflectionsDelayMaximum, kZoneReflectionsDelayField);
  fixInt(reverbLevel, -10000, 2000, kZoneReverbField);
  // Some bounds borrow a constant named for another field: kDecayMinimum caps this delay at 0.1,
  // and kDecayMaximum is lfReference's floor of 20. Changing such a constant moves both ranges.
  fixFloat(reverbDelay, 0.0f, kDecayMinimum, kZoneReverbDelayField);
  fixFloat(hfReference, kReferenceLow, kReferenceHigh, kZoneHighReferenceField);
  fixFloat(lfReference, kDecayMaximum, kReferenceLow, kZoneLowReferenceField);
  fixFloat(roomRolloff, 0.0f, kLowDistance, kZoneRoomRolloffField);
  fixFloat(diffusion, 0.0f, kDiffusionMaximum, kZoneDiffusionField);
  fixFloat(density, 0.0f, kDiffusionMaximum, kZoneDensityField);
  if (report && !repaired.empty()) {
    char detail[512];
    std::snprintf(detail, sizeof(detail), kZoneRepairedFormat, repaired.c_str());
    ReportError(DescribeStoredFault(*this, repaired.c_str(), detail).c_str(), 0, __FILE__, __LINE__, kReportWarning,
                GetInstanceId());
  }
}

void SoundZoneComponent::AfterLoad(int32_t mode) {
  // Comes before ApplyPreset so that the report names faults in the stored values, which a preset
  // then overwrites.
  Validate(true);
  BehaviourBase::AfterLoad(mode);
  // The stored record of a preset is the preset's; a stored room rolloff
  // is not used.
  ApplyPreset();
  // The preset rows already lie within Validate's ranges, so just a custom record is clamped
  // again, without a second report.
  if (presetIndex < 0 || presetIndex >= kReverbPresetCount) Validate(false);
  ApplyToEngine();
}

void SoundZoneComponent::ApplyToEngine() {
  if (zone == nullptr) return;
  // With no entity or no transform the zone is placed at the origin.
  Vector3 p = Vector3::Zero();
  if (EntityObject* entity = GetEntity()) {
    if (auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId)))
      p = transform->GetWorldPosition();
  }
  const float position[3] = {p.x, p.y, p.z};
  AudioZoneSet3DAttributes(zone, position, minDistance, maxDistance);
  const AudioReverbProperties properties = BuildProperties(presetIndex);
  AudioZoneSetProperties(zone, &properties);
}

void SoundZoneComponent::Activate() {
  SoundSystemManager* manager = GetSoundSystemManager();
  // An existing zone is reused. A missing manager or system leaves zone null, and a later call
  // tries again.
  if (zone == nullptr && manager != nullptr && manager->GetSystem() != nullptr) {
    const AudioResult result = AudioSystemCreateZone(manager->GetSystem(), &zone);
    if (result != kAudioOk) {
      ReportAudioResult(kZoneCreateContext, result);
      // Drops whatever the failed call left behind, so the null tests elsewhere hold.
      zone = nullptr;
    }
  }
  if (zone != nullptr) AudioZoneSetActive(zone, true);
  ApplyToEngine();
}

void SoundZoneComponent::ReleaseZone() {
  if (zone != nullptr) AudioZoneRelease(zone);
  // Makes a second call do nothing and lets Activate create a new zone.
  zone = nullptr;
}

void SoundZoneComponent::AttachToManager() {
  Activate();
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->AddZone(this);
}

void SoundZoneComponent::DetachFromManager() {
  // The zone is made inactive but kept, so attaching again reuses it.
  if (zone != nullptr) AudioZoneSetActive(zone, false);
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->RemoveZone(this);
}

// Moving to a custom index keeps the last preset's values as a starting point: going from 5 to -1
// leaves decayTime at 0.9. The engine hears of the change at the next ApplyToEngine, for instance
// from FrameUpdate.
void SoundZoneComponent::SetPresetIndex(int32_t index) {
  if (index == presetIndex) return;
  presetIndex = index;
  ApplyPreset();
}

void SoundZoneComponent::SetMinDistance(float value) {
  minDistance = value;
  // May move maxDistance too: with a maximum of 15, a new minimum of 20 raises it to 20.
  Validate(false);
  ApplyToEngine();
}

void SoundZoneComponent::SetMaxDistance(float value) {
  maxDistance = value;
  // A maximum below minDistance is raised to it: 5 against a minimum of 10 gives 10.
  Validate(false);
  ApplyToEngine();
}

}  // namespace orrery
