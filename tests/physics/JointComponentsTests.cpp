// Joint components in levels: levels made by the content tool's library,
// read by the program's object-store reader, woken as content is woken and
// stepped through the physics world's fixed step. A door on a hinge stops
// at its limits, a motor turns a wheel, a spring pulls a weight back, fixed
// joints hold, a joint breaks above its break force and is heard once,
// destroying a body leaves its joints harmless, stored values the engine
// cannot take are repaired with one report, and older drive records are
// read by their former layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PhysicsLevelSupport.h"
#include "PhysicsTestObjectModel.h"
#include "content/ContentBuilder.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/ObjectDestruction.h"
#include "physics/JointComponents.h"
#include "physics/PhysicsMessages.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SixAxisJointComponent.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery::joint_components_tests {
namespace {

using json = nlohmann::json;
using testing::ReportCapture;

// Turns the radians of std::atan2 into the degrees used by the joint components, and stored
// degrees into the radians of the engine's joint description.
constexpr float kPi = 3.14159265f;

using physics_test::IdOf;
using physics_test::LevelDescription;
using physics_test::Num;
using physics_test::Ref;
using physics_test::ResolveForTest;
using physics_test::Vec;

// --- A component that counts the joint-break messages its entity hears ---

std::vector<std::pair<std::string, int32_t>>& HeardBreaks() {
  // The list is shared by all tests of the program run and is made on first use, so SetUp has to
  // clear it or breaks from an earlier test would be counted.
  static std::vector<std::pair<std::string, int32_t>> heard;
  return heard;
}

// Sits on the same entity as the joint under test. The message handler writes down the receiver's
// name and the force, so a test can check who heard a break, how often, and with what load.
class JointBreakListener : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(JointBreakListener, ComponentBase, 179)
  ORRERY_DECLARE_TRANSFER(JointBreakListener)
 public:
  JointBreakListener(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  static void InitClass() {
    // The handler must be registered with an argument kind that fits how it reads the value.
    // OnJointBreak uses GetInt, so a load of 19.62 arrives as a whole number and the tests compare
    // it with a tolerance of 1.
    RegisterMessageHandler(kClassId, kJointBreakMessage, &OnJointBreak, kMessageArgumentFloatFromInt);
  }
  static int32_t OnJointBreak(ObjectBase* receiver, int32_t, MessageArgument* argument) {
    HeardBreaks().emplace_back(static_cast<JointBreakListener*>(receiver)->GetName(), argument->GetInt());
    return 1;
  }
};

template <class TransferFunction>
void JointBreakListener::Transfer(TransferFunction& transfer) {
  // The listener stores nothing of its own, which is why levels add it without any fields.
  Super::Transfer(transfer);
}
ORRERY_IMPLEMENT_TRANSFER(JointBreakListener)
void JointBreakListener::RegisterClass() { RegisterConcreteClass<JointBreakListener>(); }

// The initialiser of this constant enters the class at program start, ahead of the SetUp that
// builds the object model, so levels can contain a listener.
const bool kListenerEntryAdded = physics_test::AddTestClassEntry(
    JointBreakListener::kClassId, &JointBreakListener::RegisterClass, &JointBreakListener::InitClass);

// --- Level descriptions ---

json SoftLimit(float limit, float bounce = 0.0f) {
  // Builds the stored form of a soft limit. Stiffness and damping stay 0, so the cases differ in
  // the limit and, if given, the bounce.
  return {{"extent", Num(limit)}, {"bounce", Num(bounce)}, {"stiffness", 0.0}, {"damping", 0.0}};
}
json Drive(int32_t mode, float spring, float damper, float force) {
  // The floats go through Num because JSON has no number for NaN or infinity, and one of the
  // bad-value cases passes a NaN spring here.
  return {{"driveKind", mode}, {"stiffness", Num(spring)}, {"damping", Num(damper)}, {"forceLimit", Num(force)}};
}

// A hinge about the world z axis through `pivot` (owner-local).
json HingeFields(const Vector3& pivot, int32_t connected = 0) {
  // Motor, limits and spring start switched off and the joint cannot break. A test switches on
  // what it needs by overwriting fields in the returned object.
  json fields = {{"pivot", Vec(pivot)},
                 {"mainAxis", Vec(Vector3(0.0f, 0.0f, 1.0f))},
                 {"springOn", 0},
                 {"motorOn", 0},
                 {"limitsOn", 0},
                 {"breakingForce", "inf"},
                 {"breakingTorque", "inf"}};
  // With 0 the field is left out, and the hinge then holds the body to the world instead of to
  // another body.
  if (connected != 0) fields["linkedBody"] = Ref(connected);
  return fields;
}

// Gives each test a fresh physics world in the manager table, loads a described level into it and
// steps it. TearDown destroys whatever the test left and then checks that the scene is empty, so
// leaks are caught in all tests built on this fixture.
class JointsInLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kListenerEntryAdded;
    physics_test::EnsurePhysicsLevelObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    // References between the level's objects are resolved through this hook, so it must be in
    // place before Load. It is global, and TearDown takes it out again.
    SetFileReferenceHooks(&ResolveForTest, nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    // The world is reset and told that it has loaded before it goes into the manager slot, so
    // whoever finds it there finds it ready.
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world_);
    HeardBreaks().clear();
  }
  void TearDown() override {
    // Joints, then bodies and colliders, then entities.
    for (int pass = 0; pass < 4; ++pass) {
      // objects_ and ids_ run in parallel. The object is looked up by its id because a pointer to
      // a freed object may be compared but not read.
      for (size_t i = 0; i < objects_.size(); ++i) {
        // A reference to the slot, so that setting it to null after the destruction makes the
        // later passes skip it.
        ObjectBase*& object = objects_[i];
        // Objects the test destroyed are gone from the table (and freed).
        if (object == nullptr || FindObjectByIdLocked(ids_[i]) != object) continue;
        // Asked of the base class, since the levels hold hinges, springs, fixed, swing-twist and
        // six-axis joints, all of which have to go first.
        const bool joint = dynamic_cast<JointBase*>(object) != nullptr;
        const bool transform = object->GetClassId() == kTransformClassId;
        const bool entity = object->GetClassId() == kEntityClassId;
        const bool component = dynamic_cast<ComponentBase*>(object) != nullptr;
        // A hinge goes in pass 0, its rigid body and colliders in pass 1, the transform and the
        // entity in pass 2. Transforms are components too, so pass 1 must leave them out. Pass 3
        // takes anything that fits none of these.
        if ((pass == 0 && joint) || (pass == 1 && component && !transform) || (pass == 2 && (transform || entity)) ||
            pass == 3) {
          DestroyObjectAndFree(object);
          object = nullptr;
        }
      }
    }
    // An actor or joint left behind by a destruction, a break or a rebuilt joint shows up here,
    // even in a test that does not count them itself.
    EXPECT_EQ(GetMainScene()->GetActorCount(), 0u);
    EXPECT_EQ(GetMainScene()->GetJointCount(), 0u);
    // The slot is emptied before the world is freed, so the manager table does not point at a dead
    // object.
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
    SetFileReferenceHooks(nullptr, nullptr);
  }

  // The tests for bad stored values and for the older drive layout pass false for verify; the
  // others keep the default. Objects and ids come back in parallel, as TearDown needs them.
  void Load(const LevelDescription& level, bool verify = true) {
    physics_test::LoadLevelObjects(level, verify, bytes_, objects_, &ids_);
  }

  // Gives null when the object is gone as well as when it is of another class. The breaking tests
  // rely on the first: a null joint component means the break removed it.
  template <class T>
  T* Get(int32_t localId) {
    return dynamic_cast<T*>(FindObjectByIdLocked(IdOf(localId)));
  }
  // Takes the local id that LevelDescription::Entity returns, which is that of the transform; the
  // entity itself has the id one below. The transform must still exist.
  Vector3 PositionOf(int32_t transform) { return Get<TransformComponent>(transform)->GetWorldPosition(); }
  void StepFor(float seconds) {
    // Adding 0.5 rounds to the nearest step count. Without it a quotient such as 9.9999, meant as
    // 10 steps, would be cut to 9.
    const int steps = static_cast<int>(seconds / FrameTimeManager::kDefaultDelta + 0.5f);
    for (int i = 0; i < steps; ++i) world_->FixedStep();
  }

  PhysicsWorld* world_ = nullptr;
  std::vector<uint8_t> bytes_;
  // Plain pointers that stay here after a test destroys an object, so they must be checked against
  // ids_ before use.
  std::vector<ObjectBase*> objects_;
  std::vector<InstanceId> ids_;
};

