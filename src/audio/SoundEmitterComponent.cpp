/*
 * Plays an entity's sound on engine channels: one main channel for the clip or a generating script
 * filter, and a list of one-shots beside it. Play and PlayOneShot make the channel groups, create
 * a channel, attach the entity's filters, route the channel and push the stored settings before
 * the sound starts. The frame or fixed-step update then moves the channels with the entity and
 * drops ended ones, while Stop undoes the whole arrangement. Engine callbacks get back from a
 * channel to its emitter through user data, which is checked against a locked set of live objects.
 */
#include "audio/SoundEmitterComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "audio/SoundAsset.h"
#include "audio/SoundFilterComponents.h"
#include "audio/ScriptFilterDsp.h"
#include "audio/SoundReceiverComponent.h"
#include "audio/SoundSystemManager.h"
#include "core/log/Log.h"
#include "core/math/Quaternion.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "physics/RigidBodyComponent.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(SoundEmitterComponent)

namespace {

constexpr int32_t kRigidBodyClassId = 54;

TransformComponent* TransformOf(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId));
}

void ReportFailure(const char* context, AudioResult result) {
  if (result != kAudioOk) ReportAudioResult(context, result);
}

// Turns a change of position over one frame into a velocity; without a time manager the default
// rate stands in.
float FrameInverseDelta() {
  FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetFrame().inverseDelta : FrameTimeManager::kDefaultInverseDelta;
}

// A curve's value at t: a one-key curve is that key's value; otherwise the
// curve within its first and last key times.
float CurveAt(const KeyframeCurve& curve, float t) {
  const uint32_t count = curve.KeyCount();
  if (count == 0) return 0.0f;
  if (count == 1) return curve.KeyAt(0).value;
  // An emitter beyond its max distance gives t above 1: with keys at 0 and 1, t = 1.5 reads the
  // curve at 1.
  t = std::clamp(t, curve.KeyAt(0).time, curve.KeyAt(count - 1).time);
  return curve.Evaluate(t);
}

void SetSingleKey(KeyframeCurve& curve, float value) {
  FloatCurveKey key;
  key.value = value;
  curve.AssignKeys(&key, 1);
}

// Repairs only curves of no key or one key and tells whether it changed something; curves with two
// or more keys are left as they are.
bool FixSingleKey(KeyframeCurve& curve, float fallback) {
  if (curve.KeyCount() == 0) {
    SetSingleKey(curve, fallback);
    return true;
  }
  if (curve.KeyCount() == 1) {
    FloatCurveKey key = curve.KeyAt(0);
    // A NaN is not equal to itself, so it takes the fallback; the test below then also sees it as
    // changed.
    const float clamped = key.value == key.value ? std::clamp(key.value, 0.0f, 1.0f) : fallback;
    if (clamped != key.value) {
      key.value = clamped;
      curve.AssignKeys(&key, 1);
      return true;
    }
  }
  return false;
}

// Emitters and one-shot records that are live: the engine may hand a
// callback the user data of a channel slot whose sound ended and whose
// owner is gone. The lock also keeps an owner from going while a callback
// (on the engine's threads) reads it.
std::mutex& LiveLock() {
  // Made on first use, as is the set below, so that both exist however early the first emitter is
  // built.
  static std::mutex lock;
  return lock;
}
std::unordered_set<const void*>& LiveRecords() {
  static std::unordered_set<const void*> records;
  return records;
}
void AddLive(const void* record) {
  std::lock_guard<std::mutex> hold(LiveLock());
  LiveRecords().insert(record);
}
void RemoveLive(const void* record) {
  std::lock_guard<std::mutex> hold(LiveLock());
  LiveRecords().erase(record);
}

// Under the lock: the live emitter the user data names, or null.
SoundEmitterComponent* LiveEmitterOf(void* data) {
  if (data == nullptr) return nullptr;
  const uintptr_t word = reinterpret_cast<uintptr_t>(data);
  std::unordered_set<const void*>& live = LiveRecords();
  // PlayOneShot sets the lowest bit to mark a one-shot record, so a record at 0x1000 arrives as
  // 0x1001. An emitter's own address comes without the bit.
  if ((word & 1u) != 0) {
    auto* record = reinterpret_cast<SoundEmitterComponent::OneShotChannel*>(word & ~uintptr_t{1});
    // The record may already be freed, so its address is looked up before its owner field is read.
    // The owner is then looked up in the same way.
    if (live.count(record) == 0) return nullptr;
    return live.count(record->owner) != 0 ? record->owner : nullptr;
  }
  return live.count(data) != 0 ? static_cast<SoundEmitterComponent*>(data) : nullptr;
}

}  // namespace

// The record enters the live set by its own address, so it has to stay at that address for life;
// the list holds it by pointer for that reason.
SoundEmitterComponent::OneShotChannel::OneShotChannel() { AddLive(this); }
SoundEmitterComponent::OneShotChannel::~OneShotChannel() { RemoveLive(this); }

