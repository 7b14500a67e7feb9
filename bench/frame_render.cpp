// One frame of 2,000 drawn objects (one material with a lit per-vertex pass,
// one directional light, one camera) through the whole render pipeline on
// the null device: the camera registry's walk, culling, the entry lists and
// their sort, the forward path's light sets, batching keys and pass
// set-up, and the draws; against a loop that makes the same device calls
// (clear, viewport, matrices, lights, the pass, one world matrix and draw
// per object) from a prepared list.
//
// SEAM: the second half of the goal (the same scene on the desktop OpenGL
// device at 256 x 256 against a hand-written GL loop) is not built yet.
#include <benchmark/benchmark.h>

#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LightComponent.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/runtime/ShaderObject.h"

using namespace orrery;

namespace {

constexpr int32_t kObjectCount = 2000;

constexpr const char* kShaderText = R"(shader "Bench/Lit Surface" {
  params {
    surface_color "Surface colour" color = (0.8, 0.4, 0.2, 1);
  }
  alternative {
    pass {
      meta { lightpass = "per_vertex"; }
      lighting on;
      material { diffuse surface_color; ambient surface_color; }
    }
  }
})";

int64_t gDraws = 0;

// A drawn object whose world bounds and matrix are up to date; its draw is
// the same counted call on both sides of the comparison.
class DrawnNode final : public RenderNodeData {
 public:
  DrawnNode() : RenderNodeData(kRenderNodeTransient) {}
  void Render(int32_t, const PassChannelSet*) override { ++gDraws; }
  int32_t GetMaterialCount() const override { return 1; }
  InstanceId GetMaterialRef(int32_t) const override { return material; }
  InstanceId material = 0;
};

struct Scene {
  std::vector<DrawnNode> nodes;
  CameraComponent* camera = nullptr;
  LightComponent* light = nullptr;
  MaterialAsset* material = nullptr;
  ShaderAsset* shader = nullptr;
  RenderDevice* device = nullptr;
};

template <class T>
T* AttachNew(EntityObject* entity) {
  auto* component = static_cast<T*>(ProduceObject(ProduceObjectRequest{T::kClassId, 0}));
  component->Reset();
  entity->AttachComponent(component);
  return component;
}

Scene& GetScene() {
  static Scene* scene = [] {
    auto* s = new Scene;
    EnsureContentObjectModel();
    BuildMessageDispatchTable();
    TransformComponent::InitializeClass();
    s->device = CreateNullRenderDevice();
    SetRenderDevice(s->device);
    InitializeShaderPropertyGlobals();
    GetDefaultShader();
    InstallRenderLoopMaterialServices();
    s->shader = ProduceObjectOfClass<ShaderAsset>();
    s->shader->SetTextAndCompile(kShaderText);
    s->material = MaterialAsset::CreateForShader(s->shader, 0);
    SetRegistryScreenRect(Rect(0, 0, 256, 256));

    // A grid of 50 x 40 objects in front of the camera, all visible.
    s->nodes = std::vector<DrawnNode>(kObjectCount);
    RendererScene& rendererScene = GetRendererScene();
    for (int32_t i = 0; i < kObjectCount; ++i) {
      DrawnNode& node = s->nodes[static_cast<size_t>(i)];
      const Vector3 center(static_cast<float>(i % 50) - 25.0f, static_cast<float>(i / 50) - 20.0f, 60.0f);
      node.material = s->material->GetInstanceId();
      node.worldMatrix.SetTranslate(center);
      node.localBounds = CenterExtentBox(Vector3(), Vector3(0.4f, 0.4f, 0.4f));
      node.worldBounds = CenterExtentBox(center, Vector3(0.4f, 0.4f, 0.4f));
      node.transformDirty = 0;
      node.boundsDirty = 0;
      rendererScene.Add(&node);
    }
    auto* cameraEntity = ProduceObjectOfClass<EntityObject>();
    AttachNew<TransformComponent>(cameraEntity);
    s->camera = AttachNew<CameraComponent>(cameraEntity);
    cameraEntity->Activate();
    s->camera->SetClearMode(kClearToColor);
    s->camera->SetFieldOfView(60.0f);
    s->camera->SetFarClip(200.0f);
    auto* lightEntity = ProduceObjectOfClass<EntityObject>();
    AttachNew<TransformComponent>(lightEntity);
    s->light = AttachNew<LightComponent>(lightEntity);
    s->light->SetType(kLightDirectional);
    lightEntity->Activate();
    return s;
  }();
  return *scene;
}

void SetPerFrameCounter(benchmark::State& state) {
  state.counters["objects"] = kObjectCount;
  state.counters["drawn"] = static_cast<double>(gDraws) / static_cast<double>(state.iterations());
}

void BM_FrameThroughThePipeline(benchmark::State& state) {
  GetScene();
  gDraws = 0;
  for (auto _ : state) {
    RenderScreenCameras();
    GetRendererScene().AgeVisibility();
  }
  SetPerFrameCounter(state);
}

// The same device calls from a list prepared once: the camera's set-up and
// clear, the light, the pass, then one world matrix and draw per object.
void BM_PreparedDeviceCalls(benchmark::State& state) {
  Scene& scene = GetScene();
  RenderDevice& device = *scene.device;
  const Matrix4x4 projection = scene.camera->GetProjectionMatrix();
  const Matrix4x4 view = scene.camera->GetWorldToCameraMatrix();
  const Matrix4x4 identity = Matrix4x4::Identity();
  std::vector<const DrawnNode*> list;
  for (const DrawnNode& node : scene.nodes) list.push_back(&node);
  const int32_t subShader = scene.shader->GetCompiled()->firstSubShaderForCategory[0];
  const float clearColor[4] = {0.1f, 0.1f, 0.2f, 1.0f};
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  LightComponent* lights[1] = {scene.light};
  gDraws = 0;
  for (auto _ : state) {
    device.SetViewport(0, 0, 256, 256);
    device.SetProjectionMatrix(projection.m);
    device.SetViewMatrix(view.m);
    device.SetScissorRect(0, 0, 256, 256);
    device.Clear(7, clearColor, 1.0f, 0);
    device.DisableScissor();
    device.SetAmbientLight(ambient);
    device.SetWorldMatrix(identity.m);
    SetFixedFunctionLightList(device, 1, lights);
    benchmark::DoNotOptimize(scene.material->ApplyPass(0, subShader, true));
    for (const DrawnNode* node : list) {
      device.SetWorldMatrixAndType(node->worldMatrix.m, node->transformType);
      const_cast<DrawnNode*>(node)->Render(0, nullptr);
    }
  }
  SetPerFrameCounter(state);
}

BENCHMARK(BM_FrameThroughThePipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparedDeviceCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
