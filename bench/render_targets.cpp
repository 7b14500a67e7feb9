// Render targets.
//
// The temporary pool (null device): getting and releasing a target whose
// description is already free in the pool, among eight free descriptions
// (the sizes and formats a frame's effects and shadows ask for), against a
// hand-written free list of the same eight targets that finds the first
// free one of equal description and moves it between two vectors.
//
// A frame into a render texture (desktop OpenGL device, Mesa, SDL's
// offscreen driver, 256 x 256): the 2,000 lit spheres of the frame
// benchmark drawn by a camera whose target is a render texture, then the
// texture blitted to the screen, against the same scene drawn by a camera
// straight to the screen plus one hand-written blit of the same size (the
// screen copied into a texture). The screen is an offscreen target of the
// benchmark's own. Both sides end with glFinish; one frame of each is read
// back and compared first ("max_pixel_diff", 0-255).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "AttachNew.h"
#include "LitSphereGrid.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/runtime/ShaderObject.h"
#include "texture/ImageBuffer.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

using namespace orrery;
using orrery::testing::AttachNew;

namespace {

void StartObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  EnsureContentObjectModel();
  BuildMessageDispatchTable();
  TransformComponent::InitializeClass();
  InitializeShaderPropertyGlobals();
  InstallRenderLoopMaterialServices();
  InstallMeshRenderServices();
  CreateTemporaryRenderTargetPool();
}

// --- The pool ---

struct Description {
  int32_t width, height, depth, format;
};
// What one frame of effects and shadows might keep asking for.
constexpr Description kDescriptions[8] = {{256, 256, 2, 0}, {128, 128, 0, 0}, {64, 64, 0, 0},   {512, 512, 2, 1},
                                          {320, 180, 0, 2}, {160, 90, 0, 2},  {256, 256, 0, 2}, {1024, 1024, 2, 1}};
constexpr int32_t kAskedDescription = 4;

RenderDevice* NullDevice() {
  static RenderDevice* device = [] {
    StartObjectModel();
    return CreateNullRenderDevice();
  }();
  SetRenderDevice(device);
  return device;
}

// The pool with all eight descriptions free, newest first; the asked one
// in the middle of the list.
std::vector<RenderTargetTexture*>& PoolTargets() {
  static std::vector<RenderTargetTexture*> targets = [] {
    TemporaryRenderTargetPool& pool = *GetTemporaryRenderTargetPool();
    std::vector<RenderTargetTexture*> made;
    for (const Description& d : kDescriptions) made.push_back(pool.GetTemporary(d.width, d.height, d.depth, d.format, 0, 0));
    for (RenderTargetTexture* target : made) pool.ReleaseTemporary(target);
    return made;
  }();
  return targets;
}

void BM_PoolGetAndReleaseOfAFreeSize(benchmark::State& state) {
  NullDevice();
  PoolTargets();
  TemporaryRenderTargetPool& pool = *GetTemporaryRenderTargetPool();
  const Description& d = kDescriptions[kAskedDescription];
  for (auto _ : state) {
    RenderTargetTexture* target = pool.GetTemporary(d.width, d.height, d.depth, d.format, 0, 0);
    benchmark::DoNotOptimize(target);
    pool.ReleaseTemporary(target);
  }
  state.counters["created"] = pool.GetCreatedCount();
}

// The peer: the same targets in a hand-written free list.
void BM_HandWrittenFreeList(benchmark::State& state) {
  NullDevice();
  std::vector<RenderTargetTexture*> free(PoolTargets().rbegin(), PoolTargets().rend());
  std::vector<RenderTargetTexture*> used;
  used.reserve(free.size());
  const Description& d = kDescriptions[kAskedDescription];
  for (auto _ : state) {
    RenderTargetTexture* target = nullptr;
    for (auto it = free.begin(); it != free.end(); ++it) {
      RenderTargetTexture* t = *it;
      if (t->GetWidth() == d.width && t->GetHeight() == d.height && t->GetDepthBufferFormat() == d.depth &&
          t->GetFormat() == d.format) {
        target = t;
        free.erase(it);
        used.push_back(target);
        break;
      }
    }
    benchmark::DoNotOptimize(target);
    used.erase(std::find(used.begin(), used.end(), target));
    free.insert(free.begin(), target);
  }
}

