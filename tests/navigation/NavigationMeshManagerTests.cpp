// The area table, the level settings and the navigation manager: the
// table's defaults, stored form and checks, the settings' attach rules and
// link operations, and the manager's attach table, presets, link states,
// frame step and cost pushes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "NavObjectTestSupport.h"
#include "core/archive/ArchiveTestSupport.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/objects/ReportCapture.h"
#include "core/time/FrameTimeManager.h"
#include "navigation/NavMeshHeightProvider.h"

namespace orrery::navigation_mesh_manager_tests {
namespace {

using namespace nav_test;
using archive_test::Put;
using archive_test::ReadRecord;
using archive_test::WriteRecord;
using orrery::testing::ReportCapture;

// --- The area table ---

class NavAreaTable : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureNavObjectModel();
    table_ = ProduceObjectOfClass<NavAreaTableManager>();
    // Fills the table with its defaults, from which the tests below count.
    table_->Reset();
  }
  void TearDown() override { DestroyObjectAndFree(table_); }
  NavAreaTableManager* table_ = nullptr;
};

TEST_F(NavAreaTable, ResetGivesTheBuiltInAreasAndCheapEmptyOnes) {
  EXPECT_EQ(table_->GetEntry(0).name.View(), kNavAreaGroundName);
  EXPECT_EQ(table_->GetEntry(1).name.View(), kNavAreaBlockedName);
  EXPECT_EQ(table_->GetEntry(2).name.View(), kNavAreaLeapName);
  // The third area costs as much as the agents' default height, taken from the constant so that
  // the two stay equal.
  const float costs[3] = {1.0f, 1.0f, nav::kAgentDefaultHeight};
  // The bit of value 2 leaves the cost open to editing and the bit of value 1 the name. So the
  // first and third areas allow a new cost only, the second allows neither, and the free ones
  // below, with 3, allow both.
  const int32_t flags[3] = {2, 0, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table_->GetEntry(i).cost, costs[i]) << i;
    EXPECT_EQ(table_->GetEntry(i).editFlags, flags[i]) << i;
  }
  for (int i = 3; i < 32; ++i) {
    EXPECT_TRUE(table_->GetEntry(i).name.Empty()) << i;
    EXPECT_EQ(table_->GetEntry(i).cost, 1.0f) << i;
    EXPECT_EQ(table_->GetEntry(i).editFlags, 3) << i;
  }
}

TEST_F(NavAreaTable, NamesMatchWholeAndByteForByte) {
  struct Case {
    const char* name;
    int32_t expected;
  };
  table_->MutableEntry(5).name = "Mud";
  // An empty name is looked up like any other and finds the first unnamed entry, index 3. The
  // misses differ from a stored name by a missing letter, by case or by a trailing space.
  const Case cases[] = {{"", 3},  {"Ground", 0}, {"Leap", 2},   {"Lea", -1},
                        {"leap", -1}, {"Mud", 5},   {"Mud ", -1}, {"Nowhere", -1}};
  for (const Case& c : cases) EXPECT_EQ(table_->GetAreaFromName(c.name), c.expected) << c.name;
}

TEST_F(NavAreaTable, AnIndexOutOfRangeIsReportedAndChangesNothing) {
  ReportCapture reports;
  // Indices run from 0 to 31, so 32 is the first one outside.
  table_->SetAreaCost(32, 5.0f);
  EXPECT_EQ(reports.Count(), 1u);
  // The getter reports as well and answers 0, which no valid entry can hold because costs start at
  // 1.
  EXPECT_EQ(table_->GetAreaCost(32), 0.0f);
  EXPECT_EQ(reports.Count(), 2u);
  EXPECT_EQ(table_->GetAreaCost(-1), 0.0f);
  // Checks all entries, so a bad index that was wrapped or clamped into the range would be found.
  for (int i = 0; i < 32; ++i) EXPECT_NE(table_->GetEntry(i).cost, 5.0f);
}

struct CostCase {
  const char* name;
  float cost;
  bool accepted;
};

class NavAreaCosts : public NavAreaTable, public ::testing::WithParamInterface<CostCase> {};

