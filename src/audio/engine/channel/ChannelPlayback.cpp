// The system's side of playing: choosing or taking over a channel, giving
// it a real or an emulated voice, the per-update channel step, moving
// channels between real and emulated voices by importance, and the sound
// groups' limits.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/channel/StreamChannel.h"
#include "audio/engine/sound/StreamSound.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

namespace {

constexpr uint32_t kPlayListType = 15;
constexpr float kSoundGroupFadeThreshold = 0.001f;  // seconds: shorter fades jump
constexpr uint32_t kRandomStart = 0x12345678u;

// The engine-wide generator: shared by every thread, so its state word is
// advanced atomically (one thread alone sees the plain sequence).
std::atomic<uint32_t> gRandomState{kRandomStart};

// Steps back from a channel's embedded link to the channel that holds it. The node must be a real
// entry: the list heads usedChannels_ and freeChannels_ sit in no channel, so loops compare
// against the head before calling this.
AudioChannel* ChannelOfLink(AudioListNode* node) {
  return reinterpret_cast<AudioChannel*>(reinterpret_cast<char*>(node) - offsetof(AudioChannel, link));
}

// Joins the two halves of the DSP clock into one 64-bit count, so a high word of 1 and a low word
// of 5 give 4294967301.
uint64_t ClockOf(const AudioSystem* system) {
  uint32_t high = 0;
  uint32_t low = 0;
  system->GetDspClock(&high, &low);
  return (static_cast<uint64_t>(high) << 32) | low;
}

// Moves what a voice plays onto another voice (real or emulated), which
// takes the old voice's place in the channel; the old one is given back.
void MoveToVoice(AudioSystem* system, AudioChannel* channel, SoftwareVoice* to) {
  SoftwareVoice* from = channel->voice;
  {
    // The copy is made under the mixer lock so that mixing doesn't meet a half-filled voice. The
    // scope closes before the old voice is handed to Give, which takes the same lock itself.
    AudioLockScope mixer(system->GetMixerLock());
    to->channel = channel;
    to->sound = from->sound;
    to->dsp = from->dsp;
    to->source = from->source;
    to->resampler = from->resampler;
    to->position = from->position;
    to->looped = from->looped;
    to->step = from->step;
    to->backwards = from->backwards;
    to->reverseRequested = from->reverseRequested;
    to->loopMode = from->loopMode;
    to->loopStart = from->loopStart;
    to->loopLength = from->loopLength;
    to->loopCount = from->loopCount;
    std::memcpy(to->gains, from->gains, sizeof(to->gains));
    to->rampFrames = 0;  // the new voice starts at the gains
    to->sounded = from->sounded;
    to->outputChannels = from->outputChannels;
    to->frequency = from->frequency;
    to->playing = from->playing;
    to->paused = from->paused;
    to->finished = from->finished;
    to->startClock = from->startClock;
    to->endClock = from->endClock;
    // An emulated voice moves by the clock's distance from lastClock, so counting starts at the
    // move. If the clock is 48000 now and 49024 at the next update, it advances 1024 frames; a
    // stale value would skip it far ahead.
    to->lastClock = ClockOf(system);
    // A stream's new voice decodes its own window from where it is.
    to->streamCodec = from->streamCodec;
    to->windowValid = 0;
    // No window end equals this value, so the first EnsureWindow can't take its sequential path
    // and has to seek the shared codec to this voice's own position.
    to->codecFrame = 0xFFFFFFFFu;
    to->edgesLength = 0;
  }
  {
    // The streaming thread reads the channel's voice under the stream's
    // lock.
    AudioLockScope streamLock(channel->stream != nullptr ? &channel->stream->stream->lock : nullptr);
    // Give uses the old voice's channel pointer to forget the channel's sends and then resets the
    // voice. Swapping the channel's pointer under the same lock keeps the streaming thread from
    // finding a voice that has already been returned.
    system->GetVoicePool()->Give(from);
    channel->voice = to;
  }
  // VoicePool::Init makes units only for real voices, so a move to an emulated one skips all the
  // wiring. The sends are connected again here because Give dropped them along with the old
  // voice's connections.
  if (to->node != nullptr && channel->group != nullptr && channel->group->unit != nullptr) {
    to->node->SetActive(true);
    channel->group->unit->Connect(to->node, false, nullptr, nullptr, true);
    if (to->dsp != nullptr) {
      // A played unit feeds its voice (one that started emulated never had).
      to->dsp->SetActive(true);
      to->node->Connect(to->dsp, true, nullptr, nullptr, true);
    }
    system->ConnectChannelSends(channel);
    channel->ApplyGains();  // the new connections take the channel's shares
  }
  if (!to->emulated) channel->flags &= ~kChannelEmulatedFromStart;
  // The callback runs after the swap and is told 1 when the channel has become emulated, 0 when it
  // has become real.
  if (channel->callback != nullptr) channel->callback(channel->handle, 1, to->emulated ? 1 : 0, nullptr);
}

}  // namespace

