// The Direct3D 9 device under Wine (wined3d over llvmpipe) against the same
// Direct3D 9 calls written by hand in a loop on the same device: 2,000
// draws of a small lit mesh with a changing world matrix and two
// alternating blend and depth states; 10,000 state changes (blend, depth,
// stencil and raster over four combinations, each applied by the next
// draw); 1,000 dynamic chunks of 64 vertices; 10,000 binds of 16 textures
// cycled over 4 pixel samplers with their sampler states; 2,000 textured
// draws alternating two combiner programs (generated pixel shaders)
// against SetTexture, SetPixelShader and SetPixelShaderConstantF by hand;
// 1,000 switches between two render textures, each cleared; 10,000
// recorded vertices against one draw from memory by hand; and the draw
// loop above through the command queue with its render thread against the
// same loop on the device directly (the "by hand" figure of that pair). A
// Winelib program, run
// through the build folder's Wine runner:
//   build/winelib/run-under-wine.sh build/bench/d3d9_draws.exe.so
// The absolute figures are Wine's and llvmpipe's, not comparable with the
// OpenGL device's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ByHandFigures.h"
#include "PeerMedian.h"
#include "core/memory/win32/WinelibProgramScope.h"
#include "core/threads/ThreadIds.h"
#include "gfx/d3d/d3d9/win32/D3D9PixelPrograms.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"
#include "texture/DisplayManager.h"
#include "win32/D3D9DrawPeers.h"

using namespace orrery;
using namespace orrery::bench;

namespace {

constexpr int32_t kWidth = 96, kHeight = 64;
constexpr int32_t kDraws = 2000, kStateChanges = 10000, kChunks = 1000, kChunkVertices = 64;
constexpr int32_t kTextureBinds = 10000, kBenchTextures = 16, kBenchSamplers = 4;
constexpr int32_t kCombinerDraws = 2000;

void* gWindow = nullptr;

class BenchDisplay final : public DisplayManager {
 public:
  int32_t GetWidth() const override { return kWidth; }
  int32_t GetHeight() const override { return kHeight; }
  void* GetNativeWindowHandle() const override { return gWindow; }
};

// A small box of 24 vertices (position, normal) and 36 indices.
struct Mesh {
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
};
Mesh MakeBox() {
  Mesh mesh;
  const float s = 0.05f;
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (int32_t side = -1; side <= 1; side += 2) {
      const uint16_t base = static_cast<uint16_t>(mesh.vertices.size() / 6);
      for (int32_t corner = 0; corner < 4; ++corner) {
        float p[3], n[3] = {0, 0, 0};
        const float u = (corner & 1) != 0 ? s : -s, v = (corner & 2) != 0 ? s : -s;
        p[axis] = side * s;
        p[(axis + 1) % 3] = u;
        p[(axis + 2) % 3] = v;
        n[axis] = static_cast<float>(side);
        mesh.vertices.insert(mesh.vertices.end(), {p[0], p[1], p[2] - 2.0f, n[0], n[1], n[2]});
      }
      mesh.indices.insert(mesh.indices.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 3),
                                               base, static_cast<uint16_t>(base + 3), static_cast<uint16_t>(base + 2)});
    }
  }
  return mesh;
}

struct Bed {
  RenderDevice* device = nullptr;
  GpuVertexBuffer* buffer = nullptr;
  PeerBuffers peer;
  std::vector<float> worlds;
  BlendStateHandle blends[2] = {};
  DepthStateHandle depths[2] = {};
  StencilStateHandle stencils[2] = {};
  RasterStateHandle rasters[2] = {};
  VertexBatchLayout layout;
  Mesh mesh;
  int32_t textureIds[kBenchTextures] = {};
  void* textures[kBenchTextures] = {};
  // Two one-stage combiner programs (the texture times the vertex colour,
  // the texture plus the constant) with their resolved values.
  TextureCombinerStage combinerStages[2];
  TextureCombinerHandle combiners[2] = {};
  DeviceTextureRecord combinerRecords[2] = {};
  CombinerExtraValue combinerColours[2] = {};
  // The same device behind the command queue with its render thread, and
  // the draw loop's objects made through it.
  QueuedRenderDevice* queued = nullptr;
  GpuVertexBuffer* queuedBuffer = nullptr;
  BlendStateHandle queuedBlends[2] = {};
  DepthStateHandle queuedDepths[2] = {};
};
Bed* gBed = nullptr;

