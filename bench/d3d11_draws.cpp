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
// Fixed-function content: 2,000 draws of a lit, textured mesh (two lights,
// one texture stage, two alternating materials, a new world matrix per
// draw) through the device's emulation, against the program pair it
// generated for that key bound once by hand with the same constant buffers
// written per draw; and 64,000 lookups of 64 distinct keys in the device's
// warm program cache, against a std::map of the same keys ordered by a
// plain member-wise comparison.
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

#include "ByHandFigures.h"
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
#include "render/device/TextureCombinerStage.h"
#include "win32/D3D11DrawPeers.h"
#include "win32/D3D11FixedFunctionPeers.h"
#include "win32/D3D11StatePeers.h"
#include "win32/D3D9DrawPeers.h"

using namespace orrery;
using namespace orrery::bench;

namespace {

// The size of the window's swap chain and the base of the viewports. The state loop takes up to 3
// off the width, so its viewports run from 96 down to 93 wide.
constexpr int32_t kWidth = 96, kHeight = 64;
constexpr int32_t kStateChanges = 10000;
// Texture i % 16 goes to slot i % 8, so slot 0 sees textures 0, 8, 0, 8 and so on. No slot gets
// the texture it already holds, even from one iteration to the next, because 10,000 is a multiple
// of 16. With 8 textures instead of 16, each slot would get the same texture again and again.
constexpr int32_t kTextureBinds = 10000, kBenchTextures = 16, kBenchSlots = 8;
constexpr int32_t kMeshDraws = 2000;
constexpr int32_t kChunks = 1000, kChunkVertices = 64;
constexpr int32_t kRecordedVertices = 10000;
constexpr uint32_t kMeshIndices = 36;  // a cube's twelve triangles over eight vertices
// The world matrix is the only transform, so the mesh's own coordinates (x and y of 0.2 either
// way, z of 0.4 or 0.6) have to lie in clip space already. The buffer's name and its 64 bytes at
// b0 are declared again by hand in MakeMeshBed; change both together.
constexpr const char* kMeshVertexText =
    "cbuffer Object : register(b0) { float4x4 world; };\n"
    "struct Out { float4 position : SV_Position; float4 colour : COLOR0; };\n"
    "Out main(float3 position : POSITION, float4 colour : COLOR0) {\n"
    "  Out o; o.position = mul(float4(position, 1), world); o.colour = colour; return o; }\n";
// The texture is read at one fixed point, so the vertices need no texture coordinates and the same
// pair serves the mesh, the chunks and the recorded vertices. Register 0 for both texture and
// sampler matches unit 0 in the parameter layout made in MakeMeshBed.
constexpr const char* kMeshPixelText =
    "Texture2D surface : register(t0); SamplerState filter : register(s0);\n"
    "float4 main(float4 position : SV_Position, float4 colour : COLOR0) : SV_Target {\n"
    "  return colour * surface.Sample(filter, float2(0.5, 0.5)); }\n";


// What both halves of each pair share: the device under test, the objects made through it, and the
// peers that hold the by-hand side's objects. MakeBed and MakeMeshBed fill it once, before a
// benchmark runs, and main takes it apart in a fixed order.
struct Bed {
  D3D11RenderDevice* device = nullptr;
  void* window = nullptr;
  D3D11StatePeer peer;
  BlendStateHandle blends[2] = {};
  DepthStateHandle depths[2] = {};
  StencilStateHandle stencils[2] = {};
  RasterStateHandle rasters[2] = {};
  int32_t textureIds[kBenchTextures] = {};
  // Views and samplers are borrowed from the device: MakeBed reads them from its texture records
  // and main never releases them itself. They hold good only while the textures with the ids above
  // exist.
  void* views[kBenchTextures] = {};
  void* samplers[kBenchTextures] = {};
  // Mesh draws with a program pair.
  D3D11DrawPeer drawPeer;
  // The vertex program, then the fragment program. They are made by CreateD3D11Program rather than
  // by a device method, and main deletes them directly while the device still exists.
  D3D11Program* programs[2] = {nullptr, nullptr};
  GpuVertexBuffer* mesh = nullptr;
  int32_t worldBuffer = -1;
  // Dynamic chunks and recorded vertices with the same pair.
  D3D11DynamicPeer dynamicPeer;
  // One chunk's bytes, ready to copy: 64 vertices of 16 bytes, 1,024 bytes in all. Both halves of
  // the chunk pair copy from here, so filling the vertices is no part of either figure.
  std::vector<uint8_t> chunkVertices;
  // The pixel program's resolved values: its texture's record.
  std::vector<uint8_t> pixelValues;
};
Bed gBed;

// Compiles the two shader texts once and gives the same bytecode to the hand-written peers and,
// encoded as program text, to the device, so both sides run the same shaders on the same vertices.
// It needs the Direct3D device that MakeBed has created, and returns false if a compile, a peer or
// a program fails.
bool MakeMeshBed() {
  std::vector<uint8_t> vertexProgram, pixelProgram;
  if (!CompileD3D11Program(kMeshVertexText, "vs_4_0", vertexProgram) ||
      !CompileD3D11Program(kMeshPixelText, "ps_4_0", pixelProgram))
    return false;
  // Sixteen bytes: the position at 0 and the colour at 12. The channel offsets and the stride
  // given to the device below repeat these numbers, so a new member here has to be added there and
  // to the peers' input as well.
  struct Vertex {
    float x, y, z;
    uint8_t rgba[4];
  };
  Vertex vertices[8];
  // The three low bits of i choose the corner: bit 0 the side in x, bit 1 in y, bit 2 in z. Corner
  // 5 (binary 101) is (0.2, -0.2, 0.6). The index list relies on this numbering.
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
  // Even vertices make the lower row and odd ones the upper, a column for each two: vertex 5 is at
  // column 5 / 2 = 2 and row 5 & 1 = 1, which is (0.002, 0.001). This order is what a triangle
  // strip needs. The triangles are tiny, so the cost of the calls outweighs that of filling
  // pixels.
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
  // A program that could not be made is told by its failed member, so both are checked here,
  // before the layouts and the benchmarks use them.
  if (gBed.programs[0]->failed != 0 || gBed.programs[1]->failed != 0) return false;
  VertexBufferData data{};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelColor] = {0, 12, kVertexFormatColor32, 4};
  // The shift binds tighter than the bitwise or, so this is the two channels' bits joined. The
  // dynamic chunks ask for the same mask, which is why their vertices can have the same 16-byte
  // form.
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
  // Gives a name its number: emplace inserts size + 1 for a new name and leaves a known one as it
  // is. The first name gets 1, the second 2, and asking for the first again still gives 1. The
  // constant block and the texture parameter below get their ids here, so one name must always
  // give one id.
  services.makePropertyId = [](const char* name) {
    static std::map<std::string, int32_t> ids;
    return ids.emplace(name, static_cast<int32_t>(ids.size()) + 1).first->second;
  };
  // The table is passed by address. It is static, like the map inside its function, so that both
  // outlive this call and can be used while the benchmarks run.
  SetDeviceShaderServices(&services);
  GpuProgramParamLayout* vertexLayout = gBed.programs[0]->GetParamLayout(0);
  // 64 bytes are the 16 floats of one 4 by 4 matrix, the whole of the shader's buffer. The index
  // returned ties the matrix parameter, at offset 0, to this buffer, so the buffer has to be added
  // before the parameter.
  const int32_t object = vertexLayout->AddConstantBuffer("Object", 64, 0);
  vertexLayout->AddMatrixParam("orr_ObjectToWorld", 0, 4, 4, object);
  gBed.device->CreateProgramConstantBlock(services.makePropertyId("Object"), 64);
  gBed.programs[1]->GetParamLayout(0)->AddTextureParam(services.makePropertyId("surface"), 0, 0, 2);
  // Makes room for exactly one texture record. It stays zero until BM_MeshDrawsThroughTheDevice
  // copies its record in, and that copy relies on the size set here.
  gBed.pixelValues.assign(sizeof(DeviceTextureRecord), 0);
  return true;
}