// Advances a linear congruential generator and returns bits 16 to 30 of the new state, a value
// from 0 to 32767. A failed exchange reloads state, so the step is worked out again and no two
// calls consume the same one. From kRandomStart the first result is 13289.
uint32_t AudioSystem::NextRandom() {
  uint32_t state = gRandomState.load(std::memory_order_relaxed);
  uint32_t next = 0;
  do {
    next = state * 214013u + 2531011u;
  } while (!gRandomState.compare_exchange_weak(state, next, std::memory_order_relaxed));
  return (next >> 16) & 0x7FFFu;
}

void AudioSystem::SeedRandom(uint32_t state) { gRandomState.store(state, std::memory_order_relaxed); }

AudioResult AudioSystem::SetSoftwareVoiceCount(int32_t count) {
  if (initialised_) return kAudioAlreadyInitialised;
  if (count < 0 || count > kAudioMaxChannelSlots) return kAudioInvalidArgument;
  softwareVoiceCount_ = count;
  return kAudioOk;
}

void AudioSystem::PlaceByPriority(AudioChannel* channel, uint32_t key) {
  SortedListNode* node = &channel->priorityNode;
  // An entry that is already listed is taken out first, since its key may have changed. Pointing
  // the node at itself marks it as unlinked, which is how the test after InsertByKey can tell
  // whether that call placed it.
  if (node->IsLinked()) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->next = node;
    node->previous = node;
  }
  node->owner = channel;
  SortedListNode::InsertByKey(node, &priorityHead_, &priorityEnd_, key);
  if (!node->IsLinked()) {
    // Idle channels (all ones) wait at the end of the list.
    node->next = &priorityEnd_;
    node->previous = priorityEnd_.previous;
    priorityEnd_.previous->next = node;
    priorityEnd_.previous = node;
  }
}

// Moves the channel from its present list to the free list and takes it out of the priority order,
// so it can't be picked as the least important channel to take over. The key of all ones marks it
// as idle.
void AudioSystem::ReturnChannel(AudioChannel* channel) {
  ListRemove(&channel->link);
  ListAppend(&freeChannels_, &channel->link);
  if (channel->priorityNode.IsLinked()) channel->priorityNode.Unlink();
  channel->priorityNode.key = 0xFFFFFFFFu;
}

AudioResult AudioSystem::AllocateChannel(int32_t index, AudioSound* sound, AudioChannel** inOut) {
  return AllocateChannelWith(index, sound, inOut, kChannelStopToMasterGroup | kChannelStopTellCallback,
                             kChannelStopTakenOver);
}

