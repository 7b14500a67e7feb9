/*
 * Checks how a navigation mesh packs references, finds tiles, loads set images and changes the
 * state of off-mesh links. Most tests build a small floor, adjust its description, turn it into
 * bytes with BuildSet and load those with LoadMesh, then query the mesh. A reference joins a salt,
 * a tile slot and a polygon index, and the tests lean on NumberTiles giving tile i the slot i and
 * the salt i + 1. One test swaps the global allocation hooks for counting ones and puts the
 * defaults back once its meshes are destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "navigation/NavigationConstants.h"
#include "navigation/NavigationNames.h"
#include "navigation/runtime/NavAlloc.h"
#include "navigation/runtime/NavTestFixtures.h"

namespace navigation_mesh_tests {

using namespace orrery;
using namespace orrery::nav;
using namespace orrery::nav::test;

namespace {

struct WidthCase {
  const char* name;
  int32_t maxTiles, maxPolys, slots;
  NavStatus status;
  uint32_t tileBits, polyBits, saltBits;
  int32_t lutSize;
};

class ReferenceWidths : public ::testing::TestWithParam<WidthCase> {};

// Tile and polygon widths are the bits needed to number maxTiles and maxPolys items; the salt
// takes what is left of 32, up to 31. 4096 tiles and 1024 polygons use 12 + 10 and leave 10, while
// 2048 polygons leave 9 and are refused. The bucket count is the tile count rounded up to a power
// of two, then divided by four, and at least 1: 20 becomes 32, then 8.
TEST_P(ReferenceWidths, FollowTheGridParameters) {
  const WidthCase& c = GetParam();
  MeshPtr mesh(CreateNavigationMesh());
  NavMeshParams params{{0, 0, 0}, 1, 1, c.maxTiles, c.maxPolys};
  EXPECT_EQ(mesh->Init(params, c.slots), c.status);
  if (c.status != Success) return;
  EXPECT_EQ(mesh->GetTileBits(), c.tileBits);
  EXPECT_EQ(mesh->GetPolyBits(), c.polyBits);
  EXPECT_EQ(mesh->GetSaltBits(), c.saltBits);
  EXPECT_EQ(mesh->GetTileLutSize(), c.lutSize);
  // Encoding and decoding round-trip at the widest value of every field.
  const uint32_t salt = static_cast<uint32_t>((uint64_t{1} << c.saltBits) - 1);
  // A field of width 0 gives (1 << 0) - 1 = 0, the one value it can hold.
  const uint32_t tile = (1u << c.tileBits) - 1, poly = (1u << c.polyBits) - 1;
  const NavPolyRef ref = mesh->EncodePolyId(salt, tile, poly);
  EXPECT_EQ(mesh->DecodePolyIdSalt(ref), salt);
  EXPECT_EQ(mesh->DecodePolyIdTile(ref), tile);
  EXPECT_EQ(mesh->DecodePolyIdPoly(ref), poly);
  // With a single tile or polygon there is no bit to store a 1 in, so that field stays 0.
  const NavPolyRef small = mesh->EncodePolyId(1, tile > 0 ? 1 : 0, poly > 0 ? 1 : 0);
  EXPECT_EQ(mesh->DecodePolyIdSalt(small), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    NavigationMesh, ReferenceWidths,
    ::testing::Values(WidthCase{"Tiles4096Polys1024", 4096, 1024, 4096, Success, 12, 10, 10, 1024},
                    WidthCase{"Polys2048LeaveTooFewSaltBits", 4096, 2048, 4096, Failure | InvalidParam, 0, 0, 0, 0},
                    WidthCase{"OneTileOnePolygon", 1, 1, 1, Success, 0, 0, 31, 1},
                    WidthCase{"ThreeSlotsOneBucket", 3, 5, 3, Success, 2, 3, 27, 1},
                    WidthCase{"SixteenSlotsFourBuckets", 16, 16, 16, Success, 4, 4, 24, 4},
                    WidthCase{"TwentySlotsEightBuckets", 20, 16, 20, Success, 5, 4, 23, 8}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

TEST(NavigationMesh, TileHashWrapsInUnsignedArithmetic) {
  // Casting before multiplying keeps the expected value in arithmetic modulo 2^32, where -7 is
  // 0xFFFFFFF9. The same products in int32_t would overflow, which is undefined.
  const uint32_t x = static_cast<uint32_t>(-7), y = static_cast<uint32_t>(-123456);
  EXPECT_EQ(ComputeTileHash(-7, -123456), x * 0x8DA6B343u - y * 0x27E9C7BFu);
  EXPECT_EQ(ComputeTileHash(INT32_MAX, INT32_MIN),
            static_cast<uint32_t>(INT32_MAX) * 0x8DA6B343u - 0x80000000u * 0x27E9C7BFu);
}

// A small floor: 2 x 2 tiles of 2 x 3 cells, with extra layers at (0, 0)
// and negative grid coordinates.
NavBuildDescription LayeredFloor() {
  NavBuildDescription d;
  d.origin = {-4, 0, -6};
  d.tileWidth = 4;
  d.tileDepth = 6;
  d.maxTiles = 16;
  d.maxPolys = 32;
  // Gives the order (-1, -1), (0, -1), (-1, 0), (0, 0) for tiles[0] to tiles[3]; later tests edit
  // tiles by these indices.
  for (int y = -1; y <= 0; ++y) {
    for (int x = -1; x <= 0; ++x) {
      NavBuildTile t;
      t.x = x;
      t.y = y;
      NavBuildCellRect r;
      r.minX = d.origin[0] + x * 4.0f;
      r.minZ = d.origin[2] + y * 6.0f;
      r.cellSize = 2;
      r.columns = 2;
      r.rows = 3;
      t.cellRects.push_back(r);
      d.tiles.push_back(t);
    }
  }
  for (int layer = 1; layer <= 2; ++layer) {
    // Copies of the tile at (-1, -1) become tiles[4] and tiles[5], as layers 1 and 2 at heights 5
    // and 10.
    NavBuildTile t = d.tiles[0];
    t.layer = layer;
    t.cellRects[0].height = 5.0f * layer;
    d.tiles.push_back(t);
  }
  // Numbering comes after the copies are made, so that the six tiles get distinct references.
  NumberTiles(d);
  return d;
}

TEST(NavigationMesh, TilesAreFoundByPositionAndLayer) {
  const NavBuildDescription d = LayeredFloor();
  NavStatus status;
  MeshPtr mesh = LoadMesh(BuildSet(d), &status);
  ASSERT_EQ(status, Success);
  for (int layer = 0; layer <= 2; ++layer) {
    const NavMeshTile* tile = mesh->GetTileAt(-1, -1, layer);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->header->layer, layer);
  }
  EXPECT_EQ(mesh->GetTileAt(-1, -1, 3), nullptr);
  const NavMeshTile* column[8];
  ASSERT_EQ(mesh->GetTilesAt(-1, -1, column, 8), 3);
  // Chain order: the last added is first.
  EXPECT_EQ(column[0]->header->layer, 2);
  EXPECT_EQ(column[1]->header->layer, 1);
  EXPECT_EQ(column[2]->header->layer, 0);
  // A short buffer limits the returned count as well: 2, not the 3 tiles in the column.
  EXPECT_EQ(mesh->GetTilesAt(-1, -1, column, 2), 2);

  int32_t x, y;
  const float p[3] = {-0.5f, 0, -0.1f};
  mesh->CalcTileLocation(p, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // Positions below the origin round down, not towards zero: (-8.5 + 4) / 4 = -1.125 gives tile
  // -2, and so does (-12.5 + 6) / 6, about -1.08.
  const float q[3] = {-8.5f, 0, -12.5f};
  mesh->CalcTileLocation(q, &x, &y);
  EXPECT_EQ(x, -2);
  EXPECT_EQ(y, -2);
  // A point on a shared border belongs to the higher tile: (0 + 6) / 6 is exactly 1.
  const float r[3] = {-4.0f, 0, 0.0f};
  mesh->CalcTileLocation(r, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1);
}

TEST(NavigationMesh, StoredReferencesResolveToTheSamePolygons) {
  NavBuildDescription d = LayeredFloor();
  // Slots and salts out of order, as a set written after other tiles came
  // and went would hold them.
  const uint32_t slots[6] = {5, 0, 3, 1, 4, 2};
  for (size_t i = 0; i < d.tiles.size(); ++i)
    d.tiles[i].tileRef = content::MakeNavigationTileRef(d, 40 + static_cast<uint32_t>(i), slots[i]);
  NavStatus status;
  MeshPtr mesh = LoadMesh(BuildSet(d), &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(mesh->GetLoadedTileCount(), 6);
  for (size_t i = 0; i < d.tiles.size(); ++i) {
    // A tile's reference has its low polygon bits clear, so OR-ing in 4 selects polygon 4 of the
    // tile's 6.
    const NavPolyRef ref = d.tiles[i].tileRef | 4;
    const NavMeshTile* tile;
    const NavPolygon* poly;
    ASSERT_EQ(mesh->GetTileAndPolyByRef(ref, &tile, &poly), Success);
    // Slot and salt come from the stored reference and not from the load order: tiles[0] lands in
    // slot 5 with salt 40.
    EXPECT_EQ(tile, mesh->GetTile(static_cast<int32_t>(slots[i])));
    EXPECT_EQ(tile->salt, 40 + i);
    EXPECT_EQ(tile->header->layer, d.tiles[i].layer);
    EXPECT_EQ(tile->header->x, d.tiles[i].x);
    EXPECT_EQ(poly, &tile->polygons[4]);
    EXPECT_EQ(mesh->GetPolyRefBase(tile), d.tiles[i].tileRef);
  }
}

struct BadRefCase {
  const char* name;
  int salt, tile, poly;
};

class InvalidReferences : public ::testing::TestWithParam<BadRefCase> {};

TEST_P(InvalidReferences, FailAsInvalid) {
  NavBuildDescription d = LayeredFloor();
  d.tiles.resize(4);
  // Slot 5 of 6 stays free.
  NumberTiles(d);
  NavBuildTile extra = d.tiles[0];
  extra.layer = 7;
  // An entry with reference 0 counts towards the slots but adds no tile, so the two copies raise
  // the slot count to 6 while slots 4 and 5 stay free. The copy starts with the reference of
  // tiles[0], which has to be cleared or it would ask for slot 0 again. Sharing layer 7 causes no
  // clash, as neither copy is added.
  extra.tileRef = 0;
  d.tiles.push_back(extra);
  d.tiles.push_back(extra);
  MeshPtr mesh = LoadMesh(BuildSet(d));
  const BadRefCase& c = GetParam();
  // Tile 1 has salt 2; its tile has 6 polygons.
  const NavPolyRef ref = mesh->EncodePolyId(static_cast<uint32_t>(c.salt), static_cast<uint32_t>(c.tile),
                                            static_cast<uint32_t>(c.poly));
  const NavMeshTile* tile = nullptr;
  const NavPolygon* poly = nullptr;
  EXPECT_EQ(mesh->GetTileAndPolyByRef(ref, &tile, &poly), Failure | InvalidParam);
  EXPECT_FALSE(mesh->IsValidPolyRef(ref));
}

// Each row breaks one part of the reference: slot 1 holds salt 2, not 3; slot 5 is free; slot 7
// fits the four tile bits but lies past the six slots; polygon 6 is one past the last.
INSTANTIATE_TEST_SUITE_P(NavigationMesh, InvalidReferences,
                         ::testing::Values(BadRefCase{"WrongSalt", 3, 1, 0}, BadRefCase{"FreeSlot", 1, 5, 0},
                                         BadRefCase{"TileNotBelowSlots", 1, 7, 0},
                                         BadRefCase{"PolygonNotBelowCount", 2, 1, 6}),
                         [](const ::testing::TestParamInfo<BadRefCase>& info) { return std::string(info.param.name); });

TEST(NavigationMesh, ReferenceZeroFailsWithoutInvalidParam) {
  MeshPtr mesh = LoadMesh(BuildSet(LayeredFloor()));
  // Passing null outputs requires that reference 0 is turned away before anything is written to
  // them. The missing InvalidParam sets an empty reference apart from a bad one.
  EXPECT_EQ(mesh->GetTileAndPolyByRef(0, nullptr, nullptr), Failure);
  EXPECT_FALSE(mesh->IsValidPolyRef(0));
  const NavPolyRef good = mesh->EncodePolyId(2, 1, 5);
  EXPECT_TRUE(mesh->IsValidPolyRef(good));
}

TEST(NavigationMesh, WrongMagicsAndVersionsAreReported) {
  const std::vector<uint8_t> image = BuildSet(LayeredFloor());
  struct Case {
    size_t at;
    NavStatus status;
  };
  // The set header takes 40 bytes and the first entry's reference and size 8, so the first tile's
  // magic is at 48 and its version at 52.
  const size_t firstTile = 40 + 8;
  for (const Case& c : {Case{0, Failure | WrongMagic}, Case{4, Failure | WrongVersion},
                        Case{firstTile, Failure | WrongMagic}, Case{firstTile + 4, Failure | WrongVersion}}) {
    std::vector<uint8_t> bad = image;
    bad[c.at] ^= 0x01;
    NavStatus status;
    LoadMesh(bad, &status);
    EXPECT_EQ(status, c.status) << c.at;
  }
}

TEST(NavigationMesh, SkippedEntriesAddNothingAndTheWalkGoesOn) {
  NavBuildDescription d = LayeredFloor();
  // The loader has to step over this entry's bytes to find the tiles behind it.
  d.tiles[1].tileRef = 0;        // bytes present, no tile
  d.tiles[2].emptyEntry = true;  // no bytes
  NavStatus status;
  MeshPtr mesh = LoadMesh(BuildSet(d), &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(mesh->GetTileAt(0, -1, 0), nullptr);
  EXPECT_EQ(mesh->GetTileAt(-1, 0, 0), nullptr);
  EXPECT_NE(mesh->GetTileAt(0, 0, 0), nullptr);
  EXPECT_NE(mesh->GetTileAt(-1, -1, 2), nullptr);
  // The count includes entries that were skipped: four tiles were added, yet it is 6.
  EXPECT_EQ(mesh->GetLoadedTileCount(), 6);
}

TEST(NavigationMesh, SlotConflictsAndDuplicatePositionsFail) {
  {
    NavBuildDescription d = LayeredFloor();
    // Slot 6 fits the four-bit tile field of a 16-tile set, but six entries give slots 0 to 5.
    d.tiles[3].tileRef = content::MakeNavigationTileRef(d, 1, 6);  // slot 6 of 6 slots
    NavStatus status;
    LoadMesh(BuildSet(d), &status);
    EXPECT_EQ(status, Failure | OutOfMemory);
  }
  {
    NavBuildDescription d = LayeredFloor();
    // tiles[1] already holds slot 1, and a different salt does not make room for a second tile.
    d.tiles[3].tileRef = content::MakeNavigationTileRef(d, 9, 1);  // slot 1 again
    NavStatus status;
    LoadMesh(BuildSet(d), &status);
    EXPECT_EQ(status, Failure | OutOfMemory);
  }
  {
    NavBuildDescription d = LayeredFloor();
    // tiles[4] already has this position and layer. The slot asked for is free, so the status
    // lacks the OutOfMemory of the two cases above.
    d.tiles[5].layer = 1;  // a second tile at (-1, -1, 1)
    NavStatus status;
    LoadMesh(BuildSet(d), &status);
    EXPECT_EQ(status, Failure);
  }
}

TEST(NavigationMesh, AnEmptySetLoadsAndEveryLookupFails) {
  NavBuildDescription d;
  NavStatus status;
  MeshPtr mesh = LoadMesh(BuildSet(d), &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(mesh->GetLoadedTileCount(), 0);
  EXPECT_EQ(mesh->GetMaxTiles(), 0);
  EXPECT_EQ(mesh->GetTileAt(0, 0, 0), nullptr);
  const NavMeshTile* tiles[4];
  EXPECT_EQ(mesh->GetTilesAt(0, 0, tiles, 4), 0);
  EXPECT_EQ(mesh->GetTile(0), nullptr);
  EXPECT_EQ(mesh->GetPolyRefBase(nullptr), 0u);
  for (NavPolyRef ref : {0u, 1u, 0x12345u, 0xFFFFFFFFu}) {
    const NavMeshTile* tile = nullptr;
    const NavPolygon* poly = nullptr;
    EXPECT_TRUE(StatusFailed(mesh->GetTileAndPolyByRef(ref, &tile, &poly)));
    EXPECT_FALSE(mesh->IsValidPolyRef(ref));
    // This form gives no status to test, so a caller has just the null pointers to tell that
    // nothing was found.
    mesh->GetTileAndPolyByRefUnchecked(ref, &tile, &poly);
    EXPECT_EQ(tile, nullptr);
    EXPECT_EQ(poly, nullptr);
    float a[3], b[3];
    uint16_t bits;
    uint32_t value;
    EXPECT_EQ(mesh->GetOffMeshLinkEndPoints(0, ref, a, b), Failure);
    EXPECT_EQ(mesh->GetOffMeshLinkByRef(ref), nullptr);
    EXPECT_EQ(mesh->GetOffMeshLinkState(ref, &bits), Failure);
    EXPECT_EQ(mesh->GetOffMeshLinkType(ref, &bits), Failure);
    EXPECT_EQ(mesh->SetOffMeshLinkActivated(ref, true), Failure);
    EXPECT_EQ(mesh->SetOffMeshLinkOccupied(ref, true), Failure);
    EXPECT_EQ(mesh->SetOffMeshLinkUserValue(ref, 1), Failure);
    EXPECT_EQ(mesh->GetOffMeshLinkUserValue(ref, &value), Failure);
    EXPECT_EQ(mesh->SetOffMeshLinkCostOverride(ref, 1), Failure);
  }
  int32_t x, y;
  const float p[3] = {1, 2, 3};
  mesh->CalcTileLocation(p, &x, &y);
  EXPECT_EQ(x, 0);
  uint8_t data[104] = {};
  // Plain Failure is expected, without the WrongMagic that a damaged tile header gives when a set
  // is loaded.
  EXPECT_EQ(mesh->AddTile(data, 104, 0, 0, nullptr), Failure);
}

size_t gHookAllocations = 0;
size_t gHookFrees = 0;
// Counts the call and passes it on to the default allocator, so the heap figures compared at the
// end still cover these blocks.
void* CountingAlloc(size_t size) {
  ++gHookAllocations;
  return NavDefaultAlloc(size);
}
void CountingFree(void* block) {
  ++gHookFrees;
  NavDefaultFree(block);
}

TEST(NavigationMesh, LoadAndDestroyCyclesGiveBackEveryBlock) {
  const std::vector<uint8_t> image = BuildSet(LayeredFloor());
  AllocatorBase* heap = GetMemoryManager().GetAllocatorForLabel(kLabelNavigationRuntime);
  ASSERT_NE(heap, nullptr);
  const size_t bytes = heap->GetAllocatedBytes();
  const int32_t count = heap->GetAllocationCount();
  // The hooks go in before the first mesh is created and come out after the last is destroyed. A
  // block allocated through one pair and freed through the other would unbalance the two counts.
  NavAllocHook = &CountingAlloc;
  NavFreeHook = &CountingFree;
  gHookAllocations = gHookFrees = 0;
  for (int i = 0; i < 100; ++i) {
    NavigationMesh* mesh = CreateNavigationMesh();
    ASSERT_EQ(mesh->InitFromSetImage(image.data(), image.size()), Success);
    if (i == 0) {
      // The mesh allocates nothing once it is loaded.
      const size_t afterLoad = gHookAllocations;
      uint16_t bits;
      // Polygon 0 is a ground polygon, so this query fails; the failing path must not allocate
      // either.
      mesh->GetOffMeshLinkState(mesh->EncodePolyId(1, 0, 0), &bits);
      mesh->IsValidPolyRef(12345);
      EXPECT_EQ(gHookAllocations, afterLoad);
      // Without this check, a hook that was never called would pass the comparison below as 0 ==
      // 0.
      EXPECT_GT(afterLoad, 6u);
    }
    DestroyNavigationMesh(mesh);
  }
  NavAllocHook = &NavDefaultAlloc;
  NavFreeHook = &NavDefaultFree;
  EXPECT_EQ(gHookAllocations, gHookFrees);
  EXPECT_EQ(heap->GetAllocatedBytes(), bytes);
  EXPECT_EQ(heap->GetAllocationCount(), count);
  DestroyNavigationMesh(nullptr);
}

// One tile with an off-mesh link both ways and a ground polygon.
NavBuildDescription LinkTile() {
  NavBuildDescription d;
  d.tileWidth = 6;
  d.tileDepth = 4;
  d.maxTiles = 4;
  d.maxPolys = 32;
  NavBuildTile t;
  NavBuildCellRect r;
  r.columns = 6;
  r.rows = 4;
  t.cellRects.push_back(r);
  NavBuildOffMeshLink link;
  // The 6 x 4 cells become ground polygons 0 to 23, with the link's polygon after them. Both ends
  // are set slightly above the ground at height 0, and the end point test relies on that to see
  // them moved down.
  link.start = {0.5f, 0.2f, 0.5f};
  link.end = {5.5f, 0.1f, 3.5f};
  link.radius = 0.5f;
  link.bothWays = true;
  link.linkType = 9;
  t.offMeshLinks.push_back(link);
  d.tiles.push_back(t);
  NumberTiles(d);
  return d;
}

enum class Op { Activate, Deactivate, Occupy, Vacate, SetUser, GetUser, Cost, Uncost };

struct StateCase {
  const char* name;
  uint16_t startState;
  uint32_t startCounter;
  Op op;
  float cost;
  NavStatus status;
  uint16_t endState;
  uint32_t endCounter;
};

class OffMeshLinkState : public ::testing::TestWithParam<StateCase> {};

TEST_P(OffMeshLinkState, ChangesAsAsked) {
  const StateCase& c = GetParam();
  MeshPtr mesh = LoadMesh(BuildSet(LinkTile()));
  const NavMeshTile* tile = mesh->GetTile(0);
  const NavPolyRef ref = mesh->GetPolyRefBase(tile) | static_cast<NavPolyRef>(tile->header->firstOffMeshPolygon);
  // The state is written straight into the polygon, so a row can start from whatever bits it needs
  // without depending on the setters being tested. The counter is set separately for the same
  // reason.
  const_cast<NavPolygon&>(tile->polygons[tile->header->firstOffMeshPolygon]).LinkState() = c.startState;
  mesh->SetChangeCounter(c.startCounter);
  NavStatus status = 0;
  uint32_t value = 0;
  switch (c.op) {
    case Op::Activate: status = mesh->SetOffMeshLinkActivated(ref, true); break;
    case Op::Deactivate: status = mesh->SetOffMeshLinkActivated(ref, false); break;
    case Op::Occupy: status = mesh->SetOffMeshLinkOccupied(ref, true); break;
    case Op::Vacate: status = mesh->SetOffMeshLinkOccupied(ref, false); break;
    case Op::SetUser: status = mesh->SetOffMeshLinkUserValue(ref, 77); break;
    case Op::GetUser: status = mesh->GetOffMeshLinkUserValue(ref, &value); break;
    case Op::Cost:
    case Op::Uncost: status = mesh->SetOffMeshLinkCostOverride(ref, c.cost); break;
  }
  EXPECT_EQ(status, c.status);
  uint16_t bits = 0;
  ASSERT_EQ(mesh->GetOffMeshLinkState(ref, &bits), Success);
  EXPECT_EQ(bits, c.endState);
  EXPECT_EQ(mesh->GetChangeCounter(), c.endCounter);
  const NavOffMeshLink* link = mesh->GetOffMeshLinkByRef(ref);
  ASSERT_NE(link, nullptr);
  if (c.op == Op::SetUser) {
    ASSERT_EQ(mesh->GetOffMeshLinkUserValue(ref, &value), Success);
    EXPECT_EQ(value, 77u);
  }
  if (c.op == Op::Cost) {
    EXPECT_EQ(link->costOverride, c.cost);
  }
  if (c.op == Op::Uncost) {
    EXPECT_EQ(link->costOverride, kClearedCostOverride);
  }
  // The type is read back after each operation to show that changing the state bits leaves it
  // alone.
  uint16_t type;
  ASSERT_EQ(mesh->GetOffMeshLinkType(ref, &type), Success);
  EXPECT_EQ(type, 9);
}

// In the state values, 1 is active, 2 occupied, 4 user value set and 8 cost overridden, so an
// active link with a cost override is 9. Activation and cost changes raise the change counter;
// occupancy and user values do not. After 0xFFFFFFFF the counter goes to 1, because 0 is skipped.
// A cost of 0 is a real override, and a negative one removes it. Activating an active link fails,
// whereas occupying an occupied one succeeds.
INSTANTIATE_TEST_SUITE_P(
    NavigationMesh, OffMeshLinkState,
    ::testing::Values(StateCase{"ActivatingAnActiveLinkFails", 1, 5, Op::Activate, 0, Failure, 1, 5},
                    StateCase{"DeactivatingCounts", 1, 5, Op::Deactivate, 0, Success, 0, 6},
                    StateCase{"ActivatingCounts", 0, 5, Op::Activate, 0, Success, 1, 6},
                    StateCase{"TheCounterSkipsZero", 1, 0xFFFFFFFFu, Op::Deactivate, 0, Success, 0, 1},
                    StateCase{"OccupyingDoesNotCount", 1, 5, Op::Occupy, 0, Success, 3, 5},
                    StateCase{"OccupyingAgainSucceeds", 3, 5, Op::Occupy, 0, Success, 3, 5},
                    StateCase{"Vacating", 3, 5, Op::Vacate, 0, Success, 1, 5},
                    StateCase{"UserValueUnsetIsNotSet", 1, 5, Op::GetUser, 0, Failure | ValueNotSet, 1, 5},
                    StateCase{"UserValueSet", 1, 5, Op::SetUser, 0, Success, 5, 5},
                    StateCase{"CostZeroSetsTheOverride", 1, 5, Op::Cost, 0.0f, Success, 9, 6},
                    StateCase{"NegativeCostClearsIt", 9, 5, Op::Uncost, -1.0f, Success, 1, 6}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(NavigationMesh, OffMeshOperationsRefuseGroundPolygons) {
  MeshPtr mesh = LoadMesh(BuildSet(LinkTile()));
  const NavPolyRef ground = mesh->GetPolyRefBase(mesh->GetTile(0)) | 3;
  uint16_t bits;
  uint32_t value;
  float a[3], b[3];
  EXPECT_EQ(mesh->GetOffMeshLinkState(ground, &bits), Failure);
  EXPECT_EQ(mesh->GetOffMeshLinkType(ground, &bits), Failure);
  EXPECT_EQ(mesh->SetOffMeshLinkActivated(ground, true), Failure);
  EXPECT_EQ(mesh->SetOffMeshLinkOccupied(ground, true), Failure);
  EXPECT_EQ(mesh->SetOffMeshLinkUserValue(ground, 1), Failure);
  EXPECT_EQ(mesh->GetOffMeshLinkUserValue(ground, &value), Failure);
  EXPECT_EQ(mesh->SetOffMeshLinkCostOverride(ground, 1), Failure);
  EXPECT_EQ(mesh->GetOffMeshLinkEndPoints(0, ground, a, b), Failure);
  EXPECT_EQ(mesh->GetOffMeshLinkByRef(ground), nullptr);
  // The counter of a freshly loaded mesh is 1, so the refused calls have not moved it.
  EXPECT_EQ(mesh->GetChangeCounter(), 1u);
}

TEST(NavigationMesh, EndPointsAreSwappedWhenArrivingFromTheEnd) {
  MeshPtr mesh = LoadMesh(BuildSet(LinkTile()));
  const NavMeshTile* tile = mesh->GetTile(0);
  const NavPolyRef base = mesh->GetPolyRefBase(tile);
  const NavPolyRef link = base | static_cast<NavPolyRef>(tile->header->firstOffMeshPolygon);
  // Cells in row order, 6 per row: the start lands in cell 0, the end in 23.
  float a[3], b[3];
  // The first argument is the polygon the link is entered from. The end at (5.5, 3.5) is in column
  // 5 of row 3, which is cell 3 * 6 + 5 = 23; coming from there, the stored end is returned first.
  ASSERT_EQ(mesh->GetOffMeshLinkEndPoints(base | 0, link, a, b), Success);
  EXPECT_FLOAT_EQ(a[0], 0.5f);
  EXPECT_FLOAT_EQ(b[0], 5.5f);
  ASSERT_EQ(mesh->GetOffMeshLinkEndPoints(base | 23, link, a, b), Success);
  EXPECT_FLOAT_EQ(a[0], 5.5f);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
  // Attached ends are moved onto the ground.
  EXPECT_FLOAT_EQ(a[1], 0.0f);
  EXPECT_FLOAT_EQ(b[1], 0.0f);
}

}  // namespace

}  // namespace navigation_mesh_tests
