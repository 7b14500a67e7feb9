// The older family's collider against a floor in the physics world's main
// scene (a static box whose top is y = 0): bounces computed by hand, the
// removal rules, the layer mask, hostile values, a local-space emitter on a
// turned and moved entity, and the emitter's own step calling it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "LegacyEmitterSupport.h"
#include "ParticleTestSupport.h"
#include "core/math/RotationConversions.h"
#include "particles/legacy/EmitterParticleCollider.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/MessageHandlerTable.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery::emitter_collider_tests {
namespace {

// Only its address is used: the floor's shape needs some user pointer that is not null.
int gFloorTag;

// --- A component that counts the particle-hit messages its entity hears ---

std::vector<std::pair<EntityObject*, EntityObject*>>& HeardHits() {
  // One list for all listeners, built on the first call. It outlives each test, so it must be
  // cleared before a step whose messages are to be counted.
  static std::vector<std::pair<EntityObject*, EntityObject*>> heard;  // (hearer, argument)
  return heard;
}

// Records who heard a hit and which entity came as the argument, in order of arrival. It stores
// nothing of its own, so its transfer is just that of its base.
class ParticleHitListener : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(ParticleHitListener, ComponentBase, 179)
  ORRERY_DECLARE_TRANSFER(ParticleHitListener)
 public:
  ParticleHitListener(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  static void InitClass() {
    RegisterMessageHandler(kClassId, kParticleCollisionMessage, &OnHit, kParticleCollisionMessage.argumentKind);
  }
  static int32_t OnHit(ObjectBase* receiver, int32_t, MessageArgument* argument) {
    // The message carries its argument as a plain value, which is cast back to the entity pointer
    // here. This holds only for a sender that put an EntityObject there.
    HeardHits().emplace_back(static_cast<ParticleHitListener*>(receiver)->GetEntity(),
                             reinterpret_cast<EntityObject*>(argument->value));
    return 1;
  }
};

template <class TransferFunction>
void ParticleHitListener::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}
ORRERY_IMPLEMENT_TRANSFER(ParticleHitListener)
void ParticleHitListener::RegisterClass() { RegisterConcreteClass<ParticleHitListener>(); }

// Runs during static initialization, so the class is in the table before any test makes a
// listener. The constant exists only to give the lambda a place to run.
const bool kListenerEntryAdded = [] {
  GetClassInitTable().Add(static_cast<uint32_t>(ParticleHitListener::kClassId), &ParticleHitListener::RegisterClass,
                          &ParticleHitListener::InitClass, nullptr, nullptr);
  return true;
}();

// Gives each test a fresh floor, emitter and collider, and a particle array apart from the
// emitter's own. Tests can thus call the collider directly, without running the emitter.
class EmitterCollisions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The physics world outlives a single test, so it is set up only if no earlier test has done
    // so.
    if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
    scene_ = GetMainScene();
    ASSERT_NE(scene_, nullptr);
    SimShapeDesc shape;
    shape.kind = SimShapeKind::kBox;
    shape.group = 0;
    shape.userData = reinterpret_cast<ComponentBase*>(&gFloorTag);  // never dereferenced: messages are off
    // A half height of 1 around a centre at y = -1 puts the top face at y = 0, the plane used in
    // the hand calculations.
    shape.halfExtents = Vector3(50, 1, 50);
    SimActorDesc actor;
    actor.globalPose.position = Vector3(0, -1, 0);
    actor.shapes.push_back(shape);
    floor_ = scene_->CreateActor(actor);
    ASSERT_NE(floor_, nullptr);
    emitter_ = legacy_test::MakeEmitterEntity("Sparks", false);
    // Keeps the emitter from adding particles of its own, so the counts in the tests stay those
    // put in by hand.
    emitter_->emitting = false;
    collider_ = particle_test::AttachNewComponent<EmitterParticleCollider>(emitter_->GetEntity());
    particles_.Clear();
    ASSERT_TRUE(particles_.Reserve(4));
  }
  void TearDown() override {
    // The message test releases the floor itself and leaves null here, which keeps it from being
    // released twice.
    if (floor_ != nullptr) scene_->ReleaseActor(floor_);
    legacy_test::DestroyEmitterEntity(emitter_);
  }

  // Fields not set here are zero. The start energy is the same for each particle, whatever energy
  // it has left.
  void Put(const Vector3& position, const Vector3& velocity, float size, float energy) {
    LegacyParticle p{};
    p.position = position;
    p.velocity = velocity;
    p.size = size;
    p.energy = energy;
    p.startEnergy = 2.0f;
    particles_.PushBack(p);
  }

  SimScene* scene_ = nullptr;
  SimActor* floor_ = nullptr;
  LegacyVolumeEmitterComponent* emitter_ = nullptr;
  EmitterParticleCollider* collider_ = nullptr;
  LegacyParticleArray particles_{kLegacyAllocationLabel};
};

