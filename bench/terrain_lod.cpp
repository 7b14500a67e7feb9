// The level-of-detail tree's per-frame choice against flat loops over the
// same patch array: on a 2049 x 2049 terrain (7 levels, 21,845 patches)
// along a seeded camera path of 600 frames, UpdateLod, EnforceNeighbourLevels
// and the neighbour flags with their index variants (what Render chooses
// for meshes already made), against a loop that computes the same squared
// distances and error test top-down with an explicit stack and the flags
// from a table of the chosen levels; and FillPatchMesh of one patch (289
// vertices) against a loop writing the same positions, normals and texture
// coordinates from a plain float copy of the grid.
//
//   build/bench/terrain_lod --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Goals: the frame choice at most 1.5x its loop, FillPatchMesh 1.3x. Each
// ratio (x_loop) is median(ours) / median(peer) over interleaved
// repetitions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ProduceObject.h"
#include "mesh/MeshAsset.h"
#include "terrain/PatchIndexBuilder.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/TerrainLodTree.h"

namespace orrery {
namespace {

using bench::LoadAverage;

// 2049 samples are 128 * 16 + 1: a patch has 17 samples a side and shares its edge samples with
// its neighbours, so level 0 is 128 patches wide and level 7 is the single root.
constexpr int32_t kSide = 2049;
constexpr int kFrames = 600;
constexpr float kPixelError = 4.0f;
constexpr float kViewportHeight = 720.0f;
constexpr float kFov = 60.0f;

// Built once and used by all four benchmarks. bounds, errors, px, py and level run parallel to the
// tree's node array, so one index means the same patch in both frame choices.
struct Workload {
  TerrainDataAsset* terrain = nullptr;
  std::unique_ptr<TerrainLodTree> tree;
  std::vector<Vector3> path;
  // The peer's copy of the patch array.
  std::vector<CenterExtentBox> bounds;
  std::vector<float> errors;
  std::vector<int32_t> px, py, level;
  std::vector<float> heights;  // world heights, x-major
  Vector3 scale;
  MeshAsset* mesh = nullptr;
  std::vector<int32_t> stack;
  std::vector<int32_t> offsets;

