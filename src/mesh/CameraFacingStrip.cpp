#include "mesh/CameraFacingStrip.h"

#include <cmath>

namespace orrery {

namespace {

uint8_t UnitToByte(float value) {
  const float clamped = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}

ColorRGBA32 LerpColors(const ColorRGBA32& start, const ColorRGBA32& end, float t) {
  ColorRGBA32 out;
  for (int c = 0; c < 4; ++c) out[c] = UnitToByte(start[c] / 255.0f * (1.0f - t) + end[c] / 255.0f * t);
  return out;
}

}  // namespace

Vector2 NormalizeVector2Safe(const Vector2& in) {
  const float squared = in.x * in.x + in.y * in.y;
  if (squared == 0.0f) return Vector2(0.0f, 0.0f);
  const float inverse = 1.0f / std::sqrt(squared);
  return Vector2(in.x * inverse, in.y * inverse);
}

Vector2 StripSideVector(const Vector3& p, const Vector3& d, float length) {
  const Vector2 side = NormalizeVector2Safe(Vector2(p.y * d.z - d.y * p.z, d.x * p.z - d.z * p.x));
  return Vector2(side.x * length, side.y * length);
}

ColorRGBA32 SampleStripGradient(const ColorRGBA32* keys, float t) {
  // The position along the keys in 16.16 fixed point. At t = 1 (or beyond)
  // the key index would be the last one and the blend would read the key
  // after it: the last key is the answer there.
  const float clamped = t < 0.0f ? 0.0f : t;
  const uint32_t position = static_cast<uint32_t>(clamped * (kStripGradientKeys - 1) * 65536.0f);
  const uint32_t key = position >> 16;
  if (key >= kStripGradientKeys - 1) return keys[kStripGradientKeys - 1];
  const uint32_t fraction = (position >> 8) & 0xFF;
  const uint32_t a = keys[key].GetWord();
  const uint32_t b = keys[key + 1].GetWord();
  // Two channels at a time on the byte pairs of each half; each 16-bit lane
  // holds at most 255 x 256, so nothing carries into the next lane.
  const uint32_t keep = 256 - fraction;
  const uint32_t low = (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * fraction) >> 8) & 0x00FF00FFu;
  const uint32_t high = ((((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * fraction) >> 8) & 0x00FF00FFu;
  ColorRGBA32 out;
  out.SetWord(low | (high << 8));
  return out;
}

void BuildCameraFacingStrip(StripParams& params, const Vector3* points, int32_t n) {
  if (points == nullptr || n < 2 || params.output == nullptr) return;
  const Matrix4x4& view = params.viewMatrix;
  Vector3 current = view.MultiplyPoint3(points[0]);
  Vector3 next = view.MultiplyPoint3(points[1]);
  Vector3 direction = current - next;
  for (int32_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    if (i < n - 1) {
      next = view.MultiplyPoint3(points[i + 1]);
      direction = current - next;
    }
    const float halfWidth = (t * params.endWidth + (1.0f - t) * params.startWidth) * 0.5f;
    const Vector2 side = StripSideVector(current, direction, halfWidth);
    ColorRGBA32 color = params.gradient != nullptr ? SampleStripGradient(params.gradient, t)
                                                   : LerpColors(params.startColor, params.endColor, t);
    if (params.colorsInDeviceOrder) color = ColorRGBA32(color.b, color.g, color.r, color.a);
    params.output[2 * i] = StripVertex{current.x - side.x, current.y - side.y, current.z, color, t, 1.0f};
    params.output[2 * i + 1] = StripVertex{current.x + side.x, current.y + side.y, current.z, color, t, 0.0f};
    if (params.bounds != nullptr) params.bounds->Encapsulate(points[i]);
    current = next;
  }
  if (params.bounds != nullptr) params.bounds->Encapsulate(points[n - 1]);
}

}  // namespace orrery
