// The desktop OpenGL device's overhead per frame on Mesa (offscreen): one
// 256 x 256 frame of 10,000 draws of a 24-vertex mesh (a cube, 36 indices)
// with a material change (blend state, texture and a fragment-program
// parameter) every 10 draws, through the device, against a hand-written
// OpenGL loop that makes the same draws and state changes.
// Both sides make the same OpenGL calls, entry point by entry point (checked
// on one frame of each before timing: a difference voids the comparison and
// skips both); each benchmark reports frames per second as "fps" and the
// calls of a frame as "gl_calls", and the device "x_hand": its frame time
// over the median of the hand-written frame's repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "app/display/OpenGLDeviceServices.h"
#include "core/math/Matrix4x4.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GpuProgram.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {
namespace {

constexpr int32_t kDraws = 10000;
constexpr int32_t kMaterialInterval = 10;
constexpr int32_t kSize = 256;

constexpr const char* kTintProgram =
    "!!ARBfp1.0\nPARAM tint = program.local[0];\nMUL result.color, fragment.color, tint;\nEND\n";

struct Scene {
  OpenGLRenderDevice* device = nullptr;
  TargetSurfaceHandle color = nullptr;
  TargetSurfaceHandle depth = nullptr;
  GpuVertexBuffer* mesh = nullptr;
  GpuProgram* program = nullptr;
  int32_t textures[2] = {};
  BlendStateHandle blends[2] = {};
  DepthStateHandle depthState = nullptr;
  std::vector<float> worlds;  // one matrix per draw
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
};

Scene& GetScene() {
  static Scene scene;
  if (scene.device != nullptr) return scene;
  InstallOpenGLDeviceServices();
  scene.device = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
  SetRenderDevice(scene.device);
  OpenGLRenderDevice& device = *scene.device;
  int32_t colorTexture = 0;
  device.CreateTextureId(&colorTexture);
  device.CreateColorTargetSurface(&scene.color, colorTexture, kSize, kSize, 1, 0, 2, 0);
  device.CreateDepthTargetSurface(&scene.depth, 0, kSize, kSize, 2, 0);
  device.BindTargetSurfacesSimple(1, &scene.color, scene.depth, 0);
  device.SetViewport(0, 0, kSize, kSize);

  // A cube of 24 vertices (position and a packed colour), 36 indices.
  for (int32_t face = 0; face < 6; ++face) {
    const int32_t axis = face / 2;
    const float sign = (face & 1) != 0 ? -1.0f : 1.0f;
    for (int32_t corner = 0; corner < 4; ++corner) {
      float p[3];
      p[axis] = sign;
      p[(axis + 1) % 3] = (corner & 1) != 0 ? 1.0f : -1.0f;
      p[(axis + 2) % 3] = (corner & 2) != 0 ? 1.0f : -1.0f;
      scene.vertices.insert(scene.vertices.end(), {p[0], p[1], p[2]});
      uint32_t packed = 0xFF808080u;
      float colorBits;
      std::memcpy(&colorBits, &packed, 4);
      scene.vertices.push_back(colorBits);
    }
    const uint16_t base = static_cast<uint16_t>(face * 4);
    scene.indices.insert(scene.indices.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                                               static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 3),
                                               static_cast<uint16_t>(base + 2)});
  }
  VertexBufferData data = {};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelColor] = {0, 12, kVertexFormatColor32, 4};
  data.layout.streams[0].channelMask = (1u << kChannelPosition) | (1u << kChannelColor);
  data.layout.streams[0].stride = 16;
  data.data = reinterpret_cast<const uint8_t*>(scene.vertices.data());
  data.dataSize = static_cast<uint32_t>(scene.vertices.size() * 4);
  data.vertexCount = 24;
  scene.mesh = device.CreateVertexBuffer();
  scene.mesh->UpdateVertexData(data);
  scene.mesh->UpdateIndexData({scene.indices.data(), 36, 1});

  scene.program = device.CreateGpuProgram(nullptr, LabeledString(kTintProgram), nullptr);
  scene.program->GetParamLayout(0)->AddVectorParam("_BenchTint", 0, 4, -1);
  for (int32_t& texture : scene.textures) {
    device.CreateTextureId(&texture);
    const uint8_t pixel[4] = {200, 100, static_cast<uint8_t>(texture * 40), 255};
    device.LoadTexture2DData(texture, 2, pixel, 4, 1, 1, 4, 1, 1, 0, 0, 0);
    device.ApplySamplerSettings(texture, 2, 0, 1, 1, false, nullptr);
  }
  BlendStateDesc blend = {kBlendOne, kBlendZero, kBlendOne, kBlendZero, 0, 0, kColorWriteAll, 0, 0};
  scene.blends[0] = device.CreateBlendState(&blend);
  blend = {kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendSourceAlpha, kBlendOneMinusSourceAlpha, 0, 0,
           kColorWriteAll, 0, 0};
  scene.blends[1] = device.CreateBlendState(&blend);
  DepthStateDesc depthDesc = {1, {0, 0, 0}, kCompareLessEqual};
  scene.depthState = device.CreateDepthState(&depthDesc);
  // Small cubes on a 100 x 100 grid.
  for (int32_t i = 0; i < kDraws; ++i) {
    const float x = -0.99f + 0.0198f * static_cast<float>(i % 100);
    const float y = -0.99f + 0.0198f * static_cast<float>(i / 100);
    const float world[16] = {0.008f, 0, 0, 0, 0, 0.008f, 0, 0, 0, 0, 0.008f, 0, x, y, 0, 1};
    scene.worlds.insert(scene.worlds.end(), world, world + 16);
  }
  return scene;
}