TEST_P(NavAreaCosts, OnlyFiniteCostsOfAtLeastOneAreAccepted) {
  const CostCase& c = GetParam();
  ReportCapture reports;
  // Entry 4 is a free one whose cost is 1 after Reset, so a refused value must leave 1 behind.
  table_->SetAreaCost(4, c.cost);
  EXPECT_EQ(reports.Count(), c.accepted ? 0u : 1u);
  EXPECT_EQ(table_->GetAreaCost(4), c.accepted ? c.cost : 1.0f);
}

// NaN needs a case of its own: every ordered comparison with it is false, so a test that only asks
// whether the cost is below one would let it in.
INSTANTIATE_TEST_SUITE_P(
    Costs, NavAreaCosts,
    ::testing::Values(CostCase{"One", 1.0f, true}, CostCase{"Dear", 250.0f, true},
                      CostCase{"BelowOne", 0.5f, false}, CostCase{"Zero", 0.0f, false},
                      CostCase{"Negative", -3.0f, false},
                      CostCase{"NaN", std::numeric_limits<float>::quiet_NaN(), false},
                      CostCase{"Infinite", std::numeric_limits<float>::infinity(), false}),
    [](const ::testing::TestParamInfo<CostCase>& info) { return std::string(info.param.name); });

TEST_F(NavAreaTable, TheStoredFormHoldsThirtyTwoElementsWithTheirMetaFlags) {
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*table_, layout, 0);
  ASSERT_EQ(layout.ChildCount(), 32u);
  EXPECT_EQ(std::string(layout.Child(0).fieldName.CStr()), "builtin0");
  EXPECT_EQ(std::string(layout.Child(2).fieldName.CStr()), "builtin2");
  EXPECT_EQ(std::string(layout.Child(3).fieldName.CStr()), "area0");
  // Numbering starts again at 0 after the three built-in entries, so entry 31 is called area28.
  EXPECT_EQ(std::string(layout.Child(31).fieldName.CStr()), "area28");
  // Entry 1 (flags 0): name and cost locked; entry 0 (flags 2): the name.
  auto meta = [&](int entry, int field) { return layout.Child(entry).Child(field).metaFlags; };
  // The bit 0x10 marks a locked field. It follows from the entry's edit flags, so the layout
  // differs from entry to entry although the fields are the same.
  EXPECT_NE(meta(1, 0) & 0x10u, 0u);
  EXPECT_NE(meta(1, 1) & 0x10u, 0u);
  EXPECT_NE(meta(0, 0) & 0x10u, 0u);
  EXPECT_EQ(meta(0, 1) & 0x10u, 0u);
  EXPECT_EQ(meta(5, 0) & 0x10u, 0u);
  // Compared with the whole mask, because a test for non-zero would pass with just one of the two
  // bits set.
  EXPECT_EQ(meta(5, 2) & 0x11u, 0x11u);
}

TEST_F(NavAreaTable, StoredNaNCostsAreRepairedToTheirDefaultsWithOneReport) {
  // The bad values are written straight into the entries, since SetAreaCost would refuse them and
  // nothing faulty would reach the record.
  table_->MutableEntry(7).cost = std::numeric_limits<float>::quiet_NaN();
  table_->MutableEntry(9).cost = -2.0f;
  table_->MutableEntry(2).cost = std::numeric_limits<float>::infinity();
  table_->MutableEntry(10).cost = 4.0f;
  const std::vector<uint8_t> bytes = WriteRecord(*table_);
  NavAreaTableManager* read = ProduceObjectOfClass<NavAreaTableManager>();
  read->Reset();
  ReportCapture reports;
  ReadRecord<BinaryObjectReader>(bytes, *read);
  // The repair is looked for after this call, once the whole record has been read. One report has
  // to cover all three bad entries.
  read->AfterLoad(2);
  EXPECT_EQ(reports.Count(), 1u);
  // Each entry goes back to its own default: the third to the agent height, the free ones to 1.
  EXPECT_EQ(read->GetEntry(2).cost, nav::kAgentDefaultHeight);
  EXPECT_EQ(read->GetEntry(7).cost, 1.0f);
  EXPECT_EQ(read->GetEntry(9).cost, 1.0f);
  // A valid cost that differs from its default must survive the repair.
  EXPECT_EQ(read->GetEntry(10).cost, 4.0f);
  EXPECT_EQ(read->GetEntry(2).name.View(), kNavAreaLeapName);
  DestroyObjectAndFree(read);
}

