// The root object of the audio engine: it owns the output plug-in, the
// plug-in registry, the software mixer and its DSP graph, the channel slots,
// the groups and the streams, and runs the per-frame update. Created and
// configured before Init, initialised, updated once a frame, closed (and
// perhaps initialised again), released. Driven from one thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/codec/ImaDecoderPool.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/diag/CpuUsageMeter.h"
#include "audio/engine/io/AudioFileServices.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/LevelMatrixPool.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioListener.h"
#include "audio/engine/system/AudioSpeakers.h"
#include "audio/engine/system/AudioSystemParts.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioThread;
class DecoderPool;
class ConnectionPool;
class SoftwareOutput;
struct AudioExtendedInfo;
struct AudioWaveFormat;
class DspGraph;
class HistoryBufferPool;

// Init flags.
inline constexpr uint32_t kAudioInitStreamsInUpdate = 0x1;
inline constexpr uint32_t kAudioInitNegateListenerZ = 0x2;
inline constexpr uint32_t kAudioInitNoSoftwareMixing = 0x4;
inline constexpr uint32_t kAudioInitNetworkProfiling = 0x20;
inline constexpr uint32_t kAudioInitAudibilityVirtual = 0x80;
inline constexpr uint32_t kAudioInitMixerOncePerUpdate = 0x400000;

inline constexpr int32_t kAudioMaxChannelSlots = 4096;
inline constexpr int32_t kAudioMaxFormatChannels = 16;
inline constexpr int32_t kAudioSpeakerModeRaw = 0;
inline constexpr int32_t kAudioSpeakerModeStereo = 2;

// The system callback: (system, kind, two words the kind gives). Kind 0: the
// list of devices changed.
using AudioSystemCallback = AudioResult (*)(AudioSystem* system, int32_t kind, void* first, void* second);

