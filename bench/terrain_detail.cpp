// The terrain's detail layer, each against a flat loop doing the same work
// without the structures:
// - GeneratePatchMesh of one patch of 16 x 16 samples at density 8 with a
//   quad prototype (mode 0: new mesh, estimate, fill, upload, bounds),
//   against a loop doing the same reseeding, xorshift draws, interpolated
//   heights (over a plain float copy of the grid, the same half-cell
//   planes), interpolated normals (the heightfield's), noise and colour
//   arithmetic into plain arrays. Goal: at most 1.3x.
// - Render on the null device over a 40 x 40 patch range whose meshes are
//   all cached (no generation; the nodes it submits are cleared outside
//   the timing), against a loop doing the same distance and frustum tests
//   over the same bounds. Goal: at most 1.3x.
//
//   build/bench/terrain_detail --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The ratio (x_loop) is median(ours) / median(peer) over interleaved
// repetitions.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/math/RandomGeneratorStates.h"
#include "core/math/RotationConversions.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "render/CullingGeometry.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "terrain/DetailPatchMesh.h"
#include "terrain/GradientNoise.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/TerrainDetailRenderer.h"
#include "terrain/TerrainNames.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery {
namespace {

using bench::LoadAverage;

// Mean nanoseconds per iteration, or 0 when none ran, which avoids dividing by zero.
double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

constexpr int32_t kSamples = 16;
constexpr int32_t kDensity = 8;
// Patches along each side of the grid. With 16 samples per patch the detail resolution is 640 x
// 640.
constexpr int32_t kRangePatches = 40;

// Holds the terrain, camera and renderer that all four benchmarks share, beside the plain copies
// their loops read. The constructor sets up the scene; Cache adds the renderer and bounds only for
// the two frame benchmarks.
struct Detail {
  TerrainDataAsset* terrain = nullptr;
  std::vector<float> heights;  // world heights, row-major
  int32_t side = 0;
  Vector3 size;
  EntityObject* viewer = nullptr;
  CameraComponent* camera = nullptr;
  std::unique_ptr<TerrainDetailRenderer> renderer;
  std::vector<CenterExtentBox> bounds;  // the cached entries', for the loop