// The OpenGL calls of one frame, per entry point.
struct CallProfile {
  uint64_t counts[gl::kEntryCount] = {};
};

template <class Frame>
CallProfile ProfileOneFrame(Frame&& frame) {
  uint64_t before[gl::kEntryCount];
  for (int32_t e = 0; e < gl::kEntryCount; ++e) before[e] = gl::CallCount(static_cast<gl::Entry>(e));
  frame();
  CallProfile profile;
  for (int32_t e = 0; e < gl::kEntryCount; ++e)
    profile.counts[e] = gl::CallCount(static_cast<gl::Entry>(e)) - before[e];
  return profile;
}

// Empty when both frames make the same calls; else the entry points whose
// counts differ, with both counts.
std::string DifferentCalls(const CallProfile& device, const CallProfile& hand) {
  std::string text;
  for (int32_t e = 0; e < gl::kEntryCount; ++e) {
    if (device.counts[e] == hand.counts[e]) continue;
    text += std::string(gl::EntryName(static_cast<gl::Entry>(e))) + " " + std::to_string(device.counts[e]) + "/" +
            std::to_string(hand.counts[e]) + " ";
  }
  return text;
}

void SetFpsCounter(benchmark::State& state, uint64_t callsBefore) {
  state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["gl_calls"] = benchmark::Counter(static_cast<double>(gl::TotalCallCount() - callsBefore),
                                                  benchmark::Counter::kAvgIterations);
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kBackground[4] = {0.1f, 0.2f, 0.3f, 1.0f};

// One frame through the device.
class DeviceLoop {
 public:
  explicit DeviceLoop(Scene& scene) : scene_(scene) {
    layout_.Bind(kChannelPosition, kBatchSlotPosition);
    layout_.Bind(kChannelColor, kBatchSlotColor);
  }

  void Draw() {
    OpenGLRenderDevice& device = *scene_.device;
    GpuProgram* stages[kProgramStageCount] = {nullptr, nullptr, scene_.program, nullptr, nullptr, nullptr};
    device.SetProjectionMatrix(kIdentity);
    device.SetViewMatrix(kIdentity);
    device.SetDepthState(scene_.depthState);
    device.Clear(kClearColor | kClearDepth, kBackground, 1.0f, 0);
    for (int32_t i = 0; i < kDraws; ++i) {
      if (i % kMaterialInterval == 0) {
        const int32_t material = (i / kMaterialInterval) & 1;
        device.SetBlendState(scene_.blends[material], 0.0f);
        device.SetTexture(0, 0, -1, scene_.textures[material], 2, kDefaultMipBias);
        device.SetResolvedGpuPrograms(stages, blocks_[material]);
      }
      device.SetWorldMatrix(&scene_.worlds[static_cast<size_t>(i) * 16]);
      scene_.mesh->DrawIndexed(layout_, 0, 36, kTopologyTriangles, 0, 24);
    }
    device.FinishRendering();
  }

 private:
  Scene& scene_;
  VertexBatchLayout layout_;
  alignas(16) float tint_[2][4] = {{1.0f, 0.5f, 0.5f, 1.0f}, {0.5f, 1.0f, 0.5f, 0.5f}};
  void* blocks_[2][kProgramStageCount] = {{nullptr, nullptr, tint_[0]}, {nullptr, nullptr, tint_[1]}};
};

// The same frame as hand-written OpenGL: the calls the device makes, made
// directly, with the device's own work between them (the model-view product
// made on the CPU and loaded whole) and none of its bookkeeping. Its state
// is set once before the frames, as the device's state cache leaves it.
class HandWrittenLoop {
 public:
  explicit HandWrittenLoop(Scene& scene) : scene_(scene) {
    OpenGLRenderDevice& device = *scene.device;
    // Start from the device's own state, then leave it alone.
    GpuProgram* none[kProgramStageCount] = {};
    void* noValues[kProgramStageCount] = {};
    device.SetResolvedGpuPrograms(none, noValues);
    device.ForgetCachedState();
    textures_[0] = static_cast<GLuint>(scene.textures[0]);
    textures_[1] = static_cast<GLuint>(scene.textures[1]);
    gl::GenProgramsARB(1, &program_);
    gl::BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program_);
    gl::ProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                         static_cast<GLsizei>(std::strlen(kTintProgram)), kTintProgram);
    // The mesh's buffers as the device made them: bind them once to learn
    // their names.
    VertexBatchLayout layout;
    layout.Bind(kChannelPosition, kBatchSlotPosition);
    scene.mesh->DrawIndexed(layout, 0, 0, kTopologyTriangles, 0, 24);
    scene.mesh->DrawIndexed(layout, 0, 36, kTopologyTriangles, 0, 24);
    GLint vertexBuffer = 0;
    GLint indexBuffer = 0;
    gl::GetIntegerv(GL_ARRAY_BUFFER_BINDING, &vertexBuffer);
    gl::GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &indexBuffer);
    gl::Enable(GL_FRAGMENT_PROGRAM_ARB);
    gl::Enable(GL_TEXTURE_2D);
    gl::Enable(GL_DEPTH_TEST);
    gl::DepthFunc(GL_LEQUAL);
    gl::BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl::BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(vertexBuffer));
    gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(indexBuffer));
    gl::VertexPointer(3, GL_FLOAT, 16, nullptr);
    gl::ColorPointer(4, GL_UNSIGNED_BYTE, 16, reinterpret_cast<const void*>(12));
    gl::EnableClientState(GL_VERTEX_ARRAY);
    gl::EnableClientState(GL_COLOR_ARRAY);
  }
  ~HandWrittenLoop() {
    gl::DisableClientState(GL_VERTEX_ARRAY);
    gl::DisableClientState(GL_COLOR_ARRAY);
    gl::Disable(GL_FRAGMENT_PROGRAM_ARB);
    gl::DeleteProgramsARB(1, &program_);
    scene_.device->ForgetCachedState();
  }

  void Draw() {
    gl::MatrixMode(GL_PROJECTION);
    gl::LoadMatrixf(kIdentity);
    gl::MatrixMode(GL_MODELVIEW);
    gl::MatrixMode(GL_MODELVIEW);
    gl::LoadMatrixf(kIdentity);
    gl::ClearColor(kBackground[0], kBackground[1], kBackground[2], kBackground[3]);
    gl::ClearDepth(1.0);
    gl::DepthMask(GL_TRUE);
    gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Matrix4x4 view;
    std::memcpy(view.m, kIdentity, sizeof(view.m));
    for (int32_t i = 0; i < kDraws; ++i) {
      if (i % kMaterialInterval == 0) {
        const int32_t material = (i / kMaterialInterval) & 1;
        if (material == 0) {
          gl::Disable(GL_BLEND);
        } else {
          gl::Enable(GL_BLEND);
        }
        gl::ActiveTexture(GL_TEXTURE0);
        gl::BindTexture(GL_TEXTURE_2D, textures_[material]);
        gl::ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, tint_[material]);
      }
      Matrix4x4 world;
      Matrix4x4 modelView;
      std::memcpy(world.m, &scene_.worlds[static_cast<size_t>(i) * 16], sizeof(world.m));
      MultiplyMatrix4x4(view, world, modelView);
      gl::LoadMatrixf(modelView.m);
      gl::DrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    }
    gl::Finish();
  }

 private:
  Scene& scene_;
  GLuint program_ = 0;
  GLuint textures_[2] = {};
  const float tint_[2][4] = {{1.0f, 0.5f, 0.5f, 1.0f}, {0.5f, 1.0f, 0.5f, 0.5f}};
};

