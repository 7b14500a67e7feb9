/*
 * Drives the engine system behind the game's sound: starts and closes it, updates it every frame,
 * and passes volume, speaker mode, pause and recording requests on to it. The output rate, mixer
 * block size and speaker mode are stored first and then applied by a restart, which closes the
 * system and starts it again on the same handle. Paused channels wait in a schedule list until the
 * next Update sets their start time, un-pauses them and files them as playing; SetPaused later
 * works from those playing lists. The component lists hold plain pointers that are called every
 * frame, so a component must be unlinked before it is destroyed.
 */
#include "audio/SoundSystemManager.h"

#include "core/memory/LabeledAllocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundFilterComponents.h"
#include "audio/ScriptFilterDsp.h"
#include "audio/SoundReceiverComponent.h"
#include "audio/SoundZoneComponent.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/sound/SoundCreation.h"
#include "objectstore/content/CaptureAuthorization.h"
#include "core/objects/InstanceIdTable.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(SoundSystemManager)

namespace {

// Made on first use, so a choice can be set before a manager exists, and it outlives every restart
// of the engine.
SoundOutputChoice& OutputChoice() {
  static SoundOutputChoice choice;
  return choice;
}

}  // namespace

namespace {

// Returns a snapshot of pointers; the cast drops anything that is not a T. Objects must not be
// destroyed while the result is being walked.
template <class T>
std::vector<T*> ObjectsOf() {
  std::vector<ObjectBase*> objects;
  FindObjectsOfClass(T::kClassId, &objects, true);
  std::vector<T*> result;
  for (ObjectBase* object : objects)
    if (T* typed = dynamic_cast<T*>(object)) result.push_back(typed);
  return result;
}

}  // namespace

void SoundSystemManager::RegisterClass() { RegisterConcreteClass<SoundSystemManager>(); }

SoundSystemManager::SoundSystemManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode) {}

// ShutdownEngine closes the system but keeps its handle for a later start, so the final release
// has to happen here, after the components and clips have let go of their engine objects.
SoundSystemManager::~SoundSystemManager() {
  ShutdownEngine();
  if (system != nullptr) AudioSystemRelease(system);
  system = nullptr;
}

// Read by the next StartEngine; an engine that is already running is not changed.
void SoundSystemManager::SetOutputChoice(const SoundOutputChoice& choice) { OutputChoice() = choice; }
const SoundOutputChoice& SoundSystemManager::GetOutputChoice() { return OutputChoice(); }

// Sets back only the stored settings on this level. The running engine keeps its old values until
// AfterLoad pushes the new ones.
void SoundSystemManager::Reset() {
  GlobalManagerBase::Reset();
  volume = 1.0f;
  rolloffScale = 1.0f;
  auxFloatSetting = kDefaultAuxFloat;
  dopplerScale = 1.0f;
  requestedSpeakerMode = kSpeakerModeStereo;
  auxIntSetting = 0;
}

// The file and line passed on are those of this function, so the context text is what tells a
// reader which step failed. Text beyond 511 characters is cut.
void ReportAudioResult(const char* contextText, AudioResult code) {
  char text[512];
  std::snprintf(text, sizeof(text), kAudioResultReportFormat, contextText, static_cast<int>(code),
                AudioResultText(code));
  ReportError(text, 0, __FILE__, __LINE__, kReportError);
}

// Success does not clear the kept error, so the last error text and code may belong to a much
// earlier call.
bool SoundSystemManager::CheckResult(AudioResult code, const char* contextText) {
  if (code == kAudioOk) return true;
  lastErrorText = AudioResultText(code);
  lastErrorCode = code;
  ReportAudioResult(contextText, code);
  return false;
}

// Runs from the engine with no manager at hand, hence the free function and the plain report. With
// no driver left it changes nothing and returns the result of the count query.
AudioResult SoundEngineCallback(AudioSystem* system, int32_t kind, void* first, void* second) {
  (void)first;
  (void)second;
  if (kind != 0) return kAudioOk;
  int32_t count = 0;
  AudioResult result = AudioSystemGetNumDrivers(system, &count);
  if (result == kAudioOk && count >= 1) {
    result = AudioSystemSetDriver(system, 0);
    if (result != kAudioOk) ReportAudioResult(kDeviceChangeText, result);
  }
  return result;
}