// Builds what the benchmarks share, in the order of its needs: the window, the device, the swap
// chain on that window, the state objects and textures, then the peers and the mesh. The by-hand
// peers are made on the Direct3D device that CreateD3D11RenderDevice set up, so they cannot come
// earlier. It returns false at the first step that fails.
bool MakeBed() {
  gBed.window = CreatePeerWindow(kWidth, kHeight);
  gBed.device = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
  if (gBed.device == nullptr) return false;
  int32_t outs[4];
  if (!gBed.device->SetUpSwapChain(gBed.window, kWidth, kHeight, 0, false, 0, 1, outs)) return false;
  RenderDevice& device = *gBed.device;
  // The first state replaces the target (source times one, target times zero) and the second mixes
  // by source alpha. For the mesh that alpha is the vertex's 128/255 times the texel's 128/255,
  // about 0.25, so the two states really differ in their result.
  const BlendStateDesc opaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, 15, 0, 0};
  const BlendStateDesc alpha{kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendSourceAlpha,
                             kBlendOneMinusSourceAlpha, kBlendOpAdd, kBlendOpAdd, 15, 0, 0};
  gBed.blends[0] = device.CreateBlendState(&opaque);
  gBed.blends[1] = device.CreateBlendState(&alpha);
  // One descriptor is filled, used and then altered for the second state. The first state passes
  // on less and writes depth; the second passes on less or equal and writes none.
  DepthStateDesc depth{};
  depth.depthWrite = 1;
  depth.compareFunction = kCompareLess;
  gBed.depths[0] = device.CreateDepthState(&depth);
  depth.depthWrite = 0;
  depth.compareFunction = kCompareLessEqual;
  gBed.depths[1] = device.CreateDepthState(&depth);
  // The first state comes from a descriptor whose enabled member is still zero, and the second
  // switches the stencil on and replaces the stored value with the reference on a pass. The faces
  // are assigned in pairs, so front and back always agree.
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
    // The ids are 100 to 115, chosen here and not by the device. main releases the textures by the
    // same ids.
    gBed.textureIds[i] = 100 + i;
    device.LoadTexture2DData(gBed.textureIds[i], 2, texels.data(), static_cast<int32_t>(texels.size()), 8, 8,
                             kFormatRGBA32, 1, 0, 0, 0, 0);
    // The two low bits of i set two of the sampler settings, so four combinations repeat every
    // four textures: texture 6 (binary 0110) gets 0 and 1. The settings have to be applied before
    // the record is read below, since the sampler is looked up by the key the record holds at that
    // moment.
    device.ApplySamplerSettings(gBed.textureIds[i], 2, i & 1, (i >> 1) & 1, 1, false, nullptr);
    const D3D11TextureRecord* record = gBed.device->TextureRecordOf(gBed.textureIds[i]);
    if (record == nullptr) return false;
    gBed.views[i] = record->view;
    gBed.samplers[i] = gBed.device->SamplerForKey(record->sampler);
  }
  return MakeD3D11StatePeer(GetD3D11RuntimeState().device, gBed.peer) && MakeMeshBed();
}

