// The four-wide float value of rig data (SimdFloat4, 16-byte aligned), the
// rig transform (translation, rotation quaternion, scale) and the four-wide
// helpers that work on them. Computed with the compiler's portable vector
// types, so every CPU gives the same results; nothing here relies on
// hardware estimates or on fast-math rewrites.
#pragma once

#include <cmath>
#include <cstring>

#include "core/archive/StoredNames.h"

namespace orrery {

typedef float SimdLanes __attribute__((vector_size(16)));

struct alignas(16) SimdFloat4 {
  static constexpr const char* kStoredTypeName = "Float4";
  static constexpr uint32_t kMinimumStoredBytes = 16;

  SimdLanes v = {0.0f, 0.0f, 0.0f, 0.0f};

  SimdFloat4() = default;
  explicit SimdFloat4(SimdLanes lanes) : v(lanes) {}
  SimdFloat4(float x, float y, float z, float w) : v{x, y, z, w} {}
  static SimdFloat4 Splat(float s) { return SimdFloat4(s, s, s, s); }

  float X() const { return v[0]; }
  float Y() const { return v[1]; }
  float Z() const { return v[2]; }
  float W() const { return v[3]; }
  float operator[](int i) const { return v[i]; }

  friend SimdFloat4 operator+(SimdFloat4 a, SimdFloat4 b) { return SimdFloat4(a.v + b.v); }
  friend SimdFloat4 operator-(SimdFloat4 a, SimdFloat4 b) { return SimdFloat4(a.v - b.v); }
  friend SimdFloat4 operator*(SimdFloat4 a, SimdFloat4 b) { return SimdFloat4(a.v * b.v); }
  friend SimdFloat4 operator/(SimdFloat4 a, SimdFloat4 b) { return SimdFloat4(a.v / b.v); }
  friend SimdFloat4 operator-(SimdFloat4 a) { return SimdFloat4(-a.v); }

  // Four named floats (stored like a four-component vector), read through
  // an aligned temporary.
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    alignas(16) float lanes[4] = {v[0], v[1], v[2], v[3]};
    transfer.Transfer(lanes[0], "x");
    transfer.Transfer(lanes[1], "y");
    transfer.Transfer(lanes[2], "z");
    transfer.Transfer(lanes[3], "w");
    if constexpr (TransferFunction::kIsReading) v = SimdLanes{lanes[0], lanes[1], lanes[2], lanes[3]};
  }
};

// Dot product of the first three or all four lanes, in every lane.
inline SimdFloat4 Dot3(SimdFloat4 a, SimdFloat4 b) {
  const SimdLanes p = a.v * b.v;
  return SimdFloat4::Splat(p[0] + p[1] + p[2]);
}
inline SimdFloat4 Dot4(SimdFloat4 a, SimdFloat4 b) {
  const SimdLanes p = a.v * b.v;
  return SimdFloat4::Splat((p[0] + p[1]) + (p[2] + p[3]));
}
inline SimdFloat4 Cross3(SimdFloat4 a, SimdFloat4 b) {
  return SimdFloat4(a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
                    a.v[0] * b.v[1] - a.v[1] * b.v[0], 0.0f);
}

// Quaternions (x, y, z, w): the Hamilton product a x b and the conjugate.
inline SimdFloat4 MultiplySimdQuaternion(SimdFloat4 a, SimdFloat4 b) {
  const float ax = a.v[0], ay = a.v[1], az = a.v[2], aw = a.v[3];
  const float bx = b.v[0], by = b.v[1], bz = b.v[2], bw = b.v[3];
  return SimdFloat4(ax * bw + bx * aw + ay * bz - az * by, by * aw + ay * bw + az * bx - bz * ax,
                    az * bw + bz * aw + by * ax - ay * bx, aw * bw - ax * bx - ay * by - az * bz);
}
inline SimdFloat4 ConjugateSimdQuaternion(SimdFloat4 q) { return SimdFloat4(-q.v[0], -q.v[1], -q.v[2], q.v[3]); }