// The order matters: output, speaker mode, rate and block size are set before AudioSystemInit,
// callbacks and groups after it. A failure before the sound group exists leaves soundGroup null,
// which makes the next AfterLoad try again with the same system handle.
bool SoundSystemManager::StartEngine() {
  // After a shutdown the handle is still set, so only the first start creates a system.
  if (system == nullptr && !CheckResult(AudioSystemCreate(&system), kStartCreateContext)) return false;

  const SoundOutputChoice& choice = OutputChoice();
  if (choice.prepare && !CheckResult(choice.prepare(system), kStartSilentOutputContext)) return false;
  if (choice.outputType >= 0 && !CheckResult(AudioSystemSetOutput(system, choice.outputType), kStartSilentOutputContext))
    return false;
  int32_t count = 0;
  if (!CheckResult(AudioSystemGetNumDrivers(system, &count), kStartDriverCountContext)) return false;
  // No sound device: the clocked silent output keeps time so that
  // everything else proceeds.
  if (count == 0 && !CheckResult(AudioSystemSetOutput(system, kOutputTypeClockedSilent), kStartSilentOutputContext))
    return false;
  // Logged only when the engine's own output was wanted; a caller that named an output type gets
  // no such line.
  if (count == 0 && choice.outputType < 0) LogPrintf(kNoSoundDeviceFormat, "none was found");
  int32_t driver = 0;
  AudioSystemGetDriver(system, &driver);
  if (!CheckResult(AudioSystemGetDriverCaps(system, driver, &driverCaps, nullptr, &driverSpeakerMode),
                   kStartDriverCapsContext))
    return false;

  // The lower of the two modes is used, except for the two-channel mode. With a driver mode of 2,
  // a request of 5 becomes 2 while a request of 7 stays 7; with a driver mode of 5, a request of 2
  // stays 2.
  effectiveSpeakerMode = requestedSpeakerMode;
  if (driverSpeakerMode < requestedSpeakerMode && requestedSpeakerMode != kSpeakerModeTwoChannelKeep)
    effectiveSpeakerMode = driverSpeakerMode;
  AudioResult modeResult = AudioSystemSetSpeakerMode(system, effectiveSpeakerMode);
  // A refused mode gets one more try as stereo; the check below then judges the result of that
  // second call.
  if (modeResult != kAudioOk) {
    ReportError(kStartSpeakerModeFallback, 0, __FILE__, __LINE__, kReportError);
    modeResult = AudioSystemSetSpeakerMode(system, kSpeakerModeStereo);
  }
  if (!CheckResult(modeResult, kStartSpeakerModeContext)) return false;

  // A refused rate or block size is reported but does not end the start, unlike the checked steps
  // around it. These reports also leave the kept last error alone.
  if (outputRate_ > 0) {
    const AudioResult rateResult = AudioSystemSetSoftwareFormat(system, outputRate_, 2, 0, 6, 1);
    if (rateResult != kAudioOk) {
      char context[128];
      std::snprintf(context, sizeof(context), kOutputRateContextFormat, static_cast<int>(outputRate_));
      ReportAudioResult(context, rateResult);
    }
  }
  if (dspBlockLength_ > 0) {
    const AudioResult blockResult = AudioSystemSetDspBufferSize(system, dspBlockLength_, dspBlockCount_);
    if (blockResult != kAudioOk) {
      char context[128];
      std::snprintf(context, sizeof(context), kDspBufferContextFormat, static_cast<unsigned>(dspBlockLength_),
                    static_cast<int>(dspBlockCount_));
      ReportAudioResult(context, blockResult);
    }
  }
  // Points into the static output choice, so the text stays valid after this function returns,
  // until another choice is set.
  void* driverData = choice.driverData.empty() ? nullptr : const_cast<char*>(choice.driverData.c_str());
  AudioResult initResult = AudioSystemInit(system, kMaxChannels, choice.initFlags, driverData);
  // A machine without a sound device (none present, no sound server) plays
  // on the engine's clocked silent output: the content runs as it would
  // with sound, and one line says why nothing is heard.
  if (initResult != kAudioOk && count != 0 && choice.outputType < 0) {
    // Kept aside because the retry overwrites initResult, and the log line has to name the failure
    // of the real device.
    const AudioResult deviceResult = initResult;
    // If this switch is refused, initResult still holds the device's error, and the check below
    // reports that one.
    if (AudioSystemSetOutput(system, kOutputTypeClockedSilent) == kAudioOk) {
      initResult = AudioSystemInit(system, kMaxChannels, choice.initFlags, nullptr);
      if (initResult == kAudioOk) {
        char reason[160];
        std::snprintf(reason, sizeof(reason), "audio result %d: %s", static_cast<int>(deviceResult),
                      AudioResultText(deviceResult));
        LogPrintf(kNoSoundDeviceFormat, reason);
      }
    }
  }
  if (!CheckResult(initResult, kStartInitContext)) return false;
  if (!CheckResult(AudioSystemSetStreamBufferSize(system, kStreamBufferBytes, kTimeUnitRawBytes),
                   kStartStreamBufferContext))
    return false;
  if (!CheckResult(AudioSystemSetCallback(system, &SoundEngineCallback), kStartCallbackContext)) return false;

  if (!CheckResult(AudioSystemSet3DRolloffCallback(system, reinterpret_cast<void*>(&EmitterRolloffCallback)),
                   kStartRolloffContext))
    return false;
  if (!CheckResult(AudioSystemCreateChannelGroup(system, kSoundGroupName, &soundGroup), kStartSoundGroupContext))
    return false;
  if (!CheckResult(AudioSystemGetMasterChannelGroup(system, &masterGroup), kStartMasterGroupContext)) return false;
  if (!CheckResult(AudioChannelGroupAddGroup(masterGroup, soundGroup), kStartAddSoundGroupContext)) return false;
  // Volume is set on soundGroup only, so sounds routed through this sibling group under the master
  // do not follow the volume setting.
  if (!CheckResult(AudioSystemCreateChannelGroup(system, kUnscaledGroupName, &unscaledGroup),
                   kStartUnscaledGroupContext))
    return false;
  if (!CheckResult(AudioChannelGroupAddGroup(masterGroup, unscaledGroup), kStartAddUnscaledGroupContext))
    return false;
  if (!CheckResult(AudioSystemCreateChannelGroup(system, kSpareGroupName, &spareGroup), kStartSpareGroupContext))
    return false;
  AudioChannelGroupSetVolume(spareGroup, 1.0f);

  // The requested mode is what the settings show, whatever the driver
  // allowed above.
  effectiveSpeakerMode = requestedSpeakerMode;
  // With both modes equal again, AfterLoad and SetSpeakerMode see no difference. Had a request of
  // 5 been left at the driver's 2, every AfterLoad would restart the engine.
  return true;
}

