/*
 * Tests boxes and spheres against planes, rays and one another, and clips polygons to fit shadow
 * volumes. A point is behind a plane when its signed distance is below zero, so volumes that touch
 * a plane pass the plane tests. The batch cull gives the indices the single-box test would, taking
 * eight, four or one box at a time. Shadow fitting starts from eight frustum corners, where
 * corners i and i + 4 end the same edge; its slicing and face table depend on that order.
 */
#include "render/CullingGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orrery {

namespace {

// Half the box's width along the plane normal: each axis adds its extent times the normal's share,
// sign dropped. Normal (0.6, 0.8, 0) and extent (1, 2, 3) give 0.6 + 1.6 = 2.2.
float PlaneBoxReach(const Plane& plane, const Vector3& extent) {
  return std::fabs(plane.nx) * extent.x + std::fabs(plane.ny) * extent.y + std::fabs(plane.nz) * extent.z;
}

// Centre distance plus reach is the distance of the corner farthest along the normal; if even that
// is negative, the whole box is behind.
bool BoxBehindPlane(const CenterExtentBox& box, const Plane& plane) {
  return plane.Distance(box.center) + PlaneBoxReach(plane, box.extent) < 0.0f;
}

// The absolute 3x3 part of a column-major matrix applied to an extent.
Vector3 AbsRotateExtent(const float m[16], const Vector3& e) {
  // Elements 0, 4 and 8 form the first row. Dropping the signs makes the result enclose the
  // rotated box: a 45 degree turn about z makes extent (1, 1, 0) about (1.41, 1.41, 0).
  return Vector3(std::fabs(m[0]) * e.x + std::fabs(m[4]) * e.y + std::fabs(m[8]) * e.z,
                 std::fabs(m[1]) * e.x + std::fabs(m[5]) * e.y + std::fabs(m[9]) * e.z,
                 std::fabs(m[2]) * e.x + std::fabs(m[6]) * e.y + std::fabs(m[10]) * e.z);
}

double Det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

}  // namespace

// --- Boxes ---

void ClosestPointOnCenterExtentBox(const Vector3& point, const CenterExtentBox& box, Vector3& outPoint,
                                   float& outSqrDistance) {
  const Vector3 local = point - box.center;
  float sqr = 0.0f;
  Vector3 clamped = local;
  for (int axis = 0; axis < 3; ++axis) {
    const float e = box.extent[axis];
    if (local[axis] < -e) {
      const float delta = local[axis] + e;
      sqr += delta * delta;
      clamped[axis] = -e;
    } else if (local[axis] > e) {
      const float delta = local[axis] - e;
      sqr += delta * delta;
      clamped[axis] = e;
    }
  }
  // An inside point is returned as it came, not rebuilt from the centre, so rounding cannot shift
  // it.
  if (sqr > 0.0f) {
    outPoint = clamped + box.center;
    outSqrDistance = sqr;
  } else {
    outPoint = point;
    outSqrDistance = 0.0f;
  }
}

float SqrDistancePointCenterExtentBox(const Vector3& point, const CenterExtentBox& box) {
  float sqr = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    const float beyond = std::fabs(point[axis] - box.center[axis]) - box.extent[axis];
    if (beyond > 0.0f) sqr += beyond * beyond;
  }
  return sqr;
}

bool CenterExtentBoxContains(const CenterExtentBox& box, const Vector3& point) {
  for (int axis = 0; axis < 3; ++axis) {
    if (point[axis] < box.center[axis] - box.extent[axis]) return false;
    if (point[axis] > box.center[axis] + box.extent[axis]) return false;
  }
  return true;
}

// Bit 0 of the index picks the upper x, bit 1 the upper y, bit 2 the upper z: corner 5 is upper x,
// lower y, upper z. Corners 2 and 3, and 6 and 7, are swapped against MinMaxBoxCorners.
void CenterExtentBoxCorners(const CenterExtentBox& box, Vector3 out[8]) {
  for (int k = 0; k < 8; ++k) {
    out[k] = Vector3((k & 1) != 0 ? box.center.x + box.extent.x : box.center.x - box.extent.x,
                     (k & 2) != 0 ? box.center.y + box.extent.y : box.center.y - box.extent.y,
                     (k & 4) != 0 ? box.center.z + box.extent.z : box.center.z - box.extent.z);
  }
}

void MinMaxBoxCorners(const MinMaxBox& box, Vector3 out[8]) {
  const Vector3& a = box.min;
  const Vector3& b = box.max;
  out[0] = Vector3(a.x, a.y, a.z);
  out[1] = Vector3(b.x, a.y, a.z);
  out[2] = Vector3(b.x, b.y, a.z);
  out[3] = Vector3(a.x, b.y, a.z);
  out[4] = Vector3(a.x, a.y, b.z);
  out[5] = Vector3(b.x, a.y, b.z);
  out[6] = Vector3(b.x, b.y, b.z);
  out[7] = Vector3(a.x, b.y, b.z);
}

void MinMaxFromCenterExtent(MinMaxBox& out, const CenterExtentBox& box) {
  out.min = box.center - box.extent;
  out.max = box.center + box.extent;
}

