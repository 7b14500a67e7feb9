// The off-mesh link component on a level's mesh: its load marks the link
// as its own and applies its settings in order, a component of polygon 0
// changes nothing, switching to the current value leaves the mesh's change
// counter alone, a cost override of -1 removes the mesh's override, the
// occupied query, the lookup by instance id, an agent on the link switching
// it through the component and seeing its owner; the links keep their
// components' state whichever of the settings and the components finished
// loading first, and after a later attach; its stored form in both byte
// orders through the content tool, and the repairs of a stored cost that
// is not a number and of an end point of another class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../NavObjectTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/archive/ArchiveTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "navigation/components/NavLinkComponent.h"
#include "navigation/runtime/NavTileFormat.h"
#include "navigation/runtime/NavigationMesh.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ReferenceRemapper.h"
#include "core/objects/ObjectLookups.h"
#include "physics/PhysicsLevelSupport.h"

namespace orrery::nav_link_component_tests {
namespace {

using namespace nav_test;
using orrery::testing::ReportCapture;

// A strip of 3 x 1 cells and another from x 6 to 9, joined by a link from
// (2.5, 0, 0.5) to (6.5, 0, 0.5).
class NavLinks : public NavLevel {
 protected:
  NavBuildDescription Description() const override {
    NavBuildDescription d = FloorDescription(3, 1);
    NavBuildCellRect far;
    far.minX = 6.0f;
    far.columns = 3;
    far.rows = 1;
    d.tiles[0].cellRects.push_back(far);
    NavBuildOffMeshLink link;
    link.start = {2.5f, 0.0f, 0.5f};
    link.end = {6.5f, 0.0f, 0.5f};
    link.radius = 0.4f;
    link.area = 2;
    link.flags = 4;
    d.tiles[0].offMeshLinks.push_back(link);
    return d;
  }
  void TearDown() override {
    for (size_t i = links_.size(); i-- > 0;) DestroyObjectAndFree(links_[i]);
    NavLevel::TearDown();
  }
  nav::NavigationMesh* Mesh() const { return asset_->GetNavigationMesh(); }
  nav::NavPolyRef LinkRef() const {
    const nav::NavMeshTile* tile = Mesh()->GetTile(0);
    return Mesh()->GetPolyRefBase(tile) | static_cast<uint32_t>(tile->header->firstOffMeshPolygon);
  }
  uint16_t State() const {
    uint16_t bits = 0;
    EXPECT_EQ(Mesh()->GetOffMeshLinkState(LinkRef(), &bits), nav::Success);
    return bits;
  }
  // A link component as a load would leave it: fields set, then woken.
  NavLinkComponent* Link(nav::NavPolyRef ref, bool activated, float cost, bool wake = true) {
    auto* link = ProduceObjectOfClass<NavLinkComponent>();
    link->SetLinkPolygon(ref);
    if (!activated) link->SetActivated(false);
    if (cost != NavLinkComponent::kNoCostOverride) link->SetCostOverride(cost);
    links_.push_back(link);
    if (wake) link->AfterLoad(2);
    return link;
  }
  std::vector<NavLinkComponent*> links_;
};

TEST_F(NavLinks, ItsLoadMarksTheLinkAsItsOwnAndAppliesItsSettings) {
  ASSERT_EQ(State(), nav::kLinkStateActivated);
  NavLinkComponent* link = Link(LinkRef(), false, 5.0f);
  const uint16_t bits = State();
  EXPECT_NE(bits & nav::kLinkStateUserValueSet, 0);
  EXPECT_EQ(bits & nav::kLinkStateActivated, 0);
  EXPECT_EQ(bits & nav::kLinkStateOccupied, 0);
  EXPECT_NE(bits & nav::kLinkStateCostOverride, 0);
  uint32_t user = 0;
  ASSERT_EQ(Mesh()->GetOffMeshLinkUserValue(LinkRef(), &user), nav::Success);
  EXPECT_EQ(static_cast<InstanceId>(user), link->GetInstanceId());
  EXPECT_EQ(NavLinkComponent::FromInstanceId(link->GetInstanceId()), link);
}

TEST_F(NavLinks, AComponentOfPolygonZeroChangesNothing) {
  const uint32_t counter = Mesh()->GetChangeCounter();
  Link(0, false, 5.0f);
  EXPECT_EQ(State(), nav::kLinkStateActivated);
  EXPECT_EQ(Mesh()->GetChangeCounter(), counter);
}

TEST_F(NavLinks, ALinkPolygonThatNamesNoLinkChangesNothingAndReportsNothing) {
  const uint32_t counter = Mesh()->GetChangeCounter();
  ReportCapture reports;
  NavLinkComponent* link = Link(LinkRef() + 7u, false, 5.0f);
  link->SetActivated(true);
  EXPECT_EQ(State(), nav::kLinkStateActivated);
  EXPECT_EQ(Mesh()->GetChangeCounter(), counter);
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(NavLinks, SwitchingToTheCurrentValueLeavesTheChangeCounterAlone) {
  NavLinkComponent* link = Link(LinkRef(), true, NavLinkComponent::kNoCostOverride);
  const uint32_t counter = Mesh()->GetChangeCounter();
  link->SetActivated(true);
  EXPECT_EQ(Mesh()->GetChangeCounter(), counter);
  link->SetActivated(false);
  EXPECT_NE(Mesh()->GetChangeCounter(), counter);
  EXPECT_FALSE(link->GetActivated());
  EXPECT_EQ(State() & nav::kLinkStateActivated, 0);
  link->SetActivated(true);
  EXPECT_NE(State() & nav::kLinkStateActivated, 0);
}

TEST_F(NavLinks, ACostOverrideOfMinusOneRemovesTheMeshsOverride) {
  NavLinkComponent* link = Link(LinkRef(), true, 3.0f);
  EXPECT_NE(State() & nav::kLinkStateCostOverride, 0);
  link->SetCostOverride(-1.0f);
  EXPECT_EQ(link->GetCostOverride(), -1.0f);
  EXPECT_EQ(State() & nav::kLinkStateCostOverride, 0);
  // A cost that is not finite is refused.
  link->SetCostOverride(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(link->GetCostOverride(), -1.0f);
}

TEST_F(NavLinks, ItIsOccupiedWhileAnAgentHoldsItAndNotWithoutAMesh) {
  NavLinkComponent* link = Link(LinkRef(), true, NavLinkComponent::kNoCostOverride);
  NavAgentComponent* agent = Agent(Vector3(0.5f, 0.0f, 0.5f));
  agent->SetAutoTraverseLinks(false);
  ASSERT_TRUE(agent->SetDestination(Vector3(8.5f, 0.0f, 0.5f)));
  EXPECT_FALSE(link->IsOccupied());
  for (int frame = 0; frame < 200 && !agent->IsOnOffMeshLink(); ++frame) Run(1);
  ASSERT_TRUE(agent->IsOnOffMeshLink());
  EXPECT_TRUE(link->IsOccupied());
  // The agent's link data name the component as the owner.
  OffMeshLinkData data;
  ASSERT_TRUE(agent->GetCurrentOffMeshLinkData(data));
  EXPECT_EQ(data.ownerId, link->GetInstanceId());
  // Switching the current link goes through the component.
  agent->ActivateCurrentOffMeshLink(false);
  EXPECT_FALSE(link->GetActivated());
  EXPECT_EQ(State() & nav::kLinkStateActivated, 0);
  agent->ActivateCurrentOffMeshLink(true);
  EXPECT_TRUE(link->GetActivated());
  manager_->AttachNavMesh(nullptr, nullptr);
  EXPECT_FALSE(link->IsOccupied());
}

// With the link switched off the far strip is out of reach: the walker's
// path is partial and it waits at the end of its strip. Switching the link
// on through its component changes the mesh, the partial path is stale and
// the walker plans again, across the link.
TEST_F(NavLinks, SwitchingTheLinkOnLetsAWalkerWithAPartialPathReplanAcrossIt) {
  NavLinkComponent* link = Link(LinkRef(), false, NavLinkComponent::kNoCostOverride);
  NavAgentComponent* agent = Agent(Vector3(0.5f, 0.0f, 0.5f));
  ASSERT_TRUE(agent->SetDestination(Vector3(8.5f, 0.0f, 0.5f)));
  Run(150);
  EXPECT_EQ(agent->GetPathStatus(), 1);
  EXPECT_LE(agent->FeetPoint().x, 3.0f + 1e-3f) << "it waits at the end of its strip";
  link->SetActivated(true);
  Run(300);
  EXPECT_NEAR(agent->FeetPoint().x, 8.5f, 0.3f);
  EXPECT_EQ(agent->GetPathStatus(), 0);
}

TEST_F(NavLinks, FromInstanceIdGivesOnlyLinkComponents) {
  NavLinkComponent* link = Link(LinkRef(), true, NavLinkComponent::kNoCostOverride);
  NavAgentComponent* agent = Agent(Vector3(0.5f, 0.0f, 0.5f));
  EXPECT_EQ(NavLinkComponent::FromInstanceId(link->GetInstanceId()), link);
  EXPECT_EQ(NavLinkComponent::FromInstanceId(agent->GetInstanceId()), nullptr);
  EXPECT_EQ(NavLinkComponent::FromInstanceId(0), nullptr);
}

// The manager's attach resets every link; each keeps its component's state
// whichever finished loading first, and after a later attach.
struct OrderCase {
  const char* name;
  bool componentsFirst;
};

class NavLinkLoadOrder : public NavLinks, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(NavLinkLoadOrder, EachLinkCarriesItsComponentsStoredState) {
  if (GetParam().componentsFirst) manager_->AttachNavMesh(nullptr, nullptr);
  NavLinkComponent* link = Link(LinkRef(), false, 4.0f);
  if (GetParam().componentsFirst) settings_->AfterLoad(2);
  auto check = [&](const char* when) {
    const uint16_t bits = State();
    EXPECT_EQ(bits & nav::kLinkStateActivated, 0) << when;
    EXPECT_NE(bits & nav::kLinkStateUserValueSet, 0) << when;
    EXPECT_NE(bits & nav::kLinkStateCostOverride, 0) << when;
    uint32_t user = 0;
    EXPECT_EQ(Mesh()->GetOffMeshLinkUserValue(LinkRef(), &user), nav::Success);
    EXPECT_EQ(static_cast<InstanceId>(user), link->GetInstanceId()) << when;
  };
  check("after the load");
  settings_->AfterLoad(2);
  check("after a later attach");
  // A component that is gone is not applied again.
  DestroyObjectAndFree(link);
  links_.clear();
  settings_->AfterLoad(2);
  EXPECT_EQ(State(), nav::kLinkStateActivated);
}

INSTANTIATE_TEST_SUITE_P(Orders, NavLinkLoadOrder,
                         ::testing::Values(OrderCase{"SettingsFirst", false}, OrderCase{"ComponentsFirst", true}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// --- Stored form ---

const char* kLinkDescription = R"({"objects": [
  {"localId": 1, "class": "EntityObject", "fields": {"name": "Ends", "activeSelf": 1,
   "components": [{"classId": 4, "component": {"localId": 2}}, {"classId": 191, "component": {"localId": 3}}]}},
  {"localId": 2, "class": "TransformComponent", "fields": {"owner": {"localId": 1}}},
  {"localId": 3, "class": "NavLinkComponent", "fields": {"owner": {"localId": 1}, "areaValue": 2,
   "startPoint": {"localId": 2}, "endPoint": {"localId": 2}, "linkPolygon": 1234567, "costOverride": 2.5,
   "flag": 0, "activated": 0}},
  {"localId": 4, "class": "NavLinkComponent"}]})";

struct ByteOrderCase {
  const char* name;
  int bigEndian;
};

class NavLinkContentTool : public ::testing::TestWithParam<ByteOrderCase> {};

TEST_P(NavLinkContentTool, BuildsDumpsAndBuildsTheSameBytesAgain) {
  EnsureNavObjectModel();
  ContentBuildOverrides overrides;
  overrides.bigEndian = GetParam().bigEndian;
  std::vector<uint8_t> first;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(kLinkDescription, overrides, first, error)) << error.CStr();
  std::string dump;
  ASSERT_TRUE(DumpObjectStoreBytes(first.data(), first.size(), "links", dump, error)) << error.CStr();
  for (const char* field : {"\"areaValue\": 2", "\"linkPolygon\": 1234567", "\"costOverride\": 2.5", "\"flag\": 0",
                            "\"activated\": 0", "\"costOverride\": -1.0", "\"activated\": 1"})
    EXPECT_NE(dump.find(field), std::string::npos) << field << "\n" << dump;
  std::vector<uint8_t> second;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(dump, ContentBuildOverrides{}, second, error)) << error.CStr();
  EXPECT_EQ(first, second);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, NavLinkContentTool,
                         ::testing::Values(ByteOrderCase{"Little", 0}, ByteOrderCase{"Big", 1}),
                         [](const ::testing::TestParamInfo<ByteOrderCase>& info) { return std::string(info.param.name); });

TEST(NavLinkStored, ACostThatIsNotANumberBecomesNoOverrideWithOneReport) {
  EnsureNavObjectModel();
  auto* link = ProduceObjectOfClass<NavLinkComponent>();
  link->SetCostOverride(2.0f);
  std::vector<uint8_t> bytes = archive_test::WriteRecord(*link);
  // The cost is the last 4-byte field before the two bytes and their
  // alignment: find it by its value.
  const float two = 2.0f;
  auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(&two),
                        reinterpret_cast<const uint8_t*>(&two) + 4);
  ASSERT_NE(at, bytes.end());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(&*at, &nan, 4);
  auto* read = ProduceObjectOfClass<NavLinkComponent>();
  ReportCapture reports;
  archive_test::ReadRecord<BinaryObjectReader>(bytes, *read);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(read->GetCostOverride(), NavLinkComponent::kNoCostOverride);
  DestroyObjectAndFree(read);
  DestroyObjectAndFree(link);
}

