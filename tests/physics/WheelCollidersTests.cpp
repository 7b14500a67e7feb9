// Wheel colliders: a four-wheeled body on a floor that settles on its
// springs, accelerates under motor torque, brakes to a stop and turns by
// its steering, each against figures worked out by hand from the tire
// functions (grip by slip); wheels that spin and lock past the function's
// peak; the tire function's own table; and the wheel's queries, setters and
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/WheelColliderComponent.h"
#include "physics/sdk/SimWheel.h"
#include "physics/sdk/SimulationLayer.h"
#include "PhysicsTestObjectModel.h"

namespace orrery::wheel_colliders_tests {
namespace {

using testing::ReportCapture;

constexpr float kStep = 0.02f;
constexpr float kPiF = 3.14159265f;
// The car: 100 kg, wheels of radius 0.3 on 0.3 of travel, springs of 10000
// N/m damped critically, 1.8 apart across and 2.8 along (the wheelbase).
constexpr float kCarMass = 100.0f;
constexpr float kWheelRadius = 0.3f;
constexpr float kWheelbase = 2.8f;
constexpr float kSpring = 10000.0f;

void EnsureWheelObjectModel() { physics_test::EnsurePhysicsLevelObjectModel(); }

TransformComponent* TransformOf(EntityObject* entity) {
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
}

class WheelColliders : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWheelObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world_);
    actorsBefore_ = GetMainScene()->GetActorCount();
    EntityObject* floor = Entity("floor", Vector3(0.0f, -0.5f, 0.0f));
    auto* box = static_cast<BoxColliderComponent*>(AddComponentOfClass(*floor, 65, nullptr, nullptr));
    ASSERT_NE(box, nullptr);
    box->SetSize(Vector3(400.0f, 1.0f, 400.0f));
  }
  void TearDown() override {
    for (size_t i = entities_.size(); i-- > 0;) DestroyObjectNow(entities_[i]);
    EXPECT_EQ(GetMainScene()->GetActorCount(), actorsBefore_);
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
  }
  EntityObject* Entity(const char* name, const Vector3& position, EntityObject* parent = nullptr) {
    EntityObject* entity = CreateNamedEntity(name);
    entities_.push_back(entity);
    if (parent != nullptr) TransformOf(entity)->SetParent(TransformOf(parent), 0);
    TransformOf(entity)->SetLocalPosition(position);
    return entity;
  }
  WheelColliderComponent* Wheel(EntityObject* car, const char* name, const Vector3& local) {
    EntityObject* entity = Entity(name, local, car);
    auto* wheel = static_cast<WheelColliderComponent*>(
        AddComponentOfClass(*entity, WheelColliderComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(wheel, nullptr);
    wheel->SetRadius(kWheelRadius);
    wheel->SetSuspensionDistance(0.3f);
    wheel->SetSuspensionSpring(WheelSpring{kSpring, 1000.0f, 0.0f});
    return wheel;
  }
  // A car standing at `position`, its wheels front left, front right, rear
  // left, rear right.
  void Car(const Vector3& position) {
    car_ = Entity("car", position);
    auto* box = static_cast<BoxColliderComponent*>(AddComponentOfClass(*car_, 65, nullptr, nullptr));
    ASSERT_NE(box, nullptr);
    box->SetSize(Vector3(2.0f, 0.5f, 4.0f));
    body_ = static_cast<RigidBodyComponent*>(AddComponentOfClass(*car_, RigidBodyComponent::kClassId, nullptr, nullptr));
    ASSERT_NE(body_, nullptr);
    body_->SetMass(kCarMass);
    wheels_ = {Wheel(car_, "front left", Vector3(-0.9f, -0.2f, 1.4f)), Wheel(car_, "front right", Vector3(0.9f, -0.2f, 1.4f)),
               Wheel(car_, "rear left", Vector3(-0.9f, -0.2f, -1.4f)), Wheel(car_, "rear right", Vector3(0.9f, -0.2f, -1.4f))};
    for (WheelColliderComponent* wheel : wheels_) ASSERT_NE(wheel->GetWheel(), nullptr);
  }
  void Run(float seconds) {
    const int steps = static_cast<int>(seconds / kStep + 0.5f);
    for (int i = 0; i < steps; ++i) {
      ASSERT_TRUE(GetMainScene()->Simulate(kStep));
      ASSERT_TRUE(GetMainScene()->FetchResults(kSimRigidBodyFinished, true));
    }
  }
  Vector3 CarVelocity() const { return body_->GetVelocity(); }
  float CarHeight() const { return body_->GetActor()->GetGlobalPosition().y; }

  PhysicsWorld* world_ = nullptr;
  uint32_t actorsBefore_ = 0;
  EntityObject* car_ = nullptr;
  RigidBodyComponent* body_ = nullptr;
  std::vector<WheelColliderComponent*> wheels_;
  std::vector<ObjectBase*> entities_;
};

TEST_F(WheelColliders, ACarSettlesOnItsSpringsWithEveryWheelGrounded) {
  Car(Vector3(3.0f, 1.0f, -2.0f));
  Run(3.0f);
  // Each spring carries a quarter of the weight: compressed by m g / 4k
  // from its full travel; the wheel tops sit 0.2 below the body's centre.
  const float compression = kCarMass * 9.81f / 4.0f / kSpring;
  EXPECT_NEAR(CarHeight(), 0.2f + 0.6f - compression, 0.005f);
  // Still on its springs and not sliding sideways (free wheels may roll
  // it a little along its length after the drop).
  EXPECT_NEAR(CarVelocity().y, 0.0f, 0.01f);
  EXPECT_NEAR(CarVelocity().x, 0.0f, 0.01f);
  for (WheelColliderComponent* wheel : wheels_) {
    SCOPED_TRACE(wheel->GetName());
    EXPECT_TRUE(wheel->IsGrounded());
    WheelHit hit;
    ASSERT_TRUE(wheel->GetGroundHit(hit));
    EXPECT_NEAR(hit.force, kCarMass * 9.81f / 4.0f, 5.0f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
    EXPECT_NEAR(hit.point.y, 0.0f, 1e-3f);
    ASSERT_NE(hit.collider, nullptr);
    EXPECT_STREQ(hit.collider->GetName(), "floor");
    EXPECT_NEAR(hit.forwardDir.z, 1.0f, 1e-3f);
  }
}

TEST_F(WheelColliders, MotorTorqueAcceleratesAndBrakeTorqueStopsTheCar) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  Run(2.0f);
  // 30 N m on each rear wheel: 100 N each at the ground, 2 m/s^2.
  wheels_[2]->SetMotorTorque(30.0f);
  wheels_[3]->SetMotorTorque(30.0f);
  EXPECT_FLOAT_EQ(wheels_[2]->GetMotorTorque(), 30.0f);
  Run(2.0f);
  EXPECT_NEAR(CarVelocity().z, 4.0f, 0.2f);
  EXPECT_NEAR(CarVelocity().x, 0.0f, 0.01f);
  // The free front wheel rolls at the ground speed.
  EXPECT_NEAR(wheels_[0]->GetRpm(), CarVelocity().z / kWheelRadius * 60.0f / (2.0f * kPiF), 2.0f);
  // A driven wheel carries its 100 N on the rising part of the forward
  // function (1, 1, 2, 0.5, 1): share 100 / load, slip 1 - sqrt(1 - share)
  // m/s (about 0.2 under the rear's 270 N while the car squats), and its
  // axle turns that much faster than the ground.
  for (int rear : {2, 3}) {
    WheelHit hit;
    ASSERT_TRUE(wheels_[rear]->GetGroundHit(hit));
    EXPECT_NEAR(hit.forwardSlip, 1.0f - std::sqrt(1.0f - 100.0f / hit.force), 1e-3f);
    EXPECT_NEAR(wheels_[rear]->GetWheel()->GetLongitudinalTireForceFunction().ForceAt(hit.forwardSlip, hit.force),
                100.0f, 0.5f);
    // The axle's figure comes from the contact's speed at the start of the
    // last step, a few centimetres per second behind the body's after it.
    EXPECT_NEAR(wheels_[rear]->GetRpm(),
                (CarVelocity().z + hit.forwardSlip) / kWheelRadius * 60.0f / (2.0f * kPiF), 2.0f);
  }
  // All four brake with 30 N m: 4 m/s^2 until the car stands.
  for (WheelColliderComponent* wheel : wheels_) {
    wheel->SetMotorTorque(0.0f);
    wheel->SetBrakeTorque(30.0f);
  }
  const float speed = CarVelocity().z;
  Run(0.5f);
  EXPECT_NEAR(CarVelocity().z, speed - 2.0f, 0.2f);
  Run(1.5f);
  EXPECT_NEAR(CarVelocity().z, 0.0f, 0.05f);
  EXPECT_EQ(wheels_[0]->GetRpm(), 0.0f);
}

TEST_F(WheelColliders, SteeringTheFrontWheelsTurnsTheCarAtTheRateItsWheelbaseGives) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  Run(2.0f);
  wheels_[2]->SetMotorTorque(15.0f);
  wheels_[3]->SetMotorTorque(15.0f);
  Run(2.0f);
  wheels_[2]->SetMotorTorque(0.0f);
  wheels_[3]->SetMotorTorque(0.0f);
  wheels_[0]->SetSteerAngle(10.0f);
  wheels_[1]->SetSteerAngle(10.0f);
  EXPECT_NEAR(wheels_[0]->GetSteerAngle(), 10.0f, 1e-4f);
  Run(1.0f);
  // Without sliding, the yaw rate is v tan(steer) / wheelbase.
  const float speed = Magnitude(CarVelocity());
  EXPECT_GT(speed, 1.5f);
  const float expected = speed * std::tan(10.0f * kPiF / 180.0f) / kWheelbase;
  const float yaw = std::fabs(body_->GetAngularVelocity().y);
  EXPECT_NEAR(yaw, expected, 0.1f * expected);
  // No sliding: the middle of the rear axle moves along the heading (the
  // car turns about a point on that axle's line).
  const SimPose pose = body_->GetActor()->GetGlobalPose();
  const Vector3 side = RotateVectorByQuaternion(pose.rotation, Vector3(1.0f, 0.0f, 0.0f));
  const Vector3 rearAxle = pose.position + RotateVectorByQuaternion(pose.rotation, Vector3(0.0f, -0.2f, -1.4f));
  EXPECT_NEAR(Dot(body_->GetActor()->GetPointVelocity(rearAxle), side), 0.0f, 0.03f * speed);
}