// A new point moves the centre as well as the extent, hence the detour through minimum and
// maximum: x from -1 to 1 grown to 3 becomes centre 1, extent 2.
void CenterExtentBoxEncapsulatePoint(CenterExtentBox& box, const Vector3& point) {
  MinMaxBox minMax;
  MinMaxFromCenterExtent(minMax, box);
  minMax.Encapsulate(point);
  box = CenterExtentBoxFromMinMax(minMax);
}

// An invalid box adds nothing, and two invalid ones give the empty box. The result is built apart
// and stored last, so `out` may be `a` or `b`.
void MinMaxBoxUnion(MinMaxBox& out, const MinMaxBox& a, const MinMaxBox& b) {
  MinMaxBox result;
  result.InitEmpty();
  if (a.IsValid()) result = a;
  if (b.IsValid()) {
    result.Encapsulate(b.max);
    result.Encapsulate(b.min);
  }
  out = result;
}

void TransformCenterExtentBox(const CenterExtentBox& box, const Matrix4x4& m, CenterExtentBox& out) {
  const Vector3 center = m.MultiplyPoint3(box.center);
  const Vector3 extent = AbsRotateExtent(m.m, box.extent);
  out = CenterExtentBox(center, extent);
}

void TransformCenterExtentBoxByPose(const CenterExtentBox& box, const Vector3& position, const Quaternion& rotation,
                                    CenterExtentBox& out) {
  const Matrix4x4 r = QuaternionToMatrix4x4(rotation);
  const Vector3 center = r.MultiplyVector3(box.center) + position;
  out = CenterExtentBox(center, AbsRotateExtent(r.m, box.extent));
}

void InverseTransformCenterExtentBox(const CenterExtentBox& box, const Vector3& position, const Quaternion& rotation,
                                     CenterExtentBox& out) {
  // The position comes off before the turn back, the reverse of the order in
  // TransformCenterExtentBoxByPose. The conjugate undoes a rotation only when the quaternion has
  // unit length.
  const Matrix4x4 r = QuaternionToMatrix4x4(Conjugate(rotation));
  const Vector3 center = r.MultiplyVector3(box.center - position);
  out = CenterExtentBox(center, AbsRotateExtent(r.m, box.extent));
}

void TransformCenterExtentBoxByCorners(const CenterExtentBox& box, const Matrix4x4& m, CenterExtentBox& out) {
  Vector3 corners[8];
  CenterExtentBoxCorners(box, corners);
  MinMaxBox bounds(Vector3(kLargestFloat, kLargestFloat, kLargestFloat),
                   Vector3(-kLargestFloat, -kLargestFloat, -kLargestFloat));
  for (const Vector3& corner : corners) {
    Vector3 q;
    TransformPointProjective(m, corner, q);
    bounds.Encapsulate(q);
  }
  out = CenterExtentBoxFromMinMax(bounds);
}

// --- Against planes ---

bool CenterExtentBoxIntersectsPlanes(const CenterExtentBox& box, const Plane* planes, int32_t count) {
  // Leaves at the first plane with the box wholly behind it. True is no proof of overlap: a box
  // outside near an edge where two planes meet can be behind neither. With no planes the answer is
  // true.
  for (int32_t i = 0; i < count; ++i) {
    if (BoxBehindPlane(box, planes[i])) return false;
  }
  return true;
}

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ORRERY_EIGHT_BOX_CULL 1
// The four-box step below on eight boxes at a time, in the 256-bit vectors
// of processors that have them (asked once, at the first cull). Every lane
// forms the same products and sums in the same order as the single-box
// test (no fused multiply-adds: the target adds none), so every answer is
// its own. Returns how many boxes (a multiple of eight) it took, their
// passing indices written to `out` and counted in `count`.
__attribute__((target("avx2"))) int32_t BoxesIntersectingPlanesByEights(const CenterExtentBox* boxes, int32_t boxCount,
                                                                         int32_t first, const Plane* planes,
                                                                         const float (*absolute)[3], int32_t planeCount,
                                                                         int32_t* out, int32_t& count) {
  using Quad = float __attribute__((vector_size(16)));
  using QuadMask = int32_t __attribute__((vector_size(16)));
  using Lanes = float __attribute__((vector_size(32)));
  using LaneMask = int32_t __attribute__((vector_size(32)));
#if defined(__clang__)
#define ORRERY_SHUFFLE_QUADS(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define ORRERY_SHUFFLE_QUADS(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, QuadMask{i0, i1, i2, i3})
#endif
  struct PlaneLanes {
    Lanes nx, ny, nz, d, ax, ay, az;
  };
  constexpr int32_t kMaxPlanes = 32;
  PlaneLanes spread[kMaxPlanes];
  for (int32_t p = 0; p < planeCount; ++p) {
    const Plane& plane = planes[p];
    spread[p] = PlaneLanes{Lanes{} + plane.nx,      Lanes{} + plane.ny,      Lanes{} + plane.nz,
                           Lanes{} + plane.d,       Lanes{} + absolute[p][0], Lanes{} + absolute[p][1],
                           Lanes{} + absolute[p][2]};
  }
  // One coordinate of four boxes (24 floats in a row) per quad, as the
  // four-box step regroups them.
  struct Coordinates {
    Quad cx, cy, cz, ex, ey, ez;
  };
  const auto regroup = [](const unsigned char* row) {
    const auto load = [row](int32_t k) {
      Quad quad;
      std::memcpy(&quad, row + k * sizeof(Quad), sizeof(Quad));
      return quad;
    };
    const Quad v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3), v4 = load(4), v5 = load(5);
    // The first round pairs coordinates: xy01 is cx0 cy0 cx1 cy1, ze01 is cz0 ex0 cz1 ex1 and yz01
    // is ey0 ez0 ey1 ez1. The second takes even or odd places, so xy01 with xy23 gives cx0 cx1 cx2
    // cx3.
    const Quad xy01 = ORRERY_SHUFFLE_QUADS(v0, v1, 0, 1, 6, 7);
    const Quad xy23 = ORRERY_SHUFFLE_QUADS(v3, v4, 0, 1, 6, 7);
    const Quad ze01 = ORRERY_SHUFFLE_QUADS(v0, v2, 2, 3, 4, 5);
    const Quad ze23 = ORRERY_SHUFFLE_QUADS(v3, v5, 2, 3, 4, 5);
    const Quad yz01 = ORRERY_SHUFFLE_QUADS(v1, v2, 0, 1, 6, 7);
    const Quad yz23 = ORRERY_SHUFFLE_QUADS(v4, v5, 0, 1, 6, 7);
    return Coordinates{ORRERY_SHUFFLE_QUADS(xy01, xy23, 0, 2, 4, 6), ORRERY_SHUFFLE_QUADS(xy01, xy23, 1, 3, 5, 7),
                       ORRERY_SHUFFLE_QUADS(ze01, ze23, 0, 2, 4, 6), ORRERY_SHUFFLE_QUADS(ze01, ze23, 1, 3, 5, 7),
                       ORRERY_SHUFFLE_QUADS(yz01, yz23, 0, 2, 4, 6), ORRERY_SHUFFLE_QUADS(yz01, yz23, 1, 3, 5, 7)};
  };
