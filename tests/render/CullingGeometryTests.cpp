/*
 * Checks the geometry used for culling and shadow fitting: boxes, spheres, rays and polygons
 * against planes and boxes, frustum corners and their bounding spheres, and a frustum clipped to
 * bounds. A plane is a normal and a distance, and it keeps the points where normal . point +
 * distance is zero or more; the expected answers rest on that sign. Many cases use one unit box,
 * so their numbers can be worked out by hand. The closing test takes the single-box plane test as
 * its reference for the array version, so look at the single-box tests first when both fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "render/CullingGeometry.h"

namespace orrery::culling_geometry_tests {
namespace {

// An absolute tolerance, which fits the coordinates here: even at 30 neighbouring floats are only
// about 0.000002 apart.
constexpr float kTolerance = 1e-4f;

// Compares component by component, so a failure names the axis. A tolerance of 0 asks for equal
// values.
void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance = kTolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The result becomes part of the test's name, so row names must be unique within a table and hold
// only letters, digits and underscores.
std::string CaseName(const char* name) { return name; }

// Half the work points is the capacity at which the overflow test expects its clip to complete.
int32_t ClipPolygonListCapacityForTests() { return kClipWorkPoints / 2; }

// The unit box at the origin (half size 1) for the plane tests.
const CenterExtentBox kUnitBox(Vector3(0, 0, 0), Vector3(1, 1, 1));

// --- Boxes against planes ---

struct PlaneCase {
  const char* name;
  Plane plane;
  // For the unit box this is true when distance + |nx| + |ny| + |nz| is at least 0, which means
  // the corner farthest along the normal is not behind the plane.
  bool intersects;
};

class BoxAgainstPlane : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(BoxAgainstPlane, PassesExactlyWhenNotWhollyBehind) {
  const PlaneCase& c = GetParam();
  // The same question goes through three functions that differ in argument order and in choosing
  // planes by count or by bit mask. Their answers must not drift apart.
  EXPECT_EQ(CenterExtentBoxIntersectsPlanes(kUnitBox, &c.plane, 1), c.intersects);
  EXPECT_EQ(CenterExtentBoxIntersectsPlaneList(&c.plane, 1, kUnitBox), c.intersects);
  EXPECT_EQ(CenterExtentBoxIntersectsPlaneMask(kUnitBox, &c.plane, 1u), c.intersects);
  // Bit clear: the plane is not tested.
  EXPECT_TRUE(CenterExtentBoxIntersectsPlaneMask(kUnitBox, &c.plane, 0u));
}

// Worked through: JustBehind gives 1 - 1.001 = -0.001 and fails. The diagonal rows give 1.732 -
// 1.7 = 0.032, which passes, and 1.732 - 1.8 = -0.068, which fails.
INSTANTIATE_TEST_SUITE_P(
    Table, BoxAgainstPlane,
    ::testing::Values(PlaneCase{"CentreOnKeptSide", {1, 0, 0, 5}, true},
                      PlaneCase{"StraddlesThePlane", {1, 0, 0, 0.5f}, true},
                      // The nearest corner lies exactly on the plane: distance 0 counts as kept.
                      PlaneCase{"TouchesFromTheKeptSide", {1, 0, 0, 1}, true},
                      PlaneCase{"JustBehind", {1, 0, 0, -1.001f}, false},
                      PlaneCase{"FarBehind", {0, 0, 1, -10}, false},
                      // A diagonal plane: the box reaches |n|.e = 1.732 towards it.
                      PlaneCase{"DiagonalReachesIt", {0.57735f, 0.57735f, 0.57735f, -1.7f}, true},
                      PlaneCase{"DiagonalMissesIt", {0.57735f, 0.57735f, 0.57735f, -1.8f}, false}),
    [](const ::testing::TestParamInfo<PlaneCase>& info) { return CaseName(info.param.name); });

TEST(CullingGeometry, FrustumTestsStopAtTheFirstSeparatingPlane) {
  // A box frustum from -2 to 2 on every axis.
  const Plane frustum[6] = {{1, 0, 0, 2}, {-1, 0, 0, 2}, {0, 1, 0, 2}, {0, -1, 0, 2}, {0, 0, 1, 2}, {0, 0, -1, 2}};
  EXPECT_TRUE(CenterExtentBoxInFrustum(kUnitBox, frustum));
  EXPECT_FALSE(CenterExtentBoxInFrustum(CenterExtentBox(Vector3(0, 0, 5), Vector3(1, 1, 1)), frustum));
  // The box spans z 2 to 4 and only touches the plane at z 2: -3 + 2 + 1 = 0, which counts as
  // kept.
  EXPECT_TRUE(CenterExtentBoxInFrustum(CenterExtentBox(Vector3(0, 0, 3), Vector3(1, 1, 1)), frustum));
  EXPECT_TRUE(SphereInFrustum(Vector3(0, 0, 2.5f), 0.5f, frustum));
  // The centre is 0.6 behind the plane, more than the radius of 0.5. At 2.5 above, the two are
  // equal and the sphere is kept.
  EXPECT_FALSE(SphereInFrustum(Vector3(0, 0, 2.6f), 0.5f, frustum));
  // Only the first two planes: the box beyond the z planes is kept.
  EXPECT_TRUE(CenterExtentBoxIntersectsPlaneList(frustum, 2, CenterExtentBox(Vector3(0, 0, 9), Vector3(1, 1, 1))));
  // With a count of 1 only the plane at x -2 is tested. The centre lies 1 behind it, beyond the
  // radius of 0.9.
  EXPECT_FALSE(SphereIntersectsPlanes(Vector3(-3, 0, 0), 0.9f, frustum, 1));
}

// --- Box against box ---

struct OverlapCase {
  const char* name;
  CenterExtentBox other;
  bool overlap;
  bool overlapStrict;
};

class BoxOverlap : public ::testing::TestWithParam<OverlapCase> {};

// The two forms part only at contact. In SharesAFace the centres are 2 apart and the extents add
// up to 2, so the inclusive form says yes and the strict one no.
TEST_P(BoxOverlap, InclusiveAndStrictForms) {
  const OverlapCase& c = GetParam();
  EXPECT_EQ(CenterExtentBoxesOverlap(kUnitBox, c.other), c.overlap);
  EXPECT_EQ(CenterExtentBoxesOverlapStrict(kUnitBox, c.other), c.overlapStrict);
}

// ApartOnZOnly overlaps on x and y, so a test that forgot the z axis would wrongly report an
// overlap.
INSTANTIATE_TEST_SUITE_P(
    Table, BoxOverlap,
    ::testing::Values(OverlapCase{"Inside", {{0.5f, 0, 0}, {0.1f, 0.1f, 0.1f}}, true, true},
                      OverlapCase{"SharesAFace", {{2, 0, 0}, {1, 1, 1}}, true, false},
                      OverlapCase{"Apart", {{2.5f, 0, 0}, {1, 1, 1}}, false, false},
                      OverlapCase{"ApartOnZOnly", {{0, 0, 3}, {1, 1, 1}}, false, false}),
    [](const ::testing::TestParamInfo<OverlapCase>& info) { return CaseName(info.param.name); });

TEST(CullingGeometry, ContainmentIncludesTheFaceButNotTheNextFloat) {
  EXPECT_TRUE(CenterExtentBoxContains(kUnitBox, Vector3(1, 0, 0)));
  EXPECT_TRUE(CenterExtentBoxContains(kUnitBox, Vector3(-1, -1, -1)));
  // One float step past the face is already outside, so containment must not use a tolerance.
  EXPECT_FALSE(CenterExtentBoxContains(kUnitBox, Vector3(std::nextafter(1.0f, 2.0f), 0, 0)));
  EXPECT_FALSE(CenterExtentBoxContains(kUnitBox, Vector3(0, std::nextafter(-1.0f, -2.0f), 0)));
}

TEST(CullingGeometry, ClosestPointAndDistances) {
  Vector3 closest;
  // A squared distance cannot be negative, so a result the call failed to write would show.
  float sqr = -1.0f;
  ClosestPointOnCenterExtentBox(Vector3(3, 0.5f, -4), kUnitBox, closest, sqr);
  ExpectNear(closest, Vector3(1, 0.5f, -1));
  // Each coordinate is clamped to the box: x 3 goes to 1 and z -4 to -1, while y stays. The
  // squared gaps are 4 and 9.
  EXPECT_FLOAT_EQ(sqr, 4.0f + 9.0f);
  ClosestPointOnCenterExtentBox(Vector3(0.2f, 0.3f, 0.4f), kUnitBox, closest, sqr);
  // A point inside is its own closest point, at distance 0.
  ExpectNear(closest, Vector3(0.2f, 0.3f, 0.4f));
  EXPECT_EQ(sqr, 0.0f);
  EXPECT_FLOAT_EQ(SqrDistancePointCenterExtentBox(Vector3(0, 3, 0), kUnitBox), 4.0f);
  EXPECT_EQ(SqrDistancePointCenterExtentBox(Vector3(0.5f, 0, 0), kUnitBox), 0.0f);
  // Sphere against box: strict.
  EXPECT_TRUE(SphereIntersectsCenterExtentBox(kUnitBox, Sphere{Vector3(0, 2.9f, 0), 2.0f}));
  // The sphere's centre is 2 from the box and the radius is 2, so they only touch. At 2.9 the gap
  // is 1.9 and they intersect.
  EXPECT_FALSE(SphereIntersectsCenterExtentBox(kUnitBox, Sphere{Vector3(0, 3, 0), 2.0f}));
}

TEST(CullingGeometry, CornersComeInTheirDocumentedOrders) {
  Vector3 corners[8];
  // Centre and extents differ on each axis, so swapped axes would show. The checked corners follow
  // the index bits: bit 0 picks high x, bit 1 high y, bit 2 high z.
  CenterExtentBoxCorners(CenterExtentBox(Vector3(10, 20, 30), Vector3(1, 2, 3)), corners);
  ExpectNear(corners[0], Vector3(9, 18, 27));
  ExpectNear(corners[1], Vector3(11, 18, 27));
  ExpectNear(corners[2], Vector3(9, 22, 27));
  ExpectNear(corners[7], Vector3(11, 22, 33));
  // This order differs: it walks round the low-z face and then the high-z face. Corner 7 is
  // therefore (min x, max y, max z) here but the all-high corner above, and indices cannot be
  // shared between the two.
  MinMaxBoxCorners(MinMaxBox(Vector3(0, 0, 0), Vector3(1, 2, 3)), corners);
  ExpectNear(corners[2], Vector3(1, 2, 0));
  ExpectNear(corners[3], Vector3(0, 2, 0));
  ExpectNear(corners[5], Vector3(1, 0, 3));
  ExpectNear(corners[7], Vector3(0, 2, 3));
}

TEST(CullingGeometry, UnionAndEncapsulation) {
  MinMaxBox empty;
  // An empty box must act as the neutral element of the union, leaving the other box unchanged.
  // Two empty boxes stay invalid.
  empty.InitEmpty();
  MinMaxBox out;
  MinMaxBoxUnion(out, empty, MinMaxBox(Vector3(1, 1, 1), Vector3(2, 2, 2)));
  ExpectNear(out.min, Vector3(1, 1, 1));
  ExpectNear(out.max, Vector3(2, 2, 2));
  MinMaxBoxUnion(out, MinMaxBox(Vector3(-1, 0, 0), Vector3(0, 1, 1)), MinMaxBox(Vector3(1, 1, 1), Vector3(2, 2, 2)));
  ExpectNear(out.min, Vector3(-1, 0, 0));
  ExpectNear(out.max, Vector3(2, 2, 2));
  MinMaxBoxUnion(out, empty, empty);
  EXPECT_FALSE(out.IsValid());

  CenterExtentBox box = kUnitBox;
  // On x the box grows from -1..1 to -1..3, so the centre moves to 1 and the extent becomes 2. The
  // point lies within the box on y and z, so those stay.
  CenterExtentBoxEncapsulatePoint(box, Vector3(3, 0, 0));
  ExpectNear(box.center, Vector3(1, 0, 0));
  ExpectNear(box.extent, Vector3(2, 1, 1));
  MinMaxBox minMax;
  MinMaxFromCenterExtent(minMax, box);
  ExpectNear(minMax.min, Vector3(-1, -1, -1));
  ExpectNear(minMax.max, Vector3(3, 1, 1));
}

// --- Box transforms ---

TEST(CullingGeometry, TransformOfABoxByARotationAboutZSwapsTheXAndYExtents) {
  Matrix4x4 m;
  // A quaternion holds half the angle, so kPi / 4 is a quarter turn. The centre (1, 0, 0) turns to
  // (0, 1, 0) and then moves by 5 on x.
  m.SetTR(Vector3(5, 0, 0), Quaternion(0, 0, std::sin(kPi / 4), std::cos(kPi / 4)));
  CenterExtentBox out;
  TransformCenterExtentBox(CenterExtentBox(Vector3(1, 0, 0), Vector3(1, 2, 3)), m, out);
  ExpectNear(out.center, Vector3(5, 1, 0));
  ExpectNear(out.extent, Vector3(2, 1, 3));

  TransformCenterExtentBoxByPose(CenterExtentBox(Vector3(1, 0, 0), Vector3(1, 2, 3)), Vector3(5, 0, 0),
                                 Quaternion(0, 0, std::sin(kPi / 4), std::cos(kPi / 4)), out);
  ExpectNear(out.center, Vector3(5, 1, 0));
  ExpectNear(out.extent, Vector3(2, 1, 3));
  // And back.
  CenterExtentBox back;
  // The round trip restores the box only because a quarter turn keeps it aligned with the axes. At
  // other angles the enclosing box would grow with each transform.
  InverseTransformCenterExtentBox(out, Vector3(5, 0, 0), Quaternion(0, 0, std::sin(kPi / 4), std::cos(kPi / 4)),
                                  back);
  ExpectNear(back.center, Vector3(1, 0, 0));
  ExpectNear(back.extent, Vector3(1, 2, 3));
}

TEST(CullingGeometry, CornerTransformIsExactUnderAProjection) {
  Matrix4x4 projection;
  projection.SetPerspective(90.0f, 1.0f, 1.0f, 10.0f);
  // A box from z -1 to -3 at x 0..1: its clip-space x range is x/-z.
  const CenterExtentBox box(Vector3(0.5f, 0.5f, -2), Vector3(0.5f, 0.5f, 1));
  CenterExtentBox out;
  // Each corner needs its own divide: x 1 lands at 1 for z -1 but at 1/3 for z -3. Moving just the
  // centre and extents would miss that range.
  TransformCenterExtentBoxByCorners(box, projection, out);
  EXPECT_NEAR(out.center.x - out.extent.x, 0.0f, kTolerance);
  EXPECT_NEAR(out.center.x + out.extent.x, 1.0f, kTolerance);  // x 1 at z -1
}

// --- Rays and segments ---

struct RayCase {
  const char* name;
  Ray ray;
  bool hit;
  // Distances along the ray. The near one is negative when the ray starts inside the box, and
  // neither is checked for a miss.
  float tNear;
  float tFar;
};

class RayAgainstBox : public ::testing::TestWithParam<RayCase> {};

TEST_P(RayAgainstBox, SlabTest) {
  const RayCase& c = GetParam();
  // No row expects 99, so a distance left unwritten on a hit would show.
  float tNear = 99.0f;
  float tFar = 99.0f;
  EXPECT_EQ(RayIntersectsCenterExtentBox(c.ray, kUnitBox, tNear, tFar), c.hit);
  if (c.hit) {
    EXPECT_NEAR(tNear, c.tNear, kTolerance);
    EXPECT_NEAR(tFar, c.tFar, kTolerance);
    EXPECT_NEAR(RayDistanceToCenterExtentBox(c.ray, kUnitBox), c.tNear, kTolerance);
  } else {
    // A miss yields the largest float, so it compares greater than the distance of any hit in the
    // table.
    EXPECT_EQ(RayDistanceToCenterExtentBox(c.ray, kUnitBox), kLargestFloat);
  }
}

// Frontal enters at x -1 after 4 and leaves at x 1 after 6. Diagonal covers 2 per axis to enter, 2
// / 0.7071 = 2.828. BoxBehind would have both distances negative, so it misses, while FromInside
// still has its exit ahead.
INSTANTIATE_TEST_SUITE_P(
    Table, RayAgainstBox,
    ::testing::Values(RayCase{"Frontal", {{-5, 0, 0}, {1, 0, 0}}, true, 4, 6},
                      RayCase{"FromInside", {{0, 0, 0}, {0, 1, 0}}, true, -1, 1},
                      RayCase{"BoxBehind", {{5, 0, 0}, {1, 0, 0}}, false, 0, 0},
                      RayCase{"PassesBeside", {{-5, 2, 0}, {1, 0, 0}}, false, 0, 0},
                      RayCase{"Diagonal", {{-3, -3, 0}, {0.70710678f, 0.70710678f, 0}}, true, 2.828427f, 5.656854f}),
    [](const ::testing::TestParamInfo<RayCase>& info) { return CaseName(info.param.name); });

TEST(CullingGeometry, SlabClippingTable) {
  struct Step {
    float denominator, numerator;
    bool accepted;
    float tNear, tFar;
  };
  // The crossing is numerator / denominator. A negative denominator marks an entry and can raise
  // tNear, a positive one an exit and can lower tFar. -3 / -1 = 3 lies past the far end of 2, and
  // -1 / 2 = -0.5 lies before the near end of 0, so both are refused.
  const Step steps[] = {
      {-1.0f, -0.5f, true, 0.5f, 2.0f},  // enters at 0.5
      {-1.0f, -3.0f, false, 0.0f, 2.0f},  // would enter after it exits
      {2.0f, 2.0f, true, 0.0f, 1.0f},  // exits at 1
      {2.0f, -1.0f, false, 0.0f, 2.0f},  // would exit before it enters
      {0.0f, 0.5f, true, 0.0f, 2.0f},  // parallel inside
      {0.0f, -0.5f, false, 0.0f, 2.0f},  // parallel outside
  };
  for (const Step& step : steps) {
    // The call narrows the interval through its pointers, so each step has to start again from 0
    // to 2.
    float tNear = 0.0f;
    float tFar = 2.0f;
    EXPECT_EQ(ClipLineAgainstSlab(&tFar, &tNear, step.denominator, step.numerator), step.accepted)
        << step.denominator << " " << step.numerator;
    if (step.accepted) {
      EXPECT_FLOAT_EQ(tNear, step.tNear);
      EXPECT_FLOAT_EQ(tFar, step.tFar);
    }
  }
}

TEST(CullingGeometry, ExitPointOfARayLeavingABox) {
  Vector3 exit;
  const MinMaxBox box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  // The direction comes first and the origin second. Swapping them compiles without complaint, as
  // both are vectors.
  ASSERT_TRUE(ExitPointOfRayInMinMaxBox(Vector3(0, 0, 1), Vector3(0, 0, 0), exit, box));
  ExpectNear(exit, Vector3(0, 0, 1));
  // From y 0.5 the ray reaches the top after 0.5, before it would reach the x side after 1, so it
  // leaves at (0.5, 1, 0).
  ASSERT_TRUE(ExitPointOfRayInMinMaxBox(Vector3(1, 1, 0), Vector3(0, 0.5f, 0), exit, box));
  ExpectNear(exit, Vector3(0.5f, 1, 0));
  // The ray runs parallel to the x faces from x 5, outside them, so it has no exit point.
  EXPECT_FALSE(ExitPointOfRayInMinMaxBox(Vector3(0, 0, 1), Vector3(5, 0, 0), exit, box));
}

TEST(CullingGeometry, SegmentsAndPlanes) {
  const Plane plane{0, 1, 0, -1};  // y = 1
  Vector3 point;
  ASSERT_TRUE(IntersectSegmentPlane(Vector3(0, 0, 0), Vector3(0, 4, 2), plane, point));
  // y goes from 0 to 4 and meets the plane a quarter of the way along, where z is 2 / 4 = 0.5.
  ExpectNear(point, Vector3(0, 1, 0.5f));
  EXPECT_FALSE(IntersectSegmentPlane(Vector3(0, 0, 0), Vector3(3, 0, 0), plane, point));  // parallel
  EXPECT_FALSE(IntersectSegmentPlane(Vector3(0, 2, 0), Vector3(0, 3, 0), plane, point));  // t < 0
  EXPECT_FLOAT_EQ(TriangleArea(Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(0, 3, 0)), 6.0f);
}

// --- Polygon clipping ---

TEST(CullingGeometry, ClippingAPolygonByOnePlane) {
  const Plane keepPositiveX{1, 0, 0, 0};
  const Vector3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  Vector3 out[8];
  Vector3 created[4];
  int32_t outCount = 0;
  int32_t createdCount = 0;
  // Two edges of the square cross x = 0 and create one point each. With the two corners on the
  // kept side that makes four points out.
  ASSERT_TRUE(ClipPolygonByPlane(4, square, keepPositiveX, outCount, out, &createdCount, created));
  ASSERT_EQ(outCount, 4);
  ASSERT_EQ(createdCount, 2);
  ExpectNear(created[0], Vector3(0, -1, 0));
  ExpectNear(created[1], Vector3(0, 1, 0));

  const Vector3 left[3] = {{-3, 0, 0}, {-2, 1, 0}, {-2, -1, 0}};
  createdCount = 0;
  // With nothing on the kept side the call returns false and also sets the output count to 0,
  // replacing the 4 from before.
  EXPECT_FALSE(ClipPolygonByPlane(3, left, keepPositiveX, outCount, out, &createdCount, created));
  EXPECT_EQ(outCount, 0);

  const Vector3 right[3] = {{3, 0, 0}, {2, 1, 0}, {2, -1, 0}};
  ASSERT_TRUE(ClipPolygonByPlane(3, right, keepPositiveX, outCount, out, &createdCount, created));
  ASSERT_EQ(outCount, 3);
  EXPECT_EQ(createdCount, 0);
  // Every input point comes out (each edge writes its end point).
  ExpectNear(out[0], right[1]);
  ExpectNear(out[1], right[2]);
  ExpectNear(out[2], right[0]);

  // Two points do not make a polygon, so the call refuses them even though both are on the kept
  // side.
  EXPECT_FALSE(ClipPolygonByPlane(2, right, keepPositiveX, outCount, out, nullptr, nullptr));
}

TEST(CullingGeometry, FacesClippedIntoABoxAreClampedToTheClipSquare) {
  const uint8_t counts[1] = {4};
  const Vector3 face[4] = {{-3, -3, 0.5f}, {3, -3, 0.5f}, {3, 0.5f, 0.5f}, {-3, 0.5f, 0.5f}};
  float box[6];
  // The box holds the three minimums and then the three maximums. The plane keeps the whole face
  // and the identity leaves it in place, so only the clamp acts: x -3..3 becomes -1..1, y -3
  // becomes -1, and z is untouched.
  ClipConvexFacesToBounds(counts, face, 1, Plane{0, 0, 1, 0}, Matrix4x4::Identity(), box);
  EXPECT_FLOAT_EQ(box[0], -1.0f);
  EXPECT_FLOAT_EQ(box[1], -1.0f);
  EXPECT_FLOAT_EQ(box[2], 0.5f);
  EXPECT_FLOAT_EQ(box[3], 1.0f);
  EXPECT_FLOAT_EQ(box[4], 0.5f);
  EXPECT_FLOAT_EQ(box[5], 0.5f);
}

// --- Frusta and cascade fitting ---

TEST(CullingGeometry, FrustumCornersSlicesAndBoundingSphere) {
  Vector3 corners[8];
  // Under the identity matrix the frustum is the clip cube itself, from -1 to 1 on each axis.
  FrustumCornersFromMatrix(Matrix4x4::Identity(), corners);
  ExpectNear(corners[0], Vector3(-1, -1, -1));
  ExpectNear(corners[2], Vector3(1, 1, -1));
  ExpectNear(corners[7], Vector3(-1, 1, 1));
  Vector3 sliced[8];
  // The fractions run along the edges from near to far corner. From z -1 to 1, 0.25 gives -0.5 for
  // corner 0, and 0.5 gives 0 for corner 4.
  SliceFrustumCorners(corners, 0.25f, 0.5f, sliced);
  ExpectNear(sliced[0], Vector3(-1, -1, -0.5f));
  ExpectNear(sliced[4], Vector3(-1, -1, 0));

  // A cube slice: corners 5 and 7 span a far diagonal; 0 and 3 lie outside
  // that sphere, so is the reverse; the circumsphere of the four is found.
  Vector3 center;
  float radius = 0.0f;
  BoundingSphereOfFrustumSlice(corners, center, radius);
  // These four corners lie on the sphere itself, so the tolerance is needed to absorb rounding.
  for (int i : {0, 3, 5, 7}) EXPECT_LE(Magnitude(corners[i] - center), radius + kTolerance);
  ExpectNear(center, Vector3(0, 0, 0));
  EXPECT_NEAR(radius, std::sqrt(3.0f), kTolerance);

  // A slice whose far face is much larger holds its near corners.
  Vector3 wide[8] = {{-0.1f, -0.1f, 0}, {0.1f, -0.1f, 0}, {0.1f, 0.1f, 0}, {-0.1f, 0.1f, 0},
                     {-5, -5, 1},       {5, -5, 1},       {5, 5, 1},       {-5, 5, 1}};
  // Far corners 5 and 7 alone give centre (0, 0, 1) and radius 7.07. The near corners are only
  // about 1.01 from that centre, so the sphere already holds them.
  BoundingSphereOfFrustumSlice(wide, center, radius);
  ExpectNear(center, Vector3(0, 0, 1));
  EXPECT_NEAR(radius, 5.0f * std::sqrt(2.0f), kTolerance);
}

TEST(CullingGeometry, CircumsphereThroughFourPoints) {
  const Vector3 points[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vector3 center;
  float radius = 0.0f;
  CircumsphereOfFourPoints(points, center, radius);
  ExpectNear(center, Vector3(0, 0, 0));
  EXPECT_NEAR(radius, 1.0f, kTolerance);
  // Shifted.
  const Vector3 shifted[4] = {{4, 2, 3}, {2, 2, 3}, {3, 3, 3}, {3, 2, 4}};
  // The same four points moved by (3, 2, 3): the centre must move with them and the radius stay 1.
  CircumsphereOfFourPoints(shifted, center, radius);
  ExpectNear(center, Vector3(3, 2, 3));
  EXPECT_NEAR(radius, 1.0f, kTolerance);
  // Four points in one plane have no circumsphere: a sphere holding them.
  const Vector3 flat[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  CircumsphereOfFourPoints(flat, center, radius);
  // The finite check is needed because the loop below would accept an infinite radius.
  EXPECT_TRUE(std::isfinite(radius));
  for (const Vector3& p : flat) EXPECT_LE(Magnitude(p - center), radius + kTolerance);
}

TEST(CullingGeometry, FrustumClippedToBoundsAndExtrudedTowardsTheLight) {
  Vector3 corners[8];
  FrustumCornersFromMatrix(Matrix4x4::Identity(), corners);  // the cube -1..1
  const MinMaxBox bounds(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
  std::vector<Vector3> points;
  // The light shines straight down. The output comes in pairs, a point of the clipped frustum
  // followed by the point where the ray against the light leaves the bounds.
  ClipFrustumToBoundsAndExtrude(corners, Vector3(0, -1, 0), bounds, points);
  ASSERT_FALSE(points.empty());
  // The loop reads index i + 1, so an odd count would run past the end.
  EXPECT_EQ(points.size() % 2, 0u);
  for (size_t i = 0; i < points.size(); i += 2) {
    const Vector3& kept = points[i];
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_GE(kept[axis], -0.5f - kTolerance);
      EXPECT_LE(kept[axis], 0.5f + kTolerance);
    }
    // Each exit point lies straight up (against the light) on the box top.
    EXPECT_NEAR(points[i + 1].y, 0.5f, kTolerance);
    EXPECT_NEAR(points[i + 1].x, kept.x, kTolerance);
    EXPECT_NEAR(points[i + 1].z, kept.z, kTolerance);
  }
  // A box wholly outside the frustum leaves nothing.
  points.clear();
  ClipFrustumToBoundsAndExtrude(corners, Vector3(0, -1, 0), MinMaxBox(Vector3(5, 5, 5), Vector3(6, 6, 6)), points);
  EXPECT_TRUE(points.empty());
}

TEST(CullingGeometry, ClipListOverflowGuardDropsWhatWouldNotFitInsteadOfWritingPastIt) {
  Vector3 corners[8];
  FrustumCornersFromMatrix(Matrix4x4::Identity(), corners);
  // A box that cuts every face: each clip adds points and new faces.
  const MinMaxBox bounds(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
  struct Case {
    int32_t capacity;
    bool complete;
  };
  for (const Case& c : {Case{ClipPolygonListCapacityForTests(), true}, Case{40, false}, Case{8, false}, Case{0, false}}) {
    std::vector<Vector3> points;
    // The return value tells whether everything fitted, so a caller can tell a shortened result
    // from a complete one.
    EXPECT_EQ(ClipFrustumToBoundsWithCapacity(corners, Vector3(0, -1, 0), bounds, points, c.capacity), c.complete)
        << "capacity " << c.capacity;
    EXPECT_LE(points.size(), static_cast<size_t>(2 * c.capacity * 2)) << "capacity " << c.capacity;
    // A clip cut short may lose points, but those it still returns have to lie within the bounds.
    for (const Vector3& p : points) {
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_GE(p[axis], -0.5f - kTolerance);
        EXPECT_LE(p[axis], 0.5f + kTolerance);
      }
    }
  }
}

TEST(CullingGeometry, ProjectivePointTransformFailsInTheCameraPlane) {
  Matrix4x4 projection;
  projection.SetPerspective(90.0f, 1.0f, 1.0f, 10.0f);
  Vector3 q;
  // The divisor is -z = 2, so x 1 becomes 0.5.
  ASSERT_TRUE(TransformPointProjective(projection, Vector3(1, 0, -2), q));
  EXPECT_NEAR(q.x, 0.5f, kTolerance);
  // At z 0 the divisor is 0. The call must report failure and write a zero vector, which is
  // checked without tolerance.
  EXPECT_FALSE(TransformPointProjective(projection, Vector3(3, 1, 0), q));
  ExpectNear(q, Vector3(0, 0, 0), 0.0f);
}

// The flat-array cull gives every box the single-box test's answer: boxes
// well inside, well outside, straddling and exactly touching a plane, NaN
// centres and extents, for array lengths that do and do not fill the
// four- and eight-box steps, against view planes and against a hand-made set of planes
// with zero and negative normal components.
TEST(CullingGeometryFlatArray, EachBoxGetsTheSingleBoxTestsAnswer) {
  // The seed is fixed so that a failure repeats. The distributions and the order in which
  // arguments are evaluated may still differ between toolchains, so the bounds at the end are
  // wide.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-30.0f, 30.0f);
  std::uniform_real_distribution<float> size(0.0f, 4.0f);
  // A 60-degree view along +z from the origin, 0.3 to 100 units deep.
  const Plane frustum[6] = {{0.8660254f, 0.0f, 0.5f, 0.0f},  {-0.8660254f, 0.0f, 0.5f, 0.0f},
                            {0.0f, 0.8660254f, 0.5f, 0.0f},  {0.0f, -0.8660254f, 0.5f, 0.0f},
                            {0.0f, 0.0f, 1.0f, -0.3f},       {0.0f, 0.0f, -1.0f, 100.0f}};
  const Plane made[3] = {{1.0f, 0.0f, 0.0f, 2.0f}, {0.0f, -0.6f, 0.8f, 0.5f}, {-0.5f, 0.5f, -0.70710678f, 10.0f}};
  // The last set passes a count of 0, so the planes behind its pointer must not be looked at.
  const std::pair<const Plane*, int32_t> sets[] = {{frustum, 6}, {made, 3}, {made, 0}};
  int32_t inside = 0;
  const float nan = std::nanf("");
  for (const int32_t count : {0, 1, 3, 4, 5, 7, 8, 9, 12, 13, 15, 16, 17, 64, 1001}) {
    std::vector<CenterExtentBox> boxes;
    for (int32_t i = 0; i < count; ++i) {
      // z runs from -20 to 100, so some boxes lie behind the eye and others reach the far plane.
      CenterExtentBox box(Vector3(spread(random), spread(random), spread(random) * 2.0f + 40.0f),
                          Vector3(size(random), size(random), size(random)));
      // 11 shares no factor with 4 or 8, so over a long array the special boxes fall on each
      // position within a step.
      switch (i % 11) {
        case 3: box.center = Vector3(-2.0f - box.extent.x, 0.0f, 0.0f); break;  // touches the first made plane
        case 5: box.center.y = nan; break;
        case 7: box.extent.z = nan; break;
        default: break;
      }
      boxes.push_back(box);
    }
    for (const auto& [planes, planeCount] : sets) {
      std::vector<int32_t> expected;
      for (int32_t i = 0; i < count; ++i) {
        // The reference answer, also for NaN boxes: the array version has to agree with whatever
        // the single-box test says of them.
        if (CenterExtentBoxIntersectsPlanes(boxes[static_cast<size_t>(i)], planes, planeCount)) {
          // Indices start at 100, as passed to the call below. A start of 0 would hide a missing
          // offset.
          expected.push_back(100 + i);
        }
      }
      // The extra entry keeps the vector from being empty when there are no boxes. -1 is not a
      // valid index, so an entry counted but not written would show.
      std::vector<int32_t> out(static_cast<size_t>(count) + 1, -1);
      const int32_t passed =
          CenterExtentBoxesIntersectingPlanes(boxes.data(), count, 100, planes, planeCount, out.data());
      // Cut to the returned count, the comparison covers the number, the values and the order of
      // the indices.
      out.resize(static_cast<size_t>(passed));
      EXPECT_EQ(out, expected) << count << " boxes, " << planeCount << " planes";
      if (count == 1001 && planeCount == 6) inside = static_cast<int32_t>(expected.size());
    }
  }
  // Both answers occur in the view: the fixture is no all-in or all-out set.
  EXPECT_GT(inside, 50);
  // Far from 0 and from 1001, so a cull that rejects or accepts everything could not pass
  // unnoticed.
  EXPECT_LT(inside, 950);
}

}  // namespace
}  // namespace orrery::culling_geometry_tests
