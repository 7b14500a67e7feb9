/*
 * Keeps one engine actor for an entity's body and turns stored settings, transform changes and
 * calls into actor state. AfterLoad repairs the settings, makes the actor in the main or the
 * parking scene, pushes the settings to it, and tells the colliders below to make their shapes on
 * it. Changing scene means saving the body state, releasing the actor and creating another, which
 * destroys the shapes on the way. Transform messages and root motion steer the actor, and the flag
 * kinematicTarget tells targets taken from the transform from those set by a caller. Calls made
 * while there is no actor do nothing or only store the setting.
 */
#include "physics/RigidBodyComponent.h"
#include "core/math/FiniteValues.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "physics/ColliderBase.h"
#include "physics/PhysicsMessages.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// The mass-space inertia of a body whose shapes are all triggers or rays.
constexpr float kTriggerOnlyInertia = 1.0f;


// Joins with ", " only when the list already holds a name, so an empty list still means that
// nothing was repaired.
void AppendName(std::string& list, const char* name) {
  if (!list.empty()) list += ", ";
  list += name;
}

// A missing argument counts as flags 0, which OnTransformChanged drops because no position,
// rotation or scale bit is set.
int32_t HandleTransformChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  static_cast<RigidBodyComponent*>(receiver)->OnTransformChanged(argument != nullptr ? argument->GetInt() : 0);
  return 1;
}

// The argument's value carries the address of a RootMotionRecord, which the body changes in place
// (its `handled` mark), so the sender's record must outlive the call.
int32_t HandleRootMotion(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  if (argument == nullptr || argument->value == 0) return 0;
  static_cast<RigidBodyComponent*>(receiver)->ApplyRootMotion(*reinterpret_cast<RootMotionRecord*>(argument->value));
  return 1;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(RigidBodyComponent)

void RigidBodyComponent::RegisterClass() { RegisterConcreteClass<RigidBodyComponent>(); }

void RigidBodyComponent::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleTransformChanged, kMessageArgumentInt);
  RegisterMessageHandler(kClassId, kRootMotionMessage, &HandleRootMotion, kMessageArgumentRootMotion);
}

// The node points back at its body, so code that walks the depth list can get from a node to the
// component.
RigidBodyComponent::RigidBodyComponent(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {
  depthNode_.body = this;
}

// The colliders are not put back, since CreateShape would be handed a body that is going away. The
// actor goes first, then the list node, which is a member and must not stay linked after the body
// is gone.
RigidBodyComponent::~RigidBodyComponent() {
  ReleaseActor(false);
  LeaveDepthList();
}

// Does nothing for an unlinked node, so it may be called repeatedly. The world is told while the
// node is still in the list, before the unlinking cuts it off from its neighbours.
void RigidBodyComponent::LeaveDepthList() {
  if (!depthNode_.IsLinked()) return;
  if (PhysicsWorld* world = GetPhysicsWorld()) world->ForgetBodyDepthNode(depthNode_);
  depthNode_.Unlink();
}

TransformComponent* RigidBodyComponent::GetTransform() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
                           : nullptr;
}

// --- Settings ---

