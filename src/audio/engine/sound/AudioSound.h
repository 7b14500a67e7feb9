// A loaded sound: its format, length, loop region, playback defaults, 3D
// settings, sub-sounds and their play order, sync points, group and user
// data, and the sample data channels read. Sound creation fills it; the
// entry points and the channels read and change it.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioSystem;
class AudioFile;
struct AudioCodec;
struct AudioSoundGroup;
struct SoftwareSample;
struct SoundTagInfo;
class StreamSound;
struct SoundLoaderRecord;

// A two-way list node kept in ascending key order; an empty node links to
// itself with key all ones and no owner.
struct SortedListNode {
  SortedListNode* next = this;
  SortedListNode* previous = this;
  void* owner = nullptr;
  uint32_t key = 0xFFFFFFFFu;

  SortedListNode() = default;
  SortedListNode(const SortedListNode&) = delete;
  SortedListNode& operator=(const SortedListNode&) = delete;
  void Unlink();
  bool IsLinked() const { return next != this; }
  // Inserts node before the first node after head whose key is greater
  // (equal keys keep arrival order); when the walk reaches end without one,
  // node stays out of the list.
  static void InsertByKey(SortedListNode* node, SortedListNode* head, SortedListNode* end, uint32_t key);
};

// Mode bits of sounds and channels.
enum AudioModeBits : uint32_t {
  kModeLoopOff = 0x1,
  kModeLoopNormal = 0x2,
  kModeLoopBidi = 0x4,
  kModeLoopBits = 0x7,
  kMode2D = 0x8,
  kMode3D = 0x10,
  kModeHardware = 0x20,
  kModeSoftware = 0x40,
  kModeCreateStream = 0x80,
  kModeCreateSample = 0x100,
  kModeCreateCompressed = 0x200,
  kModeOpenUser = 0x400,
  kModeOpenMemory = 0x800,
  kModeOpenRaw = 0x1000,
  kModeOpenOnly = 0x2000,
  kModeNonBlocking = 0x10000,
  kModeUnique = 0x20000,
  kMode3DHeadRelative = 0x40000,
  kMode3DWorldRelative = 0x80000,
  kMode3DInverseRolloff = 0x100000,
  kMode3DLinearRolloff = 0x200000,
  kMode3DLinearSquareRolloff = 0x400000,
  kModeWideName = 0x1000000,
  kMode3DCustomRolloff = 0x4000000,
  kMode3DOnlyOptions = 0x047C0000,
  kModeLowMemory = 0x8000000,
  kModeOpenMemoryInPlace = 0x10000000,
  kMode3DIgnoreGeometry = 0x40000000,
  kModeVirtualPlayFromStart = 0x80000000,
};

// Sound state flags.
enum AudioSoundStateBits : uint32_t {
  kSoundReading = 0x1,
  kSoundStarted = 0x4,
  kSoundStreamFinished = 0x8,
  kSoundStreamRefill = 0x10,
  kSoundReleasing = 0x20,
  kSoundStreamEnded = 0x40,
  kSoundStreamKeepsEnd = 0x80,
  kSoundBusyCreating = 0x100,
  kSoundBusyLoading = 0x200,
};

// Open states.
inline constexpr int32_t kAudioSoundReady = 0;
inline constexpr int32_t kAudioSoundLoading = 1;
inline constexpr int32_t kAudioSoundFailed = 2;
inline constexpr int32_t kAudioSoundReadingData = 4;
inline constexpr int32_t kAudioSoundRestarting = 5;
inline constexpr int32_t kAudioSoundPlaying = 6;
inline constexpr int32_t kAudioSoundPlayableWhileOpening = 7;
// A stream seeking on the loader (playable, but its channel reports 54).
inline constexpr int32_t kAudioSoundSeeking = kAudioSoundPlayableWhileOpening;

