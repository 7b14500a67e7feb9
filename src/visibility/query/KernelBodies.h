// The kernels of ScreenKernels.h, written once over a four-lane build
// (KernelLanes.h). Sums of four lanes add (x + y) + (z + w) everywhere;
// divisions are exact in both builds; minima and maxima over corners are
// taken only of values that are not NaN (a NaN is replaced first by the value
// that keeps the result conservative), so their order does not matter.
//
// Internal to src/visibility/query/.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "visibility/query/KernelLanes.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery {

template <class L>
struct KernelBodies {
  using F = typename L::F;
  using I = typename L::I;
  using M = typename L::M;

  // X, Y, Z, W of up to eight corners in two groups of four lanes.
  struct Corners {
    F x[2], y[2], z[2], w[2];
  };

  ORRERY_LANE int32_t PlaneCount(const CullView& v) { return std::clamp(v.planeCount, 0, kMaxViewPlanes); }

  // Row r of the matrix at four corners: ((c3 + c0 x) + c1 y) + c2 z. `s`
  // (the part without z) is shared by a box's two groups.
  template <int r>
  ORRERY_LANE void BoxRow(const F col[4], F xs, F ys, F zlo, F zhi, F* lo, F* hi) {
    const F s = L::Add(L::Add(L::template Splat<r>(col[3]), L::Mul(L::template Splat<r>(col[0]), xs)),
                       L::Mul(L::template Splat<r>(col[1]), ys));
    const F c2 = L::template Splat<r>(col[2]);
    *lo = L::Add(s, L::Mul(c2, zlo));
    *hi = L::Add(s, L::Mul(c2, zhi));
  }

  ORRERY_LANE void LoadColumns(const CullView& v, F col[4]) {
    for (int c = 0; c < 4; ++c) col[c] = L::Load(v.columns[c]);
  }

  ORRERY_LANE void TransformBox(const CullView& v, const float* boxMin, const float* boxMax, Corners* out) {
    F col[4];
    LoadColumns(v, col);
    const F a = L::Load(boxMin);
    const F b = L::Load(boxMax);
    const F xs = L::CornerXs(a, b);
    const F ys = L::CornerYs(a, b);
    const F zlo = L::template Splat<2>(a);
    const F zhi = L::template Splat<2>(b);
    BoxRow<0>(col, xs, ys, zlo, zhi, &out->x[0], &out->x[1]);
    BoxRow<1>(col, xs, ys, zlo, zhi, &out->y[0], &out->y[1]);
    BoxRow<2>(col, xs, ys, zlo, zhi, &out->z[0], &out->z[1]);
    BoxRow<3>(col, xs, ys, zlo, zhi, &out->w[0], &out->w[1]);
  }

  ORRERY_LANE F Zero() { return L::Set1(0.0f); }

  // The pixel coordinate X / W * S + S of each lane, exact division.
  ORRERY_LANE F PixelCoordinate(F x, F w) {
    const F scale = L::Set1(kScreenScale);
    return L::Add(L::Mul(L::Div(x, w), scale), scale);
  }

  // One axis of four corners: the candidates for the rectangle's minimum
  // and maximum. `edge` stands for a corner beyond the positive side, `end`
  // is added to an inside corner's maximum (0, or 1 for exclusive ends).
  ORRERY_LANE void AxisCandidates(F x, F w, int32_t edge, int32_t end, I* minCandidate, I* maxCandidate) {
    const F negW = L::Sub(Zero(), w);
    const M ge = L::CmpGe(x, negW);
    const M le = L::CmpLe(x, w);
    const I p = L::MinI(L::Truncate(PixelCoordinate(x, w)), L::Set1I(kScreenMax));
    const I zero = L::Set1I(0);
    const I edgeI = L::Set1I(edge);
    *minCandidate = L::SelectI(ge, L::SelectI(le, p, edgeI), zero);
    *maxCandidate = L::SelectI(le, L::SelectI(ge, L::AddI(p, L::Set1I(end)), zero), edgeI);
  }

