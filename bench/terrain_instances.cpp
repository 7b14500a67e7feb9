// The placed trees' per-frame work, each against a flat loop doing the same
// work without the structures:
// - The wind sampled at instance boxes: SampleWind over 16 live sources (8
//   directional, 8 spherical, on entities with transforms) for 10,000
//   boxes, against a loop over a plain array of the same sources
//   (positions, forward axes and values copied out) doing the same
//   formulas. Goal: at most 1.2x.
// - The tree renderer's frame (RenderInstances on the null device, leaf
//   billboard meshes already built, the nodes it submits cleared outside
//   the timing) over 100,000 trees in leaves of 500, for a camera that sees
//   about a tenth of them and for one that sees them all, against a loop
//   over all 100,000 doing the horizontal-distance and frustum tests of
//   each tree. Goals: at most 0.3x (a tenth in view) and 1.2x (all).
// - Filling a leaf's billboard mesh of 500 trees (FillBillboardMesh),
//   against a loop writing the same 32-byte vertices into an array. Goal:
//   at most 1.2x.
//
//   build/bench/terrain_instances --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The ratio (x_loop) is median(ours) / median(peer) over interleaved
// repetitions.
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "content/ContentToolStartup.h"
#include "core/math/RotationConversions.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "particles/modules/ForceZoneModule.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "objectstore/ObjectDestruction.h"
#include "render/CullingGeometry.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "mesh/MeshRendererComponent.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/TerrainInstanceRenderer.h"
#include "terrain/TerrainNames.h"
#include "terrain/WindSourceBehaviour.h"

namespace orrery {
namespace {

using bench::LoadAverage;

// The mode alternates with the index, so an even count gives equal numbers of both kinds.
constexpr int kSources = 16;
constexpr int kBoxes = 10000;
// A fixed time makes both sides evaluate the wave at the same phase in each iteration.
constexpr double kTime = 12.5;

// Mode 0 is directional and ignores position and radius; any other mode is spherical and ignores
// forward. The values are copied once, so changing a WindSourceBehaviour later would make the loop
// and SampleWind compute different things.
struct FlatSource {
  Vector3 position;
  Vector3 forward;
  int32_t mode;
  float radius, strength, turbulence, amplitude, rate;
};

// SampleWind takes no list of sources, so the entities created here are its input as well as the
// origin of the flat copy. Both wind benchmarks must therefore call GetWorkload before sampling.
struct Workload {
  std::vector<CenterExtentBox> boxes;
  std::vector<FlatSource> flat;

  Workload() {
    EnsureContentObjectModel();
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < kSources; ++i) {
      EntityObject* entity = CreateNamedEntity("Wind");
      auto* transform = static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId));
      transform->SetLocalPosition(Vector3(1000.0f * unit(random), 20.0f * unit(random), 1000.0f * unit(random)));
      transform->SetLocalRotation(EulerToQuaternion(Vector3(0.2f * unit(random), 6.28f * unit(random), 0.0f)));
      auto* source = static_cast<WindSourceBehaviour*>(
          AddComponentOfClass(*entity, WindSourceBehaviour::kClassId, nullptr, nullptr));
      // Even indices become directional and odd ones spherical. Turbulence and gust amplitude keep
      // the component's own values and are copied below along with the rest.
      source->mode = i % 2;
      source->radius = 100.0f + 200.0f * unit(random);
      source->strength = 0.5f + unit(random);
      source->gustRate = 0.5f + unit(random);
      Matrix4x4 m;
      // Read after position and rotation are set, so the flat copy holds the final placement.
      // Elements 8 to 10 of the matrix are its forward axis in world space.
      transform->GetWorldMatrix(m);
      flat.push_back(FlatSource{m.GetPosition(), Vector3(m.m[8], m.m[9], m.m[10]), source->mode, source->radius,
                                source->strength, source->turbulence, source->gustAmplitude, source->gustRate});
    }
    // Extents are half sizes: each box is 4 wide, 4 deep and between 12 and 20 tall.
    for (int i = 0; i < kBoxes; ++i)
      boxes.push_back(CenterExtentBox(Vector3(1000.0f * unit(random), 5.0f * unit(random), 1000.0f * unit(random)),
                                      Vector3(2.0f, 6.0f + 4.0f * unit(random), 2.0f)));
  }
};

Workload& GetWorkload() {
  static Workload work;
  return work;
}

double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