// The by-hand half of the state pair. As in the other benchmarks, the time of a whole batch is
// added up over the iterations and its mean is reported; the two halves of a pair use the same
// label and differ in the last argument, true for the by-hand side. Nothing is drawn here, so
// neither half finishes any rendering.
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
        // The four combinations, as indices of blend, depth, stencil and raster: c = 0 gives 0, 0,
        // 0, 0; c = 1 gives 1, 0, 0, 1; c = 2 gives 0, 1, 0, 1; c = 3 gives 1, 1, 1, 1. The blend
        // state changes at each step and the depth state at every second one, so the device meets
        // both changed and repeated handles. The peer has to cycle in the same way for the two
        // figures to be comparable.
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
        // Slot and texture both follow from i: at i = 8 slot 0 gets texture 8, and at i = 16 it
        // gets texture 0 again. Each call is therefore a real change of texture for its slot.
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
    // This stands outside the timed function here and in the device's half, so neither figure
    // holds its cost and both compare the calls of the draws alone. The draw loop through the
    // queue, further down, counts its wait instead.
    gBed.device->FinishRendering();
  }
  Report(state, "mesh draws", total / static_cast<double>(state.iterations()), true);
}

void BM_MeshDrawsThroughTheDevice(benchmark::State& state) {
  D3D11RenderDevice& device = *gBed.device;
  // The array is indexed by program stage: entry 0 stays null, the vertex program is entry 1 and
  // the fragment program entry 2. The values below use the same indices, so the pixel program's
  // record has to stand at entry 2 as well.
  GpuProgram* programs[kProgramStageCount] = {nullptr, gBed.programs[0], gBed.programs[1]};
  DeviceTextureRecord record{};
  record.textureId = gBed.textureIds[0];
  // The record names the texture by its id and not by its view. It is copied as raw bytes because
  // the device receives a stage's resolved values as an untyped block, laid out as the parameter
  // layout says.
  record.flags = 2 | kTextureRecordIdentityBit;
  std::memcpy(gBed.pixelValues.data(), &record, sizeof(record));
  // The vertex stage gets no values: its one parameter is the world matrix, which follows from
  // SetWorldMatrix and not from the block.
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
        // Only this element changes, from 0 at the first draw to 0.1999 at the last, so no draw
        // has the matrix of the one before it. A repeated matrix would let a device that compares
        // values leave out the write that is to be measured.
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

// Sets the mesh's program pair with no resolved values at all, for the chunks and the recorded
// vertices. Each iteration calls it inside its timed part, because the by-hand half that ran in
// between has bound objects of its own.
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
  // The mask tells the dynamic buffer which channels a vertex has. Position and colour take 12 and
  // 4 bytes, the form of chunkVertices, so the chunk can be filled by one plain copy.
  const uint32_t mask = 1u << kChannelPosition | 1u << kChannelColor;
  const VertexBatchLayout layout;
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      SetMeshPrograms();
      for (int32_t i = 0; i < kChunks; ++i) {
        void* out = nullptr;
        if (!dynamic->GetChunk(mask, kChunkVertices, 0, kDynamicTriangleStrip, &out, nullptr)) return;
        // The bytes have to be written between GetChunk and ReleaseChunk, which is told how many
        // vertices were used, and the draw comes after the release: Direct3D 11 does not draw from
        // a buffer that is still mapped.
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
      // The colour is set before each vertex it belongs to, and its red part climbs from 0 to 1
      // over 256 vertices and starts again. Three vertices make a triangle: the first is (0, 0),
      // (0.001, 0.001), (0.002, 0). 10,000 vertices make 3,333 triangles with one vertex left
      // over. Begin and End enclose the whole batch, so it is recorded as one run of primitives.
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
  // Handles go back to the device that made them: these and the mesh above only to the queue,
  // those in gBed only to the device beneath it. The program pair is the exception, as both draw
  // loops use gBed's.
  BlendStateHandle blends[2] = {};
};
QueuedBed gQueued;

// Wraps the bed's device, so MakeBed must have succeeded first. The mesh and the blend states are
// made again through the queue with the same contents as in the bed, so the two draw loops differ
// only in the road their calls take.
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
  // The same twelve triangles as the bed's mesh. Both halves of the pair must draw the same
  // indices, so a change here belongs in MakeMeshBed too.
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
  // Waits until the render thread has done what was queued above. The vertices are local to this
  // function and must not be needed after it returns, and the other benchmarks call the bed's
  // device directly, which they may do only while the render thread is idle.
  gQueued.queued->FlushAndWait();
  return true;
}

