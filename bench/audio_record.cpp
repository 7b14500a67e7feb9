// The recording update against a plain copy-and-convert loop, per block of
// 1024 stereo frames captured by a 16-bit device at the sound's rate:
//   - Peer/CopyAndConvert: the frames taken from a 16-bit capture ring
//     (wrapping), converted to float and written into a 16-bit sound.
//   - Ours/UpdateRecording: the output's recording update over the same
//     ring (position query, ring lock and unlock, conversions through the
//     float buffer, the sound's lock and unlock, the loop bookkeeping);
//     x_peer is the ratio to the peer's median (goal: at most 1.5).
// Every case also reports the load average. Run with
// --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PeerMedian.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/mix/SampleConversion.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/output/AudioRecording.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/plugin/PluginRegistry.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {
namespace {

constexpr uint32_t kFrames = 1024;
constexpr int32_t kChannels = 2;
// A multiple of kFrames: the device position comes back to 0 after 16 blocks, so a block that
// starts on a block boundary ends at the ring's end at the latest.
constexpr uint32_t kRingFrames = 16384;
constexpr int32_t kRate = 48000;
constexpr int32_t kBenchOutputType = 91;

using bench::LoadAverage;

// Shared by the two cases: the peer adds its time per block and ours divides by it, so the peer
// has to have run for x_peer to have a base.
bench::PeerFigures& Peer() {
  static bench::PeerFigures peer;
  return peer;
}

// Reads the clock itself, so call it straight after the loop, before any other work. One iteration
// is one block, and a run with no iterations gives 0 instead of dividing by zero.
double NanosecondsPerBlock(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0.0;
}

// Built on the first call and kept for the whole process. The sine runs over the sample index, so
// left and right hold neighbouring points of one wave. It isn't const because RecordLock hands out
// writable pointers into it.
std::vector<int16_t>& Ring() {
  static std::vector<int16_t> ring = [] {
    std::vector<int16_t> r(kRingFrames * kChannels);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(0.01 * i)));
    return r;
  }();
  return ring;
}

// The device: its write position moves a block before each update.
uint64_t gDeviceFrames = 0;

AudioResult DriverCount(AudioOutputState*, int32_t* count) {
  *count = 1;
  return kAudioOk;
}
// Accepts whatever is asked and leaves the values behind its pointers as they were.
AudioResult Init(AudioOutputState*, int32_t, uint32_t, int32_t*, int32_t, int32_t*, int32_t*, int32_t, int32_t,
                 uintptr_t, uintptr_t, void*) {
  return kAudioOk;
}
AudioResult RecordCount(AudioOutputState*, int32_t* count) {
  *count = 1;
  return kAudioOk;
}
// Describes the ring to the engine: 16-bit samples and a length in frames, not bytes. Both must
// agree with Ring() and with the size RecordLock computes.
AudioResult RecordStart(AudioOutputState*, void* recording, void*, int32_t) {
  auto* e = static_cast<AudioRecording*>(recording);
  e->deviceFormat = kSampleFormatPcm16;
  e->deviceBufferLength = kRingFrames;
  return kAudioOk;
}
AudioResult RecordPosition(AudioOutputState*, void*, uint32_t* position) {
  *position = static_cast<uint32_t>(gDeviceFrames % kRingFrames);
  return kAudioOk;
}
// Offset and length are in bytes. A range past the ring's end comes back in two parts: with a size
// of 65536, offset 64000 and length 4096 give 1536 bytes at the offset and 2560 at the base. A
// range ending exactly at the end stays in one part. The length must not exceed the ring's size,
// or the second part would run past it.
AudioResult RecordLock(AudioOutputState*, void*, uint32_t offset, uint32_t length, void** first, void** second,
                       uint32_t* firstBytes, uint32_t* secondBytes) {
  const uint32_t size = kRingFrames * kChannels * 2;
  offset %= size;
  uint8_t* base = reinterpret_cast<uint8_t*>(Ring().data());
  *first = base + offset;
  if (offset + length > size) {
    *firstBytes = size - offset;
    *second = base;
    *secondBytes = offset + length - size;
  } else {
    *firstBytes = length;
    *second = nullptr;
    *secondBytes = 0;
  }
  return kAudioOk;
}
// Nothing to give back, as the lock points straight into the ring.
AudioResult RecordUnlock(AudioOutputState*, void*, void*, void*, uint32_t, uint32_t) { return kAudioOk; }

