/*
 * Supplies vector, triangle and convex polygon maths on bare float triples, with polygons packed
 * as three floats per vertex. Functions marked 2D, and the polygon projections, work on x and z
 * and ignore the height in y. Edge loops let j trail i, so edge j runs from vertex j to the next
 * one and the first pass handles the closing edge. PointInConvexPoly2D and IntersectSegmentPoly2D
 * depend on the same winding, while the overlap test accepts either. ComputeEdgeSlab produces the
 * pairs of position and height that EdgeSlabsOverlap compares.
 */
#include "navigation/runtime/NavGeometry.h"

#include <cmath>

#include "core/math/MathUtilities.h"
#include "navigation/NavigationConstants.h"

namespace orrery::nav {

void VecCopy(float* out, const float* a) {
  out[0] = a[0];
  out[1] = a[1];
  out[2] = a[2];
}

// Narrows a in place, so folding in point after point builds the lower corner of a bounding box; a
// must start from a real point or a large value.
void VecMin(float* a, const float* b) {
  for (int i = 0; i < 3; ++i) a[i] = b[i] < a[i] ? b[i] : a[i];
}

void VecMax(float* a, const float* b) {
  for (int i = 0; i < 3; ++i) a[i] = b[i] > a[i] ? b[i] : a[i];
}

// Each component is read before it is written, so out may be the same array as a or d.
void VecMultiplyAdd(float* out, const float* a, const float* d, float s) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] + d[i] * s;
}

float VecDistanceSq(const float* a, const float* b) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  const float dz = b[2] - a[2];
  return dx * dx + dy * dy + dz * dz;
}

float VecDistance(const float* a, const float* b) { return SquareRootFloat(VecDistanceSq(a, b)); }

// The vector must not have zero length, because its length is the divisor. For example, (3, 0, 4)
// has length 5 and becomes (0.6, 0, 0.8).
void VecNormalize(float* v) {
  const float inverse = 1.0f / SquareRootFloat(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) v[i] *= inverse;
}

// Compares squares to avoid a square root; points exactly the threshold apart do not count as
// equal.
bool VecNearlyEqual(const float* a, const float* b) {
  static const float threshold = kNearlyEqualDistance * kNearlyEqualDistance;
  return VecDistanceSq(a, b) < threshold;
}

float Clamp(float v, float lo, float hi) { return lo > v ? lo : (hi < v ? hi : v); }
int Clamp(int v, int lo, int hi) { return lo > v ? lo : (hi < v ? hi : v); }

// Gives twice the signed area on the xz plane, and 0 for points in line. With a at the origin, b
// at x = 1 and c at z = 1 the result is -1; exchanging b and c gives 1.
float TriArea2D(const float* a, const float* b, const float* c) {
  return (b[2] - a[2]) * (c[0] - a[0]) - (c[2] - a[2]) * (b[0] - a[0]);
}

float SegmentParam2D(const float* a, const float* b, const float* p) {
  const float dx = b[0] - a[0];
  const float dz = b[2] - a[2];
  const float d = dx * dx + dz * dz;
  float t = dx * (p[0] - a[0]) + dz * (p[2] - a[2]);
  // When a and b coincide in xz, t is already 0 and the division is skipped. For a segment from x
  // = 0 to x = 4, a point at x = 1 gives 4 / 16 = 0.25, and one at x = 6 gives 1.5, clamped to 1.
  if (d > 0.0f) t /= d;
  return Clamp(t, 0.0f, 1.0f);
}

float DistancePtSegSqr2D(const float* p, const float* a, const float* b, float* outT) {
  const float dx = b[0] - a[0];
  const float dz = b[2] - a[2];
  const float d = dx * dx + dz * dz;
  float t = dx * (p[0] - a[0]) + dz * (p[2] - a[2]);
  if (d > 0.0f) t /= d;
  t = Clamp(t, 0.0f, 1.0f);
  if (outT != nullptr) *outT = t;
  const float ex = a[0] + t * dx - p[0];
  const float ez = a[2] + t * dz - p[2];
  return ex * ex + ez * ez;
}