// Returns a zero vector for a zero, infinite or NaN length. A box sampled exactly at a source's
// position therefore gets no push from it but still receives its turbulence.
Vector3 Unit(const Vector3& v) {
  const float length = Magnitude(v);
  return length > 0.0f && std::isfinite(length) ? v / length : Vector3(0.0f, 0.0f, 0.0f);
}

// The peer: the same wave, attenuation and directions over the flat array.
Vector4 LoopWind(const std::vector<FlatSource>& sources, const CenterExtentBox& box, double t) {
  Vector4 sum;
  // The sample point lies above or below the box centre by a fraction of the full height, since
  // twice the half extent is the height.
  const Vector3 p(box.center.x, box.center.y + 2.0f * box.extent.y * kWindSampleHeight, box.center.z);
  for (const FlatSource& s : sources) {
    // The phase advances with time and also shifts with x + z, so boxes in different places are at
    // different points of the gust. It is kept in double until the pulse is formed.
    const double phase = static_cast<double>(s.rate) * t * kWindTimePhase + static_cast<double>(p.x + p.z) * kWindPositionPhase;
    const double wave = (std::cos(phase) + std::cos(phase * kWindPulseFactor1) + std::cos(phase * kWindPulseFactor2)) *
                        static_cast<double>(kWindPulseFactor3);
    const auto pulse = static_cast<float>(wave * s.amplitude + kWindPulseBase);
    // A directional source has no falloff: every box receives its full strength times the pulse.
    // The xyz parts of the sum collect force and w collects turbulence.
    if (s.mode == 0) {
      const Vector3 d = Unit(s.forward);
      sum.x += d.x * s.strength * pulse;
      sum.y += d.y * s.strength * pulse;
      sum.z += d.z * s.strength * pulse;
      sum.w += pulse * s.turbulence;
      continue;
    }
    // Written as a negated comparison so that NaN is rejected along with zero and negative radii,
    // before the division by the squared radius.
    if (!(s.radius > 0.0f)) continue;
    // Clamping the source position to the box gives the box's closest point. With radius 200 and a
    // distance of 100, attenuation is 1 - 10000 / 40000 = 0.75; a source inside the box gives 1.
    const Vector3 nearest = MinVector3(MaxVector3(s.position, box.GetMin()), box.center + box.extent);
    const float attenuation = 1.0f - SqrMagnitude(s.position - nearest) / (s.radius * s.radius);
    // Past the radius the attenuation turns negative, which would pull boxes towards the source,
    // so those are skipped.
    if (!(attenuation > 0.0f)) continue;
    const float a = attenuation * pulse;
    // The direction runs from the source to the sample point, while the falloff above was measured
    // to the box's nearest point.
    const Vector3 d = Unit(p - s.position);
    sum.x += d.x * s.strength * a;
    sum.y += d.y * s.strength * a;
    sum.z += d.z * s.strength * a;
    sum.w += a * s.turbulence;
  }
  return sum;
}

// Filled by BM_WindLoop and read by BM_SampleWind, which is why the loop is registered first.
bench::PeerFigures gWindLoop;

void BM_WindLoop(benchmark::State& state) {
  Workload& work = GetWorkload();
  double seconds = 0.0;
  float sink = 0.0f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const CenterExtentBox& box : work.boxes) sink += LoopWind(work.flat, box, kTime).x;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
  }
  gWindLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * kBoxes);
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_WindLoop)->Unit(benchmark::kMillisecond);

void BM_SampleWind(benchmark::State& state) {
  // This call also puts the wind sources into the scene if no earlier benchmark has done so.
  Workload& work = GetWorkload();
  double seconds = 0.0;
  float sink = 0.0f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const CenterExtentBox& box : work.boxes) sink += SampleWind(box, kTime).x;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink);
  }
  state.counters["x_loop"] = gWindLoop.RatioOf(NanosecondsPerRun(state, seconds));
  state.SetItemsProcessed(state.iterations() * kBoxes);
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_SampleWind)->Unit(benchmark::kMillisecond);


// --- The tree renderer ---

constexpr int32_t kForest = 100000;
// Instance records hold positions as fractions from 0 to 1; this side length turns them into world
// units for both the terrain and the loop.
constexpr float kForestSide = 4000.0f;

const char* const kPlainShader = R"(shader "Bench/Tree" {
  params { tint "Tint" color = (1, 1, 1, 1); }
  depends_on "atlas_render" "Bench/Tree";
  alternative { pass { color (1, 1, 1, 1); } }
}
)";

