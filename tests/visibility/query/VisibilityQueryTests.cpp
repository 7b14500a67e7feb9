/*
 * Builds small levels from named descriptions or hand-made bytes, runs visibility queries on them,
 * and checks the answers against the description or against another way of computing them. The
 * tests go from the arena and point location, through precomputed rows, to the portal walk, ray
 * sampling and the whole query's resource use. Expected objects come from the description's boxes
 * and the rows' own bits, filtered by the camera's planes, while the frustum-only list for flags 0
 * serves as the reference for fallbacks and as an upper bound. A level keeps its arena, row cache,
 * gate bits, list and result block between runs, so the order of runs inside a test matters.
 * Several tests edit the built container in place to reach a failure status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "core/memory/MemoryManager.h"
#include "visibility/query/PackedTables.h"
#include "visibility/query/QueryInternals.h"
#include "visibility/query/QueryFixtures.h"
#include "content/PackedVisibilityDescription.h"
#include "visibility/query/HandBuiltContainer.h"
#include "visibility/query/RowDecoding.h"
#include "visibility/query/ScreenKernels.h"

namespace orrery::visquery::visibility_query_tests {
namespace {

using testlevels::Box;
using testlevels::BoxOf;
using testlevels::Level;
using testlevels::LookFrom;
using testlevels::MakeLevel;
using testlevels::Camera;

// Copies through memcpy, so the offset needs no alignment and the byte buffer is never read
// through a uint32_t pointer. The value comes out in the machine's own byte order.
uint32_t LoadU32At(const uint8_t* base, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, base + at, 4);
  return v;
}

// Drops both order and duplicates. A test that also cares about an index listed twice has to
// compare the set's size with the vector's.
std::set<int32_t> AsSet(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

// --- Arena ---

TEST(QueryArena, AllocatesInSixteenByteStepsUpToItsLimit) {
  auto level = MakeLevel("one_room");
  ASSERT_NE(level, nullptr);
  VisibilityQuery* q = level->query;
  const QueryArenaState s0 = GetQueryArena(q);
  EXPECT_EQ(s0.start % 16, 0u);
  EXPECT_EQ(s0.cursor, s0.base);
  EXPECT_EQ(s0.limit, s0.end);
  // The arena ends exactly where the query's block ends, so a change to kVisibilityQueryBytes
  // moves this limit too.
  EXPECT_EQ(s0.end, reinterpret_cast<uintptr_t>(level->queryBlock) + kVisibilityQueryBytes);
  // One byte still costs a whole 16-byte step, which keeps later pointers aligned.
  void* one = ArenaAllocate(q, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(one), s0.cursor);
  EXPECT_EQ(GetQueryArena(q).cursor, s0.cursor + 16);
  // A request for zero bytes returns the current cursor and leaves it there, so the pointer is not
  // null but is the same one the next allocation receives.
  void* none = ArenaAllocate(q, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(none), s0.cursor + 16);
  EXPECT_EQ(GetQueryArena(q).cursor, s0.cursor + 16);
  const size_t rest = GetQueryArena(q).limit - GetQueryArena(q).cursor;
  const uintptr_t before = GetQueryArena(q).cursor;
  // A request one byte too large must fail without moving the cursor, so the caller can still use
  // what is left.
  EXPECT_EQ(ArenaAllocate(q, rest + 1), nullptr);
  EXPECT_EQ(GetQueryArena(q).cursor, before);
  // Rounding down to a multiple of 16 asks for the largest size that fits after the arena's own
  // rounding up: with 40 bytes left this would ask for 32. Fewer than 16 bytes then remain, so
  // even a one-byte request fails.
  EXPECT_NE(ArenaAllocate(q, rest & ~size_t{15}), nullptr);
  EXPECT_EQ(ArenaAllocate(q, 1), nullptr);
  // Releasing takes a position, not a single allocation: the cursor goes back to the given address
  // and everything handed out after it is given up at once.
  ArenaRelease(q, reinterpret_cast<void*>(s0.cursor));
  EXPECT_EQ(GetQueryArena(q).cursor, s0.cursor);
}

// A list without capacity or without an item array is refused and its count stays as it was. Only
// a usable list has its count set to zero.
TEST(QueryArena, IndexListResetAndTrailerCopy) {
  int32_t items[4] = {};
  VisibleIndexList none{items, 0, 3};
  EXPECT_FALSE(ResetIndexList(&none));
  EXPECT_EQ(none.count, 3);
  VisibleIndexList noItems{nullptr, 4, 2};
  EXPECT_FALSE(ResetIndexList(&noItems));
  EXPECT_EQ(noItems.count, 2);
  VisibleIndexList some{items, 4, 2};
  EXPECT_TRUE(ResetIndexList(&some));
  EXPECT_EQ(some.count, 0);
  // The target's eighth word starts at zero and must stay zero, which shows that the copy stops
  // after seven words although the source holds eight.
  uint32_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8}, target[8] = {};
  CopyTrailerWords(target, source);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(target[i], source[i]);
  EXPECT_EQ(target[7], 0u);
}

// --- Point location against the description ---

struct TileDesc {
  Box bounds;
  std::vector<Box> cells;
  // Each entry pairs the box of one leaf with the two cells that share it.
  std::vector<std::pair<Box, std::pair<int, int>>> splits;
};

// Keeps the description's order, because the tests use the tile index returned by MapSlotToTile,
// and cell numbers, directly as positions in these vectors.
std::vector<TileDesc> TilesOf(const nlohmann::json& d) {
  std::vector<TileDesc> tiles;
  for (const auto& t : d["tiles"]) {
    TileDesc td;
    td.bounds = BoxOf(t);
    for (const auto& c : t["cells"]) td.cells.push_back(BoxOf(c));
    // The key is optional. A tile without it keeps an empty list, and its points are then compared
    // with one expected cell.
    if (t.contains("splitLeaves"))
      for (const auto& s : t["splitLeaves"])
        td.splits.push_back({BoxOf(s), {s["cells"][0].get<int>(), s["cells"][1].get<int>()}});
    tiles.push_back(td);
  }
  return tiles;
}

// Both ends of each range count as inside, so a point on a shared face lies in both neighbours.
// Writing the test as a negated conjunction makes a NaN coordinate fall outside, since its
// comparisons are false.
bool Inside(const Box& b, const float p[3]) {
  for (int k = 0; k < 3; ++k)
    if (!(p[k] >= b.min[k] && p[k] <= b.max[k])) return false;
  return true;
}

class PointLocation : public ::testing::TestWithParam<const char*> {};

// Random points are looked up the way a query does it, from slot to tile to leaf to cell, and each
// step is compared with a plain search through the description's boxes.
TEST_P(PointLocation, FindsTheTileAndCellTheDescriptionPutThere) {
  auto level = MakeLevel(GetParam());
  ASSERT_NE(level, nullptr);
  const auto tiles = TilesOf(level->description);
  // Grows from the first tile to the box around all of them, from which the points are drawn. Each
  // point must then land in some tile, so the fixtures used here may not leave gaps between tiles.
  Box all = tiles[0].bounds;
  for (const auto& t : tiles)
    for (int k = 0; k < 3; ++k) all.min[k] = std::min(all.min[k], t.bounds.min[k]), all.max[k] = std::max(all.max[k], t.bounds.max[k]);
  // The fixed seed gives the same points on each run of the same library, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  int checkedCells = 0;
  // Point location may borrow arena memory but must give it back. The cursor is compared after all
  // the points and again after the points at the edges.
  const uintptr_t cursor = GetQueryArena(level->query).cursor;
  for (int i = 0; i < 4000; ++i) {
    float p[3];
    for (int k = 0; k < 3; ++k)
      p[k] = static_cast<float>(std::uniform_real_distribution<double>(all.min[k], all.max[k])(rng));
    const int32_t slot = LocateLeafOrdinal(level->query, p);
    ASSERT_GE(slot, 0);
    // A slot is a leaf of the top tree and need not equal the tile's index, so it is mapped before
    // it is used on the description.
    const int32_t tileIndex = MapSlotToTile(level->data, slot);
    ASSERT_GE(tileIndex, 0);
    ASSERT_TRUE(Inside(tiles[tileIndex].bounds, p)) << "point " << p[0] << " " << p[1] << " " << p[2];
    const uint8_t* tile = GetTileRecord(level->query, slot);
    ASSERT_NE(tile, nullptr);
    const int32_t cell = LeafToCell(tile, LocateLeaf(level->query, tile, p), p);
    // Stays -1 when no cell holds the point, which is also the answer then required from
    // LeafToCell. The count of holders reveals points that belong to more than one cell.
    int expected = -1, holders = 0;
    for (size_t c = 0; c < tiles[tileIndex].cells.size(); ++c)
      if (Inside(tiles[tileIndex].cells[c], p)) expected = static_cast<int>(c), ++holders;
    bool inSplit = false;
    for (const auto& s : tiles[tileIndex].splits)
      if (Inside(s.first, p)) {
        inSplit = true;
        // Inside a leaf shared by two cells either of them is accepted, since the description
        // gives only the leaf's box and not the plane between the cells.
        EXPECT_TRUE(cell == s.second.first || cell == s.second.second) << cell;
      }
    // Points in several cells are left out because the description alone does not say which cell
    // wins a tie.
    if (!inSplit && holders <= 1) {
      EXPECT_EQ(cell, expected) << "point " << p[0] << " " << p[1] << " " << p[2];
      ++checkedCells;
    }
  }
  // Guards against a fixture or a filter change that would skip nearly all points and let the test
  // pass without comparing anything.
  EXPECT_GT(checkedCells, 1000);
  EXPECT_EQ(GetQueryArena(level->query).cursor, cursor);
  // One beyond the level is outside; the level's own corner is inside.
  float outside[3] = {static_cast<float>(all.max[0]) + 0.01f, static_cast<float>(all.min[1]),
                      static_cast<float>(all.min[2])};
  EXPECT_EQ(LocateLeafOrdinal(level->query, outside), -1);
  float corner[3] = {static_cast<float>(all.max[0]), static_cast<float>(all.max[1]), static_cast<float>(all.max[2])};
  EXPECT_GE(LocateLeafOrdinal(level->query, corner), 0);
  EXPECT_EQ(GetQueryArena(level->query).cursor, cursor);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PointLocation,
                         ::testing::Values("one_room", "two_rooms_door", "open_grid", "maze", "two_tiles_external",
                                           "split_leaf", "explicit_splits", "compressed_rows", "coarse_portals"),
                         [](const auto& info) { return std::string(info.param); });

TEST(PointLocation, SplitPlanesDecideAsStored) {
  // Midpoint split at x = 8: the point on it goes to the upper child.
  auto rooms = MakeLevel("two_rooms_door");
  ASSERT_NE(rooms, nullptr);
  const float onSplit[3] = {8.0f, 2.0f, 4.0f};
  const uint8_t* tile = GetTileRecord(rooms->query, 0);
  EXPECT_EQ(LeafToCell(tile, LocateLeaf(rooms->query, tile, onSplit), onSplit), 1);
  // Explicit splits (point + stored value = 0 goes to the first child): the
  // root splits at x = 4 between cells 0 and 1 (and 2 and 3 above z = 4).
  auto split = MakeLevel("explicit_splits");
  ASSERT_NE(split, nullptr);
  const uint8_t* t = GetTileRecord(split->query, 0);
  // Makes sure the fixture really stores explicit splits. Without that bit the checks below would
  // be testing the midpoint rule, where a point on the plane goes to the upper child instead.
  ASSERT_NE(t[36] & 8u, 0u);
  const float onExplicit[3] = {4.0f, 2.0f, 1.0f};
  EXPECT_EQ(LeafToCell(t, LocateLeaf(split->query, t, onExplicit), onExplicit), 0);
  // A step of 0.001 past the plane is enough to change the child, so x = 4 gives cell 0 and x =
  // 4.001 gives cell 1.
  const float justAbove[3] = {4.001f, 2.0f, 1.0f};
  EXPECT_EQ(LeafToCell(t, LocateLeaf(split->query, t, justAbove), justAbove), 1);
  // On the tile's boundary inside, just beyond it outside.
  const float edge[3] = {8.0f, 4.0f, 8.0f};
  EXPECT_GE(LocateLeaf(split->query, t, edge), 0);
  // Only y leaves the tile, by 0.0001, which a float near 4 can still represent. The lookup
  // therefore has no tolerance at the boundary.
  const float beyond[3] = {8.0f, 4.0001f, 8.0f};
  EXPECT_EQ(LocateLeaf(split->query, t, beyond), -1);
}

TEST(PointLocation, LeafPathWordsFollowTheDescent) {
  auto level = MakeLevel("two_tiles_external");
  ASSERT_NE(level, nullptr);
  int32_t count = 0;
  const uint32_t* paths = GetLeafPaths(level->query, &count);
  ASSERT_NE(paths, nullptr);
  ASSERT_EQ(count, 2);
  // Two slots under one root split: depth 1, the first child with path bit 1.
  EXPECT_EQ(paths[0], (1u << 30) | (1u << 31));
  // The second child sets no path bit, so only the depth marker 1 << (31 - 1) is left.
  EXPECT_EQ(paths[1], 1u << 30);
  auto one = MakeLevel("one_room");
  const uint32_t* single = GetLeafPaths(one->query, &count);
  ASSERT_EQ(count, 1);
  // With no split above the leaf the depth is 0, and the marker 1 << (31 - 0) stands alone in bit
  // 31. The same bit means a first child when the depth is greater.
  EXPECT_EQ(single[0], 1u << 31);
}

TEST(PointLocation, SlotsReachTheirTilesThroughTheRemapTable) {
  // The hand-built level: a top tree of three leaves over x (slot 0 the
  // upper half, slots 1 and 2 the quarters of the lower half) and two tiles;
  // the remap table sends slots 0 and 2 to tile 1 and slot 1 to tile 0.
  Level level;
  ASSERT_TRUE(level.BuildFromBytes(visibility_test::MakeTwoTileContainer().bytes));
  // One point for each slot, in the order of slots 0, 1 and 2. They differ only in x, the axis
  // that the top tree splits.
  const float upper[3] = {15, 5, 5}, lowest[3] = {2, 5, 5}, lower[3] = {7, 5, 5};
  EXPECT_EQ(LocateLeafOrdinal(level.query, upper), 0);
  EXPECT_EQ(LocateLeafOrdinal(level.query, lowest), 1);
  EXPECT_EQ(LocateLeafOrdinal(level.query, lower), 2);
  const uint8_t* base = ContainerBytes(level.data);
  // The word at byte 12 is the offset of a table of 4-byte tile offsets, which are themselves
  // counted from the start of the container. Tile 1's entry is therefore at table + 4, and slots 0
  // and 2 must both return that record.
  const uint32_t table = LoadU32At(base, 12);
  EXPECT_EQ(GetTileRecord(level.query, 0), base + LoadU32At(base, table + 4));
  EXPECT_EQ(GetTileRecord(level.query, 1), base + LoadU32At(base, table + 0));
  EXPECT_EQ(GetTileRecord(level.query, 2), base + LoadU32At(base, table + 4));
  // Slots just below and just above the valid range 0 to 2 give null instead of a read outside the
  // remap table.
  EXPECT_EQ(GetTileRecord(level.query, -1), nullptr);
  EXPECT_EQ(GetTileRecord(level.query, 3), nullptr);
  // Leaf paths: 1 << (31 - depth), and bit 32 - depth + j for each level j
  // taken through a first child.
  int32_t count = 0;
  const uint32_t* paths = GetLeafPaths(level.query, &count);
  ASSERT_EQ(count, 3);
  // Slot 0 is a second child at depth 1, so it has the marker in bit 30 and no path bit.
  EXPECT_EQ(paths[0], 1u << 30);
  // Depth 2 puts the marker in bit 29. Two first children add bit 32 - 2 + 0 = 30 for the root's
  // split and bit 32 - 2 + 1 = 31 for the one below it.
  EXPECT_EQ(paths[1], (1u << 29) | (1u << 30) | (1u << 31));
  // The root's first child is taken, giving bit 30, but then the second child, so bit 31 stays
  // clear.
  EXPECT_EQ(paths[2], (1u << 29) | (1u << 30));
}

// --- Precomputed stage ---

uint32_t RowCount(const uint8_t* tile) { return LoadU32At(tile, 68) & 0xFFFFu; }
// One word at byte 68 holds both sizes: the row count in the low 16 bits and the row width, in
// bits, in the high 16.
uint32_t RowWidth(const uint8_t* tile) { return LoadU32At(tile, 68) >> 16; }

// Row r's objects as the rows' own format gives them (plain words, or the
// tests' own decoder of compressed rows).
std::vector<int32_t> RowObjects(const Level& level, const uint8_t* tile, uint32_t r) {
  const uint32_t rows = RowCount(tile), width = RowWidth(tile);
  std::vector<uint32_t> row;
  // The word at byte 76 is a signed offset from the tile record itself, not from the start of the
  // container.
  const auto* table = reinterpret_cast<const uint32_t*>(tile + static_cast<int32_t>(LoadU32At(tile, 76)));
  if ((tile[36] & 4u) != 0) {
    EXPECT_TRUE(visibility_test::DecodeCompressedRowForTest(table, rows, width, r, &row));
  } else {
    // Plain rows start on whole words. A width of 33 bits takes (33 + 31) / 32 = 2 words, so row 3
    // begins at word 6.
    row.assign(table + r * ((width + 31) / 32), table + (r + 1) * ((width + 31) / 32));
  }
  std::vector<int32_t> objects;
  // Object b is bit b % 32 of word b / 32, so object 37 is bit 5 of word 1. When the tile's lowest
  // flag bit is clear its rows do not restrict objects, and all of them are returned. The result
  // is in ascending order, which the list comparisons rely on.
  for (int32_t b = 0; b < GetObjectCount(level.data); ++b)
    if ((tile[36] & 1u) == 0 || ((row[b / 32] >> (b % 32)) & 1u)) objects.push_back(b);
  return objects;
}

// The row index of the leaf holding p.
int32_t RowOfPoint(Level& level, const uint8_t* tile, const float p[3]) {
  // Repeats the query's path from a point to its row: locate the leaf, then read that leaf's entry
  // in the index table. The same flag bit that marks compressed rows also selects the packed form
  // of this table.
  const bool compact = (tile[36] & 4u) != 0;
  const uint32_t n = LoadU32At(tile, 12);
  const auto* codes = reinterpret_cast<const uint32_t*>(tile + static_cast<int32_t>(LoadU32At(tile, 28)));
  // The leaves are what remains of the n codes once the inner ones are counted, and the index
  // table has one entry for each leaf.
  const uint32_t leaves = n - CountInnerCodes(codes, n, n - 1);
  const RelativeArrayView view = MakeIndexTableView(tile, 72, compact, RowCount(tile), leaves);
  // The point must lie inside this tile. A failed LocateLeaf returns -1, which the cast would turn
  // into index 4294967295.
  return ReadPackedIndex(compact, RowCount(tile), view, static_cast<uint32_t>(LocateLeaf(level.query, tile, p)));
}

// Applies the camera's planes to boxes taken from the description and keeps the input order, so
// its result can be compared with the query's list element by element.
std::vector<int32_t> KeepInView(const Level& level, const CullView& view, const std::vector<int32_t>& objects) {
  std::vector<int32_t> kept;
  for (int32_t o : objects) {
    const Box b = BoxOf(level.description["objects"][o]);
    // The fourth component is 1, as a clip-space transform of a point needs.
    const float lo[4] = {float(b.min[0]), float(b.min[1]), float(b.min[2]), 1.0f};
    const float hi[4] = {float(b.max[0]), float(b.max[1]), float(b.max[2]), 1.0f};
    if (BoxInsideClipPlanes(view, lo, hi)) kept.push_back(o);
  }
  return kept;
}

class PrecomputedRows : public ::testing::TestWithParam<const char*> {};

TEST_P(PrecomputedRows, ListTheCellsRowInsideTheView) {
  auto level = MakeLevel(GetParam());
  ASSERT_NE(level, nullptr);
  const auto tiles = TilesOf(level->description);
  int checked = 0;
  for (size_t t = 0; t < tiles.size(); ++t)
    for (const Box& cell : tiles[t].cells) {
      // Small, unequal offsets move the camera off the exact centre, where a plane halving the
      // cell would make the lookup depend on the rule for ties.
      const double c[3] = {(cell.min[0] + cell.max[0]) / 2 + 0.013, (cell.min[1] + cell.max[1]) / 2 + 0.011,
                           (cell.min[2] + cell.max[2]) / 2 + 0.017};
      for (int dir = 0; dir < 2; ++dir) {
        // One view looks mostly along +z and slightly towards -x, the other along +x and slightly
        // towards +z, so the same row is filtered by two different frusta.
        const auto cam = LookFrom(c[0], c[1], c[2], c[0] + (dir ? 1 : -0.3), c[1], c[2] + (dir ? 0.2 : 1), 100.0);
        const float p[3] = {float(c[0]), float(c[1]), float(c[2])};
        const uint8_t* tile = GetTileRecord(level->query, LocateLeafOrdinal(level->query, p));
        ASSERT_NE(tile, nullptr);
        const int32_t row = RowOfPoint(*level, tile, p);
        ASSERT_GE(row, 0);
        const uintptr_t cursor = GetQueryArena(level->query).cursor;
        ASSERT_EQ(level->Run(kUsePrecomputedSets, cam.query), kQuerySucceeded);
        // A row decoded for the query may use arena memory, but the cursor has to be back where it
        // was once the query returns.
        EXPECT_EQ(GetQueryArena(level->query).cursor, cursor);
        EXPECT_EQ(level->Listed(), KeepInView(*level, cam.test.view, RowObjects(*level, tile, uint32_t(row))))
            << "cell centre " << c[0] << " " << c[1] << " " << c[2];
        ++checked;
      }
    }
  EXPECT_GT(checked, 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PrecomputedRows,
                         ::testing::Values("two_rooms_door", "maze", "compressed_rows", "compressed_grid",
                                           "coarse_portals", "split_leaf", "two_tiles_external"),
                         [](const auto& info) { return std::string(info.param); });

// The frustum fallback: what flags 0 lists.
std::vector<int32_t> FrustumList(Level& level, const QueryCamera& camera) {
  // Uses its own item buffer and puts the level's list back, so a test can call it between a run
  // and its checks on that list. It expects success, which holds for a finite camera outside the
  // tiles but not for one with a NaN position, where flags 0 also reports kCameraOutsideData.
  VisibleIndexList saved = level.list;
  std::vector<int32_t> items(level.items.size());
  // Takes over the level's capacity, so a full list would be cut at the same length here as in the
  // run it is compared with.
  VisibleIndexList list{items.data(), level.list.capacity, 0};
  EXPECT_EQ(RunVisibilityQuery(level.query, 0, &list, camera), kQuerySucceeded);
  level.list = saved;
  return std::vector<int32_t>(items.begin(), items.begin() + list.count);
}

struct StatusCase {
  // Serves both as the test's suffix and as the key that selects the damage done in the test body,
  // so the two spellings must match exactly.
  const char* name;
  const char* fixture;
  int32_t status;
};

class PrecomputedStatus : public ::testing::TestWithParam<StatusCase> {};

// Each variant spoils one step on the way to the camera's row. The query must name that step in
// its status and still deliver the complete frustum list.
TEST_P(PrecomputedStatus, FallsBackToTheFrustum) {
  const StatusCase& sc = GetParam();
  auto level = MakeLevel(sc.fixture);
  ASSERT_NE(level, nullptr);
  auto cam = LookFrom(1.5, 1.0, 1.2, 6, 1.0, 1.5, 100.0);
  const float p[3] = {1.5f, 1.0f, 1.2f};
  uint8_t* block = level->Mutable();
  // The record is looked up before any damage, because one variant clears the very table this
  // lookup goes through.
  const uint8_t* tileConst = GetTileRecord(level->query, LocateLeafOrdinal(level->query, p));
  ASSERT_NE(tileConst, nullptr);
  auto* tile = const_cast<uint8_t*>(tileConst);
  const std::string name = sc.name;
  if (name == "CameraOutside") {
    cam = LookFrom(-5, 1, 1, 6, 1, 1.5, 100.0);
  } else if (name == "TileRecordMissing") {
    const uint32_t table = LoadU32At(block, 12);
    // Clears the offset of every tile, with the number of entries read from byte 40 of the top
    // section. A zero offset is how a missing record is recognised.
    std::memset(block + table, 0, 4 * LoadU32At(GetTopSection(level->data), 40));
  } else if (name == "TileWithoutRows") {
    // Byte 72 holds the offset of the leaf-to-row index table, and zero there means that the tile
    // has no rows.
    std::memset(tile + 72, 0, 4);
  } else if (name == "LeafWithoutRow") {
    const uint32_t n = LoadU32At(tile, 12);
    const auto* codes = reinterpret_cast<const uint32_t*>(tile + static_cast<int32_t>(LoadU32At(tile, 28)));
    const uint32_t leaves = n - CountInnerCodes(codes, n, n - 1);
    // Gives every leaf an all-ones index, which is read as having no row. Writing four bytes for
    // each leaf fits only the plain index table, so this variant needs a fixture without
    // compressed rows.
    std::memset(tile + static_cast<int32_t>(LoadU32At(tile, 72)), 0xFF, leaves * 4);
  } else if (name == "StreamCutShort") {
    const auto* table = reinterpret_cast<const uint32_t*>(tile + static_cast<int32_t>(LoadU32At(tile, 76)));
    CompressedVectorLocation where;
    const int32_t row = RowOfPoint(*level, tile, p);
    // Finds the data words belonging to the camera's own row, so that only this row's stream is
    // spoiled while the table around it stays intact.
    LocateCompressedVector(table, RowCount(tile), 0, uint32_t(row), nullptr, &where);
    // An empty stream would leave nothing to overwrite, and the query would then succeed for the
    // wrong reason.
    ASSERT_GT(where.data.count, 0u);
    std::memset(const_cast<uint8_t*>(where.data.data), 0x80, where.data.count * 4);
  }
  // Taken after the damage, which is possible because flags 0 depends on none of the spoiled
  // parts.
  const std::vector<int32_t> frustum = FrustumList(*level, cam.query);
  // Flags 1 decodes through the cache and flags 3 into a temporary before a walk. Both routes must
  // report the same status, and the walk must not hide it.
  for (uint32_t flags : {1u, 3u}) {
    // A stale count makes it visible if the fallback fails to write the list's count.
    level->list.count = 99;
    EXPECT_EQ(level->Run(flags, cam.query), sc.status) << "flags " << flags;
    EXPECT_EQ(level->Listed(), frustum) << "flags " << flags;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PrecomputedStatus,
                         ::testing::Values(StatusCase{"CameraOutside", "compressed_rows", kCameraOutsideData},
                                           StatusCase{"TileRecordMissing", "two_rooms_door", kTileRecordMissing},
                                           StatusCase{"TileWithoutRows", "two_rooms_door", kTileWithoutRows},
                                           StatusCase{"LeafWithoutRow", "two_rooms_door", kCellWithoutRow},
                                           StatusCase{"StreamCutShort", "compressed_rows", kVisibleSetUnavailable}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every compressed row equals the plain row the same description gives
// without compression (so neither the delta groups nor the mask stream
// change a bit).
class CompressedQueryRows : public ::testing::TestWithParam<const char*> {};

TEST_P(CompressedQueryRows, EqualThePlainRowsOfTheSameDescription) {
  const nlohmann::json d = testlevels::LoadDescription(GetParam());
  nlohmann::json plain = d;
  for (auto& tile : plain["tiles"]) {
    // Without these two keys the second level stores the same visibility as plain rows with no
    // grid part.
    tile.erase("compressedRows");
    tile.erase("grid");
  }
  Level a, b;
  std::string error;
  ASSERT_TRUE(a.Build(d, &error)) << error;
  ASSERT_TRUE(b.Build(plain, &error)) << error;
  const auto tiles = TilesOf(d);
  int compared = 0;
  for (size_t t = 0; t < tiles.size(); ++t)
    for (const Box& cell : tiles[t].cells) {
      const float p[3] = {float((cell.min[0] + cell.max[0]) / 2), float((cell.min[1] + cell.max[1]) / 2),
                          float((cell.min[2] + cell.max[2]) / 2)};
      const uint8_t* ta = GetTileRecord(a.query, LocateLeafOrdinal(a.query, p));
      const uint8_t* tb = GetTileRecord(b.query, LocateLeafOrdinal(b.query, p));
      // A description may mix compressed and plain tiles, and only the compressed ones have
      // anything to compare.
      if ((ta[36] & 4u) == 0) continue;
      // The row is looked up in each level separately, since the two encodings need not number
      // their rows alike.
      const int32_t ra = RowOfPoint(a, ta, p), rb = RowOfPoint(b, tb, p);
      ASSERT_GE(ra, 0);
      ASSERT_GE(rb, 0);
      uint8_t useCache = 0;
      const uintptr_t cursor = GetQueryArena(a.query).cursor;
      const uint32_t* rowA = GetVisibleSetRow(a.query, ta, uint32_t(ra), nullptr, &useCache);
      ASSERT_NE(rowA, nullptr);
      // The decoded row may lie in arena memory, so its words are copied out before the release
      // below makes that memory available again.
      std::vector<uint32_t> decoded(rowA, rowA + (RowWidth(ta) + 31) / 32);
      // Outside a complete query nothing rewinds the arena, so the test has to, or each cell would
      // use up a little more of it.
      ArenaRelease(a.query, reinterpret_cast<void*>(cursor));
      const uint32_t* rowB = GetVisibleSetRow(b.query, tb, uint32_t(rb), nullptr, &useCache);
      ASSERT_NE(rowB, nullptr);
      // The object part (the plain tile has no grid part).
      const uint32_t words = (uint32_t(GetObjectCount(a.data)) + 31) / 32;
      for (uint32_t w = 0; w < words; ++w) EXPECT_EQ(decoded[w], rowB[w]) << "row " << ra << " word " << w;
      ++compared;
    }
  EXPECT_GT(compared, 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompressedQueryRows,
                         ::testing::Values("compressed_rows", "compressed_grid", "coarse_portals"),
                         [](const auto& info) { return std::string(info.param); });

// Entries here take (1 + 2000) * 4 + 36 = 8040 bytes, so 16376 / 8040 gives a cache of 2. The
// decoded-row counter then shows which runs were served from it.
TEST(PrecomputedCache, DecodesARowOnceWhileTheCameraStaysAndForgetsItAfterAWalk) {
  auto level = MakeLevel("compressed_rows");
  ASSERT_NE(level, nullptr);
  // Four entries never fit below 0x4000 bytes (each reserves 2,000 grid
  // words): 16376 / entry size.
  EXPECT_EQ(VisibleSetCacheEntries(level->query), 16376 / ((1 + 2000) * 4 + 36));
  const auto cam = LookFrom(1.5, 1.0, 1.2, 6, 1.0, 1.5, 100.0);
  const uint64_t start = GetDecodedRowCount(level->query);
  // Three runs from the same place raise the counter by one: the first decodes the row and the
  // other two find it in the cache.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(level->Run(kUsePrecomputedSets, cam.query), kQuerySucceeded);
  EXPECT_EQ(GetDecodedRowCount(level->query), start + 1);
  // The cache is carved from the top of the arena, so a lowered limit is the sign that it is in
  // place.
  EXPECT_LT(GetQueryArena(level->query).limit, GetQueryArena(level->query).end);
  // A walk takes the whole arena back, which discards the cached row. The precomputed run that
  // follows must therefore decode it again.
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  EXPECT_EQ(GetQueryArena(level->query).limit, GetQueryArena(level->query).end);
  ASSERT_EQ(level->Run(kUsePrecomputedSets, cam.query), kQuerySucceeded);
  EXPECT_EQ(GetDecodedRowCount(level->query), start + 2);
  // Other than precomputed-only, each query decodes into a temporary.
  ASSERT_EQ(level->Run(kUsePrecomputedSets | kTraversePortals, cam.query), kQuerySucceeded);
  EXPECT_EQ(GetDecodedRowCount(level->query), start + 3);
}

TEST(PrecomputedCache, EntryCountFollowsTheEntrySize) {
  // 4 entries while four fit below 0x4000 bytes, else 16376 / entry size.
  nlohmann::json d = testlevels::LoadDescription("one_room");
  auto& objects = d["objects"];
  const nlohmann::json first = objects[2];  // outside every cell
  while (objects.size() < 20000) objects.push_back(first);
  Level big;
  std::string error;
  ASSERT_TRUE(big.Build(d, &error)) << error;
  // 20000 objects need 625 words, so an entry takes (0 + 625 + 2000) * 4 + 36 = 10536 bytes and
  // only 16376 / 10536 = 1 of them fits.
  const uint32_t entry = (0 + (20000 + 31) / 32 + 2000) * 4 + 36;
  EXPECT_EQ(VisibleSetCacheEntries(big.query), static_cast<int32_t>(16376 / entry));
}

// --- The query's stages and forms over flags 0 to 7 ---

struct FlagsCase {
  uint32_t flags;
};

class QueryFlags : public ::testing::TestWithParam<uint32_t> {};

const VisibilityQueryResult* ResultOf(const Level& level) { return QueryResultInBlock(level.resultBlock); }

TEST_P(QueryFlags, FormsStatusesAndLists) {
  const uint32_t flags = GetParam();
  auto level = MakeLevel("compressed_rows");
  ASSERT_NE(level, nullptr);
  // From cell 1 looking down +x: the portal chain shows cells 2 onward,
  // while the rows (two portals) stop at cell 3.
  const auto cam = LookFrom(3.0, 1.0, 1.0, 10, 1.0, 1.0, 60.0);
  const std::vector<int32_t> frustum = FrustumList(*level, cam.query);
  const uintptr_t cursor = GetQueryArena(level->query).cursor;
  ASSERT_EQ(level->Run(flags, cam.query), kQuerySucceeded);
  EXPECT_EQ(GetQueryArena(level->query).cursor, cursor);
  const VisibilityQueryResult* r = ResultOf(*level);
  // Only flags equal to 1 exactly gives the result in grid form. Every other value, flags 0
  // included, gives the depth form.
  const bool precomputedOnly = flags == kUsePrecomputedSets;
  EXPECT_EQ(r->gridForm, precomputedOnly ? 1 : 0);
  EXPECT_EQ(r->depthForm, precomputedOnly ? 0 : 1);
  const std::set<int32_t> listed = AsSet(level->Listed());
  // The set has already merged duplicates, so a shorter set means that some object was listed more
  // than once.
  EXPECT_EQ(listed.size(), level->Listed().size()) << "an index listed twice";
  for (int32_t o : listed) EXPECT_TRUE(std::count(frustum.begin(), frustum.end(), o)) << o;
  // Without any stage the list equals the frustum list in order as well as content, and the depth
  // buffer is 0xFFFF throughout, the value that hides nothing.
  if (flags == 0) {
    EXPECT_EQ(level->Listed(), frustum);
    for (int t = 0; t < kTileCount; ++t)
      for (int p = 0; p < kTilePixels; ++p) ASSERT_EQ(r->depth.depths.tiles[t][p], 0xFFFF);
  }
  if ((flags & 1u) != 0 && flags != 1u) {
    // Never an object outside the camera's precomputed set.
    const float p[3] = {3.0f, 1.0f, 1.0f};
    // Slot 0 is used directly, so this needs a fixture whose camera tile is in the first slot.
    const uint8_t* tile = GetTileRecord(level->query, 0);
    const auto row = RowObjects(*level, tile, uint32_t(RowOfPoint(*level, tile, p)));
    // Applies to flags 3, 5 and 7, where the row limits what the walk or the rays may add. Object
    // 5 is in plain sight down the corridor, yet it has to stay out.
    for (int32_t o : listed) EXPECT_TRUE(std::count(row.begin(), row.end(), o)) << "object " << o;
    EXPECT_FALSE(listed.count(5)) << "object 5 lies beyond the row's two portals";
  }
  if ((flags & 6u) != 0 && (flags & 1u) == 0) {
    // The walk or the rays see down the corridor.
    EXPECT_TRUE(listed.count(5)) << "flags " << flags;
    EXPECT_FALSE(listed.count(0)) << "object 0 is behind the camera";
  }
}

INSTANTIATE_TEST_SUITE_P(AllFlags, QueryFlags, ::testing::Range(0u, 8u),
                         [](const auto& info) { return "Flags" + std::to_string(info.param); });

TEST(QueryFlags, NothingToDoWithoutResultOrList) {
  auto level = MakeLevel("two_rooms_door");
  const auto cam = LookFrom(4, 2, 4, 12, 2, 4);
  // With the result detached, the list is the only output left. The query has nothing to do once
  // that list is null, has no capacity or has no item array.
  AttachQueryResult(level->query, nullptr);
  EXPECT_EQ(RunVisibilityQuery(level->query, 3, nullptr, cam.query), kNothingToDo);
  int32_t items[4];
  VisibleIndexList empty{items, 0, 0};
  EXPECT_EQ(RunVisibilityQuery(level->query, 3, &empty, cam.query), kNothingToDo);
  VisibleIndexList noItems{nullptr, 5, 0};
  EXPECT_EQ(RunVisibilityQuery(level->query, 2, &noItems, cam.query), kNothingToDo);
}

TEST(QueryResultBoxes, FreshAndFrustumOnlyResults) {
  auto level = MakeLevel("two_rooms_door");
  const float lo[3] = {1e30f, 0, 0}, hi[3] = {1e30f, 1, 1};
  // A result block that no query has filled yet answers visible even for a box this far away, so a
  // caller that asks too early hides nothing.
  EXPECT_EQ(IsBoxVisible(level->resultBlock, lo, hi), 1);  // fresh block
  const auto cam = LookFrom(4, 2, 4, 12, 2, 4);
  ASSERT_EQ(level->Run(0, cam.query), kQuerySucceeded);
  std::mt19937 rng(3);
  // The range reaches beyond the 16 by 4 by 8 level on all sides, so boxes fall inside it, across
  // its edges and entirely outside.
  std::uniform_real_distribution<double> u(-6.0, 22.0);
  int inside = 0, outside = 0;
  for (int i = 0; i < 3000; ++i) {
    Box b;
    for (int k = 0; k < 3; ++k) {
      b.min[k] = u(rng);
      b.max[k] = b.min[k] + 0.5;
    }
    const float bl[3] = {float(b.min[0]), float(b.min[1]), float(b.min[2])};
    const float bh[3] = {float(b.max[0]), float(b.max[1]), float(b.max[2])};
    const bool inLevel = b.min[0] >= 0 && b.max[0] <= 16 && b.min[1] >= 0 && b.max[1] <= 4 && b.min[2] >= 0 && b.max[2] <= 8;
    const float l4[4] = {bl[0], bl[1], bl[2], 1}, h4[4] = {bh[0], bh[1], bh[2], 1};
    const bool frustum = BoxInsideClipPlanes(cam.test.view, l4, h4);
    // After a frustum-only run no depth hides anything, so inside the level the answer must equal
    // the plane test exactly.
    if (inLevel) {
      EXPECT_EQ(IsBoxVisible(level->resultBlock, bl, bh), frustum ? 1 : 0);
      ++inside;
    } else if (!frustum) {
      // Outside the level's bounds, the frustum still culls first.
      EXPECT_EQ(IsBoxVisible(level->resultBlock, bl, bh), 0);
      ++outside;
    } else {
      EXPECT_EQ(IsBoxVisible(level->resultBlock, bl, bh), 1);
      ++outside;
    }
  }
  EXPECT_GT(inside, 50);
  EXPECT_GT(outside, 50);
  // Near 1e38, products with the camera matrix can exceed the largest float, about 3.4e38. The
  // answer has to stay on the visible side.
  const float far[3] = {1e38f, 1, 1}, farHi[3] = {1e38f, 2, 2};
  EXPECT_EQ(IsBoxVisible(level->resultBlock, far, farHi), 1);
}

TEST(QueryCameraPlacement, OutsideEveryTileOrNotFinite) {
  auto level = MakeLevel("two_rooms_door");
  const auto outside = LookFrom(-10, 2, 4, 12, 2, 4);
  const std::vector<int32_t> frustum = FrustumList(*level, outside.query);
  // Each of these flag values needs the tile that holds the camera, so all fail alike and fall
  // back. Flags 0 is absent because it never looks for a tile and succeeds here.
  for (uint32_t flags : {1u, 2u, 3u, 4u}) {
    EXPECT_EQ(level->Run(flags, outside.query), kCameraOutsideData) << flags;
    EXPECT_EQ(level->Listed(), frustum) << flags;
  }
  auto nan = LookFrom(4, 2, 4, 12, 2, 4);
  // A single NaN coordinate is enough. Unlike a finite camera outside the tiles, it makes flags 0
  // fail too, since no usable frustum is left to cull with.
  nan.query.cameraPosition[1] = std::nanf("");
  for (uint32_t flags = 0; flags < 8; ++flags) {
    EXPECT_EQ(level->Run(flags, nan.query), kCameraOutsideData) << flags;
    EXPECT_EQ(level->Listed(), (std::vector<int32_t>{0, 1, 2})) << flags;
    // This box lies far outside the level and would normally be culled. It must count as visible
    // because the result of such a run may not hide anything.
    const float lo[3] = {100, 100, 100}, hi[3] = {101, 101, 101};
    EXPECT_EQ(IsBoxVisible(level->resultBlock, lo, hi), 1) << flags;
  }
  nan = LookFrom(4, 2, 4, 12, 2, 4);
  // An infinite matrix entry is rejected in the same way, even though the camera's position is
  // valid.
  nan.query.worldToClip[5] = INFINITY;
  EXPECT_EQ(level->Run(2, nan.query), kCameraOutsideData);
}

TEST(QueryStages, AnExpandedContainerHasNoCellsToWalk) {
  // Packed data expands into one tile with rows but no cells or portals.
  std::vector<uint8_t> packed;
  std::string error;
  ASSERT_TRUE(content::GeneratePackedVisibilityStream(testlevels::LoadDescription("packed_square"), &packed, &error))
      << error;
  Level level;
  ASSERT_TRUE(level.BuildFromBytes(packed));
  const auto cam = LookFrom(0.5, 0.5, 0.5, 3, 0.5, 0.2);
  // Here kNothingToDo means there were no cells to walk, not that the outputs were skipped: the
  // list is still filled with the frustum's objects, as checked after the ray run.
  EXPECT_EQ(level.Run(kTraversePortals, cam.query), kNothingToDo);
  EXPECT_EQ(level.Run(kSampleRays, cam.query), kNothingToDo);
  EXPECT_EQ(level.Listed(), FrustumList(level, cam.query));
  // Its rows still serve the precomputed stage.
  EXPECT_EQ(level.Run(kUsePrecomputedSets, cam.query), kQuerySucceeded);
}

// --- The walk ---

TEST(PortalWalk, GatesClosePortalsAndOpenPortalsAreWalked) {
  auto level = MakeLevel("two_rooms_door");
  ASSERT_NE(level, nullptr);
  const auto cam = LookFrom(2, 2, 4, 12, 2, 5.5, 80.0);
  // The query reads the gates through this pointer at each run, so changing gateBits afterwards
  // takes effect without attaching it again. The array must outlive its use by the query.
  SetQueryGateBits(level->query, level->gateBits.data());
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  // Object 0 lies behind the camera's view.
  EXPECT_EQ(AsSet(level->Listed()), (std::set<int32_t>{1, 2}));
  level->gateBits[0] = 0;  // the door shut
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  // Object 1 is reached only through the door and drops out once its gate bit is cleared, while
  // object 2 stays.
  EXPECT_EQ(AsSet(level->Listed()), (std::set<int32_t>{2}));
  SetQueryGateBits(level->query, nullptr);  // no gates: the open portal is walked
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  EXPECT_EQ(AsSet(level->Listed()), (std::set<int32_t>{1, 2}));
}

// Records the cells in the order in which the walk enters them. Level and index are packed into
// one number, so cell 37 of level 1 becomes 100037, which works as long as indices stay below
// 100000.
std::vector<int32_t> EnteredCells(Level& level, uint32_t flags, const QueryCamera& camera) {
  std::vector<int32_t> cells;
  SetCellEntryObserver(level.query, [](void* user, int32_t lvl, int32_t global) {
    static_cast<std::vector<int32_t>*>(user)->push_back(lvl * 100000 + global);
  }, &cells);
  level.Run(flags, camera);
  // The observer holds a pointer to the local vector, so it has to be removed before the function
  // returns, or the next walk would write through a dead pointer.
  SetCellEntryObserver(level.query, nullptr, nullptr);
  return cells;
}

TEST(PortalWalk, FollowsFrontFacingPortalsDownTheCorridorOnly) {
  auto level = MakeLevel("compressed_rows");
  ASSERT_NE(level, nullptr);
  const auto cam = LookFrom(5.0, 1.0, 1.0, 12, 1.0, 1.0, 60.0);
  const auto cells = EnteredCells(*level, kTraversePortals, cam.query);
  // The camera's cell 2 and the cells ahead; never the room behind it.
  EXPECT_EQ(cells.front(), 2);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), 1), 0);
  EXPECT_GE(std::count(cells.begin(), cells.end(), 3), 1);
  EXPECT_GE(cells.size(), 4u);
  std::set<int32_t> unique(cells.begin(), cells.end());
  // In this corridor no cell is entered twice, which a walk that turned back through a portal
  // would break.
  EXPECT_EQ(unique.size(), cells.size());
}

TEST(PortalWalk, HandsOverToCoarseCellsAndKeepsWhatItFound) {
  auto level = MakeLevel("open_grid");
  ASSERT_NE(level, nullptr);
  const auto cam = LookFrom(0.5, 0.5, 0.5, 16, 0.5, 16, 100.0);
  const auto cells = EnteredCells(*level, kTraversePortals, cam.query);
  const auto fine = std::count_if(cells.begin(), cells.end(), [](int32_t c) { return c < 100000; });
  const auto coarse = std::count_if(cells.begin(), cells.end(), [](int32_t c) { return c >= 100000; });
  // The exact count pins the moment at which the walk changes to coarse cells, so any change to
  // when it hands over shows up here first.
  EXPECT_EQ(fine, 201);
  EXPECT_GT(coarse, 0);
  const std::vector<int32_t> frustum = FrustumList(*level, cam.query);
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  const std::vector<int32_t> listed = level->Listed();
  EXPECT_EQ(AsSet(listed).size(), listed.size());
  for (int32_t o : listed) EXPECT_TRUE(std::count(frustum.begin(), frustum.end(), o)) << o;
  // Objects of the fine cells walked before the switch, and objects only
  // the coarse walk reached, are both in the list.
  const std::set<int32_t> fineCells(cells.begin(), std::find_if(cells.begin(), cells.end(), [](int32_t c) { return c >= 100000; }));
  const auto tiles = TilesOf(level->description);
  // Sorts the listed objects by whether they overlap a fine cell entered before the switch. Both
  // groups must be present, which fails if the switch discards earlier finds or the coarse walk
  // adds none.
  int beforeSwitch = 0, afterSwitch = 0;
  for (int32_t o : listed) {
    const Box b = BoxOf(level->description["objects"][o]);
    bool inWalkedCell = false;
    for (int32_t c : fineCells) {
      const Box& cell = tiles[0].cells[c];
      bool overlap = true;
      // Touching faces count as overlap, so the second group holds only objects clear of all the
      // fine cells walked before the switch.
      for (int k = 0; k < 3; ++k) overlap = overlap && b.min[k] <= cell.max[k] && b.max[k] >= cell.min[k];
      inWalkedCell = inWalkedCell || overlap;
    }
    (inWalkedCell ? beforeSwitch : afterSwitch) += 1;
  }
  EXPECT_GT(beforeSwitch, 20);
  EXPECT_GT(afterSwitch, 0);
}

TEST(PortalWalk, ExternalPortalsNeedTheTargetsGeneration) {
  auto level = MakeLevel("two_tiles_external");
  ASSERT_NE(level, nullptr);
  const auto cam = LookFrom(5, 1, 2, 14, 1, 3, 80.0);
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  EXPECT_TRUE(AsSet(level->Listed()).count(2));
  // The second tile's generation changes: its portal is no longer followed.
  const uint8_t* second = GetTileRecord(level->query, 1);
  // XOR with a nonzero constant always changes the byte, whatever the generation was, so it can no
  // longer match the one the portal expects.
  const_cast<uint8_t*>(second)[35] ^= 0x5;
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  EXPECT_FALSE(AsSet(level->Listed()).count(2));
}

// With the door shut, the pixels looking at it keep the far depth of the first room. A box beyond
// x = 8 on that line of sight lies behind this depth and is hidden, until opening the door lets
// the second room be walked.
TEST(PortalWalk, WritesEachCellsFarDepthAtOpenPixels) {
  auto level = MakeLevel("two_rooms_door");
  const auto cam = LookFrom(2, 2, 4, 12, 2, 4, 80.0);
  level->gateBits[0] = 0;
  SetQueryGateBits(level->query, level->gateBits.data());
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  // Behind the shut door's wall: a box in room 1 is hidden, one in room 0
  // in front of the wall is seen.
  const float hiddenLo[3] = {11, 1, 3.5f}, hiddenHi[3] = {12, 2, 4.5f};
  EXPECT_EQ(IsBoxVisible(level->resultBlock, hiddenLo, hiddenHi), 0);
  const float seenLo[3] = {5, 1, 3.5f}, seenHi[3] = {6, 2, 4.5f};
  EXPECT_EQ(IsBoxVisible(level->resultBlock, seenLo, seenHi), 1);
  // The pointer attached above is still in use, so setting the bit opens the door for the next
  // run.
  level->gateBits[0] = 1;
  ASSERT_EQ(level->Run(kTraversePortals, cam.query), kQuerySucceeded);
  EXPECT_EQ(IsBoxVisible(level->resultBlock, hiddenLo, hiddenHi), 1);
}

// --- Ray sampling ---

TEST(RaySampling, ListsOnlyWhatSomeRayHits) {
  auto level = MakeLevel("one_room");
  ASSERT_NE(level, nullptr);
  const auto cam = LookFrom(4, 2, 0.2, 4, 2, 8, 90.0);
  ASSERT_EQ(level->Run(kSampleRays, cam.query), kQuerySucceeded);
  // The list must be exactly these two. This fixture's object 2 lies outside every cell, so no ray
  // travelling through the cells can reach it.
  EXPECT_EQ(AsSet(level->Listed()), (std::set<int32_t>{0, 1}));
  auto corridor = MakeLevel("compressed_rows");
  const auto down = LookFrom(3.0, 1.0, 1.0, 10, 1.0, 1.0, 60.0);
  ASSERT_EQ(corridor->Run(kSampleRays, down.query), kQuerySucceeded);
  // The same corridor view as in the flags test: object 5 lies far ahead and object 0 behind the
  // camera.
  EXPECT_TRUE(AsSet(corridor->Listed()).count(5));
  EXPECT_FALSE(AsSet(corridor->Listed()).count(0));
}

// --- No heap, exception masks, both builds ---

TEST(QueryResources, NoHeapAllocationDuringAQueryOrABoxTest) {
  for (const char* name : {"two_rooms_door", "compressed_rows", "open_grid", "compressed_grid"}) {
    auto level = MakeLevel(name);
    ASSERT_NE(level, nullptr);
    SetQueryGateBits(level->query, level->gateBits.data());
    const auto cam = LookFrom(1.5, 0.5, 0.7, 9, 0.6, 1.3, 80.0);
    for (uint32_t flags = 0; flags < 8; ++flags) {
      // Read immediately before the run, since building the level allocates freely. The measured
      // stretch includes the fixture's own Run, so that wrapper may not allocate either.
      const uint64_t before = HeapAllocationsOfThisThread();
      level->Run(flags, cam.query);
      const float lo[3] = {3, 0.2f, 0.2f}, hi[3] = {4, 0.8f, 0.8f};
      // The volatile variable keeps the box test's result in use, so the call cannot be optimised
      // away.
      volatile uint8_t seen = IsBoxVisible(level->resultBlock, lo, hi);
      (void)seen;
      EXPECT_EQ(HeapAllocationsOfThisThread(), before) << name << " flags " << flags;
    }
  }
}

#if defined(__SSE2__)
TEST(QueryResources, MasksFloatingPointTrapsAndGivesTheControlWordBack) {
  auto level = MakeLevel("two_rooms_door");
  // The camera stands on the level's wall z = 0 looking down +z: clip W =
  // z exactly, so the corners of every cell and object box on z = 0 have
  // W = 0 while their other corners lie in front, and projecting them
  // divides by zero.
  const auto cam = LookFrom(4, 2, 0, 4, 2, 8, 90.0);
  const uint32_t before = _mm_getcsr();
  // Clearing a mask bit turns that exception into a trap, so an invalid operation or a division by
  // zero would stop the process unless the query masks them itself.
  _mm_setcsr(before & ~(_MM_MASK_INVALID | _MM_MASK_DIV_ZERO));
  const uint32_t unmasked = _mm_getcsr();
  for (uint32_t flags = 0; flags < 8; ++flags) level->Run(flags, cam.query);
  const uint32_t after = _mm_getcsr();
  // Restored before the checks, so neither the test framework nor later tests run with traps
  // enabled.
  _mm_setcsr(before);
  // The masks, the rounding and flush modes as they were (the six sticky
  // status bits may have been raised by masked operations).
  EXPECT_EQ(after & ~0x3Fu, unmasked & ~0x3Fu);
  // Confirms that unmasking really took hold. Otherwise the runs above would prove nothing.
  EXPECT_NE(unmasked & _MM_MASK_INVALID, _MM_MASK_INVALID);
}
#endif

struct Snapshot {
  int32_t status;
  std::vector<int32_t> list;
  std::vector<uint8_t> result;
};

Snapshot RunAndKeep(Level& level, uint32_t flags, const QueryCamera& camera) {
  // Clears the block first, because the snapshots are compared byte by byte: anything a run leaves
  // unwritten, padding included, would otherwise carry over from an earlier run.
  std::memset(QueryResultInBlock(level.resultBlock), 0, sizeof(VisibilityQueryResult));
  Snapshot s;
  s.status = level.Run(flags, camera);
  s.list = level.Listed();
  const auto* r = reinterpret_cast<const uint8_t*>(QueryResultInBlock(level.resultBlock));
  s.result.assign(r, r + sizeof(VisibilityQueryResult));
  return s;
}

TEST(QueryBuilds, SseAndScalarGiveTheSameBits) {
  if (!SseBuildAvailable()) GTEST_SKIP() << "no SSE2";
  std::mt19937 rng(11);
  for (const char* name : {"one_room", "two_rooms_door", "open_grid", "maze", "two_tiles_external", "split_leaf",
                           "compressed_grid", "coarse_portals"}) {
    auto level = MakeLevel(name);
    ASSERT_NE(level, nullptr);
    SetQueryGateBits(level->query, level->gateBits.data());
    for (int c = 0; c < 6; ++c) {
      std::uniform_real_distribution<double> u(0.2, 0.8);
      // Gives eye positions with x from 3 to 12, y from 0.3 to 1.2 and z from 1.4 to 5.6. An eye
      // outside a smaller fixture is still useful, as both builds must then fail in the same way.
      const double e[3] = {u(rng) * 15, u(rng) * 1.5, u(rng) * 7};
      // The target keeps the eye's height and differs by at most 0.3 in x and z, so the views are
      // level and turn in all directions around the vertical axis.
      const auto cam = LookFrom(e[0], e[1], e[2], e[0] + u(rng) - 0.5, e[1], e[2] + u(rng) - 0.5, 90.0);
      for (uint32_t flags = 0; flags < 8; ++flags) {
        // The switch stays in force until it is set back. The checks below do not leave the test
        // early, so the scalar build is never left on for later tests.
        ForceScalarBuild(true);
        const Snapshot scalar = RunAndKeep(*level, flags, cam.query);
        ForceScalarBuild(false);
        const Snapshot sse = RunAndKeep(*level, flags, cam.query);
        EXPECT_EQ(scalar.status, sse.status) << name << " flags " << flags;
        EXPECT_EQ(scalar.list, sse.list) << name << " flags " << flags;
        // Compares the whole result structure, so a difference in the last bit of a stored depth
        // counts as a failure even when the lists agree.
        EXPECT_TRUE(scalar.result == sse.result) << name << " flags " << flags;
      }
    }
  }
}

}  // namespace
}  // namespace orrery::visquery::visibility_query_tests
