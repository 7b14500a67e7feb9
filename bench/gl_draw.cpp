// The desktop OpenGL device's overhead per frame on Mesa (offscreen): one
// 256 x 256 frame of 10,000 draws of a 24-vertex mesh (a cube, 36 indices)
// with a material change (blend state, texture and a fragment-program
// parameter) every 10 draws, through the device, against a hand-written
// OpenGL loop that makes the same draws and state changes.
// Each benchmark reports frames per second as "fps"; their ratio is the
// device's overhead.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/display/OpenGLDeviceServices.h"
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

void SetFpsCounter(benchmark::State& state, uint64_t callsBefore) {
  state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["gl_calls"] = benchmark::Counter(static_cast<double>(gl::TotalCallCount() - callsBefore),
                                                  benchmark::Counter::kAvgIterations);
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kBackground[4] = {0.1f, 0.2f, 0.3f, 1.0f};

void BM_DeviceFrame(benchmark::State& state) {
  Scene& scene = GetScene();
  OpenGLRenderDevice& device = *scene.device;
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  layout.Bind(kChannelColor, kBatchSlotColor);
  GpuProgram* stages[kProgramStageCount] = {nullptr, nullptr, scene.program, nullptr, nullptr, nullptr};
  alignas(16) float tint[2][4] = {{1.0f, 0.5f, 0.5f, 1.0f}, {0.5f, 1.0f, 0.5f, 0.5f}};
  void* blocks[2][kProgramStageCount] = {{nullptr, nullptr, tint[0]}, {nullptr, nullptr, tint[1]}};
  const uint64_t callsBefore = gl::TotalCallCount();
  for (auto _ : state) {
    device.SetProjectionMatrix(kIdentity);
    device.SetViewMatrix(kIdentity);
    device.SetDepthState(scene.depthState);
    device.Clear(kClearColor | kClearDepth, kBackground, 1.0f, 0);
    for (int32_t i = 0; i < kDraws; ++i) {
      if (i % kMaterialInterval == 0) {
        const int32_t material = (i / kMaterialInterval) & 1;
        device.SetBlendState(scene.blends[material], 0.0f);
        device.SetTexture(0, 0, -1, scene.textures[material], 2, kDefaultMipBias);
        device.SetResolvedGpuPrograms(stages, blocks[material]);
      }
      device.SetWorldMatrix(&scene.worlds[static_cast<size_t>(i) * 16]);
      scene.mesh->DrawIndexed(layout, 0, 36, kTopologyTriangles, 0, 24);
    }
    device.FinishRendering();
  }
  SetFpsCounter(state, callsBefore);
}

void BM_HandWrittenFrame(benchmark::State& state) {
  Scene& scene = GetScene();
  OpenGLRenderDevice& device = *scene.device;
  // Start from the device's own state, then leave it alone.
  GpuProgram* none[kProgramStageCount] = {};
  void* noValues[kProgramStageCount] = {};
  device.SetResolvedGpuPrograms(none, noValues);
  device.ForgetCachedState();
  const GLuint textures[2] = {static_cast<GLuint>(scene.textures[0]), static_cast<GLuint>(scene.textures[1])};
  const float tint[2][4] = {{1.0f, 0.5f, 0.5f, 1.0f}, {0.5f, 1.0f, 0.5f, 0.5f}};
  GLint vertexBuffer = 0;
  GLint indexBuffer = 0;
  GLuint program = 0;
  gl::GenProgramsARB(1, &program);
  gl::BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
  gl::ProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB,
                       static_cast<GLsizei>(std::strlen(kTintProgram)), kTintProgram);
  // The mesh's buffers as the device made them: bind them once to learn
  // their names.
  VertexBatchLayout layout;
  layout.Bind(kChannelPosition, kBatchSlotPosition);
  scene.mesh->DrawIndexed(layout, 0, 0, kTopologyTriangles, 0, 24);
  scene.mesh->DrawIndexed(layout, 0, 36, kTopologyTriangles, 0, 24);
  gl::GetIntegerv(GL_ARRAY_BUFFER_BINDING, &vertexBuffer);
  gl::GetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &indexBuffer);
  gl::Enable(GL_FRAGMENT_PROGRAM_ARB);
  gl::Enable(GL_TEXTURE_2D);
  gl::Enable(GL_DEPTH_TEST);
  gl::DepthFunc(GL_LEQUAL);
  gl::BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(vertexBuffer));
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(indexBuffer));
  gl::VertexPointer(3, GL_FLOAT, 16, nullptr);
  gl::ColorPointer(4, GL_UNSIGNED_BYTE, 16, reinterpret_cast<const void*>(12));
  gl::EnableClientState(GL_VERTEX_ARRAY);
  gl::EnableClientState(GL_COLOR_ARRAY);
  const uint64_t callsBefore = gl::TotalCallCount();
  for (auto _ : state) {
    gl::MatrixMode(GL_PROJECTION);
    gl::LoadMatrixf(kIdentity);
    gl::MatrixMode(GL_MODELVIEW);
    gl::ClearColor(kBackground[0], kBackground[1], kBackground[2], kBackground[3]);
    gl::DepthMask(GL_TRUE);
    gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int32_t i = 0; i < kDraws; ++i) {
      if (i % kMaterialInterval == 0) {
        const int32_t material = (i / kMaterialInterval) & 1;
        if (material == 0) {
          gl::Disable(GL_BLEND);
        } else {
          gl::BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
          gl::Enable(GL_BLEND);
        }
        gl::BindTexture(GL_TEXTURE_2D, textures[material]);
        gl::ProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, tint[material]);
      }
      gl::LoadMatrixf(kIdentity);
      gl::MultMatrixf(&scene.worlds[static_cast<size_t>(i) * 16]);
      gl::DrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    }
    gl::Finish();
  }
  SetFpsCounter(state, callsBefore);
  gl::DisableClientState(GL_VERTEX_ARRAY);
  gl::DisableClientState(GL_COLOR_ARRAY);
  gl::Disable(GL_FRAGMENT_PROGRAM_ARB);
  gl::DeleteProgramsARB(1, &program);
  device.ForgetCachedState();
}

BENCHMARK(BM_HandWrittenFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
