// The geometric tests and transforms that culling, light selection, shadow
// fitting and the script bindings share: boxes in both forms, their corners
// and transforms, box, sphere and point tests against planes and boxes, rays
// and segments, convex-polygon clipping, frustum corner slicing and the
// bounding sphere and clipped hull of shadow-cascade fitting. Free functions
// on plain values; only ClipFrustumToBoundsAndExtrude's output allocates.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

// A plane {normal, d}: p is on the kept (positive) side when
// normal . p + d >= 0. A frustum is six planes: left, right, bottom, top,
// near, far.
struct Plane {
  float nx = 0.0f;
  float ny = 0.0f;
  float nz = 0.0f;
  float d = 0.0f;

  Vector3 Normal() const { return Vector3(nx, ny, nz); }
  float Distance(const Vector3& p) const { return nx * p.x + ny * p.y + nz * p.z + d; }
};

inline constexpr int kFrustumPlaneCount = 6;

struct Ray {
  Vector3 origin;
  Vector3 direction;
};

struct Sphere {
  Vector3 center;
  float radius = 0.0f;
};

// Largest float, the starting range of slab tests and corner min/max.
inline constexpr float kLargestFloat = 3.402823466e+38f;
// Below these denominators a line counts as parallel to a slab or plane.
inline constexpr float kSlabParallelEpsilon = 1e-6f;
inline constexpr float kSegmentParallelEpsilon = 1e-6f;
// How far ExitPointOfRayInMinMaxBox follows its ray.
inline constexpr float kRayExitFarLimit = 1e10f;
// The fixed work lists of ClipFrustumToBoundsAndExtrude (two halves).
inline constexpr int32_t kClipWorkPoints = 768;

// --- Boxes ---
void ClosestPointOnCenterExtentBox(const Vector3& point, const CenterExtentBox& box, Vector3& outPoint,
                                   float& outSqrDistance);
float SqrDistancePointCenterExtentBox(const Vector3& point, const CenterExtentBox& box);
bool CenterExtentBoxContains(const CenterExtentBox& box, const Vector3& point);
void CenterExtentBoxCorners(const CenterExtentBox& box, Vector3 out[8]);
void MinMaxBoxCorners(const MinMaxBox& box, Vector3 out[8]);
void MinMaxFromCenterExtent(MinMaxBox& out, const CenterExtentBox& box);
void CenterExtentBoxEncapsulatePoint(CenterExtentBox& box, const Vector3& point);
void MinMaxBoxUnion(MinMaxBox& out, const MinMaxBox& a, const MinMaxBox& b);
void TransformCenterExtentBox(const CenterExtentBox& box, const Matrix4x4& m, CenterExtentBox& out);
void TransformCenterExtentBoxByPose(const CenterExtentBox& box, const Vector3& position, const Quaternion& rotation,
                                    CenterExtentBox& out);
void InverseTransformCenterExtentBox(const CenterExtentBox& box, const Vector3& position, const Quaternion& rotation,
                                     CenterExtentBox& out);
// Exact for projective matrices, through the eight corners.
void TransformCenterExtentBoxByCorners(const CenterExtentBox& box, const Matrix4x4& m, CenterExtentBox& out);

// --- Against planes (false as soon as the box is wholly behind a plane) ---
bool CenterExtentBoxIntersectsPlanes(const CenterExtentBox& box, const Plane* planes, int32_t count);
bool CenterExtentBoxInFrustum(const CenterExtentBox& box, const Plane planes[kFrustumPlaneCount]);
// The same test over a flat array of boxes: writes the positions of the
// boxes that pass (first + i) to `out` and returns how many. Each box
// gives the very result of CenterExtentBoxIntersectsPlanes. `out` has room
// for boxCount positions: the slots after the returned count may be
// written too.
int32_t CenterExtentBoxesIntersectingPlanes(const CenterExtentBox* boxes, int32_t boxCount, int32_t first,
                                            const Plane* planes, int32_t planeCount, int32_t* out);
