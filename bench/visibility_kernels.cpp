// The visibility query's kernels, the SSE build against the scalar build in
// the same run (repetitions interleaved, peer first):
// - ProjectBoxRect over 100,000 boxes and ProjectPortalRect over 100,000
//   portals (goal: the SSE build at most 0.5x the scalar one);
// - BoxInsideClipPlanes with 6 and with 10 planes over 100,000 boxes (at
//   most 0.6x);
// - WriteOccluderDepth, TileAnyOpen, TileSubtract and TileAddOpen over the
//   tiles of 10,000 random rectangles (at most 0.3x);
// and the scalar build against the plain per-corner reading of the tests
// (tests/visibility/query/KernelReference.h) for the two projections and the
// 10-plane test (at most 1.2x). The scalar build is compiled without
// vectorisation, as a processor without SSE2 would run it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "TimedLoops.h"
#include "visibility/query/KernelReference.h"
#include "visibility/query/QueryTestCameras.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery {
namespace {

using bench::LoadAverage;
using bench::PerRun;
using bench::Seconds;

// Count of the boxes and also of the portals, so a projection run makes this many kernel calls per
// iteration.
constexpr int kItems = 100000;
constexpr int kRects = 10000;

// Each corner takes four floats and the record is 16-byte aligned, so both min and max start on a
// 16-byte boundary and fill one SSE register each.
struct alignas(16) BoxRecord {
  float min[4];
  float max[4];
};
// Holds the same portal in two forms: origin and step for the reference projection, and cell,
// derived from them, for the scalar and SSE builds. Change one form and the other must follow, or
// the variants no longer measure the same portal.
struct PortalRecord {
  uint32_t words[4];
  float origin[3];
  float step[3];
  CellDequantization cell;
};

// The projections use camera, while the plane tests choose camera6 or camera10 over the same
// boxes, so only the number of planes differs between them.
struct Scene {
  testcams::TestCamera camera;
  testcams::TestCamera camera6;   // no extra planes
  testcams::TestCamera camera10;  // four extra planes
  std::vector<BoxRecord> boxes;
  std::vector<PortalRecord> portals;
};

// Built once on the first call, from a fixed seed, so every variant works on identical boxes and
// portals. The timing functions call it before they read the clock, which keeps the construction
// out of the figures.
const Scene& GetScene() {
  static const Scene scene = [] {
    Scene s;
    const double eye[3] = {0.0, 1.0, 0.0}, target[3] = {0.3, 1.0, -1.0};
    s.camera.worldToClip = testcams::Multiply(testcams::Perspective(60.0, 1.5, 0.3, 500.0), testcams::LookAt(eye, target));
    testcams::FinishCamera(&s.camera, eye, nullptr, 0);
    s.camera6 = s.camera;
    // Each row is a plane a, b, c, d. They lie at y = -50, y = 50, x = -200 and x = 200. Box
    // corners stay between -150 and 160 on each axis, so the two y planes separate some boxes from
    // others while the two x planes lie beyond all of them.
    const float extra[4][4] = {{0, 1, 0, 50}, {0, -1, 0, 50}, {1, 0, 0, 200}, {-1, 0, 0, 200}};
    s.camera10 = s.camera;
    testcams::FinishCamera(&s.camera10, eye, extra, 4);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < kItems; ++i) {
      BoxRecord b;
      for (int k = 0; k < 3; ++k) {
        b.min[k] = u(rng) * 150.0f;
        // The random value plus one is never negative, so max is never below min and a box is up
        // to 10 units long on each axis.
        b.max[k] = b.min[k] + (u(rng) + 1.0f) * 5.0f;
      }
      // With w = 1 a corner read as four floats is a point that a 4 x 4 matrix or a plane equation
      // can take directly.
      b.min[3] = b.max[3] = 1.0f;
      s.boxes.push_back(b);
      PortalRecord p;
      // Only the top two bits are set, to 0, 1 or 2 and never 3; the lower 30 bits stay zero. For
      // example 2 << 30 gives 0x80000000.
      p.words[0] = (rng() % 3) << 30;
      p.words[1] = rng() & 0xFFFF;
      p.words[2] = rng();
      p.words[3] = rng();
      for (int k = 0; k < 3; ++k) {
        p.origin[k] = u(rng) * 150.0f;
        // One 65535th of 10 units: a 16-bit coordinate of 0 lands on the origin and 65535 lands 10
        // units further, which keeps portals about as large as the boxes.
        p.step[k] = 10.0f / 65535.0f;
      }
      // Must follow the loop above, since it reads the finished origin and step.
      MakeCellDequantization(p.origin, p.step, &p.cell);
      s.portals.push_back(p);
    }
    return s;
  }();
  return scene;
}

