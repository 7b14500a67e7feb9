// One frame of 2,000 drawn objects (one material with a lit per-vertex pass,
// one directional light, one camera) through the whole render pipeline: the
// camera registry's walk, culling, the entry lists and their sort, the
// forward path's light sets, batching keys and pass set-up, and the draws.
//
// Null device: 2,000 plain drawn nodes whose draw is a counted call,
// against a hand-written pipeline over flat arrays that does the same work
// without the pipeline's generality (sphere-frustum culling, a packed-key
// sort with std::sort, the same device calls: viewport, matrices, clear,
// ambient, the light, the pass, then per object the ambient, the per-object
// factors, its world matrix and its draw); "x_hand_pipeline" is our frame's
// time over that peer's median (goal: 1.5 at most); the null device's
// profile sends the camera down the vertex-lit path, and a second frame
// raises the profile so that it takes the forward path. A loop that makes only
// the device calls from a prepared list shows the device calls' own share.
//
// Desktop OpenGL device (Mesa, SDL's offscreen driver), 256 x 256: 2,000
// mesh renderers of one sphere (323 vertices, more than a dynamically
// batched mesh may have, so every object is its own draw), against a
// hand-written OpenGL loop drawing the same sphere from one vertex and one
// index buffer of its own with the same fixed-function state (one
// directional light, the material's colours, depth test, back faces
// culled) and one model-view matrix per object. Both end each frame with
// glFinish, so the rasteriser's work is counted. Before timing, one frame
// of each is read back and compared ("max_pixel_diff", 0-255).
//
// Desktop OpenGL device, 128 x 128: 2,000 textured, lit cubes of 24
// vertices, batched by the pipeline into a few dynamic batches a frame,
// against a hand-written loop drawing the same world-space vertices from
// one buffer object it streams every frame; "x_streamed_peer" is the
// pipeline's frame over the peer's median (goal: 1.1 at most).
//
// Counters: "drawn" draws per frame (counted draw calls on the null device,
// glDrawElements calls on OpenGL) so that both sides can be seen to make
// the same draws, and "objects".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AttachNew.h"
#include "LitSphereGrid.h"
#include "PeerMedian.h"
#include "app/display/OpenGLDeviceServices.h"
#include "app/platform/GLContextWindow.h"
#include "content/ContentToolStartup.h"
#include "core/memory/ProcessHeapSettings.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshServices.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/ImageTexture.h"
#include "mesh/MeshRendererComponent.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/LightManager.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/runtime/ShaderObject.h"

using namespace orrery;
using orrery::testing::AttachNew;

