// The heightfield collider in levels made by the content tool's library and
// stepped through the physics world: where rays, balls, sparks and a
// character mover meet the surface (checked against the heightfield's own
// interpolation), rebuilding after edits and reference changes, the users
// list, the destruction message, the pose, the tree capsules, and an asset
// destroyed before its colliders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../physics/PhysicsLevelSupport.h"
#include "TerrainTestSupport.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "physics/CharacterMoverComponent.h"
#include "physics/ParticleCollisionService.h"
#include "physics/PhysicsEvents.h"
#include "physics/PhysicsMessages.h"
#include "physics/PhysicsQueries.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimHeightfield.h"
#include "physics/sdk/SimulationLayer.h"
#include "terrain/HeightfieldCollider.h"

namespace orrery::terrain_test::heightfield_collider_tests {
namespace {

using json = nlohmann::json;
using orrery::testing::ReportCapture;
using physics_test::IdOf;
using physics_test::LevelDescription;
using physics_test::Num;
using physics_test::Ref;
using physics_test::ResolveForTest;
using physics_test::Vec;

// --- A component that records the contacts its entity hears ---

struct HeardContact {
  ComponentBase* otherCollider;
  // A copy of the name, so a test can compare it without going back to the entity.
  std::string otherEntity;
};
// The message handler is a static function and reaches its results through this list. It outlives
// a single test, so a test that reads it clears it first.
std::vector<HeardContact>& HeardContacts() {
  static std::vector<HeardContact> heard;
  return heard;
}

// Put on a ball, it notes what the ball touched. The event mask asks for contact enter and exit
// events, InitClass binds OnContact to the enter message, and each call adds one entry to
// HeardContacts.
class ContactListener : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(ContactListener, ComponentBase, 178)
  ORRERY_DECLARE_TRANSFER(ContactListener)
 public:
  ContactListener(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  uint32_t GetEventMask() const override { return kContactEnterExitEventBit; }
  static void InitClass() {
    RegisterMessageHandler(kClassId, kCollisionEnterMessage, &OnContact, kMessageArgumentContactRecord);
  }
  static int32_t OnContact(ObjectBase*, int32_t, MessageArgument* argument) {
    auto* record = reinterpret_cast<ContactEventRecord*>(argument->value);
    // The side names the listener's own half of the pair, so the other collider is B when the side
    // is 0 and A otherwise. It may be null, and then an empty entity name is recorded.
    ComponentBase* other = record->side == 0 ? record->colliderB : record->colliderA;
    EntityObject* entity = other != nullptr ? other->GetEntity() : nullptr;
    HeardContacts().push_back({other, entity != nullptr ? entity->GetName() : ""});
    return 1;
  }
};

// The listener adds no fields to its base, which is why a level can name it without giving a field
// list.
template <class TransferFunction>
void ContactListener::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}
ORRERY_IMPLEMENT_TRANSFER(ContactListener)
void ContactListener::RegisterClass() { RegisterConcreteClass<ContactListener>(); }

// The initialiser runs with the program's static initialisation, which puts the class into the
// init table before a fixture's SetUp asks for the object model. The bool exists to give the
// lambda something to initialise.
const bool kContactListenerAdded = [] {
  GetClassInitTable().Add(static_cast<uint32_t>(ContactListener::kClassId), &ContactListener::RegisterClass,
                          &ContactListener::InitClass, nullptr, nullptr);
  return true;
}();

// 33 samples along a side make 32 cells, so with a size of 32 m the samples stand 1 m apart.
constexpr int32_t kResolution = 33;
const Vector3 kTerrainSize(32.0f, 8.0f, 32.0f);
// Centres the terrain on x = z = 0. A normalised height h lies at y = -2 + 8h, so 0.25 is y = 0
// and 0.5 is y = 2.
const Vector3 kOrigin(-16.0f, -2.0f, -16.0f);

// Each test describes a level, loads it into objects_ and looks its objects up by local id.
// Prefabs and materials made by hand go into made_. The physics world belongs to the fixture and
// stands in the manager table from SetUp until the last actor is gone.
class HeightfieldColliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTerrainObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    GetFileReferenceHooks(savedResolve_, savedGet_);
    SetFileReferenceHooks(&ResolveForTest, nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world_);
    // Several tests switch play mode on to get tree colliders; the former state is kept so that
    // TearDown can put it back.
    wasPlaying_ = IsRuntimePlaying();
  }
  void TearDown() override {
    SetRuntimePlaying(wasPlaying_);
    // One test makes the scene refuse actors after a few; the limit is taken away here so that it
    // does not carry over into the next test.
    if (GetMainScene() != nullptr) GetMainScene()->RefuseActorsAfter(-1);
    // Components first, then entities, then assets.
    for (int pass = 0; pass < 3; ++pass) {
      for (ObjectBase*& object : objects_) {
        // A test that destroyed an object itself leaves null in its slot, and the slot is passed
        // over.
        if (object == nullptr || FindObjectByIdLocked(object->GetInstanceId()) != object) continue;
        const bool entity = object->GetClassId() == kEntityClassId;
        const bool transform = object->GetClassId() == kTransformClassId;
        const bool component = dynamic_cast<ComponentBase*>(object) != nullptr;
        // A transform is a component too, so it is held back from the first pass and goes with the
        // entities in the second. The terrain assets are left for the third, after the colliders
        // that use them.
        if ((pass == 0 && component && !transform) || (pass == 1 && (transform || entity)) || pass == 2) {
          DestroyObjectAndFree(object);
          object = nullptr;
        }
      }
    }
    // Goes in list order. The tests insert a prefab's capsule at the front of made_ so that it is
    // destroyed before the prefab it is attached to.
    for (ObjectBase* object : made_) DestroyObjectAndFree(object);
    // With the objects gone, an actor still in the scene means that a collider or body failed to
    // release it. This has to be counted before the world is destroyed.
    EXPECT_EQ(GetMainScene()->GetActorCount(), 0u);
    // The slot is emptied first so that the manager table does not point at a destroyed world.
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
    SetFileReferenceHooks(savedResolve_, savedGet_);
  }

  // A flat terrain asset (heights set later) in the level.
  int32_t AddTerrain(LevelDescription& level) {
    const int32_t id = level.next();
    level.Other({{"localId", id},
                 {"class", "TerrainDataAsset"},
                 {"fields", {{"name", "Ground"}, {"layers", {{"baseMapSize", 16}}}}},
                 {"generated",
                  {{"kind", "terrain"},
                   {"resolution", kResolution},
                   {"size", {kTerrainSize.x, kTerrainSize.y, kTerrainSize.z}}}}});
    return id;
  }
  // An entity at kOrigin with a collider on the terrain; the collider's id.
  int32_t AddCollider(LevelDescription& level, int32_t terrain, int32_t& transform, bool trees = true) {
    // The id returned for an entity is the one its transform is found by later, which is how tests
    // move the terrain; the collider is attached through the same id.
    transform = level.Entity("Terrain", kOrigin);
    return level.Component(transform, HeightfieldCollider::kClassId, "HeightfieldCollider",
                           {{"terrainData", Ref(terrain)}, {"createTreeColliders", trees ? 1 : 0}, {"enabled", 1}});
  }
  // Linear damping is zero, so falls and rolling are not slowed by it. The returned id finds the
  // ball's transform.
  int32_t AddBall(LevelDescription& level, const Vector3& at, float radius = 0.5f) {
    const int32_t ball = level.Entity("Ball", at);
    level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent",
                    {{"mass", 1.0}, {"linearDamping", 0.0}, {"angularDamping", 0.05}, {"useGravity", 1}});
    level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent",
                    {{"radius", Num(radius)}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}});
    return ball;
  }
  void Load(const LevelDescription& level) { physics_test::LoadLevelObjects(level, true, bytes_, objects_); }

  template <class T>
  T* Get(int32_t localId) {
    // Null both when no live object has the id and when it is of another class, so a test can also
    // use it to see that an object is still there.
    return dynamic_cast<T*>(FindObjectByIdLocked(IdOf(localId)));
  }
  void Step(int count = 1) {
    for (int i = 0; i < count; ++i) world_->FixedStep();
  }
  // Normalised heights h(u, v) for every sample (u = x / (width - 1)).
  template <class F>
  static void SetHeights(TerrainDataAsset& terrain, F height) {
    // Row after row with x running fastest: sample (i, j) is at j * 33 + i, so the far corner (32,
    // 32) is entry 1088. The callback is called once for each sample in exactly that order, which
    // the noise in the ray test depends on.
    std::vector<float> values(static_cast<size_t>(kResolution) * kResolution);
    for (int32_t j = 0; j < kResolution; ++j)
      for (int32_t i = 0; i < kResolution; ++i)
        values[static_cast<size_t>(j) * kResolution + static_cast<size_t>(i)] =
            height(static_cast<float>(i) / (kResolution - 1), static_cast<float>(j) / (kResolution - 1));
    // A failure here marks the test as failed but returns only from this helper. With false as the
    // last argument the colliders are built again within the call, as the rebuild test counts.
    ASSERT_TRUE(terrain.GetHeightfield().SetHeights(0, 0, kResolution, kResolution, values.data(), false));
  }
  // The expected surface in world space, from the asset's own interpolation: with kOrigin, x = 0
  // gives u = 0.5. It divides by kTerrainSize, so it does not hold for a terrain whose size was
  // changed.
  static float SurfaceY(TerrainDataAsset& terrain, const Vector3& origin, float x, float z) {
    return origin.y + terrain.GetHeightfield().GetInterpolatedHeight((x - origin.x) / kTerrainSize.x,
                                                                     (z - origin.z) / kTerrainSize.z);
  }
  // Made outside the level, so it goes into made_ and TearDown destroys it after the level's
  // objects.
  SurfaceMaterial* MakeMaterial() {
    auto* material = ProduceObjectOfClass<SurfaceMaterial>();
    material->Reset();
    material->AfterLoad(kAfterLoadDefault);
    made_.push_back(material);
    return material;
  }

  PhysicsWorld* world_ = nullptr;
  std::vector<uint8_t> bytes_;
  // The loaded level's objects. TearDown works through them by kind; a test that destroys one must
  // set its entry to null.
  std::vector<ObjectBase*> objects_;
  // Objects made by hand, destroyed from front to back, so the order of insertion matters.
  std::vector<ObjectBase*> made_;
  bool wasPlaying_ = false;
  ResolveFileReferenceFunction savedResolve_ = nullptr;
  GetFileReferenceFunction savedGet_ = nullptr;
};

