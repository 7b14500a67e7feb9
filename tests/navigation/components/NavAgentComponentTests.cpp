// The agent component: its stored record in both byte orders, its defaults,
// limits and repairs, the parameter record the crowd gets, joining and
// leaving the crowd, the property setters, the per-frame step (braking,
// replanning, moving and turning the transform, transform changes), and
// the commands and queries with and without a crowd agent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../NavObjectTestSupport.h"
#include "content/StoredValueCodec.h"
#include "core/archive/ArchiveTestSupport.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ReportCapture.h"
#include "physics/ColliderBase.h"

namespace orrery::nav_agent_component_tests {
namespace {

using namespace nav_test;
using archive_test::Put;
using archive_test::ReadRecord;
using archive_test::WriteRecord;
using orrery::testing::ReportCapture;

// Infinity is also what the component itself uses: for a destination not yet set, for the
// remaining distance outside the crowd, and for a facing that has to be taken afresh.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// --- Without a crowd ---

class NavAgentAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The object model has to be in place before an object of one of its classes can be produced.
    EnsureNavObjectModel();
    agent_ = ProduceObjectOfClass<NavAgentComponent>();
  }
  void TearDown() override { DestroyObjectAndFree(agent_); }
  // Owned by the fixture and attached to no entity, so it stays outside the crowd. An object a
  // test produces for itself has to be freed by that test.
  NavAgentComponent* agent_ = nullptr;
};

// The record hand-written: enabled byte and its padding, the owner
// reference, then the fields in their stored order and widths.
std::vector<uint8_t> HandWrittenAgent(bool swapped) {
  // The offsets follow from the widths: 8 bytes of owner and 4 of switch with padding put radius
  // at 12, speed at 16, the two flags at 36 and 37, height at 40 and avoidance at 52. The agent's
  // own fields are the last 44 of 56 bytes. The repair test below writes to these offsets, so a
  // change of order here has to be followed there.
  std::vector<uint8_t> out;
  Put(out, int32_t{0}, swapped);  // owner (none)
  Put(out, int32_t{0}, swapped);
  out.push_back(1);  // enabled
  out.insert(out.end(), 3, 0);
  Put(out, 0.75f, swapped);    // radius
  Put(out, 6.0f, swapped);     // speed
  Put(out, 9.0f, swapped);     // acceleration
  Put(out, int32_t{30}, swapped);  // priority
  Put(out, 200.0f, swapped);   // turn speed
  Put(out, 1.5f, swapped);     // stopping distance
  out.push_back(0);            // crossLinks
  out.push_back(1);            // replan
  // Two bytes after the two flags bring the height back to a multiple of four, offset 40.
  out.insert(out.end(), 2, 0);
  Put(out, 1.8f, swapped);     // height
  Put(out, 0.9f, swapped);     // foot offset
  Put(out, uint32_t{0x13}, swapped);  // area mask
  Put(out, int32_t{2}, swapped);      // avoidance
  return out;
}

// The same values as in HandWrittenAgent, and the two have to be changed together. The
// neighbouring flags get different values, so a record that stored them in the wrong order would
// not match.
void SetStoredValues(NavAgentComponent& agent) {
  agent.SetRadius(0.75f);
  agent.SetSpeed(6.0f);
  agent.SetAcceleration(9.0f);
  agent.SetAvoidancePriority(30);
  agent.SetAngularSpeed(200.0f);
  agent.SetStoppingDistance(1.5f);
  agent.SetAutoTraverseLinks(false);
  agent.SetAutoRepath(true);
  agent.SetHeight(1.8f);
  agent.SetBaseOffset(0.9f);
  agent.SetWalkableAreaMask(0x13);
  agent.SetAvoidanceQuality(2);
}

TEST_F(NavAgentAlone, TheStoredRecordHasItsFieldsInOrderAndWidthInBothByteOrders) {
  SetStoredValues(*agent_);
  const std::vector<uint8_t> native = WriteRecord(*agent_);
  // The behaviour base stores its owner first, then the switch.
  std::vector<uint8_t> expected = HandWrittenAgent(false);
  // Both comparisons below count back from the end, which lines up the same fields only if the
  // records are equally long.
  ASSERT_EQ(native.size(), expected.size());
  // Owner then enabled, or enabled then owner: find which the base writes.
  EXPECT_TRUE(std::equal(native.end() - 44, native.end(), expected.end() - 44));
  // The layout taken from the object tells the swap how wide the fields are: four-byte values are
  // reversed, while the flags and their padding stay where they are. A field described with the
  // wrong width would show up against the hand-written record.
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*agent_, layout, 0);
  std::vector<uint8_t> big = native;
  LabeledString error;
  ASSERT_TRUE(SwapStoredBytes(layout, big.data(), big.size(), 0, true, error)) << error.CStr();
  const std::vector<uint8_t> expectedBig = HandWrittenAgent(true);
  EXPECT_TRUE(std::equal(big.end() - 44, big.end(), expectedBig.end() - 44));
  // Read back through the swapped reader.
  NavAgentComponent* read = ProduceObjectOfClass<NavAgentComponent>();
  // The target is freshly made and still has its defaults, such as priority 50 and avoidance 4, so
  // the 30 and 2 found afterwards can only come from the record.
  ReadRecord<SwappedBinaryObjectReader>(big, *read, kArchiveSwapped);
  EXPECT_EQ(read->GetRadius(), 0.75f);
  EXPECT_EQ(read->GetAvoidancePriority(), 30);
  EXPECT_EQ(read->GetWalkableAreaMask(), 0x13u);
  EXPECT_EQ(read->GetAvoidanceQuality(), 2);
  EXPECT_FALSE(read->GetAutoTraverseLinks());
  EXPECT_EQ(read->GetBaseOffset(), 0.9f);
  DestroyObjectAndFree(read);
}