namespace {

using bench::GridPosition;
using bench::MakeGridOfRenderers;
using bench::MakeSphere;
using bench::MakeSphereMesh;
using bench::SphereData;
constexpr int32_t kObjectCount = bench::kGridObjectCount;
constexpr int32_t kTargetSize = 256;

constexpr const char* kShaderText = bench::kLitSurfaceShaderText;


// What both halves share: the object model, the material services, the
// screen rectangle and one directional light (the light manager's only
// light).
void StartCommon() {
  static bool started = false;
  if (started) return;
  started = true;
  // As the player does at start-up.
  KeepHeapMemoryBetweenFrames();
  EnsureContentObjectModel();
  BuildMessageDispatchTable();
  TransformComponent::InitializeClass();
  InitializeShaderPropertyGlobals();
  InstallRenderLoopMaterialServices();
  InstallMeshRenderServices();
  // Batched meshes are transformed into their batches through these.
  InstallMeshDeviceServices();
  SetRegistryScreenRect(Rect(0, 0, kTargetSize, kTargetSize));
  auto* lightEntity = ProduceObjectOfClass<EntityObject>();
  AttachNew<TransformComponent>(lightEntity);
  AttachNew<LightComponent>(lightEntity)->SetType(kLightDirectional);
  lightEntity->Activate();
}

LightComponent* TheLight() {
  LightManager* manager = GetLightManager();
  return manager != nullptr ? manager->GetMainLight() : nullptr;
}

CameraComponent* MakeCamera() {
  auto* cameraEntity = ProduceObjectOfClass<EntityObject>();
  AttachNew<TransformComponent>(cameraEntity);
  auto* camera = AttachNew<CameraComponent>(cameraEntity);
  cameraEntity->Activate();
  camera->SetClearMode(kClearToColor);
  camera->SetBackgroundColor(ColorRGBA{0.1f, 0.1f, 0.2f, 1.0f});
  camera->SetFieldOfView(60.0f);
  camera->SetFarClip(200.0f);
  return camera;
}

// One half's scene: its device, camera, material and drawn objects. Only
// the current stage's camera and objects are in the frame.
struct Stage {
  RenderDevice* device = nullptr;
  CameraComponent* camera = nullptr;
  ShaderAsset* shader = nullptr;
  MaterialAsset* material = nullptr;
  void (*show)(bool shown) = nullptr;
};

Stage* gCurrentStage = nullptr;

void EnterStage(Stage& stage) {
  if (gCurrentStage == &stage) return;
  if (gCurrentStage != nullptr) {
    gCurrentStage->show(false);
    gCurrentStage->camera->SetEnabled(false);
  }
  SetRenderDevice(stage.device);
  stage.show(true);
  stage.camera->SetEnabled(true);
  gCurrentStage = &stage;
}

void MakeMaterial(Stage& stage) {
  stage.shader = ProduceObjectOfClass<ShaderAsset>();
  stage.shader->SetTextAndCompile(kShaderText);
  stage.material = MaterialAsset::CreateForShader(stage.shader, 0);
}

void RunPipelineFrame() {
  RenderScreenCameras();
  GetRendererScene().AgeVisibility();
}

// --- Null device ---

int64_t gDraws = 0;

// A drawn object whose world bounds and matrix are up to date; its draw is
// the same counted call on both sides of the comparison. Like the renderers,
// it tells the pipeline when its material changes (NoteDrawSlotsChanged).
class DrawnNode final : public RenderNodeData {
 public:
  DrawnNode() : RenderNodeData(kRenderNodeTransient) { EnableDrawSlotNotices(); }
  void Render(int32_t, const PassChannelSet*) override { ++gDraws; }
  int32_t GetMaterialCount() const override { return 1; }
  InstanceId GetMaterialRef(int32_t) const override { return material; }
  InstanceId material = 0;
};

struct NullStage : Stage {
  std::vector<DrawnNode> nodes;
  int32_t firstSceneIndex = -1;
};

NullStage& NullStageRecord() {
  static NullStage stage;
  return stage;
}

NullStage& GetNullStage() {
  static NullStage* stage = [] {
    StartCommon();
    NullStage* s = &NullStageRecord();
    s->device = CreateNullRenderDevice();
    SetRenderDevice(s->device);
    GetDefaultShader();
    MakeMaterial(*s);
    s->nodes = std::vector<DrawnNode>(kObjectCount);
    for (int32_t i = 0; i < kObjectCount; ++i) {
      DrawnNode& node = s->nodes[static_cast<size_t>(i)];
      const Vector3 center = GridPosition(i);
      node.material = s->material->GetInstanceId();
      node.NoteDrawSlotsChanged();
      node.worldMatrix.SetTranslate(center);
      node.localBounds = CenterExtentBox(Vector3(), Vector3(0.4f, 0.4f, 0.4f));
      node.worldBounds = CenterExtentBox(center, Vector3(0.4f, 0.4f, 0.4f));
      node.transformDirty = 0;
      node.boundsDirty = 0;
    }
    s->camera = MakeCamera();
    s->camera->SetEnabled(false);
    // The nodes join the renderer scene after everything else and leave it
    // from the end, so no other entry moves.
    s->show = [](bool shown) {
      NullStage& self = NullStageRecord();
      RendererScene& scene = GetRendererScene();
      if (shown) {
        SetRegistryScreenRect(Rect(0, 0, kTargetSize, kTargetSize));
        self.firstSceneIndex = scene.GetEntryCount();
        for (DrawnNode& node : self.nodes) scene.Add(&node);
      } else {
        for (int32_t i = scene.GetEntryCount() - 1; i >= self.firstSceneIndex; --i) scene.Remove(i);
      }
    };
    return s;
  }();
  EnterStage(*stage);
  return *stage;
}

bench::PeerFigures gHandPipelineNs;

double NanosecondsPerFrame(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
         static_cast<double>(state.iterations());
}

void SetNullCounters(benchmark::State& state) {
  state.counters["objects"] = kObjectCount;
  state.counters["drawn"] = static_cast<double>(gDraws) / static_cast<double>(state.iterations());
}

void BM_FrameThroughThePipeline(benchmark::State& state) {
  GetNullStage();
  RunPipelineFrame();
  gDraws = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) RunPipelineFrame();
  const double ns = NanosecondsPerFrame(state, start);
  SetNullCounters(state);
  // Against the hand-written pipeline's median; the goal is 1.5 at most.
  state.counters["x_hand_pipeline"] = gHandPipelineNs.RatioOf(ns);
}

// The same frame through the forward path: the null device's own profile
// (no fragment programs) sends its cameras down the vertex-lit path, so
// this frame raises the profile to one with fragment programs while it
// runs. The per-vertex pass is drawn by the forward path's vertex-lit
// fallback.
void BM_ForwardFrameThroughThePipeline(benchmark::State& state) {
  GetNullStage();
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const GraphicsCapabilities saved = caps;
  caps.shaderLevel = 20;
  caps.hasFragmentPrograms = 1;
  caps.hasVertexPrograms = 1;
  if (NullStageRecord().camera->GetRenderPath() != kRenderPathForward) {
    caps = saved;
    state.SkipWithError("the camera does not take the forward path");
    return;
  }
  RunPipelineFrame();
  gDraws = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) RunPipelineFrame();
  const double ns = NanosecondsPerFrame(state, start);
  caps = saved;
  SetNullCounters(state);
  state.counters["x_hand_pipeline"] = gHandPipelineNs.RatioOf(ns);
}

