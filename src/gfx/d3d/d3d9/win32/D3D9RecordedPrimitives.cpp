// Recorded primitives of the Direct3D 9 device: vertices given one by one
// (debug drawing, simple overlays) kept in memory and drawn with Direct3D's
// draws from memory, in batches cut at a primitive boundary so that a quad
// list stays within the quad index table.
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/ColorConversion.h"
#include "core/text/FormatString.h"
#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9ErrorText.h"
#include "gfx/d3d/d3d9/win32/D3D9RenderDevice.h"
#include "render/device/VertexChannelLayout.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <d3d9.h>

namespace orrery {

namespace {

IDirect3DDevice9* Device() { return static_cast<IDirect3DDevice9*>(GetD3D9DeviceState().device); }

// Must agree with the declaration built in EndRecordedPrimitives, whose elements span 28 + 8 * 12
// = 124 bytes.
constexpr UINT kRecordedStride = sizeof(D3D9RecordedVertex);
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

}  // namespace

// Also resets the current vertex, which BeginRecordedPrimitives leaves alone. Colour is set after
// the clear because zero would be transparent black.
void D3D9RenderDevice::ResetRecordedPrimitives() {
  recorded_.clear();
  recordedMode_ = kTopologyTriangles;
  std::memset(&currentVertex_, 0, sizeof(currentVertex_));
  currentVertex_.colour = kOpaqueWhite;
}

// Drops any vertices not yet drawn. The current normal, colour and coordinates carry over, which
// lets AddRecordedVertex restart a batch in mid-list.
void D3D9RenderDevice::BeginRecordedPrimitives(PrimitiveTopology mode) {
  recordedMode_ = mode;
  recorded_.clear();
}

void D3D9RenderDevice::SetRecordedNormal(float x, float y, float z) {
  currentVertex_.normal[0] = x;
  currentVertex_.normal[1] = y;
  currentVertex_.normal[2] = z;
}

// Packs the colour with alpha in the top byte, then red, green and blue: opaque red is 0xFFFF0000.
void D3D9RenderDevice::SetRecordedColor(float r, float g, float b, float a) {
  currentVertex_.colour = D3DCOLOR_ARGB(UnitFloatToByte(a), UnitFloatToByte(r), UnitFloatToByte(g), UnitFloatToByte(b));
}

void D3D9RenderDevice::SetRecordedTexCoordAllUnits(float s, float t, float r) {
  for (float* coordinate : currentVertex_.texCoords) {
    coordinate[0] = s;
    coordinate[1] = t;
    coordinate[2] = r;
  }
}

void D3D9RenderDevice::SetRecordedTexCoord(int32_t unit, float s, float t, float r) {
  // The unsigned cast turns a negative unit into a huge number, so one comparison refuses both
  // ends of the range.
  if (static_cast<uint32_t>(unit) >= 8u) {
    ReportError(FormatString(d3d9::kRecordedUnitRefusedFormat, unit).CStr(), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  currentVertex_.texCoords[unit][0] = s;
  currentVertex_.texCoords[unit][1] = t;
  currentVertex_.texCoords[unit][2] = r;
}

// Completes a vertex: the position joins whatever normal, colour and coordinates were set last,
// and the whole is copied into the list. Those values stay in force for the vertices that follow.
void D3D9RenderDevice::AddRecordedVertex(float x, float y, float z) {
  // Drawn in batches, each cut where a primitive ends, so that the array
  // stays small and a quad list within the quad index table.
  const size_t count = recorded_.size();
  // Four also suits a line list, since a multiple of four vertices never splits a pair.
  const size_t boundary = recordedMode_ == kTopologyTriangles ? 3 : 4;
  // The test runs before the new vertex is added, so that vertex opens the next batch.
  if (count > static_cast<size_t>(d3d9::kRecordedBatchThreshold) && count % boundary == 0) {
    const int32_t mode = recordedMode_;
    EndRecordedPrimitives();
    BeginRecordedPrimitives(static_cast<PrimitiveTopology>(mode));
  }
  currentVertex_.position[0] = x;
  currentVertex_.position[1] = y;
  currentVertex_.position[2] = z;
  recorded_.push_back(currentVertex_);
}

// Draws what has been recorded and empties the list on every path, so no vertex is drawn twice or
// leaks into the next list.
void D3D9RenderDevice::EndRecordedPrimitives() {
  IDirect3DDevice9* device = Device();
  const UINT vertices = static_cast<UINT>(recorded_.size());
  if (vertices == 0) return;
  if (device == nullptr || lost_) {
    recorded_.clear();
    return;
  }
  // Made on the first draw and kept for later ones. After a refusal the member stays null, so the
  // next call tries again.
  if (recordedDeclaration_ == nullptr) {
    D3DVERTEXELEMENT9 elements[12];
    elements[0] = {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0};
    elements[1] = {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0};
    elements[2] = {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0};
    // Coordinate sets follow the 28 bytes of position, normal and packed colour, 12 bytes each:
    // unit 0 at 28, unit 7 at 112.
    for (BYTE unit = 0; unit < 8; ++unit)
      elements[3 + unit] = {0, static_cast<WORD>(28 + 12 * unit), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT,
                            D3DDECLUSAGE_TEXCOORD, unit};
    elements[11] = D3DDECL_END();
    IDirect3DVertexDeclaration9* declaration = nullptr;
    const HRESULT result = device->CreateVertexDeclaration(elements, &declaration);
    if (FAILED(result)) {
      LogPrintf("Direct3D 9: the recorded vertices' declaration was refused: %s\n", D3D9ErrorText(result));
      recorded_.clear();
      return;
    }
    recordedDeclaration_ = declaration;
  }
  BindDeclaration(recordedDeclaration_);
  // Recorded vertices carry position, normal, colour and a coordinate set
  // per unit.
  VertexChannelLayout layout{};
  layout.channels[kChannelPosition].dimension = 3;
  layout.channels[kChannelNormal].dimension = 3;
  // The colour is one packed DWORD in memory but reaches the shader as four components.
  layout.channels[kChannelColor].dimension = 4;
  layout.channels[kChannelTexCoord0].dimension = 3;
  layout.channels[kChannelTexCoord1].dimension = 3;
  UpdateKeyFromLayout(layout);
  PrepareDraw(true);
  const void* data = recorded_.data();
  UINT primitives = 0;
  HRESULT result = D3D_OK;
  switch (recordedMode_) {
    case kTopologyTriangles:
      // Whole triangles only: 7 vertices give 2, and the last vertex is ignored.
      primitives = vertices / 3;
      if (primitives > 0) result = device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, primitives, data, kRecordedStride);
      break;
    case kTopologyTriangleStrip:
      // The count is unsigned, so without the guard a single vertex would wrap round to a huge
      // number of triangles.
      primitives = vertices >= 3 ? vertices - 2 : 0;
      if (primitives > 0) result = device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, primitives, data, kRecordedStride);
      break;
    case kTopologyQuads:
      // The batches keep a quad list within the table's 8,192 quads.
      primitives = vertices / 4 * 2;
      if (primitives > 0)
        result = device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertices, primitives, quadIndexTable_.data(),
                                                D3DFMT_INDEX16, data, kRecordedStride);
      break;
    case kTopologyLines:
      primitives = vertices / 2;
      if (primitives > 0) result = device->DrawPrimitiveUP(D3DPT_LINELIST, primitives, data, kRecordedStride);
      break;
    // Other modes leave primitives at zero, so nothing is drawn or counted, yet the list is still
    // emptied below.
    default:
      break;
  }
  // A failed draw is only logged; the binding records below are still reset and the draw is still
  // counted.
  if (FAILED(result)) LogPrintf("Direct3D 9: a draw of recorded vertices failed: %s\n", D3D9ErrorText(result));
  // Direct3D unbinds stream 0 (and the indices) after a draw from memory.
  boundStreams_[0] = nullptr;
  boundIndices_ = nullptr;
  if (primitives > 0) CountDraw(static_cast<int32_t>(primitives), static_cast<int32_t>(vertices));
  recorded_.clear();
}

}  // namespace orrery