// A new agent has no crowd index, no target polygon and an infinite destination, with both update
// bits set. The second half changes the twelve stored fields and expects Reset to bring them all
// back.
TEST_F(NavAgentAlone, ConstructionAndResetGiveTheDefaultsAndResetKeepsTheStopBits) {
  EXPECT_EQ(agent_->GetCrowdAgentIndex(), -1);
  EXPECT_EQ(agent_->GetTargetPolygon(), NavAgentComponent::kNoPolygon);
  EXPECT_EQ(agent_->GetDestination(), Vector3(kInf, kInf, kInf));
  EXPECT_EQ(agent_->GetStateFlags(), NavAgentComponent::kUpdatePosition | NavAgentComponent::kUpdateRotation);
  SetStoredValues(*agent_);
  // Clears one of the two update bits, so that Reset has something to restore there as well.
  agent_->SetUpdatePosition(false);
  agent_->Reset();
  EXPECT_EQ(agent_->GetRadius(), nav::kAgentDefaultRadius);
  EXPECT_EQ(agent_->GetHeight(), nav::kAgentDefaultHeight);
  EXPECT_EQ(agent_->GetSpeed(), nav::kAgentDefaultSpeed);
  EXPECT_EQ(agent_->GetAngularSpeed(), nav::kAgentDefaultAngularSpeed);
  EXPECT_EQ(agent_->GetAcceleration(), nav::kAgentDefaultAcceleration);
  EXPECT_EQ(agent_->GetBaseOffset(), 0.0f);
  EXPECT_EQ(agent_->GetStoppingDistance(), 0.0f);
  EXPECT_EQ(agent_->GetAvoidanceQuality(), 4);
  EXPECT_EQ(agent_->GetWalkableAreaMask(), 0xFFFFFFFFu);
  EXPECT_EQ(agent_->GetAvoidancePriority(), 50);
  EXPECT_TRUE(agent_->GetAutoTraverseLinks());
  EXPECT_TRUE(agent_->GetAutoRepath());
  EXPECT_TRUE(agent_->GetUpdatePosition());
  EXPECT_TRUE(agent_->GetUpdateRotation());
}

struct LimitCase {
  const char* name;
  void (*set)(NavAgentComponent&);
  // Integer fields are read as float too, so one table serves both kinds. The small whole numbers
  // used here are exact in a float.
  float (*get)(const NavAgentComponent&);
  float expected;
};

class NavAgentLimits : public NavAgentAlone, public ::testing::WithParamInterface<LimitCase> {};

// Whatever the setter itself lets through, ApplyLimits has to leave the field in range, and a
// consistency check straight afterwards has to pass.
TEST_P(NavAgentLimits, TheConsistencyCheckClamps) {
  const LimitCase& c = GetParam();
  c.set(*agent_);
  agent_->ApplyLimits();
  EXPECT_FLOAT_EQ(c.get(*agent_), c.expected);
  EXPECT_TRUE(agent_->CheckConsistency());
}

