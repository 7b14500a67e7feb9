// Collision with planes: the response against the rule written out (the
// normal part reversed and kept by bounce x (1 - dampen), the rest kept by
// 1 - dampen, about the point of the path at the radius), the planes
// snapshot (order, deleted and wrong-class references, the local frame), the
// first plane wins, kills in the pass with the particle moved into the slot
// tested again, the post-load checks, and whole frames in which particles
// fall onto a plane, bounce and start their collision and death sub-effects
// where they hit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ParticleSimulationSupport.h"
#include "ParticleTestSupport.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleEffectComponent.h"
#include "particles/modules/ModuleRecords.h"
#include "core/threads/JobQueue.h"
#include "particles/ParticleUpdateDriver.h"
#include "physics/ParticleCollisionService.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery::surface_collision_tests {
namespace {

using particle_test::SimulationFixture;

constexpr float kStep = 0.02f;

Quaternion AboutX(float degrees) {
  const float h = degrees * 3.14159265f / 360.0f;
  return Quaternion(std::sin(h), 0.0f, 0.0f, std::cos(h));
}
Quaternion AboutZ(float degrees) {
  const float h = degrees * 3.14159265f / 360.0f;
  return Quaternion(0.0f, 0.0f, std::sin(h), std::cos(h));
}

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

class Collision : public SimulationFixture {
 protected:
  void TearDown() override {
    SimulationFixture::TearDown();
    for (EntityObject* entity : planes_) {
      if (auto* t = entity->FindComponentExactClass(kTransformClassId)) DestroyObjectAndFree(t);
      DestroyObjectAndFree(entity);
    }
    planes_.clear();
  }
  // A transform whose up axis is a plane's normal.
  TransformComponent* NewPlane(const Vector3& at, const Quaternion& rotation = Quaternion::Identity()) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    entity->SetName("Plane");
    auto* transform = particle_test::AttachNewComponent<TransformComponent>(entity);
    entity->Activate();
    transform->SetLocalPositionAndRotation(at, rotation);
    planes_.push_back(entity);
    return transform;
  }
  static void UsePlane(ParticleEffectComponent* effect, int32_t slot, ObjectBase* object) {
    effect->collision.planes[slot] = ObjectRef(object != nullptr ? object->GetInstanceId() : 0);
  }
  // A switched-on collision record against the given planes, its snapshot
  // taken as the frame's preparation takes it.
  ParticleEffectComponent* Colliding(const std::vector<TransformComponent*>& planes) {
    ParticleEffectComponent* effect = NewEffect("Colliding");
    effect->collision.enabled = true;
    for (size_t k = 0; k < planes.size(); ++k) UsePlane(effect, static_cast<int32_t>(k), planes[k]);
    return effect;
  }
  static void Place(ParticleEffectComponent* effect, const std::vector<std::pair<Vector3, Vector3>>& particles) {
    ParticleBuffer& b = effect->particles;
    ASSERT_TRUE(b.Resize(static_cast<uint32_t>(particles.size())));
    for (uint32_t i = 0; i < particles.size(); ++i) {
      b.position[i] = particles[i].first;
      b.velocity[i] = particles[i].second;
      b.animatedVelocity[i] = Vector3::Zero();
      b.startLifetime[i] = 5.0f;
      b.lifetime[i] = 4.0f;
      b.randomSeed[i] = 10 + i;
    }
  }
  static void Pass(ParticleEffectComponent* effect) {
    PrepareEffect(*effect, kStep, false);
    effect->collision.Step(effect->settings, effect->state, effect->particles, 0, kStep);
  }

  std::vector<EntityObject*> planes_;
};

// --- The response ---

struct ResponseCase {
  const char* name;
  float bounce;
  float dampen;
  Vector3 position;
  Vector3 velocity;
  Vector3 animated;
};

void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }

class CollisionResponse : public Collision, public ::testing::WithParamInterface<ResponseCase> {};

