// Light-probe lookup for 10,000 objects in a level's probe set (a 7 x 7 x 7
// grid of probes 4 units apart, each cube of the grid split into six
// tetrahedra along its diagonal, 1,296 cells): ProbeSet::Interpolate for
// every object, starting from the cell it was found in the frame before (as
// a renderer remembers it), against a flat loop doing the same barycentric
// interpolation of the 27 coefficients on a precomputed tetrahedron index.
//
// Deferred lighting against forward per-pixel lighting (desktop OpenGL
// device, Mesa, SDL's offscreen driver, 256 x 256 render texture): the
// 2,000 spheres of the shared grid wearing the player's own lit surface
// shader (resources/builtin/shaders/lit.shader, embedded at build time),
// lit by 8 and by 32 point lights spread over the grid, the quality level's
// per-pixel light budget as large as the light count. One case per path and
// light count; each frame culls, renders and ends with glFinish, so the
// rasteriser's work is counted. "x_forward" is the deferred frame over the
// forward frame of the same light count (the forward case runs first).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "AttachNew.h"
#include "BenchLitShaderText.h"
#include "LitSphereGrid.h"
#include "PeerMedian.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "mesh/MeshServices.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/CameraServices.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/ProbeSet.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/DeferredShaderServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShadowShaderServices.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "texture/ImageBuffer.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

using namespace orrery;

