// The visibility query on two levels of 256 rooms with 10,000 static
// objects (tests/visibility/query/GeneratedLevels.h: a maze of offset
// doorways whose rows reach three doorways, and an open grid), along a
// camera path of 64 frames in each, against a flat loop that tests the same
// 10,000 boxes against the camera's six frustum planes and writes their
// indices (the frustum-only cull of the same renderers). Repetitions of the
// peer and ours are interleaved; ratios are medians.
// - bit 0 alone (precomputed-only): goal at most 0.5x the flat loop;
// - bit 1 (walk) and bits 0 and 1: at most 4x; bit 2 (rays): reported;
//   each with the objects it lists per frame (listed_per_frame) beside the
//   flat loop's;
// - the SSE build against the scalar build in the same run: the whole query
//   with bits 0 and 1 at most 0.7x; IsBoxVisible of 2,000 moving boxes in the
//   depth form at most 0.7x, with the plain plane test of the same boxes
//   reported beside it;
// - the tests' scene oracle (one double-precision ray per pixel of a 96 x 64
//   view through the described cells, each ray tested against every
//   object) on two of the frames, for scale (ms_per_frame).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "TimedLoops.h"
#include "content/VisibilityDataGenerator.h"
#include "visibility/query/GeneratedLevels.h"
#include "visibility/query/QueryTestCameras.h"
#include "visibility/query/SceneOracle.h"
#include "visibility/query/ScreenKernels.h"
#include "visibility/query/VisibilityQuery.h"