bool RigidBodyComponent::RepairSettings(bool report) {
  // Collects the names of the repaired fields. The list serves both as the text of the warning and
  // as the return value: empty means nothing had to change.
  std::string repaired;
  // The two ends differ: NaN, infinity and masses at or below kMinMass fall back to the default,
  // while a finite mass that is too large is cut to kMaxMass.
  if (!std::isfinite(mass) || mass <= kMinMass) {
    mass = kDefaultMass;
    AppendName(repaired, kBodyMassField);
  } else if (mass > kMaxMass) {
    mass = kMaxMass;
    AppendName(repaired, kBodyMassField);
  }
  // Finite values are clamped. Plus infinity becomes kMaxDamping, and NaN and minus infinity
  // become 0, because `drag > 0` is false for both.
  if (!std::isfinite(drag) || drag < 0.0f || drag > kMaxDamping) {
    drag = std::isfinite(drag) ? std::clamp(drag, 0.0f, kMaxDamping) : (drag > 0.0f ? kMaxDamping : 0.0f);
    AppendName(repaired, kBodyDragField);
  }
  // Works as for drag, except that NaN and minus infinity give the default angular drag instead of
  // 0. A finite negative value still becomes 0.
  if (!std::isfinite(angularDrag) || angularDrag < 0.0f || angularDrag > kMaxDamping) {
    angularDrag = std::isfinite(angularDrag) ? std::clamp(angularDrag, 0.0f, kMaxDamping)
                                             : (angularDrag > 0.0f ? kMaxDamping : kDefaultAngularDrag);
    AppendName(repaired, kBodyAngularDragField);
  }
  if (interpolation > kInterpolationExtrapolate) {
    interpolation = kInterpolationNone;
    AppendName(repaired, kBodyInterpolationField);
  }
  if (collisionDetectionMode < kCollisionDetectionDiscrete ||
      collisionDetectionMode > kCollisionDetectionContinuousDynamic) {
    collisionDetectionMode = kCollisionDetectionDiscrete;
    AppendName(repaired, kBodyCollisionDetectionField);
  }
  // Stray bits are dropped silently: they are neither named in the warning nor counted in the
  // return value.
  constraints &= kConstraintMask;
  if (repaired.empty()) return false;
  if (report) {
    ReportErrorString(FormatString("Rigid body of \"%s\": values the physics engine cannot take were repaired (%s)",
                                   GetName(), repaired.c_str()),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
  }
  return true;
}

// The fields are set before the actor is touched, because UpdateMass and the damping calls read
// them.
void RigidBodyComponent::Reset() {
  ComponentBase::Reset();
  mass = kDefaultMass;
  angularDrag = kDefaultAngularDrag;
  drag = 0.0f;
  constraints = 0;
  isKinematic = 0;
  useGravity = 1;
  collisionDetectionMode = kCollisionDetectionDiscrete;
  if (actor_ != nullptr) {
    if (autoMass != 0) UpdateMass();
    actor_->SetAngularDamping(angularDrag);
    actor_->SetLinearDamping(drag);
    actor_->ClearBodyFlag(kSimBodyFrozenMask);
    actor_->ClearBodyFlag(kSimBodyKinematic);
    UpdateInterpolationNode();
    kinematicTarget = 0;
    actor_->ClearBodyFlag(kSimBodyDisableGravity);
    actor_->WakeUp();
    // The field is already discrete here, but the setter compares with
    // appliedCollisionDetectionMode, so the shapes are still reattached if the actor ran in
    // another mode.
    SetCollisionDetectionMode(kCollisionDetectionDiscrete);
  } else {
    // Without an actor there are no shapes to reattach, so the mode only has to be noted as
    // applied.
    appliedCollisionDetectionMode = kCollisionDetectionDiscrete;
  }
  interpolation = kInterpolationNone;
  UpdateInterpolationNode();
}

// Accepts the same range that RepairSettings leaves behind: above kMinMass, up to and including
// kMaxMass.
bool RigidBodyComponent::CheckConsistency() const {
  // A mass the engine cannot take is repaired on wake (RepairSettings); the
  // check only answers whether the stored values are usable.
  return std::isfinite(mass) && mass > kMinMass && mass <= kMaxMass;
}

// Brings an existing actor in line with the stored fields. AfterLoad needs this because
// CreateActor returns early when the actor is already in the right scene, and a moved actor
// carries its old body state rather than the fields.
void RigidBodyComponent::ApplyStoredSettings() {
  if (actor_ == nullptr) return;
  if (isKinematic != 0) actor_->RaiseBodyFlag(kSimBodyKinematic);
  else actor_->ClearBodyFlag(kSimBodyKinematic);
  UpdateInterpolationNode();
  kinematicTarget = 0;
  if (autoMass != 0) UpdateMass();
  else actor_->SetMass(mass);
  actor_->SetLinearDamping(drag);
  actor_->SetAngularDamping(angularDrag);
  // Turning gravity on also wakes the body, as a sleeping one would otherwise hang where it is.
  // Turning it off needs no wake.
  if (useGravity != 0) {
    actor_->ClearBodyFlag(kSimBodyDisableGravity);
    actor_->WakeUp();
  } else {
    actor_->RaiseBodyFlag(kSimBodyDisableGravity);
  }
  SetCollisionDetectionMode(collisionDetectionMode);
  // All freeze bits are cleared first, since raising flags only adds: an axis no longer in
  // `constraints` would otherwise stay frozen.
  actor_->ClearBodyFlag(kSimBodyFrozenMask);
  actor_->RaiseBodyFlag(static_cast<uint32_t>(constraints & kConstraintMask));
}

void RigidBodyComponent::AfterLoad(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  // Must come before CreateActor, which copies mass and damping into the actor. The second repair
  // in there then finds nothing and gives no second warning.
  RepairSettings(true);
  EntityObject* entity = GetEntity();
  const bool active = entity != nullptr && entity->IsActiveInHierarchy();
  // An inactive body still gets an actor, but in the parking scene, so its state can be set and
  // kept until it is activated.
  CreateActor(active);
  if ((mode & 1) == 0) ApplyStoredSettings();
  UpdateInterpolationNode();
  // Needed even after CreateActor, because an actor that was already in the right scene did not
  // take the transform's pose there.
  if (active) SyncActorToTransform();
  if (isKinematic == 0) kinematicTarget = 0;
  // Sent only now that the actor stands in the main scene. A move from the parking scene has
  // destroyed the shapes, so the colliders must build them again.
  if ((mode & kAfterLoadActivated) != 0 && active) {
    // The colliders of the entity and below make their shapes on the body.
    if (TransformComponent* transform = GetTransform())
      transform->BroadcastMessageToHierarchy(kRigidBodyAttachedMessage, nullptr);
  }
  // The node leaves and joins again, because the list is ordered by transform depth and the body
  // may have a new parent since it was last entered.
  LeaveDepthList();
  PhysicsWorld* world = GetPhysicsWorld();
  TransformComponent* transform = GetTransform();
  if (world != nullptr && IsInMainScene() && transform != nullptr) {
    depthNode_.transform = transform;
    depthNode_.entity = entity;
    world->AddBodyByDepth(transform->GetDepth(), depthNode_);
  }
}

// The actor moves to the parking scene instead of being released, so velocities survive until the
// next activation. In mode 3 it is left where it is.
void RigidBodyComponent::Deactivate(int32_t mode) {
  ComponentBase::Deactivate(mode);
  if (mode != 3) CreateActor(false);
  LeaveDepthList();
}

void RigidBodyComponent::OnEntityEventMaskChanged(uint32_t eventMask) {
  if (actor_ != nullptr) actor_->SetGroup(ActorGroupForEventMask(eventMask));
}

// --- Actor ---

void RigidBodyComponent::CreateActor(bool inMain) {
  // Makes sure the actor stands in the wanted scene. It returns early when the actor is already
  // there, so repeated calls are cheap and keep the shapes.
  SimScene* target = inMain ? GetMainScene() : GetParkingScene();
  if (GetPhysicsSdk() == nullptr || target == nullptr) return;
  if (actor_ != nullptr && &actor_->GetScene() == target) return;
  PhysicsWorld* world = GetPhysicsWorld();
  SimBodyDesc body;
  body.solverIterationCount = world != nullptr ? world->solverIterationCount : PhysicsWorld::kDefaultSolverIterations;
  if (actor_ != nullptr) {
    // The body moves between scenes with its state (velocities included).
    actor_->SaveBodyToDesc(body);
    // The state has to be saved before this line, as the actor is gone afterwards. Its shapes go
    // too and are not rebuilt here: the colliders have to make them on the new actor.
    ReleaseActor(false);
  } else {
    // A collider woken before its body makes the actor: the report is
    // made here then (repaired values give no second one).
    RepairSettings(true);
    body.massSpaceInertia = Vector3::One();
    body.linearDamping = drag;
    body.angularDamping = angularDrag;
    body.mass = mass;
    // The constraint bits go in without translation, so the kConstraintMask bits must keep the
    // same values as the engine's frozen flags.
    body.flags = kSimBodyDefaultFlags | (useGravity != 0 ? 0u : static_cast<uint32_t>(kSimBodyDisableGravity)) |
                 (isKinematic != 0 ? static_cast<uint32_t>(kSimBodyKinematic) : 0u) |
                 static_cast<uint32_t>(constraints & kConstraintMask);
  }
  SimActorDesc desc;
  desc.body = &body;
  desc.userData = this;
  if (TransformComponent* transform = GetTransform()) {
    Vector3 position;
    Quaternion rotation;
    transform->GetWorldPositionAndRotation(position, rotation);
    // With a position or rotation that is not finite, the description keeps its default pose, so
    // the engine is never given NaN as a starting place.
    if (IsFinite(position) && IsFinite(rotation)) {
      desc.globalPose.position = position;
      desc.globalPose.rotation = NormalizeQuaternionSafe(rotation);
    }
  }
  actor_ = target->CreateActor(desc);
  // On failure actor_ stays null, a state the other methods check for. inMainScene is written only
  // after success.
  if (actor_ == nullptr) return;
  inMainScene = inMain ? 1 : 0;
  // The actor group follows the entity's event mask, and is set on creation only in the main
  // scene. Later mask changes come through OnEntityEventMaskChanged.
  if (inMain) {
    EntityObject* entity = GetEntity();
    OnEntityEventMaskChanged(entity != nullptr ? entity->GetEventMask() : 0);
  }
  UpdateInterpolationNode();
}

// Adds each collider once even if it owns several shapes, so that callers do not destroy or
// reattach it twice. Shapes without a collider are skipped, and the list is not cleared first.
void RigidBodyComponent::CollectColliders(std::vector<ColliderBase*>& colliders) const {
  if (actor_ == nullptr) return;
  SimShape* const* shapes = actor_->GetShapes();
  for (uint32_t i = 0; i < actor_->GetShapeCount(); ++i) {
    auto* collider = static_cast<ColliderBase*>(shapes[i]->userData);
    if (collider != nullptr && std::find(colliders.begin(), colliders.end(), collider) == colliders.end())
      colliders.push_back(collider);
  }
}

void RigidBodyComponent::ReleaseActor(bool reattachColliders) {
  if (actor_ == nullptr) return;
  std::vector<ColliderBase*> colliders;
  // Gathered before any shape is destroyed, because DestroyShape changes the actor's shape array,
  // and the list is needed again for reattaching.
  CollectColliders(colliders);
  for (ColliderBase* collider : colliders) collider->DestroyShape();
  actor_->GetScene().ReleaseActor(actor_);
  actor_ = nullptr;
  inMainScene = 0;
  delete interpolationNode_;  // unlinks itself
  interpolationNode_ = nullptr;
  appliedCollisionDetectionMode = collisionDetectionMode;
  if (!reattachColliders) return;
  for (ColliderBase* collider : colliders) {
    EntityObject* entity = collider->GetEntity();
    // Only colliders that are enabled on an active entity get a shape again. This body is passed
    // as the `excluded` argument of CreateShape.
    if (entity != nullptr && entity->IsActiveInHierarchy() && collider->IsEnabled()) collider->CreateShape(this);
  }
}

// Keeps one rule: a node exists only while interpolation is on, the body is in the main scene and
// there is a world. It can be called after any change to these, since it returns at once when the
// node is already there.
void RigidBodyComponent::UpdateInterpolationNode() {
  PhysicsWorld* world = GetPhysicsWorld();
  if (interpolation == kInterpolationNone || !IsInMainScene() || world == nullptr) {
    delete interpolationNode_;
    interpolationNode_ = nullptr;
    return;
  }
  if (interpolationNode_ != nullptr) return;
  interpolationNode_ = new InterpolationNode();
  interpolationNode_->body = this;
  // A new node has no earlier pose of the body to blend from, so it starts with the same mark that
  // a jump sets.
  interpolationNode_->teleported = 1;
  IntrusiveList::InsertBefore(world->interpolatedBodies.Head(), *interpolationNode_);
}

void RigidBodyComponent::SyncActorToTransform() {
  TransformComponent* transform = GetTransform();
  if (actor_ == nullptr || transform == nullptr) return;
  SimPose pose;
  transform->GetWorldPositionAndRotation(pose.position, pose.rotation);
  pose.rotation = NormalizeQuaternionSafe(pose.rotation);
  actor_->SetGlobalPose(pose);
  // A kinematic body also gets the pose as its move target, so that pose and target agree and an
  // older target does not pull it away.
  if (actor_->ReadBodyFlag(kSimBodyKinematic)) {
    actor_->MoveGlobalPose(pose);
    kinematicTarget = 1;
  }
}

void RigidBodyComponent::OnTransformChanged(int32_t flags) {
  if (actor_ == nullptr) return;
  const bool kinematic = actor_->ReadBodyFlag(kSimBodyKinematic);
  PhysicsWorld* world = GetPhysicsWorld();
  // While colliderTransformTracking is 0, an awake dynamic body ignores transform changes.
  // Kinematic and sleeping bodies still follow them.
  if (world != nullptr && world->colliderTransformTracking == 0 && !kinematic && !actor_->IsSleeping()) return;
  TransformComponent* transform = GetTransform();
  if (transform == nullptr) return;
  Vector3 position;
  Quaternion rotation;
  transform->GetWorldPositionAndRotation(position, rotation);
  rotation = NormalizeQuaternionSafe(rotation);
  // Position and rotation must both be flagged for a full pose. A scale change takes the full pose
  // too, whatever else is flagged. The three cases exclude each other, so one setter runs.
  const bool both = (flags & kTransformChangedPositionRotation) == kTransformChangedPositionRotation ||
                    (flags & kTransformChangedScale) != 0;
  const bool rotationOnly = !both && (flags & kTransformChangedRotation) != 0;
  const bool positionOnly = !both && !rotationOnly && (flags & kTransformChangedPosition) != 0;
  if (!both && !rotationOnly && !positionOnly) return;
  if (kinematic) {
    // Changes made by animation skip the direct placing and set only the move target, so the
    // simulation step carries the body there. Other changes place the body at once and set the
    // target as well.
    if ((flags & kTransformChangedByAnimation) == 0) {
      if (both) actor_->SetGlobalPose(SimPose{rotation, position});
      else if (rotationOnly) actor_->SetGlobalOrientation(rotation);
      else actor_->SetGlobalPosition(position);
    }
    actor_->MoveGlobalPose(SimPose{rotation, position});
    kinematicTarget = 1;
    return;
  }
  if (both) actor_->SetGlobalPose(SimPose{rotation, position});
  else if (rotationOnly) actor_->SetGlobalOrientation(rotation);
  else actor_->SetGlobalPosition(position);
  // Marks the jump, so that interpolation does not smear it over the following frames.
  if (interpolationNode_ != nullptr) interpolationNode_->teleported = 1;
}

// Lets the engine spread `mass` over the shapes to find the centre of mass and inertia. Once a
// caller has set one of these by hand, autoMass is 0 and this does nothing.
void RigidBodyComponent::UpdateMass() {
  if (autoMass == 0 || actor_ == nullptr) return;
  bool anySolid = false;
  SimShape* const* shapes = actor_->GetShapes();
  for (uint32_t i = 0; i < actor_->GetShapeCount(); ++i) {
    auto* collider = static_cast<ColliderBase*>(shapes[i]->userData);
    // Triggers and rays do not count as solid. One other shape is enough to let the engine compute
    // the mass properties.
    const bool ray = collider != nullptr && collider->GetClassId() == RayColliderComponent::kClassId;
    if (!shapes[i]->IsTrigger() && !ray) anySolid = true;
  }
  // Density 0 with a mass asks for that total mass; SetDensity passes the opposite pair. If the
  // engine refuses, the fallback below is used, as for a body without solid shapes.
  if (anySolid && actor_->UpdateMassFromShapes(0.0f, mass)) return;
  actor_->SetMass(mass);
  actor_->SetMassLocalPose(SimPose{});
  actor_->SetMassSpaceInertiaTensor(Vector3(kTriggerOnlyInertia, kTriggerOnlyInertia, kTriggerOnlyInertia));
}

void RigidBodyComponent::ApplyRootMotion(RootMotionRecord& record) {
  // The first body to take the record marks it handled, and later receivers leave it alone.
  if (actor_ == nullptr || record.handled != 0) return;
  const FrameTimeManager* time = GetFrameTimeManager();
  const float delta = time != nullptr ? time->GetActive().delta : 0.0f;
  // Written as !(delta > 0) so that NaN is turned away along with zero and negative steps, which
  // would spoil the division below.
  if (!(delta > 0.0f) || !IsFinite(record.displacement) || !IsFinite(record.targetRotation)) return;
  const Quaternion rotation = actor_->GetGlobalOrientation();
  const Quaternion inverse = Conjugate(rotation);
  // Velocities are compared in the body's own space, so that the blend of y acts along the body's
  // up axis, not the world's.
  const Vector3 current = RotateVectorByQuaternion(inverse, actor_->GetLinearVelocity());
  // The displacement of one frame becomes a speed: 0.1 units in a step of 0.02 s gives 5 units per
  // second.
  Vector3 target = RotateVectorByQuaternion(inverse, record.displacement * (1.0f / delta));
  const float w = std::clamp(record.gravityWeight, 0.0f, 1.0f);
  // Weight 1 keeps the body's present vertical speed, weight 0 takes it from the animation. With w
  // = 0.25, an animated 4 and a current -2 give 0.75 x 4 + 0.25 x -2 = 2.5.
  target.y = (1.0f - w) * target.y + w * current.y;
  if (GetUseGravity() && !actor_->ReadBodyFlag(kSimBodyKinematic)) {
    PhysicsWorld* world = GetPhysicsWorld();
    if (world != nullptr) actor_->AddForce(world->gravity * (-(1.0f - w)), kSimForce);
  }
  actor_->SetLinearVelocity(RotateVectorByQuaternion(rotation, target));
  MoveRotation(record.targetRotation);
  record.handled = 1;
}

// --- Pose and velocities ---

Vector3 RigidBodyComponent::GetPosition() const {
  return actor_ != nullptr ? actor_->GetGlobalPosition() : Vector3::Zero();
}

Quaternion RigidBodyComponent::GetRotation() const {
  return actor_ != nullptr ? actor_->GetGlobalOrientation() : Quaternion::Identity();
}

// Places the body at once. For a kinematic body the move target is set to the same place, or the
// old target would stay in force, and the rotation is kept from the current pose. Clearing
// kinematicTarget notes that the target came from a caller, not from the transform.
void RigidBodyComponent::SetPosition(const Vector3& position) {
  if (actor_ == nullptr) return;
  actor_->SetGlobalPosition(position);
  if (IsKinematic()) {
    SimPose pose = actor_->GetGlobalPose();
    pose.position = position;
    actor_->MoveGlobalPose(pose);
    kinematicTarget = 0;
  } else if (interpolationNode_ != nullptr) {
    interpolationNode_->teleported = 1;
  }
}

void RigidBodyComponent::SetRotation(const Quaternion& rotation) {
  if (actor_ == nullptr) return;
  const Quaternion normalized = NormalizeQuaternionSafe(rotation);
  actor_->SetGlobalOrientation(normalized);
  if (IsKinematic()) {
    SimPose pose = actor_->GetGlobalPose();
    pose.rotation = normalized;
    actor_->MoveGlobalPose(pose);
    kinematicTarget = 0;
  } else if (interpolationNode_ != nullptr) {
    interpolationNode_->teleported = 1;
  }
}

// A kinematic body gets a target and travels there during the step. A dynamic one is placed at
// once but, unlike in SetPosition, not marked as teleported, so interpolation runs on across the
// move.
void RigidBodyComponent::MovePosition(const Vector3& position) {
  if (actor_ == nullptr) return;
  if (IsKinematic()) {
    actor_->MoveGlobalPosition(position);
    kinematicTarget = 0;
  } else {
    actor_->SetGlobalPosition(position);
  }
}

// Splits kinematic and dynamic bodies as MovePosition does. ApplyRootMotion also turns the body
// through here.
void RigidBodyComponent::MoveRotation(const Quaternion& rotation) {
  if (actor_ == nullptr) return;
  const Quaternion normalized = NormalizeQuaternionSafe(rotation);
  if (IsKinematic()) {
    actor_->MoveGlobalOrientation(normalized);
    kinematicTarget = 0;
  } else {
    actor_->SetGlobalOrientation(normalized);
  }
}

Vector3 RigidBodyComponent::GetVelocity() const {
  return actor_ != nullptr ? actor_->GetLinearVelocity() : Vector3::Zero();
}
void RigidBodyComponent::SetVelocity(const Vector3& velocity) {
  if (actor_ != nullptr) actor_->SetLinearVelocity(velocity);
}
Vector3 RigidBodyComponent::GetAngularVelocity() const {
  return actor_ != nullptr ? actor_->GetAngularVelocity() : Vector3::Zero();
}
void RigidBodyComponent::SetAngularVelocity(const Vector3& velocity) {
  if (actor_ != nullptr) actor_->SetAngularVelocity(velocity);
}
Vector3 RigidBodyComponent::GetPointVelocity(const Vector3& worldPoint) const {
  return actor_ != nullptr ? actor_->GetPointVelocity(worldPoint) : Vector3::Zero();
}
// Takes the point in the body's own space, where GetPointVelocity takes a world point.
Vector3 RigidBodyComponent::GetRelativePointVelocity(const Vector3& localPoint) const {
  return actor_ != nullptr ? actor_->GetLocalPointVelocity(localPoint) : Vector3::Zero();
}

// --- Forces ---

void RigidBodyComponent::AddForce(const Vector3& force, int32_t mode) {
  // Kinematic bodies take no forces: they are moved by targets. The same test guards the other
  // force methods, and each wakes the body so that a push on a sleeping one has an effect.
  if (actor_ == nullptr || IsKinematic()) return;
  actor_->AddForce(force, mode);
  actor_->WakeUp();
}
void RigidBodyComponent::AddRelativeForce(const Vector3& force, int32_t mode) {
  if (actor_ == nullptr || IsKinematic()) return;
  actor_->AddLocalForce(force, mode);
  actor_->WakeUp();
}
void RigidBodyComponent::AddTorque(const Vector3& torque, int32_t mode) {
  if (actor_ == nullptr || IsKinematic()) return;
  actor_->AddTorque(torque, mode);
  actor_->WakeUp();
}
void RigidBodyComponent::AddRelativeTorque(const Vector3& torque, int32_t mode) {
  if (actor_ == nullptr || IsKinematic()) return;
  actor_->AddLocalTorque(torque, mode);
  actor_->WakeUp();
}
void RigidBodyComponent::AddForceAtPosition(const Vector3& force, const Vector3& position, int32_t mode) {
  if (actor_ == nullptr || IsKinematic()) return;
  actor_->AddForceAtPosition(force, position, mode);
  actor_->WakeUp();
}

// Pushes the body at the point of its bounds nearest to the explosion, away from the origin and
// weaker with distance.
void RigidBodyComponent::AddExplosionForce(float force, const Vector3& position, float radius,
                                           float upwardsModifier, int32_t mode) {
  if (actor_ == nullptr) return;
  float squaredDistance = 0.0f;
  Vector3 closest = ClosestPointOnBounds(position, squaredDistance);
  Vector3 origin = position;
  // The modifier lowers only the origin the push comes from, which tilts the push upwards. The
  // falloff keeps the distance from the true position.
  if (upwardsModifier != 0.0f) {
    origin = position - Vector3(0.0f, upwardsModifier, 0.0f);
    float ignored = 0.0f;
    closest = ClosestPointOnBounds(origin, ignored);
  }
  // Falls off linearly to 0 at the radius: a distance of 4 with radius 10 gives 0.6, so a force of
  // 500 pushes with 300. A radius of about zero or less switches the falloff off.
  const float falloff =
      radius > kExplosionMinLength ? 1.0f - std::min(std::sqrt(squaredDistance) / radius, 1.0f) : 1.0f;
  Vector3 direction = closest - origin;
  const float length = Magnitude(direction);
  // An origin inside the bounds is its own closest point and gives no direction, so the push goes
  // straight up instead of dividing by zero.
  direction = length > kExplosionMinLength ? direction / length : Vector3(0.0f, 1.0f, 0.0f);
  if (IsKinematic() || falloff <= 0.0f) return;
  AddForceAtPosition(direction * (force * falloff), closest, mode);
}

namespace {

// The motion of a sweep, or false for arguments that sweep nothing.
bool SweepMotion(const Vector3& direction, float distance, Vector3& motion, float& length) {
  // Tested for NaN separately, since NaN < 0 is false. Infinity is let through and becomes
  // kSweepDistanceLimit below; a distance of 0 is accepted.
  if (std::isnan(distance) || distance < 0.0f) return false;
  if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z)) return false;
  length = std::isinf(distance) ? kSweepDistanceLimit : std::min(distance, kSweepDistanceLimit);
  motion = direction * length;
  return true;
}