// The same device calls from a list prepared once: the camera's set-up and
// clear, the light, the pass, then per object its ambient and factors, its
// world matrix and its draw.
void BM_PreparedDeviceCalls(benchmark::State& state) {
  NullStage& stage = GetNullStage();
  RenderDevice& device = *stage.device;
  const Matrix4x4 projection = stage.camera->GetProjectionMatrix();
  const Matrix4x4 view = stage.camera->GetWorldToCameraMatrix();
  const Matrix4x4 identity = Matrix4x4::Identity();
  std::vector<const DrawnNode*> list;
  for (const DrawnNode& node : stage.nodes) list.push_back(&node);
  const int32_t subShader = stage.shader->GetCompiled()->firstSubShaderForCategory[0];
  const float clearColor[4] = {0.1f, 0.1f, 0.2f, 1.0f};
  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  LightComponent* lights[1] = {TheLight()};
  gDraws = 0;
  for (auto _ : state) {
    device.SetViewport(0, 0, kTargetSize, kTargetSize);
    device.SetProjectionMatrix(projection.m);
    device.SetViewMatrix(view.m);
    device.SetScissorRect(0, 0, kTargetSize, kTargetSize);
    device.Clear(7, clearColor, 1.0f, 0);
    device.DisableScissor();
    device.SetAmbientLight(ambient);
    device.SetWorldMatrix(identity.m);
    SetFixedFunctionLightList(device, 1, lights);
    benchmark::DoNotOptimize(stage.material->ApplyPass(0, subShader, true));
    for (const DrawnNode* node : list) {
      device.SetAmbientLight(ambient);
      SetPerObjectShaderFactors(device, kNoLodFade, node->inverseScale);
      device.SetWorldMatrixAndType(node->worldMatrix.m, node->transformType);
      const_cast<DrawnNode*>(node)->Render(0, nullptr);
    }
  }
  SetNullCounters(state);
}

// The honest peer: a hand-written pipeline over flat arrays doing the
// pipeline's work without its generality. Each frame it takes the camera's
// matrices, culls every object's bounding sphere against the six frustum
// planes, sorts the visible ones by a packed key (material, then distance)
// with std::sort, and makes the same device calls as the pipeline for what
// survived.
class HandWrittenPipeline {
 public:
  explicit HandWrittenPipeline(NullStage& stage) : stage_(stage) {
    for (const DrawnNode& node : stage.nodes) {
      const Vector3 center = node.worldBounds.center;
      const Vector3 extent = node.worldBounds.extent;
      spheres_.insert(spheres_.end(), {center.x, center.y, center.z,
                                       std::sqrt(extent.x * extent.x + extent.y * extent.y + extent.z * extent.z)});
      worlds_.insert(worlds_.end(), node.worldMatrix.m, node.worldMatrix.m + 16);
      materials_.push_back(static_cast<uint32_t>(node.material));
      inverseScales_.push_back(node.inverseScale);
      transformTypes_.push_back(node.transformType);
    }
    keys_.reserve(stage.nodes.size());
    subShader_ = stage.shader->GetCompiled()->firstSubShaderForCategory[0];
    light_[0] = TheLight();
  }

  void Frame() {
    RenderDevice& device = *stage_.device;
    const Matrix4x4& projection = stage_.camera->GetProjectionMatrix();
    const Matrix4x4& view = stage_.camera->GetWorldToCameraMatrix();
    Matrix4x4 clip;
    MultiplyMatrix4x4(projection, view, clip);
    float planes[6][4];
    for (int32_t p = 0; p < 6; ++p) {
      const int32_t row = p / 2;
      const float sign = (p & 1) != 0 ? -1.0f : 1.0f;
      float length = 0.0f;
      for (int32_t c = 0; c < 4; ++c) {
        planes[p][c] = clip.m[c * 4 + 3] + sign * clip.m[c * 4 + row];
        if (c < 3) length += planes[p][c] * planes[p][c];
      }
      const float scale = 1.0f / std::sqrt(length);
      for (float& value : planes[p]) value *= scale;
    }
    // The camera's position and forward axis give each object's distance.
    const Vector3 eye(-(view.m[0] * view.m[12] + view.m[1] * view.m[13] + view.m[2] * view.m[14]),
                      -(view.m[4] * view.m[12] + view.m[5] * view.m[13] + view.m[6] * view.m[14]),
                      -(view.m[8] * view.m[12] + view.m[9] * view.m[13] + view.m[10] * view.m[14]));
    keys_.clear();
    const size_t count = materials_.size();
    for (size_t i = 0; i < count; ++i) {
      const float* sphere = &spheres_[i * 4];
      bool inside = true;
      for (const float* plane : planes) {
        if (plane[0] * sphere[0] + plane[1] * sphere[1] + plane[2] * sphere[2] + plane[3] < -sphere[3]) {
          inside = false;
          break;
        }
      }
      if (!inside) continue;
      const float dx = sphere[0] - eye.x, dy = sphere[1] - eye.y, dz = sphere[2] - eye.z;
      const float distance = std::min(dx * dx + dy * dy + dz * dz, 1.0e12f);
      // Non-negative floats order as their bits: 20 bits of the distance
      // (front to back), 20 of the material, 24 of the object.
      uint32_t bits = 0;
      std::memcpy(&bits, &distance, 4);
      keys_.push_back((static_cast<uint64_t>(materials_[i] & 0xFFFFFu) << 44) |
                      (static_cast<uint64_t>(bits >> 12) << 24) | static_cast<uint64_t>(i));
    }
    std::sort(keys_.begin(), keys_.end());

    device.SetViewport(0, 0, kTargetSize, kTargetSize);
    device.SetProjectionMatrix(projection.m);
    device.SetViewMatrix(view.m);
    device.SetScissorRect(0, 0, kTargetSize, kTargetSize);
    device.Clear(7, kClearColor, 1.0f, 0);
    device.DisableScissor();
    device.SetAmbientLight(kAmbient);
    device.SetWorldMatrix(Matrix4x4::Identity().m);
    SetFixedFunctionLightList(device, 1, light_);
    uint32_t material = UINT32_MAX;
    for (uint64_t key : keys_) {
      const size_t i = static_cast<size_t>(key & 0xFFFFFFu);
      if (materials_[i] != material) {
        material = materials_[i];
        benchmark::DoNotOptimize(stage_.material->ApplyPass(0, subShader_, true));
      }
      device.SetAmbientLight(kAmbient);
      SetPerObjectShaderFactors(device, kNoLodFade, inverseScales_[i]);
      device.SetWorldMatrixAndType(&worlds_[i * 16], transformTypes_[i]);
      stage_.nodes[i].Render(0, nullptr);
    }
  }