// --- projections ------------------------------------------------------------

template <int (*Project)(const CullView&, const float*, const float*, ScreenRect*)>
double TimeBoxes(benchmark::State& state) {
  const Scene& s = GetScene();
  double seconds = 0;
  for (auto _ : state) {
    // The clock is read inside the iteration, around the item loop alone; seconds adds up over all
    // iterations and PerRun gets the total.
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    // Zeroed because the sum reads r after every call, including calls where a kernel might leave
    // it unwritten.
    ScreenRect r = {0, 0, 0, 0};
    // The return value and two rectangle edges go into the sum, which DoNotOptimize then consumes;
    // without that the compiler could drop calls whose results nobody uses.
    for (const BoxRecord& b : s.boxes) sum += Project(s.camera.view, b.min, b.max, &r) + r.x0 + r.y1;
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["load_average"] = LoadAverage();
  return PerRun(state, seconds);
}

int ReferenceBox(const CullView& v, const float* a, const float* b, ScreenRect* r) {
  return reference::ProjectBoxRect(v, a, b, r);
}

// Figures handed from one benchmark to the next. A peer must have added its own before a later
// benchmark asks for a ratio, so the registration order reference, scalar, SSE matters, and a
// filter that leaves out the peer leaves nothing to compare with.
bench::PeerFigures gBoxReference, gBoxScalar;
void BM_ProjectBoxRect_Reference(benchmark::State& state) { gBoxReference.Add(TimeBoxes<&ReferenceBox>(state), state.iterations()); }
BENCHMARK(BM_ProjectBoxRect_Reference)->Unit(benchmark::kMicrosecond);
// The scalar build has two roles: its time is stored as the peer of the SSE build and also
// compared with the reference, from a single measurement.
void BM_ProjectBoxRect_Scalar(benchmark::State& state) {
  const double t = TimeBoxes<&scalar_build::ProjectBoxRect>(state);
  gBoxScalar.Add(t, state.iterations());
  state.counters["x_reference"] = gBoxReference.RatioOf(t);
}
BENCHMARK(BM_ProjectBoxRect_Scalar)->Unit(benchmark::kMicrosecond);
void BM_ProjectBoxRect_Sse(benchmark::State& state) {
  state.counters["x_scalar"] = gBoxScalar.RatioOf(TimeBoxes<&sse_build::ProjectBoxRect>(state));
}
BENCHMARK(BM_ProjectBoxRect_Sse)->Unit(benchmark::kMicrosecond);

// Project receives the whole record besides the packed words, so that each adapter below can pick
// the form of the portal its kernel takes.
template <int (*Project)(const CullView&, ScreenRect*, float*, const uint32_t*, const PortalRecord&)>
double TimePortals(benchmark::State& state) {
  const Scene& s = GetScene();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    ScreenRect r = {0, 0, 0, 0};
    // Like r, key is declared outside the portal loop and carries over from call to call; it is
    // consumed after the loop so that the kernels' writes to it count as used.
    float key = 0.0f;
    for (const PortalRecord& p : s.portals) sum += Project(s.camera.view, &r, &key, p.words, p) + r.x0 + r.y1;
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(key);
  }
  state.counters["load_average"] = LoadAverage();
  return PerRun(state, seconds);
}
// Works from the raw origin and step, unlike the two adapters below, which pass the prepared cell.
int ReferencePortal(const CullView& v, ScreenRect* r, float* k, const uint32_t* w, const PortalRecord& p) {
  return reference::ProjectPortalRect(v, r, k, w, p.origin, p.step);
}
int ScalarPortal(const CullView& v, ScreenRect* r, float* k, const uint32_t* w, const PortalRecord& p) {
  return scalar_build::ProjectPortalRect(v, r, k, w, p.cell);
}
int SsePortal(const CullView& v, ScreenRect* r, float* k, const uint32_t* w, const PortalRecord& p) {
  return sse_build::ProjectPortalRect(v, r, k, w, p.cell);
}

