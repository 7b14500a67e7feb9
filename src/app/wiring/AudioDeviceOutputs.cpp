/*
 * Gives the audio engine two ways to play through the platform's audio devices, and one set of
 * recording entries that both share. Either output is opened by OpenDevice; the pulled one then
 * answers each device callback from the engine's mix, while the queued one keeps a ring that the
 * engine fills between lock and unlock, and unlock queues the filled bytes to the device. The
 * state of an output sits in the engine's plugin data, where a device of 0 means closed. Each
 * recording has a separate CaptureRing, written by the capture callback and read through position
 * and lock.
 */
#include "app/wiring/AudioDeviceOutputs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "app/platform/AudioOutputDevice.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/AudioRecording.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

namespace {

constexpr const char* kDefaultDeviceName = "default sound device";
constexpr int32_t kMaxDeviceChannels = 16;
// Longest block OpenDevice accepts, in frames.
constexpr int32_t kMaxDeviceBlock = 0xFFFF;

// Lives in the memory behind pluginData, not in an allocation of its own: OpenDevice constructs it
// in place and DeviceClose destroys it and zeroes the bytes. The atomics are there because the
// device's callback runs on another thread than the engine's calls.
struct DeviceOutputFields {
  uint32_t device = 0;
  uint32_t frameBytes = 0;
  std::atomic<bool> playing{false};
  // The queue-fed output's ring and the bytes queued since it opened.
  uint8_t* ring = nullptr;
  uint8_t* silence = nullptr;  // a ring's worth of zeros
  uint32_t ringBytes = 0;
  // Counts silence as well as mixed sound, and only ever grows while the device is open;
  // QueuePosition subtracts what still waits to find what was played.
  std::atomic<uint64_t> queuedBytes{0};
};

DeviceOutputFields* FieldsOf(AudioOutputState* state) {
  return state != nullptr ? static_cast<DeviceOutputFields*>(state->pluginData) : nullptr;
}

// A listing of -1 is reported as 0, 0 as 1 and 3 as 3. When the 1 stands for an unlisted device,
// DeviceName supplies its name.
AudioResult DeviceCount(AudioOutputState*, int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  const int32_t listed = CountAudioOutputDevices();
  // A driver that lists no devices (or lists them only on request) still
  // opens its default one.
  *count = listed < 0 ? 0 : (listed == 0 ? 1 : listed);
  return kAudioOk;
}

// Any index without a name gets the default one, so this never fails. strncpy adds no terminator
// when the text fills the buffer, hence the explicit one in the last byte.
AudioResult DeviceName(AudioOutputState*, int32_t index, char* name, int32_t length) {
  if (name == nullptr || length <= 0) return kAudioOk;
  if (!GetAudioOutputDeviceName(index, name, length)) {
    std::strncpy(name, kDefaultDeviceName, static_cast<size_t>(length) - 1);
    name[length - 1] = '\0';
  }
  return kAudioOk;
}

// On false the type stays unset, so the caller must not use it; OpenDevice turns that into
// kAudioUnsupported.
bool SampleType(int32_t format, AudioDeviceSampleType* type) {
  switch (format) {
    case kSampleFormatPcm8: *type = AudioDeviceSampleType::kSigned8; return true;
    case kSampleFormatPcm16: *type = AudioDeviceSampleType::kSigned16; return true;
    case kSampleFormatPcm32: *type = AudioDeviceSampleType::kSigned32; return true;
    case kSampleFormatFloat: *type = AudioDeviceSampleType::kFloat32; return true;
    default: return false;
  }
}

// Runs on the device's audio thread. The engine mixes in frames, so the byte count is divided
// first: 4096 bytes at 4 bytes a frame ask for 1024 frames. The buffer must be filled whatever
// happens, so a stopped output, a request shorter than one frame or a failed mix gives silence.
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
  // An output that is already open is left as it is and the call succeeds. The field is read
  // before the fields are constructed, so the engine's memory has to hold zeros before the first
  // open; DeviceClose restores that state for the next one.
  if (fields->device != 0) return kAudioOk;
  new (fields) DeviceOutputFields();
  fields->frameBytes = BlockBytes(*format, static_cast<uint32_t>(channels));
  char name[256];
  const char* chosen = nullptr;
  // Index 0, or an index whose name cannot be read, leaves the name null, so no particular device
  // is asked for.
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
  // Raised before the device is unpaused, so the first callback already finds it set and mixes
  // instead of playing silence.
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

// Also the clean-up of a QueueInit that failed halfway: either buffer may still be null, which
// delete[] accepts. The device is closed before the buffers are freed, and the final zeroing makes
// the device read as 0, so the output can be opened again.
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
  // The limit also keeps the ring's size within 32 bits: 64 blocks of 65535 frames, with 16
  // channels of 4-byte samples, come to 268431360 bytes.
  if (blockCount < 1 || blockCount > 64) return kAudioInvalidArgument;
  AudioResult result = OpenDevice(state, driver, rate, channels, format, blockLength, false);
  if (result != kAudioOk) return result;
  DeviceOutputFields* fields = FieldsOf(state);
  // OpenDevice also succeeds for a device that was open before, so an existing ring means this is
  // a repeated init, and the ring in use must not be replaced.
  if (fields->ring != nullptr) return kAudioOk;
  const uint64_t bytes = static_cast<uint64_t>(fields->frameBytes) * static_cast<uint64_t>(blockLength) *
                         static_cast<uint64_t>(blockCount);
  // Both buffers are zeroed by the trailing parentheses. The nothrow form lets a failed allocation
  // come back as a result code after the device has been closed.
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
  // Unpaused last, once silence is queued and counted, so the device does not start on an empty
  // queue.
  SetAudioOutputDevicePaused(fields->device, false);
  return kAudioOk;
}

