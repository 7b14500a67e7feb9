// SoundSystemManager (class 11, global manager 3): owns the program's one
// AudioSystem and what is global about sound. It runs the engine's start-up
// sequence (every step checked, the first failure reported with its context
// and the engine's result text), builds the channel-group tree the sound
// components route into (master -> sound volume group, master -> unscaled
// group, and a spare group), applies the stored volume, rolloff, doppler and
// speaker settings, un-pauses scheduled plays on the engine's DSP clock (a
// non-zero delay becomes a sample-exact start at clock + delay), and pauses
// and resumes all sound with the application.
//
// Stored form after the manager base: volume, rolloffScale, spareFloatSetting,
// dopplerScale (floats), speakerMode, spareIntSetting (int32).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/SoundNames.h"
#include "audio/engine/AudioEngineApi.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

// One start waiting for the manager's next update: a paused channel, the
// 64-bit delay in DSP-clock samples, and the paused state to give it then.
class SoundAsset;
class SoundEmitterComponent;
class SoundReceiverComponent;
class SoundZoneComponent;

struct ScheduledPlay {
  SoundEmitterComponent* emitter = nullptr;  // null for a bare channel
  AudioChannelHandle channel = 0;
  uint32_t delayLow = 0;
  uint32_t delayHigh = 0;
  bool paused = false;
};

// Where the engine sends its output. The player leaves the engine's choice
// (the sound device); tests and tools may name an output type with its
// driver data (the WAV writer's file path) and init flags.
struct SoundOutputChoice {
  int32_t outputType = -1;  // -1: the engine's default
  std::string driverData;
  uint32_t initFlags = 0;
  // Called with the new system before the output is chosen (a test output
  // registers and selects itself here); a failure ends the start.
  std::function<AudioResult(AudioSystem*)> prepare;
};

class SoundSystemManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(SoundSystemManager, GlobalManagerBase, 11)
  ORRERY_DECLARE_TRANSFER(SoundSystemManager)
 public:
  static constexpr uint32_t kVolumeMetaFlags = 0x800;
  static constexpr int32_t kMaxChannels = 100;
  static constexpr uint32_t kStreamBufferBytes = 64000;
  static constexpr uint32_t kTimeUnitRawBytes = 8;
  static constexpr int32_t kSpeakerModeStereo = 2;
  // The mode that outputs on two channels whatever the driver reports.
  static constexpr int32_t kSpeakerModeTwoChannelKeep = 7;
  static constexpr float kDefaultAuxFloat = 0.5f;

  SoundSystemManager(AllocationLabel label, ObjectCreationMode mode);
  ~SoundSystemManager() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;

  bool StartEngine();
  void ShutdownEngine();
  void Restart();
  // The output rate and the mixer's block length and count: each kept for
  // every later start and applied by restarting the engine, unless it is
  // what runs already. The block length is held to 64..4096.
  static constexpr uint32_t kDspBlockMinimum = 64;
  static constexpr uint32_t kDspBlockMaximum = 4096;
  void SetOutputRate(int32_t rate);
  void SetDspBufferSize(uint32_t length, int32_t count);
  int32_t GetOutputRate() const;

  void SetVolume(float value);
  void SetSpeakerMode(int32_t mode);
  void SetPaused(bool paused);
  bool IsPaused() const { return paused_ != 0; }

  void Update();
  void FixedUpdate();

  void SetListenerAttributes(const float position[3], const float velocity[3], const float up[3],
                             const float forward[3]);

  // A paused channel waiting for the next update; scheduling it again moves
  // it (its newest delay wins).
  void ScheduleChannel(AudioChannelHandle channel, uint32_t delayLow, uint32_t delayHigh, bool paused);
  size_t GetScheduledCount() const { return scheduled_.size(); }

  // The lists of the sound components; adding one already listed moves it.
  void ScheduleEmitter(SoundEmitterComponent* emitter, AudioChannelHandle channel, uint32_t delayLow,
                       uint32_t delayHigh);
  void AddPlayingEmitter(SoundEmitterComponent* emitter);
  void RemoveEmitterLinks(SoundEmitterComponent* emitter);
  void AddReceiver(SoundReceiverComponent* receiver);
  void RemoveReceiver(SoundReceiverComponent* receiver);
  SoundReceiverComponent* GetFirstReceiver() const { return receivers_.empty() ? nullptr : receivers_.front(); }
  void AddZone(SoundZoneComponent* zone);
  void RemoveZone(SoundZoneComponent* zone);
  size_t GetPlayingEmitterCount() const { return playingEmitters_.size(); }
  size_t GetPausedEmitterCount() const { return pausedEmitters_.size(); }

  // Sound creation for the clips: null without a system; an engine error
  // is kept (text and code) without a report, the caller decides.
  AudioSound* CreateSoundWithInfo(const char* nameOrData, uint32_t mode, void* extendedInfo);
  // A paused channel of the sound, or 0.
  AudioChannelHandle PlaySoundPaused(AudioSound* sound);

  // Recording devices (nothing without the system or without the user's
  // audio-capture grant). Names are made unique: "name", "name 1", ...
  std::vector<std::string> GetRecordDevices();
  // The index of a listed name, 0 when it is not listed.
  int32_t GetRecordDeviceIndex(const std::string& name);
  bool GetRecordDeviceCaps(int32_t device, int32_t* minimumRate, int32_t* maximumRate);
  // A run-time clip the device records into (the caller owns it), or null
  // (reported) for a length or rate of 0 or below, a sound too long for the
  // engine, or an engine refusal.
  SoundAsset* StartRecording(int32_t device, bool loop, int32_t lengthSeconds, int32_t frequency);
  void StopRecording(int32_t device);
  bool IsRecording(int32_t device);
  uint32_t GetRecordPosition(int32_t device);

  // True for 0; otherwise keeps the result text and code and reports the
  // context followed by the result text.
  bool CheckResult(AudioResult code, const char* contextText);

  AudioSystem* GetSystem() const { return system; }
  AudioChannelGroup* GetSoundGroup() const { return soundGroup; }
  AudioChannelGroup* GetMasterGroup() const { return masterGroup; }
  AudioChannelGroup* GetUnscaledGroup() const { return unscaledGroup; }
  AudioChannelGroup* GetSpareGroup() const { return spareGroup; }
  int32_t GetEffectiveSpeakerMode() const { return effectiveSpeakerMode; }
  // The speaker mode the output driver gives.
  int32_t GetDriverSpeakerMode() const { return driverSpeakerMode; }
  const std::string& GetLastErrorText() const { return lastErrorText; }
  AudioResult GetLastErrorCode() const { return lastErrorCode; }

  static void SetOutputChoice(const SoundOutputChoice& choice);
  static const SoundOutputChoice& GetOutputChoice();

  // Stored settings.
  float volume = 1.0f;
  float rolloffScale = 1.0f;
  float auxFloatSetting = kDefaultAuxFloat;
  float dopplerScale = 1.0f;
  int32_t requestedSpeakerMode = kSpeakerModeStereo;
  int32_t auxIntSetting = 0;

  float appliedVolume = 1.0f;

 private:
  // Applied before the engine starts (0: the engine's own).
  int32_t outputRate_ = 0;
  uint32_t dspBlockLength_ = 0;
  int32_t dspBlockCount_ = 0;
  AudioSystem* system = nullptr;
  AudioChannelGroup* soundGroup = nullptr;
  AudioChannelGroup* masterGroup = nullptr;
  AudioChannelGroup* unscaledGroup = nullptr;
  AudioChannelGroup* spareGroup = nullptr;
  int32_t effectiveSpeakerMode = kSpeakerModeStereo;
  uint32_t driverCaps = 0;
  int32_t driverSpeakerMode = kSpeakerModeStereo;
  std::string lastErrorText;
  AudioResult lastErrorCode = kAudioOk;
  uint8_t paused_ = 0;
  std::vector<ScheduledPlay> scheduled_;
  // Channels started by an update, and those the last pause stopped.
  std::vector<AudioChannelHandle> playing_;
  std::vector<AudioChannelHandle> pausedChannels_;
  std::vector<SoundEmitterComponent*> playingEmitters_;
  std::vector<SoundEmitterComponent*> pausedEmitters_;
  std::vector<SoundReceiverComponent*> receivers_;
  std::vector<SoundZoneComponent*> zones_;
  std::map<std::string, int32_t> recordDeviceIndexByName_;

  AudioSound* CreateRecordingSound(int32_t device, int32_t lengthSeconds, int32_t frequency);
};

SoundSystemManager* GetSoundSystemManager();

// Reports an error whose text is the context, the code and its result text.
void ReportAudioResult(const char* contextText, AudioResult code);

// The engine's device-list callback: switches to the first driver.
AudioResult SoundEngineCallback(AudioSystem* system, int32_t kind, void* first, void* second);

template <class TransferFunction>
void SoundSystemManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(volume, kSoundVolumeField, kVolumeMetaFlags);
  transfer.Transfer(rolloffScale, kSoundRolloffScaleField);
  transfer.Transfer(auxFloatSetting, kSoundAuxFloatField);
  transfer.Transfer(dopplerScale, kSoundDopplerScaleField);
  transfer.Transfer(requestedSpeakerMode, kSoundSpeakerModeField);
  transfer.Transfer(auxIntSetting, kSoundAuxIntField);
}

}  // namespace orrery