TEST_F(WheelColliders, OnlyTheYScaleSizesTheWheel) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  EntityObject* extra = Entity("scaled", Vector3(0.0f, 0.0f, 0.0f), car_);
  TransformOf(extra)->SetLocalScale(Vector3(4.0f, 2.0f, 4.0f));
  auto* wheel = static_cast<WheelColliderComponent*>(
      AddComponentOfClass(*extra, WheelColliderComponent::kClassId, nullptr, nullptr));
  ASSERT_NE(wheel, nullptr);
  wheel->SetRadius(0.5f);
  ASSERT_NE(wheel->GetWheel(), nullptr);
  EXPECT_FLOAT_EQ(wheel->GetWheel()->GetRadius(), 1.0f);
}

TEST_F(WheelColliders, SettersStoreAndReachTheEngineWheel) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  WheelColliderComponent* wheel = wheels_[0];
  wheel->SetMass(0.0f);
  EXPECT_FLOAT_EQ(wheel->mass, WheelColliderComponent::kMinimumMass);
  EXPECT_FLOAT_EQ(wheel->GetWheel()->GetInverseWheelMass(), 1.0f / WheelColliderComponent::kMinimumMass);
  const WheelFrictionCurve curve{0.5f, 2.0f, 1.5f, 1.0f, 3.0f};
  wheel->SetSidewaysFriction(curve);
  EXPECT_EQ(wheel->sidewaysFriction, curve);
  EXPECT_FLOAT_EQ(wheel->GetWheel()->GetLateralTireForceFunction().stiffness, 3.0f);
  // Torques and steering live in the engine wheel: a wheel switched off
  // and on again starts from 0.
  wheel->SetMotorTorque(12.0f);
  wheel->SetSteerAngle(30.0f);
  EXPECT_NEAR(wheel->GetSteerAngle(), 30.0f, 1e-4f);
  wheel->SetEnabled(false);
  EXPECT_EQ(wheel->GetMotorTorque(), 0.0f);
  wheel->SetMotorTorque(5.0f);
  wheel->SetEnabled(true);
  EXPECT_EQ(wheel->GetMotorTorque(), 0.0f);
  EXPECT_EQ(wheel->GetSteerAngle(), 0.0f);
}