PhysicsQueryHit QueryHitOf(const SimSweepHit& sweep, float length) {
  PhysicsQueryHit hit;
  hit.point = sweep.point;
  hit.normal = sweep.normal;
  hit.faceIndex = static_cast<int32_t>(sweep.faceId);
  // The engine reports how far along the motion the hit lies: fraction 0.25 of a length of 8 is
  // distance 2. This is a world distance only if the direction has unit length.
  hit.distance = sweep.fraction * length;
  hit.collider = sweep.shape != nullptr ? static_cast<ComponentBase*>(sweep.shape->userData) : nullptr;
  return hit;
}

// One buffer shared by the sweeps of all bodies, so its memory is reused. Its contents hold only
// until the next sweep, so results must be copied out first.
std::vector<SimSweepHit>& SweepScratch() {
  static auto* hits = new std::vector<SimSweepHit>();
  return *hits;
}

}  // namespace

// Asks the engine for a single hit. When it returns false, `hit` is left as the caller passed it.
bool RigidBodyComponent::SweepTest(const Vector3& direction, float distance, PhysicsQueryHit& hit) const {
  Vector3 motion;
  float length = 0.0f;
  if (actor_ == nullptr || !SweepMotion(direction, distance, motion, length)) return false;
  std::vector<SimSweepHit>& hits = SweepScratch();
  if (actor_->LinearSweep(motion, 1, hits) == 0) return false;
  hit = QueryHitOf(hits[0], length);
  return true;
}