#undef ORRERY_SHUFFLE_QUADS
  // Two quads side by side (written out here: a helper function would not
  // have the target of this one).
#define ORRERY_JOIN_QUADS(low, high) __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7)
  int32_t i = 0;
  for (; i + 8 <= boxCount; i += 8) {
    const auto* row = reinterpret_cast<const unsigned char*>(boxes + i);
    const Coordinates low = regroup(row);
    const Coordinates high = regroup(row + 4 * sizeof(CenterExtentBox));
    const Lanes cx = ORRERY_JOIN_QUADS(low.cx, high.cx), cy = ORRERY_JOIN_QUADS(low.cy, high.cy);
    const Lanes cz = ORRERY_JOIN_QUADS(low.cz, high.cz), ex = ORRERY_JOIN_QUADS(low.ex, high.ex);
    const Lanes ey = ORRERY_JOIN_QUADS(low.ey, high.ey), ez = ORRERY_JOIN_QUADS(low.ez, high.ez);
    // A true comparison sets every bit of its lane (-1), so OR-ing over the planes leaves a lane
    // zero only for a box behind none of them.
    LaneMask behind = {};
    for (int32_t p = 0; p < planeCount; ++p) {
      const PlaneLanes& plane = spread[p];
      const Lanes distance = plane.nx * cx + plane.ny * cy + plane.nz * cz + plane.d;
      const Lanes reach = plane.ax * ex + plane.ay * ey + plane.az * ez;
      behind |= (distance + reach < 0.0f);
    }
    const int32_t index = first + i;
    uint64_t quarters[4];
    std::memcpy(quarters, &behind, sizeof(quarters));
    if ((quarters[0] | quarters[1] | quarters[2] | quarters[3]) == 0) {
      // The eight indices fit: `count` never exceeds i, so the write ends at or before i + 8,
      // which is within boxCount.
      const LaneMask indices = LaneMask{0, 1, 2, 3, 4, 5, 6, 7} + index;
      std::memcpy(out + count, &indices, sizeof(indices));
      count += 8;
      continue;
    }
    // Writes each index but steps on only for a passing box, so the next write replaces a rejected
    // one. If lanes 0 and 2 pass and 1 fails, index + 2 overwrites index + 1.
    for (int32_t lane = 0; lane < 8; ++lane) {
      out[count] = index + lane;
      count += behind[lane] == 0 ? 1 : 0;
    }
  }
#undef ORRERY_JOIN_QUADS
  return i;
}

bool HasEightBoxCull() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

}  // namespace

