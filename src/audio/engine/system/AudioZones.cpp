// Reverb zones, the system's two built-in reverb objects and the blend of
// the zones around listener 0 into the ambient reverb.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/dsp/DspReverb.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioZone.h"

namespace orrery {
namespace {

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
float ClampFloat(float v, float lo, float hi) {
  // The negated test sends NaN to the lower bound; a plain v < lo would let it through.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Millibels and linear amplitude.
int32_t MillibelsOf(double amplitude) {
  // An amplitude of 1 gives 0, 0.5 gives -602 and 0.1 gives -2000. Zero, negative values and NaN
  // all land on the floor of -10000, so the logarithm only sees positive input.
  if (!(amplitude > 0.0)) return -10000;
  const double mb = 2000.0 * std::log10(amplitude);
  if (!(mb > -10000.0)) return -10000;
  if (mb > 10000.0) return 10000;
  return static_cast<int32_t>(std::lround(mb));
}

// The unit parameter of each record field, as the unit numbers them.
void SendChanged(DspNode* unit, const AudioReverbProperties& was, const AudioReverbProperties& now,
                 AudioResult* first) {
  struct Field {
    int32_t parameter;
    float before;
    float after;
  };
  // Integer fields are turned into floats because the unit takes float parameters. Parameter 0 is
  // missing here since CreateReverbInstance sets it once. Record fields without a row, such as
  // environment or the modulation pair, are stored but not sent to the unit.
  const Field fields[] = {
      {1, static_cast<float>(was.room), static_cast<float>(now.room)},
      {2, static_cast<float>(was.roomHF), static_cast<float>(now.roomHF)},
      {3, was.decayTime, now.decayTime},
      {4, was.decayHFRatio, now.decayHFRatio},
      {5, static_cast<float>(was.reflections), static_cast<float>(now.reflections)},
      {6, was.reflectionsDelay, now.reflectionsDelay},
      {7, static_cast<float>(was.reverb), static_cast<float>(now.reverb)},
      {8, was.reverbDelay, now.reverbDelay},
      {9, was.diffusion, now.diffusion},
      {10, was.density, now.density},
      {11, was.hfReference, now.hfReference},
      {12, static_cast<float>(was.roomLF), static_cast<float>(now.roomLF)},
      {13, was.lfReference, now.lfReference},
  };
  // A field is skipped only when its bits match and the values compare equal. A change from 0.0 to
  // -0.0 is therefore sent, and so is a NaN even if it was there before.
  for (const Field& f : fields) {
    // Compared as stored bits: a record filled with a byte pattern differs
    // in every field, NaN patterns included.
    if (std::memcmp(&f.before, &f.after, sizeof(float)) == 0 && f.before == f.after) continue;
    const AudioResult result = unit->SetParameter(f.parameter, f.after);
    // A failing parameter does not stop the others; only the first error is reported.
    if (result != kAudioOk && *first == kAudioOk) *first = result;
  }
}

DspNode* MixingTargetOf(AudioSystem* system) {
  DspNode* head = nullptr;
  DspNode* target = nullptr;
  if (system->GetDspHead(&head) != kAudioOk || head == nullptr) return nullptr;
  // The target is whatever feeds the first input of the graph's head. Reverb units are connected
  // there, and null tells the caller that there is nowhere to connect.
  if (head->GetInput(0, &target, nullptr, true) != kAudioOk) return nullptr;
  return target;
}

}  // namespace

AudioReverbProperties ReverbOffRecord(int32_t instance) {
  AudioReverbProperties r{};
  r.instance = instance;
  // Environment -1 is the mark for reverb off that SetProperties, ApplyToBuiltin and the zone
  // blend test for.
  r.environment = -1;
  r.environmentDiffusion = 1.0f;
  // -10000 millibels is an amplitude of 0.00001, the same floor that MillibelsOf uses.
  r.room = -10000;
  r.roomHF = -10000;
  r.roomLF = 0;
  r.decayTime = 1.0f;
  r.decayHFRatio = 1.0f;
  r.decayLFRatio = 1.0f;
  r.reflections = -2602;
  r.reflectionsDelay = kReverbOffReflectionsDelay;
  r.reverb = 200;
  r.reverbDelay = kReverbOffReverbDelay;
  r.modulationTime = kReverbOffModulationTime;
  r.modulationDepth = 0.0f;
  r.hfReference = kReverbOffHfReference;
  r.lfReference = kReverbOffLfReference;
  r.diffusion = 0.0f;
  r.density = 0.0f;
  r.flags = kReverbOffFlags;
  return r;
}

// Works on a copy and leaves the caller's record alone. Several limits serve more than one field:
// kReverbDtMin is the floor of the decay time and both ratios but the ceiling of reverbDelay, and
// kReverbHfMin is the floor of hfReference but the ceiling of lfReference. Changing one constant
// moves all of these ranges.
AudioReverbProperties ClampReverbProperties(const AudioReverbProperties& in) {
  AudioReverbProperties r = in;
  r.instance = ClampInt(r.instance, 0, kReverbInstances - 1);
  r.environment = ClampInt(r.environment, -1, 25);
  r.environmentDiffusion = ClampFloat(r.environmentDiffusion, 0.0f, 1.0f);
  r.room = ClampInt(r.room, -10000, 0);
  r.roomHF = ClampInt(r.roomHF, -10000, 0);
  r.roomLF = ClampInt(r.roomLF, -10000, 0);
  r.decayTime = ClampFloat(r.decayTime, kReverbDtMin, kReverbDtMax);
  r.decayHFRatio = ClampFloat(r.decayHFRatio, kReverbDtMin, kReverbRatioMax);
  r.decayLFRatio = ClampFloat(r.decayLFRatio, kReverbDtMin, kReverbRatioMax);
  r.reflections = ClampInt(r.reflections, -10000, 1000);
  r.reflectionsDelay = ClampFloat(r.reflectionsDelay, 0.0f, kReverbReflMax);
  r.reverb = ClampInt(r.reverb, -10000, 2000);
  r.reverbDelay = ClampFloat(r.reverbDelay, 0.0f, kReverbDtMin);
  r.modulationTime = ClampFloat(r.modulationTime, kReverbModMin, kReverbModMax);
  r.modulationDepth = ClampFloat(r.modulationDepth, 0.0f, 1.0f);
  r.hfReference = ClampFloat(r.hfReference, kReverbHfMin, kReverbHfMax);
  r.lfReference = ClampFloat(r.lfReference, kReverbDtMax, kReverbHfMin);
  r.diffusion = ClampFloat(r.diffusion, 0.0f, kReverbPctMax);
  r.density = ClampFloat(r.density, 0.0f, kReverbPctMax);
  return r;
}

// ---------------------------------------------------------------- the zone

void AudioZone::Init(AudioSystem* owner, int32_t zoneType) {
  // Pointers are overwritten here, not freed. An object that already holds send tables or units
  // has to go through FreeInstances first, as CloseReverb does.
  link = AudioListNode{};
  system = owner;
  type = zoneType;
  global = false;
  positioned = false;
  active = true;
  position[0] = position[1] = position[2] = 0.0f;
  minDistance = maxDistance = range = level = 0.0f;
  for (int32_t i = 0; i < kReverbInstances; ++i) {
    instances[i] = AudioReverbInstance{};
    instances[i].properties = ReverbOffRecord(i);
  }
}

void AudioZone::FreeInstances() {
  // Pointers and counts are cleared as they are freed, so a second call finds nothing to do. The
  // send table only records connections; freeing it does not disconnect them.
  for (AudioReverbInstance& instance : instances) {
    if (instance.sends != nullptr) GetEnginePool().Free(instance.sends, __FILE__, __LINE__);
    instance.sends = nullptr;
    instance.sendCount = 0;
    if (instance.unit != nullptr) DestroyDspInstance(instance.unit);
    instance.unit = nullptr;
  }
}

AudioResult AudioZone::Release(bool freeZone) {
  FreeInstances();
  AudioSystem* owner = system;
  // Unlinking runs the blend again without this zone. The two built-in objects are not in the
  // list, and UnlinkZone returns at once for them.
  if (owner != nullptr) owner->UnlinkZone(this);
  LiveObjectRemove(AudioObjectKind::kZone, this);
  if (freeZone) {
    // The zone destroys itself here, so no member may be touched after this point and the caller's
    // pointer is dead.
    this->~AudioZone();
    GetEnginePool().Free(this, __FILE__, __LINE__);
  }
  return kAudioOk;
}

AudioResult AudioZone::Set3DAttributes(const float* where, float minimum, float maximum) {
  if (where != nullptr) {
    position[0] = where[0];
    position[1] = where[1];
    position[2] = where[2];
  }
  // NaN is the one value unequal to itself; it becomes 0 so that the distance tests in Influence
  // stay meaningful.
  if (!(minimum == minimum)) minimum = 0.0f;
  if (!(maximum == maximum)) maximum = 0.0f;
  // A minimum above the maximum is pulled down to it, which keeps the range from going negative:
  // 20 and 10 become 10 and 10 with range 0.
  minDistance = minimum > maximum ? maximum : minimum;
  maxDistance = maximum;
  range = maxDistance - minDistance;
  positioned = true;
  return kAudioOk;
}

AudioResult AudioZone::SetProperties(const AudioReverbProperties* record) {
  if (record == nullptr) return kAudioInvalidArgument;
  if (record->instance < 0 || record->instance >= kReverbInstances) return kAudioReverbIndexOutOfRange;
  AudioReverbInstance& instance = instances[record->instance];
  // The old record is kept because only fields that differ from it are sent to the unit.
  const AudioReverbProperties previous = instance.properties;
  instance.properties = ClampReverbProperties(*record);
  AudioResult result = kAudioOk;
  if (instance.unit != nullptr) {
    bool reverbOn = false;
    if (system != nullptr) system->GetReverbActive(&reverbOn);
    // The unit is silenced only for a built-in object that is still global, holds an off record
    // and has reverb inactive. In all other cases it runs, even with an off record, because the
    // zone blend may be driving it.
    if (type == kZoneHoldsLevel && global && instance.properties.environment == -1 && !reverbOn) {
      instance.unit->SetActive(false);
      instance.unit->Reset();
    } else {
      instance.unit->SetActive(true);
    }
    SendChanged(instance.unit, previous, instance.properties, &result);
    if (result != kAudioOk) return result;
  }
  // The output's own reverb hook hears of the system reverb only, not of the ambient object or the
  // program's zones. It is called even if no unit exists, but not after a parameter failed.
  if (system != nullptr && this == system->GetSystemReverb()) {
    AudioOutput* output = system->GetOutput();
    if (output != nullptr && output->description.setReverbProperties != nullptr)
      return output->description.setReverbProperties(&output->state, &instance.properties);
  }
  return result;
}

AudioResult AudioZone::GetProperties(AudioReverbProperties* record) const {
  if (record == nullptr) return kAudioInvalidArgument;
  // The caller chooses the instance through the record's instance field; the whole record is then
  // overwritten.
  if (record->instance < 0 || record->instance >= kReverbInstances) return kAudioReverbIndexOutOfRange;
  *record = instances[record->instance].properties;
  return kAudioOk;
}

AudioResult AudioZone::SetActive(bool on) {
  // Nothing is recomputed here. The next UpdateZones skips an inactive zone, and its share falls
  // to the other zones and the ambient record.
  active = on;
  return kAudioOk;
}

AudioResult AudioZone::GetActive(bool* on) const {
  if (on == nullptr) return kAudioInvalidArgument;
  *on = active;
  return kAudioOk;
}

AudioResult AudioZone::CreateReverbInstance(int32_t index) {
  if (index < 0 || index >= kReverbInstances) return kAudioReverbIndexOutOfRange;
  if (system == nullptr) return kAudioZoneWithoutSystem;
  AudioReverbInstance& instance = instances[index];
  // Table and unit are each made only if absent, so a repeated call completes what an earlier one
  // left undone, for example after the unit could not be created. An existing table is not
  // resized.
  if (instance.sends == nullptr) {
    const int32_t channels = system->GetChannelCount();
    if (channels > 0) {
      instance.sends = static_cast<AudioReverbSend*>(GetEnginePool().Alloc(
          sizeof(AudioReverbSend) * static_cast<size_t>(channels), __FILE__, __LINE__, kMemoryTypeZones, true));
      if (instance.sends == nullptr) return kAudioOutOfMemory;
      // The count has to be set before the entries are reset: ResetSend checks the channel against
      // it and would refuse each one while it is 0.
      instance.sendCount = channels;
      for (int32_t c = 0; c < channels; ++c) ResetSend(index, c);
    }
  }
  if (instance.unit == nullptr) {
    const AudioResult result = system->CreateDspByType(kDspTypeReverb, &instance.unit);
    if (result != kAudioOk) return result;
    instance.unit->SetParameter(0, kReverbUnitDryLevel);
  }
  return kAudioOk;
}

AudioResult AudioZone::CountMemory(MemoryUsageTracker* tracker) {
  for (AudioReverbInstance& instance : instances) {
    if (instance.unit != nullptr) {
      const AudioResult result = instance.unit->CountMemory(tracker);
      if (result != kAudioOk) return result;
    }
    if (instance.sends != nullptr)
      MemoryAdd(tracker, kMemoryTypeZones, static_cast<int64_t>(sizeof(AudioReverbSend)) * instance.sendCount);
  }
  return kAudioOk;
}

void AudioZone::Influence(const float* listener, float* levelOut, float* weight) const {
  // A zone that was never given a place acts at full strength everywhere.
  if (!positioned) {
    *levelOut = *weight = 1.0f;
    return;
  }
  const double dx = static_cast<double>(listener[0]) - position[0];
  const double dy = static_cast<double>(listener[1]) - position[1];
  const double dz = static_cast<double>(listener[2]) - position[2];
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  // The inner test comes first, so a listener exactly on the boundary of a zone with equal
  // distances is still inside it.
  if (d <= minDistance) {
    *levelOut = *weight = 1.0f;
  } else if (d >= maxDistance) {
    *levelOut = *weight = 0.0f;
  } else if (range <= 0.0f) {
    *levelOut = *weight = 1.0f;
  } else {
    // With distances 10 and 30 and a listener at 20, t is 0.5: the level is 10^-1 = 0.1 and the
    // weight 0.5. The level falls exponentially towards 0.01 and drops to 0 at the maximum, while
    // the weight falls in a straight line.
    const double t = (d - minDistance) / range;
    *levelOut = static_cast<float>(std::pow(kZoneLevelBase, t * kZoneLevelScale));
    *weight = static_cast<float>(1.0 - t);
  }
}

AudioResult AudioZone::SendAt(int32_t instance, int32_t channel, AudioReverbSend** out) const {
  // All send accessors come through here, so bounds are checked in one place. A missing table
  // gives the same error as a bad instance, while a bad channel gives another.
  if (instance < 0 || instance >= kReverbInstances || instances[instance].sends == nullptr)
    return kAudioReverbIndexOutOfRange;
  if (channel < 0 || channel >= instances[instance].sendCount) return kAudioInvalidArgument;
  *out = &instances[instance].sends[channel];
  return kAudioOk;
}

AudioResult AudioZone::GetSend(int32_t instance, int32_t channel, uint32_t* properties,
                               DspConnection** connection) const {
  AudioReverbSend* send = nullptr;
  const AudioResult result = SendAt(instance, channel, &send);
  if (result != kAudioOk) return result;
  // Either result may be null when the caller wants only the other one.
  if (properties != nullptr) std::memcpy(properties, send->properties, sizeof(send->properties));
  if (connection != nullptr) *connection = send->connection;
  return kAudioOk;
}

AudioResult AudioZone::SetSend(int32_t instance, int32_t channel, const uint32_t* properties,
                               DspConnection* connection) {
  AudioReverbSend* send = nullptr;
  const AudioResult result = SendAt(instance, channel, &send);
  if (result != kAudioOk) return result;
  if (properties != nullptr) std::memcpy(send->properties, properties, sizeof(send->properties));
  // The caller's words may carry bits of other instances, so bits 4-7 are cleared first. For
  // instance 2 the bit is 0x40, and a word of 0xF3 becomes 0x43.
  send->properties[2] = (send->properties[2] & ~0xF0u) | (16u << instance);
  if (connection != nullptr) send->connection = connection;
  return kAudioOk;
}

AudioResult AudioZone::ClearSendConnection(int32_t instance, int32_t channel) {
  AudioReverbSend* send = nullptr;
  const AudioResult result = SendAt(instance, channel, &send);
  if (result != kAudioOk) return result;
  // Only the record of the connection goes; the graph itself is not changed.
  send->connection = nullptr;
  return kAudioOk;
}

AudioResult AudioZone::SetSendLevel(int32_t instance, int32_t channel, float sendLevel) {
  AudioReverbSend* send = nullptr;
  const AudioResult result = SendAt(instance, channel, &send);
  if (result != kAudioOk) return result;
  // This notes the level in the table. The gain that is heard is the connection's scale, which
  // ConnectSend and UpdateChannelSends set beside it.
  send->level = sendLevel;
  return kAudioOk;
}

AudioResult AudioZone::GetSendLevel(int32_t instance, int32_t channel, float* sendLevel) const {
  if (sendLevel == nullptr) return kAudioInvalidArgument;
  AudioReverbSend* send = nullptr;
  const AudioResult result = SendAt(instance, channel, &send);
  if (result != kAudioOk) return result;
  *sendLevel = send->level;
  return kAudioOk;
}

AudioResult AudioZone::ResetSend(int32_t instance, int32_t channel) {
  AudioReverbSend* send = nullptr;
  const AudioResult result = SendAt(instance, channel, &send);
  if (result != kAudioOk) return result;
  // The connection is forgotten, not disconnected, so this is for entries that are new or whose
  // connection no longer matters.
  send->properties[0] = send->properties[1] = send->properties[3] = 0;
  send->properties[2] = 16u << instance;
  send->connection = nullptr;
  send->level = 0.0f;
  return kAudioOk;
}

// ---------------------------------------------------------------- the system's side

void AudioSystem::InitReverb() {
  AudioZone* objects[] = {&reverb_.systemReverb, &reverb_.ambient};
  for (AudioZone* object : objects) {
    // Init clears the global flag, so it has to be set afterwards.
    object->Init(this, kZoneHoldsLevel);
    object->global = true;
    object->positioned = false;
  }
  ListInit(&reverb_.zones);
  reverb_.ambientRecord = ReverbOffRecord(0);
  reverb_.reverbActive = false;
  reverb_.ready = true;
  for (AudioZone* object : objects)
    for (int32_t i = 0; i < kReverbInstances; ++i) {
      // A pattern that differs from every field of the record, so that each
      // is sent once a unit exists.
      std::memset(&object->instances[i].properties, 0xCC, sizeof(AudioReverbProperties));
      const AudioReverbProperties off = ReverbOffRecord(i);
      // No unit exists at this point, so this stores the off records and, for the system reverb,
      // passes them to the output's hook if it has one.
      object->SetProperties(&off);
    }
}

void AudioSystem::CloseReverb() {
  if (!reverb_.ready) return;
  // No blend while the zones go.
  reverb_.reverbActive = false;
  // Each release unlinks the zone at the head, which moves the loop on. The cleared flag makes the
  // UpdateZones call inside UnlinkZone return before it applies a blend.
  while (reverb_.zones.next != &reverb_.zones) {
    AudioZone* zone = reinterpret_cast<AudioZone*>(reverb_.zones.next);
    zone->Release(true);
  }
  // The tables and units must be freed before Init, which would otherwise overwrite the only
  // pointers to them.
  reverb_.systemReverb.FreeInstances();
  reverb_.ambient.FreeInstances();
  reverb_.systemReverb.Init(this, kZoneHoldsLevel);
  reverb_.ambient.Init(this, kZoneHoldsLevel);
  reverb_.reverbActive = false;
  reverb_.ready = false;
}

void AudioSystem::UnlinkZone(AudioZone* zone) {
  // The built-in objects are never in the list, and a null next marks a zone that is not linked,
  // or no longer.
  if (zone == &reverb_.systemReverb || zone == &reverb_.ambient || zone->link.next == nullptr) return;
  ListRemove(&zone->link);
  zone->link = AudioListNode{};
  // The blend runs while reverb is still marked active, so the ambient reverb loses this zone's
  // share before the flag may be cleared below.
  UpdateZones();
  bool anyHolding = false, anyBlended = false;
  for (AudioListNode* n = reverb_.zones.next; n != &reverb_.zones; n = n->next) {
    const AudioZone* z = reinterpret_cast<const AudioZone*>(n);
    anyHolding = anyHolding || z->type == kZoneHoldsLevel;
    anyBlended = anyBlended || z->type == kZoneBlended;
  }
  if (!anyHolding) reverb_.ambient.global = true;
  // Blending ends with the last zone of the program, unless an ambient record that is not off
  // still needs it.
  if (!anyBlended && reverb_.ambientRecord.environment == -1) reverb_.reverbActive = false;
}

AudioResult AudioSystem::CreateZone(AudioZone** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  if (!reverb_.ready) return kAudioNotInitialised;
  void* block = GetEnginePool().Alloc(sizeof(AudioZone), __FILE__, __LINE__, kMemoryTypeZones, true);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioZone* zone = new (block) AudioZone();
  zone->Init(this, kZoneBlended);
  // Init left both distances at 0, so until Set3DAttributes is called the zone only reaches a
  // listener exactly at the origin; one 5 units away already has weight 0.
  zone->positioned = true;
  // The zone is registered before it is linked, so a failure here only has to destroy and free it.
  if (!LiveObjectAdd(AudioObjectKind::kZone, zone)) {
    zone->~AudioZone();
    GetEnginePool().Free(block, __FILE__, __LINE__);
    return kAudioOutOfMemory;
  }
  ListAppend(&reverb_.zones, &zone->link);
  *out = zone;
  // Zones now decide the ambient reverb: the built-in objects stop being
  // global and apply their records again.
  AudioZone* objects[] = {&reverb_.systemReverb, &reverb_.ambient};
  for (AudioZone* object : objects) {
    object->global = false;
    for (int32_t i = 0; i < kReverbInstances; ++i) {
      const AudioReverbProperties again = object->instances[i].properties;
      // With the global flag cleared, SetProperties no longer takes the branch that silences the
      // unit, so units that exist are switched on.
      object->SetProperties(&again);
    }
  }
  reverb_.reverbActive = true;
  return kAudioOk;
}

namespace {

// The share of a channel's mix its reverb path carries: the reverb
// occlusion and the channel group's reverb factor, each blended by the 3D
// level as the direct path's are.
float ReverbPathLevel(const AudioChannel* channel) {
  // For a sound that is not 3D, or a channel playing a DSP unit, l is 0 and the result is 1. At l
  // = 1 with an occlusion of 0.25 and a group factor of 0.5 it is 0.75 x 0.5 = 0.375; at l = 0.5
  // it is 0.875 x 0.75, about 0.656.
  const bool is3d = channel->sound != nullptr && (channel->sound->mode & kMode3D) != 0;
  const float l = is3d ? channel->level3d : 0.0f;
  const float factor = channel->group != nullptr ? channel->group->reverbFactor : 1.0f;
  return (1.0f - l + l * (1.0f - channel->reverbOcclusion)) * (1.0f - l + l * factor);
}

// One channel's send into one instance's unit: a connection from the
// channel's voice unit, scaled by the reverb-path level, recorded in the
// send table. Nothing without a unit, a table or a real voice.
AudioResult ConnectSend(AudioZone* object, int32_t instance, AudioChannel* channel) {
  AudioReverbInstance& target = object->instances[instance];
  if (target.unit == nullptr || target.sends == nullptr) return kAudioOk;
  if (channel->voice == nullptr || channel->voice->node == nullptr) return kAudioOk;
  DspConnection* existing = nullptr;
  AudioResult result = object->GetSend(instance, channel->index, nullptr, &existing);
  if (result != kAudioOk) return result;
  const float level = ReverbPathLevel(channel);
  // A recorded connection is reused, so calling again for the same channel only refreshes its
  // level. The table must therefore forget a connection that has died, or a stale pointer would be
  // scaled below.
  if (existing == nullptr) {
    result = target.unit->Connect(channel->voice->node, false, nullptr, &existing, true);
    if (result != kAudioOk) return result;
    result = object->SetSend(instance, channel->index, nullptr, existing);
    if (result != kAudioOk) return result;
  }
  {
    // The new scale and the end of its ramp are set under one hold of the mixer lock, so the mix
    // cannot run between them.
    AudioLockScope mixer(channel->system != nullptr ? channel->system->GetMixerLock() : nullptr);
    existing->SetScale(level);
    // A voice that has not sounded yet starts at its level, without a ramp.
    if (!channel->voice->playing || channel->voice->paused) existing->FinishRamp();
  }
  return object->SetSendLevel(instance, channel->index, level);
}

// Applies a record to an instance of a built-in object, making its unit
// first when reverb is on or forced and a software mixer exists.
AudioResult ApplyToBuiltin(AudioSystem* system, AudioZone* object, const AudioReverbProperties* record, bool force,
                           bool resetSends) {
  if (record == nullptr) return kAudioInvalidArgument;
  if (record->instance < 0 || record->instance >= kReverbInstances) return kAudioReverbIndexOutOfRange;
  AudioReverbInstance& instance = object->instances[record->instance];
  // The conditions run from cheap to costly, and the unit is made last. When it cannot be made the
  // code falls through to SetProperties, so the record is kept for later.
  if (instance.unit == nullptr && (force || record->environment != -1) && system->GetDspGraph() != nullptr &&
      object->CreateReverbInstance(record->instance) == kAudioOk) {
    DspNode* target = MixingTargetOf(system);
    if (target == nullptr) return kAudioNotInitialised;
    // The unit's output has to join the mix before channels send into it. It is switched on only
    // after their sends are in place.
    const AudioResult result = target->Connect(instance.unit, false, nullptr, nullptr, true);
    if (result != kAudioOk) return result;
    object->level = 1.0f;
    // Every playing channel sends into the new unit; its reverb property
    // words get the instance bit (the ambient's are reset first).
    const AudioResult sent = system->SendChannelsTo(object, record->instance, resetSends);
    if (sent != kAudioOk) return sent;
    instance.unit->SetActive(true);
  }
  // The record is applied after the unit exists, so that its parameters reach it.
  return object->SetProperties(record);
}

}  // namespace

AudioResult AudioSystem::ConnectChannelSends(AudioChannel* channel) {
  // A private-mix channel lies outside the system's slots, so its index does not name an entry in
  // the send tables.
  if (!reverb_.ready || channel == nullptr || (channel->flags & kChannelPrivateMix) != 0) return kAudioOk;
  for (int32_t i = 0; i < kReverbInstances; ++i) {
    const AudioResult result = ConnectSend(&reverb_.systemReverb, i, channel);
    if (result != kAudioOk) return result;
  }
  // The ambient object uses instance 0 alone, while the system reverb may have a send in each
  // instance.
  return ConnectSend(&reverb_.ambient, 0, channel);
}

void AudioSystem::UpdateChannelSends(const AudioChannel* channel) {
  if (!reverb_.ready || channel == nullptr || (channel->flags & kChannelPrivateMix) != 0) return;
  const float level = ReverbPathLevel(channel);
  // The system reverb's instances, then the ambient zone's one send.
  for (int32_t i = 0; i <= kReverbInstances; ++i) {
    AudioZone* object = i < kReverbInstances ? &reverb_.systemReverb : &reverb_.ambient;
    const int32_t instance = i < kReverbInstances ? i : 0;
    DspConnection* connection = nullptr;
    // Connections are not made here. An instance without a table, or a channel without a send, is
    // skipped until ConnectChannelSends makes one.
    if (object->GetSend(instance, channel->index, nullptr, &connection) != kAudioOk || connection == nullptr) continue;
    connection->SetScale(level);
    if (channel->voice != nullptr && (!channel->voice->playing || channel->voice->paused)) connection->FinishRamp();
    object->SetSendLevel(instance, channel->index, level);
  }
}

AudioResult AudioSystem::SendChannelsTo(AudioZone* object, int32_t instance, bool reset) {
  for (AudioListNode* n = usedChannels_.next; n != &usedChannels_; n = n->next) {
    // The node is the channel's link member, so the channel starts offsetof bytes before it.
    AudioChannel* channel =
        reinterpret_cast<AudioChannel*>(reinterpret_cast<char*>(n) - offsetof(AudioChannel, link));
    // Resetting drops any older connection from the entry, so that ConnectSend makes a new one
    // into the present unit.
    if (reset) {
      const AudioResult result = object->ResetSend(instance, channel->index);
      if (result != kAudioOk) return result;
    }
    const AudioResult result = ConnectSend(object, instance, channel);
    if (result != kAudioOk) return result;
  }
  return kAudioOk;
}

void AudioSystem::ForgetChannelSends(int32_t channelIndex) {
  if (!reverb_.ready) return;
  // Results are ignored because an instance without a table has nothing to forget. After this the
  // next ConnectChannelSends makes fresh connections for the slot.
  for (int32_t i = 0; i < kReverbInstances; ++i) reverb_.systemReverb.ClearSendConnection(i, channelIndex);
  reverb_.ambient.ClearSendConnection(0, channelIndex);
}

AudioResult AudioSystem::SetReverbProperties(const AudioReverbProperties* record, bool force) {
  if (!reverb_.ready) return kAudioNotInitialised;
  // Sends are not reset here, so property words already stored for the channels stay as they are.
  // With force a unit is made even for an off record.
  return ApplyToBuiltin(this, &reverb_.systemReverb, record, force, false);
}

AudioResult AudioSystem::SetReverbAmbientProperties(const AudioReverbProperties* record, bool force) {
  if (!reverb_.ready) return kAudioNotInitialised;
  if (record == nullptr) return kAudioInvalidArgument;
  // The ambient object has one working instance; any other index is refused.
  if (record->instance != 0) return kAudioReverbIndexOutOfRange;
  return ApplyToBuiltin(this, &reverb_.ambient, record, force, true);
}

AudioResult AudioSystem::SetReverbActive(bool on) {
  reverb_.reverbActive = on;
  if (!on) {
    AudioReverbInstance& instance = reverb_.ambient.instances[0];
    if (instance.unit != nullptr) DestroyDspInstance(instance.unit);
    // The send table stays allocated. With the pointer null, the next ambient record that needs a
    // unit builds one and connects the playing channels again.
    instance.unit = nullptr;
    // The unit took the channels' send connections with it.
    for (int32_t c = 0; c < instance.sendCount; ++c) reverb_.ambient.ClearSendConnection(0, c);
  }
  return kAudioOk;
}

AudioResult AudioSystem::GetReverbActive(bool* on) const {
  if (on == nullptr) return kAudioInvalidArgument;
  *on = reverb_.reverbActive;
  return kAudioOk;
}

AudioResult AudioSystem::SetAmbientReverbRecord(const AudioReverbProperties* record) {
  if (record == nullptr) return kAudioInvalidArgument;
  // The record is stored as given, without clamping; the blended result is clamped when
  // SetProperties receives it.
  reverb_.ambientRecord = *record;
  bool anyBlended = false;
  for (AudioListNode* n = reverb_.zones.next; n != &reverb_.zones; n = n->next)
    anyBlended = anyBlended || reinterpret_cast<const AudioZone*>(n)->type == kZoneBlended;
  // This only ever turns reverb on. An off record with no blended zone leaves the flag as it was.
  if (!(record->environment == -1 && !anyBlended)) reverb_.reverbActive = true;
  return kAudioOk;
}

AudioResult AudioSystem::GetAmbientReverbRecord(AudioReverbProperties* out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = reverb_.ambientRecord;
  return kAudioOk;
}

AudioResult AudioSystem::UpdateZones() {
  if (!reverb_.ready) return kAudioOk;
  const ListenerVector& at = listeners_[0].position;
  const float listener[3] = {at.x, at.y, at.z};
  // Sums of the blended fields.
  double weights = 0, room = 0, roomHF = 0, roomLF = 0, reflections = 0, reverb = 0;
  double decay = 0, ratio = 0, reflectionsDelay = 0, reverbDelay = 0, diffusion = 0, density = 0;
  double hfLog = 0, lfLog = 0;
  // Levels are summed as amplitudes, not millibels: rooms of 0 and -10000 at weight 0.5 each give
  // about 0.5, which is -602 and not -5000. Reference frequencies are summed as logarithms, so
  // 2000 and 8000 Hz in equal parts give 4000. A frequency of 0 or less adds nothing, as it has no
  // logarithm.
  auto add = [&](const AudioReverbProperties& p, double w) {
    room += w * MillibelsToAmplitude(p.room);
    roomHF += w * MillibelsToAmplitude(p.roomHF);
    roomLF += w * MillibelsToAmplitude(p.roomLF);
    reflections += w * MillibelsToAmplitude(p.reflections);
    reverb += w * MillibelsToAmplitude(p.reverb);
    decay += w * p.decayTime;
    ratio += w * p.decayHFRatio;
    reflectionsDelay += w * p.reflectionsDelay;
    reverbDelay += w * p.reverbDelay;
    diffusion += w * p.diffusion;
    density += w * p.density;
    hfLog += w * (p.hfReference > 0.0f ? std::log(p.hfReference) : 0.0);
    lfLog += w * (p.lfReference > 0.0f ? std::log(p.lfReference) : 0.0);
  };
  for (AudioListNode* n = reverb_.zones.next; n != &reverb_.zones; n = n->next) {
    AudioZone* zone = reinterpret_cast<AudioZone*>(n);
    if (!zone->active) continue;
    float zoneLevel = 0.0f, weight = 0.0f;
    zone->Influence(listener, &zoneLevel, &weight);
    if (zone->type == kZoneHoldsLevel) {
      if (zone->level != zoneLevel) zone->level = zoneLevel;
    } else if (weight >= kZoneWeightThreshold) {
      // Zones of the program carry their reverb in instance 0; their other instances play no part
      // in the blend.
      add(zone->instances[0].properties, weight);
      weights += weight;
    }
  }
  // Zone levels above are kept up to date even while reverb is inactive; only the blend is left
  // out.
  if (!reverb_.reverbActive) return kAudioOk;
  if (weights < 1.0) {
    // Zones that cover the listener only in part leave the remainder to the ambient record: a
    // total weight of 0.3 gives it 0.7. At a total of 1 or more the ambient record has no share,
    // and dividing by the total averages the zones, so two full ones count half each.
    const double rest = 1.0 - weights;
    if (reverb_.ambientRecord.environment == -1)
      room += rest * MillibelsToAmplitude(-10000);
    else
      add(reverb_.ambientRecord, rest);
    weights = 1.0;
  }
  // Only the blended fields are filled in. The instance keeps its initial value, which has to be 0
  // for SetReverbAmbientProperties to accept the record.
  AudioReverbProperties blended{};
  blended.room = MillibelsOf(room / weights);
  blended.roomHF = MillibelsOf(roomHF / weights);
  blended.roomLF = MillibelsOf(roomLF / weights);
  blended.reflections = MillibelsOf(reflections / weights);
  blended.reverb = MillibelsOf(reverb / weights);
  blended.decayTime = static_cast<float>(decay / weights);
  blended.decayHFRatio = static_cast<float>(ratio / weights);
  blended.reflectionsDelay = static_cast<float>(reflectionsDelay / weights);
  blended.reverbDelay = static_cast<float>(reverbDelay / weights);
  blended.diffusion = static_cast<float>(diffusion / weights);
  blended.density = static_cast<float>(density / weights);
  // The exponential undoes the logarithms summed above and gives a weighted geometric mean.
  blended.hfReference = static_cast<float>(std::exp(hfLog / weights));
  blended.lfReference = static_cast<float>(std::exp(lfLog / weights));
  // Forcing makes the ambient unit on the first blend. After that SetProperties sends only the
  // parameters that changed since the last update, so a listener at rest causes little work.
  return SetReverbAmbientProperties(&blended, true);
}

}  // namespace orrery