// Returns 1 when the entity or one of its parents has a rigid body, otherwise 2, also for a null
// entity. It does not return 0, which the update methods read as not yet chosen.
int32_t GetUpdatePass(EntityObject* entity) {
  for (TransformComponent* transform = TransformOf(entity); transform != nullptr; transform = transform->GetParent()) {
    EntityObject* owner = transform->GetEntity();
    if (owner != nullptr && owner->FindComponentOfClass(kRigidBodyClassId) != nullptr) return 1;
  }
  return 2;
}

void SoundComponentBase::RegisterClass() { RegisterAbstractClass<SoundComponentBase>(); }
void SoundEmitterComponent::RegisterClass() { RegisterConcreteClass<SoundEmitterComponent>(); }

namespace {

// A filter added to the entity while the emitter has its groups is put into the effect chain at
// once.
int32_t EmitterComponentAdded(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<SoundEmitterComponent*>(receiver)->AttachFilters();
  return 1;
}

}  // namespace

void SoundEmitterComponent::InitClass() {
  RegisterMessageHandler(kClassId, kComponentAddedMessage, &EmitterComponentAdded, kComponentAddedMessage.argumentKind);
}

SoundEmitterComponent::SoundEmitterComponent(AllocationLabel label, ObjectCreationMode mode)
    : SoundComponentBase(label, mode) {
  // Callbacks ignore an emitter until it is in this set. The single keys below give both curves a
  // value before content is loaded or Reset runs.
  AddLive(this);
  SetSingleKey(panLevelCurve, 1.0f);
  SetSingleKey(spreadCurve, 0.0f);
}

SoundEmitterComponent::~SoundEmitterComponent() {
  // Comes first: it waits for a callback that holds the lock and hides the emitter from later ones
  // before its members are torn down.
  RemoveLive(this);
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->RemoveEmitterLinks(this);
  oneShots.clear();
}

void SoundEmitterComponent::Reset() {
  SoundComponentBase::Reset();
  coneInsideAngle = kConeDefault;
  coneOutsideAngle = kConeDefault;
  coneOutsideVolume = 1.0f;
  priority = 128;
  dopplerLevel = 1.0f;
  minDistance = 1.0f;
  maxDistance = kMaxDistanceDefault;
  pan = 0.0f;
  pitch = 1.0f;
  volume = 1.0f;
  rolloffKind = kRolloffLogarithmic;
  loop = 0;
  mute = 0;
  bypassEffects = 0;
  playOnActivation = 1;
  // Emptied on purpose: Validate fills empty curves with the defaults, a pan level of 1, a spread
  // of 0 and a rolloff falling from 1 to 0. It is called without a report because nothing was
  // wrong with the content.
  panLevelCurve.AssignKeys(nullptr, 0);
  spreadCurve.AssignKeys(nullptr, 0);
  rolloffCurve.AssignKeys(nullptr, 0);
  Validate(false);
}

// Brings each checked field into its range and collects the names of the changed ones, so that a
// single warning can list them all. AfterLoad asks for the warning, Reset does not.
void SoundEmitterComponent::Validate(bool report) {
  std::string repaired;
  auto note = [&repaired](bool changed, const char* field) {
    if (!changed) return;
    if (!repaired.empty()) repaired += ", ";
    repaired += field;
  };
  auto clampField = [&note](float& value, float low, float high, float fallback, const char* field) {
    // NaN takes the fallback instead of the clamp, and since NaN differs from everything it is
    // noted as repaired too.
    const float fixed = value == value ? std::clamp(value, low, high) : fallback;
    note(fixed != value, field);
    value = fixed;
  };
  clampField(volume, 0.0f, 1.0f, 1.0f, kEmitterVolumeField);
  const int32_t fixedPriority = std::clamp(priority, 0, 255);
  note(fixedPriority != priority, kEmitterPriorityField);
  priority = fixedPriority;
  clampField(pitch, kPitchMinimum, kPitchMaximum, 1.0f, kEmitterPitchField);
  clampField(dopplerLevel, 0.0f, kDopplerMaximum, 1.0f, kEmitterDopplerField);
  clampField(pan, kPanMinimum, 1.0f, 0.0f, kEmitterPanField);
  // Must be repaired before maxDistance, whose lower limit is worked out from it.
  clampField(minDistance, 0.0f, 3.0e38f, 1.0f, kEmitterMinDistanceField);
  // The fallback is also held above minDistance, because a NaN does not go through the clamp.
  clampField(maxDistance, minDistance + kMinimumDistanceGap, 3.0e38f, std::max(kMaxDistanceDefault, minDistance + kMinimumDistanceGap),
             kEmitterMaxDistanceField);
  // A custom rolloff needs a curve: an empty or one-key one is content
  // that cannot be what was meant.
  const bool custom = rolloffKind == kRolloffCustom;
  if (rolloffCurve.KeyCount() == 0) {
    // A straight fall from full gain at fraction 0 to silence at fraction 1 of the max distance.
    FloatCurveKey keys[2];
    keys[0].time = 0.0f;
    keys[0].value = 1.0f;
    keys[1].time = 1.0f;
    keys[1].value = 0.0f;
    rolloffCurve.AssignKeys(keys, 2);
    note(custom, kEmitterRolloffCurveField);
  } else {
    const bool oneKey = rolloffCurve.KeyCount() == 1;
    // FixSingleKey stands first so that its repair runs in every case. A custom rolloff with one
    // key is noted even when the key's value needed no change.
    note(FixSingleKey(rolloffCurve, 1.0f) || (custom && oneKey), kEmitterRolloffCurveField);
  }
  FixSingleKey(panLevelCurve, 1.0f);
  FixSingleKey(spreadCurve, 0.0f);
  if (report && !repaired.empty()) {
    char detail[512];
    std::snprintf(detail, sizeof(detail), kEmitterRepairedFormat, repaired.c_str());
    ReportError(DescribeStoredFault(*this, repaired.c_str(), detail).c_str(), 0, __FILE__, __LINE__, kReportWarning,
                GetInstanceId());
  }
}