// --- A frame into a render texture ---

constexpr int32_t kObjectCount = bench::kGridObjectCount;
constexpr int32_t kScreenSize = 256;

struct GlStage {
  OpenGLRenderDevice* gl = nullptr;
  TargetSurfaceHandle screenColor = nullptr;
  TargetSurfaceHandle screenDepth = nullptr;
  int32_t screenTexture = 0;
  RenderTargetTexture* target = nullptr;
  CameraComponent* targetCamera = nullptr;
  CameraComponent* screenCamera = nullptr;
  // Framebuffers of the blits: one reading the render texture, one
  // writing the peer's copy texture.
  GLuint targetRead = 0;
  GLuint copyWrite = 0;
  GLuint copyTexture = 0;
};

GlStage gStage;
bool (*gTextureHook)(ObjectBase*, int32_t) = nullptr;

// The back buffer is the benchmark's offscreen screen; render textures go
// to the texture system's own activation.
bool ActivateBenchTarget(ObjectBase* texture, int32_t face) {
  if (texture != nullptr) return gTextureHook != nullptr && gTextureHook(texture, face);
  RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  gStage.gl->BindTargetSurfacesSimple(1, &gStage.screenColor, gStage.screenDepth, 0);
  return true;
}

CameraComponent* MakeCamera(ObjectBase* target) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  AttachNew<TransformComponent>(entity);
  auto* camera = AttachNew<CameraComponent>(entity);
  camera->SetTargetTexture(target);
  entity->Activate();
  camera->SetClearMode(kClearToColor);
  camera->SetBackgroundColor(ColorRGBA{0.1f, 0.1f, 0.2f, 1.0f});
  camera->SetFieldOfView(60.0f);
  camera->SetFarClip(200.0f);
  camera->SetEnabled(false);
  return camera;
}

void MakeSphereRenderers(MaterialAsset* material) {
  bench::MakeGridOfRenderers(bench::MakeSphereMesh(bench::MakeSphere()), material, true);
  ProcessPendingSceneRenderers();
}

GLuint FramebufferWithTexture(GLuint texture) {
  GLuint framebuffer = 0;
  gl::GenFramebuffers(1, &framebuffer);
  gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  return framebuffer;
}

// Null when no OpenGL context can be made.
GlStage* GetGlStage() {
  static GlStage* made = []() -> GlStage* {
    StartObjectModel();
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    InstallOpenGLDeviceServices();
    GlStage& s = gStage;
    s.gl = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
    if (s.gl == nullptr) return nullptr;
    SetRenderDevice(s.gl);
    s.gl->CreateTextureId(&s.screenTexture);
    if (s.gl->CreateColorTargetSurface(&s.screenColor, s.screenTexture, kScreenSize, kScreenSize, 1, 0, 2, 0) ==
            nullptr ||
        s.gl->CreateDepthTargetSurface(&s.screenDepth, 0, kScreenSize, kScreenSize, 2, 0) == nullptr) {
      return nullptr;
    }
    SetRegistryScreenRect(Rect(0, 0, kScreenSize, kScreenSize));
    SetScreenHeightQuery([] { return kScreenSize; });
    RenderLoopServices services = GetRenderLoopServices();
    gTextureHook = services.activateRenderTarget;
    services.activateRenderTarget = &ActivateBenchTarget;
    SetRenderLoopServices(services);
    GetDefaultShader();
    auto* lightEntity = ProduceObjectOfClass<EntityObject>();
    AttachNew<TransformComponent>(lightEntity);
    AttachNew<LightComponent>(lightEntity)->SetType(kLightDirectional);
    lightEntity->Activate();
    auto* shader = ProduceObjectOfClass<ShaderAsset>();
    shader->SetTextAndCompile(bench::kLitSurfaceShaderText);
    MakeSphereRenderers(MaterialAsset::CreateForShader(shader, 0));

    s.target = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    s.target->Reset();
    s.target->SetName("Bench target");
    s.target->AfterLoad(kAfterLoadCreatedAtRuntime);
    s.target->SetWidth(kScreenSize);
    s.target->SetHeight(kScreenSize);
    if (!s.target->Create()) return nullptr;
    s.targetCamera = MakeCamera(s.target);
    s.screenCamera = MakeCamera(nullptr);

    s.targetRead = FramebufferWithTexture(static_cast<GLuint>(s.target->GetTextureId()));
    gl::GenTextures(1, &s.copyTexture);
    gl::BindTexture(GL_TEXTURE_2D, s.copyTexture);
    gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kScreenSize, kScreenSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s.copyWrite = FramebufferWithTexture(s.copyTexture);
    s.gl->ForgetCachedState();
    s.gl->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
    return &s;
  }();
  if (made != nullptr) SetRenderDevice(made->gl);
  return made;
}

