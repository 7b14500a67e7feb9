// Character movers walking through a small level of box colliders: ramps
// below and above the slope limit, steps below and above the step offset,
// a wall they stop at and slide along, the shapes they touch reported to
// their entity, and handlers that switch the mover off in the middle of
// its hit delivery.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "physics/CharacterMoverComponent.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/sdk/SimCharacter.h"
#include "physics/sdk/SimulationLayer.h"
#include "PhysicsTestObjectModel.h"

namespace orrery::character_movers_tests {
namespace {

using testing::ReportCapture;

constexpr float kPiF = 3.14159265f;

// --- A component that hears the shapes its mover touched ---

struct HeardHit {
  std::string collider;
  Vector3 point;
  Vector3 normal;
  Vector3 direction;
  float length;
};
std::vector<HeardHit>& HeardHits() {
  static std::vector<HeardHit> heard;
  return heard;
}
// What a listener does on the first hit it hears.
enum class OnHit { kNothing, kDisableMover, kDestroyMover, kMoveAgain };
OnHit gOnHit = OnHit::kNothing;

class MoverHitListener : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(MoverHitListener, ComponentBase, 177)
  ORRERY_DECLARE_TRANSFER(MoverHitListener)
 public:
  MoverHitListener(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}
  static void InitClass() {
    RegisterMessageHandler(kClassId, kControllerHitMessage, &OnControllerHit, kMessageArgumentControllerHit);
  }
  static int32_t OnControllerHit(ObjectBase*, int32_t, MessageArgument* argument) {
    auto* record = reinterpret_cast<ControllerHitRecord*>(argument->value);
    HeardHits().push_back({record->collider != nullptr ? record->collider->GetName() : "?", record->point,
                           record->normal, record->moveDirection, record->moveLength});
    auto* mover = static_cast<CharacterMoverComponent*>(record->mover);
    const OnHit action = gOnHit;
    gOnHit = OnHit::kNothing;
    switch (action) {
      case OnHit::kNothing:
        break;
      case OnHit::kDisableMover:
        mover->SetEnabled(false);
        break;
      case OnHit::kDestroyMover:
        // Refused while the hits are delivered.
        DestroyObjectNow(mover);
        break;
      case OnHit::kMoveAgain:
        mover->Move(Vector3(0.0f, -0.5f, 0.0f));
        break;
    }
    return 1;
  }
};
template <class TransferFunction>
void MoverHitListener::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}
ORRERY_IMPLEMENT_TRANSFER(MoverHitListener)
void MoverHitListener::RegisterClass() { RegisterConcreteClass<MoverHitListener>(); }

// The listener's class entry joins the table before any test of the
// program starts the object model.
const bool kMoverListenerEntryAdded = physics_test::AddTestClassEntry(
    MoverHitListener::kClassId, &MoverHitListener::RegisterClass, &MoverHitListener::InitClass);

void EnsureMoverObjectModel() { physics_test::EnsurePhysicsLevelObjectModel(); }

// The capsule of every mover here: radius 0.5, 2 high, skin 0.05, slope
// limit 45 degrees, step offset 0.4; standing on y = 0 its centre is at
// 1.05.
constexpr float kRestHeight = 1.05f;