// The order matters: fields are repaired before they are pushed to the engine, and the groups must
// exist before ApplyAllSettings routes channels into them.
void SoundEmitterComponent::AfterLoad(int32_t mode) {
  Validate(true);
  EntityObject* entity = GetEntity();
  const bool active = entity != nullptr && entity->IsActiveInHierarchy();
  if (active) EnsureGroups();
  ApplyAllSettings();
  // Velocity is worked out from the last position. Without this, a jump of 100 units at an inverse
  // delta of 50 would count as 5000 units per second.
  if (active && (mode & (1 | 4 | 8)) != 0) lastPosition = WorldPosition();
  SoundComponentBase::AfterLoad(mode);
}

void SoundEmitterComponent::AttachToManager() {
  // The IsPlaying test keeps a sound that already runs from being started over.
  if (playOnActivation != 0 && IsRuntimePlaying() && !IsPlaying()) Play(0, 0);
}

void SoundEmitterComponent::DetachFromManager() { Stop(); }

void SoundEmitterComponent::Deactivate(int32_t mode) {
  SoundComponentBase::Deactivate(mode);
  // Released groups are made again by EnsureGroups on the next play; mode 1 keeps them.
  if (mode != 1) ReleaseGroups();
}

SoundAsset* SoundEmitterComponent::GetClip() {
  return clip.ResolveAs<SoundAsset>(ReferenceSite{this, kEmitterClipField});
}

void SoundEmitterComponent::SetClip(SoundAsset* value) {
  const InstanceId id = value != nullptr ? value->GetInstanceId() : 0;
  // Setting the same clip again must not interrupt it, so the ids are compared before Stop. A
  // different clip ends the main channel and the one-shots alike.
  if (id == clip.instanceId) return;
  Stop();
  clip = ObjectRef(id);
}

Vector3 SoundEmitterComponent::WorldPosition() const {
  TransformComponent* transform = TransformOf(GetEntity());
  return transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
}

// Makes whichever group is missing and hangs both under the right parent. It can be called before
// every play, since nothing is done once both stand where they belong.
void SoundEmitterComponent::EnsureGroups() {
  SoundSystemManager* manager = GetSoundSystemManager();
  if (manager == nullptr || manager->GetSystem() == nullptr) return;
  if (dryGroup == nullptr)
    ReportFailure(kEmitterGroupContext, AudioSystemCreateChannelGroup(manager->GetSystem(), kEmitterDryGroupName, &dryGroup));
  if (effectGroup == nullptr)
    ReportFailure(kEmitterGroupContext,
                  AudioSystemCreateChannelGroup(manager->GetSystem(), kEmitterEffectGroupName, &effectGroup));
  // If one of the two could not be made, the other is kept and a later call tries again for the
  // missing one.
  if (dryGroup == nullptr || effectGroup == nullptr) return;
  AudioChannelGroup* parent = nullptr;
  AudioChannelGroupGetParentGroup(dryGroup, &parent);
  // The two groups are moved together, so the dry group's parent answers for both.
  AudioChannelGroup* wanted = ignoreVolume != 0 ? manager->GetUnscaledGroup() : manager->GetSoundGroup();
  if (parent == wanted) return;
  ReportFailure(kEmitterGroupContext, AudioChannelGroupAddGroup(wanted, dryGroup));
  ReportFailure(kEmitterGroupContext, AudioChannelGroupAddGroup(wanted, effectGroup));
}

void SoundEmitterComponent::ReleaseGroups() {
  if (dryGroup != nullptr) ReportFailure(kEmitterGroupContext, AudioChannelGroupRelease(dryGroup));
  if (effectGroup != nullptr) ReportFailure(kEmitterGroupContext, AudioChannelGroupRelease(effectGroup));
  // Null tells EnsureGroups to make new groups and Route to leave channels where they are.
  dryGroup = nullptr;
  effectGroup = nullptr;
}

// Stop takes the filter units out of the sound graph first; only then are the units released, and
// the groups they were attached to last.
void SoundEmitterComponent::ReleaseEngineObjects() {
  Stop();
  ReleaseEntityFilterDsps(GetEntity());
  ReleaseGroups();
}