// Writes the indices of passing boxes to `out` in ascending order, each as `first` plus its place
// in `boxes`, and returns how many. Rejected indices may be written too before being replaced, so
// `out` needs room for boxCount entries whatever the outcome.
int32_t CenterExtentBoxesIntersectingPlanes(const CenterExtentBox* boxes, int32_t boxCount, int32_t first,
                                            const Plane* planes, int32_t planeCount, int32_t* out) {
  // The planes' absolute normals once, not once per box and plane; the
  // sums are formed in BoxBehindPlane's order, so every result is its own.
  constexpr int32_t kMaxPlanes = 32;
  // The stack arrays below hold 32 planes; a longer list is culled box by box with the same
  // result.
  if (planeCount > kMaxPlanes) {
    int32_t count = 0;
    for (int32_t i = 0; i < boxCount; ++i) {
      if (CenterExtentBoxIntersectsPlanes(boxes[i], planes, planeCount)) out[count++] = first + i;
    }
    return count;
  }
  float absolute[kMaxPlanes][3];
  for (int32_t p = 0; p < planeCount; ++p) {
    absolute[p][0] = std::fabs(planes[p].nx);
    absolute[p][1] = std::fabs(planes[p].ny);
    absolute[p][2] = std::fabs(planes[p].nz);
  }
  int32_t count = 0;
  // Four boxes at a time in the lanes of a vector: each lane forms the
  // same sums in the same order as the single-box loop below, and a box is
  // behind a plane exactly when its sum is below zero (NaN is not). The
  // planes are spread over the lanes once, and four boxes (24 floats in a
  // row) are loaded as six vectors and regrouped by shuffles into one
  // vector per coordinate.
  using Lanes = float __attribute__((vector_size(16)));
  using LaneMask = int32_t __attribute__((vector_size(16)));
  static_assert(sizeof(CenterExtentBox) == 6 * sizeof(float), "a box is six floats in a row");
  // GCC and clang spell the two-vector shuffle differently.
#if defined(__clang__)
#define ORRERY_SHUFFLE_LANES(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define ORRERY_SHUFFLE_LANES(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, LaneMask{i0, i1, i2, i3})
#endif
  struct PlaneLanes {
    Lanes nx, ny, nz, d, ax, ay, az;
  };
  PlaneLanes spread[kMaxPlanes];
  for (int32_t p = 0; p < planeCount; ++p) {
    const Plane& plane = planes[p];
    spread[p] = PlaneLanes{Lanes{} + plane.nx,      Lanes{} + plane.ny,      Lanes{} + plane.nz,
                           Lanes{} + plane.d,       Lanes{} + absolute[p][0], Lanes{} + absolute[p][1],
                           Lanes{} + absolute[p][2]};
  }
  // One index runs through three loops, each taking what the last left: with the eight-box step,
  // 23 boxes go as 16, then 4, then 3.
  int32_t i = 0;
#if defined(ORRERY_EIGHT_BOX_CULL)
  if (boxCount >= 8 && HasEightBoxCull()) {
    i = BoxesIntersectingPlanesByEights(boxes, boxCount, first, planes, absolute, planeCount, out, count);
  }
#endif
  for (; i + 4 <= boxCount; i += 4) {
    const auto* row = reinterpret_cast<const unsigned char*>(boxes + i);
    const auto load = [row](int32_t k) {
      Lanes lanes;
      std::memcpy(&lanes, row + k * sizeof(Lanes), sizeof(Lanes));
      return lanes;
    };
    const Lanes v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3), v4 = load(4), v5 = load(5);
    // v0 = cx0 cy0 cz0 ex0, v1 = ey0 ez0 cx1 cy1, v2 = cz1 ex1 ey1 ez1, and
    // v3..v5 the same for boxes 2 and 3.
    const Lanes xy01 = ORRERY_SHUFFLE_LANES(v0, v1, 0, 1, 6, 7);
    const Lanes xy23 = ORRERY_SHUFFLE_LANES(v3, v4, 0, 1, 6, 7);
    const Lanes ze01 = ORRERY_SHUFFLE_LANES(v0, v2, 2, 3, 4, 5);
    const Lanes ze23 = ORRERY_SHUFFLE_LANES(v3, v5, 2, 3, 4, 5);
    const Lanes yz01 = ORRERY_SHUFFLE_LANES(v1, v2, 0, 1, 6, 7);
    const Lanes yz23 = ORRERY_SHUFFLE_LANES(v4, v5, 0, 1, 6, 7);
    const Lanes cx = ORRERY_SHUFFLE_LANES(xy01, xy23, 0, 2, 4, 6);
    const Lanes cy = ORRERY_SHUFFLE_LANES(xy01, xy23, 1, 3, 5, 7);
    const Lanes cz = ORRERY_SHUFFLE_LANES(ze01, ze23, 0, 2, 4, 6);
    const Lanes ex = ORRERY_SHUFFLE_LANES(ze01, ze23, 1, 3, 5, 7);
    const Lanes ey = ORRERY_SHUFFLE_LANES(yz01, yz23, 0, 2, 4, 6);
    const Lanes ez = ORRERY_SHUFFLE_LANES(yz01, yz23, 1, 3, 5, 7);
#undef ORRERY_SHUFFLE_LANES
    LaneMask behind = {0, 0, 0, 0};
    for (int32_t p = 0; p < planeCount; ++p) {
      const PlaneLanes& plane = spread[p];
      const Lanes distance = plane.nx * cx + plane.ny * cy + plane.nz * cz + plane.d;
      const Lanes reach = plane.ax * ex + plane.ay * ey + plane.az * ez;
      behind |= (distance + reach < 0.0f);
    }
    // Every lane's index is written; only those of boxes not behind a
    // plane are counted (all four at once when no lane is behind).
    const int32_t index = first + i;
    uint64_t halves[2];
    std::memcpy(halves, &behind, sizeof(halves));
    if ((halves[0] | halves[1]) == 0) {
      const LaneMask indices = LaneMask{0, 1, 2, 3} + index;
      std::memcpy(out + count, &indices, sizeof(indices));
      count += 4;
      continue;
    }
    out[count] = index;
    count += behind[0] == 0 ? 1 : 0;
    out[count] = index + 1;
    count += behind[1] == 0 ? 1 : 0;
    out[count] = index + 2;
    count += behind[2] == 0 ? 1 : 0;
    out[count] = index + 3;
    count += behind[3] == 0 ? 1 : 0;
  }
  for (; i < boxCount; ++i) {
    const CenterExtentBox& box = boxes[i];
    bool inside = true;
    for (int32_t p = 0; p < planeCount; ++p) {
      const Plane& plane = planes[p];
      const float distance = plane.nx * box.center.x + plane.ny * box.center.y + plane.nz * box.center.z + plane.d;
      const float reach = absolute[p][0] * box.extent.x + absolute[p][1] * box.extent.y + absolute[p][2] * box.extent.z;
      if (distance + reach < 0.0f) {
        inside = false;
        break;
      }
    }
    if (inside) out[count++] = first + i;
  }
  return count;
}

