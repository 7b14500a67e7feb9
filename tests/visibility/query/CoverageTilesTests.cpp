/*
 * Compares two builds of the screen kernels, one with SSE and one scalar, with plain per-pixel
 * models, then checks the forms a query result can take. The larger CoverageTiles tests fill a
 * tiled buffer and an untiled copy with the same values, apply the same operation to both and
 * expect equal contents. Random numbers come from fixed seeds, so a failure can be repeated. The
 * later tests have no build to choose; they cover a result's alignment in its caller's block, the
 * set-up functions, and how far clearing the grid reaches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "visibility/query/QueryResultForms.h"
#include "visibility/query/QueryTestCameras.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery::coverage_tiles_tests {
namespace {

// Values near the limits of byte arithmetic: 0 is closed, 1 is the smallest open counter, 127 and
// 128 lie on either side of the sign bit, and 254 and 255 are at the top, where subtraction leaves
// 255 alone.
constexpr uint8_t kCounters[] = {0, 1, 127, 128, 254, 255};

struct TileOps {
  bool (*anyOpen)(const uint8_t*, const uint8_t*);
  void (*subtract)(uint8_t*, const uint8_t*);
  void (*addOpen)(uint8_t*, uint8_t*, const uint8_t*);
  void (*writeDepth)(const CoverageBuffer&, const ScreenRect&, OcclusionDepthBuffer*, uint16_t);
};

class CoverageTiles : public ::testing::TestWithParam<bool> {
 protected:
  TileOps Ops() const {
    if (GetParam())
      return {&sse_build::TileAnyOpen, &sse_build::TileSubtract, &sse_build::TileAddOpen,
              &sse_build::WriteOccluderDepth};
    return {&scalar_build::TileAnyOpen, &scalar_build::TileSubtract, &scalar_build::TileAddOpen,
            &scalar_build::WriteOccluderDepth};
  }
};

// An untiled 128 x 128 grid, row by row.
using Flat = std::vector<uint8_t>;
uint8_t& FlatAt(Flat& f, int x, int y) { return f[y * kScreenSize + x]; }

void RandomCoverage(std::mt19937& rng, CoverageBuffer* c, Flat* flat) {
  flat->assign(kScreenSize * kScreenSize, 0);
  for (int y = 0; y < kScreenSize; ++y)
    for (int x = 0; x < kScreenSize; ++x) {
      const uint8_t v = kCounters[rng() % 6];
      c->tiles[PixelTile(x, y)][PixelInTile(x, y)] = v;
      FlatAt(*flat, x, y) = v;
    }
}

ScreenRect RandomRect(std::mt19937& rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  ScreenRect r = {d(rng), d(rng), d(rng), d(rng)};
  // Both lo and hi themselves can occur. In about one call of eight the corners stay unsorted, so
  // x1 may be below x0, which means an empty rectangle.
  if (rng() % 8 != 0) {  // mostly ordered; sometimes empty
    if (r.x1 < r.x0) std::swap(r.x0, r.x1);
    if (r.y1 < r.y0) std::swap(r.y0, r.y1);
  }
  return r;
}

// The mask of tile (tx, ty) for the rectangle (inside the grid).
void TileMask(const ScreenRect& r, int tx, int ty, uint8_t mask[16]) {
  // The low two bits of i are the column and the rest is the row. With x0 = 5, tile column 1
  // covers x 4 to 7, so the first column of its mask is 0 and the others can hold the step.
  for (int i = 0; i < 16; ++i) {
    const int x = tx * 4 + (i & 3), y = ty * 4 + (i >> 2);
    mask[i] = (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) ? kCoverageStep : 0;
  }
}

TEST_P(CoverageTiles, RectangleOperationsBuiltFromTilesMatchAnUntiledGrid) {
  const TileOps ops = Ops();
  std::mt19937 rng(GetParam() ? 11 : 12);
  auto coverage = std::make_unique<CoverageBuffer>();
  Flat flat;
  RandomCoverage(rng, coverage.get(), &flat);
  int anyOpenTrue = 0, anyOpenFalse = 0;
  for (int n = 0; n < 3000; ++n) {
    ScreenRect r = RandomRect(rng, 0, kScreenMax);
    if (r.x1 < r.x0 || r.y1 < r.y0) continue;
    const int op = static_cast<int>(rng() % 3);
    bool anyTiled = false, anyFlat = false;
    uint8_t acc[16] = {}, accFlatOr = 0, accTiledOr = 0;
    // Shifting by 2 turns pixels into tiles: x 5 to 9 touches tile columns 1 and 2. The masks keep
    // the other pixels of those tiles out.
    for (int ty = r.y0 >> 2; ty <= r.y1 >> 2; ++ty)
      for (int tx = r.x0 >> 2; tx <= r.x1 >> 2; ++tx) {
        uint8_t mask[16];
        TileMask(r, tx, ty, mask);
        uint8_t* tile = coverage->tiles[ty * kTilesPerRow + tx];
        if (op == 0) anyTiled |= ops.anyOpen(tile, mask);
        if (op == 1) ops.subtract(tile, mask);
        if (op == 2) {
          // addOpen ORs into acc, so it is cleared for each tile and the results are gathered in
          // accTiledOr.
          std::memset(acc, 0, 16);
          ops.addOpen(acc, tile, mask);
          for (uint8_t a : acc) accTiledOr |= a;
        }
      }
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x) {
        uint8_t& c = FlatAt(flat, x, y);
        if (op == 0) anyFlat |= c != 0;
        // A counter of 255 stays as it is and the others stop at 0. In the add below, a closed
        // pixel stays closed, so only open ones leave the step in the accumulator.
        if (op == 1 && c != 255) c = c > kCoverageStep ? c - kCoverageStep : 0;
        if (op == 2 && c != 0) {
          c = static_cast<uint8_t>(std::min(255, c + kCoverageStep));
          accFlatOr |= kCoverageStep;
        }
      }
    if (op == 0) {
      ASSERT_EQ(anyTiled, anyFlat) << n;
      (anyFlat ? anyOpenTrue : anyOpenFalse)++;
    }
    if (op == 2) {
      ASSERT_EQ(accTiledOr, accFlatOr) << n;
    }
    if (rng() % 50 == 0) RandomCoverage(rng, coverage.get(), &flat);  // a fresh mix of counters
  }
  // The whole grid is compared, so a pixel changed outside a rectangle counts as well.
  for (int y = 0; y < kScreenSize; ++y)
    for (int x = 0; x < kScreenSize; ++x)
      ASSERT_EQ(coverage->tiles[PixelTile(x, y)][PixelInTile(x, y)], FlatAt(flat, x, y)) << x << "," << y;
  EXPECT_GT(anyOpenTrue, 50);
  EXPECT_GT(anyOpenFalse + anyOpenTrue, 500);
}

TEST_P(CoverageTiles, TileOperationsOnEveryCounterAndMaskByte) {
  const TileOps ops = Ops();
  std::mt19937 rng(5);
  for (int n = 0; n < 20000; ++n) {
    uint8_t tile[16], mask[16], acc[16];
    for (int i = 0; i < 16; ++i) {
      // Odd rounds use the limit values and even rounds any byte. Masks hold 0 or 1 except in
      // every third round, where they too can be any byte.
      tile[i] = (n % 2) ? kCounters[rng() % 6] : static_cast<uint8_t>(rng());
      mask[i] = (n % 3) ? static_cast<uint8_t>(rng() % 2) : static_cast<uint8_t>(rng());
      acc[i] = static_cast<uint8_t>(rng());
    }
    bool any = false;
    for (int i = 0; i < 16; ++i) any |= tile[i] != 0 && mask[i] != 0;  // also even counters
    ASSERT_EQ(ops.anyOpen(tile, mask), any);
    uint8_t sub[16], add[16], accAdd[16];
    std::memcpy(sub, tile, 16);
    std::memcpy(add, tile, 16);
    std::memcpy(accAdd, acc, 16);
    // Both operations change the tile in place, so each gets its own copy. With tile 200 and mask
    // 100 they must give 100 and 255; with tile 3 and mask 200, 0 and 203.
    ops.subtract(sub, mask);
    ops.addOpen(accAdd, add, mask);
    for (int i = 0; i < 16; ++i) {
      // Never below 0, a 255 left alone.
      ASSERT_EQ(sub[i], tile[i] == 255 ? 255 : std::max(0, tile[i] - mask[i])) << n << ":" << i;
      // Never above 255, counters of 0 unchanged, the accumulator ORed.
      ASSERT_EQ(add[i], tile[i] == 0 ? 0 : std::min(255, tile[i] + mask[i])) << n << ":" << i;
      ASSERT_EQ(accAdd[i], tile[i] == 0 ? acc[i] : (acc[i] | mask[i])) << n << ":" << i;
    }
  }
}

// Two queued paths through a pixel give a counter of 2: it is open, though
// 2 AND the step (1) is 0.
TEST_P(CoverageTiles, AnEvenCounterUnderTheMaskIsOpen) {
  uint8_t tile[16] = {}, mask[16] = {};
  tile[6] = 2;
  mask[6] = kCoverageStep;
  EXPECT_TRUE(Ops().anyOpen(tile, mask));
  tile[6] = 0;
  tile[7] = 2;  // open, but outside the mask
  EXPECT_FALSE(Ops().anyOpen(tile, mask));
}

TEST_P(CoverageTiles, OccluderDepthRaisesOpenPixelsOfEveryTouchedTile) {
  const TileOps ops = Ops();
  std::mt19937 rng(21);
  auto coverage = std::make_unique<CoverageBuffer>();
  auto depths = std::make_unique<OcclusionDepthBuffer>();
  Flat flat;
  RandomCoverage(rng, coverage.get(), &flat);
  std::vector<uint16_t> flatDepth(kScreenSize * kScreenSize);
  for (int y = 0; y < kScreenSize; ++y)
    for (int x = 0; x < kScreenSize; ++x) {
      const uint16_t d = static_cast<uint16_t>(rng());
      depths->tiles[PixelTile(x, y)][PixelInTile(x, y)] = d;
      flatDepth[y * kScreenSize + x] = d;
    }
  int outsideOfRectWritten = 0;
  for (int n = 0; n < 2000; ++n) {
    const ScreenRect r = RandomRect(rng, -40, 170);  // also reaching outside the grid
    const uint16_t v = static_cast<uint16_t>(rng());
    // Called before the empty check below, so rectangles that are empty or wholly off the grid are
    // passed in too and must change nothing.
    ops.writeDepth(*coverage, r, depths.get(), v);
    const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
    const int x1 = std::min(r.x1, kScreenMax), y1 = std::min(r.y1, kScreenMax);
    if (x1 < x0 || y1 < y0) continue;
    // The kernel works on whole tiles: the clamped rectangle is widened to tile borders, so x 5 to
    // 9 becomes 4 to 11. Clamping comes first, and 127 | 3 is still 127, so the loop stays inside
    // the grid.
    for (int y = (y0 & ~3); y <= (y1 | 3); ++y)
      for (int x = (x0 & ~3); x <= (x1 | 3); ++x) {
        uint16_t& d = flatDepth[y * kScreenSize + x];
        if (FlatAt(flat, x, y) != 0 && d < v) {
          d = v;
          outsideOfRectWritten += x < x0 || x > x1 || y < y0 || y > y1;
        }
      }
  }
  for (int y = 0; y < kScreenSize; ++y)
    for (int x = 0; x < kScreenSize; ++x)
      ASSERT_EQ(depths->tiles[PixelTile(x, y)][PixelInTile(x, y)], flatDepth[y * kScreenSize + x]) << x << "," << y;
  EXPECT_GT(outsideOfRectWritten, 100);
}

TEST_P(CoverageTiles, ClosedPixelsKeepTheirDepthAndDepthsNeverFall) {
  const TileOps ops = Ops();
  auto coverage = std::make_unique<CoverageBuffer>();
  auto depths = std::make_unique<OcclusionDepthBuffer>();
  std::memset(coverage.get(), 0, sizeof(CoverageBuffer));
  std::memset(depths.get(), 0, sizeof(OcclusionDepthBuffer));
  coverage->tiles[PixelTile(5, 5)][PixelInTile(5, 5)] = 1;
  coverage->tiles[PixelTile(6, 5)][PixelInTile(6, 5)] = 200;
  const ScreenRect inOneTile = {5, 5, 5, 5};
  // Ten equal writes must leave 0x4000, as the depth is a maximum and not a sum. Counters of 1 and
  // 200 both count as open.
  for (int i = 0; i < 10; ++i) ops.writeDepth(*coverage, inOneTile, depths.get(), 0x4000);
  ops.writeDepth(*coverage, inOneTile, depths.get(), 0x3000);  // smaller: no change
  EXPECT_EQ(depths->tiles[PixelTile(5, 5)][PixelInTile(5, 5)], 0x4000);
  EXPECT_EQ(depths->tiles[PixelTile(6, 5)][PixelInTile(6, 5)], 0x4000);  // open, same tile, outside the rect
  EXPECT_EQ(depths->tiles[PixelTile(4, 4)][PixelInTile(4, 4)], 0);       // closed
  EXPECT_EQ(depths->tiles[PixelTile(8, 5)][PixelInTile(8, 5)], 0);       // another tile
}

INSTANTIATE_TEST_SUITE_P(Builds, CoverageTiles, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sse" : "Scalar"; });

TEST(QueryResultForms, FitTheCallersBlockAtAnyAlignment) {
  std::vector<uint8_t> storage(kQueryResultBlockBytes + 16);
  // Sixteen shifts in a row meet each remainder by 16, wherever the storage starts. The aligned
  // result can begin up to 15 bytes into the block and must still end inside it.
  for (size_t shift = 0; shift < 16; ++shift) {
    uint8_t* block = storage.data() + shift;
    VisibilityQueryResult* result = QueryResultInBlock(block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result) % 16, 0u);
    EXPECT_LE(reinterpret_cast<uint8_t*>(result) + sizeof(VisibilityQueryResult), block + kQueryResultBlockBytes);
  }
}

CullView SomeView() {
  std::mt19937 rng(3);
  return testcams::RandomCamera(rng, true).view;
}

TEST(QueryResultForms, DepthFormSetUpFillsEveryDepthAndTheValidWord) {
  auto result = std::make_unique<VisibilityQueryResult>();
  // Zeroed first, so that the values checked below can only come from InitDepthResult.
  std::memset(result.get(), 0, sizeof(*result));
  const CullView view = SomeView();
  const float lo[3] = {-1, -2, -3}, hi[3] = {4, 5, 6};
  InitDepthResult(&result->depth, view, lo, hi);
  EXPECT_EQ(result->depth.valid, 1);
  EXPECT_EQ(std::memcmp(&result->depth.view, &view, sizeof(view)), 0);
  for (const auto& tile : result->depth.depths.tiles)
    for (uint16_t d : tile) ASSERT_EQ(d, 0xFFFF);
  EXPECT_EQ(result->depth.coveredMin[2], -3.0f);
  EXPECT_EQ(result->depth.coveredMax[0], 4.0f);
}

TEST(QueryResultForms, GridFormSetUpBoundsAndCopy) {
  auto result = std::make_unique<VisibilityQueryResult>();
  std::memset(result.get(), 0, sizeof(*result));
  const CullView view = SomeView();
  InitGridResult(&result->grid, view);
  EXPECT_EQ(result->grid.frustumFirst, 1);
  EXPECT_EQ(std::memcmp(&result->grid.view, &view, sizeof(view)), 0);
  EXPECT_EQ(std::memcmp(result->grid.cameraPosition, view.cameraPosition, 12), 0);
  // Three minima, then three maxima: bounds[1] goes to gridMin[1] and bounds[5] to gridMax[2].
  const float bounds[6] = {1, 2, 3, 10, 20, 30};
  SetGridBounds(&result->grid, bounds);
  EXPECT_EQ(result->grid.gridMin[1], 2.0f);
  EXPECT_EQ(result->grid.gridMax[2], 30.0f);
  CullView copy;
  CopyCullView(&copy, view);
  EXPECT_EQ(std::memcmp(&copy, &view, sizeof(view)), 0);
}

TEST(QueryResultForms, ClearGridBitsClearsThePartlyUsedLastWordAndNothingAfter) {
  auto result = std::make_unique<VisibilityQueryResult>();
  std::memset(result->grid.bits, 0xFF, sizeof(result->grid.bits));
  result->grid.nx = 3;
  result->grid.ny = 11;
  result->grid.nz = 2;  // 66 bits: three words
  // Only 2 bits of the third word are in use, as 3 * 11 * 2 = 64 + 2, yet the whole word is
  // cleared; the fourth keeps its ones.
  ClearGridBits(&result->grid);
  EXPECT_EQ(result->grid.bits[0], 0u);
  EXPECT_EQ(result->grid.bits[1], 0u);
  EXPECT_EQ(result->grid.bits[2], 0u);
  EXPECT_EQ(result->grid.bits[3], 0xFFFFFFFFu);
  // Sizes past the grid clear the grid and stop there.
  result->grid.nx = result->grid.ny = result->grid.nz = 1000;
  ClearGridBits(&result->grid);
  EXPECT_EQ(result->grid.bits[kGridBitWords - 1], 0u);
  result->grid.bits[0] = 7;
  // Makes the product of the sizes negative. Taken as unsigned it would be huge and clear the
  // grid, so the 7 in word 0 must survive.
  result->grid.nx = -1;
  ClearGridBits(&result->grid);
  EXPECT_EQ(result->grid.bits[0], 7u);
}

}  // namespace
}  // namespace orrery::visquery::coverage_tiles_tests
