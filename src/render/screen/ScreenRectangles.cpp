/*
 * Turns a pixel rectangle and its texture area into vertices and indices inside a chunk of the
 * device's dynamic vertex buffer. Both builders snap the edges with RoundEdge, work out one
 * position and one texture coordinate per grid line, and write between GetChunk and ReleaseChunk;
 * the borderless y-down case writes its quad directly, the rest goes through WriteGrid. A false
 * result means that no geometry was written. The colour is stored as passed in, so a caller that
 * needs the device's byte order runs ToDeviceVertexColor first.
 */
#include "render/screen/ScreenRectangles.h"

#include <utility>

#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

// Two triangles per cell; vertex k of the grid is row k / 4, column k % 4,
// rows from the visual bottom.
constexpr uint16_t kQuadIndices[kScreenQuadIndices] = {0, 2, 1, 1, 2, 3};
// Each cell is wound like the quad above, starting bottom left, top left, bottom right: cell 0
// begins 0, 4, 1. Nine cells of 6 indices give the 54.
constexpr uint16_t kGridIndices[kScreenGridIndices] = {
    0, 4, 1,  1, 4, 5,  1, 5, 2,  2, 5, 6,  2, 6, 3,  3, 6, 7,     //
    4, 8, 5,  5, 8, 9,  5, 9, 6,  6, 9, 10, 6, 10, 7, 7, 10, 11,   //
    8, 12, 9, 9, 12, 13, 9, 13, 10, 10, 13, 14, 10, 14, 11, 11, 14, 15};

DynamicVertexBufferBase* ScreenBuffer() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr ? device->GetDynamicVertexBuffer() : nullptr;
}

// A size of 0 or less gives a step of 0, so the inner border lines take the texture coordinate of
// the outer edge and nothing is divided by zero.
float TexelStep(int32_t side) { return side > 0 ? 1.0f / static_cast<float>(side) : 0.0f; }

// xs and us run along the columns, ys and vs along the rows. Row 0 has to be the visual bottom, or
// the winding of kGridIndices turns round.
bool WriteGrid(const float xs[4], const float us[4], const float ys[4], const float vs[4], ColorRGBA32 color) {
  DynamicVertexBufferBase* buffer = ScreenBuffer();
  void* vertices = nullptr;
  uint16_t* indices = nullptr;
  if (buffer == nullptr || !buffer->GetChunk(kScreenVertexChannels, kScreenGridVertices, kScreenGridIndices,
                                             kDynamicIndexedTriangles, &vertices, &indices) ||
      vertices == nullptr || indices == nullptr) {
    return false;
  }
  auto* out = static_cast<ScreenVertex*>(vertices);
  for (int32_t row = 0; row < 4; ++row) {
    for (int32_t column = 0; column < 4; ++column) {
      *out++ = ScreenVertex{xs[column], ys[row], 0.0f, color, us[column], vs[row]};
    }
  }
  for (int32_t i = 0; i < kScreenGridIndices; ++i) indices[i] = kGridIndices[i];
  buffer->ReleaseChunk(kScreenGridVertices, kScreenGridIndices);
  return true;
}

}  // namespace

// Examples: 2.5 becomes 3.0 and gives 3; -2.5 becomes -2.0, then -2.999999, and truncates to -2;
// -2.6 ends at -3.099999 and gives -3. NaN gives 0, and the range test keeps the int conversion
// defined.
float RoundEdge(float v) {
  const float t = v + kScreenEdgeHalf;
  const float truncated = t >= 0.0f ? t : t - kScreenEdgeNegativeStep;
  // Beyond the int range the value is already whole.
  if (!(truncated > -2147483520.0f && truncated < 2147483520.0f)) return truncated == truncated ? truncated : 0.0f;
  return static_cast<float>(static_cast<int32_t>(truncated));
}

ColorRGBA32 ToDeviceVertexColor(ColorRGBA32 color) {
  if (GetGraphicsCapabilities().bgraVertexColors != 0) std::swap(color.r, color.b);
  return color;
}