class CharacterMovers : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureMoverObjectModel();
    ASSERT_NE(GetPhysicsSdk(), nullptr);
    world_ = ProduceObjectOfClass<PhysicsWorld>();
    world_->Reset();
    world_->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world_);
    actorsBefore_ = GetMainScene()->GetActorCount();
    HeardHits().clear();
    gOnHit = OnHit::kNothing;
    // The floor: 60 x 60, its top at y = 0.
    Box("floor", Vector3(0.0f, -0.5f, 0.0f), Vector3(60.0f, 1.0f, 60.0f));
  }
  void TearDown() override {
    for (size_t i = entities_.size(); i-- > 0;) DestroyObjectNow(entities_[i]);
    EXPECT_EQ(GetMainScene()->GetActorCount(), actorsBefore_);
    EXPECT_EQ(GetCharacterControllerManager().GetControllerCount(), 0u);
    SetManagerByIndex(kManagerSlotPhysics, nullptr);
    DestroyObjectAndFree(world_);
  }

  EntityObject* Entity(const char* name, const Vector3& position, const Quaternion& rotation = Quaternion::Identity()) {
    EntityObject* entity = CreateNamedEntity(name);
    entities_.push_back(entity);
    auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
    transform->SetLocalPosition(position);
    transform->SetLocalRotation(rotation);
    return entity;
  }
  BoxColliderComponent* Box(const char* name, const Vector3& position, const Vector3& size,
                            const Quaternion& rotation = Quaternion::Identity()) {
    EntityObject* entity = Entity(name, position, rotation);
    auto* box = static_cast<BoxColliderComponent*>(AddComponentOfClass(*entity, 65, nullptr, nullptr));
    EXPECT_NE(box, nullptr);
    box->SetSize(size);
    return box;
  }
  // A ramp rising along +x at `degrees` from the floor, its foot on the
  // line x = footX, y = 0.
  void Ramp(float footX, float degrees) {
    const float angle = degrees * kPiF / 180.0f;
    const Vector3 normal(-std::sin(angle), std::cos(angle), 0.0f);
    const Vector3 along(std::cos(angle), std::sin(angle), 0.0f);
    const float halfLength = 10.0f;
    const float halfThickness = 2.0f;
    const Vector3 center = Vector3(footX, 0.0f, 0.0f) + along * halfLength - normal * halfThickness;
    Box("ramp", center, Vector3(2.0f * halfLength, 2.0f * halfThickness, 20.0f),
        AxisAngleToQuaternion(Vector3(0.0f, 0.0f, 1.0f), angle));
  }
  CharacterMoverComponent* Mover(const Vector3& position, bool listen = false) {
    EntityObject* entity = Entity("walker", position);
    auto* mover = static_cast<CharacterMoverComponent*>(
        AddComponentOfClass(*entity, CharacterMoverComponent::kClassId, nullptr, nullptr));
    EXPECT_NE(mover, nullptr);
    if (listen) {
      EXPECT_NE(AddComponentOfClass(*entity, MoverHitListener::kClassId, nullptr, nullptr), nullptr);
    }
    return mover;
  }
  static Vector3 PositionOf(const ComponentBase* component) {
    auto* transform =
        static_cast<TransformComponent*>(component->GetEntity()->FindComponentExactClass(kTransformClassId));
    return transform->GetWorldPosition();
  }
  // Walks `steps` moves of `stride` along +x with a little downward pull;
  // the flags of the last move.
  static uint32_t Walk(CharacterMoverComponent* mover, int steps, float stride = 0.1f) {
    uint32_t flags = 0;
    for (int i = 0; i < steps; ++i) flags = mover->Move(Vector3(stride, -0.05f, 0.0f));
    return flags;
  }

  PhysicsWorld* world_ = nullptr;
  uint32_t actorsBefore_ = 0;
  std::vector<ObjectBase*> entities_;
};