// An index of -2 asks for the channel in *inOut, -1 for any channel, and 0 or above for that slot.
// The -2 case holds directly only while the given channel has a real voice; otherwise it turns
// into a request for that channel's slot, or for any channel if none was given. The two stop masks
// let the caller say how a reused channel and a taken-over one are stopped.
AudioResult AudioSystem::AllocateChannelWith(int32_t index, AudioSound* sound, AudioChannel** inOut,
                                             uint32_t reuseStop, uint32_t takeOverStop) {
  if (inOut == nullptr) return kAudioInvalidArgument;
  if (channels_ == nullptr) return kAudioNotInitialised;
  // A unique sound plays in one place at a time, so its earlier channels are stopped before one is
  // chosen.
  if (sound != nullptr && (sound->mode & kModeUnique) != 0) StopSoundEverywhere(sound);
  AudioChannel* channel = nullptr;
  if (index == -2) {
    AudioChannel* given = *inOut;
    if (given != nullptr && given->voice != nullptr && !given->voice->emulated) {
      given->StopWithFlags(reuseStop);
      channel = given;
    } else {
      index = given != nullptr ? given->index : -1;
    }
  }
  const bool direct = channel != nullptr;
  if (channel == nullptr) {
    if (index == -1) {
      if (freeChannels_.next != &freeChannels_) {
        channel = ChannelOfLink(freeChannels_.next);
      } else {
        // Take over the least important channel.
        SortedListNode* last = priorityEnd_.previous;
        // When the end's predecessor is the head, the priority list is empty and there is nothing
        // to take over.
        if (last == &priorityHead_ || last->owner == nullptr) return kAudioNoFreeChannel;
        channel = static_cast<AudioChannel*>(last->owner);
        if (channel->voice != nullptr) channel->StopWithFlags(takeOverStop);
      }
    } else {
      if (index < 0 || index >= channelCount_) return kAudioInvalidArgument;
      channel = &channels_[index];
      if (channel->voice != nullptr) channel->StopWithFlags(takeOverStop);
    }
    // The channel may come from the free list or, after a takeover, from elsewhere, so it is
    // unlinked from wherever it is and put among the used ones that the update loops walk.
    ListRemove(&channel->link);
    ListAppend(&usedChannels_, &channel->link);
  }
  // Voices are taken after the stops above, so one that a stopped channel gave back can be used
  // here. With no real voice left the sound still starts, emulated, and UpdateVirtualVoices may
  // later promote it.
  SoftwareVoice* voice = voicePool_.TakeReal();
  if (voice == nullptr) {
    voice = voicePool_.TakeEmulated();
    if (voice == nullptr) return kAudioNoFreeChannel;
    channel->flags |= kChannelEmulatedFromStart;
  } else {
    channel->flags &= ~(kChannelVirtual | kChannelEmulatedFromStart);
  }
  voice->channel = channel;
  channel->voice = voice;
  (void)direct;
  *inOut = channel;
  return kAudioOk;
}

// The top four bits of a handle name the system, the next twelve the slot: 0x20050003 means system
// 2, slot 5. Comparing the whole handle also rejects an old one whose slot has since been given a
// new handle.
AudioChannel* AudioSystem::ChannelToReuse(uint32_t handle) {
  if (channels_ == nullptr) return nullptr;
  const int32_t slot = static_cast<int32_t>((handle >> 16) & 0xFFF);
  if ((handle >> 28) != static_cast<uint32_t>(systemIndex) || slot >= channelCount_) return nullptr;
  return channels_[slot].handle == handle ? &channels_[slot] : nullptr;
}

void AudioSystem::FinishChannelStart(AudioChannel* channel, bool reuse, uint32_t* handle) {
  channel->UpdatePriority();
  // A reused channel goes on under its startHandle if the low 16 bits of that are not zero; any
  // other start gets a new handle.
  if (reuse && channel->startHandle != 0 && (channel->startHandle & 0xFFFF) != 0) {
    channel->handle = channel->startHandle;
  } else {
    channel->RenewHandle(true);
  }
  *handle = channel->handle;
}

AudioResult AudioSystem::PlaySound(int32_t index, AudioSound* sound, bool paused, uint32_t* handle) {
  if (handle == nullptr) return kAudioInvalidArgument;
  const bool reuse = index == -2;
  // The handle is both input and output: the old value has to be read here, before a failure path
  // below overwrites it with 0.
  AudioChannel* channel = reuse ? ChannelToReuse(*handle) : nullptr;
  if (sound == nullptr) {
    *handle = 0;
    return kAudioInvalidArgument;
  }
  if (sound->openState != kAudioSoundReady && sound->openState != kAudioSoundPlayableWhileOpening) {
    *handle = 0;
    return kAudioNotReady;
  }
  if (sound->type == static_cast<int32_t>(kPlayListType)) return kAudioUnsupported;
  bool groupMuted = false;
  AudioSoundGroup* group = sound->soundGroup;
  // A negative maximum means the group has no limit.
  if (group != nullptr && group->maxAudible >= 0) {
    int32_t playing = 0;
    AudioChannel* quietest = nullptr;
    float quietestLevel = 2.0f;
    for (AudioListNode* n = usedChannels_.next; n != &usedChannels_; n = n->next) {
      AudioChannel* c = ChannelOfLink(n);
      if (c->voice == nullptr || c->sound == nullptr || c->sound->soundGroup != group) continue;
      ++playing;
      const float level = c->ComputeAudibility(false);
      if (level < quietestLevel) {
        quietestLevel = level;
        quietest = c;
      }
    }
    // The new sound is not in the count yet, so with a maximum of 2 it is the third one that meets
    // the limit.
    if (playing >= group->maxAudible) {
      if (group->behaviour == kSoundGroupFail) {
        *handle = 0;
        return kAudioGroupAtMaximum;
      }
      if (group->behaviour == kSoundGroupMute) {
        // The sound starts silenced but still takes a channel and runs; UpdateSoundGroups raises
        // it once it ranks among the audible ones.
        groupMuted = true;
      } else if (quietest != nullptr) {
        // Naming the quietest channel's slot replaces the caller's index, and AllocateChannel then
        // stops what plays there. On equal levels the channel earlier in the used list is chosen.
        index = quietest->index;
      }
    }
  }
  AudioResult result = AllocateChannel(index, sound, &channel);
  if (result != kAudioOk) {
    *handle = 0;
    return result;
  }
  result = channel->StartSound(sound, paused, true, groupMuted);
  if (result != kAudioOk) {
    // StartSound may fail with the voice still attached; stopping the channel releases it instead
    // of leaving a silent channel in use.
    if (channel->voice != nullptr) channel->StopWithFlags(kChannelStopStartFailed);
    *handle = 0;
    return result;
  }
  FinishChannelStart(channel, reuse, handle);
  return kAudioOk;
}