 private:
  static constexpr float kClearColor[4] = {0.1f, 0.1f, 0.2f, 1.0f};
  static constexpr float kAmbient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  NullStage& stage_;
  std::vector<float> spheres_;  // x, y, z, radius
  std::vector<float> worlds_;   // 16 a matrix
  std::vector<uint32_t> materials_;
  std::vector<float> inverseScales_;
  std::vector<int32_t> transformTypes_;
  std::vector<uint64_t> keys_;
  int32_t subShader_ = 0;
  LightComponent* light_[1] = {};
};

void BM_HandWrittenPipeline(benchmark::State& state) {
  NullStage& stage = GetNullStage();
  HandWrittenPipeline pipeline(stage);
  pipeline.Frame();
  gDraws = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) pipeline.Frame();
  gHandPipelineNs.Add(NanosecondsPerFrame(state, start), state.iterations());
  SetNullCounters(state);
}

// --- Desktop OpenGL device ---


struct GlStage : Stage {
  bool available = false;
  OpenGLRenderDevice* gl = nullptr;
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  SphereData sphere;
  std::vector<MeshRendererComponent*> renderers;
};

GlStage& GlStageRecord() {
  static GlStage stage;
  return stage;
}

// The camera's back buffer is the current OpenGL stage's offscreen target
// (256 x 256 for the spheres, 128 x 128 for the cubes).
TargetSurfaceHandle* gBackColor = nullptr;
TargetSurfaceHandle* gBackDepth = nullptr;
int32_t gBackSide = kTargetSize;

bool ActivateOffscreenBackBuffer(ObjectBase* texture, int32_t) {
  GlStage& stage = GlStageRecord();
  if (texture != nullptr || stage.gl == nullptr || GetRenderDevice() != stage.gl || gBackColor == nullptr) return false;
  stage.gl->BindTargetSurfacesSimple(1, gBackColor, *gBackDepth, 0);
  return true;
}

void UseBackBuffer(TargetSurfaceHandle* color, TargetSurfaceHandle* depth, int32_t side) {
  gBackColor = color;
  gBackDepth = depth;
  gBackSide = side;
  SetRegistryScreenRect(Rect(0, 0, static_cast<float>(side), static_cast<float>(side)));
}

// Null when no OpenGL context can be made.
GlStage* GetGlStage() {
  static GlStage* made = [] () -> GlStage* {
    StartCommon();
    GlStage& s = GlStageRecord();
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    InstallOpenGLDeviceServices();
    s.gl = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
    if (s.gl == nullptr) return nullptr;
    s.device = s.gl;
    SetRenderDevice(s.gl);
    int32_t colorTexture = 0;
    s.gl->CreateTextureId(&colorTexture);
    if (s.gl->CreateColorTargetSurface(&s.color, colorTexture, kTargetSize, kTargetSize, 1, 0, 2, 0) == nullptr ||
        s.gl->CreateDepthTargetSurface(&s.depth, 0, kTargetSize, kTargetSize, 2, 0) == nullptr) {
      SetRenderDevice(gCurrentStage != nullptr ? gCurrentStage->device : nullptr);
      return nullptr;
    }
    // The shell's screen height: the current back buffer's.
    SetScreenHeightQuery([] { return gBackSide; });
    RenderLoopServices services = GetRenderLoopServices();
    services.activateRenderTarget = &ActivateOffscreenBackBuffer;
    SetRenderLoopServices(services);
    GetDefaultShader();
    MakeMaterial(s);

    s.sphere = MakeSphere();
    MeshAsset* mesh = MakeSphereMesh(s.sphere);
    s.renderers = MakeGridOfRenderers(mesh, s.material, false);
    ProcessPendingSceneRenderers();
    s.camera = MakeCamera();
    s.camera->SetEnabled(false);
    s.show = [](bool shown) {
      GlStage& self = GlStageRecord();
      if (shown) UseBackBuffer(&self.color, &self.depth, kTargetSize);
      for (MeshRendererComponent* renderer : self.renderers) renderer->SetEnabled(shown);
      ProcessPendingSceneRenderers();
    };
    s.available = true;
    return &s;
  }();
  if (made == nullptr) return nullptr;
  EnterStage(*made);
  return made;
}

uint64_t DrawCallCount() { return gl::CallCount(gl::kDrawElements); }

std::vector<uint8_t> ReadTarget(GlStage& stage) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kTargetSize) * kTargetSize * 4);
  stage.gl->BindTargetSurfacesSimple(1, &stage.color, stage.depth, 0);
  stage.gl->ReadPixelsRgba(0, 0, kTargetSize, kTargetSize, pixels.data());
  return pixels;
}

