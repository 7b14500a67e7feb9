/*
 * Checks the navigation geometry helpers against slower answers worked out in double precision.
 * Small reference routines find closest points, winding numbers, segment clips and polygon
 * overlaps by direct means, and the tests give the same hand-picked or random input to both sides.
 * The random generators have constant seeds, so a failing case comes back on the next run. Clips
 * and overlaps too near a tolerance are skipped, and counts at the end of those tests make sure
 * that enough cases were still compared. The closing test swaps the global free hook and puts it
 * back before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavGeometry.h"

namespace nav_geometry_tests {

using namespace orrery::nav;

namespace {

struct P {
  double x, y, z;
};

P ToP(const float* v) { return {v[0], v[1], v[2]}; }

double Dist2(P a, P b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z); }

// Closest point on a segment, in double precision.
P ClosestOnSegment(P p, P a, P b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const double len2 = dx * dx + dy * dy + dz * dz;
  // A segment of zero length would divide by zero, so it takes t = 0 and yields its first point.
  // Clamping t then keeps the answer between the end points.
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy + (p.z - a.z) * dz) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return {a.x + t * dx, a.y + t * dy, a.z + t * dz};
}

// Closest point on a triangle by brute force: the interior projection when
// it falls inside, else the best of the three edges.
P ClosestOnTriangle(P p, P a, P b, P c) {
  const P ab{b.x - a.x, b.y - a.y, b.z - a.z}, ac{c.x - a.x, c.y - a.y, c.z - a.z};
  // The normal is left unnormalised. Dividing by nn in d makes up for it, so p - d * n still lands
  // on the plane. The triangle must have some area, as nn is the divisor.
  const P n{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
  const double nn = n.x * n.x + n.y * n.y + n.z * n.z;
  const double d = ((p.x - a.x) * n.x + (p.y - a.y) * n.y + (p.z - a.z) * n.z) / nn;
  const P q{p.x - d * n.x, p.y - d * n.y, p.z - d * n.z};
  // Zero or positive when q lies on the inner side of the edge from u to v. As n comes from the
  // same order a, b, c, the test holds for either winding.
  auto side = [&](P u, P v) {
    const P e{v.x - u.x, v.y - u.y, v.z - u.z}, w{q.x - u.x, q.y - u.y, q.z - u.z};
    return (e.y * w.z - e.z * w.y) * n.x + (e.z * w.x - e.x * w.z) * n.y + (e.x * w.y - e.y * w.x) * n.z;
  };
  if (side(a, b) >= 0 && side(b, c) >= 0 && side(c, a) >= 0) return q;
  P best = ClosestOnSegment(p, a, b);
  for (P cand : {ClosestOnSegment(p, b, c), ClosestOnSegment(p, c, a)}) {
    if (Dist2(p, cand) < Dist2(p, best)) best = cand;
  }
  return best;
}

// Both ends are the point a, so the result is the squared xz distance, 3 * 3 + 4 * 4 = 25, with
// the height gap of 9 left out. t starts at -1 so that the expected 0 has to be written by the
// call.
TEST(NavGeometry, DistanceToADegenerateSegmentIsToItsPointWithParameterZero) {
  const float a[3] = {2, 0, 3};
  const float p[3] = {5, 9, 7};
  float t = -1;
  EXPECT_FLOAT_EQ(DistancePtSegSqr2D(p, a, a, &t), 25.0f);
  EXPECT_EQ(t, 0.0f);
}

TEST(NavGeometry, DistanceToASegmentMatchesDoublePrecision) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-10, 10);
  for (int i = 0; i < 500; ++i) {
    const float a[3] = {u(random), u(random), u(random)};
    const float b[3] = {u(random), u(random), u(random)};
    const float p[3] = {u(random), u(random), u(random)};
    float t;
    const float d = DistancePtSegSqr2D(p, a, b, &t);
    const P q = ClosestOnSegment({p[0], 0, p[2]}, {a[0], 0, a[2]}, {b[0], 0, b[2]});
    EXPECT_NEAR(d, Dist2({p[0], 0, p[2]}, q), 1e-3 * (1 + d));
  }
}

TEST(NavGeometry, NearestPointOnTriangleMatchesBruteForceInEveryRegion) {
  const float a[3] = {0, 0, 0}, b[3] = {4, 1, 0}, c[3] = {0, 2, 3};
  // Points in the vertex, edge and interior regions, then random ones.
  std::vector<std::array<float, 3>> points = {{-1, 0, -1}, {6, 1, -1}, {-1, 2, 5}, {2, -3, -2},
                                              {-2, 1, 1},  {3, 2, 3},  {1, 5, 1}};
  std::mt19937 random(3);
  std::uniform_real_distribution<float> u(-6, 6);
  for (int i = 0; i < 400; ++i) points.push_back({u(random), u(random), u(random)});
  for (const auto& p : points) {
    float out[3];
    NearestPointOnTriangle(out, p.data(), a, b, c);
    const P want = ClosestOnTriangle(ToP(p.data()), ToP(a), ToP(b), ToP(c));
    EXPECT_NEAR(out[0], want.x, 1e-4) << p[0] << "," << p[1] << "," << p[2];
    EXPECT_NEAR(out[1], want.y, 1e-4);
    EXPECT_NEAR(out[2], want.z, 1e-4);
  }
}

// Points on an edge or a corner count as inside. (2, 2) lies on the edge from b to c, where x + z
// = 4, and must give the height 1 + 1 + 2 = 4; (3, 3) has x + z = 6 and is refused. Heights are
// compared for accepted points alone.
TEST(NavGeometry, TriangleHeightMatchesThePlaneAndAcceptsEdgePoints) {
  const float a[3] = {0, 1, 0}, b[3] = {4, 3, 0}, c[3] = {0, 5, 4};
  // The plane through the three points: y = 1 + 0.5 x + 1 z.
  auto plane = [](double x, double z) { return 1 + 0.5 * x + 1.0 * z; };
  struct Case {
    float x, z;
    bool inside;
  };
  const Case cases[] = {{1, 1, true}, {2, 0, true}, {0, 2, true}, {2, 2, true}, {0, 0, true},
                        {4, 0, true}, {3, 3, false}, {-1, 1, false}, {1, -1, false}};
  for (const Case& c0 : cases) {
    const float p[3] = {c0.x, 0, c0.z};
    float h = 0;
    EXPECT_EQ(TriangleHeightAt(p, a, b, c, &h), c0.inside) << c0.x << "," << c0.z;
    if (c0.inside) {
      EXPECT_NEAR(h, plane(c0.x, c0.z), 1e-5);
    }
  }
}

// Winding number of a closed polygon around p in xz, in double precision.
int WindingNumber(const float* p, const std::vector<float>& v) {
  const int n = static_cast<int>(v.size() / 3);
  double angle = 0;
  // Adds up the angles between neighbouring vertices as seen from p, each wrapped into [-pi, pi]
  // so that the jump of atan2 at pi is not taken for a turn. Around an inside point the sum is a
  // full turn, positive or negative by the winding; around an outside point it is 0.
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    const double a = std::atan2(v[i * 3 + 2] - p[2], v[i * 3] - p[0]);
    const double b = std::atan2(v[j * 3 + 2] - p[2], v[j * 3] - p[0]);
    double d = b - a;
    while (d > M_PI) d -= 2 * M_PI;
    while (d < -M_PI) d += 2 * M_PI;
    angle += d;
  }
  return static_cast<int>(std::lround(angle / (2 * M_PI)));
}

// Six x, y, z vertices in the winding for which TriArea2D is positive. BruteClip depends on that
// order: reversed, its edge functions would be negative inside and an inner segment would be
// reported as a miss.
const std::vector<float> kHexagon = {0, 0, 0, -1, 0, 2, 0, 0, 4, 3, 0, 4, 4, 0, 2, 3, 0, 0};

TEST(NavGeometry, PointInConvexPolygonMatchesTheWindingNumber) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> u(-2, 5);
  int inside = 0;
  for (int i = 0; i < 2000; ++i) {
    const float p[3] = {u(random), 0, u(random)};
    const bool want = WindingNumber(p, kHexagon) != 0;
    inside += want;
    EXPECT_EQ(PointInConvexPoly2D(p, kHexagon.data(), 6), want) << p[0] << "," << p[2];
  }
  // The hexagon has area 16 and the samples cover 7 x 7 = 49, so about 650 of the 2000 points are
  // expected inside.
  EXPECT_GT(inside, 200);
}

// Brute-force clip: the parameters where the segment enters and leaves the
// polygon, found by intersecting with every edge line in double precision.
struct Clip {
  bool hit;
  double tmin, tmax;
  int segMin, segMax;
};

Clip BruteClip(const float* p0, const float* p1, const std::vector<float>& v) {
  const int n = static_cast<int>(v.size() / 3);
  Clip clip{true, 0, 1, -1, -1};
  for (int i = 0, j = n - 1; i < n; j = i++) {
    // Inside is the side where (p - vj) x edge has the sign of the interior.
    const double ex = v[i * 3] - v[j * 3], ez = v[i * 3 + 2] - v[j * 3 + 2];
    auto f = [&](double x, double z) { return ez * (x - v[j * 3]) - ex * (z - v[j * 3 + 2]); };
    const double f0 = f(p0[0], p0[2]), f1 = f(p1[0], p1[2]);
    // Both ends lie beyond one edge line, and a convex polygon has nothing on that side.
    if (f0 < 0 && f1 < 0) return {false, 0, 0, -1, -1};
    if (f0 >= 0 && f1 >= 0) continue;
    // The signs differ here, so the divisor cannot be zero. f0 = -1 and f1 = 3 give t = 0.25.
    const double t = f0 / (f0 - f1);
    // A change from negative to positive enters the polygon, and the latest entry counts; the
    // opposite change leaves it, and the earliest exit counts. The edge is named by its first
    // vertex j.
    if (f0 < 0) {
      if (t > clip.tmin) clip.tmin = t, clip.segMin = j;
    } else if (t < clip.tmax) {
      clip.tmax = t, clip.segMax = j;
    }
  }
  if (clip.tmin > clip.tmax) return {false, 0, 0, -1, -1};
  return clip;
}

TEST(NavGeometry, SegmentPolygonClipMatchesABruteForceClip) {
  {
    const float p0[3] = {1, 0, 1}, p1[3] = {2, 0, 3};
    float tmin, tmax;
    int smin, smax;
    ASSERT_TRUE(IntersectSegmentPoly2D(p0, p1, kHexagon.data(), 6, &tmin, &tmax, &smin, &smax));
    EXPECT_EQ(tmin, 0.0f);
    EXPECT_EQ(tmax, 1.0f);
    EXPECT_EQ(smin, -1);
    EXPECT_EQ(smax, -1);
  }
  std::mt19937 random(5);
  std::uniform_real_distribution<float> u(-3, 7);
  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    const float p0[3] = {u(random), 0, u(random)}, p1[3] = {u(random), 0, u(random)};
    float tmin, tmax;
    int smin, smax;
    const bool hit = IntersectSegmentPoly2D(p0, p1, kHexagon.data(), 6, &tmin, &tmax, &smin, &smax);
    const Clip want = BruteClip(p0, p1, kHexagon);
    // Grazing cases sit on the tolerance: only clear ones are compared.
    if (want.hit && want.tmax - want.tmin < 1e-3) continue;
    ASSERT_EQ(hit, want.hit) << i;
    if (!hit) continue;
    ++hits;
    EXPECT_NEAR(tmin, want.tmin, 1e-4);
    EXPECT_NEAR(tmax, want.tmax, 1e-4);
    EXPECT_EQ(smin, want.segMin);
    EXPECT_EQ(smax, want.segMax);
  }
  EXPECT_GT(hits, 300);
}

// Overlap of two convex polygons by brute force: an edge crossing or one
// containing a vertex of the other.
bool BruteOverlap(const std::vector<float>& a, const std::vector<float>& b) {
  const int na = static_cast<int>(a.size() / 3), nb = static_cast<int>(b.size() / 3);
  auto cross = [](double ax, double az, double bx, double bz, double cx, double cz) {
    return (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
  };
  for (int i = 0; i < na; ++i) {
    for (int j = 0; j < nb; ++j) {
      const float* p = &a[i * 3];
      const float* q = &a[((i + 1) % na) * 3];
      const float* r = &b[j * 3];
      const float* s = &b[((j + 1) % nb) * 3];
      const double d1 = cross(p[0], p[2], q[0], q[2], r[0], r[2]);
      const double d2 = cross(p[0], p[2], q[0], q[2], s[0], s[2]);
      const double d3 = cross(r[0], r[2], s[0], s[2], p[0], p[2]);
      const double d4 = cross(r[0], r[2], s[0], s[2], q[0], q[2]);
      // The signs are strict: the ends of each segment must lie on opposite sides of the other
      // one's line. Mere touching gives a product of 0 and is no crossing.
      if (d1 * d2 < 0 && d3 * d4 < 0) return true;
    }
  }
  // With no edges crossing, one polygon holds the other or they are apart, so one vertex of each
  // is enough to tell.
  return WindingNumber(&a[0], b) != 0 || WindingNumber(&b[0], a) != 0;
}

TEST(NavGeometry, PolygonOverlapMatchesABruteForceTestAwayFromTheTolerance) {
  std::mt19937 random(9);
  std::uniform_real_distribution<float> u(-4, 8);
  int overlaps = 0, tested = 0;
  for (int i = 0; i < 3000; ++i) {
    const float dx = u(random), dz = u(random);
    // A triangle in the runtime's winding, moved about.
    std::vector<float> tri = {dx, 0, dz, dx, 0, dz + 2, dx + 2, 0, dz + 1};
    const bool want = BruteOverlap(tri, kHexagon);
    // Near-touching placements are the tolerance's business.
    std::vector<float> grown = {dx - 0.01f, 0, dz - 0.02f, dx - 0.01f, 0, dz + 2.02f, dx + 2.02f, 0, dz + 1};
    std::vector<float> shrunk = {dx + 0.01f, 0, dz + 0.02f, dx + 0.01f, 0, dz + 1.98f, dx + 1.98f, 0, dz + 1};
    // A placement is used when a slightly larger and a slightly smaller triangle agree, so a shift
    // of a hundredth or two cannot change the expected answer.
    if (BruteOverlap(grown, kHexagon) != BruteOverlap(shrunk, kHexagon)) continue;
    ++tested;
    overlaps += want;
    EXPECT_EQ(OverlapPolyPoly2D(tri.data(), 3, kHexagon.data(), 6), want) << dx << "," << dz;
  }
  EXPECT_GT(overlaps, 200);
  EXPECT_GT(tested - overlaps, 200);
}

// Each end is a pair of position along the border and height, and the min end has the lower
// position.
struct SlabCase {
  const char* name;
  float amin[2], amax[2], bmin[2], bmax[2];
  float climb;
  bool overlap;
};

class EdgeSlabs : public ::testing::TestWithParam<SlabCase> {};

TEST_P(EdgeSlabs, OverlapAsTheHeightsGive) {
  const SlabCase& c = GetParam();
  EXPECT_EQ(EdgeSlabsOverlap(c.amin, c.amax, c.bmin, c.bmax, 0.01f, c.climb), c.overlap);
}

// The climb is 0.1 in each row, yet a height gap of 0.15 passes while 0.3 fails, so the accepted
// gap is wider than the climb itself. In Crossing the two slopes meet at position 2.
// TouchingEndsOnly shares just the position 2, which must not count as overlap.
INSTANTIATE_TEST_SUITE_P(
    NavGeometry, EdgeSlabs,
    ::testing::Values(SlabCase{"Crossing", {0, 0}, {4, 4}, {0, 4}, {4, 0}, 0.1f, true},
                    SlabCase{"SameHeight", {0, 1}, {4, 1}, {1, 1}, {3, 1}, 0.1f, true},
                    SlabCase{"WithinClimb", {0, 1}, {4, 1}, {0, 1.15f}, {4, 1.15f}, 0.1f, true},
                    SlabCase{"BeyondClimb", {0, 1}, {4, 1}, {0, 1.3f}, {4, 1.3f}, 0.1f, false},
                    SlabCase{"ApartAlongTheBorder", {0, 1}, {2, 1}, {3, 1}, {5, 1}, 0.1f, false},
                    SlabCase{"TouchingEndsOnly", {0, 1}, {2, 1}, {2, 1}, {4, 1}, 0.1f, false}),
    [](const ::testing::TestParamInfo<SlabCase>& info) { return std::string(info.param.name); });

// The last argument chooses the axis: side 0 measures along z and side 6 along x. The ends are
// sorted by that position and keep their own heights, so the first edge gives (1, 2) and (3, 1)
// although va comes first.
TEST(NavGeometry, EdgeSlabsOrderTheirEndsAlongTheBorder) {
  const float va[3] = {5, 1, 3}, vb[3] = {5, 2, 1};
  float lo[2], hi[2];
  ComputeEdgeSlab(va, vb, lo, hi, 0);
  EXPECT_EQ(lo[0], 1.0f);
  EXPECT_EQ(lo[1], 2.0f);
  EXPECT_EQ(hi[0], 3.0f);
  EXPECT_EQ(hi[1], 1.0f);
  const float wa[3] = {4, 1, 3}, wb[3] = {2, 2, 3};
  ComputeEdgeSlab(wa, wb, lo, hi, 6);
  EXPECT_EQ(lo[0], 2.0f);
  EXPECT_EQ(hi[0], 4.0f);
  // The outputs still hold 2 and 1 from the call above, so the zeros expected for side 1 must
  // really be written.
  ComputeEdgeSlab(wa, wb, lo, hi, 1);
  EXPECT_EQ(lo[0], 0.0f);
  EXPECT_EQ(hi[1], 0.0f);
}

TEST(NavGeometry, VectorHelpers) {
  float a[3] = {1, 5, 3};
  const float b[3] = {2, 4, 3};
  VecMin(a, b);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[1], 4.0f);
  float c[3] = {3, 0, 4};
  VecNormalize(c);
  EXPECT_FLOAT_EQ(c[0], 0.6f);
  const float o[3] = {0, 0, 0}, q[3] = {3, 0, 4};
  EXPECT_FLOAT_EQ(VecDistance(o, q), 5.0f);
  const float r[3] = {1e-5f, 0, 0};
  EXPECT_TRUE(VecNearlyEqual(o, r));
  EXPECT_FALSE(VecNearlyEqual(o, q));
  EXPECT_EQ(Clamp(5.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_EQ(Clamp(-5.0f, 0.0f, 1.0f), 0.0f);
  // TriArea2D's sign: the runtime's winding is positive.
  const float t0[3] = {0, 0, 0}, t1[3] = {0, 0, 1}, t2[3] = {1, 0, 1};
  EXPECT_GT(TriArea2D(t0, t1, t2), 0.0f);
  EXPECT_LT(TriArea2D(t0, t2, t1), 0.0f);
}

int gHookCalls = 0;
// Frees nothing, which is why the test may pass the address of a local variable to NavFree.
void CountingFree(void*) { ++gHookCalls; }

// The hook is global, so the old one must be restored for later tests. The checks are EXPECT and
// not ASSERT because a failed ASSERT would return at once and leave the counting hook installed.
TEST(NavAlloc, FreeOfNullNeverReachesTheHook) {
  NavFreeFunction saved = NavFreeHook;
  NavFreeHook = &CountingFree;
  gHookCalls = 0;
  NavFree(nullptr);
  EXPECT_EQ(gHookCalls, 0);
  int dummy;
  NavFree(&dummy);
  EXPECT_EQ(gHookCalls, 1);
  NavFreeHook = saved;
}

}  // namespace

}  // namespace nav_geometry_tests