AudioResult AudioSystem::StopSoundEverywhere(AudioSound* sound) {
  if (sound == nullptr) return kAudioInvalidArgument;
  if (channels_ == nullptr) return kAudioOk;
  AudioListNode* n = usedChannels_.next;
  while (n != &usedChannels_) {
    // The successor is read before the stop, because stopping can move this link to another list.
    AudioListNode* next = n->next;
    AudioChannel* c = ChannelOfLink(n);
    // Channels playing a subsound of the given sound are stopped as well, by way of its parent.
    if (c->voice != nullptr && c->sound != nullptr && (c->sound == sound || c->sound->parent == sound)) {
      AudioResult result = c->StopWithFlags(kChannelStopSoundReleased);
      if (result != kAudioOk) return result;
    }
    n = next;
  }
  if (!sound->IsStream()) sound->stateFlags &= ~kSoundStarted;
  return kAudioOk;
}

// Works in two passes. The first steps every used channel that has a voice and stops those that
// have ended, which frees voices; the second hands real voices to emulated channels in order of
// importance.
AudioResult AudioSystem::UpdateVirtualVoices(uint32_t elapsedMs) {
  if (channels_ == nullptr) return kAudioOk;
  const uint64_t clock = ClockOf(this);
  AudioListNode* n = usedChannels_.next;
  while (n != &usedChannels_) {
    AudioListNode* next = n->next;
    AudioChannel* c = ChannelOfLink(n);
    if (c->voice != nullptr) {
      // A real voice moves on as it is rendered. An emulated one has no unit to render it, so its
      // position is carried forward by the clock.
      if (c->voice->emulated) {
        AudioLockScope mixer(mixerLock_);
        c->voice->AdvanceTo(clock);
      }
      c->Update(elapsedMs);
      // Starting from false means that a channel whose IsPlaying call sets nothing counts as
      // ended.
      bool playing = false;
      c->IsPlaying(&playing);
      if (!playing) c->StopWithFlags(kChannelStopEnded);
    }
    n = next;
  }
  if (voicePool_.CountEmulatedInUse() == 0) return kAudioOk;
  // The most important virtual channels take real voices, from the free
  // ones or from the least important real channels.
  for (SortedListNode* p = priorityHead_.next; p != &priorityEnd_; p = p->next) {
    AudioChannel* c = static_cast<AudioChannel*>(p->owner);
    // Channels that went virtual for their own quietness stay there until
    // they are audible again.
    if (c == nullptr || c->voice == nullptr || !c->voice->emulated || (c->flags & kChannelVirtual) != 0) continue;
    SoftwareVoice* real = voicePool_.TakeReal();
    if (real == nullptr) {
      AudioChannel* victim = nullptr;
      for (SortedListNode* q = priorityEnd_.previous; q != p && q != &priorityHead_; q = q->previous) {
        AudioChannel* v = static_cast<AudioChannel*>(q->owner);
        // Only a strictly larger key, meaning less important, gives way. Channels of equal
        // importance therefore don't trade a voice back and forth on each update: key 10 can
        // displace key 40 but not another 10.
        if (v != nullptr && v->voice != nullptr && !v->voice->emulated && q->key > p->key) {
          victim = v;
          break;
        }
      }
      // Channels further along the list are no more important than this one, so they would find no
      // victim either and the walk can end.
      if (victim == nullptr) break;
      // The victim needs a spare emulated voice of its own, since the one held by c comes back
      // only when c moves.
      SoftwareVoice* emulated = voicePool_.TakeEmulated();
      if (emulated == nullptr) break;
      MoveToVoice(this, victim, emulated);
      // Moving the victim gave its real voice back to the pool, where this call can find it.
      real = voicePool_.TakeReal();
      if (real == nullptr) break;
    }
    MoveToVoice(this, c, real);
  }
  return kAudioOk;
}