TEST_F(CharacterMovers, AMoverMadeAtRunTimeHasTheDefaultsAndACapsuleController) {
  CharacterMoverComponent* mover = Mover(Vector3(3.0f, 1.5f, -2.0f));
  EXPECT_FLOAT_EQ(mover->slopeLimit, CharacterMoverComponent::kDefaultSlopeLimit);
  EXPECT_FLOAT_EQ(mover->stepOffset, CharacterMoverComponent::kDefaultStepOffset);
  EXPECT_FLOAT_EQ(mover->skinWidth, CharacterMoverComponent::kDefaultSkinWidth);
  EXPECT_FLOAT_EQ(mover->radius, CharacterMoverComponent::kUnfittedRadius);
  EXPECT_FLOAT_EQ(mover->height, CharacterMoverComponent::kDefaultHeight);
  ASSERT_NE(mover->GetController(), nullptr);
  ASSERT_NE(mover->GetShape(), nullptr);
  EXPECT_EQ(mover->GetShape()->userData, mover);
  EXPECT_FLOAT_EQ(mover->GetController()->GetRadius(), 0.5f);
  EXPECT_FLOAT_EQ(mover->GetController()->GetHeight(), 1.0f);
  EXPECT_NEAR(mover->GetController()->GetSlopeLimit(), std::cos(45.0f * kPiF / 180.0f), 1e-6f);
}

TEST_F(CharacterMovers, FallingOntoTheFloorStopsAtTheSkinAndIsGrounded) {
  CharacterMoverComponent* mover = Mover(Vector3(3.0f, 1.5f, -2.0f));
  EXPECT_FALSE(mover->IsGrounded());
  const uint32_t flags = mover->Move(Vector3(0.0f, -2.0f, 0.0f));
  EXPECT_EQ(flags, CharacterMoverComponent::kCollisionBelow);
  EXPECT_TRUE(mover->IsGrounded());
  const Vector3 position = PositionOf(mover);
  EXPECT_NEAR(position.y, kRestHeight, 0.01f);
  EXPECT_FLOAT_EQ(position.x, 3.0f);
  EXPECT_FLOAT_EQ(position.z, -2.0f);
  // A move with nothing below leaves the floor.
  EXPECT_EQ(mover->Move(Vector3(0.0f, 0.5f, 0.0f)), 0u);
  EXPECT_FALSE(mover->IsGrounded());
  EXPECT_NEAR(PositionOf(mover).y, kRestHeight + 0.5f, 0.01f);
}

struct SlopeCase {
  const char* name;
  float degrees;
  float slopeLimit;
  bool climbs;
};

class MoverOnRamps : public CharacterMovers, public ::testing::WithParamInterface<SlopeCase> {};

TEST_P(MoverOnRamps, ClimbsOnlySlopesWithinItsLimit) {
  const SlopeCase& slope = GetParam();
  Ramp(2.0f, slope.degrees);
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, kRestHeight + 0.01f, 0.0f));
  mover->SetSlopeLimit(slope.slopeLimit);
  const uint32_t flags = Walk(mover, 60);
  const Vector3 position = PositionOf(mover);
  if (slope.climbs) {
    // Up the ramp, resting on it: the lower cap's centre is the radius and
    // the skin away from the ramp's plane.
    const float angle = slope.degrees * kPiF / 180.0f;
    const Vector3 normal(-std::sin(angle), std::cos(angle), 0.0f);
    const Vector3 lowerCap = position - Vector3(0.0f, 0.5f, 0.0f);
    EXPECT_NEAR(Dot(lowerCap - Vector3(2.0f, 0.0f, 0.0f), normal), 0.55f, 0.02f);
    EXPECT_GT(position.y, kRestHeight + 1.0f);
    EXPECT_NE(flags & CharacterMoverComponent::kCollisionBelow, 0u);
  } else {
    // Stopped at the foot, still on the floor.
    EXPECT_NEAR(position.y, kRestHeight, 0.02f);
    EXPECT_LT(position.x, 2.0f);
    EXPECT_GT(position.x, 0.8f);
    EXPECT_NE(flags & kSimCharacterCollisionSides, 0u);
    EXPECT_NE(flags & CharacterMoverComponent::kCollisionBelow, 0u);
  }
  EXPECT_NEAR(position.z, 0.0f, 1e-3f);
}

