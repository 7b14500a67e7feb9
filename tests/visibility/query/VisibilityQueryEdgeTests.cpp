// Edge cases of the query's stages: trees deeper than point location goes,
// shared leaves, portals seen edge-on, objects outside every cell, a full
// cell queue, the grid form's steps and the spacing of the sample rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "visibility/query/PackedTables.h"
#include "visibility/query/QueryInternals.h"
#include "visibility/query/QueryFixtures.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery::visibility_query_edge_tests {
namespace {

using testlevels::Level;
using testlevels::LookFrom;
using testlevels::MakeLevel;

std::set<int32_t> AsSet(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

std::unique_ptr<Level> LevelOf(const nlohmann::json& d) {
  auto level = std::make_unique<Level>();
  std::string error;
  EXPECT_TRUE(level->Build(d, &error)) << error;
  return level;
}

// The rectangle operations against a plain 128 x 128 array of counters.
TEST(CoverageRectangles, AgreeWithAPlainCounterArray) {
  for (bool scalar : {false, true}) {
    if (!scalar && !SseBuildAvailable()) continue;
    ForceScalarBuild(scalar);
    alignas(16) CoverageBuffer coverage;
    std::memset(&coverage, 1, sizeof(coverage));
    std::vector<int> model(128 * 128, 1);
    std::mt19937 rng(5);
    for (int step = 0; step < 3000; ++step) {
      ScreenRect r;
      r.x0 = int(rng() % 140) - 6;
      r.y0 = int(rng() % 140) - 6;
      r.x1 = r.x0 + int(rng() % 40) - 3;
      r.y1 = r.y0 + int(rng() % 40) - 3;
      bool anyOpen = false;
      for (int y = std::max(r.y0, 0); y <= std::min(r.y1, 127); ++y)
        for (int x = std::max(r.x0, 0); x <= std::min(r.x1, 127); ++x) anyOpen = anyOpen || model[y * 128 + x] != 0;
      const int op = int(rng() % 3);
      if (op == 0) {
        ASSERT_EQ(IsRectOpen(coverage, r), anyOpen) << step;
      } else if (op == 1) {
        ASSERT_EQ(OpenRect(&coverage, r), anyOpen) << step;
        for (int y = std::max(r.y0, 0); y <= std::min(r.y1, 127); ++y)
          for (int x = std::max(r.x0, 0); x <= std::min(r.x1, 127); ++x)
            if (model[y * 128 + x] != 0) model[y * 128 + x] = std::min(model[y * 128 + x] + 1, 255);
      } else {
        CloseRect(&coverage, r);
        for (int y = std::max(r.y0, 0); y <= std::min(r.y1, 127); ++y)
          for (int x = std::max(r.x0, 0); x <= std::min(r.x1, 127); ++x)
            if (model[y * 128 + x] != 0 && model[y * 128 + x] != 255) --model[y * 128 + x];
      }
    }
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        ASSERT_EQ(coverage.tiles[PixelTile(x, y)][PixelInTile(x, y)], model[y * 128 + x]) << x << " " << y;
  }
  ForceScalarBuild(false);
}

TEST(PointLocationEdges, ATreeDeeperThanFortyIsCutOffThere) {
  auto level = MakeLevel("one_room");
  // A chain of 50 inner nodes, each first child inner again: node 2d - 1 at
  // depth d. The walker stops at depth 40 (node 79, 41 inner nodes up to
  // and including it) and returns ordinal 79 - 41.
  constexpr uint32_t kInner = 50, n = 2 * kInner + 1;
  std::vector<uint8_t> kinds(n, 3);
  kinds[0] = 0;
  for (uint32_t d = 1; d < kInner; ++d) kinds[2 * d - 1] = 0;
  alignas(16) uint8_t record[96 + 4 * 64] = {};
  const float bounds[8] = {0, 0, 0, 0, 1, 1, 1, 0};
  std::memcpy(record, bounds, 32);
  std::memcpy(record + 12, &n, 4);
  const int32_t codes = 96;
  std::memcpy(record + 28, &codes, 4);
  WriteNodeCodesWithDirectory(kinds.data(), n, reinterpret_cast<uint32_t*>(record + 96));
  const float corner[3] = {0.0f, 0.5f, 0.5f};
  EXPECT_EQ(LocateLeaf(level->query, record, corner), 79 - 41);
  // A point on the upper side of the root's split reaches the leaf, node 2
  // (nodes 0 and 1 inner before it): the first leaf.
  const float upper[3] = {0.75f, 0.5f, 0.5f};
  EXPECT_EQ(LocateLeaf(level->query, record, upper), 0);
}

TEST(PointLocationEdges, ASharedLeafPicksTheCellOnATrianglesPositiveSide) {
  nlohmann::json d = testlevels::LoadDescription("split_leaf");
  // A triangle in the plane y = 2.5 whose normal points up: above it the
  // other cell (1), below it no triangle faces the point (cell 0 kept).
  d["tiles"][0]["splitLeaves"][0]["triangles"] = {{0, 2.5, 0, 0, 2.5, 10, 5, 2.5, 0}};
  auto level = LevelOf(d);
  const uint8_t* tile = GetTileRecord(level->query, MapSlotToTile(level->data, 0) == 0 ? 0 : 1);
  ASSERT_NE(tile, nullptr);
  const float below[3] = {1.0f, 1.0f, 1.0f}, above[3] = {1.0f, 4.0f, 1.0f};
  EXPECT_EQ(LeafToCell(tile, LocateLeaf(level->query, tile, below), below), 0);
  EXPECT_EQ(LeafToCell(tile, LocateLeaf(level->query, tile, above), above), 1);
}

// Flips the facing bit of every portal record of tile 0.
void FlipFacingBits(Level& level) {
  const uint8_t* tile = GetTileRecord(level.query, 0);
  int32_t at;
  std::memcpy(&at, tile + 60, 4);
  const uint32_t cells = *reinterpret_cast<const uint32_t*>(tile + 40) & 0xFFFFu;
  int32_t cellsAt;
  std::memcpy(&cellsAt, tile + 56, 4);
  uint32_t portals = 0;
  for (uint32_t c = 0; c < cells; ++c) {
    uint32_t w;
    std::memcpy(&w, tile + cellsAt + c * 12, 4);
    portals = std::max(portals, (w >> 12) + (w & 0xFFFu));
  }
  for (uint32_t p = 0; p < portals; ++p) *const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(tile + at + p * 16)) ^= 1u << 29;
}

std::vector<int32_t> Entered(Level& level, uint32_t flags, const QueryCamera& camera) {
  std::vector<int32_t> cells;
  SetCellEntryObserver(level.query, [](void* user, int32_t, int32_t global) {
    static_cast<std::vector<int32_t>*>(user)->push_back(global);
  }, &cells);
  EXPECT_EQ(level.Run(flags, camera), kQuerySucceeded);
  SetCellEntryObserver(level.query, nullptr, nullptr);
  return cells;
}

TEST(PortalWalkEdges, APortalSeenEdgeOnIsKeptWhateverItsFacing) {
  auto level = MakeLevel("compressed_rows");
  // The camera in the plane x = 4 between cells 1 and 2 as the tile's
  // 16-bit fractions see it (x = 4 is fraction 16384 of the 16-unit tile;
  // 4.0001 truncates to it), in cell 2, looking down -x.
  const auto onPlane = LookFrom(4.0001, 1.0, 1.0, -4, 1.0, 1.0, 60.0);
  const auto inFront = LookFrom(4.5, 1.0, 1.0, -4, 1.0, 1.0, 60.0);
  auto count1 = [](const std::vector<int32_t>& cells) { return std::count(cells.begin(), cells.end(), 1); };
  EXPECT_EQ(count1(Entered(*level, kTraversePortals, onPlane.query)), 1);
  EXPECT_EQ(count1(Entered(*level, kTraversePortals, inFront.query)), 1);
  FlipFacingBits(*level);
  EXPECT_EQ(count1(Entered(*level, kTraversePortals, onPlane.query)), 1);
  EXPECT_EQ(count1(Entered(*level, kTraversePortals, inFront.query)), 0);
}

TEST(PortalWalkEdges, BitsOneAndTwoTogetherRunOnlyTheWalk) {
  auto level = MakeLevel("compressed_rows");
  const auto cam = LookFrom(3.0, 1.0, 1.0, 10, 1.0, 1.0, 60.0);
  const auto walk = Entered(*level, kTraversePortals, cam.query);
  const auto both = Entered(*level, kTraversePortals | kSampleRays, cam.query);
  const auto rays = Entered(*level, kSampleRays, cam.query);
  EXPECT_EQ(both, walk);
  EXPECT_GT(rays.size(), 4096u);  // every ray enters the camera's cell
}

TEST(PortalWalkEdges, ObjectsOutsideEveryCellAreListedOnceInStoredOrder) {
  auto level = MakeLevel("compressed_rows");
  // Object 8 lies beyond the corridor (x 30..31).
  const auto ahead = LookFrom(3.0, 1.0, 1.0, 30.5, 0.5, 0.5, 40.0);
  const auto behind = LookFrom(3.0, 1.0, 1.0, -30, 1.0, 1.0, 40.0);
  for (uint32_t flags : {kTraversePortals, kSampleRays, kUsePrecomputedSets | kTraversePortals}) {
    ASSERT_EQ(level->Run(flags, ahead.query), kQuerySucceeded) << flags;
    const auto listed = level->Listed();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), 8), 1) << flags;
    EXPECT_EQ(listed.back(), 8) << "appended after the walk, flags " << flags;
    ASSERT_EQ(level->Run(flags, behind.query), kQuerySucceeded) << flags;
    EXPECT_EQ(AsSet(level->Listed()).count(8), 0u) << flags;
  }
}