// The fixed-function state a pipeline frame leaves in OpenGL, read back after
// it, and set again by a hand-written loop: the light's direction as the
// device gave it (in eye space, fixed since the light and the camera do not
// move), its colours, the material's colours, the model ambient, the
// projection and the camera's view matrix.
struct CapturedLitState {
  void Capture() {
    using GetFloatParams = void (*)(GLenum, GLenum, GLfloat*);
    auto getLight = reinterpret_cast<GetFloatParams>(GetGLProcAddress("glGetLightfv"));
    auto getMaterial = reinterpret_cast<GetFloatParams>(GetGLProcAddress("glGetMaterialfv"));
    if (getLight != nullptr && getMaterial != nullptr) {
      for (int32_t i = 0; i < 3; ++i) getLight(GL_LIGHT0, kLightNames[i], light[i]);
      for (int32_t i = 0; i < 4; ++i) getMaterial(GL_FRONT, kMaterialNames[i], material[i]);
      getMaterial(GL_FRONT, GL_SHININESS, &shininess);
    }
    gl::GetFloatv(GL_LIGHT_MODEL_AMBIENT, modelAmbient);
    gl::GetFloatv(GL_PROJECTION_MATRIX, projection);
    // The frame ends on the camera's view matrix as the device loaded it.
    gl::GetFloatv(GL_MODELVIEW_MATRIX, view);
  }

  // Clears the target and sets the state again, leaving an identity
  // model-view matrix.
  void Apply(int32_t side) const {
    gl::Viewport(0, 0, side, side);
    gl::Disable(GL_SCISSOR_TEST);
    gl::ClearColor(0.1f, 0.1f, 0.2f, 1.0f);
    gl::DepthMask(GL_TRUE);
    gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl::MatrixMode(GL_PROJECTION);
    gl::LoadMatrixf(projection);
    gl::MatrixMode(GL_MODELVIEW);
    gl::LoadIdentity();
    static constexpr float kBlack[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < 3; ++i) gl::Lightfv(GL_LIGHT0, kLightNames[i], light[i]);
    gl::Lightfv(GL_LIGHT0, GL_AMBIENT, kBlack);
    gl::Enable(GL_LIGHT0);
    gl::Enable(GL_LIGHTING);
    gl::LightModelfv(GL_LIGHT_MODEL_AMBIENT, modelAmbient);
    for (int32_t i = 0; i < 4; ++i) gl::Materialfv(GL_FRONT, kMaterialNames[i], material[i]);
    gl::Materialf(GL_FRONT, GL_SHININESS, shininess);
    gl::Enable(GL_DEPTH_TEST);
    gl::DepthFunc(GL_LEQUAL);
    gl::Enable(GL_CULL_FACE);
    gl::CullFace(GL_BACK);
  }

  static constexpr GLenum kLightNames[3] = {GL_POSITION, GL_DIFFUSE, GL_SPECULAR};
  static constexpr GLenum kMaterialNames[4] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
  float light[3][4] = {{0, 0, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  float modelAmbient[4] = {};
  float material[4][4] = {};
  float shininess = 0.0f;
  float projection[16] = {};
  float view[16] = {};
};

// The hand-written loop: its own buffers and the fixed-function state the
// device sets for the pass, taken from OpenGL after a pipeline frame.
class HandWrittenFrame {
 public:
  explicit HandWrittenFrame(GlStage& stage) : stage_(stage) {
    RunPipelineFrame();
    stage.gl->FinishRendering();
    state_.Capture();
    Matrix4x4 view;
    std::memcpy(view.m, state_.view, sizeof(view.m));
    for (int32_t i = 0; i < kObjectCount; ++i) {
      Matrix4x4 world;
      world.SetTranslate(GridPosition(i));
      Matrix4x4 modelView;
      MultiplyMatrix4x4(view, world, modelView);
      modelViews_.insert(modelViews_.end(), modelView.m, modelView.m + 16);
    }
    std::vector<float> interleaved;
    for (size_t v = 0; v < stage.sphere.positions.size(); ++v) {
      const Vector3& p = stage.sphere.positions[v];
      const Vector3& n = stage.sphere.normals[v];
      interleaved.insert(interleaved.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
    }
    indexCount_ = static_cast<GLsizei>(stage.sphere.indices.size());
    gl::GenBuffers(2, buffers_);
    gl::BindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
    gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(interleaved.size() * sizeof(float)), interleaved.data(),
                   GL_STATIC_DRAW);
    gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
    gl::BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(stage.sphere.indices.size() * sizeof(uint16_t)),
                   stage.sphere.indices.data(), GL_STATIC_DRAW);
    // Leave the device nothing it believes bound.
    stage.gl->ForgetCachedState();
  }
  ~HandWrittenFrame() {
    gl::DisableClientState(GL_VERTEX_ARRAY);
    gl::DisableClientState(GL_NORMAL_ARRAY);
    gl::BindBuffer(GL_ARRAY_BUFFER, 0);
    gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl::DeleteBuffers(2, buffers_);
    stage_.gl->ForgetCachedState();
  }

  void Draw() {
    stage_.gl->BindTargetSurfacesSimple(1, &stage_.color, stage_.depth, 0);
    state_.Apply(kTargetSize);
    gl::BindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
    gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
    gl::VertexPointer(3, GL_FLOAT, 24, nullptr);
    gl::NormalPointer(GL_FLOAT, 24, reinterpret_cast<const void*>(12));
    gl::EnableClientState(GL_VERTEX_ARRAY);
    gl::EnableClientState(GL_NORMAL_ARRAY);
    for (int32_t i = 0; i < kObjectCount; ++i) {
      gl::LoadMatrixf(&modelViews_[static_cast<size_t>(i) * 16]);
      gl::DrawElements(GL_TRIANGLES, indexCount_, GL_UNSIGNED_SHORT, nullptr);
    }
    gl::Finish();
  }

 private:
  GlStage& stage_;
  GLuint buffers_[2] = {};
  GLsizei indexCount_ = 0;
  CapturedLitState state_;
  std::vector<float> modelViews_;
};

int32_t MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int32_t most = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// One frame of each side read back: how far apart their pixels are.
int32_t CompareFrames(GlStage& stage) {
  static int32_t difference = -1;
  if (difference >= 0) return difference;
  RunPipelineFrame();
  RunPipelineFrame();
  stage.gl->FinishRendering();
  const std::vector<uint8_t> pipeline = ReadTarget(stage);
  {
    HandWrittenFrame frame(stage);
    frame.Draw();
  }
  difference = MaxDifference(pipeline, ReadTarget(stage));
  return difference;
}

// Times `frame` (a callable on the stage) after the two sides' frames
// were compared and one frame drawn to warm up (the rasteriser compiles
// its shaders on first use). Skipped without an OpenGL context.
template <class Frame>
void TimeOpenGLFrames(benchmark::State& state, Frame&& frame) {
  GlStage* stage = GetGlStage();
  if (stage == nullptr) {
    state.SkipWithError("no OpenGL context could be made");
    return;
  }
  const int32_t difference = CompareFrames(*stage);
  frame(*stage);
  const uint64_t drawsBefore = DrawCallCount();
  for (auto _ : state) frame(*stage);
  state.counters["objects"] = kObjectCount;
  state.counters["drawn"] =
      static_cast<double>(DrawCallCount() - drawsBefore) / static_cast<double>(state.iterations());
  state.counters["max_pixel_diff"] = difference;
}

void BM_OpenGLFrameThroughThePipeline(benchmark::State& state) {
  TimeOpenGLFrames(state, [](GlStage& stage) {
    RunPipelineFrame();
    stage.gl->FinishRendering();
  });
}

void BM_OpenGLHandWrittenFrame(benchmark::State& state) {
  std::unique_ptr<HandWrittenFrame> frame;
  TimeOpenGLFrames(state, [&frame](GlStage& stage) {
    if (frame == nullptr) frame = std::make_unique<HandWrittenFrame>(stage);
    frame->Draw();
  });
}

// --- Batched cubes on the desktop OpenGL device ---
//
// 2,000 textured, lit cubes of 24 vertices at 128 x 128: small enough to be
// batched, so the pipeline transforms them into a few dynamic batches a
// frame. The peer draws the same world-space vertices from one buffer
// object it streams every frame (orphaned, then written), with the same
// fixed-function state and texture, in as many draws.

constexpr int32_t kCubeTargetSize = 128;
constexpr float kCubeHalf = 0.4f;

constexpr const char* kTexturedShaderText = R"(shader "Bench/Textured Lit Surface" {
  params {
    albedo "Albedo" texture 2d = "white";
    surface_color "Surface colour" color = (0.8, 0.7, 0.6, 1);
  }
  alternative {
    pass {
      meta { lightpass = "per_vertex"; }
      lighting on;
      material { diffuse surface_color; ambient surface_color; }
      stage albedo { combine texture * primary; }
    }
  }
})";