// --- The manager ---

class NavManager : public NavLevel {};

TEST_F(NavManager, TheFirstMeshWithTilesBuildsTheCrowd) {
  nav::CrowdSimulation* crowd = manager_->GetCrowd();
  ASSERT_NE(crowd, nullptr);
  EXPECT_EQ(crowd->GetMaxAgents(), nav::kManagerInitialAgents);
  EXPECT_EQ(manager_->GetCrowdNavMesh(), asset_->GetNavigationMesh());
  // Placement extents are (2R, 1.5R, 2R) of the largest radius 0.5 x 4.
  const float r = 0.5f * nav::kMaxAgentRadiusFactor;
  // With the factor 4, R is 2, so the extents are 4 sideways and 3 upwards.
  EXPECT_FLOAT_EQ(crowd->GetQueryExtents()[0], 2.0f * r);
  EXPECT_FLOAT_EQ(crowd->GetQueryExtents()[1], nav::kAgentPlacementHeightFactor * r);
  // No height sources, no tile flag: the detail mesh only.
  EXPECT_EQ(manager_->GetCrowdQuery()->GetHeightProvider(), nullptr);
}

TEST_F(NavManager, PresetsOneToFourGetTheirShapesAndKeepPresetZerosWeights) {
  // Preset zero serves as the measure: the others may differ from it in directions, rings and
  // passes, but not in the values compared at the end of the loop.
  const nav::ObstacleAvoidanceParams& zero = *manager_->GetCrowd()->GetAvoidanceParams(0);
  struct Case {
    int preset;
    int directions, rings, passes;
  };
  for (const Case& c : {Case{1, 5, 2, 1}, Case{2, 5, 2, 2}, Case{3, 7, 2, 3}, Case{4, 7, 3, 3}}) {
    const nav::ObstacleAvoidanceParams& p = *manager_->GetCrowd()->GetAvoidanceParams(c.preset);
    EXPECT_EQ(p.ringDirections, c.directions) << c.preset;
    EXPECT_EQ(p.ringCount, c.rings) << c.preset;
    EXPECT_EQ(p.refinePasses, c.passes) << c.preset;
    EXPECT_EQ(p.sampleCentreBias, zero.sampleCentreBias);
    EXPECT_EQ(p.desiredVelocityWeight, zero.desiredVelocityWeight);
    EXPECT_EQ(p.lookAheadTime, zero.lookAheadTime);
    EXPECT_EQ(p.gridSamplerSize, zero.gridSamplerSize);
  }
}

struct AttachCase {
  const char* name;
  bool sources;
  uint32_t tileFlags;
  bool provider;
};

class NavManagerProvider : public NavManager, public ::testing::WithParamInterface<AttachCase> {};