  ORRERY_LANE void RectFromCorners(const F* xs, const F* ys, const F* ws, int groups, int32_t edge, int32_t end,
                              ScreenRect* rect) {
    I minX, maxX, minY, maxY;
    AxisCandidates(xs[0], ws[0], edge, end, &minX, &maxX);
    AxisCandidates(ys[0], ws[0], edge, end, &minY, &maxY);
    if (groups == 2) {
      I minX1, maxX1, minY1, maxY1;
      AxisCandidates(xs[1], ws[1], edge, end, &minX1, &maxX1);
      AxisCandidates(ys[1], ws[1], edge, end, &minY1, &maxY1);
      minX = L::MinI(minX, minX1);
      maxX = L::MaxI(maxX, maxX1);
      minY = L::MinI(minY, minY1);
      maxY = L::MaxI(maxY, maxY1);
    }
    rect->x0 = std::max(L::HorizontalMinI(minX), 0);
    rect->y0 = std::max(L::HorizontalMinI(minY), 0);
    rect->x1 = std::max(L::HorizontalMaxI(maxX), 0);
    rect->y1 = std::max(L::HorizontalMaxI(maxY), 0);
  }

  ORRERY_LANE bool AnyLane(M m) { return L::MoveMask(m) != 0; }

  ORRERY_LANE int ProjectBoxRect(const CullView& v, const float* boxMin, const float* boxMax, ScreenRect* rect) {
    Corners c;
    TransformBox(v, boxMin, boxMax, &c);
    const F negW0 = L::Sub(Zero(), c.w[0]);
    const F negW1 = L::Sub(Zero(), c.w[1]);
    // For every clip plane some corner on its inner side.
    const bool inside =
        AnyLane(L::Or(L::CmpGe(c.x[0], negW0), L::CmpGe(c.x[1], negW1))) &
        AnyLane(L::Or(L::CmpLe(c.x[0], c.w[0]), L::CmpLe(c.x[1], c.w[1]))) &
        AnyLane(L::Or(L::CmpGe(c.y[0], negW0), L::CmpGe(c.y[1], negW1))) &
        AnyLane(L::Or(L::CmpLe(c.y[0], c.w[0]), L::CmpLe(c.y[1], c.w[1]))) &
        AnyLane(L::Or(L::CmpGe(c.z[0], Zero()), L::CmpGe(c.z[1], Zero()))) &
        AnyLane(L::Or(L::CmpLe(c.z[0], c.w[0]), L::CmpLe(c.z[1], c.w[1])));
    if (!inside) return 0;

    const int32_t planes = PlaneCount(v);
    if (planes > kFrustumPlanes) {
      const F a = L::Load(boxMin);
      const F b = L::Load(boxMax);
      for (int32_t i = kFrustumPlanes; i < planes; ++i) {
        const F plane = L::Load(v.testPlanes[i]);
        const F vertex = L::Select(L::CmpGt(plane, Zero()), b, a);
        if (L::HorizontalSum(L::Mul(plane, vertex)) < 0.0f) return 0;
      }
    }
    RectFromCorners(c.x, c.y, c.w, 2, kScreenMax, 0, rect);
    return 1;
  }