const SlopeCase kSlopes[] = {
    {"Gentle20Degrees", 20.0f, 45.0f, true},
    {"Steep40DegreesBelowTheLimit", 40.0f, 45.0f, true},
    {"Steep50DegreesAboveTheLimit", 50.0f, 45.0f, false},
    {"Steep70DegreesAboveTheLimit", 70.0f, 45.0f, false},
    {"Steep50DegreesUnderALimitOf60", 50.0f, 60.0f, true},
    {"Gentle20DegreesOverALimitOf10", 20.0f, 10.0f, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, MoverOnRamps, ::testing::ValuesIn(kSlopes),
                         [](const ::testing::TestParamInfo<SlopeCase>& info) { return std::string(info.param.name); });

struct StepCase {
  const char* name;
  float height;
  bool climbs;
};

class MoverOnSteps : public CharacterMovers, public ::testing::WithParamInterface<StepCase> {};

TEST_P(MoverOnSteps, ClimbsOnlyStepsUpToItsOffset) {
  const StepCase& step = GetParam();
  // A platform from x = 2 on.
  Box("step", Vector3(7.0f, 0.5f * step.height, 0.0f), Vector3(10.0f, step.height, 10.0f));
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, kRestHeight + 0.01f, 1.5f));
  const uint32_t flags = Walk(mover, 50);
  const Vector3 position = PositionOf(mover);
  if (step.climbs) {
    EXPECT_NEAR(position.y, kRestHeight + step.height, 0.02f);
    EXPECT_GT(position.x, 4.0f);
  } else {
    EXPECT_NEAR(position.y, kRestHeight, 0.02f);
    // At the step's face (Bullet's box margin makes the gap a little
    // uneven near the edge).
    EXPECT_NEAR(position.x, 2.0f - 0.55f, 0.05f);
    EXPECT_NE(flags & kSimCharacterCollisionSides, 0u);
  }
  EXPECT_NE(flags & CharacterMoverComponent::kCollisionBelow, 0u);
  EXPECT_NEAR(position.z, 1.5f, 1e-3f);
}

const StepCase kSteps[] = {
    {"Kerb10Centimetres", 0.1f, true},
    {"Stair25Centimetres", 0.25f, true},
    {"JustBelowTheOffset", 0.38f, true},
    {"JustAboveTheOffset", 0.45f, false},
    {"Ledge80Centimetres", 0.8f, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, MoverOnSteps, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(CharacterMovers, AWallStopsTheMoverAtItsSkinAndASlantedWalkSlidesAlongIt) {
  // A wall whose face is the plane x = 2.5.
  Box("wall", Vector3(3.0f, 2.0f, 0.0f), Vector3(1.0f, 4.0f, 20.0f));
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, kRestHeight + 0.01f, 0.0f), true);
  uint32_t flags = Walk(mover, 30);
  Vector3 position = PositionOf(mover);
  EXPECT_NEAR(position.x, 2.5f - 0.55f, 0.01f);
  EXPECT_NEAR(position.y, kRestHeight, 0.01f);
  EXPECT_EQ(flags, kSimCharacterCollisionSides | CharacterMoverComponent::kCollisionBelow);
  // Towards the wall and along it: only the part along it remains.
  for (int i = 0; i < 10; ++i) flags = mover->Move(Vector3(0.2f, -0.05f, 0.1f));
  position = PositionOf(mover);
  EXPECT_NEAR(position.x, 2.5f - 0.55f, 0.01f);
  EXPECT_NEAR(position.z, 1.0f, 0.02f);
  EXPECT_NE(flags & kSimCharacterCollisionSides, 0u);
  // The wall was reported with its normal, the attempted move's direction
  // and length.
  bool wallHeard = false;
  for (const HeardHit& hit : HeardHits()) {
    if (hit.collider != "wall") continue;
    wallHeard = true;
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-3f);
    EXPECT_NEAR(hit.point.x, 2.5f, 0.02f);
    EXPECT_NEAR(Magnitude(hit.direction), 1.0f, 1e-4f);
    EXPECT_GT(hit.length, 0.0f);
  }
  EXPECT_TRUE(wallHeard);
}

