// Virtual channels keeping time: 3968 emulated voices, each a looping mono
// sound at its own pitch, advanced by one 1024-frame block of 48 kHz.
//   - Peer/3968: a loop written here that steps every voice one frame at a
//     time through its loop (the work an emulated voice used to do).
//   - Engine/3968: SoftwareVoice::Advance of every voice by the block;
//     x_peer is the ratio to the peer's median.
//   - Update/3968: AudioSystemUpdate of a system with 4095 channels and 127
//     real voices, 3968 of the channels virtual (the silent output mixes the
//     127 real ones): what a frame's sound update costs (no peer).
// Each reports us_per_block (CPU time). Run with --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "PeerMedian.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {
namespace {

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 1024;
constexpr int kVirtual = 3968;
constexpr int kReal = 127;  // 4095 channels in all, the most a system has
constexpr uint32_t kSoundFrames = 2 * kRate;

bench::PeerFigures& PeerFigure() {
  static bench::PeerFigures figures;
  return figures;
}

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Voice i's pitch: 0.8 to 1.2 of the output rate.
uint64_t StepOf(int i) {
  return SoftwareVoice::StepFor(static_cast<float>(kRate) * (0.8f + 0.4f * static_cast<float>((i * 53) % kVirtual) / kVirtual),
                                static_cast<float>(kRate));
}

void Report(benchmark::State& state, double cpu) {
  if (state.iterations() == 0) return;
  state.counters["us_per_block"] = 1e6 * cpu / static_cast<double>(state.iterations());
  state.counters["load"] = bench::LoadAverage();
}

struct PeerVoice {
  uint64_t position;
  uint64_t step;
  uint32_t loopStart;
  uint32_t loopLength;
};

void Peer(benchmark::State& state) {
  std::vector<PeerVoice> voices(kVirtual);
  for (int i = 0; i < kVirtual; ++i) voices[static_cast<size_t>(i)] = PeerVoice{0, StepOf(i), 0, kSoundFrames};
  double cpu = 0.0;
  for (auto _ : state) {
    const double start = CpuNow();
    for (PeerVoice& v : voices) {
      const uint64_t end = static_cast<uint64_t>(v.loopStart) + v.loopLength;
      for (uint32_t f = 0; f < kBlock; ++f) {
        v.position += v.step;
        while ((v.position >> 32) >= end) v.position -= static_cast<uint64_t>(v.loopLength) << 32;
      }
    }
    cpu += CpuNow() - start;
    benchmark::DoNotOptimize(voices[0].position);
  }
  Report(state, cpu);
  if (state.iterations() > 0) PeerFigure().Add(cpu / static_cast<double>(state.iterations()), state.iterations());
}

void Engine(benchmark::State& state) {
  std::vector<SoftwareVoice> voices(kVirtual);
  for (int i = 0; i < kVirtual; ++i) {
    SoftwareVoice& v = voices[static_cast<size_t>(i)];
    v.emulated = true;
    v.playing = true;
    v.source.channels = 1;
    v.source.length = kSoundFrames;
    v.loopMode = kModeLoopNormal;
    v.loopStart = 0;
    v.loopLength = kSoundFrames;
    v.step = StepOf(i);
  }
  double cpu = 0.0;
  for (auto _ : state) {
    const double start = CpuNow();
    for (SoftwareVoice& v : voices) v.Advance(kBlock);
    cpu += CpuNow() - start;
    benchmark::DoNotOptimize(voices[0].position);
  }
  Report(state, cpu);
  if (state.iterations() > 0) state.counters["x_peer"] = PeerFigure().RatioOf(cpu / static_cast<double>(state.iterations()));
}

void Update(benchmark::State& state) {
  AudioSystem* system = nullptr;
  if (AudioSystemCreate(&system) != kAudioOk) {
    state.SkipWithError("no system");
    return;
  }
  system->SetSoftwareFormat(kRate, 5, 0, 0, 1);
  system->SetDspBufferSize(kBlock, 4);
  system->SetSoftwareVoiceCount(kReal);
  system->SetOutput(kOutputTypeSilent);
  if (AudioSystemInit(system, kReal + kVirtual, kAudioInitStreamsInUpdate, nullptr) != kAudioOk) {
    state.SkipWithError("the system did not start");
    AudioSystemRelease(system);
    return;
  }
  std::vector<int16_t> samples(kSoundFrames, 1000);
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(samples.size() * 2);
  info.format = 2;
  info.channels = 1;
  info.defaultFrequency = kRate;
  AudioSound* sound = nullptr;
  if (AudioSystemCreateSound(system, reinterpret_cast<const char*>(samples.data()),
                             kModeOpenMemory | kModeOpenRaw | kModeLoopNormal, &info, &sound) != kAudioOk) {
    state.SkipWithError("the sound was not made");
    AudioSystemRelease(system);
    return;
  }
  for (int i = 0; i < kReal + kVirtual; ++i) {
    AudioChannelHandle h = 0;
    AudioSystemPlaySound(system, -1, sound, true, &h);
    AudioChannelSetFrequency(h, static_cast<float>(kRate) * (0.8f + 0.4f * static_cast<float>(i % 97) / 97.0f));
    AudioChannelSetPaused(h, false);
  }
  double cpu = 0.0;
  for (auto _ : state) {
    const double start = CpuNow();
    AudioSystemUpdate(system);
    cpu += CpuNow() - start;
  }
  AudioSystemRelease(system);
  Report(state, cpu);
}

BENCHMARK(Peer)->Name("Peer/3968")->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine)->Name("Engine/3968")->Unit(benchmark::kMicrosecond);
BENCHMARK(Update)->Name("Update/3968")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
