// A plain per-corner reading of the query's kernels, written from their
// description (corner by corner, no lanes) to check both kernel builds, and
// the per-corner peer of the kernel benchmark. Only the view record's fields
// are shared with the code under test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "visibility/query/QueryView.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery::reference {

// The processor's truncating conversion: NaN and values that do not fit
// give the most negative integer.
inline int32_t Truncate(float f) {
  // The test has to come before the cast, since converting NaN or an out-of-range float to int is
  // undefined in C++. The bounds are lopsided because -2^31 fits in an int32_t and 2^31 does not.
  if (std::isnan(f) || f >= 2147483648.0f || f < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(f);
}

struct Clip {
  float x, y, z, w;
};

// Row r of the view's matrix at a point, added in the kernels' stated order.
inline float Row(const CullView& v, int r, float x, float y, float z) {
  // Rows are four floats apart, with the constant term last. Float addition is not associative, so
  // regrouping the sum can change its low bits.
  const float* m = v.worldToClip + 4 * r;
  return ((m[3] + m[0] * x) + m[1] * y) + m[2] * z;
}
inline Clip Transform(const CullView& v, float x, float y, float z) {
  return {Row(v, 0, x, y, z), Row(v, 1, x, y, z), Row(v, 2, x, y, z), Row(v, 3, x, y, z)};
}
inline void BoxCorners(const float* a, const float* b, Clip out[8], const CullView& v) {
  // Bits 0, 1 and 2 of i choose b over a on x, y and z, so corner 5 is (b[0], a[1], b[2]).
  for (int i = 0; i < 8; ++i)
    out[i] = Transform(v, (i & 1) ? b[0] : a[0], (i & 2) ? b[1] : a[1], (i & 4) ? b[2] : a[2]);
}
inline float Sum4(float a, float b, float c, float d) { return (a + b) + (c + d); }

// One corner's candidates on one axis (c = X or Y).
inline void Candidates(float c, float w, int32_t edge, int32_t end, int32_t* lo, int32_t* hi) {
  // A corner past one side lands on that side: 0 and 0, or edge and edge. If both comparisons
  // fail, as with NaN or c = 0 and w = -1, the candidates are 0 and edge, which widens the
  // rectangle to the full range.
  const bool ge = c >= -w;
  const bool le = c <= w;
  int32_t p = Truncate((c / w) * kScreenScale + kScreenScale);
  if (p > kScreenMax) p = kScreenMax;
  *lo = ge ? (le ? p : edge) : 0;
  *hi = le ? (ge ? p + end : 0) : edge;
}

// Candidates caps only from above, so 0 / 0 can leave the most negative integer here; the closing
// max with 0 removes it.
inline void Rect(const Clip* corners, int n, int32_t edge, int32_t end, ScreenRect* rect) {
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  for (int i = 0; i < n; ++i) {
    int32_t lo, hi;
    Candidates(corners[i].x, corners[i].w, edge, end, &lo, &hi);
    x0 = std::min(x0, lo);
    x1 = std::max(x1, hi);
    Candidates(corners[i].y, corners[i].w, edge, end, &lo, &hi);
    y0 = std::min(y0, lo);
    y1 = std::max(y1, hi);
  }
  *rect = {std::max(x0, 0), std::max(y0, 0), std::max(x1, 0), std::max(y1, 0)};
}

// Answers 0, leaving rect unwritten, when no corner is inside one of the six frustum planes or the
// box is wholly behind a further plane.
inline int ProjectBoxRect(const CullView& v, const float* a, const float* b, ScreenRect* rect) {
  Clip c[8];
  BoxCorners(a, b, c, v);
  bool in[6] = {};
  for (const Clip& k : c) {
    in[0] |= k.x >= -k.w;
    in[1] |= k.x <= k.w;
    in[2] |= k.y >= -k.w;
    in[3] |= k.y <= k.w;
    in[4] |= k.z >= 0.0f;
    in[5] |= k.z <= k.w;
  }
  for (bool i : in)
    if (!i) return 0;
  for (int32_t i = kFrustumPlanes; i < std::min(v.planeCount, kMaxViewPlanes); ++i) {
    const float* p = v.clipPlanes[i];
    float t[4];
    // Takes the end of each axis that gives the larger product: p = -2 with a = 1, b = 3 uses a,
    // for -2 rather than -6. The fourth term reads a[3] and b[3], so both pointers must reach four
    // floats.
    for (int k = 0; k < 4; ++k) t[k] = p[k] * (p[k] > 0.0f ? b[k] : a[k]);
    if (Sum4(t[0], t[1], t[2], t[3]) < 0.0f) return 0;
  }
  Rect(c, 8, kScreenMax, 0, rect);
  return 1;
}

inline int ProjectPortalRect(const CullView& v, ScreenRect* rect, float* key, const uint32_t* portal,
                             const float origin[3], const float step[3]) {
  const uint32_t axis = portal[0] >> 30;
  // Two bits can also hold 3, which would index past the three coordinates.
  if (axis > 2) return 0;
  const uint32_t next = (axis + 1) % 3, after = (axis + 2) % 3;
  // The corners run around the rectangle: high-high, low-high, low-low, high-low. The order
  // decides which w values Sum4 pairs below.
  const uint32_t nextQ[4] = {portal[2] >> 16, portal[2] & 0xFFFF, portal[2] & 0xFFFF, portal[2] >> 16};
  const uint32_t afterQ[4] = {portal[3] >> 16, portal[3] >> 16, portal[3] & 0xFFFF, portal[3] & 0xFFFF};
  Clip c[4];
  for (int i = 0; i < 4; ++i) {
    float p[3];
    p[axis] = origin[axis] + static_cast<float>(portal[1] & 0xFFFF) * step[axis];
    p[next] = origin[next] + static_cast<float>(nextQ[i]) * step[next];
    p[after] = origin[after] + static_cast<float>(afterQ[i]) * step[after];
    c[i] = Transform(v, p[0], p[1], p[2]);
  }
  bool in[6] = {};
  for (const Clip& k : c) {
    in[0] |= k.x >= -k.w;
    in[1] |= k.x <= k.w;
    in[2] |= k.y >= -k.w;
    in[3] |= k.y <= k.w;
    // Unlike the box test this asks for w, not z, so a portal with every z below 0 can still pass.
    in[4] |= k.w >= 0.0f;
    in[5] |= k.z <= k.w;
  }
  for (bool i : in)
    if (!i) return 0;
  // The key grows with the corners' w; a negative or NaN sum becomes 0.
  const float sum = Sum4(c[0].w, c[1].w, c[2].w, c[3].w);
  *key = sum > 0.0f ? sum : 0.0f;
  Rect(c, 4, kScreenMax, 0, rect);
  return 1;
}

inline int ProjectBoxRectForDepthTest(const CullView& v, const float* a, const float* b, ScreenRect* rect) {
  Clip c[8];
  BoxCorners(a, b, c, v);
  bool behind = false;
  for (const Clip& k : c) behind |= k.w < 0.0f;
  // One corner with negative w is enough to skip the plain divide and take the clipped candidates,
  // answering 2 instead of 1.
  if (behind) {
    Rect(c, 8, kScreenEdge, 1, rect);
    return 2;
  }
  const float edge = static_cast<float>(kScreenEdge);
  // The offsets are added and clamped as floats, and truncation comes last. NaN widens the
  // rectangle: 0 for the low side, edge for the high.
  float lx = edge, ly = edge, hx = 0.0f, hy = 0.0f;
  for (const Clip& k : c) {
    const float ux = (k.x / k.w) * kScreenScale + kScreenScale;
    const float uy = (k.y / k.w) * kScreenScale + kScreenScale;
    auto low = [&](float u) { return std::isnan(u) ? 0.0f : std::clamp(u + kDepthRectMinOffset, 0.0f, edge); };
    auto high = [&](float u) { return std::isnan(u) ? edge : std::clamp(u + kDepthRectMaxOffset, 0.0f, edge); };
    lx = std::min(lx, low(ux));
    ly = std::min(ly, low(uy));
    hx = std::max(hx, high(ux));
    hy = std::max(hy, high(uy));
  }
  *rect = {static_cast<int32_t>(lx), static_cast<int32_t>(ly), static_cast<int32_t>(hx), static_cast<int32_t>(hy)};
  return 1;
}

inline float BoxNearestClipDepth(const CullView& v, const float* a, const float* b) {
  Clip c[8];
  BoxCorners(a, b, c, v);
  float m = std::numeric_limits<float>::infinity();
  // Negative and NaN depths count as 0, the nearest possible answer.
  for (const Clip& k : c) m = std::min(m, k.z > 0.0f ? k.z : 0.0f);
  return m;
}

inline float BoxFarthestClipDepth(const CullView& v, const float* a, const float* b) {
  Clip c[8];
  BoxCorners(a, b, c, v);
  float m = -std::numeric_limits<float>::infinity();
  // NaN counts as infinitely far here, the opposite of the nearest depth, because std::max could
  // otherwise drop it.
  for (const Clip& k : c) m = std::max(m, std::isnan(k.z) ? std::numeric_limits<float>::infinity() : k.z);
  return m > 0.0f ? m : 0.0f;
}

inline bool BoxInsideClipPlanes(const CullView& v, const float* a, const float* b) {
  for (int32_t i = 0; i < std::clamp(v.planeCount, 0, kMaxViewPlanes); ++i) {
    const float* p = v.clipPlanes[i];
    float t[4];
    // The blend a + (b - a) can round differently from b itself, so this is not interchangeable
    // with the selection in ProjectBoxRect.
    for (int k = 0; k < 4; ++k) t[k] = (a[k] + (b[k] - a[k]) * (p[k] > 0.0f ? 1.0f : 0.0f)) * p[k];
    // A sum of exactly 0 or NaN fails here, while ProjectBoxRect refuses only sums below 0. With
    // no planes the answer is true.
    if (!(Sum4(t[0], t[1], t[2], t[3]) > 0.0f)) return false;
  }
  return true;
}

}  // namespace orrery::visquery::reference
