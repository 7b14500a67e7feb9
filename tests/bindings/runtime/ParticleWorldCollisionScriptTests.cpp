// Particles that are not numbers never reach the physics engine as hits:
// an effect colliding with the world (a box collider whose top is y = 0)
// gets its particles from C# (tests/bindings/managed/
// ParticleWorldCollisionChecks.cs; records that are not numbers are
// refused there), two of them are spoiled in the buffer, and exactly and
// through the cache the others still bounce.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/SceneComponents.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/ParticleUpdateDriver.h"
#include "physics/ParticleCollisionService.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "script/ScriptObjectBinding.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::particle_world_collision_script_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestWorld;
using test::TextOf;

float FrameDelta() { return 0.02f; }
float FixedDelta() { return 0.02f; }
double Now() { return 0.0; }
int32_t Budget() { return 2; }

class ParticleWorldCollisionScript : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    if (GetPhysicsWorld() == nullptr) {
      auto* world = ProduceObjectOfClass<PhysicsWorld>();
      world->Reset();
      world->AfterLoad(kAfterLoadDefault);
      SetManagerByIndex(kManagerSlotPhysics, world);
    }
    SetParticleFrameClock(ParticleFrameClock{&FrameDelta, &FixedDelta, &Now});
    SetParticleCollisionBudgetSource(&Budget);
  }
  void TearDown() override {
    SyncParticleUpdates();
    for (EntityObject* entity : entities_) ScriptTestWorld::Destroy(entity);
    SetParticleCollisionBudgetSource(nullptr);
    ResetParticleFrameClock();
  }
  EntityObject* Entity(const char* name) {
    EntityObject* entity = ScriptTestWorld::MakeEntity(name);
    entities_.push_back(entity);
    return entity;
  }
  static ComponentBase* Add(EntityObject* entity, int32_t classId) {
    LabeledString message;
    ComponentBase* added = AddComponentChecked(*entity, classId, nullptr, &message);
    EXPECT_NE(added, nullptr) << message.CStr();
    return added;
  }
  static std::string Call(const char* method, ObjectBase* object) {
    return TextOf(CallTestStatic("ParticleWorldCollisionChecks", method, {GetOrCreateScriptObject(object)}));
  }
  std::vector<EntityObject*> entities_;
};

TEST_P(ParticleWorldCollisionScript, ParticlesThatAreNotNumbersAreLeftOutAndTheOthersBounce) {
  ASSERT_NE(GetParticleCollisionService(), nullptr);
  EntityObject* floor = Entity("Floor");
  static_cast<TransformComponent*>(floor->FindComponentExactClass(TransformComponent::kClassId))
      ->SetLocalPosition(Vector3(0, -0.5f, 0));
  auto* box = static_cast<BoxColliderComponent*>(Add(floor, BoxColliderComponent::kClassId));
  ASSERT_NE(box, nullptr);
  box->SetSize(Vector3(10, 1, 10));
  ASSERT_NE(box->EnsureShape(), nullptr);
  auto* effect = static_cast<ParticleEffectComponent*>(Add(Entity("Falling"), ParticleEffectComponent::kClassId));
  ASSERT_NE(effect, nullptr);
  effect->settings.localSpace = false;
  effect->shape.enabled = false;
  effect->emission.rate.SetFactor(0.0f);
  effect->emission.burstCount = 0;
  effect->startValues.gravityModifier = 0.0f;
  effect->collision.enabled = true;
  effect->collision.collisionType = SurfaceCollisionModule::kCollidesWithWorld;
  effect->collision.testQuality = GetParam();
  effect->Play(true);
  ASSERT_EQ(Call("GiveParticles", effect), "ArgumentException 0 | 4");
  // Values that are not numbers can still come from elsewhere than a
  // script's records (a module's arithmetic): the second particle's
  // position and the third's velocity.
  effect->particles.position[1].x = std::numeric_limits<float>::quiet_NaN();
  effect->particles.velocity[2].y = std::numeric_limits<float>::quiet_NaN();
  for (int frame = 0; frame < 30; ++frame) {
    ParticleUpdatePass();
    ParticleEndPass();
  }
  EXPECT_EQ(Call("Bounced", effect), "up - - up");
}

INSTANTIATE_TEST_SUITE_P(Qualities, ParticleWorldCollisionScript, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == 0 ? std::string("Exact") : std::string("Cached");
                         });

}  // namespace
}  // namespace orrery::particle_world_collision_script_tests