// Kept out of line so that the compiler can't merge it into the timing loop. Both positions carry
// over from call to call and must start below their ring's length, since the wrap tests only for
// equality.
__attribute__((noinline)) void CopyAndConvert(const int16_t* ring, uint32_t* readFrame, float* buffer, int16_t* sound,
                                              uint32_t soundFrames, uint32_t* writeFrame) {
  uint32_t r = *readFrame;
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (int32_t c = 0; c < kChannels; ++c) buffer[f * kChannels + c] = ring[r * kChannels + c] * (1.0f / 32768.0f);
    if (++r == kRingFrames) r = 0;
  }
  uint32_t w = *writeFrame;
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (int32_t c = 0; c < kChannels; ++c) {
      const float v = buffer[f * kChannels + c] * 32768.0f;
      // Clamped before the cast, because converting a float outside the 16-bit range is undefined:
      // 1.0 scales to 32768 and is stored as 32767.
      sound[w * kChannels + c] = static_cast<int16_t>(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
    }
    // The sound's 48000 frames are no multiple of 1024, so this wrap falls inside a block: the
    // 47th starts at 47104, writes 896 frames and puts the other 128 at the start.
    if (++w == soundFrames) w = 0;
  }
  *readFrame = r;
  *writeFrame = w;
}

void PeerCopyAndConvert(benchmark::State& state) {
  std::vector<float> buffer(kFrames * kChannels);
  std::vector<int16_t> sound(static_cast<size_t>(kRate) * kChannels);
  uint32_t read = 0;
  uint32_t write = 0;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CopyAndConvert(Ring().data(), &read, buffer.data(), sound.data(), kRate, &write);
    // Makes the compiler treat the written samples as read, so the copy isn't dropped as dead
    // work.
    benchmark::ClobberMemory();
  }
  Peer().Add(NanosecondsPerBlock(state, began), static_cast<int64_t>(state.iterations()));
  state.counters["load"] = LoadAverage();
}

// Registers the callbacks above as an output and selects it before the system starts, so that the
// recording runs against the simulated device. Only the position step and UpdateRecording are
// inside the timed loop.
void OursUpdateRecording(benchmark::State& state) {
  AudioSystem* system = nullptr;
  if (AudioSystemCreate(&system) != kAudioOk) {
    state.SkipWithError("no system");
    return;
  }
  PluginRegistry* registry = nullptr;
  system->GetPluginRegistry(&registry);
  AudioOutputDescription d;
  d.name = "bench capture";
  d.typeId = kBenchOutputType;
  d.getDriverCount = DriverCount;
  d.init = Init;
  d.recordDriverCount = RecordCount;
  d.recordStart = RecordStart;
  d.recordPosition = RecordPosition;
  d.recordLock = RecordLock;
  d.recordUnlock = RecordUnlock;
  registry->RegisterOutput(&d, nullptr);
  system->SetOutput(kBenchOutputType);
  system->SetSoftwareFormat(kRate, kSampleFormatFloat, 0, 0, 1);
  AudioSound* sound = nullptr;
  AudioExtendedInfo info;
  info.format = kSampleFormatPcm16;
  info.channels = kChannels;
  info.defaultFrequency = kRate;
  // In bytes: 48000 frames of two 16-bit samples make 192000, one second, the same size as the
  // peer's sound.
  info.length = static_cast<uint32_t>(kRate) * kChannels * 2;
  if (AudioSystemInit(system, 8, 0, nullptr) != kAudioOk ||
      AudioSystemCreateSound(system, nullptr, kModeOpenUser, &info, &sound) != kAudioOk ||
      AudioSystemRecordStart(system, 0, sound, true) != kAudioOk) {
    state.SkipWithError("no recording");
    AudioSystemRelease(system);
    return;
  }
  AudioOutput* output = system->GetOutput();
  // The counter is global and the benchmark library can call this function several times, so it
  // would otherwise carry on from the previous run.
  gDeviceFrames = 0;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The device captured one more block.
    gDeviceFrames += kFrames;
    if (output->UpdateRecording() != kAudioOk) {
      // Breaks out instead of returning, so that the sound and the system are still released
      // below.
      state.SkipWithError("update failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["x_peer"] = Peer().RatioOf(NanosecondsPerBlock(state, began));
  state.counters["load"] = LoadAverage();
  AudioSoundRelease(sound);
  AudioSystemRelease(system);
}

BENCHMARK(PeerCopyAndConvert)->Name("Peer/CopyAndConvert")->Unit(benchmark::kNanosecond);
BENCHMARK(OursUpdateRecording)->Name("Ours/UpdateRecording")->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
