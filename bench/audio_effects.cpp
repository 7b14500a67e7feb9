// The engine's effect units against plain reference loops doing the same
// kind of work, each on stereo 1024-frame blocks at 48 kHz (10 s of sound
// is about 469 blocks: multiply ns_per_block by 469 for its cost).
//   - Reference/<unit>: the peer, a plain loop written here: one biquad (or
//     two in series) for the filters, the pair of one-pole stages, the
//     two-pole recursion, the waveshaping curve, a float feedback delay for
//     the echo, three interpolated taps of a float line for the chorus, and
//     for the reverb a classic comb-and-all-pass reverb (eight damped combs
//     and four all-passes per channel).
//   - Unit/<unit>: the unit's read callback on its own node; x_reference is
//     the ratio to the peer's median (goals: filters at most 1.2, echo,
//     chorus and distortion at most 1.5, the reverb at most 1.5).
//   - Efx/<unit> (reverb, echo, chorus, distortion; with OpenAL Soft): the
//     second peer, OpenAL Soft's EFX effect (AL_EFFECT_EAXREVERB at its
//     defaults, AL_EFFECT_ECHO, AL_EFFECT_CHORUS, AL_EFFECT_DISTORTION) on
//     a source's send, rendered through its loopback device in 48 kHz
//     stereo float blocks of 1024 frames. Each iteration renders a block of
//     a device whose source sends through the effect and a block of an
//     identical device without the send, timed apart and interleaved; the
//     peer's figure is the difference, the effect's own cost. The unit's
//     x_efx is the ratio to that difference's median (no goal: the
//     algorithms differ; it places ours beside a library's).
//   - NativeGain / ScriptGain: the cost of a script filter per block. A
//     unit made on a sound manager's engine (silent output) whose read
//     callback halves the block in C++, against the script filter unit of
//     a C# behaviour whose audio-filter method does the same (the managed
//     array made and filled, the method called, the answer copied back).
//     Both are read on a thread of their own, as the mixer reads them, so
//     the script's attachment to the runtime for each call is counted.
//     x_native is the ratio of the medians; no goal (it tells what a script
//     filter costs).
// Every case also reports the load average. Run with
// --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>
#if ORRERY_BENCH_OPENAL_EFFECTS
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "ScriptBenchRuntime.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "audio/engine/plugin/PluginDescriptions.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "audio/engine/dsp/DspChorus.h"
#include "audio/engine/dsp/DspDistortion.h"
#include "audio/engine/dsp/DspEcho.h"
#include "audio/engine/dsp/DspFilters.h"
#include "audio/engine/dsp/DspReverb.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {
namespace {

constexpr uint32_t kFrames = 1024;
constexpr int32_t kChannels = 2;
constexpr double kPi = 3.14159265358979323846;

using bench::LoadAverage;

std::map<std::string, bench::PeerFigures>& Peers() {
  static std::map<std::string, bench::PeerFigures> peers;
  return peers;
}

double NanosecondsPerBlock(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0.0;
}

std::vector<float> Input() {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(kFrames * kChannels);
  for (float& x : v) x = d(random);
  return v;
}

// A unit on a node of its own, outside any system (48 kHz, 1024-frame
// blocks, two channels): what the mixer calls, without the graph around it.
class BenchUnit {
 public:
  BenchUnit(const DspDescription* d, std::initializer_list<std::pair<int32_t, float>> settings) {
    block_ = ::operator new(d->instanceSize, std::align_val_t{16});
    std::memset(block_, 0, d->instanceSize);
    node_ = new (block_) DspNode();
    node_->description = *d;
    ok_ = d->create(node_) == kAudioOk;
    for (const auto& s : settings) ok_ = ok_ && node_->SetParameter(s.first, s.second) == kAudioOk;
  }
  ~BenchUnit() {
    if (ok_ && node_->description.release != nullptr) node_->description.release(node_);
    node_->~DspNode();
    ::operator delete(block_, std::align_val_t{16});
  }
  bool ok() const { return ok_; }
  void Read(float* in, float* out) { node_->description.read(node_, in, out, kFrames, kChannels, kChannels); }