namespace orrery::visquery {
namespace {

using bench::LoadAverage;
using bench::PerRun;
using bench::Seconds;

// Builds two room levels once, then times ways of finding the visible objects along the same
// camera frames. MakeLevel generates a level, bakes its container, sets up one query with its
// result block, and records the boxes and cameras, which Level hands to every benchmark.
// TimeFrustum, TimeQuery, TimeOracle and TimeMoving each accumulate the seconds of their own loop
// and return the figure from PerRun. A peer benchmark adds its figure to a shared PeerFigures and
// later benchmarks divide by it, so peers are registered ahead of the benchmarks compared with
// them. The result block and the items buffer are shared too, so each run overwrites what the last
// one left.
constexpr int kObjects = 10000;
constexpr int kFrames = 64;
constexpr int kMovingBoxes = 2000;

// Each corner fills one aligned 16-byte vector. The fourth float is set to 1 wherever a record is
// built, so a corner reads as a homogeneous point.
struct alignas(16) BoxRecord {
  float min[4];
  float max[4];
};

// Everything one level needs for the whole process. The query and its result are reached through
// raw addresses into queryBlock and resultBlock, so those vectors must not be resized, nor the
// level copied, once MakeLevel has set them up.
struct BenchLevel {
  nlohmann::json description;
  std::vector<uint8_t> bytes;
  BakedVisibilityData* data = nullptr;
  std::vector<uint8_t> queryBlock = std::vector<uint8_t>(kVisibilityQueryBytes);
  std::vector<uint8_t> resultBlock = std::vector<uint8_t>(kQueryResultBlockBytes);
  VisibilityQuery* query = nullptr;
  std::vector<BoxRecord> boxes;
  std::vector<BoxRecord> moving;
  // cameras and views are filled together, and index f is the same frame in both: the query reads
  // cameras, the flat loop and the oracle read views.
  std::vector<QueryCamera> cameras;
  std::vector<testcams::TestCamera> views;
  // Room for every object, so neither the flat loop nor a query list with capacity kObjects can
  // run past the end.
  std::vector<int32_t> items = std::vector<int32_t>(kObjects);
};

BenchLevel* MakeLevel(bool maze) {
  auto* level = new BenchLevel;
  const nlohmann::json d = testlevels::RoomGrid(maze, kObjects, maze ? 5u : 6u);
  level->description = d;
  std::string error;
  // Without a container there is nothing to measure, so a failure prints the generator's message
  // and ends the process.
  if (!content::GenerateVisibilityContainer(d, false, &level->bytes, &error)) {
    std::fprintf(stderr, "level: %s\n", error.c_str());
    std::abort();
  }
  level->data = CreateBakedVisibilityData(level->bytes.data(), level->bytes.size(), nullptr, nullptr);
  // The order matters: the query is constructed over the baked data, and the result block is
  // initialised before it is attached to the query.
  level->query = ConstructVisibilityQuery(level->queryBlock.data(), level->data);
  InitQueryResult(level->resultBlock.data());
  AttachQueryResult(level->query, level->resultBlock.data());
  // Boxes keep the order of the description's objects, so the index the flat loop writes is the
  // object's position there. That loop reads kObjects entries without a bounds check, so the
  // description must hold at least that many.
  for (const auto& o : d["objects"]) {
    BoxRecord b;
    for (int k = 0; k < 3; ++k) {
      b.min[k] = o["min"][k].get<float>();
      b.max[k] = o["max"][k].get<float>();
    }
    b.min[3] = b.max[3] = 1.0f;
    level->boxes.push_back(b);
  }
  // A fixed seed gives the same moving boxes on every run, so the scalar, SSE and plane test
  // figures cover equal work.
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float side = testlevels::kRoomsPerSide * testlevels::kRoomSize;
  for (int m = 0; m < kMovingBoxes; ++m) {
    BoxRecord b;
    // Subtracting 1 leaves space for the 0.5 edge: the far side of a box stays below side - 0.5.
    // Heights start between 0 and 2, so tops stay at or below 2.5.
    b.min[0] = u(rng) * (side - 1);
    b.min[1] = u(rng) * 2;
    b.min[2] = u(rng) * (side - 1);
    for (int k = 0; k < 3; ++k) b.max[k] = b.min[k] + 0.5f;
    b.min[3] = b.max[3] = 1.0f;
    level->moving.push_back(b);
  }
  // A path through the middle of the level, turning as it goes, each eye in
  // a room's inside.
  for (int f = 0; f < kFrames; ++f) {
    // t runs from 0 to 63/64, so x goes from 8.8 to about 52.1 while z swings 12 to either side of
    // 30.7. At frame 32, t is 0.5 and x is 30.8. The angle reaches 6.28 there, so the view turns
    // about twice along the path.
    const double t = f / double(kFrames);
    const double eye[3] = {8.5 + 44.0 * t + 0.3, 1.5, 30.5 + 12.0 * std::sin(6.28 * t) + 0.2};
    const double angle = 6.28 * t * 2;
    // The target is one unit away horizontally and 0.1 lower, a downward tilt of about 6 degrees.
    // The view direction therefore never becomes vertical.
    const double target[3] = {eye[0] + std::cos(angle), 1.4, eye[2] + std::sin(angle)};
    testcams::TestCamera cam;
    // The 1.5 equals 96 / 64, the shape of the ray grid in TimeOracle.
    cam.worldToClip = testcams::Multiply(testcams::Perspective(75.0, 1.5, 0.1, 300.0), testcams::LookAt(eye, target));
    // Must come before the query camera is set up, which reads cam.matrix and cam.position; up to
    // here only worldToClip has been assigned.
    testcams::FinishCamera(&cam, eye, nullptr, 0);
    QueryCamera q;
    InitQueryCamera(&q);
    SetQueryCameraMatrix(&q, cam.matrix, cam.position);
    level->cameras.push_back(q);
    level->views.push_back(cam);
  }
  return level;
}

// The first call builds both levels, whichever is asked for, and they are never freed. Callers
// evaluate Level as an argument, before the timed loop begins, so the building is not in any
// figure. Index 0 is the open grid and 1 the maze.
BenchLevel& Level(bool maze) {
  static BenchLevel* levels[2] = {MakeLevel(false), MakeLevel(true)};
  return *levels[maze ? 1 : 0];
}

// The flat frustum loop: six planes, positive vertex, indices written.
double TimeFrustum(benchmark::State& state, BenchLevel& level) {
  double seconds = 0;
  int64_t listed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const testcams::TestCamera& cam : level.views) {
      const float(*planes)[4] = cam.view.clipPlanes;
      int32_t count = 0;
      for (int32_t i = 0; i < kObjects; ++i) {
        const BoxRecord& b = level.boxes[i];
        bool inside = true;
        // Stops at the first plane that rejects the box, so the cost per box varies with the view.
        for (int p = 0; p < 6 && inside; ++p) {
          float v = planes[p][3];
          // Picks the corner furthest along the plane's normal; if even that one is not in front,
          // the whole box is outside. With plane (1, 0, 0, -5), a box with x from 2 to 6 gives 6 -
          // 5 = 1 and passes, while x from 2 to 4 gives -1 and fails. A value of exactly 0 counts
          // as outside.
          for (int k = 0; k < 3; ++k) v += planes[p][k] * (planes[p][k] > 0 ? b.max[k] : b.min[k]);
          inside = v > 0.0f;
        }
        if (inside) level.items[count++] = i;
      }
      listed += count;
    }
    seconds += Seconds(start);
    benchmark::DoNotOptimize(level.items.data());
  }
  state.counters["listed_per_frame"] = double(listed) / double(state.iterations() * kFrames);
  state.counters["load_average"] = LoadAverage();
  return PerRun(state, seconds);
}