// --- What the physics world sees ---

TEST_F(HeightfieldColliderTest, DownwardRaysHitTheInterpolatedHeightOnSaddlesAndAfterAMove) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  ASSERT_NE(terrain, nullptr);
  ASSERT_NE(collider, nullptr);
  // A fixed seed repeats the same heights and rays on each run, so a failing index can be looked
  // into.
  std::mt19937 random(19);
  std::uniform_real_distribution<float> rough(0.0f, 0.6f);
  std::vector<float> noise(static_cast<size_t>(kResolution) * kResolution);
  for (float& n : noise) n = rough(random);
  size_t at = 0;
  // Ignores u and v and takes the next noise value at each call, which works because SetHeights
  // visits each sample once, in order.
  SetHeights(*terrain, [&](float, float) { return noise[at++]; });
  ASSERT_NE(collider->GetShape(), nullptr);
  std::uniform_real_distribution<float> along(0.0f, 1.0f);
  // 0.8 mm for the 8 m height range.
  const float tolerance = 1e-4f * kTerrainSize.y;
  Vector3 origin = kOrigin;
  int saddles = 0;
  for (int round = 0; round < 2; ++round) {
    // 1000 rays where the terrain was loaded, then 200 more after its transform has moved without
    // a reload or an explicit rebuild. The second round fails if the shape stays behind.
    for (int i = 0; i < (round == 0 ? 1000 : 200); ++i) {
      const float u = along(random), v = along(random);
      const float x = origin.x + u * kTerrainSize.x, z = origin.z + v * kTerrainSize.z;
      PhysicsQueryHit hit;
      ASSERT_TRUE(RaycastClosest(Vector3(x, 50.0f, z), Vector3(0.0f, -1.0f, 0.0f), 100.0f, 0xFFFFFFFFu, hit)) << i;
      EXPECT_EQ(hit.collider, collider);
      EXPECT_NEAR(hit.point.y, SurfaceY(*terrain, origin, x, z), tolerance) << round << ": " << u << "," << v;
      // The other diagonal would differ by this much in the middle of a saddle cell.
      const Heightfield& field = terrain->GetHeightfield();
      // Truncation gives the cell's lower sample: u = 0.4 is 12.8 samples along, so the cell runs
      // from 12 to 13.
      const auto cx = static_cast<int32_t>(u * (kResolution - 1)), cy = static_cast<int32_t>(v * (kResolution - 1));
      // Compares the sums of opposite corners. Above 1 m, the middles of the two diagonals lie
      // more than half a metre apart, hundreds of times the tolerance, so splitting the cell along
      // the wrong one cannot pass unnoticed.
      if (std::fabs(field.GetHeight(cx, cy) + field.GetHeight(cx + 1, cy + 1) - field.GetHeight(cx + 1, cy) -
                    field.GetHeight(cx, cy + 1)) > 1.0f)
        ++saddles;
    }
    origin = Vector3(5.0f, 1.5f, -40.0f);
    Get<TransformComponent>(transformId)->SetWorldPosition(origin);
  }
  // Makes sure the noise really gave enough such cells; otherwise the rays would say little about
  // the choice of diagonal.
  EXPECT_GT(saddles, 200);
}