void SoundEmitterComponent::AttachFilters() {
  if (effectGroup == nullptr) return;
  std::vector<DspNode*> units;
  CollectEntityFilterDsps(GetEntity(), units, true);
  for (DspNode* unit : units) {
    // This unit is playing as the main channel's source, so it must not also be put in as an
    // effect.
    if (unit == generatorDsp) continue;
    // Removed before it is added, so that repeated calls do not attach a unit twice and the chain
    // follows the order just collected.
    ReportFailure(kFilterRemoveContext, AudioDspRemove(unit));
    ReportFailure(kFilterAttachContext, AudioChannelGroupAddDsp(effectGroup, unit, nullptr));
  }
}

// Used by Play when there is no clip. The entity's first filter unit has to be a script filter; if
// it is not, a warning is given and channel stays 0, which Play takes as nothing started.
void SoundEmitterComponent::PlayScriptFilterAsSource() {
  SoundSystemManager* manager = GetSoundSystemManager();
  if (manager == nullptr || manager->GetSystem() == nullptr) return;
  std::vector<DspNode*> units;
  CollectEntityFilterDsps(GetEntity(), units, true);
  if (units.empty()) return;
  ScriptFilterRecord* record = ScriptFilterOfUnit(units.front());
  if (record == nullptr) {
    EntityObject* entity = GetEntity();
    char text[512];
    if (entity != nullptr) {
      std::snprintf(text, sizeof(text), kEmitterNoSourceFormat, entity->GetName());
    } else {
      std::snprintf(text, sizeof(text), "%s", kEmitterNoSourceText);
    }
    ReportError(text, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    return;
  }
  // Links the script filter back to this emitter; Stop clears the link together with generatorDsp.
  record->emitter = this;
  generatorDsp = units.front();
  // The unit may still sit in the effect chain, so it is taken out before it is played as a
  // source.
  AudioDspRemove(generatorDsp);
  AudioChannelHandle played = 0;
  const AudioResult result = AudioSystemPlayDsp(manager->GetSystem(), -1, generatorDsp, true, &played);
  if (result != kAudioOk) {
    ReportFailure(kEmitterPlayUnitContext, result);
    return;
  }
  channel = played;
  // The same mode that ApplyAllSettings gives to a clip with is3D set.
  ReportFailure(kEmitterPlayUnitContext, AudioChannelSetMode(channel, 0x10u));
}

void SoundEmitterComponent::RemoveFilters() {
  std::vector<DspNode*> units;
  CollectEntityFilterDsps(GetEntity(), units, false);
  for (DspNode* unit : units) ReportFailure(kFilterRemoveContext, AudioDspRemove(unit));
}

// The fraction is the distance to the receiver over the max distance. The result is written into
// the filter's own cutoffFrequency, so a value set there by other code lasts only until the next
// update in which the filter gives a cutoff.
void SoundEmitterComponent::DriveLowPass(float fraction) {
  LowPassFilterComponent* filter = FindLowPassFilter(GetEntity());
  if (filter == nullptr) return;
  float cutoff = 0.0f;
  if (!filter->CutoffAtFraction(fraction, &cutoff)) return;
  filter->cutoffFrequency = cutoff;
  filter->PushParameters();
}

void SoundEmitterComponent::Route(AudioChannelHandle target) {
  AudioChannelGroup* group = bypassEffects != 0 ? dryGroup : effectGroup;
  if (group == nullptr) return;
  AudioChannelGroup* current = nullptr;
  // A channel already in the wanted group is left alone, and so is one whose group cannot be read,
  // for example because its handle has ended.
  if (AudioChannelGetChannelGroup(target, &current) != kAudioOk || current == group) return;
  ReportFailure(kEmitterRouteContext, AudioChannelSetChannelGroup(target, group));
}

// Calls apply for the main channel with a null shot, then for each one-shot with its record. The
// callback is a plain function pointer and cannot capture, which is why the setters store the new
// value in the emitter first and read it back from there.
void SoundEmitterComponent::ForEachChannel(
    void (*apply)(SoundEmitterComponent&, AudioChannelHandle, const OneShotChannel*)) {
  if (channel != 0) apply(*this, channel, nullptr);
  for (const auto& shot : oneShots) apply(*this, shot->channel, shot.get());
}

void SoundEmitterComponent::SetVolume(float value) {
  volume = value == value ? std::clamp(value, 0.0f, 1.0f) : 1.0f;
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel* shot) {
    // A one-shot keeps its own scale: volume 0.5 with a scale of 0.8 plays at 0.4.
    AudioChannelSetVolume(c, shot != nullptr ? e.volume * shot->volumeScale : e.volume);
  });
}

void SoundEmitterComponent::SetPitch(float value) {
  pitch = value;
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel* shot) {
    // A one-shot may play another clip than the emitter's, so the rate comes from its own: 44100
    // Hz at pitch 0.5 gives 22050. A generating script filter has no clip and keeps its rate.
    SoundAsset* asset = shot != nullptr ? shot->clip : e.GetClip();
    if (asset != nullptr) AudioChannelSetFrequency(c, static_cast<float>(asset->GetFrequency()) * e.pitch);
  });
}

void SoundEmitterComponent::SetPan(float value) {
  pan = value == value ? std::clamp(value, kPanMinimum, 1.0f) : 0.0f;
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) { AudioChannelSetPan(c, e.pan); });
}