bool MakeBed() {
  gWindow = CreatePeerWindow(kWidth, kHeight);
  SetDisplayManagerFactory([]() -> DisplayManager* { return new BenchDisplay; });
  CreateDisplayManager();
  RegisterD3D9RenderDevice();
  gBed = new Bed;
  Bed& bed = *gBed;
  bed.device = CreateRenderDevice(kRendererD3D9, false);
  if (bed.device == nullptr) return false;
  RenderDevice& device = *bed.device;
  bed.mesh = MakeBox();
  VertexBufferData data{};
  std::memset(&data.layout, 0, sizeof(data.layout));
  data.layout.channels[kChannelPosition] = VertexChannelDesc{0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelNormal] = VertexChannelDesc{0, 12, kVertexFormatFloat, 3};
  data.layout.streams[0].channelMask = 3;
  data.layout.streams[0].stride = 24;
  data.data = reinterpret_cast<const uint8_t*>(bed.mesh.vertices.data());
  data.dataSize = static_cast<uint32_t>(bed.mesh.vertices.size() * sizeof(float));
  data.vertexCount = static_cast<uint32_t>(bed.mesh.vertices.size() / 6);
  bed.buffer = device.CreateVertexBuffer();
  bed.buffer->UpdateVertexData(data);
  bed.buffer->UpdateIndexData(
      IndexBufferData{bed.mesh.indices.data(), static_cast<int32_t>(bed.mesh.indices.size()), 1u << kTopologyTriangles});
  bed.layout.Bind(kChannelPosition, kBatchSlotPosition);
  bed.layout.Bind(kChannelNormal, kBatchSlotNormal);
  if (!MakePeerBuffers(device.GetApiDeviceHandle(), bed.mesh.vertices.data(), static_cast<int32_t>(data.vertexCount),
                       bed.mesh.indices.data(), static_cast<int32_t>(bed.mesh.indices.size()), bed.peer))
    return false;
  for (int32_t i = 0; i < 64; ++i) {
    const float a = 0.1f * static_cast<float>(i), c = std::cos(a), s = std::sin(a);
    const float world[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0.3f * s, 0.2f * c, 0, 1};
    bed.worlds.insert(bed.worlds.end(), world, world + 16);
  }
  const BlendStateDesc opaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, kColorWriteAll,
                              kCompareOff, 0};
  const BlendStateDesc alpha{kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendSourceAlpha,
                             kBlendOneMinusSourceAlpha, kBlendOpAdd, kBlendOpAdd, kColorWriteAll, kCompareOff, 0};
  bed.blends[0] = device.CreateBlendState(&opaque);
  bed.blends[1] = device.CreateBlendState(&alpha);
  const DepthStateDesc write{1, {0, 0, 0}, kCompareOff};
  const DepthStateDesc test{0, {0, 0, 0}, kCompareLessEqual};
  bed.depths[0] = device.CreateDepthState(&write);
  bed.depths[1] = device.CreateDepthState(&test);
  const StencilStateDesc off{0, 0xFF, 0xFF, 0, {kCompareAlways, 0, 0, 0}, {kCompareAlways, 0, 0, 0}};
  const StencilStateDesc on{1, 0xFF, 0xFF, 0, {kCompareAlways, 0, 0, kStencilReplace}, {kCompareAlways, 0, 0, 0}};
  bed.stencils[0] = device.CreateStencilState(&off);
  bed.stencils[1] = device.CreateStencilState(&on);
  const RasterStateDesc none{0, 0, 0}, back{2, 0, 0};
  bed.rasters[0] = device.CreateRasterState(&none);
  bed.rasters[1] = device.CreateRasterState(&back);
  // Sixteen 8 x 8 textures, bilinear and repeated.
  std::vector<uint8_t> texels(8 * 8 * 4);
  const uint8_t linear = 0;
  for (int32_t t = 0; t < kBenchTextures; ++t) {
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 7 + t * 31);
    device.CreateTextureId(&bed.textureIds[t]);
    device.LoadTexture2DData(bed.textureIds[t], 2, texels.data(), static_cast<int32_t>(texels.size()), 8, 8, 5, 1, 0,
                             0, 0, 0);
    device.ApplySamplerSettings(bed.textureIds[t], 2, 1, 0, 1, false, &linear);
    bed.textures[t] = device.GetApiTextureHandle(bed.textureIds[t]);
    if (bed.textures[t] == nullptr) return false;
  }
  bed.combinerStages[0].colorCombiner = bed.combinerStages[0].alphaCombiner =
      MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious);
  bed.combinerStages[1].colorCombiner = bed.combinerStages[1].alphaCombiner =
      MakeCombinerWord(1, kCombinerTexture, kCombinerAdd, kCombinerConstant);
  for (int32_t i = 0; i < 2; ++i) {
    device.CreateTextureCombiners(&bed.combiners[i], 1, &bed.combinerStages[i], nullptr, true, false);
    const auto* program = reinterpret_cast<const D3D9FixedFunctionPixelProgram*>(bed.combiners[i]);
    if (program == nullptr || program->pixelShader == nullptr) return false;
    bed.combinerRecords[i].textureId = bed.textureIds[i];
    bed.combinerRecords[i].flags = 2u | kTextureRecordIdentityBit;
    for (int32_t k = 0; k < 4; ++k) bed.combinerRecords[i].matrix[k * 5] = 1.0f;
    for (int32_t c = 0; c < 4; ++c) bed.combinerColours[i].color[c] = 0.25f * static_cast<float>(c + i);
  }
  // The queue takes the device over; the other benchmarks call the device
  // directly while the render thread waits (every queued iteration ends
  // with everything done), so their calls never meet the render thread's.
  bed.queued = WrapInQueuedRenderDevice(bed.device, true);
  if (bed.queued == nullptr) return false;
  bed.queuedBuffer = bed.queued->CreateVertexBuffer();
  bed.queuedBuffer->UpdateVertexData(data);
  bed.queuedBuffer->UpdateIndexData(
      IndexBufferData{bed.mesh.indices.data(), static_cast<int32_t>(bed.mesh.indices.size()), 1u << kTopologyTriangles});
  bed.queuedBlends[0] = bed.queued->CreateBlendState(&opaque);
  bed.queuedBlends[1] = bed.queued->CreateBlendState(&alpha);
  bed.queuedDepths[0] = bed.queued->CreateDepthState(&write);
  bed.queuedDepths[1] = bed.queued->CreateDepthState(&test);
  bed.queued->FlushAndWait();
  return true;
}

