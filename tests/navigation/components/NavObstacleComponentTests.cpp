// The obstacle component: its stored radius and height (both byte orders,
// through the content tool), its defaults, the substitute size and the
// repair of sizes that are not numbers, joining only while playing with a
// crowd, its slot following the entity's position, scale and velocity
// (also the rigid body's, through the physics layer's message), leaving,
// and its slot given up when the crowd is cleared and taken again at the
// next attach.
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
#include "core/archive/ObjectArchiveOperations.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ReportCapture.h"
#include "navigation/components/NavObstacleComponent.h"
#include "physics/PhysicsMessages.h"

namespace orrery::nav_obstacle_component_tests {
namespace {

using namespace nav_test;
using archive_test::Put;
using archive_test::ReadRecord;
using archive_test::WriteRecord;
using orrery::testing::ReportCapture;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each obstacle here is a real component on an entity of the test level, and the tests read the
// outcome from the crowd's own slot, not only from the component's getters. A setter that stored
// its value without passing it on would therefore fail.
class NavObstacles : public NavLevel {
 protected:
  // The component joins the crowd while it is being added, so whatever the join should see, such
  // as the scale, must be set on the entity beforehand. When an entity is passed, the position
  // argument is ignored.
  NavObstacleComponent* Obstacle(const Vector3& position, EntityObject* entity = nullptr) {
    if (entity == nullptr) entity = Entity("obstacle", position);
    auto* obstacle = static_cast<NavObstacleComponent*>(
        AddComponentOfClass(*entity, NavObstacleComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(obstacle, nullptr);
    return obstacle;
  }
  // Looks the slot up again on each call, by the current crowd and the current index, because both
  // can change when a mesh is attached. Call it only while there is a crowd and the obstacle's
  // index is not -1.
  const nav::CrowdObstacle* SlotOf(const NavObstacleComponent* obstacle) const {
    return manager_->GetCrowd()->GetObstacle(obstacle->GetObstacleIndex());
  }
};

TEST_F(NavObstacles, JoinsWithTheEntitysPositionAndScaledSize) {
  EntityObject* entity = Entity("obstacle", Vector3(2.0f, 0.0f, 3.0f));
  // The scale is set before the component exists, so this covers the size taken at the join and
  // not a later update. The negative z checks that the sign is dropped: the radius grows by 4, not
  // by x's 2 or by -4, and the height by y's 3.
  static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
      ->SetLocalScale(Vector3(2.0f, 3.0f, -4.0f));
  NavObstacleComponent* obstacle = Obstacle(Vector3(), entity);
  ASSERT_NE(obstacle->GetObstacleIndex(), -1);
  const nav::CrowdObstacle* slot = SlotOf(obstacle);
  ASSERT_NE(slot, nullptr);
  EXPECT_FLOAT_EQ(slot->pos[0], 2.0f);
  EXPECT_FLOAT_EQ(slot->pos[2], 3.0f);
  // On an entity without bounds: the default size, scaled by 4 and 3.
  EXPECT_FLOAT_EQ(slot->radius, nav::kAgentDefaultRadius * 4.0f);
  EXPECT_FLOAT_EQ(slot->height, nav::kAgentDefaultHeight * 3.0f);
}

TEST_F(NavObstacles, FollowsMovesAndScaleChangesButNotRotations) {
  NavObstacleComponent* obstacle = Obstacle(Vector3(2.0f, 0.0f, 3.0f));
  ASSERT_NE(obstacle->GetObstacleIndex(), -1);
  TransformComponent* transform = TransformOf(obstacle);
  transform->SetLocalPosition(Vector3(5.0f, 0.0f, 1.0f));
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->pos[0], 5.0f);
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->pos[2], 1.0f);
  transform->SetLocalScale(Vector3(1.0f, 2.0f, 3.0f));
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->radius, nav::kAgentDefaultRadius * 3.0f);
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->height, nav::kAgentDefaultHeight * 2.0f);
  // A copy, not a pointer: a pointer would see the slot's new values after the turn and the
  // comparison would hold whatever happened.
  const nav::CrowdObstacle before = *SlotOf(obstacle);
  transform->SetLocalRotation(EulerToQuaternion(Vector3(0.0f, 1.0f, 0.0f)));
  EXPECT_EQ(SlotOf(obstacle)->radius, before.radius);
  EXPECT_EQ(SlotOf(obstacle)->pos[0], before.pos[0]);
}

