/*
 * Plays a recording device for the tests by answering the output callbacks from one shared script
 * object. SelectCaptureOutput registers the callback table and selects it; after that, a record
 * start takes the channel count from the recording, hands back the device's format, rate and ring
 * length, and sizes the ring. Produce then writes source frames at a running count modulo the ring
 * length, and the position and lock callbacks expose that count and those bytes to the reader. The
 * script is a single global, so its settings, counters and call log last until a reset, whichever
 * system is in use.
 */
#include "CaptureOutput.h"

#include <cmath>
#include <cstring>

#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/AudioRecording.h"
#include "audio/engine/plugin/PluginDescriptions.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {
namespace {

CaptureScript gScript;

// Before the first record start the channel count is still 0, so one channel is assumed and the
// size stays usable.
uint32_t FrameBytes() {
  return BlockBytes(gScript.deviceFormat, static_cast<uint32_t>(gScript.channels > 0 ? gScript.channels : 1));
}

AudioResult DriverCount(AudioOutputState*, int32_t* count) {
  *count = 1;
  return kAudioOk;
}
AudioResult Init(AudioOutputState*, int32_t, uint32_t, int32_t*, int32_t, int32_t*, int32_t*, int32_t, int32_t,
                 uintptr_t, uintptr_t, void*) {
  return kAudioOk;
}
AudioResult Close(AudioOutputState*) { return kAudioOk; }

AudioResult RecordCount(AudioOutputState*, int32_t* count) {
  gScript.calls.push_back("record count");
  *count = gScript.drivers;
  return kAudioOk;
}
AudioResult RecordInfo(AudioOutputState*, int32_t index, char* name, int32_t length, int32_t* id) {
  if (name != nullptr && length > 0) {
    const std::string text = gScript.deviceName ? gScript.deviceName(index) : "capture device " + std::to_string(index);
    // strncpy adds no terminator when the name fills the buffer, so the last byte is set by hand
    // below.
    std::strncpy(name, text.c_str(), static_cast<size_t>(length) - 1);
    name[length - 1] = '\0';
  }
  if (id != nullptr) {
    id[0] = 0x43415054;
    // The index goes into the second and fourth words, which gives each driver its own id: driver
    // 1 ends in 0x1235.
    id[1] = index;
    id[2] = 0;
    id[3] = 0x1234 + index;
  }
  return kAudioOk;
}
AudioResult RecordCaps(AudioOutputState*, int32_t, uint32_t* caps, int32_t* minimum, int32_t* maximum) {
  *caps = 0x1;
  *minimum = gScript.minimumRate;
  *maximum = gScript.maximumRate;
  return kAudioOk;
}
AudioResult RecordStart(AudioOutputState*, void* recording, void*, int32_t) {
  auto* e = static_cast<AudioRecording*>(recording);
  gScript.calls.push_back("record start " + std::to_string(e->driverIndex));
  // A scripted failure leaves the recording and the start count untouched, though the attempt is
  // already in the call log.
  if (gScript.startResult != kAudioOk) return gScript.startResult;
  ++gScript.starts;
  // Must be stored before the ring is sized, because FrameBytes reads it.
  gScript.channels = e->channels;
  e->deviceFormat = gScript.deviceFormat;
  if (gScript.deviceRate != 0) e->deviceRate = gScript.deviceRate;
  e->deviceBufferLength = gScript.ringFrames;
  gScript.produced = 0;
  // A ring the size the device claims, unless that is absurd.
  const uint64_t bytes = static_cast<uint64_t>(gScript.ringFrames) * FrameBytes();
  // The default 8192 frames of 16-bit mono take 16384 bytes. From 64 MiB upwards the ring stays
  // empty, which turns Produce into a no-op and makes every lock fail.
  gScript.ring.assign(bytes < (1u << 26) ? bytes : 0, 0);
  return kAudioOk;
}
AudioResult RecordStop(AudioOutputState*, void* recording) {
  gScript.calls.push_back("record stop " + std::to_string(static_cast<AudioRecording*>(recording)->driverIndex));
  ++gScript.stops;
  return kAudioOk;
}
AudioResult RecordPosition(AudioOutputState*, void*, uint32_t* position) {
  *position = gScript.forcePosition ? gScript.forcedPosition
                                    : static_cast<uint32_t>(gScript.produced % gScript.ringFrames);
  return kAudioOk;
}
AudioResult RecordLock(AudioOutputState*, void*, uint32_t offset, uint32_t length, void** first, void** second,
                       uint32_t* firstBytes, uint32_t* secondBytes) {
  ++gScript.locks;
  const uint32_t size = static_cast<uint32_t>(gScript.ring.size());
  if (size == 0 || length > size) return kAudioInvalidArgument;
  // Splits a range that runs past the end: in a 16384-byte ring, offset 16000 with length 1000
  // gives 384 bytes first and 616 from the start. The sum is taken in 64 bits so that it can't
  // overflow.
  offset %= size;
  *first = gScript.ring.data() + offset;
  if (static_cast<uint64_t>(offset) + length > size) {
    *firstBytes = size - offset;
    *second = gScript.ring.data();
    *secondBytes = offset + length - size;
  } else {
    *firstBytes = length;
    *second = nullptr;
    *secondBytes = 0;
  }
  return kAudioOk;
}
AudioResult RecordUnlock(AudioOutputState*, void*, void*, void*, uint32_t, uint32_t) {
  ++gScript.unlocks;
  return kAudioOk;
}

}  // namespace