 private:
  void* block_ = nullptr;
  DspNode* node_ = nullptr;
  bool ok_ = false;
};

// ---------------------------------------------------------------- the peers

struct Biquad {
  float b0, b1, b2, a1, a2;
  float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
};

__attribute__((noinline)) void BiquadLoop(Biquad* q, int32_t sections, const float* in, float* out) {
  for (uint32_t f = 0; f < kFrames; ++f)
    for (int32_t c = 0; c < kChannels; ++c) {
      float x = in[f * kChannels + c];
      for (int32_t s = 0; s < sections; ++s) {
        Biquad& b = q[s];
        const float y = b.b0 * x + b.b1 * b.x1[c] + b.b2 * b.x2[c] - b.a1 * b.y1[c] - b.a2 * b.y2[c];
        b.x2[c] = b.x1[c];
        b.x1[c] = x;
        b.y2[c] = b.y1[c];
        b.y1[c] = y;
        x = y;
      }
      out[f * kChannels + c] = x;
    }
}

Biquad LowPassBiquad(double f, double q) {
  const double w = 2 * kPi * f / 48000, alpha = std::sin(w) / (2 * q), cw = std::cos(w), a0 = 1 + alpha;
  return Biquad{static_cast<float>((1 - cw) / 2 / a0), static_cast<float>((1 - cw) / a0),
                static_cast<float>((1 - cw) / 2 / a0), static_cast<float>(-2 * cw / a0),
                static_cast<float>((1 - alpha) / a0)};
}

struct OnePolePeer {
  float a = 0.3f;
  float s1[2] = {}, s2[2] = {};
};
__attribute__((noinline)) void OnePoleLoop(OnePolePeer* p, const float* in, float* out) {
  for (uint32_t f = 0; f < kFrames; ++f)
    for (int32_t c = 0; c < kChannels; ++c) {
      p->s1[c] += p->a * (in[f * kChannels + c] - p->s1[c]);
      p->s2[c] += p->a * (p->s1[c] - p->s2[c]);
      out[f * kChannels + c] = p->s2[c];
    }
}

struct TwoPolePeer {
  float a = 0.1f, b = 1.5f, c = -0.6f;
  float y1[2] = {}, y2[2] = {};
};
__attribute__((noinline)) void TwoPoleLoop(TwoPolePeer* p, const float* in, float* out) {
  for (uint32_t f = 0; f < kFrames; ++f)
    for (int32_t ch = 0; ch < kChannels; ++ch) {
      const float y = p->a * in[f * kChannels + ch] + p->b * p->y1[ch] + p->c * p->y2[ch];
      p->y2[ch] = p->y1[ch];
      p->y1[ch] = y;
      out[f * kChannels + ch] = y;
    }
}

__attribute__((noinline)) void ShapeLoop(float k, const float* in, float* out) {
  for (uint32_t i = 0; i < kFrames * kChannels; ++i) out[i] = (1 + k) * in[i] / (1 + k * std::fabs(in[i]));
}

struct EchoPeer {
  std::vector<float> line = std::vector<float>(24000 * kChannels, 0.0f);
  size_t at = 0;
};
__attribute__((noinline)) void EchoLoop(EchoPeer* p, const float* in, float* out) {
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (int32_t c = 0; c < kChannels; ++c) {
      float& slot = p->line[p->at * kChannels + c];
      const float x = in[f * kChannels + c];
      out[f * kChannels + c] = x + 0.5f * slot;
      slot = x + 0.5f * slot;
    }
    if (++p->at == p->line.size() / kChannels) p->at = 0;
  }
}

