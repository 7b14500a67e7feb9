// Culling a scene of 100,000 renderers (spheres and boxes spread through a
// cube of space, each held by its bounding box) with one camera that sees
// about a tenth of them: through the renderer scene and the camera's cull
// results (plane test, layer and detail filters, the per-node callback, the
// record refresh), against a flat loop that runs the same box-against-frustum
// test over a plain array and writes the same records.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"

using namespace orrery;

namespace {

constexpr int32_t kRendererCount = 100000;

// A render node with fixed world bounds, as a renderer's node is once its
// transform and bounds are up to date.
class StillNode final : public RenderNodeData {
 public:
  StillNode() : RenderNodeData(kRenderNodeMeshRenderer) {}
};

struct Scene {
  std::vector<StillNode> nodes;
  CameraComponent* camera = nullptr;
  std::vector<CenterExtentBox> flatBounds;
  std::vector<VisibleNodeRecord> flatResults;
};

Scene& GetScene() {
  static Scene* scene = [] {
    auto* s = new Scene;
    EnsureContentObjectModel();
    BuildMessageDispatchTable();
    TransformComponent::InitializeClass();
    SetRegistryScreenRect(Rect(0, 0, 1024, 768));
    // Renderers in a cube of side 1000 around the origin; half are spheres
    // (cubes around them), half boxes of other proportions.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-500.0f, 500.0f);
    std::uniform_real_distribution<float> size(0.5f, 4.0f);
    s->nodes = std::vector<StillNode>(kRendererCount);
    RendererScene& scene = GetRendererScene();
    for (int32_t i = 0; i < kRendererCount; ++i) {
      StillNode& node = s->nodes[static_cast<size_t>(i)];
      const Vector3 center(position(random), position(random), position(random));
      const float r = size(random);
      const Vector3 extent = (i & 1) == 0 ? Vector3(r, r, r) : Vector3(r, r * 0.5f, r * 2.0f);
      node.worldMatrix.SetTranslate(center);
      node.localBounds = CenterExtentBox(Vector3(), extent);
      node.worldBounds = CenterExtentBox(center, extent);
      node.transformDirty = 0;
      node.boundsDirty = 0;
      scene.Add(&node);
      s->flatBounds.push_back(node.worldBounds);
    }
    // A camera at the origin: 60 degrees, 4:3, far 500, looking along +z
    // sees about a tenth of the cube.
    auto* entity = ProduceObjectOfClass<EntityObject>();
    auto* transform = static_cast<TransformComponent*>(ProduceObject(ProduceObjectRequest{TransformComponent::kClassId, 0}));
    transform->Reset();
    entity->AttachComponent(transform);
    s->camera = static_cast<CameraComponent*>(ProduceObject(ProduceObjectRequest{CameraComponent::kClassId, 0}));
    s->camera->Reset();
    entity->AttachComponent(s->camera);
    entity->Activate();
    s->camera->SetFieldOfView(60.0f);
    s->camera->SetFarClip(500.0f);
    s->camera->UseAutomaticAspect();
    s->flatResults.reserve(kRendererCount);
    return s;
  }();
  return *scene;
}

void SceneAndCullResults(benchmark::State& state) {
  Scene& scene = GetScene();
  for (auto _ : state) {
    scene.camera->CullSelf();
    benchmark::DoNotOptimize(scene.camera->GetCullResults().Size());
    GetRendererScene().AgeVisibility();
  }
  state.counters["visible"] = static_cast<double>(scene.camera->GetCullResults().Size());
  state.counters["ns/renderer"] = benchmark::Counter(static_cast<double>(kRendererCount),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void FlatLoop(benchmark::State& state) {
  Scene& scene = GetScene();
  CullingParameters params;
  BuildCullingParameters(*scene.camera, params, false);
  for (auto _ : state) {
    scene.flatResults.clear();
    const int32_t count = static_cast<int32_t>(scene.flatBounds.size());
    for (int32_t i = 0; i < count; ++i) {
      if (!CenterExtentBoxIntersectsPlanes(scene.flatBounds[static_cast<size_t>(i)], params.planes, 6)) continue;
      const RenderNodeData& node = scene.nodes[static_cast<size_t>(i)];
      VisibleNodeRecord record;
      record.node = const_cast<RenderNodeData*>(&node);
      record.CopyFromNode(node);
      scene.flatResults.push_back(record);
    }
    benchmark::DoNotOptimize(scene.flatResults.size());
  }
  state.counters["visible"] = static_cast<double>(scene.flatResults.size());
  state.counters["ns/renderer"] = benchmark::Counter(static_cast<double>(kRendererCount),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

BENCHMARK(SceneAndCullResults)->Unit(benchmark::kMicrosecond);
BENCHMARK(FlatLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