// --- Hinges ---

struct HingeLimitCase {
  // Becomes the last part of the test's name, so it has to be unique within the suite and made of
  // letters, digits and underscores.
  const char* name;
  float min;
  float max;
};

// Runs the door test once for each order of the stored limits. The expected angle is the same in
// both runs.
class HingeLimits : public JointsInLevels, public ::testing::WithParamInterface<HingeLimitCase> {};

TEST_P(HingeLimits, ADoorOnAHingeFallsToItsLimitAndStaysThere) {
  // A door 4 wide, its centre 2 right of the hinge line; released level,
  // it falls clockwise (a negative turn about z) onto the limit at -40
  // degrees.
  LevelDescription level;
  const int32_t door = level.Entity("Door", Vector3(3.0f, 1.0f, 0.0f));
  level.Body(door, 10.0f, Vector3(4.0f, 1.0f, 0.1f));
  // The pivot is local to the door: 3 - 2 = 1, so the hinge line passes through (1, 1, 0), the
  // point subtracted from the door's position further down.
  json fields = HingeFields(Vector3(-2.0f, 0.0f, 0.0f));
  fields["limitsOn"] = 1;
  fields["angleRange"] = {{"lowest", GetParam().min}, {"highest", GetParam().max}, {"lowBounce", 0.0}, {"highBounce", 0.0}};
  const int32_t hinge = level.Component(door, HingeJointComponent::kClassId, "HingeJointComponent", fields);
  Load(level);
  auto* joint = Get<HingeJointComponent>(hinge);
  ASSERT_NE(joint, nullptr);
  ASSERT_NE(joint->GetSdkJoint(), nullptr);
  // The angle counts from the pose in which the joint was made, so it reads 0 before the first
  // step.
  EXPECT_FLOAT_EQ(joint->GetAngle(), 0.0f);
  StepFor(3.0f);
  EXPECT_NEAR(joint->GetAngle(), -40.0f, 3.0f);
  const Vector3 at = PositionOf(door) - Vector3(1.0f, 1.0f, 0.0f);
  // Works the angle out again from the door's position, independent of what the joint reports, so
  // a wrong sign or unit in GetAngle cannot hide.
  EXPECT_NEAR(std::atan2(at.y, at.x) * 180.0f / kPi, -40.0f, 4.0f);
  // The centre must still be 2 from the hinge line; a larger or smaller distance would mean that
  // the anchor gave way.
  EXPECT_NEAR(Magnitude(at), 2.0f, 0.02f);
  // Without the limit the same door swings far past it.
  joint->SetUseLimits(false);
  float lowest = 0.0f;
  // The freed door swings down through -90 degrees and back up, so its last angle could be almost
  // anywhere on the way. The lowest angle seen is kept instead.
  for (int i = 0; i < 60; ++i) {
    world_->FixedStep();
    lowest = std::min(lowest, joint->GetAngle());
  }
  EXPECT_LT(lowest, -80.0f);
}

// Both rows must bring the door to rest at -40 degrees, whichever field holds that value.
const HingeLimitCase kHingeLimitCases[] = {
    {"InOrder", -40.0f, 40.0f},
    // Stored the wrong way round: the engine gets the two ends exchanged.
    {"Reversed", 40.0f, -40.0f},
};
INSTANTIATE_TEST_SUITE_P(Cases, HingeLimits, ::testing::ValuesIn(kHingeLimitCases),
                         [](const ::testing::TestParamInfo<HingeLimitCase>& info) { return std::string(info.param.name); });

TEST_F(JointsInLevels, AMotorTurnsAWheelAtItsSpeedAndAChangedMotorIsTakenAtOnce) {
  LevelDescription level;
  const int32_t wheel = level.Entity("Wheel", Vector3(0.0f, 2.0f, 0.0f));
  level.Body(wheel, 2.0f);
  // The pivot is the wheel's own centre, so gravity has no lever on it and the motor alone sets
  // the speed.
  json fields = HingeFields(Vector3::Zero());
  fields["motorOn"] = 1;
  fields["angularMotor"] = {{"speed", 90.0}, {"maxForce", 100.0}, {"coastFree", 0}};
  const int32_t hinge = level.Component(wheel, HingeJointComponent::kClassId, "HingeJointComponent", fields);
  Load(level);
  auto* joint = Get<HingeJointComponent>(hinge);
  ASSERT_NE(joint->GetSdkJoint(), nullptr);
  StepFor(1.0f);
  EXPECT_NEAR(joint->GetVelocity(), 90.0f, 1.8f);
  // Checks the speed a second way, by the angle covered: 90 degrees a second for half a second is
  // 45 degrees.
  const float before = joint->GetAngle();
  StepFor(0.5f);
  EXPECT_NEAR(joint->GetAngle() - before, 45.0f, 1.5f);
  // The wheel turns about its own centre: it stays where it is.
  EXPECT_NEAR(PositionOf(wheel).y, 2.0f, 0.01f);
  // The motor is set as a whole, so the current one is copied and only its speed is changed; force
  // and coasting stay as loaded.
  JointMotor backwards = joint->GetMotor();
  backwards.targetVelocity = -30.0f;
  joint->SetMotor(backwards);
  // The wheel first has to be braked from 90 and then turned the other way, which the motor must
  // manage within this half second.
  StepFor(0.5f);
  EXPECT_NEAR(joint->GetVelocity(), -30.0f, 0.6f);
  joint->SetUseMotor(false);
  EXPECT_FALSE(joint->GetUseMotor());
}

// --- Springs ---