struct ChorusPeer {
  std::vector<float> line = std::vector<float>(4096 * kChannels, 0.0f);
  size_t at = 0;
  double phase = 0;
};
__attribute__((noinline)) void ChorusLoop(ChorusPeer* p, const float* in, float* out) {
  const size_t length = p->line.size() / kChannels;
  for (uint32_t f = 0; f < kFrames; ++f) {
    float taps[3];
    size_t whole[3];
    for (int k = 0; k < 3; ++k) {
      taps[k] = 1000.0f + 200.0f * static_cast<float>(std::sin(2 * kPi * (p->phase + k / 3.0)));
      whole[k] = static_cast<size_t>(taps[k]);
      taps[k] -= static_cast<float>(whole[k]);
    }
    for (int32_t c = 0; c < kChannels; ++c) {
      const float x = in[f * kChannels + c];
      float sum = 0.5f * x;
      for (int k = 0; k < 3; ++k) {
        const size_t r = (p->at + length - whole[k]) % length, r2 = (r + length - 1) % length;
        sum += 0.3f * (p->line[r * kChannels + c] * (1 - taps[k]) + p->line[r2 * kChannels + c] * taps[k]);
      }
      p->line[p->at * kChannels + c] = x;
      out[f * kChannels + c] = sum;
    }
    if (++p->at == length) p->at = 0;
    p->phase += 0.8 / 48000;
  }
}

// Eight damped feedback combs in parallel and four all-passes in series, per channel.
struct CombReverbPeer {
  struct Comb {
    std::vector<float> line;
    size_t at = 0;
    float store = 0;
  };
  struct Allpass {
    std::vector<float> line;
    size_t at = 0;
  };
  Comb combs[2][8];
  Allpass passes[2][4];
  CombReverbPeer() {
    const int comb[8] = {1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116};
    const int pass[4] = {556, 441, 341, 225};
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 8; ++i) combs[c][i].line.assign(comb[i] + 23 * c, 0.0f);
      for (int i = 0; i < 4; ++i) passes[c][i].line.assign(pass[i] + 23 * c, 0.0f);
    }
  }
};
__attribute__((noinline)) void CombReverbLoop(CombReverbPeer* p, const float* in, float* out) {
  const float feedback = 0.84f, damp = 0.2f;
  for (uint32_t f = 0; f < kFrames; ++f) {
    const float x = (in[f * kChannels] + in[f * kChannels + 1]) * 0.015f;
    for (int32_t c = 0; c < kChannels; ++c) {
      float sum = 0.0f;
      for (auto& comb : p->combs[c]) {
        const float y = comb.line[comb.at];
        comb.store = y * (1 - damp) + comb.store * damp;
        comb.line[comb.at] = x + comb.store * feedback;
        if (++comb.at == comb.line.size()) comb.at = 0;
        sum += y;
      }
      for (auto& pass : p->passes[c]) {
        const float held = pass.line[pass.at];
        pass.line[pass.at] = sum + held * 0.5f;
        sum = held - sum;
        if (++pass.at == pass.line.size()) pass.at = 0;
      }
      out[f * kChannels + c] = in[f * kChannels + c] + sum * 0.3f;
    }
  }
}

// ---------------------------------------------------------------- the cases

void Report(benchmark::State& state, const char* name, double ns, bool peer) {
  state.counters["ns_per_block"] = ns;
  if (peer) {
    Peers()[name].Add(ns, state.iterations());
  } else {
    state.counters["x_reference"] = Peers()[name].RatioOf(ns);
    const auto efx = Peers().find(std::string("efx ") + name);
    if (efx != Peers().end()) state.counters["x_efx"] = efx->second.RatioOf(ns);
  }
  state.counters["load_average"] = LoadAverage();
}

template <class Body>
void Loop(benchmark::State& state, const char* name, bool peer, Body body) {
  std::vector<float> in = Input();
  std::vector<float> out(in.size());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body(in.data(), out.data());
    benchmark::ClobberMemory();
  }
  const double ns = NanosecondsPerBlock(state, start);
  benchmark::DoNotOptimize(out[0]);
  Report(state, name, ns, peer);
}