namespace {

// Large enough that one pass spreads the loop cost over many lookups. SetCounters divides by it,
// so both probe benchmarks must handle exactly this many objects per iteration.
constexpr int32_t kObjectCount = 10000;
constexpr int32_t kSide = 7;  // probes per axis
constexpr float kSpacing = 4.0f;

// Built once by GetFixture and shared by both probe benchmarks, so they work on the same objects,
// cells and coefficients.
struct Fixture {
  ProbeSet* set = nullptr;
  std::vector<Vector3> objects;
  std::vector<int32_t> cells;  // where each object was found
  // The peer's own copies: cell corners and rows, probe positions and
  // coefficients.
  std::vector<ProbeCell> flatCells;
  std::vector<Vector3> flatPositions;
  std::vector<std::array<float, kProbeCoefficientCount>> flatCoefficients;
};

// x runs fastest, then y, then z, which must match the order in which GetFixture pushes the
// probes. Each coordinate must lie in 0 to 6. For example (1, 2, 3) gives (3 * 7 + 2) * 7 + 1 =
// 162.
int32_t ProbeIndex(int32_t x, int32_t y, int32_t z) { return (z * kSide + y) * kSide + x; }

// The static pointer makes the first caller pay for the whole setup, and later calls return the
// same data, which is never freed. The fixed seed makes a rerun of the same build measure the same
// scene. Coefficients and object positions draw from one generator, so a change to the number of
// probes also moves the objects.
Fixture& GetFixture() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    EnsureContentObjectModel();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    GrowableArray<ProbePosition> positions(44);
    GrowableArray<ProbeCoefficients> coefficients(44);
    GrowableArray<ProbeCell> cells(44);
    GrowableArray<ProbePosition> rays(44);
    for (int32_t z = 0; z < kSide; ++z) {
      for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
          positions.PushBack(ProbePosition{x * kSpacing, y * kSpacing, z * kSpacing});
          ProbeCoefficients c;
          for (float& v : c.values) v = unit(random);
          coefficients.PushBack(c);
        }
      }
    }
    // Six tetrahedra per cube, along the paths from its low corner to its
    // high corner; neighbours found through their shared faces.
    const int32_t axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    // Maps the three corners of a face to the first cell that has it and to the slot of that face
    // in the cell. It lets neighbours be linked in one pass, without comparing cells pairwise.
    std::map<std::array<int32_t, 3>, std::pair<int32_t, int32_t>> faces;
    for (int32_t z = 0; z + 1 < kSide; ++z) {
      for (int32_t y = 0; y + 1 < kSide; ++y) {
        for (int32_t x = 0; x + 1 < kSide; ++x) {
          for (const auto& order : axes) {
            // Steps once along each axis in the given order. In the cube at the origin, order {0,
            // 2, 1} visits (0,0,0), (1,0,0), (1,0,1) and (1,1,1), which are probes 0, 1, 50 and
            // 57. Corners 0 and 3 are the ends of the cube's diagonal for all six orders, and
            // every cube is cut the same way, so the triangles on a side shared by two cubes
            // coincide.
            int32_t at[3] = {x, y, z};
            ProbeCell cell;
            cell.corners[0] = ProbeIndex(at[0], at[1], at[2]);
            for (int32_t k = 0; k < 3; ++k) {
              ++at[order[k]];
              cell.corners[k + 1] = ProbeIndex(at[0], at[1], at[2]);
            }
            const Vector3 p3 = positions[static_cast<uint32_t>(cell.corners[3])].Get();
            const Vector3 a = positions[static_cast<uint32_t>(cell.corners[0])].Get() - p3;
            const Vector3 b = positions[static_cast<uint32_t>(cell.corners[1])].Get() - p3;
            const Vector3 c = positions[static_cast<uint32_t>(cell.corners[2])].Get() - p3;
            // These cross products over the determinant are the rows of the inverse of the matrix
            // with columns a, b and c. Row k times (p - p3) is therefore the weight of corner k.
            // The determinant is 64 or -64 here, never zero, because the three steps follow
            // different axes; dividing by its signed value makes the rows right for both
            // orientations.
            const Vector3 r[3] = {Cross(b, c), Cross(c, a), Cross(a, b)};
            const float det = Dot(a, r[0]);
            for (int32_t k = 0; k < 3; ++k) {
              cell.rows[k][0] = r[k].x / det;
              cell.rows[k][1] = r[k].y / det;
              cell.rows[k][2] = r[k].z / det;
            }
            // The index this cell will have once it is pushed. The push comes after the face loop,
            // so the cell's own neighbours are filled in before it is copied into the array.
            const int32_t index = static_cast<int32_t>(cells.Size());
            // Face j is the one opposite corner j: it holds the three other corners, and
            // neighbours[j] is the cell across it.
            for (int32_t j = 0; j < 4; ++j) {
              std::array<int32_t, 3> face;
              int32_t n = 0;
              for (int32_t k = 0; k < 4; ++k) {
                if (k != j) face[static_cast<size_t>(n++)] = cell.corners[k];
              }
              // Two cells can list the same three corners in different orders; sorting gives both
              // the same key.
              std::sort(face.begin(), face.end());
              auto found = faces.find(face);
              // The second cell to reach a face links both sides: its own slot j and the slot the
              // first cell recorded. A face belongs to at most two cells, so the entry is not
              // needed again.
              if (found != faces.end()) {
                cell.neighbours[j] = found->second.first;
                cells[static_cast<uint32_t>(found->second.first)].neighbours[found->second.second] = index;
              } else {
                // First sight of the face, so there is nothing to link yet. Faces on the outside
                // of the grid stay at this step, since no second cell comes.
                faces[face] = {index, j};
              }
            }
            cells.PushBack(cell);
          }
        }
      }
    }
    f->set = static_cast<ProbeSet*>(ProduceObject(ProduceObjectRequest{ProbeSet::kClassId, 0}));
    // Called only after all the cells are linked, as the neighbours are part of what is handed
    // over. The rays array is passed empty.
    f->set->Assign(positions, coefficients, cells, rays);
    // The grid spans 0 to 24 on each axis, so this range, 0.01 to 23.99, keeps every object inside
    // some cell.
    std::uniform_real_distribution<float> inside(0.01f, (kSide - 1) * kSpacing - 0.01f);
    float out[kProbeCoefficientCount];
    float weights[4];
    for (int32_t i = 0; i < kObjectCount; ++i) {
      const Vector3 p(inside(random), inside(random), inside(random));
      f->objects.push_back(p);
      // There is no earlier cell for a first lookup, so the search starts from -1. The cell it
      // comes back with is kept: the flat loop uses it as an index, and ProbeSetInterpolate as its
      // starting point. The interpolated values are not used here.
      int32_t cell = -1;
      f->set->Interpolate(p, nullptr, out, cell, weights);
      f->cells.push_back(cell);
    }
    // The order must stay that of the arrays given to Assign, because the cell numbers found
    // through the set index flatCells directly.
    for (const ProbeCell& cell : cells) f->flatCells.push_back(cell);
    for (const ProbePosition& p : positions) f->flatPositions.push_back(p.Get());
    for (const ProbeCoefficients& c : coefficients) {
      std::array<float, kProbeCoefficientCount> values;
      std::copy(std::begin(c.values), std::end(c.values), values.begin());
      f->flatCoefficients.push_back(values);
    }
    return f;
  }();
  return *fixture;
}