// The calls of one frame of each side, after one frame of each to settle
// the device's state cache: empty when both make the same calls, else the
// difference (then the comparison is void and both benchmarks say so).
const std::string& CallDifference() {
  static const std::string difference = [] {
    Scene& scene = GetScene();
    DeviceLoop device(scene);
    device.Draw();
    const CallProfile deviceCalls = ProfileOneFrame([&] { device.Draw(); });
    HandWrittenLoop hand(scene);
    hand.Draw();
    const CallProfile handCalls = ProfileOneFrame([&] { hand.Draw(); });
    return DifferentCalls(deviceCalls, handCalls);
  }();
  return difference;
}

bench::PeerFigures gHandFrameNs;

double NanosecondsPerFrame(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
         static_cast<double>(state.iterations());
}

void BM_HandWrittenFrame(benchmark::State& state) {
  if (!CallDifference().empty()) {
    state.SkipWithError(("the two sides make different calls (device/hand): " + CallDifference()).c_str());
    return;
  }
  HandWrittenLoop loop(GetScene());
  loop.Draw();
  const uint64_t callsBefore = gl::TotalCallCount();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) loop.Draw();
  gHandFrameNs.Add(NanosecondsPerFrame(state, start), state.iterations());
  SetFpsCounter(state, callsBefore);
}

void BM_DeviceFrame(benchmark::State& state) {
  if (!CallDifference().empty()) {
    state.SkipWithError(("the two sides make different calls (device/hand): " + CallDifference()).c_str());
    return;
  }
  DeviceLoop loop(GetScene());
  loop.Draw();
  const uint64_t callsBefore = gl::TotalCallCount();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) loop.Draw();
  const double ns = NanosecondsPerFrame(state, start);
  SetFpsCounter(state, callsBefore);
  // Against the hand-written frame's median.
  state.counters["x_hand"] = gHandFrameNs.RatioOf(ns);
}

// The peer before the device in each round. A fixed number of frames a run
// (several seconds on llvmpipe) makes each call of a benchmark function one
// repetition: no trial runs enter the peer's median. kRepetitions is the
// number of rounds.
constexpr int64_t kFrames = 100;
constexpr int kRepetitions = 5;
BENCHMARK(BM_HandWrittenFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);
BENCHMARK(BM_DeviceFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
