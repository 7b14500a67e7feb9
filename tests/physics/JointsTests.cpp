// Joints of the simulation layer against what mechanics says: a pendulum's
// period, a hinge stopping at its limit, a motor turning at its speed, a
// joint holding below its break force and breaking above it, a spring
// joint's rest length, a six-axis joint driven to a target position.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PhysicsTestSupport.h"
#include "core/objects/ReportCapture.h"

namespace orrery::physics_test::joints_tests {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegrees = kPi / 180.0f;

// The joint frame whose x axis (the hinge axis) is the world z axis.
const Quaternion kAxisAlongZ(0.0f, -0.70710678f, 0.0f, 0.70710678f);

class BreakLog final : public SimJointBreakReport {
 public:
  bool OnJointBreak(float force, void* userData) override {
    forces.push_back(force);
    users.push_back(userData);
    return true;
  }
  std::vector<float> forces;
  std::vector<void*> users;
};

class Joints : public SceneTest {
 protected:
  // A hinge about the world z axis through `pivot`, holding `body` (end 0)
  // to the world.
  SimJoint* Hinge(SimActor* body, const Vector3& pivot, const SimJointDesc* base = nullptr) {
    SimJointDesc desc = base != nullptr ? *base : SimJointDesc{};
    desc.actors[0] = body;
    desc.localFrames[0].position = pivot - body->GetGlobalPosition();
    desc.localFrames[0].rotation = kAxisAlongZ;
    desc.localFrames[1].position = pivot;
    desc.localFrames[1].rotation = kAxisAlongZ;
    for (int axis : {kSimAxisX, kSimAxisY, kSimAxisZ, kSimAxisSwing1, kSimAxisSwing2})
      desc.motions[axis] = kSimMotionLocked;
    if (base == nullptr) desc.motions[kSimAxisTwist] = kSimMotionFree;
    return scene_->CreateJoint(desc);
  }
  void StepFor(float seconds, float step) {
    const int steps = static_cast<int>(seconds / step + 0.5f);
    for (int i = 0; i < steps; ++i) Step(step);
  }
};

TEST_F(Joints, APendulumSwingsWithThePeriodOfAPhysicalPendulum) {
  // Arm 2 long, released 5 degrees out; a sphere of radius 0.1 as the bob.
  const float length = 2.0f;
  const float radius = 0.1f;
  const float start = 5.0f * kDegrees;
  SimActor* bob = AddSphere(Vector3(length * std::sin(start), -length * std::cos(start), 0.0f), radius);
  ASSERT_NE(bob, nullptr);
  SimJoint* hinge = Hinge(bob, Vector3::Zero());
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(scene_->GetJointCount(), 1u);

  // Upward crossings of x = 0, found between steps.
  const float step = 0.005f;
  std::vector<float> crossings;
  float previous = bob->GetGlobalPosition().x;
  for (int i = 1; i <= 2400; ++i) {
    Step(step);
    const float x = bob->GetGlobalPosition().x;
    if (previous < 0.0f && x >= 0.0f) crossings.push_back(step * (static_cast<float>(i) - x / (x - previous)));
    previous = x;
  }
  ASSERT_GE(crossings.size(), 3u);
  const float period = (crossings.back() - crossings.front()) / static_cast<float>(crossings.size() - 1);
  // T = 2 pi sqrt(I / (m g L)), I = m L^2 + 2/5 m r^2; 5 degrees adds 0.05 %.
  const float expected =
      2.0f * kPi * std::sqrt((length * length + 0.4f * radius * radius) / (9.81f * length)) * (1.0f + start * start / 16.0f);
  EXPECT_NEAR(period, expected, 0.01f * expected);
  // The arm keeps its length.
  EXPECT_NEAR(Magnitude(bob->GetGlobalPosition()), length, 0.01f);
}

TEST_F(Joints, AHingeStopsAtItsLimitAngle) {
  // Released level with the pivot, the bob falls clockwise (a negative
  // turn about z) until the limit at -40 degrees holds it.
  SimActor* bob = AddSphere(Vector3(2.0f, 0.0f, 0.0f), 0.1f);
  SimJointDesc desc;
  desc.motions[kSimAxisTwist] = kSimMotionLimited;
  desc.twistLow.value = -40.0f * kDegrees;
  desc.twistHigh.value = 40.0f * kDegrees;
  SimJoint* hinge = Hinge(bob, Vector3::Zero(), &desc);
  ASSERT_NE(hinge, nullptr);
  float lowest = 0.0f;
  for (int i = 0; i < 300; ++i) {
    Step(0.01f);
    lowest = std::min(lowest, hinge->GetTwistAngle());
  }
  // Bullet's limit gives a little under the bob's weight (its error
  // correction balances the load a couple of degrees in).
  EXPECT_NEAR(hinge->GetTwistAngle(), -40.0f * kDegrees, 2.5f * kDegrees);
  // (A fast swing first runs past the limit and is pushed back: Bullet's
  // six-axis limit corrects its error over several steps.)
  EXPECT_GT(lowest, -90.0f * kDegrees);
  const Vector3 at = bob->GetGlobalPosition();
  EXPECT_NEAR(std::atan2(at.y, at.x), -40.0f * kDegrees, 4.0f * kDegrees);
  // Without the limit the same fall swings far past it.
  EXPECT_LT(std::atan2(at.y, at.x), 0.0f);
}

TEST_F(Joints, AMotorTurnsTheHingeAtItsTargetSpeed) {
  scene_->SetGravity(Vector3::Zero());
  SimActor* wheel = AddSphere(Vector3(1.0f, 0.0f, 0.0f), 0.2f);
  SimJointDesc desc;
  desc.motions[kSimAxisTwist] = kSimMotionFree;
  desc.drives[kSimAxisTwist].type = kSimDriveVelocity;
  desc.drives[kSimAxisTwist].forceLimit = 100.0f;
  desc.driveAngularVelocity = Vector3(90.0f * kDegrees, 0.0f, 0.0f);
  SimJoint* hinge = Hinge(wheel, Vector3::Zero(), &desc);
  ASSERT_NE(hinge, nullptr);
  StepFor(1.0f, 0.01f);
  EXPECT_NEAR(hinge->GetTwistVelocity(), 90.0f * kDegrees, 0.02f * 90.0f * kDegrees);
  // Counter-clockwise about z: the wheel's centre has gone a quarter turn.
  const float before = std::atan2(wheel->GetGlobalPosition().y, wheel->GetGlobalPosition().x);
  StepFor(0.5f, 0.01f);
  const float after = std::atan2(wheel->GetGlobalPosition().y, wheel->GetGlobalPosition().x);
  EXPECT_NEAR(after - before, 45.0f * kDegrees, 1.5f * kDegrees);
  // A changed target speed is taken at once.
  hinge->SetDriveAngularVelocity(Vector3(-30.0f * kDegrees, 0.0f, 0.0f));
  StepFor(0.5f, 0.01f);
  EXPECT_NEAR(hinge->GetTwistVelocity(), -30.0f * kDegrees, 0.02f * 30.0f * kDegrees);
}

struct BreakCase {
  const char* name;
  float breakForce;
  bool breaks;
};

class JointBreaking : public Joints, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(JointBreaking, AFixedJointHoldsAWeightBelowItsBreakForceAndBreaksAbove) {
  // A 2 kg box hangs from the world on a fixed joint: it takes 19.6 N.
  SimActor* box = AddBox(Vector3(0.0f, -1.0f, 0.0f), Vector3(0.2f, 0.2f, 0.2f), 0, 2.0f);
  BreakLog log;
  scene_->SetJointBreakReport(&log);
  SimJointDesc desc;
  for (int& motion : desc.motions) motion = kSimMotionLocked;
  desc.actors[0] = box;
  desc.localFrames[0].position = Vector3(0.0f, 1.0f, 0.0f);
  desc.maxForce = GetParam().breakForce;
  int tag = 0;
  desc.userData = &tag;
  ASSERT_NE(scene_->CreateJoint(desc), nullptr);
  StepFor(1.0f, 0.02f);
  if (GetParam().breaks) {
    ASSERT_EQ(log.forces.size(), 1u);
    // The report carries the force that broke the joint: the weight.
    EXPECT_NEAR(log.forces[0], 2.0f * 9.81f, 0.1f * 2.0f * 9.81f);
    EXPECT_EQ(log.users[0], &tag);
    EXPECT_EQ(scene_->GetJointCount(), 0u);
    EXPECT_LT(box->GetGlobalPosition().y, -4.0f);  // fell freely for most of a second
  } else {
    EXPECT_TRUE(log.forces.empty());
    EXPECT_EQ(scene_->GetJointCount(), 1u);
    EXPECT_NEAR(box->GetGlobalPosition().y, -1.0f, 0.01f);
  }
  scene_->SetJointBreakReport(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, JointBreaking,
                         ::testing::Values(BreakCase{"WellAboveTheWeight", 40.0f, false},
                                           BreakCase{"JustAboveTheWeight", 21.0f, false},
                                           BreakCase{"JustBelowTheWeight", 18.0f, true},
                                           BreakCase{"FarBelowTheWeight", 2.0f, true}),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST_F(Joints, ASpringJointSettlesWhereItsSpringCarriesTheWeight) {
  // 1 kg on a spring of 100 N/m allowed 1 to 1.5 apart: it sags to
  // 1.5 + 9.81 / 100 below the anchor.
  SimActor* weight = AddSphere(Vector3(0.0f, -1.5f, 0.0f), 0.1f);
  SimJointDesc desc;
  desc.kind = SimJointKind::kDistance;
  desc.actors[0] = weight;
  desc.minDistance = 1.0f;
  desc.maxDistance = 1.5f;
  desc.spring = 100.0f;
  desc.damper = 5.0f;
  ASSERT_NE(scene_->CreateJoint(desc), nullptr);
  StepFor(6.0f, 0.01f);
  EXPECT_NEAR(weight->GetGlobalPosition().y, -1.5f - 0.0981f, 0.005f);
}

TEST_F(Joints, ASixAxisPositionDriveCarriesTheBodyToItsTarget) {
  scene_->SetGravity(Vector3::Zero());
  SimActor* body = AddBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.1f, 0.1f, 0.1f));
  SimJointDesc desc;
  desc.actors[0] = body;
  for (int axis = 0; axis < 3; ++axis) {
    desc.drives[axis].type = kSimDrivePosition;
    desc.drives[axis].spring = 50.0f;
    desc.drives[axis].damping = 10.0f;
  }
  for (int axis : {kSimAxisTwist, kSimAxisSwing1, kSimAxisSwing2}) desc.motions[axis] = kSimMotionLocked;
  desc.drivePosition = Vector3(0.5f, -0.25f, 0.75f);
  SimJoint* joint = scene_->CreateJoint(desc);
  ASSERT_NE(joint, nullptr);
  StepFor(5.0f, 0.01f);
  const Vector3 at = body->GetGlobalPosition();
  EXPECT_NEAR(at.x, 0.5f, 0.01f);
  EXPECT_NEAR(at.y, -0.25f, 0.01f);
  EXPECT_NEAR(at.z, 0.75f, 0.01f);
  // A limited y axis stops the drive at the limit.
  desc.motions[kSimAxisY] = kSimMotionLimited;
  desc.linearLimit.value = 0.1f;
  desc.drivePosition = Vector3(0.0f, -1.0f, 0.0f);
  ASSERT_TRUE(joint->LoadFromDesc(desc));
  StepFor(5.0f, 0.01f);
  EXPECT_NEAR(body->GetGlobalPosition().y, -0.1f, 0.01f);
  EXPECT_NEAR(body->GetGlobalPosition().x, 0.0f, 0.01f);
}

TEST_F(Joints, DescriptorsTheLayerCannotTakeAreRefused) {
  SimActor* body = AddSphere(Vector3::Zero(), 0.5f);
  testing::ReportCapture reports;
  SimJointDesc none;
  EXPECT_EQ(scene_->CreateJoint(none), nullptr);
  SimJointDesc twisted;
  twisted.actors[0] = body;
  twisted.twistLow.value = 1.0f;
  twisted.twistHigh.value = -1.0f;
  EXPECT_EQ(scene_->CreateJoint(twisted), nullptr);
  SimJointDesc unbreakable;
  unbreakable.actors[0] = body;
  unbreakable.maxForce = 0.0f;
  EXPECT_EQ(scene_->CreateJoint(unbreakable), nullptr);
  EXPECT_EQ(reports.Count(), 3u);
  EXPECT_EQ(scene_->GetJointCount(), 0u);
  // Releasing an actor breaks its joints without a break report.
  SimJointDesc held;
  held.actors[0] = body;
  SimJoint* joint = scene_->CreateJoint(held);
  ASSERT_NE(joint, nullptr);
  BreakLog log;
  scene_->SetJointBreakReport(&log);
  scene_->ReleaseActor(body);
  EXPECT_EQ(joint->GetState(), kSimJointBroken);
  Step();
  EXPECT_TRUE(log.forces.empty());
  scene_->ReleaseJoint(joint);
  scene_->SetJointBreakReport(nullptr);
}

}  // namespace
}  // namespace orrery::physics_test::joints_tests