// Takes things down from the users to the engine: components and filters first, then groups, then
// clip sounds, and the system last. Does nothing when no system was created.
void SoundSystemManager::ShutdownEngine() {
  if (system != nullptr) {
    // These lists refer to channels of the system about to close. The receiver and zone lists
    // stay, because Restart walks them to set their components up again.
    scheduled_.clear();
    playing_.clear();
    playingEmitters_.clear();
    pausedEmitters_.clear();
    pausedChannels_.clear();
    for (SoundEmitterComponent* emitter : ObjectsOf<SoundEmitterComponent>()) emitter->ReleaseEngineObjects();
    for (SoundReceiverComponent* receiver : receivers_) receiver->ReleaseFilters();
    for (SoundZoneComponent* zone : ObjectsOf<SoundZoneComponent>()) zone->ReleaseZone();
    // Filters on entities without a sound component hold units too.
    for (SoundFilterBase* filter : ObjectsOf<SoundFilterBase>()) filter->ReleaseDsp();
    ReleaseAllScriptFilterUnits();
    std::vector<SoundAsset*> clips = ObjectsOf<SoundAsset>();
    // Addresses of the members, so the loop can null each one; a null soundGroup is how AfterLoad
    // later knows that the engine is not running. The master comes last, after the groups below
    // it.
    AudioChannelGroup** groups[] = {&spareGroup, &soundGroup, &unscaledGroup, &masterGroup};
    // The engine refuses to release the master group; its answer is not
    // looked at.
    for (AudioChannelGroup** group : groups) {
      if (*group != nullptr) AudioChannelGroupRelease(*group);
      *group = nullptr;
    }
    for (SoundAsset* clip : clips) clip->ReleaseSounds();
    // Closed but not released: the handle remains valid for StartEngine.
    AudioSystemClose(system);
    // No engine thread reads script samples any more.
    if (GetScriptSampleCalls().release != nullptr) GetScriptSampleCalls().release();
  }
}