  Detail() {
    EnsureContentObjectModel();
    InstallMeshRenderServices();
    // An existing device or registry is kept; one is made only when there is none.
    if (GetRenderDevice() == nullptr) SetRenderDevice(CreateNullRenderDevice());
    GetRenderDevice()->SetScreenSize(640, 480);
    if (GetShaderNameRegistry() == nullptr)
      SetManagerByIndex(kManagerSlotShaderNames, ProduceObjectOfClass<ShaderNameRegistry>());
    auto* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
    shader->Reset();
    shader->SetName(kDetailQuadShaderName);
    shader->SetText(R"(shader "Vegetation/Grass" { alternative { pass { color (1, 1, 1, 1); } } })");
    shader->AfterLoad(kAfterLoadCreatedAtRuntime);
    // Enters the shader's instance id under the quad shader name, so a lookup by that name can
    // find it.
    GetShaderNameRegistry()->SetEntry(shader->GetInstanceId(), kDetailQuadShaderName);
    terrain = ProduceObjectOfClass<TerrainDataAsset>();
    terrain->Reset();
    terrain->GetHeightfield().SetResolution(129);
    terrain->AfterLoad(4);
    size = Vector3(1280.0f, 40.0f, 1280.0f);
    terrain->GetHeightfield().SetSize(size);
    side = terrain->GetHeightfield().GetWidth();
    // The formula below stays between 0.2 and 0.8, so no height reaches the ends of the normalised
    // range.
    std::vector<float> normalised(static_cast<size_t>(side * side));
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x)
        normalised[static_cast<size_t>(y * side + x)] = 0.5f + 0.3f * std::sin(0.07f * x) * std::cos(0.05f * y);
    terrain->GetHeightfield().SetHeights(0, 0, side, side, normalised.data(), false);
    heights.resize(normalised.size());
    // Heights are read back from the heightfield, not taken from the formula, so the loop
    // interpolates the samples as stored.
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) heights[static_cast<size_t>(y * side + x)] = terrain->GetHeightfield().GetHeight(x, y);
    TerrainDetailGrid& grid = terrain->GetDetailGrid();
    grid.SetResolution(kRangePatches * kSamples, kSamples);
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
    texture->Reset();
    texture->InitTexture(8, 8, kFormatRGBA32, 0, 1);
    DetailLayerPrototype quad;
    quad.meshMode = 0;
    quad.quadTexture = ObjectRef(texture->GetInstanceId());
    grid.SetPrototypes({quad});
    const int32_t resolution = kRangePatches * kSamples;
    // Each sample gets density 8, so no patch is empty and the generation loop never takes its
    // zero-density shortcut.
    std::vector<int32_t> values(static_cast<size_t>(resolution * resolution), kDensity);
    grid.SetDetailLayer(0, 0, resolution, resolution, 0, values.data(), values.size());
    viewer = CreateNamedEntity("Viewer");
    camera = static_cast<CameraComponent*>(AddComponentOfClass(*viewer, CameraComponent::kClassId, nullptr, nullptr));
    camera->SetFieldOfView(60.0f);
    camera->SetNearClip(0.5f);
    camera->SetFarClip(4000.0f);
    auto* t = static_cast<TransformComponent*>(viewer->FindComponentOfClass(TransformComponent::kClassId));
    t->SetLocalPosition(Vector3(640.0f, 60.0f, 300.0f));
    t->SetLocalRotation(EulerToQuaternion(Vector3(0.3f, 0.4f, 0.0f)));
  }
  // Every patch cached (a distance over the whole grid).
  void Cache() {
    // Both frame benchmarks call this; returning early keeps the bounds from being appended twice,
    // which would double the loop's work.
    if (renderer != nullptr) return;
    renderer = std::make_unique<TerrainDetailRenderer>(terrain->GetInstanceId(), Vector3(0, 0, 0), -1);
    // Fills the cache before any timing starts. The nodes this call submits are dropped straight
    // away, as only the cached meshes are wanted.
    renderer->Render(*camera, kRenderDistance, 0, 1.0f);
    ClearNodes();
    // Entries without a mesh are left out, so the loop tests only patches that have something to
    // draw.
    for (const auto& [key, entry] : renderer->GetCache(0))
      if (entry.mesh != nullptr) bounds.push_back(entry.bounds);
    std::fprintf(stderr, "%zu cached patch meshes, %d nodes a frame\n", bounds.size(), VisibleCount());
  }
  int32_t VisibleCount() {
    Plane planes[6];
    ExtractFrustumPlanes(camera->GetWorldToClipMatrix(), planes);
    int32_t n = 0;
    for (const CenterExtentBox& b : bounds) n += Test(b, planes) ? 1 : 0;
    return n;
  }
  bool Test(const CenterExtentBox& b, const Plane* planes) const {
    const Vector3 eye = camera->GetPosition();
    // Compares squared distances, so no square root is needed, and the frustum test runs only for
    // boxes within range.
    return SqrDistancePointCenterExtentBox(eye, b) <= kRenderDistance * kRenderDistance &&
           CenterExtentBoxInFrustum(b, planes);
  }
  void ClearNodes() { DestroyTransientNodes(camera->GetTransientNodes(), 0); }
  // Beyond the grid's 1,810-unit diagonal, so from the viewer's place inside the grid no patch is
  // rejected by distance, and the frustum decides what is visible. The far clip of 4000 lies
  // further out still.
  static constexpr float kRenderDistance = 3000.0f;
};

Detail& GetDetail() {
  static Detail detail;
  return detail;
}

// --- Generation ---

// The heightfield's rule on a plain grid: the cell split along its
// diagonal from (ix, iy) to (ix + 1, iy + 1).
float PlainHeight(const std::vector<float>& h, int32_t side, float u, float v) {
  const float fx = std::fmin(std::fmax(u, 0.0f), 1.0f) * static_cast<float>(side - 1);
  const float fy = std::fmin(std::fmax(v, 0.0f), 1.0f) * static_cast<float>(side - 1);
  // Capping at side - 2 keeps the +1 neighbours inside the grid. With side 129 and u = 1, fx is
  // 128, ix becomes 127 and dx is 1, which lands on the last sample.
  const int32_t ix = std::min(static_cast<int32_t>(fx), side - 2), iy = std::min(static_cast<int32_t>(fy), side - 2);
  const float dx = fx - ix, dy = fy - iy;
  const float h00 = h[static_cast<size_t>(iy * side + ix)], h10 = h[static_cast<size_t>(iy * side + ix + 1)];
  const float h01 = h[static_cast<size_t>((iy + 1) * side + ix)], h11 = h[static_cast<size_t>((iy + 1) * side + ix + 1)];
  // Each half of the cell is a plane through three corners. With h00 = 0, h10 = 4, h01 = 2, h11 =
  // 8, the point (0.75, 0.25) gives 0 + 3 + 1 = 4 and (0.25, 0.75) gives 0 + 1.5 + 1.5 = 3. The
  // planes agree where dx equals dy.
  return dx > dy ? h00 + dx * (h10 - h00) + dy * (h11 - h10) : h00 + dy * (h01 - h00) + dx * (h11 - h01);
}