// q times the reciprocal square root of its squared length, refined by one
// Newton-Raphson step (r' = 0.5 r (3 - s r r)); the starting value is the
// exact reciprocal square root, so the result does not depend on a
// hardware estimate. A zero input has no special case (not finite).
inline SimdFloat4 NormalizeQuaternionFast(SimdFloat4 q) {
  const SimdFloat4 s = Dot4(q, q);
  const float r0 = 1.0f / std::sqrt(s.v[0]);
  const SimdFloat4 r = SimdFloat4::Splat(r0);
  const SimdFloat4 refined = SimdFloat4::Splat(0.5f) * r * (SimdFloat4::Splat(3.0f) - s * r * r);
  return q * refined;
}
// The same, stored into four unaligned floats.
inline float* NormalizeQuaternionFastTo(float* out, const float* q) {
  const SimdFloat4 result = NormalizeQuaternionFast(SimdFloat4(q[0], q[1], q[2], q[3]));
  for (int i = 0; i < 4; ++i) out[i] = result.v[i];
  return out;
}

// Rotates the x, y, z of v by the unit quaternion q:
// (2 w w - 1) v + 2 (q . v) q + 2 w (q x v); the w lane of the result is 0.
inline SimdFloat4 RotateVectorBySimdQuaternion(SimdFloat4 v, SimdFloat4 q) {
  const float w = q.v[3];
  const SimdFloat4 qv(q.v[0], q.v[1], q.v[2], 0.0f);
  const SimdFloat4 vv(v.v[0], v.v[1], v.v[2], 0.0f);
  return SimdFloat4::Splat(2.0f * w * w - 1.0f) * vv + SimdFloat4::Splat(2.0f) * Dot3(qv, vv) * qv +
         SimdFloat4::Splat(2.0f * w) * Cross3(qv, vv);
}

// c = a + (s b - a) t with s = +1 when dot(a, b) >= 0, else -1; normalised
// as by NormalizeQuaternionFast.
inline SimdFloat4 NlerpQuaternionShortest(SimdFloat4 a, SimdFloat4 b, SimdFloat4 t) {
  const float sign = Dot4(a, b).v[0] >= 0.0f ? 1.0f : -1.0f;
  const SimdFloat4 c = a + (SimdFloat4::Splat(sign) * b - a) * t;
  return NormalizeQuaternionFast(c);
}

struct SimdTransform {
  static constexpr const char* kStoredTypeName = "RigTransform";
  static constexpr uint32_t kMinimumStoredBytes = 48;

  SimdFloat4 translation;
  SimdFloat4 rotation = SimdFloat4(0.0f, 0.0f, 0.0f, 1.0f);
  SimdFloat4 scale = SimdFloat4(1.0f, 1.0f, 1.0f, 1.0f);

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(translation, "translation");
    transfer.Transfer(rotation, "rotation");
    transfer.Transfer(scale, "scale");
  }
};

// The child transform placed under the parent:
// translation = parent.t + rotate(parent.r, parent.s x child.t),
// rotation = normalised parent.r x child.r, scale = parent.s x child.s.
inline SimdTransform ComposeSimdTransforms(const SimdTransform& child, const SimdTransform& parent) {
  SimdTransform out;
  out.translation = parent.translation + RotateVectorBySimdQuaternion(parent.scale * child.translation, parent.rotation);
  out.translation.v[3] = 0.0f;
  out.rotation = NormalizeQuaternionFast(MultiplySimdQuaternion(parent.rotation, child.rotation));
  out.scale = parent.scale * child.scale;
  return out;
}

// a expressed in b's space: translation = rotate(conjugate(b.r), a.t - b.t)
// / b.s; rotation = normalised conjugate(b.r) x a.r; scale = a.s / b.s.
inline SimdTransform RelativeSimdTransform(const SimdTransform& a, const SimdTransform& b) {
  SimdTransform out;
  const SimdFloat4 inverse = ConjugateSimdQuaternion(b.rotation);
  out.translation = RotateVectorBySimdQuaternion(a.translation - b.translation, inverse) / b.scale;
  out.translation.v[3] = 0.0f;
  out.rotation = NormalizeQuaternionFast(MultiplySimdQuaternion(inverse, a.rotation));
  out.scale = a.scale / b.scale;
  return out;
}

}  // namespace orrery