// The position is in frames since the output opened and is not reduced to the ring. With 8192
// bytes queued so far, 2048 of them still waiting and 4 bytes a frame, 6144 bytes were played and
// the position is 1536.
AudioResult QueuePosition(AudioOutputState* state, uint32_t* position) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr || position == nullptr) return kAudioInvalidArgument;
  if (fields->device == 0 || fields->frameBytes == 0) return kAudioNotInitialised;
  if (QueuedAudioOutputBytes(fields->device) == 0) {
    // The device has played everything: a whole ring since the last feed,
    // so its position is back at the block the feed writes next and would
    // never move again. A ring of silence lets it move on.
    if (QueueAudioOutput(fields->device, fields->silence, fields->ringBytes)) {
      // Adding exactly one ring leaves the count unchanged modulo the ring's size, so queue
      // positions still line up with the ring offsets the feed writes to.
      fields->queuedBytes.fetch_add(fields->ringBytes, std::memory_order_acq_rel);
    }
  }
  const uint64_t played = fields->queuedBytes.load(std::memory_order_acquire) - QueuedAudioOutputBytes(fields->device);
  *position = static_cast<uint32_t>(played / fields->frameBytes);
  return kAudioOk;
}

// Offset and length are in bytes. A region that runs past the ring's end comes back in two parts:
// in a ring of 4096 bytes, offset 3584 and length 1024 give 512 bytes at 3584 and 512 at the
// start. Otherwise the second part is null with a size of 0.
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
  // The sum is made in 64 bits so that it cannot wrap before the comparison.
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

// Hands the filled parts to the device in playing order, the ring's tail before its start. Null or
// empty parts are skipped.
AudioResult QueueUnlock(AudioOutputState* state, void* first, void* second, uint32_t firstBytes,
                        uint32_t secondBytes) {
  DeviceOutputFields* fields = FieldsOf(state);
  if (fields == nullptr || fields->device == 0) return kAudioNotInitialised;
  uint64_t queued = 0;
  // Only bytes the device accepted are counted; counting refused ones would make QueuePosition
  // report them as played.
  if (first != nullptr && firstBytes != 0 && QueueAudioOutput(fields->device, first, firstBytes)) queued += firstBytes;
  if (second != nullptr && secondBytes != 0 && QueueAudioOutput(fields->device, second, secondBytes)) {
    queued += secondBytes;
  }
  fields->queuedBytes.fetch_add(queued, std::memory_order_acq_rel);
  return kAudioOk;
}

// ---------------------------------------------------------------- capture

constexpr const char* kDefaultCaptureName = "default capture device";
// Length of the capture ring in frames, whatever the channel count; CapturePosition wraps at the
// same number, so the two must stay equal.
constexpr uint32_t kCaptureRingFrames = 65536;
constexpr uint32_t kCaptureBlockFrames = 1024;
constexpr int32_t kCaptureMinimumRate = 8000;
constexpr int32_t kCaptureMaximumRate = 192000;
constexpr int32_t kCaptureIdTag = 0x52454344;

// One open capture device: SDL's thread writes what it captured into the
// ring; the engine's mix reads behind the write position.
struct CaptureRing {
  uint32_t device = 0;
  uint8_t* ring = nullptr;
  uint32_t ringBytes = 0;
  uint32_t frameBytes = 0;
  // Total since the start of the recording, not an offset: the place in the ring is this value
  // modulo ringBytes.
  std::atomic<uint64_t> writtenBytes{0};
};

