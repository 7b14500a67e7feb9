/*
 * Moves a character controller through the physics scene and writes where it ended up back to the
 * entity's transform. CreateShape builds the controller from the serialized fields and the
 * transform, and Move does nothing until that has happened. Move sweeps the controller, sends the
 * collected hits as messages, and then updates flags, velocity and transform. SimpleMove and
 * ApplyRootMotion add gravity to verticalSpeed and go through Move, which clears that speed on
 * landing. The movers share one controller manager and one hit list, so Move has to cope with
 * being called again from its own hit handlers.
 */
#include "physics/CharacterMoverComponent.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimCharacter.h"
#include "script/EngineScriptContract.h"

namespace orrery {

// Script behaviours may hear it (their parameter the script form of the
// record, made by the physics bindings).
MessageIdentifier kControllerHitMessage(kMoverTouchedMessageName, kMessageFlagDefaultHandler,
                                        kMessageArgumentControllerHit);

namespace {

// The hits of the move in progress, in the order the controller touched
// the shapes. A move made by a hit handler takes the list over afresh.
class PendingHits final : public SimCharacterHitReport {
 public:
  // Copies the hit instead of sending the message at once, so handlers run after the controller's
  // own Move has returned. Hits are dropped here when no component of the entity listens, which
  // spares Move the delivery loop.
  int32_t OnShapeHit(const SimCharacterShapeHit& hit) override {
    auto* mover = static_cast<CharacterMoverComponent*>(hit.controller->userData);
    if (mover == nullptr || hit.shape == nullptr) return 0;
    EntityObject* entity = mover->GetEntity();
    if (entity == nullptr || !entity->AnyComponentHandlesMessage(kControllerHitMessage)) return 0;
    ControllerHitRecord record;
    record.mover = mover;
    record.collider = static_cast<ComponentBase*>(hit.shape->userData);
    record.point = Vector3(static_cast<float>(hit.worldPosition[0]), static_cast<float>(hit.worldPosition[1]),
                           static_cast<float>(hit.worldPosition[2]));
    record.normal = hit.worldNormal;
    record.moveDirection = hit.direction;
    record.moveLength = hit.length;
    records.push_back(record);
    return 0;
  }
  std::vector<ControllerHitRecord> records;
};

struct MoverModule {
  SimCharacterManager* manager = nullptr;
  PendingHits hits;
  // Holds the movers that have a controller: CreateShape adds the node and DestroyShape unlinks
  // it.
  IntrusiveList movers;
};

MoverModule& Module() {
  static MoverModule module;
  return module;
}

// The argument carries the address of a RootMotionRecord as an integer, and the mover writes its
// answer into that same record. The cast of the receiver relies on the handler being registered
// for this class in InitClass.
int32_t HandleRootMotion(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  if (argument == nullptr || argument->value == 0) return 0;
  static_cast<CharacterMoverComponent*>(receiver)->ApplyRootMotion(*reinterpret_cast<RootMotionRecord*>(argument->value));
  return 1;
}

// Without a time manager the step is zero: gravity then adds nothing and Move reports zero
// velocity.
float CurrentDelta() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetActive().delta : 0.0f;
}

// A layer outside the world's table, or no world at all, gives a mask with all bits set, so the
// move is not filtered by layer. A missing entity counts as layer 0.
uint32_t LayerMaskFor(const EntityObject* entity) {
  const PhysicsWorld* world = GetPhysicsWorld();
  const int32_t layer = entity != nullptr ? entity->GetLayer() : 0;
  if (world == nullptr || layer < 0 || static_cast<size_t>(layer) >= world->layerCollisionMasks.size())
    return 0xFFFFFFFFu;
  return world->layerCollisionMasks[static_cast<size_t>(layer)];
}

}  // namespace

SimCharacterManager& GetCharacterControllerManager() {
  MoverModule& module = Module();
  if (module.manager == nullptr) {
    module.manager = new SimCharacterManager();
    // Controllers live in the world's main scene: the world's clean-up
    // releases them before the scene goes.
    AddSceneReleaseHook(&ReleaseCharacterControllers);
  }
  return *module.manager;
}

