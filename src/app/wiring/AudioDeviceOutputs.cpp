#include "app/wiring/AudioDeviceOutputs.h"

#include <atomic>
#include <cstring>
#include <new>

#include "app/platform/AudioOutputDevice.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

namespace {

constexpr const char* kDefaultDeviceName = "default sound device";
constexpr int32_t kMaxDeviceChannels = 16;
constexpr int32_t kMaxDeviceBlock = 0xFFFF;

struct DeviceOutputFields {
  uint32_t device = 0;
  uint32_t frameBytes = 0;
  std::atomic<bool> playing{false};
  // The queue-fed output's ring and the bytes queued since it opened.
  uint8_t* ring = nullptr;
  uint8_t* silence = nullptr;  // a ring's worth of zeros
  uint32_t ringBytes = 0;
  std::atomic<uint64_t> queuedBytes{0};
};

DeviceOutputFields* FieldsOf(AudioOutputState* state) {
  return state != nullptr ? static_cast<DeviceOutputFields*>(state->pluginData) : nullptr;
}

AudioResult DeviceCount(AudioOutputState*, int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  const int32_t listed = CountAudioOutputDevices();
  // A driver that lists no devices (or lists them only on request) still
  // opens its default one.
  *count = listed < 0 ? 0 : (listed == 0 ? 1 : listed);
  return kAudioOk;
}

AudioResult DeviceName(AudioOutputState*, int32_t index, char* name, int32_t length) {
  if (name == nullptr || length <= 0) return kAudioOk;
  if (!GetAudioOutputDeviceName(index, name, length)) {
    std::strncpy(name, kDefaultDeviceName, static_cast<size_t>(length) - 1);
    name[length - 1] = '\0';
  }
  return kAudioOk;
}

bool SampleType(int32_t format, AudioDeviceSampleType* type) {
  switch (format) {
    case kSampleFormatPcm8: *type = AudioDeviceSampleType::kSigned8; return true;
    case kSampleFormatPcm16: *type = AudioDeviceSampleType::kSigned16; return true;
    case kSampleFormatPcm32: *type = AudioDeviceSampleType::kSigned32; return true;
    case kSampleFormatFloat: *type = AudioDeviceSampleType::kFloat32; return true;
    default: return false;
  }
}

void PullFromEngine(void* user, uint8_t* stream, int32_t bytes) {
  auto* state = static_cast<AudioOutputState*>(user);
  DeviceOutputFields* fields = FieldsOf(state);
  if (bytes <= 0) return;
  const uint32_t frames = fields->frameBytes != 0 ? static_cast<uint32_t>(bytes) / fields->frameBytes : 0;
  if (!fields->playing.load(std::memory_order_acquire) || frames == 0 ||
      state->mix(state, stream, frames) != kAudioOk) {
    std::memset(stream, 0, static_cast<size_t>(bytes));
  }
}

// Opens the device of the driver index for the engine's layout, pulled or
// queued; fills the fields.
AudioResult OpenDevice(AudioOutputState* state, int32_t driver, const int32_t* rate, int32_t channels,
                       const int32_t* format, int32_t blockLength, bool pulled) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr || rate == nullptr || format == nullptr) return kAudioInvalidArgument;
  if (channels < 1 || channels > kMaxDeviceChannels || blockLength < 1 || blockLength > kMaxDeviceBlock) {
    return kAudioInvalidArgument;
  }
  AudioDeviceSampleType type;
  if (!SampleType(*format, &type)) return kAudioUnsupported;
  if (fields->device != 0) return kAudioOk;
  new (fields) DeviceOutputFields();
  fields->frameBytes = BlockBytes(*format, static_cast<uint32_t>(channels));
  char name[256];
  const char* chosen = nullptr;
  if (driver > 0 && GetAudioOutputDeviceName(driver, name, sizeof name)) chosen = name;
  fields->device = OpenAudioOutputDevice(chosen, *rate, channels, type, static_cast<uint32_t>(blockLength),
                                         pulled ? &PullFromEngine : nullptr, state);
  return fields->device != 0 ? kAudioOk : kAudioFileNotFound;
}

// ---------------------------------------------------------------- pulled

AudioResult PullInit(AudioOutputState* state, int32_t driver, uint32_t, int32_t* rate, int32_t channels,
                     int32_t* format, int32_t*, int32_t blockLength, int32_t, uintptr_t, uintptr_t, void*) {
  return OpenDevice(state, driver, rate, channels, format, blockLength, true);
}

AudioResult PullStart(AudioOutputState* state) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr || fields->device == 0) return kAudioNotInitialised;
  fields->playing.store(true, std::memory_order_release);
  SetAudioOutputDevicePaused(fields->device, false);
  return kAudioOk;
}

AudioResult PullStop(AudioOutputState* state) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr || fields->device == 0) return kAudioOk;
  // Pausing waits for a callback in progress to return.
  SetAudioOutputDevicePaused(fields->device, true);
  fields->playing.store(false, std::memory_order_release);
  return kAudioOk;
}

AudioResult DeviceClose(AudioOutputState* state) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr) return kAudioOk;
  fields->playing.store(false, std::memory_order_release);
  CloseAudioOutputDevice(fields->device);
  delete[] fields->ring;
  delete[] fields->silence;
  fields->~DeviceOutputFields();
  std::memset(static_cast<void*>(fields), 0, sizeof *fields);
  return kAudioOk;
}