bool CenterExtentBoxInFrustum(const CenterExtentBox& box, const Plane planes[kFrustumPlaneCount]) {
  return CenterExtentBoxIntersectsPlanes(box, planes, kFrustumPlaneCount);
}

// Bit i selects plane i: mask 5 tests planes 0 and 2. The loop ends once no set bits remain, so
// planes beyond the highest set bit are not read, and mask 0 passes every box.
bool CenterExtentBoxIntersectsPlaneMask(const CenterExtentBox& box, const Plane* planes, uint32_t mask) {
  for (int32_t i = 0; mask != 0; ++i, mask >>= 1) {
    if ((mask & 1u) != 0 && BoxBehindPlane(box, planes[i])) return false;
  }
  return true;
}

bool CenterExtentBoxIntersectsPlaneList(const Plane* planes, int32_t count, const CenterExtentBox& box) {
  return CenterExtentBoxIntersectsPlanes(box, planes, count);
}

// The radius is a true length while the distance scales with the normal, so the planes need unit
// normals here. A sphere just touching from behind still passes.
bool SphereIntersectsPlanes(const Vector3& center, float radius, const Plane* planes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (planes[i].Distance(center) + radius < 0.0f) return false;
  }
  return true;
}

bool SphereInFrustum(const Vector3& center, float radius, const Plane planes[kFrustumPlaneCount]) {
  return SphereIntersectsPlanes(center, radius, planes, kFrustumPlaneCount);
}

// --- Between volumes ---

bool CenterExtentBoxesOverlapStrict(const CenterExtentBox& a, const CenterExtentBox& b) {
  // Touching is not enough: centres 2 apart with extents of 1 each fail here and pass in
  // CenterExtentBoxesOverlap. The negated comparison makes a NaN count as apart.
  for (int axis = 0; axis < 3; ++axis) {
    if (!(std::fabs(a.center[axis] - b.center[axis]) < a.extent[axis] + b.extent[axis])) return false;
  }
  return true;
}

bool CenterExtentBoxesOverlap(const CenterExtentBox& a, const CenterExtentBox& b) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(std::fabs(a.center[axis] - b.center[axis]) <= a.extent[axis] + b.extent[axis])) return false;
  }
  return true;
}

bool SphereIntersectsCenterExtentBox(const CenterExtentBox& box, const Sphere& sphere) {
  return SqrDistancePointCenterExtentBox(sphere.center, box) < sphere.radius * sphere.radius;
}

// --- Rays, segments, triangles ---

bool RayIntersectsCenterExtentBox(const Ray& ray, const CenterExtentBox& box, float& tNear, float& tFar) {
  // Narrows a range of ray parameters by the slab of each axis. From x = -5 along +1, a box at 0
  // with extent 1 gives 4 to 6. The parameters count lengths of the direction vector, so they are
  // distances only for a unit direction.
  float nearT = -kLargestFloat;
  float farT = kLargestFloat;
  for (int axis = 0; axis < 3; ++axis) {
    const float offset = box.center[axis] - ray.origin[axis];
    float t1 = (offset - box.extent[axis]) / ray.direction[axis];
    float t2 = (offset + box.extent[axis]) / ray.direction[axis];
    if (t1 > t2) std::swap(t1, t2);
    // A zero direction gives infinities (or NaN on a face): NaN leaves the
    // range alone, which keeps the ray when the origin lies within the slab.
    if (t1 > nearT) nearT = t1;
    if (t2 < farT) farT = t2;
  }
  // A negative far end puts the box wholly behind the origin. A negative near end is kept, and
  // means the origin is inside or on the box. The outputs change only on a hit.
  if (nearT > farT || farT < 0.0f) return false;
  tNear = nearT;
  tFar = farT;
  return true;
}

float RayDistanceToCenterExtentBox(const Ray& ray, const CenterExtentBox& box) {
  float tNear = kLargestFloat;
  float tFar = kLargestFloat;
  if (!RayIntersectsCenterExtentBox(ray, box, tNear, tFar)) return kLargestFloat;
  return tNear;
}

// Keeps the part of tNear to tFar where denominator * t <= numerator. A negative denominator makes
// this a lower bound that can raise tNear, a positive one an upper bound that can lower tFar. Near
// zero, t has no influence and the numerator's sign decides.
bool ClipLineAgainstSlab(float* tFar, float* tNear, float denominator, float numerator) {
  if (denominator < -kSlabParallelEpsilon) {
    const float t = numerator / denominator;
    if (t > *tFar) return false;
    if (t > *tNear) *tNear = t;
    return true;
  }
  if (denominator > kSlabParallelEpsilon) {
    const float t = numerator / denominator;
    if (t < *tNear) return false;
    if (t < *tFar) *tFar = t;
    return true;
  }
  return numerator >= 0.0f;
}

