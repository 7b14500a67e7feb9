/*
 * Draws meshes on Direct3D 11 and keeps the per-device state those draws share. Vertex and index
 * data are written to staging buffers and copied into default-usage buffers. An indexed draw
 * checks its ranges, binds the streams, lets PrepareDraw set states, shaders and constants, then
 * picks an input layout and issues the draw. PrepareDraw has to run before the layout is looked
 * up, because the layout is matched to the input signature in force. D3D11DrawState remembers the
 * shaders, topology and layout last set, so code that sets them on the context must update those
 * records too.
 */
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11DrawTables.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "render/device/VertexBatchLayout.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

// The pointer must be a COM object stored as void*. Null is accepted, which lets the destructors
// pass slots that were never filled.
void Release(void* object) {
  if (object != nullptr) static_cast<IUnknown*>(object)->Release();
}

// The caller owns the one reference returned. Null comes back when there is no device, the size is
// zero or creation fails. Immutable usage needs initial, since such a buffer cannot be written
// later.
ID3D11Buffer* MakeBuffer(uint32_t bytes, D3D11_USAGE usage, UINT bind, UINT cpu, const void* initial,
                         const char* name) {
  ID3D11Device* device = Device();
  if (device == nullptr || bytes == 0) return nullptr;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  desc.Usage = usage;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = cpu;
  D3D11_SUBRESOURCE_DATA data = {initial, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  const HRESULT result = device->CreateBuffer(&desc, initial != nullptr ? &data : nullptr, &buffer);
  if (FAILED(result)) {
    LogPrintf("Direct3D 11 could not make a buffer of %u bytes (%s): 0x%08x\n", bytes, name,
              static_cast<unsigned>(result));
    return nullptr;
  }
  SetD3D11DebugName(buffer, name);
  return buffer;
}

// Writes bytes into a staging buffer with D3D11_MAP_WRITE and copies it
// into the default-usage buffer.
bool CopyThroughStaging(ID3D11Buffer* staging, ID3D11Buffer* target, const void* bytes, uint32_t size) {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr || staging == nullptr || target == nullptr) return false;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // Mapping a staging buffer can wait until the GPU has finished an earlier copy from it.
  const HRESULT result = context->Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped);
  if (FAILED(result)) {
    LogPrintf("Direct3D 11 could not map a staging buffer of %u bytes: 0x%08x\n", size,
              static_cast<unsigned>(result));
    return false;
  }
  std::memcpy(mapped.pData, bytes, size);
  context->Unmap(staging, 0);
  // CopyResource copies the whole buffer and needs both sides to be the same size, so callers make
  // the staging buffer with the target's byte count. The unmap has to come first, as a mapped
  // resource cannot be copied from.
  context->CopyResource(target, staging);
  return true;
}

}  // namespace

// --- Constant buffers on Direct3D ---

void* D3D11ConstantBufferApi::CreateBuffer(int32_t nameId, uint32_t size) {
  // The size is rounded up to a multiple of 16: 20 bytes give 35 / 16 * 16 = 32, while 32 stays
  // 32. UpdateBuffer must round the same way. A size of 0 stays 0 and yields null.
  char name[48];
  std::snprintf(name, sizeof(name), "constants %d, %u bytes", nameId, size);
  // Constant buffers are sized in whole vectors.
  return MakeBuffer((size + 15) / 16 * 16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, nullptr, name);
}

void D3D11ConstantBufferApi::UpdateBuffer(void* buffer, const uint8_t* data, uint32_t size) {
  if (Context() == nullptr || buffer == nullptr || size % 16 != 0) {
    // A size that is not whole vectors goes up through a padded copy.
    if (Context() == nullptr || buffer == nullptr) return;
    // Without a box, UpdateSubresource reads as many bytes as the buffer holds. For 20 bytes of
    // data and a buffer of 32 it would read 12 past the end of data; the copy supplies those 12 as
    // zeros.
    std::vector<uint8_t> padded((size + 15) / 16 * 16, 0);
    std::memcpy(padded.data(), data, size);
    Context()->UpdateSubresource(static_cast<ID3D11Buffer*>(buffer), 0, nullptr, padded.data(),
                                 static_cast<UINT>(padded.size()), 0);
    return;
  }
  Context()->UpdateSubresource(static_cast<ID3D11Buffer*>(buffer), 0, nullptr, data, size, 0);
}

