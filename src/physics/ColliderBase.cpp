/*
 * Gives an entity's collider its shape in the physics engine and keeps that shape in step with the
 * entity. A concrete collider fills a shape description and passes it to AttachShape, which puts
 * the shape on the actor of the nearest rigid body up the hierarchy, or on a static actor of its
 * own when there is none. The actor's user data tells the two cases apart later: null means the
 * static actor. Transform, layer and body messages then move, regroup or rebuild the shape. The
 * ray collider, a thin capsule, is the concrete kind implemented here.
 */
#include "physics/ColliderBase.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsMessages.h"
#include "physics/PhysicsWorld.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// The deepest hierarchy a body search walks (parent chains are repaired
// on load; this only bounds the work of a damaged one).
constexpr int32_t kMaxBodySearchDepth = 100000;

bool IsFinitePose(const SimPose& pose) {
  return std::isfinite(pose.position.x) && std::isfinite(pose.position.y) && std::isfinite(pose.position.z) &&
         std::isfinite(pose.rotation.x) && std::isfinite(pose.rotation.y) && std::isfinite(pose.rotation.z) &&
         std::isfinite(pose.rotation.w);
}

// The message's integer carries the change flags. Without an argument they count as 0, so the pose
// is still refreshed but neither the parent nor the scale is treated as changed.
int32_t HandleTransformChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  static_cast<ColliderBase*>(receiver)->OnTransformChanged(argument != nullptr ? argument->GetInt() : 0);
  return 1;
}

int32_t HandleLayerChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  auto* collider = static_cast<ColliderBase*>(receiver);
  EntityObject* entity = collider->GetEntity();
  SimShape* shape = collider->GetShape();
  // The layer doubles as the engine's collision group. A layer outside 0 to kSimGroupCount - 1
  // leaves the shape in the group it already has.
  if (shape != nullptr && entity != nullptr && entity->GetLayer() >= 0 && entity->GetLayer() < kSimGroupCount)
    shape->SetGroup(static_cast<uint16_t>(entity->GetLayer()));
  return 1;
}

int32_t HandleRigidBodyAttached(ObjectBase* receiver, int32_t, MessageArgument*) {
  auto* collider = static_cast<ColliderBase*>(receiver);
  EntityObject* entity = collider->GetEntity();
  // Creating the shape anew repeats the body search, so a collider that stood on its own static
  // actor moves over to the body that has just been attached.
  if (entity != nullptr && entity->IsActiveInHierarchy() && collider->IsEnabled()) collider->CreateShape(nullptr);
  return 1;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ColliderBase)
ORRERY_IMPLEMENT_TRANSFER(RayColliderComponent)

void ColliderBase::RegisterClass() { RegisterAbstractClass<ColliderBase>(); }
void RayColliderComponent::RegisterClass() { RegisterConcreteClass<RayColliderComponent>(); }

void ColliderBase::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleTransformChanged, kMessageArgumentInt);
  RegisterMessageHandler(kClassId, kLayerChangedMessage, &HandleLayerChanged, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kRigidBodyAttachedMessage, &HandleRigidBodyAttached, kMessageArgumentNone);
}