void ExpectNear(const Vector3& got, const Vector3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-4) << what;
  EXPECT_NEAR(got.y, want.y, 1e-4) << what;
  EXPECT_NEAR(got.z, want.z, 1e-4) << what;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One particle and the collider's settings, with the outcome wanted. The position is the end of
// the step; the start of the way follows as position - velocity * 0.1.
struct HitCase {
  const char* name;
  Vector3 position;  // after the step
  Vector3 velocity;
  float energy;
  float minKill;
  float energyLoss;
  // One bit for each layer. The floor is in group 0, so only a mask with bit 0 set can hit it; 0x2
  // misses it.
  uint32_t layers;
  enum { kBounces, kRemoved, kUnchanged } outcome;
};

class Hits : public EmitterCollisions, public ::testing::WithParamInterface<HitCase> {};

// The step of 0.1 s at (2, -4, 0) went from (0, 0.2, 0) to (0.2, -0.2, 0):
// the way crosses y = 0 at x = 0.1. With bounce 0.5 and reflection -2 the
// velocity leaves as (1, -2, 0) + 4 (0, 1, 0) = (1, 2, 0); the particle is
// set 0.01 x its size 0.2 above the hit.
TEST_P(Hits, FollowTheHandComputedBounce) {
  const HitCase& c = GetParam();
  collider_->bounceFactor = 0.5f;
  collider_->minKillVelocity = c.minKill;
  collider_->collisionEnergyLoss = c.energyLoss;
  collider_->collidesWith = LayerMask(c.layers);
  Put(c.position, c.velocity, 0.2f, c.energy);
  // Stands last in the array and takes no part in a hit. It shows that a removal fills the gap
  // from the end, and that the particle moved there is not changed.
  Put(Vector3(30, 5, 0), Vector3(0, 0, 0), 0.2f, 1.0f);  // a second, still particle far away
  LegacyEmitterInfo info;
  info.useWorldSpace = 1;
  collider_->Update(particles_, info, 0.1f);
  switch (c.outcome) {
    case HitCase::kBounces:
      ASSERT_EQ(particles_.Size(), 2u);
      ExpectNear(particles_[0].position, Vector3(0.1f, 0.002f, 0.0f), "position");
      ExpectNear(particles_[0].velocity, Vector3(1.0f, 2.0f, 0.0f), "velocity");
      EXPECT_FLOAT_EQ(particles_[0].energy, c.energy - c.energyLoss);
      // The bounds start out invalid and take in only particles that bounced, so being valid here
      // shows that the new position was added.
      EXPECT_TRUE(info.particleBounds.IsValid()) << "the bounds take the new position";
      ExpectNear(info.particleBounds.min, Vector3(0.1f, 0.002f, 0.0f), "bounds");
      break;
    case HitCase::kRemoved:
      ASSERT_EQ(particles_.Size(), 1u);
      EXPECT_EQ(particles_[0].position.x, 30.0f) << "the far particle moved into the slot, untouched";
      break;
    case HitCase::kUnchanged:
      ASSERT_EQ(particles_.Size(), 2u);
      // Compares the bits, so a velocity that is not finite is also shown to be untouched.
      EXPECT_EQ(std::memcmp(&particles_[0].velocity, &c.velocity, sizeof(Vector3)), 0);
      EXPECT_FALSE(info.particleBounds.IsValid()) << "a particle that hit nothing is not added";
      break;
  }
  // Holds for each outcome: the far particle is at index 1 while both remain and at index 0 after
  // a removal.
  EXPECT_EQ(particles_[particles_.Size() - 1].position.x, 30.0f);
}

