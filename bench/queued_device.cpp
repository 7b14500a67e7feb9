// The queued device against the direct desktop OpenGL device (Mesa,
// SDL's offscreen driver), one binary.
//
// Frame: the 2,000-object frame of frame_render (one lit per-vertex
// material, one directional light, one camera, 2,000 mesh renderers of one
// sphere, each its own draw) into a 256 x 256 render texture, framed by
// BeginFrame, EndFrame and PresentFrame. Direct: the OpenGL device on the
// main thread. Queued: the same scene (its own meshes, material and target)
// through the queued device, whose render thread replays the commands on
// the same OpenGL device. Both drain the driver (glFinish) once after the
// timed frames, inside the timing, so that the frame rate counts the
// rasteriser's work.
//   "drawn": glDrawElements calls per frame (both sides make the same
//   draws); "max_pixel_diff": the largest difference (0-255) between one
//   frame of each side read back (the queued side only);
//   "main_cpu_ms": the main thread's processor time per frame (its waits
//   excluded); "gl_thread_cpu_ms": the same of the thread that makes the
//   GL calls (the main thread directly, the render thread queued);
//   "gl_calls": GL calls per frame (the same on both sides);
//   "render_wait_ms": how long the render thread slept per frame waiting
//   for commands (queued only); "fps": frames per second of wall time;
//   "x_direct_main_cpu": queued main_cpu_ms over the direct median (goal
//   0.5 at most); "x_direct_fps": queued fps over the direct median (goal 1
//   at least).
//
// Command cost: one small command (a colour: a 4-byte number and a 16-byte
// record) written into the 8 MiB ring, against a memcpy of its 20 bytes
// into a plain buffer; "x_memcpy" is ours over the peer's median (goal 3 at
// most).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AttachNew.h"
#include "LitSphereGrid.h"
#include "PeerMedian.h"
#include "app/display/OpenGLDeviceServices.h"
#include "app/platform/GLContextWindow.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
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

using bench::MakeGridOfRenderers;
using bench::MakeSphere;
using bench::MakeSphereMesh;
constexpr int32_t kObjectCount = bench::kGridObjectCount;
constexpr int32_t kTargetSize = 256;

void StartCommon() {
  static bool started = false;
  if (started) return;
  started = true;
  EnsureContentObjectModel();
  BuildMessageDispatchTable();
  TransformComponent::InitializeClass();
  InitializeShaderPropertyGlobals();
  InstallRenderLoopMaterialServices();
  InstallMeshRenderServices();
  SetRegistryScreenRect(Rect(0, 0, kTargetSize, kTargetSize));
  auto* lightEntity = ProduceObjectOfClass<EntityObject>();
  AttachNew<TransformComponent>(lightEntity);
  AttachNew<LightComponent>(lightEntity)->SetType(kLightDirectional);
  lightEntity->Activate();
}

// One side's scene: its device, target, camera, material and renderers.
struct Stage {
  RenderDevice* device = nullptr;
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  CameraComponent* camera = nullptr;
  MaterialAsset* material = nullptr;
  std::vector<MeshRendererComponent*> renderers;
};

Stage* gCurrent = nullptr;
RenderDevice* gOpenGL = nullptr;  // the one OpenGL device of the process

// The camera's back buffer is the current stage's 256 x 256 target.
bool ActivateStageTarget(ObjectBase* texture, int32_t) {
  if (texture != nullptr || gCurrent == nullptr) return false;
  gCurrent->device->BindTargetSurfacesSimple(1, &gCurrent->color, gCurrent->depth, 0);
  return true;
}

void Show(Stage& stage, bool shown) {
  for (MeshRendererComponent* renderer : stage.renderers) renderer->SetEnabled(shown);
  stage.camera->SetEnabled(shown);
  ProcessPendingSceneRenderers();
}

bool BuildStage(Stage& s, RenderDevice* device) {
  s.device = device;
  SetRenderDevice(device);
  int32_t colorTexture = 0;
  device->CreateTextureId(&colorTexture);
  if (device->CreateColorTargetSurface(&s.color, colorTexture, kTargetSize, kTargetSize, 1, 0, 2, 0) == nullptr ||
      device->CreateDepthTargetSurface(&s.depth, 0, kTargetSize, kTargetSize, 2, 0) == nullptr) {
    return false;
  }
  auto* shader = ProduceObjectOfClass<ShaderAsset>();
  shader->SetTextAndCompile(bench::kLitSurfaceShaderText);
  s.material = MaterialAsset::CreateForShader(shader, 0);
  s.renderers = MakeGridOfRenderers(MakeSphereMesh(MakeSphere()), s.material, false);
  auto* cameraEntity = ProduceObjectOfClass<EntityObject>();
  AttachNew<TransformComponent>(cameraEntity);
  s.camera = AttachNew<CameraComponent>(cameraEntity);
  cameraEntity->Activate();
  s.camera->SetClearMode(kClearToColor);
  s.camera->SetBackgroundColor(ColorRGBA{0.1f, 0.1f, 0.2f, 1.0f});
  s.camera->SetFieldOfView(60.0f);
  s.camera->SetFarClip(200.0f);
  s.camera->SetEnabled(false);
  ProcessPendingSceneRenderers();
  return true;
}