void BM_ReferenceHighPass(benchmark::State& state) {
  Biquad q = LowPassBiquad(1000, 1);
  Loop(state, "HighPass", true, [&](float* in, float* out) { BiquadLoop(&q, 1, in, out); });
}
void BM_UnitHighPass(benchmark::State& state) {
  BenchUnit unit(GetHighPassDescription(), {{0, 1000.0f}, {1, 1.0f}});
  if (!unit.ok()) return state.SkipWithError("unit not created");
  Loop(state, "HighPass", false, [&](float* in, float* out) { unit.Read(in, out); });
}
void BM_ReferenceLowPass24(benchmark::State& state) {
  Biquad q[2] = {LowPassBiquad(2000, 0.54), LowPassBiquad(2000, 1.31)};
  Loop(state, "LowPass24", true, [&](float* in, float* out) { BiquadLoop(q, 2, in, out); });
}
void BM_UnitLowPass24(benchmark::State& state) {
  BenchUnit unit(GetLowPass24Description(), {{0, 2000.0f}, {1, 1.0f}});
  if (!unit.ok()) return state.SkipWithError("unit not created");
  Loop(state, "LowPass24", false, [&](float* in, float* out) { unit.Read(in, out); });
}
void BM_ReferenceOnePole(benchmark::State& state) {
  OnePolePeer p;
  Loop(state, "OnePole", true, [&](float* in, float* out) { OnePoleLoop(&p, in, out); });
}
void BM_UnitOnePole(benchmark::State& state) {
  BenchUnit unit(GetOnePoleLowPassDescription(), {{0, 3000.0f}});
  if (!unit.ok()) return state.SkipWithError("unit not created");
  Loop(state, "OnePole", false, [&](float* in, float* out) { unit.Read(in, out); });
}
void BM_ReferenceTwoPole(benchmark::State& state) {
  TwoPolePeer p;
  Loop(state, "TwoPole", true, [&](float* in, float* out) { TwoPoleLoop(&p, in, out); });
}
void BM_UnitTwoPole(benchmark::State& state) {
  BenchUnit unit(GetTwoPoleLowPassDescription(), {{0, 3000.0f}, {1, 6.0f}});
  if (!unit.ok()) return state.SkipWithError("unit not created");
  Loop(state, "TwoPole", false, [&](float* in, float* out) { unit.Read(in, out); });
}
void BM_ReferenceDistortion(benchmark::State& state) {
  Loop(state, "Distortion", true, [&](float* in, float* out) { ShapeLoop(2.0f, in, out); });
}
void BM_UnitDistortion(benchmark::State& state) {
  BenchUnit unit(GetDistortionDescription(), {{0, 0.5f}});
  if (!unit.ok()) return state.SkipWithError("unit not created");
  Loop(state, "Distortion", false, [&](float* in, float* out) { unit.Read(in, out); });
}
void BM_ReferenceEcho(benchmark::State& state) {
  EchoPeer p;
  Loop(state, "Echo", true, [&](float* in, float* out) { EchoLoop(&p, in, out); });
}
void BM_UnitEcho(benchmark::State& state) {
  BenchUnit unit(GetEchoDescription(), {{0, 500.0f}, {1, 0.5f}});
  if (!unit.ok()) return state.SkipWithError("unit not created");
  Loop(state, "Echo", false, [&](float* in, float* out) { unit.Read(in, out); });
}
void BM_ReferenceChorus(benchmark::State& state) {
  ChorusPeer p;
  Loop(state, "Chorus", true, [&](float* in, float* out) { ChorusLoop(&p, in, out); });
}
void BM_UnitChorus(benchmark::State& state) {
  BenchUnit unit(GetChorusDescription(), {});
  if (!unit.ok()) return state.SkipWithError("unit not created");
  Loop(state, "Chorus", false, [&](float* in, float* out) { unit.Read(in, out); });
}
void BM_ReferenceReverb(benchmark::State& state) {
  auto p = std::make_unique<CombReverbPeer>();
  Loop(state, "Reverb", true, [&](float* in, float* out) { CombReverbLoop(p.get(), in, out); });
}
void BM_UnitReverb(benchmark::State& state) {
  BenchUnit unit(GetReverbDescription(), {});
  if (!unit.ok()) return state.SkipWithError("unit not created");
  Loop(state, "Reverb", false, [&](float* in, float* out) { unit.Read(in, out); });
}

#if ORRERY_BENCH_OPENAL_EFFECTS
// ---------------------------------------------------------------- OpenAL Soft's effects