// Copies in pieces that stop at the ring's end. With a ring of 131072 bytes and 131000 written,
// 200 new bytes go as 72 at offset 131000 and 128 at offset 0. Nothing waits for the reader, so
// sound not read within one ring's length is overwritten.
void Captured(void* user, uint8_t* stream, int32_t bytes) {
  auto* c = static_cast<CaptureRing*>(user);
  if (c == nullptr || stream == nullptr || bytes <= 0 || c->ringBytes == 0) return;
  // A relaxed load is enough because this callback is the only writer of the count.
  uint64_t written = c->writtenBytes.load(std::memory_order_relaxed);
  uint32_t left = static_cast<uint32_t>(bytes);
  const uint8_t* from = stream;
  while (left > 0) {
    const uint32_t at = static_cast<uint32_t>(written % c->ringBytes);
    const uint32_t n = std::min(left, c->ringBytes - at);
    std::memcpy(c->ring + at, from, n);
    from += n;
    left -= n;
    written += n;
  }
  // Published after the copying, with release order, so a reader that acquires the new count also
  // sees the bytes it covers.
  c->writtenBytes.store(written, std::memory_order_release);
}

AudioResult CaptureCount(AudioOutputState*, int32_t* count) {
  if (count == nullptr) return kAudioInvalidArgument;
  const int32_t listed = CountAudioCaptureDevices();
  // A driver that lists none may still open its default capture device.
  *count = listed < 0 ? 0 : (listed == 0 ? 1 : listed);
  return kAudioOk;
}