// Runs the whole camera path per iteration through the level's single query, with flags choosing
// the methods it uses. The returned figure covers all 64 frames, as TimeFrustum's does, so the two
// can be divided.
double TimeQuery(benchmark::State& state, BenchLevel& level, uint32_t flags) {
  double seconds = 0;
  int64_t listed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const QueryCamera& cam : level.cameras) {
      // A new list per frame starts the count at 0 and reuses the same buffer; only the count is
      // kept.
      VisibleIndexList list{level.items.data(), kObjects, 0};
      RunVisibilityQuery(level.query, flags, &list, cam);
      listed += list.count;
    }
    seconds += Seconds(start);
  }
  state.counters["listed_per_frame"] = double(listed) / double(state.iterations() * kFrames);
  state.counters["load_average"] = LoadAverage();
  return PerRun(state, seconds);
}

// Indexed by the macro's maze argument, false as 0 and true as 1, so a level is only compared with
// its own peer.
bench::PeerFigures gFrustum[2], gScalarQuery[2];

// Defines and registers one level's benchmarks, with FrustumLoop ahead of those reporting
// x_frustum and QueryScalarBuild ahead of QuerySseBuild. ForceScalarBuild names no query or level,
// so it is switched back before the function returns, or later benchmarks would run under it. The
// body can name TimeOracle, defined further down, because it is only compiled where the macro is
// expanded.
#define ORRERY_LEVEL_BENCHES(Name, maze)                                                                \
  void BM_##Name##_FrustumLoop(benchmark::State& state) {                                               \
    gFrustum[maze].Add(TimeFrustum(state, Level(maze)), state.iterations());                             \
  }                                                                                                     \
  BENCHMARK(BM_##Name##_FrustumLoop)->Unit(benchmark::kMicrosecond);                                     \
  void BM_##Name##_PrecomputedOnly(benchmark::State& state) {                                           \
    state.counters["x_frustum"] = gFrustum[maze].RatioOf(TimeQuery(state, Level(maze), kUsePrecomputedSets)); \
  }                                                                                                     \
  BENCHMARK(BM_##Name##_PrecomputedOnly)->Unit(benchmark::kMicrosecond);                                 \
  void BM_##Name##_Walk(benchmark::State& state) {                                                      \
    state.counters["x_frustum"] = gFrustum[maze].RatioOf(TimeQuery(state, Level(maze), kTraversePortals)); \
  }                                                                                                     \
  BENCHMARK(BM_##Name##_Walk)->Unit(benchmark::kMicrosecond);                                            \
  void BM_##Name##_PrecomputedAndWalk(benchmark::State& state) {                                        \
    state.counters["x_frustum"] =                                                                       \
        gFrustum[maze].RatioOf(TimeQuery(state, Level(maze), kUsePrecomputedSets | kTraversePortals));   \
  }                                                                                                     \
  BENCHMARK(BM_##Name##_PrecomputedAndWalk)->Unit(benchmark::kMicrosecond);                              \
  void BM_##Name##_Rays(benchmark::State& state) {                                                      \
    state.counters["x_frustum"] = gFrustum[maze].RatioOf(TimeQuery(state, Level(maze), kSampleRays));    \
  }                                                                                                     \
  BENCHMARK(BM_##Name##_Rays)->Unit(benchmark::kMicrosecond);                                            \
  void BM_##Name##_QueryScalarBuild(benchmark::State& state) {                                          \
    ForceScalarBuild(true);                                                                             \
    gScalarQuery[maze].Add(TimeQuery(state, Level(maze), kUsePrecomputedSets | kTraversePortals),        \
                           state.iterations());                                                         \
    ForceScalarBuild(false);                                                                            \
  }                                                                                                     \
  BENCHMARK(BM_##Name##_QueryScalarBuild)->Unit(benchmark::kMicrosecond);                                \
  void BM_##Name##_QuerySseBuild(benchmark::State& state) {                                             \
    state.counters["x_scalar"] =                                                                        \
        gScalarQuery[maze].RatioOf(TimeQuery(state, Level(maze), kUsePrecomputedSets | kTraversePortals)); \
  }                                                                                                     \
  BENCHMARK(BM_##Name##_QuerySseBuild)->Unit(benchmark::kMicrosecond);                                   \
  void BM_##Name##_Oracle(benchmark::State& state) { TimeOracle(state, Level(maze)); }                   \
  BENCHMARK(BM_##Name##_Oracle)->Unit(benchmark::kMillisecond)->Iterations(1);

// Casts 96 x 64 = 6,144 rays per frame. The hit counter counts rays whose first object index is
// not negative, so an object covering many pixels is counted many times; it is not comparable with
// listed_per_frame.
double TimeOracle(benchmark::State& state, BenchLevel& level) {
  const oracle::Scene scene = oracle::SceneOf(level.description);
  double seconds = 0;
  int64_t seen = 0;
  // Two frames: the oracle tests every object per ray.
  constexpr int kOracleFrames = 2;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kOracleFrames; ++f) {
      // With 64 frames and two samples the step is 32, which picks frames 0 and 32.
      const testcams::TestCamera& cam = level.views[f * (kFrames / kOracleFrames)];
      testcams::Matrix inverse;
      testcams::Invert(cam.worldToClip, &inverse);
      const double eye[3] = {cam.position[0], cam.position[1], cam.position[2]};
      // All rays of a frame start at the eye, so its cell is looked up once and passed to every
      // cast.
      const int first = oracle::CellOfPoint(scene, eye);
      for (int py = 0; py < 64; ++py)
        for (int px = 0; px < 96; ++px) {
          double d[3];
          // Adding 0.5 aims at pixel centres in the -1 to 1 range: px 0 gives about -0.99 and px
          // 95 about 0.99.
          oracle::DirectionThrough(inverse, eye, (px + 0.5) / 48.0 - 1, (py + 0.5) / 32.0 - 1, d);
          seen += oracle::Cast(scene, eye, d, first, scene.objects, 0.02, 0.1).firstObject >= 0;
        }
    }
    seconds += Seconds(start);
  }
  state.counters["hits_per_frame"] = double(seen) / double(state.iterations() * kOracleFrames);
  // Divided by the two frames as well, unlike the benchmark's own time, which covers both
  // together.
  state.counters["ms_per_frame"] = 1000.0 * seconds / double(state.iterations() * kOracleFrames);
  state.counters["load_average"] = LoadAverage();
  return PerRun(state, seconds);
}