// One loopback device of OpenAL Soft rendering a looping mono noise source
// at the listener, with a send through an effect slot or with no slot.
class EfxDevice {
 public:
  using Configure = void (*)(LPALEFFECTI, LPALEFFECTF, ALuint effect);
  EfxDevice(ALint effectType, Configure configure, bool send) {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    render_ = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (open == nullptr || render_ == nullptr) return;
    device_ = open(nullptr);
    if (device_ == nullptr || alcIsExtensionPresent(device_, "ALC_EXT_EFX") == ALC_FALSE) return;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, 48000, ALC_MAX_AUXILIARY_SENDS, 1, 0};
    context_ = alcCreateContext(device_, attributes);
    if (context_ == nullptr || alcMakeContextCurrent(context_) == ALC_FALSE) return;
    auto genEffects = reinterpret_cast<LPALGENEFFECTS>(alGetProcAddress("alGenEffects"));
    auto effecti = reinterpret_cast<LPALEFFECTI>(alGetProcAddress("alEffecti"));
    auto effectf = reinterpret_cast<LPALEFFECTF>(alGetProcAddress("alEffectf"));
    auto genSlots = reinterpret_cast<LPALGENAUXILIARYEFFECTSLOTS>(alGetProcAddress("alGenAuxiliaryEffectSlots"));
    auto sloti = reinterpret_cast<LPALAUXILIARYEFFECTSLOTI>(alGetProcAddress("alAuxiliaryEffectSloti"));
    deleteEffects_ = reinterpret_cast<LPALDELETEEFFECTS>(alGetProcAddress("alDeleteEffects"));
    deleteSlots_ = reinterpret_cast<LPALDELETEAUXILIARYEFFECTSLOTS>(alGetProcAddress("alDeleteAuxiliaryEffectSlots"));
    if (genEffects == nullptr || effecti == nullptr || effectf == nullptr || genSlots == nullptr || sloti == nullptr ||
        deleteEffects_ == nullptr || deleteSlots_ == nullptr)
      return;
    std::mt19937 random(9);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<int16_t> noise(48000);
    for (int16_t& v : noise) v = static_cast<int16_t>(d(random) * 32767.0f);
    alGenBuffers(1, &buffer_);
    alBufferData(buffer_, AL_FORMAT_MONO16, noise.data(), static_cast<ALsizei>(noise.size() * 2), 48000);
    alGenSources(1, &source_);
    alSourcei(source_, AL_BUFFER, static_cast<ALint>(buffer_));
    alSourcei(source_, AL_LOOPING, AL_TRUE);
    alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
    // The device without the effect has no slot at all: a slot holding an
    // effect is processed whether or not a source sends to it.
    if (send) {
      genEffects(1, &effect_);
      effecti(effect_, AL_EFFECT_TYPE, effectType);
      if (configure != nullptr) configure(effecti, effectf, effect_);
      genSlots(1, &slot_);
      sloti(slot_, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect_));
      alSource3i(source_, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot_), 0, AL_FILTER_NULL);
    }
    alSourcePlay(source_);
    ok_ = alGetError() == AL_NO_ERROR;
  }
  ~EfxDevice() {
    if (context_ != nullptr) {
      alcMakeContextCurrent(context_);
      if (source_ != 0) {
        alSourceStop(source_);
        alDeleteSources(1, &source_);
      }
      if (slot_ != 0 && deleteSlots_ != nullptr) deleteSlots_(1, &slot_);
      if (effect_ != 0 && deleteEffects_ != nullptr) deleteEffects_(1, &effect_);
      if (buffer_ != 0) alDeleteBuffers(1, &buffer_);
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context_);
    }
    if (device_ != nullptr) alcCloseDevice(device_);
  }
  EfxDevice(const EfxDevice&) = delete;
  EfxDevice& operator=(const EfxDevice&) = delete;
  bool ok() const { return ok_; }
  // One block; the rendering context must be this device's.
  void Render(float* out) {
    alcMakeContextCurrent(context_);
    render_(device_, out, static_cast<ALCsizei>(kFrames));
  }

 private:
  ALCdevice* device_ = nullptr;
  ALCcontext* context_ = nullptr;
  LPALCRENDERSAMPLESSOFT render_ = nullptr;
  LPALDELETEEFFECTS deleteEffects_ = nullptr;
  LPALDELETEAUXILIARYEFFECTSLOTS deleteSlots_ = nullptr;
  ALuint buffer_ = 0, source_ = 0, effect_ = 0, slot_ = 0;
  bool ok_ = false;
};