// Priority is held to 0 to 99, avoidance to at most 7 and speed to 0 up to its maximum. Radius and
// height are treated differently: a value too small, here 0 and -2, is replaced by the substitute
// size, because an agent without extent is no use to the crowd.
INSTANTIATE_TEST_SUITE_P(
    Fields, NavAgentLimits,
    ::testing::Values(
        LimitCase{"PriorityAbove", [](NavAgentComponent& a) { a.SetAvoidancePriority(150); },
                  [](const NavAgentComponent& a) { return float(a.GetAvoidancePriority()); }, 99.0f},
        LimitCase{"PriorityBelow", [](NavAgentComponent& a) { a.SetAvoidancePriority(-4); },
                  [](const NavAgentComponent& a) { return float(a.GetAvoidancePriority()); }, 0.0f},
        LimitCase{"NegativeBrake", [](NavAgentComponent& a) { a.SetStoppingDistance(-1.0f); },
                  [](const NavAgentComponent& a) { return a.GetStoppingDistance(); }, 0.0f},
        LimitCase{"NegativeAcceleration", [](NavAgentComponent& a) { a.SetAcceleration(-1.0f); },
                  [](const NavAgentComponent& a) { return a.GetAcceleration(); }, 0.0f},
        LimitCase{"NegativeTurnSpeed", [](NavAgentComponent& a) { a.SetAngularSpeed(-30.0f); },
                  [](const NavAgentComponent& a) { return a.GetAngularSpeed(); }, 0.0f},
        LimitCase{"TinyRadius", [](NavAgentComponent& a) { a.SetRadius(0.0f); },
                  [](const NavAgentComponent& a) { return a.GetRadius(); }, nav::kAgentSubstituteSize},
        LimitCase{"TinyHeight", [](NavAgentComponent& a) { a.SetHeight(-2.0f); },
                  [](const NavAgentComponent& a) { return a.GetHeight(); }, nav::kAgentSubstituteSize},
        LimitCase{"FastSpeed", [](NavAgentComponent& a) { a.SetSpeed(1e9f); },
                  [](const NavAgentComponent& a) { return a.GetSpeed(); }, nav::kAgentMaxSpeed},
        LimitCase{"NegativeSpeed", [](NavAgentComponent& a) { a.SetSpeed(-3.0f); },
                  [](const NavAgentComponent& a) { return a.GetSpeed(); }, 0.0f},
        LimitCase{"AvoidanceAbove", [](NavAgentComponent& a) { a.SetAvoidanceQuality(300); },
                  [](const NavAgentComponent& a) { return float(a.GetAvoidanceQuality()); }, 7.0f}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// A value that is not finite goes back to the field's default and not to its nearest limit: the
// infinite speed becomes the default speed, not the maximum.
TEST_F(NavAgentAlone, StoredNonFiniteValuesAreRepairedWithOneReportEach) {
  std::vector<uint8_t> bytes = HandWrittenAgent(false);
  // Overwrites four bytes in native order, which is why the record is made unswapped. The offsets
  // are those of HandWrittenAgent.
  auto poke = [&](size_t at, float v) { std::memcpy(bytes.data() + at, &v, 4); };
  poke(12, kNaN);   // radius
  poke(16, kInf);   // speed
  poke(40, kNaN);   // height
  bytes[60 - 4 + 0] = 0;  // avoidance 2 stays
  // 12 is a proper number but above the limit of 7, so it is clamped instead of defaulted. That
  // still earns a report, the fourth after radius, speed and height.
  int32_t avoidance = 12;
  std::memcpy(bytes.data() + 52, &avoidance, 4);
  ReportCapture reports;
  ReadRecord<BinaryObjectReader>(bytes, *agent_);
  EXPECT_EQ(agent_->GetRadius(), nav::kAgentDefaultRadius);
  EXPECT_EQ(agent_->GetSpeed(), nav::kAgentDefaultSpeed);
  EXPECT_EQ(agent_->GetHeight(), nav::kAgentDefaultHeight);
  EXPECT_EQ(agent_->GetAvoidanceQuality(), 7);
  ASSERT_EQ(reports.Count(), 4u);
  EXPECT_NE(reports.Reports()[0].text.find(kNavAgentRadiusField), std::string::npos);
  EXPECT_EQ(reports.Reports()[0].instanceId, agent_->GetInstanceId());
}

// Fourteen calls need a crowd agent and make one report apiece, from SetDestination to
// GetAreaCost. Their results are the fallbacks a caller has to expect: false, 0, or infinity for
// the remaining distance.
TEST_F(NavAgentAlone, OutsideTheCrowdCommandsReportAndGiveTheirFallbacks) {
  ReportCapture reports;
  EXPECT_FALSE(agent_->SetDestination(Vector3(1, 0, 1)));
  agent_->ResetPath();
  agent_->Stop(true);
  agent_->Resume();
  agent_->Move(Vector3(1, 0, 0));
  agent_->CompleteOffMeshLink();
  EXPECT_EQ(agent_->GetRemainingDistance(), kInf);
  NavPath path;
  EXPECT_FALSE(agent_->SetPath(path));
  NavHit hit;
  EXPECT_EQ(agent_->CalculatePath(Vector3(1, 0, 1), path), 0);
  EXPECT_FALSE(agent_->FindClosestEdge(hit));
  EXPECT_FALSE(agent_->Raycast(Vector3(1, 0, 1), hit));
  EXPECT_FALSE(agent_->SamplePathPosition(0xFFFFFFFFu, 3.0f, hit));
  agent_->SetAreaCost(2, 3.0f);
  EXPECT_EQ(agent_->GetAreaCost(2), 0.0f);
  EXPECT_EQ(reports.Count(), 14u);
  // These answer quietly.
  EXPECT_EQ(agent_->GetPathEndPosition(), Vector3::Zero());
  EXPECT_EQ(agent_->GetVelocity(), Vector3::Zero());
  EXPECT_EQ(agent_->GetDesiredVelocity(), Vector3::Zero());
  EXPECT_FALSE(agent_->HasPath());
  EXPECT_FALSE(agent_->IsPathPending());
  EXPECT_FALSE(agent_->IsPathStale());
  // Path status 2 stands for no valid path; later tests show 0 for a complete path and 1 for a
  // partial one.
  EXPECT_EQ(agent_->GetPathStatus(), 2);
  // Filled with other values first, so the check proves that CopyPathTo overwrites the path and
  // does not just leave it alone.
  path.count = 5;
  path.status = 0;
  agent_->CopyPathTo(path);
  EXPECT_EQ(path.count, 0);
  EXPECT_EQ(path.status, 2);
  OffMeshLinkData link;
  // The same idea for the link data: even when the answer is false the record has to come back
  // zeroed. The byte comparison covers its whole size.
  link.valid = 7;
  EXPECT_FALSE(agent_->GetCurrentOffMeshLinkData(link));
  const OffMeshLinkData zero;
  EXPECT_EQ(std::memcmp(&link, &zero, sizeof(zero)), 0);
  EXPECT_FALSE(agent_->GetNextOffMeshLinkData(link));
  EXPECT_FALSE(agent_->IsOnOffMeshLink());
  // The update switch belongs to the component and not to the crowd, so it works here and adds
  // nothing to the fourteen reports.
  agent_->SetUpdatePosition(false);
  EXPECT_FALSE(agent_->GetUpdatePosition());
  EXPECT_EQ(reports.Count(), 14u);
}

// --- The parameter record ---

struct ParamCase {
  const char* name;
  // The radius grows with the larger of the x and z scales and the height with y, signs dropped.
  // For (2, 3, -4) that gives 0.5 x 4 = 2 and 2 x 3 = 6.
  Vector3 scale;
  int32_t quality;
  bool crossLinks;
  float radius;
  float height;
  float expectedRadius;
  float expectedHeight;
  // 0x02 is present while the avoidance quality is above 0 and 0x20 while links are crossed
  // automatically; 0x1C is in every case. With both that makes 0x3E, without avoidance 0x3C,
  // without links 0x1E.
  uint8_t expectedFlags;
};

class NavAgentParams : public NavLevel, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(NavAgentParams, TheRecordFollowsScaleQualityAndFlags) {
  const ParamCase& c = GetParam();
  EntityObject* entity = Entity("scaled", Vector3(2.5f, 0.0f, 2.5f));
  // The scale is set before the agent is added, so it already counts when the agent joins.
  TransformOf(static_cast<ComponentBase*>(entity->FindComponentExactClass(kTransformClassId)))->SetLocalScale(c.scale);
  NavAgentComponent* agent = Agent(Vector3(), entity);
  agent->SetRadius(c.radius);
  agent->SetHeight(c.height);
  agent->SetAvoidanceQuality(c.quality);
  agent->SetAutoTraverseLinks(c.crossLinks);
  agent->SetAvoidancePriority(20);
  agent->SetWalkableAreaMask(0x29);
  const nav::CrowdAgentParams p = agent->BuildParams();
  EXPECT_FLOAT_EQ(p.radius, c.expectedRadius);
  EXPECT_FLOAT_EQ(p.height, c.expectedHeight);
  EXPECT_EQ(p.updateFlags, c.expectedFlags);
  EXPECT_EQ(p.obstacleAvoidanceType, c.quality & 0xFF);
  // The crowd's priority runs the other way from the component's: 99 - 20 = 79.
  EXPECT_EQ(p.avoidancePriority, 79);
  EXPECT_EQ(p.walkableMask, 0x29u);
  // The crowd agent carries the component's address as a number, a way back from the agent to its
  // component.
  EXPECT_EQ(p.owner, reinterpret_cast<uintptr_t>(agent));
  EXPECT_EQ(p.maxSpeed, agent->GetSpeed());
  EXPECT_EQ(p.maxAcceleration, agent->GetAcceleration());
  // And the crowd holds it.
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  // No call here hands the record over: the setters did it themselves, after the agent had joined
  // with its first values.
  EXPECT_FLOAT_EQ(CrowdAgentOf(agent)->params.radius, c.expectedRadius);
  EXPECT_EQ(CrowdAgentOf(agent)->params.updateFlags, c.expectedFlags);
}

// The last case scales 0.5 and 2 down to almost nothing, which shows that the substitute size is
// applied after the scale and not just to the stored fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, NavAgentParams,
    ::testing::Values(ParamCase{"Unscaled", {1, 1, 1}, 4, true, 0.5f, 2.0f, 0.5f, 2.0f, 0x1C | 0x02 | 0x20},
                      ParamCase{"ScaledTwoThreeMinusFour", {2, 3, -4}, 4, true, 0.5f, 2.0f, 2.0f, 6.0f, 0x3E},
                      ParamCase{"NoAvoidance", {1, 1, 1}, 0, true, 0.5f, 2.0f, 0.5f, 2.0f, 0x3C},
                      ParamCase{"NoLinks", {1, 1, 1}, 3, false, 0.5f, 2.0f, 0.5f, 2.0f, 0x1E},
                      ParamCase{"TinyAfterScale", {1e-7f, 1e-7f, 1e-7f}, 1, false, 0.5f, 2.0f, nav::kAgentSubstituteSize,
                                nav::kAgentSubstituteSize, 0x1E}),
    [](const ::testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.name); });