TEST_F(JointsInLevels, ASpringJointHoldsAWeightWhereItsForceMeetsGravityAndPullsItBack) {
  // 1 kg hangs from a world point 1 above it; at rest the spring stretches
  // by m g / k.
  LevelDescription level;
  const int32_t weight = level.Entity("Weight", Vector3(-1.0f, 3.0f, 2.0f));
  const int32_t body = level.Body(weight, 1.0f, Vector3(0.5f, 0.5f, 0.5f));
  // Without a linked body the far end is a world point, and it starts in the same place as the
  // pivot, at (-1, 4, 2). With both distances 0 any gap between the two ends stretches the spring.
  const int32_t spring = level.Component(weight, SpringJointComponent::kClassId, "SpringJointComponent",
                                         {{"pivot", Vec(Vector3(0.0f, 1.0f, 0.0f))},
                                          {"stiffness", 200.0},
                                          {"damping", 4.0},
                                          {"shortestDistance", 0.0},
                                          {"longestDistance", 0.0},
                                          {"breakingForce", "inf"},
                                          {"breakingTorque", "inf"}});
  Load(level);
  ASSERT_NE(Get<SpringJointComponent>(spring)->GetSdkJoint(), nullptr);
  // 9.81 / 200 is about 0.049, so the weight comes to rest near a height of 2.951.
  const float sag = 9.81f / 200.0f;
  StepFor(4.0f);
  EXPECT_NEAR(PositionOf(weight).y, 3.0f - sag, 0.01f);
  EXPECT_NEAR(PositionOf(weight).x, -1.0f, 0.01f);
  // Pulled down by a metre, it comes back.
  Get<RigidBodyComponent>(body)->SetPosition(Vector3(-1.0f, 2.0f, 2.0f));
  // One step is enough to show that the weight really was moved: it is still near 2, because the
  // spring needs time to pull it up.
  world_->FixedStep();
  EXPECT_LT(PositionOf(weight).y, 2.2f);
  // A damping of 4 on 1 kg lets the swing shrink by exp(-2 t), so after 5 seconds the one metre
  // has fallen far below the tolerance of 0.01.
  StepFor(5.0f);
  EXPECT_NEAR(PositionOf(weight).y, 3.0f - sag, 0.01f);
  // A stiffer spring sags half as far.
  Get<SpringJointComponent>(spring)->SetSpring(400.0f);
  // The same joint component takes the new stiffness while it runs: 9.81 / 400 is about 0.025.
  StepFor(4.0f);
  EXPECT_NEAR(PositionOf(weight).y, 3.0f - 0.5f * sag, 0.01f);
}

// --- Fixed joints ---

TEST_F(JointsInLevels, FixedJointsHoldABodyToTheWorldAndASecondBodyToTheFirst) {
  LevelDescription level;
  const int32_t upper = level.Entity("Upper", Vector3(0.0f, 4.0f, 0.0f));
  const int32_t upperBody = level.Body(upper);
  // No linked body is given, so this joint holds the upper body to the world. The lower body then
  // hangs from the upper one, and both joints carry its weight.
  level.Component(upper, FixedJointComponent::kClassId, "FixedJointComponent",
                  {{"breakingForce", "inf"}, {"breakingTorque", "inf"}});
  const int32_t lower = level.Entity("Lower", Vector3(1.0f, 3.0f, 0.5f));
  level.Body(lower, 3.0f);
  const int32_t link = level.Component(lower, FixedJointComponent::kClassId, "FixedJointComponent",
                                       {{"linkedBody", Ref(upperBody)}, {"breakingForce", "inf"}, {"breakingTorque", "inf"}});
  Load(level);
  ASSERT_NE(Get<FixedJointComponent>(link)->GetSdkJoint(), nullptr);
  // The stored reference is a local id of the level, while the loaded component holds an instance
  // id, hence IdOf.
  EXPECT_EQ(Get<FixedJointComponent>(link)->GetConnectedBody(), IdOf(upperBody));
  EXPECT_EQ(GetMainScene()->GetJointCount(), 2u);
  StepFor(2.0f);
  EXPECT_NEAR(PositionOf(upper).x, 0.0f, 0.02f);
  EXPECT_NEAR(PositionOf(upper).y, 4.0f, 0.02f);
  // The lower body is 1 to the side of the upper one, so its 3 kg also pull as a torque. Holding
  // all three coordinates shows that the joints resist turning as well as falling.
  EXPECT_NEAR(PositionOf(lower).x, 1.0f, 0.03f);
  EXPECT_NEAR(PositionOf(lower).y, 3.0f, 0.03f);
  EXPECT_NEAR(PositionOf(lower).z, 0.5f, 0.03f);
}

TEST_F(JointsInLevels, AJointOnAnInactiveEntityIsMadeOnlyWhenTheEntityWakes) {
  LevelDescription level;
  // The last argument makes the entity inactive, so its joint component is loaded but not woken.
  const int32_t parked = level.Entity("Parked", Vector3(0.0f, 4.0f, 0.0f), Vector3::One(), 0, false);
  level.Body(parked);
  const int32_t joint = level.Component(parked, FixedJointComponent::kClassId, "FixedJointComponent",
                                        {{"breakingForce", "inf"}, {"breakingTorque", "inf"}});
  Load(level);
  auto* fixed = Get<FixedJointComponent>(joint);
  // The component exists but has no joint in the engine, so code that uses GetSdkJoint has to
  // expect null.
  EXPECT_EQ(fixed->GetSdkJoint(), nullptr);
  // With no engine joint to change, the setters report false, and they must not create one as a
  // side effect: the joint count below stays 0.
  EXPECT_FALSE(fixed->SetAnchor(Vector3(0.0f, 1.0f, 0.0f)));
  EXPECT_FALSE(fixed->SetConnectedBody(0));
  EXPECT_EQ(GetMainScene()->GetJointCount(), 0u);
}

// --- Swing and twist ---

TEST_F(JointsInLevels, ASwingTwistJointLetsALimbSwingDownOnlyToItsSwingLimit) {
  // A limb 2 long held level at its left end: gravity swings it about the
  // z axis (the second swing) down to the 30 degree limit.
  LevelDescription level;
  const int32_t limb = level.Entity("Limb", Vector3(1.0f, 2.0f, -1.0f));
  level.Body(limb, 3.0f, Vector3(2.0f, 0.3f, 0.3f));
  // The twist axis is x and the first swing axis is y, which leaves z for the second swing. The
  // two swing limits differ on purpose: if they were mixed up, the limb would stop at 10 degrees
  // instead of 30.
  const int32_t joint = level.Component(limb, SwingTwistJointComponent::kClassId, "SwingTwistJointComponent",
                                        {{"pivot", Vec(Vector3(-1.0f, 0.0f, 0.0f))},
                                         {"mainAxis", Vec(Vector3(1.0f, 0.0f, 0.0f))},
                                         {"secondAxis", Vec(Vector3(0.0f, 1.0f, 0.0f))},
                                         {"twistMin", SoftLimit(-20.0f)},
                                         {"twistMax", SoftLimit(20.0f)},
                                         {"swingLimitY", SoftLimit(10.0f)},
                                         {"swingLimitZ", SoftLimit(30.0f)},
                                         {"breakingForce", "inf"},
                                         {"breakingTorque", "inf"}});
  Load(level);
  auto* swingTwist = Get<SwingTwistJointComponent>(joint);
  ASSERT_NE(swingTwist->GetSdkJoint(), nullptr);
  StepFor(3.0f);
  // The pivot lies 1 left of the limb's centre, at (0, 2, -1), so this vector runs from the held
  // end to the centre and should keep a length of 1.
  const Vector3 arm = PositionOf(limb) - Vector3(0.0f, 2.0f, -1.0f);
  EXPECT_NEAR(Magnitude(arm), 1.0f, 0.02f);
  EXPECT_NEAR(std::atan2(arm.y, arm.x) * 180.0f / kPi, -30.0f, 3.0f);
  // Gravity pulls within the x-y plane, so a drift along z would mean that the swing axes are
  // tilted.
  EXPECT_NEAR(arm.z, 0.0f, 0.02f);
  // A wider limit lets it hang further.
  SoftJointLimit wider = swingTwist->swing2Limit;
  // Changes a copy and hands it back whole, so bounce, stiffness and damping keep their loaded
  // values.
  wider.limit = 60.0f;
  swingTwist->SetSwing2Limit(wider);
  StepFor(3.0f);
  const Vector3 lower = PositionOf(limb) - Vector3(0.0f, 2.0f, -1.0f);
  EXPECT_NEAR(std::atan2(lower.y, lower.x) * 180.0f / kPi, -60.0f, 3.0f);
}

