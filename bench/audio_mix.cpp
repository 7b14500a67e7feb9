// The connection mixer per channel shape against the plain loop it must
// agree with, both over 1024-frame blocks in this binary (same flags).
//   - Reference/<shape>: the peer, out[r] += sum over c of m[r][c] x in[c]
//     frame by frame, with the channel counts fixed at compile time (every
//     shape here has a loop of its own in the mixer, so the compiler sees
//     fixed counts on both sides). Shapes the mixer handles with its general
//     loop are not timed: that loop is this same plain loop.
//   - Mix/<shape>: DspConnection::Mix through a settled matrix (no ramp);
//     x_reference is the ratio to the peer's median (goal: at most 1.0 for
//     the shapes with dedicated loops, 1.2 otherwise).
// The graph half: 64 generator units under the head unit, one tick a block.
//   - GraphReference: the peer, the same 64 units' reads into one block each
//     plus a plain loop accumulating them into the output.
//   - Graph: the head unit's pull (inputs read, mixed through their
//     connections); ns_per_node_block is the cost of one unit's block and
//     x_reference the ratio to the peer's median (goal: at most 1.3).
// Every case also reports the load average, so that figures from a busy
// machine can be told apart. Run with --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <memory>

#include "PeerMedian.h"
#include "audio/engine/mix/ConnectionPool.h"
#include "audio/engine/mix/DspConnection.h"
#include "audio/engine/mix/DspGraph.h"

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
    {"8<-8_full", 8, 8, false},
};

using bench::LoadAverage;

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

template <int32_t O, int32_t I>
__attribute__((noinline)) void ReferenceMixFixed(float* out, const float* in, int32_t frames,
                                                 const float (*m)[kMaxConnectionChannels]) {
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t r = 0; r < O; ++r) {
      float sum = 0.0f;
      for (int32_t c = 0; c < I; ++c) sum += m[r][c] * in[c];
      out[r] += sum;
    }
    out += O;
    in += I;
  }
}