bool ExitPointOfRayInMinMaxBox(const Vector3& direction, const Vector3& origin, Vector3& outPoint,
                               const MinMaxBox& box) {
  // Starting from 0 drops whatever lies behind the origin. Each axis clips twice: from 2 along +1
  // in a box from 0 to 5, the lower face gives t = -2 and changes nothing, the upper gives 3.
  float tNear = 0.0f;
  float tFar = kRayExitFarLimit;
  for (int axis = 2; axis >= 0; --axis) {
    if (!ClipLineAgainstSlab(&tFar, &tNear, -direction[axis], origin[axis] - box.min[axis])) return false;
    if (!ClipLineAgainstSlab(&tFar, &tNear, direction[axis], box.max[axis] - origin[axis])) return false;
  }
  const float t = tFar < 0.0f ? tNear : tFar;
  outPoint = origin + direction * t;
  return true;
}

// The distance changes linearly along the segment, so t is the share of the way at which it
// reaches zero: 3 at `a` and -1 at `b` give t = 3 / 4. `outPoint` is written only on success.
bool IntersectSegmentPlane(const Vector3& a, const Vector3& b, const Plane& plane, Vector3& outPoint) {
  const Vector3 ab = b - a;
  const float denominator = Dot(plane.Normal(), ab);
  if (std::fabs(denominator) < kSegmentParallelEpsilon) return false;
  const float t = -plane.Distance(a) / denominator;
  if (!(t >= 0.0f && t <= 1.0f)) return false;
  outPoint = a + ab * t;
  return true;
}

float TriangleArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  return 0.5f * Magnitude(Cross(b - a, c - a));
}

// --- Clipping and shadow fitting ---

bool ClipPolygonByPlane(int32_t count, const Vector3* points, const Plane& plane, int32_t& outCount,
                        Vector3* outPoints, int32_t* newPointCount, Vector3* newPoints) {
  // Walks the edges in order. A triangle with only its third corner outside yields the second
  // corner, two crossings and the first corner. The output needs room for two points per edge.
  // `newPointCount` is added to, not reset, so a caller can gather crossings over several
  // polygons.
  outCount = 0;
  if (count < 3) return false;
  for (int32_t i = 0; i < count; ++i) {
    const Vector3& start = points[i];
    const Vector3& end = points[(i + 1) % count];
    const bool startOutside = plane.Distance(start) < 0.0f;
    const bool endOutside = plane.Distance(end) < 0.0f;
    // Only the end is emitted here; a kept start comes from the edge that arrives at it. A point
    // on the plane counts as inside.
    if (!startOutside && !endOutside) {
      outPoints[outCount++] = end;
    } else if (startOutside != endOutside) {
      Vector3 crossing;
      if (IntersectSegmentPlane(start, end, plane, crossing)) {
        outPoints[outCount++] = crossing;
        if (newPointCount != nullptr && newPoints != nullptr) newPoints[(*newPointCount)++] = crossing;
      }
      if (startOutside) outPoints[outCount++] = end;
    }
  }
  // True may mean fewer than three points, so callers that need a polygon must check the count.
  return outCount > 0;
}

void ClipConvexFacesToBounds(const uint8_t* faceCounts, const Vector3* points, int32_t faceCount, const Plane& plane,
                             const Matrix4x4& m, float outBox[6]) {
  MinMaxBox bounds(Vector3(kLargestFloat, kLargestFloat, kLargestFloat),
                   Vector3(-kLargestFloat, -kLargestFloat, -kLargestFloat));
  // A byte counts at most 255 corners, and clipping emits at most two points per edge.
  Vector3 clipped[2 * 255];
  const Vector3* face = points;
  for (int32_t f = 0; f < faceCount; ++f) {
    const int32_t count = faceCounts[f];
    int32_t kept = 0;
    ClipPolygonByPlane(count, face, plane, kept, clipped, nullptr, nullptr);
    for (int32_t i = 0; i < kept; ++i) {
      Vector3 q;
      TransformPointProjective(m, clipped[i], q);
      bounds.Encapsulate(q);
    }
    face += count;
  }
  // Cuts x and y to the -1 to 1 square and leaves z as found. If no point survived, the minimum
  // stays above the maximum, which marks the box as empty.
  bounds.min.x = std::max(bounds.min.x, -1.0f);
  bounds.min.y = std::max(bounds.min.y, -1.0f);
  bounds.max.x = std::min(bounds.max.x, 1.0f);
  bounds.max.y = std::min(bounds.max.y, 1.0f);
  outBox[0] = bounds.min.x;
  outBox[1] = bounds.min.y;
  outBox[2] = bounds.min.z;
  outBox[3] = bounds.max.x;
  outBox[4] = bounds.max.y;
  outBox[5] = bounds.max.z;
}