// A colour blit of the whole screen size between two framebuffers; the
// device's binding is put back afterwards.
void Blit(GLuint read, GLuint draw) {
  gl::BindFramebuffer(GL_READ_FRAMEBUFFER, read);
  gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
  gl::BlitFramebuffer(0, 0, kScreenSize, kScreenSize, 0, 0, kScreenSize, kScreenSize, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  gl::BindFramebuffer(GL_FRAMEBUFFER, gStage.gl->GetBindingFramebuffer());
}

// Ours: the target camera draws into the render texture, which is then
// blitted to the screen.
void FrameIntoTheTexture(GlStage& s) {
  s.targetCamera->SetEnabled(true);
  RenderTargetCameras();
  s.targetCamera->SetEnabled(false);
  GetRendererScene().AgeVisibility();
  ActivateBenchTarget(nullptr, -1);
  Blit(s.targetRead, s.gl->GetBindingFramebuffer());
  s.gl->FinishRendering();
}

// The peer: the screen camera draws to the screen; then one blit of the
// same size, the screen into a texture.
void FrameToTheScreen(GlStage& s) {
  s.screenCamera->SetEnabled(true);
  RenderScreenCameras();
  s.screenCamera->SetEnabled(false);
  GetRendererScene().AgeVisibility();
  ActivateBenchTarget(nullptr, -1);
  Blit(s.gl->GetBindingFramebuffer(), s.copyWrite);
  s.gl->FinishRendering();
}

std::vector<uint8_t> ReadScreen(GlStage& s) {
  std::vector<uint8_t> pixels(static_cast<size_t>(kScreenSize) * kScreenSize * 4);
  ActivateBenchTarget(nullptr, -1);
  s.gl->ReadPixelsRgba(0, 0, kScreenSize, kScreenSize, pixels.data());
  return pixels;
}

int32_t CompareFrames(GlStage& s) {
  static int32_t difference = -1;
  if (difference >= 0) return difference;
  FrameIntoTheTexture(s);
  const std::vector<uint8_t> ours = ReadScreen(s);
  FrameToTheScreen(s);
  const std::vector<uint8_t> peer = ReadScreen(s);
  difference = 0;
  for (size_t i = 0; i < ours.size(); ++i) difference = std::max(difference, std::abs(ours[i] - peer[i]));
  return difference;
}

template <class Frame>
void TimeFrames(benchmark::State& state, Frame frame) {
  GlStage* stage = GetGlStage();
  if (stage == nullptr) {
    state.SkipWithError("no OpenGL context could be made");
    return;
  }
  const int32_t difference = CompareFrames(*stage);
  frame(*stage);
  for (auto _ : state) frame(*stage);
  state.counters["objects"] = kObjectCount;
  state.counters["max_pixel_diff"] = difference;
  state.counters["target_bytes"] = static_cast<double>(stage->gl->GetRenderTargetMemory());
}

void BM_OpenGLFrameIntoARenderTextureAndBlit(benchmark::State& state) { TimeFrames(state, &FrameIntoTheTexture); }

void BM_OpenGLFrameToTheScreenAndOneBlit(benchmark::State& state) { TimeFrames(state, &FrameToTheScreen); }

BENCHMARK(BM_PoolGetAndReleaseOfAFreeSize);
BENCHMARK(BM_HandWrittenFreeList);
BENCHMARK(BM_OpenGLFrameIntoARenderTextureAndBlit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenGLFrameToTheScreenAndOneBlit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