TEST_F(WheelColliders, AWheelWithoutARigidBodyReportsAndHasNoWheel) {
  ReportCapture reports;
  EntityObject* entity = Entity("loose wheel", Vector3(10.0f, 1.0f, 0.0f));
  auto* wheel = static_cast<WheelColliderComponent*>(
      AddComponentOfClass(*entity, WheelColliderComponent::kClassId, nullptr, nullptr));
  ASSERT_NE(wheel, nullptr);
  EXPECT_EQ(wheel->GetWheel(), nullptr);
  EXPECT_EQ(wheel->GetShape(), nullptr);
  EXPECT_GE(reports.CountContaining("needs a rigid body"), 1u);
  EXPECT_FALSE(wheel->IsGrounded());
  WheelHit hit;
  hit.force = 7.0f;
  EXPECT_FALSE(wheel->GetGroundHit(hit));
  EXPECT_EQ(hit.force, 7.0f);
  EXPECT_EQ(wheel->GetRpm(), 0.0f);
  EXPECT_EQ(wheel->GetSteerAngle(), 0.0f);
}

TEST_F(WheelColliders, InvalidFrictionCurvesAreRefusedByTheEngineWheel) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  ReportCapture reports;
  const float before = wheels_[1]->GetWheel()->GetLongitudinalTireForceFunction().extremumSlip;
  // The extremum must come before the asymptote.
  wheels_[1]->SetForwardFriction(WheelFrictionCurve{3.0f, 1.0f, 2.0f, 0.5f, 1.0f});
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(wheels_[1]->GetWheel()->GetLongitudinalTireForceFunction().extremumSlip, before);
}