// The kill speed is measured after the bounce: (1, 2, 0) has a speed of 2.24, below 3, although
// the particle arrived at 4.47. The still, layer and non-finite rows pair that limit with an
// energy loss of 5, so a hit found by mistake would remove the particle instead of passing unseen.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hits,
    ::testing::Values(
        HitCase{"Bounces", Vector3(0.2f, -0.2f, 0), Vector3(2, -4, 0), 1.5f, 0.0f, 0.0f, ~0u, HitCase::kBounces},
        HitCase{"LosesEnergy", Vector3(0.2f, -0.2f, 0), Vector3(2, -4, 0), 1.5f, 0.0f, 0.5f, ~0u,
                HitCase::kBounces},
        HitCase{"SlowerThanTheKillSpeedIsRemoved", Vector3(0.2f, -0.2f, 0), Vector3(2, -4, 0), 1.5f, 3.0f, 0.0f,
                ~0u, HitCase::kRemoved},
        HitCase{"AnEnergyLossAboveWhatIsLeftRemoves", Vector3(0.2f, -0.2f, 0), Vector3(2, -4, 0), 0.5f, 0.0f, 1.0f,
                ~0u, HitCase::kRemoved},
        HitCase{"StillNeverCollides", Vector3(0.0f, 0.01f, 0), Vector3(0, 0, 0), 1.0f, 3.0f, 5.0f, ~0u,
                HitCase::kUnchanged},
        HitCase{"AboveTheFloorMisses", Vector3(0.2f, 1.6f, 0), Vector3(2, -4, 0), 1.0f, 0.0f, 0.0f, ~0u,
                HitCase::kUnchanged},
        HitCase{"NoLayersNoCollision", Vector3(0.2f, -0.2f, 0), Vector3(2, -4, 0), 1.0f, 3.0f, 5.0f, 0u,
                HitCase::kUnchanged},
        HitCase{"AnotherLayerOnly", Vector3(0.2f, -0.2f, 0), Vector3(2, -4, 0), 1.0f, 3.0f, 5.0f, 0x2u,
                HitCase::kUnchanged},
        HitCase{"NaNPositionNeverCasts", Vector3(kNaN, -0.2f, 0), Vector3(2, -4, 0), 1.0f, 3.0f, 5.0f, ~0u,
                HitCase::kUnchanged},
        HitCase{"InfiniteVelocityNeverCasts", Vector3(0.2f, -0.2f, 0),
                Vector3(std::numeric_limits<float>::infinity(), -4, 0), 1.0f, 3.0f, 5.0f, ~0u,
                HitCase::kUnchanged}),
    [](const ::testing::TestParamInfo<HitCase>& info) { return std::string(info.param.name); });