// ---------------------------------------------------------------- queued

AudioResult QueueInit(AudioOutputState* state, int32_t driver, uint32_t, int32_t* rate, int32_t channels,
                      int32_t* format, int32_t*, int32_t blockLength, int32_t blockCount, uintptr_t, uintptr_t,
                      void*) {
  if (blockCount < 1 || blockCount > 64) return kAudioInvalidArgument;
  AudioResult result = OpenDevice(state, driver, rate, channels, format, blockLength, false);
  if (result != kAudioOk) return result;
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields->ring != nullptr) return kAudioOk;
  const uint64_t bytes = static_cast<uint64_t>(fields->frameBytes) * static_cast<uint64_t>(blockLength) *
                         static_cast<uint64_t>(blockCount);
  fields->ring = new (std::nothrow) uint8_t[bytes]();
  fields->silence = new (std::nothrow) uint8_t[bytes]();
  if (fields->ring == nullptr || fields->silence == nullptr) {
    DeviceClose(state);
    return kAudioOutOfMemory;
  }
  fields->ringBytes = static_cast<uint32_t>(bytes);
  // A ring of silence first: the device plays it while the feed fills the
  // blocks it has taken.
  if (!QueueAudioOutput(fields->device, fields->silence, fields->ringBytes)) {
    DeviceClose(state);
    return kAudioFileFailed;
  }
  fields->queuedBytes.store(fields->ringBytes, std::memory_order_release);
  fields->playing.store(true, std::memory_order_release);
  SetAudioOutputDevicePaused(fields->device, false);
  return kAudioOk;
}

AudioResult QueuePosition(AudioOutputState* state, uint32_t* position) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr || position == nullptr) return kAudioInvalidArgument;
  if (fields->device == 0 || fields->frameBytes == 0) return kAudioNotInitialised;
  if (QueuedAudioOutputBytes(fields->device) == 0) {
    // The device has played everything: a whole ring since the last feed,
    // so its position is back at the block the feed writes next and would
    // never move again. A ring of silence lets it move on.
    if (QueueAudioOutput(fields->device, fields->silence, fields->ringBytes)) {
      fields->queuedBytes.fetch_add(fields->ringBytes, std::memory_order_acq_rel);
    }
  }
  const uint64_t played = fields->queuedBytes.load(std::memory_order_acquire) - QueuedAudioOutputBytes(fields->device);
  *position = static_cast<uint32_t>(played / fields->frameBytes);
  return kAudioOk;
}

AudioResult QueueLock(AudioOutputState* state, uint32_t offset, uint32_t length, void** first, void** second,
                      uint32_t* firstBytes, uint32_t* secondBytes) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr || first == nullptr || second == nullptr || firstBytes == nullptr || secondBytes == nullptr) {
    return kAudioInvalidArgument;
  }
  if (fields->ring == nullptr) return kAudioNotInitialised;
  if (length > fields->ringBytes) return kAudioInvalidArgument;
  offset %= fields->ringBytes;
  *first = fields->ring + offset;
  if (static_cast<uint64_t>(offset) + length > fields->ringBytes) {
    *second = fields->ring;
    *firstBytes = fields->ringBytes - offset;
    *secondBytes = offset + length - fields->ringBytes;
  } else {
    *second = nullptr;
    *firstBytes = length;
    *secondBytes = 0;
  }
  return kAudioOk;
}

AudioResult QueueUnlock(AudioOutputState* state, void* first, void* second, uint32_t firstBytes,
                        uint32_t secondBytes) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr || fields->device == 0) return kAudioNotInitialised;
  uint64_t queued = 0;
  if (first != nullptr && firstBytes != 0 && QueueAudioOutput(fields->device, first, firstBytes)) queued += firstBytes;
  if (second != nullptr && secondBytes != 0 && QueueAudioOutput(fields->device, second, secondBytes)) {
    queued += secondBytes;
  }
  fields->queuedBytes.fetch_add(queued, std::memory_order_acq_rel);
  return kAudioOk;
}

AudioOutputDescription BaseDescription(const char* name, int32_t type) {
  AudioOutputDescription d;
  d.name = name;
  d.typeId = type;
  d.instanceSize = sizeof(DeviceOutputFields);
  d.getDriverCount = DeviceCount;
  d.getDriverName = DeviceName;
  d.closeOld = DeviceClose;
  return d;
}

}  // namespace

const AudioOutputDescription* GetDevicePullOutputDescription() {
  static const AudioOutputDescription d = [] {
    AudioOutputDescription s = BaseDescription("sound device", kOutputTypeDevice);
    s.init = PullInit;
    s.start = PullStart;
    s.stop = PullStop;
    return s;
  }();
  return &d;
}

const AudioOutputDescription* GetDeviceQueueOutputDescription() {
  static const AudioOutputDescription d = [] {
    AudioOutputDescription s = BaseDescription("sound device, fed by the engine", kOutputTypeSecondDevice);
    s.polling = 1;
    s.init = QueueInit;
    s.getPosition = QueuePosition;
    s.lock = QueueLock;
    s.unlock = QueueUnlock;
    return s;
  }();
  return &d;
}

}  // namespace orrery