// A null buffer clears the slot. A stage outside the five cases binds nothing.
void D3D11ConstantBufferApi::BindBuffer(int32_t stage, int32_t slot, void* buffer) {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr) return;
  ID3D11Buffer* buffers[1] = {static_cast<ID3D11Buffer*>(buffer)};
  const UINT at = static_cast<UINT>(slot);
  switch (stage) {
    case kGpuProgramVertex: context->VSSetConstantBuffers(at, 1, buffers); break;
    case kGpuProgramFragment: context->PSSetConstantBuffers(at, 1, buffers); break;
    case kGpuProgramGeometry: context->GSSetConstantBuffers(at, 1, buffers); break;
    case kGpuProgramHull: context->HSSetConstantBuffers(at, 1, buffers); break;
    case kGpuProgramDomain: context->DSSetConstantBuffers(at, 1, buffers); break;
    default: break;
  }
}

void D3D11ConstantBufferApi::ReleaseBuffer(void* buffer) { Release(buffer); }

// The constant buffer set holds a pointer to api, which is declared before it and therefore
// outlives it. Entries of layouts can be null where creation failed, and Release skips those.
D3D11DrawState::~D3D11DrawState() {
  Release(missingChannel);
  constantBuffers.Clear();
  for (auto& entry : layouts) Release(entry.second);
}

// --- The device's part ---

D3D11DrawState& D3D11RenderDevice::ProgramDrawState() {
  // Made on first use. After ReleaseDrawState the next call starts a fresh state with nothing
  // recorded as applied, so the first draw sets everything again.
  if (drawState_ == nullptr) drawState_ = new D3D11DrawState;
  return *drawState_;
}

void D3D11RenderDevice::ReleaseDrawState() {
  delete drawState_;
  drawState_ = nullptr;
}

// The range test guards the index into programs, and a device without a draw state answers false
// instead of making one.
bool D3D11RenderDevice::IsCapabilityEnabled(int32_t stage) {
  return stage >= 1 && stage <= 5 && drawState_ != nullptr && drawState_->programs[stage] != nullptr;
}

void D3D11RenderDevice::CountDraw(int32_t primitives, int32_t vertices) {
  DeviceFrameStats& stats = GetFrameStats();
  if (stats.collecting == 0) return;
  ++stats.counters.drawCalls;
  stats.counters.primitives += std::max(primitives, 0);
  stats.counters.vertices += std::max(vertices, 0);
}

// False means the topology has no Direct3D value, and callers then skip the draw. The translated
// value is what gets compared, because the same topology can translate differently once a hull or
// domain program is set.
bool D3D11RenderDevice::SetPrimitiveTopology(int32_t topology) {
  const bool tessellating = IsCapabilityEnabled(kGpuProgramHull) || IsCapabilityEnabled(kGpuProgramDomain);
  const uint32_t value = d3d11::ApiTopologyFor(topology, tessellating);
  if (value == 0) return false;
  D3D11DrawState& state = ProgramDrawState();
  if (state.appliedTopology != value && Context() != nullptr) {
    Context()->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(value));
    state.appliedTopology = value;
  }
  return true;
}

// The vertex program's signature counts only while a fragment program is set too, the same test
// PrepareDraw uses to choose between programs and fixed function. Otherwise the result is
// fixedSignature, which can be null.
const std::vector<uint8_t>* D3D11RenderDevice::CurrentInputSignature() {
  D3D11DrawState& state = ProgramDrawState();
  D3D11Program* vertex = state.programs[kGpuProgramVertex];
  if (vertex != nullptr && state.programs[kGpuProgramFragment] != nullptr) return vertex->InputSignature();
  return state.fixedSignature;
}

