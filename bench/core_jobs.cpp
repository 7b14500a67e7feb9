// The job queue against oneTBB doing the same work in the same binary:
//   - one million empty jobs submitted one by one and waited for
//     (JobQueue group against tbb::task_group, and tbb::parallel_for with
//     one task per index);
//   - a sum over 64M floats split into jobs (JobQueue group against
//     tbb::parallel_reduce).
// Both pools use every processor: the queue has processor count minus one
// workers plus the waiting owner; TBB's default arena has as many threads as
// processors.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/threads/JobQueue.h"

namespace orrery {
namespace {

constexpr int32_t kEmptyJobCount = 1 << 20;
constexpr size_t kSumValueCount = size_t{64} << 20;
// 256 jobs of 256K floats (1 MiB) each.
constexpr size_t kSumChunk = size_t{256} << 10;

int32_t EmptyJob(void*) { return 0; }

// The same inner loop for both pools: eight independent lanes.
float SumRange(const float* values, size_t count) {
  float lanes[8] = {};
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (int k = 0; k < 8; ++k) lanes[k] += values[i + static_cast<size_t>(k)];
  float sum = 0.0f;
  for (; i < count; ++i) sum += values[i];
  for (float lane : lanes) sum += lane;
  return sum;
}

const std::vector<float>& SumValues() {
  static const std::vector<float> values = [] {
    std::vector<float> v(kSumValueCount);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 7) * 0.25f;
    return v;
  }();
  return values;
}

void BM_JobQueueEmptyJobs(benchmark::State& state) {
  JobQueue* queue = GetJobQueue();
  for (auto _ : state) {
    int32_t group = queue->BeginGroup(kEmptyJobCount);
    for (int32_t i = 0; i < kEmptyJobCount; ++i) queue->Submit(group, &EmptyJob, nullptr, nullptr);
    queue->WaitForGroup(group);
  }
  state.SetItemsProcessed(state.iterations() * kEmptyJobCount);
}
BENCHMARK(BM_JobQueueEmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TbbTaskGroupEmptyJobs(benchmark::State& state) {
  for (auto _ : state) {
    tbb::task_group group;
    for (int32_t i = 0; i < kEmptyJobCount; ++i) group.run([] {});
    group.wait();
  }
  state.SetItemsProcessed(state.iterations() * kEmptyJobCount);
}
BENCHMARK(BM_TbbTaskGroupEmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TbbParallelForEmptyJobs(benchmark::State& state) {
  for (auto _ : state) {
    // One task per index, as the queue has one job per submission.
    tbb::parallel_for(
        tbb::blocked_range<int32_t>(0, kEmptyJobCount, 1),
        [](const tbb::blocked_range<int32_t>& range) { benchmark::DoNotOptimize(range.begin()); },
        tbb::simple_partitioner());
  }
  state.SetItemsProcessed(state.iterations() * kEmptyJobCount);
}
BENCHMARK(BM_TbbParallelForEmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

struct SumJob {
  const float* values;
  size_t count;
  float sum;
};

int32_t RunSumJob(void* data) {
  auto* job = static_cast<SumJob*>(data);
  job->sum = SumRange(job->values, job->count);
  return 0;
}

void BM_JobQueueParallelSum(benchmark::State& state) {
  const std::vector<float>& values = SumValues();
  JobQueue* queue = GetJobQueue();
  const size_t jobCount = (values.size() + kSumChunk - 1) / kSumChunk;
  std::vector<SumJob> jobs(jobCount);
  for (size_t j = 0; j < jobCount; ++j) {
    size_t first = j * kSumChunk;
    jobs[j] = SumJob{values.data() + first, std::min(kSumChunk, values.size() - first), 0.0f};
  }
  for (auto _ : state) {
    int32_t group = queue->BeginGroup(static_cast<int32_t>(jobCount));
    for (SumJob& job : jobs) queue->Submit(group, &RunSumJob, &job, nullptr);
    queue->WaitForGroup(group);
    float total = 0.0f;
    for (const SumJob& job : jobs) total += job.sum;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(values.size() * sizeof(float)));
}
BENCHMARK(BM_JobQueueParallelSum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TbbParallelSum(benchmark::State& state) {
  const std::vector<float>& values = SumValues();
  for (auto _ : state) {
    float total = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, values.size()), 0.0f,
        [&](const tbb::blocked_range<size_t>& range, float sum) {
          return sum + SumRange(values.data() + range.begin(), range.size());
        },
        [](float a, float b) { return a + b; });
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(values.size() * sizeof(float)));
}
BENCHMARK(BM_TbbParallelSum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!orrery::CreateJobQueue()) return 1;
  orrery::SumValues();  // built once, outside the timings
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  orrery::DestroyJobQueue();
  return 0;
}