// First the ball falls onto level ground, then the ground is lifted beneath it while it rests
// there. The second half needs the rebuilt shape to push up a ball that has already stopped
// moving.
TEST_F(HeightfieldColliderTest, ABallComesToRestOneRadiusAboveAndRisesWithRaisedHeights) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  AddCollider(level, terrainId, transformId);
  const int32_t ball = AddBall(level, Vector3(1.0f, 3.0f, 2.0f));
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  SetHeights(*terrain, [](float, float) { return 0.25f; });  // y = 0
  Step(200);
  TransformComponent* transform = Get<TransformComponent>(ball);
  // The ground is at y = 0, so the centre rests one radius above it.
  EXPECT_NEAR(transform->GetWorldPosition().y, 0.5f, 0.03f);
  EXPECT_NEAR(transform->GetWorldPosition().x, 1.0f, 0.01f);
  // Raised by less than the radius under the resting ball.
  SetHeights(*terrain, [](float, float) { return 0.27f; });  // y = 0.16
  // The lift of 0.16 m leaves the centre above the new surface, so contact can still push the ball
  // up rather than down through the ground.
  Step(100);
  EXPECT_NEAR(transform->GetWorldPosition().y, 0.16f + 0.5f, 0.03f);
}

// A lively ball (bouncing by 0.6, the larger of the two bounces) dropped
// fast onto level ground comes to rest where it fell, wherever in a cell it
// lands: on a sample, on a cell's diagonal, beside a cell edge. The ball's
// radius is half the samples' spacing, as the sample's balls on its
// terrain, so that while it presses into the ground the edges of
// neighbouring triangles lie within its reach.
struct LandingCase {
  const char* name;
  float x, z;     // where in the grid, in samples from the terrain's corner
  float spacing;  // of the samples (m); the ball's radius is half of it
  // The samples of one row (x = 17) raised by this fraction of the height
  // range: a ridge too low to see, such as the rounding of a floor's
  // heights leaves, whose edges are convex.
  float ridge = 0.0f;
};

// Each case is one landing place; the grid's spacing and the ball's radius change with it.
class BallLandingTest : public HeightfieldColliderTest, public ::testing::WithParamInterface<LandingCase> {};

TEST_P(BallLandingTest, ALivelyBallDroppedOnLevelGroundComesToRestWhereItFell) {
  const LandingCase& c = GetParam();
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  AddCollider(level, terrainId, transformId);
  const float radius = 0.5f * c.spacing;
  // Grid places become world places through the spacing: sample 17.8 is x = 1.8 at 1 m and x =
  // -7.1 at 0.5 m.
  const Vector3 start(kOrigin.x + c.x * c.spacing, 6.0f, kOrigin.z + c.z * c.spacing);
  const int32_t ball = level.Entity("Ball", start);
  const int32_t bodyId =
      level.Component(ball, RigidBodyComponent::kClassId, "RigidBodyComponent",
                      {{"mass", 0.5}, {"linearDamping", 0.0}, {"angularDamping", 0.2}, {"useGravity", 1}});
  const int32_t sphereId = level.Component(ball, SphereColliderComponent::kClassId, "SphereColliderComponent",
                                           {{"radius", Num(radius)}, {"center", Vec(Vector3::Zero())}, {"enabled", 1}});
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  // A height range of 0.8 m: its 16-bit steps are some 0.02 mm, so that a
  // ridge of two steps tilts the triangles beside it by no more than
  // 1e-4 rad, too little to roll the ball away.
  const float range = 0.8f;
  // Scaling the sides by the spacing keeps the 33 samples and changes their distance: 0.5 makes a
  // 16 m terrain with samples half a metre apart.
  terrain->GetHeightfield().SetSize(Vector3(kTerrainSize.x * c.spacing, range, kTerrainSize.z * c.spacing));
  // 0.25 of 0.8 m above the origin, y = -1.8. The ridge adds about 0.05 mm at most, far below the
  // tolerance used on the resting height.
  const float ground = kOrigin.y + 0.25f * range;
  // Rounding turns u back into the sample's column, so the ridge is exactly one column wide and
  // runs the whole length in z.
  SetHeights(*terrain, [&c](float u, float) {
    return 0.25f + (std::lround(u * (kResolution - 1)) == 17 ? c.ridge : 0.0f);
  });
  SurfaceMaterial* lively = MakeMaterial();
  lively->SetBounciness(0.6f);
  lively->SetBounceCombine(3);
  lively->SetDynamicFriction(0.4f);
  auto* sphere = Get<SphereColliderComponent>(sphereId);
  ASSERT_NE(sphere, nullptr);
  // The bounce is set on the ball's side only; the terrain keeps its own material, and the combine
  // mode decides which value counts.
  sphere->SetMaterial(ObjectRef(lively->GetInstanceId()));
  // About 11 m/s when it first lands, then bounces for a few seconds.
  Step(400);
  const Vector3 at = Get<TransformComponent>(ball)->GetWorldPosition();
  EXPECT_NEAR(at.y, ground + radius, 0.03f);
  // Level ground gives no reason to move sideways, so drift means that a contact pushed off a
  // triangle's edge instead of straight up. Two centimetres is the whole allowance for all the
  // bounces together.
  EXPECT_LT(std::hypot(at.x - start.x, at.z - start.z), 0.02f) << "from " << start.x << ", " << start.z << " to "
                                                                 << at.x << ", " << at.z;
  const Vector3 v = Get<RigidBodyComponent>(bodyId)->GetVelocity();
  // The place alone could be right at the top of a small bounce or in mid-roll; the speed shows
  // that the ball has stopped.
  EXPECT_LT(Magnitude(v), 0.02f);
}

// Equal fractions of x and z lie on a cell's diagonal, as at (17.8, 18.8). The ridge cases use
// column 17: 17.2 is beside it and 17.0 on it, while at 16.7 the ball's half-sample radius still
// reaches across it to 17.2.
INSTANTIATE_TEST_SUITE_P(
    Places, BallLandingTest,
    ::testing::Values(LandingCase{"OnASample", 17.0f, 18.0f, 1.0f}, LandingCase{"MidCell", 17.5f, 18.25f, 1.0f},
                      LandingCase{"OnTheDiagonal", 17.8f, 18.8f, 1.0f},
                      LandingCase{"NearTheDiagonal", 17.3f, 18.35f, 1.0f},
                      LandingCase{"BesideACellEdge", 17.05f, 18.6f, 1.0f},
                      LandingCase{"NearASample", 16.9f, 18.1f, 1.0f},
                      // The sample's spacing and balls, at its balls' places in their cells.
                      LandingCase{"HalfMetreOnTheDiagonal", 17.8f, 18.8f, 0.5f},
                      LandingCase{"HalfMetreInASecondTriangle", 17.2f, 18.4f, 0.5f},
                      LandingCase{"HalfMetreInAFirstTriangle", 17.8f, 18.6f, 0.5f},
                      LandingCase{"HalfMetreNearASample", 17.2f, 17.8f, 0.5f},
                      // Two height steps of the 16-bit samples.
                      LandingCase{"HalfMetreBesideALowRidge", 17.2f, 18.4f, 0.5f, 2.0f / 32766.0f},
                      LandingCase{"HalfMetreOnALowRidge", 17.0f, 18.4f, 0.5f, 2.0f / 32766.0f},
                      LandingCase{"BesideALowRidge", 16.7f, 18.5f, 1.0f, 2.0f / 32766.0f}),
    [](const ::testing::TestParamInfo<LandingCase>& info) { return std::string(info.param.name); });