bool CenterExtentBoxIntersectsPlaneMask(const CenterExtentBox& box, const Plane* planes, uint32_t mask);
bool CenterExtentBoxIntersectsPlaneList(const Plane* planes, int32_t count, const CenterExtentBox& box);
bool SphereIntersectsPlanes(const Vector3& center, float radius, const Plane* planes, int32_t count);
bool SphereInFrustum(const Vector3& center, float radius, const Plane planes[kFrustumPlaneCount]);

// --- Between volumes ---
bool CenterExtentBoxesOverlapStrict(const CenterExtentBox& a, const CenterExtentBox& b);
bool CenterExtentBoxesOverlap(const CenterExtentBox& a, const CenterExtentBox& b);
bool SphereIntersectsCenterExtentBox(const CenterExtentBox& box, const Sphere& sphere);

// --- Rays, segments, triangles ---
bool RayIntersectsCenterExtentBox(const Ray& ray, const CenterExtentBox& box, float& tNear, float& tFar);
// tNear of the test above; a miss gives kLargestFloat.
float RayDistanceToCenterExtentBox(const Ray& ray, const CenterExtentBox& box);
bool ClipLineAgainstSlab(float* tFar, float* tNear, float denominator, float numerator);
bool ExitPointOfRayInMinMaxBox(const Vector3& direction, const Vector3& origin, Vector3& outPoint,
                               const MinMaxBox& box);
bool IntersectSegmentPlane(const Vector3& a, const Vector3& b, const Plane& plane, Vector3& outPoint);
float TriangleArea(const Vector3& a, const Vector3& b, const Vector3& c);

// --- Clipping and shadow fitting ---
// One Sutherland-Hodgman step. `outPoints` must hold count * 2 points and
// `newPoints` room for count more after *newPointCount. Returns whether any
// point was written.
bool ClipPolygonByPlane(int32_t count, const Vector3* points, const Plane& plane, int32_t& outCount,
                        Vector3* outPoints, int32_t* newPointCount, Vector3* newPoints);
// faceCounts[faceCount] point counts of the faces stored one after another
// in points. Box: min x, min y, min z, max x, max y, max z.
void ClipConvexFacesToBounds(const uint8_t* faceCounts, const Vector3* points, int32_t faceCount, const Plane& plane,
                             const Matrix4x4& m, float outBox[6]);
void FrustumCornersFromMatrix(const Matrix4x4& m, Vector3 out[8]);
void SliceFrustumCorners(const Vector3 corners[8], float a, float b, Vector3 out[8]);
void BoundingSphereOfFrustumSlice(const Vector3 corners[8], Vector3& outCenter, float& outRadius);
void CircumsphereOfFourPoints(const Vector3 points[4], Vector3& outCenter, float& outRadius);
// Clips the frustum's faces to the box and adds, for every remaining point,
// its exit point along -lightDirection through the box.
void ClipFrustumToBoundsAndExtrude(const Vector3 corners[8], const Vector3& lightDirection, const MinMaxBox& bounds,
                                   std::vector<Vector3>& outPoints);
// The same with each of the two work lists limited to `listCapacity` points
// (at most kClipWorkPoints / 2). A polygon whose worst-case clip would not
// fit is dropped rather than written past the list; false when anything was
// dropped.
bool ClipFrustumToBoundsWithCapacity(const Vector3 corners[8], const Vector3& lightDirection, const MinMaxBox& bounds,
                                     std::vector<Vector3>& outPoints, int32_t listCapacity);

// The projective transform q = (m x (p, 1)).xyz / w; false (q zero) when
// |w| is not above kProjectiveEpsilon.
inline constexpr float kProjectiveEpsilon = 1e-7f;
bool TransformPointProjective(const Matrix4x4& m, const Vector3& p, Vector3& q);

}  // namespace orrery
