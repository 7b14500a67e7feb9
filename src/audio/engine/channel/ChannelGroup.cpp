// Channel groups: a tree under the master group whose volume, pitch, mute
// and pause reach every channel below. Every group's unit feeds the
// system's mixing target; the group's effective volume and pitch are
// applied by its channels' voices, so the tree's shape lives in the parent
// links and the order of the system's group list, not in the graph. The
// system makes and releases its groups here too.
#include <algorithm>
#include <cstring>

#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemMemory.h"
#include "audio/engine/system/AudioSystemParts.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

namespace {

constexpr const char* kGroupHeadName = "group head";
constexpr const char* kGroupUnitName = "group";
constexpr const char* kGroupUnitSeparator = ": ";
constexpr uint32_t kGroupNameInUnit = 18;

template <typename Visit>
void ForEachChannelOf(AudioChannelGroup* group, Visit visit) {
  AudioSystem* system = group->system;
  if (system == nullptr || system->GetChannels() == nullptr) return;
  for (int32_t i = 0; i < system->GetChannelCount(); ++i) {
    AudioChannel* c = &system->GetChannels()[i];
    if (c->group == group) visit(c);
  }
}

template <typename Visit>
void ForEachChildOf(AudioChannelGroup* group, Visit visit) {
  AudioListNode* list = group->system->ChannelGroupList();
  for (AudioListNode* n = list->next; n != list; n = n->next) {
    AudioChannelGroup* g = reinterpret_cast<AudioChannelGroup*>(n);
    if (g->parent == group) visit(g);
  }
}

}  // namespace

void AudioChannelGroup::UpdateVolume() {
  const float before = effectiveVolume;
  effectiveVolume = (parent != nullptr ? parent->effectiveVolume : 1.0f) * volume;
  const bool changed = before != effectiveVolume;
  ForEachChildOf(this, [](AudioChannelGroup* child) { child->UpdateVolume(); });
  ForEachChannelOf(this, [changed](AudioChannel* c) {
    if (c->voice != nullptr) c->SetVolume(c->volume, changed);
  });
}

void AudioChannelGroup::UpdatePitch() {
  effectivePitch = (parent != nullptr ? parent->effectivePitch : 1.0f) * pitch;
  ForEachChildOf(this, [](AudioChannelGroup* child) { child->UpdatePitch(); });
  ForEachChannelOf(this, [](AudioChannel* c) {
    if (c->voice != nullptr) c->SetFrequency(c->frequency);
  });
}

void AudioChannelGroup::PropagatePaused(bool value, bool setOwn) {
  if (setOwn) paused = value;
  ForEachChildOf(this, [value](AudioChannelGroup* child) { child->PropagatePaused(value, false); });
  ForEachChannelOf(this, [](AudioChannel* c) { c->SetPaused((c->flags & kChannelPaused) != 0); });
}

void AudioChannelGroup::PropagateMute(bool value, bool setOwn) {
  if (setOwn) muted = value;
  ForEachChildOf(this, [value](AudioChannelGroup* child) { child->PropagateMute(value, false); });
  ForEachChannelOf(this, [](AudioChannel* c) {
    if (c->voice != nullptr) c->SetMute((c->flags & kChannelMuted) != 0);
  });
}

AudioResult AudioChannelGroup::SetVolume(float value) {
  volume = std::clamp(value, 0.0f, 1.0f);
  UpdateVolume();
  return kAudioOk;
}

AudioResult AudioChannelGroup::SetPitch(float value) {
  if (!(value >= 0.0f)) return kAudioInvalidArgument;
  pitch = value;
  UpdatePitch();
  return kAudioOk;
}

AudioResult AudioChannelGroup::SetMute(bool value) {
  PropagateMute(value, true);
  return kAudioOk;
}

AudioResult AudioChannelGroup::SetPaused(bool value) {
  PropagatePaused(value, true);
  return kAudioOk;
}

AudioResult AudioChannelGroup::GetPaused(bool* value) const {
  if (value == nullptr) return kAudioInvalidArgument;
  *value = paused;
  return kAudioOk;
}