// Against the floor y = 0 (radius 0.01): the hit is the point of the path at
// height 0.01; from it the remainder of the move and the velocity leave with
// normal part -bounce (1 - dampen) and tangential part (1 - dampen) of the
// incoming ones.
TEST_P(CollisionResponse, FollowsTheBounceAndDampeningRule) {
  const ResponseCase& c = GetParam();
  ParticleEffectComponent* effect = Colliding({NewPlane(Vector3::Zero())});
  effect->collision.bounce = c.bounce;
  effect->collision.dampen = c.dampen;
  Place(effect, {{c.position, c.velocity - c.animated}});
  effect->particles.animatedVelocity[0] = c.animated;
  Pass(effect);
  const float r = kMinCollisionRadius;
  const Vector3 v = c.velocity;
  const Vector3 hit = c.position - v * ((c.position.y - r) / v.y);
  auto rule = [&](const Vector3& w) {
    return Vector3(w.x * (1 - c.dampen), -w.y * c.bounce * (1 - c.dampen), w.z * (1 - c.dampen));
  };
  ASSERT_EQ(effect->particles.Count(), 1u);
  ExpectNear(effect->particles.velocity[0] + effect->particles.animatedVelocity[0], rule(v), 1e-5f, "velocity");
  ExpectNear(effect->particles.position[0], hit + rule(c.position - hit), 1e-5f, "position");
  EXPECT_EQ(effect->particles.animatedVelocity[0], c.animated);
  EXPECT_EQ(effect->particles.lifetime[0], 4.0f) << "no lifetime lost by default";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollisionResponse,
    ::testing::Values(ResponseCase{"HeadOnKeepsItsSpeedReversed", 1.0f, 0.0f, {0, -0.05f, 0}, {0, -1, 0}, {0, 0, 0}},
                      ResponseCase{"NoBounceSlidesAlongThePlane", 0.0f, 0.0f, {0.3f, -0.05f, 0}, {2, -1, 0}, {0, 0, 0}},
                      ResponseCase{"BounceAndDampening", 0.8f, 0.25f, {0, -0.02f, 1}, {1.5f, -2, 0.5f}, {0, 0, 0}},
                      ResponseCase{"TheAnimatedVelocityCountsAndStays", 0.5f, 0.1f, {0, 0.005f, 0}, {1, -3, 0},
                                   {0.5f, -1, 0}}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

// Particles moving along the plane or away from it are left alone, even
// within the radius (one born on the floor and leaving is not turned back).
TEST_F(Collision, ParallelAndLeavingParticlesAreIgnored) {
  ParticleEffectComponent* effect = Colliding({NewPlane(Vector3::Zero())});
  Place(effect, {{Vector3(0, 0.005f, 0), Vector3(1, 0, 0)}, {Vector3(0, -0.02f, 0), Vector3(0, 3, 0)}});
  Pass(effect);
  ExpectNear(effect->particles.velocity[0], Vector3(1, 0, 0), 0.0f, "parallel");
  ExpectNear(effect->particles.position[0], Vector3(0, 0.005f, 0), 0.0f, "parallel");
  ExpectNear(effect->particles.velocity[1], Vector3(0, 3, 0), 0.0f, "leaving");
}

TEST_F(Collision, ATurnedPlaneReflectsAboutItsOwnNormal) {
  // Turned 90 degrees about z, the plane's normal is -x; it passes through
  // x = 2.
  ParticleEffectComponent* effect = Colliding({NewPlane(Vector3(2, 0, 0), AboutZ(90.0f))});
  Place(effect, {{Vector3(2.05f, 1, 0), Vector3(1, 0.5f, 0)}});
  Pass(effect);
  ExpectNear(effect->particles.velocity[0], Vector3(-1, 0.5f, 0), 1e-5f, "velocity");
  EXPECT_LE(effect->particles.position[0].x, 2.0f - kMinCollisionRadius + 1e-5f);
}

// A particle within the radius of both planes bounces off the first named
// only.
TEST_F(Collision, TheFirstPlaneInReferenceOrderWins) {
  TransformComponent* floor = NewPlane(Vector3::Zero());
  TransformComponent* wall = NewPlane(Vector3::Zero(), AboutZ(-90.0f));  // normal +x
  for (bool floorFirst : {true, false}) {
    ParticleEffectComponent* effect = floorFirst ? Colliding({floor, wall}) : Colliding({wall, floor});
    Place(effect, {{Vector3(0.005f, -0.05f, 0), Vector3(-1, -1, 0)}});
    Pass(effect);
    ExpectNear(effect->particles.velocity[0], floorFirst ? Vector3(-1, 1, 0) : Vector3(1, -1, 0), 1e-5f,
               floorFirst ? "floor first" : "wall first");
  }
}

// Slower than 1.5 after the hit dies; the particle moved into the slot is
// tested in the same pass (twice here).
TEST_F(Collision, TheParticleMovedIntoAKilledSlotIsStillTested) {
  ParticleEffectComponent* effect = Colliding({NewPlane(Vector3::Zero())});
  effect->collision.bounce = 0.5f;
  effect->collision.minKillSpeed = 1.5f;
  Place(effect, {{Vector3(0, -0.01f, 0), Vector3(0, -1, 0)},
                 {Vector3(1, -0.01f, 0), Vector3(0, -4, 0)},
                 {Vector3(2, -0.01f, 0), Vector3(0, -1.2f, 0)}});
  Pass(effect);
  ASSERT_EQ(effect->particles.Count(), 1u);
  ExpectNear(effect->particles.velocity[0], Vector3(0, 2, 0), 1e-5f, "the survivor");
  EXPECT_NEAR(effect->particles.position[0].x, 1.0f, 1e-6f);
}

TEST_F(Collision, LosingTheWholeLifetimeKillsInThePass) {
  ParticleEffectComponent* effect = Colliding({NewPlane(Vector3::Zero())});
  effect->collision.lifetimeLoss = 0.5f;
  Place(effect, {{Vector3(0, -0.01f, 0), Vector3(0, -1, 0)}});
  Pass(effect);
  ASSERT_EQ(effect->particles.Count(), 1u);
  EXPECT_FLOAT_EQ(effect->particles.lifetime[0], 4.0f - 2.5f) << "half the start lifetime taken";
  effect->collision.lifetimeLoss = 1.0f;
  Place(effect, {{Vector3(0, -0.01f, 0), Vector3(0, -1, 0)}});
  Pass(effect);
  EXPECT_EQ(effect->particles.Count(), 0u);
}

// --- The planes snapshot ---

TEST_F(Collision, ADeletedOrWrongClassPlaneIsSkippedAndTheOthersKeepTheirOrder) {
  TransformComponent* a = NewPlane(Vector3(0, 1, 0));
  TransformComponent* gone = NewPlane(Vector3(0, 2, 0));
  TransformComponent* c = NewPlane(Vector3(0, 3, 0), AboutX(180.0f));
  ParticleEffectComponent* effect = Colliding({a, gone, c});
  // Slot 3 names the entity, not its transform; slot 4 the effect itself.
  UsePlane(effect, 3, a->GetEntity());
  UsePlane(effect, 4, effect);
  EntityObject* goneEntity = gone->GetEntity();
  DestroyObjectAndFree(gone);
  particle_test::ReportCapture reports;
  PrepareEffect(*effect, kStep, false);
  ASSERT_EQ(effect->state.collisionPlaneCount, 2);
  const auto* planes = static_cast<const CollisionPlane*>(effect->state.collisionPlaneList);
  ExpectNear(planes[0].normal, Vector3(0, 1, 0), 1e-6f, "first");
  EXPECT_NEAR(planes[0].offset, -1.0f, 1e-6f);
  ExpectNear(planes[1].normal, Vector3(0, -1, 0), 1e-6f, "third, turned over");
  EXPECT_NEAR(planes[1].offset, 3.0f, 1e-5f);
  EXPECT_EQ(reports.All().size(), 2u) << "each wrong-class reference reported once";
  EXPECT_TRUE(effect->collision.planes[3].IsNull());
  effect->ApplyResults(false);
  EXPECT_EQ(effect->state.collisionPlaneCount, 0);
  EXPECT_EQ(effect->state.collisionPlaneList, nullptr);
  DestroyObjectAndFree(goneEntity);
  planes_.erase(std::find(planes_.begin(), planes_.end(), goneEntity));
}

TEST_F(Collision, ALocalSpaceEffectTakesItsPlanesInItsOwnFrame) {
  ParticleEffectComponent* effect = Colliding({NewPlane(Vector3(0, 0, 0))});
  effect->settings.localSpace = true;
  TransformOf(effect)->SetLocalPositionAndRotation(Vector3(0, 3, 0), AboutZ(90.0f));
  PrepareEffect(*effect, kStep, false);
  ASSERT_EQ(effect->state.collisionPlaneCount, 1);
  const auto* plane = static_cast<const CollisionPlane*>(effect->state.collisionPlaneList);
  // World up seen from a frame turned 90 degrees about z is its +x... turned
  // back: (x, y) -> (y, -x) gives (1, 0, 0); the world origin is 3 below the
  // emitter, i.e. at local (-3, 0, 0): d = -(n . p) = 3.
  ExpectNear(plane->normal, Vector3(1, 0, 0), 1e-6f, "normal");
  EXPECT_NEAR(plane->offset, 3.0f, 1e-5f);
}

// --- Checks after load ---

struct CheckCase {
  const char* name;
  float dampen, bounce, loss, radius, voxel;
  float eDampen, eBounce, eLoss, eRadius, eVoxel;
  bool reported;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class CollisionCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CollisionCheck, KeepsTheSharesInRangeAndRepairsAnUnusableCellSize) {
  const CheckCase& c = GetParam();
  SurfaceCollisionModule m;
  m.dampen = c.dampen;
  m.bounce = c.bounce;
  m.lifetimeLoss = c.loss;
  m.radius = c.radius;
  m.voxelSize = c.voxel;
  EXPECT_EQ(m.Validate(), c.reported);
  EXPECT_EQ(m.dampen, c.eDampen);
  EXPECT_EQ(m.bounce, c.eBounce);
  EXPECT_EQ(m.lifetimeLoss, c.eLoss);
  EXPECT_EQ(m.radius, c.eRadius);
  EXPECT_EQ(m.voxelSize, c.eVoxel);
}

const float kNaN = std::nanf("");
const float kInf = INFINITY;
constexpr float kR = kMinCollisionRadius;
constexpr float kV = kDefaultCollisionVoxelSize;

INSTANTIATE_TEST_SUITE_P(
    Cases, CollisionCheck,
    ::testing::Values(CheckCase{"Defaults", 0, 1, 0, kR, kV, 0, 1, 0, kR, kV, false},
                      CheckCase{"AboveTheirRanges", 3, 9, 2, 5, 2, 1, kMaxCollisionBounce, 1, 5, 2, false},
                      CheckCase{"BelowTheirRanges", -1, -1, -1, -1, kV, 0, 0, 0, kR, kV, false},
                      CheckCase{"NotNumbers", kNaN, kNaN, kNaN, kNaN, kV, 0, 1, 0, kR, kV, false},
                      CheckCase{"ZeroCellSize", 0, 1, 0, kR, 0, 0, 1, 0, kR, kV, true},
                      CheckCase{"NegativeCellSize", 0, 1, 0, kR, -2, 0, 1, 0, kR, kV, true},
                      CheckCase{"NotANumberCellSize", 0, 1, 0, kR, kNaN, 0, 1, 0, kR, kV, true},
                      CheckCase{"InfiniteCellSize", 0, 1, 0, kR, kInf, 0, 1, 0, kR, kV, true}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

class CollisionStored : public ::testing::TestWithParam<particle_test::ReadKind> {};

TEST_P(CollisionStored, EveryFieldSurvivesEachArchiveKind) {
  SurfaceCollisionModule stored;
  stored.enabled = true;
  stored.collisionType = SurfaceCollisionModule::kCollidesWithWorld;
  stored.dampen = 0.25f;
  stored.bounce = 0.75f;
  stored.lifetimeLoss = 0.125f;
  stored.minKillSpeed = 3.5f;
  stored.radius = 0.5f;
  stored.layerMask = 0x00F0F00Fu;
  stored.testQuality = 2;
  stored.voxelSize = 1.25f;
  SurfaceCollisionModule read;
  particle_test::ReadBack(stored, read, GetParam());
  EXPECT_TRUE(read.enabled);
  EXPECT_EQ(read.collisionType, SurfaceCollisionModule::kCollidesWithWorld);
  EXPECT_EQ(read.dampen, 0.25f);
  EXPECT_EQ(read.bounce, 0.75f);
  EXPECT_EQ(read.lifetimeLoss, 0.125f);
  EXPECT_EQ(read.minKillSpeed, 3.5f);
  EXPECT_EQ(read.radius, 0.5f);
  EXPECT_EQ(read.layerMask, 0x00F0F00Fu);
  EXPECT_EQ(read.testQuality, 2);
  EXPECT_EQ(read.voxelSize, 1.25f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CollisionStored, ::testing::ValuesIn(particle_test::kAllReadKinds),
                         [](const auto& info) { return std::string(particle_test::ReadKindName(info.param)); });

// --- Whole frames ---

class CollisionFrames : public Collision {
 protected:
  // Four particles at once from (0, 1, 0), turned to fly straight down at 2
  // per second onto the floor, living 5 s.
  ParticleEffectComponent* Falling(TransformComponent* floor) {
    ParticleEffectComponent* effect = Colliding({floor});
    effect->settings.localSpace = false;
    effect->settings.loop = false;
    effect->settings.cycleLength = 5.0f;
    effect->emission.rate.SetFactor(0.0f);
    effect->emission.burstCount = 1;
    effect->emission.burstTimes[0] = 0.0f;
    effect->emission.burstCounts[0] = 4;
    effect->startValues.startLifetime.SetFactor(5.0f);
    effect->startValues.startSpeed.SetFactor(2.0f);
    effect->startValues.gravityModifier = 0.0f;
    TransformOf(effect)->SetLocalPositionAndRotation(Vector3(0, 1, 0), AboutX(90.0f));
    return effect;
  }
  ParticleEffectComponent* Sub(const char* name, uint16_t burst) {
    ParticleEffectComponent* sub = NewEffect(name);
    sub->settings.localSpace = false;
    sub->emission.rate.SetFactor(0.0f);
    sub->emission.burstCount = 1;
    sub->emission.burstTimes[0] = 0.0f;
    sub->emission.burstCounts[0] = burst;
    sub->startValues.startSpeed.SetFactor(0.0f);
    sub->startValues.startLifetime.SetFactor(10.0f);
    sub->startValues.gravityModifier = 0.0f;
    return sub;
  }
};

TEST_F(CollisionFrames, FallingParticlesBounceOffTheFloorAndTheirSparksStartWhereTheyHit) {
  ParticleEffectComponent* sparks = Sub("Sparks", 2);
  ParticleEffectComponent* effect = Falling(NewPlane(Vector3::Zero()));
  effect->subEffects.enabled = true;
  effect->subEffects.references[kSubEffectCollision][0] = ObjectRef(sparks->GetInstanceId());
  effect->Play(false);
  float lowest = 1.0f;
  for (int frame = 0; frame < 45; ++frame) {
    Frame();
    for (uint32_t i = 0; i < effect->particles.Count(); ++i)
      lowest = std::min(lowest, effect->particles.position[i].y);
  }
  ASSERT_EQ(effect->GetParticleCount(), 4);
  for (uint32_t i = 0; i < 4; ++i) {
    ExpectNear(effect->particles.velocity[i], Vector3(0, 2, 0), 1e-4f, "bounced " + std::to_string(i));
    EXPECT_GT(effect->particles.position[i].y, 0.0f);
  }
  // Between two passes a particle sinks at most one sub-step's travel.
  EXPECT_GT(lowest, -2.0f * kStep - 1e-4f);
  // One hit each: two sparks per particle, where it left the floor: the hit
  // at the radius plus at most the rest of that sub-step's travel.
  ASSERT_EQ(sparks->GetParticleCount(), 8);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_GE(sparks->particles.position[i].y, kMinCollisionRadius - 1e-5f) << i;
    EXPECT_LE(sparks->particles.position[i].y, kMinCollisionRadius + 2.0f * kStep + 1e-5f) << i;
    EXPECT_NEAR(sparks->particles.position[i].x, 0.0f, 1e-4f) << i;
  }
}

TEST_F(CollisionFrames, ParticlesThatLoseTheirWholeLifetimeDieAtTheFloorAndStartTheirDeathSubEffects) {
  ParticleEffectComponent* remains = Sub("Remains", 3);
  ParticleEffectComponent* effect = Falling(NewPlane(Vector3::Zero()));
  effect->collision.lifetimeLoss = 1.0f;
  effect->subEffects.enabled = true;
  effect->subEffects.references[kSubEffectDeath][0] = ObjectRef(remains->GetInstanceId());
  effect->Play(false);
  for (int frame = 0; frame < 45; ++frame) Frame();
  EXPECT_EQ(effect->GetParticleCount(), 0);
  ASSERT_EQ(remains->GetParticleCount(), 12);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_LT(std::fabs(remains->particles.position[i].y), 0.05f) << i;
}

}  // namespace
}  // namespace orrery::surface_collision_tests

// --- The world ---

namespace orrery::surface_collision_tests {
namespace {

// A service that answers against the floor y = 0 written out (a segment
// from above to below it hits where it crosses), and records every call.
class FloorService : public ParticleCollisionService {
 public:
  FloorService() : ParticleCollisionService(nullptr) {}
  uint32_t CollideSegments(const ParticleSegment* segments, uint32_t count, ParticleSegmentHit* out, uint32_t mask,
                           bool staticOnly) override {
    ++calls;
    lastMask = mask;
    lastStaticOnly = staticOnly;
    seen.assign(segments, segments + count);
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; ++k) {
      const Vector3 a = segments[k].start, b = segments[k].end;
      if (!(a.y > 0.0f && b.y <= 0.0f)) continue;
      const float t = a.y / (a.y - b.y);
      out[n].segmentIndex = static_cast<int32_t>(k);
      out[n].point = a + (b - a) * t;
      out[n].normal = Vector3(0, 1, 0);
      ++n;
    }
    if (answerOutOfRange && n < count) {
      out[n].segmentIndex = static_cast<int32_t>(count) + 7;
      out[n].point = Vector3(0, 0, 0);
      out[n].normal = Vector3(0, 1, 0);
      ++n;
    }
    return n;
  }
  int calls = 0;
  uint32_t lastMask = 0;
  bool lastStaticOnly = true;
  bool answerOutOfRange = false;
  std::vector<ParticleSegment> seen;
};

class WorldCollision : public particle_test::SimulationFixture {
 protected:
  void SetUp() override {
    SimulationFixture::SetUp();
    previous_ = GetParticleCollisionService();
    SetParticleCollisionService(&service_);
  }
  void TearDown() override {
    SetParticleCollisionService(previous_);
    SimulationFixture::TearDown();
  }
  ParticleEffectComponent* WorldEffect(const std::vector<std::pair<Vector3, Vector3>>& particles) {
    ParticleEffectComponent* effect = NewEffect("World");
    effect->settings.localSpace = false;
    effect->collision.enabled = true;
    effect->collision.collisionType = SurfaceCollisionModule::kCollidesWithWorld;
    effect->collision.layerMask = 0x0000F00Fu;
    ParticleBuffer& b = effect->particles;
    EXPECT_TRUE(b.Resize(static_cast<uint32_t>(particles.size())));
    for (uint32_t i = 0; i < particles.size(); ++i) {
      b.position[i] = particles[i].first;
      b.velocity[i] = particles[i].second;
      b.animatedVelocity[i] = Vector3::Zero();
      b.startLifetime[i] = b.lifetime[i] = 5.0f;
    }
    return effect;
  }
  FloorService service_;
  ParticleCollisionService* previous_ = nullptr;
};

TEST_F(WorldCollision, EveryParticleFromTheFirstIsCastEachPassAndEveryHitIsExact) {
  ParticleEffectComponent* effect = WorldEffect({{Vector3(0, 0.5f, 0), Vector3(0, -1, 0)},
                                                 {Vector3(1, -0.01f, 0), Vector3(0, -1, 0)},
                                                 {Vector3(2, -0.01f, 0), Vector3(1, -1, 0)},
                                                 {Vector3(3, 2, 0), Vector3(0, 0, 0)}});
  for (int pass = 0; pass < 2; ++pass) {
    PrepareEffect(*effect, 0.02f, false);
    effect->collision.Step(effect->settings, effect->state, effect->particles, 1, 0.02f);
    ASSERT_EQ(service_.calls, pass + 1);
    ASSERT_EQ(service_.seen.size(), 3u) << "particles 1 to 3";
    EXPECT_EQ(service_.lastMask, 0x0000F00Fu);
    EXPECT_FALSE(service_.lastStaticOnly);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(service_.seen[k].userWord, static_cast<int32_t>(k + 1));
  }
  // The first pass: from the position one step back to the position.
  // Particle 3 stands still: a segment of no length.
  EXPECT_EQ(service_.seen[2].start, service_.seen[2].end);
  // Particles 1 and 2 crossed the floor in the first pass and bounced (bounce
  // 1): their velocities point up; particle 0 was never cast.
  ExpectNear(effect->particles.velocity[1], Vector3(0, 1, 0), 1e-5f, "bounced");
  ExpectNear(effect->particles.velocity[2], Vector3(1, 1, 0), 1e-5f, "bounced with its slide");
  EXPECT_GT(effect->particles.position[1].y, 0.0f);
  ExpectNear(effect->particles.velocity[0], Vector3(0, -1, 0), 0.0f, "before the first particle tested");
  ExpectNear(effect->particles.velocity[3], Vector3(0, 0, 0), 0.0f, "standing");
}

TEST_F(WorldCollision, ALocalSpaceEffectCastsInTheWorldAndBouncesInItsFrame) {
  ParticleEffectComponent* effect = WorldEffect({{Vector3(0, 0, 0), Vector3(0, 1, 0)}});
  effect->settings.localSpace = true;
  // The emitter at (0, 0.01, 0) turned 180 degrees about x: its +y is world
  // -y, so the particle moving along its +y fell through the floor.
  TransformOf(effect)->SetLocalPositionAndRotation(Vector3(0, 0.01f, 0), Quaternion(1, 0, 0, 0));
  PrepareEffect(*effect, 0.02f, false);
  effect->collision.Step(effect->settings, effect->state, effect->particles, 0, 0.02f);
  ASSERT_EQ(service_.seen.size(), 1u);
  EXPECT_NEAR(service_.seen[0].start.y, 0.03f, 1e-6f);
  EXPECT_NEAR(service_.seen[0].end.y, 0.01f, 1e-6f);
  // No crossing: no hit. One step further the particle crosses.
  effect->particles.position[0] = Vector3(0, 0.02f, 0);
  effect->collision.Step(effect->settings, effect->state, effect->particles, 0, 0.02f);
  ExpectNear(effect->particles.velocity[0], Vector3(0, -1, 0), 1e-5f, "reflected in the effect's frame");
}

TEST_F(WorldCollision, AnAnswerNamingNoSegmentOfTheCallIsIgnored) {
  service_.answerOutOfRange = true;
  ParticleEffectComponent* effect = WorldEffect({{Vector3(0, 2, 0), Vector3(0, -1, 0)},
                                                 {Vector3(1, 2, 0), Vector3(0, -1, 0)}});
  PrepareEffect(*effect, 0.02f, false);
  effect->collision.Step(effect->settings, effect->state, effect->particles, 0, 0.02f);
  ExpectNear(effect->particles.velocity[0], Vector3(0, -1, 0), 0.0f, "untouched");
  ExpectNear(effect->particles.velocity[1], Vector3(0, -1, 0), 0.0f, "untouched");
}

// --- The cache (quality above 0) ---

class WorldCache : public WorldCollision {
 protected:
  ParticleEffectComponent* Cached(const std::vector<std::pair<Vector3, Vector3>>& particles) {
    ParticleEffectComponent* effect = WorldEffect(particles);
    effect->collision.testQuality = 1;
    effect->collision.voxelSize = 0.5f;
    return effect;
  }
  void Pass(ParticleEffectComponent* effect, int32_t budget) {
    PrepareEffect(*effect, kStep, false);
    effect->state.collisionBudget = budget;
    effect->collision.Step(effect->settings, effect->state, effect->particles, 0, kStep);
  }
  // The longer side of the cache's voxel at cell size 0.5.
  static constexpr float kRayLength = 0.5f * kSpatialCellHeightFactor;
};

TEST_F(WorldCache, ABudgetOfZeroCastsNoRayAndAFreshCacheFindsNothing) {
  ParticleEffectComponent* effect = Cached({{Vector3(0, -0.01f, 0), Vector3(0, -1, 0)},
                                            {Vector3(1, -0.01f, 0), Vector3(0, -1, 0)}});
  Pass(effect, 0);
  EXPECT_EQ(service_.calls, 0);
  EXPECT_EQ(effect->collision.cache.Count(), 0u);
  for (uint32_t i = 0; i < 2; ++i) ExpectNear(effect->particles.velocity[i], Vector3(0, -1, 0), 0.0f, "untouched");
}

// With the cache a ray starts one step back and reaches one voxel along the
// move (static shapes only); a still particle casts a ray of no length.
// Such answers are not exact: a particle whose move has not reached the
// surface yet is left alone.
TEST_F(WorldCache, RaysReachOneVoxelAlongTheMoveAndAreNotTakenAsExact) {
  ParticleEffectComponent* effect = Cached({{Vector3(0, 0.3f, 0), Vector3(0, -3, 4)},
                                            {Vector3(2, 0.3f, 0), Vector3(0, 0, 0)}});
  Pass(effect, 2);
  ASSERT_EQ(service_.calls, 1);
  EXPECT_TRUE(service_.lastStaticOnly);
  ASSERT_EQ(service_.seen.size(), 2u);
  const Vector3 from = Vector3(0, 0.3f, 0) - Vector3(0, -3, 4) * kStep;
  ExpectNear(service_.seen[0].start, from, 1e-6f, "one step back");
  ExpectNear(service_.seen[0].end, from + Vector3(0, -0.6f, 0.8f) * kRayLength, 1e-6f, "one voxel along");
  EXPECT_EQ(service_.seen[1].start, service_.seen[1].end);
  // The ray met the floor, the move (0.36 down to 0.3) did not.
  ExpectNear(effect->particles.velocity[0], Vector3(0, -3, 4), 0.0f, "not there yet");
  EXPECT_EQ(effect->collision.cache.Count(), 1u);
  EXPECT_EQ(effect->state.collisionBudget, 0) << "lowered by the rays cast";
}

// A plane found by one particle's ray serves the particles that start their
// move in the same voxel in the same direction; another voxel has no entry.
TEST_F(WorldCache, ACachedPlaneServesTheOtherParticlesOfItsVoxelAndDirection) {
  ParticleEffectComponent* effect = Cached({{Vector3(0.1f, 0.05f, 0.1f), Vector3(0, -1, 0)},
                                            {Vector3(0.2f, -0.01f, 0.2f), Vector3(0.5f, -1, 0)},
                                            {Vector3(5.2f, -0.01f, 0.2f), Vector3(0, -1, 0)},
                                            {Vector3(0.3f, -0.01f, 0.3f), Vector3(0, -1, 0)}});
  // Particle 3 starts in the same voxel and crosses the floor, but its
  // move is mostly along +x: another key.
  effect->particles.velocity[3] = Vector3(2, -1, 0);
  Pass(effect, 1);
  ASSERT_EQ(service_.seen.size(), 1u) << "only particle 0 is cast";
  // Particle 1 crossed y = 0 in the middle of its move: the point there
  // raised by the surface offset, then what is left of the move from that
  // point mirrored (bounce 1).
  const Vector3 prev = Vector3(0.2f, -0.01f, 0.2f) - Vector3(0.5f, -1, 0) * kStep;
  const Vector3 hit = prev + Vector3(0.5f, -1, 0) * kStep * 0.5f + Vector3(0, kCollisionSurfaceOffset, 0);
  ExpectNear(effect->particles.velocity[1], Vector3(0.5f, 1, 0), 1e-5f, "bounced from the cached plane");
  const Vector3 rest = Vector3(0.2f, -0.01f, 0.2f) - hit;
  ExpectNear(effect->particles.position[1], hit + Vector3(rest.x, -rest.y, rest.z), 1e-5f, "put back above");
  ExpectNear(effect->particles.velocity[2], Vector3(0, -1, 0), 0.0f, "no entry in its voxel");
  ExpectNear(effect->particles.velocity[3], Vector3(2, -1, 0), 0.0f, "no entry for its direction");
}

// A local-space effect casts in the world and keeps the plane in its own
// frame, under the world key of the ray.
TEST_F(WorldCache, ALocalEffectStoresPlanesInItsFrameKeyedByWorldPoints) {
  // Turned 180 degrees about x at (3, 0.5, 0): local (x, y, z) is world
  // (x + 3, 0.5 - y, -z), so moving along local +y falls in the world.
  ParticleEffectComponent* effect = Cached({{Vector3(0, 0.45f, 0), Vector3(0, 1, 0)}});
  effect->settings.localSpace = true;
  TransformOf(effect)->SetLocalPositionAndRotation(Vector3(3, 0.5f, 0), Quaternion(1, 0, 0, 0));
  Pass(effect, 1);
  ASSERT_EQ(service_.seen.size(), 1u);
  ExpectNear(service_.seen[0].start, Vector3(3, 0.07f, 0), 1e-5f, "the world ray");
  CachedCollisionPlane plane;
  ASSERT_TRUE(effect->collision.cache.Lookup(Vector3(3, 0.07f, 0), Vector3(0, -1, 0), plane, 0.5f));
  // The floor y = 0 is local y = 0.5 with the normal local -y.
  ExpectNear(plane.normal, Vector3(0, -1, 0), 1e-5f, "the normal in the effect's frame");
  EXPECT_NEAR(plane.offset, 0.5f, 1e-5f);
  EXPECT_FALSE(effect->collision.cache.Lookup(Vector3(0, 0.43f, 0), Vector3(0, 1, 0), plane, 0.5f))
      << "not under the local point";
}

// The budget's window starts where the last one ended and goes round.
TEST_F(WorldCache, TheRayWindowSweepsThroughTheParticlesOverSeveralPasses) {
  std::vector<std::pair<Vector3, Vector3>> particles;
  for (int i = 0; i < 10; ++i) particles.push_back({Vector3(static_cast<float>(i), 2, 0), Vector3(0, -1, 0)});
  ParticleEffectComponent* effect = Cached(particles);
  const std::vector<std::vector<int32_t>> windows = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}, {0, 1, 2, 3}};
  for (size_t pass = 0; pass < windows.size(); ++pass) {
    Pass(effect, 4);
    std::vector<int32_t> cast;
    for (const ParticleSegment& segment : service_.seen) cast.push_back(segment.userWord);
    EXPECT_EQ(cast, windows[pass]) << "pass " << pass;
    EXPECT_EQ(effect->state.collisionBudget, 4 - static_cast<int32_t>(windows[pass].size())) << "pass " << pass;
  }
}

TEST(CollisionCacheTable, KeepsPlanesBitForBitAndResetsToTheSmallestTable) {
  GridNormalHashMap cache;
  const CachedCollisionPlane plane{Vector3(-0.0f, 0.6f, -0.8f), -1234.5f};
  for (int i = 0; i < 100; ++i) cache.Insert(Vector3(static_cast<float>(i), 0, 0), Vector3(0, -1, 0), plane, 0.5f);
  EXPECT_EQ(cache.Count(), 100u);
  EXPECT_GT(cache.BucketCount(), 32u);
  CachedCollisionPlane out;
  ASSERT_TRUE(cache.Lookup(Vector3(7.2f, 0.9f, 0.4f), Vector3(0.1f, -2, 0), out, 0.5f)) << "voxel (14, 0, 0), -y";
  EXPECT_TRUE(std::signbit(out.normal.x));
  EXPECT_EQ(out.normal.y, 0.6f);
  EXPECT_EQ(out.normal.z, -0.8f);
  EXPECT_EQ(out.offset, -1234.5f);
  EXPECT_FALSE(cache.Lookup(Vector3(7.2f, 1.1f, 0.4f), Vector3(0, -1, 0), out, 0.5f)) << "the voxel above";
  // A copied collision record starts with a cache of its own.
  const GridNormalHashMap copy = cache;
  EXPECT_EQ(copy.Count(), 0u);
  cache.Reset();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.BucketCount(), 32u);
  EXPECT_FALSE(cache.Lookup(Vector3(7.2f, 0.9f, 0.4f), Vector3(0, -1, 0), out, 0.5f));
}