void BM_Efx(benchmark::State& state, const char* name, ALint effectType, EfxDevice::Configure configure) {
  EfxDevice wet(effectType, configure, true);
  EfxDevice dry(effectType, configure, false);
  if (!wet.ok() || !dry.ok()) return state.SkipWithError("OpenAL Soft's loopback device or its effects are missing");
  std::vector<float> out(kFrames * kChannels);
  double wetNs = 0.0, dryNs = 0.0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    wet.Render(out.data());
    auto t1 = std::chrono::steady_clock::now();
    dry.Render(out.data());
    auto t2 = std::chrono::steady_clock::now();
    wetNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    dryNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    benchmark::DoNotOptimize(out[0]);
  }
  alcMakeContextCurrent(nullptr);
  if (state.iterations() == 0) return;
  const double n = static_cast<double>(state.iterations());
  const double effect = (wetNs - dryNs) / n;
  state.counters["ns_per_block"] = effect;
  state.counters["ns_with_effect"] = wetNs / n;
  state.counters["ns_without"] = dryNs / n;
  state.counters["load_average"] = LoadAverage();
  Peers()[std::string("efx ") + name].Add(effect, state.iterations());
}

// The echo as close to the unit's settings as EFX allows (its delay stops at
// 0.207 s; the unit's is 500 ms), feedback 0.5.
void EchoSettings(LPALEFFECTI, LPALEFFECTF effectf, ALuint effect) {
  effectf(effect, AL_ECHO_DELAY, 0.207f);
  effectf(effect, AL_ECHO_LRDELAY, 0.0f);
  effectf(effect, AL_ECHO_FEEDBACK, 0.5f);
}
// The unit's level 0.5 as the edge.
void DistortionSettings(LPALEFFECTI, LPALEFFECTF effectf, ALuint effect) {
  effectf(effect, AL_DISTORTION_EDGE, 0.5f);
}

void BM_EfxReverb(benchmark::State& state) { BM_Efx(state, "Reverb", AL_EFFECT_EAXREVERB, nullptr); }
void BM_EfxEcho(benchmark::State& state) { BM_Efx(state, "Echo", AL_EFFECT_ECHO, &EchoSettings); }
void BM_EfxChorus(benchmark::State& state) { BM_Efx(state, "Chorus", AL_EFFECT_CHORUS, nullptr); }
void BM_EfxDistortion(benchmark::State& state) {
  BM_Efx(state, "Distortion", AL_EFFECT_DISTORTION, &DistortionSettings);
}
#endif

// Each peer before its unit, so that the ratio has its median.
// ------------------------------------------------------- the script filter

constexpr int32_t kFilterBlocks = 200;  // blocks per timed run

AudioResult NativeGainRead(DspNode*, float* in, float* out, uint32_t length, int32_t inChannels, int32_t outChannels) {
  if (in == nullptr || out == nullptr || inChannels != outChannels) return kAudioOk;
  const size_t count = static_cast<size_t>(length) * static_cast<size_t>(outChannels);
  for (size_t i = 0; i < count; ++i) out[i] = in[i] * 0.5f;
  return kAudioOk;
}

// The sound manager, the native gain unit and the script behaviour's unit,
// made once.
struct FilterUnits {
  DspNode* native = nullptr;
  DspNode* script = nullptr;

  FilterUnits() {
    ScriptManager& scripts = bench::StartBenchScripts();
    SetRuntimePlaying(true);
    SoundOutputChoice choice;
    choice.outputType = kOutputTypeSilent;
    SoundSystemManager::SetOutputChoice(choice);
    auto* sound = ProduceObjectOfClass<SoundSystemManager>();
    SetManagerByIndex(kManagerSlotSoundSystem, sound);
    sound->AfterLoad(0);
    if (sound->GetSystem() == nullptr) Fail("the sound manager did not start");
    AudioDspPublicDescription gain;
    std::strncpy(gain.name, "bench gain", kDspNameBytes - 1);
    gain.read = &NativeGainRead;
    if (AudioSystemCreateDsp(sound->GetSystem(), &gain, &native) != kAudioOk || native == nullptr)
      Fail("the native gain unit was not made");
    auto* asset = ProduceObjectOfClass<ScriptAsset>();
    asset->SetNames("BenchGainFilter", bench::kBenchNamespace, "BenchScripts.dll");
    scripts.AddScriptAsset(asset);
    asset->AfterLoad(kAfterLoadCreatedAtRuntime);
    EntityObject* entity = CreateNamedEntity("Filtered");
    auto* behaviour = static_cast<ScriptBehaviourComponent*>(
        AddComponentOfClass(*entity, ScriptBehaviourComponent::kClassId, asset, nullptr));
    if (behaviour == nullptr) Fail("the script filter's behaviour was not added");
    script = static_cast<DspNode*>(behaviour->GetAudioFilterUnit());
    if (script == nullptr) Fail("the script filter has no unit");
  }

  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "audio_effects: %s\n", what);
    std::exit(1);
  }
};