// One frame of the mesh draws: the program pair, then per draw a world
// matrix, one of two blend states and the mesh.
void DrawLoop(RenderDevice& device, GpuVertexBuffer* mesh, const BlendStateHandle blends[2]) {
  GpuProgram* programs[kProgramStageCount] = {nullptr, gBed.programs[0], gBed.programs[1]};
  // No stage has values, so the loop sets no texture record. That leaves out the per-pass texture
  // work that the mesh draw pair measures and keeps this pair to the calls of a frame.
  void* values[kProgramStageCount] = {};
  const VertexBatchLayout layout;
  device.BeginFrame();
  device.SetResolvedGpuPrograms(programs, values);
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int32_t i = 0; i < kMeshDraws; ++i) {
    world[12] = 0.0001f * static_cast<float>(i);
    device.SetWorldMatrix(world);
    // The handles come from the caller together with the device, because a handle belongs to the
    // device that made it. Draw i takes state i & 1, so the blend state changes at each draw.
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
      // Inside the timed part, as in the queue's half, so both figures run from the first call to
      // the end of the wait and can be set side by side.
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
      // Counts the render thread's work as well as the time to put the calls in the queue; without
      // it the figure would show only the recording. It also leaves the render thread idle, so the
      // next benchmark may use the bed's device directly.
      gQueued.queued->FlushAndWait();
    });
  }
  Report(state, "queued draws", total / static_cast<double>(state.iterations()), false);
}

BENCHMARK(BM_DrawLoopDirect)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DrawLoopThroughTheQueue)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// --- Fixed-function draws and the program cache ---

constexpr int32_t kFixedDraws = 2000;
// The product of the three loops in MakeFixedBed: 8 light counts, 4 fog settings and 2
// colour-material settings. MakeFixedBed fails if the keys it collects are not this many different
// ones, so the loops and this number change together.
constexpr int32_t kCacheKeys = 64;
constexpr int32_t kCacheLookupRounds = 1000;

struct FixedBed {
  // made says that building was tried, ready that it succeeded. They are apart so that a failed
  // attempt is remembered and not repeated by the next benchmark that asks.
  bool made = false;
  bool ready = false;
  GpuVertexBuffer* mesh = nullptr;
  TextureCombinerHandle stages = nullptr;
  D3D11FixedDrawPeer peer;
  // What the hand-written draws bind and write. The shaders, input layout, view and sampler in it
  // are the device's own, so ReleaseFixedBed releases the peer but not these.
  D3D11FixedDraws draws;
  std::vector<d3d11::FixedFunctionKey> keys;
};
FixedBed gFixed;

const float kMaterials[2][4][4] = {
    {{0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.6f, 0.4f, 1}, {0.3f, 0.3f, 0.3f, 1}, {0, 0, 0, 1}},
    {{0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.6f, 0.8f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.05f, 0, 0, 1}}};

// Takes any draw number and uses its lowest bit, so a loop can pass its counter and get the two
// materials in turn.
void SetFixedMaterial(RenderDevice& device, int32_t which) {
  const float(&m)[4][4] = kMaterials[which & 1];
  device.SetMaterial(m[0], m[1], m[2], m[3], 0.3f);
}

