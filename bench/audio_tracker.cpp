// Rendering 60 seconds of tracker modules into memory through the engine's
// tracker players against libopenmpt rendering the same modules, in this
// binary. The modules (a 4-channel MOD and a 16-channel S3M with 8- and
// 16-bit, mono and stereo samples, notes on every channel every four rows
// with vibrato, volume slides, tremolo and arpeggio, and a 16-channel XM of
// instruments with volume and pan envelopes, fade-out, automatic vibrato,
// key-offs and volume-column slides, and a 32-channel IT in instrument mode
// with compressed samples, new-note actions, envelopes and a filtered
// instrument) come from the tracker tests' module writer.
//   - Oracle/<module>: the peer: openmpt_module_create_from_memory2, then
//     openmpt_module_read_interleaved_float_stereo at 48 kHz in pieces of
//     4096 frames, linear interpolation (the engine's default resampler).
//   - Player/<module>: the module opened as a streamed sound of its codec
//     (float stereo at the system's 48 kHz), AudioCodec::Read in pieces of
//     4096 frames; its voices are engine channels mixed through the DSP
//     graph. x_reference is the ratio to the peer's median (goal: at most 2).
//   - ItDecompress/<width>: 1 MB of decoded samples (noise and sine mixed)
//     from the compressed IT sample stream of the 2.15 scheme, made by the
//     tests' compressor; bytes_per_second is the figure (no peer exposes its
//     decoder alone).
// Every case also reports the load average. Run with
// --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ModuleWriter.h"
#include "PeerMedian.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/mix/SampleFormat.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/tracker/ItDecompress.h"

namespace orrery {
namespace {

constexpr int32_t kRate = 48000;
constexpr uint32_t kFrames = static_cast<uint32_t>(kRate) * 60;
constexpr uint32_t kPiece = 4096;

enum class BenchFormat { kMod, kS3m, kXm, kIt };
struct BenchModule {
  const char* name;
  BenchFormat format;
  int channels;
};
const BenchModule kModules[] = {
    {"mod_4ch", BenchFormat::kMod, 4}, {"s3m_16ch", BenchFormat::kS3m, 16}, {"xm_16ch", BenchFormat::kXm, 16},
    {"it_32ch", BenchFormat::kIt, 32}};

using bench::LoadAverage;

const trackerfixtures::Bytes& ModuleBytes(const BenchModule& m) {
  static std::map<std::string, trackerfixtures::Bytes> made;
  auto found = made.find(m.name);
  if (found != made.end()) return found->second;
  switch (m.format) {
    case BenchFormat::kMod: return made[m.name] = trackerfixtures::WriteMod(trackerfixtures::BusySong(m.channels, false, 4, 8));
    case BenchFormat::kS3m: return made[m.name] = trackerfixtures::WriteS3m(trackerfixtures::BusySong(m.channels, true, 4, 8));
    case BenchFormat::kXm: break;
    case BenchFormat::kIt: {
      trackerfixtures::Module song = trackerfixtures::ItInstrumentSong(m.channels, true, 4, 8);
      for (trackerfixtures::Sample& s : song.samples) s.compressed = true;
      song.itCompatible = 0x0215;
      song.samples[1].secondDelta = true;
      return made[m.name] = trackerfixtures::WriteIt(song);
    }
  }
  return made[m.name] = trackerfixtures::WriteXm(trackerfixtures::EnvelopeSong(m.channels, true, 4, 8));
}

std::map<std::string, bench::PeerFigures>& Peers() {
  static std::map<std::string, bench::PeerFigures> peers;
  return peers;
}

double Milliseconds(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ms / static_cast<double>(state.iterations()) : 0.0;
}

void BM_Oracle(benchmark::State& state, BenchModule m) {
  const trackerfixtures::Bytes& bytes = ModuleBytes(m);
  std::vector<float> memory(static_cast<size_t>(kFrames) * 2);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (module == nullptr) {
      state.SkipWithError("libopenmpt cannot open the module");
      return;
    }
    openmpt_module_set_repeat_count(module, -1);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    for (uint32_t at = 0; at < kFrames;) {
      const size_t n = std::min(kPiece, kFrames - at);
      const size_t got = openmpt_module_read_interleaved_float_stereo(module, kRate, n, memory.data() + at * 2);
      if (got == 0) break;
      at += static_cast<uint32_t>(got);
    }
    openmpt_module_destroy(module);
    benchmark::DoNotOptimize(memory.data());
  }
  const double ms = Milliseconds(state, start);
  Peers()[m.name].Add(ms, state.iterations());
  state.counters["ms_per_minute"] = ms;
  state.counters["load_average"] = LoadAverage();
}

void BM_Player(benchmark::State& state, BenchModule m) {
  const trackerfixtures::Bytes& bytes = ModuleBytes(m);
  AudioSystem* system = nullptr;
  AudioSystemCreate(&system);
  system->SetSoftwareFormat(kRate, kSampleFormatFloat, 0, 0, 1);
  system->SetOutput(kOutputTypeSilent);
  if (AudioSystemInit(system, 32, kAudioInitStreamsInUpdate, nullptr) != kAudioOk) {
    state.SkipWithError("the audio system does not start");
    AudioSystemRelease(system);
    return;
  }
  std::vector<float> memory(static_cast<size_t>(kFrames) * 2);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AudioExtendedInfo info;
    info.length = static_cast<uint32_t>(bytes.size());
    AudioSound* sound = nullptr;
    if (system->CreateSound(reinterpret_cast<const char*>(bytes.data()),
                            kModeOpenMemory | kModeCreateStream | kModeSoftware, &info, &sound) != kAudioOk) {
      state.SkipWithError("the player cannot open the module");
      break;
    }
    for (uint32_t at = 0; at < kFrames;) {
      const uint32_t n = std::min(kPiece, kFrames - at);
      uint32_t got = 0;
      if (sound->codec->Read(memory.data() + static_cast<size_t>(at) * 2, n * 8, &got) != kAudioOk || got == 0) break;
      at += got / 8;
    }
    sound->Release(true);
    benchmark::DoNotOptimize(memory.data());
  }
  const double ms = Milliseconds(state, start);
  AudioSystemRelease(system);
  state.counters["ms_per_minute"] = ms;
  state.counters["x_reference"] = Peers()[m.name].RatioOf(ms);
  state.counters["load_average"] = LoadAverage();
}

