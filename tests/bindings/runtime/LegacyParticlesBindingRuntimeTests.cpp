// The older particle family's bindings from C# (tests/bindings/managed/
// LegacyParticlesBindingTests.cs): every entry of the emitter, the
// animation component and the renderer checked on both sides, the two
// records' layouts against the native ones, misuse, null and destroyed
// wrappers, and the collision message heard by a script behaviour on each
// entity of a hit.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "bindings/LegacyParticlesHelpers.h"
#include "core/math/MathConstants.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/SceneComponents.h"
#include "particles/legacy/EmitterParticleCollider.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "particles/legacy/LegacyEmitter.h"
#include "particles/legacy/LegacyParticleAnimation.h"
#include "particles/legacy/LegacyVolumeEmitter.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "script/ScriptObjectBinding.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::legacy_particles_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::ScriptTestWorld;
using test::TextOf;

class LegacyParticlesBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override {
    for (EntityObject* entity : entities_) ScriptTestWorld::Destroy(entity);
  }

  EntityObject* Entity(const char* name) {
    EntityObject* entity = ScriptTestWorld::MakeEntity(name);
    entities_.push_back(entity);
    return entity;
  }
  template <class T>
  static T* Add(EntityObject* entity) {
    LabeledString message;
    ComponentBase* added = AddComponentChecked(*entity, T::kClassId, nullptr, &message);
    EXPECT_NE(added, nullptr) << message.CStr();
    return dynamic_cast<T*>(added);
  }
  static std::string Call(const char* method, ObjectBase* object) {
    return TextOf(CallTestStatic("LegacyParticleChecks", method, {GetOrCreateScriptObject(object)}));
  }

  std::vector<EntityObject*> entities_;
};

