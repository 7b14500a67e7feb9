// The connection mixer per channel shape against the plain loop it must
// agree with, both over 1024-frame blocks in this binary (same flags).
//   - Reference/<shape>: the peer, out[r] += sum over c of m[r][c] x in[c]
//     frame by frame with the counts known only at run time.
//   - Mix/<shape>: DspConnection::Mix through a settled matrix (no ramp);
//     x_reference is the ratio to the peer's median (goal: at most 1.0 for
//     the shapes with dedicated loops, 1.2 otherwise).
// Every case also reports the load average, so that figures from a busy
// machine can be told apart. Run with --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "audio/engine/mix/DspConnection.h"

namespace orrery {
namespace {

constexpr int32_t kFrames = 1024;

struct Shape {
  const char* name;
  int32_t outputs;
  int32_t inputs;
  bool diagonal;  // levels only where output = input (the identity for square shapes)
};

const Shape kShapes[] = {
    {"2<-1", 2, 1, false},          {"2<-2_cross", 2, 2, false},     {"2<-2_diagonal", 2, 2, true},
    {"6<-1", 6, 1, false},          {"8<-1", 8, 1, false},           {"6<-2_full", 6, 2, false},
    {"6<-2_two_gains", 6, 2, true}, {"8<-2_full", 8, 2, false},      {"8<-2_two_gains", 8, 2, true},
    {"6<-6_identity", 6, 6, true},  {"6<-6_full", 6, 6, false},      {"8<-8_identity", 8, 8, true},
    {"8<-8_full", 8, 8, false},     {"3<-5_other", 3, 5, false},
};

double LoadAverage() {
  double load[1] = {0.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// A settled connection for the shape, with its storage.
struct Fixture {
  std::vector<float> storage = std::vector<float>(3 * kMaxConnectionChannels * kMaxConnectionChannels);
  DspConnection connection;
  std::vector<float> in;
  std::vector<float> out;
  float matrix[kMaxConnectionChannels][kMaxConnectionChannels] = {};

  explicit Fixture(const Shape& s) {
    float* cursor = storage.data();
    connection.AssignRows(&cursor, s.outputs, s.inputs);
    connection.Reset();
    const int32_t columns = connection.GetColumns();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(0.1f, 0.5f);
    std::vector<float> levels(static_cast<size_t>(s.outputs) * columns, 0.0f);
    for (int32_t r = 0; r < s.outputs; ++r)
      for (int32_t c = 0; c < columns; ++c)
        if (!s.diagonal || r == c)
          levels[r * columns + c] = (s.diagonal && s.outputs == s.inputs) ? 1.0f : level(random);
    connection.SetLevels(levels.data(), columns);
    connection.FinishRamp();
    for (int32_t r = 0; r < s.outputs; ++r)
      for (int32_t c = 0; c < columns; ++c) matrix[r][c] = connection.GetCurrent(r, c);
    in.resize(static_cast<size_t>(s.inputs) * kFrames);
    for (float& v : in) v = level(random) - 0.3f;
    out.assign(static_cast<size_t>(s.outputs) * kFrames, 0.0f);
  }
};

__attribute__((noinline)) void ReferenceMix(float* out, const float* in, int32_t o, int32_t i, int32_t frames,
                                            const float (*m)[kMaxConnectionChannels]) {
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t r = 0; r < o; ++r) {
      float sum = 0.0f;
      for (int32_t c = 0; c < i; ++c) sum += m[r][c] * in[c];
      out[r] += sum;
    }
    out += o;
    in += i;
  }
}

std::map<std::string, bench::PeerFigures>& Peers() {
  static std::map<std::string, bench::PeerFigures> peers;
  return peers;
}

double NanosecondsPerBlock(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ns / static_cast<double>(state.iterations()) : 0.0;
}

void BM_Reference(benchmark::State& state, Shape s) {
  Fixture fx(s);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ReferenceMix(fx.out.data(), fx.in.data(), s.outputs, s.inputs, kFrames, fx.matrix);
    benchmark::ClobberMemory();
  }
  const double ns = NanosecondsPerBlock(state, start);
  Peers()[s.name].Add(ns, state.iterations());
  benchmark::DoNotOptimize(fx.out[0]);
  state.counters["ns_per_block"] = ns;
  state.counters["load_average"] = LoadAverage();
}

void BM_Mix(benchmark::State& state, Shape s) {
  Fixture fx(s);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    fx.connection.Mix(fx.out.data(), fx.in.data(), s.outputs, s.inputs, kFrames);
    benchmark::ClobberMemory();
  }
  const double ns = NanosecondsPerBlock(state, start);
  benchmark::DoNotOptimize(fx.out[0]);
  state.counters["ns_per_block"] = ns;
  state.counters["x_reference"] = Peers()[s.name].RatioOf(ns);
  state.counters["load_average"] = LoadAverage();
}

// Each shape's peer runs (with all its repetitions) just before ours.
const bool kRegistered = [] {
  for (const Shape& s : kShapes) {
    benchmark::RegisterBenchmark((std::string("Reference/") + s.name).c_str(), BM_Reference, s)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("Mix/") + s.name).c_str(), BM_Mix, s)->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