// The returned layout belongs to the cache in D3D11DrawState, so callers must not release it. Null
// means there is no signature or device, or that Direct3D refused the layout.
void* D3D11RenderDevice::InputLayoutFor(const VertexChannelLayout& layout) {
  D3D11DrawState& state = ProgramDrawState();
  const std::vector<uint8_t>* signature = CurrentInputSignature();
  if (signature == nullptr || Device() == nullptr) return nullptr;
  std::array<uint32_t, 6> records;
  d3d11::ChannelRecord channels[6];
  for (int32_t i = 0; i < 6; ++i) {
    const VertexChannelDesc& c = layout.channels[i];
    channels[i] = {c.stream, c.offset, c.format, c.dimension};
    // Packs a channel into one word for the cache key: stream 0, offset 12, format 0 and dimension
    // 3 give 0x03000C00. Each field needs to fit in its eight bits, or different layouts could
    // share a key.
    records[i] = static_cast<uint32_t>(c.stream) | static_cast<uint32_t>(c.offset) << 8 |
                 static_cast<uint32_t>(c.format) << 16 | static_cast<uint32_t>(c.dimension) << 24;
  }
  // The signature enters the key by address, not by content, so equal signatures stored in two
  // places get separate layouts.
  const auto key = std::make_pair(records, static_cast<const void*>(signature));
  const auto found = state.layouts.find(key);
  if (found != state.layouts.end()) return found->second;
  d3d11::InputElement elements[6];
  d3d11::BuildInputElements(channels, elements);
  D3D11_INPUT_ELEMENT_DESC descs[6];
  for (int32_t i = 0; i < 6; ++i) {
    descs[i] = {elements[i].semantic, elements[i].semanticIndex, static_cast<DXGI_FORMAT>(elements[i].format),
                elements[i].slot,     elements[i].offset,        D3D11_INPUT_PER_VERTEX_DATA, 0};
  }
  ID3D11InputLayout* made = nullptr;
  const HRESULT result = Device()->CreateInputLayout(descs, 6, signature->data(), signature->size(), &made);
  if (FAILED(result)) {
    LogPrintf("Direct3D 11 could not make an input layout: 0x%08x\n", static_cast<unsigned>(result));
    made = nullptr;
  } else {
    SetD3D11DebugName(made, "input layout of 6 elements");
    ++state.layoutsMade;
  }
  // A failure is stored as null as well, so the same combination is neither tried nor logged
  // again.
  state.layouts.emplace(key, made);
  return made;
}

// Runs before every draw, after the programs have been chosen. The depth-stencil and rasterizer
// states are applied for both branches; shaders and constants below are for draws with a vertex
// and a fragment program.
void D3D11RenderDevice::PrepareDraw(bool) {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr) return;
  if (srgbWriteApplied_ != srgbWriteRequested_) RebindTargetsForSrgbWrite();
  ApplyDepthStencilState();
  ApplyRasterizerState();
  D3D11DrawState& state = ProgramDrawState();
  if (state.programs[kGpuProgramVertex] == nullptr || state.programs[kGpuProgramFragment] == nullptr) {
    // Draws without both programs are the fixed-function emulation's.
    PrepareFixedFunctionDraw();
    return;
  }
  const bool domain = state.programs[kGpuProgramDomain] != nullptr;
  const int32_t fogMode = std::max(GetFogMode(), 0);
  // A stage without a program stays null here, which clears it on the context. Otherwise a
  // geometry or hull shader from the previous set would still run.
  void* shaders[6] = {};
  bool fogOff = false;
  for (int32_t stage = 1; stage < 6; ++stage) {
    D3D11Program* program = state.programs[stage];
    if (program != nullptr) shaders[stage] = program->ShaderForFogMode(fogMode, domain, &fogOff);
  }
  // Waits until the loop is done so that all stages are asked for the same fog mode, and comes
  // before the fog constants below, which test the mode again.
  if (fogOff) TurnOffFogForFailedVariant();
  // shadersApplied covers the first draw: a null entry in appliedShaders then means nothing has
  // been set yet, not that the stage is known to be empty.
  if (!state.shadersApplied || shaders[1] != state.appliedShaders[1])
    context->VSSetShader(static_cast<ID3D11VertexShader*>(shaders[1]), nullptr, 0);
  if (!state.shadersApplied || shaders[2] != state.appliedShaders[2])
    context->PSSetShader(static_cast<ID3D11PixelShader*>(shaders[2]), nullptr, 0);
  if (!state.shadersApplied || shaders[3] != state.appliedShaders[3])
    context->GSSetShader(static_cast<ID3D11GeometryShader*>(shaders[3]), nullptr, 0);
  if (!state.shadersApplied || shaders[4] != state.appliedShaders[4])
    context->HSSetShader(static_cast<ID3D11HullShader*>(shaders[4]), nullptr, 0);
  if (!state.shadersApplied || shaders[5] != state.appliedShaders[5])
    context->DSSetShader(static_cast<ID3D11DomainShader*>(shaders[5]), nullptr, 0);
  std::copy(std::begin(shaders), std::end(shaders), state.appliedShaders);
  state.shadersApplied = true;
  WriteProgramBuiltIns();
  WritePerDrawValues();
  // The fog constants for the patched pixel programs.
  if (GetFogMode() != 0) {
    float constants[8];
    ComputeFogConstantsNow(constants);
    state.constantBuffers.SetValue(state.fogBuffer, 0, constants, sizeof(constants));
    state.constantBuffers.Find(kD3D11FogBufferNameId, kGpuProgramFragment, kD3D11FogBufferSlot,
                               kD3D11FogBufferBytes);
  }
  // Comes after the built-in, per-draw and fog values are stored, so that the draw sees all of
  // them.
  state.constantBuffers.Upload();
}