void Enter(Stage& stage) {
  if (gCurrent == &stage) return;
  if (gCurrent != nullptr) Show(*gCurrent, false);
  SetRenderDevice(stage.device);
  Show(stage, true);
  gCurrent = &stage;
}

Stage* DirectStage() {
  static Stage stage;
  static bool made = [] {
    StartCommon();
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    InstallOpenGLDeviceServices();
    gOpenGL = CreateOpenGLRenderDevice();
    if (gOpenGL == nullptr) return false;
    SetScreenHeightQuery([] { return kTargetSize; });
    RenderLoopServices services = GetRenderLoopServices();
    services.activateRenderTarget = &ActivateStageTarget;
    SetRenderLoopServices(services);
    GetDefaultShader();
    return BuildStage(stage, gOpenGL);
  }();
  if (!made) return nullptr;
  Enter(stage);
  return &stage;
}

// Made after every direct measurement: from here on the OpenGL device runs
// on the queue's render thread.
Stage* QueuedStage() {
  static Stage stage;
  static bool made = [] {
    if (DirectStage() == nullptr) return false;
    RenderDevice* queued = WrapInQueuedRenderDevice(gOpenGL, true);
    if (queued == nullptr) return false;
    return BuildStage(stage, queued);
  }();
  if (!made) return nullptr;
  Enter(stage);
  return &stage;
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Frame(RenderDevice& device) {
  device.BeginFrame();
  RenderScreenCameras();
  GetRendererScene().AgeVisibility();
  device.EndFrame();
  device.PresentFrame();
}

// One frame read back through the stage's device.
std::vector<uint8_t> ReadFrame(Stage& stage) {
  Frame(*stage.device);
  std::vector<uint8_t> pixels(static_cast<size_t>(kTargetSize) * kTargetSize * 4);
  stage.device->BindTargetSurfacesSimple(1, &stage.color, stage.depth, 0);
  stage.device->CopyPixelsToImage(0, 0, kTargetSize, kTargetSize, reinterpret_cast<ImageReference*>(pixels.data()));
  return pixels;
}

std::vector<uint8_t> gDirectPixels;

bench::PeerFigures gDirectCpu;
bench::PeerFigures gDirectFps;

void TimeFrames(benchmark::State& state, Stage* stage, bool direct) {
  if (stage == nullptr) {
    state.SkipWithError("no OpenGL context could be made");
    return;
  }
  // Warm-up: the rasteriser compiles its shaders, buffers are uploaded.
  for (int i = 0; i < 3; ++i) Frame(*stage->device);
  if (direct && gDirectPixels.empty()) gDirectPixels = ReadFrame(*stage);
  if (!direct) {
    const std::vector<uint8_t> pixels = ReadFrame(*stage);
    int32_t most = gDirectPixels.empty() ? 255 : 0;
    for (size_t i = 0; i < pixels.size() && i < gDirectPixels.size(); ++i) {
      most = std::max(most, std::abs(static_cast<int32_t>(pixels[i]) - gDirectPixels[i]));
    }
    state.counters["max_pixel_diff"] = most;
  }
  stage->device->FinishRendering();
  const uint64_t drawsBefore = gl::CallCount(gl::kDrawElements);
  const uint64_t callsBefore = gl::TotalCallCount();
  // The processor time of the thread that makes the GL calls: the main
  // thread directly, the render thread through the queue.
  auto* queued = direct ? nullptr : dynamic_cast<QueuedRenderDevice*>(stage->device);
  auto glThreadCpu = [queued] {
    double seconds = 0.0;
    if (queued == nullptr) return ThreadCpuSeconds();
    queued->RunOnRenderThread([&seconds](RenderDevice*) { seconds = ThreadCpuSeconds(); });
    return seconds;
  };
  const double glCpuStart = glThreadCpu();
  // How long the render thread slept waiting for commands.
  auto renderWait = [queued] {
    double seconds = 0.0;
    if (queued != nullptr) {
      queued->RunOnRenderThread(
          [&seconds, queued](RenderDevice*) { seconds = queued->GetCommandRing().GetReaderWaitSeconds(); });
    }
    return seconds;
  };
  const double waitStart = renderWait();
  const double cpuStart = ThreadCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (auto _ : state) Frame(*stage->device);
  stage->device->FinishRendering();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double frames = static_cast<double>(state.iterations());
  const double cpuMs = (ThreadCpuSeconds() - cpuStart) * 1000.0 / frames;
  const double glCpuMs = (glThreadCpu() - glCpuStart) * 1000.0 / frames;
  const double waitMs = (renderWait() - waitStart) * 1000.0 / frames;
  const double fps = frames / wall;
  state.counters["main_cpu_ms"] = cpuMs;
  state.counters["gl_thread_cpu_ms"] = glCpuMs;
  if (!direct) state.counters["render_wait_ms"] = waitMs;
  state.counters["fps"] = fps;
  state.counters["objects"] = kObjectCount;
  state.counters["drawn"] = static_cast<double>(gl::CallCount(gl::kDrawElements) - drawsBefore) / frames;
  state.counters["gl_calls"] = static_cast<double>(gl::TotalCallCount() - callsBefore) / frames;
  if (direct) {
    gDirectCpu.Add(cpuMs, state.iterations());
    gDirectFps.Add(fps, state.iterations());
  } else {
    state.counters["x_direct_main_cpu"] = gDirectCpu.RatioOf(cpuMs);
    state.counters["x_direct_fps"] = gDirectFps.RatioOf(fps);
  }
}

void BM_DirectOpenGLFrame(benchmark::State& state) { TimeFrames(state, DirectStage(), true); }
void BM_QueuedOpenGLFrame(benchmark::State& state) { TimeFrames(state, QueuedStage(), false); }

// --- One small command ---

constexpr int64_t kCommandsPerRound = 200000;  // 4 MB: fits the ring without a reader
bench::PeerFigures gMemcpyNs;

struct ColorRecord {
  float rgba[4];
};

void BM_MemcpyOfACommandsBytes(benchmark::State& state) {
  std::vector<uint8_t> buffer(static_cast<size_t>(kCommandsPerRound) * 20);
  uint8_t* cursor = buffer.data();
  const uint32_t id = kCmdSetColor;
  ColorRecord record = {{0.5f, 0.25f, 0.125f, 1.0f}};
  int64_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (written == kCommandsPerRound) {
      cursor = buffer.data();
      written = 0;
    }
    std::memcpy(cursor, &id, 4);
    std::memcpy(cursor + 4, &record, sizeof(record));
    benchmark::DoNotOptimize(cursor);
    cursor += 20;
    ++written;
    record.rgba[0] += 1.0f;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  gMemcpyNs.Add(ns, state.iterations());
  state.counters["ns_per_command"] = ns;
}

void BM_CommandIntoTheRing(benchmark::State& state) {
  RingBuffer ring;
  ring.Create(kRingBufferThreaded, kCommandRingSize);
  CommandWriter out;
  out.SetBuffer(&ring, false);
  ColorRecord record = {{0.5f, 0.25f, 0.125f, 1.0f}};
  int64_t written = 0;
  double paused = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (written == kCommandsPerRound) {
      // No reader: start the ring over instead (outside the figure).
      const auto pauseStart = std::chrono::steady_clock::now();
      ring.ResetPositions();
      written = 0;
      paused += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - pauseStart).count();
    }
    out.Command(kCmdSetColor);
    out.Put(record);
    ++written;
    record.rgba[0] += 1.0f;
  }
  benchmark::DoNotOptimize(ring.GetWritePosition());
  const double ns = (std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() -
                     paused) /
                    static_cast<double>(state.iterations());
  state.counters["ns_per_command"] = ns;
  state.counters["x_memcpy"] = gMemcpyNs.RatioOf(ns);
}

constexpr int kRepetitions = 5;
constexpr int64_t kFrames = 60;
constexpr int64_t kCommands = 20000000;
BENCHMARK(BM_MemcpyOfACommandsBytes)->Iterations(kCommands);
BENCHMARK(BM_CommandIntoTheRing)->Iterations(kCommands);
BENCHMARK(BM_DirectOpenGLFrame)->Unit(benchmark::kMillisecond)->Iterations(kFrames)->UseRealTime();
BENCHMARK(BM_QueuedOpenGLFrame)->Unit(benchmark::kMillisecond)->Iterations(kFrames)->UseRealTime();

}  // namespace

ORRERY_BENCH_INTERLEAVED_MAIN(kRepetitions);