TEST_F(CharacterMovers, EveryTouchedShapeIsReportedOncePerMoveInTheOrderTouched) {
  Box("wall", Vector3(3.0f, 2.0f, 0.0f), Vector3(1.0f, 4.0f, 20.0f));
  CharacterMoverComponent* mover = Mover(Vector3(1.8f, kRestHeight + 0.01f, 0.0f), true);
  mover->Move(Vector3(0.5f, -0.1f, 0.0f));
  ASSERT_EQ(HeardHits().size(), 2u);
  EXPECT_EQ(HeardHits()[0].collider, "wall");
  EXPECT_EQ(HeardHits()[1].collider, "floor");
  EXPECT_NEAR(HeardHits()[1].normal.y, 1.0f, 1e-3f);
  const float length = std::sqrt(0.5f * 0.5f + 0.1f * 0.1f);
  EXPECT_NEAR(HeardHits()[0].length, length, 1e-5f);
  EXPECT_NEAR(HeardHits()[0].direction.x, 0.5f / length, 1e-5f);
}

TEST_F(CharacterMovers, WithoutAHandlerOnTheEntityNothingIsRecorded) {
  Box("wall", Vector3(3.0f, 2.0f, 0.0f), Vector3(1.0f, 4.0f, 20.0f));
  CharacterMoverComponent* mover = Mover(Vector3(1.8f, kRestHeight + 0.01f, 0.0f));
  mover->Move(Vector3(0.5f, -0.1f, 0.0f));
  EXPECT_TRUE(HeardHits().empty());
  EXPECT_NEAR(PositionOf(mover).x, 1.95f, 0.01f);
}

struct HitActionCase {
  const char* name;
  OnHit action;
  bool moverKeepsController;
  size_t hitsHeard;
};

class MoverHitActions : public CharacterMovers, public ::testing::WithParamInterface<HitActionCase> {};

TEST_P(MoverHitActions, AHandlerMayChangeTheMoverDuringTheDelivery) {
  const HitActionCase& action = GetParam();
  Box("wall", Vector3(3.0f, 2.0f, 0.0f), Vector3(1.0f, 4.0f, 20.0f));
  CharacterMoverComponent* mover = Mover(Vector3(1.8f, kRestHeight + 0.01f, 0.0f), true);
  const Vector3 before = PositionOf(mover);
  gOnHit = action.action;
  ReportCapture reports;
  const uint32_t flags = mover->Move(Vector3(0.5f, -0.1f, 0.0f));
  EXPECT_NE(flags & kSimCharacterCollisionSides, 0u);
  EXPECT_EQ(HeardHits().size(), action.hitsHeard);
  EXPECT_EQ(mover->GetController() != nullptr, action.moverKeepsController);
  if (!action.moverKeepsController) {
    // The delivery stopped: the entity stays where it was and the flags of
    // the mover are not updated.
    EXPECT_EQ(mover->GetShape(), nullptr);
    EXPECT_EQ(PositionOf(mover).x, before.x);
    EXPECT_EQ(mover->collisionFlags, 0u);
    // Enabled again, it has a controller at its centre.
    mover->SetEnabled(true);
    ASSERT_NE(mover->GetController(), nullptr);
    EXPECT_NE(mover->Move(Vector3(0.0f, -0.5f, 0.0f)) & CharacterMoverComponent::kCollisionBelow, 0u);
  } else {
    EXPECT_NEAR(PositionOf(mover).x, 1.95f, 0.01f);
  }
}

