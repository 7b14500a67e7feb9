// The Direct3D 11 device under Wine (its d3d11 over llvmpipe) against the
// same Direct3D 11 calls written by hand on the same device: 10,000 state
// changes cycling over four combinations of blend, depth, stencil and
// raster handles with a viewport and a scissor rectangle, each applied as
// a draw applies it, against the same state objects made once and set by
// hand; and 10,000 bindings of 16 textures cycled over 8 pixel slots with
// their samplers, against PSSetShaderResources and PSSetSamplers by hand;
// 1,000 dynamic chunks of 64 vertices against Map with
// D3D11_MAP_WRITE_NO_OVERWRITE and Draw by hand; 10,000 recorded vertices
// against the same map and draw by hand;
// and 2,000 draws of a small mesh with a program pair, a new world matrix
// per draw (the built-in the device writes into the program's constant
// buffer), one texture and two alternating blend states, against
// UpdateSubresource, OMSetBlendState and DrawIndexed by hand; and that
// draw loop (programs, world matrices, blend states, mesh draws, in a
// frame) through the command queue with its render thread against the same
// loop on the device directly (the "by hand" figure of that pair).
// A Winelib program, run through the build folder's Wine runner:
//   build/winelib/run-under-wine.sh build/bench/d3d11_draws.exe.so
// The absolute figures are Wine's and llvmpipe's, not comparable with the
// OpenGL device's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PeerMedian.h"
#include "core/memory/win32/WinelibProgramScope.h"
#include "core/threads/ThreadIds.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "render/device/RenderStateCodes.h"
#include "texture/TextureFormat.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/VertexBatchLayout.h"
#include "win32/D3D11DrawPeers.h"
#include "win32/D3D11StatePeers.h"
#include "win32/D3D9DrawPeers.h"

using namespace orrery;
using namespace orrery::bench;