AudioResult AudioChannelGroup::AddGroup(AudioChannelGroup* child) {
  if (child == nullptr || child == this) return kAudioInvalidArgument;
  // A group never goes below one of its own descendants.
  for (AudioChannelGroup* g = this; g != nullptr; g = g->parent) {
    if (g == child) return kAudioInvalidArgument;
  }
  // The child's signal moves with it: out of wherever its head fed, into
  // this group's target, so that units added to this group (or above it)
  // act on it too.
  if (child->head != nullptr) {
    const AudioResult cut = child->head->QueueDisconnectAll(false, true);
    if (cut != kAudioOk) return cut;
    if (unit != nullptr) {
      const AudioResult joined = unit->QueueAddInput(child->head, false, nullptr, nullptr);
      if (joined != kAudioOk) return joined;
    }
  }
  // Children keep the order they were added in: to the list's end.
  ListRemove(&child->link);
  ListAppend(system->ChannelGroupList(), &child->link);
  child->parent = this;
  child->PropagatePaused(paused, false);
  child->PropagateMute(muted, false);
  child->UpdateVolume();
  child->UpdatePitch();
  return kAudioOk;
}

AudioResult AudioChannelGroup::GetParentGroup(AudioChannelGroup** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = parent;
  return kAudioOk;
}

AudioResult AudioChannelGroup::AddDsp(DspNode* unitToAdd, DspConnection** connection) {
  if (unitToAdd == nullptr) return kAudioInvalidArgument;
  if (unit == nullptr) return kAudioNoSuchConnection;
  if (head == nullptr || head == unit) {
    DspDescription d;
    std::strncpy(d.name, kGroupHeadName, kDspNameBytes - 1);
    DspNode* made = nullptr;
    AudioResult result = system->CreateDspFromDescription(&d, &made, true);
    if (result != kAudioOk) return result;
    // Volume and pan both take the lower pan bound (the volume clamps to
    // 0); priority -1 is stored as 0.
    made->SetDefaults(static_cast<float>(system->GetRate()), kAudioPanLowest, kAudioPanLowest, -1);
    made->flags |= kDspNodeActive;
    result = unit->QueueInsertAfter(made, 0);
    if (result != kAudioOk) {
      DestroyDspInstance(made);
      return result;
    }
    head = made;
  }
  return head->QueueInsert(unitToAdd, 0, false, connection);
}

AudioResult AudioChannelGroup::GetWaveData(float* values, int32_t count, int32_t outputChannel) {
  DspNode* node = head != nullptr ? head : unit;
  if (node == nullptr) return kAudioNoSuchConnection;
  if (values == nullptr || count < 0) return kAudioInvalidArgument;
  if (outputChannel < 0 || outputChannel >= system->GetMixChannels()) return kAudioInvalidArgument;
  AudioResult result = node->EnableHistory();
  if (result != kAudioOk) return result;
  AudioLockScope mixer(system->GetMixerLock());
  float* ring = nullptr;
  uint32_t write = 0;
  uint32_t length = 0;
  result = node->GetHistory(&ring, &write, &length);
  if (result != kAudioOk) return result;
  if (ring == nullptr || static_cast<uint32_t>(count) > length) return kAudioInvalidArgument;
  // The ring holds frames of the channel count the node last produced.
  const int32_t channels = node->cachedChannels > 0 ? node->cachedChannels : system->GetMixChannels();
  if (outputChannel >= channels) return kAudioInvalidArgument;
  int64_t at = static_cast<int64_t>(write) - count;
  if (at < 0) at += length;
  for (int32_t i = 0; i < count; ++i) {
    values[i] = ring[static_cast<size_t>(at) * static_cast<size_t>(channels) + static_cast<size_t>(outputChannel)];
    if (++at == static_cast<int64_t>(length)) at = 0;
  }
  return kAudioOk;
}

AudioResult AudioChannelGroup::GetSpectrumCheck(int32_t count, int32_t outputChannel) const {
  if (unit == nullptr && head == nullptr) return kAudioNoSuchConnection;
  const int32_t frames = 2 * count;
  bool allowed = false;
  for (int32_t n = 128; n <= 16384; n *= 2) allowed = allowed || frames == n;
  if (!allowed || outputChannel < 0 || outputChannel >= system->GetMixChannels()) return kAudioInvalidArgument;
  return kAudioOk;
}