TEST(PortalWalkEdges, AFullCellQueueFallsBackToTheFrustum) {
  // One long room with 1,100 open doorways (gates) into 1,100 closets: the
  // walk queues every doorway before it walks one.
  nlohmann::json d;
  constexpr int kClosets = 1100;
  nlohmann::json cells = nlohmann::json::array(), portals = nlohmann::json::array(), gates = nlohmann::json::array();
  cells.push_back({{"min", {0, 0, 0}}, {"max", {1, 1, kClosets}}});
  for (int k = 0; k < kClosets; ++k) {
    cells.push_back({{"min", {1, 0, k}}, {"max", {2, 1, k + 1}}});
    portals.push_back({{"from", 0}, {"to", k + 1}, {"axis", 0}, {"plane", 1}, {"min", {0, k}}, {"max", {1, k + 1}}, {"gate", k}});
    gates.push_back({{"userIndex", k}});
  }
  d["tiles"] = {{{"min", {0, 0, 0}}, {"max", {2, 1, kClosets}}, {"cells", cells}, {"portals", portals}}};
  d["objects"] = {{{"min", {1.2, 0.2, 3.2}}, {"max", {1.4, 0.4, 3.4}}}, {{"min", {0.2, 0.2, 5}}, {"max", {0.4, 0.4, 5.2}}}};
  d["gates"] = gates;
  d["maxPortals"] = 1;
  auto level = LevelOf(d);
  SetQueryGateBits(level->query, level->gateBits.data());
  const auto cam = LookFrom(0.5, 0.5, 0.5, 1.5, 0.5, 30, 100.0);
  const int32_t status = level->Run(kTraversePortals, cam.query);
  EXPECT_EQ(status, kCellQueueFull);
  std::vector<int32_t> frustumItems(4);
  VisibleIndexList frustum{frustumItems.data(), 2, 0};
  ASSERT_EQ(RunVisibilityQuery(level->query, 0, &frustum, cam.query), kQuerySucceeded);
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kCellQueueFull);
  EXPECT_EQ(level->Listed(), std::vector<int32_t>(frustumItems.begin(), frustumItems.begin() + frustum.count));
  const auto* r = QueryResultInBlock(level->resultBlock);
  for (int t = 0; t < kTileCount; ++t)
    for (int p = 0; p < kTilePixels; ++p) ASSERT_EQ(r->depth.depths.tiles[t][p], 0xFFFF);
}

