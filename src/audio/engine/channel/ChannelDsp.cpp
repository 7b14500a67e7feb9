// Playing a DSP unit on a channel: the unit becomes an input of the
// channel's voice, whose read spreads the unit's block onto the speakers
// with the channel's volume, pan or levels, groups and sends, exactly as a
// sound's frames would be. A unit has no length: the channel plays until it
// is stopped, its end clock passes or the unit is released.
#include <algorithm>

#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

namespace {

// The settings of a channel nobody has touched: what a reset returns to
// when no sound brings distances, cones or a rolloff of its own.
const AudioChannel& UntouchedChannel() {
  static const AudioChannel untouched;
  return untouched;
}

AudioChannel* ChannelOfLink(AudioListNode* node) {
  return reinterpret_cast<AudioChannel*>(reinterpret_cast<char*>(node) - offsetof(AudioChannel, link));
}

}  // namespace

AudioResult AudioChannel::StartDsp(DspNode* node, bool startPaused, bool reset, bool groupMuted) {
  if (node == nullptr) return kAudioInvalidArgument;
  if (voice == nullptr) return kAudioInvalidHandle;
  if (reset) {
    const AudioChannel& d = UntouchedChannel();
    if (group == nullptr) group = system->MasterGroup();
    system->GetSpeakerMode(&speakerModeAtStart);
    volume = d.volume;
    pan = d.pan;
    levelMode = d.levelMode;
    std::copy(std::begin(d.speakerMix), std::end(d.speakerMix), speakerMix);
    std::copy(std::begin(d.position3d), std::end(d.position3d), position3d);
    std::copy(std::begin(d.velocity3d), std::end(d.velocity3d), velocity3d);
    std::copy(std::begin(d.coneOrientation), std::end(d.coneOrientation), coneOrientation);
    distanceVolume = d.distanceVolume;
    dopplerFactor = d.dopplerFactor;
    coneVolume = d.coneVolume;
    minDistance = d.minDistance;
    maxDistance = d.maxDistance;
    coneInside = d.coneInside;
    coneOutside = d.coneOutside;
    coneOutsideVolume = d.coneOutsideVolume;
    rolloff = nullptr;
    rolloffCount = 0;
    level3d = d.level3d;
    dopplerLevel = d.dopplerLevel;
    angle3d = d.angle3d;
    gainFactor = d.gainFactor;
    directOcclusion = 0.0f;
    reverbOcclusion = 0.0f;
  }
  sound = nullptr;
  dsp = node;
  // A unit that declares no width produces the mix's channels.
  const int32_t width = node->description.channels > 0 ? node->description.channels : system->GetMixChannels();
  {
    AudioLockScope mixer(system->GetMixerLock());
    voice->channel = this;
    voice->sound = nullptr;
    voice->dsp = node;
    voice->source = VoiceSource();
    voice->source.format = kSampleFormatFloat;
    voice->source.channels = std::clamp(width, 1, kVoiceMaxChannels);
    voice->source.length = 0xFFFFFFFFu;
    voice->streamCodec = nullptr;
    voice->resampler = system->GetResampler();
    voice->position = 0;
    voice->looped = false;
    voice->sounded = false;
    voice->rampFrames = 0;
    voice->backwards = false;
    voice->loopMode = kModeLoopOff;
    voice->loopStart = 0;
    voice->loopLength = 0;
    voice->loopCount = -1;
    voice->outputChannels = system->GetMixChannels();
    voice->playing = false;
    voice->finished = false;
    voice->paused = true;
    voice->startClock = 0;
    voice->endClock = 0;
  }
  flags |= kChannelStarting;
  SetPaused(true);
  soundGroupVolume = groupMuted ? 0.0f : 1.0f;
  soundGroupTarget = soundGroupVolume;
  if (reset) {
    priority = node->defaultPriority;
    SetFrequency(node->defaultFrequency);
    volume = std::clamp(node->defaultVolume, 0.0f, 1.0f);
    pan = std::clamp(node->defaultPan, kAudioPanLowest, 1.0f);
  } else {
    SetFrequency(frequency);
  }
  {
    AudioLockScope mixer(system->GetMixerLock());
    voice->playing = true;
    if (voice->node != nullptr && group != nullptr && group->unit != nullptr) {
      node->SetActive(true);
      voice->node->SetActive(true);
      // The loop check refuses a unit that already hears this voice.
      AudioResult linked = voice->node->Connect(node, true, nullptr, nullptr, true);
      if (linked != kAudioOk) return linked;
      linked = group->unit->Connect(voice->node, false, nullptr, nullptr, true);
      if (linked != kAudioOk) return linked;
      linked = system->ConnectChannelSends(this);
      if (linked != kAudioOk) return linked;
    }
    uint32_t high = 0;
    uint32_t low = 0;
    system->GetDspClock(&high, &low);
    voice->lastClock = (static_cast<uint64_t>(high) << 32) | low;
  }
  flags &= ~kChannelDelayPending;
  syncCursor = nullptr;
  lastSyncPosition = 0;
  ApplyGains();
  if (!startPaused) SetPaused(false);
  return kAudioOk;
}

AudioResult AudioSystem::AllocateChannelForDsp(int32_t index, AudioChannel** inOut) {
  return AllocateChannelWith(index, nullptr, inOut, kChannelStopToMasterGroup, kChannelStopDspTakenOver);
}

AudioResult AudioSystem::PlayDsp(int32_t index, DspNode* dsp, bool paused, uint32_t* handle) {
  if (handle == nullptr) return kAudioInvalidArgument;
  if (dsp == nullptr) {
    *handle = 0;
    return kAudioInvalidArgument;
  }
  const bool reuse = index == -2;
  AudioChannel* channel = reuse ? ChannelToReuse(*handle) : nullptr;
  AudioResult result = AllocateChannelForDsp(index, &channel);
  if (result != kAudioOk) {
    *handle = 0;
    return result;
  }
  result = channel->StartDsp(dsp, paused, true, false);
  if (result != kAudioOk) {
    if (channel->voice != nullptr) channel->StopWithFlags(kChannelStopStartFailed);
    *handle = 0;
    return result;
  }
  FinishChannelStart(channel, reuse, handle);
  return kAudioOk;
}

AudioResult AudioSystem::StopDspEverywhere(DspNode* dsp) {
  if (dsp == nullptr) return kAudioInvalidArgument;
  if (channels_ == nullptr) return kAudioOk;
  AudioListNode* n = usedChannels_.next;
  while (n != &usedChannels_) {
    AudioListNode* next = n->next;
    AudioChannel* c = ChannelOfLink(n);
    if (c->voice != nullptr && c->dsp == dsp) {
      const AudioResult result = c->Stop();
      if (result != kAudioOk) return result;
    }
    n = next;
  }
  return kAudioOk;
}

}  // namespace orrery