// The returned list is shared by all bodies and is cleared by the next call, so callers who keep
// results must copy them. Arguments that sweep nothing give an empty list.
const std::vector<PhysicsQueryHit>& RigidBodyComponent::SweepTestAll(const Vector3& direction, float distance) const {
  static auto* results = new std::vector<PhysicsQueryHit>();
  results->clear();
  Vector3 motion;
  float length = 0.0f;
  if (actor_ == nullptr || !SweepMotion(direction, distance, motion, length)) return *results;
  std::vector<SimSweepHit>& hits = SweepScratch();
  actor_->LinearSweep(motion, kSweepMaxHits, hits);
  for (const SimSweepHit& sweep : hits) results->push_back(QueryHitOf(sweep, length));
  return *results;
}

// Works on the shapes' axis-aligned world bounds, not their surfaces, so the result can lie a
// little off the actual shape.
Vector3 RigidBodyComponent::ClosestPointOnBounds(const Vector3& point, float& squaredDistance) const {
  // Without shapes the centre of mass stands in for the bounds, and without an actor the world
  // origin.
  if (actor_ == nullptr || actor_->GetShapeCount() == 0) {
    const Vector3 center = actor_ != nullptr ? actor_->GetMassGlobalPosition() : Vector3::Zero();
    squaredDistance = SqrMagnitude(point - center);
    return center;
  }
  Vector3 best = point;
  // A negative distance marks that no shape has been looked at yet, as real squared distances are
  // never below 0.
  float bestDistance = -1.0f;
  SimShape* const* shapes = actor_->GetShapes();
  for (uint32_t i = 0; i < actor_->GetShapeCount(); ++i) {
    Vector3 minimum;
    Vector3 maximum;
    shapes[i]->GetWorldBounds(minimum, maximum);
    // Clamps the point into the box on each axis: with bounds from 0 to 2, x = 5 becomes 2 and x =
    // 1 stays 1. A point inside is its own closest point, at distance 0.
    const Vector3 closest = MinVector3(MaxVector3(point, minimum), maximum);
    const float distance = SqrMagnitude(point - closest);
    if (bestDistance < 0.0f || distance < bestDistance) {
      bestDistance = distance;
      best = closest;
    }
  }
  squaredDistance = bestDistance;
  return best;
}

