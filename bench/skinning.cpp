// Software skinning against memcpy, on one thread and through the job queue.
//   - Memcpy: the peer, one thread copying the bytes a skinning pass moves:
//     the 40-byte vertex stream in to out (MemcpyVertexStream), and that
//     stream plus the 32-byte influence records (MemcpyAllInput).
//   - Kernel/<bones>/<parts>/<path>: one thread skinning 1,000,000 vertices
//     with every kernel of both families; the counter ns_per_vertex is the
//     figure per kernel, x_memcpy the ratio to the vertex-stream copy's
//     median (4 bones with normals and tangents is the goal case, at most 3).
//   - JobQueue: the goal case split into 64 jobs on the global queue (every
//     processor: its workers plus the waiting caller); x_speedup is the
//     one-thread median over this one (goal: at least 0.7 x processors).
// Run with --benchmark_repetitions=5 (or more) for medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PeerMedian.h"
#include "core/math/Matrix4x4.h"
#include "core/threads/JobQueue.h"
#include "mesh/skinning/SkinningKernels.h"

namespace orrery {
namespace {

constexpr int32_t kVertexCount = 1000000;
// Ten floats a vertex: position (12 bytes), normal (12) and tangent with its sign (16).
constexpr int32_t kStride = 40;
constexpr int32_t kBones = 64;
// Divides the vertices evenly: 1,000,000 / 64 = 15,625 for each job.
constexpr int32_t kJobs = 64;

// Buffers and bone palette shared by all the benchmarks here. The input, influences and palette
// are only read once built, while the output is overwritten by each case.
struct SkinData {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  std::vector<uint8_t> influences4, influences2, influences1;
  std::vector<uint8_t> influenceScratch;
  // Holds the palette that the constructor allocates and the destructor releases. Jobs made by
  // Job() merely borrow its pointer.
  SkinningJob paletteOwner;

  SkinData() {
    // The fixed seed gives the same vertices, bone choices and matrices on every run of the same
    // build.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int32_t> bone(0, kBones - 1);
    input.resize(size_t{kVertexCount} * kStride);
    output.assign(input.size(), 0);
    for (int32_t v = 0; v < kVertexCount; ++v) {
      // A random position, then the normal (0, 1, 0) at byte 12 and the tangent (1, 0, 0, 1) at
      // byte 24, the offsets that Job() sets.
      const float values[10] = {unit(random), unit(random), unit(random), 0, 1, 0, 1, 0, 0, 1};
      std::memcpy(input.data() + size_t{static_cast<uint32_t>(v)} * kStride, values, sizeof(values));
    }
    influences4.resize(size_t{kVertexCount} * 32);
    influences2.resize(size_t{kVertexCount} * 16);
    influences1.resize(size_t{kVertexCount} * 4);
    for (int32_t v = 0; v < kVertexCount; ++v) {
      const size_t i = static_cast<size_t>(v);
      // Weights add up to 1. The record is four floats and four indices, 32 bytes; the two-bone
      // record takes 16, and the one-bone record is a bare 4-byte index without a weight. The copy
      // sizes and the steps in Job() depend on these layouts.
      SkinInfluence4 four = {{0.4f, 0.3f, 0.2f, 0.1f}, {bone(random), bone(random), bone(random), bone(random)}};
      SkinInfluence2 two = {{0.6f, 0.4f}, {four.boneIndex[0], four.boneIndex[1]}};
      std::memcpy(influences4.data() + i * 32, &four, 32);
      std::memcpy(influences2.data() + i * 16, &two, 16);
      std::memcpy(influences1.data() + i * 4, &four.boneIndex[0], 4);
    }
    influenceScratch.assign(influences4.size(), 0);
    ClearSkinningJob(paletteOwner);
    AllocateSkinningPalette(paletteOwner, kBones);
    for (int32_t b = 0; b < kBones; ++b) {
      Matrix4x4 m;
      // Rotation and translation at unit scale, so the skinning matrices don't stretch the mesh.
      m.SetTRS(Vector3(unit(random), unit(random), unit(random)),
               NormalizeQuaternionSafe(Quaternion(unit(random), unit(random), unit(random), unit(random))),
               Vector3(1, 1, 1));
      // The palette is addressed in floats, 16 to a matrix: bone 2 starts at float 32, which is
      // byte 128.
      std::memcpy(paletteOwner.palette + 16 * b, m.m, 64);
    }
  }
  ~SkinData() { ReleaseSkinningPalette(paletteOwner); }