void BM_ItDecompress(benchmark::State& state, uint32_t bits) {
  const size_t samples = (1u << 20) / (bits / 8);
  std::vector<int> values(samples);
  uint32_t seed = 7;
  for (size_t i = 0; i < samples; ++i) {
    seed = seed * 1103515245u + 12345u;
    const double sine = std::sin(static_cast<double>(i) * 0.013) * (bits == 8 ? 90.0 : 23000.0);
    const int noise = static_cast<int>((seed >> 16) % (bits == 8 ? 5u : 257u)) - (bits == 8 ? 2 : 128);
    values[i] = static_cast<int>(sine) + noise;
  }
  const std::vector<uint8_t> stream = trackerfixtures::ItCompress(values, bits, true);
  std::vector<int16_t> out(samples);
  for (auto _ : state) {
    ItPlayer decoder;
    const uint8_t* source = stream.data();
    const AudioResult r =
        bits == 8 ? decoder.Decompress8(&source, stream.data() + stream.size(), reinterpret_cast<int8_t*>(out.data()),
                                        static_cast<uint32_t>(samples), 1, 1)
                  : decoder.Decompress16(&source, stream.data() + stream.size(), out.data(),
                                         static_cast<uint32_t>(samples), 1, 1);
    if (r != kAudioOk) {
      state.SkipWithError("the stream does not decode");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
  state.counters["compressed_bytes"] = static_cast<double>(stream.size());
  state.counters["load_average"] = LoadAverage();
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("ItDecompress/8bit", BM_ItDecompress, 8u)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ItDecompress/16bit", BM_ItDecompress, 16u)->UseRealTime()->Unit(benchmark::kMillisecond);
  for (const BenchModule& m : kModules) {
    benchmark::RegisterBenchmark((std::string("Oracle/") + m.name).c_str(), BM_Oracle, m)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Player/") + m.name).c_str(), BM_Player, m)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
