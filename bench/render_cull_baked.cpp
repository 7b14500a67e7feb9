// The renderer scene bound to a level's baked visibility data: 20,000 static
// renderers in a maze of 256 rooms (offset doorways, rows limited to what a
// line of sight reaches through three doorways; tests/visibility/query/
// GeneratedLevels.h), named by a level visibility manager with query flags
// 3, plus 2,000 moving renderers, culled by a camera inside the maze
// through the scene (query, filters, the camera's records) against the same
// scene culled by planes only (the camera's occlusion culling off: the flat
// frustum cull of the same renderers). Goal: the baked cull at most 1.2x
// the planes-only cull while it hands on at most a fifth of the renderers
// the planes-only cull hands on (handed_on, per camera). Its own program:
// the scene is process-wide, and the other cull benchmark fills it with
// 100,000 nodes of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "TimedLoops.h"
#include "app/wiring/PlayerClassEntries.h"
#include "content/ContentToolStartup.h"
#include "content/VisibilityDataGenerator.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "core/transform/TransformComponent.h"
#include "render/RendererBase.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/screen/CameraCullResults.h"
#include "visibility/LevelVisibilityManager.h"
#include "visibility/query/GeneratedLevels.h"

namespace orrery {
namespace {

using bench::LoadAverage;
using bench::PerRun;
using bench::Seconds;

constexpr int kStaticRenderers = 20000;
constexpr int kMovingRenderers = 2000;
constexpr int32_t kBoxRendererClassId = 219;  // a hole of the class list

// A renderer whose local bounds are a given box.
class BoxRenderer : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(BoxRenderer, RendererBase, 219)
 public:
  BoxRenderer(AllocationLabel label, ObjectCreationMode mode) : RendererBase(label, mode, kRenderNodeMeshRenderer) {}
  void UpdateLocalBounds() override { GetNode().localBounds = bounds; }
  void RenderSubset(int32_t, const PassChannelSet*) override {}
  CenterExtentBox bounds;
};

void BoxRenderer::RegisterClass() { RegisterConcreteClass<BoxRenderer>(); }

struct Level {
  CameraComponent* camera = nullptr;
  LevelVisibilityManager* manager = nullptr;
};

EntityObject* MakeEntity(const Vector3& position) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  auto* transform = static_cast<TransformComponent*>(ProduceObject(ProduceObjectRequest{TransformComponent::kClassId, 0}));
  transform->Reset();
  entity->AttachComponent(transform);
  transform->SetLocalPosition(position);
  return entity;
}

BoxRenderer* MakeRenderer(const Vector3& center, const Vector3& extent) {
  EntityObject* entity = MakeEntity(center);
  auto* renderer = static_cast<BoxRenderer*>(ProduceObject(ProduceObjectRequest{kBoxRendererClassId, 0}));
  renderer->Reset();
  renderer->bounds = CenterExtentBox(Vector3(), extent);
  entity->AttachComponent(renderer);
  entity->Activate();
  return renderer;
}

Level& GetLevel() {
  static Level* level = [] {
    auto* l = new Level;
    SetMainThreadId(GetCurrentThreadId());
    InstallPlayerClassEntrySources();
    RegisterAllClasses();
    GetClassInitTable().Add(kBoxRendererClassId, &BoxRenderer::RegisterClass, nullptr, nullptr, nullptr);
    BuildObjectModelTables();
    RunClassInitHooks();
    RunClassPostDeviceHooks();
    BuildMessageDispatchTable();
    if (!HasInstanceIdMap()) CreateInstanceIdMap();
    TransformComponent::InitializeClass();
    EnsureContentObjectModel();
    SetRegistryScreenRect(Rect(0, 0, 1024, 768));

    const nlohmann::json d = visquery::testlevels::RoomGrid(true, kStaticRenderers, 5u);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!content::GenerateVisibilityContainer(d, false, &bytes, &error)) {
      std::fprintf(stderr, "level: %s\n", error.c_str());
      std::abort();
    }
    l->manager = new LevelVisibilityManager(kLabelLoadedObjectQueue, ObjectCreationMode::kDefault);
    l->manager->SetDataBytes(bytes.data(), bytes.size());
    l->manager->SetQueryFlags(3);
    for (const auto& o : d["objects"]) {
      Vector3 lo(o["min"][0].get<float>(), o["min"][1].get<float>(), o["min"][2].get<float>());
      Vector3 hi(o["max"][0].get<float>(), o["max"][1].get<float>(), o["max"][2].get<float>());
      BoxRenderer* r = MakeRenderer((lo + hi) * 0.5f, (hi - lo) * 0.5f);
      l->manager->MutableRendererRefs().push_back(ObjectRef(r->GetInstanceId()));
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float side = static_cast<float>(visquery::testlevels::kRoomsPerSide * visquery::testlevels::kRoomSize);
    for (int m = 0; m < kMovingRenderers; ++m)
      MakeRenderer(Vector3(u(rng) * (side - 1) + 0.5f, u(rng) * 2 + 0.25f, u(rng) * (side - 1) + 0.5f),
                   Vector3(0.25f, 0.25f, 0.25f));
    ProcessPendingSceneRenderers();
    SetManagerByIndex(kManagerSlotLevelVisibility, l->manager);
    l->manager->AfterLoad(0);

    // Inside the maze, looking along +x (the visibility benchmark's first
    // camera).
    EntityObject* eye = MakeEntity(Vector3(8.8f, 1.5f, 30.7f));
    Quaternion rotation;
    LookRotationToQuaternion(Vector3(1, -0.1f, 0), Vector3(0, 1, 0), rotation);
    static_cast<TransformComponent*>(eye->FindComponentExactClass(TransformComponent::kClassId))->SetLocalRotation(rotation);
    l->camera = static_cast<CameraComponent*>(ProduceObject(ProduceObjectRequest{CameraComponent::kClassId, 0}));
    l->camera->Reset();
    eye->AttachComponent(l->camera);
    eye->Activate();
    l->camera->SetFieldOfView(75.0f);
    l->camera->SetNearClip(0.1f);
    l->camera->SetFarClip(300.0f);
    l->camera->UseAutomaticAspect();
    // The first camera binds the scene to the data.
    GetRendererScene().BeginCamera();
    GetRendererScene().EndCamera();
    return l;
  }();
  return *level;
}

double TimeCull(benchmark::State& state, bool baked) {
  Level& level = GetLevel();
  level.camera->SetOcclusionCulling(baked);
  RendererScene& scene = GetRendererScene();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.BeginCamera();
    level.camera->CullSelf();
    benchmark::DoNotOptimize(level.camera->GetCullResults().Size());
    scene.EndCamera();
    scene.AgeVisibility();
    seconds += Seconds(start);
  }
  state.counters["handed_on"] = static_cast<double>(level.camera->GetCullResults().Size());
  state.counters["baked_slots"] = static_cast<double>(scene.GetEntryCount() - kMovingRenderers);
  state.counters["load_average"] = LoadAverage();
  return PerRun(state, seconds);
}

bench::PeerFigures gPlanes;

void BM_PlanesOnlyCull(benchmark::State& state) { gPlanes.Add(TimeCull(state, false), state.iterations()); }
BENCHMARK(BM_PlanesOnlyCull)->Unit(benchmark::kMicrosecond);
void BM_BakedCull(benchmark::State& state) { state.counters["x_planes"] = gPlanes.RatioOf(TimeCull(state, true)); }
BENCHMARK(BM_BakedCull)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