FilterUnits& Filters() {
  static FilterUnits units;
  return units;
}

// kFilterBlocks reads of the unit on a new thread; the nanoseconds per
// block, or -1 when a block did not come out halved.
double ReadOnOwnThread(DspNode* unit) {
  double ns = -1.0;
  std::thread reader([unit, &ns] {
    const std::vector<float> in = Input();
    std::vector<float> out(in.size());
    const auto start = std::chrono::steady_clock::now();
    for (int32_t b = 0; b < kFilterBlocks; ++b)
      unit->description.read(unit, const_cast<float*>(in.data()), out.data(), kFrames, kChannels, kChannels);
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    for (size_t i = 0; i < in.size(); ++i)
      if (out[i] != in[i] * 0.5f) return;
    ns = elapsed / kFilterBlocks;
  });
  reader.join();
  return ns;
}

void FilterLoop(benchmark::State& state, DspNode* unit, bool peer) {
  ReadOnOwnThread(unit);  // compiles the script and everything it calls
  double total = 0.0;
  for (auto _ : state) {
    const double ns = ReadOnOwnThread(unit);
    if (ns < 0.0) {
      state.SkipWithError("the filter did not halve the block");
      return;
    }
    total += ns;
    state.SetIterationTime(ns * kFilterBlocks * 1e-9);
  }
  const double ns = state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0.0;
  state.counters["ns_per_block"] = ns;
  if (peer)
    Peers()["Gain"].Add(ns, state.iterations());
  else
    state.counters["x_native"] = Peers()["Gain"].RatioOf(ns);
  state.counters["load_average"] = LoadAverage();
}

void BM_NativeGain(benchmark::State& state) { FilterLoop(state, Filters().native, true); }
void BM_ScriptGain(benchmark::State& state) { FilterLoop(state, Filters().script, false); }

BENCHMARK(BM_ReferenceHighPass);
BENCHMARK(BM_UnitHighPass);
BENCHMARK(BM_ReferenceLowPass24);
BENCHMARK(BM_UnitLowPass24);
BENCHMARK(BM_ReferenceOnePole);
BENCHMARK(BM_UnitOnePole);
BENCHMARK(BM_ReferenceTwoPole);
BENCHMARK(BM_UnitTwoPole);
BENCHMARK(BM_ReferenceDistortion);
#if ORRERY_BENCH_OPENAL_EFFECTS
BENCHMARK(BM_EfxDistortion);
#endif
BENCHMARK(BM_UnitDistortion);
BENCHMARK(BM_ReferenceEcho);
#if ORRERY_BENCH_OPENAL_EFFECTS
BENCHMARK(BM_EfxEcho);
#endif
BENCHMARK(BM_UnitEcho);
BENCHMARK(BM_ReferenceChorus);
#if ORRERY_BENCH_OPENAL_EFFECTS
BENCHMARK(BM_EfxChorus);
#endif
BENCHMARK(BM_UnitChorus);
BENCHMARK(BM_ReferenceReverb);
#if ORRERY_BENCH_OPENAL_EFFECTS
BENCHMARK(BM_EfxReverb);
#endif
BENCHMARK(BM_UnitReverb);
BENCHMARK(BM_NativeGain)->UseManualTime()->Iterations(20);
BENCHMARK(BM_ScriptGain)->UseManualTime()->Iterations(20);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
