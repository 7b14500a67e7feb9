// Bodies fall, collide and rest: boxes of several sizes dropped onto a
// static plane, a stack, and boxes in layers that must not collide, stepped
// headless through the simulation layer at the player's fixed step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PhysicsTestSupport.h"

namespace orrery::physics_test::falling_boxes_tests {
namespace {

// How vertical the box's own y axis stands (1: it rests on its bottom face;
// a landing may turn it about the vertical, which changes no height).
float Uprightness(const Quaternion& q) {
  // The y component of q applied to (0, 1, 0).
  return 1.0f - 2.0f * (q.x * q.x + q.z * q.z);
}

class FallingBoxesTest : public SceneTest {};

TEST_F(FallingBoxesTest, BoxesFallOntoThePlaneAndComeToRestAsleep) {
  ASSERT_NE(AddGround(), nullptr);
  struct Drop {
    Vector3 start;
    Vector3 halfExtents;
    float mass;
  };
  // Different sizes, masses and heights; none starts over another. (Bullet
  // lets a landing box sink into the plane for a step and push out again,
  // which may turn it about the vertical and shift it a little.)
  const std::vector<Drop> drops = {
      {{-6.0f, 1.5f, 1.0f}, {0.25f, 0.25f, 0.25f}, 1.0f},  {{-3.0f, 2.5f, -2.0f}, {0.5f, 0.3f, 0.4f}, 3.0f},
      {{0.0f, 2.0f, 0.5f}, {0.3f, 0.5f, 0.3f}, 0.5f},     {{3.0f, 3.0f, 2.5f}, {1.0f, 0.1f, 0.75f}, 8.0f},
      {{6.5f, 1.0f, -1.5f}, {0.35f, 0.35f, 0.9f}, 2.0f},  {{9.0f, 2.2f, 4.0f}, {0.15f, 0.15f, 0.15f}, 0.2f},
  };
  std::vector<SimActor*> boxes;
  for (const Drop& drop : drops) {
    boxes.push_back(AddBox(drop.start, drop.halfExtents, 0, drop.mass));
    ASSERT_NE(boxes.back(), nullptr);
  }
  // A stack of three equal boxes, slightly apart.
  std::vector<SimActor*> stack;
  for (int level = 0; level < 3; ++level) {
    stack.push_back(AddBox(Vector3(20.0f, 0.3f + 0.55f * static_cast<float>(level), -4.0f), Vector3(0.25f, 0.25f, 0.25f)));
    ASSERT_NE(stack.back(), nullptr);
  }

  // Falling freely at first.
  Run(0.2f);
  EXPECT_NEAR(boxes[1]->GetGlobalPosition().y, 2.5f + FreeFallDrop(10), 1e-3f);
  EXPECT_NEAR(boxes[1]->GetLinearVelocity().y, kGravity * 0.2f, 1e-3f);
  EXPECT_FALSE(boxes[1]->IsSleeping());

  Run(6.0f);
  for (size_t i = 0; i < drops.size(); ++i) {
    SCOPED_TRACE(i);
    const Vector3 position = boxes[i]->GetGlobalPosition();
    EXPECT_NEAR(position.y, drops[i].halfExtents.y, 0.02f);
    EXPECT_NEAR(position.x, drops[i].start.x, 0.5f);
    EXPECT_NEAR(position.z, drops[i].start.z, 0.5f);
    EXPECT_GT(Uprightness(boxes[i]->GetGlobalOrientation()), 0.999f);
    EXPECT_TRUE(boxes[i]->IsSleeping());
    EXPECT_NEAR(Magnitude(boxes[i]->GetLinearVelocity()), 0.0f, 0.01f);
  }
  for (int level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    EXPECT_NEAR(stack[static_cast<size_t>(level)]->GetGlobalPosition().y, 0.25f + 0.5f * static_cast<float>(level),
                0.03f);
    EXPECT_NEAR(stack[static_cast<size_t>(level)]->GetGlobalPosition().x, 20.0f, 0.05f);
    EXPECT_TRUE(stack[static_cast<size_t>(level)]->IsSleeping());
  }
}

TEST_F(FallingBoxesTest, BoxesInLayersThatMustNotCollidePassThroughEachOther) {
  ASSERT_NE(AddGround(0), nullptr);
  scene_->SetGroupCollisionFlag(8, 9, false);
  const Vector3 half(0.5f, 0.5f, 0.5f);
  // Layer 9 over layer 8: passes through, then rests on the ground.
  SimActor* lower = AddBox(Vector3(0.0f, 0.5f, 0.0f), half, 8);
  SimActor* passing = AddBox(Vector3(0.2f, 3.0f, 0.0f), half, 9);
  // Layer 8 over layer 8, and layer 9 over layer 9: they stack.
  SimActor* base8 = AddBox(Vector3(5.0f, 0.5f, 0.0f), half, 8);
  SimActor* top8 = AddBox(Vector3(5.0f, 3.0f, 0.0f), half, 8);
  SimActor* base9 = AddBox(Vector3(-5.0f, 0.5f, 2.0f), half, 9);
  SimActor* top9 = AddBox(Vector3(-5.0f, 3.0f, 2.0f), half, 9);
  for (SimActor* actor : {lower, passing, base8, top8, base9, top9}) ASSERT_NE(actor, nullptr);

  Run(4.0f);
  EXPECT_NEAR(lower->GetGlobalPosition().y, 0.5f, 0.02f);
  EXPECT_NEAR(passing->GetGlobalPosition().y, 0.5f, 0.02f);  // through the layer-8 box, onto the ground
  EXPECT_NEAR(passing->GetGlobalPosition().x, 0.2f, 0.2f);
  EXPECT_NEAR(top8->GetGlobalPosition().y, 1.5f, 0.03f);
  EXPECT_NEAR(top9->GetGlobalPosition().y, 1.5f, 0.03f);
  EXPECT_TRUE(scene_->GetGroupCollisionFlag(8, 8));
  EXPECT_FALSE(scene_->GetGroupCollisionFlag(9, 8));
}

TEST_F(FallingBoxesTest, ChangingTheLayerMatrixTakesEffectAtOnce) {
  ASSERT_NE(AddGround(0), nullptr);
  const Vector3 half(0.5f, 0.5f, 0.5f);
  scene_->SetGroupCollisionFlag(8, 9, false);
  SimActor* lower = AddBox(Vector3(0.0f, 0.5f, 0.0f), half, 8);
  SimActor* upper = AddBox(Vector3(0.0f, 4.0f, 0.0f), half, 9);
  Run(0.3f);
  ASSERT_GT(upper->GetGlobalPosition().y, 2.0f);  // still above the lower box
  scene_->SetGroupCollisionFlag(8, 9, true);
  Run(3.0f);
  EXPECT_NEAR(upper->GetGlobalPosition().y, 1.5f, 0.03f);  // now it lands on it
  // And off again: the resting box drops through.
  scene_->SetGroupCollisionFlag(9, 8, false);
  upper->WakeUp();
  Run(3.0f);
  EXPECT_NEAR(upper->GetGlobalPosition().y, 0.5f, 0.02f);
  EXPECT_NEAR(lower->GetGlobalPosition().y, 0.5f, 0.02f);
}

TEST_F(FallingBoxesTest, AKinematicPlatformHoldsABoxAndDoesNotFall) {
  ASSERT_NE(AddGround(), nullptr);
  SimActor* platform = AddBox(Vector3(0.0f, 2.0f, 0.0f), Vector3(2.0f, 0.1f, 2.0f), 0, 5.0f,
                              kSimBodyDefaultFlags | kSimBodyKinematic);
  SimActor* box = AddBox(Vector3(0.0f, 3.0f, 0.0f), Vector3(0.3f, 0.3f, 0.3f));
  ASSERT_NE(platform, nullptr);
  ASSERT_NE(box, nullptr);
  Run(3.0f);
  EXPECT_NEAR(platform->GetGlobalPosition().y, 2.0f, 1e-5f);
  EXPECT_NEAR(box->GetGlobalPosition().y, 2.4f, 0.03f);
  // Moved, a kinematic body takes the speed of its move.
  platform->MoveGlobalPosition(Vector3(0.0f, 2.1f, 0.0f));
  Step();
  EXPECT_NEAR(platform->GetLinearVelocity().y, 0.1f / kStep, 0.05f);
  EXPECT_NEAR(platform->GetGlobalPosition().y, 2.1f, 1e-5f);
}

}  // namespace
}  // namespace orrery::physics_test::falling_boxes_tests