ColliderBase::ColliderBase(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

ColliderBase::~ColliderBase() { DestroyShape(); }

// --- Life cycle ---

void ColliderBase::AfterLoad(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  EntityObject* entity = GetEntity();
  if (entity == nullptr || !entity->IsActiveInHierarchy() || enabled == 0) {
    DestroyShape();
    return;
  }
  // A shape that survived from before the load still has the old material and trigger flags, so
  // both are applied again from the fields. A shape made by EnsureShape below takes them from the
  // fields as it is created.
  if (shape_ != nullptr) {
    SetMaterial(material);
    SetTrigger(isTrigger != 0);
  }
  EnsureShape();
}

void ColliderBase::Deactivate(int32_t mode) {
  ComponentBase::Deactivate(mode);
  DestroyShape();
}

// Sets the group of the collider's own static actor only. An actor that belongs to a rigid body is
// shared with the body's other shapes, so one collider's event mask must not change it.
void ColliderBase::OnEntityEventMaskChanged(uint32_t eventMask) {
  if (shape_ != nullptr && GetAttachedRigidBody() == nullptr) shape_->GetActor().SetGroup(ActorGroupForEventMask(eventMask));
}

// Creates the shape on demand and returns it. The result is null while the entity is missing or
// inactive, while the collider is disabled, or when creation failed, so callers must check it.
SimShape* ColliderBase::EnsureShape() {
  EntityObject* entity = GetEntity();
  if (shape_ == nullptr && entity != nullptr && entity->IsActiveInHierarchy() && enabled != 0) CreateShape(nullptr);
  return shape_;
}

void ColliderBase::SetEnabled(bool on) {
  if ((enabled != 0) == on) return;
  enabled = on ? 1 : 0;
  DestroyShape();
  EntityObject* entity = GetEntity();
  if (on && entity != nullptr && entity->IsActiveInHierarchy()) CreateShape(nullptr);
}

// --- Shapes ---

bool ColliderBase::UsableExtent(float value, float& usable, const char*& problem) {
  if (!std::isfinite(value)) {
    problem = "is not a finite number; the collider has no shape";
    return false;
  }
  if (value < kMinExtent) {
    usable = kMinExtent;
    problem = "is zero or negative and was raised to the smallest size";
  } else if (value > kMaxExtent) {
    usable = kMaxExtent;
    problem = "is enormous and was lowered to the largest size";
  } else {
    usable = value;
  }
  return true;
}

// Repairs each axis on its own, so one bad coordinate does not discard the other two. If several
// axes are bad, `problem` describes the last of them.
Vector3 ColliderBase::UsableCenter(const Vector3& center, const char** problem) {
  Vector3 usable = center;
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(usable[axis])) {
      usable[axis] = 0.0f;
      if (problem != nullptr) *problem = "is not a finite number and was taken as zero";
    } else if (std::fabs(usable[axis]) > kMaxExtent) {
      usable[axis] = std::copysign(kMaxExtent, usable[axis]);
      if (problem != nullptr) *problem = "is enormous and was brought within the largest size";
    }
  }
  return usable;
}

void ColliderBase::ReportSizeProblem(const char* field, const char* problem) {
  // One report per collider, whichever field comes first. Shapes are rebuilt and rescaled often,
  // and a bad size would otherwise fill the log.
  if (sizeProblemReported_ || problem == nullptr) return;
  sizeProblemReported_ = true;
  ReportErrorString(FormatString("Collider of \"%s\": the scaled %s %s", GetName(), field, problem), 0, __FILE__,
                    __LINE__, kReportWarning, GetInstanceId());
}