// --- Joining ---

class NavAgents : public NavLevel {};

TEST_F(NavAgents, JoiningGivesTheTargetPolygonDestinationCostsAndFreshFacing) {
  // Has to come before the agent is added, because joining copies the shared table's costs into
  // the agent's own filter.
  table_->SetAreaCost(6, 7.0f);
  NavAgentComponent* agent = Agent(Vector3(2.3f, 0.0f, 3.6f));
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  const nav::CrowdAgent* crowdAgent = CrowdAgentOf(agent);
  EXPECT_EQ(agent->GetTargetPolygon(), crowdAgent->corridor.GetFirstPoly());
  // Until it is sent somewhere the agent's destination is the place where it joined, and its
  // target the first polygon of its corridor.
  EXPECT_EQ(agent->GetDestination(), Vector3(2.3f, 0.0f, 3.6f));
  EXPECT_EQ(manager_->GetCrowd()->GetAgentFilter(crowdAgent)->areaCost[6], 7.0f);
  EXPECT_EQ(manager_->GetCrowd()->GetAgentFilter(crowdAgent)->areaCost[2], nav::kAgentDefaultHeight);
  EXPECT_TRUE(std::isinf(agent->GetFacingYaw()));
}

TEST_F(NavAgents, NothingJoinsWhileNotPlaying) {
  SetRuntimePlaying(false);
  ReportCapture reports;
  NavAgentComponent* agent = Agent(Vector3(2.5f, 0.0f, 2.5f));
  EXPECT_EQ(agent->GetCrowdAgentIndex(), -1);
  EXPECT_EQ(reports.Count(), 0u);
  // Back to playing, the state in which agents of this fixture can join.
  SetRuntimePlaying(true);
}

TEST_F(NavAgents, WithoutAMeshOneWarningAndNoAgent) {
  // Detaching the mesh is what makes joining fail here; the position itself would be fine.
  manager_->AttachNavMesh(nullptr, nullptr);
  ReportCapture reports;
  NavAgentComponent* agent = Agent(Vector3(2.5f, 0.0f, 2.5f));
  EXPECT_EQ(agent->GetCrowdAgentIndex(), -1);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.Reports()[0].flags, kReportWarning);
}

TEST_F(NavAgents, AnAgentFarFromTheMeshIsRefusedWithAWarningNamingItsInstance) {
  ReportCapture reports;
  NavAgentComponent* agent = Agent(Vector3(60.0f, 0.0f, 60.0f));
  EXPECT_EQ(agent->GetCrowdAgentIndex(), -1);
  ASSERT_EQ(reports.Count(), 1u);
  // The instance number in the text lets a reader of the log tell which of several agents was
  // refused.
  EXPECT_NE(reports.Reports()[0].text.find(std::to_string(agent->GetInstanceId())), std::string::npos);
}

TEST_F(NavAgents, LeavingTheCrowdClearsTheIndexAndTargetAndDisablingLeaves) {
  NavAgentComponent* agent = Agent(Vector3(2.5f, 0.0f, 2.5f));
  // Kept aside because the component forgets its index on leaving, while the slot in the crowd can
  // still be looked up and seen to be inactive.
  const int index = agent->GetCrowdAgentIndex();
  ASSERT_NE(index, -1);
  agent->SetEnabled(false);
  EXPECT_EQ(agent->GetCrowdAgentIndex(), -1);
  EXPECT_EQ(agent->GetTargetPolygon(), NavAgentComponent::kNoPolygon);
  EXPECT_EQ(manager_->GetCrowd()->GetAgent(index)->active, 0);
  agent->SetEnabled(true);
  // Enabling joins again from the start. Which slot the agent gets is left open, so the old index
  // must not be relied on.
  EXPECT_NE(agent->GetCrowdAgentIndex(), -1);
}

TEST_F(NavAgents, FittingUsesTheEntitysOwnBoxFarFromTheOrigin) {
  // The box is given around the entity's own origin. The size is taken when the component is
  // added, so the hook has to be installed before that.
  SetEntityBoundsHook([](EntityObject*, Vector3& center, Vector3& extents) {
    center = Vector3(0.0f, 0.9f, 0.0f);
    extents = Vector3(0.3f, 0.9f, 0.4f);
    return true;
  });
  EntityObject* entity = Entity("far", Vector3(100.0f, 0.0f, 2.5f));
  NavAgentComponent* agent = Agent(Vector3(), entity);
  // Removed before the second agent is made, which therefore has no box to fit and keeps the
  // default sizes. Left in place, the hook would go on answering for later entities.
  SetEntityBoundsHook(nullptr);
  // The larger of the two horizontal extents, 0.3 and 0.4. Were the box measured in the world, the
  // entity's x of 100 would have swamped it.
  EXPECT_FLOAT_EQ(agent->GetRadius(), 0.4f);
  EXPECT_FLOAT_EQ(agent->GetHeight(), 3.6f);
  EXPECT_FLOAT_EQ(agent->GetBaseOffset(), 1.8f);
  NavAgentComponent* bare = Agent(Vector3(2.5f, 0.0f, 2.5f));
  EXPECT_EQ(bare->GetRadius(), nav::kAgentDefaultRadius);
  EXPECT_EQ(bare->GetHeight(), nav::kAgentDefaultHeight);
  EXPECT_EQ(bare->GetBaseOffset(), 0.0f);
}

// --- Setters with a crowd agent ---