AudioSound* SoundSystemManager::CreateSoundWithInfo(const char* nameOrData, uint32_t mode, void* extendedInfo) {
  if (system == nullptr) return nullptr;
  AudioSound* created = nullptr;
  const AudioResult result = AudioSystemCreateSound(system, nameOrData, mode, extendedInfo, &created);
  if (result != kAudioOk) {
    lastErrorText = AudioResultText(result);
    lastErrorCode = result;
    return nullptr;
  }
  return created;
}

namespace {

// The mode of a sound made for a recording: a user-created 2D sample.
constexpr uint32_t kRecordSoundMode = 0x448;

// Asked on every call, so a grant that arrives later takes effect without a restart.
bool MayRecord(const AudioSystem* system) {
  return system != nullptr && GetCaptureAuthorization().Has(kCaptureAccessAudio);
}

}  // namespace

// Rebuilds the name table from nothing each time, so an index found through it is only as fresh as
// the last listing.
std::vector<std::string> SoundSystemManager::GetRecordDevices() {
  std::vector<std::string> names;
  recordDeviceIndexByName_.clear();
  if (!MayRecord(system)) return names;
  int32_t count = 0;
  if (AudioSystemGetRecordNumDrivers(system, &count) != kAudioOk) return names;
  for (int32_t i = 0; i < count; ++i) {
    // Zero-filled, and one byte larger than the length passed, so the name is terminated whatever
    // the engine writes; if it writes nothing, the name is empty.
    char reported[256] = {};
    AudioSystemGetRecordDriverInfo(system, i, reported, 255, nullptr);
    reported[255] = '\0';
    std::string name = reported;
    // Each try starts from the reported name, so suffixes do not pile up. For a third device
    // called "Mic", "Mic" and "Mic 1" are taken and it becomes "Mic 2".
    for (int32_t clashes = 1; recordDeviceIndexByName_.contains(name); ++clashes) {
      char numbered[300];
      std::snprintf(numbered, sizeof(numbered), kRecordDeviceNameFormat, reported, clashes);
      name = numbered;
    }
    recordDeviceIndexByName_[name] = i;
    names.push_back(std::move(name));
  }
  return names;
}

// Lists the devices itself when the table is empty. A device added after that is found only once
// GetRecordDevices has run again; until then its name gives 0, the same answer as for the first
// device.
int32_t SoundSystemManager::GetRecordDeviceIndex(const std::string& name) {
  if (recordDeviceIndexByName_.empty()) GetRecordDevices();
  auto found = recordDeviceIndexByName_.find(name);
  return found != recordDeviceIndexByName_.end() ? found->second : 0;
}

bool SoundSystemManager::GetRecordDeviceCaps(int32_t device, int32_t* minimumRate, int32_t* maximumRate) {
  if (system == nullptr) return false;
  uint32_t caps = 0;
  const AudioResult result = AudioSystemGetRecordDriverCaps(system, device, &caps, minimumRate, maximumRate);
  if (result != kAudioOk) {
    ReportAudioResult(kRecordCapsContext, result);
    return false;
  }
  return true;
}