TEST_F(LegacyParticlesBinding, EveryEmitterValueReadsBackWithNegativeSizesAndRatesStoredAsZero) {
  auto* emitter = Add<LegacyVolumeEmitterComponent>(Entity("Values"));
  ASSERT_NE(emitter, nullptr);
  EXPECT_EQ(Call("EmitterValues", emitter),
            "T T | 0 0.75 0 4 0 12 -2 | 1,2,3 -1,0,0.5 0,0.25,0 | F T 0 90");
  EXPECT_EQ(emitter->minSize, 0.0f);
  EXPECT_EQ(emitter->emitterVelocityScale, -2.0f);
  EXPECT_EQ(emitter->randomAngularVelocity, 0.0f);
  // The rate itself, not a truth value of it.
  EXPECT_EQ(emitter->startAngularVelocity, 90.0f);
  EXPECT_FALSE(emitter->emitting);
  EXPECT_TRUE(emitter->emitterEnabled);
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

TEST_F(LegacyParticlesBinding, ParticlesAreEmittedReadSetAndClearedInTheScriptsUnits) {
  auto* emitter = Add<LegacyVolumeEmitterComponent>(Entity("Particles"));
  ASSERT_NE(emitter, nullptr);
  // The emitted one: colour (2, 0.5, -1, 1) is (255, 128, 0, 255) in bytes,
  // 128 / 255 read back; degrees in and out, radians inside.
  EXPECT_EQ(Call("Particles", emitter), "1 1,2,3 0,4,0 0.25 90 180 2 2 1,0.502,0,1 | 3 8 0 0 0");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
  emitter->ClearParticles();
  const std::string text = Call("ParticleMisuse", emitter);
  EXPECT_EQ(text, "ArgumentException ArgumentException ArgumentException ArgumentException 1");
}

TEST_F(LegacyParticlesBinding, AnEmittedParticleHoldsTheBytesAndRadiansOfItsRecord) {
  auto* emitter = Add<LegacyVolumeEmitterComponent>(Entity("Bytes"));
  ASSERT_NE(emitter, nullptr);
  (void)Call("Particles", emitter);  // ends empty
  ScriptEmitRecord record{Vector3(1, 2, 3), Vector3(0, 4, 0), 0.25f, 2.0f, ColorRGBA(2.0f, 0.5f, -1.0f, 1.0f),
                          90.0f, 180.0f};
  EmitLegacyParticle(*emitter, record);
  ASSERT_EQ(emitter->GetParticleCount(), 1);
  const LegacyParticle& p = emitter->particles[0];
  EXPECT_EQ(p.color.r, 255);
  EXPECT_EQ(p.color.g, 128);
  EXPECT_EQ(p.color.b, 0);
  EXPECT_EQ(p.color.a, 255);
  EXPECT_FLOAT_EQ(p.rotation, 90.0f * kDegreesToRadians);
  EXPECT_FLOAT_EQ(p.angularVelocity, 180.0f * kDegreesToRadians);
  EXPECT_EQ(p.energy, 2.0f);
  EXPECT_EQ(p.startEnergy, 2.0f);
}

// Both records as the script lays them out match the native structures
// field by field: sizes 60 and 56 and every offset.
TEST_F(LegacyParticlesBinding, TheParticleAndEmitRecordsMatchTheNativeLayouts) {
  const std::string expected =
      std::to_string(sizeof(ScriptParticle)) + " " + std::to_string(sizeof(ScriptEmitRecord)) + " | " +
      std::to_string(offsetof(ScriptParticle, position)) + " " + std::to_string(offsetof(ScriptParticle, velocity)) +
      " " + std::to_string(offsetof(ScriptParticle, size)) + " " + std::to_string(offsetof(ScriptParticle, rotation)) +
      " " + std::to_string(offsetof(ScriptParticle, angularVelocity)) + " " +
      std::to_string(offsetof(ScriptParticle, energy)) + " " + std::to_string(offsetof(ScriptParticle, startEnergy)) +
      " " + std::to_string(offsetof(ScriptParticle, color)) + " | " +
      std::to_string(offsetof(ScriptEmitRecord, position)) + " " +
      std::to_string(offsetof(ScriptEmitRecord, velocity)) + " " + std::to_string(offsetof(ScriptEmitRecord, size)) +
      " " + std::to_string(offsetof(ScriptEmitRecord, energy)) + " " +
      std::to_string(offsetof(ScriptEmitRecord, color)) + " " + std::to_string(offsetof(ScriptEmitRecord, rotation)) +
      " " + std::to_string(offsetof(ScriptEmitRecord, angularVelocity));
  EXPECT_EQ(expected, "60 56 | 0 12 24 28 32 36 40 44 | 0 12 24 28 32 48 52");
  EXPECT_EQ(TextOf(CallTestStatic("LegacyParticleChecks", "Layouts")), expected);
}

TEST_F(LegacyParticlesBinding, TheAnimationComponentsValuesAndItsFiveColours) {
  auto* animation = Add<LegacyParticleAnimationComponent>(Entity("Animation"));
  ASSERT_NE(animation, nullptr);
  // Defaults: white at alpha 10 / 255 first. Then (2, -1, 0.5, 1) clamps to
  // bytes (255, 0, 128, 255); a null array and four colours leave the
  // colours as they were.
  EXPECT_EQ(Call("AnimationValues", animation),
            "1,1,1,0.039 5 | F 0,1,0 1,0,0 0,0,2 0,-9.5,0 0.5 -0.25 | 1,0,0.502,1 0.2,0.4,0.6,0.8 | "
            "ArgumentNullException EngineException 1,0,0,1 | T");
  EXPECT_EQ(animation->autodestruct, kAutodestructRequested);
  // Once the component fired it, it still reads as set.
  animation->autodestruct = kAutodestructArmed;
  EXPECT_EQ(Call("Autodestructs", animation), "T");
  EXPECT_EQ(animation->colorAnimation[3], ColorRGBA32(255, 0, 128, 255));
}

TEST_F(LegacyParticlesBinding, TheRenderersValuesTilesAndRectangles) {
  auto* renderer = Add<EmitterParticleRenderer>(Entity("Renderer"));
  ASSERT_NE(renderer, nullptr);
  // 0 and -3 tiles store 1 and the 1 x 1 sheet has no rectangles (an empty
  // array, not null); 4 x 2 gives eight, frame 5 at (0.25, 0); a negative
  // cycle count is 0; a negative largest size is kept.
  EXPECT_EQ(Call("RendererValues", renderer),
            "3 1.5 -0.5 0.25 -1 | 1 1 0 | 8 0.25,0,0.25,0.5 0,0.5,0.25,0.5 | 0 2.5 | 2 0.5,0.5,0.5,0.5 | "
            "ArgumentNullException ArgumentException 2");
  EXPECT_EQ(renderer->maxParticleSize, -1.0f);
  EXPECT_EQ(renderer->uvAnimation.cycles, 2.5f);
  ASSERT_EQ(renderer->GetUvRects().size(), 2u);
  EXPECT_EQ(renderer->GetUvRects()[1].u, 0.5f);
}

TEST_F(LegacyParticlesBinding, ADestroyedOrNullWrapperRaisesTheNullReferenceException) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Gone");
  auto* emitter = Add<LegacyVolumeEmitterComponent>(entity);
  ASSERT_NE(emitter, nullptr);
  (void)CallTestStatic("LegacyParticleChecks", "Keep", {GetOrCreateScriptObject(emitter)});
  ScriptTestWorld::Destroy(entity);
  EXPECT_EQ(TextOf(CallTestStatic("LegacyParticleChecks", "DestroyedAndNull")),
            "NullReferenceException NullReferenceException NullReferenceException");
}