TEST_F(NavObstacles, SizesAndVelocityReachTheSlot) {
  NavObstacleComponent* obstacle = Obstacle(Vector3(2.0f, 0.0f, 3.0f));
  // A size of zero is replaced as it is set, so the getter and the slot both give the substitute.
  // The negative height below is treated the same way.
  obstacle->SetRadius(0.0f);
  EXPECT_EQ(obstacle->GetRadius(), nav::kAgentSubstituteSize);
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->radius, nav::kAgentSubstituteSize);
  obstacle->SetRadius(0.8f);
  obstacle->SetHeight(-1.0f);
  // Checked after the height has changed, so it also shows that setting one size leaves the other
  // in the slot as it was.
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->radius, 0.8f);
  EXPECT_EQ(obstacle->GetHeight(), nav::kAgentSubstituteSize);
  obstacle->SetVelocity(Vector3(1.0f, 0.0f, -2.0f));
  EXPECT_EQ(obstacle->GetVelocity(), Vector3(1.0f, 0.0f, -2.0f));
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->vel[0], 1.0f);
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->vel[2], -2.0f);
  // The rigid body's velocity after a step, as the physics layer sends it
  // to an entity that asks for it.
  EntityObject* entity = obstacle->GetEntity();
  // Checked separately because the message below is sent by the test itself and not by the physics
  // layer.
  EXPECT_NE(entity->GetEventMask() & kBodyVelocityEventBit, 0u);
  const Vector3 body(-3.0f, 0.5f, 4.0f);
  // The argument holds only the address of the vector, so body must outlive the send.
  MessageArgument argument{kMessageArgumentVector3, reinterpret_cast<uintptr_t>(&body), 0};
  entity->SendMessageToComponents(kBodyVelocityMessage, &argument);
  EXPECT_EQ(obstacle->GetVelocity(), body);
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->vel[0], -3.0f);
  EXPECT_FLOAT_EQ(SlotOf(obstacle)->vel[2], 4.0f);
}

TEST_F(NavObstacles, LeavesItsSlotWhenDisabledAndJoinsOnlyWhilePlaying) {
  NavObstacleComponent* obstacle = Obstacle(Vector3(2.0f, 0.0f, 3.0f));
  ASSERT_NE(obstacle->GetObstacleIndex(), -1);
  EXPECT_EQ(manager_->GetCrowd()->GetObstacleCount(), 1);
  // The slot is given back within the call: the index and the crowd's count change without a frame
  // being run.
  obstacle->SetEnabled(false);
  EXPECT_EQ(obstacle->GetObstacleIndex(), -1);
  EXPECT_EQ(manager_->GetCrowd()->GetObstacleCount(), 0);
  // The crowd is still there, so the only thing that keeps the enabled obstacle out is that the
  // runtime is not playing.
  SetRuntimePlaying(false);
  obstacle->SetEnabled(true);
  EXPECT_EQ(obstacle->GetObstacleIndex(), -1);
  SetRuntimePlaying(true);
}

TEST_F(NavObstacles, AFullObstacleTableLeavesItOutWithoutAReport) {
  nav::CrowdSimulation* crowd = manager_->GetCrowd();
  // Takes slots straight from the crowd until it answers -1. No component owns them, so nothing
  // claims them again in the next crowd.
  while (crowd->AddObstacle() != -1) {
  }
  ASSERT_EQ(crowd->GetObstacleCount(), nav::kMaxCrowdObstacles);
  ReportCapture reports;
  NavObstacleComponent* obstacle = Obstacle(Vector3(2.0f, 0.0f, 3.0f));
  EXPECT_EQ(obstacle->GetObstacleIndex(), -1);
  EXPECT_EQ(reports.Count(), 0u);
  // It stays known: a slot freed and a new crowd later, it joins.
  manager_->AttachNavMesh(nullptr, nullptr);
  settings_->AfterLoad(2);
  EXPECT_NE(obstacle->GetObstacleIndex(), -1);
}