class RecordingRemap final : public ReferenceRemapFunctor {
 public:
  InstanceId Remap(InstanceId id, uint32_t) override {
    seen.push_back(id);
    return id + 2;
  }
  std::vector<InstanceId> seen;
};

TEST(NavLinkStored, TheRemapperVisitsBothEndPoints) {
  EnsureNavObjectModel();
  auto* link = ProduceObjectOfClass<NavLinkComponent>();
  link->SetEndPoints(1234, 5678);
  RecordingRemap remap;
  ReferenceRemapper remapper(0, true);
  remapper.SetFunctor(&remap);
  link->Transfer(remapper);
  EXPECT_NE(std::find(remap.seen.begin(), remap.seen.end(), 1234), remap.seen.end());
  EXPECT_NE(std::find(remap.seen.begin(), remap.seen.end(), 5678), remap.seen.end());
  EXPECT_EQ(link->GetStartPointId(), 1236);
  EXPECT_EQ(link->GetEndPointId(), 5680);
  DestroyObjectAndFree(link);
}

// An end point naming an entity (not a transform) counts as missing: one
// report naming the field; the other end point stays.
TEST(NavLinkStored, AnEndPointOfAnotherClassCountsAsMissing) {
  EnsureNavObjectModel();
  SetFileReferenceHooks(&physics_test::ResolveForTest, nullptr);
  physics_test::LevelDescription level;
  const int32_t t = level.Entity("ends", Vector3(0.0f, 0.0f, 0.0f));
  const int32_t entity = t - 1;
  const int32_t link = level.Component(t, NavLinkComponent::kClassId, "NavLinkComponent",
                                       {{"startPoint", physics_test::Ref(entity)}, {"endPoint", physics_test::Ref(t)}});
  std::vector<uint8_t> bytes;
  std::vector<ObjectBase*> objects;
  std::vector<InstanceId> ids;
  ReportCapture reports;
  physics_test::LoadLevelObjects(level, false, bytes, objects, &ids);
  auto* component = ObjectCast<NavLinkComponent>(FindLoadedObject(physics_test::IdOf(link)));
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->GetStartPointId(), 0);
  EXPECT_EQ(component->GetEndPointId(), physics_test::IdOf(t));
  size_t named = 0;
  for (const auto& report : reports.Reports()) named += report.text.find(kNavLinkStartField) != std::string::npos ? 1 : 0;
  EXPECT_EQ(named, 1u);
  for (size_t i = objects.size(); i-- > 0;)
    if (objects[i] != nullptr && FindLoadedObject(ids[i]) == objects[i]) DestroyObjectNow(objects[i], true);
  SetFileReferenceHooks(nullptr, nullptr);
}

}  // namespace
}  // namespace orrery::nav_link_component_tests
