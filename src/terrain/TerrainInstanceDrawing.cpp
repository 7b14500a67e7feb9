/*
 * Computes what is needed to draw single terrain instances: the fade of the mesh with distance,
 * the tint, the rotation by which wind bends it, and the billboard quad with its bounds. The
 * functions don't call one another and keep no state here; the caller combines their results.
 */
#include "terrain/TerrainInstanceDrawing.h"

#include <algorithm>
#include <cmath>

#include "core/math/Quaternion.h"
#include "core/math/RotationConversions.h"
#include "terrain/GradientNoise.h"
#include "terrain/TerrainNames.h"
#include "terrain/WindSourceBehaviour.h"

namespace orrery {

// Gives 1 up to meshDistance, 0 from meshDistance + fadeLength on, and a smoothstep between. With
// 50 and 10, a distance of 58 gives t 0.2 and a fade of 0.04 * 2.6 = 0.104. The distance comes in
// squared.
float InstanceMeshFade(float sortDistanceSq, float meshDistance, float fadeLength) {
  // A tiny or NaN length would spoil the division, so such an instance never fades, whatever its
  // distance.
  if (!(fadeLength > kInstanceFadeEpsilon)) return 1.0f;
  const float t = std::clamp(((meshDistance + fadeLength) - std::sqrt(std::max(sortDistanceSq, 0.0f))) / fadeLength,
                             0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Remaps a fade of 0 to 1 onto kInstanceFadeFloor to 1.
float InstanceFadeValue(float f) { return f + (1.0f - f) * kInstanceFadeFloor; }

ColorRGBA InstanceColor(const TerrainInstanceRecord& instance) {
  const auto channel = [](uint8_t color, uint8_t factor) {
    // Adding 1 to the factor lets 255 keep the color exactly: 200 * 256 >> 8 is 200. The shift
    // rounds down, so color 1 with factor 254 gives 0, where the rounding in FillInstanceBillboard
    // gives 1.
    return static_cast<float>((static_cast<uint32_t>(color) * (static_cast<uint32_t>(factor) + 1)) >> 8) / 255.0f;
  };
  const ColorRGBA32& c = instance.color;
  const ColorRGBA32& f = instance.colorFactor;
  return ColorRGBA(channel(c.r, f.r), channel(c.g, f.g), channel(c.b, f.b), channel(c.a, f.a));
}

InstanceBend ComputeInstanceBend(const CenterExtentBox& box, float bendFactor, double t) {
  InstanceBend bend;
  bend.wind = SampleWind(box, t);
  // Horizontal and at right angles to the wind, so that turning about it by a positive angle leans
  // the top downwind.
  Vector3 axis(bend.wind.z, 0.0f, -bend.wind.x);
  float length = Magnitude(axis);
  if (length > kBendAxisThreshold && std::isfinite(length)) {
    axis = axis / length;
  } else {
    // Wind too weak to give a direction gets no sway, as the angle below becomes 0.
    length = 0.0f;
    axis = Vector3(bend.wind.z, 0.0f, 1.0f);
  }
  const auto time = static_cast<float>(t);
  const auto mapped = [](float n) { return (n + kBendNoiseOffset) / kBendNoiseRange; };
  // The box centre feeds both noises, z here and x in the next, so boxes in different places move
  // out of step; time shifts only the first coordinate.
  const float noiseA =
      0.5f * mapped(GradientNoise2D(box.center.z * kBendNoiseFrequencyA - time * kBendNoiseSpeedA,
                                    box.center.z * kBendNoiseFrequencyB));
  const float noiseB = kBendNoiseScaleB * mapped(GradientNoise2D(box.center.x * kBendNoiseFrequencyA -
                                                                     time * kBendNoiseSpeedB,
                                                                 box.center.x * kBendNoiseFrequencyB));
  const float wobble = bendFactor * kBendScale * bend.wind.w;
  const Quaternion wobbleRotation = EulerToQuaternion(Vector3(wobble * noiseB, 0.0f, wobble * noiseA));
  const float angle = bendFactor * kBendSway * kBendScale * length;
  const float s = std::sin(0.5f * angle), c = std::cos(0.5f * angle);
  const Quaternion sway(axis.x * s, axis.y * s, axis.z * s, c);
  bend.rotation = QuaternionToMatrix4x4(MultiplyQuaternion(sway, wobbleRotation));
  return bend;
}

void FillInstanceBillboard(const TerrainInstanceRecord& instance, const TerrainInstancePrototypeRuntime& record,
                           const Rect& cell, const InstanceTreePlacement& placement, bool swapColors,
                           BillboardVertex out[4], MinMaxBox& bounds) {
  const float k = kInstanceHalf;
  const float r = record.billboardRadius * instance.scaleXZ * k;
  const float m = std::max(record.height, record.billboardRadius);
  const float s = instance.scaleXZ * m * k;
  // Heights are measured from the instance's position. With height 10, top 9, radius 6 and scaleY
  // 2, m is 10, top is 18 and bottom is 2, so the corners run from -2 to 18.
  const float centre = (record.top - record.height * k) * instance.scaleY;
  const float top = (record.top + (m - record.height) * k) * instance.scaleY;
  const float bottom = ((m - record.height) * k + (record.height - record.top)) * instance.scaleY;
  const Vector3 p = InstanceWorldPosition(instance, placement);
  const auto byte = [](uint8_t color, uint8_t factor) {
    const float v = std::clamp(static_cast<float>(color) / 255.0f * static_cast<float>(factor) / 255.0f, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(v * 255.0f));
  };
  const uint8_t red = byte(instance.color.r, instance.colorFactor.r);
  const uint8_t green = byte(instance.color.g, instance.colorFactor.g);
  const uint8_t blue = byte(instance.color.b, instance.colorFactor.b);
  const uint8_t alpha = byte(instance.color.a, instance.colorFactor.a);
  const float left = cell.x, right = cell.x + cell.width;
  const float us[4] = {left, right, left, right};
  // Only u comes from the cell; this component carries a signed half size.
  const float vs[4] = {-s, -s, s, s};
  const float xs[4] = {-r, r, -r, r};
  const float ys[4] = {-bottom, -bottom, top, top};
  for (int corner = 0; corner < 4; ++corner) {
    BillboardVertex& v = out[corner];
    // All four corners share one position; their offsets travel in uv1.
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    v.color[0] = swapColors ? blue : red;
    v.color[1] = green;
    v.color[2] = swapColors ? red : blue;
    v.color[3] = alpha;
    v.uv0[0] = us[corner];
    v.uv0[1] = vs[corner];
    v.uv1[0] = xs[corner];
    v.uv1[1] = ys[corner];
  }
  const Vector3 half(r, record.height * instance.scaleY * k, r);
  const Vector3 middle = p + Vector3(0.0f, centre, 0.0f);
  // A negative scale turns the box over.
  bounds = MinMaxBox(MinVector3(middle - half, middle + half), MaxVector3(middle - half, middle + half));
}

}  // namespace orrery
