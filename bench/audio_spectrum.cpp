// The engine's spectrum analysis against KISS FFT, on one channel of a
// stereo 16384-frame history ring, for 2 x 1024, 2 x 4096 and 2 x 8192
// frames with the Hann window:
//   - Peer/KissFft/<frames>: the frames gathered from the ring, multiplied
//     by a window table made once, KISS FFT's real-input transform and the
//     same magnitude step (scale, clamp to 1) for every band.
//   - Ours/Analyse/<frames>: SpectrumAnalyser::Analyse, which windows from
//     its sine table and runs its complex radix-2 transform; x_peer is the
//     ratio to the peer's median (goal: at most 2).
// Every case also reports the load average. Run with
// --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>
#include <kiss_fftr.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "PeerMedian.h"
#include "audio/engine/diag/SpectrumAnalyser.h"

namespace orrery {
namespace {

constexpr uint32_t kRingFrames = 16384;
constexpr int32_t kChannels = 2;
constexpr double kPi = 3.14159265358979323846;

using bench::LoadAverage;

std::map<int64_t, bench::PeerFigures>& Peers() {
  static std::map<int64_t, bench::PeerFigures> peers;
  return peers;
}

const std::vector<float>& Ring() {
  static const std::vector<float> ring = [] {
    std::vector<float> r(static_cast<size_t>(kRingFrames) * kChannels);
    for (uint32_t f = 0; f < kRingFrames; ++f) {
      r[f * 2] = static_cast<float>(0.5 * std::sin(2 * kPi * 0.013 * f) + 0.2 * std::sin(2 * kPi * 0.21 * f));
      r[f * 2 + 1] = static_cast<float>(0.7 * std::sin(2 * kPi * 0.05 * f));
    }
    return r;
  }();
  return ring;
}

double NanosecondsPerAnalysis(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0.0;
}

void PeerKissFft(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<float>& ring = Ring();
  kiss_fftr_cfg config = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  std::vector<float> window(n);
  for (uint32_t i = 0; i < n; ++i) window[i] = static_cast<float>((0.5 - 0.5 * std::cos(2 * kPi * i / n)) / n);
  std::vector<kiss_fft_scalar> in(n);
  std::vector<kiss_fft_cpx> out(n / 2 + 1);
  std::vector<float> values(n / 2);
  const uint32_t start = kRingFrames - n / 3;  // across the ring's wrap, as ours reads
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint32_t k = start;
    for (uint32_t i = 0; i < n; ++i) {
      in[i] = ring[static_cast<size_t>(k) * kChannels + 1] * window[i];
      if (++k == kRingFrames) k = 0;
    }
    kiss_fftr(config, in.data(), out.data());
    for (uint32_t r = 0; r < n / 2; ++r) {
      const float m = std::sqrt(out[r].r * out[r].r + out[r].i * out[r].i) * kSpectrumMagnitudeScale;
      values[r] = m > 1.0f ? 1.0f : m;
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  Peers()[n].Add(NanosecondsPerAnalysis(state, began), static_cast<int64_t>(state.iterations()));
  kiss_fftr_free(config);
  state.counters["load"] = LoadAverage();
}

void OursAnalyse(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const std::vector<float>& ring = Ring();
  auto analyser = std::make_unique<SpectrumAnalyser>();
  std::vector<float> values(n / 2);
  const uint32_t start = kRingFrames - n / 3;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (analyser->Analyse(ring.data(), start, kRingFrames, values.data(), n, 1, kChannels, kSpectrumWindowHann) !=
        kAudioOk) {
      state.SkipWithError("analysis refused");
      break;
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_peer"] = Peers()[n].RatioOf(NanosecondsPerAnalysis(state, began));
  state.counters["load"] = LoadAverage();
}

BENCHMARK(PeerKissFft)->Name("Peer/KissFft")->Arg(2048)->Arg(8192)->Arg(16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursAnalyse)->Name("Ours/Analyse")->Arg(2048)->Arg(8192)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
