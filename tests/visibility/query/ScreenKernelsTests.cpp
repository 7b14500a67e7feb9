/*
 * Tests the screen-space culling kernels in three ways. Random boxes and portals, many with
 * extreme values, go through the SSE build, the scalar build and a per-corner reference, and the
 * results must match bit for bit. Rays cast through the pixel centres in double precision then
 * show that a kernel's rectangle leaves out no pixel that sees the shape. Last, a table of edge
 * cases runs through the plain entry points under either build. ForceScalarBuild changes state
 * shared by the whole program, so a test that sets it must put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "visibility/query/KernelReference.h"
#include "visibility/query/QueryTestCameras.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery::screen_kernels_tests {
namespace {

using testcams::OriginCamera;
using testcams::RandomCamera;
using testcams::TestCamera;

// Negative coordinates lie outside the grid, so a rectangle that still holds these values was not
// written by the kernel.
constexpr ScreenRect kUnwritten = {-7, -7, -7, -7};

bool SameRect(const ScreenRect& a, const ScreenRect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
// Compares bit patterns, so two NaNs with the same bits are equal while 0 and -0 differ;
// operator== would say the opposite in both cases.
bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
std::string Text(const ScreenRect& r) {
  return "{" + std::to_string(r.x0) + "," + std::to_string(r.y0) + "," + std::to_string(r.x1) + "," +
         std::to_string(r.y1) + "}";
}
// Both ends of the range are allowed. Callers pass kScreenMax for rectangles with inclusive ends
// and kScreenEdge for the depth test's exclusive ends. The order of x0 and x1 is not checked.
bool InGrid(const ScreenRect& r, int32_t limit) {
  return r.x0 >= 0 && r.y0 >= 0 && r.x1 >= 0 && r.y1 >= 0 && r.x0 <= limit && r.y0 <= limit && r.x1 <= limit &&
         r.y1 <= limit;
}

// A coordinate around `centre`: mostly ordinary, sometimes zero, small
// integers, NaN, infinities or 1e38.
float Coordinate(std::mt19937& rng, float centre, float spread) {
  // Out of 100 draws about 2 give NaN, 2 an infinity, 2 a value of 1e38 in size, 6 a small
  // integer, 3 zero and the other 85 an ordinary value.
  const uint32_t kind = rng() % 100;
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  if (kind < 2) return std::numeric_limits<float>::quiet_NaN();
  if (kind < 4) return (rng() & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  // 1e38 is still finite, but multiplying it by 4 passes the float limit of about 3.4e38, so
  // overflow arises inside the kernels and not just in their input.
  if (kind < 6) return (rng() & 1) ? 1e38f : -1e38f;
  // Gives -2 to 2. The cast to int comes before the subtraction, because an unsigned 0 - 2 would
  // wrap to a huge number.
  if (kind < 12) return static_cast<float>(static_cast<int>(rng() % 5) - 2);
  if (kind < 15) return 0.0f;
  return centre + u(rng) * spread;
}

// Sixteen bytes is the width of an SSE register. The fourth lane holds 1, so a dot product with a
// plane picks up the plane's constant term.
struct Box {
  alignas(16) float min[4];
  alignas(16) float max[4];
};

Box RandomBox(std::mt19937& rng, const float* around) {
  Box b;
  std::uniform_real_distribution<float> extent(0.0f, 1.0f);
  // A quarter of the boxes start within about 3 units of the given point, where they are likely to
  // surround the camera or cross its near plane.
  const float spread = (rng() % 4 == 0) ? 3.0f : 60.0f;
  for (int k = 0; k < 3; ++k) {
    b.min[k] = Coordinate(rng, around[k], spread);
    if (rng() % 10 == 0) {
      b.max[k] = Coordinate(rng, around[k], spread);  // any order, any value
    } else {
      // Squaring favours small boxes: 0.5 gives a size of 10 and not 20, with 40 as the upper
      // limit. A NaN or infinite minimum carries over to the maximum.
      const float e = extent(rng);
      b.max[k] = b.min[k] + e * e * 40.0f;
    }
  }
  b.min[3] = b.max[3] = 1.0f;
  return b;
}

// Keeps the raw origin and step beside the cell built from them, because the reference kernel
// takes the raw values and the two builds take the cell. The two forms must describe the same
// cell.
struct Portal {
  uint32_t words[4];
  float origin[3];
  float step[3];
  CellDequantization cell;
};

Portal RandomPortal(std::mt19937& rng, const float* around) {
  Portal p;
  // The axis sits in the top two bits of word 0. One portal in 50 gets the value 3, which names no
  // axis, and the builds must still agree on it.
  const uint32_t axis = (rng() % 50 == 0) ? 3u : rng() % 3;
  p.words[0] = (axis << 30) | (rng() & 0x3FFFFFFFu);
  p.words[1] = rng();
  p.words[2] = rng();
  p.words[3] = rng();
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < 3; ++k) {
    p.origin[k] = (rng() % 8 == 0) ? around[k] : Coordinate(rng, around[k], 40.0f);
    // An ordinary step spreads -20 to 60 units over the 16-bit positions, so about a quarter of
    // them are negative and run the cell backwards.
    p.step[k] = (rng() % 20 == 0) ? Coordinate(rng, 0.0f, 1.0f) : (20.0f + 40.0f * u(rng)) / 65535.0f;
  }
  if (rng() % 8 == 0) {
    // Edge-on: the portal's plane through the camera.
    p.words[1] &= 0xFFFF0000u;
    // Position 0 puts the plane at the cell's origin, which becomes the camera's own coordinate on
    // that axis. The remainder keeps the index in range when the axis value is 3.
    p.origin[axis % 3] = around[axis % 3];
  }
  // Must come after the last change to the origin, or the cell and the raw values would describe
  // different portals.
  MakeCellDequantization(p.origin, p.step, &p.cell);
  return p;
}

// Every kernel's result in one build, for one input.
struct Results {
  int boxReturn, portalReturn, depthReturn;
  ScreenRect boxRect, portalRect, depthRect;
  float key, nearest, farthest;
  bool inside, recordInside;
};

template <class Build>
Results RunAll(const CullView& v, const Box& b, const Portal& p) {
  Results r;
  // The same starting values for each build mean that one build writing an output on rejection,
  // where another leaves it alone, shows up as a difference.
  r.boxRect = r.portalRect = r.depthRect = kUnwritten;
  r.key = -1.0f;
  r.boxReturn = Build::ProjectBoxRect(v, b.min, b.max, &r.boxRect);
  r.portalReturn = Build::ProjectPortalRect(v, &r.portalRect, &r.key, p.words, p.cell);
  r.depthReturn = Build::ProjectBoxRectForDepthTest(v, b.min, b.max, &r.depthRect);
  r.nearest = Build::BoxNearestClipDepth(v, b.min, b.max);
  r.farthest = Build::BoxFarthestClipDepth(v, b.min, b.max);
  r.inside = Build::BoxInsideClipPlanes(v, b.min, b.max);
  // The record form is the eight floats of minimum and maximum in a row, holding the same box as
  // the two-pointer calls.
  alignas(16) float record[8];
  std::memcpy(record, b.min, 16);
  std::memcpy(record + 4, b.max, 16);
  r.recordInside = Build::BoxRecordInsideClipPlanes(v, record);
  return r;
}

// The sets wrap one build each as static functions, so RunAll picks the build at compile time.
// This one names the SSE build directly and does not go through the plain entry points.
struct SseSet {
  static int ProjectBoxRect(const CullView& v, const float* a, const float* b, ScreenRect* r) {
    return sse_build::ProjectBoxRect(v, a, b, r);
  }
  static int ProjectPortalRect(const CullView& v, ScreenRect* r, float* k, const uint32_t* w,
                               const CellDequantization& c) {
    return sse_build::ProjectPortalRect(v, r, k, w, c);
  }
  static int ProjectBoxRectForDepthTest(const CullView& v, const float* a, const float* b, ScreenRect* r) {
    return sse_build::ProjectBoxRectForDepthTest(v, a, b, r);
  }
  static float BoxNearestClipDepth(const CullView& v, const float* a, const float* b) {
    return sse_build::BoxNearestClipDepth(v, a, b);
  }
  static float BoxFarthestClipDepth(const CullView& v, const float* a, const float* b) {
    return sse_build::BoxFarthestClipDepth(v, a, b);
  }
  static bool BoxInsideClipPlanes(const CullView& v, const float* a, const float* b) {
    return sse_build::BoxInsideClipPlanes(v, a, b);
  }
  static bool BoxRecordInsideClipPlanes(const CullView& v, const float* r) {
    return sse_build::BoxRecordInsideClipPlanes(v, r);
  }
};
struct ScalarSet {
  static int ProjectBoxRect(const CullView& v, const float* a, const float* b, ScreenRect* r) {
    return scalar_build::ProjectBoxRect(v, a, b, r);
  }
  static int ProjectPortalRect(const CullView& v, ScreenRect* r, float* k, const uint32_t* w,
                               const CellDequantization& c) {
    return scalar_build::ProjectPortalRect(v, r, k, w, c);
  }
  static int ProjectBoxRectForDepthTest(const CullView& v, const float* a, const float* b, ScreenRect* r) {
    return scalar_build::ProjectBoxRectForDepthTest(v, a, b, r);
  }
  static float BoxNearestClipDepth(const CullView& v, const float* a, const float* b) {
    return scalar_build::BoxNearestClipDepth(v, a, b);
  }
  static float BoxFarthestClipDepth(const CullView& v, const float* a, const float* b) {
    return scalar_build::BoxFarthestClipDepth(v, a, b);
  }
  static bool BoxInsideClipPlanes(const CullView& v, const float* a, const float* b) {
    return scalar_build::BoxInsideClipPlanes(v, a, b);
  }
  static bool BoxRecordInsideClipPlanes(const CullView& v, const float* r) {
    return scalar_build::BoxRecordInsideClipPlanes(v, r);
  }
};
// The plain entry points, whichever build they run.
struct DispatchSet {
  static int ProjectBoxRect(const CullView& v, const float* a, const float* b, ScreenRect* r) {
    return visquery::ProjectBoxRect(v, a, b, r);
  }
  static int ProjectPortalRect(const CullView& v, ScreenRect* r, float* k, const uint32_t* w,
                               const CellDequantization& c) {
    return visquery::ProjectPortalRect(v, r, k, w, c);
  }
  static int ProjectBoxRectForDepthTest(const CullView& v, const float* a, const float* b, ScreenRect* r) {
    return visquery::ProjectBoxRectForDepthTest(v, a, b, r);
  }
  static float BoxNearestClipDepth(const CullView& v, const float* a, const float* b) {
    return visquery::BoxNearestClipDepth(v, a, b);
  }
  static float BoxFarthestClipDepth(const CullView& v, const float* a, const float* b) {
    return visquery::BoxFarthestClipDepth(v, a, b);
  }
  static bool BoxInsideClipPlanes(const CullView& v, const float* a, const float* b) {
    return visquery::BoxInsideClipPlanes(v, a, b);
  }
  static bool BoxRecordInsideClipPlanes(const CullView& v, const float* r) {
    return visquery::BoxRecordInsideClipPlanes(v, r);
  }
};
// Gives the reference kernels the same interface as the builds. Their portal function needs the
// raw origin and step, which RunAll does not pass, so they come from `current`.
struct ReferenceSet {
  static int ProjectBoxRect(const CullView& v, const float* a, const float* b, ScreenRect* r) {
    return reference::ProjectBoxRect(v, a, b, r);
  }
  // Must point to the portal under test before RunAll<ReferenceSet> is called. The test aims it at
  // a variable local to its loop, so it has to be set again on each pass.
  static const Portal* current;
  static int ProjectPortalRect(const CullView& v, ScreenRect* r, float* k, const uint32_t* w,
                               const CellDequantization&) {
    return reference::ProjectPortalRect(v, r, k, w, current->origin, current->step);
  }
  static int ProjectBoxRectForDepthTest(const CullView& v, const float* a, const float* b, ScreenRect* r) {
    return reference::ProjectBoxRectForDepthTest(v, a, b, r);
  }
  static float BoxNearestClipDepth(const CullView& v, const float* a, const float* b) {
    return reference::BoxNearestClipDepth(v, a, b);
  }
  static float BoxFarthestClipDepth(const CullView& v, const float* a, const float* b) {
    return reference::BoxFarthestClipDepth(v, a, b);
  }
  static bool BoxInsideClipPlanes(const CullView& v, const float* a, const float* b) {
    return reference::BoxInsideClipPlanes(v, a, b);
  }
  static bool BoxRecordInsideClipPlanes(const CullView& v, const float* r) {
    // The reference has no separate record form here; the minimum is at r and the maximum four
    // floats later.
    return reference::BoxInsideClipPlanes(v, r, r + 4);
  }
};
const Portal* ReferenceSet::current = nullptr;

// Empty when equal, else what differs.
std::string Difference(const Results& a, const Results& b) {
  std::string d;
  if (a.boxReturn != b.boxReturn || !SameRect(a.boxRect, b.boxRect))
    d += " box " + std::to_string(a.boxReturn) + Text(a.boxRect) + " vs " + std::to_string(b.boxReturn) +
         Text(b.boxRect);
  // The key is compared by its bits, so a NaN that both builds produce alike is no difference.
  if (a.portalReturn != b.portalReturn || !SameRect(a.portalRect, b.portalRect) || !SameBits(a.key, b.key))
    d += " portal " + std::to_string(a.portalReturn) + Text(a.portalRect) + " key " + std::to_string(a.key) +
         " vs " + std::to_string(b.portalReturn) + Text(b.portalRect) + " key " + std::to_string(b.key);
  if (a.depthReturn != b.depthReturn || !SameRect(a.depthRect, b.depthRect))
    d += " depth " + std::to_string(a.depthReturn) + Text(a.depthRect) + " vs " + std::to_string(b.depthReturn) +
         Text(b.depthRect);
  if (!SameBits(a.nearest, b.nearest)) d += " nearest " + std::to_string(a.nearest) + " vs " + std::to_string(b.nearest);
  if (!SameBits(a.farthest, b.farthest))
    d += " farthest " + std::to_string(a.farthest) + " vs " + std::to_string(b.farthest);
  if (a.inside != b.inside) d += " inside";
  if (a.recordInside != b.recordInside) d += " record";
  return d;
}

TEST(ScreenKernelBuilds, AgreeBitForBitWithEachOtherAndThePerCornerReading) {
  // SseSet calls the SSE build without asking whether the machine has it, so the test has to stop
  // here if it is not available.
  ASSERT_TRUE(SseBuildAvailable());
  std::mt19937 rng(1211);
  std::vector<TestCamera> cameras;
  for (int i = 0; i < 200; ++i) cameras.push_back(RandomCamera(rng, true));
  // The camera at the origin adds a view with simple numbers, where exact ties and zeros are more
  // likely than with the random ones.
  cameras.push_back(OriginCamera());
  int differences = 0, boxesIn = 0, boxesOut = 0, portalsIn = 0, clipped = 0, outsideGrid = 0;
  for (int i = 0; i < 100000; ++i) {
    const TestCamera& cam = cameras[rng() % cameras.size()];
    const Box box = RandomBox(rng, cam.position);
    const Portal portal = RandomPortal(rng, cam.position);
    ReferenceSet::current = &portal;
    const Results sse = RunAll<SseSet>(cam.view, box, portal);
    const Results scalar = RunAll<ScalarSet>(cam.view, box, portal);
    const Results ref = RunAll<ReferenceSet>(cam.view, box, portal);
    // Two comparisons cover all three results: if SSE equals scalar and scalar equals the
    // reference bit for bit, SSE equals the reference as well.
    const std::string a = Difference(sse, scalar), b = Difference(scalar, ref);
    // The increment is reached only when something differs. Every differing case is counted, but
    // just the first five are printed.
    if ((!a.empty() || !b.empty()) && ++differences <= 5)
      ADD_FAILURE() << "case " << i << ": sse/scalar:" << a << " scalar/reference:" << b;
    boxesIn += sse.boxReturn == 1;
    boxesOut += sse.boxReturn == 0;
    portalsIn += sse.portalReturn == 1;
    // A return of 2 comes from boxes that reach behind the camera, as the edge cases below show.
    clipped += sse.depthReturn == 2;
    // The box and portal rectangles are checked only on acceptance, since a rejected one may still
    // hold kUnwritten. The depth-test kernel has no rejection, so its rectangle must be in the
    // grid in each case and its return must not be 0.
    if ((sse.boxReturn == 1 && !InGrid(sse.boxRect, kScreenMax)) ||
        (sse.portalReturn == 1 && !InGrid(sse.portalRect, kScreenMax)) || !InGrid(sse.depthRect, kScreenEdge) ||
        sse.depthReturn == 0)
      ++outsideGrid;
  }
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(outsideGrid, 0);
  // The table reaches every outcome.
  EXPECT_GT(boxesIn, 5000);
  EXPECT_GT(boxesOut, 5000);
  EXPECT_GT(portalsIn, 2000);
  EXPECT_GT(clipped, 2000);
}

TEST(ScreenKernelBuilds, ForcingTheScalarBuildRunsItThroughThePlainEntries) {
  std::mt19937 rng(77);
  const TestCamera cam = RandomCamera(rng, true);
  // The checks before the switch is released are EXPECT, which carry on after a failure, so a
  // failing check does not leave the scalar build forced for later tests.
  ForceScalarBuild(true);
  EXPECT_FALSE(SseBuildSelected());
  int differences = 0;
  for (int i = 0; i < 2000; ++i) {
    const Box box = RandomBox(rng, cam.position);
    const Portal portal = RandomPortal(rng, cam.position);
    // Adds 1 for each input where the entry points and the scalar build disagree.
    differences += !Difference(RunAll<DispatchSet>(cam.view, box, portal), RunAll<ScalarSet>(cam.view, box, portal)).empty();
  }
  ForceScalarBuild(false);
  // Comparing with availability, and not with true, lets this hold on a machine without the SSE
  // build too.
  EXPECT_EQ(SseBuildSelected(), SseBuildAvailable());
  EXPECT_EQ(differences, 0);
}

// --- Conservative rectangles against rays cast in double precision ---

struct Segment {
  double from[3], to[3];
};

// The ray through pixel (px, py)'s centre, from the near plane to the far
// plane, unprojected with the inverse of the camera's own matrix.
Segment PixelSegment(const testcams::Matrix& inverse, int px, int py) {
  // Maps 128 pixels to -1..1 through their centres: pixel 0 gives -0.9921875 and pixel 64 gives
  // 0.0078125. The y direction is not flipped.
  const double nx = (px + 0.5) / 64.0 - 1.0, ny = (py + 0.5) / 64.0 - 1.0;
  Segment s;
  for (int end = 0; end < 2; ++end) {
    // The camera's own matrix has depth from -W to W, so the near end is -1. The view's converted
    // matrix would need 0 here.
    const double clip[4] = {nx, ny, end == 0 ? -1.0 : 1.0, 1.0};
    double w[4] = {};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) w[r] += testcams::At(inverse, r, c) * clip[c];
    double* out = end == 0 ? s.from : s.to;
    // The inverse gives homogeneous points, so the division by w is what makes them world
    // positions.
    for (int k = 0; k < 3; ++k) out[k] = w[k] / w[3];
  }
  return s;
}

// Narrows the range 0..1 by the span in which the segment lies between the box's two faces on each
// axis. From x = 0 to 10, a box at 2..4 leaves 0.2..0.4. Touching counts as a hit, which also lets
// a box of no thickness be hit.
bool SegmentHitsBox(const Segment& s, const double lo[3], const double hi[3]) {
  double t0 = 0.0, t1 = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double d = s.to[k] - s.from[k];
    // A segment that does not move along an axis is either between the faces for its whole length
    // or misses; dividing by 0 could give NaN and upset the comparisons.
    if (d == 0.0) {
      if (s.from[k] < lo[k] || s.from[k] > hi[k]) return false;
      continue;
    }
    double a = (lo[k] - s.from[k]) / d, b = (hi[k] - s.from[k]) / d;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return false;
  }
  return true;
}

TEST(ScreenKernelRectangles, HoldEveryPixelWhoseCentreRayMeetsTheBoxOrPortal) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int boxesTested = 0, portalsTested = 0, missed = 0, pixelsHit = 0;
  for (int c = 0; c < 40; ++c) {
    const TestCamera cam = RandomCamera(rng, false);
    testcams::Matrix inverse;
    ASSERT_TRUE(testcams::Invert(cam.worldToClip, &inverse));
    std::vector<Segment> rays;
    // Rays are stored row by row, so ray p belongs to column p % kScreenSize and row p /
    // kScreenSize. The loops below depend on this order.
    for (int py = 0; py < kScreenSize; ++py)
      for (int px = 0; px < kScreenSize; ++px) rays.push_back(PixelSegment(inverse, px, py));
    for (int i = 0; i < 12; ++i) {
      // A box somewhere along a random pixel's ray, possibly past the frustum's
      // sides or reaching behind the camera.
      const Segment& s = rays[rng() % rays.size()];
      // The product of two random numbers averages 1/4, so more of the shapes lie in the part of
      // the segment nearer the camera.
      const double t = u(rng) * u(rng);
      Box box;
      double lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        const double centre = s.from[k] + (s.to[k] - s.from[k]) * t;
        const double half = 0.05 + u(rng) * u(rng) * 30.0;
        box.min[k] = static_cast<float>(centre - half);
        box.max[k] = static_cast<float>(centre + half);
        // The limits are read back from the rounded floats, so the rays meet exactly the box the
        // kernel was given. Using the doubles could report misses caused by rounding alone.
        lo[k] = box.min[k];
        hi[k] = box.max[k];
      }
      box.min[3] = box.max[3] = 1.0f;
      ScreenRect rect = kUnwritten;
      const int result = ProjectBoxRect(cam.view, box.min, box.max, &rect);
      ++boxesTested;
      for (int p = 0; p < kScreenSize * kScreenSize; ++p) {
        // The check works in one direction. A rectangle may cover pixels that no ray hits, but a
        // hit pixel outside it would let a visible object be culled.
        if (!SegmentHitsBox(rays[p], lo, hi)) continue;
        ++pixelsHit;
        const int px = p % kScreenSize, py = p / kScreenSize;
        // A rejected box leaves the rectangle unwritten, so the result is looked at first; a
        // rejected box that some ray hits counts as missed for that pixel.
        if (result == 0 || px < rect.x0 || px > rect.x1 || py < rect.y0 || py > rect.y1) {
          if (++missed <= 5)
            ADD_FAILURE() << "box pixel " << px << "," << py << " outside " << result << Text(rect);
        }
      }
    }
    for (int i = 0; i < 12; ++i) {
      const Segment& s = rays[rng() % rays.size()];
      const double t = u(rng) * u(rng);
      Portal portal;
      const uint32_t axis = rng() % 3;
      portal.words[0] = axis << 30;
      // The corner positions are unordered, so the high half of a word may be smaller or larger
      // than the low half.
      const uint32_t a = rng() & 0xFFFF, b = rng() & 0xFFFF, c2 = rng() & 0xFFFF, d = rng() & 0xFFFF;
      portal.words[1] = rng() & 0xFFFF;
      portal.words[2] = (a << 16) | b;
      portal.words[3] = (c2 << 16) | d;
      for (int k = 0; k < 3; ++k) {
        const double centre = s.from[k] + (s.to[k] - s.from[k]) * t;
        const double extent = 0.1 + u(rng) * 40.0;
        // The cell runs from its origin over `extent`, and the origin lies at most one extent
        // below the centre, so the cell holds the chosen point on the ray. The portal may lie
        // anywhere within that cell.
        portal.origin[k] = static_cast<float>(centre - extent * u(rng));
        portal.step[k] = static_cast<float>(extent / 65535.0);
      }
      MakeCellDequantization(portal.origin, portal.step, &portal.cell);
      // The portal's world rectangle, from the same float corners.
      const uint32_t q[3][2] = {{portal.words[1] & 0xFFFF, portal.words[1] & 0xFFFF}, {a, b}, {c2, d}};
      double lo[3], hi[3];
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t w = (axis + k) % 3;
        const double p0 = portal.origin[w] + static_cast<float>(q[k][0]) * portal.step[w];
        const double p1 = portal.origin[w] + static_cast<float>(q[k][1]) * portal.step[w];
        // Sorted because the positions come in either order, while the slab test needs the lower
        // limit first.
        lo[w] = std::min(p0, p1);
        hi[w] = std::max(p0, p1);
      }
      ScreenRect rect = kUnwritten;
      float key = 0.0f;
      const int result = ProjectPortalRect(cam.view, &rect, &key, portal.words, portal.cell);
      ++portalsTested;
      for (int p = 0; p < kScreenSize * kScreenSize; ++p) {
        // A ray that does not move along the portal's axis runs parallel to its plane and sees it
        // edge-on at most, so it is not counted.
        if (rays[p].to[axis] == rays[p].from[axis] || !SegmentHitsBox(rays[p], lo, hi)) continue;
        ++pixelsHit;
        const int px = p % kScreenSize, py = p / kScreenSize;
        if (result == 0 || px < rect.x0 || px > rect.x1 || py < rect.y0 || py > rect.y1) {
          if (++missed <= 5)
            ADD_FAILURE() << "portal pixel " << px << "," << py << " outside " << result << Text(rect);
        }
      }
    }
  }
  EXPECT_EQ(missed, 0);
  // Without a floor on the number of hits, shapes that no ray meets would let the test pass
  // without checking anything.
  EXPECT_GT(pixelsHit, 100000);
  // 40 cameras with 12 shapes of either kind give 480.
  EXPECT_EQ(boxesTested, 480);
  EXPECT_EQ(portalsTested, 480);
}

// --- The kernels' edge cases, in both builds ---

enum class Build { kSse, kScalar };

// The name becomes part of a GoogleTest test name, so it must be unique and made of letters,
// digits and underscores. The check runs under the build chosen beforehand.
struct EdgeCase {
  const char* name;
  std::function<void()> check;
};

// The cases count on this view having X = x, Y = y and W = -z, so a point at z = -5 has W = 5 and
// the side planes lie where |x| or |y| equals -z. It returns a copy, which a case can change
// freely.
CullView OriginView() { return OriginCamera().view; }

Box MakeBox(float x0, float y0, float z0, float x1, float y1, float z1) {
  Box b = {{x0, y0, z0, 1.0f}, {x1, y1, z1, 1.0f}};
  return b;
}

// A portal of whole positions in a cell at `origin` with step 1.
Portal WholePortal(uint32_t axis, uint32_t plane, uint32_t high2, uint32_t low2, uint32_t high3, uint32_t low3,
                   float ox, float oy, float oz) {
  // With step 1 a coordinate is the origin plus the position. Axis 2, plane 5 and origin -10 give
  // z = -5, and positions 12 and 8 give 2 and -2 on the next axis. Whole numbers keep the
  // arithmetic exact.
  Portal p;
  p.words[0] = axis << 30;
  p.words[1] = plane;
  p.words[2] = (high2 << 16) | low2;
  p.words[3] = (high3 << 16) | low3;
  p.origin[0] = ox;
  p.origin[1] = oy;
  p.origin[2] = oz;
  p.step[0] = p.step[1] = p.step[2] = 1.0f;
  MakeCellDequantization(p.origin, p.step, &p.cell);
  return p;
}

// A function static is built on first use, so the table is ready whenever the parameterized tests
// ask for a name or a check. The position in the table is the test parameter.
const std::vector<EdgeCase>& EdgeCases() {
  static const std::vector<EdgeCase> cases = {
      {"BoxBehindOneFrustumPlaneIsOutsideAndLeavesTheRectangle",
       [] {
         const Box b = MakeBox(-20, -1, -10, -15, 1, -9);  // left of the left plane only
         ScreenRect r = kUnwritten;
         // Even the corner nearest to the left plane, x = -15 at z = -10, has X + W = -5, so that
         // plane alone rejects the box.
         EXPECT_EQ(ProjectBoxRect(OriginView(), b.min, b.max, &r), 0);
         EXPECT_TRUE(SameRect(r, kUnwritten));
       }},
      {"BoxAroundTheCameraSpansTheGridWhereABehindCornerIsBetweenTheSides",
       [] {
         const Box b = MakeBox(-1, -1, -1.5f, 1, 1, 2);  // corners at z = 2: W = -2, |X|, |Y| < 2
         ScreenRect r = kUnwritten;
         EXPECT_EQ(ProjectBoxRect(OriginView(), b.min, b.max, &r), 1);
         // Dividing the front corners alone gives x / W = 1 / 1.5, or about pixels 21 to 106. The
         // corners behind the camera cannot be divided in a useful way, so the rectangle has to
         // grow to the whole grid.
         EXPECT_TRUE(SameRect(r, ScreenRect{0, 0, kScreenMax, kScreenMax})) << Text(r);
       }},
      {"BoxStraddlingAFrustumCornerOutsideItPasses",
       [] {
         // x >= 150 with z >= -300 is right of the right plane wherever it is
         // inside the far plane, yet each plane has a corner on its inner side.
         const Box b = MakeBox(150, -1, -300, 300, 1, -50);
         ScreenRect r = kUnwritten;
         // The corner at x = 150, z = -300 is inside the right plane, as W - X is 150, though
         // other corners are not. Passing therefore means that no single plane rejects the box,
         // not that it is visible.
         EXPECT_EQ(ProjectBoxRect(OriginView(), b.min, b.max, &r), 1);
         EXPECT_TRUE(BoxInsideClipPlanes(OriginView(), b.min, b.max));  // per plane as well
       }},
      {"SixPlanesTestNoExtraPlaneSevenTestOnlyPlaneSix",
       [] {
         CullView v = OriginView();
         const Box b = MakeBox(-1, -1, -10, 1, 1, -9);
         // This plane gives -1 at any finite point, whichever corner is picked, so the corner
         // selectors need not be set for it.
         const float rejectAll[4] = {0, 0, 0, -1};
         std::memcpy(v.testPlanes[6], rejectAll, 16);
         std::memcpy(v.clipPlanes[6], rejectAll, 16);
         std::memcpy(v.testPlanes[7], rejectAll, 16);
         std::memcpy(v.clipPlanes[7], rejectAll, 16);
         ScreenRect r = kUnwritten;
         v.planeCount = 6;
         EXPECT_EQ(ProjectBoxRect(v, b.min, b.max, &r), 1);
         v.planeCount = 7;
         EXPECT_EQ(ProjectBoxRect(v, b.min, b.max, &r), 0);
         const float keepAll[4] = {0, 0, 0, 1};
         std::memcpy(v.testPlanes[6], keepAll, 16);
         EXPECT_EQ(ProjectBoxRect(v, b.min, b.max, &r), 1);  // plane 7 rejects, but only 6 is tested
       }},
      {"BoxTouchingAnExtraPlaneFromInsidePasses",
       [] {
         CullView v = OriginView();
         const float plane[4] = {-1, 0, 0, 2};  // x <= 2; the box's positive vertex has x = 2
         std::memcpy(v.testPlanes[6], plane, 16);
         std::memcpy(v.clipPlanes[6], plane, 16);
         // A changed plane needs its selector rebuilt. Here x has a negative coefficient, so its
         // selector is 0 and the minimum x = 2 is used, giving -2 + 2 = 0.
         PlaneCornerSelector(plane, v.cornerSelectors[6]);
         v.planeCount = 7;
         const Box b = MakeBox(2, -1, -10, 3, 1, -9);
         ScreenRect r = kUnwritten;
         EXPECT_EQ(ProjectBoxRect(v, b.min, b.max, &r), 1);
         // The exact plane test rejects a value of 0.
         EXPECT_FALSE(BoxInsideClipPlanes(v, b.min, b.max));
       }},
      {"PortalWithEveryCornerBehindTheCameraIsOutside",
       [] {
         const Portal p = WholePortal(2, 15, 12, 8, 12, 8, -10, -10, -10);  // z = 5, x, y in {-2, 2}
         ScreenRect r = kUnwritten;
         float key = -1;
         // z = 5 gives W = -5 at all four corners, so there is nothing in front to project.
         EXPECT_EQ(ProjectPortalRect(OriginView(), &r, &key, p.words, p.cell), 0);
         EXPECT_TRUE(SameRect(r, kUnwritten));
       }},
      {"PortalWithOneCornerInFrontPassesTheNearTest",
       [] {
         // Axis y at y = -1; z (the next axis) in {-5, 5}, x in {-2, 2}.
         const Portal p = WholePortal(1, 9, 15, 5, 12, 8, -10, -10, -10);
         ScreenRect r = kUnwritten;
         float key = -1;
         // Two corners have W = 5 and two have W = -5. A portal is kept if some corner is in
         // front, and its rectangle must still lie in the grid.
         EXPECT_EQ(ProjectPortalRect(OriginView(), &r, &key, p.words, p.cell), 1);
         EXPECT_TRUE(InGrid(r, kScreenMax)) << Text(r);
       }},
      {"NegativeTruncationsAreStoredAsZero",
       [] {
         // Corners at x = 0, z = 0 have X = W = 0: 0 / 0 truncates to the most
         // negative integer.
         const Box b = MakeBox(0, -1, -10, 1, 1, 0);
         ScreenRect r = kUnwritten;
         EXPECT_EQ(ProjectBoxRect(OriginView(), b.min, b.max, &r), 1);
         // Stored as it is, that negative integer would be an index far outside the grid.
         EXPECT_EQ(r.x0, 0);
         EXPECT_TRUE(InGrid(r, kScreenMax)) << Text(r);
         EXPECT_EQ(ProjectBoxRectForDepthTest(OriginView(), b.min, b.max, &r), 1);
         EXPECT_TRUE(InGrid(r, kScreenEdge)) << Text(r);
       }},
      {"NearestDepthOfABoxReachingBehindTheNearPlaneIsZero",
       [] {
         // The two temporary boxes live until the end of the full expression, so the pointers into
         // them stay valid for the call. The corners at z = -0.5 are short of the near plane, and
         // the result is held at 0 instead of going negative.
         EXPECT_EQ(BoxNearestClipDepth(OriginView(), MakeBox(-1, -1, -10, 1, 1, -0.5f).min,
                                       MakeBox(-1, -1, -10, 1, 1, -0.5f).max),
                   0.0f);
         const Box far = MakeBox(-1, -1, -10, 1, 1, -2);
         EXPECT_GT(BoxNearestClipDepth(OriginView(), far.min, far.max), 0.0f);
         EXPECT_GT(BoxFarthestClipDepth(OriginView(), far.min, far.max),
                   BoxNearestClipDepth(OriginView(), far.min, far.max));
       }},
      {"DepthTestRectangleIsOneOrTwoAlsoWhollyOutside",
       [] {
         ScreenRect r = kUnwritten;
         // This is the box that ProjectBoxRect rejects in the first case. The depth-test kernel
         // still returns 1 and a rectangle in the grid, so its return value says nothing about
         // visibility.
         const Box outside = MakeBox(-20, -1, -10, -15, 1, -9);
         EXPECT_EQ(ProjectBoxRectForDepthTest(OriginView(), outside.min, outside.max, &r), 1);
         EXPECT_TRUE(InGrid(r, kScreenEdge)) << Text(r);
         // All corners have a negative W here, and the answer is still 2 and not a rejection.
         const Box behind = MakeBox(-1, -1, 1, 1, 1, 2);
         EXPECT_EQ(ProjectBoxRectForDepthTest(OriginView(), behind.min, behind.max, &r), 2);
         const Box around = MakeBox(-1, -1, -1, 1, 1, 2);
         EXPECT_EQ(ProjectBoxRectForDepthTest(OriginView(), around.min, around.max, &r), 2);
         EXPECT_TRUE(SameRect(r, ScreenRect{0, 0, kScreenEdge, kScreenEdge})) << Text(r);
         // Ends are exclusive: a box over pixels 64..95 in x ends at 96.
         const Box right = MakeBox(0.1f, 0.1f, -2, 0.9f, 0.9f, -2);  // x / W from 0.05 to 0.45
         EXPECT_EQ(ProjectBoxRectForDepthTest(OriginView(), right.min, right.max, &r), 1);
         // The start is 64 * 1.05 = 67.2, rounded down to 67; the end is 64 * 1.45 = 92.8, so the
         // last pixel is 92 and the exclusive end 93.
         EXPECT_TRUE(SameRect(r, ScreenRect{67, 67, 93, 93})) << Text(r);
       }},
      {"SortKeyIsTheLargerOfZeroAndTheSumOfW",
       [] {
         ScreenRect r;
         float key = -1;
         const Portal front = WholePortal(2, 5, 12, 8, 12, 8, -10, -10, -10);  // z = -5: W = 5
         EXPECT_EQ(ProjectPortalRect(OriginView(), &r, &key, front.words, front.cell), 1);
         // The sum over four corners with W = 5.
         EXPECT_EQ(key, 20.0f);
         // z in {-1, 3} on the next axis: W = 1, -3, -3, 1.
         const Portal mostlyBehind = WholePortal(1, 9, 9, 13, 12, 8, -10, -10, -10);
         EXPECT_EQ(ProjectPortalRect(OriginView(), &r, &key, mostlyBehind.words, mostlyBehind.cell), 1);
         // The sum is -4, so the key becomes 0. Its bits matter: -0 has the sign bit set and would
         // come after all positive keys when compared as an unsigned integer.
         EXPECT_TRUE(SameBits(key, 0.0f));
         // The bit patterns of non-negative floats rise with their values, so the keys can be
         // ordered as unsigned integers.
         std::vector<float> keys = {0.0f, 1e-30f, 0.5f, 1.0f, 3.0f, 1e10f, 3e38f};
         for (size_t i = 1; i < keys.size(); ++i)
           EXPECT_LT(std::bit_cast<uint32_t>(keys[i - 1]), std::bit_cast<uint32_t>(keys[i]));
       }},
  };
  return cases;
}

// The parameters are an index into EdgeCases() and the build to run it under.
class ScreenKernelEdgeCases : public ::testing::TestWithParam<std::tuple<size_t, Build>> {};

TEST_P(ScreenKernelEdgeCases, Hold) {
  const auto [index, build] = GetParam();
  // The cases call the plain entry points, so the switch has to be set first. kSse means that
  // scalar is not forced, which gives the SSE build where it is available. The checks use EXPECT,
  // so the reset below is reached after a failed one.
  ForceScalarBuild(build == Build::kScalar);
  EdgeCases()[index].check();
  ForceScalarBuild(false);
}

// The range stops before 11, so indices 0 to 10 with two builds make 22 tests.
INSTANTIATE_TEST_SUITE_P(Table, ScreenKernelEdgeCases,
                         ::testing::Combine(::testing::Range<size_t>(0, 11),
                                            ::testing::Values(Build::kSse, Build::kScalar)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, Build>>& info) {
                           return std::string(EdgeCases()[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) == Build::kSse ? "_Sse" : "_Scalar");
                         });

// The range above is a fixed number, so a case added to the table would not run until that number
// is raised. This check fails until both are brought into line.
TEST(ScreenKernelEdgeCaseTable, HasElevenCases) { EXPECT_EQ(EdgeCases().size(), 11u); }

}  // namespace
}  // namespace orrery::visquery::screen_kernels_tests