// An effect moving through new voxels pass after pass never holds more than
// the cap; a full cache is emptied and filled again.
TEST_F(WorldCache, AMovingEffectsCacheStaysBoundedAndIsEmptiedWhenFull) {
  constexpr uint32_t kCount = 1000;
  std::vector<std::pair<Vector3, Vector3>> particles(kCount, {Vector3::Zero(), Vector3(0, -1, 0)});
  ParticleEffectComponent* effect = Cached(particles);
  size_t largest = 0;
  for (int pass = 0; pass < 40; ++pass) {
    for (uint32_t i = 0; i < kCount; ++i) {
      effect->particles.position[i] = Vector3(static_cast<float>(pass * kCount + i), 0.5f, 0);
      effect->particles.velocity[i] = Vector3(0, -1, 0);
    }
    Pass(effect, static_cast<int32_t>(kCount));
    largest = std::max(largest, effect->collision.cache.Count());
    ASSERT_LE(effect->collision.cache.Count(), kMaxCollisionCacheEntries) << "pass " << pass;
  }
  EXPECT_GT(largest, kMaxCollisionCacheEntries - kCount) << "it filled up";
  // 40,000 planes through a cap of 16,384: emptied twice.
  EXPECT_EQ(effect->collision.cache.ResetsWhenFull(), 2u);
  EXPECT_EQ(effect->collision.cache.Count(), 40000u - 2u * kMaxCollisionCacheEntries);
  EXPECT_LE(effect->collision.cache.BucketCount(), 4 * kMaxCollisionCacheEntries);
}