TEST_F(EmitterCollisions, ALocalEmitterOnATurnedEntityCollidesInTheWorldAndKeepsItsFrame) {
  // Turned a quarter about z (local (x, y) is world (-y, x)) and 1 up: the
  // local records below are the world case above.
  TransformComponent* t = legacy_test::TransformOf(emitter_);
  t->SetLocalPosition(Vector3(0, 1, 0));
  t->SetLocalRotation(AxisAngleToQuaternion(Vector3(0, 0, 1), 1.5707963267948966f));
  const Vector3 worldPosition(0.2f, -0.2f, 0.0f), worldVelocity(2, -4, 0);
  // Undoes the quarter turn: the world velocity (2, -4, 0) becomes the local (-4, -2, 0).
  // Positions must have the entity's offset of (0, 1, 0) subtracted first; velocities must not.
  auto toLocal = [](const Vector3& v) { return Vector3(v.y, -v.x, v.z); };
  Put(toLocal(worldPosition - Vector3(0, 1, 0)), toLocal(worldVelocity), 0.2f, 1.0f);
  LegacyEmitterInfo info;
  info.useWorldSpace = 0;
  collider_->Update(particles_, info, 0.1f);
  ASSERT_EQ(particles_.Size(), 1u);
  // The hit is found in world space and written back in the emitter's frame: (0.1, 0.002, 0) less
  // the offset is (0.1, -0.998, 0), which is (-0.998, -0.1, 0) locally.
  ExpectNear(particles_[0].position, toLocal(Vector3(0.1f, 0.002f, 0) - Vector3(0, 1, 0)), "local position");
  ExpectNear(particles_[0].velocity, toLocal(Vector3(1, 2, 0)), "local velocity");
}

TEST_F(EmitterCollisions, TheEmittersStepCallsItAfterTheParticlesMoved) {
  legacy_test::TestClock clock(0.1f);
  emitter_->useWorldSpace = true;
  ScriptParticle s{};
  // This is the end point of the way, as in the table above: the result wanted is the same bounce,
  // without another 0.1 s of travel. The collider keeps its default settings, so the numbers also
  // count on a default bounce of 0.5.
  s.position[0] = 0.2f;
  s.position[1] = -0.2f;
  s.velocity[0] = 2.0f;
  s.velocity[1] = -4.0f;
  s.size = 0.2f;
  s.energy = s.startEnergy = 1.0f;
  emitter_->SetParticles(&s, 1);
  emitter_->Update(0.1f);
  // Reads the emitter's own array, which SetParticles filled; the fixture's array is not used in
  // this test.
  ASSERT_EQ(emitter_->particles.Size(), 1u);
  ExpectNear(emitter_->particles[0].position, Vector3(0.1f, 0.002f, 0), "position");
  ExpectNear(emitter_->particles[0].velocity, Vector3(1, 2, 0), "velocity");
}