// The scene's fixed state: projection, view, one directional light.
void PrepareScene(RenderDevice& device) {
  device.ForgetCachedState();
  device.SetViewport(0, 0, kWidth, kHeight);
  float projection[16] = {};
  projection[0] = 1.2f;
  projection[5] = 1.8f;
  projection[10] = -1.02f;
  projection[11] = -1.0f;
  projection[14] = -0.202f;
  device.SetProjectionMatrix(projection);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device.SetViewMatrix(identity);
  FixedLightDesc light{};
  light.position[1] = -1.0f;
  light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
  light.spotAngle = -1.0f;
  light.lightType = 1;
  device.SetLight(0, &light);
  device.TurnOffLightsFrom(1);
  const float grey[4] = {0.7f, 0.7f, 0.7f, 1.0f}, black[4] = {0, 0, 0, 1};
  device.SetMaterial(grey, grey, black, black, 0.0f);
  device.SetLightingState(true, false, kColorMaterialOff);
}

// The hand-written loops draw on the device's vertex processing as the
// device's own loop does (the vertex shader it makes for the scene's
// state and its constants, or its fixed-function state): one untimed draw
// through the device sets it up, whatever the benchmark before left.
void PrepareScenePeer(Bed& bed, bool lit) {
  RenderDevice& device = *bed.device;
  PrepareScene(device);
  device.SetLightingState(lit, false, kColorMaterialOff);
  device.BeginFrame();
  bed.buffer->DrawIndexed(bed.layout, 0, static_cast<int32_t>(bed.mesh.indices.size()), kTopologyTriangles, 0, 24);
  device.EndFrame();
}

