/*
 * Checks a path corridor, the chain of polygons between an agent and its target, together with the
 * merge functions that splice a walked polygon list into a path. The merges run on bare number
 * lists, while the corridor tests each build their own small mesh of unit cells or ground tiles.
 * The usual order is to place the corridor with Reset, hand it a path and target with SetCorridor,
 * then run one operation through the mesh's query and read back path, position or target. Where a
 * link matters, it is activated before a path over it is used. Expected values are worked by hand
 * or come from the oracle geometry, which is computed apart from the corridor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/CrowdTestFixtures.h"
#include "navigation/runtime/NavPathCorridor.h"

namespace nav_path_corridor_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

using Refs = std::vector<NavPolyRef>;

// StartMoved keeps the tail after the furthest path entry that was visited and puts the visited
// list, reversed, in front of it. EndMoved keeps the head before the earliest path entry that was
// visited and appends the visited list from there. Shortcut replaces the head up to the furthest
// shared entry with the visited list in its own order.
enum class Merge { StartMoved, EndMoved, Shortcut };

struct MergeCase {
  // Becomes part of the test's name, so it must be unique in the suite and made only of characters
  // gtest accepts there.
  const char* name;
  Merge merge;
  Refs path;
  // Room in the buffer. It must be at least path.size(), because the test resizes the path to this
  // length yet still passes the original length as the count.
  int maxPath;
  Refs visited;
  Refs expected;
};

class CorridorMerges : public ::testing::TestWithParam<MergeCase> {};

// The merge works in place on a copy of the path. Take path {1, 2, 3} and visited {2, 9, 2, 6}
// with StartMoved: the furthest shared entry is 2 at path index 1, its lowest visited index is 0,
// so 6, 2, 9, 2 go in front of the remaining 3. Had visited index 2 won, the result would be {6,
// 2, 3}.
TEST_P(CorridorMerges, FollowTheScanRules) {
  const MergeCase& c = GetParam();
  Refs path = c.path;
  // Merges can lengthen the path, so the buffer needs its full room up front. The filler matches
  // no number in the cases, so an entry counted but never written shows up in the comparison.
  path.resize(static_cast<size_t>(c.maxPath), 0xDEADu);
  const int count = static_cast<int>(c.path.size());
  const int visitedCount = static_cast<int>(c.visited.size());
  int n = 0;
  switch (c.merge) {
    case Merge::StartMoved: n = MergePathAfterStartMoved(path.data(), count, c.maxPath, c.visited.data(), visitedCount); break;
    case Merge::EndMoved: n = MergePathAfterEndMoved(path.data(), count, c.maxPath, c.visited.data(), visitedCount); break;
    case Merge::Shortcut: n = MergePathShortcut(path.data(), count, c.maxPath, c.visited.data(), visitedCount); break;
  }
  // Must come before the resize below: a count beyond the room would otherwise add zero entries
  // and blur the cause of the failure.
  ASSERT_LE(n, c.maxPath);
  path.resize(static_cast<size_t>(n));
  EXPECT_EQ(path, c.expected);
}

// Worked by hand from the scan rules.
INSTANTIATE_TEST_SUITE_P(
    HandWorked, CorridorMerges,
    ::testing::Values(
        MergeCase{"StartMovedDisjointUnchanged", Merge::StartMoved, {1, 2, 3, 4}, 8, {7, 8}, {1, 2, 3, 4}},
        MergeCase{"StartMovedIntoNext", Merge::StartMoved, {1, 2, 3, 4}, 8, {1, 2}, {2, 3, 4}},
        MergeCase{"StartMovedLowestVisitedWins", Merge::StartMoved, {1, 2, 3}, 8, {2, 9, 2, 6}, {6, 2, 9, 2, 3}},
        MergeCase{"StartMovedBackwardsCut", Merge::StartMoved, {1, 2, 3, 4}, 4, {1, 5, 6}, {6, 5, 1, 2}},
        MergeCase{"EndMovedDisjointUnchanged", Merge::EndMoved, {1, 2, 3}, 8, {4, 5}, {1, 2, 3}},
        MergeCase{"EndMovedOnward", Merge::EndMoved, {1, 2, 3}, 8, {3, 4, 5}, {1, 2, 3, 4, 5}},
        MergeCase{"EndMovedLowestVisitedWins", Merge::EndMoved, {1, 2, 3}, 8, {2, 7, 2, 8}, {1, 2, 7, 2, 8}},
        MergeCase{"EndMovedCut", Merge::EndMoved, {1, 2, 3}, 4, {3, 4, 5}, {1, 2, 3, 4}},
        MergeCase{"EndMovedBack", Merge::EndMoved, {1, 2, 3}, 8, {3, 2}, {1, 2}},
        MergeCase{"ShortcutDisjointUnchanged", Merge::Shortcut, {1, 2, 3}, 8, {7, 8}, {1, 2, 3}},
        MergeCase{"ShortcutJZeroUnchanged", Merge::Shortcut, {1, 2, 3, 4}, 8, {1, 9}, {1, 2, 3, 4}},
        MergeCase{"ShortcutSkips", Merge::Shortcut, {1, 2, 3, 4, 5}, 8, {1, 9, 4}, {1, 9, 4, 5}},
        MergeCase{"ShortcutLowestVisitedWins", Merge::Shortcut, {1, 2, 3}, 8, {1, 3, 7, 3}, {1, 3}},
        MergeCase{"ShortcutCut", Merge::Shortcut, {1, 2, 3, 4}, 4, {1, 7, 8, 9, 4}, {1, 7, 8, 9}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// Heights: tile (1, 1) of the ground tiles raised by a step the climb allows.
NavBuildDescription SteppedTiles() {
  NavBuildDescription d = GroundTiles();
  d.tiles[3].cellRects[0].height = 0.25f;
  return d;
}

// Puts a corridor at start with a complete path to end, ready for one operation. The mesh is only
// borrowed, so m has to outlive this object.
struct Corridor {
  NavPathCorridor c;
  Corridor(const LoadedMesh& m, const float* start, const float* end, const NavQueryFilter& f) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(c.Init(m.mesh.get(), 256));
    float p[3];
    const NavPolyRef ref = NearestRef(m, start, f, p);
    // The position is the snapped point p, whereas the target below is passed as the caller gave
    // it, height included.
    c.Reset(ref, p);
    const Refs path = FullPath(m, start, end, f);
    c.SetCorridor(end, path.data(), static_cast<int>(path.size()), false);
  }
};

// Walks an agent to the goal in small steps, steering at the first corner each time, and checks
// the corridor after each step. The goal lies in the raised tile, so the height has to change on
// the way.
TEST(PathCorridor, MovePositionFollowsTheAgentAcrossPolygonsAndTiles) {
  LoadedMesh m(SteppedTiles());
  const auto polys = oracle::GroundPolygons(m.description);
  const NavQueryFilter f;
  const float start[3] = {0.5f, 0, 0.5f}, end[3] = {7.5f, 0.25f, 5.5f};
  Corridor k(m, start, end, f);
  ASSERT_GT(k.c.GetPathCount(), 5);
  const NavPolyRef endRef = k.c.GetLastPoly();
  int steps = 0, polygonChanges = 0, tilesSeen = 0;
  // No tile has been seen yet, so the tile of the first step counts as well. The tally below is of
  // tile entries, so coming back into a tile would count again.
  uint32_t lastTile = ~0u;
  NavPolyRef previous = k.c.GetFirstPoly();
  // The bound only ends a walk that never arrives. The straight distance from (0.5, 0.5) to (7.5,
  // 5.5) is about 8.6, or some 123 steps of 0.07.
  while (steps < 2000) {
    float corners[4 * 3];
    uint8_t flags[4];
    NavPolyRef refs[4];
    const int n = k.c.FindCorners(corners, flags, refs, 4, m.query.get());
    // No corner left means the agent is within the pruning distance of the goal. Corners that
    // close are dropped, which also keeps len above zero for the division below.
    if (n == 0) break;
    const float* pos = k.c.GetPos();
    const float dx = corners[0] - pos[0], dz = corners[2] - pos[2];
    const float len = std::sqrt(dx * dx + dz * dz);
    // Never longer than the distance to the corner, so the agent does not overshoot it and swing
    // back and forth.
    const float step = std::min(0.07f, len);
    // The old height is passed on unchanged; finding the new one is left to MovePosition, and the
    // checks below test it.
    const float next[3] = {pos[0] + dx / len * step, pos[1], pos[2] + dz / len * step};
    k.c.MovePosition(next, m.query.get(), &f);
    ++steps;
    const NavPolyRef first = k.c.GetFirstPoly();
    // pos lies in path[0], path[0] is the polygon under it, the corridor
    // stays a chain of neighbours ending at the goal polygon.
    ASSERT_TRUE(InsidePoly(polys, first, k.c.GetPos())) << "step " << steps;
    float h = -1;
    ASSERT_EQ(m.query->GetPolyHeight(first, k.c.GetPos(), &h), Success);
    EXPECT_FLOAT_EQ(k.c.GetPos()[1], h);
    // The check above uses the query's own answer; this one compares with the polygon's plane, so
    // an error common to corridor and query would still show.
    EXPECT_NEAR(k.c.GetPos()[1], oracle::PlaneHeight(*PolyOf(polys, first), k.c.GetPos()[0], k.c.GetPos()[2]), 1e-6);
    EXPECT_EQ(k.c.GetLastPoly(), endRef);
    for (int i = 0; i + 1 < k.c.GetPathCount(); ++i)
      ASSERT_TRUE(Adjacent(*PolyOf(polys, k.c.GetPath()[i]), *PolyOf(polys, k.c.GetPath()[i + 1])));
    if (first != previous) ++polygonChanges;
    previous = first;
    const uint32_t tile = m.mesh->DecodePolyIdTile(first);
    if (tile != lastTile) ++tilesSeen;
    lastTile = tile;
  }
  // Polygons left behind are dropped from the front, so on arrival only the goal polygon remains.
  EXPECT_EQ(k.c.GetPathCount(), 1);
  EXPECT_EQ(k.c.GetFirstPoly(), endRef);
  EXPECT_NEAR(k.c.GetPos()[0], end[0], 1e-3);
  EXPECT_NEAR(k.c.GetPos()[2], end[2], 1e-3);
  EXPECT_FLOAT_EQ(k.c.GetPos()[1], 0.25f);
  EXPECT_GE(polygonChanges, 8);
  EXPECT_GE(tilesSeen, 3);
}

// Answers every height question with a failure.
class FailingHeights : public NavHeightProvider {
 public:
  // The out value is left unwritten, so a caller that ignored the status would read whatever it
  // held before.
  NavStatus GetHeight(NavPolyRef, const float*, float*) const override { return Failure; }
};

TEST(PathCorridor, MovePositionKeepsTheOldHeightWhenNoneIsHadAndIgnoresHeightOnlyMoves) {
  LoadedMesh m(CellGrid(5, 2));
  const NavQueryFilter f;
  const float start[3] = {0.5f, 0, 0.5f}, end[3] = {4.5f, 0, 0.5f};
  Corridor k(m, start, end, f);
  const Refs before(k.c.GetPath(), k.c.GetPath() + k.c.GetPathCount());
  // Same x and z as the start, only 2 higher: neither the height nor the path may change.
  const float up[3] = {0.5f, 2.0f, 0.5f};
  k.c.MovePosition(up, m.query.get(), &f);
  EXPECT_EQ(k.c.GetPos()[1], 0.0f);
  EXPECT_EQ(Refs(k.c.GetPath(), k.c.GetPath() + k.c.GetPathCount()), before);

  FailingHeights failing;
  m.query->SetHeightProvider(&failing);
  const float raised[3] = {0.5f, 0.75f, 0.5f};
  // Starts the second half at height 0.75, which differs both from the ground's 0 and from the 0
  // in next, so the last checks can tell which height was kept.
  k.c.Reset(k.c.GetFirstPoly(), raised);
  k.c.SetCorridor(end, before.data(), static_cast<int>(before.size()), false);
  const float next[3] = {1.6f, 0.0f, 0.5f};
  k.c.MovePosition(next, m.query.get(), &f);
  // The provider is a local that is destroyed before m, so the query must not be left pointing at
  // it.
  m.query->SetHeightProvider(nullptr);
  EXPECT_FLOAT_EQ(k.c.GetPos()[0], 1.6f);
  EXPECT_EQ(k.c.GetPos()[1], 0.75f);
  // x went from 0.5 to 1.6, into the second cell, so the path now begins with what was its second
  // entry.
  EXPECT_EQ(k.c.GetFirstPoly(), before[1]);
}

TEST(PathCorridor, MoveTargetPositionKeepsTheTargetOnTheLastPolygonAtItsHeight) {
  LoadedMesh m(CellGrid(5, 3, {{2, 1}}));
  const auto polys = oracle::GroundPolygons(m.description);
  const NavQueryFilter f;
  const float start[3] = {0.5f, 0, 0.5f}, end[3] = {3.5f, 0.3f, 0.5f};
  Corridor k(m, start, end, f);
  // Onward into the next cells, then round the hole's corner: clamped.
  // The new target's own height is kept, not the ground's (0).
  const float targets[][3] = {{4.5f, 0.3f, 1.5f}, {3.4f, 0.4f, 2.6f}, {2.5f, 0.3f, 1.5f}, {0.5f, 0.3f, 0.5f}};
  for (const auto& t : targets) {
    k.c.MoveTargetPosition(t, m.query.get(), &f);
    EXPECT_TRUE(InsidePoly(polys, k.c.GetLastPoly(), k.c.GetTarget()));
    // The third target lies inside the hole and is clamped, so its height is not compared.
    // Comparing addresses works because the loop variable is a reference into the array.
    if (&t != &targets[2]) {
      EXPECT_EQ(k.c.GetTarget()[1], t[1]);
    }
    for (int i = 0; i + 1 < k.c.GetPathCount(); ++i)
      ASSERT_TRUE(Adjacent(*PolyOf(polys, k.c.GetPath()[i]), *PolyOf(polys, k.c.GetPath()[i + 1])));
  }
  // The hole's cell is not ground: the third target stops at its wall.
  EXPECT_NEAR(k.c.GetTarget()[0], 0.5f, 1e-5);
}

// Three columns, the middle one a hole over two rows; a link over it.
NavBuildDescription LinkedGrid(bool bothWays = false) {
  // Cells (1, 0) to (1, 4) are left out, so on foot the outer columns meet only through row 5. The
  // link spans 2 units from (0.5, 0.5) to (2.5, 0.5), far shorter than going down to that row and
  // back.
  NavBuildDescription d = CellGrid(3, 6, {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}});
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {2.5f, 0, 0.5f};
  link.radius = 0.3f;
  link.bothWays = bothWays;
  d.tiles[0].offMeshLinks = {link};
  return d;
}

TEST(PathCorridor, FindCornersKeepsALinkCornerOnPosAndDropsEverythingAfterIt) {
  LoadedMesh m(LinkedGrid());
  // Has to come before the corridors are built, since their constructor searches the path that is
  // meant to run over the link.
  ASSERT_EQ(m.mesh->SetOffMeshLinkActivated(m.LinkRef(0, 0), true), Success);
  const NavQueryFilter f;
  const float far[3] = {0.2f, 0, 2.5f}, end[3] = {2.8f, 0, 0.1f};
  Corridor k(m, far, end, f);
  float v[4 * 3];
  uint8_t fl[4];
  NavPolyRef r[4];
  // From afar: the last corner is the link start, nothing after it.
  int n = k.c.FindCorners(v, fl, r, 4, m.query.get());
  ASSERT_GE(n, 1);
  EXPECT_TRUE(fl[n - 1] & StraightPathOffMeshLink);
  EXPECT_EQ(r[n - 1], m.LinkRef(0, 0));
  EXPECT_NEAR(v[(n - 1) * 3 + 0], 0.5f, 1e-5);
  EXPECT_NEAR(v[(n - 1) * 3 + 2], 0.5f, 1e-5);
  for (int i = 0; i + 1 < n; ++i) EXPECT_FALSE(fl[i] & StraightPathOffMeshLink);
  // Standing within the pruning distance of the link start: the corner stays.
  const float onStart[3] = {0.505f, 0, 0.5f};
  // The agent is 0.005 from the link start, a squared distance of 0.000025. An ordinary corner
  // this close would be pruned, but the agent still needs this one to know that it must cross the
  // link.
  Corridor at(m, onStart, end, f);
  n = at.c.FindCorners(v, fl, r, 4, m.query.get());
  ASSERT_EQ(n, 1);
  EXPECT_TRUE(fl[0] & StraightPathOffMeshLink);
  EXPECT_NEAR(v[0], 0.5f, 1e-6);
  EXPECT_NEAR(v[2], 0.5f, 1e-6);
  // Guards the premise of the case: if the pruning distance shrank below this offset, the corner
  // would stay anyway and the checks above would prove nothing.
  EXPECT_LE((v[0] - onStart[0]) * (v[0] - onStart[0]) + (v[2] - onStart[2]) * (v[2] - onStart[2]),
            kCornerPruneDistanceSq);
}

// Takes the unpruned path straight from the query, counts the leading corners within the pruning
// distance, and expects FindCorners to return the rest unchanged.
TEST(PathCorridor, FindCornersPrunesCornersTheAgentStandsOn) {
  LoadedMesh m(CellGrid(3, 3, {{1, 1}}));
  const NavQueryFilter f;
  // Just beside the corner (1, 2) of the hole, going round it.
  const float near[3] = {0.995f, 0, 1.995f}, end[3] = {2.5f, 0, 2.5f};
  Corridor k(m, near, end, f);
  float raw[8 * 3];
  uint8_t rawFlags[8];
  NavPolyRef rawRefs[8];
  int rawCount = 0;
  m.query->FindStraightPath(k.c.GetPos(), k.c.GetTarget(), k.c.GetPath(), k.c.GetPathCount(), raw, rawFlags, rawRefs,
                            &rawCount, 8);
  float v[4 * 3];
  uint8_t fl[4];
  NavPolyRef r[4];
  const int n = k.c.FindCorners(v, fl, r, 4, m.query.get());
  // The raw path: start, the corner beside us, then onward.
  int pruned = 0;
  while (pruned < rawCount) {
    const float dx = raw[pruned * 3] - k.c.GetPos()[0], dz = raw[pruned * 3 + 2] - k.c.GetPos()[2];
    // Stops at the first corner further away, so only the leading run is counted and a later
    // corner near the agent would not be.
    if (dx * dx + dz * dz > kCornerPruneDistanceSq) break;
    ++pruned;
  }
  EXPECT_GE(pruned, 2);
  ASSERT_EQ(n, std::min(4, rawCount - pruned));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(v[i * 3], raw[(i + pruned) * 3]);
    EXPECT_EQ(v[i * 3 + 2], raw[(i + pruned) * 3 + 2]);
    EXPECT_EQ(fl[i], rawFlags[i + pruned]);
  }
}

// The cells a segment crosses, in order (the test's own clipping).
Refs CellsCrossed(const std::vector<oracle::Poly>& polys, const float* a, const float* b) {
  std::vector<const oracle::Poly*> all;
  for (const auto& p : polys) all.push_back(&p);
  const oracle::P3 pa{a[0], a[1], a[2]}, pb{b[0], b[1], b[2]};
  const auto cuts = oracle::EdgeCrossings(pa, pb, all);
  Refs out;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    // The middle of each stretch between two cuts lies inside a cell, whereas the cuts themselves
    // lie on edges, where two cells would both claim the point. This relies on the cuts being in
    // ascending order.
    const double t = 0.5 * (cuts[i] + cuts[i + 1]);
    const oracle::Poly* holder = oracle::HolderXZ(all, pa[0] + (pb[0] - pa[0]) * t, pa[2] + (pb[2] - pa[2]) * t, 1e-9);
    // A stretch over a hole has no holder and is skipped, and a cell cut into several stretches is
    // listed once.
    if (holder != nullptr && (out.empty() || out.back() != holder->ref)) out.push_back(holder->ref);
  }
  return out;
}

// With the row open, the ray along it replaces the zig-zag's seven polygons by five. With cell (2,
// 0) missing, the ray is blocked and the path must stay as it was.
TEST(PathCorridor, OptimizePathVisibilityTakesTheStraightWayWhenTheGoalIsInSight) {
  for (bool wall : {false, true}) {
    SCOPED_TRACE(wall ? "wall" : "open");
    LoadedMesh m(CellGrid(5, 2, wall ? std::vector<std::array<int32_t, 2>>{{2, 0}} : std::vector<std::array<int32_t, 2>>{}));
    const auto polys = oracle::GroundPolygons(m.description);
    const NavQueryFilter f;
    auto cell = [&](float x, float z) {
      const float p[3] = {x, 0, z};
      return NearestRef(m, p, f);
    };
    // A zig-zag: along the upper row and back down.
    const Refs zig = {cell(0.5f, 0.5f), cell(0.5f, 1.5f), cell(1.5f, 1.5f), cell(2.5f, 1.5f),
                      cell(3.5f, 1.5f), cell(3.5f, 0.5f), cell(4.5f, 0.5f)};
    NavPathCorridor c;
    ASSERT_TRUE(c.Init(m.mesh.get(), 64));
    const float pos[3] = {0.5f, 0, 0.5f}, target[3] = {4.5f, 0, 0.5f};
    c.Reset(zig[0], pos);
    c.SetCorridor(target, zig.data(), static_cast<int>(zig.size()), false);
    const float next[3] = {3.5f, 0, 0.5f};
    const float range = 3.2f;
    c.OptimizePathVisibility(next, range, m.query.get(), &f);
    const Refs got(c.GetPath(), c.GetPath() + c.GetPathCount());
    if (wall) {
      EXPECT_EQ(got, zig);
      continue;
    }
    // The ray's goal as the rule places it, in double precision.
    const double d = std::min(3.0 + kVisibilityOvershoot, static_cast<double>(range));
    const float goal[3] = {static_cast<float>(0.5 + 3.0 * range / d), 0, 0.5f};
    Refs expected = CellsCrossed(polys, pos, goal);
    // Adding only zig[6] is right only if the ray ends in zig[5], the furthest polygon it shares
    // with the old path.
    ASSERT_EQ(expected.back(), zig[5]);
    expected.push_back(zig[6]);
    EXPECT_EQ(got, expected);
  }
}

// The optimization runs a sliced search on the query passed in, so the test covers when it must
// leave that query alone, when it shortens the path and when it gives up.
TEST(PathCorridor, OptimizePathTopologySearchesOnlyLongCorridorsWithinItsIterations) {
  LoadedMesh m(CellGrid(30, 2));
  const NavQueryFilter f;
  auto cell = [&](float x, float z) {
    const float p[3] = {x, 0, z};
    return NearestRef(m, p, f);
  };
  NavPathCorridor c;
  ASSERT_TRUE(c.Init(m.mesh.get(), 64));
  // Two polygons: false, and a search under way on the query is untouched.
  const float a[3] = {0.5f, 0, 0.5f}, b[3] = {1.5f, 0, 0.5f};
  const Refs two = {cell(0.5f, 0.5f), cell(1.5f, 0.5f)};
  c.Reset(two[0], a);
  c.SetCorridor(b, two.data(), 2, false);
  const float far[3] = {29.5f, 0, 1.5f};
  // Left unfinished on purpose. If the call below started a search of its own, this one would be
  // lost and the final path would not end at the far cell.
  ASSERT_EQ(m.query->InitSlicedFindPath(two[0], cell(29.5f, 1.5f), a, far, &f), InProgress);
  EXPECT_FALSE(c.OptimizePathTopology(m.query.get(), &f));
  NavStatus status = InProgress;
  while (StatusInProgress(status)) status = m.query->UpdateSlicedFindPath(INT_MAX, nullptr);
  NavPolyRef found[64];
  int foundCount = 0;
  ASSERT_EQ(m.query->FinalizeSlicedFindPath(found, &foundCount, 64), Success);
  EXPECT_EQ(found[foundCount - 1], cell(29.5f, 1.5f));

  // A short detour: found within the iterations and cut out.
  const Refs detour = {cell(0.5f, 0.5f), cell(0.5f, 1.5f), cell(1.5f, 1.5f), cell(1.5f, 0.5f)};
  c.Reset(detour[0], a);
  c.SetCorridor(b, detour.data(), 4, false);
  EXPECT_TRUE(c.OptimizePathTopology(m.query.get(), &f));
  // The first and last cells of the detour are neighbours, so the two between them drop out.
  EXPECT_EQ(Refs(c.GetPath(), c.GetPath() + c.GetPathCount()), (Refs{detour[0], detour[3]}));

  // Twenty cells away: more than 8 iterations, abandoned, unchanged.
  Refs longWay;
  for (int x = 0; x <= 20; ++x) longWay.push_back(cell(x + 0.5f, 1.5f));
  // The corridor starts at a, in the lower row, so that cell goes in front of the 21 upper ones.
  // The 22 polygons take 21 steps from neighbour to neighbour, out of reach for 8 iterations.
  longWay.insert(longWay.begin(), cell(0.5f, 0.5f));
  const float end[3] = {20.5f, 0, 1.5f};
  c.Reset(longWay[0], a);
  c.SetCorridor(end, longWay.data(), static_cast<int>(longWay.size()), false);
  EXPECT_FALSE(c.OptimizePathTopology(m.query.get(), &f));
  EXPECT_EQ(Refs(c.GetPath(), c.GetPath() + c.GetPathCount()), longWay);
}

// The same two-way link is crossed from either side. Only the polygon before it in the path tells
// which end is the start, so the second way expects the ends swapped.
TEST(PathCorridor, MoveOverOffMeshLinkDropsWhatLiesBeforeAndGivesTheEndsFromThePreviousPolygon) {
  LoadedMesh m(LinkedGrid(true));
  ASSERT_EQ(m.mesh->SetOffMeshLinkActivated(m.LinkRef(0, 0), true), Success);
  const NavQueryFilter f;
  auto cell = [&](float x, float z) {
    const float p[3] = {x, 0, z};
    return NearestRef(m, p, f);
  };
  const NavPolyRef link = m.LinkRef(0, 0);
  struct Way {
    Refs path;
    float start[3];
    float end[3];
  };
  const Way ways[] = {{{cell(0.5f, 1.5f), cell(0.5f, 0.5f), link, cell(2.5f, 0.5f)}, {0.5f, 0, 0.5f}, {2.5f, 0, 0.5f}},
                      {{cell(2.5f, 1.5f), cell(2.5f, 0.5f), link, cell(0.5f, 0.5f)}, {2.5f, 0, 0.5f}, {0.5f, 0, 0.5f}}};
  for (const Way& w : ways) {
    NavPathCorridor c;
    ASSERT_TRUE(c.Init(m.mesh.get(), 16));
    const float p[3] = {w.start[0], 0, 1.5f};
    c.Reset(w.path[0], p);
    c.SetCorridor(w.end, w.path.data(), 4, false);
    NavPolyRef refs[2];
    float s[3], e[3];
    // A link that is not in the path: nothing.
    EXPECT_FALSE(c.MoveOverOffMeshLink(link + 1, refs, s, e, m.mesh.get()));
    EXPECT_EQ(c.GetPathCount(), 4);
    ASSERT_TRUE(c.MoveOverOffMeshLink(link, refs, s, e, m.mesh.get()));
    EXPECT_EQ(refs[0], w.path[1]);
    EXPECT_EQ(refs[1], link);
    // The link itself stays as the first polygon, while the position already stands at the far
    // end.
    EXPECT_EQ(Refs(c.GetPath(), c.GetPath() + c.GetPathCount()), (Refs{link, w.path[3]}));
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(s[k], w.start[k], 1e-5);
      EXPECT_NEAR(e[k], w.end[k], 1e-5);
      EXPECT_EQ(c.GetPos()[k], e[k]);
    }
  }
}

// Activating the link after Reset makes the corridor stale without any mark, and a new Reset takes
// the mesh's present state as its base.
TEST(PathCorridor, StaleWhenMarkedOrWhenTheLinkStateChanged) {
  LoadedMesh m(LinkedGrid());
  NavPathCorridor c;
  ASSERT_TRUE(c.Init(m.mesh.get(), 8));
  const float p[3] = {0.5f, 0, 0.5f};
  c.Reset(m.Ref(0, 0), p);
  EXPECT_FALSE(c.IsStale());
  c.MarkStale(true);
  EXPECT_TRUE(c.IsStale());
  c.MarkStale(false);
  EXPECT_FALSE(c.IsStale());
  ASSERT_EQ(m.mesh->SetOffMeshLinkActivated(m.LinkRef(0, 0), true), Success);
  EXPECT_TRUE(c.IsStale());
  c.Reset(m.Ref(0, 0), p);
  EXPECT_FALSE(c.IsStale());
}

TEST(PathCorridor, AMoveKeptInSightStopsAtTheWallItsSegmentMeets) {
  // A wall in column 6 with a door at row 2.
  LoadedMesh m(CellGrid(13, 5, {{6, 0}, {6, 1}, {6, 3}, {6, 4}}));
  const auto polys = oracle::GroundPolygons(m.description);
  std::vector<const oracle::Poly*> all;
  for (const auto& p : polys) all.push_back(&p);
  const NavQueryFilter f;
  // The segment meets x 6 after a quarter of its length, at z 3.5 - 0.25 = 3.25. That is row 3, a
  // wall cell, although next itself lies level with the door.
  const float start[3] = {5.5f, 0, 3.5f}, next[3] = {7.5f, 0, 2.5f};
  for (bool inSight : {false, true}) {
    SCOPED_TRACE(inSight);
    NavPathCorridor c;
    ASSERT_TRUE(c.Init(m.mesh.get(), 16));
    // No SetCorridor here: the move starts from a corridor that has only been Reset onto its first
    // polygon.
    c.Reset(NearestRef(m, start, f), start);
    c.MovePosition(next, m.query.get(), &f, inSight);
    const oracle::P3 a{start[0], 0, start[2]}, b{c.GetPos()[0], 0, c.GetPos()[2]};
    EXPECT_TRUE(InsidePoly(polys, c.GetFirstPoly(), c.GetPos()));
    if (!inSight) {
      // The surface move goes round the door's corner: its segment does not.
      EXPECT_FLOAT_EQ(c.GetPos()[0], 7.5f);
      EXPECT_FALSE(oracle::SegmentInsideUnion(a, b, all, 1e-6));
    } else {
      // Where the segment meets the wall at x 6 (z 3.25), just short of it.
      EXPECT_NEAR(c.GetPos()[0], 6.0f, 2e-3);
      EXPECT_NEAR(c.GetPos()[2], 3.25f, 2e-3);
      // On the wall line itself the point would touch the hole's edge, so the stop has to be
      // strictly on the near side.
      EXPECT_LT(c.GetPos()[0], 6.0f);
      EXPECT_TRUE(oracle::SegmentInsideUnion(a, b, all, 1e-6));
      EXPECT_EQ(c.GetFirstPoly(), NearestRef(m, start, f));
    }
  }
}

TEST(PathCorridor, AMoveKeptInSightThroughTheCornerOfAHoleIsWalked) {
  // A hole at cell (2, 4); each start lies on the line through its corner
  // (2, 4) towards (5, 3), just before the corner, so the step's segment
  // passes the hole's corner without entering it.
  LoadedMesh m(CellGrid(6, 6, {{2, 4}}));
  const auto polys = oracle::GroundPolygons(m.description);
  std::vector<const oracle::Poly*> all;
  for (const auto& p : polys) all.push_back(&p);
  const NavQueryFilter f;
  const float length = std::sqrt(10.0f);
  // Unit direction from (2, 4) to (5, 3): (3, -1) divided by the square root of 10, about (0.949,
  // -0.316).
  const float dx = 3.0f / length, dz = -1.0f / length;
  int walked = 0;
  // Several distances, because rounding near the corner differs with each. All are far below the
  // step of 0.175, so each step must pass the corner.
  for (const float before : {1e-3f, 9.5e-4f, 7e-4f, 5e-4f, 3e-4f, 2e-3f, 4e-3f}) {
    SCOPED_TRACE(before);
    // For 1e-3 this is about (1.99905, 4.00032), in cell (1, 4). The step ends near (2.165, 3.945)
    // in cell (2, 3), which touches the first cell only at the hole's corner.
    const float start[3] = {2.0f - dx * before, 0, 4.0f - dz * before};
    const float next[3] = {start[0] + dx * 0.175f, 0, start[2] + dz * 0.175f};
    NavPathCorridor c;
    ASSERT_TRUE(c.Init(m.mesh.get(), 16));
    c.Reset(NearestRef(m, start, f), start);
    c.MovePosition(next, m.query.get(), &f, true);
    EXPECT_NEAR(c.GetPos()[0], next[0], 1e-5f);
    EXPECT_NEAR(c.GetPos()[2], next[2], 1e-5f);
    EXPECT_TRUE(InsidePoly(polys, c.GetFirstPoly(), c.GetPos()));
    // An x above 2 means the corner was passed; a move stopped there would not count.
    walked += c.GetPos()[0] > 2.0f ? 1 : 0;
  }
  // One for each distance in the loop above; the two must change together.
  EXPECT_EQ(walked, 7);
}

TEST(PathCorridor, SetCorridorCutsACountBeyondItsRoom) {
  LoadedMesh m(CellGrid(2, 1));
  NavPathCorridor c;
  ASSERT_TRUE(c.Init(m.mesh.get(), 4));
  // The same polygon a thousand times is enough, as only the count and the flags are checked.
  const Refs many(1000, m.Ref(0, 0));
  const float p[3] = {0.5f, 0, 0.5f};
  c.SetCorridor(p, many.data(), 1000, true);
  EXPECT_EQ(c.GetPathCount(), 4);
  // The partial flag comes from the last argument, not from the cut. The next call passes false
  // and the flag is gone, so flags are replaced, not added up.
  EXPECT_EQ(c.GetFlags(), CorridorPassable | CorridorPartial);
  c.SetCorridor(p, many.data(), 3, false);
  EXPECT_EQ(c.GetPathCount(), 3);
  EXPECT_EQ(c.GetFlags(), CorridorPassable);
  // A negative count is treated as an empty path.
  c.SetCorridor(p, many.data(), -5, false);
  EXPECT_EQ(c.GetPathCount(), 0);
}

}  // namespace

}  // namespace nav_path_corridor_tests