// --- Breaking ---

struct BreakCase {
  const char* name;
  float breakForce;
  bool breaks;
};

// Runs the same hanging lamp with a break force on either side of its weight.
class JointComponentBreaking : public JointsInLevels, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(JointComponentBreaking, AFixedJointHoldsTwoKilogramsBelowItsBreakForceAndBreaksOnceAbove) {
  // 2 kg hang on the joint: it takes 19.6 N.
  LevelDescription level;
  const int32_t lamp = level.Entity("Lamp", Vector3(2.0f, 5.0f, -1.0f));
  level.Body(lamp, 2.0f);
  // The listener has to be on the lamp itself, the entity that owns the joint, to hear the break.
  level.Component(lamp, JointBreakListener::kClassId, "JointBreakListener");
  const int32_t joint = level.Component(lamp, FixedJointComponent::kClassId, "FixedJointComponent",
                                        {{"breakingForce", Num(GetParam().breakForce)}, {"breakingTorque", "inf"}});
  Load(level);
  ASSERT_NE(Get<FixedJointComponent>(joint)->GetSdkJoint(), nullptr);
  StepFor(1.0f);
  // In the holding case the joint must still be there and silent after a full second under load;
  // the checks below are for the broken one.
  if (!GetParam().breaks) {
    EXPECT_TRUE(HeardBreaks().empty());
    ASSERT_NE(Get<FixedJointComponent>(joint), nullptr);
    EXPECT_NEAR(PositionOf(lamp).y, 5.0f, 0.02f);
    return;
  }
  // The steps go on after the break, so a count of exactly 1 also shows that the message is not
  // sent again.
  ASSERT_EQ(HeardBreaks().size(), 1u);
  EXPECT_EQ(HeardBreaks()[0].first, "Lamp");
  // The message carries the force that broke the joint (the weight, as a
  // whole number), not the limit.
  EXPECT_NEAR(HeardBreaks()[0].second, 2.0f * 9.81f, 1.0f);
  // The component went with the joint; the lamp falls.
  EXPECT_EQ(Get<FixedJointComponent>(joint), nullptr);
  EXPECT_EQ(GetMainScene()->GetJointCount(), 0u);
  // Falling freely from 5, the lamp needs about 0.9 of the one second to drop below 1, so this
  // also requires that the joint broke within the first few steps.
  EXPECT_LT(PositionOf(lamp).y, 1.0f);
}