namespace {

constexpr int32_t kWidth = 96, kHeight = 64;
constexpr int32_t kStateChanges = 10000;
constexpr int32_t kTextureBinds = 10000, kBenchTextures = 16, kBenchSlots = 8;
constexpr int32_t kMeshDraws = 2000;
constexpr int32_t kChunks = 1000, kChunkVertices = 64;
constexpr int32_t kRecordedVertices = 10000;
constexpr uint32_t kMeshIndices = 36;  // a cube's twelve triangles over eight vertices
constexpr const char* kMeshVertexText =
    "cbuffer Object : register(b0) { float4x4 world; };\n"
    "struct Out { float4 position : SV_Position; float4 colour : COLOR0; };\n"
    "Out main(float3 position : POSITION, float4 colour : COLOR0) {\n"
    "  Out o; o.position = mul(float4(position, 1), world); o.colour = colour; return o; }\n";
constexpr const char* kMeshPixelText =
    "Texture2D surface : register(t0); SamplerState filter : register(s0);\n"
    "float4 main(float4 position : SV_Position, float4 colour : COLOR0) : SV_Target {\n"
    "  return colour * surface.Sample(filter, float2(0.5, 0.5)); }\n";


struct Bed {
  D3D11RenderDevice* device = nullptr;
  void* window = nullptr;
  D3D11StatePeer peer;
  BlendStateHandle blends[2] = {};
  DepthStateHandle depths[2] = {};
  StencilStateHandle stencils[2] = {};
  RasterStateHandle rasters[2] = {};
  int32_t textureIds[kBenchTextures] = {};
  void* views[kBenchTextures] = {};
  void* samplers[kBenchTextures] = {};
  // Mesh draws with a program pair.
  D3D11DrawPeer drawPeer;
  D3D11Program* programs[2] = {nullptr, nullptr};
  GpuVertexBuffer* mesh = nullptr;
  int32_t worldBuffer = -1;
  // Dynamic chunks and recorded vertices with the same pair.
  D3D11DynamicPeer dynamicPeer;
  std::vector<uint8_t> chunkVertices;
  // The pixel program's resolved values: its texture's record.
  std::vector<uint8_t> pixelValues;
};
Bed gBed;

bool MakeMeshBed() {
  std::vector<uint8_t> vertexProgram, pixelProgram;
  if (!CompileD3D11Program(kMeshVertexText, "vs_4_0", vertexProgram) ||
      !CompileD3D11Program(kMeshPixelText, "ps_4_0", pixelProgram))
    return false;
  struct Vertex {
    float x, y, z;
    uint8_t rgba[4];
  };
  Vertex vertices[8];
  for (int32_t i = 0; i < 8; ++i)
    vertices[i] = {(i & 1) ? 0.2f : -0.2f, (i & 2) ? 0.2f : -0.2f, (i & 4) ? 0.6f : 0.4f, {200, 100, 50, 128}};
  const uint16_t indices[kMeshIndices] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                          2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  if (!MakeD3D11DrawPeer(GetD3D11RuntimeState().device, vertexProgram, pixelProgram, vertices, sizeof(vertices),
                         indices, kMeshIndices, gBed.drawPeer) ||
      !MakeD3D11DynamicPeer(GetD3D11RuntimeState().device, vertexProgram, gBed.dynamicPeer))
    return false;
  // A strip of 64 vertices, two rows of tiny triangles.
  gBed.chunkVertices.resize(kChunkVertices * sizeof(Vertex));
  for (int32_t i = 0; i < kChunkVertices; ++i) {
    const Vertex vertex{0.001f * static_cast<float>(i / 2), 0.001f * static_cast<float>(i & 1), 0.5f, {40, 80, 120, 255}};
    std::memcpy(gBed.chunkVertices.data() + i * sizeof(Vertex), &vertex, sizeof(Vertex));
  }
  const std::string vertexText = d3d11::EncodeProgramText("vs_4_0", vertexProgram.data(), vertexProgram.size());
  const std::string pixelText = d3d11::EncodeProgramText("ps_4_0", pixelProgram.data(), pixelProgram.size());
  gBed.programs[0] = static_cast<D3D11Program*>(
      CreateD3D11Program(kGpuProgramVertex, LabeledString(vertexText, kLabelString)));
  gBed.programs[1] = static_cast<D3D11Program*>(
      CreateD3D11Program(kGpuProgramFragment, LabeledString(pixelText, kLabelString)));
  if (gBed.programs[0]->failed != 0 || gBed.programs[1]->failed != 0) return false;
  VertexBufferData data{};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelColor] = {0, 12, kVertexFormatColor32, 4};
  data.layout.streams[0].channelMask = 1u << kChannelPosition | 1u << kChannelColor;
  data.layout.streams[0].stride = sizeof(Vertex);
  data.data = reinterpret_cast<const uint8_t*>(vertices);
  data.dataSize = sizeof(vertices);
  data.vertexCount = 8;
  gBed.mesh = gBed.device->CreateVertexBuffer();
  gBed.mesh->UpdateVertexData(data);
  gBed.mesh->UpdateIndexData(IndexBufferData{indices, static_cast<int32_t>(kMeshIndices), 1u});
  // The programs' parameters as the shader layer declares them: the world
  // matrix (the built-in the device writes before each draw) in a 64-byte
  // buffer at vertex slot 0, made when the program is; the pixel program's
  // texture on unit 0, from its resolved value block.
  static DeviceShaderServices services = GetDefaultDeviceShaderServices();
  services.makePropertyId = [](const char* name) {
    static std::map<std::string, int32_t> ids;
    return ids.emplace(name, static_cast<int32_t>(ids.size()) + 1).first->second;
  };
  SetDeviceShaderServices(&services);
  GpuProgramParamLayout* vertexLayout = gBed.programs[0]->GetParamLayout(0);
  const int32_t object = vertexLayout->AddConstantBuffer("Object", 64, 0);
  vertexLayout->AddMatrixParam("orr_ObjectToWorld", 0, 4, 4, object);
  gBed.device->CreateProgramConstantBlock(services.makePropertyId("Object"), 64);
  gBed.programs[1]->GetParamLayout(0)->AddTextureParam(services.makePropertyId("surface"), 0, 0, 2);
  gBed.pixelValues.assign(sizeof(DeviceTextureRecord), 0);
  return true;
}

std::map<std::string, PeerFigures>& Peers() {
  static std::map<std::string, PeerFigures> peers;
  return peers;
}