// The borders come as bottom, top here but as top, bottom in BuildScreenQuadGridUp, and rect sits
// elsewhere in the list. Swapped borders compile without a warning.
bool BuildScreenQuadGridDown(const Rect& sourceUv, const Rect& rect, int32_t textureWidth, int32_t textureHeight,
                             int32_t left, int32_t right, int32_t bottom, int32_t top, ColorRGBA32 color) {
  const float l = RoundEdge(rect.x);
  // The far edge is rounded from the sum, not from the width: x 10.4 and width 5.2 give edges 10
  // and 16, six pixels apart.
  const float r = RoundEdge(rect.x + rect.width);
  const float yb = RoundEdge(rect.y + rect.height);
  const float yt = RoundEdge(rect.y);
  const float uMin = sourceUv.x;
  const float uMax = sourceUv.x + sourceUv.width;
  const float vMin = sourceUv.y;
  const float vMax = sourceUv.y + sourceUv.height;
  if (left == 0 && right == 0 && top == 0 && bottom == 0) {
    DynamicVertexBufferBase* buffer = ScreenBuffer();
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    if (buffer == nullptr || !buffer->GetChunk(kScreenVertexChannels, kScreenQuadVertices, kScreenQuadIndices,
                                               kDynamicIndexedTriangles, &vertices, &indices) ||
        vertices == nullptr || indices == nullptr) {
      return false;
    }
    auto* out = static_cast<ScreenVertex*>(vertices);
    out[0] = ScreenVertex{l, yb, 0.0f, color, uMin, vMin};
    out[1] = ScreenVertex{r, yb, 0.0f, color, uMax, vMin};
    out[2] = ScreenVertex{l, yt, 0.0f, color, uMin, vMax};
    out[3] = ScreenVertex{r, yt, 0.0f, color, uMax, vMax};
    for (int32_t i = 0; i < kScreenQuadIndices; ++i) indices[i] = kQuadIndices[i];
    buffer->ReleaseChunk(kScreenQuadVertices, kScreenQuadIndices);
    return true;
  }
  const float tu = TexelStep(textureWidth);
  const float tv = TexelStep(textureHeight);
  const float fl = static_cast<float>(left);
  const float fr = static_cast<float>(right);
  const float fb = static_cast<float>(bottom);
  const float ft = static_cast<float>(top);
  const float xs[4] = {l, l + fl, r - fr, r};
  // With uMin 0, an 8 pixel left border of a 64 pixel wide texture ends at u = 0.125 and 8 screen
  // pixels right of l, which keeps it unscaled.
  const float us[4] = {uMin, uMin + fl * tu, uMax - fr * tu, uMax};
  const float ys[4] = {yb, yb - fb, yt + ft, yt};
  const float vs[4] = {vMin, vMin + fb * tv, vMax - ft * tv, vMax};
  return WriteGrid(xs, us, ys, vs, color);
}

bool BuildScreenQuadGridUp(const Rect& sourceUv, int32_t textureWidth, int32_t textureHeight, const Rect& rect,
                           int32_t left, int32_t right, int32_t top, int32_t bottom, ColorRGBA32 color) {
  const float l = RoundEdge(rect.x);
  const float r = RoundEdge(rect.x + rect.width);
  // With y upward rect.y is the visual bottom and takes vMin; the y-down builder gives vMin to
  // rect.y + rect.height.
  const float yb = RoundEdge(rect.y);
  const float yt = RoundEdge(rect.y + rect.height);
  const float tu = TexelStep(textureWidth);
  const float tv = TexelStep(textureHeight);
  const float uMin = sourceUv.x;
  const float uMax = sourceUv.x + sourceUv.width;
  const float vMin = sourceUv.y;
  const float vMax = sourceUv.y + sourceUv.height;
  const float fl = static_cast<float>(left);
  const float fr = static_cast<float>(right);
  const float fb = static_cast<float>(bottom);
  const float ft = static_cast<float>(top);
  const float xs[4] = {l, l + fl, r - fr, r};
  const float us[4] = {uMin, uMin + fl * tu, uMax - fr * tu, uMax};
  const float ys[4] = {yb, yb + fb, yt - ft, yt};
  const float vs[4] = {vMin, vMin + fb * tv, vMax - ft * tv, vMax};
  return WriteGrid(xs, us, ys, vs, color);
}

}  // namespace orrery