void CaptureScript::Produce(uint32_t frames) {
  const uint32_t frameBytes = FrameBytes();
  if (ring.empty() || frameBytes == 0) return;
  // The running count is never wrapped itself, only its place in the ring, so the source sees
  // continuous frame numbers while old frames are overwritten.
  for (uint32_t i = 0; i < frames; ++i, ++produced) {
    uint8_t* at = ring.data() + (produced % ringFrames) * frameBytes;
    for (int32_t c = 0; c < channels; ++c) {
      switch (deviceFormat) {
        case kSampleFormatPcm8:
          at[c] = source8 ? source8(produced, c) : 128;
          break;
        case kSampleFormatPcm16: {
          // Scaling by 32767 keeps a source value of 1.0 inside the 16-bit range.
          const int16_t v = static_cast<int16_t>(std::lround(source(produced, c) * 32767.0));
          std::memcpy(at + 2 * c, &v, 2);
          break;
        }
        default: {
          const float v = static_cast<float>(source(produced, c));
          std::memcpy(at + 4 * c, &v, 4);
        }
      }
    }
  }
}

double CaptureScript::DeviceValue(uint64_t frame, int32_t channel) const {
  switch (deviceFormat) {
    case kSampleFormatPcm8:
      return (static_cast<double>(source8 ? source8(frame, channel) : 128) - 128.0) / 128.0;
    case kSampleFormatPcm16:
      // Written with 32767 but read back over 32768, so 1.0 returns as 32767/32768, while 0.5
      // becomes 16384 and returns as exactly 0.5.
      return static_cast<double>(std::lround(source(frame, channel) * 32767.0)) / 32768.0;
    default:
      return static_cast<double>(static_cast<float>(source(frame, channel)));
  }
}

CaptureScript& CaptureOutputScript() { return gScript; }
// Assigns into the same object, so references a test already holds stay valid and see the
// defaults.
void ResetCaptureOutputScript() { gScript = CaptureScript{}; }

AudioResult SelectCaptureOutput(AudioSystem* system) {
  PluginRegistry* registry = nullptr;
  AudioResult result = system->GetPluginRegistry(&registry);
  if (result != kAudioOk) return result;
  AudioOutputDescription d;
  d.name = "capture output";
  d.typeId = kCaptureOutputType;
  d.getDriverCount = DriverCount;
  d.init = Init;
  d.closeOld = Close;
  d.recordDriverCount = RecordCount;
  if (gScript.driverInfo) d.recordDriverInfo = RecordInfo;
  d.recordDriverCaps = RecordCaps;
  d.recordStart = RecordStart;
  d.recordStop = RecordStop;
  d.recordPosition = RecordPosition;
  d.recordLock = RecordLock;
  d.recordUnlock = RecordUnlock;
  result = registry->RegisterOutput(&d, nullptr);
  if (result != kAudioOk) return result;
  return system->SetOutput(kCaptureOutputType);
}

}  // namespace orrery