bool MakeBed() {
  gBed.window = CreatePeerWindow(kWidth, kHeight);
  gBed.device = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  if (gBed.device == nullptr) return false;
  int32_t outs[4];
  if (!gBed.device->SetUpSwapChain(gBed.window, kWidth, kHeight, 0, false, 0, 1, outs)) return false;
  RenderDevice& device = *gBed.device;
  const BlendStateDesc opaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, 15, 0, 0};
  const BlendStateDesc alpha{kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendSourceAlpha,
                             kBlendOneMinusSourceAlpha, kBlendOpAdd, kBlendOpAdd, 15, 0, 0};
  gBed.blends[0] = device.CreateBlendState(&opaque);
  gBed.blends[1] = device.CreateBlendState(&alpha);
  DepthStateDesc depth{};
  depth.depthWrite = 1;
  depth.compareFunction = kCompareLess;
  gBed.depths[0] = device.CreateDepthState(&depth);
  depth.depthWrite = 0;
  depth.compareFunction = kCompareLessEqual;
  gBed.depths[1] = device.CreateDepthState(&depth);
  StencilStateDesc stencil{};
  stencil.readMask = stencil.writeMask = 0xFF;
  stencil.front = stencil.back = StencilFaceDesc{kCompareAlways, kStencilKeep, kStencilKeep, kStencilKeep};
  gBed.stencils[0] = device.CreateStencilState(&stencil);
  stencil.enabled = 1;
  stencil.front.passOperation = stencil.back.passOperation = kStencilReplace;
  gBed.stencils[1] = device.CreateStencilState(&stencil);
  const RasterStateDesc back{2, 0.0f, 0.0f}, none{0, 0.0f, 0.0f};
  gBed.rasters[0] = device.CreateRasterState(&back);
  gBed.rasters[1] = device.CreateRasterState(&none);
  // 16 small textures, half of them clamped and bilinear; the peer binds
  // the same views and the samplers the device made for them.
  std::vector<uint8_t> texels(8 * 8 * 4, 0x80);
  for (int32_t i = 0; i < kBenchTextures; ++i) {
    gBed.textureIds[i] = 100 + i;
    device.LoadTexture2DData(gBed.textureIds[i], 2, texels.data(), static_cast<int32_t>(texels.size()), 8, 8,
                             kFormatRGBA32, 1, 0, 0, 0, 0);
    device.ApplySamplerSettings(gBed.textureIds[i], 2, i & 1, (i >> 1) & 1, 1, false, nullptr);
    const D3D11TextureRecord* record = gBed.device->TextureRecordOf(gBed.textureIds[i]);
    if (record == nullptr) return false;
    gBed.views[i] = record->view;
    gBed.samplers[i] = gBed.device->SamplerForKey(record->sampler);
  }
  return MakeD3D11StatePeer(GetD3D11RuntimeState().device, gBed.peer) && MakeMeshBed();
}

template <typename Work>
double Milliseconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, const std::string& name, double ms, bool peer) {
  state.counters["ms"] = ms;
  if (peer)
    Peers()[name].Add(ms, state.iterations());
  else
    state.counters["x_by_hand"] = Peers()[name].RatioOf(ms);
  state.counters["load_average"] = LoadAverage();
}

void BM_StateChangesByHand(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds(
        [&] { PeerD3D11StateChanges(GetD3D11RuntimeState().context, gBed.peer, kStateChanges, kWidth, kHeight); });
  }
  Report(state, "states", total / static_cast<double>(state.iterations()), true);
}

void BM_StateChangesThroughTheDevice(benchmark::State& state) {
  D3D11RenderDevice& device = *gBed.device;
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      for (int32_t i = 0; i < kStateChanges; ++i) {
        const int32_t c = i & 3;
        device.SetBlendState(gBed.blends[c & 1], 0.0f);
        device.SetDepthState(gBed.depths[(c >> 1) & 1]);
        device.SetStencilState(gBed.stencils[c == 3 ? 1 : 0], 1);
        device.SetRasterState(gBed.rasters[c == 0 ? 0 : 1]);
        device.SetViewport(0, 0, kWidth - c, kHeight);
        device.SetScissorRect(c, 0, kWidth - c, kHeight);
        // What the draw preparation applies before every draw.
        device.ApplyDepthStencilState();
        device.ApplyRasterizerState();
      }
    });
  }
  Report(state, "states", total / static_cast<double>(state.iterations()), false);
}

void BM_TextureBindsByHand(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      PeerD3D11TextureBinds(GetD3D11RuntimeState().context, gBed.views, gBed.samplers, kBenchTextures, kBenchSlots,
                            kTextureBinds);
    });
  }
  Report(state, "textures", total / static_cast<double>(state.iterations()), true);
}

void BM_TextureBindsThroughTheDevice(benchmark::State& state) {
  D3D11RenderDevice& device = *gBed.device;
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      for (int32_t i = 0; i < kTextureBinds; ++i) {
        const int32_t slot = i % kBenchSlots;
        device.SetTexture(2, slot, slot, gBed.textureIds[i % kBenchTextures], 2, d3d11::kNoMipBias);
      }
    });
  }
  Report(state, "textures", total / static_cast<double>(state.iterations()), false);
}

void BM_MeshDrawsByHand(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      PeerD3D11MeshDraws(GetD3D11RuntimeState().context, gBed.drawPeer, gBed.views[0], kMeshIndices, kMeshDraws);
    });
    gBed.device->FinishRendering();
  }
  Report(state, "mesh draws", total / static_cast<double>(state.iterations()), true);
}