// Only the renderer is owned here; the other pointers refer to objects created through the object
// system. The renderer is given the address of the terrain's instance set, so the terrain has to
// stay alive as long as it does.
struct Forest {
  TerrainDataAsset* terrain = nullptr;
  EntityObject* viewer = nullptr;
  CameraComponent* camera = nullptr;
  std::unique_ptr<TerrainInstanceRenderer> renderer;
  std::vector<Vector3> positions;  // world positions, for the loop
  CenterExtentBox localBox;

  Forest() {
    EnsureContentObjectModel();
    InstallMeshRenderServices();
    // A device that is already installed is kept, so a null device is created only when there is
    // none.
    if (GetRenderDevice() == nullptr) SetRenderDevice(CreateNullRenderDevice());
    GetRenderDevice()->SetScreenSize(640, 480);
    // The null device draws nothing but makes target surfaces: said to
    // have render targets, the renderer keeps an atlas and its leaves'
    // billboard meshes as on a real device.
    GetGraphicsCapabilities().hasFramebufferObjects = 1;
    GetGraphicsCapabilities().renderTextureFormats[0] = 1;
    if (GetShaderNameRegistry() == nullptr)
      SetManagerByIndex(kManagerSlotShaderNames, ProduceObjectOfClass<ShaderNameRegistry>());
    auto* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
    shader->Reset();
    shader->SetName("Bench/Tree");
    // Listed first: its own text names it as its atlas dependency.
    GetShaderNameRegistry()->SetEntry(shader->GetInstanceId(), "Bench/Tree");
    shader->SetText(kPlainShader);
    shader->AfterLoad(kAfterLoadCreatedAtRuntime);
    auto* billboard = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
    billboard->Reset();
    billboard->SetName(kBillboardShaderName);
    billboard->SetText(R"(shader "Vegetation/Billboard" { alternative { pass { color (1, 1, 1, 1); } } })");
    billboard->AfterLoad(kAfterLoadCreatedAtRuntime);
    GetShaderNameRegistry()->SetEntry(billboard->GetInstanceId(), kBillboardShaderName);
    MaterialAsset* material = MaterialAsset::CreateForShader(shader, 0);
    auto* mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->Reset();
    // The mesh is a single triangle, 4 wide and 8 tall, which keeps the cost of the mesh itself
    // out of the comparison.
    const Vector3 corners[3] = {Vector3(-2, 0, 0), Vector3(2, 0, 0), Vector3(0, 8, 0)};
    mesh->SetVertices(corners, 3);
    const uint16_t indices[3] = {0, 1, 2};
    mesh->SetIndices(indices, 3, 0, kMeshTriangles, MeshAsset::kIndices16Bit);
    // The bounds are set by hand and are 4 deep although the triangle is flat, so the tree is
    // culled as a solid box.
    mesh->SetLocalBounds(CenterExtentBox(Vector3(0, 4, 0), Vector3(2, 4, 2)));
    // Read back from the mesh, so the loop culls with the same box the mesh carries.
    localBox = mesh->GetLocalBounds();
    auto* prefab = ProduceObjectOfClass<EntityObject>();
    auto* holder = ProduceObjectOfClass<MeshHolderComponent>();
    prefab->AddComponentEntry(holder);
    holder->SetMeshObject(mesh);
    auto* meshRenderer = ProduceObjectOfClass<MeshRendererComponent>();
    prefab->AddComponentEntry(meshRenderer);
    meshRenderer->SetMaterialCount(1);
    meshRenderer->SetMaterialAt(0, ObjectRef(material->GetInstanceId()));
    terrain = ProduceObjectOfClass<TerrainDataAsset>();
    terrain->Reset();
    terrain->GetHeightfield().SetResolution(33);
    terrain->AfterLoad(4);
    terrain->GetHeightfield().SetSize(Vector3(kForestSide, 10.0f, kForestSide));
    TerrainInstanceSet& set = terrain->GetInstanceSet();
    // The prefab needs its mesh and material in place before it becomes a prototype, and the
    // prototypes are set before the instances that refer to them.
    TerrainInstancePrototype prototype;
    prototype.prototype = ObjectRef(prefab->GetInstanceId());
    set.SetPrototypes({prototype});
    std::mt19937 random(122);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Each tree is stored twice from one draw: as a fraction in the instance set, and scaled by
    // the side length in `positions`. A fraction of 0.25 becomes 1000.
    for (int32_t i = 0; i < kForest; ++i) {
      TerrainInstanceRecord r;
      r.position = Vector3(unit(random), 0.0f, unit(random));
      r.scaleXZ = 1.0f;
      r.scaleY = 1.0f;
      r.color = ColorRGBA32{255, 255, 255, 255};
      r.colorFactor = ColorRGBA32{255, 255, 255, 255};
      set.instances.push_back(r);
      positions.push_back(Vector3(r.position.x * kForestSide, 0.0f, r.position.z * kForestSide));
    }
    viewer = CreateNamedEntity("Viewer");
    camera = static_cast<CameraComponent*>(AddComponentOfClass(*viewer, CameraComponent::kClassId, nullptr, nullptr));
    camera->SetFieldOfView(60.0f);
    camera->SetNearClip(0.5f);
    camera->SetFarClip(6000.0f);
    // Created last, once the set holds all its trees. The origin is zero, matching `positions`,
    // which have no offset added.
    renderer = std::make_unique<TerrainInstanceRenderer>(&set, Vector3(0, 0, 0), -1);
    // A missing atlas gives a warning instead of stopping the run; the timings that follow then
    // leave out billboard work.
    if (renderer->GetAtlas() == nullptr || !renderer->GetAtlas()->IsUsable())
      std::fprintf(stderr, "the null device gave no billboard atlas: billboards are not timed\n");
  }
  // From the middle of one side looking in (about a tenth in view within
  // the billboard distance), or from high above the corner looking over
  // the whole forest.
  void Aim(bool whole) {
    // The viewer is shared by all forest benchmarks, so each one must aim it before reading its
    // matrix or rendering.
    auto* t = static_cast<TransformComponent*>(viewer->FindComponentOfClass(TransformComponent::kClassId));
    if (whole) {
      t->SetLocalPosition(Vector3(-1500.0f, 2500.0f, -1500.0f));
      t->SetLocalRotation(EulerToQuaternion(Vector3(0.6f, 0.785f, 0.0f)));
    } else {
      // From here the half disc of radius 1750 lies wholly inside the forest and covers about 4.8
      // of its 16 million square units, so roughly 30% of the trees pass the distance test before
      // the frustum narrows them further.
      t->SetLocalPosition(Vector3(2000.0f, 20.0f, 0.0f));
      t->SetLocalRotation(EulerToQuaternion(Vector3(0.05f, 0.0f, 0.0f)));
    }
  }
  InstanceRenderRequest Request(bool whole) const {
    InstanceRenderRequest request;
    request.camera = camera;
    request.meshDistance = 60.0f;
    // Seen from (-1500, -1500), the far corner is 5500 * 1.414, about 7778, away horizontally.
    // 8000 is therefore enough for the distance test to reject no tree in the whole view, while
    // 1750 limits the other one.
    request.billboardDistance = whole ? 8000.0f : 1750.0f;
    request.crossFadeLength = 10.0f;
    request.maxMeshInstances = 300;
    return request;
  }
};