void BM_DrawsByHand(benchmark::State& state) {
  Bed& bed = *gBed;
  PrepareScenePeer(bed, true);
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      PeerDraws(bed.device->GetApiDeviceHandle(), bed.peer, kDraws, bed.worlds.data(),
                static_cast<int32_t>(bed.worlds.size() / 16));
    });
  }
  Report(state, "draws", total / static_cast<double>(state.iterations()), true);
}
void BM_DrawsThroughTheDevice(benchmark::State& state) {
  Bed& bed = *gBed;
  RenderDevice& device = *bed.device;
  PrepareScene(device);
  const int32_t worlds = static_cast<int32_t>(bed.worlds.size() / 16);
  const int32_t indices = static_cast<int32_t>(bed.mesh.indices.size());
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      device.BeginFrame();
      for (int32_t i = 0; i < kDraws; ++i) {
        device.SetWorldMatrix(bed.worlds.data() + 16 * (i % worlds));
        device.SetBlendState(bed.blends[i & 1], 0.0f);
        device.SetDepthState(bed.depths[i & 1]);
        bed.buffer->DrawIndexed(bed.layout, 0, indices, kTopologyTriangles, 0, 24);
      }
      device.EndFrame();
    });
  }
  Report(state, "draws", total / static_cast<double>(state.iterations()), false);
}

void BM_StateChangesByHand(benchmark::State& state) {
  Bed& bed = *gBed;
  PrepareScenePeer(bed, true);
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] { PeerStateChanges(bed.device->GetApiDeviceHandle(), bed.peer, kStateChanges); });
  }
  Report(state, "states", total / static_cast<double>(state.iterations()), true);
}
void BM_StateChangesThroughTheDevice(benchmark::State& state) {
  Bed& bed = *gBed;
  RenderDevice& device = *bed.device;
  PrepareScene(device);
  const int32_t indices = static_cast<int32_t>(bed.mesh.indices.size());
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      device.BeginFrame();
      for (int32_t i = 0; i < kStateChanges; ++i) {
        const int32_t c = i & 3;
        device.SetBlendState(bed.blends[c & 1], 0.0f);
        device.SetDepthState(bed.depths[(c >> 1) & 1]);
        device.SetStencilState(bed.stencils[c == 3 ? 1 : 0], 1);
        device.SetRasterState(bed.rasters[c == 0 ? 0 : 1]);
        bed.buffer->DrawIndexed(bed.layout, 0, indices, kTopologyTriangles, 0, 24);
      }
      device.EndFrame();
    });
  }
  Report(state, "states", total / static_cast<double>(state.iterations()), false);
}

void BM_ChunksByHand(benchmark::State& state) {
  Bed& bed = *gBed;
  PrepareScenePeer(bed, false);
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] { PeerChunks(bed.device->GetApiDeviceHandle(), bed.peer, kChunks, kChunkVertices); });
  }
  Report(state, "chunks", total / static_cast<double>(state.iterations()), true);
}
void BM_ChunksThroughTheDevice(benchmark::State& state) {
  Bed& bed = *gBed;
  RenderDevice& device = *bed.device;
  PrepareScene(device);
  device.SetLightingState(false, false, kColorMaterialOff);
  DynamicVertexBufferBase* dynamic = device.GetDynamicVertexBuffer();
  VertexBatchLayout positions;
  positions.Bind(kChannelPosition, kBatchSlotPosition);
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      device.BeginFrame();
      for (int32_t i = 0; i < kChunks; ++i) {
        void* vertices = nullptr;
        if (!dynamic->GetChunk(1u << kChannelPosition, kChunkVertices, 0, kDynamicTriangleStrip, &vertices, nullptr))
          break;
        auto* out = static_cast<float*>(vertices);
        for (int32_t v = 0; v < kChunkVertices; ++v) {
          out[3 * v] = static_cast<float>(v & 1) * 0.01f;
          out[3 * v + 1] = static_cast<float>(v >> 1) * 0.01f;
          out[3 * v + 2] = 0.5f;
        }
        dynamic->ReleaseChunk(kChunkVertices, 0);
        dynamic->DrawChunk(positions);
      }
      device.EndFrame();
    });
  }
  Report(state, "chunks", total / static_cast<double>(state.iterations()), false);
}

// The states ApplySamplerSettings gives a bilinear, repeated texture:
// wrap on the three axes, linear filters, a point mip filter, no
// anisotropy, no sRGB.
constexpr uint32_t kBilinearRepeatStates[8] = {1, 1, 1, 2, 2, 1, 1, 0};