void BM_MeshDrawsThroughTheDevice(benchmark::State& state) {
  D3D11RenderDevice& device = *gBed.device;
  GpuProgram* programs[kProgramStageCount] = {nullptr, gBed.programs[0], gBed.programs[1]};
  DeviceTextureRecord record{};
  record.textureId = gBed.textureIds[0];
  record.flags = 2 | kTextureRecordIdentityBit;
  std::memcpy(gBed.pixelValues.data(), &record, sizeof(record));
  void* values[kProgramStageCount] = {nullptr, nullptr, gBed.pixelValues.data()};
  const VertexBatchLayout layout;
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      // The programs, their buffer and texture as a material's pass sets
      // them; then each draw's own world matrix, which the device writes
      // into the program's buffer.
      device.SetResolvedGpuPrograms(programs, values);
      float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      for (int32_t i = 0; i < kMeshDraws; ++i) {
        world[12] = 0.0001f * static_cast<float>(i);
        device.SetWorldMatrix(world);
        device.SetBlendState(gBed.blends[i & 1], 0.0f);
        gBed.mesh->DrawIndexed(layout, 0, static_cast<int32_t>(kMeshIndices), kTopologyTriangles, 0, 8);
      }
    });
    device.FinishRendering();
  }
  Report(state, "mesh draws", total / static_cast<double>(state.iterations()), false);
}

void SetMeshPrograms() {
  GpuProgram* programs[kProgramStageCount] = {nullptr, gBed.programs[0], gBed.programs[1]};
  void* values[kProgramStageCount] = {};
  gBed.device->SetResolvedGpuPrograms(programs, values);
}

void BM_DynamicChunksByHand(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      PeerD3D11DynamicChunks(GetD3D11RuntimeState().context, gBed.drawPeer, gBed.dynamicPeer,
                             gBed.chunkVertices.data(), kChunkVertices, kChunks);
    });
    gBed.device->FinishRendering();
  }
  Report(state, "dynamic chunks", total / static_cast<double>(state.iterations()), true);
}

void BM_DynamicChunksThroughTheDevice(benchmark::State& state) {
  D3D11RenderDevice& device = *gBed.device;
  DynamicVertexBufferBase* dynamic = device.GetDynamicVertexBuffer();
  const uint32_t mask = 1u << kChannelPosition | 1u << kChannelColor;
  const VertexBatchLayout layout;
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      SetMeshPrograms();
      for (int32_t i = 0; i < kChunks; ++i) {
        void* out = nullptr;
        if (!dynamic->GetChunk(mask, kChunkVertices, 0, kDynamicTriangleStrip, &out, nullptr)) return;
        std::memcpy(out, gBed.chunkVertices.data(), gBed.chunkVertices.size());
        dynamic->ReleaseChunk(kChunkVertices, 0);
        dynamic->DrawChunk(layout);
      }
    });
    device.FinishRendering();
  }
  Report(state, "dynamic chunks", total / static_cast<double>(state.iterations()), false);
}

void BM_RecordedVerticesByHand(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      PeerD3D11RecordedVertices(GetD3D11RuntimeState().context, gBed.drawPeer, gBed.dynamicPeer, kRecordedVertices);
    });
    gBed.device->FinishRendering();
  }
  Report(state, "recorded vertices", total / static_cast<double>(state.iterations()), true);
}

void BM_RecordedVerticesThroughTheDevice(benchmark::State& state) {
  D3D11RenderDevice& device = *gBed.device;
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      SetMeshPrograms();
      device.BeginRecordedPrimitives(kTopologyTriangles);
      for (int32_t i = 0; i < kRecordedVertices; ++i) {
        device.SetRecordedColor(static_cast<float>(i & 255) / 255.0f, 0.0f, 0.0f, 1.0f);
        device.AddRecordedVertex(0.001f * static_cast<float>(i % 3), 0.001f * static_cast<float>(i % 2), 0.5f);
      }
      device.EndRecordedPrimitives();
    });
    device.FinishRendering();
  }
  Report(state, "recorded vertices", total / static_cast<double>(state.iterations()), false);
}