// Tests the regions around the corners and edges in turn, reusing the dot products, and reaches
// the face only when none of them holds the nearest point. Take a = (0,0,0), b = (4,0,0), c =
// (0,0,4). For p = (1,2,-1), d1 = 4, d3 = -12 and vc = -64, so edge ab wins with v = 4 / 16 and
// the result is (1,0,0).
void NearestPointOnTriangle(float* out, const float* p, const float* a, const float* b, const float* c) {
  float ab[3], ac[3], ap[3];
  for (int i = 0; i < 3; ++i) {
    ab[i] = b[i] - a[i];
    ac[i] = c[i] - a[i];
    ap[i] = p[i] - a[i];
  }
  auto dot = [](const float* u, const float* w) { return u[0] * w[0] + u[1] * w[1] + u[2] * w[2]; };
  const float d1 = dot(ab, ap);
  const float d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return VecCopy(out, a);

  float bp[3];
  for (int i = 0; i < 3; ++i) bp[i] = p[i] - b[i];
  const float d3 = dot(ab, bp);
  const float d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return VecCopy(out, b);

  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    const float v = d1 / (d1 - d3);
    return VecMultiplyAdd(out, a, ab, v);
  }

  float cp[3];
  for (int i = 0; i < 3; ++i) cp[i] = p[i] - c[i];
  const float d5 = dot(ab, cp);
  const float d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return VecCopy(out, c);

  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    const float w = d2 / (d2 - d6);
    return VecMultiplyAdd(out, a, ac, w);
  }

  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    for (int i = 0; i < 3; ++i) out[i] = b[i] + (c[i] - b[i]) * w;
    return;
  }

  // Here the projection falls inside the triangle, and the three areas become weights summing to
  // 1. In the same triangle, p = (1,2,1) gives va = 128 and vb = vc = 64, so v = w = 0.25 and the
  // result is (1,0,1).
  const float denom = 1.0f / (va + vb + vc);
  const float v = vb * denom;
  const float w = vc * denom;
  for (int i = 0; i < 3; ++i) out[i] = a[i] + ab[i] * v + ac[i] * w;
}

// Solves for the weights of c (u) and b (v) in xz, then blends the heights with them; either
// winding works. With a = (0,0,0), b = (4,8,0), c = (0,4,4) and p at x = 1, z = 1, both weights
// are 0.25 and the height is 1 + 2 = 3. On false, outH is not written.
bool TriangleHeightAt(const float* p, const float* a, const float* b, const float* c, float* outH) {
  const float v0x = c[0] - a[0], v0z = c[2] - a[2];
  const float v1x = b[0] - a[0], v1z = b[2] - a[2];
  const float v2x = p[0] - a[0], v2z = p[2] - a[2];
  const float d00 = v0x * v0x + v0z * v0z;
  const float d01 = v0x * v1x + v0z * v1z;
  const float d02 = v0x * v2x + v0z * v2z;
  const float d11 = v1x * v1x + v1z * v1z;
  const float d12 = v1x * v2x + v1z * v2z;
  const float den = d00 * d11 - d01 * d01;
  // A triangle with no horizontal extent has no height to give.
  if (den == 0.0f) return false;
  const float inverse = 1.0f / den;
  const float u = (d11 * d02 - d01 * d12) * inverse;
  const float v = (d00 * d12 - d01 * d02) * inverse;
  if (u >= -kBarycentricTolerance && v >= -kBarycentricTolerance && u + v <= 1.0f + kBarycentricTolerance) {
    if (outH != nullptr) *outH = a[1] + u * (c[1] - a[1]) + v * (b[1] - a[1]);
    return true;
  }
  return false;
}

bool PointInConvexPoly2D(const float* p, const float* verts, int n) {
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const float* vi = &verts[i * 3];
    const float* vj = &verts[j * 3];
    // Points on an edge count as inside. The xz order (0,0), (0,4), (4,4), (4,0) is the winding
    // this expects; the reverse order would reject interior points.
    if ((p[2] - vj[2]) * (vi[0] - vj[0]) > (vi[2] - vj[2]) * (p[0] - vj[0])) return false;
  }
  return true;
}

bool PolygonEdgeDistancesSq(const float* p, const float* verts, int n, float* outDist, float* outT) {
  bool inside = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const float* vi = &verts[i * 3];
    const float* vj = &verts[j * 3];
    // Counts crossings of a ray towards positive x. The mixed strict comparison counts a vertex at
    // the ray's height once, and it also keeps the divisor from being zero.
    if (((vi[2] > p[2]) != (vj[2] > p[2])) &&
        (p[0] < (vj[0] - vi[0]) * (p[2] - vi[2]) / (vj[2] - vi[2]) + vi[0]))
      inside = !inside;
    outDist[j] = DistancePtSegSqr2D(p, vj, vi, &outT[j]);
  }
  return inside;
}

bool IntersectSegmentPoly2D(const float* p0, const float* p1, const float* verts, int n, float* outTmin,
                            float* outTmax, int* outSegMin, int* outSegMax) {
  *outTmin = 0.0f;
  *outTmax = 1.0f;
  *outSegMin = -1;
  *outSegMax = -1;
  const float dirx = p1[0] - p0[0];
  const float dirz = p1[2] - p0[2];
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const float* vi = &verts[i * 3];
    const float* vj = &verts[j * 3];
    const float edgex = vi[0] - vj[0];
    const float edgez = vi[2] - vj[2];
    const float diffx = p0[0] - vj[0];
    const float diffz = p0[2] - vj[2];
    const float num = edgez * diffx - edgex * diffz;
    const float den = dirz * edgex - dirx * edgez;
    if (std::fabs(den) < kParallelSegmentEpsilon) {
      // A segment parallel to the edge never crosses it, so its start alone decides: outside this
      // edge means outside the polygon. A zero-length segment takes this path for each edge and
      // becomes a point test.
      if (num < 0.0f) return false;
      continue;
    }
    const float t = num / den;
    if (den < 0.0f) {
      if (t > *outTmin) {
        *outTmin = t;
        *outSegMin = j;
        if (*outTmin > *outTmax) return false;
      }
    } else if (t < *outTmax) {
      *outTmax = t;
      *outSegMax = j;
      if (*outTmax < *outTmin) return false;
    }
  }
  return true;
}