// The name is fetched into a buffer of its own first, so the id does not depend on how short the
// caller's buffer is or whether there is one. The id needs room for four integers, and its index
// part tells apart two devices with equal names.
AudioResult CaptureInfo(AudioOutputState*, int32_t index, char* name, int32_t length, int32_t* id) {
  char own[256];
  if (!GetAudioCaptureDeviceName(index, own, sizeof own)) {
    std::strncpy(own, kDefaultCaptureName, sizeof own - 1);
    own[sizeof own - 1] = '\0';
  }
  if (name != nullptr && length > 0) {
    std::strncpy(name, own, static_cast<size_t>(length) - 1);
    name[length - 1] = '\0';
  }
  if (id != nullptr) {
    // The name's hash and the index: the same device keeps its id.
    uint32_t hash = 2166136261u;
    for (const char* p = own; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
    id[0] = static_cast<int32_t>(hash);
    id[1] = index;
    id[2] = static_cast<int32_t>(std::strlen(own));
    id[3] = kCaptureIdTag;
  }
  return kAudioOk;
}

// The rates reported are the same limits CaptureStart enforces, so a rate within the range is not
// refused there.
AudioResult CaptureCaps(AudioOutputState*, int32_t, uint32_t* caps, int32_t* minimumRate, int32_t* maximumRate) {
  if (caps != nullptr) *caps = 0;
  // SDL converts to whatever the device captures.
  if (minimumRate != nullptr) *minimumRate = kCaptureMinimumRate;
  if (maximumRate != nullptr) *maximumRate = kCaptureMaximumRate;
  return kAudioOk;
}

// Clearing deviceData makes a second stop do nothing, and makes CapturePosition and CaptureLock
// refuse the recording from then on.
AudioResult CaptureStop(AudioOutputState*, void* recording) {
  auto* e = static_cast<AudioRecording*>(recording);
  if (e == nullptr || e->deviceData == nullptr) return kAudioOk;
  auto* c = static_cast<CaptureRing*>(e->deviceData);
  // Closing waits for SDL's thread to leave the callback.
  CloseAudioOutputDevice(c->device);
  delete[] c->ring;
  delete c;
  e->deviceData = nullptr;
  e->deviceBufferLength = 0;
  return kAudioOk;
}

// Builds the ring before opening the device, since the callback receives it as its user pointer.
// Until the device is open a failure frees everything here; afterwards the recording owns the ring
// through deviceData and CaptureStop frees it.
AudioResult CaptureStart(AudioOutputState*, void* recording, void*, int32_t) {
  auto* e = static_cast<AudioRecording*>(recording);
  if (e == nullptr || e->channels < 1 || e->channels > kMaxDeviceChannels || e->deviceRate < kCaptureMinimumRate ||
      e->deviceRate > kCaptureMaximumRate) {
    return kAudioInvalidArgument;
  }
  auto* c = new (std::nothrow) CaptureRing();
  if (c == nullptr) return kAudioOutOfMemory;
  c->frameBytes = BlockBytes(kSampleFormatPcm16, static_cast<uint32_t>(e->channels));
  // Mono 16-bit sound has 2 bytes a frame and so a ring of 131072 bytes; stereo has twice that.
  c->ringBytes = kCaptureRingFrames * c->frameBytes;
  c->ring = new (std::nothrow) uint8_t[c->ringBytes]();
  if (c->ring == nullptr) {
    delete c;
    return kAudioOutOfMemory;
  }
  char name[256];
  const char* chosen = nullptr;
  if (e->driverIndex > 0 && GetAudioCaptureDeviceName(e->driverIndex, name, sizeof name)) chosen = name;
  c->device = OpenAudioCaptureDevice(chosen, e->deviceRate, e->channels, AudioDeviceSampleType::kSigned16,
                                     kCaptureBlockFrames, &Captured, c);
  if (c->device == 0) {
    delete[] c->ring;
    delete c;
    return kAudioFileNotFound;
  }
  e->deviceData = c;
  e->deviceFormat = kSampleFormatPcm16;
  e->deviceBufferLength = kCaptureRingFrames;
  // Capture begins only after the recording's fields are filled in. The pause call for outputs
  // serves capture devices too.
  SetAudioOutputDevicePaused(c->device, false);
  return kAudioOk;
}

// Gives the write position as a frame within the ring: after 70000 captured frames it is 70000 -
// 65536 = 4464.
AudioResult CapturePosition(AudioOutputState*, void* recording, uint32_t* position) {
  auto* e = static_cast<AudioRecording*>(recording);
  if (e == nullptr || position == nullptr || e->deviceData == nullptr) return kAudioInvalidArgument;
  const auto* c = static_cast<const CaptureRing*>(e->deviceData);
  const uint64_t frames = c->writtenBytes.load(std::memory_order_acquire) / c->frameBytes;
  *position = static_cast<uint32_t>(frames % kCaptureRingFrames);
  return kAudioOk;
}

// Splits a region at the ring's end as QueueLock does, but for reading. It does not check how much
// has been captured; the caller has to stay behind CapturePosition.
AudioResult CaptureLock(AudioOutputState*, void* recording, uint32_t offset, uint32_t length, void** first,
                        void** second, uint32_t* firstBytes, uint32_t* secondBytes) {
  auto* e = static_cast<AudioRecording*>(recording);
  if (e == nullptr || e->deviceData == nullptr || first == nullptr || second == nullptr || firstBytes == nullptr ||
      secondBytes == nullptr) {
    return kAudioInvalidArgument;
  }
  auto* c = static_cast<CaptureRing*>(e->deviceData);
  if (length > c->ringBytes) return kAudioInvalidArgument;
  offset %= c->ringBytes;
  *first = c->ring + offset;
  if (static_cast<uint64_t>(offset) + length > c->ringBytes) {
    *firstBytes = c->ringBytes - offset;
    *second = c->ring;
    *secondBytes = offset + length - c->ringBytes;
  } else {
    *firstBytes = length;
    *second = nullptr;
    *secondBytes = 0;
  }
  return kAudioOk;
}

// Reading leaves nothing to hand back, so there is no work here.
AudioResult CaptureUnlock(AudioOutputState*, void*, void*, void*, uint32_t, uint32_t) { return kAudioOk; }

// Fills in what both outputs share. The instance size must be that of DeviceOutputFields, because
// FieldsOf treats the plugin data as one.
AudioOutputDescription BaseDescription(const char* name, int32_t type) {
  AudioOutputDescription d;
  d.name = name;
  d.typeId = type;
  d.instanceSize = sizeof(DeviceOutputFields);
  d.getDriverCount = DeviceCount;
  d.getDriverName = DeviceName;
  d.closeOld = DeviceClose;
  d.recordDriverCount = CaptureCount;
  d.recordDriverInfo = CaptureInfo;
  d.recordDriverCaps = CaptureCaps;
  d.recordStart = CaptureStart;
  d.recordStop = CaptureStop;
  d.recordPosition = CapturePosition;
  d.recordLock = CaptureLock;
  d.recordUnlock = CaptureUnlock;
  return d;
}

}  // namespace

// The description is built on the first call and lives until the program ends, so the pointer may
// be kept. It sets no lock or position entries, since the device asks for its sound through
// PullFromEngine.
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

// Sets polling and the ring entries but no start or stop: QueueInit already sets the device
// playing.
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