// --- Mass properties ---

void RigidBodyComponent::SetMass(float value) {
  mass = value;
  if (actor_ == nullptr) return;
  RepairSettings(true);
  if (autoMass != 0) UpdateMass();
  else actor_->SetMass(mass);
}
float RigidBodyComponent::GetMass() const { return actor_ != nullptr ? actor_->GetMass() : 0.0f; }
// Changes the actor's mass but not the `mass` field, so a later UpdateMass goes back to the stored
// mass.
void RigidBodyComponent::SetDensity(float density) {
  if (actor_ != nullptr && std::isfinite(density) && density > 0.0f) actor_->UpdateMassFromShapes(density, 0.0f);
}
Vector3 RigidBodyComponent::GetWorldCenterOfMass() const {
  return actor_ != nullptr ? actor_->GetMassGlobalPosition() : Vector3::Zero();
}
Vector3 RigidBodyComponent::GetCenterOfMass() const {
  return actor_ != nullptr ? actor_->GetMassLocalPose().position : Vector3::Zero();
}
// Replaces only the position of the mass frame and keeps its rotation. autoMass is cleared so that
// UpdateMass does not overwrite the chosen centre when the shapes change.
void RigidBodyComponent::SetCenterOfMass(const Vector3& center) {
  if (actor_ == nullptr) return;
  SimPose pose = actor_->GetMassLocalPose();
  pose.position = center;
  actor_->SetMassLocalPose(pose);
  autoMass = 0;
}
Vector3 RigidBodyComponent::GetInertiaTensor() const {
  return actor_ != nullptr ? actor_->GetMassSpaceInertiaTensor() : Vector3::Zero();
}
void RigidBodyComponent::SetInertiaTensor(const Vector3& inertia) {
  if (actor_ == nullptr) return;
  actor_->SetMassSpaceInertiaTensor(inertia);
  autoMass = 0;
}
Quaternion RigidBodyComponent::GetInertiaTensorRotation() const {
  return actor_ != nullptr ? actor_->GetMassLocalPose().rotation : Quaternion::Identity();
}
// Counterpart of SetCenterOfMass: keeps the centre, replaces the rotation of the mass frame, and
// ends the automatic mass properties.
void RigidBodyComponent::SetInertiaTensorRotation(const Quaternion& rotation) {
  if (actor_ == nullptr) return;
  SimPose pose = actor_->GetMassLocalPose();
  pose.rotation = NormalizeQuaternionSafe(rotation);
  actor_->SetMassLocalPose(pose);
  autoMass = 0;
}