TEST_P(NavManagerProvider, TheHeightProviderIsInstalledOnlyWithSourcesOrTheTileFlag) {
  const AttachCase& c = GetParam();
  NavBuildDescription d = FloorDescription();
  d.tiles[0].tileFlags = c.tileFlags;
  NavigationMeshDataAsset* other = MakeAsset(d);
  // A source with no object behind it is enough, because the choice depends on whether the list
  // has entries.
  if (c.sources) other->MutableHeightSources().push_back(NavHeightSource{});
  // Takes the place of the mesh the level attached, so the provider seen next belongs to this
  // attach.
  manager_->AttachNavMesh(other->GetNavigationMesh(), &other->GetHeightSources());
  const nav::NavHeightProvider* provider = manager_->GetCrowdQuery()->GetHeightProvider();
  EXPECT_EQ(provider != nullptr, c.provider);
  if (provider != nullptr) {
    // The offset is the climb tolerance of 0.4 times the factor, the same as the height tests
    // reckon with.
    EXPECT_FLOAT_EQ(manager_->GetHeightProvider()->GetHeightOffset(), 0.4f * nav::kHeightOffsetFactor);
  }
  DestroyObjectAndFree(other);
  // Destroying the asset must also take its query out of the manager, which would otherwise point
  // at a mesh that is gone.
  EXPECT_EQ(manager_->GetCrowdQuery(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Meshes, NavManagerProvider,
                         ::testing::Values(AttachCase{"Neither", false, 0, false},
                                           AttachCase{"Sources", true, 0, true},
                                           AttachCase{"TileFlag", false, nav::kTileFlagOverlappingDetail, true},
                                           AttachCase{"Both", true, nav::kTileFlagOverlappingDetail, true}),
                         [](const ::testing::TestParamInfo<AttachCase>& info) { return std::string(info.param.name); });

TEST_F(NavManager, AMeshWithoutTilesLeavesTheCrowdUntouched) {
  NavBuildDescription empty = FloorDescription();
  empty.tiles.clear();
  NavigationMeshDataAsset* other = MakeAsset(empty);
  // The mesh exists and merely holds no tile. That sets this case apart from attaching null, which
  // does clear the crowd.
  ASSERT_NE(other->GetNavigationMesh(), nullptr);
  NavAgentComponent* agent = Agent(Vector3(2.5f, 0.0f, 2.5f));
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  manager_->AttachNavMesh(other->GetNavigationMesh(), &other->GetHeightSources());
  EXPECT_EQ(manager_->GetCrowdNavMesh(), asset_->GetNavigationMesh());
  // An agent that kept its index was not detached on the way, as it would be if the crowd had been
  // cleared and filled again.
  EXPECT_NE(agent->GetCrowdAgentIndex(), -1);
  DestroyObjectAndFree(other);
}

TEST_F(NavManager, AttachingNothingDetachesEveryAgentThenClearsTheCrowd) {
  NavAgentComponent* a = Agent(Vector3(2.5f, 0.0f, 2.5f));
  NavAgentComponent* b = Agent(Vector3(5.5f, 0.0f, 2.5f));
  ASSERT_NE(a->GetCrowdAgentIndex(), -1);
  ASSERT_NE(b->GetCrowdAgentIndex(), -1);
  manager_->AttachNavMesh(nullptr, nullptr);
  EXPECT_EQ(a->GetCrowdAgentIndex(), -1);
  EXPECT_EQ(b->GetCrowdAgentIndex(), -1);
  EXPECT_EQ(manager_->GetCrowdQuery(), nullptr);
  // Capturing begins after the detach, so the two reports counted are those of SetDestination and
  // ResetPath, one each.
  ReportCapture reports;
  EXPECT_FALSE(a->SetDestination(Vector3(6.5f, 0.0f, 6.5f)));
  a->ResetPath();
  EXPECT_EQ(reports.Count(), 2u);
}

TEST_F(NavManager, AttachingAnotherMeshDetachesTheAgentsOfTheFormerOne) {
  NavAgentComponent* agent = Agent(Vector3(2.5f, 0.0f, 2.5f));
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  // The smaller floor still contains the agent's place at (2.5, 2.5), so the agent is detached
  // because the mesh changed and not because it stands outside. Attaching does not bring it back
  // by itself.
  NavigationMeshDataAsset* other = MakeAsset(FloorDescription(4, 4));
  manager_->AttachNavMesh(other->GetNavigationMesh(), &other->GetHeightSources());
  EXPECT_EQ(agent->GetCrowdAgentIndex(), -1);
  EXPECT_EQ(manager_->GetCrowdNavMesh(), other->GetNavigationMesh());
  DestroyObjectAndFree(other);
}

TEST_F(NavManager, EveryLinkStartsActivatedAndFree) {
  NavBuildDescription d = FloorDescription();
  NavBuildOffMeshLink link;
  link.start = {0.5f, 0, 0.5f};
  link.end = {3.5f, 0, 0.5f};
  // Two equal links allow two different starting states: one has bits too many, the other lacks
  // the activated bit.
  d.tiles[0].offMeshLinks = {link, link};
  NavigationMeshDataAsset* other = MakeAsset(d);
  nav::NavigationMesh* mesh = other->GetNavigationMesh();
  const nav::NavMeshTile* tile = mesh->GetTile(0);
  // Links are stored among the tile's polygons, starting at this index in the order they were
  // described.
  const int first = tile->header->firstOffMeshPolygon;
  tile->polygons[first].LinkState() = nav::kLinkStateOccupied | nav::kLinkStateCostOverride;
  tile->polygons[first + 1].LinkState() = 0;
  manager_->AttachNavMesh(mesh, &other->GetHeightSources());
  // The state is 1, the activated bit alone, so attaching replaces the old state and does not
  // merely add a bit to it.
  EXPECT_EQ(tile->polygons[first].LinkState(), 1);
  EXPECT_EQ(tile->polygons[first + 1].LinkState(), 1);
  DestroyObjectAndFree(other);
}

TEST_F(NavManager, AFrameWithoutTimeAdvancesNothingAndMovesNoTransform) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  // The agent is given something to do first; without a request a step would leave it standing
  // anyway.
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 6.5f)));
  const Vector3 before = TransformOf(agent)->GetWorldPosition();
  const Quaternion rotation = TransformOf(agent)->GetWorldRotation();
  manager_->Step(0.0f);
  FrameTimeManager* time = GetFrameTimeManager();
  if (time != nullptr) manager_->Update();  // the frame's delta is 0 outside a frame
  EXPECT_EQ(TransformOf(agent)->GetWorldPosition(), before);
  EXPECT_EQ(TransformOf(agent)->GetWorldRotation(), rotation);
  // The request is still waiting, so the step did not even begin on the path, let alone move the
  // agent.
  EXPECT_EQ(CrowdAgentOf(agent)->requestPending, 1);
}