// ---------------------------------------------------------------- creation and release by the system

AudioResult AudioSystem::CreateChannelGroup(const char* name, AudioChannelGroup** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  void* block = SystemPoolAlloc(sizeof(AudioChannelGroup), true);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioChannelGroup* group = new (block) AudioChannelGroup();
  group->system = this;
  ListAppend(&channelGroups_, &group->link);
  if (!LiveObjectAdd(AudioObjectKind::kChannelGroup, group)) {
    ReleaseChannelGroup(group);
    return kAudioOutOfMemory;
  }
  if (name != nullptr) {
    group->name = SystemCopyName(name);
    if (group->name == nullptr) {
      ReleaseChannelGroup(group);
      return kAudioOutOfMemory;
    }
  }
  if (softwareMixer_) {
    DspDescription d;
    std::strncpy(d.name, kGroupUnitName, kDspNameBytes - 1);
    if (name != nullptr) {
      TextAppendN(d.name, kGroupUnitSeparator, kDspNameBytes - 1 - TextLength(d.name));
      TextAppendN(d.name, name, kGroupNameInUnit);
    }
    AudioResult result = CreateDspFromDescription(&d, &group->unit, true);
    if (result != kAudioOk) {
      ReleaseChannelGroup(group);
      return result;
    }
    group->unit->flags |= kDspNodeActive;
    group->head = group->unit;
    if (mixingTarget_ != nullptr) {
      result = mixingTarget_->QueueAddInput(group->unit, false, nullptr, nullptr);
      if (result != kAudioOk) {
        ReleaseChannelGroup(group);
        return result;
      }
    }
  }
  // New groups hang under the master group until they are added elsewhere.
  if (masterGroup_ != nullptr) group->parent = masterGroup_;
  *out = group;
  return kAudioOk;
}

AudioResult AudioSystem::ReleaseChannelGroup(AudioChannelGroup* group) {
  if (group == nullptr) return kAudioInvalidHandle;
  LiveObjectRemove(AudioObjectKind::kChannelGroup, group);
  if (group == masterGroup_) masterGroup_ = nullptr;
  ListRemove(&group->link);
  // Nothing keeps pointing at the group: its children lose their parent and
  // its channels go back to the master group.
  for (AudioListNode* i = channelGroups_.next; i != &channelGroups_; i = i->next) {
    AudioChannelGroup* other = reinterpret_cast<AudioChannelGroup*>(i);
    if (other->parent != group) continue;
    other->parent = masterGroup_;
    // Its signal follows: into the master group's unit.
    if (other->head != nullptr && masterGroup_ != nullptr && masterGroup_->unit != nullptr) {
      other->head->QueueDisconnectAll(false, true);
      masterGroup_->unit->QueueAddInput(other->head, false, nullptr, nullptr);
    }
    // It takes its values from the master group now, as an added child
    // does. Only what moved is updated: updating the whole tree from the
    // master group for every release made releasing n groups cost n^3.
    if (masterGroup_ != nullptr) {
      other->PropagatePaused(masterGroup_->paused, false);
      other->PropagateMute(masterGroup_->muted, false);
      other->UpdateVolume();
      other->UpdatePitch();
    }
  }
  for (int32_t i = 0; i < channelCount_; ++i) {
    if (channels_[i].group != group) continue;
    if (channels_[i].voice != nullptr && masterGroup_ != nullptr) {
      channels_[i].SetChannelGroup(masterGroup_);
      channels_[i].SetMute((channels_[i].flags & kChannelMuted) != 0);
    } else {
      channels_[i].group = masterGroup_;
    }
  }
  if (group->head != nullptr && group->head != group->unit) DestroyDspInstance(group->head);
  group->head = nullptr;
  if (group->unit != nullptr) DestroyDspInstance(group->unit);
  SystemPoolFree(group->name);
  group->~AudioChannelGroup();
  SystemPoolFree(group);
  return kAudioOk;
}

}  // namespace orrery