// Uses system without a null test; StartRecording has already made sure of it through MayRecord,
// and has turned away lengths and rates of 0 or below.
AudioSound* SoundSystemManager::CreateRecordingSound(int32_t device, int32_t lengthSeconds, int32_t frequency) {
  uint32_t caps = 0;
  AudioResult result = AudioSystemGetRecordDriverCaps(system, device, &caps, nullptr, nullptr);
  if (result != kAudioOk) {
    ReportAudioResult(kRecordCapsContext, result);
    return nullptr;
  }
  // The device's own format, first match wins.
  struct FormatChoice {
    uint32_t bit;
    int32_t format;
    int32_t bytes;
  };
  // The order is the preference. Caps of 0x18 contain both 0x10 and 0x8, and the first entry wins:
  // format 2 with 2 bytes. Caps matching no entry keep the same pair as the default.
  constexpr FormatChoice kChoices[] = {{0x10, 2, 2}, {0x8, 1, 1}, {0x20, 3, 3}, {0x40, 4, 4}, {0x80, 5, 4}};
  int32_t format = 2;
  int32_t bytes = 2;
  for (const FormatChoice& choice : kChoices) {
    if ((caps & choice.bit) != 0) {
      format = choice.format;
      bytes = choice.bytes;
      break;
    }
  }
  // Script arguments: the byte length must fit the engine's 32-bit length.
  const int64_t length = static_cast<int64_t>(bytes) * lengthSeconds * frequency;
  // With 2 bytes, 10 seconds at 44100 make 882000 and pass; 50000 seconds at 44100 make
  // 4410000000, above the limit of 4294967295, and are refused.
  if (length > static_cast<int64_t>(UINT32_MAX)) {
    ReportError(FormatString(kRecordSizeError, lengthSeconds, frequency).CStr(), 0, __FILE__, __LINE__, kReportError, 0);
    return nullptr;
  }
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(length);
  // One channel, in step with the length above, which counts the bytes of a single channel.
  info.channels = 1;
  info.defaultFrequency = frequency;
  info.format = format;
  AudioSound* created = nullptr;
  result = AudioSystemCreateSound(system, nullptr, kRecordSoundMode, &info, &created);
  if (result != kAudioOk) {
    ReportAudioResult(kRecordSoundContext, result);
    return nullptr;
  }
  return created;
}

// The new sound belongs to this function until a clip takes it over, so each failure after its
// creation has to release it.
SoundAsset* SoundSystemManager::StartRecording(int32_t device, bool loop, int32_t lengthSeconds, int32_t frequency) {
  if (!MayRecord(system)) return nullptr;
  if (lengthSeconds <= 0) {
    ReportError(kRecordLengthError, 0, __FILE__, __LINE__, kReportError, 0);
    return nullptr;
  }
  if (frequency <= 0) {
    ReportError(kRecordFrequencyError, 0, __FILE__, __LINE__, kReportError, 0);
    return nullptr;
  }
  AudioSound* recorded = CreateRecordingSound(device, lengthSeconds, frequency);
  if (recorded == nullptr) return nullptr;
  const AudioResult result = AudioSystemRecordStart(system, device, recorded, loop);
  if (result != kAudioOk) {
    ReportAudioResult(kRecordStartContext, result);
    AudioSoundRelease(recorded);
    return nullptr;
  }
  auto* clip = ProduceObjectOfClass<SoundAsset>();
  if (clip == nullptr) {
    AudioSoundRelease(recorded);
    return nullptr;
  }
  // Comes before the attach, so whatever Reset sets back cannot affect the recorded sound.
  clip->Reset();
  clip->AttachRecordedSound(recorded);
  clip->SetName(kRecordedClipName);
  return clip;
}

void SoundSystemManager::StopRecording(int32_t device) {
  if (system != nullptr) AudioSystemRecordStop(system, device);
}

// False also stands for no system and for a failed query.
bool SoundSystemManager::IsRecording(int32_t device) {
  bool recording = false;
  if (system != nullptr && AudioSystemIsRecording(system, device, &recording) != kAudioOk) return false;
  return recording;
}

// A result of 0 can mean no system, a failed query or a recording that has just begun; IsRecording
// helps tell them apart.
uint32_t SoundSystemManager::GetRecordPosition(int32_t device) {
  uint32_t position = 0;
  if (system != nullptr && AudioSystemGetRecordPosition(system, device, &position) != kAudioOk) return 0;
  return position;
}