// The height falls twice as fast along x as along z, so the steepest way down is along (2, 0, 1).
// The ball has to follow that rather than a cell edge or a diagonal.
TEST_F(HeightfieldColliderTest, ABallOnASlopeRollsAlongTheSteepestDescent) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  AddCollider(level, terrainId, transformId);
  const Vector3 start(0.0f, 0.0f, 0.0f);
  const int32_t ball = AddBall(level, Vector3(start.x, 6.0f, start.z));
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  SetHeights(*terrain, [](float u, float v) { return 0.7f - 0.3f * u - 0.15f * v; });
  // The surface is a plane, so the normal at the middle holds everywhere, and its horizontal part
  // points downhill.
  const Vector3 normal = terrain->GetHeightfield().GetInterpolatedNormal(0.5f, 0.5f);
  const Vector3 downhill = NormalizeVector3(Vector3(normal.x, 0.0f, normal.z));
  TransformComponent* transform = Get<TransformComponent>(ball);
  Step(120);
  const Vector3 moved = transform->GetWorldPosition() - start;
  const Vector3 flat(moved.x, 0.0f, moved.z);
  // Also keeps a ball that hardly moved from having its near-zero path normalised below.
  ASSERT_GT(Magnitude(flat), 1.0f);
  // A cosine of 0.995 allows a little under 6 degrees between the path and the steepest descent.
  EXPECT_GT(Dot(NormalizeVector3(flat), downhill), 0.995f);
  // Still on the surface.
  const Vector3 p = transform->GetWorldPosition();
  // The centre is one radius from the plane along the normal, so measured straight up it is radius
  // / normal.y above the surface: slightly more than 0.5 on this slope.
  EXPECT_NEAR(p.y, SurfaceY(*terrain, kOrigin, p.x, p.z) + 0.5f / normal.y, 0.06f);
}

// Puts eight short segments through a wavy surface in one batch and compares each hit with the
// heightfield's own interpolation.
TEST_F(HeightfieldColliderTest, SparksMeetTheSurfaceWhereTheyCross) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  AddCollider(level, terrainId, transformId);
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  SetHeights(*terrain, [](float u, float v) { return 0.3f + 0.1f * std::sin(6.0f * u) * std::cos(5.0f * v); });
  ParticleCollisionService* service = GetParticleCollisionService();
  ASSERT_NE(service, nullptr);
  std::vector<ParticleSegment> segments;
  for (int i = 0; i < 8; ++i) {
    const float x = -12.0f + 3.0f * static_cast<float>(i), z = 5.0f - 1.3f * static_cast<float>(i);
    const float y = SurfaceY(*terrain, kOrigin, x, z);
    // Starts 5 cm above the surface and ends 10 cm below the starting place's height, drifting 2
    // cm in x. The surface changes by about 3 mm at most over that drift, so every segment must
    // cross it.
    segments.push_back(ParticleSegment{i, Vector3(x, y + 0.05f, z), Vector3(x + 0.02f, y - 0.1f, z)});
  }
  std::vector<ParticleSegmentHit> hits(segments.size());
  // The service returns the number of hits, so equality means that no segment was missed and that
  // every entry of hits was filled.
  ASSERT_EQ(service->CollideSegments(segments.data(), static_cast<uint32_t>(segments.size()), hits.data(),
                                     0xFFFFFFFFu, false),
            segments.size());
  for (const ParticleSegmentHit& hit : hits) {
    SCOPED_TRACE(hit.segmentIndex);
    // Compared at the hit's own x and z, because a slanted segment does not cross where it
    // started.
    EXPECT_NEAR(hit.point.y, SurfaceY(*terrain, kOrigin, hit.point.x, hit.point.z), 2e-3f);
    EXPECT_GT(hit.normal.y, 0.8f);
  }
}

TEST_F(HeightfieldColliderTest, ACharacterMoverWalksUpAGentleSlope) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  AddCollider(level, terrainId, transformId);
  const int32_t walker = level.Entity("Walker", Vector3(-12.0f, 2.0f, 0.0f));
  const int32_t moverId = level.Component(
      walker, CharacterMoverComponent::kClassId, "CharacterMoverComponent",
      {{"height", 2.0}, {"radius", 0.5}, {"slopeLimit", 45.0}, {"stepOffset", 0.3}, {"skinWidth", 0.05},
       {"minMoveDistance", 0.0}, {"center", Vec(Vector3::Zero())}});
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  SetHeights(*terrain, [](float u, float) { return 0.1f + 0.5f * u; });  // rises 4 m over 32 m (7 degrees)
  auto* mover = Get<CharacterMoverComponent>(moverId);
  ASSERT_NE(mover, nullptr);
  TransformComponent* transform = Get<TransformComponent>(walker);
  // The walker starts with its feet at y = 1 over ground at y = -0.7, so it has 1.7 m to fall;
  // twenty moves of 0.2 m cover up to 4 m.
  for (int i = 0; i < 20; ++i) mover->Move(Vector3(0.0f, -0.2f, 0.0f));  // settle
  const float startX = transform->GetWorldPosition().x;
  // A 0.1 m step meets a rise of 0.0125 m. The 0.05 m downward part is larger, which keeps the
  // mover pressed to the ground, so the grounded check after the loop holds.
  for (int i = 0; i < 100; ++i) mover->Move(Vector3(0.1f, -0.05f, 0.0f));
  const Vector3 p = transform->GetWorldPosition();
  // The moves ask for 10 m in all; losing up to a metre to the slope is accepted.
  EXPECT_GT(p.x - startX, 9.0f);
  EXPECT_TRUE(mover->IsGrounded());
  // Its feet on the ground (centre one half height above, within the skin).
  EXPECT_NEAR(p.y - 1.0f, SurfaceY(*terrain, kOrigin, p.x, p.z), 0.15f);
}

// --- Rebuilding and the users list ---