TEST_F(EmitterCollisions, WithMessagesOnBothEntitiesHearEachHitOnce) {
  // The floor's collider stands on an entity of its own that listens.
  auto* floorEntity = ProduceObjectOfClass<EntityObject>();
  particle_test::AttachNewComponent<TransformComponent>(floorEntity);
  auto* floorCollider = particle_test::AttachNewComponent<ParticleHitListener>(floorEntity);
  floorEntity->Activate();
  particle_test::AttachNewComponent<ParticleHitListener>(emitter_->GetEntity());
  // The fixture's floor carries a tag that is no component, so it must be gone before messages are
  // turned on. The new floor names a real component, through which its entity can be reached.
  scene_->ReleaseActor(floor_);
  SimShapeDesc shape;
  shape.kind = SimShapeKind::kBox;
  shape.userData = floorCollider;
  shape.halfExtents = Vector3(50, 1, 50);
  SimActorDesc actor;
  actor.globalPose.position = Vector3(0, -1, 0);
  actor.shapes.push_back(shape);
  // Stored in the fixture's field so that TearDown still releases it if an assertion ends the test
  // early.
  floor_ = scene_->CreateActor(actor);
  ASSERT_NE(floor_, nullptr);
  collider_->sendCollisionMessage = true;
  Put(Vector3(0.2f, -0.2f, 0), Vector3(2, -4, 0), 0.2f, 1.0f);
  Put(Vector3(3.2f, -0.2f, 0), Vector3(2, -4, 0), 0.2f, 1.0f);
  Put(Vector3(6.0f, 3.0f, 0), Vector3(2, -4, 0), 0.2f, 1.0f);  // misses
  HeardHits().clear();
  LegacyEmitterInfo info;
  info.useWorldSpace = 1;
  collider_->Update(particles_, info, 0.1f);
  ASSERT_EQ(HeardHits().size(), 4u) << "two hits, each told to both entities";
  // Each hit gives two entries in a fixed order: the emitter's entity hears of the floor, then the
  // floor's entity hears of the emitter.
  for (size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(HeardHits()[i].first, emitter_->GetEntity());
    EXPECT_EQ(HeardHits()[i].second, floorEntity);
    EXPECT_EQ(HeardHits()[i + 1].first, floorEntity);
    EXPECT_EQ(HeardHits()[i + 1].second, emitter_->GetEntity());
  }
  HeardHits().clear();
  collider_->sendCollisionMessage = false;
  // The first step moved the particles out of the floor, so a new one that would hit is needed;
  // otherwise silence would prove nothing.
  particles_.Clear();
  Put(Vector3(0.2f, -0.2f, 0), Vector3(2, -4, 0), 0.2f, 1.0f);
  collider_->Update(particles_, info, 0.1f);
  EXPECT_TRUE(HeardHits().empty()) << "messages off";
  // The shape points to a component of the floor's entity, so the actor goes first and the
  // component after it.
  scene_->ReleaseActor(floor_);
  floor_ = nullptr;
  std::vector<ComponentBase*> parts;
  // The pointers are gathered before anything is destroyed, so the loop does not depend on the
  // entity's component list while that may be changing.
  for (int32_t i = 0; i < floorEntity->GetComponentCount(); ++i) parts.push_back(floorEntity->GetComponentAt(i));
  for (ComponentBase* c : parts) DestroyObjectAndFree(c);
  DestroyObjectAndFree(floorEntity);
}

TEST(EmitterColliderStored, TheLayoutHoldsItsFieldsInOrderAndDamagedValuesTakeDefaults) {
  auto* e = legacy_test::MakeEmitterEntity("Layout", false);
  auto* a = particle_test::AttachNewComponent<EmitterParticleCollider>(e->GetEntity());
  // The target of the read sits on the same entity as a second collider, so the values can be
  // compared side by side without another emitter.
  auto* b = particle_test::AttachNewComponent<EmitterParticleCollider>(e->GetEntity());
  a->bounceFactor = 0.25f;
  a->collisionEnergyLoss = 0.5f;
  a->collidesWith = LayerMask(0x15u);
  a->sendCollisionMessage = true;
  a->minKillVelocity = 2.0f;
  particle_test::ReadRecord<BinaryObjectReader>(particle_test::WriteRecord(*a), *b);
  EXPECT_EQ(b->bounceFactor, 0.25f);
  EXPECT_EQ(b->collisionEnergyLoss, 0.5f);
  EXPECT_EQ(b->collidesWith.bits, 0x15u);
  EXPECT_TRUE(b->sendCollisionMessage);
  EXPECT_EQ(b->minKillVelocity, 2.0f);
  // The target still holds 0.25 and 2 from the first read. The values checked next must therefore
  // come from the repair, not from fields that were left alone.
  a->bounceFactor = kNaN;
  a->minKillVelocity = std::numeric_limits<float>::infinity();
  particle_test::ReadRecord<BinaryObjectReader>(particle_test::WriteRecord(*a), *b);
  EXPECT_EQ(b->bounceFactor, kColliderDefaultBounce);
  // An infinite kill speed would remove each particle that hits; it becomes 0, with which slow
  // particles survive their bounce.
  EXPECT_EQ(b->minKillVelocity, 0.0f);
  const ClassInfo* info = FindClassInfo(76);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->parent->classId, 2);
  EXPECT_STREQ(info->name.CStr(), "EmitterParticleCollider");
  legacy_test::DestroyEmitterEntity(e);
}

}  // namespace
}  // namespace orrery::emitter_collider_tests
