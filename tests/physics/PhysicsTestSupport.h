// What the physics tests share: an engine and a scene of their own for the
// simulation layer's tests (made with the program's allocator and output
// stream, so the layer's reports reach a ReportCapture), and a few actor
// builders.
#pragma once

#include <gtest/gtest.h>

#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery::physics_test {

inline constexpr float kStep = 0.02f;
inline constexpr float kGravity = -9.81f;

// How far a body falls from rest in n steps: velocities grow by g dt a
// step and move the body after each update (sum of k g dt^2, k = 1..n).
inline float FreeFallDrop(int steps) {
  return kGravity * kStep * kStep * static_cast<float>(steps) * static_cast<float>(steps + 1) * 0.5f;
}

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = SimEngine::Create(kSimVersionWord, &GetPhysicsAllocator(), &GetPhysicsOutputStream(), SimEngineDesc{});
    ASSERT_NE(engine_, nullptr);
    SimSceneDesc desc;
    desc.gravity = Vector3(0.0f, kGravity, 0.0f);
    desc.timingMode = SimTimingMode::kVariable;
    desc.defaultSolverIterationCount = 6;
    scene_ = engine_->CreateScene(desc);
    ASSERT_NE(scene_, nullptr);
    // The default material the physics world gives scenes. (Without
    // friction Bullet lets a box resting on a plane jitter and sink.)
    SimMaterialDesc material;
    material.dynamicFriction = PhysicsWorld::kDefaultFriction;
    material.staticFriction = PhysicsWorld::kDefaultFriction;
    scene_->GetMaterial(0)->LoadFromDesc(material);
  }
  void TearDown() override {
    if (engine_ != nullptr) engine_->Release();
  }

  void Step(float seconds = kStep) {
    ASSERT_TRUE(scene_->Simulate(seconds));
    ASSERT_TRUE(scene_->FetchResults(kSimRigidBodyFinished, true));
  }
  void Run(float seconds) {
    const int steps = static_cast<int>(seconds / kStep + 0.5f);
    for (int i = 0; i < steps; ++i) Step();
  }

  // The ground: a static plane y = 0 in collision group `group`.
  SimActor* AddGround(uint16_t group = 0, uint16_t material = 0) {
    SimActorDesc actor;
    SimShapeDesc plane;
    plane.kind = SimShapeKind::kPlane;
    plane.group = group;
    plane.materialIndex = material;
    actor.shapes.push_back(plane);
    return scene_->CreateActor(actor);
  }

  SimActor* AddBox(const Vector3& position, const Vector3& halfExtents, uint16_t group = 0, float mass = 1.0f,
                   uint32_t bodyFlags = kSimBodyDefaultFlags) {
    SimBodyDesc body;
    body.mass = mass;
    body.flags = bodyFlags;
    body.solverIterationCount = 6;
    SimActorDesc actor;
    actor.globalPose.position = position;
    actor.body = &body;
    SimShapeDesc box;
    box.kind = SimShapeKind::kBox;
    box.halfExtents = halfExtents;
    box.group = group;
    actor.shapes.push_back(box);
    return scene_->CreateActor(actor);
  }

  SimActor* AddSphere(const Vector3& position, float radius, uint16_t material = 0, float mass = 1.0f) {
    SimBodyDesc body;
    body.mass = mass;
    body.angularDamping = 0.0f;
    SimActorDesc actor;
    actor.globalPose.position = position;
    actor.body = &body;
    SimShapeDesc sphere;
    sphere.kind = SimShapeKind::kSphere;
    sphere.radius = radius;
    sphere.materialIndex = material;
    actor.shapes.push_back(sphere);
    return scene_->CreateActor(actor);
  }

  SimEngine* engine_ = nullptr;
  SimScene* scene_ = nullptr;
};

}  // namespace orrery::physics_test