// The weight of 19.6 N lies between the two limits, well away from both, so small solver errors
// cannot change the outcome.
const BreakCase kBreakCases[] = {
    {"HoldsAt40N", 40.0f, false},
    {"BreaksAt10N", 10.0f, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, JointComponentBreaking, ::testing::ValuesIn(kBreakCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// Break force and break torque each guard their own kind of load: a
// fixed joint with a limit of 10 holds a body under 19.6 N straight through
// its anchor (pure force) or under 19.6 N m about it (pure torque).
enum class Load { kForce, kTorque };

// One joint with its two limits and the kind of load put on it. The load has the same size in all
// cases, so the limits and the kind decide the outcome.
struct LimitCase {
  const char* name;
  float breakForce;
  float breakTorque;
  Load load;
  bool breaks;
};

class JointBreakLimits : public JointsInLevels, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(JointBreakLimits, EachLimitBreaksOnlyUnderItsOwnLoadAndTheMessageCarriesTheLoad) {
  const LimitCase& c = GetParam();
  // About 19.62, used as newtons for the weight of the 2 kg body and as newton metres for the
  // torque, so one expected number serves both kinds of load.
  constexpr float kLoad = 2.0f * 9.81f;
  LevelDescription level;
  const int32_t lamp = level.Entity("Lamp", Vector3(2.0f, 5.0f, -1.0f));
  const int32_t body = level.Body(lamp, 2.0f, Vector3(0.5f, 0.25f, 0.75f));
  level.Component(lamp, JointBreakListener::kClassId, "JointBreakListener");
  const int32_t joint = level.Component(lamp, FixedJointComponent::kClassId, "FixedJointComponent",
                                        {{"breakingForce", Num(c.breakForce)}, {"breakingTorque", Num(c.breakTorque)}});
  // This is the fixture's method, although the enum has the same name. Load::kForce still finds
  // the enum, because a name before :: is not looked up among functions.
  Load(level);
  ASSERT_NE(Get<FixedJointComponent>(joint)->GetSdkJoint(), nullptr);
  auto* rigidBody = Get<RigidBodyComponent>(body);
  // Pure force: the 2 kg weight hangs through the anchor (the body's own
  // centre). Pure torque: no weight, a torque about a slanted axis.
  rigidBody->SetUseGravity(c.load == Load::kForce);
  // Normalised so that the torque is exactly kLoad in size. The slant matters: its largest
  // component is only about 16.9, so a message that carried a single axis instead of the whole
  // length would miss 19.62 by more than the tolerance.
  const Vector3 torqueAxis = NormalizeVector3(Vector3(0.3f, 1.0f, -0.5f));
  const int steps = static_cast<int>(1.0f / FrameTimeManager::kDefaultDelta + 0.5f);
  // The component is looked up by its id before each step, because a break destroys it and a kept
  // pointer would dangle. Stopping there also keeps the torque from spinning the freed body.
  for (int i = 0; i < steps && Get<FixedJointComponent>(joint) != nullptr; ++i) {
    // Applied anew before each step, so that the load stays on the joint for the whole second.
    if (c.load == Load::kTorque) rigidBody->AddTorque(torqueAxis * kLoad, kSimForce);
    world_->FixedStep();
  }
  if (!c.breaks) {
    EXPECT_TRUE(HeardBreaks().empty());
    ASSERT_NE(Get<FixedJointComponent>(joint), nullptr);
    EXPECT_EQ(GetMainScene()->GetJointCount(), 1u);
    EXPECT_NEAR(PositionOf(lamp).y, 5.0f, 0.02f);
    const Quaternion rotation = Get<TransformComponent>(lamp)->GetWorldRotation();
    // q and -q are the same turn, hence the absolute value. A w of 0.999 is a turn of about 5
    // degrees, the most that a holding joint may give.
    EXPECT_NEAR(std::abs(rotation.w), 1.0f, 1e-3f);
    return;
  }
  ASSERT_EQ(HeardBreaks().size(), 1u);
  EXPECT_EQ(HeardBreaks()[0].first, "Lamp");
  // The force (N) or torque (N m) that broke it, as a whole number.
  EXPECT_NEAR(HeardBreaks()[0].second, kLoad, 1.0f);
  EXPECT_EQ(Get<FixedJointComponent>(joint), nullptr);
  EXPECT_EQ(GetMainScene()->GetJointCount(), 0u);
}

// Num writes this into the level, and the loaded joint then has no limit of that kind.
constexpr float kUnbreakable = std::numeric_limits<float>::infinity();
// The first four rows set one limit and try both loads on it, so a joint that compared a load with
// the wrong limit would fail. The last two show that a second limit does not get in the way.
const LimitCase kLimitCases[] = {
    {"ForceLimitUnderForceBreaks", 10.0f, kUnbreakable, Load::kForce, true},
    {"ForceLimitUnderTorqueHolds", 10.0f, kUnbreakable, Load::kTorque, false},
    {"TorqueLimitUnderForceHolds", kUnbreakable, 10.0f, Load::kForce, false},
    {"TorqueLimitUnderTorqueBreaks", kUnbreakable, 10.0f, Load::kTorque, true},
    {"BothLimitsUnderForceBreak", 10.0f, 10.0f, Load::kForce, true},
    {"BothLimitsUnderTorqueBreak", 10.0f, 10.0f, Load::kTorque, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, JointBreakLimits, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(JointsInLevels, TheBreakLimitsReachAnExistingJoint) {
  LevelDescription level;
  const int32_t lamp = level.Entity("Lamp", Vector3(0.0f, 5.0f, 0.0f));
  level.Body(lamp, 2.0f);
  level.Component(lamp, JointBreakListener::kClassId, "JointBreakListener");
  const int32_t joint = level.Component(lamp, FixedJointComponent::kClassId, "FixedJointComponent",
                                        {{"breakingForce", "inf"}, {"breakingTorque", "inf"}});
  Load(level);
  // Half a second under the full weight shows that the joint holds as loaded, so the break further
  // down can only come from the new limit.
  StepFor(0.5f);
  EXPECT_TRUE(HeardBreaks().empty());
  // 5 N is far below the 19.6 N the lamp weighs, so the running joint must break as soon as it
  // takes the new limit.
  Get<FixedJointComponent>(joint)->SetBreakForce(5.0f);
  StepFor(0.5f);
  EXPECT_EQ(HeardBreaks().size(), 1u);
  EXPECT_EQ(Get<FixedJointComponent>(joint), nullptr);
}

// --- Bodies going away ---

TEST_F(JointsInLevels, DestroyingAConnectedBodyLeavesItsJointHarmlessAndTheJointCanBeMadeAgain) {
  LevelDescription level;
  const int32_t post = level.Entity("Post", Vector3(0.0f, 4.0f, 0.0f));
  const int32_t postBody = level.Body(post);
  level.Component(post, FixedJointComponent::kClassId, "FixedJointComponent",
                  {{"breakingForce", "inf"}, {"breakingTorque", "inf"}});
  const int32_t sign = level.Entity("Sign", Vector3(2.0f, 4.0f, 0.0f));
  const int32_t signBody = level.Body(sign);
  // The pivot lies 2 left of the sign, which puts it at the post's centre. The post is fixed to
  // the world, so the sign hangs from the world through the post's body.
  const int32_t hinge =
      level.Component(sign, HingeJointComponent::kClassId, "HingeJointComponent", HingeFields(Vector3(-2.0f, 0.0f, 0.0f), postBody));
  Load(level);
  // This pointer is used until the end of the test: the hinge belongs to the sign, so destroying
  // the post must leave the component alive.
  auto* joint = Get<HingeJointComponent>(hinge);
  ASSERT_NE(joint->GetSdkJoint(), nullptr);
  StepFor(0.2f);
  // The post's body goes while the sign hangs on it.
  DestroyObjectNow(Get<EntityObject>(post - 1));
  // Stepping on with the connected body gone is the point of the test: the joint must not reach
  // for the destroyed actor.
  StepFor(0.5f);
  EXPECT_EQ(GetMainScene()->GetActorCount(), 1u);
  // The sign is held by nothing now: it falls freely.
  EXPECT_LT(PositionOf(sign).y, 3.0f);
  // A joint that has lost its body answers with 0 instead of asking the engine.
  EXPECT_FLOAT_EQ(joint->GetAngle(), 0.0f);
  // Joined to the world instead, it hangs again.
  EXPECT_TRUE(joint->SetConnectedBody(0));
  // Taken before the next step, while the local pivot is still where the joint was just made. The
  // sign has turned by now, so the offset has to go through its transform instead of being added
  // to its position.
  const Vector3 pivot = Get<TransformComponent>(sign)->TransformPoint(Vector3(-2.0f, 0.0f, 0.0f));
  StepFor(2.0f);
  EXPECT_NEAR(Magnitude(PositionOf(sign) - pivot), 2.0f, 0.03f);
  // Connecting to the world replaced the old joint; a leftover one would make this 2.
  EXPECT_EQ(GetMainScene()->GetJointCount(), 1u);
  // The sign's entity going takes its body and joint.
  (void)signBody;
  DestroyObjectNow(Get<EntityObject>(sign - 1));
  // A few steps more, so that a leftover pointer to the sign's body or joint would be used here.
  StepFor(0.2f);
  EXPECT_EQ(GetMainScene()->GetActorCount(), 0u);
  EXPECT_EQ(GetMainScene()->GetJointCount(), 0u);
}

// --- Stored values ---

TEST_F(JointsInLevels, SixAxisSettingsLoadAsStoredAndDriveTheBodyToItsTarget) {
  LevelDescription level;
  const int32_t slider = level.Entity("Slider", Vector3(1.0f, 2.0f, 3.0f));
  level.Body(slider);
  // Movement along x is free and everything else is locked, so driveX alone can move the body. The
  // twist limits are stored the wrong way round, 30 as the lowest and -20 as the highest, for the
  // check of the engine's values below.
  json fields = {{"pivot", Vec(Vector3::Zero())},
                 {"mainAxis", Vec(Vector3(1.0f, 0.0f, 0.0f))},
                 {"secondAxis", Vec(Vector3(0.0f, 1.0f, 0.0f))},
                 {"motionX", kSimMotionFree},
                 {"motionY", kSimMotionLocked},
                 {"motionZ", kSimMotionLocked},
                 {"turnMotionX", kSimMotionLocked},
                 {"turnMotionY", kSimMotionLocked},
                 {"turnMotionZ", kSimMotionLocked},
                 {"linearRange", SoftLimit(0.0f)},
                 {"turnXMin", SoftLimit(30.0f)},
                 {"turnXMax", SoftLimit(-20.0f)},
                 {"turnYRange", SoftLimit(10.0f)},
                 {"turnZRange", SoftLimit(15.0f)},
                 {"positionTarget", Vec(Vector3(0.5f, 0.0f, 0.0f))},
                 {"velocityTarget", Vec(Vector3::Zero())},
                 {"driveX", Drive(kSimDrivePosition, 400.0f, 40.0f, 1000.0f)},
                 {"driveY", Drive(0, 0.0f, 0.0f, 1.0f)},
                 {"driveZ", Drive(0, 0.0f, 0.0f, 1.0f)},
                 {"rotationTarget", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}}},
                 {"turnVelocityTarget", Vec(Vector3::Zero())},
                 {"turnDriveMode", 0},
                 {"turnXDrive", Drive(0, 0.0f, 0.0f, 1.0f)},
                 {"turnYZDrive", Drive(0, 0.0f, 0.0f, 1.0f)},
                 {"orientationDrive", Drive(0, 0.0f, 0.0f, 1.0f)},
                 {"correctionMode", 0},
                 {"correctionDistance", 0.25},
                 {"correctionAngle", 7.0},
                 {"frameInWorld", 0},
                 {"reverseEnds", 0},
                 {"breakingForce", "inf"},
                 {"breakingTorque", "inf"}};
  const int32_t joint = level.Component(slider, SixAxisJointComponent::kClassId, "SixAxisJointComponent", fields);
  Load(level);
  auto* six = Get<SixAxisJointComponent>(joint);
  ASSERT_NE(six->GetSdkJoint(), nullptr);
  // The stored motions are numbers; these checks tie them to the engine's axes, with turnMotionZ
  // as the second swing.
  EXPECT_EQ(six->GetMotion(kSimAxisX), kSimMotionFree);
  EXPECT_EQ(six->GetMotion(kSimAxisSwing2), kSimMotionLocked);
  // The stored names differ from those of the members: turnZRange is read into angularZLimit,
  // correctionDistance into projectionDistance, and the stiffness of driveX into the
  // positionSpring of xDrive.
  EXPECT_FLOAT_EQ(six->angularZLimit.limit, 15.0f);
  EXPECT_FLOAT_EQ(six->projectionDistance, 0.25f);
  EXPECT_FLOAT_EQ(six->xDrive.positionSpring, 400.0f);
  // The engine gets the twist limits in radians, exchanged whole.
  SimJointDesc desc;
  // Reads the settings back from the engine's joint, so the checks see what the engine was given
  // and not what the component stores.
  six->GetSdkJoint()->SaveToDesc(desc);
  // The engine's low end comes from the stored highest value: -20 degrees is about -0.349, and 30
  // degrees about 0.524.
  EXPECT_NEAR(desc.twistLow.value, -20.0f * kPi / 180.0f, 1e-5f);
  EXPECT_NEAR(desc.twistHigh.value, 30.0f * kPi / 180.0f, 1e-5f);
  EXPECT_NEAR(desc.swing2.value, 15.0f * kPi / 180.0f, 1e-5f);
  // The body slides along x to its target 0.5 from where it started,
  // held on the other axes against gravity.
  StepFor(3.0f);
  // The body started at x = 1, so a target of 0.5 puts it at 1.5.
  EXPECT_NEAR(PositionOf(slider).x, 1.5f, 0.02f);
  EXPECT_NEAR(PositionOf(slider).y, 2.0f, 0.02f);
  // The target counts from where the joint was made, not from where the body is now: 1 - 0.5 =
  // 0.5, whereas counting from 1.5 would give 1.0.
  six->SetTargetPosition(Vector3(-0.5f, 0.0f, 0.0f));
  StepFor(3.0f);
  EXPECT_NEAR(PositionOf(slider).x, 0.5f, 0.02f);
}

TEST_F(JointsInLevels, ASixAxisJointSwapsItsEndsAndKeepsAWorldFrameWhenAsked) {
  LevelDescription level;
  const int32_t crane = level.Entity("Crane", Vector3(0.0f, 6.0f, 0.0f));
  level.Body(crane);
  // The pivot is 1 above the crane's centre, which puts the anchor at a height of 7 in the world.
  // No linked body is given, so the other end is the world.
  const int32_t joint = level.Component(crane, SixAxisJointComponent::kClassId, "SixAxisJointComponent",
                                        {{"pivot", Vec(Vector3(0.0f, 1.0f, 0.0f))},
                                         {"mainAxis", Vec(Vector3(0.0f, 0.0f, 1.0f))},
                                         {"secondAxis", Vec(Vector3(0.0f, 1.0f, 0.0f))},
                                         {"motionX", kSimMotionLocked},
                                         {"motionY", kSimMotionLocked},
                                         {"motionZ", kSimMotionLocked},
                                         {"rotationTarget", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}}},
                                         {"breakingForce", "inf"},
                                         {"breakingTorque", "inf"}});
  Load(level);
  auto* six = Get<SixAxisJointComponent>(joint);
  ASSERT_NE(six->GetSdkJoint(), nullptr);
  SimJointDesc desc;
  six->GetSdkJoint()->SaveToDesc(desc);
  // Unbreakable reaches the engine as a large finite limit.
  EXPECT_EQ(desc.maxForce, kJointUnbreakable);
  EXPECT_EQ(desc.maxTorque, kJointUnbreakable);
  // A null actor stands for the world, so before the swap the crane is end 0.
  EXPECT_NE(desc.actors[0], nullptr);
  EXPECT_EQ(desc.actors[1], nullptr);
  // Swapped: the world is end 0, the own body end 1, with its own frame.
  six->SetSwapBodies(true);
  // The joint is asked for again after the swap instead of being kept from before, so the test
  // does not depend on whether the setter changes the joint or replaces it.
  ASSERT_NE(six->GetSdkJoint(), nullptr);
  six->GetSdkJoint()->SaveToDesc(desc);
  EXPECT_EQ(desc.actors[0], nullptr);
  EXPECT_NE(desc.actors[1], nullptr);
  // Each frame is given in the space of its own end: for the crane the pivot is at 1, for the
  // world the same point is at 6 + 1 = 7.
  EXPECT_NEAR(desc.localFrames[1].position.y, 1.0f, 1e-5f);
  EXPECT_NEAR(desc.localFrames[0].position.y, 7.0f, 1e-5f);
  // Setting the limit on an existing joint must turn infinity into the same large finite value as
  // making the joint did.
  six->SetBreakForce(std::numeric_limits<float>::infinity());
  six->GetSdkJoint()->SaveToDesc(desc);
  EXPECT_EQ(desc.maxForce, kJointUnbreakable);
  // In world space the axis stays the world's z while the crane turns.
  six->SetSwapBodies(false);
  six->SetConfiguredInWorldSpace(true);
  // A quarter turn about y, which carries the crane's own z axis onto the world's x axis.
  Get<TransformComponent>(crane)->SetLocalRotation(Quaternion(0.0f, 0.70710678f, 0.0f, 0.70710678f));
  Vector3 anchorAt;
  Vector3 axisAt;
  Vector3 normalAt;
  six->ComputeWorldFrame(anchorAt, axisAt, normalAt);
  EXPECT_NEAR(axisAt.z, 1.0f, 1e-5f);
  six->SetConfiguredInWorldSpace(false);
  // Now the axis is local to the crane and turns with it, so the stored z axis comes out along
  // world x. The check accepts either direction along that line.
  six->ComputeWorldFrame(anchorAt, axisAt, normalAt);
  EXPECT_NEAR(std::abs(axisAt.x), 1.0f, 1e-5f);
  EXPECT_NE(six->GetSdkJoint(), nullptr);
}

// One joint with a field that the engine cannot take. classId and className must name the same
// class, and repairedField is the stored name that the report has to mention.
struct BadValueCase {
  const char* name;
  int32_t classId;
  const char* className;
  json fields;
  const char* repairedField;
};

// Puts each bad value through the same level, so all joint classes are held to the same rule:
// repair, report once, and still make the joint.
class BadStoredJointValues : public JointsInLevels, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(BadStoredJointValues, AreRepairedWithOneReportAndTheJointIsStillMade) {
  const BadValueCase& bad = GetParam();
  LevelDescription level;
  const int32_t thing = level.Entity("Thing", Vector3(0.0f, 3.0f, 0.0f));
  level.Body(thing);
  // A copy, since the parameter is constant. The break limits are filled in so that they cause no
  // report of their own, but a break force that the case brings along is kept, because it is the
  // bad value.
  json fields = bad.fields;
  fields["breakingTorque"] = "inf";
  if (!fields.contains("breakingForce")) fields["breakingForce"] = "inf";
  const int32_t joint = level.Component(thing, bad.classId, bad.className, fields);
  {
    // Captures reports during loading only; the block ends before the steps, so anything reported
    // later does not count.
    ReportCapture capture;
    Load(level, /*verify=*/false);
    // The total is 1 and both searches below also find 1, so a single report names the field and
    // the entity together.
    EXPECT_EQ(capture.Count(), 1u);
    EXPECT_EQ(capture.CountContaining(bad.repairedField), 1u);
    EXPECT_EQ(capture.CountContaining("Thing"), 1u);
  }
  // Fetched as the base class, because the cases use different kinds of joint.
  auto* component = Get<JointBase>(joint);
  ASSERT_NE(component, nullptr);
  EXPECT_NE(component->GetSdkJoint(), nullptr);
  // The repaired values must now pass the component's own check.
  EXPECT_TRUE(component->CheckConsistency());
  StepFor(0.5f);
  // A NaN that slipped through to the engine would spread to the body's position within these
  // steps.
  EXPECT_TRUE(std::isfinite(PositionOf(thing).y));
}

// Each row spoils exactly one field, otherwise the count of one report would not hold. NaN and
// infinity are written as text, since JSON has no numbers for them. Infinity is bad here as an
// angle, while for a break force it is the normal way to say unbreakable.
const BadValueCase kBadValueCases[] = {
    {"NaNAnchor", HingeJointComponent::kClassId, "HingeJointComponent",
     {{"pivot", {{"x", "nan"}, {"y", 0.0}, {"z", 0.0}}}}, "pivot"},
    {"NaNBreakForce", FixedJointComponent::kClassId, "FixedJointComponent", {{"breakingForce", "nan"}},
     "breakingForce"},
    {"NegativeBreakForce", FixedJointComponent::kClassId, "FixedJointComponent", {{"breakingForce", -5.0}},
     "breakingForce"},
    {"NegativeMotorForce", HingeJointComponent::kClassId, "HingeJointComponent",
     {{"motorOn", 1}, {"angularMotor", {{"speed", 10.0}, {"maxForce", -3.0}, {"coastFree", 0}}}}, "angularMotor"},
    {"InfiniteLimit", HingeJointComponent::kClassId, "HingeJointComponent",
     {{"limitsOn", 1}, {"angleRange", {{"lowest", "-inf"}, {"highest", 10.0}, {"lowBounce", 0.0}, {"highBounce", 0.0}}}},
     "angleRange"},
    {"NegativeDistance", SpringJointComponent::kClassId, "SpringJointComponent",
     {{"stiffness", 10.0}, {"damping", 1.0}, {"shortestDistance", -1.0}, {"longestDistance", 1.0}}, "shortestDistance"},
    {"NaNSpring", SpringJointComponent::kClassId, "SpringJointComponent",
     {{"stiffness", "nan"}, {"damping", 1.0}, {"shortestDistance", 0.0}, {"longestDistance", 1.0}}, "stiffness"},
    {"NegativeSwingLimit", SwingTwistJointComponent::kClassId, "SwingTwistJointComponent",
     {{"twistMin", SoftLimit(-20.0f)}, {"twistMax", SoftLimit(20.0f)}, {"swingLimitY", SoftLimit(-30.0f)},
      {"swingLimitZ", SoftLimit(10.0f)}},
     "swingLimitY"},
    {"TwistBeyondHalfTurn", SwingTwistJointComponent::kClassId, "SwingTwistJointComponent",
     {{"twistMin", SoftLimit(-400.0f)}, {"twistMax", SoftLimit(20.0f)}, {"swingLimitY", SoftLimit(30.0f)},
      {"swingLimitZ", SoftLimit(10.0f)}},
     "twistMin"},
    {"NegativeLinearLimit", SixAxisJointComponent::kClassId, "SixAxisJointComponent",
     {{"motionX", 1}, {"linearRange", SoftLimit(-0.5f)}}, "linearRange"},
    {"UnknownMotion", SixAxisJointComponent::kClassId, "SixAxisJointComponent", {{"turnMotionY", 7}}, "turnMotionY"},
    {"NaNDriveSpring", SixAxisJointComponent::kClassId, "SixAxisJointComponent",
     {{"driveX", Drive(kSimDrivePosition, std::numeric_limits<float>::quiet_NaN(), 1.0f, 10.0f)}}, "driveX"},
    {"ZeroTargetRotation", SixAxisJointComponent::kClassId, "SixAxisJointComponent",
     {{"rotationTarget", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 0.0}}}}, "rotationTarget"},
};
INSTANTIATE_TEST_SUITE_P(Cases, BadStoredJointValues, ::testing::ValuesIn(kBadValueCases),
                         [](const ::testing::TestParamInfo<BadValueCase>& info) { return std::string(info.param.name); });