  ORRERY_LANE int ProjectPortalRect(const CullView& v, ScreenRect* rect, float* sortKey, const uint32_t* portal,
                               const CellDequantization& cell) {
    const uint32_t axis = portal[0] >> 30;
    if (axis > 2) return 0;  // refused by the container check; never projected
    const uint32_t plane = portal[1] & 0xFFFFu;
    const uint32_t high2 = portal[2] >> 16, low2 = portal[2] & 0xFFFFu;
    const uint32_t high3 = portal[3] >> 16, low3 = portal[3] & 0xFFFFu;
    const F q[3] = {L::FromInts(plane, plane, plane, plane), L::FromInts(high2, low2, low2, high2),
                    L::FromInts(high3, high3, low3, low3)};
    F world[3];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t a = (axis + k) % 3;
      world[a] = L::Add(L::Load(cell.lanes[a]), L::Mul(q[k], L::Load(cell.lanes[3 + a])));
    }
    F col[4];
    LoadColumns(v, col);
    F clip[4];
    RowOfPoints<0>(col, world, &clip[0]);
    RowOfPoints<1>(col, world, &clip[1]);
    RowOfPoints<2>(col, world, &clip[2]);
    RowOfPoints<3>(col, world, &clip[3]);
    const F x = clip[0], y = clip[1], z = clip[2], w = clip[3];
    const F negW = L::Sub(Zero(), w);
    const bool inside = AnyLane(L::CmpGe(x, negW)) & AnyLane(L::CmpLe(x, w)) & AnyLane(L::CmpGe(y, negW)) &
                        AnyLane(L::CmpLe(y, w)) & AnyLane(L::CmpGe(w, Zero())) & AnyLane(L::CmpLe(z, w));
    if (!inside) return 0;
    const float sum = L::HorizontalSum(w);
    *sortKey = sum > 0.0f ? sum : 0.0f;
    RectFromCorners(&x, &y, &w, 1, kScreenMax, 0, rect);
    return 1;
  }

  template <int r>
  ORRERY_LANE void RowOfPoints(const F col[4], const F world[3], F* out) {
    *out = L::Add(L::Add(L::Add(L::template Splat<r>(col[3]), L::Mul(L::template Splat<r>(col[0]), world[0])),
                         L::Mul(L::template Splat<r>(col[1]), world[1])),
                  L::Mul(L::template Splat<r>(col[2]), world[2]));
  }

  ORRERY_LANE int ProjectBoxRectForDepthTest(const CullView& v, const float* boxMin, const float* boxMax,
                                        ScreenRect* rect) {
    Corners c;
    TransformBox(v, boxMin, boxMax, &c);
    if (AnyLane(L::Or(L::CmpLt(c.w[0], Zero()), L::CmpLt(c.w[1], Zero())))) {
      RectFromCorners(c.x, c.y, c.w, 2, kScreenEdge, 1, rect);
      return 2;
    }
    // Each corner's coordinate clamped to the screen before the minimum and
    // maximum are taken: a NaN minimum becomes 0, a NaN maximum the edge,
    // and a corner far outside cannot overflow the truncation.
    const F edge = L::Set1(static_cast<float>(kScreenEdge));
    const F minOffset = L::Set1(kDepthRectMinOffset);
    const F maxOffset = L::Set1(kDepthRectMaxOffset);
    auto low = [&](F u) { return L::Min(L::Max(L::Add(u, minOffset), Zero()), edge); };
    auto high = [&](F u) { return L::Max(L::Min(L::Add(u, maxOffset), edge), Zero()); };
    const F ux0 = PixelCoordinate(c.x[0], c.w[0]), ux1 = PixelCoordinate(c.x[1], c.w[1]);
    const F uy0 = PixelCoordinate(c.y[0], c.w[0]), uy1 = PixelCoordinate(c.y[1], c.w[1]);
    rect->x0 = static_cast<int32_t>(L::HorizontalMin(L::Min(low(ux0), low(ux1))));
    rect->y0 = static_cast<int32_t>(L::HorizontalMin(L::Min(low(uy0), low(uy1))));
    rect->x1 = static_cast<int32_t>(L::HorizontalMax(L::Max(high(ux0), high(ux1))));
    rect->y1 = static_cast<int32_t>(L::HorizontalMax(L::Max(high(uy0), high(uy1))));
    return 1;
  }

  ORRERY_LANE F ClipDepths(const CullView& v, const float* boxMin, const float* boxMax, F* second) {
    F col[4];
    LoadColumns(v, col);
    const F a = L::Load(boxMin);
    const F b = L::Load(boxMax);
    F lo, hi;
    BoxRow<2>(col, L::CornerXs(a, b), L::CornerYs(a, b), L::template Splat<2>(a), L::template Splat<2>(b), &lo,
              &hi);
    *second = hi;
    return lo;
  }

  ORRERY_LANE float BoxNearestClipDepth(const CullView& v, const float* boxMin, const float* boxMax) {
    F hi;
    const F lo = ClipDepths(v, boxMin, boxMax, &hi);
    // Each depth raised to 0 first (NaN becomes 0), then the smallest.
    return L::HorizontalMin(L::Min(L::Max(lo, Zero()), L::Max(hi, Zero())));
  }

  ORRERY_LANE float BoxFarthestClipDepth(const CullView& v, const float* boxMin, const float* boxMax) {
    F hi;
    const F lo = ClipDepths(v, boxMin, boxMax, &hi);
    const F infinity = L::Set1(std::numeric_limits<float>::infinity());
    auto finite = [&](F z) { return L::Select(L::CmpUnordered(z), infinity, z); };
    const float m = L::HorizontalMax(L::Max(finite(lo), finite(hi)));
    return m > 0.0f ? m : 0.0f;
  }

  ORRERY_LANE bool BoxInsideClipPlanes(const CullView& v, const float* boxMin, const float* boxMax) {
    const int32_t n = PlaneCount(v);
    const F a = L::Load(boxMin);
    const F e = L::Sub(L::Load(boxMax), a);
    auto product = [&](int32_t i) {
      const F corner = L::Add(a, L::Mul(e, L::Load(v.cornerSelectors[i])));
      return L::Mul(corner, L::Load(v.testPlanes[i]));
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const F sums = L::SumsOfFour(product(i), product(i + 1), product(i + 2), product(i + 3));
      if (L::MoveMask(L::CmpGt(sums, Zero())) != 0xF) return false;
    }
    if (i == n) return true;
    if constexpr (L::kWholePlaneGroups) {
      // The last one to three planes as one group, the last plane repeated:
      // a repeated plane gives the same value again.
      const int32_t last = n - 1;
      const F sums = L::SumsOfFour(product(i), product(std::min(i + 1, last)), product(std::min(i + 2, last)),
                                   product(last));
      return L::MoveMask(L::CmpGt(sums, Zero())) == 0xF;
    } else {
      for (; i < n; ++i)
        if (!(L::HorizontalSum(product(i)) > 0.0f)) return false;
      return true;
    }
  }

  // BoxInsideClipPlanes over many stored boxes at once: the planes turned
  // once per call into groups of four lanes, one plane per lane (the last
  // plane repeated to fill a group), so that a box costs two loads, its six
  // coordinates spread over the lanes and the same products and sums as
  // BoxInsideClipPlanes, lane by lane, hence the same answers (the w lane's
  // product is the plane's own offset: the box's w is 1 and its extent 0).
  // Each box is tested whole and its index written before the answer is
  // known, so that nothing branches on it.
  static constexpr int32_t kPlaneGroups = (kMaxViewPlanes + 3) / 4;
  struct PlaneGroups {
    F sel[kPlaneGroups][3], plane[kPlaneGroups][3], offset[kPlaneGroups];
    int32_t count;
  };

  // kGroups > 0: that many groups (the six frustum planes alone are two);
  // 0: g.count of them.
  template <int32_t kGroups>
  ORRERY_LANE int32_t ListWithGroups(const PlaneGroups& g, const uint8_t* records, const uint32_t* rowBits,
                                     uint32_t limit, uint32_t visits, int32_t* out) {
    const int32_t groups = kGroups > 0 ? kGroups : g.count;
    int32_t count = 0;
    auto test = [&](uint32_t object) {
      const float* r = reinterpret_cast<const float*>(records + size_t{object} * 32);
      const F a = L::Load(r);
      const F e = L::Sub(L::Load(r + 4), a);
      const F ax = L::template Splat<0>(a), ay = L::template Splat<1>(a), az = L::template Splat<2>(a);
      const F ex = L::template Splat<0>(e), ey = L::template Splat<1>(e), ez = L::template Splat<2>(e);
      int pass = 0xF;
      for (int32_t i = 0; i < groups; ++i) {
        const F px = L::Mul(L::Add(ax, L::Mul(ex, g.sel[i][0])), g.plane[i][0]);
        const F py = L::Mul(L::Add(ay, L::Mul(ey, g.sel[i][1])), g.plane[i][1]);
        const F pz = L::Mul(L::Add(az, L::Mul(ez, g.sel[i][2])), g.plane[i][2]);
        const F sums = L::Add(L::Add(px, py), L::Add(pz, g.offset[i]));
        pass &= L::MoveMask(L::CmpGt(sums, Zero()));
      }
      out[count] = static_cast<int32_t>(object);
      count += pass == 0xF ? 1 : 0;
    };
    // With room for every object the count of those looked at need not be
    // kept.
    const bool roomForAll = visits >= limit;
    uint32_t visited = 0;
    if (rowBits == nullptr) {
      const uint32_t n = roomForAll ? limit : visits;
      for (uint32_t object = 0; object < n; ++object) test(object);
      return count;
    }
    const uint32_t words = static_cast<uint32_t>((uint64_t{limit} + 31) / 32);
    for (uint32_t w = 0; w < words; ++w) {
      uint32_t bits = rowBits[w];
      if (w == words - 1 && limit % 32 != 0) bits &= (uint32_t{1} << (limit % 32)) - 1;
      if (roomForAll) {
        for (; bits != 0; bits &= bits - 1) test(w * 32 + static_cast<uint32_t>(std::countr_zero(bits)));
        continue;
      }
      for (; bits != 0 && visited < visits; bits &= bits - 1, ++visited)
        test(w * 32 + static_cast<uint32_t>(std::countr_zero(bits)));
      if (visited == visits) break;
    }
    return count;
  }

  ORRERY_LANE int32_t ListRecordsInsidePlanes(const CullView& v, const uint8_t* records, const uint32_t* rowBits,
                                              uint32_t limit, uint32_t visits, int32_t* out) {
    const int32_t n = PlaneCount(v);
    PlaneGroups g;
    g.count = (n + 3) / 4;
    for (int32_t i = 0; i < g.count; ++i) {
      alignas(16) float s[3][4], p[3][4], w[4];
      for (int32_t j = 0; j < 4; ++j) {
        const int32_t plane = std::min(4 * i + j, n - 1);
        for (int k = 0; k < 3; ++k) {
          s[k][j] = v.cornerSelectors[plane][k];
          p[k][j] = v.testPlanes[plane][k];
        }
        w[j] = v.testPlanes[plane][3];
      }
      for (int k = 0; k < 3; ++k) {
        g.sel[i][k] = L::Load(s[k]);
        g.plane[i][k] = L::Load(p[k]);
      }
      g.offset[i] = L::Load(w);
    }
    if (g.count == 2) return ListWithGroups<2>(g, records, rowBits, limit, visits, out);
    return ListWithGroups<0>(g, records, rowBits, limit, visits, out);
  }

  ORRERY_LANE bool TileAnyOpen(const uint8_t* tile, const uint8_t* mask) {
    // Not the bits of counter AND mask: with a step of 1 that would see only
    // odd counters, and a pixel two queued paths look through would count as
    // closed.
    return L::AnyOpenUnderMask(L::LoadB(tile), L::LoadB(mask));
  }
  ORRERY_LANE void TileSubtract(uint8_t* tile, const uint8_t* mask) {
    L::StoreB(tile, L::SubtractKeepSaturated(L::LoadB(tile), L::LoadB(mask)));
  }
  ORRERY_LANE void TileAddOpen(uint8_t* accumulator, uint8_t* tile, const uint8_t* mask) {
    auto acc = L::LoadB(accumulator);
    auto counters = L::LoadB(tile);
    L::AddToOpen(&acc, &counters, L::LoadB(mask));
    L::StoreB(accumulator, acc);
    L::StoreB(tile, counters);
  }
  ORRERY_LANE void WriteOccluderDepth(const CoverageBuffer& coverage, const ScreenRect& rect,
                                 OcclusionDepthBuffer* depths, uint16_t depth) {
    const int32_t x0 = std::max(rect.x0, 0), y0 = std::max(rect.y0, 0);
    const int32_t x1 = std::min(rect.x1, kScreenMax), y1 = std::min(rect.y1, kScreenMax);
    if (x1 < x0 || y1 < y0) return;
    for (int32_t ty = y0 >> 2; ty <= y1 >> 2; ++ty)
      for (int32_t tx = x0 >> 2; tx <= x1 >> 2; ++tx) {
        const int32_t t = ty * kTilesPerRow + tx;
        L::RaiseOpenDepths(depths->tiles[t], L::LoadB(coverage.tiles[t]), depth);
      }
  }
};