TEST(PortalWalkEdges, PastTheWorkBudgetTheQueryFallsBackToTheFrustum) {
  auto level = MakeLevel("open_grid");
  const auto cam = LookFrom(0.5, 0.5, 0.5, 16, 0.5, 16, 100.0);
  std::vector<int32_t> frustumItems(level->items.size());
  VisibleIndexList frustum{frustumItems.data(), level->list.capacity, 0};
  ASSERT_EQ(RunVisibilityQuery(level->query, 0, &frustum, cam.query), kQuerySucceeded);
  SetQueryWorkBudget(level->query, 50);
  for (uint32_t flags : {kTraversePortals, kSampleRays, kUsePrecomputedSets | kSampleRays}) {
    EXPECT_EQ(level->Run(flags, cam.query), kWorkBudgetExceeded) << flags;
    EXPECT_EQ(level->Listed(), std::vector<int32_t>(frustumItems.begin(), frustumItems.begin() + frustum.count));
  }
  SetQueryWorkBudget(level->query, kQueryWorkFloor);
  EXPECT_EQ(level->Run(kSampleRays, cam.query), kQuerySucceeded);
}

TEST(RaySamplingEdges, AFullRayStackDropsTheRaysFurtherPortals) {
  // A room with 400 open doorways (gates) into closets along z: each ray
  // pushes the first 256 doorways and drops the rest.
  nlohmann::json d;
  constexpr int kClosets = 400;
  nlohmann::json cells = nlohmann::json::array(), portals = nlohmann::json::array(), gates = nlohmann::json::array();
  cells.push_back({{"min", {0, 0, 0}}, {"max", {1, 1, kClosets}}});
  for (int k = 0; k < kClosets; ++k) {
    cells.push_back({{"min", {1, 0, k}}, {"max", {2, 1, k + 1}}});
    portals.push_back({{"from", 0}, {"to", k + 1}, {"axis", 0}, {"plane", 1}, {"min", {0, k}}, {"max", {1, k + 1}}, {"gate", k}});
    gates.push_back({{"userIndex", k}});
  }
  d["tiles"] = {{{"min", {0, 0, 0}}, {"max", {2, 1, kClosets}}, {"cells", cells}, {"portals", portals}}};
  // Object 0 in closet 100 (doorway 101 in stored order), object 1 in
  // closet 300.
  d["objects"] = {{{"min", {1.3, 0.3, 100.3}}, {"max", {1.7, 0.7, 100.7}}},
                  {{"min", {1.3, 0.3, 300.3}}, {"max", {1.7, 0.7, 300.7}}}};
  d["gates"] = gates;
  d["maxPortals"] = 1;
  auto level = LevelOf(d);
  SetQueryGateBits(level->query, level->gateBits.data());
  const double eye[3] = {0.5, 0.5, 0.5}, target[3] = {1.5, 0.5, 400};
  const auto cam = testlevels::MakeCamera(eye, target, 20.0, 1.5, 0.05, 1000.0);
  ASSERT_EQ(level->Run(kSampleRays, cam.query), kQuerySucceeded);
  EXPECT_EQ(AsSet(level->Listed()), (std::set<int32_t>{0}));
}