// An inverted rate yields seconds per object, which the console prints with a unit prefix: 10,000
// objects in 500 microseconds show as 50n.
void SetCounters(benchmark::State& state) {
  state.counters["ns/object"] = benchmark::Counter(static_cast<double>(kObjectCount),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// Does no search at all: the cell of each object was found by GetFixture, so only the weights and
// the blend are timed.
void FlatBarycentricLookup(benchmark::State& state) {
  Fixture& f = GetFixture();
  float sum = 0.0f;
  for (auto _ : state) {
    for (int32_t i = 0; i < kObjectCount; ++i) {
      const ProbeCell& cell = f.flatCells[static_cast<size_t>(f.cells[static_cast<size_t>(i)])];
      // The offset is taken from corner 3 because the rows were built relative to that corner.
      const Vector3 d = f.objects[static_cast<size_t>(i)] - f.flatPositions[static_cast<size_t>(cell.corners[3])];
      float w[4];
      for (int32_t k = 0; k < 3; ++k) w[k] = cell.rows[k][0] * d.x + cell.rows[k][1] * d.y + cell.rows[k][2] * d.z;
      // The four weights add up to 1, so the last needs no row. In the first cell of the grid, the
      // point (1, 0, 0) gives d = (-3, -4, -4) and weights 0.75, 0.25, 0 and 0: three quarters of
      // probe 0 and one quarter of probe 1.
      w[3] = 1.0f - w[0] - w[1] - w[2];
      float out[kProbeCoefficientCount] = {};
      for (int32_t k = 0; k < 4; ++k) {
        const float* c = f.flatCoefficients[static_cast<size_t>(cell.corners[k])].data();
        for (int32_t j = 0; j < kProbeCoefficientCount; ++j) out[j] += w[k] * c[j];
      }
      // Using one coefficient per object, a different one from each object to the next, keeps the
      // results in use without the cost of summing them all.
      sum += out[i % kProbeCoefficientCount];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state);
}

void ProbeSetInterpolate(benchmark::State& state) {
  Fixture& f = GetFixture();
  float sum = 0.0f;
  float out[kProbeCoefficientCount];
  float weights[4];
  for (auto _ : state) {
    for (int32_t i = 0; i < kObjectCount; ++i) {
      // The remembered cell is passed in place, so what the lookup leaves there is the start for
      // the next iteration. The objects don't move, so this times the case where the search starts
      // from the cell found before.
      f.set->Interpolate(f.objects[static_cast<size_t>(i)], nullptr, out, f.cells[static_cast<size_t>(i)], weights);
      sum += out[i % kProbeCoefficientCount];
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state);
}

BENCHMARK(FlatBarycentricLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(ProbeSetInterpolate)->Unit(benchmark::kMicrosecond);

// --- Deferred lighting against forward per-pixel lighting ---

constexpr int32_t kTargetSide = 256;
// Sizes PathStage::lights and must be at least the largest light count given to the benchmarks.
constexpr int32_t kMaxLights = 32;

// The one stage both render paths draw, so a forward and a deferred case differ only in the
// camera's path.
struct PathStage {
  OpenGLRenderDevice* gl = nullptr;
  CameraComponent* camera = nullptr;
  RenderTargetTexture* target = nullptr;
  LightComponent* lights[kMaxLights] = {};
};

// Written by ShowLights and read through the pixelLightLimit service that GetPathStage installs.
int32_t gPixelLights = 8;

// The lights of a count: spread in rows over the grid, just before it, in
// six colours, each reaching a few spheres around it.
void ShowLights(PathStage& s, int32_t count) {
  // 8 lights make 4 columns by 2 rows and 32 make 8 by 4. The division is whole, so any other
  // count has to be a multiple of 8 to fill its rows.
  const int32_t columns = count == 8 ? 4 : 8;
  const int32_t rows = count / columns;
  for (int32_t i = 0; i < kMaxLights; ++i) {
    LightComponent* light = s.lights[i];
    const bool shown = i < count;
    // Lights past the count are switched off explicitly, since an earlier case may have left all
    // 32 on.
    light->SetEnabled(shown);
    if (!shown) continue;
    const int32_t column = i % columns;
    const int32_t row = i / columns;
    // Puts each light in the middle of its column: with 4 columns x is -18.75, -6.25, 6.25 and
    // 18.75. With 2 rows y is -10 and 10.
    const float x = -25.0f + 50.0f * (static_cast<float>(column) + 0.5f) / static_cast<float>(columns);
    const float y = -20.0f + 40.0f * (static_cast<float>(row) + 0.5f) / static_cast<float>(rows);
    auto* transform = static_cast<TransformComponent*>(
        light->GetEntity()->FindComponentExactClass(TransformComponent::kClassId));
    transform->SetLocalPosition(Vector3(x, y, 58.0f));
    // With 32 lights the columns are 6.25 apart instead of 12.5, so a shorter range limits how
    // many lights overlap on a sphere.
    light->SetRange(count == 8 ? 12.0f : 7.0f);
  }
  gPixelLights = count;
}

// Builds the stage on the first call and returns null if the device, material or target can't be
// made. That null is remembered too, so later cases are skipped without another attempt.
PathStage* GetPathStage() {
  static PathStage* made = []() -> PathStage* {
    EnsureContentObjectModel();
    BuildMessageDispatchTable();
    TransformComponent::InitializeClass();
    InitializeShaderPropertyGlobals();
    CreateTemporaryRenderTargetPool();
    InstallRenderLoopMaterialServices();
    InstallShadowShaderServices();
    InstallDeferredShaderServices();
    InstallMeshRenderServices();
    InstallMeshDeviceServices();
    // Must be set before the device is made, as SDL reads it when its video starts. The last
    // argument, 0, keeps a driver the user has already chosen.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    SetColorSpaceSetting(0);
    InstallOpenGLDeviceServices();
    // Static, so the pointer returned from the lambda stays valid after it ends.
    static PathStage s;
    s.gl = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
    if (s.gl == nullptr) return nullptr;
    SetRenderDevice(s.gl);
    // Changes one entry of a copy and puts the whole set back, which keeps the services installed
    // above. The callback reads gPixelLights when it is called, so ShowLights can change the limit
    // without installing it again.
    RenderLoopServices services = GetRenderLoopServices();
    services.pixelLightLimit = [] { return gPixelLights; };
    SetRenderLoopServices(services);
    MaterialAsset* material = MaterialAsset::CreateFromShaderText(kBenchLitShaderText, 0);
    if (material == nullptr) return nullptr;
    const float tint[4] = {0.9f, 0.8f, 0.7f, 1.0f};
    material->SetColor(MakePropertyNameId("tint"), tint);
    bench::MakeGridOfRenderers(bench::MakeSphereMesh(bench::MakeSphere()), material, true);
    ProcessPendingSceneRenderers();
    const ColorRGBA colors[6] = {{1, 0.3f, 0.3f, 1}, {0.3f, 1, 0.3f, 1}, {0.3f, 0.3f, 1, 1},
                                 {1, 1, 0.3f, 1},    {1, 0.3f, 1, 1},    {0.3f, 1, 1, 1}};
    // All the lights are made once, up front; ShowLights then only switches, moves and resizes
    // them. Colours repeat after six, so light 6 has the colour of light 0.
    for (int32_t i = 0; i < kMaxLights; ++i) {
      auto* entity = ProduceObjectOfClass<EntityObject>();
      orrery::testing::AttachNew<TransformComponent>(entity);
      LightComponent* light = orrery::testing::AttachNew<LightComponent>(entity);
      light->SetType(kLightPoint);
      light->SetColor(colors[i % 6]);
      entity->Activate();
      s.lights[i] = light;
    }
    s.target = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    s.target->Reset();
    s.target->AfterLoad(kAfterLoadCreatedAtRuntime);
    s.target->SetWidth(kTargetSide);
    s.target->SetHeight(kTargetSide);
    // Comes after the width and height are set, so that the target is created at the benchmark's
    // size.
    if (!s.target->Create()) return nullptr;
    SetRegistryScreenRect(Rect(0, 0, kTargetSide, kTargetSide));
    auto* entity = ProduceObjectOfClass<EntityObject>();
    orrery::testing::AttachNew<TransformComponent>(entity);
    s.camera = orrery::testing::AttachNew<CameraComponent>(entity);
    s.camera->SetTargetTexture(s.target);
    s.camera->SetClearMode(kClearToColor);
    s.camera->SetBackgroundColor(ColorRGBA{0.1f, 0.1f, 0.2f, 1.0f});
    s.camera->SetFieldOfView(60.0f);
    s.camera->SetFarClip(200.0f);
    entity->Activate();
    return &s;
  }();
  if (made != nullptr) SetRenderDevice(made->gl);
  return made;
}

// One complete frame, in the order it needs: the camera is made current and culled before it
// renders. The finish comes last so that the clock covers the drawing itself and not just the
// queuing of commands.
void PathFrame(PathStage& s) {
  GetCameraRegistry().SetCurrentCamera(s.camera);
  s.camera->CullSelf();
  s.camera->Render(kRenderSetupTarget, nullptr, "");
  GetRendererScene().AgeVisibility();
  s.gl->FinishRendering();
}

// The figures are static so that those of a forward case are still there when the deferred case
// runs. Any count other than 8 shares the second set, so a new light count needs a set of its own.
bench::PeerFigures& ForwardMedian(int32_t lights) {
  static bench::PeerFigures eight;
  static bench::PeerFigures thirtyTwo;
  return lights == 8 ? eight : thirtyTwo;
}

void LitGridFrames(benchmark::State& state, int32_t renderPath) {
  PathStage* s = GetPathStage();
  if (s == nullptr) {
    state.SkipWithError("no OpenGL context could be made");
    return;
  }
  const int32_t lights = static_cast<int32_t>(state.range(0));
  ShowLights(*s, lights);
  s->camera->SetRenderPath(renderPath);
  // Reads the path back, because the camera may report another one than was asked for. Without
  // this check a case could time the wrong path under its own name.
  if (s->camera->GetRenderPath() != renderPath) {
    state.SkipWithError("the device cannot draw this render path");
    return;
  }
  // An untimed frame, so that first-use work after the change of lights and path stays out of the
  // measurement.
  PathFrame(*s);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) PathFrame(*s);
  // Wall time in milliseconds per frame: 85 ms over the 10 iterations gives 8.5.
  const double perFrame = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                          static_cast<double>(state.iterations());
  state.counters["objects"] = bench::kGridObjectCount;
  state.counters["lights"] = lights;
  if (renderPath == kRenderPathForward) {
    ForwardMedian(lights).Add(perFrame, state.iterations());
  } else {
    state.counters["x_forward"] = ForwardMedian(lights).RatioOf(perFrame);
  }
}

void ForwardLitGrid(benchmark::State& state) { LitGridFrames(state, kRenderPathForward); }
void DeferredLitGrid(benchmark::State& state) { LitGridFrames(state, kRenderPathDeferredLighting); }

// The argument is the light count read by state.range(0). Real time is used because drawing can go
// on outside the calling thread, and the fixed 10 iterations time both paths over the same number
// of frames.
BENCHMARK(ForwardLitGrid)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
// Registered after the forward cases, whose figures it is divided by; a filter that selects only
// this benchmark leaves ForwardMedian without any.
BENCHMARK(DeferredLitGrid)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

ORRERY_BENCH_INTERLEAVED_MAIN();