class AudioSystem {
 public:
  AudioSystem();
  virtual ~AudioSystem();
  // A system in the engine pool (43 when that fails), not linked anywhere;
  // Release frees it.
  static AudioResult Create(AudioSystem** out);
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  // ---- set-up (32 after init) ----
  AudioResult SetSoftwareFormat(int32_t rate, int32_t format, int32_t outputChannels, int32_t maxInputChannels,
                                int32_t resampler);
  AudioResult GetSoftwareFormat(int32_t* rate, int32_t* format, int32_t* outputChannels, int32_t* maxInputChannels,
                                int32_t* resampler, int32_t* bits) const;
  AudioResult SetDspBufferSize(uint32_t blockLength, int32_t blockCount);
  AudioResult GetDspBufferSize(uint32_t* blockLength, int32_t* blockCount) const;
  // Modes 0..6; any other applies stereo and gives 80. Mode 0 changes only
  // the stored mode.
  AudioResult SetSpeakerMode(int32_t mode);
  AudioResult GetSpeakerMode(int32_t* mode) const;
  AudioResult SetSpeakerPosition(int32_t speaker, float x, float z, bool active);
  AudioResult SetCallback(AudioSystemCallback callback);
  AudioResult SetStreamBufferSize(uint32_t size, uint32_t unit);
  AudioResult GetStreamBufferSize(uint32_t* size, uint32_t* unit) const;
  AudioResult Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale);
  AudioResult Set3DListenerAttributes(int32_t listener, const float* position, const float* velocity,
                                      const float* forward, const float* up);
  AudioResult Set3DRolloffCallback(void* callback);
  AudioResult GetListener(int32_t index, AudioListener* out) const;
  AudioResult Get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale) const;
  AudioResult Get3DSettingsRecord(const Audio3DSettings** out) const;

  // ---- files ----
  // What the files the system opens use: its streaming threads, its file
  // lock, its notifications and its fallback callback set.
  AudioFileServices* GetFileServices() { return &fileServices_; }
  // The lock that serialises disk reads off the system's own thread; the
  // stream channels take it around codec reads and seeks.
  AudioLock* GetFileLock() { return &fileServices_.fileLock; }
  // The callback set that serves callback files without a set of their own
  // (null or an incomplete set clears it). Set before files open.
  AudioResult SetFileCallbacks(const AudioFileCallbacks* callbacks);
  // Notifications for every file the system opens (null clears them). Set
  // before files open.
  AudioResult SetFileNotifications(const AudioFileNotifications* notifications);

  // The shared IMA ADPCM decoders, made on first need with the configured
  // count (errors of the pool returned; 37 for a null out).
  AudioResult GetImaDecoders(ImaDecoderPool** out);
  // How many shared IMA ADPCM decoders the system makes (0: the default of
  // 32); 37 for a count below 0 or of 256 or more, 32 once the decoders exist.
  AudioResult SetImaDecoderCount(int32_t count);

  // ---- plug-ins, outputs and drivers (AudioSystemOutput.cpp) ----
  AudioResult LoadPlugins();
  // The registry, loading the built-in plug-ins first when needed: callers
  // register their own plug-ins here.
  AudioResult GetPluginRegistry(PluginRegistry** out);
  AudioResult SetOutput(int32_t type);
  AudioResult GetOutputType(int32_t* type) const;
  AudioResult GetNumDrivers(int32_t* count);
  AudioResult GetDriverCaps(int32_t driver, uint32_t* caps, int32_t* rate, int32_t* speakerMode);
  AudioResult SetDriver(int32_t driver);
  AudioResult GetDriver(int32_t* driver) const;
  AudioResult GetHardwareChannels(int32_t* count);

  // ---- recording from the output's record drivers (AudioSystemRecording.cpp) ----
  // 79 without an output; driver indices outside 0..count-1 give 37.
  AudioResult GetRecordNumDrivers(int32_t* count);
  // The name (cut to length) and the 16-byte id (four words) of a driver.
  AudioResult GetRecordDriverInfo(int32_t index, char* name, int32_t length, int32_t* id);
  AudioResult GetRecordDriverCaps(int32_t index, uint32_t* caps, int32_t* minimumRate, int32_t* maximumRate);
  // A recording from the driver into a user sound (not a stream), replacing
  // the driver's recording; 79 before Init.
  AudioResult RecordStart(int32_t index, AudioSound* sound, bool loop);
  AudioResult RecordStop(int32_t index);
  // The frame of the sound the driver's recording writes next (0 without one).
  AudioResult GetRecordPosition(int32_t index, uint32_t* position);
  AudioResult IsRecording(int32_t index, bool* recording);
  // Every recording into the sound ends (the sound is going away).
  AudioResult StopRecordingsInto(AudioSound* sound);

  // ---- life (AudioSystemLife.cpp) ----
  AudioResult Init(int32_t maxChannels, uint32_t flags, void* driverData);
  AudioResult Close(bool keepOutput);
  AudioResult Update();
  // The device list's check (AudioSystemOutput.cpp). Unforced it runs at
  // most once a second and only with a callback set, which hears of a
  // change; forced it only notes the change.
  AudioResult CheckDevices(bool force);
  // Closes when initialised, destroys the output, frees the object.
  AudioResult Release();

  // ---- objects ----
  AudioResult GetDspClock(uint32_t* high, uint32_t* low) const;
  AudioResult GetDspHead(DspNode** out) const;
  AudioResult GetMasterChannelGroup(AudioChannelGroup** out) const;
  // Channel groups are made and released in channel/ChannelGroup.cpp, units
  // in AudioSystemDsp.cpp.
  AudioResult CreateChannelGroup(const char* name, AudioChannelGroup** out);
  AudioResult ReleaseChannelGroup(AudioChannelGroup* group);
  AudioResult CreateDsp(const AudioDspPublicDescription* description, DspNode** out);
  AudioResult CreateDspFromDescription(const DspDescription* description, DspNode** out, bool clearOut);
  AudioResult CreateDspByType(int32_t type, DspNode** out);
  AudioResult GetCpuUsage(float* dsp, float* stream, float* geometry, float* update, float* total) const;
  // The meter of the DSP work (the mix and the spectrum analysis).
  CpuUsageMeter* GetDspMeter() { return &dspMeter_; }

  // ---- reverb and zones (AudioZones.cpp) ----
  AudioResult CreateZone(AudioZone** out);
  // A record applied to the system reverb object (any instance) or the
  // ambient object (instance 0), its unit made first when reverb is on or
  // forced and a software mixer exists.
  AudioResult SetReverbProperties(const AudioReverbProperties* record, bool force);
  AudioResult SetReverbAmbientProperties(const AudioReverbProperties* record, bool force);
  // Clearing also releases the ambient object's unit.
  AudioResult SetReverbActive(bool on);
  AudioResult GetReverbActive(bool* on) const;
  AudioResult SetAmbientReverbRecord(const AudioReverbProperties* record);
  AudioResult GetAmbientReverbRecord(AudioReverbProperties* out) const;
  // The zones around listener 0 blended into the ambient reverb (a step of
  // the update).
  AudioResult UpdateZones();
  AudioZone* GetSystemReverb() { return &reverb_.systemReverb; }
  AudioZone* GetAmbientReverb() { return &reverb_.ambient; }
  int32_t CountZones() const { return ListCount(reverb_.zones); }
  void UnlinkZone(AudioZone* zone);
  // A channel's sends into the built-in reverb units: made from its voice's
  // unit into every unit that exists (recorded in the instances' send
  // tables), given the channel's reverb-path level, and forgotten when the
  // voice leaves the channel (the voice's unit drops its connections then).
  AudioResult ConnectChannelSends(AudioChannel* channel);
  void UpdateChannelSends(const AudioChannel* channel);
  void ForgetChannelSends(int32_t channelIndex);
  // Every channel in use sends into an instance's new unit; with reset its
  // send properties start from zero.
  AudioResult SendChannelsTo(AudioZone* object, int32_t instance, bool reset);
  void LockDsp();
  void UnlockDsp();

  // ---- graph requests (AudioSystemDsp.cpp) ----
  // A node from the free list of the 512, or null when none is free.
  DspGraphRequest* AcquireDspRequest();
  void QueueDspRequest(DspGraphRequest* request);
  AudioResult FlushDspRequests(bool takeMixerLock, DspNode* node);
  int32_t CountFreeDspRequests() const;
  int32_t CountPendingDspRequests() const;

  // ---- sounds ----
  // A sound from a file name, a memory block, raw data or the caller's PCM
  // callbacks (info may be null; its size word must be 136).
  AudioResult CreateSound(const char* nameOrData, uint32_t mode, const AudioExtendedInfo* info, AudioSound** out);
  // The loader's half of a non-blocking create: the blocking creation,
  // made into the placeholder the caller already holds (which stays a live,
  // empty sound when the creation fails).
  AudioResult CreateSoundInto(AudioSound* placeholder, const char* nameOrData, uint32_t mode,
                              const AudioExtendedInfo* info);
  // The stream channels the streaming pass refills, and the lock over
  // that list (null when the system's update services streams).
  AudioListNode* GetStreamChannels() { return &streamChannels_; }
  AudioLock* GetStreamListLock() const { return streamListLock_; }
  // The pool of decoders of a kind (kDecoderKindMpeg, kDecoderKindIma),
  // made on first need with its configured count.
  AudioResult GetDecoderPool(int32_t kind, DecoderPool** out);
  // The pool of a kind when one was made (null otherwise); makes none.
  DecoderPool* PeekDecoderPool(int32_t kind) const;
  // The port the profiling link listens on when the system is initialised
  // with kAudioInitNetworkProfiling (0: the link's default port).
  void SetProfilingPort(uint16_t port) { profilingPort_ = port; }
  uint16_t GetProfilingPort() const { return profilingPort_; }
  AudioResult CreateSoundBlocking(const char* nameOrData, uint32_t mode, const AudioExtendedInfo* info,
                                  AudioSound** out, AudioSound* into = nullptr);
  // One sample sound for a wave format (made when *inOut is null).
  AudioResult CreateSample(uint32_t mode, const AudioWaveFormat* description, AudioSound** inOut);
  // Stops every channel that plays the sound or one of its sub-sounds.
  AudioResult StopSoundEverywhere(AudioSound* sound);
  // Null moves the sound to the master sound group.
  AudioResult MoveSoundToGroup(AudioSound* sound, AudioSoundGroup* group);
  // The sound leaves the system's list and its group.
  void ForgetSound(AudioSound* sound);
  int32_t CountSounds() const;
  AudioResult CreateSoundGroup(const char* name, AudioSoundGroup** out);
  // Its sounds move to the master sound group; the master group gives 36.
  AudioResult ReleaseSoundGroup(AudioSoundGroup* group);
  AudioSoundGroup* GetMasterSoundGroup() const { return masterSoundGroup_; }
  SoftwareOutput* GetSoftwareOutput() const { return softwareOutput_; }

  // ---- playing ----
  // index: a channel slot, -1 for any (taking over the least important
  // when none is free), -2 to reuse the channel the handle names.
  AudioResult PlaySound(int32_t index, AudioSound* sound, bool paused, uint32_t* handle);
  AudioResult AllocateChannel(int32_t index, AudioSound* sound, AudioChannel** inOut);
  // A DSP unit played on a channel (index as for PlaySound): the unit's
  // output is the channel's signal, panned and levelled like a sound's.
  AudioResult PlayDsp(int32_t index, DspNode* dsp, bool paused, uint32_t* handle);
  AudioResult AllocateChannelForDsp(int32_t index, AudioChannel** inOut);
  // Stops every channel that plays the unit.
  AudioResult StopDspEverywhere(DspNode* dsp);
  // The channel update (end of play, delays, 3D, virtual voices) and the
  // sound groups' limits: steps of Update.
  AudioResult UpdateVirtualVoices(uint32_t elapsedMs);
  AudioResult UpdateSoundGroups(uint32_t elapsedMs);
  VoicePool* GetVoicePool() { return &voicePool_; }
  int32_t GetRate() const { return rate_; }
  int32_t GetResampler() const { return resampler_; }
  int32_t GetMaxInputChannels() const { return maxInputChannels_; }
  int32_t GetSpeakerModeValue() const { return speakerMode_; }
  // The priority list (most important first) and its end marker.
  SortedListNode* PriorityHead() { return &priorityHead_; }
  SortedListNode* PriorityEnd() { return &priorityEnd_; }
  // Moves the channel in the priority list after a key change.
  void PlaceByPriority(AudioChannel* channel, uint32_t key);
  // The channel returns to the free list.
  void ReturnChannel(AudioChannel* channel);
  // The engine-wide random generator's next value (0..32767).
  static uint32_t NextRandom();
  // Restarts the generator from a state (tests and reproducible runs).
  static void SeedRandom(uint32_t state);
  // The system's threshold at or below which channels go virtual.
  float GetVirtualVolume() const { return virtualVolume_; }
  void SetVirtualVolume(float v) { virtualVolume_ = v; }
  // Software voices made at the next Init (default 32).
  AudioResult SetSoftwareVoiceCount(int32_t count);
  AudioChannelGroup* MasterGroup() const { return masterGroup_; }
  AudioListNode* ChannelGroupList() { return &channelGroups_; }

  // ---- channels ----
  AudioChannel* GetChannels() const { return channels_; }
  // Matrices channels borrow for explicit input-to-speaker levels: one slot
  // per channel, maximum input channels x output channels floats each.
  LevelMatrixPool* GetLevelMatrixPool() { return &levelMatrices_; }
  int32_t GetChannelCount() const { return channelCount_; }

  // ---- state ----
  bool IsInitialised() const { return initialised_; }
  bool ArePluginsLoaded() const { return pluginsLoaded_; }
  uint32_t GetInitFlags() const { return initFlags_; }
  AudioOutput* GetOutput() const { return output_; }
  int32_t GetOutputHandle() const { return outputHandle_; }
  bool HasDeviceListChanged() const { return deviceListChanged_; }
  void MarkHardwareSoundsCreated() { hardwareSoundsCreated_ = true; }
  int32_t GetCodecHandleOfFirst() const { return firstCodecHandle_; }
  int32_t GetCodecHandleOfMpeg() const { return mpegCodecHandle_; }
  const AudioListener& GetListener(int32_t index) const { return listeners_[index & 3]; }
  const AudioSpeakerLayout& GetSpeakerLayout() const { return speakers_; }
  AudioSystemCallback GetCallback() const { return callback_; }
  AudioLock* GetMixerLock() const { return mixerLock_; }
  AudioLock* GetRequestLock() const { return requestLock_; }
  const float* GetMixBuffer() const { return mixBuffer_; }
  AudioLock* GetDspLock() const { return dspLock_; }

  // ---- the mix, as outputs drive it ----
  // Channels of one mixed frame for the speaker mode in force.
  int32_t GetMixChannels() const { return OutputChannelsForMode(); }
  // Adds mixed frames to the 64-bit sample clock (any thread).
  void AdvanceDspClock(uint64_t frames) { dspClock_.fetch_add(frames, std::memory_order_acq_rel); }
  // Moves the sample clock to a given count (a system that continues
  // another's timeline).
  void SetDspClock(uint64_t frames) { dspClock_.store(frames, std::memory_order_release); }
  // Set while an output reads the graph.
  void SetMixing(bool on) { mixing_.store(on, std::memory_order_release); }
  bool IsMixing() const { return mixing_.load(std::memory_order_acquire); }

  // The graph the system's units live in while it is initialised with
  // software mixing, else null.
  DspGraph* GetDspGraph() const { return graph_; }
  ConnectionPool* GetConnectionPool() const { return connectionPool_; }
  HistoryBufferPool* GetHistoryPool() const { return historyPool_; }
  // Units the system made and still holds (its head, mixing target, group
  // units and the caller's units).
  int32_t CountDspUnits() const { return ListCount(dspUnits_); }

  // Engine-wide bookkeeping.
  AudioListNode systemLink;
  int32_t systemIndex = 0;

 private:
  friend class AudioSystemInitGuard;
  // AllocateChannel with the stop options of a reused and of a taken-over
  // channel.
  AudioResult AllocateChannelWith(int32_t index, AudioSound* sound, AudioChannel** inOut, uint32_t reuseStop,
                                  uint32_t takeOverStop);
  // The channel a play with index -2 reuses: the one the handle still
  // names, or null.
  AudioChannel* ChannelToReuse(uint32_t handle);
  // The end of a successful start: the priority key, and the handle
  // restored for a reuse or renewed.
  void FinishChannelStart(AudioChannel* channel, bool reuse, uint32_t* handle);
  AudioResult CheckRecordDriver(int32_t index);
  AudioResult OpenOutput(int32_t driver, int32_t* outputChannels);
  AudioResult StartOutput();
  void StopOutput();
  void DestroyOutput();
  AudioResult CreateLocks();
  void DestroyLocks();
  // The steps of Init (AudioSystemLife.cpp): the output opened with the
  // format in force (which may answer with another mode; the channels of
  // the mode in force come back), the locks, mix buffer, graph, head and
  // mixing target of the software mix, the channel slots with their voices,
  // and the decode lock with the streaming thread.
  AudioResult InitOpenOutput(uint32_t flags, void* driverData, int32_t* outputChannels);
  AudioResult InitSoftwareMix(int32_t outputChannels);
  AudioResult InitChannelSlots(int32_t maxChannels);
  AudioResult InitStreaming(uint32_t flags);
  void ResetDspRequests();
  // The graph, its connection and history pools; units the system still
  // holds join it.
  AudioResult CreateDspGraph(int32_t outputChannels);
  // Every unit the system holds leaves the graph (links, buffers, ring)
  // before the graph and its pools are freed.
  void CloseDspGraph();
  // The caller's units that outlive the system forget it.
  void ForgetDspUnits();
  // A unit the system made: held in its list and placed in its graph.
  void AdoptDspUnit(DspNode* unit);
  int32_t OutputChannelsForMode() const;
  void ClearListenerFlags();
  static LevelMatrixCounts LevelMatrixCountsOf(const void* system);
  void FreeSoundGroup(AudioSoundGroup* group);
  void StopAllChannels();
  void ReleaseAllSounds();
  void ServiceStreams();
  void ReleaseDecoderPools();
  void InitReverb();
  void CloseReverb();
  static void StreamThreadPass(void* system);

  // identity
  uint32_t initFlags_ = 0;
  uint32_t initThreadId_ = 0;
  bool initialised_ = false;
  bool pluginsLoaded_ = false;
  bool hardwareSoundsCreated_ = false;

  // plug-ins and output
  PluginRegistry* registry_ = nullptr;
  char pluginPath_[kPluginPathBytes] = {};
  int32_t firstCodecHandle_ = 0;
  int32_t mpegCodecHandle_ = 0;
  int32_t outputType_ = 0;
  int32_t outputHandle_ = 0;
  AudioOutput* output_ = nullptr;
  int32_t driver_ = 0;

  // software format
  int32_t rate_ = 48000;
  int32_t format_ = 2;
  int32_t outputChannels_ = 2;
  int32_t maxInputChannels_ = 6;
  int32_t resampler_ = 1;
  int32_t speakerMode_ = kAudioSpeakerModeStereo;
  AudioSpeakerLayout speakers_;

  // DSP buffer
  uint32_t blockLength_ = 1024;
  uint32_t totalBufferLength_ = 4096;

  // streams
  uint32_t streamBufferSize_ = 16384;
  uint32_t streamBufferUnit_ = 8;
  uint32_t fileBufferSize_ = 2048;
  AudioThread* streamThread_ = nullptr;
  AudioLock* streamThreadLock_ = nullptr;
  AudioLock* streamUpdateLock_ = nullptr;
  AudioLock* streamListLock_ = nullptr;
  AudioListNode streamChannels_;
  DecoderPool* decoderPools_[2] = {nullptr, nullptr};
  uint16_t profilingPort_ = 0;
  AudioFileServices fileServices_;
  ImaDecoderPool imaDecoders_;
  int32_t imaDecoderCount_ = 0;

  // 3D
  Audio3DSettings settings3d_;
  AudioListener listeners_[kListenerCount];

  // channels
  AudioChannel* channels_ = nullptr;
  int32_t channelCount_ = 0;
  AudioListNode freeChannels_;
  LevelMatrixPool levelMatrices_;
  bool emulationOutput_ = false;

  // graph
  bool softwareMixer_ = false;
  DspNode* dspHead_ = nullptr;
  DspNode* mixingTarget_ = nullptr;
  float* mixBuffer_ = nullptr;
  DspGraphRequest requests_[kDspGraphRequestCount];
  AudioListNode pendingRequests_;
  AudioListNode freeRequests_;
  bool flushing_ = false;
  DspGraph* graph_ = nullptr;
  ConnectionPool* connectionPool_ = nullptr;
  HistoryBufferPool* historyPool_ = nullptr;
  AudioLock* connectionLock_ = nullptr;
  AudioListNode dspUnits_;

  // groups
  AudioChannelGroup* masterGroup_ = nullptr;
  AudioListNode channelGroups_;
  AudioSoundGroup* masterSoundGroup_ = nullptr;
  AudioListNode soundGroups_;

  // sounds
  AudioListNode sounds_;
  SoftwareOutput* softwareOutput_ = nullptr;  // sample storage of the software mixer
  VoicePool voicePool_;
  AudioListNode usedChannels_;
  SortedListNode priorityHead_;
  SortedListNode priorityEnd_;
  float virtualVolume_ = 0.0f;

  // time
  std::atomic<uint64_t> dspClock_{0};  // advanced by the output's thread, read by any
  std::atomic<bool> mixing_{false};
  uint32_t lastUpdateMs_ = 0;
  bool updatedOnce_ = false;
  uint32_t lastDeviceCheckMs_ = 0;
  bool deviceCheckedOnce_ = false;

  // callback
  AudioSystemCallback callback_ = nullptr;
  bool deviceListChanged_ = false;

  // locks
  AudioLock* dspLock_ = nullptr;
  AudioLock* mixerLock_ = nullptr;
  AudioLock* requestLock_ = nullptr;
  AudioLock* voicePoolLock_ = nullptr;
  AudioLock* decodeBufferLock_ = nullptr;

  CpuUsageMeter dspMeter_;
  CpuUsageMeter streamMeter_;
  CpuUsageMeter updateMeter_;

  // settings no entry point changes
  int32_t softwareVoiceCount_ = 32;

  AudioReverbState reverb_;
};

// Bits per sample of a software format (0 for the others).
int32_t BitsOfSoftwareFormat(int32_t format);

}  // namespace orrery