// Two obstacles lose their slots when the level's data is detached, join
// the next crowd when it comes back, and each then drives only its own.
TEST_F(NavObstacles, AClearedCrowdTakesTheSlotsAndTheNextAttachGivesEachItsOwnAgain) {
  NavObstacleComponent* first = Obstacle(Vector3(1.0f, 0.0f, 1.0f));
  NavObstacleComponent* second = Obstacle(Vector3(6.0f, 0.0f, 6.0f));
  ASSERT_NE(first->GetObstacleIndex(), -1);
  ASSERT_NE(second->GetObstacleIndex(), -1);
  manager_->AttachNavMesh(nullptr, nullptr);
  EXPECT_EQ(first->GetObstacleIndex(), -1);
  EXPECT_EQ(second->GetObstacleIndex(), -1);
  // A third one while there is no crowd waits.
  NavObstacleComponent* third = Obstacle(Vector3(4.0f, 0.0f, 4.0f));
  EXPECT_EQ(third->GetObstacleIndex(), -1);
  // Loading the settings again attaches the mesh and makes a new crowd. All three join it,
  // including the third, which has never had a slot.
  settings_->AfterLoad(2);
  ASSERT_NE(first->GetObstacleIndex(), -1);
  ASSERT_NE(second->GetObstacleIndex(), -1);
  ASSERT_NE(third->GetObstacleIndex(), -1);
  EXPECT_NE(first->GetObstacleIndex(), second->GetObstacleIndex());
  EXPECT_NE(first->GetObstacleIndex(), third->GetObstacleIndex());
  EXPECT_NE(second->GetObstacleIndex(), third->GetObstacleIndex());
  EXPECT_EQ(manager_->GetCrowd()->GetObstacleCount(), 3);
  // Only the first is moved and given a velocity. If two components shared an index, or one kept
  // an index from the old crowd, the change would show up in another's slot.
  TransformOf(first)->SetLocalPosition(Vector3(2.0f, 0.0f, 2.0f));
  first->SetVelocity(Vector3(1.0f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(SlotOf(first)->pos[0], 2.0f);
  EXPECT_FLOAT_EQ(SlotOf(second)->pos[0], 6.0f);
  EXPECT_FLOAT_EQ(SlotOf(third)->pos[0], 4.0f);
  EXPECT_FLOAT_EQ(SlotOf(second)->vel[0], 0.0f);
  // One that leaves gives its slot back.
  second->SetEnabled(false);
  EXPECT_EQ(manager_->GetCrowd()->GetObstacleCount(), 2);
  EXPECT_FLOAT_EQ(SlotOf(third)->pos[0], 4.0f);
}

TEST_F(NavObstacles, AgentsSteerAroundAnObstacleInTheirWay) {
  // Without the obstacle the walker goes straight along z = 4; with it
  // standing at (4, 4) it keeps outside its radius.
  NavObstacleComponent* obstacle = Obstacle(Vector3(4.0f, 0.0f, 4.0f));
  obstacle->SetRadius(0.6f);
  NavAgentComponent* agent = Agent(Vector3(0.5f, 0.0f, 4.0f));
  agent->SetRadius(0.3f);
  ASSERT_TRUE(agent->SetDestination(Vector3(7.5f, 0.0f, 4.0f)));
  // Starts above any distance the walk can reach, so the first frame replaces it.
  float closest = 100.0f;
  for (int frame = 0; frame < 200; ++frame) {
    // One frame at a time, so that the closest approach is sampled and not stepped over.
    Run(1);
    const Vector3 p = agent->FeetPoint();
    closest = std::min(closest, std::hypot(p.x - 4.0f, p.z - 4.0f));
  }
  // The two radii less a tolerance of 0.05 give 0.85. A straight walk along z = 4 would pass
  // through the obstacle's centre, at a distance near 0.
  EXPECT_GT(closest, 0.6f + 0.3f - 0.05f);
  // Arriving matters too: an agent that merely stopped short of the obstacle would pass the
  // distance check.
  EXPECT_NEAR(agent->FeetPoint().x, 7.5f, 0.3f);
}

// --- Stored form ---

TEST(NavObstacleStored, RadiusAndHeightAreStoredUnderTheAgentsNamesInBothByteOrders) {
  EnsureNavObjectModel();
  auto* obstacle = ProduceObjectOfClass<NavObstacleComponent>();
  obstacle->Reset();
  obstacle->SetRadius(0.75f);
  obstacle->SetHeight(1.5f);
  const std::vector<uint8_t> native = WriteRecord(*obstacle);
  std::vector<uint8_t> tail;
  Put(tail, 0.75f, false);
  Put(tail, 1.5f, false);
  ASSERT_GE(native.size(), tail.size());
  // The two floats are the last 8 bytes of the record, radius first. The patching of stored sizes
  // in the next test relies on the same layout.
  EXPECT_TRUE(std::equal(native.end() - 8, native.end(), tail.begin()));
  FieldLayoutNode layout;
  BuildObjectFieldLayout(*obstacle, layout, 0);
  // The swap works in place, so it gets a copy. The layout tells it where each field lies and how
  // wide it is.
  std::vector<uint8_t> big = native;
  LabeledString error;
  ASSERT_TRUE(SwapStoredBytes(layout, big.data(), big.size(), 0, true, error)) << error.CStr();
  std::vector<uint8_t> bigTail;
  Put(bigTail, 0.75f, true);
  Put(bigTail, 1.5f, true);
  EXPECT_TRUE(std::equal(big.end() - 8, big.end(), bigTail.begin()));
  auto* read = ProduceObjectOfClass<NavObstacleComponent>();
  ReadRecord<SwappedBinaryObjectReader>(big, *read, kArchiveSwapped);
  // Exact comparison is right here, as 0.75 and 1.5 have exact binary forms and a byte swap does
  // no rounding.
  EXPECT_EQ(read->GetRadius(), 0.75f);
  EXPECT_EQ(read->GetHeight(), 1.5f);
  DestroyObjectAndFree(read);
  DestroyObjectAndFree(obstacle);
}

TEST(NavObstacleStored, SizesThatAreNotNumbersTakeTheSubstituteWithOneReportEach) {
  EnsureNavObjectModel();
  auto* obstacle = ProduceObjectOfClass<NavObstacleComponent>();
  obstacle->Reset();
  std::vector<uint8_t> bytes = WriteRecord(*obstacle);
  // The bad values are written into the stored bytes, so that the repair on reading is tested and
  // not the setters: NaN over the radius, then infinity over the height in the last 4 bytes.
  std::memcpy(bytes.data() + bytes.size() - 8, &kNaN, 4);
  const float inf = std::numeric_limits<float>::infinity();
  std::memcpy(bytes.data() + bytes.size() - 4, &inf, 4);
  auto* read = ProduceObjectOfClass<NavObstacleComponent>();
  // Capturing starts just before the read, so the two reports counted are one for each bad field.
  ReportCapture reports;
  ReadRecord<BinaryObjectReader>(bytes, *read);
  EXPECT_EQ(reports.Count(), 2u);
  EXPECT_EQ(read->GetRadius(), nav::kAgentSubstituteSize);
  EXPECT_EQ(read->GetHeight(), nav::kAgentSubstituteSize);
  DestroyObjectAndFree(read);
  DestroyObjectAndFree(obstacle);
}

struct OrderCase {
  // Becomes part of the test's name, so it must be unique in the suite and made of letters and
  // digits.
  const char* name;
  int bigEndian;
};

class NavObstacleContentTool : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NavObstacleContentTool, BuildsDumpsAndBuildsTheSameBytesAgain) {
  EnsureNavObjectModel();
  // The second object gives no fields, so the defaults have to survive the round trip as well.
  const char* description = R"({"objects": [
    {"localId": 1, "class": "NavObstacleComponent", "fields": {"radius": 0.25, "height": 1.75, "enabled": 1}},
    {"localId": 2, "class": "NavObstacleComponent"}]})";
  ContentBuildOverrides overrides;
  overrides.bigEndian = GetParam().bigEndian;
  std::vector<uint8_t> first;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(description, overrides, first, error)) << error.CStr();
  std::string dump;
  ASSERT_TRUE(DumpObjectStoreBytes(first.data(), first.size(), "obstacles", dump, error)) << error.CStr();
  EXPECT_NE(dump.find("\"radius\": 0.25"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"height\": 1.75"), std::string::npos) << dump;
  std::vector<uint8_t> second;
  // No byte order is given this time. For the big-endian case the bytes can match only if the dump
  // itself carries the order.
  ASSERT_TRUE(BuildObjectStoreBytesFromText(dump, ContentBuildOverrides{}, second, error)) << error.CStr();
  EXPECT_EQ(first, second);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, NavObstacleContentTool,
                         ::testing::Values(OrderCase{"Little", 0}, OrderCase{"Big", 1}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::nav_obstacle_component_tests