bench::PeerFigures gPortalReference, gPortalScalar;
void BM_ProjectPortalRect_Reference(benchmark::State& state) {
  gPortalReference.Add(TimePortals<&ReferencePortal>(state), state.iterations());
}
BENCHMARK(BM_ProjectPortalRect_Reference)->Unit(benchmark::kMicrosecond);
void BM_ProjectPortalRect_Scalar(benchmark::State& state) {
  const double t = TimePortals<&ScalarPortal>(state);
  gPortalScalar.Add(t, state.iterations());
  state.counters["x_reference"] = gPortalReference.RatioOf(t);
}
BENCHMARK(BM_ProjectPortalRect_Scalar)->Unit(benchmark::kMicrosecond);
void BM_ProjectPortalRect_Sse(benchmark::State& state) {
  state.counters["x_scalar"] = gPortalScalar.RatioOf(TimePortals<&SsePortal>(state));
}
BENCHMARK(BM_ProjectPortalRect_Sse)->Unit(benchmark::kMicrosecond);

// --- plane tests ------------------------------------------------------------

template <bool (*Inside)(const CullView&, const float*, const float*)>
double TimePlanes(benchmark::State& state, const CullView& view) {
  const Scene& s = GetScene();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    // The bool adds 0 or 1, so sum is the number of boxes the test accepts.
    for (const BoxRecord& b : s.boxes) sum += Inside(view, b.min, b.max);
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["load_average"] = LoadAverage();
  return PerRun(state, seconds);
}
bool ReferenceInside(const CullView& v, const float* a, const float* b) { return reference::BoxInsideClipPlanes(v, a, b); }

// The six-plane test has no reference figures: there only SSE against scalar is compared.
bench::PeerFigures gPlanes6Scalar, gPlanes10Reference, gPlanes10Scalar;
void BM_BoxInside6Planes_Scalar(benchmark::State& state) {
  gPlanes6Scalar.Add(TimePlanes<&scalar_build::BoxInsideClipPlanes>(state, GetScene().camera6.view), state.iterations());
}
BENCHMARK(BM_BoxInside6Planes_Scalar)->Unit(benchmark::kMicrosecond);
void BM_BoxInside6Planes_Sse(benchmark::State& state) {
  state.counters["x_scalar"] =
      gPlanes6Scalar.RatioOf(TimePlanes<&sse_build::BoxInsideClipPlanes>(state, GetScene().camera6.view));
}
BENCHMARK(BM_BoxInside6Planes_Sse)->Unit(benchmark::kMicrosecond);
void BM_BoxInside10Planes_Reference(benchmark::State& state) {
  gPlanes10Reference.Add(TimePlanes<&ReferenceInside>(state, GetScene().camera10.view), state.iterations());
}
BENCHMARK(BM_BoxInside10Planes_Reference)->Unit(benchmark::kMicrosecond);
void BM_BoxInside10Planes_Scalar(benchmark::State& state) {
  const double t = TimePlanes<&scalar_build::BoxInsideClipPlanes>(state, GetScene().camera10.view);
  gPlanes10Scalar.Add(t, state.iterations());
  state.counters["x_reference"] = gPlanes10Reference.RatioOf(t);
}
BENCHMARK(BM_BoxInside10Planes_Scalar)->Unit(benchmark::kMicrosecond);
void BM_BoxInside10Planes_Sse(benchmark::State& state) {
  state.counters["x_scalar"] =
      gPlanes10Scalar.RatioOf(TimePlanes<&sse_build::BoxInsideClipPlanes>(state, GetScene().camera10.view));
}
BENCHMARK(BM_BoxInside10Planes_Sse)->Unit(benchmark::kMicrosecond);