  // Describes skinning of the vertices from first to first + count. For first = 15,625 with four
  // bones, source and output start at byte 625,000 and the influences at byte 500,000. Jobs over
  // separate ranges write separate output, so they can run at the same time. A bone count other
  // than 4 or 2 selects the one-bone records.
  SkinningJob Job(int32_t bones, bool normals, bool tangents, int32_t first, int32_t count) {
    SkinningJob job;
    ClearSkinningJob(job);
    job.bonesPerVertex = bones;
    const std::vector<uint8_t>& influences = bones == 4 ? influences4 : bones == 2 ? influences2 : influences1;
    job.influences = influences.data() + static_cast<size_t>(first) * (bones == 4 ? 32 : bones == 2 ? 16 : 4);
    job.boneCount = kBones;
    job.source = input.data() + static_cast<size_t>(first) * kStride;
    job.output = output.data() + static_cast<size_t>(first) * kStride;
    job.inputStride = job.outputStride = kStride;
    job.normalOffset = 12;
    job.tangentOffset = 24;
    job.hasNormals = normals;
    job.hasTangents = tangents;
    job.vertexCount = count;
    job.palette = paletteOwner.palette;
    return job;
  }
};

// Built on the first call. main makes that call before the benchmarks run, so the construction
// stays out of their timings.
SkinData& Data() {
  static SkinData data;
  return data;
}

// Reads the clock when called, so it belongs right after the timed loop. The result is for a pass
// over all the vertices; callers divide by kVertexCount for the figure per vertex.
double NanosecondsPerIteration(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
         static_cast<double>(state.iterations());
}

bench::PeerFigures gMemcpyNs;
// Fed only by the SSE kernel with four bones, normals and tangents, the same work that BM_JobQueue
// splits up.
bench::PeerFigures gOneThreadNs;

void BM_MemcpyVertexStream(benchmark::State& state) {
  SkinData& data = Data();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(data.output.data(), data.input.data(), data.input.size());
    // Makes the compiler treat the written bytes as observed, so it can't drop the copy.
    benchmark::ClobberMemory();
  }
  gMemcpyNs.Add(NanosecondsPerIteration(state, start), state.iterations());
  state.counters["ns_per_vertex"] = NanosecondsPerIteration(state, start) / kVertexCount;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.input.size()));
}
BENCHMARK(BM_MemcpyVertexStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyAllInput(benchmark::State& state) {
  SkinData& data = Data();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(data.output.data(), data.input.data(), data.input.size());
    std::memcpy(data.influenceScratch.data(), data.influences4.data(), data.influences4.size());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_vertex"] = NanosecondsPerIteration(state, start) / kVertexCount;
  state.counters["x_memcpy"] = gMemcpyNs.RatioOf(NanosecondsPerIteration(state, start));
}
BENCHMARK(BM_MemcpyAllInput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Kernel(benchmark::State& state) {
  const int32_t bones = static_cast<int32_t>(state.range(0));
  const int32_t parts = static_cast<int32_t>(state.range(1));  // 0 position, 1 + normal, 2 + tangent
  const bool sse = state.range(2) != 0;
  SkinData& data = Data();
  const SkinningJob job = data.Job(bones, parts >= 1, parts == 2, 0, kVertexCount);
  // Calling the kernel is also the test for its existence: false means no kernel fits. This
  // happens before the clock starts, so the extra pass isn't timed.
  if (sse && !RunSkinningJobSse(job)) {
    state.SkipWithError("no SSE member for this job");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (sse) {
      RunSkinningJobSse(job);
    } else {
      RunSkinningJobPortable(job);
    }
    benchmark::ClobberMemory();
  }
  const double ns = NanosecondsPerIteration(state, start);
  if (bones == 4 && parts == 2 && sse) gOneThreadNs.Add(ns);
  state.counters["ns_per_vertex"] = ns / kVertexCount;
  state.counters["x_memcpy"] = gMemcpyNs.RatioOf(ns);
}
// 3 bone counts x 3 part sets x 2 paths make 18 cases.
BENCHMARK(BM_Kernel)
    ->ArgNames({"bones", "parts", "sse"})
    ->ArgsProduct({{1, 2, 4}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_JobQueue(benchmark::State& state) {
  SkinData& data = Data();
  JobQueue* queue = GetJobQueue();
  std::vector<SkinningJob> jobs;
  // Rounded up, so there are never more than kJobs ranges; the min below shortens the last one if
  // the division leaves a remainder.
  const int32_t perJob = (kVertexCount + kJobs - 1) / kJobs;
  for (int32_t first = 0; first < kVertexCount; first += perJob) {
    jobs.push_back(data.Job(4, true, true, first, std::min(perJob, kVertexCount - first)));
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int32_t group = queue->BeginGroup(static_cast<int32_t>(jobs.size()));
    // The queue gets pointers to the vector's elements, so the vector is filled completely
    // beforehand and not resized while jobs run.
    for (SkinningJob& job : jobs) queue->Submit(group, &SkinningJobEntry, &job);
    // The next iteration writes the same output with the same job objects, so the group has to
    // finish first.
    queue->WaitForGroup(group);
    benchmark::ClobberMemory();
  }
  const double ns = NanosecondsPerIteration(state, start);
  state.counters["ns_per_vertex"] = ns / kVertexCount;
  state.counters["threads"] = queue->GetWorkerCount() + 1;
  // The one-thread median is read when the callback runs, not here, so figures added later can
  // still count. ns is captured by value because this function has returned by then. With no
  // one-thread figure the counter is 0.
  bench::SetLateCounter(state, "x_speedup", [ns] {
    const double oneThread = gOneThreadNs.Median();
    return oneThread > 0 ? oneThread / ns : 0.0;
  });
  state.counters["x_memcpy"] = gMemcpyNs.RatioOf(ns);
}
// Real time is needed because the calling thread's CPU time leaves out the work done by the
// queue's workers.
BENCHMARK(BM_JobQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

// The queue must exist before BM_JobQueue asks for it and is destroyed only after all the
// benchmarks have run.
int main(int argc, char** argv) {
  orrery::CreateJobQueue();
  orrery::Data();
  const int status = orrery::bench::RunInterleaved(argc, argv);
  orrery::DestroyJobQueue();
  return status;
}
