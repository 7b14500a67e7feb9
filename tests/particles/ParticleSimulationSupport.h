// What the simulation tests share: a frame clock the test sets, a physics
// world with a chosen gravity, and effects on entities that are destroyed
// with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ParticleEffectTestSupport.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ManagerTable.h"
#include "particles/ParticleLiveList.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleUpdateDriver.h"
#include "physics/PhysicsWorld.h"

namespace orrery::particle_test {

// The clock the passes read in a test.
struct TestClock {
  static float& Delta() {
    static float delta = 0.02f;
    return delta;
  }
  static float& Fixed() {
    static float fixed = 0.02f;
    return fixed;
  }
  static double& Now() {
    static double now = 0.0;
    return now;
  }
  static void Install(float delta) {
    Delta() = delta;
    Fixed() = 0.02f;
    Now() = 0.0;
    SetParticleFrameClock(ParticleFrameClock{[] { return Delta(); }, [] { return Fixed(); }, [] { return Now(); }});
  }
};

class SimulationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureParticleObjectModel();
    TestClock::Install(0.02f);
    SetParticleCollisionBudgetSource(nullptr);
  }
  void TearDown() override {
    SyncParticleUpdates();
    for (ParticleEffectComponent* effect : effects_) DestroyEffectEntity(effect);
    effects_.clear();
    if (world_ != nullptr) {
      SetManagerByIndex(kManagerSlotPhysics, nullptr);
      DestroyObjectAndFree(world_);
      world_ = nullptr;
    }
    ResetParticleFrameClock();
    SetParticleCollisionBudgetSource(nullptr);
  }

  // A world whose gravity the effects take in their preparation.
  void UseGravity(const Vector3& gravity) {
    if (world_ == nullptr) {
      world_ = ProduceObjectOfClass<PhysicsWorld>();
      world_->Reset();
      world_->AfterLoad(kAfterLoadDefault);
      SetManagerByIndex(kManagerSlotPhysics, world_);
    }
    world_->SetGravity(gravity);
  }

  // An active effect: constant values, no shape, no bursts; its read checks
  // run as after a load.
  ParticleEffectComponent* NewEffect(const char* name = "Effect") {
    ParticleEffectComponent* effect = MakeEffectEntity(name);
    effects_.push_back(effect);
    effect->shape.enabled = false;
    effect->state.closedFormBroken = true;
    return effect;
  }

  TransformComponent* TransformOf(ParticleEffectComponent* effect) {
    return static_cast<TransformComponent*>(effect->GetEntity()->FindComponentExactClass(kTransformClassId));
  }

  // One frame of the player: the update pass, then the end pass.
  static void Frame() {
    ParticleUpdatePass();
    ParticleEndPass();
  }

  std::vector<ParticleEffectComponent*> effects_;
  PhysicsWorld* world_ = nullptr;
};

}  // namespace orrery::particle_test
