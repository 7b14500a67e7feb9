// Objects the system owns beside itself: the channel slots, channel and
// sound groups and the pending graph requests. Their behaviour lives in
// channel/ (AudioChannel.cpp, ChannelGroup.cpp, ChannelPlayback.cpp,
// ChannelDsp.cpp, ChannelSpectrum.cpp; the software mixer's voices in
// SoftwareVoice.h).
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/system/AudioZone.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioSystem;
struct DspNode;
struct SoftwareVoice;
class DspConnection;

// Stop options of a channel.
inline constexpr uint32_t kChannelStopRenewHandle = 0x1;
inline constexpr uint32_t kChannelStopToFreeList = 0x2;
inline constexpr uint32_t kChannelStopForgetCallback = 0x4;
inline constexpr uint32_t kChannelStopTellCallback = 0x8;
inline constexpr uint32_t kChannelStopToMasterGroup = 0x10;
inline constexpr uint32_t kChannelStopKeepDelayed = 0x20;
inline constexpr uint32_t kChannelStopFireSyncPoints = 0x40;
inline constexpr uint32_t kChannelStopKeepMatrix = 0x80;
inline constexpr uint32_t kChannelStopPlain = 0x5F;
inline constexpr uint32_t kChannelStopEnded = 0x7F;
inline constexpr uint32_t kChannelStopTakenOver = 0x1D;
inline constexpr uint32_t kChannelStopStartFailed = 0x56;
inline constexpr uint32_t kChannelStopSoundReleased = 0x57;
inline constexpr uint32_t kChannelStopVoiceTaken = 0x80;
inline constexpr uint32_t kChannelStopDspTakenOver = 0x15;

// The channel callback: (handle, kind, value, reserved). Kind 0 the channel
// ended, 1 it went virtual or came back (value 1 = virtual), 2 a sync point
// was passed (value = its list position).
using AudioChannelCallback = AudioResult (*)(uint32_t handle, int32_t kind, int32_t value, void* reserved);

struct AudioChannelGroup {
  AudioListNode link;  // in the system's list of groups (children in the order they were added)
  AudioSystem* system = nullptr;
  char* name = nullptr;  // pool copy, or null
  DspNode* unit = nullptr;  // target: the unit its channels feed (own unit with a software mixer, else null)
  DspNode* head = nullptr;  // output towards the parent: the unit itself until a DSP unit is added
  AudioChannelGroup* parent = nullptr;
  float volume = 1.0f;
  float effectiveVolume = 1.0f;
  float directFactor = 1.0f;
  float reverbFactor = 1.0f;
  float pitch = 1.0f;
  float effectivePitch = 1.0f;
  bool muted = false;
  bool paused = false;

  AudioResult SetVolume(float value);
  AudioResult SetPitch(float value);
  AudioResult SetMute(bool value);
  AudioResult SetPaused(bool value);
  AudioResult GetPaused(bool* value) const;
  AudioResult AddGroup(AudioChannelGroup* child);
  AudioResult GetParentGroup(AudioChannelGroup** out) const;
  // The unit goes in front of the group's head: the latest added is
  // nearest the head.
  AudioResult AddDsp(DspNode* unit, DspConnection** connection);
  // The last count frames of one output channel, oldest first.
  AudioResult GetWaveData(float* values, int32_t count, int32_t outputChannel);
  AudioResult GetSpectrumCheck(int32_t count, int32_t outputChannel) const;
  // count magnitudes of the group's output channel over the last 2 x count
  // frames, windowed by a window type 0..5.
  AudioResult GetSpectrum(float* values, int32_t count, int32_t outputChannel, int32_t window);
  // Re-derive the effective values down the tree and re-apply them to
  // every channel below.
  void UpdateVolume();
  void UpdatePitch();
  void PropagatePaused(bool value, bool setOwn);
  void PropagateMute(bool value, bool setOwn);
};

// What a sound group does when a sound would start while it already plays
// its maximum.
enum AudioSoundGroupBehaviour : int32_t {
  kSoundGroupFail = 0,
  kSoundGroupMute = 1,
  kSoundGroupStealQuietest = 2,
};

struct AudioSoundGroup {
  AudioListNode link;
  AudioSystem* system = nullptr;
  AudioListNode sounds;    // members, through AudioSound::groupLink
  AudioListNode channels;  // playing channels, through their group link
  char* name = nullptr;
  int32_t maxAudible = -1;  // -1: no limit
  int32_t behaviour = kSoundGroupFail;
  int32_t runningCount = 0;
  float fadeSeconds = 0.0f;
  float volume = 1.0f;
  AudioSoundGroup() {
    ListInit(&link);
    ListInit(&sounds);
    ListInit(&channels);
  }
};