IntrusiveList& GetCharacterMoverList() { return Module().movers; }

void ReleaseCharacterControllers() {
  MoverModule& module = Module();
  // Movers still alive lose their controllers first.
  std::vector<CharacterMoverComponent*> alive;
  module.movers.ForEach([&](IntrusiveListNode& node) {
    alive.push_back(static_cast<CharacterMoverNode&>(node).mover);
  });
  // The walk above only gathers pointers, because DestroyShape unlinks nodes from the list being
  // walked. This must also come before the manager is deleted: DestroyShape asks for the manager,
  // and a cleared pointer would make a new one.
  for (CharacterMoverComponent* mover : alive) mover->DestroyShape();
  delete module.manager;
  module.manager = nullptr;
}

ORRERY_IMPLEMENT_TRANSFER(CharacterMoverComponent)

void CharacterMoverComponent::RegisterClass() { RegisterConcreteClass<CharacterMoverComponent>(); }

void CharacterMoverComponent::InitClass() {
  RegisterMessageHandler(kClassId, kRootMotionMessage, &HandleRootMotion, kMessageArgumentRootMotion);
}

CharacterMoverComponent::CharacterMoverComponent(AllocationLabel label, ObjectCreationMode mode)
    : ColliderBase(label, mode) {
  // Lets code that walks the list get from a node back to its component.
  moverNode.mover = this;
}

// The controller and its shape hold this address as user data and the list holds the node, so both
// ties are cut before the memory goes.
CharacterMoverComponent::~CharacterMoverComponent() { DestroyShape(); }

void CharacterMoverComponent::Reset() {
  ColliderBase::Reset();
  minMoveDistance = 0.0f;
  skinWidth = kDefaultSkinWidth;
  slopeLimit = kDefaultSlopeLimit;
  stepOffset = kDefaultStepOffset;
  height = kDefaultHeight;
  radius = kDefaultStepOffset;
  center = Vector3::Zero();
}

void CharacterMoverComponent::AfterLoad(int32_t mode) {
  EntityObject* entity = GetEntity();
  if (entity != nullptr && entity->IsActiveInHierarchy() && enabled != 0 && controller_ == nullptr)
    CreateShape(nullptr);
  ColliderBase::AfterLoad(mode);
}

// The height field is tip to tip, while the controller takes the length between the two cap
// centres. With radius 0.5, height 2 and scale (1, 2, 3), the radius becomes 0.5 * 3 = 1.5, the
// full height 4 and the result 4 - 3 = 1. A capsule shorter than its caps gets kMinExtent, as does
// a value that is not finite, infinity included.
void CharacterMoverComponent::GetScaledRadiusAndHeight(float& scaledRadius, float& scaledHeight) const {
  const Vector3 scale = GetWorldScale();
  const float sy = std::fabs(scale.y);
  const float sxz = std::max(std::fabs(scale.x), std::fabs(scale.z));
  const auto usable = [](float value) {
    if (!std::isfinite(value)) return kMinExtent;
    return std::clamp(value, kMinExtent, kMaxExtent);
  };
  scaledRadius = usable(std::fabs(radius * sxz));
  const float tipToTip = usable(std::fabs(height * sy));
  scaledHeight = usable(tipToTip - 2.0f * scaledRadius);
}