// The channel starts paused so that a delay can be set before anything is heard; the schedule
// functions take it from here and Update lets it go. An error is kept but not reported.
AudioChannelHandle SoundSystemManager::PlaySoundPaused(AudioSound* sound) {
  if (system == nullptr || sound == nullptr) return 0;
  AudioChannelHandle channel = 0;
  const AudioResult result = AudioSystemPlaySound(system, -1, sound, true, &channel);
  if (result != kAudioOk) {
    lastErrorText = AudioResultText(result);
    lastErrorCode = result;
    return 0;
  }
  return channel;
}

void SoundSystemManager::Restart() {
  // The shutdown stops every emitter and the after-load step below does
  // not start them again (they stay attached): those that were playing are
  // played again, so a looping sound goes on after a device or speaker
  // change.
  std::vector<SoundEmitterComponent*> wasPlaying;
  // Has to be gathered before the shutdown, which releases the emitters' engine objects and with
  // them the playing state.
  for (SoundEmitterComponent* emitter : ObjectsOf<SoundEmitterComponent>())
    if (emitter->IsPlaying()) wasPlaying.push_back(emitter);
  ShutdownEngine();
  StartEngine();
  // The shutdown released the clips' sounds, so they are loaded again before the emitters that
  // play them are set up.
  for (SoundAsset* clip : ObjectsOf<SoundAsset>()) clip->Load();
  for (SoundEmitterComponent* emitter : ObjectsOf<SoundEmitterComponent>()) emitter->AfterLoad(0);
  for (SoundReceiverComponent* receiver : receivers_) receiver->ApplyFilters();
  for (SoundZoneComponent* zone : zones_) zone->Activate();
  for (SoundEmitterComponent* emitter : wasPlaying) emitter->Play(0, 0);
}

// Asks the engine instead of returning the stored request, so it gives the true rate even when the
// requested one was refused. Gives 0 without a system.
int32_t SoundSystemManager::GetOutputRate() const {
  int32_t rate = 0;
  if (system == nullptr) return 0;
  int32_t format = 0, outputs = 0, inputs = 0, resampler = 0, bits = 0;
  if (AudioSystemGetSoftwareFormat(system, &rate, &format, &outputs, &inputs, &resampler, &bits) != kAudioOk) return 0;
  return rate;
}

// Compared with the rate in force, so a rate that was refused earlier is tried again.
void SoundSystemManager::SetOutputRate(int32_t rate) {
  if (rate == GetOutputRate()) return;
  outputRate_ = rate;
  Restart();
}

// A length of 0 becomes 64 and 10000 becomes 4096. Once set, the length can therefore not return
// to the 0 that means the engine's own size.
void SoundSystemManager::SetDspBufferSize(uint32_t length, int32_t count) {
  dspBlockLength_ = std::clamp(length, kDspBlockMinimum, kDspBlockMaximum);
  dspBlockCount_ = count;
  Restart();
}

void SoundSystemManager::AfterLoad(int32_t mode) {
  GlobalManagerBase::AfterLoad(mode);
  // Covers both a first start and one that failed before the sound group was made.
  if (system == nullptr || soundGroup == nullptr) {
    StartEngine();
    paused_ = 0;
    if (system == nullptr) return;
  }
  // After a complete start the two modes are equal, so this catches settings loaded with another
  // mode while the engine was already running.
  if (effectiveSpeakerMode != requestedSpeakerMode) {
    Restart();
    if (system == nullptr) return;
  }
  appliedVolume = volume;
  AudioChannelGroupSetVolume(soundGroup, volume);
  AudioSystemSet3DSettings(system, dopplerScale, 1.0f, rolloffScale);
}

// Changes what is heard, not the stored volume; the next AfterLoad puts the stored value back.
void SoundSystemManager::SetVolume(float value) {
  if (system == nullptr) return;
  AudioChannelGroupSetVolume(soundGroup, value);
  appliedVolume = value;
}

void SoundSystemManager::SetSpeakerMode(int32_t mode) {
  requestedSpeakerMode = mode;
  if (requestedSpeakerMode != effectiveSpeakerMode) Restart();
}

