// The spatial hash: 1,000,000 mixed Find and Insert calls over 50,000
// positions and directions. x_plain is ours over the peer that does the same
// work: the same dense hash map with each call's key computed in the plain
// way from the same position and direction. x_dense is ours over the same
// table with precomputed 64-bit keys (so it includes the whole cost of the
// key computation: three divisions, three floors and a 12-byte hash per
// call, and reads 8-byte keys where ours reads 24-byte points), and
// x_unordered ours over std::unordered_map with the precomputed keys, both
// for reference. Every case reports the load average. Run with
//   build/bench/spatial_hash --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// and read the medians.
//
// Why x_dense stays near 2 (instructions, callgrind, so not moved by load):
// ours takes about 197 a call against the peer's 54. The table's own work
// (FindKey 56, InsertKey 78 a call) is about the peer's whole call; the key
// takes about 115 every call: the finite checks, three float divisions (the
// cells are defined by the float quotient, so no reciprocal), three
// saturated floors, the dominant axis and the cell's hash.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include <sparsehash/dense_hash_map>

#include "PeerMedian.h"
#include "core/math/SpatialHash.h"

namespace orrery {
namespace {

constexpr int kPointCount = 50000;
constexpr int kCallCount = 1000000;
constexpr float kCellSize = 0.5f;

// A particle's position and direction lie together, as a particle record
// holds them.
struct Point {
  Vector3 position;
  Vector3 direction;
};

struct Workload {
  std::vector<Point> particles;
  std::vector<uint64_t> keys;    // the precomputed keys of the peers
  std::vector<uint32_t> points;  // the point of each call
  std::vector<uint8_t> inserts;  // 1 for an Insert, 0 for a Find (about one in four inserts)

  Workload() {
    std::mt19937 random(20261218);
    // Particles in a 40 x 10 x 40 box, a few hundred cells across.
    std::uniform_real_distribution<float> coordinate(-20.0f, 20.0f);
    std::uniform_real_distribution<float> height(0.0f, 10.0f);
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    for (int i = 0; i < kPointCount; ++i) {
      Point particle;
      particle.position = Vector3(coordinate(random), height(random), coordinate(random));
      particle.direction = Vector3(component(random), component(random), component(random));
      particles.push_back(particle);
      const SpatialHashKey key = ComputeSpatialHashKey(particle.position, particle.direction, kCellSize);
      keys.push_back((static_cast<uint64_t>(key.k1) << 32) | key.k0);
    }
    std::uniform_int_distribution<uint32_t> point(0, kPointCount - 1);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int i = 0; i < kCallCount; ++i) {
      points.push_back(point(random));
      inserts.push_back(kind(random) == 0 ? 1 : 0);
    }
  }
};

const Workload& GetWorkload() {
  static const Workload workload;
  return workload;
}

using bench::LoadAverage;

bench::PeerFigures gDenseFigures;
bench::PeerFigures gPlainFigures;
bench::PeerFigures gUnorderedFigures;

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kCallCount);
  state.counters["per_call"] =
      benchmark::Counter(kCallCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["load_average"] = LoadAverage();
}

double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

struct SameHighWord {
  size_t operator()(uint64_t key) const { return static_cast<size_t>(key >> 32); }
};