AudioResult AudioSystem::UpdateSoundGroups(uint32_t elapsedMs) {
  if (channels_ == nullptr) return kAudioOk;
  AudioLockScope lock(GetAudioEngineGlobals().GetSoundListLock());
  for (AudioListNode* g = soundGroups_.next; g != &soundGroups_; g = g->next) {
    // The cast is valid only while the list node lies at the very start of AudioSoundGroup.
    AudioSoundGroup* group = reinterpret_cast<AudioSoundGroup*>(g);
    if (group->behaviour != kSoundGroupMute || group->maxAudible < 0) continue;
    for (AudioListNode* n = usedChannels_.next; n != &usedChannels_; n = n->next) {
      AudioChannel* c = ChannelOfLink(n);
      if (c->voice == nullptr || c->sound == nullptr || c->sound->soundGroup != group) continue;
      // Rank among the group's channels: louder first, then by slot.
      int32_t rank = 0;
      for (AudioListNode* m = usedChannels_.next; m != &usedChannels_; m = m->next) {
        AudioChannel* o = ChannelOfLink(m);
        if (o == c || o->voice == nullptr || o->sound == nullptr || o->sound->soundGroup != group) continue;
        // The slot breaks ties, so no two channels share a rank. With a maximum of 2 and keys 5, 5
        // and 9 in slots 3, 1 and 0, the ranks are 1, 0 and 2, and only the channel with key 9
        // fades out.
        if (o->groupKey < c->groupKey || (o->groupKey == c->groupKey && o->index < c->index)) ++rank;
      }
      c->soundGroupTarget = rank < group->maxAudible ? 1.0f : 0.0f;
      if (group->fadeSeconds < kSoundGroupFadeThreshold) {
        c->soundGroupVolume = c->soundGroupTarget;
      } else {
        // A full fade takes fadeSeconds: at 0.5 seconds and 20 ms per update the step is 0.04, or
        // 25 updates. The clamps stop it at the target, and the threshold test above keeps the
        // divisor from being zero.
        const float stepBy = static_cast<float>(elapsedMs) / (group->fadeSeconds * 1000.0f);
        if (c->soundGroupVolume < c->soundGroupTarget) {
          c->soundGroupVolume = std::min(c->soundGroupTarget, c->soundGroupVolume + stepBy);
        } else {
          c->soundGroupVolume = std::max(c->soundGroupTarget, c->soundGroupVolume - stepBy);
        }
      }
      c->ApplyGains();
    }
  }
  return kAudioOk;
}

// Going back only clears the flag; the real voice comes later, when UpdateVirtualVoices no longer
// skips the channel. Going virtual sets the flag even on a channel that is already emulated, so
// that it isn't promoted while it is too quiet to hear.
AudioResult AudioChannel::GoVirtual(bool toVirtual) {
  if (!toVirtual) {
    flags &= ~kChannelVirtual;
    return kAudioOk;
  }
  if (voice == nullptr) return kAudioOk;
  const bool already = voice->emulated;
  flags |= kChannelVirtual;
  if (already) return kAudioOk;
  SoftwareVoice* emulated = system->GetVoicePool()->TakeEmulated();
  if (emulated == nullptr) return kAudioNoFreeChannel;
  MoveToVoice(system, this, emulated);
  return kAudioOk;
}

void AudioSystem::StopAllChannels() {
  if (channels_ == nullptr) return;
  // Walks the channel array instead of the used list, so links moved by the stops can't disturb
  // the loop.
  for (int32_t i = 0; i < channelCount_; ++i) {
    if (channels_[i].voice != nullptr) channels_[i].StopWithFlags(kChannelStopPlain);
  }
}

}  // namespace orrery