TEST_F(NavAgents, SettersPushTheParametersAndTheMaskAsksForANewPlan) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  agent->SetRadius(0.0f);
  EXPECT_EQ(CrowdAgentOf(agent)->params.radius, nav::kAgentSubstituteSize);
  agent->SetHeight(1.2f);
  EXPECT_EQ(CrowdAgentOf(agent)->params.height, 1.2f);
  agent->SetSpeed(1e8f);
  EXPECT_EQ(CrowdAgentOf(agent)->params.maxSpeed, nav::kAgentMaxSpeed);
  agent->SetSpeed(2.0f);
  // Unchanged mask: no plan asked for.
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 6.5f)));
  Run(3);
  ASSERT_TRUE(agent->HasPath());
  // A stamp of zero is how a new plan is asked for. It has to be non-zero first, or the checks
  // below would prove nothing.
  ASSERT_NE(CrowdAgentOf(agent)->corridor.GetMeshChangeStamp(), 0u);
  // The mask the agent already has by default, so nothing changes and the plan stands.
  agent->SetWalkableAreaMask(0xFFFFFFFFu);
  EXPECT_NE(CrowdAgentOf(agent)->corridor.GetMeshChangeStamp(), 0u);
  agent->SetWalkableAreaMask(0x7u);
  EXPECT_EQ(CrowdAgentOf(agent)->corridor.GetMeshChangeStamp(), 0u);
  EXPECT_EQ(CrowdAgentOf(agent)->params.walkableMask, 0x7u);
}

TEST_F(NavAgents, ANewFootOffsetPutsTheTransformOnTheAgentAgain) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  // The crowd agent stays on the floor and the transform is lifted by 0.75 above it, at once and
  // without a frame being run.
  agent->SetBaseOffset(0.75f);
  EXPECT_NEAR(TransformOf(agent)->GetWorldPosition().y, 0.75f, 1e-5f);
  EXPECT_NEAR(agent->FeetPoint().y, 0.0f, 1e-5f);
}

// --- Per frame ---

TEST_F(NavAgents, AgentsArriveAndTheirTransformsFollowTheFeetPoint) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  agent->SetBaseOffset(1.0f);
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 5.5f)));
  // The request is only queued at this point; the path is found during the frames that follow.
  EXPECT_TRUE(agent->IsPathPending());
  Run(200);
  const Vector3 at = TransformOf(agent)->GetWorldPosition();
  EXPECT_NEAR(at.x, 6.5f, 0.1f);
  EXPECT_NEAR(at.z, 5.5f, 0.1f);
  EXPECT_NEAR(at.y, 1.0f, 1e-4f);
  const nav::CrowdAgent* crowdAgent = CrowdAgentOf(agent);
  EXPECT_NEAR(crowdAgent->npos[0], at.x, 1e-4f);
  // At the end of the walk no corner is left between agent and goal, so the remaining distance is
  // the straight line on the ground.
  EXPECT_NEAR(agent->GetRemainingDistance(),
              std::hypot(crowdAgent->npos[0] - 6.5f, crowdAgent->npos[2] - 5.5f), 1e-3f);
}

TEST_F(NavAgents, UnderARotatedScaledParentTheFeetPointIsTheLocalPointBelowTheOrigin) {
  EntityObject* parent = Entity("parent", Vector3(0.5f, 0.0f, 0.5f));
  TransformComponent* parentTransform =
      static_cast<TransformComponent*>(parent->FindComponentExactClass(kTransformClassId));
  parentTransform->SetLocalRotation(AxisAngleToQuaternion(Vector3(0, 1, 0), 0.6f));
  parentTransform->SetLocalScale(Vector3(2.0f, 2.0f, 2.0f));
  EntityObject* child = Entity("child", Vector3());
  TransformComponent* childTransform =
      static_cast<TransformComponent*>(child->FindComponentExactClass(kTransformClassId));
  childTransform->SetParent(parentTransform, 0);
  // The world position comes after the parent, because the parent's turn and scale decide which
  // local position it stands for.
  childTransform->SetWorldPosition(Vector3(2.5f, 1.0f, 2.5f));
  NavAgentComponent* agent = Agent(Vector3(), child);
  agent->SetBaseOffset(0.5f);  // local units: one world unit under the scale 2
  ASSERT_NE(agent->GetCrowdAgentIndex(), -1);
  ASSERT_TRUE(agent->SetDestination(Vector3(5.5f, 0.0f, 4.5f)));
  Run(150);
  const nav::CrowdAgent* crowdAgent = CrowdAgentOf(agent);
  // The foot offset lies along the entity's own y axis. Half a local unit is one world unit under
  // the scale, so an origin at y 1 has its feet on the floor at 0.
  const Vector3 feet = childTransform->TransformPoint(Vector3(0.0f, -0.5f, 0.0f));
  EXPECT_NEAR(feet.x, crowdAgent->npos[0], 1e-4f);
  EXPECT_NEAR(feet.y, crowdAgent->npos[1], 1e-4f);
  EXPECT_NEAR(feet.z, crowdAgent->npos[2], 1e-4f);
  EXPECT_NEAR(childTransform->GetWorldPosition().y, 1.0f, 1e-4f);
  EXPECT_NEAR(feet.x, 5.5f, 0.1f);
  // The scale of 2 doubles the radius the crowd uses.
  EXPECT_FLOAT_EQ(crowdAgent->params.radius, 2.0f * agent->GetRadius());
}

// The two are allowed to drift apart: after 40 frames the crowd agent is past x 3, while the
// transform has not changed at all.
TEST_F(NavAgents, WithoutPositionUpdatesTheAgentMovesAndTheTransformStays) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  agent->SetUpdatePosition(false);
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 1.5f)));
  Run(40);
  EXPECT_EQ(TransformOf(agent)->GetWorldPosition(), Vector3(1.5f, 0.0f, 1.5f));
  EXPECT_GT(CrowdAgentOf(agent)->npos[0], 3.0f);
}