// The entry carries no emitter, which makes Update file the channel under playing_. With
// pausedMark set, Update still applies the delay but leaves the channel paused.
void SoundSystemManager::ScheduleChannel(AudioChannelHandle channel, uint32_t delayLow, uint32_t delayHigh,
                                         bool pausedMark) {
  scheduled_.erase(std::remove_if(scheduled_.begin(), scheduled_.end(),
                                  [channel](const ScheduledPlay& play) { return play.channel == channel; }),
                   scheduled_.end());
  scheduled_.push_back(ScheduledPlay{nullptr, channel, delayLow, delayHigh, pausedMark});
}

namespace {

// Keeps the order of the remaining items; an item that is not listed changes nothing.
template <class T>
void RemoveFrom(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Keeps each item listed once, newest last. Adding A again to [A, B] gives [B, A], so for
// receivers GetFirstReceiver would then return B.
template <class T>
void MoveTo(std::vector<T*>& list, T* item) {
  RemoveFrom(list, item);
  list.push_back(item);
}

}  // namespace

// Matched by emitter, not by channel, so an emitter has at most one start waiting. A replaced
// entry is only forgotten; its old channel is not touched.
void SoundSystemManager::ScheduleEmitter(SoundEmitterComponent* emitter, AudioChannelHandle channel,
                                         uint32_t delayLow, uint32_t delayHigh) {
  scheduled_.erase(std::remove_if(scheduled_.begin(), scheduled_.end(),
                                  [emitter](const ScheduledPlay& play) { return play.emitter == emitter; }),
                   scheduled_.end());
  scheduled_.push_back(ScheduledPlay{emitter, channel, delayLow, delayHigh, false});
}

// Leaving the paused list first keeps an emitter from standing in both lists.
void SoundSystemManager::AddPlayingEmitter(SoundEmitterComponent* emitter) {
  RemoveFrom(pausedEmitters_, emitter);
  MoveTo(playingEmitters_, emitter);
}

// Clears every list that could still lead Update or SetPaused to this emitter. Entries for bare
// channels hold a null emitter and are unaffected.
void SoundSystemManager::RemoveEmitterLinks(SoundEmitterComponent* emitter) {
  RemoveFrom(playingEmitters_, emitter);
  RemoveFrom(pausedEmitters_, emitter);
  scheduled_.erase(std::remove_if(scheduled_.begin(), scheduled_.end(),
                                  [emitter](const ScheduledPlay& play) { return play.emitter == emitter; }),
                   scheduled_.end());
}

void SoundSystemManager::AddReceiver(SoundReceiverComponent* receiver) { MoveTo(receivers_, receiver); }
void SoundSystemManager::RemoveReceiver(SoundReceiverComponent* receiver) { RemoveFrom(receivers_, receiver); }
void SoundSystemManager::AddZone(SoundZoneComponent* zone) { MoveTo(zones_, zone); }
void SoundSystemManager::RemoveZone(SoundZoneComponent* zone) { RemoveFrom(zones_, zone); }

void SoundSystemManager::Update() {
  if (system == nullptr) return;
  uint32_t clockHigh = 0;
  uint32_t clockLow = 0;
  // Read once for the whole batch, so sounds scheduled in the same frame with equal delays start
  // on the same sample.
  AudioSystemGetDspClock(system, &clockHigh, &clockLow);
  // Taken out before the walk, so a start scheduled during it waits for the next update. The clear
  // is needed because a moved-from vector is not guaranteed to be empty.
  const std::vector<ScheduledPlay> plays = std::move(scheduled_);
  scheduled_.clear();
  for (const ScheduledPlay& play : plays) {
    if (play.delayLow != 0 || play.delayHigh != 0) {
      // The halves are joined so that a carry is not lost: a low clock of 0xFFFFFF00 plus a delay
      // of 0x200 gives 0x100000100, which is handed on as high 1 and low 0x100.
      const uint64_t clock = (static_cast<uint64_t>(clockHigh) << 32) | clockLow;
      const uint64_t delay = (static_cast<uint64_t>(play.delayHigh) << 32) | play.delayLow;
      // Saturated: a sum past the clock's end would wrap to a start in the
      // past and play the sound at once; at the end it never starts.
      const uint64_t start = delay > UINT64_MAX - clock ? UINT64_MAX : clock + delay;
      AudioChannelSetDelay(play.channel, 1, static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start));
    }
    // Must follow the delay; un-paused first, the channel could be heard before its start time.
    AudioChannelSetPaused(play.channel, play.paused);
    if (play.emitter != nullptr) {
      AddPlayingEmitter(play.emitter);
    } else if (std::find(playing_.begin(), playing_.end(), play.channel) == playing_.end()) {
      playing_.push_back(play.channel);
    }
  }
  // Copies: an update may stop an emitter, which unlinks it.
  for (SoundReceiverComponent* receiver : MakeScratchCopy(receivers_)) receiver->FrameUpdate();
  // Copied after the schedule walk, so emitters started above already get their first frame update
  // in this call.
  for (SoundEmitterComponent* emitter : MakeScratchCopy(playingEmitters_)) emitter->FrameUpdate();
  for (SoundZoneComponent* zone : MakeScratchCopy(zones_)) zone->FrameUpdate();
  // Last, so the engine's own update sees the changes the components made this frame.
  AudioSystemUpdate(system);
}