// Shared last step of shape creation. `desc` is taken by value because the trigger flags, group,
// material and local pose are filled in here. The old shape must be gone already, since `shape_`
// is simply overwritten. On failure `shape_` is left as it was, which is null after DestroyShape.
void ColliderBase::AttachShape(SimShapeDesc desc, bool applyMaterial, RigidBodyComponent* excluded) {
  SimScene* main = GetMainScene();
  if (GetPhysicsSdk() == nullptr || main == nullptr) return;
  PhysicsWorld* world = GetPhysicsWorld();
  if (isTrigger != 0) {
    desc.flags |= kSimShapeTriggerMask;
    // Triggers are hidden from raycasts when the world's queries skip them. SetTrigger applies the
    // same rule to an existing shape, so the two must be changed together.
    if (world != nullptr && world->queriesHitTriggers == 0) desc.flags |= kSimShapeDisableRaycasting;
  }
  // The search skips `excluded`, so a collider can be rebuilt onto another body, or onto a static
  // actor, while that body is still a component of its entity.
  RigidBodyComponent* body = FindRigidBody(excluded);
  desc.userData = this;
  if (applyMaterial) desc.materialIndex = GetMaterialIndex();
  EntityObject* entity = GetEntity();
  const int32_t layer = entity != nullptr ? entity->GetLayer() : 0;
  desc.group = static_cast<uint16_t>(layer >= 0 && layer < kSimGroupCount ? layer : 0);
  TransformComponent* transform = GetTransform();
  if (transform == nullptr) return;
  if (body != nullptr) {
    if (body->collisionDetectionMode == kCollisionDetectionContinuousDynamic) desc.flags |= kSimShapeDynamicDynamicCcd;
    // The shape needs an actor to live on, so the body is asked for one before GetActor is read.
    body->CreateActor(true);
    SimActor* actor = body->GetActor();
    TransformComponent* bodyTransform = body->GetTransform();
    if (actor == nullptr || bodyTransform == nullptr) {
      ReportErrorString(FormatString("Collider of \"%s\": its rigid body has no physics actor", GetName()), 0,
                        __FILE__, __LINE__, kReportError, GetInstanceId());
      return;
    }
    SimPose local;
    if (!ComputeBodyLocalPose(*transform, *bodyTransform, local)) return;
    desc.localPose = local;
    shape_ = actor->CreateShape(desc);
    if (shape_ == nullptr) {
      ReportErrorString(FormatString("Collider of \"%s\": the physics engine refused its shape", GetName()), 0,
                        __FILE__, __LINE__, kReportError, GetInstanceId());
      return;
    }
    // Triggers and ray colliders are left out of this mass update, and a body without automatic
    // mass is not touched here either.
    if (isTrigger == 0 && GetClassId() != RayColliderComponent::kClassId) {
      // The shape changes the body's mass distribution; its total stays.
      if (body->autoMass != 0) body->UpdateMass();
    }
    return;
  }
  SimActorDesc actorDesc;
  actorDesc.shapes.push_back(desc);
  actorDesc.globalPose = ComputeWorldPose(*transform);
  // Checked before the actor is created, so that a broken transform never reaches the scene.
  if (!IsFinitePose(actorDesc.globalPose)) {
    ReportErrorString(FormatString("Collider of \"%s\": its world pose is not finite; it has no shape", GetName()), 0,
                      __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  SimActor* actor = main->CreateActor(actorDesc);
  if (actor == nullptr || actor->GetShapeCount() == 0) {
    // An actor that came back without its shape is released at once. Nothing would point to it
    // afterwards, so it would stay in the scene unused.
    if (actor != nullptr) main->ReleaseActor(actor);
    ReportErrorString(FormatString("Collider of \"%s\": the physics engine refused its static shape", GetName()), 0,
                      __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  // The description held a single shape, so the first one is this collider's. `shape_` must be set
  // before the next two calls, because both return early while it is null.
  shape_ = actor->GetShapes()[0];
  ApplyWorldPose();
  OnEntityEventMaskChanged(entity != nullptr ? entity->GetEventMask() : 0);
}

// A shape on a body's actor is released alone, since the actor and its other shapes belong to the
// body. A static actor was made for this one shape and goes with it. `shape_` is cleared first, so
// the collider already counts as shapeless during the engine call.
void ColliderBase::DestroyShape() {
  if (shape_ == nullptr) return;
  SimShape* shape = shape_;
  shape_ = nullptr;
  SimActor& actor = shape->GetActor();
  if (actor.userData != nullptr) actor.ReleaseShape(shape);
  else actor.GetScene().ReleaseActor(&actor);
}

void ColliderBase::ReattachShape() {
  DestroyShape();
  CreateShape(nullptr);
}

// The pose holds position and rotation only. Scale has no place in it and reaches the engine
// through the shape's dimensions instead.
SimPose ColliderBase::ComputeWorldPose(TransformComponent& transform) const {
  SimPose pose;
  transform.GetWorldPositionAndRotation(pose.position, pose.rotation);
  pose.rotation = NormalizeQuaternionSafe(pose.rotation);
  return pose;
}

// Expresses the collider's world pose in the body's frame: the offset between the two positions is
// turned by the inverse of the body's rotation. With an unrotated body at (1, 0, 0) and the
// collider at (3, 0, 0), the local position is (2, 0, 0). `out` is written only on success.
bool ColliderBase::ComputeBodyLocalPose(TransformComponent& collider, TransformComponent& body, SimPose& out) const {
  const SimPose world = ComputeWorldPose(collider);
  Vector3 bodyPosition;
  Quaternion bodyRotation;
  body.GetWorldPositionAndRotation(bodyPosition, bodyRotation);
  const Quaternion inverse = Conjugate(NormalizeQuaternionSafe(bodyRotation));
  SimPose local;
  local.rotation = NormalizeQuaternionSafe(MultiplyQuaternion(inverse, world.rotation));
  local.position = RotateVectorByQuaternion(inverse, world.position - bodyPosition);
  // A shape far from its body (a hostile scale or centre) would put the
  // body's mass frame where the engine's arithmetic breaks down.
  for (int axis = 0; axis < 3; ++axis)
    if (std::isfinite(local.position[axis]))
      local.position[axis] = std::clamp(local.position[axis], -kMaxExtent, kMaxExtent);
  if (!IsFinitePose(local)) {
    ReportErrorString(FormatString("Collider of \"%s\": its pose relative to its rigid body is not finite", GetName()),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  out = local;
  return true;
}

// Moves the whole actor, so it is meant for a collider on its own static actor; on a body's actor
// it would drag the body along. A pose that is not finite is dropped and the actor stays where it
// was.
void ColliderBase::ApplyWorldPose() {
  TransformComponent* transform = GetTransform();
  if (shape_ == nullptr || transform == nullptr) return;
  const SimPose pose = ComputeWorldPose(*transform);
  if (IsFinitePose(pose)) shape_->GetActor().SetGlobalPose(pose);
}

void ColliderBase::OnTransformChanged(int32_t flags) {
  // The parent is handled first because it may rebuild the shape on a different body. `shape_` is
  // tested only afterwards, since that rebuild can fail and leave none.
  OnParentChanged(flags);
  if (shape_ == nullptr) return;
  RigidBodyComponent* body = GetAttachedRigidBody();
  if (body != nullptr) {
    TransformComponent* transform = GetTransform();
    TransformComponent* bodyTransform = body->GetTransform();
    SimPose local;
    if (transform != nullptr && bodyTransform != nullptr && ComputeBodyLocalPose(*transform, *bodyTransform, local))
      shape_->SetLocalPose(local);
    // A collider on a child entity can shift against its body and so change the mass distribution.
    // One on the body's own entity travels with it, so a plain move needs no update there; a scale
    // or geometry change does.
    if (body->GetEntity() != GetEntity() || (flags & (kTransformChangedScale | kTransformChangedGeometry)) != 0)
      UpdateBodyMass();
  } else {
    ApplyWorldPose();
  }
  if ((flags & kTransformChangedScale) != 0) ApplyScale();
}

void ColliderBase::OnParentChanged(int32_t flags) {
  if (shape_ == nullptr || (flags & kTransformChangedParent) == 0) return;
  // Rebuilds only when the nearest body is no longer the one the shape is attached to. Moving a
  // whole hierarchy under a new parent often leaves the body the same, and the shape is then kept.
  if (GetAttachedRigidBody() != FindRigidBody(nullptr)) ReattachShape();
}

// --- Shared operations ---

void ColliderBase::SetTrigger(bool on) {
  isTrigger = on ? 1 : 0;
  if (shape_ == nullptr) return;
  PhysicsWorld* world = GetPhysicsWorld();
  // Without a physics world, queries count as hitting triggers, as in AttachShape. Raycasting is
  // thus switched off only for a trigger in a world that excludes them, and switched on again when
  // the collider stops being a trigger.
  const bool queriesHit = world == nullptr || world->queriesHitTriggers != 0;
  shape_->SetFlag(kSimShapeTriggerMask, on);
  shape_->SetFlag(kSimShapeDisableRaycasting, on && !queriesHit);
  if (RigidBodyComponent* body = GetAttachedRigidBody()) body->UpdateMass();
}

void ColliderBase::SetMaterial(const ObjectRef& reference) {
  material = reference;
  if (shape_ != nullptr) shape_->SetMaterial(GetMaterialIndex());
}

SurfaceMaterial* ColliderBase::GetSurfaceMaterial() {
  return material.ResolveAs<SurfaceMaterial>(ReferenceSite{this, kColliderMaterialField});
}

// Index 0 stands in when no material is referenced or when the material has no valid index in the
// scene.
uint16_t ColliderBase::GetMaterialIndex() {
  SurfaceMaterial* surface = GetSurfaceMaterial();
  if (surface == nullptr) return 0;
  // A material woken after its colliders makes its scene material now.
  if (surface->GetSdkMaterial() == nullptr) surface->AfterLoad(kAfterLoadDefault);
  const int32_t index = surface->GetSdkMaterialIndex();
  return index >= 0 ? static_cast<uint16_t>(index) : 0;
}

RigidBodyComponent* ColliderBase::GetAttachedRigidBody() const {
  // The cast relies on an actor's user data being either null or its rigid body. The static actors
  // made in AttachShape leave it unset.
  return shape_ != nullptr ? static_cast<RigidBodyComponent*>(shape_->GetActor().userData) : nullptr;
}

// Walks from the collider's own entity towards the root and returns the first body that is not
// `excluded` and whose entity is active. An inactive or excluded body does not end the search; its
// parents are still tried.
RigidBodyComponent* ColliderBase::FindRigidBody(RigidBodyComponent* excluded) const {
  TransformComponent* transform = GetTransform();
  EntityObject* entity = GetEntity();
  for (int32_t depth = 0; entity != nullptr && depth < kMaxBodySearchDepth; ++depth) {
    auto* body = static_cast<RigidBodyComponent*>(entity->FindComponentOfClass(RigidBodyComponent::kClassId));
    if (body != nullptr && body != excluded && entity->IsActiveInHierarchy()) return body;
    transform = transform != nullptr ? transform->GetParent() : nullptr;
    entity = transform != nullptr ? transform->GetEntity() : nullptr;
  }
  return nullptr;
}

void ColliderBase::UpdateBodyMass() {
  if (RigidBodyComponent* body = GetAttachedRigidBody()) body->UpdateMass();
}

// Corners (0, 0, 0) and (2, 4, 6) give the centre (1, 2, 3) and the half sizes (1, 2, 3). Without
// a shape the result is a box of no size at the entity's position.
void ColliderBase::GetWorldBounds(Vector3& center, Vector3& extents) const {
  if (shape_ != nullptr) {
    Vector3 minimum;
    Vector3 maximum;
    shape_->GetWorldBounds(minimum, maximum);
    center = (minimum + maximum) * 0.5f;
    extents = (maximum - minimum) * 0.5f;
    return;
  }
  TransformComponent* transform = GetTransform();
  center = transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
  extents = Vector3::Zero();
}

Vector3 ColliderBase::ClosestPointOnBounds(const Vector3& point, float& squaredDistance) const {
  Vector3 center;
  Vector3 extents;
  GetWorldBounds(center, extents);
  // Clamps each axis to the box, so a point inside is its own closest point at distance 0. For a
  // box of half size 1 around the origin, (3, 0, 0) gives (1, 0, 0) and a squared distance of 4.
  const Vector3 closest = MinVector3(MaxVector3(point, center - extents), center + extents);
  squaredDistance = SqrMagnitude(point - closest);
  return closest;
}

// Tests this collider's shape alone. `direction` need not have unit length but must not be close
// to zero. An infinite `maxDistance` is accepted and cut to kRaycastDistanceLimit. `hit` is
// changed only when the ray hits.
bool ColliderBase::Raycast(const Vector3& origin, const Vector3& direction, float maxDistance,
                           PhysicsQueryHit& hit) const {
  if (shape_ == nullptr || std::isnan(maxDistance) || maxDistance < 0.0f) return false;
  if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z)) return false;
  const float length = Magnitude(direction);
  if (!std::isfinite(length) || length <= 1e-12f) return false;
  const float distance = std::min(maxDistance, kRaycastDistanceLimit);
  const Vector3 unit = direction / length;
  SimRayHit shapeHit;
  if (!shape_->Raycast(origin, origin + unit * distance, shapeHit)) return false;
  hit = PhysicsQueryHit();
  hit.point = shapeHit.point;
  hit.normal = shapeHit.normal;
  hit.faceIndex = static_cast<int32_t>(shapeHit.faceId);
  // The engine reports the hit as a fraction of the segment it was given: 0.25 on a segment of
  // length 8 is a distance of 2.
  hit.distance = shapeHit.fraction * distance;
  hit.barycentricU = shapeHit.u;
  hit.barycentricV = shapeHit.v;
  hit.collider = const_cast<ColliderBase*>(this);
  return true;
}

TransformComponent* ColliderBase::GetTransform() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))
                           : nullptr;
}

Vector3 ColliderBase::GetWorldScale() const {
  TransformComponent* transform = GetTransform();
  return transform != nullptr ? transform->GetApproximateWorldScale() : Vector3::One();
}

// --- Ray collider ---

void RayColliderComponent::Reset() {
  ColliderBase::Reset();
  center = Vector3::Zero();
  length = 1.0f;
}

float RayColliderComponent::ScaledLength() const {
  // A negative length or scale counts by its size, and the ray never gets shorter than its radius.
  // A length that is not a number passes through std::max in this argument order, so UsableExtent
  // can still reject it.
  return std::max(std::fabs(length * GetWorldScale().y), kRayRadius);
}

void RayColliderComponent::CreateShape(RigidBodyComponent* excluded) {
  DestroyShape();
  const char* centerProblem = nullptr;
  // Called only for the problem text; ComputeWorldPose brings the centre into range again when the
  // pose is built.
  UsableCenter(center, &centerProblem);
  ReportSizeProblem(kColliderCenterField, centerProblem);
  float height = 0.0f;
  const char* problem = nullptr;
  if (!UsableExtent(ScaledLength(), height, problem)) {
    ReportSizeProblem(kRayLengthField, problem);
    return;
  }
  // UsableExtent also returns true for a clamped value, so a difference from the scaled length is
  // what shows that clamping took place.
  if (height != ScaledLength()) ReportSizeProblem(kRayLengthField, problem);
  SimShapeDesc desc;
  desc.kind = SimShapeKind::kCapsule;
  desc.radius = isTrigger != 0 ? kTriggerRayRadius : kRayRadius;
  desc.height = height;
  AttachShape(desc, true, excluded);
}

void RayColliderComponent::ApplyScale() {
  if (shape_ == nullptr) return;
  float height = 0.0f;
  const char* problem = nullptr;
  // A length that is not finite leaves the shape at its previous height.
  if (UsableExtent(ScaledLength(), height, problem)) shape_->SetHeight(height);
}

SimPose RayColliderComponent::ComputeWorldPose(TransformComponent& transform) const {
  // The engine's capsule lies along its local y axis, as the ray does.
  SimPose pose = ColliderBase::ComputeWorldPose(transform);
  const float usableLength = std::isfinite(length) ? std::clamp(length, -kMaxExtent, kMaxExtent) : 0.0f;
  // The capsule is placed by its middle, while the ray starts at `center` and runs down the local
  // y axis, hence the half length. With centre 0 and length 2 the middle is at y = -1. The
  // unscaled length is used because TransformPoint applies the scale.
  pose.position = transform.TransformPoint(UsableCenter(center) - Vector3(0.0f, 0.5f * usableLength, 0.0f));
  return pose;
}

void RayColliderComponent::SetCenter(const Vector3& value) {
  center = value;
  if (shape_ != nullptr) OnTransformChanged(kTransformChangedPositionRotation);
}

void RayColliderComponent::SetLength(float value) {
  length = value;
  ApplyScale();
  // The middle of the capsule depends on the length, so a new length also moves the shape.
  if (shape_ != nullptr) OnTransformChanged(kTransformChangedPositionRotation);
}

void RayColliderComponent::AfterLoad(int32_t mode) {
  // The base class refreshes only the material and trigger state of a surviving shape, so the
  // loaded length and centre are applied here first. The base call may still remove the shape if
  // the collider is now inactive.
  if (shape_ != nullptr) {
    ApplyScale();
    OnTransformChanged(kTransformChangedPositionRotation);
  }
  ColliderBase::AfterLoad(mode);
}

void RayColliderComponent::FitToEntityBounds() {
  Vector3 boundsCenter;
  Vector3 extents;
  if (GetEntityLocalBounds(GetEntity(), boundsCenter, extents)) {
    // Extents are half sizes, so an extent of 1.5 along y gives a length of 3.
    length = extents.y * 2.0f;
    center = boundsCenter;
  } else {
    length = 1.0f;
    center = Vector3::Zero();
  }
  if (shape_ != nullptr) {
    ApplyScale();
    OnTransformChanged(kTransformChangedPositionRotation);
  }
}

// --- The bounds of an entity's visible parts ---

namespace {
EntityBoundsHook gEntityBoundsHook = nullptr;
}

// Replaces the hook set before. While it is null, GetEntityLocalBounds fails and FitToEntityBounds
// falls back to its defaults.
void SetEntityBoundsHook(EntityBoundsHook hook) { gEntityBoundsHook = hook; }

// On false the outputs may already hold values from the hook that are not finite, so callers must
// not use them.
bool GetEntityLocalBounds(EntityObject* entity, Vector3& center, Vector3& extents) {
  if (entity == nullptr || gEntityBoundsHook == nullptr) return false;
  if (!gEntityBoundsHook(entity, center, extents)) return false;
  return std::isfinite(center.x) && std::isfinite(center.y) && std::isfinite(center.z) && std::isfinite(extents.x) &&
         std::isfinite(extents.y) && std::isfinite(extents.z);
}

}  // namespace orrery