// The plain functions of one build, forwarding to the bodies.
#define ORRERY_VISQUERY_KERNEL_DEFINITIONS(Lanes)                                                              \
  int ProjectBoxRect(const CullView& view, const float boxMin[4], const float boxMax[4], ScreenRect* rect) {  \
    return KernelBodies<Lanes>::ProjectBoxRect(view, boxMin, boxMax, rect);                                  \
  }                                                                                                          \
  int ProjectPortalRect(const CullView& view, ScreenRect* rect, float* sortKey, const uint32_t portal[4],     \
                        const CellDequantization& cell) {                                                    \
    return KernelBodies<Lanes>::ProjectPortalRect(view, rect, sortKey, portal, cell);                        \
  }                                                                                                          \
  int ProjectBoxRectForDepthTest(const CullView& view, const float boxMin[4], const float boxMax[4],         \
                                 ScreenRect* rect) {                                                         \
    return KernelBodies<Lanes>::ProjectBoxRectForDepthTest(view, boxMin, boxMax, rect);                      \
  }                                                                                                          \
  float BoxNearestClipDepth(const CullView& view, const float boxMin[4], const float boxMax[4]) {            \
    return KernelBodies<Lanes>::BoxNearestClipDepth(view, boxMin, boxMax);                                   \
  }                                                                                                          \
  float BoxFarthestClipDepth(const CullView& view, const float boxMin[4], const float boxMax[4]) {           \
    return KernelBodies<Lanes>::BoxFarthestClipDepth(view, boxMin, boxMax);                                  \
  }                                                                                                          \
  bool BoxInsideClipPlanes(const CullView& view, const float boxMin[4], const float boxMax[4]) {             \
    return KernelBodies<Lanes>::BoxInsideClipPlanes(view, boxMin, boxMax);                                   \
  }                                                                                                          \
  bool BoxRecordInsideClipPlanes(const CullView& view, const float record[8]) {                              \
    return KernelBodies<Lanes>::BoxInsideClipPlanes(view, record, record + 4);                               \
  }                                                                                                          \
  int32_t ListRecordsInsidePlanes(const CullView& view, const uint8_t* records, const uint32_t* rowBits,       \
                                  uint32_t limit, uint32_t visits, int32_t* out) {                           \
    return KernelBodies<Lanes>::ListRecordsInsidePlanes(view, records, rowBits, limit, visits, out);         \
  }                                                                                                          \
  bool TileAnyOpen(const uint8_t tile[16], const uint8_t mask[16]) {                                         \
    return KernelBodies<Lanes>::TileAnyOpen(tile, mask);                                                     \
  }                                                                                                          \
  void TileSubtract(uint8_t tile[16], const uint8_t mask[16]) { KernelBodies<Lanes>::TileSubtract(tile, mask); } \
  void TileAddOpen(uint8_t accumulator[16], uint8_t tile[16], const uint8_t mask[16]) {                      \
    KernelBodies<Lanes>::TileAddOpen(accumulator, tile, mask);                                               \
  }                                                                                                          \
  void WriteOccluderDepth(const CoverageBuffer& coverage, const ScreenRect& rect,                            \
                          OcclusionDepthBuffer* depths, uint16_t depth) {                                    \
    KernelBodies<Lanes>::WriteOccluderDepth(coverage, rect, depths, depth);                                  \
  }

}  // namespace orrery::visquery