void BM_TextureBindsByHand(benchmark::State& state) {
  Bed& bed = *gBed;
  PrepareScene(*bed.device);
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      PeerTextureBinds(bed.device->GetApiDeviceHandle(), bed.textures, kBenchTextures, kBenchSamplers, kTextureBinds,
                       kBilinearRepeatStates);
    });
  }
  Report(state, "texture binds", total / static_cast<double>(state.iterations()), true);
}
void BM_TextureBindsThroughTheDevice(benchmark::State& state) {
  Bed& bed = *gBed;
  RenderDevice& device = *bed.device;
  PrepareScene(device);
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      for (int32_t i = 0; i < kTextureBinds; ++i)
        device.SetTexture(2, i % kBenchSamplers, i % kBenchSamplers, bed.textureIds[i % kBenchTextures], 2, 0.0f);
    });
  }
  Report(state, "texture binds", total / static_cast<double>(state.iterations()), false);
}

void BM_CombinerDrawsByHand(benchmark::State& state) {
  Bed& bed = *gBed;
  PrepareScenePeer(bed, false);
  void* textures[2] = {bed.textures[0], bed.textures[1]};
  void* shaders[2];
  float colours[2][4];
  for (int32_t i = 0; i < 2; ++i) {
    shaders[i] = reinterpret_cast<const D3D9FixedFunctionPixelProgram*>(bed.combiners[i])->pixelShader;
    std::memcpy(colours[i], bed.combinerColours[i].color, sizeof(colours[i]));
  }
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds(
        [&] { PeerCombinerDraws(bed.device->GetApiDeviceHandle(), bed.peer, kCombinerDraws, textures, shaders, colours); });
  }
  Report(state, "combiner draws", total / static_cast<double>(state.iterations()), true);
}
void BM_CombinerDrawsThroughTheDevice(benchmark::State& state) {
  Bed& bed = *gBed;
  RenderDevice& device = *bed.device;
  PrepareScene(device);
  device.SetLightingState(false, false, kColorMaterialOff);
  const int32_t indices = static_cast<int32_t>(bed.mesh.indices.size());
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      device.BeginFrame();
      for (int32_t i = 0; i < kCombinerDraws; ++i) {
        const int32_t which = i & 1;
        device.ApplyResolvedTextureCombiners(bed.combiners[which], &bed.combinerRecords[which],
                                             &bed.combinerColours[which]);
        bed.buffer->DrawIndexed(bed.layout, 0, indices, kTopologyTriangles, 0, 24);
      }
      device.EndFrame();
    });
  }
  device.ForgetCachedState();
  Report(state, "combiner draws", total / static_cast<double>(state.iterations()), false);
}

// Target switches: two 32 x 32 render textures with their depth surfaces
// bound in turn, each cleared (colour, depth and stencil), against the same
// Direct3D calls by hand with the surfaces fetched once. Both loops of this
// and the recorded-vertex benchmark end waiting for Direct3D to finish.
constexpr int32_t kTargetSwitches = 1000, kTargetSide = 32;
struct SwitchTargets {
  TargetSurfaceHandle colours[2] = {};
  TargetSurfaceHandle depths[2] = {};
  void* textures[2] = {};
  void* depthSurfaces[2] = {};
  int32_t ids[2] = {};
};
bool MakeSwitchTargets(RenderDevice& device, SwitchTargets& out) {
  for (int32_t i = 0; i < 2; ++i) {
    device.CreateTextureId(&out.ids[i]);
    device.CreateColorTargetSurface(&out.colours[i], out.ids[i], kTargetSide, kTargetSide, 1, 0, 2, 0);
    device.CreateDepthTargetSurface(&out.depths[i], 0, kTargetSide, kTargetSide, 2, 0);
    if (out.colours[i] == nullptr || out.depths[i] == nullptr) return false;
    out.textures[i] = device.GetApiTextureHandle(out.ids[i]);
    out.depthSurfaces[i] = reinterpret_cast<D3D9TargetSurface*>(out.depths[i])->surface;
  }
  PeerWaitForIdle(device.GetApiDeviceHandle());
  return true;
}
void DestroySwitchTargets(RenderDevice& device, SwitchTargets& targets) {
  // The hand-written loop leaves its own binding: the back buffer again
  // (the device's records and Direct3D's binding agree once more).
  static_cast<D3D9RenderDevice&>(device).BindBackBufferAgain();
  for (int32_t i = 0; i < 2; ++i) {
    device.DestroyTargetSurface(&targets.colours[i]);
    device.DestroyTargetSurface(&targets.depths[i]);
  }
}