TEST_F(HeightfieldColliderTest, RebuildsOnAnotherTerrainOnlyAndAfterEditsThroughTheUsers) {
  LevelDescription level;
  const int32_t firstId = AddTerrain(level);
  const int32_t secondId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, firstId, transformId);
  Load(level);
  auto* first = Get<TerrainDataAsset>(firstId);
  auto* second = Get<TerrainDataAsset>(secondId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  SimShape* shape = collider->GetShape();
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->GetKind(), SimShapeKind::kHeightfield);
  // The shape refers to the asset's own engine heightfield and makes no copy, so edits and the
  // asset's destruction concern every collider on it.
  EXPECT_EQ(shape->GetHeightfield(), first->GetHeightfield().GetPhysicsHeightfield());
  EXPECT_EQ(shape->GetFlags(), HeightfieldCollider::kShapeFlags);
  // The factor that turns a stored 16-bit sample back into metres.
  EXPECT_EQ(shape->GetHeightScale(), kTerrainSize.y / kHeightSampleDivisor);
  EXPECT_EQ(shape->GetHoleMaterial(), 1);
  EXPECT_EQ(first->GetHeightfield().GetUserCount(), 1u);
  EXPECT_EQ(collider->GetLinkedHeightfield(), &first->GetHeightfield());
  EXPECT_FLOAT_EQ(collider->GetInverseSize().x, 1.0f / 32.0f);
  EXPECT_FLOAT_EQ(collider->GetInverseSize().y, 1.0f / 8.0f);
  // The later checks count from here, so it does not matter how many builds loading took.
  const uint32_t builds = collider->GetBuildCount();
  // The same reference: the shape stays.
  collider->SetTerrainData(ObjectRef(first->GetInstanceId()));
  EXPECT_EQ(collider->GetShape(), shape);
  EXPECT_EQ(collider->GetBuildCount(), builds);
  // Another one: made again on it, and off the first's users.
  collider->SetTerrainData(ObjectRef(second->GetInstanceId()));
  ASSERT_NE(collider->GetShape(), nullptr);
  EXPECT_EQ(collider->GetBuildCount(), builds + 1);
  EXPECT_EQ(collider->GetShape()->GetHeightfield(), second->GetHeightfield().GetPhysicsHeightfield());
  // The old asset has to lose its user; otherwise editing it would go on rebuilding a collider
  // that no longer stands on it.
  EXPECT_EQ(first->GetHeightfield().GetUserCount(), 0u);
  EXPECT_EQ(second->GetHeightfield().GetUserCount(), 1u);
  // An edit: made again, reading the samples already updated.
  const float raised = 0.5f;
  // Sample (16, 16) is the terrain's middle, world x = z = 0, which is where the ray below comes
  // down.
  ASSERT_TRUE(second->GetHeightfield().SetHeights(16, 16, 1, 1, &raised, false));
  EXPECT_EQ(collider->GetBuildCount(), builds + 2);
  PhysicsQueryHit hit;
  ASSERT_TRUE(RaycastClosest(kOrigin + Vector3(16.0f, 50.0f, 16.0f), Vector3(0.0f, -1.0f, 0.0f), 100.0f,
                             0xFFFFFFFFu, hit));
  // Half of the 8 m range above the origin, y = 2. A shape built before the samples were updated
  // would put the hit at the old height.
  EXPECT_NEAR(hit.point.y, kOrigin.y + 4.0f, 1e-3f);
  // The low half of the sample word holds the height as a signed 16-bit number; 0.5 is stored as
  // 16383.
  EXPECT_EQ(static_cast<int16_t>(collider->GetShape()->GetHeightfield()->GetSampleWord(16, 16) & 0xFFFF), 16383);
  // A rebuild takes the collider off the list and links it again, so the count must stay at one
  // instead of growing with each edit.
  EXPECT_EQ(second->GetHeightfield().GetUserCount(), 1u);
  // Null: no shape, no user.
  collider->SetTerrainData(ObjectRef(0));
  EXPECT_EQ(collider->GetShape(), nullptr);
  EXPECT_EQ(second->GetHeightfield().GetUserCount(), 0u);
}

// The users form a linked list held together by the colliders themselves. Each build puts its
// collider at the head, also when it was on the list already.
TEST_F(HeightfieldColliderTest, TwoCollidersAreBothUsersTheLastMadeFirst) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t firstTransform = 0, secondTransform = 0;
  const int32_t firstId = AddCollider(level, terrainId, firstTransform);
  const int32_t secondId = AddCollider(level, terrainId, secondTransform);
  Load(level);
  Heightfield& field = Get<TerrainDataAsset>(terrainId)->GetHeightfield();
  auto* first = Get<HeightfieldCollider>(firstId);
  auto* second = Get<HeightfieldCollider>(secondId);
  EXPECT_EQ(field.GetUserCount(), 2u);
  // The order that loading left is not relied on: building the first and then the second sets a
  // known one, second before first.
  first->Rebuild(nullptr);
  second->Rebuild(nullptr);
  ASSERT_EQ(field.GetFirstUser(), second);
  ASSERT_EQ(field.GetFirstUser()->GetNextUser(), first);
  EXPECT_EQ(first->GetNextUser(), nullptr);
  // Moves a collider from the tail to the head. The links must stay whole: two entries, with the
  // former head now behind it.
  first->Rebuild(nullptr);
  EXPECT_EQ(field.GetFirstUser(), first);
  EXPECT_EQ(first->GetNextUser(), second);
  // An edit rebuilds both, each on the engine heightfield.
  const uint32_t firstBuilds = first->GetBuildCount();
  const uint32_t secondBuilds = second->GetBuildCount();
  // Each rebuild changes the very list that is being walked. Counts that go up by exactly one show
  // that no collider is skipped or built twice.
  field.TellUsersToRebuild();
  EXPECT_EQ(first->GetBuildCount(), firstBuilds + 1);
  EXPECT_EQ(second->GetBuildCount(), secondBuilds + 1);
  EXPECT_EQ(field.GetUserCount(), 2u);
  // Two shapes and not four: the ones from before the edit have let go of the engine heightfield.
  EXPECT_EQ(field.GetPhysicsHeightfield()->GetShapeCount(), 2u);
}

TEST_F(HeightfieldColliderTest, TheDestructionMessageDropsTheShapesAndOtherFlagsAreIgnored) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  EntityObject* entity = collider->GetEntity();
  // Terrain messages go to the entities registered with the asset, and loading the level does not
  // register this one, so the test does it itself.
  terrain->AddUser(entity);
  SimShape* shape = collider->GetShape();
  ASSERT_NE(shape, nullptr);
  // The last two are bare bit patterns: 255 has all eight low bits set at once and 512 is one
  // higher bit. Neither may be taken for the destruction flag.
  for (int32_t flags : {kTerrainChangedHeights, kTerrainChangedInstances, kTerrainChangedHeightsDelayed,
                        kTerrainChangedPrototypes, kTerrainChangedDetail, 255, 512}) {
    terrain->NotifyUsers(flags);
    EXPECT_EQ(collider->GetShape(), shape) << flags;
  }
  terrain->NotifyUsers(kTerrainChangedDestroyed);
  // The asset itself still exists at this point; the message alone makes the collider drop its
  // shape and leave the users list.
  EXPECT_EQ(collider->GetShape(), nullptr);
  EXPECT_EQ(terrain->GetHeightfield().GetUserCount(), 0u);
  // TearDown destroys the entity before the asset, so the entity must not stay on the asset's
  // list.
  terrain->RemoveUser(entity);
}