struct CubeData {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;
  std::vector<Vector2> uvs;
  std::vector<uint16_t> indices;
};

CubeData MakeCube() {
  CubeData cube;
  // Each face: its normal and two axes spanning it.
  const Vector3 faces[6][3] = {{Vector3(1, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0)},
                               {Vector3(-1, 0, 0), Vector3(0, 0, 1), Vector3(0, 1, 0)},
                               {Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(0, 0, -1)},
                               {Vector3(0, -1, 0), Vector3(1, 0, 0), Vector3(0, 0, 1)},
                               {Vector3(0, 0, 1), Vector3(1, 0, 0), Vector3(0, 1, 0)},
                               {Vector3(0, 0, -1), Vector3(-1, 0, 0), Vector3(0, 1, 0)}};
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& face : faces) {
    const auto first = static_cast<uint16_t>(cube.positions.size());
    for (const auto& corner : corners) {
      cube.positions.push_back((face[0] + face[1] * corner[0] + face[2] * corner[1]) * kCubeHalf);
      cube.normals.push_back(face[0]);
      cube.uvs.push_back(Vector2(corner[0] * 0.5f + 0.5f, corner[1] * 0.5f + 0.5f));
    }
    cube.indices.insert(cube.indices.end(), {first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2),
                                             first, static_cast<uint16_t>(first + 2), static_cast<uint16_t>(first + 3)});
  }
  return cube;
}

struct CubeStage : Stage {
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  CubeData cube;
  ImageTexture* texture = nullptr;
  std::vector<MeshRendererComponent*> renderers;
};

CubeStage& CubeStageRecord() {
  static CubeStage stage;
  return stage;
}