BENCHMARK(BM_DynamicChunksByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DynamicChunksThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RecordedVerticesByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RecordedVerticesThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MeshDrawsByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MeshDrawsThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StateChangesByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StateChangesThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TextureBindsByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TextureBindsThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// --- The draw loop through the command queue with its render thread ---

// The queue over the bed's device, its own mesh buffer and blend states
// (made once; the other benchmarks call the device directly while the
// render thread waits: every queued iteration ends with FlushAndWait).
struct QueuedBed {
  QueuedRenderDevice* queued = nullptr;
  GpuVertexBuffer* mesh = nullptr;
  BlendStateHandle blends[2] = {};
};
QueuedBed gQueued;

bool MakeQueuedBed() {
  gQueued.queued = WrapInQueuedRenderDevice(gBed.device, true);
  if (gQueued.queued == nullptr) return false;
  struct Vertex {
    float x, y, z;
    uint8_t rgba[4];
  };
  Vertex vertices[8];
  for (int32_t i = 0; i < 8; ++i)
    vertices[i] = {(i & 1) ? 0.2f : -0.2f, (i & 2) ? 0.2f : -0.2f, (i & 4) ? 0.6f : 0.4f, {200, 100, 50, 128}};
  static const uint16_t indices[kMeshIndices] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  VertexBufferData data{};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelColor] = {0, 12, kVertexFormatColor32, 4};
  data.layout.streams[0].channelMask = 1u << kChannelPosition | 1u << kChannelColor;
  data.layout.streams[0].stride = sizeof(Vertex);
  data.data = reinterpret_cast<const uint8_t*>(vertices);
  data.dataSize = sizeof(vertices);
  data.vertexCount = 8;
  gQueued.mesh = gQueued.queued->CreateVertexBuffer();
  gQueued.mesh->UpdateVertexData(data);
  gQueued.mesh->UpdateIndexData(IndexBufferData{indices, static_cast<int32_t>(kMeshIndices), 1u});
  const BlendStateDesc opaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, 15, 0, 0};
  const BlendStateDesc alpha{kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendSourceAlpha,
                             kBlendOneMinusSourceAlpha, kBlendOpAdd, kBlendOpAdd, 15, 0, 0};
  gQueued.blends[0] = gQueued.queued->CreateBlendState(&opaque);
  gQueued.blends[1] = gQueued.queued->CreateBlendState(&alpha);
  gQueued.queued->FlushAndWait();
  return true;
}

// One frame of the mesh draws: the program pair, then per draw a world
// matrix, one of two blend states and the mesh.
void DrawLoop(RenderDevice& device, GpuVertexBuffer* mesh, const BlendStateHandle blends[2]) {
  GpuProgram* programs[kProgramStageCount] = {nullptr, gBed.programs[0], gBed.programs[1]};
  void* values[kProgramStageCount] = {};
  const VertexBatchLayout layout;
  device.BeginFrame();
  device.SetResolvedGpuPrograms(programs, values);
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int32_t i = 0; i < kMeshDraws; ++i) {
    world[12] = 0.0001f * static_cast<float>(i);
    device.SetWorldMatrix(world);
    device.SetBlendState(blends[i & 1], 0.0f);
    mesh->DrawIndexed(layout, 0, static_cast<int32_t>(kMeshIndices), kTopologyTriangles, 0, 8);
  }
  device.EndFrame();
}

void BM_DrawLoopDirect(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      DrawLoop(*gBed.device, gBed.mesh, gBed.blends);
      gBed.device->FlushAndWait();
    });
  }
  Report(state, "queued draws", total / static_cast<double>(state.iterations()), true);
}

void BM_DrawLoopThroughTheQueue(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      DrawLoop(*gQueued.queued, gQueued.mesh, gQueued.blends);
      gQueued.queued->FlushAndWait();
    });
  }
  Report(state, "queued draws", total / static_cast<double>(state.iterations()), false);
}

BENCHMARK(BM_DrawLoopDirect)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DrawLoopThroughTheQueue)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (!StartWinelibProgram()) return 1;
  SetMainThreadId(GetCurrentThreadId());
  if (!MakeBed() || !MakeQueuedBed()) {
    std::fprintf(stderr, "no Direct3D 11 device\n");
    return 1;
  }
  const int result = RunInterleaved(argc, argv);
  ReleaseD3D11StatePeer(gBed.peer);
  ReleaseD3D11DrawPeer(gBed.drawPeer);
  ReleaseD3D11DynamicPeer(gBed.dynamicPeer);
  gBed.device->DeleteVertexBuffer(gBed.mesh);
  delete gBed.programs[0];
  delete gBed.programs[1];
  for (const int32_t id : gBed.textureIds) gBed.device->ReleaseTexture(id);
  gQueued.queued->DeleteVertexBuffer(gQueued.mesh);
  // The queue destroys the device it took over.
  gQueued.queued->Destroy(true);
  DestroyPeerWindow(gBed.window);
  return result;
}