TEST_F(HeightfieldColliderTest, ThePoseIsTheEntitysPositionOnlyAndTreesStayUntilTheNextBuild) {
  // Tree colliders are made only in play mode, so this must come before the rebuild below.
  SetRuntimePlaying(true);
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  auto* prefab = ProduceObjectOfClass<EntityObject>();
  made_.push_back(prefab);
  auto* capsule = ProduceObjectOfClass<CapsuleColliderComponent>();
  capsule->Reset();
  capsule->radius = 0.5f;
  capsule->height = 4.0f;
  prefab->AttachComponent(capsule);
  made_.insert(made_.begin(), capsule);
  TerrainInstancePrototype prototype;
  prototype.prototype = ObjectRef(prefab->GetInstanceId());
  terrain->GetInstanceSet().prototypes = {prototype};
  TerrainInstanceRecord tree;
  // A tree's place is given in fractions of the terrain's size, so this one stands in the middle,
  // at x = z = 0.
  tree.position = Vector3(0.5f, 0.0f, 0.5f);
  tree.scaleXZ = tree.scaleY = 1.0f;
  terrain->GetInstanceSet().instances = {tree};
  collider->Rebuild(nullptr);
  ASSERT_EQ(collider->GetTreeActors().size(), 1u);
  const Vector3 treeAt = collider->GetTreeActors()[0]->GetGlobalPosition();
  TransformComponent* transform = Get<TransformComponent>(transformId);
  const Vector3 moved(4.0f, 1.0f, -3.0f);
  // The rotation is 45 degrees about y (0.3826834 is the sine of 22.5 degrees). With the uneven
  // scale that follows, the pose would visibly change if it took over more than the position.
  transform->SetWorldPositionAndRotation(moved, Quaternion(0.0f, 0.3826834f, 0.0f, 0.9238795f));
  transform->SetLocalScale(Vector3(2.0f, 3.0f, 2.0f));
  const SimPose pose = collider->GetShape()->GetGlobalPose();
  EXPECT_NEAR(Magnitude(pose.position - moved), 0.0f, 1e-5f);
  // A quaternion and its negative are the same rotation, so the size of w is compared: 1 means no
  // rotation.
  EXPECT_NEAR(std::fabs(pose.rotation.w), 1.0f, 1e-6f);
  // Exactly equal, since nothing may have touched the tree's actor when the transform changed.
  EXPECT_EQ(collider->GetTreeActors()[0]->GetGlobalPosition(), treeAt);
  collider->Rebuild(nullptr);
  ASSERT_EQ(collider->GetTreeActors().size(), 1u);
  // The rebuilt tree has moved by the terrain's own shift, (4, 1, -3) - (-16, -2, -16) = (20, 3,
  // 13). Its offset within the terrain is neither turned nor scaled.
  EXPECT_NEAR(Magnitude(collider->GetTreeActors()[0]->GetGlobalPosition() - (treeAt + moved - kOrigin)), 0.0f, 1e-4f);
}

// A sample has seven bits for a material index, so a larger one is split: 200 = 128 + 72, with 72
// in the samples and 128 on the shape.
TEST_F(HeightfieldColliderTest, MaterialIndex200GivesHighBits128AndSamplesCarry72) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  Load(level);
  // Scene materials up to index 199, then the terrain's own at 200.
  SimMaterialDesc plain;
  plain.dynamicFriction = 0.5f;
  while (GetMainScene()->GetMaterialCount() < 200) ASSERT_GT(GetMainScene()->CreateMaterial(plain), 0);
  // Has to come straight after the filling loop: with indices up to 199 taken, this material gets
  // 200. The next line stops the test if it did not.
  SurfaceMaterial* material = MakeMaterial();
  ASSERT_EQ(material->GetSdkMaterialIndex(), 200);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  Heightfield& field = terrain->GetHeightfield();
  field.SetPhysicsMaterial(material->GetInstanceId());
  // Writes the new material into the engine samples and builds the collider again, so that the
  // shape picks up the matching high bits.
  field.RebuildPhysicsAndUsers();
  auto* collider = Get<HeightfieldCollider>(colliderId);
  ASSERT_NE(collider->GetShape(), nullptr);
  EXPECT_EQ(collider->GetShape()->GetMaterialIndexHighBits(), 128);
  // The word has two material fields, bits 16 to 22 and bits 24 to 30. The masks leave out the top
  // bit of each byte, which is not part of the index.
  const uint32_t word = field.GetPhysicsHeightfield()->GetSampleWord(3, 4);
  EXPECT_EQ((word >> 16) & 0x7F, 72u);
  EXPECT_EQ((word >> 24) & 0x7F, 72u);
  // Without its own material the collider's contacts take the terrain's (200).
  EXPECT_EQ(collider->GetShape()->ContactMaterial(3, 4, false), 200);
}

TEST_F(HeightfieldColliderTest, InverseSizesStayFiniteForTheSmallestScales) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  // The plain reciprocal of 1e-44 is beyond the largest float and would be infinite. 1e-30 still
  // has a finite one, and 3e38 gives a value close to zero that must stay above it.
  for (float size : {1e-44f, 1e-30f, 3e38f}) {
    SCOPED_TRACE(size);
    terrain->GetHeightfield().SetSize(Vector3(size, size, size));
    collider->Rebuild(nullptr);
    const Vector3 inverse = collider->GetInverseSize();
    EXPECT_TRUE(std::isfinite(inverse.x) && std::isfinite(inverse.y) && std::isfinite(inverse.z));
    EXPECT_GT(inverse.x, 0.0f);
  }
}

// --- Tree capsules ---

struct CapsuleCase {
  const char* name;
  // The prefab capsule's axis: 0 is x, 1 is y, 2 is z.
  int32_t direction;
  float scaleXZ, scaleY;
  float radius, height;  // expected
  Vector3 centre;        // expected offset from the tree's place
};

// One tree from one prefab for each case; the record's scales and the capsule's axis vary.
class TreeCapsuleTest : public HeightfieldColliderTest, public ::testing::WithParamInterface<CapsuleCase> {};