// The state of the draws: no programs, two lights (a directional and a
// point light), lighting on, one stage of the texture times the lit colour.
void SetFixedState(RenderDevice& device) {
  // Null at each stage turns the programs off and brings in the fixed-function emulation. Without
  // this call, the pair left by an earlier benchmark would still be used for the draws.
  GpuProgram* none[kProgramStageCount] = {};
  void* noValues[kProgramStageCount] = {};
  device.SetResolvedGpuPrograms(none, noValues);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device.SetViewMatrix(identity);
  device.SetProjectionMatrix(identity);
  device.SetBlendState(gBed.blends[0], 0.0f);
  device.SetDepthState(gBed.depths[0]);
  device.SetStencilState(gBed.stencils[0], 0);
  device.SetRasterState(gBed.rasters[1]);
  device.TurnOffFog();
  device.SetLightingState(true, false, 0);
  FixedLightDesc lights[2] = {};
  // The last component tells the kinds of light apart: 0 for a direction, 1 for a point in space.
  // The light types set further down have to agree with it.
  const float direction[4] = {0.3f, -0.5f, 0.8f, 0.0f};
  const float point[4] = {0.5f, 0.5f, -1.0f, 1.0f};
  std::memcpy(lights[0].position, direction, sizeof(direction));
  std::memcpy(lights[1].position, point, sizeof(point));
  for (FixedLightDesc& light : lights) {
    light.color[0] = light.color[1] = light.color[2] = 0.7f;
    light.color[3] = 1.0f;
    light.spotAngle = -1.0f;
  }
  lights[0].lightType = 1;
  lights[1].lightType = 2;
  lights[1].attenuation = 0.2f;
  device.SetLight(0, &lights[0]);
  device.SetLight(1, &lights[1]);
  // Slots 0 and 1 were just set, so this clears from the third on. It keeps lights left by an
  // earlier use of the device out of the key.
  device.TurnOffLightsFrom(2);
  const float ambient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
  device.SetAmbientLight(ambient);
  DeviceTextureRecord record{};
  record.textureId = gBed.textureIds[0];
  record.flags = 2u | kTextureRecordIdentityBit;
  // Steps of five hit the diagonal of a 4 by 4 matrix, elements 0, 5, 10 and 15. The rest is zero
  // from the initialiser, so this is the identity, the same texture matrix that VertexImage writes
  // for the by-hand side.
  for (int32_t k = 0; k < 4; ++k) record.matrix[k * 5] = 1.0f;
  CombinerExtraValue colour{{1, 1, 1, 1}};
  device.ApplyResolvedTextureCombiners(gFixed.stages, &record, &colour);
}

// The vertex buffer's bytes of the entry with the block as it is now.
std::vector<uint8_t> VertexImage(const D3D11FixedProgram& entry) {
  // Starts from zeros at the full size of the buffer, so bytes that belong to no parameter are
  // defined. Each parameter then says which slot of the device's block it comes from, and at which
  // offset and size it lies in the buffer.
  std::vector<uint8_t> image(entry.vertex.bufferBytes, 0);
  const d3d11::FixedFunctionState& fixed = gBed.device->FixedState();
  for (const d3d11::FixedParameterEntry& p : entry.vertex.parameters)
    std::memcpy(image.data() + p.offset, fixed.block[p.slot], p.size);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // A negative offset means that the program has no matrix for that unit. It has to be skipped, or
  // the copy would start before the buffer.
  for (const int32_t offset : entry.vertex.textureMatrixOffsets)
    if (offset >= 0) std::memcpy(image.data() + offset, identity, sizeof(identity));
  return image;
}