// Time units beyond those of the codecs.
inline constexpr uint32_t kTimeUnitSentenceMs = 0x10000;
inline constexpr uint32_t kTimeUnitSentenceSamples = 0x20000;
inline constexpr uint32_t kTimeUnitSentenceBytes = 0x40000;
inline constexpr uint32_t kTimeUnitSentenceEntry = 0x80000;
inline constexpr uint32_t kTimeUnitSentenceSubSound = 0x100000;

// Fixed values of this engine.
inline constexpr float kAudioDefaultRate = 48000.0f;
inline constexpr float kAudioDefaultMaxDistance = 10000.0f;
inline constexpr float kAudioFullCircle = 360.0f;
inline constexpr float kAudioPanLowest = -1.0f;
inline constexpr float kCodecControlLowest = 0.0f;
inline constexpr float kCodecControlHighest = 1.0f;
inline constexpr uint32_t kSoundNameBytes = 256;
inline constexpr uint32_t kSoundDataChunkBytes = 16384;

struct AudioRolloffPoint {
  float distance = 0.0f;
  float volume = 0.0f;
  float unused = 0.0f;
};

struct AudioSentenceEntry {
  int32_t index = 0;
  uint32_t length = 0;
};

class AudioSound;

struct AudioSyncPoint {
  SortedListNode node;  // key = offset
  char* name = nullptr;
  AudioSound* sound = nullptr;
  uint32_t offset = 0;
  int16_t subSound = 0;
  int16_t listPosition = 0;
  bool callerStorage = false;
};

// The user callbacks a sound keeps.
using AudioSoundReadCallback = AudioResult (*)(void* userValue, void* buffer, uint32_t bytes);
using AudioSoundSetPositionCallback = AudioResult (*)(AudioSound* sound, int32_t subSound, uint32_t position,
                                                      uint32_t unit);

class AudioSound {
 public:
  AudioSound();
  ~AudioSound();
  AudioSound(const AudioSound&) = delete;
  AudioSound& operator=(const AudioSound&) = delete;

