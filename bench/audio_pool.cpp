// The audio engine's memory against glibc's malloc on the same sequence of
// mixed sizes (16 B to 64 KB, spread evenly over the powers of two).
//   - Malloc/Callback: the peer, malloc and free straight.
//   - AudioPool/Callback: the engine pool on its default callbacks (lock,
//     header, accounting); x_malloc is the ratio to the peer's median
//     (goal: at most 1.5).
//   - Malloc/Block: the peer for the block allocator's sequence.
//   - BlockAllocator: the allocator the pool uses over a block the
//     application hands it, here a 64 MB block; x_malloc (goal: at most 1.3).
// Every case also reports the load average, so that figures from a busy
// machine can be told apart. Run with --benchmark_repetitions=5 (or more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/memory/PoolBlockAllocator.h"

namespace orrery {
namespace {

struct Step {
  uint32_t slot;
  uint32_t size;
};

// Each step frees what its slot holds and allocates the step's size there.
std::vector<Step> MakeSequence(uint32_t slots, uint32_t steps, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> exponent(4.0, 16.0);  // 16 B .. 64 KB
  std::uniform_int_distribution<uint32_t> slot(0, slots - 1);
  std::vector<Step> sequence(steps);
  for (Step& step : sequence) {
    step.slot = slot(random);
    step.size = static_cast<uint32_t>(std::pow(2.0, exponent(random)));
  }
  return sequence;
}

constexpr uint32_t kCallbackSlots = 4096;
constexpr uint32_t kBlockSlots = 1024;  // about 8 MB live on average, 64 MB at most
constexpr uint32_t kSteps = 100000;
constexpr size_t kBlockBytes = size_t{64} << 20;

const std::vector<Step>& CallbackSequence() {
  static const std::vector<Step> sequence = MakeSequence(kCallbackSlots, kSteps, 73);
  return sequence;
}
const std::vector<Step>& BlockSequence() {
  static const std::vector<Step> sequence = MakeSequence(kBlockSlots, kSteps, 74);
  return sequence;
}

using bench::LoadAverage;

double NanosecondsPerStep(const benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ns / (static_cast<double>(state.iterations()) * kSteps) : 0.0;
}

bench::PeerFigures gMallocCallbackNs;
bench::PeerFigures gMallocBlockNs;

template <typename AllocateFn, typename FreeFn>
void RunSequence(const std::vector<Step>& sequence, std::vector<void*>& slots, AllocateFn allocate, FreeFn release) {
  for (const Step& step : sequence) {
    void*& held = slots[step.slot];
    if (held != nullptr) release(held);
    held = allocate(step.size);
    if (held != nullptr) static_cast<char*>(held)[0] = 1;
  }
  for (void*& held : slots) {
    if (held != nullptr) release(held);
    held = nullptr;
  }
}

void BM_MallocCallback(benchmark::State& state) {
  std::vector<void*> slots(kCallbackSlots, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    RunSequence(CallbackSequence(), slots, [](uint32_t size) { return std::malloc(size); },
                [](void* p) { std::free(p); });
  }
  const double ns = NanosecondsPerStep(state, start);
  gMallocCallbackNs.Add(ns, state.iterations());
  state.counters["ns_per_step"] = ns;
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_MallocCallback)->Name("Malloc/Callback")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AudioPoolCallback(benchmark::State& state) {
  AudioPool pool;
  std::vector<void*> slots(kCallbackSlots, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    RunSequence(CallbackSequence(), slots,
                [&pool](uint32_t size) { return pool.Alloc(size, __FILE__, __LINE__, 0, false); },
                [&pool](void* p) { pool.Free(p, __FILE__, __LINE__); });
  }
  const double ns = NanosecondsPerStep(state, start);
  state.counters["ns_per_step"] = ns;
  state.counters["x_malloc"] = gMallocCallbackNs.RatioOf(ns);
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_AudioPoolCallback)->Name("AudioPool/Callback")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MallocBlock(benchmark::State& state) {
  std::vector<void*> slots(kBlockSlots, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    RunSequence(BlockSequence(), slots, [](uint32_t size) { return std::malloc(size); },
                [](void* p) { std::free(p); });
  }
  const double ns = NanosecondsPerStep(state, start);
  gMallocBlockNs.Add(ns, state.iterations());
  state.counters["ns_per_step"] = ns;
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_MallocBlock)->Name("Malloc/Block")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockAllocator(benchmark::State& state) {
  std::vector<unsigned char> block(kBlockBytes);
  PoolAllocatorState* heap = PoolCreate(block.data(), block.size());
  if (heap == nullptr) {
    state.SkipWithError("the block allocator could not be laid out");
    return;
  }
  std::vector<void*> slots(kBlockSlots, nullptr);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    RunSequence(BlockSequence(), slots, [heap](uint32_t size) { return PoolAllocate(heap, size); },
                [heap](void* p) { PoolFree(heap, p); });
  }
  const double ns = NanosecondsPerStep(state, start);
  state.counters["ns_per_step"] = ns;
  state.counters["x_malloc"] = gMallocBlockNs.RatioOf(ns);
  state.counters["failures"] = static_cast<double>(PoolGetStats(heap).failures);
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_BlockAllocator)->Name("BlockAllocator")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