void BM_TargetSwitchesByHand(benchmark::State& state) {
  Bed& bed = *gBed;
  SwitchTargets targets;
  if (!MakeSwitchTargets(*bed.device, targets)) {
    state.SkipWithError("no render textures");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      PeerTargetSwitches(bed.device->GetApiDeviceHandle(), targets.textures, targets.depthSurfaces, kTargetSwitches);
      PeerWaitForIdle(bed.device->GetApiDeviceHandle());
    });
  }
  DestroySwitchTargets(*bed.device, targets);
  Report(state, "target switches", total / static_cast<double>(state.iterations()), true);
}
void BM_TargetSwitchesThroughTheDevice(benchmark::State& state) {
  Bed& bed = *gBed;
  RenderDevice& device = *bed.device;
  SwitchTargets targets;
  if (!MakeSwitchTargets(device, targets)) {
    state.SkipWithError("no render textures");
    return;
  }
  const float colour[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      for (int32_t i = 0; i < kTargetSwitches; ++i) {
        device.BindTargetSurfaces(1, &targets.colours[i & 1], targets.depths[i & 1], 0, 0);
        device.Clear(kClearColor | kClearDepth | kClearStencil, colour, 1.0f, 0);
      }
      PeerWaitForIdle(device.GetApiDeviceHandle());
    });
  }
  DestroySwitchTargets(device, targets);
  Report(state, "target switches", total / static_cast<double>(state.iterations()), false);
}

// Recorded primitives: 10,000 triangle vertices, each with its colour,
// recorded and drawn from memory (the device draws 8,190 of them, then the
// rest), against the same vertices written into an array of the recorded
// layout and drawn with one DrawPrimitiveUP by hand.
constexpr int32_t kRecordedVertices = 10000;
float RecordedX(int32_t v) { return static_cast<float>(v % 97) * 0.002f - 0.1f; }
float RecordedY(int32_t v) { return static_cast<float>(v % 89) * 0.002f - 0.1f; }

// The recorded state set once through the device, so that the hand-written
// draw finds the recorded declaration and the fixed-function state.
void PrepareRecorded(RenderDevice& device) {
  PrepareScene(device);
  device.SetLightingState(false, false, kColorMaterialOff);
  device.BeginFrame();
  device.BeginRecordedPrimitives(kTopologyTriangles);
  for (int32_t v = 0; v < 3; ++v) device.AddRecordedVertex(RecordedX(v), RecordedY(v), 0.5f);
  device.EndRecordedPrimitives();
  device.EndFrame();
  PeerWaitForIdle(device.GetApiDeviceHandle());
}

void BM_RecordedVerticesByHand(benchmark::State& state) {
  Bed& bed = *gBed;
  PrepareRecorded(*bed.device);
  std::vector<D3D9RecordedVertex> vertices;
  vertices.reserve(kRecordedVertices);
  // Recording by hand: the same float colours made bytes, and each vertex
  // the current one (every attribute) with its position.
  const auto byte = [](float value) { return static_cast<uint32_t>(value * 255.0f + 0.5f); };
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      bed.device->BeginFrame();
      vertices.clear();
      D3D9RecordedVertex current{};
      for (int32_t v = 0; v < kRecordedVertices; ++v) {
        const uint32_t colour = static_cast<uint32_t>(v * 2654435761u >> 8);
        current.colour = 0xFF000000u | byte(static_cast<float>(colour >> 16 & 255) / 255.0f) << 16 |
                         byte(static_cast<float>(colour >> 8 & 255) / 255.0f) << 8 |
                         byte(static_cast<float>(colour & 255) / 255.0f);
        current.position[0] = RecordedX(v);
        current.position[1] = RecordedY(v);
        current.position[2] = 0.5f;
        vertices.push_back(current);
      }
      PeerDrawFromMemory(bed.device->GetApiDeviceHandle(), vertices.data(), kRecordedVertices,
                         static_cast<int32_t>(sizeof(D3D9RecordedVertex)));
      bed.device->EndFrame();
      PeerWaitForIdle(bed.device->GetApiDeviceHandle());
    });
  }
  Report(state, "recorded vertices", total / static_cast<double>(state.iterations()), true);
}
void BM_RecordedVerticesThroughTheDevice(benchmark::State& state) {
  Bed& bed = *gBed;
  RenderDevice& device = *bed.device;
  PrepareRecorded(device);
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      device.BeginFrame();
      device.BeginRecordedPrimitives(kTopologyTriangles);
      for (int32_t v = 0; v < kRecordedVertices; ++v) {
        const uint32_t colour = static_cast<uint32_t>(v * 2654435761u >> 8);
        device.SetRecordedColor(static_cast<float>(colour >> 16 & 255) / 255.0f,
                                static_cast<float>(colour >> 8 & 255) / 255.0f,
                                static_cast<float>(colour & 255) / 255.0f, 1.0f);
        device.AddRecordedVertex(RecordedX(v), RecordedY(v), 0.5f);
      }
      device.EndRecordedPrimitives();
      device.EndFrame();
      PeerWaitForIdle(device.GetApiDeviceHandle());
    });
  }
  Report(state, "recorded vertices", total / static_cast<double>(state.iterations()), false);
}

