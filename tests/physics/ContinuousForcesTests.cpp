// Continuous forces: a body pushed by the behaviour on every fixed step,
// with world and body-space vectors, switched off and on, and on a
// kinematic body that takes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/math/RotationConversions.h"
#include "core/objects/BehaviourCallbackRegistry.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "physics/ContinuousForceBehaviour.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/sdk/SimulationLayer.h"
#include "PhysicsTestObjectModel.h"

namespace orrery::continuous_forces_tests {
namespace {

constexpr float kStep = 0.02f;

void EnsureForceObjectModel() { physics_test::EnsurePhysicsLevelObjectModel(); }

class ContinuousForces : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureForceObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    ASSERT_NE(GetFixedUpdateRegistry(), nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world_);
  }
  void TearDown() override {
    for (ObjectBase* entity : entities_) DestroyObjectNow(entity);
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
  }
  // A 2 kg ball of radius 0.5 without gravity, turned a quarter about y
  // (its own z axis points along world x).
  EntityObject* Ball(const Vector3& position) {
    EntityObject* entity = CreateNamedEntity("ball");
    entities_.push_back(entity);
    auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
    transform->SetLocalPosition(position);
    transform->SetLocalRotation(AxisAngleToQuaternion(Vector3(0.0f, 1.0f, 0.0f), 0.5f * 3.14159265f));
    auto* sphere = static_cast<SphereColliderComponent*>(AddComponentOfClass(*entity, 135, nullptr, nullptr));
    EXPECT_NE(sphere, nullptr);
    sphere->SetRadius(0.5f);
    body_ = static_cast<RigidBodyComponent*>(AddComponentOfClass(*entity, RigidBodyComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(body_, nullptr);
    body_->SetUseGravity(false);
    body_->SetMass(2.0f);
    forces_ = static_cast<ContinuousForceBehaviour*>(
        AddComponentOfClass(*entity, ContinuousForceBehaviour::kClassId, nullptr, nullptr));
    EXPECT_NE(forces_, nullptr);
    return entity;
  }
  // One fixed step: the fixed behaviours, then the scene.
  void FixedSteps(int count) {
    for (int i = 0; i < count; ++i) {
      GetFixedUpdateRegistry()->Run();
      ASSERT_TRUE(GetMainScene()->Simulate(kStep));
      ASSERT_TRUE(GetMainScene()->FetchResults(kSimRigidBodyFinished, true));
    }
  }

  PhysicsWorld* world_ = nullptr;
  RigidBodyComponent* body_ = nullptr;
  ContinuousForceBehaviour* forces_ = nullptr;
  std::vector<ObjectBase*> entities_;
};

TEST_F(ContinuousForces, WorldAndBodySpaceForcesActOncePerFixedStep) {
  Ball(Vector3(0.0f, 10.0f, 0.0f));
  // 4 N along world x, and 2 N along the body's z, which is world x.
  forces_->SetForce(Vector3(4.0f, 0.0f, 0.0f));
  forces_->SetRelativeForce(Vector3(0.0f, 0.0f, 2.0f));
  FixedSteps(10);
  // 6 N on 2 kg for 10 steps of 20 ms.
  const Vector3 velocity = body_->GetVelocity();
  EXPECT_NEAR(velocity.x, 3.0f * 10 * kStep, 1e-3f);
  EXPECT_NEAR(velocity.y, 0.0f, 1e-4f);
  EXPECT_NEAR(velocity.z, 0.0f, 1e-3f);
  // Nothing accumulates: cleared vectors leave the speed as it is.
  forces_->SetForce(Vector3::Zero());
  forces_->SetRelativeForce(Vector3::Zero());
  FixedSteps(5);
  EXPECT_NEAR(body_->GetVelocity().x, 0.6f, 2e-3f);
}

TEST_F(ContinuousForces, TorquesSpinTheBodyByItsInertia) {
  Ball(Vector3(5.0f, 10.0f, 0.0f));
  // 0.1 N m about world y; the ball's inertia is 0.4 m r^2 = 0.2.
  forces_->SetTorque(Vector3(0.0f, 0.1f, 0.0f));
  FixedSteps(10);
  const float expected = 0.1f / 0.2f * 10 * kStep;
  // The body's angular damping takes a little off.
  EXPECT_NEAR(body_->GetAngularVelocity().y, expected, 0.02f * expected);
  EXPECT_NEAR(body_->GetAngularVelocity().x, 0.0f, 1e-4f);
}

TEST_F(ContinuousForces, ADisabledBehaviourAppliesNothingUntilEnabledAgain) {
  Ball(Vector3(-5.0f, 10.0f, 0.0f));
  forces_->SetForce(Vector3(0.0f, 0.0f, -2.0f));
  forces_->SetEnabled(false);
  EXPECT_FALSE(forces_->IsLinked());
  FixedSteps(5);
  EXPECT_EQ(body_->GetVelocity().z, 0.0f);
  forces_->SetEnabled(true);
  EXPECT_TRUE(forces_->IsLinked());
  FixedSteps(5);
  EXPECT_NEAR(body_->GetVelocity().z, -1.0f * 5 * kStep, 1e-3f);
}

TEST_F(ContinuousForces, AKinematicBodyTakesNoForce) {
  Ball(Vector3(0.0f, 20.0f, 5.0f));
  body_->SetKinematic(true);
  forces_->SetForce(Vector3(10.0f, 0.0f, 0.0f));
  forces_->SetTorque(Vector3(0.0f, 3.0f, 0.0f));
  FixedSteps(5);
  body_->SetKinematic(false);
  EXPECT_EQ(body_->GetVelocity().x, 0.0f);
  EXPECT_EQ(body_->GetAngularVelocity().y, 0.0f);
}

TEST_F(ContinuousForces, AnEntityWithoutARigidBodyIsSkipped) {
  EntityObject* entity = CreateNamedEntity("lonely");
  entities_.push_back(entity);
  auto* forces = static_cast<ContinuousForceBehaviour*>(
      AddComponentOfClass(*entity, ContinuousForceBehaviour::kClassId, nullptr, nullptr));
  ASSERT_NE(forces, nullptr);
  forces->SetForce(Vector3(1.0f, 2.0f, 3.0f));
  EXPECT_TRUE(forces->IsLinked());
  FixedSteps(2);
}

}  // namespace
}  // namespace orrery::continuous_forces_tests