void SoundEmitterComponent::SetPriority(int32_t value) {
  priority = std::clamp(value, 0, 255);
  ForEachChannel(
      [](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) { AudioChannelSetPriority(c, e.priority); });
}

void SoundEmitterComponent::SetMute(bool value) {
  mute = value ? 1 : 0;
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) { AudioChannelSetMute(c, e.mute != 0); });
}

void SoundEmitterComponent::SetLoop(bool value) {
  loop = value ? 1 : 0;
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel* shot) {
    // One-shots get the non-looping mode whatever loop says; a looping one would stay busy and
    // UpdateChannels would not remove it.
    AudioChannelSetMode(c, shot == nullptr && e.loop != 0 ? 2u : 1u);
  });
}

void SoundEmitterComponent::SetDopplerLevel(float value) {
  dopplerLevel = value == value ? std::clamp(value, 0.0f, kDopplerMaximum) : 1.0f;
  ForEachChannel(
      [](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) { AudioChannelSet3DLevelB(c, e.dopplerLevel); });
}

void SoundEmitterComponent::SetMinDistance(float value) {
  // NaN keeps the present distance. The engine takes both distances in one call, so each of the
  // two setters sends the pair.
  minDistance = value == value ? std::max(value, 0.0f) : minDistance;
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) {
    AudioChannelSet3DMinMaxDistance(c, e.minDistance, e.maxDistance);
  });
}

void SoundEmitterComponent::SetMaxDistance(float value) {
  // Cannot go below minDistance, so when both change the minimum has to be set first, as
  // ApplyAllSettings does.
  maxDistance = value == value ? std::max(value, minDistance) : maxDistance;
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) {
    AudioChannelSet3DMinMaxDistance(c, e.minDistance, e.maxDistance);
  });
}

void SoundEmitterComponent::SetBypassEffects(bool value) {
  bypassEffects = value ? 1 : 0;
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) { e.Route(c); });
}

void SoundEmitterComponent::SetIgnoreVolume(bool value) {
  if ((ignoreVolume != 0) == value) return;
  ignoreVolume = value ? 1 : 0;
  // Moves the groups under the other parent, and the channels inside them go along.
  EnsureGroups();
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) { e.Route(c); });
}

// Sends the stored fields through their own setters, so the limits there apply again, to the main
// channel and all one-shots. Play, PlayOneShot and AfterLoad use it to bring channels into line
// with the fields.
void SoundEmitterComponent::ApplyAllSettings() {
  ForEachChannel([](SoundEmitterComponent& e, AudioChannelHandle c, const OneShotChannel*) {
    AudioChannelSet3DConeSettings(c, e.coneInsideAngle, e.coneOutsideAngle, e.coneOutsideVolume);
  });
  SetBypassEffects(bypassEffects != 0);
  SetDopplerLevel(dopplerLevel);
  SetPitch(pitch);
  SetPriority(priority);
  SetMinDistance(minDistance);
  SetMaxDistance(maxDistance);
  SetPan(pan);
  SetVolume(volume);
  SetLoop(loop != 0);
  SetMute(mute != 0);
  SoundAsset* asset = GetClip();
  if (asset != nullptr && channel != 0) AudioChannelSetMode(channel, asset->is3D != 0 ? 0x10u : 0x8u);
}