TEST_F(WorldCollision, WithoutTheServiceNothingCollides) {
  SetParticleCollisionService(nullptr);
  ParticleEffectComponent* effect = WorldEffect({{Vector3(0, -0.01f, 0), Vector3(0, -1, 0)}});
  PrepareEffect(*effect, 0.02f, false);
  effect->collision.Step(effect->settings, effect->state, effect->particles, 0, 0.02f);
  ExpectNear(effect->particles.velocity[0], Vector3(0, -1, 0), 0.0f, "untouched");
}

}  // namespace
}  // namespace orrery::surface_collision_tests

// --- Through the physics world ---

namespace orrery::surface_collision_tests {
namespace {

int gFloorTag;

// A static box whose top is the plane y = 0 in the main scene of the physics
// world, hit through the physics layer's own particle collision service.
class WorldScene : public CollisionFrames {
 protected:
  void SetUp() override {
    CollisionFrames::SetUp();
    if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
    scene_ = GetMainScene();
    ASSERT_NE(scene_, nullptr);
    ASSERT_NE(GetParticleCollisionService(), nullptr);
    SimShapeDesc box;
    box.kind = SimShapeKind::kBox;
    box.halfExtents = Vector3(3.0f, 0.5f, 3.0f);
    box.userData = &gFloorTag;
    SimActorDesc actor;
    actor.globalPose.position = Vector3(0.0f, -0.5f, 0.0f);
    actor.shapes.push_back(box);
    floor_ = scene_->CreateActor(actor);
    ASSERT_NE(floor_, nullptr);
  }
  void TearDown() override {
    if (floor_ != nullptr) scene_->ReleaseActor(floor_);
    CollisionFrames::TearDown();
  }
  ParticleEffectComponent* FallingOntoTheBox() {
    ParticleEffectComponent* effect = Falling(nullptr);
    effect->collision.planes[0] = ObjectRef();
    effect->collision.collisionType = SurfaceCollisionModule::kCollidesWithWorld;
    return effect;
  }
  SimScene* scene_ = nullptr;
  SimActor* floor_ = nullptr;
};

TEST_F(WorldScene, FallingParticlesBounceAtTheBoxTopAndTheirSparksStartThere) {
  ParticleEffectComponent* sparks = Sub("Sparks", 1);
  ParticleEffectComponent* effect = FallingOntoTheBox();
  effect->subEffects.enabled = true;
  effect->subEffects.references[kSubEffectCollision][0] = ObjectRef(sparks->GetInstanceId());
  effect->Play(false);
  float lowest = 1.0f;
  for (int frame = 0; frame < 45; ++frame) {
    Frame();
    for (uint32_t i = 0; i < effect->particles.Count(); ++i)
      lowest = std::min(lowest, effect->particles.position[i].y);
  }
  ASSERT_EQ(effect->GetParticleCount(), 4);
  for (uint32_t i = 0; i < 4; ++i) {
    ExpectNear(effect->particles.velocity[i], Vector3(0, 2, 0), 1e-3f, "bounced " + std::to_string(i));
    EXPECT_GT(effect->particles.position[i].y, 0.0f);
  }
  EXPECT_GT(lowest, -2.0f * kStep - 1e-3f);
  ASSERT_EQ(sparks->GetParticleCount(), 4);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_GE(sparks->particles.position[i].y, -1e-3f) << i;
    EXPECT_LE(sparks->particles.position[i].y, kCollisionSurfaceOffset + 2.0f * kStep + 1e-3f) << i;
  }
}

TEST_F(WorldScene, ALocalSpaceEffectOnATurnedEmitterBouncesAtTheBoxTop) {
  ParticleEffectComponent* effect = FallingOntoTheBox();
  effect->settings.localSpace = true;
  effect->Play(false);
  for (int frame = 0; frame < 45; ++frame) Frame();
  ASSERT_EQ(effect->GetParticleCount(), 4);
  for (uint32_t i = 0; i < 4; ++i) {
    // The emitter's forward is world down: world up is its -z.
    ExpectNear(effect->particles.velocity[i], Vector3(0, 0, -2), 1e-3f, "bounced " + std::to_string(i));
    const Vector3 world = effect->state.localToWorld.MultiplyPoint3(effect->particles.position[i]);
    EXPECT_GT(world.y, 0.0f) << i;
  }
}

// Particles with positions or velocities that are not numbers never reach
// the physics engine as hits, and the others still bounce.
TEST_F(WorldScene, ParticlesThatAreNotNumbersAreLeftOutAndTheOthersStillBounce) {
  ParticleEffectComponent* effect = FallingOntoTheBox();
  effect->Play(false);
  for (int frame = 0; frame < 5; ++frame) Frame();
  ASSERT_EQ(effect->GetParticleCount(), 4);
  const float nan = std::nanf("");
  effect->particles.position[1] = Vector3(nan, 0.5f, 0);
  effect->particles.velocity[2] = Vector3(0, nan, 0);
  for (int frame = 0; frame < 40; ++frame) Frame();
  ASSERT_EQ(effect->GetParticleCount(), 4);
  int bounced = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const Vector3 v = effect->particles.velocity[i];
    if (std::isfinite(v.y) && std::isfinite(effect->particles.position[i].x) && v.y > 1.9f) ++bounced;
  }
  EXPECT_EQ(bounced, 2);
}

}  // namespace
}  // namespace orrery::surface_collision_tests