// Built on first use, which changes global state: it may install the render device and shader
// registry, and it overrides two graphics capabilities.
Forest& GetForest() {
  static Forest forest;
  return forest;
}

// Index 0 is the partial view and index 1 the whole one, matching the benchmark argument. Loop and
// renderer must use the same index, or a ratio would compare different views.
bench::PeerFigures gTraversalLoop[2];

void BM_ForestLoop(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  Forest& forest = GetForest();
  forest.Aim(whole);
  // The same request and camera drive both sides; the loop takes only the billboard distance from
  // it.
  const InstanceRenderRequest request = forest.Request(whole);
  Plane planes[6];
  // The planes depend on the camera's matrix, so they are extracted after Aim. They and the eye
  // position are computed once, outside the timing.
  ExtractFrustumPlanes(forest.camera->GetWorldToClipMatrix(), planes);
  const Vector3 eye = forest.camera->GetPosition();
  // Comparing squared distances avoids a square root per tree; 1750 becomes 3062500.
  const float farSq = request.billboardDistance * request.billboardDistance;
  double seconds = 0.0;
  int64_t seen = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const Vector3& p : forest.positions) {
      const float dx = p.x - eye.x, dz = p.z - eye.z;
      // The cheap horizontal test comes first, so that trees too far away never reach the box and
      // plane tests. Height is left out of the distance.
      if (dx * dx + dz * dz > farSq) continue;
      const CenterExtentBox box(p + forest.localBox.center, forest.localBox.extent);
      seen += CenterExtentBoxInFrustum(box, planes) ? 1 : 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(seen);
  }
  gTraversalLoop[whole ? 1 : 0].Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  // `seen` keeps growing over all iterations, so it is divided back to one frame: 10 iterations
  // that each see 10,000 trees report 10,000, not 100,000.
  state.counters["in_view"] = static_cast<double>(seen) / static_cast<double>(state.iterations());
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_ForestLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RenderInstances(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  Forest& forest = GetForest();
  forest.Aim(whole);
  const InstanceRenderRequest request = forest.Request(whole);
  // One frame first: the leaves' billboard meshes are built.
  forest.renderer->RenderInstances(request);
  // Clears the warm-up frame's nodes, so the first timed frame starts from an empty list like the
  // later ones.
  DestroyTransientNodes(forest.camera->GetTransientNodes(), 0);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    forest.renderer->RenderInstances(request);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each frame submits nodes to the camera, and without this they would pile up from one
    // iteration to the next. The cleanup is outside `seconds` anyway; pausing keeps it out of the
    // library's own time too.
    state.PauseTiming();
    DestroyTransientNodes(forest.camera->GetTransientNodes(), 0);
    state.ResumeTiming();
  }
  const InstanceRenderCounts& counts = forest.renderer->GetCounts();
  state.counters["x_loop"] = gTraversalLoop[whole ? 1 : 0].RatioOf(NanosecondsPerRun(state, seconds));
  state.counters["leaves"] = counts.leafBillboardNodes;
  state.counters["meshes"] = counts.meshInstances;
  state.counters["singles"] = counts.farBillboards;
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_RenderInstances)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// --- Filling a leaf's billboards ---