// --- Damping and flags ---

void RigidBodyComponent::SetDrag(float value) {
  drag = value;
  // Runs even without an actor, so the field always holds a usable drag. It checks all settings,
  // so another bad field may be repaired and reported here too.
  RepairSettings(true);
  if (actor_ != nullptr) actor_->SetLinearDamping(drag);
}
// Reads the actor, not the field, so it gives 0 while there is no actor even if a drag is stored.
float RigidBodyComponent::GetDrag() const { return actor_ != nullptr ? actor_->GetLinearDamping() : 0.0f; }
void RigidBodyComponent::SetAngularDrag(float value) {
  angularDrag = value;
  RepairSettings(true);
  if (actor_ != nullptr) actor_->SetAngularDamping(angularDrag);
}
float RigidBodyComponent::GetAngularDrag() const { return actor_ != nullptr ? actor_->GetAngularDamping() : 0.0f; }

void RigidBodyComponent::SetUseGravity(bool on) {
  useGravity = on ? 1 : 0;
  if (actor_ == nullptr) return;
  if (on) {
    actor_->ClearBodyFlag(kSimBodyDisableGravity);
    actor_->WakeUp();
  } else {
    actor_->RaiseBodyFlag(kSimBodyDisableGravity);
  }
}
// The actor's flag has the last word. The stored field answers only while there is no actor.
bool RigidBodyComponent::GetUseGravity() const {
  return actor_ != nullptr ? !actor_->ReadBodyFlag(kSimBodyDisableGravity) : useGravity != 0;
}