void ProjectPoly(const float* axis, const float* verts, int n, float* outMin, float* outMax) {
  float lo = axis[0] * verts[0] + axis[2] * verts[2];
  float hi = lo;
  for (int i = 1; i < n; ++i) {
    const float d = axis[0] * verts[i * 3] + axis[2] * verts[i * 3 + 2];
    lo = d < lo ? d : lo;
    hi = d > hi ? d : hi;
  }
  *outMin = lo;
  *outMax = hi;
}

namespace {
// The tolerance shortens the first range, so a positive one makes ranges that merely touch, such
// as [0, 4] and [4, 8], count as disjoint.
bool Disjoint(float amin, float amax, float bmin, float bmax) {
  return amin + kSeparatingAxisTolerance > bmax || amax - kSeparatingAxisTolerance < bmin;
}

bool SeparatedByEdgesOf(const float* poly, int npoly, const float* a, int na, const float* b, int nb) {
  for (int i = 0, j = npoly - 1; i < npoly; j = i++) {
    const float* vi = &poly[i * 3];
    const float* vj = &poly[j * 3];
    // Perpendicular to the edge in xz and not normalized, so projections grow with edge length
    // while the tolerance stays fixed.
    const float axis[3] = {vi[2] - vj[2], 0.0f, -(vi[0] - vj[0])};
    float amin, amax, bmin, bmax;
    ProjectPoly(axis, a, na, &amin, &amax);
    ProjectPoly(axis, b, nb, &bmin, &bmax);
    if (Disjoint(amin, amax, bmin, bmax)) return true;
  }
  return false;
}
}  // namespace

// Two convex polygons are apart exactly when some edge normal of either separates them, so both
// sets of edges must be tried.
bool OverlapPolyPoly2D(const float* a, int na, const float* b, int nb) {
  if (SeparatedByEdgesOf(a, na, a, na, b, nb)) return false;
  if (SeparatedByEdgesOf(b, nb, a, na, b, nb)) return false;
  return true;
}

// Entry 0 is the position along the edge, z for sides 0 and 4 or x for 2 and 6, and entry 1 is the
// height there. Ends are ordered by position only, so outMin may hold the greater height.
void ComputeEdgeSlab(const float* va, const float* vb, float* outMin, float* outMax, int side) {
  if (side == 0 || side == 4) {
    if (va[2] < vb[2]) {
      outMin[0] = va[2], outMin[1] = va[1], outMax[0] = vb[2], outMax[1] = vb[1];
    } else {
      outMin[0] = vb[2], outMin[1] = vb[1], outMax[0] = va[2], outMax[1] = va[1];
    }
  } else if (side == 2 || side == 6) {
    if (va[0] < vb[0]) {
      outMin[0] = va[0], outMin[1] = va[1], outMax[0] = vb[0], outMax[1] = vb[1];
    } else {
      outMin[0] = vb[0], outMin[1] = vb[1], outMax[0] = va[0], outMax[1] = va[1];
    }
  } else {
    outMin[0] = outMin[1] = outMax[0] = outMax[1] = 0.0f;
  }
}

bool EdgeSlabsOverlap(const float* amin, const float* amax, const float* bmin, const float* bmax, float px,
                      float py) {
  // Trims px from both ends of the shared range: slabs 0 to 10 and 6 to 16 with px = 1 leave 7 to
  // 9.
  const float minx = (amin[0] > bmin[0] ? amin[0] : bmin[0]) + px;
  const float maxx = (amax[0] < bmax[0] ? amax[0] : bmax[0]) - px;
  if (minx > maxx) return false;
  // The shared range is not empty, so neither slab is a single point in u.
  const float ad = (amax[1] - amin[1]) / (amax[0] - amin[0]);
  const float ak = amin[1] - ad * amin[0];
  const float bd = (bmax[1] - bmin[1]) / (bmax[0] - bmin[0]);
  const float bk = bmin[1] - bd * bmin[0];
  const float aminy = ad * minx + ak;
  const float amaxy = ad * maxx + ak;
  const float bminy = bd * minx + bk;
  const float bmaxy = bd * maxx + bk;
  const float dmin = bminy - aminy;
  const float dmax = bmaxy - amaxy;
  // Opposite signs mean the two height lines cross within the range. Otherwise a gap of at most 2
  // * py at either end is enough: with py = 0.3, a gap of 0.5 passes because 0.25 <= 0.36.
  if (dmin * dmax < 0.0f) return true;
  const float thr = (py * 2.0f) * (py * 2.0f);
  return dmin * dmin <= thr || dmax * dmax <= thr;
}

}  // namespace orrery::nav