constexpr int32_t kLeafTrees = 500;

// `placement` holds the address of `records`, so a copied or moved LeafWork would refer to the
// wrong vector. The single static instance in GetLeafWork avoids that.
struct LeafWork {
  std::vector<TerrainInstanceRecord> trees;
  std::vector<TerrainInstancePrototypeRuntime> records;
  std::vector<Rect> cells;
  InstanceTreePlacement placement;
  MeshAsset* mesh = nullptr;
  BillboardScratch scratch;

  LeafWork() {
    EnsureContentObjectModel();
    records.resize(2);
    // The prototype data is filled in by hand, with no prefab behind it: heights 8 and 9, tops 8.5
    // and 9.5, and radius 4 for both, giving radius-to-height ratios of 0.5 and about 0.44.
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].height = 8.0f + i;
      records[i].top = 8.5f + i;
      records[i].billboardRadius = 4.0f;
      records[i].radiusToHeight = records[i].billboardRadius / records[i].height;
    }
    // One atlas cell per prototype, looked up by the same index as `records`, so the two lists
    // must keep the same length and order.
    cells = {Rect{0.01f, 0.0f, 0.4f, 1.0f}, Rect{0.5f, 0.0f, 0.4f, 1.0f}};
    placement.prototypes = &records;
    placement.size = Vector3(1000.0f, 50.0f, 1000.0f);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int32_t i = 0; i < kLeafTrees; ++i) {
      TerrainInstanceRecord r;
      r.position = Vector3(unit(random), unit(random), unit(random));
      r.scaleXZ = 0.8f + 0.4f * unit(random);
      r.scaleY = 0.8f + 0.4f * unit(random);
      r.color = ColorRGBA32{200, 220, 180, 255};
      r.colorFactor = ColorRGBA32{255, 240, 230, 255};
      // Neighbouring trees alternate between the two prototypes, so prototype data and atlas cell
      // change with every tree.
      r.prototypeIndex = i % 2;
      trees.push_back(r);
    }
    mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->Reset();
    mesh->AfterLoad(kAfterLoadCreatedAtRuntime);
  }
};

LeafWork& GetLeafWork() {
  static LeafWork work;
  return work;
}

bench::PeerFigures gFillLoop;