class AudioSound;
struct StreamChannel;
struct PooledDecoder;

// One channel slot: plays a sound (or a DSP unit) on a voice of the
// software mixer, or on an emulated voice while it is virtual. The slot's
// current handle carries its reuse count; each start and stop advances it.
struct AudioChannel {
  AudioListNode link;  // free list or in-use list
  SortedListNode priorityNode;  // in the system's priority list
  SortedListNode soundGroupNode;  // in the current sound's group's list
  AudioSystem* system = nullptr;
  int32_t index = 0;
  uint32_t startHandle = 0;
  void* userData = nullptr;
  uint32_t handle = 0;
  AudioChannelGroup* group = nullptr;
  AudioListNode groupLink;  // in the channel group's list
  SoftwareVoice* voice = nullptr;
  uint32_t flags = 0;
  int32_t priority = 128;
  uint32_t groupKey = 0xFFFFFFFFu;
  AudioSound* sound = nullptr;
  DspNode* dsp = nullptr;
  AudioSyncPoint* syncCursor = nullptr;
  uint32_t lastSyncPosition = 0;
  float soundGroupVolume = 1.0f;
  float soundGroupTarget = 1.0f;
  uint32_t startDelayMs = 0;
  uint64_t startClock = 0;
  uint64_t endClock = 0;
  int32_t speakerModeAtStart = 2;
  float volume = 1.0f;
  float frequency = 48000.0f;
  float pan = 0.0f;
  float speakerMix[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  int32_t levelMode = 0;  // 0 pan, 1 speaker mix, 2 per-speaker levels
  float* levelMatrix = nullptr;  // speakers x maximum input channels
  // 3D
  float position3d[3] = {};
  float velocity3d[3] = {};
  float distanceVolume = 1.0f;
  float dopplerFactor = 1.0f;
  float distance = 0.0f;
  float minDistance = 1.0f;
  float maxDistance = 10000.0f;
  float coneVolume = 1.0f;
  float coneInside = 360.0f;
  float coneOutside = 360.0f;
  float coneOutsideVolume = 1.0f;
  float coneOrientation[3] = {0.0f, 0.0f, 1.0f};
  float directOcclusion = 0.0f;
  float reverbOcclusion = 0.0f;
  float angle3d = 0.0f;
  float level3d = 1.0f;
  float dopplerLevel = 1.0f;
  const AudioRolloffPoint* rolloff = nullptr;  // the sound's copy
  int32_t rolloffCount = 0;
  float gainFactor = 1.0f;
  AudioChannelCallback callback = nullptr;
  // A stream (or sentence) playing through its ring, and the pooled
  // decoder of a sample kept compressed.
  StreamChannel* stream = nullptr;
  PooledDecoder* decoder = nullptr;

  AudioChannel() { ListInit(&groupLink); }

  // ---- handle and life ----
  void RenewHandle(bool atStart);
  AudioResult StartSound(AudioSound* sound, bool paused, bool reset, bool groupMuted);
  // The steps of StartSound: the sound's source (a stream's ring or a pooled
  // decoder), the reset of the channel's settings, the voice's set-up, and
  // the sound's defaults.
  AudioResult OpenSoundSource(AudioSound* s, bool streamed, bool compressed, bool mpeg);
  void ResetForSound(const AudioSound* s);
  void PrepareVoiceFor(AudioSound* s, bool streamed, bool compressed);
  void TakeSoundDefaults(const AudioSound* s, bool groupMuted);
  // The unit's output becomes the channel's signal; reset takes the unit's
  // defaults (frequency, volume, pan, priority, no variations).
  AudioResult StartDsp(DspNode* node, bool paused, bool reset, bool groupMuted);
  AudioResult StopWithFlags(uint32_t options);
  AudioResult Stop() { return StopWithFlags(kChannelStopPlain); }
  AudioResult IsPlaying(bool* playing);
  AudioResult IsVirtual(bool* isVirtual) const;
  AudioResult Update(uint32_t elapsedMs);
  bool IsBusy() const { return voice != nullptr; }
  // Fires the sync points play has passed since the last call, forwards or
  // backwards and across a loop; with reseat only moves the cursor to the
  // first point ahead of the position.
  void UpdateSyncPoints(bool reseat);
  // Moves the channel onto an emulated voice (or lets the system bring it
  // back) as its audibility asks.
  AudioResult GoVirtual(bool toVirtual);

  // ---- mix settings ----
  AudioResult SetVolume(float value, bool force);
  AudioResult SetFrequency(float value);
  AudioResult SetPan(float value, bool apply);
  AudioResult SetSpeakerMix(const float* levels, bool apply);
  AudioResult SetSpeakerLevels(int32_t speaker, const float* levels, int32_t count, bool apply);
  AudioResult SetMute(bool mute);
  AudioResult GetMute(bool* mute) const;
  AudioResult SetPaused(bool paused);
  AudioResult GetPaused(bool* paused) const;
  AudioResult SetPriority(int32_t priority);
  AudioResult SetDelay(int32_t kind, uint32_t high, uint32_t low);
  AudioResult SetPosition(uint32_t position, uint32_t unit);
  AudioResult GetPosition(uint32_t* position, uint32_t unit) const;
  AudioResult SetLoopCount(int32_t count);
  AudioResult SetLoopPoints(uint32_t start, uint32_t startUnit, uint32_t end, uint32_t endUnit);
  AudioResult SetChannelGroup(AudioChannelGroup* group);
  AudioResult SetMode(uint32_t bits);
  AudioResult GetWaveData(float* values, int32_t count, int32_t channelOffset);
  // The spectrum of what the channel's voice produced (see the group's).
  AudioResult GetSpectrum(float* values, int32_t count, int32_t channelOffset, int32_t window);

  // ---- 3D ----
  AudioResult Set3DAttributes(const float* position, const float* velocity);
  AudioResult Set3DMinMaxDistance(float minimum, float maximum);
  AudioResult Set3DConeSettings(float inside, float outside, float outsideVolume);
  AudioResult Set3DConeOrientation(const float* orientation);
  AudioResult Set3DAngle(float angle);
  AudioResult Set3DLevel(float level);
  AudioResult Set3DDopplerLevel(float level);
  AudioResult Set3DOcclusion(float direct, float reverb);
  void Update3D();

  // ---- audibility and order ----
  float ComputeAudibility(bool withSoundGroupVolume) const;
  AudioResult UpdatePriority();
  // The gains the voice mixes with, from volume, pan or levels, groups and
  // 3D; under the mixer lock.
  void ApplyGains();
  // The channel group chain's pause and mute (own flags included).
  bool PausedInEffect() const;
  bool MutedInEffect() const;
};

// Channel flags.
inline constexpr uint32_t kChannelPaused = 0x1;
inline constexpr uint32_t kChannelMuted = 0x2;
inline constexpr uint32_t kChannelEmulatedFromStart = 0x4;
inline constexpr uint32_t kChannelMutedInEffect = 0x8;
inline constexpr uint32_t kChannel3DChanged = 0x10;
inline constexpr uint32_t kChannelVirtual = 0x40;  // moved to an emulated voice by itself
inline constexpr uint32_t kChannelStarting = 0x100;
inline constexpr uint32_t kChannelDelayMode3 = 0x200;
inline constexpr uint32_t kChannelDelayPending = 0x400;
// A channel outside the system's slots that mixes into its owner's own unit
// (a tracker player's voice): never in the priority list, no reverb sends.
inline constexpr uint32_t kChannelPrivateMix = 0x800;

// The key of the system's priority list: priority x 1001, less a thousandth
// per step of audibility, plus 1000 (lower keys are more important).
uint32_t ChannelPriorityKey(int32_t priority, float audibility);
// The distance laws of 3D channels.
float DistanceAttenuation(float distance, float minimum, float maximum, uint32_t mode, float rolloffScale);
float CustomRolloffVolume(const AudioRolloffPoint* points, int32_t count, float distance);

// Builds the handle of a channel slot of a system.
inline constexpr uint32_t MakeChannelHandle(int32_t systemIndex, int32_t channelIndex, uint32_t reuseCount) {
  return (static_cast<uint32_t>(systemIndex & 0xF) << 28) | (static_cast<uint32_t>(channelIndex & 0xFFF) << 16) |
         (reuseCount & 0xFFFF);
}

enum DspRequestKind : int32_t {
  kDspRequestAddInput = 0,
  kDspRequestAddInputChecked = 1,
  kDspRequestDisconnect = 2,
  kDspRequestDisconnectAllInputs = 3,
  kDspRequestDisconnectAllOutputs = 4,
  kDspRequestDisconnectAll = 5,
  kDspRequestInsertAtInput = 6,
  kDspRequestInsertAtInputKeepChain = 7,
  kDspRequestRunReleaseHook = 8,
  kDspRequestInsertAfter = 9,
  kDspRequestFreeNode = 10,
};

struct DspGraphRequest {
  AudioListNode link;  // pending or free list
  int32_t kind = 0;
  DspNode* target = nullptr;
  DspNode* source = nullptr;
  int32_t slot = 0;
};
inline constexpr int32_t kDspGraphRequestCount = 512;

}  // namespace orrery