const HitActionCase kHitActions[] = {
    // Two shapes touched (wall, floor); the first handler call disables the
    // mover, so the floor's hit is dropped.
    {"DisablingDropsTheRemainingHits", OnHit::kDisableMover, false, 1},
    // Destruction is refused while hits are delivered; the move completes.
    {"DestroyingIsRefusedDuringTheDelivery", OnHit::kDestroyMover, true, 2},
    // A nested move delivers its own hits (the floor) before returning; the
    // outer move's floor hit follows.
    {"ANestedMoveDeliversItsOwnHits", OnHit::kMoveAgain, true, 3},
};
INSTANTIATE_TEST_SUITE_P(Cases, MoverHitActions, ::testing::ValuesIn(kHitActions),
                         [](const ::testing::TestParamInfo<HitActionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CharacterMovers, TeleportingTheEntityPutsTheControllerAtTheNewCentreAndStopsTheFall) {
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, 5.0f, 0.0f));
  mover->verticalSpeed = -3.0f;
  auto* transform =
      static_cast<TransformComponent*>(mover->GetEntity()->FindComponentExactClass(kTransformClassId));
  transform->SetWorldPosition(Vector3(-4.0f, 3.0f, 2.0f));
  EXPECT_EQ(mover->verticalSpeed, 0.0f);
  double position[3];
  mover->GetController()->GetPosition(position);
  EXPECT_NEAR(position[0], -4.0, 1e-5);
  EXPECT_NEAR(position[1], 3.0, 1e-5);
  EXPECT_NEAR(position[2], 2.0, 1e-5);
  // The mover's own moves do not count as a teleport.
  mover->verticalSpeed = -3.0f;
  mover->Move(Vector3(0.0f, -0.5f, 0.0f));
  EXPECT_EQ(mover->verticalSpeed, -3.0f);
  EXPECT_NEAR(transform->GetWorldPosition().y, 2.5f, 1e-4f);
}

TEST_F(CharacterMovers, ASteepSlopeLimitGivesAControllerSlopeOfZero) {
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, 3.0f, 0.0f));
  mover->SetSlopeLimit(120.0f);
  ASSERT_NE(mover->GetController(), nullptr);
  EXPECT_EQ(mover->GetController()->GetSlopeLimit(), 0.0f);
}

TEST_F(CharacterMovers, ACentreOffsetPutsTheEntityBelowTheCapsule) {
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, 3.0f, 0.0f));
  mover->SetCenter(Vector3(0.0f, 1.0f, 0.0f));
  mover->Move(Vector3(0.0f, -5.0f, 0.0f));
  // The capsule rests on the floor; the entity's origin is 1 below its
  // centre.
  EXPECT_NEAR(PositionOf(mover).y, kRestHeight - 1.0f, 0.01f);
}

TEST_F(CharacterMovers, ScaleStretchesTheCapsuleAsTheCapsuleColliderDoes) {
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, 5.0f, 0.0f));
  auto* transform =
      static_cast<TransformComponent*>(mover->GetEntity()->FindComponentExactClass(kTransformClassId));
  transform->SetLocalScale(Vector3(2.0f, 2.0f, -3.0f));
  // Radius 0.5 x 3 (the larger of |x| and |z|); 2 x 2 from tip to tip,
  // so 1 between the caps' centres.
  EXPECT_FLOAT_EQ(mover->GetController()->GetRadius(), 1.5f);
  EXPECT_FLOAT_EQ(mover->GetController()->GetHeight(), 1.0f);
  // A flatter scale leaves no room between the caps: the smallest extent.
  transform->SetLocalScale(Vector3(2.0f, 1.0f, 1.0f));
  EXPECT_FLOAT_EQ(mover->GetController()->GetRadius(), 1.0f);
  EXPECT_FLOAT_EQ(mover->GetController()->GetHeight(), ColliderBase::kMinExtent);
}

TEST_F(CharacterMovers, DisabledCollisionsPassThroughWalls) {
  Box("wall", Vector3(3.0f, 2.0f, 0.0f), Vector3(1.0f, 4.0f, 20.0f));
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, kRestHeight + 0.01f, 0.0f));
  mover->SetDetectCollisions(false);
  EXPECT_EQ(mover->Move(Vector3(5.0f, 0.0f, 0.0f)), 0u);
  EXPECT_NEAR(PositionOf(mover).x, 5.0f, 1e-4f);
  mover->SetDetectCollisions(true);
  mover->Move(Vector3(3.0f, 0.0f, 0.0f));
  EXPECT_NEAR(PositionOf(mover).x, 8.0f, 1e-4f);
}