TEST_F(JointsInLevels, AConnectedBodyOfTheWrongClassOrTheJointsOwnBodyIsDroppedAndTheJointHoldsToTheWorld) {
  LevelDescription level;
  const int32_t crate = level.Entity("Crate", Vector3(0.0f, 3.0f, 0.0f));
  const int32_t crateBody = level.Body(crate);
  // A real object of the same level but not a rigid body, so the reference resolves and it is the
  // class that has to be refused.
  const int32_t box = level.Component(crate, BoxColliderComponent::kClassId, "BoxColliderComponent",
                                      {{"size", Vec(Vector3::One())}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}});
  // The two joints are wrong in different ways, by class and by pointing at their own body, and
  // both must end up with the same repair.
  const int32_t wrong = level.Component(crate, FixedJointComponent::kClassId, "FixedJointComponent",
                                        {{"linkedBody", Ref(box)}, {"breakingForce", "inf"}, {"breakingTorque", "inf"}});
  const int32_t self = level.Component(crate, FixedJointComponent::kClassId, "FixedJointComponent",
                                       {{"linkedBody", Ref(crateBody)}, {"breakingForce", "inf"}, {"breakingTorque", "inf"}});
  ReportCapture capture;
  Load(level);
  // One report for each: the collider named as a body, the body joined to
  // itself.
  EXPECT_EQ(capture.Count(), 2u);
  EXPECT_EQ(capture.CountContaining("linkedBody"), 2u);
  // The bad reference is cleared to 0 and not just ignored, so the component now says what the
  // engine does: it is joined to the world.
  EXPECT_EQ(Get<FixedJointComponent>(wrong)->GetConnectedBody(), 0);
  EXPECT_EQ(Get<FixedJointComponent>(self)->GetConnectedBody(), 0);
  EXPECT_NE(Get<FixedJointComponent>(wrong)->GetSdkJoint(), nullptr);
  EXPECT_NE(Get<FixedJointComponent>(self)->GetSdkJoint(), nullptr);
  StepFor(1.0f);
  // With both joints holding to the world the crate must not fall, which shows that they work and
  // are not merely present.
  EXPECT_NEAR(PositionOf(crate).y, 3.0f, 0.02f);
}