// The field is stored even without an actor, and CreateActor turns it into the body flag. Clearing
// kinematicTarget drops the note of a target left from the former state.
void RigidBodyComponent::SetKinematic(bool on) {
  isKinematic = on ? 1 : 0;
  if (actor_ != nullptr) {
    if (on) actor_->RaiseBodyFlag(kSimBodyKinematic);
    else actor_->ClearBodyFlag(kSimBodyKinematic);
  }
  UpdateInterpolationNode();
  kinematicTarget = 0;
}
bool RigidBodyComponent::IsKinematic() const {
  return actor_ != nullptr ? actor_->ReadBodyFlag(kSimBodyKinematic) : isKinematic != 0;
}

void RigidBodyComponent::SetConstraints(int32_t value) {
  constraints = value & kConstraintMask;
  if (actor_ == nullptr) return;
  actor_->ClearBodyFlag(kSimBodyFrozenMask);
  actor_->RaiseBodyFlag(static_cast<uint32_t>(constraints));
}
int32_t RigidBodyComponent::GetConstraints() const {
  if (actor_ == nullptr) return constraints;
  int32_t value = 0;
  // Walks the freeze bits by shifting, which relies on their being adjacent, from position x up to
  // rotation z.
  for (uint32_t bit = kSimBodyFrozenPositionX; bit <= kSimBodyFrozenRotationZ; bit <<= 1)
    if (actor_->ReadBodyFlag(bit)) value |= static_cast<int32_t>(bit);
  return value;
}
// Starts from the constraints in force and replaces only the rotation bits, so frozen positions
// are kept.
void RigidBodyComponent::SetFreezeRotation(bool on) {
  const int32_t positions = GetConstraints() & ~kFreezeRotationConstraints;
  SetConstraints(positions | (on ? kFreezeRotationConstraints : 0));
}
bool RigidBodyComponent::GetFreezeRotation() const {
  // True only when all rotation bits are set; a body frozen about a single axis answers false.
  return (GetConstraints() & kFreezeRotationConstraints) == kFreezeRotationConstraints;
}