TEST_F(CharacterMovers, BadValuesLeaveTheMoverWithoutControllerOrMotion) {
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, 3.0f, 0.0f));
  const Vector3 before = PositionOf(mover);
  const float nan = std::nanf("");
  EXPECT_EQ(mover->Move(Vector3(nan, 0.0f, 0.0f)), 0u);
  EXPECT_EQ(mover->Move(Vector3(1e30f, 0.0f, 0.0f)), 0u);
  EXPECT_EQ(PositionOf(mover), before);
  {
    // A negative skin width is refused by the controller: one report, no
    // shape, and moves do nothing.
    ReportCapture reports;
    mover->skinWidth = -0.1f;
    mover->SetCenter(Vector3::Zero());
    EXPECT_EQ(mover->GetController(), nullptr);
    EXPECT_EQ(mover->GetShape(), nullptr);
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(mover->Move(Vector3(0.0f, -1.0f, 0.0f)), 0u);
    EXPECT_EQ(PositionOf(mover), before);
  }
}


TEST_F(CharacterMovers, MovesShorterThanTheMinimumDistanceLeaveTheMoverWhereItIs) {
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, 3.0f, 0.0f));
  mover->minMoveDistance = 0.01f;
  const Vector3 before = PositionOf(mover);
  EXPECT_EQ(mover->Move(Vector3(0.005f, 0.0f, 0.0f)), 0u);
  EXPECT_EQ(PositionOf(mover), before);
  mover->Move(Vector3(0.02f, 0.0f, 0.0f));
  EXPECT_NEAR(PositionOf(mover).x, 0.02f, 1e-5f);
}

// --- Moves with gravity and root motion (a frame of 25 ms) ---

class TimedMovers : public CharacterMovers {
 protected:
  void SetUp() override {
    CharacterMovers::SetUp();
    time_ = ProduceObjectOfClass<FrameTimeManager>();
    time_->Reset();
    SetManagerByIndex(kManagerSlotFrameTime, time_);
    // A captured frame rate advances the time by exactly its period.
    time_->SetCaptureFrameRate(40);
    time_->Update();
    delta_ = time_->GetActive().delta;
    ASSERT_NEAR(delta_, 0.025f, 1e-6f);
  }
  void TearDown() override {
    SetManagerByIndex(kManagerSlotFrameTime, nullptr);
    DestroyObjectAndFree(time_);
    CharacterMovers::TearDown();
  }
  FrameTimeManager* time_ = nullptr;
  float delta_ = 0.0f;
};

TEST_F(TimedMovers, SimpleMoveWalksAtTheSpeedOnTheGroundAndIgnoresItsUpwardPart) {
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, kRestHeight + 0.2f, 0.0f));
  // Falls to the floor first.
  for (int i = 0; i < 20 && !mover->IsGrounded(); ++i) mover->SimpleMove(Vector3::Zero());
  ASSERT_TRUE(mover->IsGrounded());
  const Vector3 start = PositionOf(mover);
  EXPECT_TRUE(mover->SimpleMove(Vector3(1.0f, 5.0f, 0.0f)));
  const Vector3 after = PositionOf(mover);
  EXPECT_NEAR(after.x - start.x, 1.0f * delta_, 1e-4f);
  EXPECT_NEAR(after.y, start.y, 1e-3f);
  // The move's velocity is its displacement over the frame.
  EXPECT_NEAR(mover->velocity.x, 1.0f, 5e-3f);
  EXPECT_NEAR(mover->velocity.y, 0.0f, 0.05f);
}

