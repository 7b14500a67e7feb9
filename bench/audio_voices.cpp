// The engine mixing a 3D scene against OpenAL Soft rendering the same scene
// offline through its loopback device, in this binary: 32, 128 and 255
// looping 16-bit mono sources at different distances, pitches and
// positions around a listener that moves every block, into 48 kHz stereo
// float, blocks of 1024 frames, with each side's default resampling (linear
// interpolation for both) and inverse distance attenuation.
//   - Peer/<n>: alcRenderSamplesSOFT of one block after the listener moved.
//   - Engine/<n>: AudioSystemUpdate on the silent output (the channels' 3D
//     update and the mix of one block) after the listener moved;
//     x_peer is the ratio to the peer's median (goal: at most 1.2 at 128
//     and 255 sources).
// Both report us_per_voice_second: microseconds of CPU time spent per
// voice per second of audio mixed. Run with --benchmark_repetitions=5.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "PeerMedian.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/sound/AudioSound.h"
#include "audio/engine/sound/SoundCreation.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 1024;
constexpr size_t kSoundFrames = 2 * kRate;
constexpr double kPi = 3.14159265358979323846;

using bench::LoadAverage;

const std::vector<int16_t>& SoundSamples() {
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> s(kSoundFrames);
    uint32_t noise = 1;
    for (size_t i = 0; i < s.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double v = 0.4 * std::sin(2.0 * kPi * 330.0 * i / kRate) + 0.1 * ((noise >> 16) / 32768.0 - 1.0);
      s[i] = static_cast<int16_t>(v * 32767.0);
    }
    return s;
  }();
  return samples;
}

struct Placement {
  float position[3];
  float pitch;
};

// Source i of n: on rings of 2 to 50 units around the origin, at heights
// of -3 to 3, with pitches of 0.8 to 1.2.
Placement Place(int i, int n) {
  const double angle = 2.0 * kPi * i / n;
  const double radius = 2.0 + 48.0 * ((i * 37) % n) / static_cast<double>(n);
  Placement p;
  p.position[0] = static_cast<float>(radius * std::cos(angle));
  p.position[1] = static_cast<float>(-3.0 + 6.0 * ((i * 11) % n) / static_cast<double>(n));
  p.position[2] = static_cast<float>(radius * std::sin(angle));
  p.pitch = static_cast<float>(0.8 + 0.4 * ((i * 53) % n) / static_cast<double>(n));
  return p;
}

// The listener walks a circle of radius 5, facing along it.
void ListenerAt(int64_t block, float* position, float* forward) {
  const double a = 0.01 * static_cast<double>(block);
  position[0] = static_cast<float>(5.0 * std::cos(a));
  position[1] = 0.0f;
  position[2] = static_cast<float>(5.0 * std::sin(a));
  forward[0] = static_cast<float>(-std::sin(a));
  forward[1] = 0.0f;
  forward[2] = static_cast<float>(std::cos(a));
}

bench::PeerFigures& PeerOf(int n) {
  static bench::PeerFigures figures[3];
  return figures[n <= 32 ? 0 : n <= 128 ? 1 : 2];
}