// Null when no OpenGL context can be made. Shares the sphere stage's device.
CubeStage* GetCubeStage() {
  static CubeStage* made = []() -> CubeStage* {
    GlStage* glStage = GetGlStage();
    if (glStage == nullptr) return nullptr;
    CubeStage& s = CubeStageRecord();
    s.device = glStage->gl;
    int32_t colorTexture = 0;
    glStage->gl->CreateTextureId(&colorTexture);
    if (glStage->gl->CreateColorTargetSurface(&s.color, colorTexture, kCubeTargetSize, kCubeTargetSize, 1, 0, 2, 0) ==
            nullptr ||
        glStage->gl->CreateDepthTargetSurface(&s.depth, 0, kCubeTargetSize, kCubeTargetSize, 2, 0) == nullptr) {
      return nullptr;
    }
    s.shader = ProduceObjectOfClass<ShaderAsset>();
    s.shader->SetTextAndCompile(kTexturedShaderText);
    s.material = MaterialAsset::CreateForShader(s.shader, 0);
    // An 8 x 8 checker of two warm colours, without mip levels.
    s.texture = ProduceObjectOfClass<ImageTexture>();
    s.texture->InitTexture(8, 8, kFormatRGBA32, 0, 1);
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        s.texture->SetPixel(0, x, y, ((x + y) & 1) != 0 ? ColorRGBA(1, 0.9f, 0.6f, 1) : ColorRGBA(0.5f, 0.3f, 0.2f, 1));
      }
    }
    s.texture->Apply(false, false);
    s.material->SetTexture(PropertyNameId("albedo").index, s.texture);

    s.cube = MakeCube();
    auto* mesh = ProduceObjectOfClass<MeshAsset>();
    const auto vertexCount = static_cast<uint32_t>(s.cube.positions.size());
    mesh->SetVertices(s.cube.positions.data(), vertexCount);
    mesh->SetNormals(s.cube.normals.data(), vertexCount);
    mesh->SetUV(0, s.cube.uvs.data(), vertexCount);
    mesh->SetIndices(s.cube.indices.data(), static_cast<uint32_t>(s.cube.indices.size()), 0, kMeshTriangles,
                     MeshAsset::kIndices16Bit);
    s.renderers = MakeGridOfRenderers(mesh, s.material, false);
    ProcessPendingSceneRenderers();
    s.camera = MakeCamera();
    s.camera->SetEnabled(false);
    s.show = [](bool shown) {
      CubeStage& self = CubeStageRecord();
      if (shown) UseBackBuffer(&self.color, &self.depth, kCubeTargetSize);
      for (MeshRendererComponent* renderer : self.renderers) renderer->SetEnabled(shown);
      ProcessPendingSceneRenderers();
    };
    return &s;
  }();
  if (made == nullptr) return nullptr;
  EnterStage(*made);
  return made;
}

std::vector<uint8_t> ReadCubeTarget(CubeStage& stage) {
  auto* gl = static_cast<OpenGLRenderDevice*>(stage.device);
  std::vector<uint8_t> pixels(static_cast<size_t>(kCubeTargetSize) * kCubeTargetSize * 4);
  gl->BindTargetSurfacesSimple(1, &stage.color, stage.depth, 0);
  gl->ReadPixelsRgba(0, 0, kCubeTargetSize, kCubeTargetSize, pixels.data());
  return pixels;
}

// The peer: the cubes' world-space vertices, prepared once, streamed into
// one buffer object every frame and drawn with the state a pipeline frame
// left (light, material, texture), read back from OpenGL.
class HandWrittenCubeFrame {
 public:
  HandWrittenCubeFrame(CubeStage& stage, int32_t draws) : stage_(stage), draws_(std::max(draws, 1)) {
    auto* device = static_cast<OpenGLRenderDevice*>(stage.device);
    RunPipelineFrame();
    device->FinishRendering();
    state_.Capture();
    GLint texture = 0;
    gl::ActiveTexture(GL_TEXTURE0);
    gl::GetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    texture_ = static_cast<GLuint>(texture);
    const CubeData& cube = stage.cube;
    for (int32_t i = 0; i < kObjectCount; ++i) {
      const Vector3 at = GridPosition(i);
      for (size_t v = 0; v < cube.positions.size(); ++v) {
        const Vector3 p = cube.positions[v] + at;
        const Vector3& n = cube.normals[v];
        vertices_.insert(vertices_.end(), {p.x, p.y, p.z, n.x, n.y, n.z, cube.uvs[v].x, cube.uvs[v].y});
      }
    }
    // Cubes per draw: the same split into draws as the pipeline's.
    cubesPerDraw_ = (kObjectCount + draws_ - 1) / draws_;
    for (int32_t i = 0; i < cubesPerDraw_; ++i) {
      for (uint16_t index : cube.indices) indices_.push_back(static_cast<uint16_t>(index + i * 24));
    }
    gl::GenBuffers(2, buffers_);
    gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
    gl::BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * 2), indices_.data(),
                   GL_STATIC_DRAW);
    device->ForgetCachedState();
  }
  ~HandWrittenCubeFrame() {
    gl::DisableClientState(GL_VERTEX_ARRAY);
    gl::DisableClientState(GL_NORMAL_ARRAY);
    gl::DisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl::BindBuffer(GL_ARRAY_BUFFER, 0);
    gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl::DeleteBuffers(2, buffers_);
    static_cast<OpenGLRenderDevice*>(stage_.device)->ForgetCachedState();
  }

  void Draw() {
    auto* device = static_cast<OpenGLRenderDevice*>(stage_.device);
    device->BindTargetSurfacesSimple(1, &stage_.color, stage_.depth, 0);
    state_.Apply(kCubeTargetSize);
    // The batches are in world space, drawn under the camera's view.
    gl::LoadMatrixf(state_.view);
    gl::ActiveTexture(GL_TEXTURE0);
    gl::Enable(GL_TEXTURE_2D);
    gl::BindTexture(GL_TEXTURE_2D, texture_);
    gl::TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Streamed: new storage every frame, written whole.
    const auto bytes = static_cast<GLsizeiptr>(vertices_.size() * sizeof(float));
    gl::BindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
    gl::BufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
    gl::BufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices_.data());
    gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
    gl::EnableClientState(GL_VERTEX_ARRAY);
    gl::EnableClientState(GL_NORMAL_ARRAY);
    gl::ClientActiveTexture(GL_TEXTURE0);
    gl::EnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (int32_t draw = 0; draw < draws_; ++draw) {
      const int32_t firstCube = draw * cubesPerDraw_;
      const int32_t cubes = std::min(cubesPerDraw_, kObjectCount - firstCube);
      if (cubes <= 0) break;
      const auto base = static_cast<uintptr_t>(firstCube) * 24u * 32u;
      gl::VertexPointer(3, GL_FLOAT, 32, reinterpret_cast<const void*>(base));
      gl::NormalPointer(GL_FLOAT, 32, reinterpret_cast<const void*>(base + 12));
      gl::TexCoordPointer(2, GL_FLOAT, 32, reinterpret_cast<const void*>(base + 24));
      gl::DrawElements(GL_TRIANGLES, cubes * 36, GL_UNSIGNED_SHORT, nullptr);
    }
    gl::Finish();
  }

 private:
  CubeStage& stage_;
  int32_t draws_ = 1;
  int32_t cubesPerDraw_ = 0;
  GLuint buffers_[2] = {};
  GLuint texture_ = 0;
  std::vector<float> vertices_;
  std::vector<uint16_t> indices_;
  CapturedLitState state_;
};