// A mode outside 0 to 3 turns into 0, and a null description changes nothing. fogValues_ holds the
// colour in 0 to 3, start in 4, end in 5 and density in 6, the order ComputeFogConstantsNow relies
// on.
void D3D11RenderDevice::ConfigureFog(const FogDesc* fog) {
  if (fog == nullptr) return;
  const int32_t mode = fog->mode >= 0 && fog->mode < 4 ? fog->mode : 0;
  SetFogMode(mode);
  fogModeSet_ = mode;
  std::memcpy(fogValues_, fog->color, 4 * sizeof(float));
  fogValues_[4] = fog->start;
  fogValues_[5] = fog->end;
  fogValues_[6] = fog->density;
}

void D3D11RenderDevice::TurnOffFog() {
  SetFogMode(0);
  fogModeSet_ = 0;
  fogValues_[6] = 0.0f;
}

void D3D11RenderDevice::ComputeFogConstantsNow(float out[8]) const {
  d3d11::ComputeFogConstants(GetFogMode(), fogValues_, fogValues_[4], fogValues_[5], fogValues_[6], out);
}


// Unlike TurnOffFog, this leaves the density in fogValues_ as it was.
void D3D11RenderDevice::TurnOffFogForFailedVariant() {
  // The fog stays off until it is configured again.
  fogModeSet_ = 0;
  SetFogMode(0);
}

GpuVertexBuffer* D3D11RenderDevice::CreateVertexBuffer() {
  D3D11VertexBuffer* buffer = new D3D11VertexBuffer(*this);
  RegisterVertexBuffer(buffer);
  return buffer;
}

void D3D11RenderDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  UnregisterVertexBuffer(buffer);
  delete buffer;
}

// --- Mesh buffers ---

D3D11VertexBuffer::~D3D11VertexBuffer() {
  for (int32_t stream = 0; stream < 4; ++stream) ReleaseStream(stream);
  Release(indexBuffer_);
  if (ListNode().IsLinked()) ListNode().Unlink();
}

// Setting streamBytes_ to 0 makes the next UpdateVertexData with a non-empty stream allocate new
// buffers.
void D3D11VertexBuffer::ReleaseStream(int32_t stream) {
  Release(apiStreams_[stream]);
  Release(staging_[stream]);
  apiStreams_[stream] = staging_[stream] = nullptr;
  streamBytes_[stream] = 0;
}