// Made on first use: the mesh (a cube's eight corners with normals and
// coordinates), the stage program, one draw through the device that
// generates the pair, the peer's buffers and images, and the 64 keys of
// the cache (light counts 0 to 7 times alpha-test functions 1 to 8).
bool MakeFixedBed() {
  // Each of the four fixed-function and cache benchmarks calls this, and only the first call does
  // the work, outside the timed loops. made is set before anything can fail, and ready only at the
  // very end, so after a failure the later calls return false at once and do not make a second
  // mesh or add the keys twice.
  if (gFixed.made) return gFixed.ready;
  gFixed.made = true;
  D3D11RenderDevice& device = *gBed.device;
  struct Vertex {
    float position[3], normal[3], uv[2];
  };
  Vertex vertices[8];
  for (int32_t i = 0; i < 8; ++i) {
    const float x = (i & 1) ? 0.2f : -0.2f, y = (i & 2) ? 0.2f : -0.2f, z = (i & 4) ? 0.6f : 0.4f;
    // Position, normal and coordinates lie at 0, 12 and 24 of a 32-byte vertex, the offsets given
    // below. The factors turn each corner into a normal of ones: x of 0.2 times 5 is 1, and z of
    // 0.6 less 0.5 times 10 is 1. The two coordinates follow the x and y bits.
    vertices[i] = {{x, y, z}, {x * 5.0f, y * 5.0f, (z - 0.5f) * 10.0f}, {(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f}};
  }
  const uint16_t indices[kMeshIndices] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                          2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  VertexBufferData data{};
  data.layout.channels[kChannelPosition] = {0, 0, kVertexFormatFloat, 3};
  data.layout.channels[kChannelNormal] = {0, 12, kVertexFormatFloat, 3};
  data.layout.channels[kChannelTexCoord0] = {0, 24, kVertexFormatFloat, 2};
  data.layout.streams[0].channelMask = 1u << kChannelPosition | 1u << kChannelNormal | 1u << kChannelTexCoord0;
  data.layout.streams[0].stride = sizeof(Vertex);
  data.data = reinterpret_cast<const uint8_t*>(vertices);
  data.dataSize = sizeof(vertices);
  data.vertexCount = 8;
  gFixed.mesh = device.CreateVertexBuffer();
  gFixed.mesh->UpdateVertexData(data);
  gFixed.mesh->UpdateIndexData(IndexBufferData{indices, static_cast<int32_t>(kMeshIndices), 1u});
  TextureCombinerStage stage;
  // The stage multiplies the texture by what came before it, which for the first stage is the lit
  // colour. The alpha word does the same with the alpha bit added to both arguments.
  stage.colorCombiner = MakeCombinerWord(1, kCombinerTexture, kCombinerModulate, kCombinerPrevious);
  stage.alphaCombiner = MakeCombinerWord(1, kCombinerTexture | kCombinerAlphaBit, kCombinerModulate,
                                         kCombinerPrevious | kCombinerAlphaBit);
  device.CreateTextureCombiners(&gFixed.stages, 1, &stage, nullptr, true, false);
  if (gFixed.stages == nullptr) return false;
  const VertexBatchLayout layout;
  SetFixedState(device);
  SetFixedMaterial(device, 0);
  gFixed.mesh->DrawIndexed(layout, 0, static_cast<int32_t>(kMeshIndices), kTopologyTriangles, 0, 8);
  device.FinishRendering();
  // The key is read after the draw and copied, not referred to, because the device's state goes on
  // changing in the calls below. The lookup then finds the pair that this draw had the device
  // generate.
  const d3d11::FixedFunctionKey key = device.FixedState().key;
  const D3D11FixedProgram* entry = device.FindFixedProgram(key);
  // The draw went through the pair (its shaders and an input layout set).
  if (entry == nullptr || entry->vertexShader == nullptr || entry->pixelShader == nullptr ||
      device.ProgramDrawState().appliedShaders[1] != entry->vertexShader ||
      device.ProgramDrawState().appliedLayout == nullptr)
    return false;
  D3D11FixedDraws& draws = gFixed.draws;
  draws.vertexShader = entry->vertexShader;
  draws.pixelShader = entry->pixelShader;
  // The device made this layout for its own mesh and this vertex shader. The peer can use it only
  // because its vertex buffer, made below, holds the same vertices with the same stride.
  draws.inputLayout = device.ProgramDrawState().appliedLayout;
  draws.textureView = gBed.views[0];
  draws.sampler = gBed.samplers[0];
  draws.modelViewProjectionOffset = entry->vertex.modelViewProjectionOffset;
  draws.modelViewOffset = entry->vertex.modelViewOffset;
  std::memcpy(draws.view, device.GetViewMatrix(), sizeof(draws.view));
  std::memcpy(draws.projection, device.DeviceProjection(), sizeof(draws.projection));
  draws.indexCount = kMeshIndices;
  // The device's block holds one material at a time, so each is set and then its bytes are taken.
  // By-hand draws can then alternate between two finished images without asking the device for
  // parameters.
  for (int32_t which = 0; which < 2; ++which) {
    SetFixedMaterial(device, which);
    draws.vertexImages[which] = VertexImage(*entry);
  }
  draws.pixelImage.assign(entry->pixel.bufferBytes, 0);
  for (const d3d11::FixedParameterEntry& p : entry->pixel.parameters)
    std::memcpy(draws.pixelImage.data() + p.offset, device.FixedState().block[p.slot], p.size);
  if (!MakeD3D11FixedDrawPeer(GetD3D11RuntimeState().device, vertices, sizeof(vertices), sizeof(Vertex), indices,
                              kMeshIndices, entry->vertex.bufferBytes, entry->pixel.bufferBytes, gFixed.peer))
    return false;
  // The cache's keys, one draw each: light counts 0 to 7, fog off and the
  // three fog modes, without and with colour material.
  for (int32_t lights = 0; lights < 8; ++lights) {
    for (int32_t fogMode = 0; fogMode < 4; ++fogMode) {
      for (int32_t colourMaterial = 0; colourMaterial < 2; ++colourMaterial) {
        // Each combination starts again from the full state, which turns the fog off and sets both
        // lights, and then changes only its own three settings. Otherwise the fog or light count
        // of the round before could slip into the next key.
        SetFixedState(device);
        device.SetLightingState(true, false, colourMaterial);
        device.TurnOffLightsFrom(lights);
        FogDesc fog{fogMode, {0.5f, 0.5f, 0.5f, 1.0f}, 0.0f, 10.0f, 0.1f};
        device.ConfigureFog(&fog);
        gFixed.mesh->DrawIndexed(layout, 0, static_cast<int32_t>(kMeshIndices), kTopologyTriangles, 0, 8);
        gFixed.keys.push_back(device.FixedState().key);
      }
    }
  }
  device.FinishRendering();
  // Counts the keys that differ under the ordering the device's side supplies; keys it holds equal
  // fall together. Each key must also have a finished program, so the lookups measured later are
  // all hits and never have to generate one.
  std::map<d3d11::FixedFunctionKey, int32_t, d3d11::FixedFunctionKeyLess> distinct;
  for (const d3d11::FixedFunctionKey& cached : gFixed.keys) {
    const D3D11FixedProgram* made = device.FindFixedProgram(cached);
    if (made == nullptr || made->vertexShader == nullptr) return false;
    ++distinct[cached];
  }
  if (distinct.size() != static_cast<size_t>(kCacheKeys)) return false;
  gFixed.ready = true;
  return true;
}

// Also runs when no fixed-function benchmark was chosen or the bed failed halfway. The null checks
// leave out what was never made. It has to come before the device is destroyed, since the stages
// and the mesh go back through it.
void ReleaseFixedBed() {
  ReleaseD3D11FixedDrawPeer(gFixed.peer);
  if (gFixed.stages != nullptr) gBed.device->DestroyTextureCombiners(&gFixed.stages);
  if (gFixed.mesh != nullptr) gBed.device->DeleteVertexBuffer(gFixed.mesh);
  gFixed.mesh = nullptr;
}

void BM_FixedFunctionDrawsByHand(benchmark::State& state) {
  // The bed is built here, before the timed loop, by whichever of its benchmarks runs first. If
  // that fails, the benchmark is marked as skipped with an error and reports no figure.
  if (!MakeFixedBed()) {
    state.SkipWithError("the fixed-function bed could not be made");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds(
        [&] { PeerD3D11FixedDraws(GetD3D11RuntimeState().context, gFixed.peer, gFixed.draws, kFixedDraws); });
    gBed.device->FinishRendering();
  }
  // The device binds its own objects again on its next draw.
  gBed.device->ForgetCachedState();
  Report(state, "fixed-function draws", total / static_cast<double>(state.iterations()), true);
}

void BM_FixedFunctionDrawsThroughTheDevice(benchmark::State& state) {
  if (!MakeFixedBed()) {
    state.SkipWithError("the fixed-function bed could not be made");
    return;
  }
  D3D11RenderDevice& device = *gBed.device;
  const VertexBatchLayout layout;
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      // Set once for the 2,000 draws, within the timed part, because the by-hand half and other
      // benchmarks leave a different state behind. Only the world matrix and the material change
      // from draw to draw, so the key stays the same and the draws reuse one generated pair.
      SetFixedState(device);
      float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      for (int32_t i = 0; i < kFixedDraws; ++i) {
        world[12] = 0.0001f * static_cast<float>(i);
        device.SetWorldMatrix(world);
        SetFixedMaterial(device, i);
        gFixed.mesh->DrawIndexed(layout, 0, static_cast<int32_t>(kMeshIndices), kTopologyTriangles, 0, 8);
      }
    });
    device.FinishRendering();
  }
  Report(state, "fixed-function draws", total / static_cast<double>(state.iterations()), false);
}