// The library's table over the workload's calls, the key of each call given
// by `keyOf(point index)`: the peers differ only in how they get the key.
template <class KeyOf>
void TimeDenseHashMap(benchmark::State& state, KeyOf keyOf, bench::PeerFigures& figures) {
  const Workload& work = GetWorkload();
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    google::dense_hash_map<uint64_t, SpatialHashValue, SameHighWord> table;
    table.set_empty_key(~0ull);
    table.set_deleted_key(~0ull - 1);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    int64_t found = 0;
    for (int i = 0; i < kCallCount; ++i) {
      const uint64_t key = keyOf(work.points[i]);
      if (work.inserts[i] != 0) {
        table[key] = SpatialHashValue{i, 0, 1.0f, 0};
      } else {
        const auto it = table.find(key);
        if (it != table.end()) found += it->second.first;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(found);
  }
  figures.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  Report(state);
}

// The peer: the library's table used directly, the keys given.
void BM_DenseHashMapPrecomputedKeys(benchmark::State& state) {
  const Workload& work = GetWorkload();
  TimeDenseHashMap(state, [&work](uint32_t point) { return work.keys[point]; }, gDenseFigures);
}
BENCHMARK(BM_DenseHashMapPrecomputedKeys)->Unit(benchmark::kMillisecond);

// The peer doing the same work as ours: each call computes its key from the
// position and direction in the plain way (std::floor of each quotient, the
// largest component's axis and sign, the published MurmurHash64A over the
// cell's twelve bytes), with none of our guards (saturation, non-finite
// positions, reserved keys), then uses the library's table. The keys are
// the same as ours for this workload, so the table holds the same entries.
uint64_t PlainKey(const Point& particle) {
  const int32_t cell[3] = {static_cast<int32_t>(std::floor(particle.position.x / kCellSize)),
                           static_cast<int32_t>(std::floor(particle.position.y / (kCellSize * 2.0f))),
                           static_cast<int32_t>(std::floor(particle.position.z / kCellSize))};
  const float ax = std::fabs(particle.direction.x), ay = std::fabs(particle.direction.y),
              az = std::fabs(particle.direction.z);
  const uint32_t axis = ax >= ay && ax >= az ? (particle.direction.x > 0.0f ? 0u : 1u)
                        : ay >= az           ? (particle.direction.y > 0.0f ? 2u : 3u)
                                             : (particle.direction.z > 0.0f ? 4u : 5u);
  constexpr uint64_t m = 0xC6A4A7935BD1E995ull;
  uint64_t h = kSpatialHashSeed ^ (12ull * m);
  uint64_t k = 0;
  std::memcpy(&k, cell, 8);
  k *= m;
  k ^= k >> 47;
  k *= m;
  h ^= k;
  h *= m;
  uint32_t tail = 0;
  std::memcpy(&tail, cell + 2, 4);
  h ^= tail;
  h *= m;
  h ^= h >> 47;
  h *= m;
  h ^= h >> 47;
  return h ^ axis;
}

void BM_DenseHashMapPlainKeys(benchmark::State& state) {
  const Workload& work = GetWorkload();
  TimeDenseHashMap(state, [&work](uint32_t point) { return PlainKey(work.particles[point]); }, gPlainFigures);
  // 0 when the plain keys are ours, so that both tables hold the same entries.
  int64_t mismatches = 0;
  for (int i = 0; i < kPointCount; ++i) mismatches += PlainKey(work.particles[i]) != work.keys[i] ? 1 : 0;
  state.counters["key_mismatches"] = static_cast<double>(mismatches);
}
BENCHMARK(BM_DenseHashMapPlainKeys)->Unit(benchmark::kMillisecond);

// For reference: the standard library's table with the same keys.
void BM_UnorderedMapPrecomputedKeys(benchmark::State& state) {
  const Workload& work = GetWorkload();
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_map<uint64_t, SpatialHashValue, SameHighWord> table;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    int64_t found = 0;
    for (int i = 0; i < kCallCount; ++i) {
      const uint64_t key = work.keys[work.points[i]];
      if (work.inserts[i] != 0) {
        table[key] = SpatialHashValue{i, 0, 1.0f, 0};
      } else {
        const auto it = table.find(key);
        if (it != table.end()) found += it->second.first;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(found);
  }
  gUnorderedFigures.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  Report(state);
}
BENCHMARK(BM_UnorderedMapPrecomputedKeys)->Unit(benchmark::kMillisecond);

// Ours: every call computes its key from the position and direction.
void BM_SpatialHash(benchmark::State& state) {
  const Workload& work = GetWorkload();
  double seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    SpatialHash* hash = new SpatialHash();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    int64_t found = 0;
    for (int i = 0; i < kCallCount; ++i) {
      const Point& particle = work.particles[work.points[i]];
      if (work.inserts[i] != 0) {
        hash->Insert(particle.position, particle.direction, SpatialHashValue{i, 0, 1.0f, 0}, kCellSize);
      } else {
        SpatialHashValue value;
        if (hash->Find(particle.position, particle.direction, value, kCellSize)) found += value.first;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(found);
    state.PauseTiming();
    delete hash;
    state.ResumeTiming();
  }
  const double ours = NanosecondsPerRun(state, seconds);
  state.counters["x_dense"] = gDenseFigures.RatioOf(ours);
  state.counters["x_plain"] = gPlainFigures.RatioOf(ours);
  state.counters["x_unordered"] = gUnorderedFigures.RatioOf(ours);
  Report(state);
}
BENCHMARK(BM_SpatialHash)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