void CharacterMoverComponent::CreateShape(RigidBodyComponent*) {
  SimScene* main = GetMainScene();
  TransformComponent* transform = GetTransform();
  // Leaving here keeps an existing controller as it was, since the old one is released only
  // further down.
  if (main == nullptr || transform == nullptr) return;
  const Vector3 world = transform->TransformPoint(UsableCenter(center));
  SimCharacterDesc desc;
  desc.position[0] = world.x;
  desc.position[1] = world.y;
  desc.position[2] = world.z;
  // The controller takes the limit as a cosine: 60 degrees gives 0.5. Angles between 90 and 180
  // have a negative cosine and are held at 0, the value a non-finite angle also gets.
  const float cosine = std::cos(slopeLimit * kPi / 180.0f);
  desc.slopeLimit = std::isfinite(cosine) ? std::clamp(cosine, 0.0f, 1.0f) : 0.0f;
  desc.skinWidth = skinWidth;
  desc.stepOffset = stepOffset;
  GetScaledRadiusAndHeight(desc.radius, desc.height);
  desc.hitReport = &Module().hits;
  desc.interactionFlag = 2;
  desc.userData = this;
  EntityObject* entity = GetEntity();
  const int32_t layer = entity != nullptr ? entity->GetLayer() : 0;
  desc.group = static_cast<uint16_t>(layer >= 0 && layer < kSimGroupCount ? layer : 0);
  SimCharacterManager& manager = GetCharacterControllerManager();
  if (controller_ != nullptr) {
    manager.ReleaseController(controller_);
    controller_ = nullptr;
    shape_ = nullptr;
  }
  // A negative skin width or step offset is refused by the controller (and
  // reported there): the mover then has no controller and no shape.
  controller_ = manager.CreateController(main, desc);
  if (controller_ == nullptr) return;
  SimActor* actor = controller_->GetActor();
  shape_ = actor->GetShapes()[0];
  // When another mover touches this shape, OnShapeHit reads this pointer to name the collider in
  // its record.
  shape_->userData = this;
  shape_->SetGroup(desc.group);
  // Applies the stored switch to each new controller, so turning collisions off survives a
  // rebuild.
  controller_->SetCollision(detectCollisions != 0);
  Module().movers.PushBack(moverNode);
}

void CharacterMoverComponent::DestroyShape() {
  if (controller_ != nullptr) {
    GetCharacterControllerManager().ReleaseController(controller_);
    controller_ = nullptr;
  }
  moverNode.Unlink();
  shape_ = nullptr;
}

// Radius and height are sent together because the height passed on depends on the scaled radius.
// The controller is changed in place, without being rebuilt or repositioned.
void CharacterMoverComponent::ApplyScale() {
  if (controller_ == nullptr) return;
  float scaledRadius = 0.0f;
  float scaledHeight = 0.0f;
  GetScaledRadiusAndHeight(scaledRadius, scaledHeight);
  controller_->SetRadius(scaledRadius);
  controller_->SetHeight(scaledHeight);
}

void CharacterMoverComponent::OnTransformChanged(int32_t flags) {
  OnParentChanged(flags);
  if (controller_ == nullptr) return;
  if ((flags & kTransformChangedScale) != 0) ApplyScale();
  if ((flags & kTransformChangedPosition) != 0) {
    TransformComponent* transform = GetTransform();
    if (transform != nullptr) {
      const Vector3 world = transform->TransformPoint(UsableCenter(center));
      const double position[3] = {world.x, world.y, world.z};
      controller_->SetPosition(position);
    }
    // A mover placed somewhere else starts falling afresh. Move silences this message around its
    // own transform write; otherwise each step would wipe the fall speed gathered so far.
    verticalSpeed = 0.0f;
  }
}

void CharacterMoverComponent::GetWorldBounds(Vector3& worldCenter, Vector3& extents) const {
  TransformComponent* transform = GetTransform();
  if (controller_ == nullptr || transform == nullptr) {
    ColliderBase::GetWorldBounds(worldCenter, extents);
    return;
  }
  worldCenter = transform->TransformPoint(UsableCenter(center));
  const Vector3 scale = GetWorldScale();
  const float largest = std::max({std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z)});
  const float extent = std::max(std::fabs(radius * largest), kMinExtent);
  extents = Vector3(extent, extent, extent);
}