void RigidBodyComponent::SetDetectCollisions(bool on) {
  if (actor_ == nullptr) return;
  if (on) actor_->ClearActorFlag(kSimActorDisableCollision);
  else actor_->RaiseActorFlag(kSimActorDisableCollision);
}
// Without an actor this answers true, the state in which the disabling flag is not raised.
bool RigidBodyComponent::GetDetectCollisions() const {
  return actor_ == nullptr || !actor_->ReadActorFlag(kSimActorDisableCollision);
}
void RigidBodyComponent::SetSimpleFriction(bool on) {
  if (actor_ == nullptr) return;
  if (on) actor_->ClearActorFlag(kSimActorSimpleFriction);
  else actor_->RaiseActorFlag(kSimActorSimpleFriction);
}
bool RigidBodyComponent::GetSimpleFriction() const {
  return actor_ == nullptr || !actor_->ReadActorFlag(kSimActorSimpleFriction);
}

void RigidBodyComponent::SetInterpolation(uint8_t mode) {
  // An unknown mode turns interpolation off, the same choice RepairSettings makes.
  interpolation = mode <= kInterpolationExtrapolate ? mode : kInterpolationNone;
  UpdateInterpolationNode();
}

void RigidBodyComponent::SetCollisionDetectionMode(int32_t mode) {
  if (mode < kCollisionDetectionDiscrete || mode > kCollisionDetectionContinuousDynamic) mode = kCollisionDetectionDiscrete;
  // Compared with the applied mode, not the stored one, because ApplyStoredSettings passes the
  // stored field itself and would otherwise never get past this line.
  if (mode == appliedCollisionDetectionMode) return;
  collisionDetectionMode = mode;
  appliedCollisionDetectionMode = mode;
  std::vector<ColliderBase*> colliders;
  // The colliders are copied out first, since reattaching them changes the shape array being read.
  CollectColliders(colliders);
  for (ColliderBase* collider : colliders) collider->ReattachShape();
  // Comes after the reattaching, because the threshold is worked out from the shapes now on the
  // actor.
  ApplyContinuousCollision();
}

void RigidBodyComponent::ApplyContinuousCollision() {
  if (actor_ == nullptr) return;
  float radius = 0.0f;
  if (collisionDetectionMode != kCollisionDetectionDiscrete) {
    SimShape* const* shapes = actor_->GetShapes();
    for (uint32_t i = 0; i < actor_->GetShapeCount(); ++i) {
      auto* collider = static_cast<ColliderBase*>(shapes[i]->userData);
      const float r = collider != nullptr ? collider->GetCcdRadius() : 0.0f;
      // Keeps the smallest positive radius, as the thinnest part passes through things first: 0.5,
      // 0.2 and 0 give 0.2. A radius of 0 means the collider has none to offer.
      if (r > 0.0f && (radius == 0.0f || r < radius)) radius = r;
    }
    // A threshold of 0 is what discrete bodies get, so a continuous body without a usable radius
    // takes the default one.
    if (radius == 0.0f) radius = ColliderBase::kDefaultRadius;
  }
  // A body that moves more than its inner radius in a step is swept.
  actor_->SetContinuousMotionThreshold(radius);
}

// --- Sleeping and solver ---

bool RigidBodyComponent::IsSleeping() const { return actor_ != nullptr && actor_->IsSleeping(); }
void RigidBodyComponent::Sleep() {
  if (actor_ != nullptr) actor_->PutToSleep();
}
void RigidBodyComponent::WakeUp() {
  if (actor_ != nullptr) actor_->WakeUp();
}
// The sleep, spin limit and solver values below live only in the actor: they have no stored field
// here, and setting them without an actor has no effect. Speeds that are not finite are ignored.
void RigidBodyComponent::SetSleepVelocity(float speed) {
  if (actor_ != nullptr && std::isfinite(speed)) actor_->SetSleepLinearVelocity(speed);
}
float RigidBodyComponent::GetSleepVelocity() const {
  return actor_ != nullptr ? actor_->GetSleepLinearVelocity() : 0.0f;
}
void RigidBodyComponent::SetSleepAngularVelocity(float speed) {
  if (actor_ != nullptr && std::isfinite(speed)) actor_->SetSleepAngularVelocity(speed);
}
float RigidBodyComponent::GetSleepAngularVelocity() const {
  return actor_ != nullptr ? actor_->GetSleepAngularVelocity() : 0.0f;
}
void RigidBodyComponent::SetMaxAngularVelocity(float speed) {
  if (actor_ != nullptr && std::isfinite(speed)) actor_->SetMaxAngularVelocity(speed);
}
float RigidBodyComponent::GetMaxAngularVelocity() const {
  return actor_ != nullptr ? actor_->GetMaxAngularVelocity() : 0.0f;
}
void RigidBodyComponent::SetSolverIterationCount(int32_t count) {
  if (actor_ != nullptr) actor_->SetSolverIterationCount(count);
}
int32_t RigidBodyComponent::GetSolverIterationCount() const {
  return actor_ != nullptr ? actor_->GetSolverIterationCount() : 0;
}

}  // namespace orrery