// The peer for a shape: the fixed-count loop where there is one, else the
// run-time one.
void ReferenceFor(float* out, const float* in, int32_t o, int32_t i, int32_t frames,
                  const float (*m)[kMaxConnectionChannels]) {
  if (o == 2 && i == 1) return ReferenceMixFixed<2, 1>(out, in, frames, m);
  if (o == 2 && i == 2) return ReferenceMixFixed<2, 2>(out, in, frames, m);
  if (o == 6 && i == 1) return ReferenceMixFixed<6, 1>(out, in, frames, m);
  if (o == 8 && i == 1) return ReferenceMixFixed<8, 1>(out, in, frames, m);
  if (o == 6 && i == 2) return ReferenceMixFixed<6, 2>(out, in, frames, m);
  if (o == 8 && i == 2) return ReferenceMixFixed<8, 2>(out, in, frames, m);
  if (o == 6 && i == 6) return ReferenceMixFixed<6, 6>(out, in, frames, m);
  if (o == 8 && i == 8) return ReferenceMixFixed<8, 8>(out, in, frames, m);
  ReferenceMix(out, in, o, i, frames, m);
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
    ReferenceFor(fx.out.data(), fx.in.data(), s.outputs, s.inputs, kFrames, fx.matrix);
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

// ---------------------------------------------------------------- the graph

constexpr int32_t kGenerators = 64;
constexpr int32_t kGeneratorChannels = 2;
constexpr uint32_t kTableFrames = 4096;  // a power of two

// A generator: a stereo wave table played from its own phase.
struct Generator {
  std::vector<float> table = std::vector<float>(kTableFrames * kGeneratorChannels);
  uint32_t phase = 0;
};

AudioResult GeneratorRead(DspNode* node, float*, float* out, uint32_t length, int32_t, int32_t channels) {
  Generator* g = static_cast<Generator*>(node->description.userData);
  const float* table = g->table.data();
  for (uint32_t f = 0; f < length; ++f) {
    const uint32_t at = ((g->phase + f) & (kTableFrames - 1)) * static_cast<uint32_t>(channels);
    for (int32_t c = 0; c < channels; ++c) out[f * static_cast<uint32_t>(channels) + static_cast<uint32_t>(c)] = table[at + static_cast<uint32_t>(c)];
  }
  g->phase += length;
  return kAudioOk;
}

AudioSystem* FakeSystem() {
  alignas(16) static unsigned char bytes[16];
  return reinterpret_cast<AudioSystem*>(bytes);
}

struct GraphFixture {
  AudioLock mixerLock, requestLock, connectionLock;
  ConnectionPool pool;
  DspGraph graph;
  DspNode head;
  std::vector<std::unique_ptr<DspNode>> nodes;
  std::vector<Generator> generators = std::vector<Generator>(kGenerators);
  bool ready = false;

  GraphFixture() {
    if (pool.Init(FakeSystem(), &connectionLock, 2 * kGenerators + 1, 2, 2) != kAudioOk) return;
    if (graph.Init(&pool, &mixerLock, &requestLock, 2, 2, kFrames) != kAudioOk) return;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    head.nodeClass = kDspNodeHead;
    head.description.nodeClass = kDspNodeHead;
    head.description.channels = 2;
    head.flags |= kDspNodeActive;
    graph.Adopt(&head);
    if (head.SetDepth(0) != kAudioOk) return;
    for (int32_t i = 0; i < kGenerators; ++i) {
      for (float& v : generators[static_cast<size_t>(i)].table) v = level(random);
      nodes.push_back(std::make_unique<DspNode>());
      DspNode* node = nodes.back().get();
      node->description.channels = kGeneratorChannels;
      node->description.read = &GeneratorRead;
      node->description.userData = &generators[static_cast<size_t>(i)];
      node->flags |= kDspNodeActive;
      graph.Adopt(node);
      if (head.Connect(node, false, nullptr, nullptr, true) != kAudioOk) return;
    }
    ready = true;
  }
  ~GraphFixture() { head.DisconnectAll(true, true, true); }
};

void BM_GraphReference(benchmark::State& state) {
  GraphFixture fx;
  std::vector<float> block(kFrames * kGeneratorChannels);
  std::vector<float> sum(kFrames * kGeneratorChannels);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (const std::unique_ptr<DspNode>& node : fx.nodes) {
      GeneratorRead(node.get(), nullptr, block.data(), kFrames, kGeneratorChannels, kGeneratorChannels);
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += block[i];
    }
    benchmark::ClobberMemory();
  }
  const double ns = NanosecondsPerBlock(state, start) / kGenerators;
  Peers()["graph"].Add(ns, state.iterations());
  benchmark::DoNotOptimize(sum[0]);
  state.counters["ns_per_node_block"] = ns;
  state.counters["load_average"] = LoadAverage();
}

void BM_Graph(benchmark::State& state) {
  GraphFixture fx;
  if (!fx.ready) {
    state.SkipWithError("the graph could not be built");
    return;
  }
  uint32_t tick = 0;
  float* block = nullptr;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AudioLockScope mixer(&fx.mixerLock);
    int32_t channels = 0;
    uint32_t frames = kFrames;
    fx.head.ReadAndMixInputs(&block, &channels, &frames, 2, 2, ++tick);
    benchmark::ClobberMemory();
  }
  const double ns = NanosecondsPerBlock(state, start) / kGenerators;
  if (block != nullptr) benchmark::DoNotOptimize(block[0]);
  state.counters["ns_per_node_block"] = ns;
  state.counters["x_reference"] = Peers()["graph"].RatioOf(ns);
  state.counters["load_average"] = LoadAverage();
}

// Each shape's peer runs just before ours in every round (repetitions are interleaved).
const bool kRegistered = [] {
  benchmark::RegisterBenchmark("GraphReference/64_generators", BM_GraphReference)->UseRealTime();
  benchmark::RegisterBenchmark("Graph/64_generators", BM_Graph)->UseRealTime();
  for (const Shape& s : kShapes) {
    benchmark::RegisterBenchmark((std::string("Reference/") + s.name).c_str(), BM_Reference, s)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("Mix/") + s.name).c_str(), BM_Mix, s)->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