// The draw loop on the device directly (the pair's peer), then the same
// loop through the queue with its render thread, each iteration ending
// when the render thread has done everything.
void DrawLoop(RenderDevice& device, GpuVertexBuffer* buffer, const BlendStateHandle blends[2],
              const DepthStateHandle depths[2]) {
  Bed& bed = *gBed;
  const int32_t worlds = static_cast<int32_t>(bed.worlds.size() / 16);
  const int32_t indices = static_cast<int32_t>(bed.mesh.indices.size());
  device.BeginFrame();
  for (int32_t i = 0; i < kDraws; ++i) {
    device.SetWorldMatrix(bed.worlds.data() + 16 * (i % worlds));
    device.SetBlendState(blends[i & 1], 0.0f);
    device.SetDepthState(depths[i & 1]);
    buffer->DrawIndexed(bed.layout, 0, indices, kTopologyTriangles, 0, 24);
  }
  device.EndFrame();
}
void BM_DrawLoopDirect(benchmark::State& state) {
  Bed& bed = *gBed;
  PrepareScene(*bed.device);
  double total = 0;
  for (auto _ : state) total += Milliseconds([&] { DrawLoop(*bed.device, bed.buffer, bed.blends, bed.depths); });
  Report(state, "queued draws", total / static_cast<double>(state.iterations()), true);
}
void BM_DrawLoopThroughTheQueue(benchmark::State& state) {
  Bed& bed = *gBed;
  PrepareScene(*bed.queued);
  bed.queued->FlushAndWait();
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      DrawLoop(*bed.queued, bed.queuedBuffer, bed.queuedBlends, bed.queuedDepths);
      bed.queued->FlushAndWait();
    });
  }
  Report(state, "queued draws", total / static_cast<double>(state.iterations()), false);
}

BENCHMARK(BM_DrawsByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DrawsThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StateChangesByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StateChangesThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ChunksByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ChunksThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TextureBindsByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TextureBindsThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_CombinerDrawsByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_CombinerDrawsThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RecordedVerticesByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RecordedVerticesThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DrawLoopDirect)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DrawLoopThroughTheQueue)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TargetSwitchesByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TargetSwitchesThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (!StartWinelibProgram()) return 1;
  SetMainThreadId(GetCurrentThreadId());
  if (!MakeBed()) {
    std::fprintf(stderr, "no Direct3D 9 device\n");
    return 1;
  }
  const int result = RunInterleaved(argc, argv);
  ReleasePeerBuffers(gBed->peer);
  for (TextureCombinerHandle& combiners : gBed->combiners) gBed->device->DestroyTextureCombiners(&combiners);
  for (int32_t id : gBed->textureIds) gBed->device->ReleaseTexture(id);
  gBed->device->DeleteVertexBuffer(gBed->buffer);
  gBed->queued->DeleteVertexBuffer(gBed->queuedBuffer);
  // The queued device destroys the device it took over.
  gBed->queued->Destroy(true);
  DestroyDisplayManager();
  DestroyPeerWindow(gWindow);
  return result;
}