TEST_F(NavAgents, TheEntityTurnsTowardsItsVelocityNoFasterThanItsTurnSpeed) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  agent->SetAngularSpeed(90.0f);
  agent->SetSpeed(1.0f);
  // Facing -z, walking +x: a quarter turn to make.
  TransformOf(agent)->SetWorldRotation(AxisAngleToQuaternion(Vector3(0, 1, 0), 3.14159265f));
  ASSERT_TRUE(agent->SetDestination(Vector3(7.5f, 0.0f, 1.5f)));
  // 90 degrees a second allow 1.571 x 0.05 = 0.0785 radians a frame. The 80 frames make 4 seconds,
  // plenty for the quarter turn of one second. At speed 1 the agent covers at most 4 of its 6
  // units, so it is still walking when its velocity is read.
  const float dt = 0.05f;
  float previous = QuaternionToEuler(TransformOf(agent)->GetWorldRotation()).y;
  for (int i = 0; i < 80; ++i) {
    Run(1, dt);
    const float yaw = QuaternionToEuler(TransformOf(agent)->GetWorldRotation()).y;
    // AngleDelta takes the short way round, so a yaw that wraps past half a turn does not count as
    // a huge step. The small allowance is for rounding.
    EXPECT_LE(std::fabs(AngleDelta(previous, yaw)), 90.0f / 360.0f * kTwoPi * dt + 1e-4f) << i;
    previous = yaw;
  }
  const nav::CrowdAgent* crowdAgent = CrowdAgentOf(agent);
  const float vx = crowdAgent->vel[0];
  const float vz = crowdAgent->vel[2];
  const float length = std::sqrt(vx * vx + vz * vz);
  // Makes sure there is a direction to compare with, and keeps the divisions below away from zero.
  ASSERT_GT(length, 0.5f);
  const Vector3 forward = RotateVectorByQuaternion(TransformOf(agent)->GetWorldRotation(), Vector3(0, 0, 1));
  EXPECT_NEAR(forward.x, vx / length, 1e-3f);
  EXPECT_NEAR(forward.z, vz / length, 1e-3f);
}

TEST_F(NavAgents, OwnMovesAreNotHeardWhileOtherMovesRotationsAndScalesAre) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 1.5f)));
  Run(20);
  // The facing starts out infinite and becomes finite once the frame step has turned the entity.
  EXPECT_FALSE(std::isinf(agent->GetFacingYaw()));
  // Another component moves the entity: the crowd agent follows.
  TransformOf(agent)->SetWorldPosition(Vector3(3.5f, 0.0f, 5.5f));
  // Checked without running a frame: the crowd agent is moved by the transform change itself.
  EXPECT_NEAR(CrowdAgentOf(agent)->npos[0], 3.5f, 1e-4f);
  EXPECT_NEAR(CrowdAgentOf(agent)->npos[2], 5.5f, 1e-4f);
  // A rotation by another resets the facing.
  TransformOf(agent)->SetWorldRotation(AxisAngleToQuaternion(Vector3(0, 1, 0), 1.0f));
  EXPECT_TRUE(std::isinf(agent->GetFacingYaw()));
  // A scale change pushes the parameters.
  TransformOf(agent)->SetLocalScale(Vector3(3.0f, 1.0f, 1.0f));
  EXPECT_FLOAT_EQ(CrowdAgentOf(agent)->params.radius, 3.0f * agent->GetRadius());
  // The component's own frame step is not heard back: the facing survives.
  Run(1);
  EXPECT_FALSE(std::isinf(agent->GetFacingYaw()));
}

// The stopping distance is compared with the way left on a path, so an agent that merely stands
// still must not count as having arrived. The second agent keeps the default distance of 0, which
// switches braking off.
TEST_F(NavAgents, StoppingDistanceBrakesOnlyWithAPathAndZeroNeverBrakes) {
  NavAgentComponent* braking = Agent(Vector3(1.5f, 0.0f, 1.5f));
  NavAgentComponent* never = Agent(Vector3(1.5f, 0.0f, 6.5f));
  braking->SetStoppingDistance(2.0f);
  Run(1);
  EXPECT_EQ(braking->GetStateFlags() & NavAgentComponent::kWithinStoppingDistance, 0);  // no path yet
  ASSERT_TRUE(braking->SetDestination(Vector3(6.5f, 0.0f, 1.5f)));
  ASSERT_TRUE(never->SetDestination(Vector3(6.5f, 0.0f, 6.5f)));
  Run(200);
  EXPECT_NE(braking->GetStateFlags() & NavAgentComponent::kWithinStoppingDistance, 0);
  // Braking starts 2 units short of the goal and stops short of it.
  EXPECT_GT(TransformOf(braking)->GetWorldPosition().x, 4.4f);
  EXPECT_LT(TransformOf(braking)->GetWorldPosition().x, 6.0f);
  EXPECT_EQ(never->GetStateFlags() & NavAgentComponent::kWithinStoppingDistance, 0);
  EXPECT_NEAR(TransformOf(never)->GetWorldPosition().x, 6.5f, 0.1f);
}

// --- Commands and queries ---

TEST_F(NavAgents, ADestinationFarFromTheMeshIsRefusedAndTheOldPathKept) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 6.5f)));
  Run(3);
  const nav::NavPolyRef target = agent->GetTargetPolygon();
  EXPECT_FALSE(agent->SetDestination(Vector3(60.0f, 0.0f, 60.0f)));
  EXPECT_FALSE(agent->SetDestination(Vector3(kNaN, 0.0f, 1.0f)));
  EXPECT_EQ(agent->GetTargetPolygon(), target);
  EXPECT_EQ(agent->GetDestination(), Vector3(6.5f, 0.0f, 6.5f));
}

TEST_F(NavAgents, ADestinationInTheTargetPolygonAdjustsWithoutANewRequest) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 6.5f)));
  Run(3);
  // The first request has to be finished, or the single request counted below might still be the
  // old one.
  ASSERT_FALSE(agent->IsPathPending());
  agent->Stop(false);
  EXPECT_NE(agent->GetStateFlags() & NavAgentComponent::kStoppedByCommand, 0);
  // Both points lie between 6 and 7 on x and z, in the same polygon, so the corridor remains valid
  // and just its end is moved. A new destination also lifts an earlier stop.
  ASSERT_TRUE(agent->SetDestination(Vector3(6.7f, 0.0f, 6.2f)));
  ASSERT_EQ(manager_->GetCrowd()->GetMoveRequestCount(), 1);
  EXPECT_EQ(manager_->GetCrowd()->GetMoveRequest(0)->state, nav::MoveAdjust);
  EXPECT_EQ(agent->GetStateFlags() & NavAgentComponent::kStoppedByCommand, 0);
  Run(2);
  // This point lies in another polygon, so an adjustment is not enough and a full request is made.
  ASSERT_TRUE(agent->SetDestination(Vector3(1.5f, 0.0f, 6.5f)));
  EXPECT_EQ(manager_->GetCrowd()->GetMoveRequest(0)->state, nav::MoveRequesting);
}