// One array per vertex attribute, all indexed by the same vertex number. Indices are 16-bit, so
// vertex numbers must stay below 65,536.
struct PlainMesh {
  std::vector<Vector3> positions, normals;
  std::vector<Vector2> uv0, uv1;
  std::vector<Vector4> tangents;
  std::vector<ColorRGBA32> colors;
  std::vector<uint16_t> indices;
};

// The generation's work for patch (px, py) in plain arrays.
size_t PlainGenerate(const Detail& d, int32_t px, int32_t py, PlainMesh& out) {
  const TerrainDetailGrid& grid = d.terrain->GetDetailGridConst();
  const DetailLayerPrototype& p = grid.prototypes[0];
  // Patches are stored row by row: patch (3, 5) of 40 per side is entry 3 + 5 * 40 = 203.
  const DetailPatch& patch = grid.patches[static_cast<size_t>(px + py * grid.patchesPerSide)];
  const int32_t n = grid.patchesPerSide, s = grid.samplesPerPatch;
  size_t c = 0, k = 0;
  // Room for 12,500 quads at four vertices and six indices each. Later calls find the sizes
  // already right, so only the first one allocates.
  out.positions.resize(50000), out.normals.resize(50000), out.uv0.resize(50000), out.uv1.resize(50000);
  out.tangents.resize(50000), out.colors.resize(50000), out.indices.resize(75000);
  const float scale = 1.0f / static_cast<float>(n * s);
  const Heightfield& heightfield = d.terrain->GetHeightfield();
  RandomGeneratorState state;
  for (int32_t y = 0; y < s; ++y) {
    for (int32_t x = 0; x < s; ++x) {
      const uint8_t density = patch.densities[static_cast<size_t>(y * s + x)];
      if (density == 0) continue;
      // Reseeding per sample makes its draws independent of the samples before it. Here the patch
      // number is px * n + py, unlike the storage index above: patch (3, 5) gives 125, so sample x
      // = 2, y = 1 is seeded with 1013 * 125 + 18 = 126643.
      SeedRandomGeneratorState(state, 1013u * static_cast<uint32_t>(px * n + py) + static_cast<uint32_t>(y * s + x));
      const int32_t count = DetailInstanceCount(density, 1.0f, x, y);
      // Stops before a quad that would not fit whole, which keeps the writes inside the arrays and
      // the indices within 16 bits.
      for (int32_t i = 0; i < count && c + 4 <= 50000; ++i) {
        // The first draw goes to u and the second to v; swapping these lines would move the
        // instances. Each draw places the instance within its own sample's cell, 1/640 of the
        // terrain wide.
        const float u = px / static_cast<float>(n) + x * scale + RandomUnitOfWord(XorShiftNext(state)) * scale;
        const float v = py / static_cast<float>(n) + y * scale + RandomUnitOfWord(XorShiftNext(state)) * scale;
        const Vector3 at(d.size.x * u, PlainHeight(d.heights, d.side, u, v), d.size.z * v);
        // Maps noise from -1..1 to 0..1. The same t then drives tint, width and height, so an
        // instance nearer the high colour is also nearer its maximum scale.
        const float t = (GradientNoise2D(at.x * p.noiseScale, at.z * p.noiseScale) + 1.0f) * 0.5f;
        const ColorRGBA32 tint(DetailColorByte(p.noiseHighColor.r * t + p.noiseLowColor.r * (1 - t)),
                               DetailColorByte(p.noiseHighColor.g * t + p.noiseLowColor.g * (1 - t)),
                               DetailColorByte(p.noiseHighColor.b * t + p.noiseLowColor.b * (1 - t)),
                               DetailColorByte(p.noiseHighColor.a * t + p.noiseLowColor.a * (1 - t)));
        // Halved because the corners run from -w to w, so the full width is the interpolated
        // scale.
        const float w = 0.5f * (p.minScaleXZ + t * (p.maxScaleXZ - p.minScaleXZ));
        const float h = p.minScaleY + t * (p.maxScaleY - p.minScaleY);
        // The normal comes from the heightfield's own method, so the loop pays the same cost for
        // it as the generator.
        const Vector3 normal = heightfield.GetInterpolatedNormal(u, v);
        const float corners[4][2] = {{-w, 0}, {-w, h}, {w, h}, {w, 0}};
        for (int j = 0; j < 4; ++j) {
          // All four vertices share one position. The corner offsets, from (-w, 0) to (w, h), are
          // kept in the tangent's x and y instead.
          out.positions[c + j] = at;
          out.normals[c + j] = normal;
          out.uv0[c + j] = p.meshUvs[static_cast<size_t>(j)];
          out.uv1[c + j] = Vector2(u, v);
          out.tangents[c + j] = Vector4(corners[j][0], corners[j][1], 0, 1);
          out.colors[c + j] = ModulateDetailColor(tint, p.meshColors[static_cast<size_t>(j)]);
        }
        // Prototype indices count from 0 within a quad, so c is added before it advances: the
        // second quad's indices are shifted by 4.
        for (uint16_t index : p.meshIndices) out.indices[k++] = static_cast<uint16_t>(index + c);
        c += 4;
      }
    }
  }
  return c;
}