TEST_P(TreeCapsuleTest, ATreeGetsAnUprightCapsuleScaledByItsRecord) {
  const CapsuleCase& c = GetParam();
  SetRuntimePlaying(true);
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  auto* prefab = ProduceObjectOfClass<EntityObject>();
  made_.push_back(prefab);
  // Set on the prefab so that the test can tell whose layer the tree takes; the terrain's entity
  // is not given this one.
  prefab->SetLayer(5);
  auto* capsule = ProduceObjectOfClass<CapsuleColliderComponent>();
  capsule->Reset();
  capsule->radius = 0.5f;
  capsule->height = 4.0f;
  capsule->direction = c.direction;
  capsule->center = Vector3(0.2f, 2.0f, -0.1f);
  prefab->AttachComponent(capsule);
  made_.insert(made_.begin(), capsule);
  SurfaceMaterial* material = MakeMaterial();
  // Set before the rebuild, because the tree shapes take the terrain collider's material and not
  // one from the prefab's capsule.
  collider->SetMaterial(ObjectRef(material->GetInstanceId()));
  TerrainInstancePrototype prototype;
  prototype.prototype = ObjectRef(prefab->GetInstanceId());
  terrain->GetInstanceSet().prototypes = {prototype};
  TerrainInstanceRecord tree;
  tree.position = Vector3(0.25f, 0.5f, 0.75f);
  tree.scaleXZ = c.scaleXZ;
  tree.scaleY = c.scaleY;
  terrain->GetInstanceSet().instances = {tree};
  collider->Rebuild(nullptr);
  ASSERT_EQ(collider->GetTreeActors().size(), 1u);
  SimActor* actor = collider->GetTreeActors()[0];
  EXPECT_FALSE(actor->IsDynamic());
  ASSERT_EQ(actor->GetShapeCount(), 1u);
  const SimShape& shape = *actor->GetShapes()[0];
  EXPECT_EQ(shape.GetKind(), SimShapeKind::kCapsule);
  EXPECT_NEAR(shape.GetRadius(), c.radius, 1e-5f);
  // The shape's height is the straight part between the two end spheres: 4 m scaled by 2 is 8 m,
  // less twice the 0.75 radius, which leaves 6.5.
  EXPECT_NEAR(shape.GetHeight(), c.height, 1e-5f);
  // Queries and contacts find their collider through this pointer, so a hit on a tree counts as a
  // hit on the terrain's collider.
  EXPECT_EQ(shape.userData, collider);
  EXPECT_EQ(shape.GetGroup(), 5);
  EXPECT_EQ(shape.GetMaterial(), material->GetSdkMaterialIndex());
  // The layer is on the shape; the actor stays in group 0.
  EXPECT_EQ(actor->GetGroup(), 0);
  // (-16 + 8, -2 + 4, -16 + 24) = (-8, 2, 8): each fraction is multiplied by the terrain's size on
  // its axis, and the height comes from the record instead of the surface.
  const Vector3 place = kOrigin + Vector3(0.25f * 32.0f, 0.5f * 8.0f, 0.75f * 32.0f);
  EXPECT_NEAR(Magnitude(actor->GetGlobalPosition() - (place + c.centre)), 0.0f, 1e-4f);
  EXPECT_NEAR(std::fabs(actor->GetGlobalOrientation().w), 1.0f, 1e-6f);
  // A ray at the trunk reports the terrain's collider.
  PhysicsQueryHit hit;
  const Vector3 trunk = place + c.centre;
  // The mask lets through layer 5 alone, so a hit also shows that the shape carries the prefab's
  // layer.
  ASSERT_TRUE(RaycastClosest(trunk + Vector3(-5.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), 10.0f, 1u << 5, hit));
  EXPECT_EQ(hit.collider, collider);
}

// The collider base's lower bound, which a radius or height is raised to when scaling would leave
// less.
constexpr float kL = ColliderBase::kMinExtent;

// The prefab's radius is 0.5, its height 4 and its centre (0.2, 2, -0.1). Widths 1.5 and 2 give
// radius 0.75 and centre (0.3, 4, -0.15). The short tree has radius 1 but a total height of just
// 0.4, so the straight part would be -1.6 and is raised to kL. A negative height scale counts by
// its size for the height and by its sign for the centre.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeCapsuleTest,
    ::testing::Values(CapsuleCase{"Upright", 1, 1.5f, 2.0f, 0.75f, 6.5f, Vector3(0.3f, 4.0f, -0.15f)},
                      CapsuleCase{"WidthScaleZeroGivesTheLowerBoundRadius", 1, 0.0f, 2.0f, kL, 8.0f,
                                  Vector3(0.0f, 4.0f, 0.0f)},
                      CapsuleCase{"NegativeHeightScaleMirrorsTheCentreDown", 1, 1.5f, -2.0f, 0.75f, 6.5f,
                                  Vector3(0.3f, -4.0f, -0.15f)},
                      CapsuleCase{"LyingAlongXStandsUpright", 0, 1.5f, 2.0f, 0.75f, 6.5f,
                                  Vector3(0.3f, 4.0f, -0.15f)},
                      CapsuleCase{"LyingAlongZStandsUpright", 2, 1.5f, 2.0f, 0.75f, 6.5f,
                                  Vector3(0.3f, 4.0f, -0.15f)},
                      CapsuleCase{"ShortTreeKeepsTheLowerBoundHeight", 1, 2.0f, 0.1f, 1.0f, kL,
                                  Vector3(0.4f, 0.2f, -0.2f)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeightfieldColliderTest, TreesAreSkippedByTheirPrototypesAndMadeOnlyWhilePlayingAndAsked) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  auto* withCapsule = ProduceObjectOfClass<EntityObject>();
  auto* bare = ProduceObjectOfClass<EntityObject>();
  made_.push_back(withCapsule);
  made_.push_back(bare);
  auto* capsule = ProduceObjectOfClass<CapsuleColliderComponent>();
  capsule->Reset();
  capsule->radius = 0.3f;
  capsule->height = 2.0f;
  withCapsule->AttachComponent(capsule);
  made_.insert(made_.begin(), capsule);
  // Left as constructed, none refers to no prefab at all, while noCapsule refers to one without a
  // capsule to copy.
  TerrainInstancePrototype good, none, noCapsule;
  good.prototype = ObjectRef(withCapsule->GetInstanceId());
  noCapsule.prototype = ObjectRef(bare->GetInstanceId());
  terrain->GetInstanceSet().prototypes = {good, none, noCapsule};
  std::vector<TerrainInstanceRecord> trees;
  // With three prototypes, 0 is good (twice), 1 and 2 give no capsule, and 3 and -1 lie outside
  // the list. The last place is good again, so a bad tree must not end the loop.
  for (int32_t index : {0, 1, 2, 3, -1, 0}) {
    TerrainInstanceRecord tree;
    // Uses the count before the push, which spreads the trees along x from 0.1 to 0.6 of the side.
    tree.position = Vector3(0.1f * static_cast<float>(trees.size() + 1), 0.0f, 0.5f);
    tree.scaleXZ = tree.scaleY = 1.0f;
    tree.prototypeIndex = index;
    trees.push_back(tree);
  }
  terrain->GetInstanceSet().instances = trees;
  // Not playing: none.
  SetRuntimePlaying(false);
  collider->Rebuild(nullptr);
  EXPECT_TRUE(collider->GetTreeActors().empty());
  ASSERT_NE(collider->GetShape(), nullptr);
  // Playing: the two good trees; the two bad indices reported, the others silent.
  SetRuntimePlaying(true);
  {
    // The inner scope limits the capture to this one rebuild, so the two reports belong to the two
    // bad indices.
    ReportCapture reports;
    collider->Rebuild(nullptr);
    EXPECT_EQ(collider->GetTreeActors().size(), 2u);
    EXPECT_EQ(reports.Count(), 2u);
  }
  // Not asked: none.
  collider->createTreeColliders = 0;
  // Play mode is still on here, so the flag alone accounts for the missing trees; the terrain's
  // own shape is built regardless.
  collider->Rebuild(nullptr);
  EXPECT_TRUE(collider->GetTreeActors().empty());
  EXPECT_NE(collider->GetShape(), nullptr);
}