void FrustumCornersFromMatrix(const Matrix4x4& m, Vector3 out[8]) {
  constexpr float l = -1.0f;
  // `m` has to lead from the -1 to 1 cube to the space wanted, as an inverse projection does.
  // Corners i and i + 4 differ only in the cube's z.
  const Vector3 cube[8] = {{l, l, l}, {1, l, l}, {1, 1, l}, {l, 1, l}, {l, l, 1}, {1, l, 1}, {1, 1, 1}, {l, 1, 1}};
  for (int i = 0; i < 8; ++i) TransformPointProjective(m, cube[i], out[i]);
}

void SliceFrustumCorners(const Vector3 corners[8], float a, float b, Vector3 out[8]) {
  // Corners 0 to 3 are cut at share `a` of each edge and 4 to 7 at share `b`. The local array lets
  // `out` be the same array as `corners`.
  Vector3 sliced[8];
  for (int i = 0; i < 4; ++i) {
    sliced[i] = LerpVector3(corners[i], corners[i + 4], a);
    sliced[i + 4] = LerpVector3(corners[i], corners[i + 4], b);
  }
  for (int i = 0; i < 8; ++i) out[i] = sliced[i];
}

void BoundingSphereOfFrustumSlice(const Vector3 corners[8], Vector3& outCenter, float& outRadius) {
  // Uses corners 0, 3, 5 and 7 only. The first try takes 5 to 7 as the diameter and is accepted if
  // 0 and 3 lie within. The second takes 0 to 3 in the same way, and the last resort is the sphere
  // through the four.
  const Vector3& c0 = corners[0];
  const Vector3& c3 = corners[3];
  const Vector3& c5 = corners[5];
  const Vector3& c7 = corners[7];
  Vector3 center = (c5 + c7) * 0.5f;
  float sqrRadius = SqrMagnitude(c5 - center);
  if (SqrMagnitude(c0 - center) <= sqrRadius && SqrMagnitude(c3 - center) <= sqrRadius) {
    outCenter = center;
    outRadius = std::sqrt(sqrRadius);
    return;
  }
  center = (c0 + c3) * 0.5f;
  sqrRadius = SqrMagnitude(c0 - center);
  if (SqrMagnitude(c5 - center) <= sqrRadius && SqrMagnitude(c7 - center) <= sqrRadius) {
    outCenter = center;
    outRadius = std::sqrt(sqrRadius);
    return;
  }
  const Vector3 four[4] = {c0, c3, c5, c7};
  CircumsphereOfFourPoints(four, outCenter, outRadius);
}

void CircumsphereOfFourPoints(const Vector3 points[4], Vector3& outCenter, float& outRadius) {
  // The 4x4 determinants of rows (|p|^2, x, y, z, 1), taken relative to the
  // first point (the sphere moves with it, the determinants shrink), which
  // leaves 3x3 determinants of the other three rows.
  const Vector3& origin = points[0];
  // Each row holds a point's squared length and coordinates. A centre c at equal distance from the
  // origin and p satisfies 2 p.c = |p|^2, so three rows fix c.
  double r[3][4];
  for (int i = 0; i < 3; ++i) {
    const Vector3 p = points[i + 1] - origin;
    r[i][0] = static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y + static_cast<double>(p.z) * p.z;
    r[i][1] = p.x;
    r[i][2] = p.y;
    r[i][3] = p.z;
  }
  const double a = Det3(r[0][1], r[0][2], r[0][3], r[1][1], r[1][2], r[1][3], r[2][1], r[2][2], r[2][3]);
  // By Cramer's rule, each of these swaps the squared lengths into one coordinate column. Points
  // (0,0,0), (2,0,0), (0,2,0) and (0,0,2) give a = 8 and dx = dy = dz = 16, so the offset is 16 /
  // 16 = 1 on each axis.
  const double dx = Det3(r[0][0], r[0][2], r[0][3], r[1][0], r[1][2], r[1][3], r[2][0], r[2][2], r[2][3]);
  const double dy = Det3(r[0][1], r[0][0], r[0][3], r[1][1], r[1][0], r[1][3], r[2][1], r[2][0], r[2][3]);
  const double dz = Det3(r[0][1], r[0][2], r[0][0], r[1][1], r[1][2], r[1][0], r[2][1], r[2][2], r[2][0]);
  // The size of `a` is six times the volume of the four points' tetrahedron, so a very small set
  // of points takes this way too.
  if (std::fabs(a) < 1e-12) {
    // Four points in one plane have no circumsphere: the centroid and the
    // farthest point stand in, so the sphere still holds all four.
    Vector3 center = (points[0] + points[1] + points[2] + points[3]) * 0.25f;
    float sqr = 0.0f;
    for (int i = 0; i < 4; ++i) sqr = std::max(sqr, SqrMagnitude(points[i] - center));
    outCenter = center;
    outRadius = std::sqrt(sqr);
    return;
  }
  const Vector3 offset(static_cast<float>(dx / (2.0 * a)), static_cast<float>(dy / (2.0 * a)),
                       static_cast<float>(dz / (2.0 * a)));
  outCenter = origin + offset;
  outRadius = Magnitude(offset);
}

namespace {

// A list of polygons over a fixed point store: counts, then the points of
// each polygon one after another.
struct ClipPolygonList {
  // Clipping starts with six faces and adds at most one polygon for each of the first five planes,
  // so at most 11 are needed.
  static constexpr int32_t kMaxPolygons = 32;
  static constexpr int32_t kCapacity = kClipWorkPoints / 2;
  int32_t counts[kMaxPolygons];
  int32_t polygonCount = 0;
  int32_t pointCount = 0;
  int32_t capacity = kCapacity;
  Vector3 points[kCapacity];