// The plain comparison: every member in order, all 16 units' words.
struct PlainKeyLess {
  // The first member that differs decides, and later ones are reached only when all before them
  // are equal. Two keys that differ only in fogMode therefore pass through both combiner words of
  // each unit first, which is the cost this side of the pair shows. A member added to the key must
  // be compared here too, or the map would take two different keys for one.
  bool operator()(const d3d11::FixedFunctionKey& a, const d3d11::FixedFunctionKey& b) const {
    if (a.lighting != b.lighting) return a.lighting < b.lighting;
    if (a.separateSpecular != b.separateSpecular) return a.separateSpecular < b.separateSpecular;
    if (a.lightCount != b.lightCount) return a.lightCount < b.lightCount;
    if (a.unitCount != b.unitCount) return a.unitCount < b.unitCount;
    if (a.coordSources != b.coordSources) return a.coordSources < b.coordSources;
    if (a.cubeBits != b.cubeBits) return a.cubeBits < b.cubeBits;
    if (a.volumeBits != b.volumeBits) return a.volumeBits < b.volumeBits;
    if (a.projectedBits != b.projectedBits) return a.projectedBits < b.projectedBits;
    if (a.alphaFunction != b.alphaFunction) return a.alphaFunction < b.alphaFunction;
    for (int32_t i = 0; i < d3d11::kFixedKeyUnits; ++i) {
      if (a.colorCombiners[i] != b.colorCombiners[i]) return a.colorCombiners[i] < b.colorCombiners[i];
      if (a.alphaCombiners[i] != b.alphaCombiners[i]) return a.alphaCombiners[i] < b.alphaCombiners[i];
    }
    if (a.vertexColourMissing != b.vertexColourMissing) return a.vertexColourMissing < b.vertexColourMissing;
    if (a.colorMaterialMode != b.colorMaterialMode) return a.colorMaterialMode < b.colorMaterialMode;
    // For equal keys this gives false, as the map needs: neither is then less than the other, and
    // they count as the same key.
    return a.fogMode < b.fogMode;
  }
};