// --- tiles ------------------------------------------------------------------

struct TileStep {
  // Index into the coverage tiles, row by row: tile row times kTilesPerRow plus tile column.
  int32_t tile;
  alignas(16) uint8_t mask[16];
};
// The two buffers live on the heap, so moving a Tiles moves only pointers and vectors.
struct Tiles {
  std::vector<ScreenRect> rects;
  std::vector<TileStep> steps;  // every rectangle's tiles with their masks, in order
  std::unique_ptr<CoverageBuffer> coverage = std::make_unique<CoverageBuffer>();
  std::unique_ptr<OcclusionDepthBuffer> depths = std::make_unique<OcclusionDepthBuffer>();
};

// Returned non-const because kernels take writable pointers into the buffers. All tile benchmarks
// share this one object, and its contents carry over from run to run.
Tiles& GetTiles() {
  static Tiles tiles = [] {
    Tiles t;
    std::mt19937 rng(23);
    for (int i = 0; i < kRects; ++i) {
      ScreenRect r;
      r.x0 = static_cast<int32_t>(rng() % 128);
      r.y0 = static_cast<int32_t>(rng() % 128);
      // Edges are inclusive and clamped to 127, so a rectangle holds at least one pixel and stays
      // in 0 to 127. For example x0 = 120 with a random 30 gives 150, cut to 127.
      r.x1 = std::min<int32_t>(127, r.x0 + static_cast<int32_t>(rng() % 40));
      r.y1 = std::min<int32_t>(127, r.y0 + static_cast<int32_t>(rng() % 40));
      t.rects.push_back(r);
      // Shifting by 2 turns a pixel into its 4 x 4 tile, and both ends are included. With x0 = 5
      // and x1 = 9 the columns are tiles 1 and 2: tile 1 (pixels 4 to 7) has 5, 6 and 7 in the
      // mask, tile 2 (pixels 8 to 11) has 8 and 9.
      for (int ty = r.y0 >> 2; ty <= r.y1 >> 2; ++ty)
        for (int tx = r.x0 >> 2; tx <= r.x1 >> 2; ++tx) {
          TileStep step;
          step.tile = ty * kTilesPerRow + tx;
          for (int p = 0; p < 16; ++p) {
            // The low two bits of p are the column in the tile and the next two the row: p = 6 is
            // column 2, row 1.
            const int x = tx * 4 + (p & 3), y = ty * 4 + (p >> 2);
            step.mask[p] = (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) ? kCoverageStep : 0;
          }
          t.steps.push_back(step);
        }
    }
    for (auto& tile : t.coverage->tiles)
      for (auto& c : tile) c = static_cast<uint8_t>(rng() % 4);
    std::memset(t.depths.get(), 0, sizeof(OcclusionDepthBuffer));
    return t;
  }();
  return tiles;
}