  void Clear() {
    polygonCount = 0;
    pointCount = 0;
  }
  // Room for a polygon of up to `count` points.
  bool HasRoom(int32_t count) const { return polygonCount < kMaxPolygons && pointCount + count <= capacity; }
  // Points are written here first and count only after Commit; without it the next polygon
  // overwrites them. HasRoom must be asked before writing.
  Vector3* Next() { return points + pointCount; }
  void Commit(int32_t count) {
    counts[polygonCount++] = count;
    pointCount += count;
  }
};

}  // namespace

void ClipFrustumToBoundsAndExtrude(const Vector3 corners[8], const Vector3& lightDirection, const MinMaxBox& bounds,
                                   std::vector<Vector3>& outPoints) {
  ClipFrustumToBoundsWithCapacity(corners, lightDirection, bounds, outPoints, ClipPolygonList::kCapacity);
}

// Clips the frustum, as six polygons, by the six box planes in turn, then adds for each remaining
// point the place where a ray towards the light leaves the box. Results are appended to
// `outPoints`. False means that something did not fit and was left out.
bool ClipFrustumToBoundsWithCapacity(const Vector3 corners[8], const Vector3& lightDirection, const MinMaxBox& bounds,
                                     std::vector<Vector3>& outPoints, int32_t listCapacity) {
  static constexpr int kFaces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 3, 7, 4},
                                       {1, 5, 6, 2}, {0, 4, 5, 1}, {3, 2, 6, 7}};
  ClipPolygonList lists[2];
  // The lists and `newFace` have fixed storage, so a request may lower the limit but not raise it.
  const int32_t capacity = std::clamp(listCapacity, 0, ClipPolygonList::kCapacity);
  lists[0].capacity = capacity;
  lists[1].capacity = capacity;
  ClipPolygonList* current = &lists[0];
  ClipPolygonList* next = &lists[1];
  current->Clear();
  bool complete = true;
  for (const auto& face : kFaces) {
    if (!current->HasRoom(4)) {
      complete = false;
      continue;
    }
    Vector3* out = current->Next();
    for (int i = 0; i < 4; ++i) out[i] = corners[face[i]];
    current->Commit(4);
  }
  // The normals point into the box: the first plane gives y - min.y, which is negative below the
  // box.
  const Plane planes[6] = {{0, 1, 0, -bounds.min.y}, {0, -1, 0, bounds.max.y}, {1, 0, 0, -bounds.min.x},
                           {-1, 0, 0, bounds.max.x}, {0, 0, 1, -bounds.min.z}, {0, 0, -1, bounds.max.z}};
  // A polygon of n edges crosses a plane at most n times, which is why the loop checks newCount +
  // count before it clips.
  Vector3 newFace[ClipPolygonList::kCapacity];
  for (int p = 0; p < 6; ++p) {
    next->Clear();
    int32_t newCount = 0;
    const Vector3* polygon = current->points;
    for (int32_t i = 0; i < current->polygonCount; ++i) {
      const int32_t count = current->counts[i];
      // Overflow guard: a polygon whose worst-case clip (two points per edge)
      // or whose new points would not fit the fixed lists is dropped.
      if (next->HasRoom(2 * count) && newCount + count <= capacity) {
        int32_t kept = 0;
        if (ClipPolygonByPlane(count, polygon, planes[p], kept, next->Next(), &newCount, newFace) && kept >= 3) {
          next->Commit(kept);
        }
      } else {
        complete = false;
      }
      polygon += count;
    }
    // The crossings of this plane become a polygon of their own, so that later planes clip it as
    // well. After the last plane nothing is clipped any more and only the points matter.
    if (p < 5 && newCount >= 3) {
      if (next->HasRoom(newCount)) {
        Vector3* out = next->Next();
        for (int32_t i = 0; i < newCount; ++i) out[i] = newFace[i];
        next->Commit(newCount);
      } else {
        complete = false;
      }
    }
    std::swap(current, next);
  }
  if (current->pointCount == 0) return complete;
  outPoints.reserve(outPoints.size() + 2 * static_cast<size_t>(current->pointCount));
  // Anything between the visible part and the light can cast a shadow into it, so the volume is
  // stretched that way, up to the box.
  const Vector3 towardsLight = -lightDirection;
  for (int32_t i = 0; i < current->pointCount; ++i) {
    const Vector3& point = current->points[i];
    outPoints.push_back(point);
    Vector3 exit;
    if (ExitPointOfRayInMinMaxBox(towardsLight, point, exit, bounds)) outPoints.push_back(exit);
  }
  return complete;
}

// Elements 3, 7, 11 and 15 are the matrix's last row, which gives w. With w near zero, or NaN, `q`
// becomes zero, so a caller that ignores the result still reads a defined point.
bool TransformPointProjective(const Matrix4x4& m, const Vector3& p, Vector3& q) {
  const float w = m.m[3] * p.x + m.m[7] * p.y + m.m[11] * p.z + m.m[15];
  if (!(std::fabs(w) > kProjectiveEpsilon)) {
    q = Vector3::Zero();
    return false;
  }
  const Vector3 v = m.MultiplyPoint3(p);
  q = v / w;
  return true;
}

}  // namespace orrery