TEST_F(WheelColliders, ValuesThatAreNotFiniteNeverReachTheEngineWheel) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  WheelColliderComponent* wheel = wheels_[3];
  const float nan = std::nanf("");
  wheel->SetMotorTorque(nan);
  wheel->SetBrakeTorque(std::numeric_limits<float>::infinity());
  wheel->SetSteerAngle(nan);
  EXPECT_EQ(wheel->GetMotorTorque(), 0.0f);
  EXPECT_EQ(wheel->GetBrakeTorque(), 0.0f);
  EXPECT_EQ(wheel->GetSteerAngle(), 0.0f);
  // A radius that is not finite leaves the engine wheel its smallest size;
  // a spring that is not finite is refused and the old one stays.
  wheel->SetRadius(nan);
  EXPECT_FLOAT_EQ(wheel->GetWheel()->GetRadius(), WheelColliderComponent::kSmallestSize);
  wheel->SetRadius(kWheelRadius);
  wheel->SetSuspensionSpring(WheelSpring{nan, 1.0f, 0.0f});
  wheel->SetMass(nan);
  EXPECT_FLOAT_EQ(wheel->mass, WheelColliderComponent::kMinimumMass);
  // The car still stands on its four springs.
  Run(2.0f);
  EXPECT_NEAR(CarVelocity().y, 0.0f, 0.01f);
  for (WheelColliderComponent* each : wheels_) EXPECT_TRUE(each->IsGrounded());
}

TEST_F(WheelColliders, AWheelAskedBeyondItsPeakSpinsAndPushesByTheAsymptote) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  Run(2.0f);
  // Rear tires peaking at 0.2 of the load (about 49 N) asked for 100 N:
  // they break loose, spin up past the asymptote slip in the next step
  // (30 - 49 x 0.3 N m on the axle's 1 x 0.3^2 / 2 kg m^2), then push by
  // 0.1 of the load each: 2 x 24.5 to 2 x 25.2 N (as the car squats) on
  // 100 kg, 0.98 to 1.01 m/s gained in 2 s.
  const float start = CarVelocity().z;  // the drop leaves it rolling a little
  for (int rear : {2, 3}) {
    wheels_[rear]->SetForwardFriction(WheelFrictionCurve{1.0f, 0.2f, 2.0f, 0.1f, 1.0f});
    wheels_[rear]->SetMotorTorque(30.0f);
  }
  Run(2.0f);
  EXPECT_NEAR(CarVelocity().z - start, 1.0f, 0.04f);
  for (int rear : {2, 3}) {
    WheelHit hit;
    ASSERT_TRUE(wheels_[rear]->GetGroundHit(hit));
    EXPECT_GT(hit.forwardSlip, 2.0f);
    EXPECT_GT(wheels_[rear]->GetRpm(), (CarVelocity().z + 2.0f) / kWheelRadius * 60.0f / (2.0f * kPiF));
  }
}