TEST_F(NavAgents, TheDestinationReadsTheCorridorTargetOnlyWithAPathAndNoRequest) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 6.5f)));
  EXPECT_EQ(agent->GetDestination(), Vector3(6.5f, 0.0f, 6.5f));  // pending: the field
  Run(3);
  const float* target = CrowdAgentOf(agent)->corridor.GetTarget();
  // With the path in place the answer comes from the corridor, which knows the point actually
  // being walked to.
  EXPECT_EQ(agent->GetDestination(), Vector3(target[0], target[1], target[2]));
  EXPECT_EQ(agent->GetPathEndPosition(), Vector3(target[0], target[1], target[2]));
  EXPECT_EQ(agent->GetPathStatus(), 0);
}

// Stop with true also suspends the transform updates, and Resume has to give back what was
// suspended. The path survives the stop: the agent reaches its goal later without being sent
// again.
TEST_F(NavAgents, StopWithUpdatesSuspendedAndResumeRestoresThem) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 1.5f)));
  Run(10);
  agent->Stop(true);
  EXPECT_FALSE(agent->GetUpdatePosition());
  EXPECT_NE(agent->GetStateFlags() & NavAgentComponent::kUpdatesSuspended, 0);
  // The velocity is dropped at once, not braked over the next frames.
  EXPECT_EQ(CrowdAgentOf(agent)->vel[0], 0.0f);
  const Vector3 held = TransformOf(agent)->GetWorldPosition();
  Run(10);
  EXPECT_EQ(TransformOf(agent)->GetWorldPosition(), held);
  agent->Resume();
  EXPECT_TRUE(agent->GetUpdatePosition());
  EXPECT_EQ(agent->GetStateFlags() & NavAgentComponent::kStoppedByCommand, 0);
  Run(200);
  EXPECT_NEAR(TransformOf(agent)->GetWorldPosition().x, 6.5f, 0.1f);
}

// Move and SetNextPosition act immediately, so no frame is run here. Positions handed in and out
// are those of the transform, 0.5 above the crowd agent's own point on the floor.
TEST_F(NavAgents, MoveAndNextPositionHonourTheFootOffset) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.5f, 1.5f));
  agent->SetBaseOffset(0.5f);
  agent->Move(Vector3(1.0f, 0.0f, 0.0f));
  EXPECT_NEAR(CrowdAgentOf(agent)->npos[0], 2.5f, 1e-4f);
  EXPECT_NEAR(TransformOf(agent)->GetWorldPosition().x, 2.5f, 1e-4f);
  EXPECT_NEAR(TransformOf(agent)->GetWorldPosition().y, 0.5f, 1e-4f);
  const Vector3 next = agent->GetNextPosition();
  EXPECT_NEAR(next.x, 2.5f, 1e-4f);
  EXPECT_NEAR(next.y, 0.5f, 1e-4f);
  agent->SetNextPosition(Vector3(3.5f, 0.5f, 2.5f));
  EXPECT_NEAR(CrowdAgentOf(agent)->npos[0], 3.5f, 1e-4f);
  EXPECT_NEAR(CrowdAgentOf(agent)->npos[2], 2.5f, 1e-4f);
}

TEST_F(NavAgents, SetPathAcceptsTheCurrentMeshsPathsOnly) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  NavPath path;
  // More than one polygon is needed, because a cleared corridor has exactly one and would
  // otherwise look the same.
  ASSERT_GT(asset_->CalculatePath(Vector3(1.5f, 0, 1.5f), Vector3(6.5f, 0, 6.5f), nav::NavQueryFilter(), path), 1);
  ASSERT_TRUE(agent->SetPath(path));
  EXPECT_EQ(CrowdAgentOf(agent)->corridor.GetPathCount(), path.count);
  NavPath copy;
  agent->CopyPathTo(copy);
  EXPECT_EQ(copy.count, path.count);
  EXPECT_TRUE(std::equal(copy.polygons, copy.polygons + copy.count, path.polygons));
  EXPECT_EQ(copy.status, 0);
  // An invalid path clears the current one.
  NavPath invalid;
  // The call returns true even though the path is unusable, so the result does not tell whether a
  // path is being followed; HasPath does. What is left is the one polygon the agent stands on.
  EXPECT_TRUE(agent->SetPath(invalid));
  EXPECT_EQ(CrowdAgentOf(agent)->corridor.GetPathCount(), 1);
  // A path naming polygons of another mesh counts as invalid.
  NavPath foreign = path;
  // Changing these bits gives references that name no polygon of the attached mesh, while count
  // and status still look right. The path must therefore be judged by its references.
  for (int i = 0; i < foreign.count; ++i) foreign.polygons[i] ^= 0x00F00000u;
  EXPECT_TRUE(agent->SetPath(foreign));
  EXPECT_EQ(CrowdAgentOf(agent)->corridor.GetPathCount(), 1);
  EXPECT_FALSE(agent->HasPath());
}

TEST_F(NavAgents, AreaCostsOfTheAgentAreCheckedAndRangeLimited) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  ReportCapture reports;
  EXPECT_EQ(agent->GetAreaCost(32), 0.0f);
  agent->SetAreaCost(32, 2.0f);
  agent->SetAreaCost(4, kNaN);
  agent->SetAreaCost(4, -1.0f);
  // One report for reading area 32, one for writing it, and one apiece for the two bad costs.
  // Areas run from 0 to 31, and a refused cost leaves the old one, 1, in place.
  EXPECT_EQ(reports.Count(), 4u);
  EXPECT_EQ(agent->GetAreaCost(4), 1.0f);
  agent->SetAreaCost(4, 3.0f);
  EXPECT_EQ(agent->GetAreaCost(4), 3.0f);
}

TEST_F(NavAgents, SamplingThePathWithoutDistanceGivesTheAgentPosition) {
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 1.5f));
  ASSERT_TRUE(agent->SetDestination(Vector3(6.5f, 0.0f, 1.5f)));
  Run(2);
  NavHit hit;
  // The result tells whether an area outside the mask was met, so false is the good answer and the
  // hit record still holds the sampled point.
  EXPECT_FALSE(agent->SamplePathPosition(0xFFFFFFFFu, 0.0f, hit));
  EXPECT_EQ(hit.distance, 0.0f);
  EXPECT_EQ(hit.hit, 0);
  const float* npos = CrowdAgentOf(agent)->npos;
  EXPECT_EQ(hit.position, Vector3(npos[0], npos[1], npos[2]));
  // Along the corners: the point 2 units along, no hit.
  EXPECT_FALSE(agent->SamplePathPosition(0xFFFFFFFFu, 2.0f, hit));
  EXPECT_EQ(hit.hit, 0);
  EXPECT_FLOAT_EQ(hit.distance, 2.0f);
  // The way is straight along x, so two units along the path are two units of x.
  EXPECT_NEAR(hit.position.x, npos[0] + 2.0f, 1e-3f);
}