// The floor: an entity at (0, -1, 0) with a 100 x 2 x 100 box collider, its
// top y = 0. A script behaviour on it and on the emitter's entity counts
// the hits each hears.
TEST_F(LegacyParticlesBinding, BothEntitiesOfAHitHearTheCollisionMessageOnceInTheirScripts) {
  if (GetPhysicsWorld() == nullptr) {
    auto* world = ProduceObjectOfClass<PhysicsWorld>();
    world->Reset();
    world->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world);
  }
  EntityObject* floor = Entity("Floor");
  static_cast<TransformComponent*>(floor->FindComponentExactClass(kTransformClassId))
      ->SetLocalPosition(Vector3(0, -1, 0));
  auto* box = Add<BoxColliderComponent>(floor);
  ASSERT_NE(box, nullptr);
  box->SetSize(Vector3(100, 2, 100));
  ASSERT_NE(box->EnsureShape(), nullptr);
  ScriptTestWorld::AddBehaviour(floor, "ParticleHitCounter");
  EntityObject* sparks = Entity("Sparks");
  auto* emitter = Add<LegacyVolumeEmitterComponent>(sparks);
  auto* collider = Add<EmitterParticleCollider>(sparks);
  ASSERT_NE(emitter, nullptr);
  ASSERT_NE(collider, nullptr);
  ScriptTestWorld::AddBehaviour(sparks, "ParticleHitCounter");
  ScriptTestWorld::Take();
  collider->sendCollisionMessage = true;
  EXPECT_EQ(Call("FallOntoTheFloor", emitter), "3");
  EXPECT_EQ(ScriptTestWorld::Take(), "Sparks hit Floor|Floor hit Sparks|Sparks hit Floor|Floor hit Sparks");
  // Without the switch nobody hears anything.
  collider->sendCollisionMessage = false;
  EXPECT_EQ(Call("FallOntoTheFloor", emitter), "3");
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

// A behaviour that destroys its own entity at once from the hit message,
// on the emitter's entity or on the floor's, with the step run by each
// entry that runs it: the script's own Simulate and the frame's pass over
// the emitters. Immediate destruction is refused with a report while the
// messages go out (the collider goes on with the emitter's particles
// afterwards); the delayed one takes the entity after the step.
struct HitDestroyerCase {
  const char* name;
  bool byScript;   // EmitterBase.Simulate, else the frame's emitter pass
  bool onEmitter;  // the destroyer sits on the emitter's entity, else the floor's
};

void PrintTo(const HitDestroyerCase& c, std::ostream* out) { *out << c.name; }

class LegacyParticlesHitDestroyer : public LegacyParticlesBinding,
                                    public ::testing::WithParamInterface<HitDestroyerCase> {};