void SoundSystemManager::FixedUpdate() {
  if (system == nullptr) return;
  for (SoundReceiverComponent* receiver : MakeScratchCopy(receivers_)) receiver->FixedStepUpdate();
  for (SoundEmitterComponent* emitter : MakeScratchCopy(playingEmitters_))
    emitter->FixedStepUpdate();
}

// The flag is set even without a system, so IsPaused answers for the application and not for the
// engine.
void SoundSystemManager::SetPaused(bool pausedNow) {
  paused_ = pausedNow ? 1 : 0;
  if (system == nullptr) return;
  if (pausedNow) {
    // A copy, because the loop takes emitters out of the list it walks. An emitter that is not
    // playing stays listed, but its one-shots are paused as well.
    for (SoundEmitterComponent* emitter : MakeScratchCopy(playingEmitters_)) {
      if (emitter->IsPlaying()) {
        emitter->Pause();
        RemoveFrom(playingEmitters_, emitter);
        MoveTo(pausedEmitters_, emitter);
      }
      emitter->SetOneShotsPaused(true);
    }
    // Only what is sounding now is resumed later.
    for (AudioChannelHandle channel : playing_) {
      // Ended channels stay in playing_ until this point, so they are sorted out here: a failed
      // query or an idle channel is dropped. One that was already paused is skipped too, otherwise
      // the resume would start it.
      bool busy = false;
      bool channelPaused = true;
      if (AudioChannelIsBusy(channel, &busy) != kAudioOk || AudioChannelGetPaused(channel, &channelPaused) != kAudioOk)
        continue;
      if (!busy || channelPaused) continue;
      AudioChannelSetPaused(channel, true);
      pausedChannels_.push_back(channel);
    }
    playing_.clear();
    return;
  }
  // A copy, since Play may lead back to AddPlayingEmitter, which edits pausedEmitters_.
  for (SoundEmitterComponent* emitter : MakeScratchCopy(pausedEmitters_)) emitter->Play(0, 0);
  pausedEmitters_.clear();
  for (SoundEmitterComponent* emitter : playingEmitters_) emitter->SetOneShotsPaused(false);
  // A channel stopped meanwhile has a handle the engine no longer knows:
  // un-pausing it fails and it stays stopped.
  for (AudioChannelHandle channel : pausedChannels_)
    if (AudioChannelSetPaused(channel, false) == kAudioOk) playing_.push_back(channel);
  pausedChannels_.clear();
}

void SoundSystemManager::SetListenerAttributes(const float position[3], const float velocity[3],
                                               const float up[3], const float forward[3]) {
  if (system == nullptr) return;
  // The engine call takes forward before up, the reverse of this function's own parameters;
  // swapping them would tilt the listener.
  AudioSystemSet3DListenerAttributes(system, 0, position, velocity, forward, up);
}

// The lookup matches the exact class, which is what makes the static_cast valid.
SoundSystemManager* GetSoundSystemManager() {
  return static_cast<SoundSystemManager*>(
      GetManagerByIndexOfExactClass(kManagerSlotSoundSystem, SoundSystemManager::kClassId));
}

}  // namespace orrery