TEST(GridForm, EachStepOfTheMovingBoxTest) {
  auto level = MakeLevel("compressed_grid");
  // Camera in cell 1 looking down +x; the grid covers the tile in 16 x 1 x
  // 2 regions of 1 x 2 x 1.
  const auto cam = LookFrom(3.0, 1.0, 1.0, 20, 1.0, 1.0, 100.0);
  ASSERT_EQ(level->Run(kUsePrecomputedSets, cam.query), kQuerySucceeded);
  const VisibilityQueryResult* r = QueryResultInBlock(level->resultBlock);
  ASSERT_EQ(r->gridForm, 1);
  ASSERT_EQ(r->grid.nx, 16);
  ASSERT_EQ(r->grid.ny, 1);
  ASSERT_EQ(r->grid.nz, 2);
  auto bit = [&](int x, int z) { return ((r->grid.bits[(x + 16 * z) / 32] >> ((x + 16 * z) % 32)) & 1u) != 0; };
  int firstSet = -1, firstClear = -1;
  for (int x = 4; x < 16; ++x) {
    if (bit(x, 0) && bit(x, 1) && firstSet < 0) firstSet = x;
    if (!bit(x, 0) && !bit(x, 1) && firstClear < 0) firstClear = x;
  }
  ASSERT_GE(firstSet, 0);
  ASSERT_GE(firstClear, 0) << "the row must hide some region ahead";
  auto visible = [&](float x0, float y0, float z0, float x1, float y1, float z1) {
    const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    return IsBoxVisible(level->resultBlock, lo, hi);
  };
  const float xs = float(firstSet) + 0.3f, xc = float(firstClear) + 0.3f;
  // Frustum first: behind the camera.
  EXPECT_EQ(visible(0.2f, 0.5f, 0.5f, 0.6f, 0.8f, 0.8f), 0);
  // Wholly inside: by the region bits.
  EXPECT_EQ(visible(xs, 0.5f, 0.5f, xs + 0.4f, 1.5f, 0.8f), 1);
  EXPECT_EQ(visible(xc, 0.5f, 0.5f, xc + 0.4f, 1.5f, 0.8f), 0);
  // Overlapping the grid's top: clipped, then the bits.
  EXPECT_EQ(visible(xs, 1.5f, 0.5f, xs + 0.4f, 2.5f, 0.8f), 1);
  // Wholly above the grid: the lines of sight from the camera cross the
  // top face in the box's own column of regions.
  EXPECT_EQ(visible(xs, 2.1f, 0.9f, xs + 0.2f, 2.2f, 1.1f), 1);
  EXPECT_EQ(visible(xc + 0.1f, 2.01f, 0.9f, xc + 0.2f, 2.02f, 1.1f), 0);
}