ORRERY_LEVEL_BENCHES(OpenGrid, false)
ORRERY_LEVEL_BENCHES(Maze, true)
#undef ORRERY_LEVEL_BENCHES

// Moving boxes in the depth form left by a walk of the maze's first frame.
double TimeMoving(benchmark::State& state, int mode) {
  // Mode 0 tests the boxes with the scalar build, 1 with the SSE build, and 2 with the plane test
  // alone.
  BenchLevel& level = Level(true);
  VisibleIndexList list{level.items.data(), kObjects, 0};
  // The result block is shared with the query benchmarks, so it is filled again here. This happens
  // before the scalar build is forced and outside the timing, so modes 0 and 1 test against a
  // result made the same way.
  RunVisibilityQuery(level.query, kTraversePortals, &list, level.cameras[0]);
  ForceScalarBuild(mode == 0);
  double seconds = 0;
  int64_t passed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Mode 2 uses views[0], the same frame as cameras[0] in the walk, but does not read the result
    // block.
    for (const BoxRecord& b : level.moving)
      passed += mode == 2 ? BoxInsideClipPlanes(level.views[0].view, b.min, b.max)
                          : IsBoxVisible(level.resultBlock.data(), b.min, b.max);
    seconds += Seconds(start);
  }
  ForceScalarBuild(false);
  state.counters["passed"] = double(passed) / double(state.iterations());
  state.counters["load_average"] = LoadAverage();
  return PerRun(state, seconds);
}

// Filled by the scalar run and read by both benchmarks below, so x_scalar is relative to the
// scalar IsBoxVisible even for the plane test.
bench::PeerFigures gMovingScalar;
void BM_MovingBoxes_ScalarBuild(benchmark::State& state) { gMovingScalar.Add(TimeMoving(state, 0), state.iterations()); }
BENCHMARK(BM_MovingBoxes_ScalarBuild)->Unit(benchmark::kMicrosecond);
void BM_MovingBoxes_SseBuild(benchmark::State& state) { state.counters["x_scalar"] = gMovingScalar.RatioOf(TimeMoving(state, 1)); }
BENCHMARK(BM_MovingBoxes_SseBuild)->Unit(benchmark::kMicrosecond);
void BM_MovingBoxes_PlaneTestOnly(benchmark::State& state) {
  state.counters["x_scalar"] = gMovingScalar.RatioOf(TimeMoving(state, 2));
}
BENCHMARK(BM_MovingBoxes_PlaneTestOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery::visquery

// Stands outside the namespaces because a program's main must be in the global one.
ORRERY_BENCH_INTERLEAVED_MAIN();
