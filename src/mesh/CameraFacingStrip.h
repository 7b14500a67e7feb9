// Camera-facing strips: a polyline turned into a ribbon of two vertices per
// point whose sides face the camera, with a width and a colour that change
// from the first point to the last. Built in camera space straight into a
// dynamic vertex buffer's chunk and drawn as a triangle strip with identity
// world and view matrices. Used by the line and trail renderers.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"

namespace orrery {

// One ribbon vertex: the dynamic buffer's layout of position, colour and
// uv0 (channel mask 13), 24 bytes.
struct StripVertex {
  float x, y, z;
  ColorRGBA32 color;
  float u, v;
};
static_assert(sizeof(StripVertex) == 24, "a strip vertex is 24 bytes");

inline constexpr uint32_t kStripChannelMask = 13;
// Points a line or a trail draws at most: the ribbon's work a frame stays
// bounded whatever a script or a file asks for.
inline constexpr int32_t kMaxStripPoints = 16384;

struct StripParams {
  StripVertex* output = nullptr;        // 2n vertices, set for each build
  MinMaxBox* bounds = nullptr;          // grown by every input point, set for each build
  const ColorRGBA32* gradient = nullptr;  // 5 keys, or null for start and end colours
  ColorRGBA32 startColor;
  ColorRGBA32 endColor;
  Matrix4x4 viewMatrix = Matrix4x4::Identity();
  float startWidth = 1.0f;
  float endWidth = 1.0f;
  // Colours in B, G, R, A order (the device's vertex colour order).
  bool colorsInDeviceOrder = false;
};

inline constexpr int32_t kStripGradientKeys = 5;

// in / length; zero stays zero.
Vector2 NormalizeVector2Safe(const Vector2& in);
// (P x D).xy scaled to length s; zero when (P x D).xy is zero.
Vector2 StripSideVector(const Vector3& point, const Vector3& direction, float length);
// The gradient's colour at t in [0, 1]: key t x 4 blended towards the next
// key by 8-bit fractions; t = 1 gives the last key and reads no key past it.
ColorRGBA32 SampleStripGradient(const ColorRGBA32* keys, float t);
// Writes 2n vertices for n >= 2 world-space points; nothing for fewer.
void BuildCameraFacingStrip(StripParams& params, const Vector3* points, int32_t n);

}  // namespace orrery