void Report(benchmark::State& state, double cpuSeconds, int n) {
  const double perBlock = state.iterations() > 0 ? cpuSeconds / static_cast<double>(state.iterations()) : 0.0;
  const double audioSeconds = static_cast<double>(kBlock) / kRate;
  state.counters["us_per_voice_second"] = perBlock / n / audioSeconds * 1e6;
  state.counters["load"] = LoadAverage();
}

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void Peer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (openLoopback == nullptr || render == nullptr) {
    state.SkipWithError("OpenAL Soft offers no loopback device");
    return;
  }
  ALCdevice* device = openLoopback(nullptr);
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, kRate, ALC_MONO_SOURCES, 256, ALC_STEREO_SOURCES, 0, 0};
  ALCcontext* context = device != nullptr ? alcCreateContext(device, attributes) : nullptr;
  if (context == nullptr || alcMakeContextCurrent(context) == ALC_FALSE) {
    state.SkipWithError("the loopback context could not be made");
    if (device != nullptr) alcCloseDevice(device);
    return;
  }
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  const std::vector<int16_t>& samples = SoundSamples();
  alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * 2), kRate);
  std::vector<ALuint> sources(static_cast<size_t>(n));
  alGenSources(n, sources.data());
  for (int i = 0; i < n; ++i) {
    const Placement p = Place(i, n);
    alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(sources[i], AL_LOOPING, AL_TRUE);
    alSourcef(sources[i], AL_PITCH, p.pitch);
    alSourcef(sources[i], AL_REFERENCE_DISTANCE, 1.0f);
    alSourcef(sources[i], AL_MAX_DISTANCE, 10000.0f);
    alSource3f(sources[i], AL_POSITION, p.position[0], p.position[1], p.position[2]);
  }
  alSourcePlayv(n, sources.data());
  std::vector<float> out(kBlock * 2);
  int64_t block = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    float position[3];
    float forward[3];
    ListenerAt(block++, position, forward);
    const float orientation[6] = {forward[0], forward[1], forward[2], 0.0f, 1.0f, 0.0f};
    const double start = CpuNow();
    alListenerfv(AL_POSITION, position);
    alListenerfv(AL_ORIENTATION, orientation);
    render(device, out.data(), kBlock);
    cpu += CpuNow() - start;
    benchmark::DoNotOptimize(out[100]);
  }
  alSourceStopv(n, sources.data());
  alDeleteSources(n, sources.data());
  alDeleteBuffers(1, &buffer);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  Report(state, cpu, n);
  if (state.iterations() > 0) PeerOf(n).Add(cpu / static_cast<double>(state.iterations()), state.iterations());
}

void Engine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  AudioSystem* system = nullptr;
  if (AudioSystemCreate(&system) != kAudioOk) {
    state.SkipWithError("no system");
    return;
  }
  system->SetSoftwareFormat(kRate, 5, 0, 0, 1);
  system->SetDspBufferSize(kBlock, 4);
  system->SetSoftwareVoiceCount(256);
  system->SetOutput(kOutputTypeSilent);
  if (AudioSystemInit(system, 256, kAudioInitStreamsInUpdate, nullptr) != kAudioOk) {
    state.SkipWithError("the system did not start");
    AudioSystemRelease(system);
    return;
  }
  const std::vector<int16_t>& samples = SoundSamples();
  AudioExtendedInfo info;
  info.length = static_cast<uint32_t>(samples.size() * 2);
  info.format = 2;
  info.channels = 1;
  info.defaultFrequency = kRate;
  AudioSound* sound = nullptr;
  if (AudioSystemCreateSound(system, reinterpret_cast<const char*>(samples.data()),
                             kModeOpenMemory | kModeOpenRaw | kMode3D | kModeLoopNormal, &info, &sound) != kAudioOk) {
    state.SkipWithError("the sound was not made");
    AudioSystemRelease(system);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const Placement p = Place(i, n);
    AudioChannelHandle h = 0;
    AudioSystemPlaySound(system, -1, sound, true, &h);
    AudioChannelSetFrequency(h, kRate * p.pitch);
    AudioChannelSet3DAttributes(h, p.position, nullptr);
    AudioChannelSetPaused(h, false);
  }
  int64_t block = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    float position[3];
    float forward[3];
    ListenerAt(block++, position, forward);
    const float up[3] = {0.0f, 1.0f, 0.0f};
    const double start = CpuNow();
    AudioSystemSet3DListenerAttributes(system, 0, position, nullptr, forward, up);
    AudioSystemUpdate(system);
    cpu += CpuNow() - start;
  }
  AudioSystemRelease(system);
  Report(state, cpu, n);
  if (state.iterations() > 0) {
    state.counters["x_peer"] = PeerOf(n).RatioOf(cpu / static_cast<double>(state.iterations()));
  }
}

BENCHMARK(Peer)->Name("Peer")->Arg(32)->Arg(128)->Arg(255)->Unit(benchmark::kMicrosecond);
BENCHMARK(Engine)->Name("Engine")->Arg(32)->Arg(128)->Arg(255)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
