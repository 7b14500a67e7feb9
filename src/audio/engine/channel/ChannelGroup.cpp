// Channel groups: a tree under the master group whose volume, pitch, mute
// and pause reach every channel below. Every group's unit feeds the
// system's mixing target; the group's effective volume and pitch are
// applied by its channels' voices, so the tree's shape lives in the parent
// links and the order of the system's group list, not in the graph.
#include <algorithm>
#include <cstring>

#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

namespace {

constexpr const char* kGroupHeadName = "group head";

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

}  // namespace orrery