// A strip of 8 x 1 cells whose cells 4 and 5 are area 3 (flags 8): the
// agent walks from x 1.5 to 7.5 across them.
class NavAgentsOverAnArea : public NavLevel {
 protected:
  // Replaces the level's usual floor: plain cells from x 0 to 4, the special area from 4 to 6 and
  // plain cells again up to 8. The rectangles share their borders, which is what lets a path run
  // through.
  NavBuildDescription Description() const override {
    NavBuildDescription d = FloorDescription(4, 1);
    NavBuildCellRect dear;
    dear.minX = 4.0f;
    dear.columns = 2;
    dear.rows = 1;
    dear.area = 3;
    dear.flags = 8;
    d.tiles[0].cellRects.push_back(dear);
    NavBuildCellRect rest;
    rest.minX = 6.0f;
    rest.columns = 2;
    rest.rows = 1;
    d.tiles[0].cellRects.push_back(rest);
    return d;
  }
};

struct MaskedSampleCase {
  const char* name;
  uint32_t mask;
  float maxDistance;
  bool found;     // what it returns
  int32_t hit;
  float x;        // the sampled point, from the agent's position
  float distance; // from the agent's position
  int32_t flags;  // the hit's mask
};

class NavAgentsMaskedSample : public NavAgentsOverAnArea, public ::testing::WithParamInterface<MaskedSampleCase> {};

TEST_P(NavAgentsMaskedSample, ReportsWhereThePathEntersAnAreaTheMaskLeavesOut) {
  const MaskedSampleCase& c = GetParam();
  NavAgentComponent* agent = Agent(Vector3(1.5f, 0.0f, 0.5f));
  ASSERT_TRUE(agent->SetDestination(Vector3(7.5f, 0.0f, 0.5f)));
  // One frame is enough to find the path and its corners, yet leaves the agent at x 1.5 within the
  // tolerance. The fixed points expected, 4.5 and 3.5, are 3 and 2 units from there.
  Run(1);
  const nav::CrowdAgent* crowdAgent = CrowdAgentOf(agent);
  // Sampling walks from corner to corner, so without corners the cases would not test anything.
  ASSERT_GT(crowdAgent->cornerCount, 0);
  const float x0 = crowdAgent->corridor.GetPos()[0];
  NavHit hit;
  EXPECT_EQ(agent->SamplePathPosition(c.mask, c.maxDistance, hit), c.found);
  EXPECT_EQ(hit.hit, c.hit);
  // Negative values in a case stand for places that depend on the agent: x for where it stands,
  // distance for the way from there to the border at 4. With x0 at 1.5 that is 2.5, inside the
  // limit of 5 in the case that finds the area.
  EXPECT_NEAR(hit.position.x, c.x < 0.0f ? x0 : c.x, 1e-3f);
  EXPECT_NEAR(hit.position.z, 0.5f, 1e-3f);
  EXPECT_NEAR(hit.distance, c.distance < 0.0f ? 4.0f - x0 : c.distance, 1e-3f);
  EXPECT_EQ(hit.mask, c.flags);
}

// x or distance -1: at the boundary x 4 (the area's first cell), measured
// from where the agent stands; -2 for x: the agent's own position.
INSTANTIATE_TEST_SUITE_P(
    Masks, NavAgentsMaskedSample,
    ::testing::Values(
        // Every area: the point 3 along the straight path, no hit; its mask
        // is that of the corner's polygon, and the path's end has none
        // (0xFFFF, as for any reference that names no polygon).
        MaskedSampleCase{"EveryArea", 0xFFFFFFFFu, 3.0f, false, 0, 4.5f, 3.0f, 0xFFFF},
        // Area 3 left out: where the path enters it.
        MaskedSampleCase{"AreaLeftOut", ~8u, 5.0f, true, 1, 4.0f, -1.0f, 8},
        // Left out, but farther than the limit: the point at the limit.
        MaskedSampleCase{"LeftOutBeyondTheLimit", ~8u, 2.0f, false, 0, 3.5f, 2.0f, 0xFFFF},
        // The agent's own area left out: where it stands.
        MaskedSampleCase{"OwnAreaLeftOut", ~1u, 5.0f, true, 1, -2.0f, 0.0f, 1}),
    [](const ::testing::TestParamInfo<MaskedSampleCase>& info) { return std::string(info.param.name); });

class NavAgentsToAnIsland : public NavLevel {
 protected:
  // The floor ends at x 3 and the island begins at 6, so the gap leaves no way across.
  NavBuildDescription Description() const override {
    NavBuildDescription d = FloorDescription(3, 1);
    NavBuildCellRect island;
    island.minX = 6.0f;
    island.columns = 2;
    island.rows = 1;
    d.tiles[0].cellRects.push_back(island);
    return d;
  }
};

TEST_F(NavAgentsToAnIsland, APathToAnUnreachableIslandIsPartial) {
  NavAgentComponent* agent = Agent(Vector3(0.5f, 0.0f, 0.5f));
  EXPECT_EQ(agent->GetPathStatus(), 0);
  // Accepted all the same, because the island is part of the mesh. Whether it can be reached is
  // known only once the path has been searched, and then shows in the status.
  ASSERT_TRUE(agent->SetDestination(Vector3(7.5f, 0.0f, 0.5f)));
  Run(3);
  EXPECT_EQ(agent->GetPathStatus(), 1);
  NavPath copy;
  agent->CopyPathTo(copy);
  EXPECT_EQ(copy.status, 1);
  Run(200);
  // The last reachable cell runs from x 2 to 3. The tolerance of 0.6 around its middle takes in
  // the whole cell, wherever in it the agent stops.
  EXPECT_NEAR(agent->FeetPoint().x, 3.0f - 0.5f, 0.6f) << "it walks to the end of the reachable floor";
}

}  // namespace
}  // namespace orrery::nav_agent_component_tests