TEST_P(LegacyParticlesHitDestroyer, DestroyingAnEntityFromTheHitMessageWaitsUntilTheStepIsOver) {
  const HitDestroyerCase& c = GetParam();
  if (GetPhysicsWorld() == nullptr) {
    auto* world = ProduceObjectOfClass<PhysicsWorld>();
    world->Reset();
    world->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world);
  }
  EntityObject* floor = ScriptTestWorld::MakeEntity("Floor");
  static_cast<TransformComponent*>(floor->FindComponentExactClass(kTransformClassId))
      ->SetLocalPosition(Vector3(0, -1, 0));
  auto* box = Add<BoxColliderComponent>(floor);
  ASSERT_NE(box, nullptr);
  box->SetSize(Vector3(100, 2, 100));
  ASSERT_NE(box->EnsureShape(), nullptr);
  EntityObject* sparks = ScriptTestWorld::MakeEntity("Sparks");
  auto* emitter = Add<LegacyVolumeEmitterComponent>(sparks);
  auto* collider = Add<EmitterParticleCollider>(sparks);
  ASSERT_NE(emitter, nullptr);
  ASSERT_NE(collider, nullptr);
  collider->sendCollisionMessage = true;
  EntityObject* doomed = c.onEmitter ? sparks : floor;
  ScriptTestWorld::AddBehaviour(doomed, "ParticleHitDestroyer");
  const InstanceId doomedId = doomed->GetInstanceId();
  const InstanceId emitterId = emitter->GetInstanceId();
  ScriptTestWorld::Take();

  if (c.byScript) {
    EXPECT_EQ(Call("SimulateTheHit", emitter), "True 1");
  } else {
    (void)Call("OneHittingTheFloor", emitter);
    ScriptTestWorld::Frame(0.05);
    UpdateLegacyEmitters();
    EXPECT_EQ(Call("StillThere", emitter), "True");
  }
  EXPECT_EQ(ScriptTestWorld::Take(), "still there True");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("cannot be destroyed at once now").size(), 1u);
  // The bounced particle is the emitter's still, moved off the floor.
  ASSERT_EQ(FindObjectByIdLocked(emitterId), emitter);
  ASSERT_EQ(emitter->GetParticleCount(), 1);
  EXPECT_GT(emitter->particles[0].position.y, 0.0f);
  EXPECT_GT(emitter->particles[0].velocity.y, 0.0f);

  ScriptTestWorld::Frame(0.05);
  EXPECT_EQ(FindObjectByIdLocked(doomedId), nullptr);
  ScriptTestWorld::Destroy(c.onEmitter ? floor : sparks);
}

// A behaviour on the emitter's entity that empties the emitter, or emits
// so many particles into it that its array moves, from the hit message:
// the collider goes on with the particles as the script left them.
TEST_F(LegacyParticlesBinding, AHitMessageThatEmptiesOrRefillsTheEmitterLeavesItsParticlesAsTheScriptDid) {
  if (GetPhysicsWorld() == nullptr) {
    auto* world = ProduceObjectOfClass<PhysicsWorld>();
    world->Reset();
    world->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world);
  }
  EntityObject* floor = Entity("Floor");
  static_cast<TransformComponent*>(floor->FindComponentExactClass(kTransformClassId))
      ->SetLocalPosition(Vector3(0, -1, 0));
  auto* box = Add<BoxColliderComponent>(floor);
  ASSERT_NE(box, nullptr);
  box->SetSize(Vector3(100, 2, 100));
  ASSERT_NE(box->EnsureShape(), nullptr);
  EntityObject* sparks = Entity("Sparks");
  auto* emitter = Add<LegacyVolumeEmitterComponent>(sparks);
  auto* collider = Add<EmitterParticleCollider>(sparks);
  ASSERT_NE(emitter, nullptr);
  ASSERT_NE(collider, nullptr);
  collider->sendCollisionMessage = true;
  ScriptTestWorld::AddBehaviour(sparks, "ParticleHitReshaper");
  ScriptTestWorld::Take();
  for (int32_t emitted : {0, 2000}) {
    SCOPED_TRACE(emitted);
    const std::string expected = std::to_string(emitted == 0 ? 0 : emitted + 1);
    EXPECT_EQ(TextOf(CallTestStatic("LegacyParticleChecks", "ReshapeOnHit",
                                    {GetOrCreateScriptObject(emitter), &emitted})),
              expected);
    EXPECT_EQ(ScriptTestWorld::Take(), "particles " + expected);
  }
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    BothEntries, LegacyParticlesHitDestroyer,
    ::testing::Values(HitDestroyerCase{"ScriptSimulateEmitterDestroyed", true, true},
                      HitDestroyerCase{"ScriptSimulateFloorDestroyed", true, false},
                      HitDestroyerCase{"FramePassEmitterDestroyed", false, true},
                      HitDestroyerCase{"FramePassFloorDestroyed", false, false}),
    [](const ::testing::TestParamInfo<HitDestroyerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::legacy_particles_binding_runtime_tests