  Workload() {
    EnsureContentObjectModel();
    terrain = ProduceObjectOfClass<TerrainDataAsset>();
    terrain->Reset();
    Heightfield& field = terrain->GetHeightfield();
    field.SetResolution(kSide);
    terrain->AfterLoad(4);
    // One generator with a fixed seed feeds the terrain first and then the camera path, so another
    // draw in the height loop also moves the path.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(static_cast<size_t>(kSide) * kSide);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x)
        values[static_cast<size_t>(y) * kSide + x] =
            0.5f + 0.3f * std::sin(0.01f * x) * std::cos(0.013f * y) + 0.05f * unit(random);
    field.SetHeights(0, 0, kSide, kSide, values.data(), false);
    field.SetSize(Vector3(4096.0f, 400.0f, 4096.0f));
    // Read after SetSize, because the heights below and LoopFill turn samples into world units
    // with it.
    scale = field.GetScale();
    tree = std::make_unique<TerrainLodTree>(terrain->GetInstanceId(), Vector3(0, 0, 0), -1);
    for (int i = 0; i < kFrames; ++i) {
      // One full turn over the 600 frames: x follows cos(t) and z sin(2t), a figure of eight
      // around the terrain's centre, while the camera's height swings between 150 and 350.
      const float t = static_cast<float>(i) / kFrames * 6.2831853f;
      path.push_back(Vector3(2048.0f + 1500.0f * std::cos(t) + 20.0f * unit(random), 250.0f + 100.0f * std::sin(3 * t),
                             2048.0f + 1500.0f * std::sin(2 * t) + 20.0f * unit(random)));
    }
    for (const TerrainLodNode& node : tree->GetNodes()) {
      bounds.push_back(node.bounds);
      errors.push_back(node.error);
      px.push_back(node.x);
      py.push_back(node.y);
      level.push_back(node.level);
    }
    heights.resize(values.size());
    // Copied in the field's own sample order, which At reads as x * kSide + y; the values array
    // above was filled the other way round, as y * kSide + x.
    for (size_t i = 0; i < heights.size(); ++i)
      heights[i] = static_cast<float>(field.GetSamples()[i]) * scale.y / kHeightSampleDivisor;
    // Where each level starts in the node array, finest first: 0, 16384 (128 * 128), 20480 and so
    // on. The loop includes GetLevels() itself, so the root has an entry too, 21844.
    for (int32_t l = 0, offset = 0; l <= tree->GetLevels(); ++l) {
      offsets.push_back(offset);
      offset += (1 << (tree->GetLevels() - l)) * (1 << (tree->GetLevels() - l));
    }
    mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->Reset();
    tree->FillPatchMesh(field, *mesh, 3, 5, 0);
  }
};

Workload& GetWorkload() {
  // The set-up runs in the first call, which each benchmark makes before its timed loop.
  static Workload work;
  return work;
}

double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

void Report(benchmark::State& state, int64_t items) {
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["load_average"] = LoadAverage();
}

inline int32_t Side(int32_t levels, int32_t l) { return 1 << (levels - l); }
// Levels lie one after another from the finest, each row by row in y. With 7 levels, patch (3, 2)
// of level 1 is 16384 + 2 * 64 + 3 = 16515. This must match the order of GetNodes, since the
// result indexes the copied arrays.
inline int32_t IndexOf(int32_t levels, int32_t x, int32_t y, int32_t l) {
  int32_t offset = 0;
  for (int32_t k = 0; k < l; ++k) offset += Side(levels, k) * Side(levels, k);
  return offset + y * Side(levels, l) + x;
}

// --- The frame's choice ---

// The peer: the error test top-down with an explicit stack, the chosen
// level of every level-0 patch in a table, then the flags of every chosen
// patch from the table.
int64_t LoopFrame(Workload& w, const Vector3& camera, std::vector<int32_t>& stack, std::vector<int32_t>& chosen,
                  std::vector<int32_t>& drawn) {
  const int32_t levels = w.tree->GetLevels();
  const int32_t fine = Side(levels, 0);
  // The angle is halved and turned into radians in one step (60 * pi / 360 is 30 degrees), giving
  // 720 / (8 * 0.577), about 155.9. A patch with an error of 2 is therefore fine enough beyond
  // about 312 units.
  const double c = kViewportHeight / (2.0 * kPixelError * std::tan(kFov * 3.14159265358979323846 / 360.0));
  const float scale = static_cast<float>(c);
  stack.clear();
  drawn.clear();
  stack.push_back(static_cast<int32_t>(w.errors.size()) - 1);
  while (!stack.empty()) {
    const int32_t i = stack.back();
    stack.pop_back();
    const CenterExtentBox& b = w.bounds[static_cast<size_t>(i)];
    // Distance to the box along one axis, zero within its span. With the camera inside the box d2
    // is 0, the test below cannot pass, and the patch splits unless it is at level 0.
    const float dx = std::max(std::fabs(camera.x - b.center.x) - b.extent.x, 0.0f);
    const float dy = std::max(std::fabs(camera.y - b.center.y) - b.extent.y, 0.0f);
    const float dz = std::max(std::fabs(camera.z - b.center.z) - b.extent.z, 0.0f);
    const float d2 = dx * dx + dy * dy + dz * dz;
    const float threshold = scale * w.errors[static_cast<size_t>(i)];
    const int32_t l = w.level[static_cast<size_t>(i)];
    // Both sides are squared to spare a root. Level 0 is drawn whatever its error, which ends the
    // descent before a child level of -1 could be asked for.
    if (l == 0 || threshold * threshold < d2) {
      drawn.push_back(i);
      // A level-l patch covers 2^l by 2^l cells of the table. The drawn patches tile the whole
      // terrain, so every cell is rewritten each frame and the table needs no clearing.
      const int32_t span = 1 << l;
      for (int32_t y = 0; y < span; ++y)
        for (int32_t x = 0; x < span; ++x)
          chosen[static_cast<size_t>((w.py[static_cast<size_t>(i)] * span + y) * fine + w.px[static_cast<size_t>(i)] * span + x)] = l;
      continue;
    }
    // Pushed in reverse so that child 0 is popped first; bit 0 of k steps in x, bit 1 in y.
    for (int32_t k = 3; k >= 0; --k)
      stack.push_back(IndexOf(levels, 2 * w.px[static_cast<size_t>(i)] + (k & 1), 2 * w.py[static_cast<size_t>(i)] + (k >> 1), l - 1));
  }
  int64_t sum = 0;
  // A second pass, because a patch's neighbour may be chosen after the patch itself; the table is
  // complete only now.
  for (const int32_t i : drawn) {
    const int32_t l = w.level[static_cast<size_t>(i)], span = 1 << l;
    const int32_t x0 = w.px[static_cast<size_t>(i)] * span, y0 = w.py[static_cast<size_t>(i)] * span;
    // One cell just beyond each side, in the order of the flag bits: 1 for x - 1, 2 for x + span,
    // 4 for y + span, 8 for y - 1. One cell is enough: a coarser neighbour covers the whole edge,
    // and otherwise no patch along it is coarser.
    const int32_t probe[4][2] = {{x0 - 1, y0}, {x0 + span, y0}, {x0, y0 + span}, {x0, y0 - 1}};
    int32_t flags = 0;
    for (int32_t s = 0; s < 4; ++s) {
      const int32_t x = probe[s][0], y = probe[s][1];
      const bool outside = x < 0 || y < 0 || x >= fine || y >= fine;
      // A bit stays clear only towards a coarser neighbour; the terrain's border counts as equal.
      // The outside test must come first, as it keeps the lookup within the table.
      if (outside || chosen[static_cast<size_t>(y * fine + x)] <= l) flags |= 1 << s;
    }
    int32_t count = 0;
    // The strip's address and length go into the sum only so that the lookup has a used result.
    sum += reinterpret_cast<intptr_t>(PatchIndexBuilder::GetStrip(flags, count)) & 0xFF;
    sum += count;
  }
  return sum;
}

// Ours: selection, balancing, and what Render chooses for each drawn node.
int64_t TreeFrame(Workload& w, const Vector3& camera) {
  TerrainLodView view;
  view.position = camera;
  view.viewportHeight = kViewportHeight;
  view.fieldOfView = kFov;
  w.tree->UpdateLod(view, 0, kPixelError, 1000.0f);
  // The loop has no such step, so the two may draw different patches and their sums are not meant
  // to agree.
  w.tree->EnforceNeighbourLevels();
  // Render's walk: down through the split nodes to the drawn ones.
  const std::vector<TerrainLodNode>& nodes = w.tree->GetNodes();
  const int32_t levels = w.tree->GetLevels();
  w.stack.clear();
  w.stack.push_back(static_cast<int32_t>(nodes.size()) - 1);
  int64_t sum = 0;
  while (!w.stack.empty()) {
    // This refers into the tree's array and not the stack, so it outlives the pop and the pushes
    // below.
    const TerrainLodNode& node = nodes[static_cast<size_t>(w.stack.back())];
    w.stack.pop_back();
    if (node.state == kLodSplit) {
      // The same child order and index as in LoopFrame, with the level's start taken from a table.
      // A split node must be above level 0, since its children are looked up at level - 1.
      for (int32_t k = 3; k >= 0; --k)
        w.stack.push_back(w.offsets[static_cast<size_t>(node.level - 1)] +
                          (2 * node.y + (k >> 1)) * Side(levels, node.level - 1) + 2 * node.x + (k & 1));
      continue;
    }
    if (node.state != kLodDrawn) continue;
    const int32_t flags = w.tree->ComputeNeighbourFlags(node);
    int32_t count = 0;
    sum += reinterpret_cast<intptr_t>(PatchIndexBuilder::GetStrip(flags, count)) & 0xFF;
    sum += count;
  }
  return sum;
}

// Each loop benchmark adds its figure here and its counterpart divides by it, so the loop has to
// be registered first of the two.
bench::PeerFigures gFrameLoop;
bench::PeerFigures gFillLoop;

void BM_FrameChoiceLoop(benchmark::State& state) {
  Workload& work = GetWorkload();
  const int32_t fine = Side(work.tree->GetLevels(), 0);
  // Allocated outside the timed part and reused by every frame. LoopFrame indexes chosen without
  // resizing it, so it needs its full 128 * 128 cells here.
  std::vector<int32_t> stack, chosen(static_cast<size_t>(fine * fine)), drawn;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (const Vector3& camera : work.path) sum += LoopFrame(work, camera, stack, chosen, drawn);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  gFrameLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  Report(state, kFrames);
}
BENCHMARK(BM_FrameChoiceLoop)->Unit(benchmark::kMillisecond);

void BM_UpdateLodBalanceAndFlags(benchmark::State& state) {
  Workload& work = GetWorkload();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (const Vector3& camera : work.path) sum += TreeFrame(work, camera);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["x_loop"] = gFrameLoop.RatioOf(NanosecondsPerRun(state, seconds));
  Report(state, kFrames);
}
BENCHMARK(BM_UpdateLodBalanceAndFlags)->Unit(benchmark::kMillisecond);

// --- One patch mesh ---

inline float At(const std::vector<float>& h, int32_t x, int32_t y) {
  // Clamping lets the normal filter reach one sample past the border: at x = 0 the sample at -1
  // reads column 0 again.
  x = std::clamp(x, 0, kSide - 1);
  y = std::clamp(y, 0, kSide - 1);
  return h[static_cast<size_t>(x) * kSide + static_cast<size_t>(y)];
}

constexpr int kPatches = 64;

void LoopFill(const Workload& w, int32_t x, int32_t y, int32_t l, float* out) {
  // Level l takes every 2^l-th sample. At level 1, patch 6 ends at sample 2 * (96 + 16) = 224,
  // where patch 7 begins.
  const int32_t g = 1 << l;
  const Vector3 s = w.scale;
  for (int32_t i = 0; i < 17; ++i) {
    const int32_t sx = g * (16 * x + i);
    for (int32_t j = 0; j < 17; ++j, out += 8) {
      const int32_t sy = g * (16 * y + j);
      // A 1-2-1 weighted difference across x. The neighbours are one sample away at every level,
      // not g away, so a vertex shared by two levels gets the same normal in both.
      const float gx = (At(w.heights, sx + 1, sy - 1) + 2 * At(w.heights, sx + 1, sy) + At(w.heights, sx + 1, sy + 1)) -
                       (At(w.heights, sx - 1, sy - 1) + 2 * At(w.heights, sx - 1, sy) + At(w.heights, sx - 1, sy + 1));
      const float gy = (At(w.heights, sx - 1, sy + 1) + 2 * At(w.heights, sx, sy + 1) + At(w.heights, sx + 1, sy + 1)) -
                       (At(w.heights, sx - 1, sy - 1) + 2 * At(w.heights, sx, sy - 1) + At(w.heights, sx + 1, sy - 1));
      // The normal leans against the slope, so on flat ground both differences are zero and only
      // the up part is left.
      float nx = -gx / s.x, ny = kNormalFilterUp, nz = -gy / s.z;
      const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
      // Eight floats a vertex: position, normal, texture coordinates. The grid's y becomes world
      // z, and the coordinates span the whole terrain, so sample 256 gives 256 / 2048 = 0.125.
      out[0] = sx * s.x;
      out[1] = At(w.heights, sx, sy);
      out[2] = sy * s.z;
      out[3] = nx / length;
      out[4] = ny / length;
      out[5] = nz / length;
      out[6] = sx / static_cast<float>(kSide - 1);
      out[7] = sy / static_cast<float>(kSide - 1);
    }
  }
}

void BM_FillLoop(benchmark::State& state) {
  Workload& work = GetWorkload();
  std::vector<float> vertices(289 * 8);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // An 8 by 8 block of level-1 patches, samples 0 to 256 each way, so it touches the low borders
    // but not the high ones. Each patch overwrites the one before it.
    for (int p = 0; p < kPatches; ++p) LoopFill(work, p % 8, p / 8, 1, vertices.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(vertices[100]);
  }
  gFillLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  Report(state, kPatches);
}
BENCHMARK(BM_FillLoop)->Unit(benchmark::kMicrosecond);

void BM_FillPatchMesh(benchmark::State& state) {
  Workload& work = GetWorkload();
  const Heightfield& field = work.terrain->GetHeightfield();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The same 64 patches in the same order as the loop, refilling one mesh that the set-up has
    // already filled once.
    for (int p = 0; p < kPatches; ++p) work.tree->FillPatchMesh(field, *work.mesh, p % 8, p / 8, 1);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(work.mesh->GetVertexCount());
  }
  state.counters["x_loop"] = gFillLoop.RatioOf(NanosecondsPerRun(state, seconds));
  Report(state, kPatches);
}
BENCHMARK(BM_FillPatchMesh)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