// --- Through the physics world, onto a scene's box collider ---

namespace orrery::surface_collision_tests {
namespace {

int32_t& LevelBudget() {
  static int32_t budget = 0;
  return budget;
}

// The floor as a scene makes it: an entity at (0, -0.5, 0) with a box
// collider 6 x 1 x 6, its top the plane y = 0. The collision budget comes
// from the quality level's word through the driver's hook.
class ColliderScene : public CollisionFrames {
 protected:
  void SetUp() override {
    CollisionFrames::SetUp();
    if (GetPhysicsSdk() == nullptr) PhysicsWorld::ClassInit();
    ASSERT_NE(GetParticleCollisionService(), nullptr);
    floor_ = ProduceObjectOfClass<EntityObject>();
    floor_->SetName("Floor");
    auto* transform = particle_test::AttachNewComponent<TransformComponent>(floor_);
    box_ = particle_test::AttachNewComponent<BoxColliderComponent>(floor_);
    floor_->Activate();
    transform->SetLocalPositionAndRotation(Vector3(0, -0.5f, 0), Quaternion::Identity());
    box_->SetSize(Vector3(6, 1, 6));
    ASSERT_NE(box_->EnsureShape(), nullptr);
    SetParticleCollisionBudgetSource([] { return LevelBudget(); });
  }
  void TearDown() override {
    CollisionFrames::TearDown();
    if (ownsQueue_) DestroyJobQueue();
    DestroyObjectAndFree(box_);
    if (auto* t = floor_->FindComponentExactClass(kTransformClassId)) DestroyObjectAndFree(t);
    DestroyObjectAndFree(floor_);
  }
  ParticleEffectComponent* FallingOntoTheBox(int32_t quality) {
    ParticleEffectComponent* effect = Falling(nullptr);
    effect->collision.planes[0] = ObjectRef();
    effect->collision.collisionType = SurfaceCollisionModule::kCollidesWithWorld;
    effect->collision.testQuality = quality;
    return effect;
  }
  void UseWorkers(int32_t processors) {
    if (GetJobQueue() != nullptr) return;
    ASSERT_TRUE(CreateJobQueueForProcessors(processors));
    ownsQueue_ = true;
  }
  // Every particle left the floor at the speed it fell with, above it.
  static void ExpectBouncedAbove(ParticleEffectComponent* effect, const std::string& what) {
    ASSERT_EQ(effect->GetParticleCount(), 4) << what;
    for (uint32_t i = 0; i < 4; ++i) {
      const Vector3 v = effect->settings.localSpace
                            ? effect->state.localToWorld.MultiplyVector3(effect->particles.velocity[i])
                            : effect->particles.velocity[i];
      ExpectNear(v, Vector3(0, 2, 0), 1e-3f, what + ", particle " + std::to_string(i));
      const Vector3 p = effect->settings.localSpace
                            ? effect->state.localToWorld.MultiplyPoint3(effect->particles.position[i])
                            : effect->particles.position[i];
      EXPECT_GT(p.y, 0.0f) << what << ", particle " << i;
    }
  }