TEST(RaySamplingEdges, AnObjectBetweenTwoSampleRaysIsCaughtByAWidenedTest) {
  // The widening is half a ray's cell on each side, so the widened tests of
  // neighbouring rays meet: a small object midway between two rays, at any
  // distance, is still listed.
  nlohmann::json d = testlevels::LoadDescription("one_room");
  d["tiles"][0]["max"] = {8, 4, 200};
  d["tiles"][0]["cells"][0]["max"] = {8, 4, 200};
  nlohmann::json objects = nlohmann::json::array();
  const double eye[3] = {4, 2, 0.5};
  const auto cam = LookFrom(eye[0], eye[1], eye[2], 4, 2, 100, 60.0);
  testcams::Matrix inverse;
  ASSERT_TRUE(testcams::Invert(cam.test.worldToClip, &inverse));
  for (int k = 0; k < 12; ++k) {
    // Midway between sample columns 20 + k and 21 + k of row 30 + k, at a
    // distance of 4 to 70.
    const double x = (20 + k + 1.0) / 32.0 - 1.0, y = (30 + k + 0.5) / 32.0 - 1.0;
    double clip[4] = {x, y, 1, 1}, world[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) world[r] += testcams::At(inverse, r, c) * clip[c];
    const double t = (4.0 + 6.0 * k) / (world[2] / world[3] - eye[2]);
    double p[3];
    for (int a = 0; a < 3; ++a) p[a] = eye[a] + (world[a] / world[3] - eye[a]) * t;
    objects.push_back({{"min", {p[0] - 1e-3, p[1] - 1e-3, p[2] - 1e-3}}, {"max", {p[0] + 1e-3, p[1] + 1e-3, p[2] + 1e-3}}});
  }
  d["objects"] = objects;
  auto level = LevelOf(d);
  ASSERT_EQ(level->Run(kSampleRays, cam.query), kQuerySucceeded);
  EXPECT_EQ(level->Listed().size(), objects.size());
}

}  // namespace
}  // namespace orrery::visquery::visibility_query_edge_tests