TEST_F(WheelColliders, AWheelBrakedBeyondItsPeakLocksAndSlidesOnTheAsymptote) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  Run(2.0f);
  wheels_[2]->SetMotorTorque(30.0f);
  wheels_[3]->SetMotorTorque(30.0f);
  Run(2.0f);
  const float speed = CarVelocity().z;
  ASSERT_GT(speed, 3.5f);
  // 300 N m on each wheel asks 1000 N, four times the peak of (1, 1, 2,
  // 0.5, 1) under a quarter of the weight. The first step still grips at
  // the peak (1 x m g for 20 ms: 0.196 m/s); then the wheels stand and
  // slide at the car's speed, above the asymptote slip, on 0.5 of the
  // weight: 4.905 m/s^2 for 0.18 s, 0.883 m/s. 1.079 m/s in all.
  for (WheelColliderComponent* wheel : wheels_) {
    wheel->SetMotorTorque(0.0f);
    wheel->SetBrakeTorque(300.0f);
  }
  Run(0.2f);
  EXPECT_NEAR(speed - CarVelocity().z, 1.079f, 0.06f);
  for (WheelColliderComponent* wheel : wheels_) {
    SCOPED_TRACE(wheel->GetName());
    EXPECT_EQ(wheel->GetRpm(), 0.0f);
    WheelHit hit;
    ASSERT_TRUE(wheel->GetGroundHit(hit));
    // The contact's own speed, from the start of the last step and with
    // the car's dive added.
    EXPECT_NEAR(hit.forwardSlip, -CarVelocity().z, 0.2f);
  }
  // It slides to a stop and the brakes hold it there.
  Run(1.5f);
  EXPECT_NEAR(CarVelocity().z, 0.0f, 0.05f);
  EXPECT_EQ(wheels_[0]->GetRpm(), 0.0f);
}

TEST_F(WheelColliders, CurvesOutOfRangeInTheWheelsFieldsAreBroughtIntoRangeWithOneReport) {
  Car(Vector3(0.0f, 0.8f, 0.0f));
  WheelColliderComponent* wheel = wheels_[1];
  wheel->SetEnabled(false);
  // As content could store them: an extremum past the asymptote, a value
  // of 0 and a negative stiffness.
  wheel->forwardFriction = WheelFrictionCurve{3.0f, 1.0f, 2.0f, 0.5f, 1.0f};
  wheel->sidewaysFriction = WheelFrictionCurve{1.0f, 0.0f, 2.0f, 0.5f, -4.0f};
  ReportCapture reports;
  wheel->SetEnabled(true);
  EXPECT_EQ(reports.CountContaining("friction curve out of range"), 1u);
  EXPECT_EQ(reports.Count(), 1u);
  ASSERT_NE(wheel->GetWheel(), nullptr);
  EXPECT_EQ(wheel->forwardFriction, (WheelFrictionCurve{3.0f, 1.0f, 6.0f, 0.5f, 1.0f}));
  EXPECT_EQ(wheel->sidewaysFriction, (WheelFrictionCurve{1.0f, 1e-3f, 2.0f, 0.5f, 0.0f}));
  EXPECT_FLOAT_EQ(wheel->GetWheel()->GetLongitudinalTireForceFunction().asymptoteSlip, 6.0f);
  EXPECT_EQ(wheel->GetWheel()->GetLateralTireForceFunction().stiffness, 0.0f);
}

// The tire function (0.5, 0.8, 1.5, 0.4, stiffness) by slip.
struct TireCase {
  const char* name;
  float slip;
  float stiffness;
  float share;  // Evaluate
  float force;  // ForceAt under 100 N
};

class TireFunctionCurve : public ::testing::TestWithParam<TireCase> {};

