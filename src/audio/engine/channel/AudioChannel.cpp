// The channel's own operations: starting and stopping a sound on its voice,
// its handle, mix settings, 3D attenuation, audibility and priority.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/channel/StreamChannel.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/codec/DecoderPool.h"
#include "audio/engine/sound/StreamSound.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

namespace {

// Lower bound of the Doppler factor in Update3D. SetFrequency multiplies by that factor and plays
// a negative product backwards, so a source receding faster than sound must not bring it to zero
// or below.
constexpr float kDopplerFloor = 0.01f;
constexpr float kSpeedOfSound = 340.0f;
constexpr float kDopplerLevelMaximum = 5.0f;
// Ceiling for SetSpeakerMix, whose levels may amplify; the per-input levels of SetSpeakerLevels
// stop at 1 instead.
constexpr float kSpeakerMixMaximum = 1000.0f;
constexpr float kRadiansToDegrees = 57.29577951308232f;
// Larger than any key ChannelPriorityKey makes from a priority of 0 to 256, whose highest is 256 *
// 1001 + 1000 = 257256, so an idle channel cannot share a key with a playing one.
constexpr uint32_t kKeyIdle = 0xFFFFFFFFu;

// Rows a speaker index fills in a speaker mode; -1 when the mode has no
// such speaker, -2 when the mode is not checked.
int32_t SpeakerRow(int32_t mode, int32_t speaker) {
  // Mode 3 has no speakers 2 and 3 and closes the gap, so speaker 4 fills row 2 and speaker 5 row
  // 3; mode 4 leaves out speaker 3 and keeps its row unused. The upper-bound tests would let a
  // negative speaker through, so SetSpeakerLevels checks for 0 to 7 first.
  switch (mode) {
    case 1:
      return speaker == 0 ? 0 : -1;
    case 2:
      return speaker <= 1 ? speaker : -1;
    case 3:
      if (speaker <= 1) return speaker;
      if (speaker == 4 || speaker == 5) return speaker - 2;
      return -1;
    case 4:
      return (speaker <= 2 || speaker == 4 || speaker == 5) ? speaker : -1;
    case 5:
    case 7:
      return speaker <= 5 ? speaker : -1;
    case 6:
    case 8:
      return speaker <= 7 ? speaker : -1;
    default:
      return -2;
  }
}

// For a channel without a system the result is null, and the callers hand it to AudioLockScope as
// it is.
AudioLock* MixerLockOf(const AudioChannel* c) { return c->system != nullptr ? c->system->GetMixerLock() : nullptr; }

// A 3D channel's source as listener 0 hears it, in the handedness the
// listener's right vector is worked out in: with the right-handed flag every
// z (the source's position relative to the listener, the velocities, the
// cone's direction) is negated here and nowhere else, so that pan, Doppler
// and the cone see one consistent world.
struct ListenerView {
  float position[3];  // of the source, relative to the listener
  float velocity[3];  // of the source, relative to the listener
  float cone[3];      // the cone's direction
};

// Both position and velocity start as differences from listener 0; the other listeners play no
// part in pan, distance or Doppler. The result is a fresh copy, so the channel's stored vectors
// keep the values the caller set, whatever the flags.
ListenerView ViewFromListener(const AudioChannel* c) {
  const AudioListener& listener = c->system->GetListener(0);
  ListenerView v{{c->position3d[0] - listener.position.x, c->position3d[1] - listener.position.y,
                  c->position3d[2] - listener.position.z},
                 {c->velocity3d[0] - listener.velocity.x, c->velocity3d[1] - listener.velocity.y,
                  c->velocity3d[2] - listener.velocity.z},
                 {c->coneOrientation[0], c->coneOrientation[1], c->coneOrientation[2]}};
  // A head-relative position is already measured from the listener, so it replaces the difference
  // taken above. The velocity is not replaced and stays relative to the listener's.
  if (c->sound != nullptr && (c->sound->mode & kMode3DHeadRelative) != 0)
    std::memcpy(v.position, c->position3d, sizeof(v.position));
  // This must follow the head-relative copy, which would otherwise write the unnegated z back. A
  // source 3 ahead in z becomes -3 here.
  if ((c->system->GetInitFlags() & kAudioInitNegateListenerZ) != 0) {
    v.position[2] = -v.position[2];
    v.velocity[2] = -v.velocity[2];
    v.cone[2] = -v.cone[2];
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- handle and life

void AudioChannel::RenewHandle(bool atStart) {
  // The lower 16 bits of a handle count the uses of the channel and the upper 16 stay as they are.
  // A start counts on from the current handle and remembers the result; a stop counts on from that
  // remembered start. So 0x00030005 becomes 0x00030006 at a start and 0x00030007 at the stop, and
  // a second stop without a start between them gives 0x00030007 again.
  uint32_t count = ((atStart ? handle : startHandle) & 0xFFFFu) + 1u;
  // After 0xFFFF the count goes back to 1, so no renewed handle has a zero count and nothing
  // carries into the upper half.
  if (count > 0xFFFFu) count = 1;
  const uint32_t renewed = (handle & 0xFFFF0000u) | count;
  handle = renewed;
  if (atStart) startHandle = renewed;
}

// A stream or sentence gets its ring (the previous one goes), a sample kept
// compressed a pooled decoder begun on its data.
AudioResult AudioChannel::OpenSoundSource(AudioSound* s, bool streamed, bool compressed, bool mpeg) {
  // A ring left from the previous sound is stopped before it is destroyed, and the pointer is
  // cleared at once so that a failure further down leaves no dangling ring behind.
  if (this->stream != nullptr) {
    this->stream->Stop();
    StreamChannel::Destroy(this->stream);
    this->stream = nullptr;
  }
  if (streamed) {
    AudioResult made = StreamChannel::Create(this, s, &this->stream);
    if (made != kAudioOk) return made;
  } else if (compressed) {
    DecoderPool* pool = nullptr;
    AudioResult made = system->GetDecoderPool(mpeg ? kDecoderKindMpeg : kDecoderKindIma, &pool);
    // A decoder the channel already holds is kept and merely begun again on the new data, so it
    // does not take a second one from the pool.
    if (made == kAudioOk && decoder == nullptr) made = pool->Acquire(&decoder);
    if (made == kAudioOk) {
      AudioWaveFormat wave;
      wave.format = s->format;
      wave.channels = s->channels;
      wave.rate = static_cast<int32_t>(s->defaultFrequency);
      // The IMA block grows with the channel count, so a stereo block is twice a mono one; MPEG
      // passes 0.
      wave.blockAlign = mpeg ? 0 : kImaCompressedBlockBytesPerChannel * static_cast<uint32_t>(s->channels);
      wave.lengthBytes = s->sample->dataBytes;
      wave.lengthSamples = s->length;
      made = decoder->Begin(s->sample->data, s->sample->dataBytes, wave);
    }
    if (made != kAudioOk) {
      // The decoder goes back through its own pool pointer, since the local one is still null when
      // GetDecoderPool itself failed. Clearing the member keeps a later stop from giving the same
      // decoder back twice.
      if (decoder != nullptr) decoder->pool->Give(decoder);
      decoder = nullptr;
      return made;
    }
  }
  return kAudioOk;
}

// What a reset start takes from the sound and the defaults: levels, pan,
// 3D position, distances, cone and rolloff.
void AudioChannel::ResetForSound(const AudioSound* s) {
  // A group chosen earlier survives a reset start; the master group is just the fallback.
  // StartSound needs a group when it links the voice's node.
  if (group == nullptr) group = system->MasterGroup();
  // Kept for SetSpeakerLevels, which works out its matrix rows from the speaker mode at the start
  // and not from the current one.
  system->GetSpeakerMode(&speakerModeAtStart);
  volume = 1.0f;
  pan = 0.0f;
  levelMode = 0;
  for (float& level : speakerMix) level = 1.0f;
  std::memset(position3d, 0, sizeof(position3d));
  std::memset(velocity3d, 0, sizeof(velocity3d));
  distanceVolume = 1.0f;
  dopplerFactor = 1.0f;
  coneVolume = 1.0f;
  // Distances and cone are copied, so the channel's 3D setters change this channel and leave the
  // sound alone. The rolloff curve is taken by pointer, so the sound's points must stay in place
  // while the channel uses them.
  minDistance = s->minDistance;
  maxDistance = s->maxDistance;
  coneInside = s->coneInsideAngle;
  coneOutside = s->coneOutsideAngle;
  coneOutsideVolume = s->coneOutsideVolume;
  coneOrientation[0] = 0.0f;
  coneOrientation[1] = 0.0f;
  coneOrientation[2] = 1.0f;
  rolloff = s->rolloff;
  rolloffCount = s->rolloffCount;
  level3d = 1.0f;
  dopplerLevel = 1.0f;
  angle3d = 0.0f;
  gainFactor = 1.0f;
  directOcclusion = 0.0f;
  reverbOcclusion = 0.0f;
}

// The voice reads the sound (or the ring or decoder), from the start,
// paused, under the mixer lock.
void AudioChannel::PrepareVoiceFor(AudioSound* s, bool streamed, bool compressed) {
  // The mixer must not see a half-prepared voice, so the whole setup happens under its lock.
  // OpenSoundSource has to run first, because the decoder and ring it made are read here.
  AudioLockScope mixer(MixerLockOf(this));
  voice->channel = this;
  voice->sound = s;
  // Streams and compressed samples have no PCM in memory to read directly, so the data pointer is
  // null for them. A compressed sample is presented as 16-bit PCM, the form its decoder delivers,
  // with the length counted in samples.
  voice->source.data = streamed || compressed ? nullptr : static_cast<const uint8_t*>(s->sample->data);
  voice->source.format = compressed ? kSampleFormatPcm16 : s->format;
  voice->source.channels = s->channels;
  voice->source.length = streamed || compressed ? s->length : s->sample->lengthSamples;
  voice->streamCodec = decoder != nullptr ? decoder->codec : nullptr;
  voice->windowFirst = 0;
  voice->windowValid = 0;
  voice->codecFrame = 0xFFFFFFFFu;  // the first window seeks
  voice->edgesLength = 0;
  voice->resampler = system->GetResampler();
  voice->position = 0;
  voice->looped = false;
  voice->sounded = false;
  voice->rampFrames = 0;
  voice->backwards = false;
  voice->loopMode = s->mode & kModeLoopBits;
  voice->loopStart = s->loopStart;
  voice->loopLength = s->loopLength;
  voice->loopCount = s->loopCount;
  voice->outputChannels = system->GetMixChannels();
  voice->playing = false;
  voice->finished = false;
  // Paused before StartSound sets playing, so nothing is heard until the links, gains and 3D state
  // are in place.
  voice->paused = true;
  voice->startClock = 0;
  voice->endClock = 0;
  // Runs last so that whatever the ring sets on the voice is not overwritten by the plain settings
  // above.
  if (this->stream != nullptr) this->stream->PrepareVoice(voice);
}

// What a reset start takes once the voice is set up.
void AudioChannel::TakeSoundDefaults(const AudioSound* s, bool groupMuted) {
  // A start in a muted group sets both the current volume and its target to 0, so the two agree
  // from the beginning.
  soundGroupVolume = groupMuted ? 0.0f : 1.0f;
  soundGroupTarget = soundGroupVolume;
  // The sound's defaults, with its random variations.
  float f = s->defaultFrequency;
  float v = s->defaultVolume;
  float p = s->defaultPan;
  priority = s->defaultPriority;
  // The random value runs from 0 to 32767, which maps to -1 to 1. With a default of 44100 and a
  // variation of 1000, a 0 gives 43100 and a 32767 gives 45100.
  constexpr float kR = 2.0f / 32767.0f;  // value x R - 1 spans -1..1
  if (s->frequencyVariation > 0.0f) f += s->frequencyVariation * (static_cast<float>(AudioSystem::NextRandom()) * kR - 1.0f);
  if (s->volumeVariation > 0.0f) v += s->volumeVariation * (static_cast<float>(AudioSystem::NextRandom()) * kR - 1.0f);
  if (s->panVariation > 0.0f) p += s->panVariation * (static_cast<float>(AudioSystem::NextRandom()) * kR - 1.0f);
  // Goes through the setter because the voice's step must follow, which is why this method runs
  // after PrepareVoiceFor. Volume and pan are written straight to their fields, clamped after the
  // variation; StartSound's ApplyGains brings them to the voice later.
  SetFrequency(f);
  volume = std::clamp(v, 0.0f, 1.0f);
  pan = std::clamp(p, kAudioPanLowest, 1.0f);
}

// Brings a sound onto the channel's voice in a fixed order: check the sound, open its ring or
// decoder, set up the voice paused, link it into the group, place it in 3D, seat the sync points,
// set the gains and let it run last. Without reset the channel keeps its own mix and 3D settings
// from before. The caller must have given the channel a voice already.
AudioResult AudioChannel::StartSound(AudioSound* s, bool startPaused, bool reset, bool groupMuted) {
  if (s == nullptr) return kAudioInvalidArgument;
  if (voice == nullptr) return kAudioInvalidHandle;
  // A sound with sub-sounds has nothing of its own to play unless a sentence strings them together
  // and gives a length.
  if (s->subSoundCount > 0 && (s->length == 0 || s->sentence == nullptr)) return kAudioNoPlayableSubSounds;
  // Streams and sentences play through a ring the streaming pass refills;
  // IMA ADPCM and MPEG frames kept compressed play through pooled decoders.
  const bool sentence = s->sentence != nullptr && s->sentenceCount > 0;
  const bool stream = s->IsStream() || sentence;
  const bool mpeg = s->type == kSoundTypeMpeg && s->format == kSampleFormatCompressedB;
  const bool compressed = !stream && s->IsRaw() && (s->format == kSampleFormatImaAdpcm || mpeg);
  // Where the data must be depends on the kind: a stream needs its codec, a sample needs its
  // memory, and a sentence is passed on without either test because its data belongs to the
  // sub-sounds.
  if (sentence ? false
               : s->IsStream() ? s->codec == nullptr : (s->sample == nullptr || s->sample->data == nullptr)) {
    return kAudioUnsupported;
  }
  if (!IsPcmSampleFormat(s->format) && !compressed) return kAudioUnsupported;
  AudioResult made = OpenSoundSource(s, stream, compressed, mpeg);
  if (made != kAudioOk) return made;
  if (reset) ResetForSound(s);
  // Set before the 3D, sync and gain steps below, as Is3D, Update3D and UpdateSyncPoints all read
  // the sound from the channel and do nothing without it.
  sound = s;
  PrepareVoiceFor(s, stream, compressed);
  s->stateFlags |= kSoundStarted;
  if (s->parent != nullptr) s->parent->stateFlags |= kSoundStarted;
  // While this flag is set, Update and UpdatePriority return at once, so a half-started channel is
  // neither moved in the priority order nor made virtual. The first SetPaused(false) clears it, so
  // a channel started paused waits for that call.
  flags |= kChannelStarting;
  SetPaused(true);
  if (reset) TakeSoundDefaults(s, groupMuted);
  {
    AudioLockScope mixer(MixerLockOf(this));
    voice->playing = true;
    if (voice->node != nullptr && group != nullptr && group->unit != nullptr) {
      voice->node->SetActive(true);
      AudioResult linked = group->unit->Connect(voice->node, false, nullptr, nullptr, true);
      if (linked != kAudioOk) return linked;
      linked = system->ConnectChannelSends(this);
      if (linked != kAudioOk) return linked;
    }
    // The voice's time is advanced by clock differences, so its last clock is set to now; a value
    // left from an earlier use would make the sound jump ahead.
    voice->lastClock = 0;
    uint32_t high = 0;
    uint32_t low = 0;
    system->GetDspClock(&high, &low);
    voice->lastClock = (static_cast<uint64_t>(high) << 32) | low;
  }
  flags &= ~kChannelDelayPending;
  // Counted once per successful start and taken back in StopWithFlags, so this must come after the
  // returns for failed links.
  ++s->playingCount;
  if (s->soundGroup != nullptr) system->MoveSoundToGroup(s, s->soundGroup);
  // A reset start places the source at the listener's position. For a sound that is not
  // head-relative this gives distance 0, so it is centred and unattenuated until Set3DAttributes
  // moves it.
  if (reset && (s->mode & kMode3D) != 0) {
    {
      const AudioListener& listener = system->GetListener(0);
      position3d[0] = listener.position.x;
      position3d[1] = listener.position.y;
      position3d[2] = listener.position.z;
    }
    // Update3D does not clear the flag, so the first Update after the start works out gains and
    // priority again.
    flags |= kChannel3DChanged;
    Update3D();
  }
  syncCursor = nullptr;
  lastSyncPosition = 0;
  UpdateSyncPoints(true);
  // The voice is still paused here, so ApplyGains sets the gains at once without a ramp. After the
  // unpausing below they would slide in from the previous values.
  ApplyGains();
  if (this->stream != nullptr) this->stream->Link();
  if (!startPaused) SetPaused(false);
  return kAudioOk;
}

// Takes the channel off its sound step by step; the options decide whether it also returns to the
// free list, tells the callback, forgets it, renews the handle or keeps the speaker matrix. A
// second stop finds no voice and answers with an invalid handle.
AudioResult AudioChannel::StopWithFlags(uint32_t options) {
  if (voice == nullptr) return kAudioInvalidHandle;
  SoftwareVoice* v = voice;
  // Off the streaming pass's list before the voice goes.
  if (stream != nullptr) stream->Stop();
  {
    AudioLockScope mixer(MixerLockOf(this));
    v->playing = false;
  }
  if ((options & kChannelStopToMasterGroup) != 0) group = system->MasterGroup();
  // The guard keeps the sound's count from going below zero when a start failed before it was
  // counted.
  if (sound != nullptr && sound->playingCount > 0) --sound->playingCount;
  if ((options & kChannelStopToFreeList) != 0) {
    startDelayMs = 0;
    startClock = 0;
    endClock = 0;
    flags &= ~(kChannelEmulatedFromStart | kChannelDelayPending);
    system->ReturnChannel(this);
  }
  flags &= ~(kChannelVirtual | kChannelStarting);
  // Called before the voice and sound are cleared and before the handle is renewed, so the
  // callback gets the handle its owner knows.
  if ((options & kChannelStopTellCallback) != 0 && callback != nullptr) callback(handle, 0, 0, nullptr);
  {
    // The streaming thread reads the channel's voice under the stream's
    // lock.
    AudioLockScope streamLock(stream != nullptr ? &stream->stream->lock : nullptr);
    system->GetVoicePool()->Give(v);
    voice = nullptr;
  }
  // The lock taken above lives inside the stream, so its scope must close before the ring is
  // destroyed.
  StreamChannel::Destroy(stream);
  stream = nullptr;
  if (decoder != nullptr) decoder->pool->Give(decoder);  // the voice no longer decodes through it
  decoder = nullptr;
  sound = nullptr;
  dsp = nullptr;
  if ((options & kChannelStopForgetCallback) != 0) {
    callback = nullptr;
    syncCursor = nullptr;
  }
  if ((options & kChannelStopRenewHandle) != 0) RenewHandle(false);
  // Once the matrix is gone, levelMode may still be 2. ApplyGains tests the pointer too and falls
  // back to pan.
  if ((options & kChannelStopKeepMatrix) == 0 && levelMatrix != nullptr) {
    GetEnginePool().Free(levelMatrix, __FILE__, __LINE__);
    levelMatrix = nullptr;
  }
  return kAudioOk;
}

// More than a query: a channel found idle is moved to the idle key in the priority order. A
// remaining start delay counts as playing and marks the delay as pending, so such a channel keeps
// its place.
AudioResult AudioChannel::IsPlaying(bool* playing) {
  if (playing == nullptr) return kAudioInvalidArgument;
  if (voice == nullptr) return kAudioInvalidHandle;
  bool answer = false;
  {
    AudioLockScope mixer(MixerLockOf(this));
    answer = voice->playing && !voice->finished;
  }
  if (!answer && startDelayMs > 0) {
    flags |= kChannelDelayPending;
    answer = true;
  }
  if (!answer) system->PlaceByPriority(this, kKeyIdle);
  *playing = answer;
  return kAudioOk;
}

// Answers from the voice's own state and not from the channel's kChannelVirtual flag.
AudioResult AudioChannel::IsVirtual(bool* isVirtual) const {
  if (isVirtual == nullptr) return kAudioInvalidArgument;
  if (voice == nullptr) return kAudioInvalidHandle;
  *isVirtual = voice->emulated;
  return kAudioOk;
}

AudioResult AudioChannel::Update(uint32_t elapsedMs) {
  if ((flags & kChannelStarting) != 0 || voice == nullptr) return kAudioOk;
  // Stops at 0 instead of wrapping: 30 ms elapsed on a remaining 20 leaves 0, not a huge unsigned
  // delay.
  if (startDelayMs > 0) startDelayMs = elapsedMs >= startDelayMs ? 0 : startDelayMs - elapsedMs;
  // A listener that moves or turns changes what a resting source sounds like, so its flags count
  // as much as the channel's own.
  const bool moved = (flags & kChannel3DChanged) != 0 || system->GetListener(0).moved || system->GetListener(0).turned;
  if (moved) Update3D();
  UpdateSyncPoints(false);
  if (moved) {
    // Update3D has just renewed the distance and cone volumes that the gains and the audibility
    // are made of, so both follow it. The change flag is dropped last, when all three have used
    // the new state.
    ApplyGains();
    UpdatePriority();
    flags &= ~kChannel3DChanged;
  }
  return kAudioOk;
}

// ---------------------------------------------------------------- mix settings

bool AudioChannel::PausedInEffect() const {
  // The channel's own flag stays apart from its groups' flags: the walk goes up through the
  // parents, and one paused group on the way is enough. Resuming a group therefore cannot resume a
  // channel that was paused by itself.
  if ((flags & kChannelPaused) != 0) return true;
  for (const AudioChannelGroup* g = group; g != nullptr; g = g->parent) {
    if (g->paused) return true;
  }
  return false;
}

bool AudioChannel::MutedInEffect() const {
  if ((flags & kChannelMuted) != 0) return true;
  for (const AudioChannelGroup* g = group; g != nullptr; g = g->parent) {
    if (g->muted) return true;
  }
  return false;
}

// Builds one gain per pair of output and source channel, with a row of source channels for each
// output, from volume, groups, 3D state and one of the three level modes. Nearly every setter ends
// here, so it works from the stored fields alone and can be called again at any time. A channel
// without a voice is left alone.
void AudioChannel::ApplyGains() {
  if (voice == nullptr) return;
  const int32_t outs = std::min(system->GetMixChannels(), kVoiceMaxChannels);
  const int32_t ins = std::clamp(voice->source.channels, 1, kVoiceMaxChannels);
  float g = MutedInEffect() ? 0.0f : volume;
  if (group != nullptr) g *= group->effectiveVolume;
  g *= soundGroupVolume;
  float p = pan;
  const bool is3d = sound != nullptr && (sound->mode & kMode3D) != 0;
  // Direct occlusion acts on the voice's way into its group alone, so the
  // reverb sends still hear a channel whose direct path is occluded.
  float directShare = 1.0f;
  if (is3d) {
    const float l = level3d;
    // Each 3D factor is blended with 1 by the 3D level. At level 0.5 a distance volume of 0.2 acts
    // as 0.5 + 0.5 * 0.2 = 0.6; at level 0 the sound plays as if it were 2D.
    g *= (1.0f - l + l * coneVolume) * (1.0f - l + l * distanceVolume);
    directShare = 1.0f - l + l * (1.0f - directOcclusion);
    g *= gainFactor;
    // Where the source lies across the listener's ears.
    const AudioListener& listener = system->GetListener(0);
    const ListenerView view = ViewFromListener(this);
    const float* rel = view.position;
    const float right[3] = {listener.right.x, listener.right.y, listener.right.z};
    const float length = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
    // The share of the direction along the listener's right vector: -1 is fully left, 1 fully
    // right. A source at the listener has no direction and counts as centred, which also avoids a
    // division by zero.
    const float across = length > 0.0f ? (rel[0] * right[0] + rel[1] * right[1] + rel[2] * right[2]) / length : 0.0f;
    p = (1.0f - l) * pan + l * std::clamp(across, -1.0f, 1.0f);
  }
  float matrix[kVoiceMaxChannels * kVoiceMaxChannels] = {};
  if (levelMode == 2 && levelMatrix != nullptr) {
    // The stored matrix is laid out for the system's maximum of input channels, the voice's for
    // the sound's own count. With a maximum of 6 and a stereo sound, row 1, column 1 is read at
    // index 7 and written at index 3.
    const int32_t stride = system->GetMaxInputChannels();
    for (int32_t s = 0; s < outs; ++s) {
      for (int32_t c = 0; c < ins && c < stride; ++c) matrix[s * ins + c] = levelMatrix[s * stride + c] * g;
    }
  } else if (levelMode == 1) {
    // A mono sound goes to all speakers with their levels; with more channels each one feeds the
    // speaker of its own number.
    for (int32_t s = 0; s < outs && s < 8; ++s) {
      if (ins == 1) {
        matrix[s] = speakerMix[s] * g;
      } else if (s < ins) {
        matrix[s * ins + s] = speakerMix[s] * g;
      }
    }
  } else if (ins == 1) {
    if (outs == 1) {
      matrix[0] = g;
    } else {
      // Constant-power panning: the squares of the two gains add up to the square of g. Pan 0
      // gives about 0.707 on each side, pan -1 gives 1 and 0. With more than two outputs a mono
      // sound still uses the first two.
      matrix[0] = std::sqrt(0.5f * (1.0f - p)) * g;
      matrix[1] = std::sqrt(0.5f * (1.0f + p)) * g;
    }
  } else {
    // Each source channel to its own speaker: a stereo sound sends its
    // first channel left and its second right, whatever the pan.
    for (int32_t c = 0; c < ins && c < outs; ++c) matrix[c * ins + c] = g;
  }
  AudioLockScope mixer(MixerLockOf(this));
  // A voice that has not sounded yet starts at its gains; one that sounds
  // moves to them without a step.
  voice->SetGains(matrix, outs * ins, !voice->playing || voice->paused);
  voice->outputChannels = outs;
  if (voice->node != nullptr && group != nullptr && group->unit != nullptr) {
    int32_t count = 0;
    voice->node->GetNumOutputs(&count, false);
    for (int32_t i = 0; i < count; ++i) {
      DspNode* reader = nullptr;
      DspConnection* connection = nullptr;
      // The node may feed reverb sends as well, and those connections must not take the direct
      // share, so just the one into the group's unit is scaled.
      if (voice->node->GetOutput(i, &reader, &connection, false) != kAudioOk || reader != group->unit) continue;
      connection->SetScale(directShare);
      // A voice that has not sounded yet starts at its share, without a ramp.
      if (!voice->playing || voice->paused) connection->FinishRamp();
    }
  }
  // Still inside the mixer lock's scope, so the sends change together with the direct path as far
  // as the mixer can tell.
  system->UpdateChannelSends(this);
}

AudioResult AudioChannel::SetVolume(float value, bool force) {
  value = std::clamp(value, 0.0f, 1.0f);
  const bool changed = value != volume;
  volume = value;
  ApplyGains();
  // The gains are set on each call, but the place in the priority order is worked out again just
  // for a new value or when forced.
  if (changed || force) UpdatePriority();
  return kAudioOk;
}

AudioResult AudioChannel::SetFrequency(float value) {
  // Written as a negated comparison so that a NaN, which fails every comparison, is refused along
  // with infinities and huge values.
  if (!(std::fabs(value) < 1e9f)) return kAudioInvalidArgument;
  frequency = value;
  if (voice == nullptr) return kAudioOk;
  const float pitch = group != nullptr ? group->effectivePitch : 1.0f;
  // The stored frequency stays free of group pitch and Doppler, so Update3D and SetChannelGroup
  // can pass it in again without stacking factors. 44100 with pitch 0.5 and Doppler 1.1 plays at
  // 24255.
  const float effective = value * pitch * dopplerFactor;
  AudioLockScope mixer(MixerLockOf(this));
  voice->frequency = effective;
  voice->step = SoftwareVoice::StepFor(effective, static_cast<float>(system->GetRate()));
  const bool reverse = effective < 0.0f;
  // Acts just when the sign changes; a new speed in the same direction leaves the voice's current
  // direction and the sync cursor alone.
  if (reverse != voice->reverseRequested) {
    voice->reverseRequested = reverse;
    voice->backwards = reverse;
    UpdateSyncPoints(true);  // the cursor faces the new direction (the lock is recursive)
  }
  return kAudioOk;
}

AudioResult AudioChannel::SetPan(float value, bool apply) {
  pan = std::clamp(value, kAudioPanLowest, 1.0f);
  // Pan, speaker mix and speaker matrix exclude each other, and the last one set wins. The other
  // two keep their stored levels but ApplyGains no longer reads them.
  levelMode = 0;
  if (apply) ApplyGains();
  return kAudioOk;
}

AudioResult AudioChannel::SetSpeakerMix(const float* levels, bool apply) {
  if (levels == nullptr) return kAudioInvalidArgument;
  // The caller's array must hold 8 levels, whatever the number of output channels.
  for (int32_t i = 0; i < 8; ++i) speakerMix[i] = std::clamp(levels[i], 0.0f, kSpeakerMixMaximum);
  levelMode = 1;
  if (apply) ApplyGains();
  return kAudioOk;
}

AudioResult AudioChannel::SetSpeakerLevels(int32_t speaker, const float* levels, int32_t count, bool apply) {
  if (voice == nullptr) return kAudioInvalidHandle;
  if (levels == nullptr) return kAudioInvalidArgument;
  const int32_t maxIn = system->GetMaxInputChannels();
  if (count > maxIn) return kAudioTooManyChannels;
  // Speakers are named 0..7 whatever the mode; a mode with a layout says
  // which it has (quad keeps its surrounds in rows 2 and 3), any other
  // mode takes the speakers its output channels reach.
  if (count < 0 || speaker < 0 || speaker >= 8) return kAudioInvalidArgument;
  int32_t row = SpeakerRow(speakerModeAtStart, speaker);
  if (row == -1) return kAudioIndexOutOfRange;
  if (row == -2) {
    if (speaker >= system->GetMixChannels()) return kAudioInvalidArgument;
    row = speaker;
  }
  if (levelMatrix == nullptr) {
    // One row per output, but at least 8, because SpeakerRow can name rows up to 7 even when the
    // mix has fewer channels.
    levelMatrix = static_cast<float*>(GetEnginePool().Alloc(
        sizeof(float) * static_cast<size_t>(maxIn) * static_cast<size_t>(std::max(system->GetMixChannels(), 8)),
        __FILE__, __LINE__, kMemoryTypeChannels, true));
    if (levelMatrix == nullptr) return kAudioOutOfMemory;
  }
  // Columns from count on keep what an earlier call wrote. With a maximum of 6 inputs, row 2,
  // column 1 lies at index 13, and ApplyGains must read with the same stride.
  for (int32_t c = 0; c < count; ++c) levelMatrix[row * maxIn + c] = std::clamp(levels[c], 0.0f, 1.0f);
  levelMode = 2;
  if (apply) ApplyGains();
  return kAudioOk;
}

AudioResult AudioChannel::SetMute(bool mute) {
  if (mute) {
    flags |= kChannelMuted;
  } else {
    flags &= ~kChannelMuted;
  }
  // Two flags are kept: the channel's own wish and the effect with its groups. Unmuting a channel
  // in a muted group clears the first and leaves the second set.
  if (MutedInEffect()) {
    flags |= kChannelMutedInEffect;
  } else {
    flags &= ~kChannelMutedInEffect;
  }
  ApplyGains();
  return UpdatePriority();
}

AudioResult AudioChannel::GetMute(bool* mute) const {
  if (mute == nullptr) return kAudioInvalidArgument;
  *mute = (flags & kChannelMuted) != 0;
  return kAudioOk;
}

AudioResult AudioChannel::SetPaused(bool value) {
  if (value) {
    flags |= kChannelPaused;
  } else {
    flags &= ~kChannelPaused;
    // The first unpausing ends the start. The flag has to be cleared before UpdatePriority, which
    // would otherwise return without placing the channel.
    if ((flags & kChannelStarting) != 0) {
      flags &= ~kChannelStarting;
      UpdatePriority();
    }
  }
  if (voice == nullptr) return kAudioOk;
  // The voice gets the effective state, so clearing the channel's own pause under a paused group
  // keeps it silent.
  const bool effect = PausedInEffect();
  AudioLockScope mixer(MixerLockOf(this));
  voice->paused = effect;
  return kAudioOk;
}

AudioResult AudioChannel::GetPaused(bool* value) const {
  if (value == nullptr) return kAudioInvalidArgument;
  *value = (flags & kChannelPaused) != 0;
  return kAudioOk;
}

AudioResult AudioChannel::SetPriority(int32_t value) {
  if (value < 0 || value > 256) return kAudioInvalidArgument;
  priority = value;
  return UpdatePriority();
}

AudioResult AudioChannel::SetDelay(int32_t kind, uint32_t high, uint32_t low) {
  // The clock comes in two 32-bit halves: high 1 and low 0 make 4294967296. Kind 0 ignores the
  // high half and takes the low one as milliseconds, which Update counts down.
  const uint64_t clock = (static_cast<uint64_t>(high) << 32) | low;
  switch (kind) {
    case 0:
      startDelayMs = low;
      return kAudioOk;
    case 1: {
      startClock = clock;
      if (voice == nullptr) return kAudioOk;
      AudioLockScope mixer(MixerLockOf(this));
      voice->startClock = clock;
      return kAudioOk;
    }
    case 2: {
      endClock = clock;
      if (voice == nullptr) return kAudioOk;
      AudioLockScope mixer(MixerLockOf(this));
      voice->endClock = clock;
      return kAudioOk;
    }
    case 3:
      flags |= kChannelDelayMode3;
      return kAudioOk;
    default:
      return kAudioInvalidArgument;
  }
}

AudioResult AudioChannel::SetPosition(uint32_t value, uint32_t unit) {
  if (voice == nullptr) return kAudioInvalidHandle;
  if (sound == nullptr) return kAudioInvalidArgument;
  if (stream != nullptr) return stream->SetPosition(value, unit, false);
  uint32_t samples = 0;
  if (!sound->ToSamples(value, unit, &samples)) return kAudioUnsupported;
  if (samples >= sound->length) return kAudioPositionOutOfRange;
  {
    AudioLockScope mixer(MixerLockOf(this));
    // The voice's position is fixed point with the whole sample in the upper 32 bits, so a seek
    // also clears the fraction. Finished is cleared too, so a voice that had run out can be heard
    // again.
    voice->position = static_cast<uint64_t>(samples) << 32;
    voice->looped = false;
    voice->finished = false;
  }
  // Seats the cursor anew, so points jumped over by the seek do not fire.
  UpdateSyncPoints(true);
  return kAudioOk;
}

AudioResult AudioChannel::GetPosition(uint32_t* value, uint32_t unit) const {
  if (value == nullptr) return kAudioInvalidArgument;
  if (voice == nullptr) return kAudioInvalidHandle;
  if (sound == nullptr) return kAudioInvalidArgument;
  if (stream != nullptr) return stream->GetPosition(value, unit);
  uint32_t frame = 0;
  {
    AudioLockScope mixer(MixerLockOf(this));
    uint32_t high = 0;
    uint32_t low = 0;
    system->GetDspClock(&high, &low);
    voice->AdvanceTo((static_cast<uint64_t>(high) << 32) | low);  // a virtual channel's time is the clock's
    frame = voice->Frame();
  }
  if (!sound->FromSamples(frame, unit, value)) return kAudioUnsupported;
  return kAudioOk;
}

AudioResult AudioChannel::SetLoopCount(int32_t count) {
  if (voice == nullptr) return kAudioInvalidHandle;
  if (stream != nullptr) return stream->SetLoopCount(count);
  AudioLockScope mixer(MixerLockOf(this));
  voice->loopCount = count;
  return kAudioOk;
}

AudioResult AudioChannel::SetLoopPoints(uint32_t start, uint32_t startUnit, uint32_t end, uint32_t endUnit) {
  if (voice == nullptr) return kAudioInvalidHandle;
  const auto unitOk = [](uint32_t u) { return u == 1 || u == 2 || u == 4; };
  if (!unitOk(startUnit) || !unitOk(endUnit)) return kAudioUnsupported;
  if (sound == nullptr) return kAudioInvalidArgument;
  uint32_t s = 0;
  uint32_t e = 0;
  sound->ToSamples(start, startUnit, &s);
  sound->ToSamples(end, endUnit, &e);
  // The end is part of the loop, hence the + 1 below: 100 to 199 loops 100 samples. Equal points
  // are refused, so the shortest loop has 2 samples.
  if (s >= e) return kAudioInvalidArgument;
  if (stream != nullptr) return stream->SetLoopPoints(s, e - s + 1);
  AudioLockScope mixer(MixerLockOf(this));
  voice->loopStart = s;
  voice->loopLength = e - s + 1;
  return kAudioOk;
}

AudioResult AudioChannel::SetChannelGroup(AudioChannelGroup* target) {
  if (target == nullptr) target = system->MasterGroup();
  if (target == group) return kAudioOk;
  AudioChannelGroup* previous = group;
  group = target;
  if (voice != nullptr && voice->node != nullptr) {
    // The old link is cut before the new one is made, so the voice is never mixed into both
    // groups. The node is looked up on the voice, and a channel without one just remembers its
    // group.
    if (previous != nullptr && previous->unit != nullptr) previous->unit->Disconnect(voice->node, nullptr, true);
    if (target != nullptr && target->unit != nullptr) {
      AudioResult linked = target->unit->Connect(voice->node, false, nullptr, nullptr, true);
      if (linked != kAudioOk) return linked;
    }
  }
  if (voice == nullptr) return kAudioOk;
  // Pitch, pause and volume all depend on the group, so the channel's own stored values are passed
  // in again to be combined with the new group's.
  SetFrequency(frequency);
  SetPaused((flags & kChannelPaused) != 0);
  ApplyGains();
  return UpdatePriority();
}

AudioResult AudioChannel::SetMode(uint32_t bits) {
  if (voice == nullptr) return kAudioInvalidHandle;
  if (sound == nullptr) return kAudioOk;
  if (stream != nullptr) return stream->SetMode(bits);
  AudioLockScope mixer(MixerLockOf(this));
  // For a sample just the loop bits count; other bits are ignored and the answer is still success.
  // If several are set, off wins over normal and normal over bidirectional.
  if ((bits & kModeLoopBits) != 0) {
    voice->loopMode = (bits & kModeLoopOff) != 0 ? kModeLoopOff : (bits & kModeLoopNormal) != 0 ? kModeLoopNormal
                                                                                                : kModeLoopBidi;
  }
  return kAudioOk;
}

AudioResult AudioChannel::GetWaveData(float* values, int32_t count, int32_t channelOffset) {
  if (values == nullptr) return kAudioInvalidArgument;
  if (voice == nullptr || voice->node == nullptr) return kAudioInvalidHandle;
  if (channelOffset < 0 || channelOffset >= system->GetMixChannels()) return kAudioInvalidArgument;
  // The node keeps a history once it has been asked to, so this comes before the ring is fetched.
  AudioResult result = voice->node->EnableHistory();
  if (result != kAudioOk) return result;
  float* ring = nullptr;
  uint32_t write = 0;
  uint32_t length = 0;
  AudioLockScope mixer(MixerLockOf(this));
  result = voice->node->GetHistory(&ring, &write, &length);
  if (result != kAudioOk) return result;
  if (count < 0 || static_cast<uint32_t>(count) > length || ring == nullptr) return kAudioInvalidArgument;
  // The ring holds frames of the channel count the node last produced.
  const int32_t channels = voice->node->cachedChannels > 0 ? voice->node->cachedChannels : system->GetMixChannels();
  if (channelOffset >= channels) return kAudioInvalidArgument;
  // Starts count frames behind the write position and wraps round. With a write position of 10, a
  // length of 1024 and 64 frames asked for, reading begins at 970, passes 1023 to 0 and ends at 9,
  // so the values come oldest first.
  int64_t at = static_cast<int64_t>(write) - count;
  if (at < 0) at += length;
  for (int32_t i = 0; i < count; ++i) {
    values[i] = ring[static_cast<size_t>(at) * static_cast<size_t>(channels) + static_cast<size_t>(channelOffset)];
    if (++at == static_cast<int64_t>(length)) at = 0;
  }
  return kAudioOk;
}

// ---------------------------------------------------------------- 3D

namespace {
bool Is3D(const AudioChannel* c) { return c->sound != nullptr && (c->sound->mode & kMode3D) != 0; }
}  // namespace

// Returns from the method that uses it. It expands to two statements, so it must stand on its own
// line and not as the body of an if.
#define CHANNEL_NEEDS_3D()                      \
  if (voice == nullptr) return kAudioInvalidHandle; \
  if (!Is3D(this)) return kAudioNot3D

AudioResult AudioChannel::Set3DAttributes(const float* position, const float* velocity) {
  CHANNEL_NEEDS_3D();
  // Compared bit by bit, so repeating the same position causes no new 3D work. A null pointer
  // leaves that vector as it was, and the change is heard at the next Update.
  if (position != nullptr && std::memcmp(position, position3d, sizeof(position3d)) != 0) {
    std::memcpy(position3d, position, sizeof(position3d));
    flags |= kChannel3DChanged;
  }
  if (velocity != nullptr && std::memcmp(velocity, velocity3d, sizeof(velocity3d)) != 0) {
    std::memcpy(velocity3d, velocity, sizeof(velocity3d));
    flags |= kChannel3DChanged;
  }
  return kAudioOk;
}

AudioResult AudioChannel::Set3DMinMaxDistance(float minimum, float maximum) {
  CHANNEL_NEEDS_3D();
  // The negated tests also refuse NaN, which a plain "less than zero" would let through.
  if (!(minimum >= 0.0f) || !(maximum >= 0.0f) || minimum > maximum) return kAudioInvalidArgument;
  if (minimum == minDistance && maximum == maxDistance) return kAudioOk;
  minDistance = minimum;
  maxDistance = maximum;
  flags |= kChannel3DChanged;
  // Applies the new range now with no time passing. On a channel that is still starting Update
  // returns at once, and the change flag keeps the work for later.
  Update(0);
  return kAudioOk;
}

AudioResult AudioChannel::Set3DConeSettings(float inside, float outside, float outsideVolume) {
  CHANNEL_NEEDS_3D();
  // Update3D divides by the difference of the two angles when it blends between them, so the
  // outside must not be smaller.
  if (outside < inside) return kAudioInvalidArgument;
  coneInside = inside;
  coneOutside = outside;
  coneOutsideVolume = std::clamp(outsideVolume, 0.0f, 1.0f);
  flags |= kChannel3DChanged;
  return kAudioOk;
}

AudioResult AudioChannel::Set3DConeOrientation(const float* orientation) {
  CHANNEL_NEEDS_3D();
  if (orientation == nullptr) return kAudioInvalidArgument;
  // Stored without being normalised, since Update3D divides by its length.
  std::memcpy(coneOrientation, orientation, sizeof(coneOrientation));
  flags |= kChannel3DChanged;
  return kAudioOk;
}

AudioResult AudioChannel::Set3DAngle(float value) {
  CHANNEL_NEEDS_3D();
  if (!(value >= 0.0f && value <= kAudioFullCircle)) return kAudioInvalidArgument;
  angle3d = value;
  return kAudioOk;
}

AudioResult AudioChannel::Set3DLevel(float value) {
  CHANNEL_NEEDS_3D();
  if (!(value >= 0.0f && value <= 1.0f)) return kAudioInvalidArgument;
  level3d = value;
  flags |= kChannel3DChanged;
  return kAudioOk;
}

AudioResult AudioChannel::Set3DDopplerLevel(float value) {
  CHANNEL_NEEDS_3D();
  // At level 0 Update3D skips the Doppler step and the factor becomes 1.
  if (!(value >= 0.0f && value <= kDopplerLevelMaximum)) return kAudioInvalidArgument;
  dopplerLevel = value;
  flags |= kChannel3DChanged;
  return kAudioOk;
}

AudioResult AudioChannel::Set3DOcclusion(float direct, float reverb) {
  if (voice == nullptr) return kAudioInvalidHandle;
  // Unlike the setters above, this one also accepts a 2D channel and takes effect without waiting
  // for Update.
  directOcclusion = std::clamp(direct, 0.0f, 1.0f);
  reverbOcclusion = std::clamp(reverb, 0.0f, 1.0f);
  ApplyGains();
  return UpdatePriority();
}

// Gives 1 up to the minimum and holds the maximum's value beyond it. For a range of 10 to 110 a
// distance of 60 gives 0.5 linear and 0.25 squared. The inverse curve with minimum 2 gives 0.25 at
// distance 8, or 0.4 with a rolloff scale of 0.5. Testing the minimum first also keeps a distance
// and minimum of 0 from dividing zero by zero.
float DistanceAttenuation(float d, float minimum, float maximum, uint32_t mode, float rolloffScale) {
  if (d <= minimum) return 1.0f;
  if (d > maximum) d = maximum;
  if ((mode & kMode3DLinearRolloff) != 0 || (mode & kMode3DLinearSquareRolloff) != 0) {
    float v = minimum < maximum ? (maximum - d) / (maximum - minimum) : 1.0f;
    return (mode & kMode3DLinearSquareRolloff) != 0 ? v * v : v;
  }
  if ((mode & kMode3DCustomRolloff) != 0) return 1.0f;
  if (rolloffScale == 1.0f) return minimum / (minimum + (d - minimum));
  return minimum / (minimum + rolloffScale * (d - minimum));
}

// The points must be sorted by rising distance. Outside the curve the nearest end's volume holds;
// between two points it is interpolated: from 1.0 at 10 to 0.5 at 20, a distance of 15 gives 0.75.
float CustomRolloffVolume(const AudioRolloffPoint* points, int32_t count, float d) {
  if (points == nullptr || count <= 0) return 1.0f;
  if (d >= points[count - 1].distance) return points[count - 1].volume;
  if (d <= points[0].distance) return points[0].volume;
  for (int32_t i = 1; i < count; ++i) {
    if (d < points[i].distance) {
      const float t = (d - points[i - 1].distance) / (points[i].distance - points[i - 1].distance);
      return points[i - 1].volume + t * (points[i].volume - points[i - 1].volume);
    }
  }
  return points[count - 1].volume;
}

// Works out distance, distance volume, cone volume and Doppler from listener 0's view. The volumes
// are just stored, and callers run ApplyGains to make them heard; a changed Doppler factor goes to
// the voice right here.
void AudioChannel::Update3D() {
  if (!Is3D(this)) return;
  float dopplerScale = 1.0f;
  float distanceFactor = 1.0f;
  float rolloffScale = 1.0f;
  system->Get3DSettings(&dopplerScale, &distanceFactor, &rolloffScale);
  const float d3 = dopplerScale * dopplerLevel;
  const ListenerView view = ViewFromListener(this);
  const float* rel = view.position;
  const float d = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
  distance = d;
  const Audio3DSettings* settings = nullptr;
  system->Get3DSettingsRecord(&settings);
  using RolloffCallback = float (*)(uint32_t handle, float distance);
  float dv = 1.0f;
  // The system's callback comes before the channel's custom curve, and that before the built-in
  // curves. Its answer is clamped to 0 to 1 like the others.
  if (settings != nullptr && settings->rolloffCallback != nullptr) {
    dv = reinterpret_cast<RolloffCallback>(settings->rolloffCallback)(handle, d);
  } else if ((sound->mode & kMode3DCustomRolloff) != 0) {
    dv = CustomRolloffVolume(rolloff, rolloffCount, d);
  } else {
    dv = DistanceAttenuation(d, minDistance, maxDistance, sound->mode, rolloffScale);
  }
  distanceVolume = std::clamp(dv, 0.0f, 1.0f);
  coneVolume = 1.0f;
  if (coneInside < kAudioFullCircle || coneOutside < kAudioFullCircle) {
    float angle = 0.0f;
    if (d > 0.0f) {
      const float* o = view.cone;
      const float ol = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
      // The vector runs from the listener to the source and the cone points away from the source,
      // hence the minus sign: a listener straight ahead of the cone gives 1. A zero orientation
      // counts as facing the listener.
      float cosine = ol > 0.0f ? -(o[0] * rel[0] + o[1] * rel[1] + o[2] * rel[2]) / (ol * d) : 1.0f;
      cosine = std::clamp(cosine, -1.0f, 1.0f);
      // Cone angles are full widths, so the angle off the axis is doubled: a listener 45 degrees
      // to the side is compared as 90.
      angle = 2.0f * std::acos(cosine) * kRadiansToDegrees;
    }
    if (angle <= coneInside) {
      coneVolume = 1.0f;
    } else if (angle >= coneOutside) {
      coneVolume = coneOutsideVolume;
    } else {
      // Reached just between the two angles, so the divisor is positive. From 90 to 180 with an
      // outside volume of 0.2, an angle of 135 gives 0.6.
      const float t = (angle - coneInside) / (coneOutside - coneInside);
      coneVolume = 1.0f + t * (coneOutsideVolume - 1.0f);
    }
  }
  float doppler = 1.0f;
  if (d3 > 0.0f && d > 0.0f) {
    const float* relv = view.velocity;
    // Positive when source and listener move apart, which lowers the pitch. Parting at 34 with
    // both scales at 1 gives (340 - 34) / 340 = 0.9, closing at 34 gives 1.1.
    const float radial = (relv[0] * rel[0] + relv[1] * rel[1] + relv[2] * rel[2]) / d;
    const float s = distanceFactor * kSpeedOfSound;
    doppler = std::max((s - radial * d3) / s, kDopplerFloor);
  }
  if (doppler != dopplerFactor) {
    dopplerFactor = doppler;
    SetFrequency(frequency);
  }
}

// ---------------------------------------------------------------- audibility and order

float AudioChannel::ComputeAudibility(bool withSoundGroupVolume) const {
  // Estimates loudness as one number for the priority order, following ApplyGains without pan and
  // speaker levels. It tests the channel's own mute flag, and for 3D channels it also counts
  // direct occlusion and the group's direct factor.
  if ((flags & kChannelMuted) != 0) return 0.0f;
  const float groupVolume = group != nullptr ? group->effectiveVolume : 1.0f;
  float a = groupVolume * volume;
  if (Is3D(this)) {
    const float l = level3d;
    const float directFactor = group != nullptr ? group->directFactor : 1.0f;
    a *= (1.0f - l + l * (1.0f - directOcclusion)) * (1.0f - l + l * directFactor) * (1.0f - l + l * coneVolume) *
         (1.0f - l + l * distanceVolume) * gainFactor;
  }
  if (withSoundGroupVolume) a *= soundGroupVolume;
  return a;
}

uint32_t ChannelPriorityKey(int32_t priority, float audibility) {
  // A smaller key means more important. Priority 128 at audibility 0.5 gives 128128 - 500 + 1000 =
  // 128628. For audibilities from 0 to 1 each priority fills its own 1001 keys, so loudness just
  // orders channels of equal priority. An audibility above 1 could push priority 0 below zero,
  // which the clamp catches.
  const int64_t key = static_cast<int64_t>(priority) * 1001 - static_cast<int64_t>(audibility * 1000.0f) + 1000;
  return static_cast<uint32_t>(std::max<int64_t>(key, 0));
}

AudioResult AudioChannel::UpdatePriority() {
  if ((flags & (kChannelStarting | kChannelPrivateMix)) != 0) return kAudioOk;
  if (system == nullptr || voice == nullptr) return kAudioInvalidHandle;
  const float a = soundGroupVolume * ComputeAudibility(false);
  if ((system->GetInitFlags() & kAudioInitAudibilityVirtual) != 0) {
    // A stream of priority 0 always keeps its voice.
    bool keep = priority == 0 && sound != nullptr && sound->IsStream();
    // Silent on its direct path but heard through the reverb: it keeps its
    // voice, whose send feeds the reverb.
    const float directFactor = group != nullptr ? group->directFactor : 1.0f;
    const float reverbFactor = group != nullptr ? group->reverbFactor : 1.0f;
    if ((1.0f - directOcclusion) * directFactor == 0.0f && (1.0f - reverbOcclusion) * reverbFactor > 0.0f) keep = true;
    // At or below the system's threshold the channel goes virtual, unless one of the cases above
    // keeps its voice; the same call brings it back once it is loud enough.
    AudioResult moved = GoVirtual(!keep && a <= system->GetVirtualVolume());
    if (moved != kAudioOk) return moved;
  }
  const uint32_t key = ChannelPriorityKey(priority, a);
  if (key != priorityNode.key || !priorityNode.IsLinked()) system->PlaceByPriority(this, key);
  // The group key leaves the sound group's volume out, so a channel silenced by its group still
  // has a key that reflects its own loudness, while the main key sinks to that of a silent one.
  groupKey = ChannelPriorityKey(priority, ComputeAudibility(false));
  return kAudioOk;
}

// ---------------------------------------------------------------- sync points

void AudioChannel::UpdateSyncPoints(bool reseat) {
  if (sound == nullptr || voice == nullptr || sound->syncPointCount <= 0 || sound->SyncHead() == nullptr) {
    syncCursor = nullptr;
    return;
  }
  SortedListNode* head = sound->SyncHead();
  SortedListNode* end = sound->SyncEnd();
  auto pointOf = [&](SortedListNode* n) -> AudioSyncPoint* {
    // Head and end are markers without a sync point, so reaching either one yields null, which
    // means that no point is left.
    return n == head || n == end ? nullptr : static_cast<AudioSyncPoint*>(n->owner);
  };
  uint32_t at = 0;
  bool forward = true;
  if (stream != nullptr) {
    // A stream's voice is somewhere in its ring: the stream channel knows
    // the position (not while a seek waits for the loader).
    if (stream->GetPosition(&at, kTimeUnitSamples) != kAudioOk) return;
  } else {
    AudioLockScope mixer(MixerLockOf(this));
    at = voice->Frame();
    forward = !voice->backwards;
  }
  AudioSyncPoint* first = pointOf(head->next);
  AudioSyncPoint* last = pointOf(end->previous);
  if (reseat) {
    // The cursor stops at a point lying exactly at the position, which has not been passed yet; it
    // fires once play has moved beyond it.
    syncCursor = forward ? first : last;
    if (forward) {
      while (syncCursor != nullptr && syncCursor->offset < at) syncCursor = pointOf(syncCursor->node.next);
    } else {
      while (syncCursor != nullptr && at < syncCursor->offset) syncCursor = pointOf(syncCursor->node.previous);
    }
    // Remembered here too, or the next call would take a seek backwards for a loop.
    lastSyncPosition = at;
    return;
  }
  auto fire = [&](AudioSyncPoint* point) {
    // The mixer lock's scope above is already closed here, so this method does not hold the lock
    // while the callback runs.
    if (callback != nullptr) callback(handle, 2, point->listPosition, nullptr);
  };
  // Play that ran past a loop's end (or start) came round again: what was
  // left of the list fires first, then the walk starts over once.
  const bool looped = forward ? at < lastSyncPosition : at > lastSyncPosition;
  // With points at 100 and 9500, a last position of 9000 and a new one of 200, the point at 9500
  // fires first, then the cursor returns to 100, which fires in the walk below. Several rounds
  // between two calls count as one.
  if (looped) {
    while (syncCursor != nullptr) {
      fire(syncCursor);
      syncCursor = pointOf(forward ? syncCursor->node.next : syncCursor->node.previous);
    }
    syncCursor = forward ? first : last;
  }
  if (forward) {
    while (syncCursor != nullptr && syncCursor->offset < at) {
      fire(syncCursor);
      syncCursor = pointOf(syncCursor->node.next);
    }
  } else {
    while (syncCursor != nullptr && at < syncCursor->offset) {
      fire(syncCursor);
      syncCursor = pointOf(syncCursor->node.previous);
    }
  }
  lastSyncPosition = at;
}

}  // namespace orrery