// The same vertices, written by a plain loop of the formulas.
void BM_FillLoop(benchmark::State& state) {
  LeafWork& work = GetLeafWork();
  // Four vertices per tree make 2000, at 32 bytes each 64,000 bytes. The array is allocated once,
  // outside the timing.
  std::vector<BillboardVertex> out(static_cast<size_t>(kLeafTrees) * 4);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    MinMaxBox bounds;
    for (size_t i = 0; i < work.trees.size(); ++i) {
      const TerrainInstanceRecord& t = work.trees[i];
      const TerrainInstancePrototypeRuntime& rec = work.records[static_cast<size_t>(t.prototypeIndex)];
      const Rect& cell = work.cells[static_cast<size_t>(t.prototypeIndex)];
      // For prototype 0 at scale 1: r = 4 * 0.5 = 2, m = max(8, 4) = 8, s = 4 and centre = 8.5 - 4
      // = 4.5.
      const float r = rec.billboardRadius * t.scaleXZ * 0.5f;
      const float m = std::max(rec.height, rec.billboardRadius);
      const float s = t.scaleXZ * m * 0.5f;
      const float centre = (rec.top - rec.height * 0.5f) * t.scaleY;
      // When the radius exceeds the height, the excess is split evenly above and below. Height 4,
      // radius 6 and top 4 give m = 6, top = 5 and bottom = 1, a quad from -1 to 5. `bottom` is a
      // distance downwards, so it is negated below; prototype 0 has -0.5, which puts its lower
      // edge at 0.5.
      const float top = (rec.top + (m - rec.height) * 0.5f) * t.scaleY;
      const float bottom = ((m - rec.height) * 0.5f + (rec.height - rec.top)) * t.scaleY;
      const Vector3 p(t.position.x * work.placement.size.x, t.position.y * work.placement.size.y,
                      t.position.z * work.placement.size.z);
      uint8_t c[4];
      // Reading the colour as an array relies on r, g, b and a being four consecutive bytes. The
      // product of colour and factor is rounded: green 220 with factor 240 gives 207.06, stored as
      // 207.
      const uint8_t* color = &t.color.r;
      const uint8_t* factor = &t.colorFactor.r;
      for (int k = 0; k < 4; ++k)
        c[k] = static_cast<uint8_t>(std::lround(std::clamp(color[k] / 255.0f * factor[k] / 255.0f, 0.0f, 1.0f) * 255.0f));
      const float us[4] = {cell.x, cell.x + cell.width, cell.x, cell.x + cell.width};
      const float vs[4] = {-s, -s, s, s};
      const float xs[4] = {-r, r, -r, r};
      const float ys[4] = {-bottom, -bottom, top, top};
      // All four vertices share the tree's position. Their corner offsets travel in uv1, and uv0
      // pairs the atlas cell's left or right edge with plus or minus s.
      for (int k = 0; k < 4; ++k) {
        BillboardVertex& v = out[i * 4 + static_cast<size_t>(k)];
        v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
        std::memcpy(v.color, c, 4);
        v.uv0[0] = us[k], v.uv0[1] = vs[k];
        v.uv1[0] = xs[k], v.uv1[1] = ys[k];
      }
      // The box uses the prototype's real height, not m. For prototype 0 at scale 1 it reaches
      // from 4.5 - 4 = 0.5 to 8.5, the same span as the quad.
      const Vector3 half(r, rec.height * t.scaleY * 0.5f, r);
      const Vector3 middle = p + Vector3(0.0f, centre, 0.0f);
      const MinMaxBox box(middle - half, middle + half);
      // The first box replaces `bounds` outright, so whatever a default MinMaxBox holds never
      // enters the union.
      if (i == 0) bounds = box; else bounds.Encapsulate(box);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both results are marked as used; otherwise the compiler could drop the vertex writes or the
    // bounds.
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(bounds.min.x);
  }
  gFillLoop.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_FillLoop)->Unit(benchmark::kMicrosecond);

void BM_FillBillboardMesh(benchmark::State& state) {
  LeafWork& work = GetLeafWork();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The mesh and scratch are carried over between iterations, as the loop's output array is, so
    // both sides write into storage they keep.
    FillBillboardMesh(*work.mesh, work.trees.data(), work.trees.size(), work.placement, work.cells, false,
                      work.scratch);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(work.mesh->GetVertexCount());
  }
  state.counters["x_loop"] = gFillLoop.RatioOf(NanosecondsPerRun(state, seconds));
  // Reports 1 when the second texture coordinate starts 24 bytes after the position, that is,
  // after 12 bytes of position, 4 of colour and 8 of uv0. This is the BillboardVertex layout the
  // loop writes, so a 1 means both sides store vertices alike.
  state.counters["interleaved"] = work.mesh->GetChannelPointer(kChannelTexCoord1) ==
                                  work.mesh->GetChannelPointer(kChannelPosition) + 24;
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_FillBillboardMesh)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