// Sweeps by a world-space displacement, not a speed, and returns the contact flags. Without a
// controller it returns 0 and leaves collisionFlags and velocity at their previous values.
uint32_t CharacterMoverComponent::Move(const Vector3& displacement) {
  if (controller_ == nullptr) return 0;
  double before[3];
  controller_->GetPosition(before);
  controller_->ReportSceneChanged();
  MoverModule& module = Module();
  // Hits of a move made inside a hit handler go into a fresh list; the
  // outer move's remaining hits are kept aside meanwhile.
  std::vector<ControllerHitRecord> outer;
  outer.swap(module.hits.records);
  const uint32_t flags =
      controller_->Move(displacement, LayerMaskFor(GetEntity()), minMoveDistance, 1.0f);
  std::vector<ControllerHitRecord> taken;
  // The hits move into a local list, so a nested Move cannot grow or reallocate the one being
  // iterated below.
  taken.swap(module.hits.records);
  module.hits.records.swap(outer);

  if (!taken.empty()) {
    // The former value is put back rather than cleared, so a nested Move does not lift the ban its
    // outer Move still needs.
    const bool forbidden = IsDestroyImmediateForbidden();
    SetDestroyImmediateForbidden(true);
    const InstanceId self = GetInstanceId();
    for (ControllerHitRecord& record : taken) {
      MessageArgument argument{kMessageArgumentControllerHit, reinterpret_cast<uintptr_t>(&record), 0};
      SendMessageToEntity(kControllerHitMessage, &argument);
      // A handler may have disabled or destroyed the mover (destruction
      // is deferred while the flag is up, but the mover may be gone when
      // the flag falls): look it up by id before touching it again.
      auto* still = static_cast<CharacterMoverComponent*>(FindObjectByIdLocked(self));
      // The id comparison stands first so that controller_ is not read from a mover that is gone.
      // Leaving here drops the remaining hits and skips the updates of flags, velocity and
      // transform.
      if (still != this || controller_ == nullptr) {
        SetDestroyImmediateForbidden(forbidden);
        return flags;
      }
    }
    SetDestroyImmediateForbidden(forbidden);
  }

  // Stored after the messages, so a handler that reads the field sees the result of an earlier
  // finished move. Clearing only a downward speed lets a rising mover keep its upward speed.
  collisionFlags = flags;
  if ((flags & kCollisionBelow) != 0 && verticalSpeed < 0.0f) verticalSpeed = 0.0f;
  double after[3];
  controller_->GetPosition(after);
  const float delta = CurrentDelta();
  // Velocity comes from the distance really covered, not the one asked for: 0.1 units in 0.02
  // seconds gives 5, and a mover stopped by a wall gives about 0. A zero step gives zero velocity
  // instead of a division by zero.
  const float inverse = delta > 0.0f ? 1.0f / delta : 0.0f;
  velocity = Vector3(static_cast<float>(after[0] - before[0]), static_cast<float>(after[1] - before[1]),
                     static_cast<float>(after[2] - before[2])) *
             inverse;
  TransformComponent* transform = GetTransform();
  if (transform != nullptr) {
    // The mover does not hear its own transform change.
    MessageHandlerTable& table = GetMessageHandlerTable();
    // The bit is kept for the class, not for one mover, so nothing but the transform write belongs
    // between the two calls. Restoring the value read here leaves a bit that was already off as it
    // was.
    const bool tracking = table.ClassHandlesBit(kClassId, kTransformChangedMessage.id);
    table.SetClassHandlesBit(kClassId, kTransformChangedMessage.id, false);
    // The controller's position is the capsule centre, so the centre point is aligned rather than
    // the origin. With center (0, 1, 0), no rotation or scale and the controller at y = 3, the
    // entity lands at y = 2.
    transform->AlignLocalPointToWorld(
        Vector3(static_cast<float>(after[0]), static_cast<float>(after[1]), static_cast<float>(after[2])),
        UsableCenter(center));
    table.SetClassHandlesBit(kClassId, kTransformChangedMessage.id, tracking);
  }
  return flags;
}