// The pipeline's draws per frame, and how far one frame of each side's
// pixels lie apart.
struct CubeComparison {
  int32_t draws = 0;
  int32_t difference = -1;
};

const CubeComparison& CompareCubeFrames(CubeStage& stage) {
  static CubeComparison comparison;
  if (comparison.difference >= 0) return comparison;
  auto* device = static_cast<OpenGLRenderDevice*>(stage.device);
  RunPipelineFrame();
  const uint64_t before = DrawCallCount();
  RunPipelineFrame();
  device->FinishRendering();
  comparison.draws = static_cast<int32_t>(DrawCallCount() - before);
  const std::vector<uint8_t> pipeline = ReadCubeTarget(stage);
  {
    HandWrittenCubeFrame frame(stage, comparison.draws);
    frame.Draw();
  }
  comparison.difference = MaxDifference(pipeline, ReadCubeTarget(stage));
  return comparison;
}

bench::PeerFigures gCubePeerMs;

template <class Frame>
void TimeCubeFrames(benchmark::State& state, Frame&& frame, bool peer) {
  CubeStage* stage = GetCubeStage();
  if (stage == nullptr) {
    state.SkipWithError("no OpenGL context could be made");
    return;
  }
  const CubeComparison& comparison = CompareCubeFrames(*stage);
  frame(*stage, comparison.draws);
  const uint64_t drawsBefore = DrawCallCount();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) frame(*stage, comparison.draws);
  const double ns = NanosecondsPerFrame(state, start);
  if (peer) {
    gCubePeerMs.Add(ns, state.iterations());
  } else {
    state.counters["x_streamed_peer"] = gCubePeerMs.RatioOf(ns);
  }
  state.counters["objects"] = kObjectCount;
  state.counters["drawn"] =
      static_cast<double>(DrawCallCount() - drawsBefore) / static_cast<double>(state.iterations());
  state.counters["max_pixel_diff"] = comparison.difference;
}

void BM_OpenGLCubesStreamedPeer(benchmark::State& state) {
  std::unique_ptr<HandWrittenCubeFrame> frame;
  TimeCubeFrames(
      state,
      [&frame](CubeStage& stage, int32_t draws) {
        if (frame == nullptr) frame = std::make_unique<HandWrittenCubeFrame>(stage, draws);
        frame->Draw();
      },
      true);
}

void BM_OpenGLCubesThroughThePipeline(benchmark::State& state) {
  TimeCubeFrames(
      state,
      [](CubeStage& stage, int32_t) {
        RunPipelineFrame();
        static_cast<OpenGLRenderDevice*>(stage.device)->FinishRendering();
      },
      false);
}

// The hand-written pipeline first, so that the pipeline's frame can be set
// against it. A fixed iteration count makes each call of a benchmark
// function one repetition: no trial runs enter the peer's median.
// ORRERY_BENCH_NULL_FRAMES sets fewer null-device frames for runs under an
// instruction counter (valgrind's callgrind), where 4,000 take minutes.
int64_t NullFrames() {
  const char* text = std::getenv("ORRERY_BENCH_NULL_FRAMES");
  const long long frames = text != nullptr ? std::atoll(text) : 0;
  return frames > 0 && frames <= 4000 ? frames : 4000;
}
const int64_t kNullFrames = NullFrames();
constexpr int kRepetitions = 5;
BENCHMARK(BM_HandWrittenPipeline)->Unit(benchmark::kMillisecond)->Iterations(kNullFrames);
BENCHMARK(BM_FrameThroughThePipeline)->Unit(benchmark::kMillisecond)->Iterations(kNullFrames);
BENCHMARK(BM_ForwardFrameThroughThePipeline)->Unit(benchmark::kMillisecond)->Iterations(kNullFrames);
BENCHMARK(BM_PreparedDeviceCalls)->Unit(benchmark::kMillisecond)->Iterations(kNullFrames);
BENCHMARK(BM_OpenGLFrameThroughThePipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGLHandWrittenFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
constexpr int64_t kCubeFrames = 60;
BENCHMARK(BM_OpenGLCubesStreamedPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kCubeFrames);
BENCHMARK(BM_OpenGLCubesThroughThePipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kCubeFrames);

}  // namespace

ORRERY_BENCH_INTERLEAVED_MAIN(kRepetitions);