  EntityObject* floor_ = nullptr;
  BoxColliderComponent* box_ = nullptr;
  bool ownsQueue_ = false;
};

struct SceneCase {
  const char* name;
  bool localSpace;
  int32_t quality;
  int32_t budget;  // the quality level's word
};

class ColliderScenes : public ColliderScene, public ::testing::WithParamInterface<SceneCase> {};

// Falling particles bounce at the collider's top and their sparks start
// where they hit: exactly cast, in a turned emitter's own frame, and at
// quality 1 from the cache with half the particles cast each frame.
TEST_P(ColliderScenes, ParticlesBounceAtTheBoxTopAndTheirSparksStartThere) {
  const SceneCase& c = GetParam();
  LevelBudget() = c.budget;
  ParticleEffectComponent* sparks = Sub("Sparks", 1);
  ParticleEffectComponent* effect = FallingOntoTheBox(c.quality);
  effect->settings.localSpace = c.localSpace;
  effect->subEffects.enabled = true;
  effect->subEffects.references[kSubEffectCollision][0] = ObjectRef(sparks->GetInstanceId());
  effect->Play(false);
  for (int frame = 0; frame < 45; ++frame) Frame();
  ExpectBouncedAbove(effect, c.name);
  ASSERT_EQ(sparks->GetParticleCount(), 4);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_GE(sparks->particles.position[i].y, -1e-3f) << i;
    EXPECT_LE(sparks->particles.position[i].y, kCollisionSurfaceOffset + 2.0f * kStep + 1e-3f) << i;
  }
  if (c.quality > 0) {
    EXPECT_GT(effect->collision.cache.Count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ColliderScenes,
                         ::testing::Values(SceneCase{"Exact", false, 0, 0},
                                           SceneCase{"LocalSpaceOnATurnedEmitter", true, 0, 0},
                                           SceneCase{"CachedWithHalfCastEachFrame", false, 1, 2},
                                           SceneCase{"CachedLocalSpace", true, 1, 2}),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

// With the cache and a level budget of 0 nothing is cast: the particles
// fall through the box.
TEST_F(ColliderScene, ALevelBudgetOfZeroAtQualityOneLetsTheParticlesFallThrough) {
  LevelBudget() = 0;
  ParticleEffectComponent* effect = FallingOntoTheBox(1);
  effect->Play(false);
  for (int frame = 0; frame < 45; ++frame) Frame();
  ASSERT_EQ(effect->GetParticleCount(), 4);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_LT(effect->particles.position[i].y, -0.5f) << i;
  EXPECT_EQ(effect->collision.cache.Count(), 0u);
}

// Many effects with world collision, exact and cached, step in parallel on
// the job queue's workers, each casting through the one service; every one
// of them bounces as it does alone.
TEST_F(ColliderScene, ManyEffectsRunTheirCollisionJobsConcurrentlyThroughTheService) {
  UseWorkers(4);
  LevelBudget() = 40;
  std::vector<ParticleEffectComponent*> effects;
  for (int i = 0; i < 24; ++i) {
    ParticleEffectComponent* effect = FallingOntoTheBox(i % 2);
    TransformOf(effect)->SetLocalPositionAndRotation(Vector3(-2.3f + 0.2f * static_cast<float>(i), 1, 0.5f),
                                                     AboutX(90.0f));
    effect->Play(false);
    effects.push_back(effect);
  }
  for (int frame = 0; frame < 45; ++frame) Frame();
  for (size_t e = 0; e < effects.size(); ++e) ExpectBouncedAbove(effects[e], "effect " + std::to_string(e));
}

// Particles of every kind over the box's top at 30 frames a second under
// gravity, bouncing with the sample sparks' settings: dropped from up to a
// metre at up to 8 m/s, just bounced (a few millimetres above the face,
// rising slowly), ending a step just above the face on the way down, and
// launched upwards. After each step a particle that reached the face has
// been put back on its upper side, so none is ever below the top (the
// plane y = 0) by more than the casts' precision. All of them stay over
// the box: they start within 1 m of its middle and move sideways at most
// 0.5 m/s for 3 s.
struct FloorCase {
  const char* name;
  int32_t quality;
  int32_t budget;  // the quality level's word
};

void PrintTo(const FloorCase& c, std::ostream* out) { *out << c.name; }

class ParticlesOverTheBox : public ColliderScene, public ::testing::WithParamInterface<FloorCase> {};

TEST_P(ParticlesOverTheBox, NoneSinksBelowTheTopFace) {
  const FloorCase& c = GetParam();
  constexpr uint32_t kParticles = 400;
  constexpr float kTolerance = 1e-3f;
  LevelBudget() = c.budget;
  particle_test::TestClock::Install(1.0f / 30.0f);
  UseGravity(Vector3(0, -9.81f, 0));
  ParticleEffectComponent* effect = FallingOntoTheBox(c.quality);
  effect->emission.burstCount = 0;
  effect->collision.bounce = 0.45f;
  effect->collision.dampen = 0.1f;
  effect->startValues.gravityModifier = 1.0f;
  effect->settings.cycleLength = 10.0f;
  effect->Play(false);
  Frame();
  ParticleBuffer& b = effect->particles;
  ASSERT_TRUE(b.Resize(kParticles));
  uint32_t seed = 20261219u;
  auto uniform = [&seed](float low, float high) {
    seed = seed * 1664525u + 1013904223u;
    return low + (high - low) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (uint32_t i = 0; i < kParticles; ++i) {
    const float angle = uniform(0.0f, 6.2831853f);
    const float sideways = uniform(0.0f, 0.5f);
    float height = 0.0f;
    float up = 0.0f;
    switch (i % 4) {
      case 0: height = uniform(0.05f, 1.0f); up = -uniform(0.0f, 8.0f); break;      // dropped, some fast
      case 1: height = uniform(0.001f, 0.008f); up = uniform(0.0f, 0.3f); break;    // just bounced
      case 2: height = uniform(0.0005f, 0.009f); up = -uniform(0.1f, 3.0f); break;  // about to reach the face
      default: height = 0.05f; up = uniform(1.0f, 3.5f); break;                     // launched like sparks
    }
    b.position[i] = Vector3(uniform(-1.0f, 1.0f), height, uniform(-1.0f, 1.0f));
    b.velocity[i] = Vector3(sideways * std::cos(angle), up, sideways * std::sin(angle));
    b.animatedVelocity[i] = Vector3::Zero();
    b.startLifetime[i] = 10.0f;
    b.lifetime[i] = 10.0f;
    b.randomSeed[i] = 100 + i;
  }
  int below = 0;
  float lowest = 1.0f;
  for (int frame = 0; frame < 90; ++frame) {
    Frame();
    ASSERT_EQ(b.Count(), kParticles) << "frame " << frame;
    for (uint32_t i = 0; i < kParticles; ++i) {
      ASSERT_LT(std::fabs(b.position[i].x), 3.0f) << i;
      ASSERT_LT(std::fabs(b.position[i].z), 3.0f) << i;
      lowest = std::min(lowest, b.position[i].y);
      if (b.position[i].y < -kTolerance) ++below;
    }
  }
  EXPECT_EQ(below, 0) << c.name << ": the lowest particle reached " << lowest;
  EXPECT_GE(lowest, -kTolerance) << c.name;
  if (c.quality > 0) {
    EXPECT_GT(effect->collision.cache.Count(), 0u);
  }
}

// Cached: every particle is cast each frame (the level's budget covers
// them all), with a voxel's length along its move and the answers tested
// against the move; with less, particles in voxels no ray has reached yet
// find nothing, as the zero budget test shows.
INSTANTIATE_TEST_SUITE_P(Cases, ParticlesOverTheBox,
                         ::testing::Values(FloorCase{"Exact", 0, 0}, FloorCase{"Cached", 1, 100000}),
                         [](const ::testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::surface_collision_tests