TEST_F(NavManager, AnAreaCostChangeReplansWalkingAgentsOntoTheCheaperRoute) {
  // Two routes: area 3 through the middle row (cheap at first) and the
  // rows above; raising area 3's cost sends a walking agent around.
  NavigationMeshDataAsset* other = nullptr;
  {
    NavBuildDescription d = FloorDescription(0, 0);
    NavBuildCellRect left;
    left.columns = 2;
    left.rows = 5;
    // Copied before the flags are set, which is why left and right both get theirs further down.
    NavBuildCellRect right = left;
    right.minX = 10.0f;
    NavBuildCellRect top;
    top.minX = 2.0f;
    top.minZ = 3.0f;
    top.columns = 8;
    top.rows = 2;
    NavBuildCellRect middle;
    // The middle row covers z from 0 to 1 and the upper rows z from 3 to 5, with nothing between
    // them, so a walker must choose one route or the other.
    middle.minX = 2.0f;
    middle.minZ = 0.0f;
    middle.columns = 8;
    middle.rows = 1;
    middle.area = 3;
    middle.flags = 1u << 3;
    left.flags = right.flags = top.flags = 1;
    d.tiles[0].cellRects = {left, right, top, middle};
    other = MakeAsset(d);
  }
  settings_->SetNavMeshData(other);
  // Attaches the new mesh. The agents are made after it, because those of the former mesh would be
  // detached.
  settings_->AfterLoad(2);
  NavAgentComponent* walker = Agent(Vector3(0.5f, 0.0f, 0.5f));
  NavAgentComponent* idle = Agent(Vector3(0.5f, 0.0f, 4.5f));
  ASSERT_NE(walker->GetCrowdAgentIndex(), -1);
  ASSERT_TRUE(walker->SetDestination(Vector3(11.5f, 0.0f, 0.5f)));
  Run(10);
  ASSERT_LT(TransformOf(walker)->GetWorldPosition().z, 1.0f);  // along the middle row
  table_->SetAreaCost(3, 50.0f);
  // The new cost reaches the filter of an agent that has no path as well, so its next search
  // already uses it.
  EXPECT_EQ(manager_->GetCrowd()->GetAgentFilter(CrowdAgentOf(idle))->areaCost[3], 50.0f);
  float highest = 0.0f;
  // The height on the map is taken after every frame, because the walker is back near z = 0.5 at
  // the end and its final place would not show the detour.
  for (int i = 0; i < 200; ++i) {
    Run(1);
    highest = std::max(highest, TransformOf(walker)->GetWorldPosition().z);
  }
  EXPECT_GT(highest, 3.0f) << "the walker went round through the upper rows";
  EXPECT_NEAR(TransformOf(walker)->GetWorldPosition().x, 11.5f, 0.3f);
  // The same cost again: nothing to replan.
  const uint32_t stamp = CrowdAgentOf(walker)->corridor.GetMeshChangeStamp();
  table_->SetAreaCost(3, 50.0f);
  // The corridor's stamp would change with a new plan, so an equal stamp shows that setting the
  // same cost again is left without effect.
  EXPECT_EQ(CrowdAgentOf(walker)->corridor.GetMeshChangeStamp(), stamp);
  // The crowd lets go of the mesh and the settings return to the level's own asset before the
  // other one is destroyed, so neither still refers to it.
  manager_->AttachNavMesh(nullptr, nullptr);
  settings_->SetNavMeshData(asset_);
  DestroyObjectAndFree(other);
}

