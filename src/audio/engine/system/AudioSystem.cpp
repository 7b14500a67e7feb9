#include "audio/engine/system/AudioSystem.h"

#include "audio/engine/diag/ProfilerReports.h"
#include "audio/engine/diag/ProfilingLink.h"

#include "audio/engine/output/SoftwareOutput.h"
#include "audio/engine/sound/AudioSound.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/channel/StreamChannel.h"
#include "audio/engine/codec/DecoderPool.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/io/AudioThread.h"
#include "audio/engine/mix/ConnectionPool.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/plugin/BuiltinPlugins.h"

namespace orrery {
namespace {

constexpr uint32_t kSystemMemoryType = 0x1000;
constexpr uint32_t kDeviceCheckIntervalMs = 1000;
// The streaming thread reads user streams through the application's PCM
// callbacks, which may be script code (see kMixerThreadStack).
constexpr uint32_t kStreamThreadStack = 1024 * 1024;
constexpr uint32_t kStreamThreadPeriodMs = 10;
constexpr float kCpuSmoothing = 95.0f;

// Our own names of the engine's fixed units and groups.
constexpr const char* kHeadUnitName = "output head";
constexpr const char* kMixTargetName = "mix target";
constexpr const char* kMasterGroupName = "all channels";
constexpr const char* kMasterSoundGroupName = "all sounds";
constexpr const char* kGroupUnitName = "group";
constexpr const char* kGroupUnitSeparator = ": ";
constexpr const char* kPlainUnitName = "plain mix";
constexpr uint32_t kGroupNameInUnit = 18;
// History rings the system's pool holds before rings come from the engine
// pool: room for the wave data of a channel and of a group at once.
constexpr int32_t kHistoryRingsInPool = 2;

void* PoolAlloc(size_t size, bool clear) {
  return GetEnginePool().Alloc(size, __FILE__, __LINE__, kSystemMemoryType, clear);
}
void PoolFree(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

char* CopyName(const char* name) {
  size_t length = TextLengthBounded(name, 0x10000);
  char* copy = static_cast<char*>(PoolAlloc(length + 1, false));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

int32_t BitsOfSoftwareFormat(int32_t format) {
  switch (format) {
    case 1: return 8;
    case 2: return 16;
    case 3: return 24;
    case 4:
    case 5: return 32;
    default: return 0;
  }
}

// Records the speaker mode, format and rate in force when Init starts; unless
// dismissed, puts them back and closes the system completely.
class AudioSystemInitGuard {
 public:
  explicit AudioSystemInitGuard(AudioSystem* system)
      : system_(system), speakerMode_(system->speakerMode_), format_(system->format_), rate_(system->rate_),
        outputChannels_(system->outputChannels_), speakers_(system->speakers_) {}
  ~AudioSystemInitGuard() {
    if (system_ == nullptr) return;
    system_->speakerMode_ = speakerMode_;
    system_->format_ = format_;
    system_->rate_ = rate_;
    system_->outputChannels_ = outputChannels_;
    system_->speakers_ = speakers_;
    system_->Close(false);
  }
  void Dismiss() { system_ = nullptr; }

 private:
  AudioSystem* system_;
  int32_t speakerMode_;
  int32_t format_;
  int32_t rate_;
  int32_t outputChannels_;
  AudioSpeakerLayout speakers_;
};

AudioSystem::AudioSystem() {
  ListInit(&freeChannels_);
  ListInit(&pendingRequests_);
  ListInit(&freeRequests_);
  ListInit(&channelGroups_);
  ListInit(&dspUnits_);
  ListInit(&reverb_.zones);
  ListInit(&soundGroups_);
  ListInit(&sounds_);
  ListInit(&usedChannels_);
  priorityHead_.next = &priorityEnd_;
  priorityHead_.previous = &priorityEnd_;
  priorityEnd_.next = &priorityHead_;
  priorityEnd_.previous = &priorityHead_;
  priorityHead_.key = 0;
  priorityEnd_.key = 0xFFFFFFFFu;
  speakers_.Reorder(speakerMode_, outputChannels_);
  levelMatrices_.SetSystem(this, &AudioSystem::LevelMatrixCountsOf);
}

LevelMatrixCounts AudioSystem::LevelMatrixCountsOf(const void* system) {
  const AudioSystem* s = static_cast<const AudioSystem*>(system);
  return LevelMatrixCounts{s->channelCount_, s->maxInputChannels_, s->outputChannels_};
}

AudioSystem::~AudioSystem() = default;

AudioResult AudioSystem::SetFileCallbacks(const AudioFileCallbacks* callbacks) {
  fileServices_.callbacks = callbacks != nullptr && callbacks->IsComplete() ? *callbacks : AudioFileCallbacks();
  return kAudioOk;
}

DecoderPool* AudioSystem::PeekDecoderPool(int32_t kind) const { return decoderPools_[kind == kDecoderKindIma ? 1 : 0]; }

AudioResult AudioSystem::GetDecoderPool(int32_t kind, DecoderPool** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  if (kind != kDecoderKindMpeg && kind != kDecoderKindIma) return kAudioUnsupported;
  const PooledDecoderCodec codec = GetPooledDecoderCodec(kind);
  if (codec.prepare == nullptr) return kAudioUnsupported;  // the kind's codec is not built in
  const uint32_t block = kind == kDecoderKindIma ? kDecoderBlockIma : kDecoderBlockMpeg;
  int32_t count = kDecoderPoolDefaultCount;
  if (kind == kDecoderKindIma && imaDecoderCount_ != 0) count = imaDecoderCount_;
  DecoderPool** slot = &decoderPools_[kind == kDecoderKindIma ? 1 : 0];
  if (*slot == nullptr) {
    void* memory = PoolAlloc(sizeof(DecoderPool), false);
    if (memory == nullptr) return kAudioOutOfMemory;
    *slot = new (memory) DecoderPool();
  }
  AudioResult result = (*slot)->Create(this, kind, block, count, codec);
  if (result != kAudioOk) return result;
  *out = *slot;
  return kAudioOk;
}

void AudioSystem::ReleaseDecoderPools() {
  for (DecoderPool*& pool : decoderPools_) {
    if (pool == nullptr) continue;
    pool->~DecoderPool();
    PoolFree(pool);
    pool = nullptr;
  }
}

AudioResult AudioSystem::GetImaDecoders(ImaDecoderPool** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  AudioResult result = imaDecoders_.Create(imaDecoderCount_ != 0 ? imaDecoderCount_ : kImaDecoderDefaultCount);
  if (result != kAudioOk) return result;
  *out = &imaDecoders_;
  return kAudioOk;
}

AudioResult AudioSystem::SetImaDecoderCount(int32_t count) {
  if (count < 0 || count >= kImaDecoderMaximumCount) return kAudioInvalidArgument;
  if (imaDecoders_.GetCount() != 0) return kAudioAlreadyInitialised;
  imaDecoderCount_ = count;
  return kAudioOk;
}

AudioResult AudioSystem::SetFileNotifications(const AudioFileNotifications* notifications) {
  fileServices_.notifications = notifications != nullptr ? *notifications : AudioFileNotifications();
  return kAudioOk;
}

AudioResult AudioSystem::Create(AudioSystem** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  void* block = PoolAlloc(sizeof(AudioSystem), true);
  if (block == nullptr) return kAudioOutOfMemory;
  *out = new (block) AudioSystem();
  return kAudioOk;
}

// ---------------------------------------------------------------- set-up

AudioResult AudioSystem::SetSoftwareFormat(int32_t rate, int32_t format, int32_t outputChannels,
                                           int32_t maxInputChannels, int32_t resampler) {
  if (initialised_) return kAudioAlreadyInitialised;
  if (rate < 8000 || rate > 192000) return kAudioInvalidArgument;
  if (outputChannels > kAudioMaxFormatChannels || maxInputChannels > kAudioMaxFormatChannels) {
    return kAudioTooManyChannels;
  }
  if (outputChannels < 0) return kAudioInvalidArgument;
  rate_ = rate;
  format_ = format;
  resampler_ = resampler;
  if (outputChannels != 0) {
    speakerMode_ = kAudioSpeakerModeRaw;
    outputChannels_ = outputChannels;
  }
  if (maxInputChannels > 0) maxInputChannels_ = maxInputChannels;
  return SetSpeakerMode(speakerMode_);
}

AudioResult AudioSystem::GetSoftwareFormat(int32_t* rate, int32_t* format, int32_t* outputChannels,
                                           int32_t* maxInputChannels, int32_t* resampler, int32_t* bits) const {
  if (rate != nullptr) *rate = rate_;
  if (format != nullptr) *format = format_;
  if (outputChannels != nullptr) *outputChannels = outputChannels_;
  if (maxInputChannels != nullptr) *maxInputChannels = maxInputChannels_;
  if (resampler != nullptr) *resampler = resampler_;
  if (bits != nullptr && format_ >= 0 && format_ <= 12) *bits = BitsOfSoftwareFormat(format_);
  return kAudioOk;
}

AudioResult AudioSystem::SetDspBufferSize(uint32_t blockLength, int32_t blockCount) {
  if (initialised_) return kAudioAlreadyInitialised;
  if (blockLength == 0 || blockCount < 2) return kAudioInvalidArgument;
  uint64_t total = static_cast<uint64_t>(blockLength) * static_cast<uint64_t>(blockCount);
  if (total > 0xFFFFFFFFull) return kAudioInvalidArgument;  // the total must fit its word
  blockLength_ = blockLength;
  totalBufferLength_ = static_cast<uint32_t>(total);
  return kAudioOk;
}

AudioResult AudioSystem::GetDspBufferSize(uint32_t* blockLength, int32_t* blockCount) const {
  if (blockLength != nullptr) *blockLength = blockLength_;
  if (blockCount != nullptr) *blockCount = static_cast<int32_t>(totalBufferLength_ / blockLength_);
  return kAudioOk;
}

AudioResult AudioSystem::SetSpeakerMode(int32_t mode) {
  if (initialised_) return kAudioAlreadyInitialised;
  AudioResult result = kAudioOk;
  int32_t channels = outputChannels_;
  if (!speakers_.PlaceForMode(mode, &channels)) {
    // Modes an output may report (7, 8, 1000) are not layouts of our own.
    result = kAudioNotSupported;
    mode = kAudioSpeakerModeStereo;
    speakers_.PlaceForMode(mode, &channels);
  }
  speakerMode_ = mode;
  outputChannels_ = channels;
  speakers_.Reorder(speakerMode_, outputChannels_);
  return result;
}

AudioResult AudioSystem::SetSpeakerPosition(int32_t speaker, float x, float z, bool active) {
  AudioResult result = speakers_.Store(speaker, x, z, active);
  if (result != kAudioOk) return result;
  speakers_.Reorder(speakerMode_, OutputChannelsForMode());
  return kAudioOk;
}

AudioResult AudioSystem::GetSpeakerMode(int32_t* mode) const {
  if (mode == nullptr) return kAudioInvalidArgument;
  *mode = speakerMode_;
  return kAudioOk;
}

AudioResult AudioSystem::SetCallback(AudioSystemCallback callback) {
  callback_ = callback;
  return kAudioOk;
}

AudioResult AudioSystem::SetStreamBufferSize(uint32_t size, uint32_t unit) {
  if (size == 0 || (unit != 1 && unit != 2 && unit != 4 && unit != 8)) return kAudioInvalidArgument;
  streamBufferSize_ = size;
  streamBufferUnit_ = unit;
  return kAudioOk;
}

AudioResult AudioSystem::GetStreamBufferSize(uint32_t* size, uint32_t* unit) const {
  if (size != nullptr) *size = streamBufferSize_;
  if (unit != nullptr) *unit = streamBufferUnit_;
  return kAudioOk;
}

AudioResult AudioSystem::Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale) {
  // Written so that NaN fails every test; an infinite scale would turn every
  // distance and doppler shift into infinity or NaN, so it is refused too.
  if (!(dopplerScale >= 0.0f) || !(distanceFactor > 0.0f) || !(rolloffScale >= 0.0f) ||
      !std::isfinite(dopplerScale) || !std::isfinite(distanceFactor) || !std::isfinite(rolloffScale))
    return kAudioInvalidArgument;
  settings3d_.dopplerScale = dopplerScale;
  settings3d_.distanceFactor = distanceFactor;
  settings3d_.rolloffScale = rolloffScale;
  return kAudioOk;
}

AudioResult AudioSystem::Get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale) const {
  if (dopplerScale != nullptr) *dopplerScale = settings3d_.dopplerScale;
  if (distanceFactor != nullptr) *distanceFactor = settings3d_.distanceFactor;
  if (rolloffScale != nullptr) *rolloffScale = settings3d_.rolloffScale;
  return kAudioOk;
}

AudioResult AudioSystem::Get3DSettingsRecord(const Audio3DSettings** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = &settings3d_;
  return kAudioOk;
}

AudioResult AudioSystem::Set3DListenerAttributes(int32_t listener, const float* position, const float* velocity,
                                                 const float* forward, const float* up) {
  if (listener < 0 || listener >= kListenerCount) return kAudioInvalidArgument;
  return ApplyListenerAttributes(&listeners_[listener], position, velocity, forward, up,
                                 (initFlags_ & kAudioInitNegateListenerZ) != 0);
}

AudioResult AudioSystem::GetListener(int32_t index, AudioListener* out) const {
  if (out == nullptr || index < 0 || index >= settings3d_.listenerCount || index >= kListenerCount)
    return kAudioInvalidArgument;
  *out = listeners_[index];
  return kAudioOk;
}

void AudioSystem::ClearListenerFlags() {
  for (AudioListener& listener : listeners_) {
    listener.moved = false;
    listener.turned = false;
  }
}

AudioResult AudioSystem::Set3DRolloffCallback(void* callback) {
  settings3d_.rolloffCallback = callback;
  return kAudioOk;
}

// ---------------------------------------------------------------- plug-ins

AudioResult AudioSystem::LoadPlugins() {
  AudioResult result = PluginRegistry::Create(&registry_);
  if (result != kAudioOk) return result;
  registry_->SetSystem(this);
  result = registry_->SetPluginPath(pluginPath_);
  if (result == kAudioOk) result = registry_->RegisterExtraOutputs();
  const AudioOutputDescription* outputs[] = {GetWavWriterOutputDescription(), GetClockedSilentOutputDescription(),
                                             GetSilentOutputDescription()};
  for (const AudioOutputDescription* d : outputs) {
    if (result == kAudioOk) result = registry_->RegisterOutput(d, nullptr);
  }
  const BuiltinCodecRow* rows = GetBuiltinCodecRows();
  for (int32_t i = 0; i + 1 < kBuiltinCodecCount && result == kAudioOk; ++i) {
    int32_t handle = 0;
    result = registry_->RegisterCodec(GetBuiltinCodecDescription(i), &handle, rows[i].priority);
    if (i == 0) firstCodecHandle_ = handle;
    if (rows[i].priority == kMpegCodecPriority) mpegCodecHandle_ = handle;
  }
  for (int32_t i = 0; i < kBuiltinDspCount && result == kAudioOk; ++i) {
    result = registry_->RegisterDsp(GetBuiltinDspDescription(i), nullptr);
  }
  if (result == kAudioOk) {
    result = registry_->RegisterCodec(GetBuiltinCodecDescription(kBuiltinCodecCount - 1), nullptr,
                                      rows[kBuiltinCodecCount - 1].priority);
  }
  if (result != kAudioOk) {
    registry_->Release();
    registry_ = nullptr;
    return result;
  }
  pluginsLoaded_ = true;
  return kAudioOk;
}

AudioResult AudioSystem::GetPluginRegistry(PluginRegistry** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  if (!pluginsLoaded_) {
    AudioResult result = LoadPlugins();
    if (result != kAudioOk) return result;
  }
  *out = registry_;
  return kAudioOk;
}

void AudioSystem::DestroyOutput() {
  if (output_ == nullptr) return;
  StopOutput();
  if (output_->opened && output_->description.closeOld != nullptr) output_->description.closeOld(&output_->state);
  DestroyOutputInstance(output_);
  output_ = nullptr;
  outputHandle_ = 0;
}

AudioResult AudioSystem::SetOutput(int32_t type) {
  if (initialised_) return kAudioAlreadyInitialised;
  if (output_ != nullptr) {
    if (output_->description.typeId == type || (type == 0 && output_->description.typeId == kDefaultOutputType)) {
      return kAudioOk;
    }
    DestroyOutput();
  }
  if (!pluginsLoaded_) {
    AudioResult result = LoadPlugins();
    if (result != kAudioOk) return result;
  }
  if (type == 0) DefaultOutputType(&type);
  int32_t count = 0;
  registry_->GetNumOutputs(&count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    AudioOutputDescription* record = nullptr;
    if (registry_->GetOutputHandle(i, &handle) != kAudioOk || registry_->FindOutput(handle, &record) != kAudioOk) {
      continue;
    }
    if (record->typeId != type) continue;
    AudioResult result = registry_->CreateOutputInstance(record, &output_);
    if (result != kAudioOk) return result;
    outputType_ = type;
    outputHandle_ = handle;
    return kAudioOk;
  }
  return kAudioNotFound;
}

AudioResult AudioSystem::GetOutputType(int32_t* type) const {
  if (type == nullptr) return kAudioInvalidArgument;
  *type = outputType_;
  return kAudioOk;
}

AudioResult AudioSystem::GetNumDrivers(int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = 0;
  if (!initialised_) {
    AudioResult result = SetOutput(outputType_);
    if (result != kAudioOk) return result;
  }
  if (output_ == nullptr) return kAudioNotInitialised;
  CheckDevices(true);
  if (output_->description.getDriverCount == nullptr) return kAudioOk;
  int32_t n = 0;
  AudioResult result = output_->description.getDriverCount(&output_->state, &n);
  if (result != kAudioOk) return result;
  output_->cachedDriverCount = n;
  *count = n;
  return kAudioOk;
}

AudioResult AudioSystem::GetDriverCaps(int32_t driver, uint32_t* caps, int32_t* rate, int32_t* speakerMode) {
  if (initialised_) return kAudioAlreadyInitialised;
  int32_t count = 0;
  AudioResult result = GetNumDrivers(&count);
  if (result != kAudioOk) return result;
  if (driver < 0 || driver >= count) return kAudioInvalidArgument;
  const AudioOutputDescription& d = output_->description;
  uint32_t c = 0;
  int32_t r = 48000;
  int32_t mode = kAudioSpeakerModeStereo;
  int32_t hardware = 0;
  if (d.getDriverInfo != nullptr) {
    result = d.getDriverInfo(&output_->state, driver, &c, &r, &mode, &hardware);
    if (result != kAudioOk) return result;
  }
  if (d.getDriverCaps != nullptr) {
    result = d.getDriverCaps(&output_->state, driver, &c, &r, &mode);
  } else if (d.getDriverCapsOld != nullptr) {
    result = d.getDriverCapsOld(&output_->state, driver, &c);
  }
  if (result != kAudioOk) return result;
  output_->hardwareChannels = hardware;
  if (caps != nullptr) *caps = c;
  if (rate != nullptr) *rate = r;
  if (speakerMode != nullptr) *speakerMode = mode;
  return kAudioOk;
}

int32_t AudioSystem::OutputChannelsForMode() const {
  if (speakerMode_ == 7 || speakerMode_ == 8 || speakerMode_ == 1000) return 2;
  return outputChannels_;
}

AudioResult AudioSystem::OpenOutput(int32_t driver, int32_t* outputChannels) {
  // The caller passes the fields to be changed through these.
  const AudioOutputDescription& d = output_->description;
  int32_t channels = OutputChannelsForMode();
  *outputChannels = channels;
  int32_t blockCount = static_cast<int32_t>(totalBufferLength_ / blockLength_);
  AudioResult result = kAudioOk;
  if (d.init != nullptr) {
    result = d.init(&output_->state, driver, initFlags_, &rate_, channels, &format_, &speakerMode_,
                    static_cast<int32_t>(blockLength_), blockCount, 0, 0, nullptr);
  } else if (d.initOld != nullptr) {
    result = d.initOld(&output_->state, driver, initFlags_, &rate_, channels, &format_,
                       static_cast<int32_t>(blockLength_), blockCount, nullptr);
  }
  if (result == kAudioOk) output_->opened = true;
  return result;
}

AudioResult AudioSystem::StartOutput() {
  if (output_ == nullptr) return kAudioNotInitialised;
  // A polling output is started by the engine's own mixer thread alone.
  if (output_->description.polling == 0 && output_->description.start != nullptr) {
    AudioResult result = output_->description.start(&output_->state);
    if (result != kAudioOk) return result;
  }
  AudioResult result = output_->StartEngineSide();
  if (result != kAudioOk) {
    if (output_->description.polling == 0 && output_->description.stop != nullptr) {
      output_->description.stop(&output_->state);
    }
    return result;
  }
  output_->started = true;
  return kAudioOk;
}

void AudioSystem::StopOutput() {
  if (output_ == nullptr || !output_->started) return;
  output_->StopEngineSide();
  if (output_->description.polling == 0 && output_->description.stop != nullptr) {
    output_->description.stop(&output_->state);
  }
  output_->started = false;
}

AudioResult AudioSystem::SetDriver(int32_t driver) {
  int32_t count = 0;
  AudioResult result = GetNumDrivers(&count);
  if (result != kAudioOk) return result;
  if (driver < -1 || driver >= count) return kAudioInvalidArgument;
  if (driver == -1) driver = 0;
  if (!initialised_) {
    driver_ = driver;
    return kAudioOk;
  }
  if (hardwareSoundsCreated_) return kAudioNotInThisConfiguration;
  StopOutput();
  if (output_->description.closeOld != nullptr) output_->description.closeOld(&output_->state);
  output_->opened = false;
  const int32_t rate = rate_;
  const int32_t format = format_;
  const int32_t mode = speakerMode_;
  int32_t channels = 0;
  result = OpenOutput(driver, &channels);
  if (result != kAudioOk) return result;
  if (rate_ != rate || format_ != format || speakerMode_ != mode) {
    // The mix was built for the old format: keep it and leave the output
    // stopped and closed.
    rate_ = rate;
    format_ = format;
    speakerMode_ = mode;
    StopOutput();
    if (output_->description.closeOld != nullptr) output_->description.closeOld(&output_->state);
    output_->opened = false;
    return kAudioDriverFormatChanged;
  }
  result = StartOutput();
  if (result != kAudioOk) return result;
  driver_ = driver;
  return kAudioOk;
}

AudioResult AudioSystem::GetDriver(int32_t* driver) const {
  if (driver == nullptr) return kAudioInvalidArgument;
  *driver = driver_;
  return kAudioOk;
}

AudioResult AudioSystem::GetHardwareChannels(int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  if (initialised_) {
    *count = 0;  // no hardware voice pools exist yet
    return kAudioOk;
  }
  AudioResult result = SetOutput(outputType_);
  if (result != kAudioOk) return result;
  *count = output_->hardwareChannels;
  return kAudioOk;
}

// ---------------------------------------------------------------- life

AudioResult AudioSystem::CreateLocks() {
  AudioLock** locks[] = {&mixerLock_, &dspLock_, &requestLock_, &voicePoolLock_};
  for (AudioLock** lock : locks) {
    if (*lock == nullptr) {
      AudioResult result = LockCreate(lock, false);
      if (result != kAudioOk) return result;
    }
  }
  return kAudioOk;
}

void AudioSystem::DestroyLocks() {
  AudioLock** locks[] = {&mixerLock_, &dspLock_, &requestLock_, &voicePoolLock_, &decodeBufferLock_};
  for (AudioLock** lock : locks) {
    if (*lock != nullptr) {
      LockDelete(*lock, false);
      *lock = nullptr;
    }
  }
}

void AudioSystem::ResetDspRequests() {
  ListInit(&pendingRequests_);
  ListInit(&freeRequests_);
  for (DspGraphRequest& request : requests_) {
    request = DspGraphRequest{};
    ListAppend(&freeRequests_, &request.link);
  }
}

AudioResult AudioSystem::Init(int32_t maxChannels, uint32_t flags, void* driverData) {
  AudioSystemInitGuard guard(this);
  if (maxChannels < 0 || maxChannels >= kAudioMaxChannelSlots) {
    guard.Dismiss();
    return kAudioInvalidArgument;
  }
  if (initialised_) {
    guard.Dismiss();  // a running system is left as it is
    return kAudioAlreadyInitialised;
  }
  AudioResult result = Close(true);
  if (result != kAudioOk) return result;
  initFlags_ = flags;
  CurrentThreadId(&initThreadId_);
  fileServices_.ownerThread.store(initThreadId_, std::memory_order_release);

  result = SetOutput(outputType_);
  if (result != kAudioOk) return result;

  // Open the output with the format in force; it may answer with another.
  output_->state.engineCallbacks = this;
  const int32_t modeBefore = speakerMode_;
  int32_t outputChannels = OutputChannelsForMode();
  {
    const AudioOutputDescription& d = output_->description;
    int32_t blockCount = static_cast<int32_t>(totalBufferLength_ / blockLength_);
    int32_t mode = speakerMode_;
    if (d.init != nullptr) {
      result = d.init(&output_->state, driver_, flags, &rate_, outputChannels, &format_, &mode,
                      static_cast<int32_t>(blockLength_), blockCount, 0, 0, driverData);
    } else if (d.initOld != nullptr) {
      result = d.initOld(&output_->state, driver_, flags, &rate_, outputChannels, &format_,
                         static_cast<int32_t>(blockLength_), blockCount, driverData);
    }
    if (result != kAudioOk) return result;
    output_->opened = true;
    if (mode != modeBefore) {
      SetSpeakerMode(mode);
      outputChannels = OutputChannelsForMode();
    }
  }

  if ((flags & kAudioInitNoSoftwareMixing) == 0) {
    softwareMixer_ = true;  // the mixer's voices arrive with the mixer itself
    result = CreateLocks();
    if (result != kAudioOk) return result;
    ResetDspRequests();
    if (maxInputChannels_ < outputChannels) maxInputChannels_ = outputChannels;
    int32_t mixChannels = outputChannels > maxInputChannels_ ? outputChannels : maxInputChannels_;
    mixBuffer_ = static_cast<float*>(
        PoolAlloc(static_cast<size_t>(mixChannels) * blockLength_ * sizeof(float), true));
    if (mixBuffer_ == nullptr) return kAudioOutOfMemory;
    result = CreateDspGraph(outputChannels);
    if (result != kAudioOk) return result;

    DspDescription head;
    std::strncpy(head.name, kHeadUnitName, kDspNameBytes - 1);
    head.channels = outputChannels;
    head.sampleFormat = format_;
    head.nodeClass = kDspNodeHead;
    result = CreateDspFromDescription(&head, &dspHead_, true);
    if (result != kAudioOk) return result;
    dspHead_->flags |= kDspNodeActive;
    // The head is the top of the graph: everything it reads goes below it.
    result = dspHead_->SetDepth(0);
    if (result != kAudioOk) return result;

    AudioDspPublicDescription target;
    std::strncpy(target.name, kMixTargetName, kDspNameBytes - 1);
    result = CreateDsp(&target, &mixingTarget_);
    if (result != kAudioOk) return result;
    mixingTarget_->flags |= kDspNodeActive;
    result = dspHead_->Connect(mixingTarget_, false, nullptr, nullptr, true);
    if (result != kAudioOk) return result;
  } else {
    result = LockCreate(&dspLock_, false);
    if (result != kAudioOk) return result;
  }

  result = CreateChannelGroup(kMasterGroupName, &masterGroup_);
  if (result != kAudioOk) return result;
  result = CreateSoundGroup(kMasterSoundGroupName, &masterSoundGroup_);
  if (result != kAudioOk) return result;
  if (softwareMixer_) {
    result = SoftwareOutput::Create(this, &softwareOutput_);
    if (result != kAudioOk) return result;
  }

  if ((flags & kAudioInitNoSoftwareMixing) == 0) {
    result = StartOutput();
    if (result != kAudioOk) return result;
  }

  if (maxChannels >= 1) {
    emulationOutput_ = true;
    channels_ = static_cast<AudioChannel*>(PoolAlloc(sizeof(AudioChannel) * static_cast<size_t>(maxChannels), true));
    if (channels_ == nullptr) return kAudioOutOfMemory;
    channelCount_ = maxChannels;
    for (int32_t i = 0; i < maxChannels; ++i) {
      AudioChannel* channel = new (&channels_[i]) AudioChannel();
      channel->system = this;
      channel->index = i;
      channel->handle = MakeChannelHandle(systemIndex, i, 0);
      channel->group = masterGroup_;
      channel->frequency = static_cast<float>(rate_);
      ListAppend(&freeChannels_, &channel->link);
    }
    if (softwareMixer_) {
      // A real voice for each software voice the mixer has, and an emulated
      // one for every channel, so that a channel can always go virtual.
      result = voicePool_.Init(this, softwareVoiceCount_, maxChannels);
      if (result != kAudioOk) return result;
    }
  }

  if (decodeBufferLock_ == nullptr) {
    result = LockCreate(&decodeBufferLock_, false);
    if (result != kAudioOk) return result;
  }
  if ((flags & kAudioInitStreamsInUpdate) == 0 && streamThread_ == nullptr) {
    AudioLock** locks[] = {&streamThreadLock_, &streamUpdateLock_, &streamListLock_};
    for (AudioLock** lock : locks) {
      result = LockCreate(lock, false);
      if (result != kAudioOk) return result;
    }
    void* block = PoolAlloc(sizeof(AudioThread), false);
    if (block == nullptr) return kAudioOutOfMemory;
    streamThread_ = new (block) AudioThread();
    result = streamThread_->Start("audio streams", &AudioSystem::StreamThreadPass, this, kAudioPriorityHighest, 0,
                                  kStreamThreadStack, false, kStreamThreadPeriodMs, this);
    if (result != kAudioOk) return result;
  }

  if ((flags & kAudioInitNetworkProfiling) != 0) {
    result = ProfilingLink::Start(profilingPort_);
    if (result != kAudioOk) return result;
    result = CreateProfilerReportSources();
    if (result != kAudioOk) return result;
  }

  InitReverb();
  result = GetAudioEngineGlobals().IncrementInitCount();
  if (result != kAudioOk) return result;
  initialised_ = true;
  guard.Dismiss();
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
  PoolFree(group->name);
  group->~AudioChannelGroup();
  PoolFree(group);
  return kAudioOk;
}

AudioResult AudioSystem::Close(bool keepOutput) {
  if (initialised_) {
    Update();
    // Recording and the channels' voices stop here once they exist.
    Update();
  }
  // The profiling link's reports read the graph and the pools.
  if ((initFlags_ & kAudioInitNetworkProfiling) != 0) ProfilingLink::Stop();
  // The output's thread reads the graph: it stops before anything the graph
  // reaches is taken down.
  StopOutput();
  if (output_ != nullptr) output_->RemoveRecordEntries(false);
  if (streamThread_ != nullptr) {
    streamThread_->Stop();
    streamThread_->~AudioThread();
    PoolFree(streamThread_);
    streamThread_ = nullptr;
    AudioLock** locks[] = {&streamThreadLock_, &streamUpdateLock_, &streamListLock_};
    for (AudioLock** lock : locks) {
      LockDelete(*lock, false);
      *lock = nullptr;
    }
  }
  if (initialised_) GetAudioEngineGlobals().DecrementInitCount();

  // Channels and sounds go before anything they play through.
  StopAllChannels();
  ReleaseAllSounds();
  ReleaseDecoderPools();
  CloseReverb();
  voicePool_.Release();
  while (soundGroups_.next != &soundGroups_) {
    FreeSoundGroup(reinterpret_cast<AudioSoundGroup*>(soundGroups_.next));
  }
  masterSoundGroup_ = nullptr;
  if (softwareOutput_ != nullptr) {
    SoftwareOutput::Destroy(softwareOutput_);
    softwareOutput_ = nullptr;
  }
  while (channelGroups_.next != &channelGroups_) {
    ReleaseChannelGroup(reinterpret_cast<AudioChannelGroup*>(channelGroups_.next));
  }
  masterGroup_ = nullptr;

  if (mixingTarget_ != nullptr) {
    DestroyDspInstance(mixingTarget_);
    mixingTarget_ = nullptr;
  }
  PoolFree(mixBuffer_);
  mixBuffer_ = nullptr;
  if (!keepOutput) {
    DestroyOutput();
  } else if (output_ != nullptr && output_->opened) {
    if (output_->description.closeOld != nullptr) output_->description.closeOld(&output_->state);
    output_->opened = false;
  }

  softwareMixer_ = false;
  emulationOutput_ = false;
  levelMatrices_.FreeAll();
  if (channels_ != nullptr) {
    for (int32_t i = 0; i < channelCount_; ++i) channels_[i].~AudioChannel();
  }
  PoolFree(channels_);
  channels_ = nullptr;
  channelCount_ = 0;
  ListInit(&freeChannels_);
  ListInit(&usedChannels_);
  priorityHead_.next = &priorityEnd_;
  priorityHead_.previous = &priorityEnd_;
  priorityEnd_.next = &priorityHead_;
  priorityEnd_.previous = &priorityHead_;

  if (dspHead_ != nullptr) {
    DestroyDspInstance(dspHead_);
    dspHead_ = nullptr;
  }
  if (requestLock_ != nullptr) FlushDspRequests(false, nullptr);
  CloseDspGraph();
  DestroyLocks();

  if (!keepOutput && registry_ != nullptr) {
    registry_->Release();
    registry_ = nullptr;
    pluginsLoaded_ = false;
  }
  initialised_ = false;
  return kAudioOk;
}

AudioResult AudioSystem::Update() {
  if (!initialised_) return kAudioNotInitialised;
  updateMeter_.Start();
  uint32_t now = 0;
  MillisecondTimer(&now);
  if (!updatedOnce_) {
    lastUpdateMs_ = now;
    updatedOnce_ = true;
  }
  uint32_t elapsed = now >= lastUpdateMs_ ? now - lastUpdateMs_ : now;
  lastUpdateMs_ = now;
  // Recordings that filled their sounds end here.
  if (output_ != nullptr && output_->recordingCount > 0) output_->RemoveRecordEntries(true);
  UpdateZones();
  // Virtual voices and sound groups come with their own work.
  if (!softwareMixer_) {
    uint64_t advance = static_cast<uint64_t>(static_cast<uint32_t>(rate_)) * elapsed / 1000u;
    dspClock_ += advance;
    GetAudioEngineGlobals().accumulatedMsWithoutMixer += elapsed;
  }
  UpdateVirtualVoices(elapsed);
  UpdateSoundGroups(elapsed);
  if (output_ != nullptr && output_->started && (initFlags_ & kAudioInitMixerOncePerUpdate) != 0) {
    output_->WakeEngineSide();
  }
  if (output_ != nullptr && output_->description.update != nullptr) {
    updateMeter_.Exclude(true);
    AudioResult result = output_->description.update(&output_->state);
    updateMeter_.Exclude(false);
    if (result != kAudioOk) {
      updateMeter_.Stop(kCpuSmoothing);
      return result;
    }
  }
  AudioResult result = CheckDevices(false);
  if (result != kAudioOk) {
    updateMeter_.Stop(kCpuSmoothing);
    return result;
  }
  ClearListenerFlags();
  if ((initFlags_ & kAudioInitNetworkProfiling) != 0 && ProfilingLink::Get() != nullptr) {
    result = ProfilingLink::Update(this, elapsed);
    if (result != kAudioOk) {
      updateMeter_.Stop(kCpuSmoothing);
      return result;
    }
  }
  updateMeter_.Stop(kCpuSmoothing);
  if ((initFlags_ & kAudioInitStreamsInUpdate) != 0) ServiceStreams();
  return kAudioOk;
}

AudioResult AudioSystem::CheckDevices(bool force) {
  uint32_t now = 0;
  if (!force) {
    if (callback_ == nullptr) return kAudioOk;
    MillisecondTimer(&now);
    if (deviceCheckedOnce_ && now - lastDeviceCheckMs_ < kDeviceCheckIntervalMs) return kAudioOk;
    lastDeviceCheckMs_ = now;
    deviceCheckedOnce_ = true;
  }
  bool changed = false;
  AudioResult result = DeviceCountChanged(&changed);
  if (result != kAudioOk) return result;
  if (changed) {
    deviceListChanged_ = true;
    if (output_ != nullptr) {
      output_->cachedDriverCount = -1;
      output_->cachedRecordDriverCount = -1;
    }
  }
  if (!force && deviceListChanged_) {
    callback_(this, 0, nullptr, nullptr);
    deviceListChanged_ = false;
  }
  return kAudioOk;
}

void AudioSystem::ServiceStreams() {
  // The stream meter is read from the main thread: both sides hold the
  // stream-list lock. The stream channels arrive with streaming; the list is
  // empty until then.
  AudioLockScope scope(streamListLock_);
  streamMeter_.Start();
  UpdateStreamChannels(&streamChannels_);
  streamMeter_.Stop(kCpuSmoothing);
}

void AudioSystem::StreamThreadPass(void* system) { static_cast<AudioSystem*>(system)->ServiceStreams(); }

AudioResult AudioSystem::Release() {
  if (initialised_) Close(false);
  ReleaseDecoderPools();
  DestroyOutput();
  if (registry_ != nullptr) {
    registry_->Release();
    registry_ = nullptr;
    pluginsLoaded_ = false;
  }
  CloseDspGraph();
  ForgetDspUnits();
  DestroyLocks();
  if (systemLink.next != &systemLink) ListRemove(&systemLink);
  this->~AudioSystem();
  PoolFree(this);
  return kAudioOk;
}

// ---------------------------------------------------------------- objects

AudioResult AudioSystem::GetDspClock(uint32_t* high, uint32_t* low) const {
  const uint64_t clock = dspClock_.load(std::memory_order_acquire);
  if (high != nullptr) *high = static_cast<uint32_t>(clock >> 32);
  if (low != nullptr) *low = static_cast<uint32_t>(clock);
  return kAudioOk;
}

AudioResult AudioSystem::GetDspHead(DspNode** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = dspHead_;
  return dspHead_ != nullptr ? kAudioOk : kAudioExhausted;
}

AudioResult AudioSystem::GetMasterChannelGroup(AudioChannelGroup** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = masterGroup_;
  return masterGroup_ != nullptr ? kAudioOk : kAudioNotInitialised;
}

AudioResult AudioSystem::CreateChannelGroup(const char* name, AudioChannelGroup** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  void* block = PoolAlloc(sizeof(AudioChannelGroup), true);
  if (block == nullptr) return kAudioOutOfMemory;
  AudioChannelGroup* group = new (block) AudioChannelGroup();
  group->system = this;
  ListAppend(&channelGroups_, &group->link);
  if (!LiveObjectAdd(AudioObjectKind::kChannelGroup, group)) {
    ReleaseChannelGroup(group);
    return kAudioOutOfMemory;
  }
  if (name != nullptr) {
    group->name = CopyName(name);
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

AudioResult AudioSystem::CreateDspFromDescription(const DspDescription* description, DspNode** out, bool clearOut) {
  if (description == nullptr || out == nullptr) return kAudioInvalidArgument;
  if (clearOut) *out = nullptr;
  if (registry_ == nullptr) return kAudioNotInitialised;
  // A unit of the caller's kind takes at most the channels the graph's
  // inputs carry.
  if (description->channels < 0) return kAudioInvalidArgument;
  if (description->nodeClass == kDspNodeEffect && description->channels > maxInputChannels_)
    return kAudioTooManyChannels;
  AudioResult result = registry_->CreateDspInstance(description, out);
  if (result == kAudioOk) AdoptDspUnit(*out);
  return result;
}

AudioResult AudioSystem::CreateDsp(const AudioDspPublicDescription* description, DspNode** out) {
  if (description == nullptr || out == nullptr) return kAudioInvalidArgument;
  if (registry_ == nullptr) return kAudioNotInitialised;
  if (initialised_ && (initFlags_ & kAudioInitNoSoftwareMixing) != 0) return kAudioNotInThisConfiguration;
  DspDescription full;
  DspDescriptionFromPublic(*description, &full);
  full.sampleFormat = 5;  // floating-point samples
  full.owner = dspHead_;
  return CreateDspFromDescription(&full, out, true);
}

AudioResult AudioSystem::CreateDspByType(int32_t type, DspNode** out) {
  if (registry_ == nullptr) return kAudioNotInitialised;
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  if (type == 1) {
    DspDescription plain;
    std::strncpy(plain.name, kPlainUnitName, kDspNameBytes - 1);
    plain.builtinType = 1;
    return CreateDspFromDescription(&plain, out, true);
  }
  int32_t count = 0;
  registry_->GetNumDsps(&count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    DspDescription* record = nullptr;
    if (registry_->GetDspHandle(i, &handle) != kAudioOk || registry_->FindDsp(handle, &record) != kAudioOk) continue;
    if (record->builtinType == type) return CreateDspFromDescription(record, out, true);
  }
  return kAudioNotFound;
}

AudioResult AudioSystem::GetCpuUsage(float* dsp, float* stream, float* geometry, float* update, float* total) const {
  float d = 0.0f, s = 0.0f, u = 0.0f;
  dspMeter_.GetUsage(&d);
  {
    AudioLockScope scope(streamListLock_);
    streamMeter_.GetUsage(&s);
  }
  updateMeter_.GetUsage(&u);
  if (dsp != nullptr) *dsp = d;
  if (stream != nullptr) *stream = s;
  if (geometry != nullptr) *geometry = 0.0f;
  if (update != nullptr) *update = u;
  if (total != nullptr) *total = d + s + u;
  return kAudioOk;
}

void AudioSystem::LockDsp() {
  if (dspLock_ != nullptr) dspLock_->Enter();
}
void AudioSystem::UnlockDsp() {
  if (dspLock_ != nullptr) dspLock_->Leave();
}

// ---------------------------------------------------------------- requests

DspGraphRequest* AudioSystem::AcquireDspRequest() {
  AudioLockScope scope(requestLock_);
  if (freeRequests_.next == &freeRequests_) return nullptr;
  AudioListNode* node = freeRequests_.next;
  ListRemove(node);
  return reinterpret_cast<DspGraphRequest*>(node);
}

void AudioSystem::QueueDspRequest(DspGraphRequest* request) {
  if (request == nullptr) return;
  AudioLockScope scope(requestLock_);
  ListAppend(&pendingRequests_, &request->link);
}

AudioResult AudioSystem::FlushDspRequests(bool takeMixerLock, DspNode* node) {
  // The graph's own queue holds the edits its nodes made.
  if (graph_ != nullptr) {
    const AudioResult result = graph_->Flush(takeMixerLock, node);
    if (result != kAudioOk) return result;
  }
  // Mixer lock before request lock: the graph's one lock order.
  AudioLockScope mixer(takeMixerLock ? mixerLock_ : nullptr);
  AudioLockScope requests(requestLock_);
  if (flushing_) return kAudioOk;
  if (node != nullptr) {
    bool named = false;
    for (AudioListNode* i = pendingRequests_.next; i != &pendingRequests_ && !named; i = i->next) {
      const DspGraphRequest* r = reinterpret_cast<const DspGraphRequest*>(i);
      named = r->target == node || r->source == node;
    }
    if (!named) return kAudioOk;
  }
  flushing_ = true;
  while (pendingRequests_.next != &pendingRequests_) {
    AudioListNode* i = pendingRequests_.next;
    ListRemove(i);
    // The graph operations each kind runs arrive with the graph.
    ListAppend(&freeRequests_, i);
  }
  flushing_ = false;
  return kAudioOk;
}

int32_t AudioSystem::CountFreeDspRequests() const { return ListCount(freeRequests_); }
int32_t AudioSystem::CountPendingDspRequests() const { return ListCount(pendingRequests_); }

// ---------------------------------------------------------------- the graph's ownership

AudioResult AudioSystem::CreateDspGraph(int32_t outputChannels) {
  if (graph_ != nullptr) return kAudioOk;
  if (connectionLock_ == nullptr) {
    AudioResult result = LockCreate(&connectionLock_, false);
    if (result != kAudioOk) return result;
  }
  AudioPool& pool = GetEnginePool();
  void* block = pool.Alloc(sizeof(ConnectionPool), __FILE__, __LINE__, kMemoryTypeConnections, false);
  if (block == nullptr) return kAudioOutOfMemory;
  connectionPool_ = new (block) ConnectionPool();
  block = pool.Alloc(sizeof(HistoryBufferPool), __FILE__, __LINE__, kMemoryTypeDsp, false);
  if (block == nullptr) return kAudioOutOfMemory;
  historyPool_ = new (block) HistoryBufferPool();
  block = pool.Alloc(sizeof(DspGraph), __FILE__, __LINE__, kMemoryTypeDsp, false);
  if (block == nullptr) return kAudioOutOfMemory;
  graph_ = new (block) DspGraph();

  const int32_t rows = outputChannels > 2 ? outputChannels : 2;
  AudioResult result =
      connectionPool_->Init(this, connectionLock_, 2 * softwareVoiceCount_ + 1, rows, maxInputChannels_);
  if (result != kAudioOk) return result;
  const int32_t ringChannels = outputChannels > maxInputChannels_ ? outputChannels : maxInputChannels_;
  result = historyPool_->Init(kHistoryRingsInPool, ringChannels);
  if (result != kAudioOk) return result;
  result = graph_->Init(connectionPool_, mixerLock_, requestLock_, outputChannels, maxInputChannels_, blockLength_);
  if (result != kAudioOk) return result;
  graph_->SetHistoryPool(historyPool_);
  // Units the caller kept across a close join the new graph.
  for (AudioListNode* i = dspUnits_.next; i != &dspUnits_; i = i->next) graph_->Adopt(DspUnitOfLink(i));
  return kAudioOk;
}

void AudioSystem::CloseDspGraph() {
  if (graph_ != nullptr) {
    // Edits still queued name nodes and connections of this graph.
    graph_->Flush(true, nullptr);
    for (AudioListNode* i = dspUnits_.next; i != &dspUnits_; i = i->next) {
      DspNode* unit = DspUnitOfLink(i);
      if (unit->graph != graph_) continue;
      unit->DisableHistory();
      unit->DisconnectAll(true, true, true);
      if (unit->privateBuffer != nullptr) {
        graph_->FreeBuffer(unit->privateBuffer);
        unit->privateBuffer = nullptr;
      }
      unit->graph = nullptr;
      unit->depth = -1;
      unit->currentBuffer = nullptr;
    }
  }
  AudioPool& pool = GetEnginePool();
  if (graph_ != nullptr) {
    graph_->~DspGraph();
    pool.Free(graph_, __FILE__, __LINE__);
    graph_ = nullptr;
  }
  if (connectionPool_ != nullptr) {
    connectionPool_->~ConnectionPool();
    pool.Free(connectionPool_, __FILE__, __LINE__);
    connectionPool_ = nullptr;
  }
  if (historyPool_ != nullptr) {
    historyPool_->~HistoryBufferPool();
    pool.Free(historyPool_, __FILE__, __LINE__);
    historyPool_ = nullptr;
  }
  if (connectionLock_ != nullptr) {
    LockDelete(connectionLock_, false);
    connectionLock_ = nullptr;
  }
}

void AudioSystem::ForgetDspUnits() {
  while (dspUnits_.next != &dspUnits_) {
    AudioListNode* link = dspUnits_.next;
    ListRemove(link);
    ListInit(link);
    DspNode* unit = DspUnitOfLink(link);
    unit->system = nullptr;
    unit->graph = nullptr;
  }
}

void AudioSystem::AdoptDspUnit(DspNode* unit) {
  unit->system = this;
  ListAppend(&dspUnits_, &unit->systemLink);
  if (graph_ != nullptr) graph_->Adopt(unit);
}

}  // namespace orrery