void D3D11VertexBuffer::UpdateVertexData(const VertexBufferData& data) {
  for (int32_t stream = 0; stream < 4; ++stream) {
    const VertexStreamDesc& desc = data.layout.streams[stream];
    const uint64_t bytes64 = uint64_t{desc.stride} * data.vertexCount;
    // A stream without channels, or one whose size does not fit 32 bits, counts as empty and loses
    // its buffers. A stride of 32 with 1000 vertices gives 32000 bytes.
    const uint32_t bytes = desc.channelMask != 0 && bytes64 <= UINT32_MAX ? static_cast<uint32_t>(bytes64) : 0;
    if (bytes == 0) {
      ReleaseStream(stream);
      continue;
    }
    // Buffers are kept while the byte count is unchanged, so repeated updates of a mesh only copy.
    // Both twins have to exist; if one fails, the other is dropped and the stream stays empty.
    if (bytes != streamBytes_[stream]) {
      ReleaseStream(stream);
      apiStreams_[stream] = MakeBuffer(bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, nullptr, "mesh stream");
      staging_[stream] =
          MakeBuffer(bytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, nullptr, "mesh stream staging");
      if (apiStreams_[stream] == nullptr || staging_[stream] == nullptr) {
        ReleaseStream(stream);
        continue;
      }
      streamBytes_[stream] = bytes;
    }
    // The stream's bytes must lie inside the mesh's data.
    if (data.data != nullptr && uint64_t{desc.offset} + bytes <= data.dataSize)
      CopyThroughStaging(static_cast<ID3D11Buffer*>(staging_[stream]), static_cast<ID3D11Buffer*>(apiStreams_[stream]),
                         data.data + desc.offset, bytes);
  }
  layout_ = data.layout;
  for (int32_t stream = 0; stream < 4; ++stream) streams_[stream] = data.layout.streams[stream];
  vertexCount_ = data.vertexCount;
  hasColours_ = data.layout.channels[kChannelColor].dimension != 0;
}

void D3D11VertexBuffer::UpdateIndexData(const IndexBufferData& data) {
  const uint32_t bytes = data.indices != nullptr && data.indexCount > 0 ? 2u * static_cast<uint32_t>(data.indexCount) : 0;
  // A changed size, including one of 0, drops the old buffer. When the new one cannot be made,
  // indexBytes_ stays 0 and DrawIndexed returns at once.
  if (bytes != indexBytes_) {
    Release(indexBuffer_);
    indexBuffer_ = nullptr;
    indexBytes_ = 0;
  }
  cpuIndices_.clear();
  if (bytes == 0) return;
  // DrawConverted reads indices on the CPU, so they are kept when the mesh contains strips or
  // quads. Other meshes save that memory.
  if ((data.topologyMask & ((1u << kTopologyTriangleStrip) | (1u << kTopologyQuads))) != 0)
    cpuIndices_.assign(data.indices, data.indices + data.indexCount);
  if (indexBuffer_ == nullptr) {
    indexBuffer_ = MakeBuffer(bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, nullptr, "mesh indices");
    if (indexBuffer_ == nullptr) return;
    indexBytes_ = bytes;
  }
  // Unlike the vertex streams, indices get a staging buffer for this one upload. Releasing it
  // right after the copy is allowed, because Direct3D keeps it alive until the GPU is done.
  ID3D11Buffer* staging =
      MakeBuffer(bytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, nullptr, "mesh indices staging");
  CopyThroughStaging(staging, static_cast<ID3D11Buffer*>(indexBuffer_), data.indices, bytes);
  Release(staging);
}