bench::PeerFigures gGenerateLoop;

void BM_GenerateLoop(benchmark::State& state) {
  Detail& d = GetDetail();
  // Declared outside the timed loop so that its arrays are reused from one iteration to the next.
  PlainMesh mesh;
  double seconds = 0.0;
  size_t sink = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Patch (3, 5) is also the one BM_GeneratePatchMesh builds; the two must match for the ratio
    // to mean anything.
    sink += PlainGenerate(d, 3, 5, mesh);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
  }
  gGenerateLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_GenerateLoop)->Unit(benchmark::kMicrosecond);

void BM_GeneratePatchMesh(benchmark::State& state) {
  Detail& d = GetDetail();
  TerrainDetailGrid& grid = d.terrain->GetDetailGrid();
  double seconds = 0.0;
  size_t sink = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    MeshAsset* mesh = grid.GeneratePatchMesh(3, 5, d.size, -1, 0, 1.0f);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sink += mesh != nullptr ? mesh->GetVertexCount() : 0;
    // Each iteration makes a new mesh, so it is destroyed here, after the clock has been read, to
    // keep meshes from piling up without timing the release.
    if (mesh != nullptr) DestroyObjectAndFree(mesh);
    benchmark::DoNotOptimize(sink);
  }
  state.counters["x_loop"] = gGenerateLoop.RatioOf(NanosecondsPerRun(state, seconds));
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_GeneratePatchMesh)->Unit(benchmark::kMicrosecond);

// --- The cached frame ---

bench::PeerFigures gRenderLoop;

void BM_RenderLoop(benchmark::State& state) {
  Detail& d = GetDetail();
  d.Cache();
  double seconds = 0.0;
  int32_t sink = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Plane extraction is inside the timing because it is part of a frame's work, not set-up.
    Plane planes[6];
    ExtractFrustumPlanes(d.camera->GetWorldToClipMatrix(), planes);
    for (const CenterExtentBox& b : d.bounds) sink += d.Test(b, planes) ? 1 : 0;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
  }
  gRenderLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_RenderLoop)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state) {
  Detail& d = GetDetail();
  d.Cache();
  double seconds = 0.0;
  int32_t sink = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    d.renderer->Render(*d.camera, Detail::kRenderDistance, 0, 1.0f);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Counts are taken after the clock is read, and the nodes are cleared on each pass so the
    // camera's list does not grow over the run.
    sink += d.renderer->GetCounts().nodes + d.renderer->GetCounts().generated;
    d.ClearNodes();
    benchmark::DoNotOptimize(sink);
  }
  state.counters["x_loop"] = gRenderLoop.RatioOf(NanosecondsPerRun(state, seconds));
  // Comes from the last Render call only; 0 means that frame was served from the cache alone.
  state.counters["generated"] = d.renderer->GetCounts().generated;
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