// Takes a speed in units per second and ignores its y. Whether the mover is grounded comes from
// the previous Move; in the air the input is ignored and the last walking velocity carries on. On
// the ground, a gravity of -10 and a step of 0.02 give a vertical speed of -0.2 and a push of
// -0.004, which renews the floor contact that the next call depends on.
bool CharacterMoverComponent::SimpleMove(const Vector3& speed) {
  const float delta = CurrentDelta();
  PhysicsWorld* world = GetPhysicsWorld();
  const float gravity = world != nullptr ? world->gravity.y : PhysicsWorld::kGravityY;
  verticalSpeed += gravity * delta;
  Vector3 v;
  if ((collisionFlags & kCollisionBelow) != 0) {
    v = Vector3(speed.x, verticalSpeed, speed.z);
    lastWalkVelocity = v;
  } else {
    v = Vector3(lastWalkVelocity.x, verticalSpeed, lastWalkVelocity.z);
  }
  Move(v * delta);
  return (collisionFlags & kCollisionBelow) != 0;
}

void CharacterMoverComponent::ApplyRootMotion(RootMotionRecord& record) {
  const float delta = CurrentDelta();
  PhysicsWorld* world = GetPhysicsWorld();
  const float gravity = world != nullptr ? world->gravity.y : PhysicsWorld::kGravityY;
  verticalSpeed += gravity * delta;
  const float w = std::clamp(record.gravityWeight, 0.0f, 1.0f);
  Vector3 d = record.displacement;
  // Blends the fall with the animation's own vertical motion. With weight 0.25, a fall of -0.04
  // and an animated rise of 0.08, the result is -0.01 + 0.06 = 0.05. The fall speed builds up even
  // at weight 0.
  d.y = w * (verticalSpeed * delta) + (1.0f - w) * d.y;
  const InstanceId self = GetInstanceId();
  Move(d);
  // A hit handler may have destroyed the mover.
  if (FindObjectByIdLocked(self) != this) return;
  if (TransformComponent* transform = GetTransform()) {
    // A rotation with a non-finite part is skipped, but the displacement stands and the record
    // still counts as handled.
    if (std::isfinite(record.targetRotation.x) && std::isfinite(record.targetRotation.y) &&
        std::isfinite(record.targetRotation.z) && std::isfinite(record.targetRotation.w))
      transform->SetWorldRotation(record.targetRotation);
  }
  record.handled = 1;
}

// The raw value is stored, and limits apply only to the scaled result handed to the controller.
void CharacterMoverComponent::SetRadius(float value) {
  radius = value;
  ApplyScale();
}

void CharacterMoverComponent::SetHeight(float value) {
  height = value;
  ApplyScale();
}

// A new limit reaches a live controller by rebuilding it, because the cosine is computed in
// CreateShape. Without a controller the value just waits for the next CreateShape.
void CharacterMoverComponent::SetSlopeLimit(float degrees) {
  slopeLimit = degrees;
  if (controller_ != nullptr) CreateShape(nullptr);
}

void CharacterMoverComponent::SetStepOffset(float value) {
  stepOffset = value;
  if (controller_ != nullptr) controller_->SetStepOffset(value);
}

void CharacterMoverComponent::SetCenter(const Vector3& value) {
  center = value;
  // The rebuild places the new controller at the transformed centre, so the capsule shifts while
  // the entity stays put.
  if (controller_ != nullptr) CreateShape(nullptr);
}

void CharacterMoverComponent::SetDetectCollisions(bool on) {
  detectCollisions = on ? 1 : 0;
  if (controller_ != nullptr) controller_->SetCollision(on);
}

void CharacterMoverComponent::FitToEntityBounds() {
  Vector3 boundsCenter;
  Vector3 extents;
  if (GetEntityLocalBounds(GetEntity(), boundsCenter, extents)) {
    radius = std::max(boundsCenter.x + extents.x, boundsCenter.z + extents.z);
    height = 2.0f * (boundsCenter.y + extents.y);
  } else {
    radius = kUnfittedRadius;
    height = kDefaultHeight;
  }
  // Only radius and height are fitted; center keeps its value. A live controller is resized at
  // once, otherwise the numbers are used when one is created.
  ApplyScale();
}

}  // namespace orrery