bool D3D11VertexBuffer::BindStreamsAndLayout() {
  ID3D11DeviceContext* context = Context();
  if (context == nullptr) return false;
  for (int32_t stream = 0; stream < 4; ++stream) {
    if (apiStreams_[stream] == nullptr) continue;
    ID3D11Buffer* buffers[1] = {static_cast<ID3D11Buffer*>(apiStreams_[stream])};
    const UINT stride = layout_.streams[stream].stride, offset = 0;
    context->IASetVertexBuffers(static_cast<UINT>(stream), 1, buffers, &stride, &offset);
  }
  device_.SetFixedFunctionVertexLayout(layout_);
  // Must precede InputLayoutFor: without both programs the layout depends on fixedSignature, which
  // belongs to the fixed-function pair in use.
  device_.PrepareDraw(false);
  // A mesh without colours reads opaque white from the missing-channel
  // buffer on the last free stream.
  VertexChannelLayout used = layout_;
  D3D11DrawState& state = device_.ProgramDrawState();
  if (!hasColours_) {
    // The loop runs to the end, so the highest empty stream wins: with streams 0 and 1 in use, it
    // is 3.
    int32_t free = -1;
    for (int32_t stream = 0; stream < 4; ++stream)
      if (apiStreams_[stream] == nullptr) free = stream;
    const uint32_t bytes = d3d11::MissingChannelBytesFor(vertexCount_);
    if (free < 0) {
      ReportError("Direct3D 11: no free stream for the missing colour channel", 0, __FILE__, __LINE__,
                  kReportError);
    } else {
      // The white buffer only grows, and smaller meshes share it. It is immutable, so a larger
      // mesh needs a new one.
      if (state.missingChannelBytes < bytes) {
        Release(state.missingChannel);
        const std::vector<uint8_t> white(bytes, 0xFF);
        state.missingChannel = MakeBuffer(bytes, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, white.data(),
                                          "missing colour channel");
        state.missingChannelBytes = state.missingChannel != nullptr ? bytes : 0;
      }
      if (state.missingChannel != nullptr) {
        ID3D11Buffer* buffers[1] = {static_cast<ID3D11Buffer*>(state.missingChannel)};
        const UINT stride = 4, offset = 0;
        context->IASetVertexBuffers(static_cast<UINT>(free), 1, buffers, &stride, &offset);
        // Changes the local copy, so layout_ keeps describing the mesh's own data.
        used.channels[kChannelColor] = {static_cast<uint8_t>(free), 0, kVertexFormatColor32, 4};
      }
    }
  }
  void* layout = device_.InputLayoutFor(used);
  if (layout != state.appliedLayout) {
    context->IASetInputLayout(static_cast<ID3D11InputLayout*>(layout));
    state.appliedLayout = layout;
  }
  return layout != nullptr;
}

void D3D11VertexBuffer::DrawIndexed(const VertexBatchLayout&, uint32_t firstIndexByteOffset, int32_t indexCount,
                                    PrimitiveTopology topology, int32_t firstVertex, int32_t vertexCount) {
  // A mesh without indices is skipped silently; the failures below are logged.
  if (indexBytes_ == 0) return;
  if (apiStreams_[0] == nullptr || indexBuffer_ == nullptr) {
    LogPrintf("Direct3D 11 draw skipped: the mesh has no buffers\n");
    return;
  }
  // The range must lie inside the index buffer.
  if (indexCount <= 0 || firstIndexByteOffset % 2 != 0 ||
      uint64_t{firstIndexByteOffset} + 2 * uint64_t(indexCount) > indexBytes_) {
    LogPrintf("Direct3D 11 draw skipped: indices %d from byte %u lie outside the mesh's %u bytes\n", indexCount,
              firstIndexByteOffset, indexBytes_);
    return;
  }
  if (firstVertex < 0 || vertexCount < 0 ||
      static_cast<uint64_t>(firstVertex) + static_cast<uint64_t>(vertexCount) > vertexCount_) {
    LogPrintf("Direct3D 11 draw skipped: vertices %d from %d lie outside the mesh's %u\n", vertexCount, firstVertex,
              vertexCount_);
    return;
  }
  if (!BindStreamsAndLayout()) return;
  if (NeedsConversion(topology)) {
    DrawConverted(firstIndexByteOffset / 2, indexCount, topology, vertexCount);
    return;
  }
  Context()->IASetIndexBuffer(static_cast<ID3D11Buffer*>(indexBuffer_), DXGI_FORMAT_R16_UINT, 0);
  if (!device_.SetPrimitiveTopology(topology)) return;
  // The byte offset becomes an index count, so byte 12 starts at index 6. The base vertex is 0,
  // which means the indices address the mesh's vertices directly; firstVertex serves the range
  // check alone.
  Context()->DrawIndexed(static_cast<UINT>(indexCount), firstIndexByteOffset / 2, 0);
  device_.CountDraw(d3d11::PrimitiveCountFor(topology, indexCount), vertexCount);
}

// Counts the streams and the index buffer but not the staging twins or the CPU indices, and stops
// at INT32_MAX instead of wrapping.
int32_t D3D11VertexBuffer::GetRuntimeMemorySize() const {
  uint64_t strides = 0;
  for (const VertexStreamDesc& stream : layout_.streams) strides += stream.stride;
  const uint64_t total = strides * vertexCount_ + indexBytes_;
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

}  // namespace orrery