TEST_F(HeightfieldColliderTest, ASceneThatRefusesActorsGivesOneErrorAndNoTrees) {
  SetRuntimePlaying(true);
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  auto* prefab = ProduceObjectOfClass<EntityObject>();
  made_.push_back(prefab);
  auto* capsule = ProduceObjectOfClass<CapsuleColliderComponent>();
  capsule->Reset();
  capsule->radius = 0.3f;
  capsule->height = 2.0f;
  prefab->AttachComponent(capsule);
  made_.insert(made_.begin(), capsule);
  TerrainInstancePrototype prototype;
  prototype.prototype = ObjectRef(prefab->GetInstanceId());
  terrain->GetInstanceSet().prototypes = {prototype};
  // Five trees need more actors than the scene will accept, so the refusal comes in the middle of
  // the loop with some trees already made.
  std::vector<TerrainInstanceRecord> trees(5);
  for (size_t i = 0; i < trees.size(); ++i) {
    trees[i].position = Vector3(0.15f * static_cast<float>(i + 1), 0.0f, 0.3f);
    trees[i].scaleXZ = trees[i].scaleY = 1.0f;
  }
  terrain->GetInstanceSet().instances = trees;
  // Counted with the collider already built, so the heightfield's own actor is part of it.
  const uint32_t before = GetMainScene()->GetActorCount();
  // The heightfield's own actor and two trees, then refusal.
  GetMainScene()->RefuseActorsAfter(3);
  ReportCapture reports;
  collider->Rebuild(nullptr);
  EXPECT_NE(collider->GetShape(), nullptr);
  // The two trees made before the refusal are taken back: the collider ends with a full set or
  // with none.
  EXPECT_TRUE(collider->GetTreeActors().empty());
  // The rebuild replaced one heightfield actor with another, so an equal count shows that no tree
  // actor was left behind in the scene.
  EXPECT_EQ(GetMainScene()->GetActorCount(), before);
  // The third tree's refusal is reported once and ends the work; trying the remaining two would
  // add more errors.
  EXPECT_EQ(reports.CountContaining("Heightfield collider"), 1u);
}

TEST_F(HeightfieldColliderTest, ABallHittingATreeHearsTheTerrainsColliderAndEntity) {
  (void)kContactListenerAdded;
  SetRuntimePlaying(true);
  // The list is static and may still hold contacts from an earlier test, while the checks below
  // look at its first entry.
  HeardContacts().clear();
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t transformId = 0;
  const int32_t colliderId = AddCollider(level, terrainId, transformId);
  // The tree stands at the terrain's middle: (0, -2, 0), its capsule's top
  // sphere centred 3.5 above the ground.
  const int32_t ball = AddBall(level, Vector3(0.05f, 6.0f, 0.0f), 0.3f);
  level.Component(ball, ContactListener::kClassId, "ContactListener");
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  auto* collider = Get<HeightfieldCollider>(colliderId);
  auto* prefab = ProduceObjectOfClass<EntityObject>();
  made_.push_back(prefab);
  auto* capsule = ProduceObjectOfClass<CapsuleColliderComponent>();
  capsule->Reset();
  capsule->radius = 0.5f;
  capsule->height = 5.0f;
  // Half the height, so the unscaled capsule stands with its foot on the ground instead of
  // reaching below it.
  capsule->center = Vector3(0.0f, 2.5f, 0.0f);
  prefab->AttachComponent(capsule);
  made_.insert(made_.begin(), capsule);
  TerrainInstancePrototype prototype;
  prototype.prototype = ObjectRef(prefab->GetInstanceId());
  terrain->GetInstanceSet().prototypes = {prototype};
  TerrainInstanceRecord tree;
  tree.position = Vector3(0.5f, 0.0f, 0.5f);
  tree.scaleXZ = tree.scaleY = 1.0f;
  terrain->GetInstanceSet().instances = {tree};
  collider->Rebuild(nullptr);
  ASSERT_EQ(collider->GetTreeActors().size(), 1u);
  Step(60);
  ASSERT_FALSE(HeardContacts().empty());
  // The first contact is the one that matters: the ball meets the tree before it can reach the
  // ground, and the tree must already speak for the terrain's collider.
  EXPECT_EQ(HeardContacts()[0].otherCollider, collider);
  EXPECT_EQ(HeardContacts()[0].otherEntity, "Terrain");
  // It landed on the trunk's top first, well above the ground (y = -2).
  EXPECT_GT(Get<TransformComponent>(ball)->GetWorldPosition().y, -1.0f);
}

// --- An asset destroyed before its colliders ---

TEST_F(HeightfieldColliderTest, DestroyingTheAssetFirstDropsEveryLinkedCollidersShapes) {
  LevelDescription level;
  const int32_t terrainId = AddTerrain(level);
  int32_t firstTransform = 0, secondTransform = 0, thirdTransform = 0;
  const int32_t firstId = AddCollider(level, terrainId, firstTransform);
  const int32_t secondId = AddCollider(level, terrainId, secondTransform);
  const int32_t thirdId = AddCollider(level, terrainId, thirdTransform);
  // Taken before loading, because the SDK may hold heightfields that are not this test's.
  const uint32_t fieldsBefore = GetPhysicsSdk()->GetHeightfieldCount();
  Load(level);
  auto* terrain = Get<TerrainDataAsset>(terrainId);
  SetHeights(*terrain, [](float u, float v) { return 0.2f + 0.1f * u * v; });
  EXPECT_EQ(terrain->GetHeightfield().GetUserCount(), 3u);
  // Three colliders but one more engine heightfield: they share the asset's.
  EXPECT_EQ(GetPhysicsSdk()->GetHeightfieldCount(), fieldsBefore + 1);
  // The level goes asset first; none of the entities was registered as a
  // user, so none hears the destruction message.
  for (ObjectBase*& object : objects_) {
    if (object == terrain) {
      DestroyObjectAndFree(object);
      // Tells TearDown to pass over this slot; the colliders and entities stay alive for the
      // checks.
      object = nullptr;
    }
  }
  for (int32_t id : {firstId, secondId, thirdId}) {
    auto* collider = Get<HeightfieldCollider>(id);
    ASSERT_NE(collider, nullptr);
    EXPECT_EQ(collider->GetShape(), nullptr) << id;
    // The asset's destruction has to clear each collider's link as well as its shape, since the
    // link would otherwise point into freed memory when the collider is rebuilt or destroyed.
    EXPECT_EQ(collider->GetLinkedHeightfield(), nullptr) << id;
  }
  // The engine heightfield went with the asset, and nothing reads it.
  EXPECT_EQ(GetPhysicsSdk()->GetHeightfieldCount(), fieldsBefore);
  PhysicsQueryHit hit;
  // The ray goes down through the middle, where all three colliders stood, so a hit would mean
  // that an actor outlived the samples it reads.
  EXPECT_FALSE(RaycastClosest(Vector3(0.0f, 50.0f, 0.0f), Vector3(0.0f, -1.0f, 0.0f), 100.0f, 0xFFFFFFFFu, hit));
  // Stepping walks through the whole scene, which would bring out a shape that still refers to the
  // destroyed heightfield.
  Step(2);
}

}  // namespace
}  // namespace orrery::terrain_test::heightfield_collider_tests
