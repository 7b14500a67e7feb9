/*
 * Checks box-against-plane tests, line-plane intersection, a slab test for a widening ray, and the
 * unpacking of quantized sub-boxes. Small cases with hand-computed answers cover the edges, and
 * seeded random cases compare each kernel with a slower computation written out in the test. The
 * plane tests run once per build, SSE and scalar, through one bool parameter. Views are zeroed and
 * then given just the planes or camera position that a test needs. Random comparisons skip inputs
 * too close to a tie and, where a rare case matters, count how often it came up.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "visibility/query/GeometryHelpers.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery::plane_tests_and_helpers_tests {
namespace {

// Fills the clip and test planes with the same values and derives each corner selector from its
// plane, so the three arrays agree. A changed plane needs a new view, since its selector depends
// on the coefficients. The list must hold no more planes than the view has room for.
CullView ViewWithPlanes(const std::vector<std::array<float, 4>>& planes) {
  CullView v;
  std::memset(&v, 0, sizeof(v));
  v.planeCount = static_cast<int32_t>(planes.size());
  for (size_t i = 0; i < planes.size(); ++i) {
    std::memcpy(v.clipPlanes[i], planes[i].data(), 16);
    std::memcpy(v.testPlanes[i], planes[i].data(), 16);
    PlaneCornerSelector(planes[i].data(), v.cornerSelectors[i]);
  }
  return v;
}

using BoxTest = bool (*)(const CullView&, const float*, const float*);

class BoxInsidePlanes : public ::testing::TestWithParam<bool> {
 protected:
  BoxTest Test() const { return GetParam() ? &sse_build::BoxInsideClipPlanes : &scalar_build::BoxInsideClipPlanes; }
};

alignas(16) constexpr float kMin[4] = {1, 2, 3, 1};
alignas(16) constexpr float kMax[4] = {4, 6, 8, 1};

TEST_P(BoxInsidePlanes, NoPlanesIsInside) { EXPECT_TRUE(Test()(ViewWithPlanes({}), kMin, kMax)); }

TEST_P(BoxInsidePlanes, APlaneThroughThePositiveVertexRejects) {
  // x <= 1 meets the box's x >= 1 face only: the positive vertex has x = 1.
  EXPECT_FALSE(Test()(ViewWithPlanes({{-1, 0, 0, 1}}), kMin, kMax));
  // x >= 4: the positive vertex (x = 4) lies on it.
  EXPECT_FALSE(Test()(ViewWithPlanes({{1, 0, 0, -4}}), kMin, kMax));
  // At the positive vertex x = 4 this gives 4 - 3.5 = 0.5, so the box stays although its x = 1
  // side gives -2.5. With the case above, which gives exactly 0, it pins the limit: the value must
  // be strictly positive.
  EXPECT_TRUE(Test()(ViewWithPlanes({{1, 0, 0, -3.5f}}), kMin, kMax));
}

TEST_P(BoxInsidePlanes, FivePlanesAreAllTested) {
  // The positive vertices give 4, 6, 8, 9 and 8, so all five planes pass. Five is one more than a
  // group of four lanes, so a kernel working in fours also has a remainder to handle.
  const std::vector<std::array<float, 4>> keep = {
      {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, 0, 0, 10}, {0, -1, 0, 10}};
  EXPECT_TRUE(Test()(ViewWithPlanes(keep), kMin, kMax));
  for (size_t failing = 0; failing < keep.size(); ++failing) {
    auto planes = keep;
    for (float& c : planes[failing]) c = -c;
    // For plane 0 the best corner is now x = 1, giving -1 - 100 = -101. One plane fails at a time,
    // so a kernel that skips an index is caught at that index.
    planes[failing][3] -= 100.0f;  // the box wholly outside this plane
    EXPECT_FALSE(Test()(ViewWithPlanes(planes), kMin, kMax)) << "plane " << failing;
  }
}

// The listing kernel against the one-box test it stands for: random planes
// (0 to 22, some lanes 0 or NaN), random boxes with exact values on planes,
// infinite and NaN coordinates, random rows, and a cap on how many it looks
// at.
TEST_P(BoxInsidePlanes, ListingStoredBoxesAgreesWithTestingEachBox) {
  using ListFunction = int32_t (*)(const CullView&, const uint8_t*, const uint32_t*, uint32_t, uint32_t, int32_t*);
  // The same parameter picks both the listing kernel and the one-box test, so each build is
  // compared with itself.
  const ListFunction list = GetParam() ? &sse_build::ListRecordsInsidePlanes : &scalar_build::ListRecordsInsidePlanes;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  constexpr uint32_t kBoxes = 300;
  for (int round = 0; round < 200; ++round) {
    // Cycles through every count from 0 to the maximum, so partly filled groups of lanes occur as
    // well as full ones.
    const int planeCount = round % (kMaxViewPlanes + 1);
    std::vector<std::array<float, 4>> planes(planeCount);
    for (auto& plane : planes)
      for (float& c : plane) {
        const uint32_t pick = rng() % 16;
        c = pick == 0 ? 0.0f : pick == 1 ? std::numeric_limits<float>::quiet_NaN() : u(rng);
      }
    const CullView view = ViewWithPlanes(planes);
    // Records as the data stores them: minimum, then maximum, w 0.
    std::vector<float> records(kBoxes * 8, 0.0f);
    for (uint32_t b = 0; b < kBoxes; ++b) {
      float* r = &records[b * 8];
      for (int k = 0; k < 3; ++k) {
        r[k] = u(rng);
        // Adding an absolute value keeps each maximum at or above its minimum until the special
        // values below are put in.
        r[4 + k] = r[k] + std::abs(u(rng));
      }
      const uint32_t pick = rng() % 20;
      if (pick == 0) r[4 + rng() % 3] = std::numeric_limits<float>::infinity();
      if (pick == 1) r[rng() % 3] = -std::numeric_limits<float>::infinity();
      if (pick == 2) r[rng() % 8 % 3] = std::numeric_limits<float>::quiet_NaN();
      if (pick == 3 && planeCount > 0) r[4] = r[0] = 0.0f;
    }
    // 300 boxes need 10 words, or 320 bits. The last 20 bits are random too, so the kernel must
    // stop at the limit and not at the end of the row.
    std::vector<uint32_t> row((kBoxes + 31) / 32);
    for (uint32_t& w : row) w = static_cast<uint32_t>(rng());
    // Between 261 and 300, so the range often ends inside a word of the row.
    const uint32_t limit = kBoxes - rng() % 40;
    // Every third round the cap is too high to matter; in the others it runs from 0 to 299, and 0
    // must give an empty list.
    const uint32_t visits = round % 3 == 0 ? kBoxes : rng() % kBoxes;
    for (bool withRow : {false, true}) {
      std::vector<int32_t> expected;
      uint32_t visited = 0;
      for (uint32_t b = 0; b < limit && visited < visits; ++b) {
        if (withRow && ((row[b / 32] >> (b % 32)) & 1u) == 0) continue;
        // The cap counts boxes tested, not boxes listed: one that fails the planes uses up a
        // visit, one masked out by the row does not.
        ++visited;
        // The one-box test gets w = 1, while the stored records have w = 0, so the listing kernel
        // has to supply the 1 itself for the plane constant to count.
        const float lo[4] = {records[b * 8], records[b * 8 + 1], records[b * 8 + 2], 1.0f};
        const float hi[4] = {records[b * 8 + 4], records[b * 8 + 5], records[b * 8 + 6], 1.0f};
        if (Test()(view, lo, hi)) expected.push_back(static_cast<int32_t>(b));
      }
      // At most one index is written per visit. The extra element keeps the buffer non-empty when
      // the cap is 0, and -7 can never pass for a box index.
      std::vector<int32_t> listed(visits + 1, -7);
      const int32_t n = list(view, reinterpret_cast<const uint8_t*>(records.data()), withRow ? row.data() : nullptr,
                             limit, visits, listed.data());
      listed.resize(static_cast<size_t>(n));
      ASSERT_EQ(listed, expected) << "round " << round << (withRow ? " with a row" : " without a row");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, BoxInsidePlanes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sse" : "Scalar"; });

TEST(IntersectLinePlane, EqualPointsAreParallel) {
  const float p[3] = {1, 2, 3};
  const float plane[4] = {0, 1, 0, -5};
  float out[3] = {9, 9, 9};
  EXPECT_FALSE(IntersectLinePlane(p, p, plane, out));
  const float q[3] = {4, 2, 7};  // the line lies along the plane's direction
  EXPECT_FALSE(IntersectLinePlane(p, q, plane, out));
}

TEST(IntersectLinePlane, AgreesWithADoubleComputationBeyondTheSegmentToo) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  int beyond = 0;
  for (int i = 0; i < 2000; ++i) {
    float p0[3], p1[3], plane[4];
    for (int k = 0; k < 3; ++k) p0[k] = u(rng), p1[k] = u(rng);
    for (float& c : plane) c = u(rng);
    double n[3] = {plane[0], plane[1], plane[2]};
    // The plane's value at p0 minus its value at p1. Dividing the value at p0 by this gives t = 0
    // at p0 and t = 1 at p1.
    const double m = (p0[0] - double(p1[0])) * n[0] + (p0[1] - double(p1[1])) * n[1] + (p0[2] - double(p1[2])) * n[2];
    if (std::fabs(m) < 1.0) continue;  // nearly parallel: too sensitive for a float comparison
    const double t = (p0[0] * n[0] + p0[1] * n[1] + p0[2] * n[2] + plane[3]) / m;
    float out[3];
    ASSERT_TRUE(IntersectLinePlane(p0, p1, plane, out));
    for (int k = 0; k < 3; ++k) {
      const double expected = p0[k] + (double(p1[k]) - p0[k]) * t;
      EXPECT_NEAR(out[k], expected, 1e-3 * (1.0 + std::fabs(expected)));
    }
    // Counts crossings outside the segment, so the check after the loop proves that the line was
    // really extended past its end points.
    beyond += t < 0.0 || t > 1.0;
  }
  EXPECT_GT(beyond, 100);
}

CullView ViewAt(float x, float y, float z) {
  CullView v;
  std::memset(&v, 0, sizeof(v));
  v.cameraPosition[0] = x;
  v.cameraPosition[1] = y;
  v.cameraPosition[2] = z;
  return v;
}

TEST(RayExpandedBoxSlabs, CameraInsideTheBoxEntersAtZero) {
  const CullView v = ViewAt(1, 1, 1);
  const float dir[3] = {0.6f, 0.0f, 0.8f};
  // By the arithmetic of the double test below, the far corner is 2.8 along the ray, scaled to
  // 1.4, which widens each side by 0.14. The ray then leaves through z at 2.14 / 0.8 = 2.675,
  // while all entries lie behind the camera and leave t0 at 0.
  RayWidening ray = {&v, {0.1f, 0.1f, 0.1f}, {1 / 0.6f, std::numeric_limits<float>::infinity(), 1 / 0.8f}, 0.5f};
  const float lo[3] = {0, 0, 0}, hi[3] = {3, 3, 3};
  float t0 = 0.0f, exit = -1.0f;
  EXPECT_TRUE(RayExpandedBoxSlabs(ray, lo, hi, &t0, &exit, dir));
  EXPECT_EQ(t0, 0.0f);
  EXPECT_GT(exit, 0.0f);
}

TEST(RayExpandedBoxSlabs, AnXAxisTheRayDoesNotAdvanceAlongTakesTheReplacement) {
  const CullView v = ViewAt(0, 0, 0);
  const float dir[3] = {0.0f, 0.6f, 0.8f};
  const float inf = std::numeric_limits<float>::infinity();
  RayWidening ray = {&v, {0, 0, 0}, {inf, 1 / 0.6f, 1 / 0.8f}, 0.0f};
  // Inside the x slab, which the ray never leaves: its exit would be infinite.
  const float lo[3] = {-1, -1e35f, -1e35f}, hi[3] = {1, 1e35f, 1e35f};
  float t0 = 0.0f, exit = 0.0f;
  EXPECT_TRUE(RayExpandedBoxSlabs(ray, lo, hi, &t0, &exit, dir));
  EXPECT_EQ(exit, kRayFarReplacement);
  // Outside it, the ray never enters.
  const float aside[3] = {2, -1e35f, -1e35f}, asideHi[3] = {3, 1e35f, 1e35f};
  // t0 is both input and output: it brings the start of the ray and returns the entry, so it is
  // reset before the second call.
  t0 = 0.0f;
  EXPECT_FALSE(RayExpandedBoxSlabs(ray, aside, asideHi, &t0, &exit, dir));
}

TEST(RayExpandedBoxSlabs, AgreesWithADoubleSlabTest) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int hits = 0, misses = 0;
  for (int i = 0; i < 5000; ++i) {
    const CullView v = ViewAt(u(rng) * 20, u(rng) * 20, u(rng) * 20);
    float dir[3];
    for (float& d : dir) d = u(rng);
    if (i % 10 == 0) dir[rng() % 3] = 0.0f;  // parallel to an axis
    RayWidening ray;
    ray.view = &v;
    for (int k = 0; k < 3; ++k) {
      ray.spread[k] = (u(rng) + 1.0f) * 0.05f;
      // A zero component gives infinity here, which is what the kernel receives for an axis the
      // ray runs parallel to.
      ray.inverseDirection[k] = 1.0f / dir[k];
    }
    ray.scale = (u(rng) + 1.0f) * 0.5f;
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = v.cameraPosition[k] + u(rng) * 12.0f;
      hi[k] = lo[k] + (u(rng) + 1.0f) * 6.0f;
    }
    const float start = (u(rng) + 1.0f) * 2.0f;
    // In double, from the description.
    double s = 0.0;
    // Distance along the ray to the box corner farthest in its direction. Scaled and clamped at 0,
    // it sets how far the box grows, so a box behind the camera is never shrunk.
    for (int k = 0; k < 3; ++k) s += double(dir[k]) * ((dir[k] >= 0.0f ? hi[k] : lo[k]) - double(v.cameraPosition[k]));
    s = std::max(0.0, s * ray.scale);
    // 1e300 stands for infinity, because subtracting two real infinities would give NaN and defeat
    // the tie check.
    double entry = start, exitD = 1e300;
    bool degenerate = false;
    for (int k = 0; k < 3; ++k) {
      const double a = lo[k] - ray.spread[k] * s - v.cameraPosition[k];
      const double b = hi[k] + ray.spread[k] * s - v.cameraPosition[k];
      double nearK, farK;
      if (dir[k] == 0.0f) {
        // A face exactly at the camera makes the kernel multiply 0 by infinity, which is NaN, so
        // such cases are left out.
        if (a == 0.0 || b == 0.0) degenerate = true;
        // Between the faces the slab never limits the ray. Outside them both values go to the same
        // extreme, which puts either the entry past the exit or the exit before the start: a miss.
        nearK = a < 0.0 && b > 0.0 ? -1e300 : (a > 0.0 ? 1e300 : -1e300);
        farK = a < 0.0 && b > 0.0 ? 1e300 : (a > 0.0 ? 1e300 : -1e300);
        if (k == 0 && farK >= kRayFarThreshold) farK = kRayFarReplacement;
      } else {
        const double inv = double(ray.inverseDirection[k]);
        // For a negative direction the upper face is met first, hence the minimum and maximum.
        nearK = std::min(a * inv, b * inv);
        farK = std::max(a * inv, b * inv);
      }
      entry = std::max(entry, nearK);
      exitD = std::min(exitD, farK);
    }
    if (degenerate) continue;
    float t0 = start, exit = 0.0f;
    const bool result = RayExpandedBoxSlabs(ray, lo, hi, &t0, &exit, dir);
    const double tolerance = 1e-3 * (1.0 + std::fabs(entry) + std::fabs(exitD));
    if (std::fabs(entry - exitD) < tolerance) continue;  // a tie, too close to call
    EXPECT_EQ(result, entry <= exitD) << i;
    if (std::fabs(entry) < 1e20) {
      EXPECT_NEAR(t0, entry, tolerance) << i;
    }
    if (std::fabs(exitD) < 1e20) {
      EXPECT_NEAR(exit, exitD, tolerance) << i;
    }
    (result ? hits : misses)++;
  }
  EXPECT_GT(hits, 300);
  EXPECT_GT(misses, 300);
}

// A record with bounds [(-10, 0, 100), (10, 4, 300)] and a sub-box table.
std::vector<uint8_t> SubBoxRecord(bool withTable) {
  std::vector<uint8_t> record(256, 0);
  const float bounds[8] = {-10, 0, 100, 0, 10, 4, 300, 0};
  std::memcpy(record.data(), bounds, sizeof(bounds));
  if (withTable) {
    const int32_t offset = 128;
    std::memcpy(record.data() + kTileSubBoxTableField, &offset, 4);
    // Entry 1: min x, y, z = 0, 65535, 16384 (high half first), max x, y, z = 65535, 32768, 0.
    const uint32_t words[3] = {(0u << 16) | 65535u, (16384u << 16) | 65535u, (32768u << 16) | 0u};
    // An entry takes 12 bytes, so entry 1 starts 12 bytes into the table. Entry 0 stays zero and
    // would decode to the minimum corner throughout, which exposes a wrong index.
    std::memcpy(record.data() + offset + 12, words, sizeof(words));
  }
  return record;
}

TEST(DequantizeSubBox, WritesNothingWithoutATable) {
  const auto record = SubBoxRecord(false);
  float lo[3] = {7, 7, 7}, hi[3] = {7, 7, 7};
  DequantizeSubBox(record.data(), lo, hi, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(lo[k], 7.0f);
    EXPECT_EQ(hi[k], 7.0f);
  }
}

// The minimum exceeds the maximum in y (4 against about 2) and in z (about 150 against 100), so
// the test also shows that each fraction is decoded by itself, without sorting.
TEST(DequantizeSubBox, ReadsTheSixFractionsHighHalfFirst) {
  const auto record = SubBoxRecord(true);
  float lo[3], hi[3];
  DequantizeSubBox(record.data(), lo, hi, 1);
  EXPECT_EQ(lo[0], -10.0f);
  EXPECT_EQ(lo[1], 4.0f);
  EXPECT_NEAR(lo[2], 100.0 + 200.0 * 16384.0 / 65535.0, 1e-3);
  EXPECT_EQ(hi[0], 10.0f);
  EXPECT_NEAR(hi[1], 4.0 * 32768.0 / 65535.0, 1e-5);
  EXPECT_EQ(hi[2], 100.0f);
}

}  // namespace
}  // namespace orrery::visquery::plane_tests_and_helpers_tests