// Starts the main sound, or resumes it if it is paused; a sound already running is stopped and
// started again. The two delay words are passed to the manager's scheduling and play no part in a
// resume.
void SoundEmitterComponent::Play(uint32_t delayLow, uint32_t delayHigh) {
  EntityObject* entity = GetEntity();
  SoundSystemManager* manager = GetSoundSystemManager();
  if (!IsEnabled() || entity == nullptr || !entity->IsActiveInHierarchy()) {
    char text[256];
    std::snprintf(text, sizeof(text), kEmitterInactiveFormat, static_cast<int>(GetInstanceId()));
    ReportError(text, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    return;
  }
  if (manager == nullptr) return;
  EnsureGroups();
  SoundAsset* asset = GetClip();
  // A stream that is not ready ends the call with nothing started and no warning, so the caller
  // has to play again later.
  if (asset != nullptr && !asset->PollStreamReady()) return;
  if (channel != 0) {
    bool paused = false;
    if (AudioChannelGetPaused(channel, &paused) == kAudioOk && paused) {
      // Brings the channel up to date before it is heard again.
      ApplyAllSettings();
      AudioChannelSetPaused(channel, false);
      pausedMark = 0;
      manager->AddPlayingEmitter(this);
      return;
    }
    // This also ends the one-shots and takes the filters out; AttachFilters below puts the filters
    // back.
    Stop();
  }
  if (asset != nullptr) {
    channel = asset->CreateChannel(this);
  } else {
    PlayScriptFilterAsSource();
  }
  if (channel == 0) return;
  AttachFilters();
  // The plain address, without the low bit, tells LiveEmitterOf that this is the emitter itself.
  AudioChannelSetUserData(channel, this);
  Route(channel);
  ApplyAllSettings();
  Update3D(channel);
  // Applies a start position that was set while there was no channel; the unit 2 counts samples.
  AudioChannelSetPosition(channel, pendingSamples, 2);
  manager->ScheduleEmitter(this, channel, delayLow, delayHigh);
  pausedMark = 0;
}

// Plays a clip beside the main channel, which goes on undisturbed. The record made here holds what
// the setters and callbacks need later: the clip, the volume scale and the owner.
void SoundEmitterComponent::PlayOneShot(SoundAsset* oneShotClip, float volumeScale) {
  EntityObject* entity = GetEntity();
  SoundSystemManager* manager = GetSoundSystemManager();
  if (!IsEnabled() || entity == nullptr || !entity->IsActiveInHierarchy() || manager == nullptr) {
    char text[256];
    std::snprintf(text, sizeof(text), kEmitterInactiveFormat, static_cast<int>(GetInstanceId()));
    ReportError(text, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    return;
  }
  if (oneShotClip == nullptr) return;
  EnsureGroups();
  auto shot = std::make_unique<OneShotChannel>();
  shot->channel = oneShotClip->CreateChannel(this);
  shot->clip = oneShotClip;
  shot->volumeScale = volumeScale;
  shot->owner = this;
  AttachFilters();
  if (shot->channel == 0) return;
  // The low bit is free because the record holds pointers and is aligned for them. The record
  // lives on the heap, so the address holds when the list grows.
  AudioChannelSetUserData(shot->channel, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(shot.get()) | 1u));
  const Vector3 p = WorldPosition();
  const float position[3] = {p.x, p.y, p.z};
  AudioChannelSet3DAttributes(shot->channel, position, nullptr);
  // Copied because shot is empty after the move below.
  const AudioChannelHandle started = shot->channel;
  // Listed before ApplyAllSettings, which reaches only listed one-shots and so also applies this
  // one's volume scale.
  oneShots.push_back(std::move(shot));
  Route(started);
  ApplyAllSettings();
  // Started only now, so that the first audible samples already have the right group, place and
  // settings.
  AudioChannelSetPaused(started, false);
  manager->AddPlayingEmitter(this);
}

// Ends the main channel and the one-shots, then unlinks the generating filter, the effect units
// and the manager's entries for this emitter. Handles are dropped at once, so IsPlaying is false
// straight afterwards.
void SoundEmitterComponent::Stop() {
  if (channel != 0) AudioChannelStop(channel);
  channel = 0;
  for (const auto& shot : oneShots) AudioChannelStop(shot->channel);
  oneShots.clear();
  if (generatorDsp != nullptr) {
    AudioDspRemove(generatorDsp);
    if (ScriptFilterRecord* record = ScriptFilterOfUnit(generatorDsp)) record->emitter = nullptr;
    generatorDsp = nullptr;
  }
  RemoveFilters();
  if (SoundSystemManager* manager = GetSoundSystemManager()) manager->RemoveEmitterLinks(this);
}

void SoundEmitterComponent::Pause() {
  // The mark lets IsPlaying tell a pause asked for here from a channel the engine holds paused for
  // another reason. One-shots are not paused here.
  pausedMark = 1;
  if (channel != 0) AudioChannelSetPaused(channel, true);
}

void SoundEmitterComponent::SetOneShotsPaused(bool paused) {
  for (const auto& shot : oneShots) AudioChannelSetPaused(shot->channel, paused);
}

// Without the pause mark, a channel whose handle still answers counts as playing even while the
// engine holds it paused. With the mark set it must be busy and not paused.
bool SoundEmitterComponent::IsPlaying() const {
  if (channel == 0) return false;
  bool busy = false;
  bool paused = false;
  AudioChannelIsBusy(channel, &busy);
  if (AudioChannelGetPaused(channel, &paused) != kAudioOk) return false;
  if (pausedMark == 0) return true;
  return busy && !paused;
}

uint32_t SoundEmitterComponent::GetTimeSamples() const {
  // Remains the answer when there is no channel: the position Play will start from.
  uint32_t position = pendingSamples;
  if (channel != 0) AudioChannelGetPosition(channel, &position, 2);
  return position;
}

void SoundEmitterComponent::SetTimeSamples(uint32_t samples) {
  if (channel != 0) {
    AudioChannelSetPosition(channel, samples, 2);
  } else {
    pendingSamples = samples;
  }
}

// A live channel is asked in milliseconds, unit 1, so 1500 gives 1.5 s. Without one, the pending
// samples are divided by the clip's rate: 22050 at 44100 Hz is 0.5 s.
float SoundEmitterComponent::GetTime() const {
  if (channel != 0) {
    uint32_t ms = 0;
    AudioChannelGetPosition(channel, &ms, 1);
    return static_cast<float>(ms) / 1000.0f;
  }
  SoundAsset* asset = const_cast<SoundEmitterComponent*>(this)->GetClip();
  if (asset == nullptr || asset->GetFrequency() == 0) return 0.0f;
  return static_cast<float>(pendingSamples) / static_cast<float>(static_cast<uint32_t>(asset->GetFrequency()));
}

void SoundEmitterComponent::SetTime(float seconds) {
  // Written this way round so that NaN becomes 0 along with negative times.
  if (!(seconds >= 0.0f)) seconds = 0.0f;
  if (channel != 0) {
    AudioChannelSetPosition(channel, static_cast<uint32_t>(seconds * 1000.0f), 1);
    return;
  }
  SoundAsset* asset = GetClip();
  // Without a clip there is no rate to turn seconds into samples, so the time is not kept.
  if (asset == nullptr) return;
  pendingSamples = static_cast<uint32_t>(seconds * static_cast<float>(static_cast<uint32_t>(asset->GetFrequency())));
}

// This and FixedStepUpdate share the work: the pass is chosen at the first update that finds it 0,
// and just one of the two then moves the channels. Emitters under a rigid body follow the fixed
// step, all others the frame.
void SoundEmitterComponent::FrameUpdate() {
  if (updatePass == 0) updatePass = GetUpdatePass(GetEntity());
  if (updatePass == 2) UpdateChannels();
}

void SoundEmitterComponent::FixedStepUpdate() {
  if (updatePass == 0) updatePass = GetUpdatePass(GetEntity());
  if (updatePass == 1) UpdateChannels();
}

void SoundEmitterComponent::UpdateChannels() {
  EntityObject* entity = GetEntity();
  if (!IsEnabled() || entity == nullptr || !entity->IsActiveInHierarchy()) return;
  for (size_t i = 0; i < oneShots.size();) {
    bool busy = false;
    AudioChannelIsBusy(oneShots[i]->channel, &busy);
    if (!busy || !Update3D(oneShots[i]->channel)) {
      AudioChannelStop(oneShots[i]->channel);
      // The index stays put, since the next one-shot has moved into this place. Erasing destroys
      // the record, which takes it out of the live set.
      oneShots.erase(oneShots.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (channel != 0) {
    bool paused = false;
    const AudioResult result = AudioChannelGetPaused(channel, &paused);
    if (result == kAudioInvalidHandle || result == kAudioStaleChannelHandle) {
      // The engine has ended the channel or given its slot to another sound. Clearing the handle
      // makes IsPlaying false and lets the time methods use the pending position again.
      channel = 0;
    } else if (!paused) {
      Update3D(channel);
    }
  }
}

// Gives the channel the entity's place, direction and velocity, then the values that depend on
// distance. It returns false when the handle is no longer valid, which UpdateChannels uses to drop
// a one-shot.
bool SoundEmitterComponent::Update3D(AudioChannelHandle target) {
  if (target == 0) return false;
  bool busy = false;
  const AudioResult busyResult = AudioChannelIsBusy(target, &busy);
  if (busyResult == kAudioInvalidHandle || busyResult == kAudioStaleChannelHandle) return false;
  EntityObject* entity = GetEntity();
  TransformComponent* transform = TransformOf(entity);
  const Vector3 p = transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
  // A move of 0.1 units in a frame with an inverse delta of 60 is 6 units per second. If the
  // entity has a rigid body, the body's own velocity replaces this.
  Vector3 velocity = (p - lastPosition) * FrameInverseDelta();
  if (entity != nullptr) {
    if (auto* body = dynamic_cast<RigidBodyComponent*>(entity->FindComponentOfClass(kRigidBodyClassId)))
      velocity = body->GetVelocity();
  }
  const Quaternion rotation = transform != nullptr ? transform->GetWorldRotation() : Quaternion::Identity();
  const Vector3 forward =
      NormalizeVector3Safe(RotateVectorByQuaternion(rotation, Vector3(0.0f, 0.0f, 1.0f)), Vector3(0.0f, 0.0f, 1.0f));
  const float direction[3] = {forward.x, forward.y, forward.z};
  AudioChannelSet3DConeOrientation(target, direction);
  const float position[3] = {p.x, p.y, p.z};
  const float speed[3] = {velocity.x, velocity.y, velocity.z};
  AudioChannelSet3DAttributes(target, position, speed);
  if (SoundSystemManager* manager = GetSoundSystemManager()) {
    if (SoundReceiverComponent* receiver = manager->GetFirstReceiver()) {
      const float d = Magnitude(p - receiver->GetLastPosition());
      // At 25 units with a max distance of 100, t is 0.25, and the pan level, spread and low-pass
      // curves are all read there.
      const float t = d / maxDistance;
      AudioChannelSet3DFraction(target, CurveAt(panLevelCurve, t));
      if (!clip.IsNull()) AudioChannelSet3DAngle(target, CurveAt(spreadCurve, t) * kSpreadUnit);
      DriveLowPass(t);
    }
  }
  lastPosition = p;
  return true;
}

// The old law is volume / (1 + (distance - 1) * factor): volume 1 and factor 1 give 0.25 at
// distance 4. At distance 0 that divisor would be 0, so the volume itself is used. The minimum is
// applied last and wins if the two limits cross.
float SoundEmitterComponent::OldRolloffAt(const OldRolloffLaw& law, float distance) const {
  const float denominator = (distance - 1.0f) * law.rolloffFactor + 1.0f;
  float value = denominator > 0.0f ? volume / denominator : volume;
  value = std::min(value, law.maximumVolume);
  value = std::max(value, law.minimumVolume);
  // Stored values may be anything: a NaN law is silence.
  return value == value ? value : 0.0f;
}

// Samples the old law into a custom rolloff curve, with keys at 0, at doubling distances and at
// maxDistance. Key times are distances here, while RolloffGain reads the curve by fraction, so
// ScaleCurvesToFraction has to follow.
void SoundEmitterComponent::ConvertOldRolloff(const OldRolloffLaw& law) {
  std::vector<FloatCurveKey> keys;
  FloatCurveKey first;
  first.time = 0.0f;
  first.value = OldRolloffAt(law, 0.0f);
  keys.push_back(first);
  // A stored max distance may be anything: only finite ones get the
  // doublings (at most 128 of them for a float).
  if (std::isfinite(maxDistance) && maxDistance > kOldRolloffStart) {
    // Stops short of maxDistance, so the last key added below does not repeat a time.
    for (float r = kOldRolloffStart; r < maxDistance; r *= 2.0f) {
      const float step = r / kOldRolloffSlopeDivisor;
      FloatCurveKey key;
      key.time = r;
      key.value = OldRolloffAt(law, r);
      // Each side gets its own slope, measured over one small step, so a bend where a volume limit
      // sets in is not smoothed over.
      key.inSlope = (key.value - OldRolloffAt(law, r - step)) / step;
      key.outSlope = (OldRolloffAt(law, r + step) - key.value) / step;
      keys.push_back(key);
    }
  }
  if (std::isfinite(maxDistance) && maxDistance > 0.0f) {
    FloatCurveKey last;
    last.time = maxDistance;
    last.value = OldRolloffAt(law, maxDistance);
    keys.push_back(last);
  }
  rolloffCurve.ClearKeys();
  rolloffCurve.AssignKeys(keys.data(), static_cast<uint32_t>(keys.size()));
  rolloffKind = kRolloffCustom;
}

void SoundEmitterComponent::ScaleCurvesToFraction() {
  // Without a usable max distance there is no fraction: the curves stay.
  if (!std::isfinite(maxDistance) || !(maxDistance > 0.0f)) return;
  // With a max distance of 100, a key at 50 moves to 0.5. A second call would scale the curves
  // again, so it must run once per conversion.
  const float factor = 1.0f / maxDistance;
  // A max distance close to 0 can make the factor infinite, which would ruin the key times.
  if (!std::isfinite(factor)) return;
  for (KeyframeCurve* curve : {&rolloffCurve, &panLevelCurve, &spreadCurve}) curve->ScaleTime(factor);
}

// The gain from 0 to 1 at a distance, by the chosen rolloff. Kinds it does not know, and distance
// ranges that are empty, give full gain.
float SoundEmitterComponent::RolloffGain(float distance) const {
  float gain = 1.0f;
  switch (rolloffKind) {
    case kRolloffLogarithmic: {
      float x = distance;
      const SoundSystemManager* manager = GetSoundSystemManager();
      const float scale = manager != nullptr ? manager->rolloffScale : 1.0f;
      // Only the part beyond minDistance is stretched: with minimum 1, scale 2 and distance 4, x
      // is 7 and the gain 1/7, against 1/4 at scale 1.
      if (x > minDistance && scale != 1.0f) x = minDistance + scale * (x - minDistance);
      // Nearer than minDistance this exceeds 1 and is clamped below; the floor keeps the divisor
      // from reaching 0.
      gain = minDistance / std::max(x, kLogarithmicFloor);
      break;
    }
    case kRolloffLinear:
      if (maxDistance - minDistance <= 0.0f) return 1.0f;
      // With minimum 10 and maximum 110, a distance of 60 gives 50 / 100 = 0.5.
      gain = (maxDistance - distance) / (maxDistance - minDistance);
      break;
    case kRolloffCustom:
      if (maxDistance <= 0.0f) return 1.0f;
      gain = rolloffCurve.Evaluate(distance / maxDistance);
      break;
    default:
      return 1.0f;
  }
  // Must come before the clamp, which would let NaN through.
  if (!(gain == gain)) return 0.0f;
  return std::clamp(gain, 0.0f, 1.0f);
}

SoundEmitterComponent* EmitterFromChannel(AudioChannelHandle channel) {
  void* data = nullptr;
  if (AudioChannelGetUserData(channel, &data) != kAudioOk || data == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(LiveLock());
  return LiveEmitterOf(data);
}

// Runs while the engine mixes, so it holds the live lock until the gain is worked out; an emitter
// being destroyed waits in RemoveLive meanwhile. A channel without a live emitter is silent.
float EmitterRolloffCallback(uint32_t channel, float distance) {
  void* data = nullptr;
  if (AudioChannelGetUserData(channel, &data) != kAudioOk || data == nullptr) return 0.0f;
  std::lock_guard<std::mutex> hold(LiveLock());
  SoundEmitterComponent* emitter = LiveEmitterOf(data);
  return emitter != nullptr ? emitter->RolloffGain(distance) : 0.0f;
}

}  // namespace orrery
