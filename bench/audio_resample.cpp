// The software voices' resampling kernels against libsamplerate on the same
// 10-second signal (a 1 kHz sine at 48 kHz, mono float, converted to
// 44.1 kHz: 1.0884 source frames per output frame).
//   - Peer/linear, Peer/sinc_fastest: libsamplerate's SRC_LINEAR and
//     SRC_SINC_FASTEST over the whole signal in one call.
//   - Voice/<kernel>: a voice of the engine rendering the same output
//     frames with its nearest, linear, cubic or windowed kernel;
//     x_linear is the ratio to SRC_LINEAR's median (goal for linear: at
//     most 1.0).
// Every case reports ns_per_frame (per output frame) and ser_db, the
// signal-to-error ratio against the ideal resampled sine, after the
// output's constant delay (if any) is fitted to 1/32 frame. Run with
// --benchmark_repetitions=5 (or more); the load average is reported too.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "PeerMedian.h"
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/mix/SampleFormat.h"

namespace orrery {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInputRate = 48000.0;
constexpr double kOutputRate = 44100.0;
constexpr double kTone = 1000.0;
constexpr size_t kInputFrames = 480000;
constexpr size_t kOutputFrames = static_cast<size_t>(kInputFrames * kOutputRate / kInputRate) - 64;

const std::vector<float>& Signal() {
  static const std::vector<float> signal = [] {
    std::vector<float> s(kInputFrames);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(std::sin(2.0 * kPi * kTone * i / kInputRate));
    return s;
  }();
  return signal;
}

using bench::LoadAverage;

// Against the ideal output, skipping both ends (filters settle there),
// with the output's delay (a constant fraction of a frame for some
// converters) fitted first over a part of the signal.
double SignalToErrorAt(const std::vector<float>& out, double framesPerOutput, double delay, size_t last) {
  double signal = 0.0;
  double error = 0.0;
  for (size_t n = 256; n + 256 < last; ++n) {
    const double t = static_cast<double>(n) * framesPerOutput - delay;
    const double ideal = std::sin(2.0 * kPi * kTone * t / kInputRate);
    signal += ideal * ideal;
    error += (out[n] - ideal) * (out[n] - ideal);
  }
  return error > 0.0 ? 10.0 * std::log10(signal / error) : 200.0;
}

double SignalToError(const std::vector<float>& out, double framesPerOutput) {
  double best = -1e9;
  double bestDelay = 0.0;
  const size_t part = std::min<size_t>(out.size(), 20000);
  for (int k = -96; k <= 96; ++k) {
    const double delay = k / 32.0;
    const double ser = SignalToErrorAt(out, framesPerOutput, delay, part);
    if (ser > best) {
      best = ser;
      bestDelay = delay;
    }
  }
  return SignalToErrorAt(out, framesPerOutput, bestDelay, out.size());
}

bench::PeerFigures& LinearPeer() {
  static bench::PeerFigures figures;
  return figures;
}

void Peer(benchmark::State& state, int converter) {
  const std::vector<float>& in = Signal();
  std::vector<float> out(kInputFrames);
  long generated = 0;
  for (auto _ : state) {
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = kOutputRate / kInputRate;
    data.end_of_input = 1;
    if (src_simple(&data, converter, 1) != 0) {
      state.SkipWithError("libsamplerate refused the conversion");
      return;
    }
    generated = data.output_frames_gen;
    benchmark::DoNotOptimize(out[100]);
  }
  out.resize(static_cast<size_t>(std::min<long>(generated, static_cast<long>(kOutputFrames))));
  state.counters["ser_db"] = SignalToError(out, kInputRate / kOutputRate);
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kOutputFrames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["load"] = LoadAverage();
}

void PeerLinear(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  Peer(state, SRC_LINEAR);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) LinearPeer().Add(seconds / static_cast<double>(state.iterations()), state.iterations());
}

void PeerSincFastest(benchmark::State& state) { Peer(state, SRC_SINC_FASTEST); }

void Voice(benchmark::State& state) {
  const int32_t kernel = static_cast<int32_t>(state.range(0));
  const std::vector<float>& in = Signal();
  std::vector<float> out(kOutputFrames);
  const uint64_t step = SoftwareVoice::StepFor(static_cast<float>(kInputRate), static_cast<float>(kOutputRate));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    SoftwareVoice v;
    v.source.data = reinterpret_cast<const uint8_t*>(in.data());
    v.source.format = kSampleFormatFloat;
    v.source.channels = 1;
    v.source.length = static_cast<uint32_t>(in.size());
    v.resampler = kernel;
    v.step = step;
    v.outputChannels = 1;
    v.gains[0] = 1.0f;
    v.playing = true;
    std::fill(out.begin(), out.end(), 0.0f);
    for (size_t done = 0; done < out.size(); done += 1024) {
      v.Render(out.data() + done, static_cast<uint32_t>(std::min<size_t>(1024, out.size() - done)), 1, 0);
    }
    benchmark::DoNotOptimize(out[100]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["ser_db"] = SignalToError(out, static_cast<double>(step) / 4294967296.0);
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kOutputFrames),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (state.iterations() > 0) {
    state.counters["x_linear"] = LinearPeer().RatioOf(seconds / static_cast<double>(state.iterations()));
  }
  state.counters["load"] = LoadAverage();
}

BENCHMARK(PeerLinear)->Name("Peer/linear")->Unit(benchmark::kMillisecond);
BENCHMARK(PeerSincFastest)->Name("Peer/sinc_fastest")->Unit(benchmark::kMillisecond);
BENCHMARK(Voice)->Name("Voice/nearest")->Arg(kResampleNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(Voice)->Name("Voice/linear")->Arg(kResampleLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(Voice)->Name("Voice/cubic")->Arg(kResampleCubic)->Unit(benchmark::kMillisecond);
BENCHMARK(Voice)->Name("Voice/windowed")->Arg(kResampleWindowed)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