// Layout 1 of the drive record: its force limit did not act on position
// drives.
json Version1Drive(const char* name) {
  // The layout node carries the version number of the drive record, and this is what tells the
  // reader to apply the rule of the first layout. The fields themselves have the names used in the
  // other tests.
  return {{"field", name},
          {"type", kJointDriveTypeName},
          {"version", 1},
          {"children", json::array({{{"field", "driveKind"}, {"type", "Int32"}, {"flags", 0x800}},
                                    {{"field", "stiffness"}, {"type", "Float32"}, {"flags", 0x800}},
                                    {{"field", "damping"}, {"type", "Float32"}, {"flags", 0x800}},
                                    {{"field", "forceLimit"}, {"type", "Float32"}, {"flags", 0x800}}})}};
}

TEST_F(JointsInLevels, DrivesOfTheFirstLayoutGetNoForceLimitWhenTheyDrivePosition) {
  // These small helpers build the nodes of a layout: single values here, then vectors, object
  // references and soft limits as nodes with children.
  auto field = [](const char* name, const char* type, bool alignAfter = false) {
    json node = {{"field", name}, {"type", type}};
    // Used for reverseEnds, the second of two single-byte fields: the padding after it brings the
    // floats that follow back to their alignment.
    if (alignAfter) node["alignAfter"] = true;
    return node;
  };
  auto vector = [&](const char* name) {
    return json{{"field", name}, {"type", "Vector3"},
                {"children", json::array({field("x", "Float32"), field("y", "Float32"), field("z", "Float32")})}};
  };
  auto link = [&](const char* name) {
    return json{{"field", name}, {"type", "Link(ObjectBase)"},
                {"children", json::array({field("fileIndex", "Int32"), field("localId", "Int32")})}};
  };
  auto soft = [&](const char* name) {
    return json{{"field", name}, {"type", kSoftLimitTypeName},
                {"children", json::array({field("extent", "Float32"), field("bounce", "Float32"),
                                          field("stiffness", "Float32"), field("damping", "Float32")})}};
  };
  LevelDescription level;
  // Gives the level its own layout for the six-axis joint, with the first version for all six
  // drives. It lists the fields in the order in which they are stored, so entries must not be
  // moved around.
  level.Layout(
      {{"typeId", SixAxisJointComponent::kClassId},
       {"layout",
        {{"field", "object"},
         {"type", "SixAxisJointComponent"},
         {"children",
          json::array({link("owner"), link("linkedBody"), vector("pivot"), vector("mainAxis"), vector("secondAxis"),
                       field("motionX", "Int32"), field("motionY", "Int32"), field("motionZ", "Int32"),
                       field("turnMotionX", "Int32"), field("turnMotionY", "Int32"), field("turnMotionZ", "Int32"),
                       soft("linearRange"), soft("turnXMin"), soft("turnXMax"), soft("turnYRange"), soft("turnZRange"),
                       vector("positionTarget"), vector("velocityTarget"), Version1Drive("driveX"),
                       Version1Drive("driveY"), Version1Drive("driveZ"),
                       {{"field", "rotationTarget"}, {"type", "Quaternion"},
                        {"children", json::array({field("x", "Float32"), field("y", "Float32"), field("z", "Float32"),
                                                  field("w", "Float32")})}},
                       vector("turnVelocityTarget"), field("turnDriveMode", "Int32"), Version1Drive("turnXDrive"),
                       Version1Drive("turnYZDrive"), Version1Drive("orientationDrive"), field("correctionMode", "Int32"),
                       field("correctionDistance", "Float32"), field("correctionAngle", "Float32"),
                       field("frameInWorld", "UInt8"), field("reverseEnds", "UInt8", true),
                       field("breakingForce", "Float32"), field("breakingTorque", "Float32")})}}}});
  const int32_t thing = level.Entity("Thing", Vector3(0.0f, 3.0f, 0.0f));
  level.Body(thing);
  // All drives get the same numbers, including a force limit of 5, so a difference after loading
  // can only come from the mode.
  auto oldDrive = [](int32_t mode) {
    return json{{"driveKind", mode}, {"stiffness", 50.0}, {"damping", 2.0}, {"forceLimit", 5.0}};
  };
  const int32_t joint = level.Component(thing, SixAxisJointComponent::kClassId, "SixAxisJointComponent",
                                        {{"driveX", oldDrive(kSimDrivePosition)},
                                         {"driveY", oldDrive(kSimDriveVelocity)},
                                         {"driveZ", oldDrive(0)},
                                         {"rotationTarget", {{"x", 0.0}, {"y", 0.0}, {"z", 0.0}, {"w", 1.0}}},
                                         {"breakingForce", "inf"},
                                         {"breakingTorque", "inf"}});
  Load(level, /*verify=*/false);
  auto* six = Get<SixAxisJointComponent>(joint);
  ASSERT_NE(six, nullptr);
  // Mode and spring come through unchanged; the conversion touches the force limit alone, which
  // goes from 5 to the unbreakable value.
  EXPECT_EQ(six->xDrive.mode, kSimDrivePosition);
  EXPECT_FLOAT_EQ(six->xDrive.positionSpring, 50.0f);
  EXPECT_FLOAT_EQ(six->xDrive.maximumForce, kJointUnbreakable);
  // Other modes keep the stored limit.
  EXPECT_EQ(six->yDrive.mode, kSimDriveVelocity);
  EXPECT_FLOAT_EQ(six->yDrive.positionDamper, 2.0f);
  EXPECT_FLOAT_EQ(six->yDrive.maximumForce, 5.0f);
  // A drive that is switched off, with mode 0, does not drive position either, so its limit of 5
  // stays.
  EXPECT_FLOAT_EQ(six->zDrive.maximumForce, 5.0f);
}

}  // namespace
}  // namespace orrery::joint_components_tests
