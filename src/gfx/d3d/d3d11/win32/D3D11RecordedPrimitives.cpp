// Recorded primitives of the Direct3D 11 device: vertices given one by one
// (debug drawing, overlays, the clear quad) kept in memory, written into a
// ring of 1,015,808 bytes and drawn through the twelve-element layout of
// the recorded vertex, in batches cut at a primitive boundary so that one
// batch fits the ring and a quad list the quad index buffer.
#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/ColorConversion.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/D3D11DrawTables.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11DynamicBuffers.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d11.h>

namespace orrery {

namespace {

ID3D11Device* Device() { return static_cast<ID3D11Device*>(GetD3D11RuntimeState().device); }
ID3D11DeviceContext* Context() { return static_cast<ID3D11DeviceContext*>(GetD3D11RuntimeState().context); }

static_assert(sizeof(D3D11RecordedVertex) == d3d11::kRecordedVertexBytes, "the table's stride is the vertex's");

}  // namespace

void D3D11RenderDevice::BeginRecordedPrimitives(PrimitiveTopology mode) {
  D3D11DynamicState& state = DynamicGeometry();
  state.recordedMode = mode;
  state.recorded.clear();
  state.colourWasSet = false;
}

void D3D11RenderDevice::SetRecordedNormal(float x, float y, float z) {
  float* normal = DynamicGeometry().current.normal;
  normal[0] = x;
  normal[1] = y;
  normal[2] = z;
}

void D3D11RenderDevice::SetRecordedColor(float r, float g, float b, float a) {
  D3D11DynamicState& state = DynamicGeometry();
  const float channels[4] = {r, g, b, a};
  for (int32_t i = 0; i < 4; ++i) state.current.colour[i] = static_cast<uint8_t>(UnitFloatToByte(channels[i]));
  state.colourWasSet = true;
}

void D3D11RenderDevice::SetRecordedTexCoordAllUnits(float s, float t, float r) {
  for (float* coordinate : DynamicGeometry().current.texCoords) {
    coordinate[0] = s;
    coordinate[1] = t;
    coordinate[2] = r;
  }
}

void D3D11RenderDevice::SetRecordedTexCoord(int32_t unit, float s, float t, float r) {
  if (unit < 0 || unit >= 8) {
    ReportError(FormatString(d3d11::kRecordedUnitRefusedFormat, unit).CStr(), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  float* coordinate = DynamicGeometry().current.texCoords[unit];
  coordinate[0] = s;
  coordinate[1] = t;
  coordinate[2] = r;
}

void D3D11RenderDevice::AddRecordedVertex(float x, float y, float z) {
  D3D11DynamicState& state = DynamicGeometry();
  const int32_t count = static_cast<int32_t>(state.recorded.size());
  if (d3d11::RecordedFlushDue(count, state.recordedMode)) {
    // A strip goes on from its last two vertices, so that no triangle is
    // lost at the cut; the cut falls after an even count, so the next
    // batch's triangles keep their winding.
    D3D11RecordedVertex carried[2];
    const bool strip = state.recordedMode == kTopologyTriangleStrip;
    if (strip) std::memcpy(carried, &state.recorded[static_cast<size_t>(count) - 2], sizeof(carried));
    FlushRecordedPrimitives();
    if (strip) state.recorded.assign(carried, carried + 2);
  }
  state.current.position[0] = x;
  state.current.position[1] = y;
  state.current.position[2] = z;
  state.recorded.push_back(state.current);
}

void D3D11RenderDevice::EndRecordedPrimitives() { FlushRecordedPrimitives(); }

void D3D11RenderDevice::FlushRecordedPrimitives() {
  D3D11DynamicState& state = DynamicGeometry();
  const uint32_t vertices = static_cast<uint32_t>(state.recorded.size());
  ID3D11DeviceContext* context = Context();
  if (vertices == 0) return;
  const uint32_t bytes = vertices * d3d11::kRecordedVertexBytes;
  // The batches are cut below the ring's size; a longer one never reaches
  // Direct3D.
  if (context == nullptr || bytes > d3d11::kRecordedRingBytes) {
    state.recorded.clear();
    return;
  }
  bool fresh = false;
  if (state.ring == nullptr) {
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = d3d11::kRecordedRingBytes;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ID3D11Buffer* ring = nullptr;
    const HRESULT result = Device() != nullptr ? Device()->CreateBuffer(&desc, nullptr, &ring) : E_FAIL;
    if (FAILED(result)) {
      LogPrintf("Direct3D 11 could not make the recorded vertices' ring of %u bytes: 0x%08x\n", desc.ByteWidth,
                static_cast<unsigned>(result));
      state.recorded.clear();
      return;
    }
    SetD3D11DebugName(ring, "recorded vertex ring");
    state.ring = ring;
    state.ringOffset = 0;
    fresh = true;
  }
  d3d11::RingPlacement placement =
      d3d11::PlaceInRing(state.ringOffset, bytes, d3d11::kRecordedRingBytes, d3d11::kRecordedVertexBytes);
  placement.discard = placement.discard || fresh;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  const HRESULT result =
      context->Map(static_cast<ID3D11Buffer*>(state.ring), 0,
                   placement.discard ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped);
  if (FAILED(result) || mapped.pData == nullptr) {
    LogPrintf("Direct3D 11 could not map the recorded vertices' ring for %u bytes: 0x%08x\n", bytes,
              static_cast<unsigned>(result));
    state.recorded.clear();
    return;
  }
  std::memcpy(static_cast<uint8_t*>(mapped.pData) + placement.offset, state.recorded.data(), bytes);
  context->Unmap(static_cast<ID3D11Buffer*>(state.ring), 0);
  state.ringFirstVertex = placement.offset / d3d11::kRecordedVertexBytes;
  state.ringOffset = placement.offset + bytes;
  ID3D11Buffer* buffers[1] = {static_cast<ID3D11Buffer*>(state.ring)};
  const UINT stride = d3d11::kRecordedVertexBytes, offset = 0;
  context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
  // For the fixed-function branch of the draw preparation: the vertices'
  // colour is missing unless one was set, and units read the coordinate
  // set of their number.
  state.recordedColourMissing = !state.colourWasSet;
  state.recordedDraw = true;
  PrepareDraw(true);
  state.recordedDraw = false;
  ApplyInputLayout(RecordedInputLayout());
  const UINT first = state.ringFirstVertex;
  const int32_t mode = state.recordedMode;
  int32_t primitives = 0;
  bool drawn = false;
  // Quads are drawn as the quad index buffer's triangles, so they take the
  // triangles' topology (the same without tessellation, and triangle
  // patches rather than four-point patches of triangle indices with it).
  const int32_t topology = mode == kTopologyQuads ? kTopologyTriangles : mode;
  if (mode >= kTopologyTriangles && mode <= kTopologyLines && SetPrimitiveTopology(topology)) {
    switch (mode) {
      case kTopologyTriangles:
        context->Draw(vertices, first);
        primitives = static_cast<int32_t>(vertices / 3);
        drawn = true;
        break;
      case kTopologyTriangleStrip:
        context->Draw(vertices, first);
        primitives = std::max(static_cast<int32_t>(vertices) - 2, 0);
        drawn = true;
        break;
      case kTopologyQuads: {
        // A batch holds at most 8,188 vertices, far within the quad
        // index buffer's 16,380 quads.
        void* quads = static_cast<D3D11DynamicVertexBuffer*>(DynamicBuffer())->QuadIndexBuffer();
        if (quads == nullptr) break;
        context->IASetIndexBuffer(static_cast<ID3D11Buffer*>(quads), DXGI_FORMAT_R16_UINT, 0);
        context->DrawIndexed(vertices / 4 * 6, 0, static_cast<INT>(first));
        primitives = static_cast<int32_t>(vertices / 4 * 2);
        drawn = true;
        break;
      }
      case kTopologyLines:
        context->Draw(vertices, first);
        primitives = static_cast<int32_t>(vertices / 2);
        drawn = true;
        break;
      default:
        break;
    }
  }
  if (drawn) CountDraw(primitives, static_cast<int32_t>(vertices));
  state.recorded.clear();
}

void* D3D11RenderDevice::RecordedInputLayout() {
  const std::vector<uint8_t>* signature = CurrentInputSignature();
  if (signature == nullptr || Device() == nullptr) return nullptr;
  D3D11DynamicState& state = DynamicGeometry();
  const auto found = state.recordedLayouts.find(signature);
  if (found != state.recordedLayouts.end()) return found->second;
  D3D11_INPUT_ELEMENT_DESC descs[12];
  for (int32_t i = 0; i < 12; ++i) {
    const d3d11::InputElement& element = d3d11::kRecordedVertexElements[i];
    descs[i] = {element.semantic, element.semanticIndex, static_cast<DXGI_FORMAT>(element.format),
                element.slot,     element.offset,        D3D11_INPUT_PER_VERTEX_DATA, 0};
  }
  ID3D11InputLayout* made = nullptr;
  const HRESULT result = Device()->CreateInputLayout(descs, 12, signature->data(), signature->size(), &made);
  if (FAILED(result)) {
    LogPrintf("Direct3D 11 could not make the recorded vertices' input layout: 0x%08x\n",
              static_cast<unsigned>(result));
    made = nullptr;
  } else {
    SetD3D11DebugName(made, "recorded layout (12)");
    ++state.recordedLayoutsMade;
  }
  state.recordedLayouts.emplace(signature, made);
  return made;
}

}  // namespace orrery
