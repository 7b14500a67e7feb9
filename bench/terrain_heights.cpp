// The heightfield's queries against flat loops doing the same arithmetic
// over a plain float copy of the grid: interpolated heights (the two
// triangles of a split cell), interpolated normals (Sobel sums and the
// blend) and SetSize (every patch's error and range), on a 1025 x 1025 grid
// with seeded heights.
//
//   build/bench/terrain_heights --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Goals: GetInterpolatedHeight at most 1.3x its loop, GetInterpolatedNormal
// 1.5x, SetSize 1.3x. Each ratio (x_loop) is median(ours) / median(peer)
// over interleaved repetitions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "terrain/Heightfield.h"

namespace orrery {
namespace {

using bench::LoadAverage;

// 1025 samples make 1024 cells a side, which split into 16-cell patches without remainder.
// LoopAllPatches covers the whole grid only while 16 << levels equals kSide - 1.
constexpr int32_t kSide = 1025;
constexpr int kCallCount = 1000000;

// One seeded generator supplies the heights first and then the u, v pairs, so adding a draw in
// between changes the query points that follow it.
struct Workload {
  Heightfield field{nullptr};
  std::vector<float> heights;  // world heights, x-major, as the grid holds them
  std::vector<float> u, v;
  Vector3 scale;
  Workload() {
    field.SetResolution(kSide);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(static_cast<size_t>(kSide) * kSide);
    for (float& value : values) value = unit(random);
    field.SetHeights(0, 0, kSide, kSide, values.data(), false);
    // The size has to be set before the scale is read, because the scale turns samples into the
    // world heights both sides work in.
    field.SetSize(Vector3(2048.0f, 300.0f, 1024.0f));
    scale = field.GetScale();
    heights.resize(values.size());
    // The copy is made from the field's stored samples, not from `values`, so the loops see the
    // same rounded heights as the field.
    for (size_t i = 0; i < heights.size(); ++i)
      heights[i] = static_cast<float>(field.GetSamples()[i]) * scale.y / kHeightSampleDivisor;
    u.resize(kCallCount);
    v.resize(kCallCount);
    for (int i = 0; i < kCallCount; ++i) {
      u[i] = unit(random);
      v[i] = unit(random);
    }
  }
};

// Built on first call. Every benchmark calls this before its timed loop, so construction is never
// part of a measurement.
Workload& GetWorkload() {
  static Workload work;
  return work;
}

// Gives nanoseconds per iteration, not per query: 0.05 s over 10 iterations is 5,000,000 ns. Zero
// iterations give 0 instead of a division by zero.
double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

void Report(benchmark::State& state, int64_t calls) {
  state.SetItemsProcessed(state.iterations() * calls);
  state.counters["load_average"] = LoadAverage();
}

// Clamping repeats the border sample for neighbours outside the grid, so callers can ask for x - 1
// or x + 1 anywhere. At(h, 1025, 3) reads x = 1024, index 1024 * 1025 + 3 = 1049603.
inline float At(const std::vector<float>& h, int32_t x, int32_t y) {
  x = std::clamp(x, 0, kSide - 1);
  y = std::clamp(y, 0, kSide - 1);
  return h[static_cast<size_t>(x) * kSide + static_cast<size_t>(y)];
}

// The cell is split along the diagonal from h00 to h11, where both formulas agree. With h00 = 0,
// h10 = 1, h01 = 2, h11 = 4, the point dx = 0.75, dy = 0.25 gives 0.75 * 1 + 0.25 * 3 = 1.5;
// swapping dx and dy takes the other triangle and gives 2.
inline float LoopHeight(const std::vector<float>& h, float u, float v) {
  const float fx = u * (kSide - 1), fy = v * (kSide - 1);
  // Truncation equals floor here because u and v are not negative. At u = 1, ix is 1024 and dx is
  // 0, and the clamp in At handles ix + 1.
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  const float dx = fx - ix, dy = fy - iy;
  const float h00 = At(h, ix, iy), h10 = At(h, ix + 1, iy), h01 = At(h, ix, iy + 1), h11 = At(h, ix + 1, iy + 1);
  return dx > dy ? h00 + dx * (h10 - h00) + dy * (h11 - h10) : h00 + dy * (h01 - h00) + dx * (h11 - h01);
}

// Each gradient weighs three samples 1, 2, 1 on either side of the centre. A ramp rising 1 per
// cell gives 4 - (-4) = 8; on the border the clamped side contributes no rise, so the same ramp
// gives 4.
inline Vector3 LoopSampleNormal(const std::vector<float>& h, int32_t x, int32_t y, const Vector3& scale) {
  const float gx = (At(h, x + 1, y - 1) + 2 * At(h, x + 1, y) + At(h, x + 1, y + 1)) -
                   (At(h, x - 1, y - 1) + 2 * At(h, x - 1, y) + At(h, x - 1, y + 1));
  const float gy = (At(h, x - 1, y + 1) + 2 * At(h, x, y + 1) + At(h, x + 1, y + 1)) -
                   (At(h, x - 1, y - 1) + 2 * At(h, x, y - 1) + At(h, x + 1, y - 1));
  const Vector3 n(-gx / scale.x, kNormalFilterUp, -gy / scale.z);
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  return Vector3(n.x / length, n.y / length, n.z / length);
}

// Builds unit normals at the four cell corners and blends them along x, then y. The blend is
// normalized again because it is shorter than its inputs when they differ: halfway between two
// perpendicular unit vectors the length is about 0.71.
inline Vector3 LoopNormal(const std::vector<float>& h, float u, float v, const Vector3& scale) {
  const float fx = u * (kSide - 1), fy = v * (kSide - 1);
  const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  const float dx = fx - ix, dy = fy - iy;
  const Vector3 a = LoopSampleNormal(h, ix, iy, scale), b = LoopSampleNormal(h, ix + 1, iy, scale);
  const Vector3 c = LoopSampleNormal(h, ix, iy + 1, scale), d = LoopSampleNormal(h, ix + 1, iy + 1, scale);
  const Vector3 bottom = a + (b - a) * dx, top = c + (d - c) * dx;
  const Vector3 n = bottom + (top - bottom) * dy;
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  return Vector3(n.x / length, n.y / length, n.z / length);
}

// Every patch's error and range, as SetSize computes them.
float LoopAllPatches(const std::vector<float>& h, int32_t levels, std::vector<float>& errors, std::vector<float>& ranges,
                     float scaleY) {
  // Patches are numbered continuously from level 0 upwards, row by row. The caller must have sized
  // `errors` to one entry per patch and `ranges` to two, since nothing here grows them.
  size_t index = 0;
  float samples[17 * 17];
  for (int32_t level = 0; level <= levels; ++level) {
    // g is the stride in grid points and side the patches per axis; their product is constant.
    // With 6 levels, level 2 has g = 4 and side = 16, and 16 * 16 * 4 = 1024 cells.
    const int32_t g = 1 << level, side = 1 << (levels - level);
    for (int32_t py = 0; py < side; ++py) {
      for (int32_t px = 0; px < side; ++px, ++index) {
        for (int i = 0; i < 17; ++i)
          for (int j = 0; j < 17; ++j) samples[i * 17 + j] = At(h, g * (16 * px + i), g * (16 * py + j));
        float error = 0.0f;
        // Level 0 samples every grid point, so its error is 0 and needs no scan.
        if (level > 0) {
          const float inverse = 1.0f / g;
          for (int32_t r = 0; r <= 16 * g; ++r) {
            // At the last row r = 16 * g, i0 is already 16 and the min stops i1 from reading an
            // 18th row; fr is 0 there. With g = 4, r = 10 gives i0 = 2 and fr = 0.5.
            const int32_t i0 = r / g, i1 = std::min(i0 + 1, 16);
            const float fr = (r - i0 * g) * inverse;
            for (int32_t c = 0; c <= 16 * g; ++c) {
              const int32_t j0 = c / g, j1 = std::min(j0 + 1, 16);
              const float fc = (c - j0 * g) * inverse;
              const float low = samples[i0 * 17 + j0] + (samples[i1 * 17 + j0] - samples[i0 * 17 + j0]) * fr;
              const float high = samples[i0 * 17 + j1] + (samples[i1 * 17 + j1] - samples[i0 * 17 + j1]) * fr;
              // The error is the largest vertical gap between the true height and a bilinear blend
              // of the coarse samples, not the split triangles LoopHeight uses.
              error = std::max(error, std::fabs(low + (high - low) * fc - At(h, 16 * g * px + r, 16 * g * py + c)));
            }
          }
        }
        errors[index] = error;
        // The range covers only the patch's 289 samples. Points skipped by the stride count
        // towards the error but not here.
        float lo = samples[0], hi = samples[0];
        for (float s : samples) {
          lo = std::min(lo, s);
          hi = std::max(hi, s);
        }
        // Ranges are stored without the vertical scale while errors stay in world units: with
        // scaleY 300, a low of 150 is stored as 0.5.
        ranges[2 * index] = lo / scaleY;
        ranges[2 * index + 1] = hi / scaleY;
      }
    }
  }
  // The last index is the single patch of the top level; returning its error gives the caller a
  // value to keep alive.
  return errors[index - 1];
}

// Each loop benchmark adds its times here and the matching field benchmark divides by them, so the
// loop has to be registered, and run, first.
bench::PeerFigures gHeightLoop;
bench::PeerFigures gNormalLoop;
bench::PeerFigures gSizeLoop;

void BM_HeightLoop(benchmark::State& state) {
  Workload& work = GetWorkload();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    float sum = 0.0f;
    for (int i = 0; i < kCallCount; ++i) sum += LoopHeight(work.heights, work.u[i], work.v[i]);
    // Only the query loop is inside the clock readings; the sum is consumed afterwards so that the
    // calls cannot be dropped as dead code.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  gHeightLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  Report(state, kCallCount);
}
BENCHMARK(BM_HeightLoop)->Unit(benchmark::kMillisecond);

void BM_GetInterpolatedHeight(benchmark::State& state) {
  Workload& work = GetWorkload();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    float sum = 0.0f;
    for (int i = 0; i < kCallCount; ++i) sum += work.field.GetInterpolatedHeight(work.u[i], work.v[i]);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["x_loop"] = gHeightLoop.RatioOf(NanosecondsPerRun(state, seconds));
  Report(state, kCallCount);
}
BENCHMARK(BM_GetInterpolatedHeight)->Unit(benchmark::kMillisecond);

void BM_NormalLoop(benchmark::State& state) {
  Workload& work = GetWorkload();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    float sum = 0.0f;
    // Only y is summed, but it depends on x and z through the final length.
    for (int i = 0; i < kCallCount; ++i) sum += LoopNormal(work.heights, work.u[i], work.v[i], work.scale).y;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  gNormalLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  Report(state, kCallCount);
}
BENCHMARK(BM_NormalLoop)->Unit(benchmark::kMillisecond);

void BM_GetInterpolatedNormal(benchmark::State& state) {
  Workload& work = GetWorkload();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    float sum = 0.0f;
    for (int i = 0; i < kCallCount; ++i) sum += work.field.GetInterpolatedNormal(work.u[i], work.v[i]).y;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["x_loop"] = gNormalLoop.RatioOf(NanosecondsPerRun(state, seconds));
  Report(state, kCallCount);
}
BENCHMARK(BM_GetInterpolatedNormal)->Unit(benchmark::kMillisecond);

void BM_SizeLoop(benchmark::State& state) {
  Workload& work = GetWorkload();
  // The outputs are allocated once, outside the timing, so the loop is charged for arithmetic
  // only.
  std::vector<float> errors(static_cast<size_t>(work.field.GetPatchCount()));
  std::vector<float> ranges(2 * errors.size());
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const float last = LoopAllPatches(work.heights, work.field.GetLevels(), errors, ranges, work.scale.y);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(last);
  }
  gSizeLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  Report(state, 1);
}
BENCHMARK(BM_SizeLoop)->Unit(benchmark::kMillisecond);

void BM_SetSize(benchmark::State& state) {
  Workload& work = GetWorkload();
  // Setting the size the field already has leaves the shared workload as the other benchmarks
  // expect it.
  const Vector3 size = work.field.GetSize();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work.field.SetSize(size);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(work.field.GetPatchErrors().back());
  }
  state.counters["x_loop"] = gSizeLoop.RatioOf(NanosecondsPerRun(state, seconds));
  Report(state, 1);
}
BENCHMARK(BM_SetSize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