// --- The level settings ---

TEST_F(NavManager, SettingsWithoutAnAssetAttachNothingAndClearTheCrowd) {
  NavAgentComponent* agent = Agent(Vector3(2.5f, 0.0f, 2.5f));
  settings_->SetNavMeshData(nullptr);
  settings_->AfterLoad(2);
  EXPECT_EQ(manager_->GetCrowdQuery(), nullptr);
  EXPECT_EQ(agent->GetCrowdAgentIndex(), -1);
  EXPECT_EQ(GetLevelNavMeshData(), nullptr);
  // Without a mesh this call has a status to return and says Failure. The three after it return
  // nothing, and the test asks only that they come back.
  EXPECT_EQ(settings_->SetLinkActivated(1, false), nav::Failure);
  settings_->SetLinkUserValue(1, 3);
  settings_->SetLinkOccupied(1, true);
  settings_->SetLinkCostOverride(1, 2.0f);
  // Gives the settings their asset back, so the fixture ends with the level it set up.
  settings_->SetNavMeshData(asset_);
}

TEST_F(NavManager, ModeZeroWhilePlayingDoesNothing) {
  // The crowd is emptied first, so that an attach by either of the two AfterLoad calls can be
  // seen.
  manager_->AttachNavMesh(nullptr, nullptr);
  // Mode 0 leaves the crowd empty and mode 2 attaches the asset, with the same settings object
  // both times.
  settings_->AfterLoad(0);
  EXPECT_EQ(manager_->GetCrowdQuery(), nullptr);
  settings_->AfterLoad(2);
  EXPECT_NE(manager_->GetCrowdQuery(), nullptr);
  EXPECT_EQ(GetLevelNavigationSettings(), settings_);
  EXPECT_EQ(GetLevelNavMeshData(), asset_);
}

TEST_F(NavManager, SettingsNamingAnObjectOfAnotherClassReportItAndAttachNothing) {
  NavAreaTableManager* wrong = ProduceObjectOfClass<NavAreaTableManager>();
  LevelNavigationMeshSettings* settings = ProduceObjectOfClass<LevelNavigationMeshSettings>();
  // Stored references are instance ids here: point it at the table.
  const std::vector<uint8_t> bytes = [&] {
    std::vector<uint8_t> out;
    // A stored reference is two words, the instance id and a zero, and it is all the record of the
    // settings holds.
    Put(out, static_cast<int32_t>(wrong->GetInstanceId()));
    Put(out, int32_t{0});
    return out;
  }();
  ReadRecord<BinaryObjectReader>(bytes, *settings);
  ReportCapture reports;
  EXPECT_EQ(settings->GetNavMeshData(), nullptr);
  // Counted before AfterLoad, which may look up the same reference again and add to the number.
  EXPECT_EQ(reports.Count(), 1u);
  settings->AfterLoad(2);
  // The level had a crowd before, so a reference of the wrong class clears it just as having no
  // asset does.
  EXPECT_EQ(manager_->GetCrowdQuery(), nullptr);
  DestroyObjectAndFree(settings);
  DestroyObjectAndFree(wrong);
}

}  // namespace
}  // namespace orrery::navigation_mesh_manager_tests