TEST_F(TimedMovers, WalkingOffALedgeKeepsTheLastGroundSpeedWhileFalling) {
  // A platform 1 high ending at x = 2.
  Box("platform", Vector3(-3.0f, 0.5f, 0.0f), Vector3(10.0f, 1.0f, 10.0f));
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, 1.0f + kRestHeight + 0.01f, 0.0f));
  for (int i = 0; i < 5; ++i) mover->SimpleMove(Vector3(4.0f, 0.0f, 0.0f));
  ASSERT_TRUE(mover->IsGrounded());
  // On until the ground ends; then the speed asked for no longer counts:
  // the character keeps 4 m/s along x until it lands.
  for (int i = 0; i < 40 && mover->IsGrounded(); ++i) mover->SimpleMove(Vector3(4.0f, 0.0f, 0.0f));
  ASSERT_FALSE(mover->IsGrounded());
  bool fell = false;
  for (int i = 0; i < 40 && !mover->IsGrounded(); ++i) {
    const float x = PositionOf(mover).x;
    mover->SimpleMove(Vector3(0.0f, 0.0f, 0.0f));
    if (!mover->IsGrounded()) {
      fell = true;
      EXPECT_NEAR(PositionOf(mover).x - x, 4.0f * delta_, 1e-3f);
      EXPECT_LT(mover->verticalSpeed, 0.0f);
    }
  }
  EXPECT_TRUE(fell);
  // Landed on the floor, where the next grounded move takes the new speed.
  EXPECT_TRUE(mover->IsGrounded());
  EXPECT_NEAR(PositionOf(mover).y, kRestHeight, 0.01f);
  EXPECT_EQ(mover->verticalSpeed, 0.0f);
}

TEST_F(TimedMovers, RootMotionMovesTheMoverTurnsItAndMarksTheRecordHandled) {
  CharacterMoverComponent* mover = Mover(Vector3(0.0f, kRestHeight + 0.01f, 0.0f));
  mover->Move(Vector3(0.0f, -0.1f, 0.0f));
  const Vector3 start = PositionOf(mover);
  RootMotionRecord record;
  record.displacement = Vector3(0.05f, 0.3f, 0.1f);
  record.targetRotation = AxisAngleToQuaternion(Vector3(0.0f, 1.0f, 0.0f), 0.5f);
  // Gravity fully weighted: the animation's rise is replaced by the fall.
  record.gravityWeight = 1.0f;
  MessageArgument argument{kMessageArgumentRootMotion, reinterpret_cast<uintptr_t>(&record), 0};
  mover->SendMessageToEntity(kRootMotionMessage, &argument);
  EXPECT_EQ(record.handled, 1);
  const Vector3 after = PositionOf(mover);
  EXPECT_NEAR(after.x - start.x, 0.05f, 1e-4f);
  EXPECT_NEAR(after.z - start.z, 0.1f, 1e-4f);
  EXPECT_NEAR(after.y, start.y, 1e-3f);
  auto* transform =
      static_cast<TransformComponent*>(mover->GetEntity()->FindComponentExactClass(kTransformClassId));
  const Quaternion rotation = transform->GetWorldRotation();
  EXPECT_NEAR(std::fabs(Dot(rotation, record.targetRotation)), 1.0f, 1e-5f);
  // Without gravity's weight the animation's own rise is used.
  RootMotionRecord rise;
  rise.displacement = Vector3(0.0f, 0.3f, 0.0f);
  rise.targetRotation = record.targetRotation;
  MessageArgument riseArgument{kMessageArgumentRootMotion, reinterpret_cast<uintptr_t>(&rise), 0};
  mover->SendMessageToEntity(kRootMotionMessage, &riseArgument);
  EXPECT_NEAR(PositionOf(mover).y, after.y + 0.3f, 1e-3f);
}

}  // namespace
}  // namespace orrery::character_movers_tests