  // ---- defaults and 3D ----
  AudioResult SetDefaults(float frequency, float volume, float pan, int32_t priority);
  AudioResult GetDefaults(float* frequency, float* volume, float* pan, int32_t* priority) const;
  AudioResult SetVariations(float frequency, float volume, float pan);
  AudioResult GetVariations(float* frequency, float* volume, float* pan) const;
  AudioResult Set3DMinMaxDistance(float minimum, float maximum);
  AudioResult Get3DMinMaxDistance(float* minimum, float* maximum) const;
  AudioResult Set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume);
  AudioResult Get3DConeSettings(float* insideAngle, float* outsideAngle, float* outsideVolume) const;
  // The points are copied: a caller's array may go away after the call.
  AudioResult Set3DCustomRolloff(const AudioRolloffPoint* points, int32_t count);
  AudioResult Get3DCustomRolloff(const AudioRolloffPoint** points, int32_t* count) const;

  // ---- format and length ----
  AudioResult GetFormat(int32_t* type, int32_t* format, int32_t* channels, int32_t* bits) const;
  AudioResult GetLength(uint32_t* length, uint32_t unit) const;
  AudioResult GetName(char* buffer, int32_t length) const;
  AudioResult SetMode(uint32_t bits);
  AudioResult GetMode(uint32_t* bits) const;
  AudioResult SetLoopCount(int32_t count);
  AudioResult GetLoopCount(int32_t* count) const;
  AudioResult SetLoopPoints(uint32_t start, uint32_t startUnit, uint32_t end, uint32_t endUnit);
  AudioResult GetLoopPoints(uint32_t* start, uint32_t startUnit, uint32_t* end, uint32_t endUnit) const;
  AudioResult SetReadPosition(uint32_t position);
  AudioResult GetReadPosition(uint32_t* position) const;

  // ---- data ----
  // The sample data as at most two regions (the second stays empty for a
  // sample held in one block).
  AudioResult Lock(uint32_t offset, uint32_t length, void** first, void** second, uint32_t* firstLength,
                   uint32_t* secondLength);
  AudioResult Unlock(void* first, void* second, uint32_t firstLength, uint32_t secondLength);
  AudioResult ReadData(void* buffer, uint32_t bytes, uint32_t* bytesRead);
  AudioResult SeekData(uint32_t position);
  AudioResult FillFromCodec(uint32_t position, uint32_t length, uint32_t* done);
  AudioResult ClearData(uint32_t position, uint32_t length);

  // ---- sub-sounds ----
  AudioResult GetNumSubSounds(int32_t* count) const;
  AudioResult GetSubSound(int32_t index, AudioSound** sound);
  AudioResult SetSubSound(int32_t index, AudioSound* sound);
  AudioResult SetSubSoundInternal(int32_t index, AudioSound* sound, bool internal);
  AudioResult SetSubSoundSentence(const int32_t* indices, int32_t count);

  // ---- sync points ----
  AudioResult AddSyncPoint(uint32_t offset, uint32_t unit, const char* name, AudioSyncPoint** point,
                           int32_t subSound, bool renumber);
  AudioResult AddSyncPointPublic(uint32_t offset, uint32_t unit, const char* name, AudioSyncPoint** point);
  AudioResult GetNumSyncPoints(int32_t* count) const;
  AudioResult GetSyncPoint(int32_t index, AudioSyncPoint** point) const;
  AudioResult GetSyncPointInfo(AudioSyncPoint* point, char* name, int32_t length, uint32_t* offset,
                               uint32_t unit) const;
  AudioResult DeleteSyncPoint(AudioSyncPoint* point);
  AudioResult DeleteSyncPointInternal(AudioSyncPoint* point, bool renumber);
  void RenumberSyncPoints();
  // The first and end markers of the sorted list, or null before the first
  // point.
  SortedListNode* SyncHead() const { return syncHead_ != nullptr ? &syncHead_->node : nullptr; }
  SortedListNode* SyncEnd() const { return syncEnd_ != nullptr ? &syncEnd_->node : nullptr; }

  // ---- other ----
  AudioResult SetSoundGroup(AudioSoundGroup* group);
  AudioResult GetSoundGroup(AudioSoundGroup** group) const;
  AudioResult GetOpenState(int32_t* state, int32_t* percent, bool* starving, bool* busy) const;
  AudioResult GetNumTags(int32_t* tags, int32_t* updated) const;
  // Moves a network stream file's new tags into the codec's list.
  void TakeStreamFileTags() const;
  AudioResult GetTag(const char* name, int32_t index, SoundTagInfo* tag) const;
  AudioResult CodecControlInt(int32_t value);
  AudioResult CodecControlIntFloat(int32_t value, float amount);
  AudioResult CodecControlTwoInts(int32_t first, int32_t second);
  // The value is clamped to kCodecControlLowest..kCodecControlHighest.
  AudioResult CodecControlFloat(float value);
  AudioResult CodecControlOut(int32_t* value);
  AudioResult GetSystem(AudioSystem** system) const;
  AudioResult SetUserData(void* data) {
    userData = data;
    return kAudioOk;
  }
  AudioResult GetUserData(void** data) const;
  AudioResult GetMemoryInfo(uint32_t memoryBits, uint32_t eventBits, uint32_t* total, MemoryUsageTracker* details);
  AudioResult CountMemory(MemoryUsageTracker* tracker);
  // Stops every use, frees what the sound owns and, with freeRecord, the
  // record itself.
  AudioResult Release(bool freeRecord);
  // Frees what the sound owns (stream, sync points, sub-sounds, codec,
  // sample, sentence, name) and leaves its parent's slot; the record stays.
  void FreeContents();

  bool IsStream() const { return (mode & kModeCreateStream) != 0; }
  bool IsRaw() const { return (mode & kModeCreateCompressed) != 0; }
  // PCM samples of a byte count of this sound's format and channels, and
  // back.
  uint32_t SamplesOf(uint32_t bytes) const;
  uint32_t BytesOf(uint32_t samples) const;
  // A value of a unit (1, 2 or 4) in PCM samples; false for other units.
  bool ToSamples(uint32_t value, uint32_t unit, uint32_t* samples) const;
  bool FromSamples(uint32_t samples, uint32_t unit, uint32_t* value) const;

  // ---- fields ----
  AudioListNode link;  // in the system's list of sounds
  int32_t type = 0;
  int32_t format = 0;
  uint32_t mode = 0;
  char* name = nullptr;
  uint32_t readCursor = 0;
  uint32_t length = 0;
  uint32_t loopStart = 0;
  uint32_t loopLength = 0;
  int32_t loopCount = -1;
  uint32_t stateFlags = 0;
  AudioCodec* codec = nullptr;
  bool ownsCodec = false;
  int32_t channels = 1;
  float defaultVolume = 1.0f;
  float defaultFrequency = kAudioDefaultRate;
  float defaultPan = 0.0f;
  int32_t defaultPriority = 128;
  float frequencyVariation = 0.0f;
  float volumeVariation = 0.0f;
  float panVariation = 0.0f;
  float minDistance = 1.0f;
  float maxDistance = kAudioDefaultMaxDistance;
  float coneInsideAngle = kAudioFullCircle;
  float coneOutsideAngle = kAudioFullCircle;
  float coneOutsideVolume = 1.0f;
  AudioRolloffPoint* rolloff = nullptr;  // the engine's own copy
  int32_t rolloffCount = 0;
  AudioSound** subSounds = nullptr;
  AudioSound* container = nullptr;  // set when sub-sounds share this sound's data
  int32_t subSoundCount = 0;
  int32_t subSoundsUsed = 0;
  AudioSound* parent = nullptr;
  int32_t indexInParent = 0;
  AudioSentenceEntry* sentence = nullptr;
  int32_t sentenceCount = 0;
  AudioSystem* system = nullptr;
  int32_t syncPointCount = 0;
  // Written by the loader thread, read by the caller's.
  std::atomic<int32_t> openState{kAudioSoundReady};
  AudioSoundGroup* soundGroup = nullptr;
  AudioListNode groupLink;  // in the group's list of sounds
  void* userData = nullptr;
  AudioSoundReadCallback userRead = nullptr;
  AudioSoundSetPositionCallback userSetPosition = nullptr;
  void* userValue = nullptr;
  // Sample storage of a software sound: the data channels read.
  SoftwareSample* sample = nullptr;
  // Channels that play this sound now.
  int32_t playingCount = 0;
  float distanceFactor = 1.0f;
  // A stream's own copy of a caller's memory block, freed with the sound.
  void* streamData = nullptr;
  // A stream's ring and decode state (also a sentence of samples once it
  // played); the loader's record while the sound waits for the loader.
  StreamSound* stream = nullptr;
  SoundLoaderRecord* loaderRecord = nullptr;

  // (kept public so that the record stays plain enough to be found from
  // its list links)
  AudioResult EnsureSyncList();
  void FreeSyncPoints();
  AudioSyncPoint* syncHead_ = nullptr;
  AudioSyncPoint* syncEnd_ = nullptr;
  MemoryReportOnce counted_;
};

// The sound whose system-list or group-list link this is.
AudioSound* SoundOfLink(AudioListNode* link);
AudioSound* SoundOfGroupLink(AudioListNode* link);

// Samples per channel that n bytes of a format hold after the creation
// table (formats 10-12 count bytes); 0 channels give 0.
uint32_t SoundSamplesForBytes(int32_t format, uint32_t bytes, int32_t channels);

// A sound record in the engine pool (43 when that fails), entered in the
// live-object table so that entry points accept it.
AudioResult AllocateSound(AudioSystem* system, bool withNameBuffer, AudioSound** out);

}  // namespace orrery