// op 0 depth write, 1 any open, 2 subtract, 3 add to open.
template <class Build>
double TimeTiles(benchmark::State& state, int op) {
  // The data is built here, before the first clock reading. Both builds run through this same
  // loop, so the cost of the op tests falls on both.
  Tiles& t = GetTiles();
  double seconds = 0;
  uint8_t acc[16] = {};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    if (op == 0) {
      // Restarts at 1 in each iteration and rises by one per rectangle up to kRects, 10000, which
      // fits 16 bits. This kernel takes whole rectangles; the others walk the prepared steps.
      uint16_t v = 1;
      for (const ScreenRect& r : t.rects) Build::WriteOccluderDepth(*t.coverage, r, t.depths.get(), v++);
    } else {
      for (const TileStep& s : t.steps) {
        uint8_t* tile = t.coverage->tiles[s.tile];
        if (op == 1) sum += Build::TileAnyOpen(tile, s.mask);
        if (op == 2) Build::TileSubtract(tile, s.mask);
        if (op == 3) Build::TileAddOpen(acc, tile, s.mask);
      }
    }
    seconds += Seconds(start);
    // Only op 1 adds to sum and only op 3 passes acc; both are consumed for every op to keep the
    // loop general.
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(acc[0]);
  }
  state.counters["load_average"] = LoadAverage();
  state.counters["tiles"] = static_cast<double>(t.steps.size());
  return PerRun(state, seconds);
}
// Gathers one build's four kernels under a type, so TimeTiles can take the build as a template
// argument. SseTiles must offer the same names and parameters.
struct ScalarTiles {
  static void WriteOccluderDepth(const CoverageBuffer& c, const ScreenRect& r, OcclusionDepthBuffer* d, uint16_t v) {
    scalar_build::WriteOccluderDepth(c, r, d, v);
  }
  static bool TileAnyOpen(const uint8_t* t, const uint8_t* m) { return scalar_build::TileAnyOpen(t, m); }
  static void TileSubtract(uint8_t* t, const uint8_t* m) { scalar_build::TileSubtract(t, m); }
  static void TileAddOpen(uint8_t* a, uint8_t* t, const uint8_t* m) { scalar_build::TileAddOpen(a, t, m); }
};
struct SseTiles {
  static void WriteOccluderDepth(const CoverageBuffer& c, const ScreenRect& r, OcclusionDepthBuffer* d, uint16_t v) {
    sse_build::WriteOccluderDepth(c, r, d, v);
  }
  static bool TileAnyOpen(const uint8_t* t, const uint8_t* m) { return sse_build::TileAnyOpen(t, m); }
  static void TileSubtract(uint8_t* t, const uint8_t* m) { sse_build::TileSubtract(t, m); }
  static void TileAddOpen(uint8_t* a, uint8_t* t, const uint8_t* m) { sse_build::TileAddOpen(a, t, m); }
};

bench::PeerFigures gTileScalar[4];
// Defines and registers one scalar and SSE pair, scalar first because the SSE half reads the slot
// it fills. op picks both the slot in gTileScalar and the branch in TimeTiles, so it must be 0 to
// 3 and differ between pairs.
#define ORRERY_TILE_PAIR(Name, op)                                                            \
  void BM_##Name##_Scalar(benchmark::State& state) {                                          \
    gTileScalar[op].Add(TimeTiles<ScalarTiles>(state, op), state.iterations());               \
  }                                                                                           \
  BENCHMARK(BM_##Name##_Scalar)->Unit(benchmark::kMicrosecond);                               \
  void BM_##Name##_Sse(benchmark::State& state) {                                             \
    state.counters["x_scalar"] = gTileScalar[op].RatioOf(TimeTiles<SseTiles>(state, op));     \
  }                                                                                           \
  BENCHMARK(BM_##Name##_Sse)->Unit(benchmark::kMicrosecond);
// The number must match the kernel in the name, as TimeTiles goes by the number alone.
ORRERY_TILE_PAIR(WriteOccluderDepth, 0)
ORRERY_TILE_PAIR(TileAnyOpen, 1)
ORRERY_TILE_PAIR(TileSubtract, 2)
ORRERY_TILE_PAIR(TileAddOpen, 3)
#undef ORRERY_TILE_PAIR

}  // namespace
}  // namespace orrery::visquery

ORRERY_BENCH_INTERLEAVED_MAIN();