TEST_P(TireFunctionCurve, GivesTheShareAndForceWorkedOutByHand) {
  const TireCase& c = GetParam();
  const SimTireFunction function{0.5f, 0.8f, 1.5f, 0.4f, c.stiffness};
  ASSERT_TRUE(function.IsValid());
  EXPECT_NEAR(function.Evaluate(c.slip), c.share, 1e-6f);
  EXPECT_NEAR(function.ForceAt(c.slip, 100.0f), c.force, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    BySlip, TireFunctionCurve,
    ::testing::Values(
        // Rising y1 t (2 - t), t = slip / 0.5.
        TireCase{"NoSlip", 0.0f, 2.0f, 0.0f, 0.0f},
        TireCase{"HalfwayToTheExtremum", 0.25f, 2.0f, 0.6f, 120.0f},
        TireCase{"BackwardsIsTheSameShareOppositeForce", -0.25f, 2.0f, 0.6f, -120.0f},
        TireCase{"AtTheExtremum", 0.5f, 2.0f, 0.8f, 160.0f},
        // Between: 0.8 + (0.4 - 0.8) x smoothstep((slip - 0.5) / 1).
        TireCase{"HalfwayToTheAsymptote", 1.0f, 2.0f, 0.6f, 120.0f},
        TireCase{"AQuarterToTheAsymptote", 0.75f, 2.0f, 0.8f - 0.4f * 0.15625f, (0.8f - 0.4f * 0.15625f) * 200.0f},
        TireCase{"AtTheAsymptote", 1.5f, 2.0f, 0.4f, 80.0f},
        TireCase{"FarPastTheAsymptote", 7.0f, 2.0f, 0.4f, 80.0f},
        TireCase{"EndlessSlipStaysOnTheAsymptote", std::numeric_limits<float>::infinity(), 2.0f, 0.4f, 80.0f},
        // The stiffness scales the force, never the share.
        TireCase{"HalfStiffness", 0.25f, 0.5f, 0.6f, 30.0f},
        TireCase{"NoStiffness", 0.25f, 0.0f, 0.6f, 0.0f},
        TireCase{"TenfoldStiffness", 1.5f, 10.0f, 0.4f, 400.0f}),
    [](const ::testing::TestParamInfo<TireCase>& info) { return std::string(info.param.name); });

TEST(TireFunction, TheSlipForAShareIsOnTheRisingPart) {
  const SimTireFunction function{0.5f, 0.8f, 1.5f, 0.4f, 2.0f};
  EXPECT_EQ(function.SlipForShare(0.0f), 0.0f);
  EXPECT_EQ(function.SlipForShare(-1.0f), 0.0f);
  EXPECT_NEAR(function.SlipForShare(0.6f), 0.25f, 1e-6f);
  EXPECT_NEAR(function.SlipForShare(0.8f), 0.5f, 1e-6f);
  EXPECT_NEAR(function.SlipForShare(5.0f), 0.5f, 1e-6f);
  for (float slip : {0.01f, 0.1f, 0.3f, 0.49f}) EXPECT_NEAR(function.SlipForShare(function.Evaluate(slip)), slip, 1e-4f);
}

struct ClampCase {
  const char* name;
  SimTireFunction in;
  SimTireFunction out;
};

class TireFunctionClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(TireFunctionClamp, MovesValuesIntoTheirRange) {
  const ClampCase& c = GetParam();
  const SimTireFunction out = c.in.Clamped();
  EXPECT_TRUE(out.IsValid());
  EXPECT_EQ(out.extremumSlip, c.out.extremumSlip);
  EXPECT_EQ(out.extremumValue, c.out.extremumValue);
  EXPECT_EQ(out.asymptoteSlip, c.out.asymptoteSlip);
  EXPECT_EQ(out.asymptoteValue, c.out.asymptoteValue);
  EXPECT_EQ(out.stiffness, c.out.stiffness);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::nanf("");

INSTANTIATE_TEST_SUITE_P(
    BadValues, TireFunctionClamp,
    ::testing::Values(
        ClampCase{"ValidIsUnchanged", {0.5f, 0.8f, 1.5f, 0.4f, 2.0f}, {0.5f, 0.8f, 1.5f, 0.4f, 2.0f}},
        ClampCase{"ExtremumPastTheAsymptote", {3.0f, 1.0f, 2.0f, 0.5f, 1.0f}, {3.0f, 1.0f, 6.0f, 0.5f, 1.0f}},
        ClampCase{"EqualSlips", {2.0f, 1.0f, 2.0f, 0.5f, 1.0f}, {2.0f, 1.0f, 4.0f, 0.5f, 1.0f}},
        ClampCase{"ZeroExtremumSlip", {0.0f, 1.0f, 2.0f, 0.5f, 1.0f}, {1e-3f, 1.0f, 2.0f, 0.5f, 1.0f}},
        ClampCase{"NegativeValues", {1.0f, -1.0f, 2.0f, -0.5f, 1.0f}, {1.0f, 1e-3f, 2.0f, 1e-3f, 1.0f}},
        ClampCase{"NegativeStiffness", {1.0f, 1.0f, 2.0f, 0.5f, -4.0f}, {1.0f, 1.0f, 2.0f, 0.5f, 0.0f}},
        ClampCase{"NotANumber", {kNan, kNan, kNan, kNan, kNan}, {1.0f, 1.0f, 2.0f, 1.0f, 1.0f}},
        ClampCase{"Endless", {1.0f, kInf, kInf, kInf, kInf}, {1.0f, 1e6f, 1e6f, 1e6f, 1e6f}},
        ClampCase{"EndlessExtremumSlip", {kInf, 1.0f, 2.0f, 0.5f, 1.0f}, {1e6f, 1.0f, 2e6f, 0.5f, 1.0f}}),
    [](const ::testing::TestParamInfo<ClampCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::wheel_colliders_tests
