/*
 * Checks how a navigation query filters, prices and stores its search. The filter cases run on a
 * hand-built polygon, while the cost, passability and height cases load one small floor with an
 * off-mesh link and change the link through the mesh between queries. The memory cases call Init
 * repeatedly on one query, then swap the global allocation hooks to make each allocation fail in
 * turn. Those hooks are shared by the whole process, so they go back to the defaults after every
 * attempt.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "navigation/NavigationConstants.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavQueryTestFixtures.h"

namespace navigation_query_tests {

using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

TEST(NavQueryFilter, FreshFilterCostsOneEverywhereAndPassesEveryFlag) {
  const NavQueryFilter filter;
  for (int i = 0; i < kAreaCount; ++i) EXPECT_EQ(filter.areaCost[i], 1.0f) << i;
  EXPECT_EQ(filter.includeFlags, 0xFFFFFFFFu);
  EXPECT_EQ(filter.excludeFlags, 0u);
  const NavQueryFilter some(0x5u);
  EXPECT_EQ(some.includeFlags, 0x5u);
  EXPECT_EQ(some.excludeFlags, 0u);
  EXPECT_EQ(some.areaCost[31], 1.0f);
}

// One row of the pass table. The activated field is read only when link is true, so ground rows
// leave it false.
struct PassCase {
  const char* name;
  uint32_t polyFlags;
  uint32_t include;
  uint32_t exclude;
  bool link;
  bool activated;
  bool passes;
};

class FilterPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(FilterPass, FollowsFlagsAndActivation) {
  const PassCase& c = GetParam();
  NavPolygon poly{};
  poly.flags = c.polyFlags;
  poly.vertCount = c.link ? 2 : 4;
  // The type sits above the low six bits, so the area stays 0 for both kinds of polygon.
  poly.areaAndType = static_cast<uint8_t>(c.link ? kPolyTypeOffMeshLink << 6 : 0);
  // The polygon starts zeroed, so a link that skips this line keeps state 0 and is expected to be
  // refused.
  if (c.link && c.activated) poly.LinkState() = kLinkStateActivated;
  NavQueryFilter filter(c.include);
  filter.excludeFlags = c.exclude;
  // The tile is null, so the answer has to come from the polygon and the filter alone.
  EXPECT_EQ(filter.PassFilter(1, nullptr, &poly), c.passes);
}

// The rows pin down the order of the tests. With flags 3, include 3 and exclude 2, the include
// test shares bits, yet the shared bit 2 in exclude still refuses the polygon. A polygon with
// flags 0 shares no bit with any include mask and so cannot pass.
INSTANTIATE_TEST_SUITE_P(
    NavQueryFilter, FilterPass,
    ::testing::Values(PassCase{"GroundAllFlags", 1, 0xFFFFFFFF, 0, false, false, true},
                    PassCase{"IncludeZeroRefusesEverything", 0xFFFFFFFF, 0, 0, false, false, false},
                    PassCase{"NoCommonIncludeBit", 2, 1, 0, false, false, false},
                    PassCase{"ExcludeWinsOverInclude", 3, 3, 2, false, false, false},
                    PassCase{"ExcludeOtherBit", 1, 3, 2, false, false, true},
                    PassCase{"PolygonWithoutFlags", 0, 0xFFFFFFFF, 0, false, false, false},
                    PassCase{"DeactivatedLinkRefused", 1, 0xFFFFFFFF, 0, true, false, false},
                    PassCase{"ActivatedLinkPasses", 1, 0xFFFFFFFF, 0, true, true, true},
                    PassCase{"ActivatedLinkExcluded", 1, 0xFFFFFFFF, 1, true, true, false}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// Describes a single tile whose ground has area 3 and whose link has area 5. The different areas
// let the cost test tell which table entry was used.
NavBuildDescription FloorWithLink() {
  NavBuildDescription d;
  d.tileWidth = 8;
  d.tileDepth = 8;
  d.maxPolys = 64;
  NavBuildTile t;
  t.cellRects = {Cells(0, 0, 3, 1, 0, {{1, 0}}, 3)};
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {2.5f, 0, 0.5f};
  link.radius = 0.3f;
  link.area = 5;
  t.offMeshLinks = {link};
  d.tiles = {t};
  return d;
}

TEST(NavQueryFilter, CostIsTheDistanceTimesTheAreaCostOrTheLinksOverride) {
  LoadedMesh m(FloorWithLink());
  NavQueryFilter filter;
  filter.areaCost[3] = 2.5f;
  filter.areaCost[5] = 7.0f;
  const float a[3] = {0.25f, 1.0f, 0.5f}, b[3] = {1.5f, -2.0f, 3.0f};
  // The differences are 1.25, -3 and 2.5, giving about 4.10, so height counts towards the
  // distance. Ground then costs about 10.25 and the link about 28.70.
  const double distance = std::sqrt(1.25 * 1.25 + 3.0 * 3.0 + 2.5 * 2.5);
  const NavMeshTile* tile;
  const NavPolygon* ground;
  const NavPolygon* link;
  ASSERT_EQ(m.mesh->GetTileAndPolyByRef(m.Ref(0, 0), &tile, &ground), Success);
  ASSERT_EQ(m.mesh->GetTileAndPolyByRef(m.LinkRef(0, 0), &tile, &link), Success);
  EXPECT_NEAR(filter.GetCost(a, b, ground), distance * 2.5, 1e-5);
  EXPECT_NEAR(TraversalCost(a, b, tile, ground, &filter), distance * 2.5, 1e-5);
  EXPECT_NEAR(TraversalCost(a, b, tile, link, &filter), distance * 7.0, 1e-5);
  // An override replaces the area cost as the multiplier, so the link drops to about 2.05.
  ASSERT_EQ(m.mesh->SetOffMeshLinkCostOverride(m.LinkRef(0, 0), 0.5f), Success);
  EXPECT_NEAR(TraversalCost(a, b, tile, link, &filter), distance * 0.5, 1e-5);
  // The plain cost never looks at the override.
  EXPECT_NEAR(filter.GetCost(a, b, link), distance * 7.0, 1e-5);
  // A negative override means none is set, which brings back the area cost of 7.
  ASSERT_EQ(m.mesh->SetOffMeshLinkCostOverride(m.LinkRef(0, 0), -1.0f), Success);
  EXPECT_NEAR(TraversalCost(a, b, tile, link, &filter), distance * 7.0, 1e-5);
}

TEST(NavigationQuery, ActivatingALinkMakesItPass) {
  LoadedMesh m(FloorWithLink());
  const NavQueryFilter filter;
  const NavPolyRef link = m.LinkRef(0, 0);
  // A freshly loaded link is not activated, so it is refused although its flags would let it
  // through.
  EXPECT_FALSE(m.query->IsPolyRefPassable(link, &filter));
  ASSERT_EQ(m.mesh->SetOffMeshLinkActivated(link, true), Success);
  EXPECT_TRUE(m.query->IsPolyRefPassable(link, &filter));
  ASSERT_EQ(m.mesh->SetOffMeshLinkActivated(link, false), Success);
  EXPECT_FALSE(m.query->IsPolyRefPassable(link, &filter));
  EXPECT_TRUE(m.query->IsPolyRefPassable(m.Ref(0, 0), &filter));
}

TEST(NavigationQuery, PolyFlagsOfAnInvalidReferenceAre0xFFFF) {
  NavBuildDescription d = FloorWithLink();
  // The flags must be set before loading, because the mesh is built from the description.
  d.tiles[0].cellRects[0].flags = 0x1234;
  LoadedMesh m(d);
  const NavPolyRef good = m.Ref(0, 1);
  EXPECT_EQ(m.query->GetPolyFlags(good), 0x1234u);
  // A reference holds the polygon index in its lowest bits, then the tile index, then the salt.
  // Flipping the bit at this shift spoils only the salt, and adding one just above the polygon
  // bits names the next tile slot.
  const uint32_t saltShift = m.mesh->GetPolyBits() + m.mesh->GetTileBits();
  EXPECT_EQ(m.query->GetPolyFlags(0), 0xFFFFu);
  EXPECT_EQ(m.query->GetPolyFlags(good ^ (1u << saltShift)), 0xFFFFu);                // wrong salt
  EXPECT_EQ(m.query->GetPolyFlags(good + (1u << m.mesh->GetPolyBits())), 0xFFFFu);  // empty slot
  EXPECT_EQ(m.query->GetPolyFlags(m.Ref(0, 40)), 0xFFFFu);                            // beyond the polygons
  // The filter is null here, so reference 0 has to be turned down before the filter is read.
  EXPECT_FALSE(m.query->IsPolyRefPassable(0, nullptr));
}

TEST(NavigationQuery, InitKeepsLargerSearchMemoryAndReplacesSmaller) {
  LoadedMesh m(FloorWithLink(), 100);
  const NavNodePool* pool = m.query->GetNodePool();
  const NavNodeQueue* heap = m.query->GetOpenList();
  EXPECT_EQ(pool->GetMaxNodes(), 100);
  EXPECT_EQ(pool->GetHashSize(), 32);  // next power of two of 100 / 4
  EXPECT_EQ(heap->GetCapacity(), 100);
  EXPECT_EQ(m.query->GetTinyNodePool()->GetMaxNodes(), 64);
  EXPECT_EQ(m.query->GetTinyNodePool()->GetHashSize(), 32);
  // Asking for 10 nodes when 100 exist must keep the same objects, hence the pointer comparisons
  // below.
  ASSERT_EQ(m.query->Init(m.mesh.get(), 10), Success);
  EXPECT_EQ(m.query->GetNodePool(), pool);
  EXPECT_EQ(m.query->GetOpenList(), heap);
  EXPECT_EQ(m.query->GetNodePool()->GetMaxNodes(), 100);
  // Growing replaces the memory, so the earlier pool and heap pointers are not used past this
  // point. The hash size follows as 1000 / 4 = 250, rounded up to 256.
  ASSERT_EQ(m.query->Init(m.mesh.get(), 1000), Success);
  EXPECT_EQ(m.query->GetNodePool()->GetMaxNodes(), 1000);
  EXPECT_EQ(m.query->GetNodePool()->GetHashSize(), 256);
  EXPECT_EQ(m.query->GetOpenList()->GetCapacity(), 1000);
  EXPECT_EQ(m.query->Init(m.mesh.get(), 0), Failure | InvalidParam);
  EXPECT_EQ(m.query->Init(m.mesh.get(), 70000), Failure | InvalidParam);
}

// The number of allocations still permitted. It keeps falling below zero, so after the first
// refusal every later request is refused too.
int gAllowed = 0;
// Blocks handed out and not yet returned; it must be back at 0 after each attempt.
int gLive = 0;
void* FailingAlloc(size_t size) {
  if (gAllowed-- <= 0) return nullptr;
  ++gLive;
  return NavDefaultAlloc(size);
}
void CountingFree(void* block) {
  --gLive;
  NavDefaultFree(block);
}

TEST(NavigationQuery, AllocationFailureReportsOutOfMemoryAndDestroyFreesWhatWasMade) {
  int succeededAt = -1;
  // Each round permits one more allocation, so the failure moves through creation and Init step by
  // step until everything succeeds.
  for (int allowed = 0; allowed < 16 && succeededAt < 0; ++allowed) {
    gAllowed = allowed;
    gLive = 0;
    // Both hooks are set before the query is created and stay until it is destroyed, so each block
    // is counted on the way out and back. The checks in between are EXPECT, which does not return,
    // so the hooks are restored even after a failed check.
    NavAllocHook = &FailingAlloc;
    NavFreeHook = &CountingFree;
    NavigationQuery* query = CreateNavigationQuery();
    if (query != nullptr) {
      const NavStatus status = query->Init(nullptr, 256);
      if (status == Success) succeededAt = allowed;
      else EXPECT_EQ(status, Failure | OutOfMemory) << allowed;
      DestroyNavigationQuery(query);
    } else {
      EXPECT_EQ(allowed, 0);
    }
    EXPECT_EQ(gLive, 0) << allowed;
    NavAllocHook = &NavDefaultAlloc;
    NavFreeHook = &NavDefaultFree;
  }
  // The object, two pools of three arrays each, the heap and its array.
  EXPECT_EQ(succeededAt, 1 + 4 + 4 + 2);
}

TEST(NavHeightProvider, BaseAnswersWithItsQuerysDetailHeightOrFails) {
  LoadedMesh m(FloorWithLink());
  const float pos[3] = {0.5f, 5.0f, 0.5f};
  float h = 9.0f;
  // Without a query the provider fails and leaves the output at 9.
  EXPECT_EQ(NavHeightProvider().GetHeight(m.Ref(0, 0), pos, &h), Failure);
  EXPECT_EQ(h, 9.0f);
  NavHeightProvider provider(m.query.get());
  EXPECT_EQ(provider.GetHeight(m.Ref(0, 0), pos, &h), Success);
  // The position is at height 5 but the floor is at 0, so the result is the surface height and not
  // the input's.
  EXPECT_EQ(h, 0.0f);
}

}  // namespace

}  // namespace navigation_query_tests
