// Rectangles drawn in screen pixels: the geometry of a texture (or a
// nine-slice of it) over an axis-aligned rectangle, written straight into
// the device's dynamic vertex buffer. One quad, or a 4 x 4 vertex grid
// whose outer cells keep the texture's border pixels unscaled while the
// middle stretches. The edges are snapped to whole pixels (rounded from x
// and from x + width separately), the inner border lines lie whole pixels
// inside them.
//
// Two builders: y growing downward (interface coordinates, the GUI and the
// cursor) and y growing upward (viewport pixels, the screen elements). The
// caller sets the projection and draws the chunk once per pass
// (texture/ScreenTextureDrawing.h). Nothing is allocated per call.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Rect.h"

namespace orrery {

// The vertex of the chunks: position (z 0), colour, one texture coordinate.
struct ScreenVertex {
  float x, y, z;
  ColorRGBA32 color;
  float u, v;
};
static_assert(sizeof(ScreenVertex) == 24, "screen vertices are 24 bytes");

// Position, colour and first texture coordinate.
inline constexpr uint32_t kScreenVertexChannels = 13;
inline constexpr int32_t kScreenQuadVertices = 4;
inline constexpr int32_t kScreenQuadIndices = 6;
inline constexpr int32_t kScreenGridVertices = 16;
inline constexpr int32_t kScreenGridIndices = 54;

// The two constants of the edge rounding: the half added before
// truncation, and the step taken away from negative values so that they
// round down as well.
inline constexpr float kScreenEdgeHalf = 0.5f;
inline constexpr float kScreenEdgeNegativeStep = 0.999999f;

// v + H, truncated toward zero for non-negative results and (t - C)
// truncated for negative ones: the nearest whole pixel, halves upward.
float RoundEdge(float v);

// The red and blue bytes exchanged for devices that read vertex colours
// blue first.
ColorRGBA32 ToDeviceVertexColor(ColorRGBA32 color);

// y downward: a single quad when every border is 0, else the grid. False
// when no chunk could be mapped (nothing drawn). The texture's width and
// height give the size of a border pixel in texture coordinates.
bool BuildScreenQuadGridDown(const Rect& sourceUv, const Rect& screenRect, int32_t textureWidth,
                             int32_t textureHeight, int32_t left, int32_t right, int32_t bottom, int32_t top,
                             ColorRGBA32 color);
// y upward: always the grid.
bool BuildScreenQuadGridUp(const Rect& sourceUv, int32_t textureWidth, int32_t textureHeight, const Rect& screenRect,
                           int32_t left, int32_t right, int32_t top, int32_t bottom, ColorRGBA32 color);

}  // namespace orrery