void BM_FixedCacheLookupsInAPlainMap(benchmark::State& state) {
  if (!MakeFixedBed()) {
    state.SkipWithError("the fixed-function bed could not be made");
    return;
  }
  std::map<d3d11::FixedFunctionKey, const void*, PlainKeyLess> plain;
  // Filled before the timing from the device's own cache, so both sides look up the same keys and
  // arrive at the same programs.
  for (const d3d11::FixedFunctionKey& key : gFixed.keys) plain.emplace(key, gBed.device->FindFixedProgram(key));
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      for (int32_t round = 0; round < kCacheLookupRounds; ++round)
        for (const d3d11::FixedFunctionKey& key : gFixed.keys) {
          // The result is used without comparing it to end(), because the map was filled from
          // these very keys and each is found. DoNotOptimize keeps the compiler from dropping a
          // lookup whose result nothing else uses.
          auto found = plain.find(key);
          benchmark::DoNotOptimize(found->second);
        }
    });
  }
  Report(state, "cache lookups", total / static_cast<double>(state.iterations()), true);
}

void BM_FixedCacheLookupsInTheDevice(benchmark::State& state) {
  if (!MakeFixedBed()) {
    state.SkipWithError("the fixed-function bed could not be made");
    return;
  }
  const D3D11RenderDevice& device = *gBed.device;
  double total = 0;
  for (auto _ : state) {
    total += Milliseconds([&] {
      // The rounds and keys are those of the plain map, 1,000 times 64, so the two figures differ
      // only by the lookup itself.
      for (int32_t round = 0; round < kCacheLookupRounds; ++round)
        for (const d3d11::FixedFunctionKey& key : gFixed.keys) {
          const D3D11FixedProgram* entry = device.FindFixedProgram(key);
          benchmark::DoNotOptimize(entry);
        }
    });
  }
  Report(state, "cache lookups", total / static_cast<double>(state.iterations()), false);
}

BENCHMARK(BM_FixedFunctionDrawsByHand)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FixedFunctionDrawsThroughTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FixedCacheLookupsInAPlainMap)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FixedCacheLookupsInTheDevice)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

// The Winelib start-up and the main thread's id come before anything that makes a device.
// MakeQueuedBed runs only if MakeBed succeeded, because it wraps that device. The fixed-function
// bed is left to the benchmarks that need it, so a run without them does not pay for it.
int main(int argc, char** argv) {
  if (!StartWinelibProgram()) return 1;
  SetMainThreadId(GetCurrentThreadId());
  if (!MakeBed() || !MakeQueuedBed()) {
    std::fprintf(stderr, "no Direct3D 11 device\n");
    return 1;
  }
  const int result = RunInterleaved(argc, argv);
  // The peers and all that was made through the bed's device are released first, while that device
  // still exists; after the queue's Destroy below, gBed.device must not be used again.
  ReleaseD3D11StatePeer(gBed.peer);
  ReleaseD3D11DrawPeer(gBed.drawPeer);
  ReleaseD3D11DynamicPeer(gBed.dynamicPeer);
  ReleaseFixedBed();
  gBed.device->DeleteVertexBuffer(gBed.mesh);
  delete gBed.programs[0];
  delete gBed.programs[1];
  for (const int32_t id : gBed.textureIds) gBed.device->ReleaseTexture(id);
  // This mesh was made by the queue and goes back through it, not through the device beneath. It
  // has to be done before the queue is destroyed.
  gQueued.queued->DeleteVertexBuffer(gQueued.mesh);
  // The queue destroys the device it took over.
  gQueued.queued->Destroy(true);
  // The swap chain was set up on this window, so the window goes only after the device that drew
  // to it.
  DestroyPeerWindow(gBed.window);
  return result;
}
