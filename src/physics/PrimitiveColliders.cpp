/*
 * Turns the authored sizes and centres of box, sphere and capsule colliders into engine shapes and
 * keeps those shapes in step with later changes. Creating a shape and rescaling it both multiply
 * the authored size by the world scale and force it into the range the engine is given; the
 * authored fields themselves are never corrected. Size setters store the value, rescale an
 * existing shape and then update the body's mass, while centre changes go through the
 * transform-changed path. The world pose is the base collider's pose with the position replaced by
 * the transformed centre, and for capsules with an extra turn.
 */
#include "physics/PrimitiveColliders.h"

#include <algorithm>
#include <cmath>

#include "core/math/RotationConversions.h"
#include "core/objects/ClassRegistration.h"
#include "core/transform/TransformComponent.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// Half of pi, in radians.
constexpr float kQuarterTurn = 1.57079632679f;
// Centre and size changes re-pose the shape and tell the body.
constexpr int32_t kGeometryPoseChange = kTransformChangedGeometry | kTransformChangedPositionRotation;

// Applies UsableExtent to one value, keeping the first problem seen.
bool Usable(float value, float& usable, const char*& problem) {
  // Kept apart from problem, so that a merely corrected size never replaces an earlier finding.
  const char* own = nullptr;
  if (!std::isfinite(value)) {
    // Overwrites an earlier finding on purpose of severity: this one costs the collider its shape.
    // The output is left unwritten, so callers must not use it after false.
    problem = "is not a finite number; the collider has no shape";
    return false;
  }
  if (value < ColliderBase::kMinExtent) {
    usable = ColliderBase::kMinExtent;
    own = "is zero or negative and was raised to the smallest size";
  } else if (value > ColliderBase::kMaxExtent) {
    usable = ColliderBase::kMaxExtent;
    own = "is enormous and was lowered to the largest size";
  } else {
    usable = value;
  }
  if (problem == nullptr) problem = own;
  return true;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(BoxColliderComponent)
ORRERY_IMPLEMENT_TRANSFER(SphereColliderComponent)
ORRERY_IMPLEMENT_TRANSFER(CapsuleColliderComponent)

void BoxColliderComponent::RegisterClass() { RegisterConcreteClass<BoxColliderComponent>(); }
void SphereColliderComponent::RegisterClass() { RegisterConcreteClass<SphereColliderComponent>(); }
void CapsuleColliderComponent::RegisterClass() { RegisterConcreteClass<CapsuleColliderComponent>(); }

// --- Box ---

void BoxColliderComponent::Reset() {
  ColliderBase::Reset();
  size = Vector3::One();
  center = Vector3::Zero();
}

// Limits the half extents, not the full size. A size of 2 under a scale of -3 gives 3, as the sign
// is dropped, and a flat side of 0 becomes kMinExtent.
bool BoxColliderComponent::GetScaledHalfExtents(Vector3& halfExtents, const char** problem) const {
  const Vector3 scale = GetWorldScale();
  const char* found = nullptr;
  bool ok = true;
  for (int axis = 0; axis < 3; ++axis) {
    const float raw = std::fabs(size[axis] * scale[axis]) * 0.5f;
    // Usable stands before the && so that it runs for all three axes even after one has failed;
    // swapped round, later axes would be neither filled in nor examined.
    ok = Usable(raw, halfExtents[axis], found) && ok;
  }
  if (problem != nullptr) *problem = found;
  return ok;
}

void BoxColliderComponent::CreateShape(RigidBodyComponent* excluded) {
  // The old shape goes first, so a size that cannot be used leaves the collider with no shape at
  // all.
  DestroyShape();
  const char* centerProblem = nullptr;
  // Called only to learn what is wrong with the centre. The usable centre is worked out again in
  // ComputeWorldPose, and a bad centre does not stop the shape from being made.
  UsableCenter(center, &centerProblem);
  ReportSizeProblem(kColliderCenterField, centerProblem);
  Vector3 halfExtents;
  const char* problem = nullptr;
  const bool ok = GetScaledHalfExtents(halfExtents, &problem);
  ReportSizeProblem(kBoxSizeField, problem);
  if (!ok) return;
  SimShapeDesc desc;
  desc.kind = SimShapeKind::kBox;
  desc.halfExtents = halfExtents;
  AttachShape(desc, true, excluded);
}

// Unlike CreateShape, an unusable size here leaves the existing shape with its previous extents.
void BoxColliderComponent::ApplyScale() {
  if (shape_ == nullptr) return;
  Vector3 halfExtents;
  const char* problem = nullptr;
  const bool ok = GetScaledHalfExtents(halfExtents, &problem);
  ReportSizeProblem(kBoxSizeField, problem);
  if (ok) shape_->SetHalfExtents(halfExtents);
}

SimPose BoxColliderComponent::ComputeWorldPose(TransformComponent& transform) const {
  SimPose pose = ColliderBase::ComputeWorldPose(transform);
  pose.position = transform.TransformPoint(UsableCenter(center));
  return pose;
}

// The thinnest half extent decides: half extents of 2, 0.1 and 1 give 0.1. An unusable size
// answers kMinExtent.
float BoxColliderComponent::GetCcdRadius() const {
  Vector3 halfExtents;
  if (!GetScaledHalfExtents(halfExtents)) return kMinExtent;
  return std::min({halfExtents.x, halfExtents.y, halfExtents.z});
}

void BoxColliderComponent::SetCenter(const Vector3& value) {
  center = value;
  // Without a shape, storing the value is enough, because CreateShape and ComputeWorldPose read
  // the field.
  if (shape_ != nullptr) OnTransformChanged(kGeometryPoseChange);
}

void BoxColliderComponent::SetSize(const Vector3& value) {
  size = value;
  if (shape_ == nullptr) return;
  // The shape has to carry its new extents before the body's mass is updated.
  ApplyScale();
  UpdateBodyMass();
}

void BoxColliderComponent::AfterLoad(int32_t mode) {
  // Loading may have changed the fields under a living shape, so each value is passed through its
  // own setter again to reach the engine. This comes before the base class's part.
  if (shape_ != nullptr) {
    SetSize(size);
    SetCenter(center);
  }
  ColliderBase::AfterLoad(mode);
}

void BoxColliderComponent::FitToEntityBounds() {
  Vector3 boundsCenter;
  Vector3 extents;
  if (GetEntityLocalBounds(GetEntity(), boundsCenter, extents)) {
    // The bounds come as half sizes, hence the doubling. Without bounds the box falls back to the
    // same unit cube as Reset.
    SetSize(extents * 2.0f);
    SetCenter(boundsCenter);
  } else {
    SetSize(Vector3::One());
    SetCenter(Vector3::Zero());
  }
}

// --- Sphere ---

void SphereColliderComponent::Reset() {
  ColliderBase::Reset();
  radius = kDefaultRadius;
  center = Vector3::Zero();
}

bool SphereColliderComponent::GetScaledRadius(float& scaled, const char** problem) const {
  const Vector3 scale = AbsVector3(GetWorldScale());
  // A sphere cannot be stretched, so the largest absolute scale counts for all directions: radius
  // 0.5 under scale (1, -2, 3) gives 1.5. A negative radius is folded to positive below.
  const float r = radius * std::max({scale.x, scale.y, scale.z});
  const char* found = nullptr;
  const bool ok = Usable(std::fabs(r), scaled, found);
  if (problem != nullptr) *problem = found;
  return ok;
}

void SphereColliderComponent::CreateShape(RigidBodyComponent* excluded) {
  DestroyShape();
  const char* centerProblem = nullptr;
  UsableCenter(center, &centerProblem);
  ReportSizeProblem(kColliderCenterField, centerProblem);
  float scaled = 0.0f;
  const char* problem = nullptr;
  const bool ok = GetScaledRadius(scaled, &problem);
  ReportSizeProblem(kColliderRadiusField, problem);
  if (!ok) return;
  SimShapeDesc desc;
  desc.kind = SimShapeKind::kSphere;
  desc.radius = scaled;
  AttachShape(desc, true, excluded);
}

void SphereColliderComponent::ApplyScale() {
  if (shape_ == nullptr) return;
  float scaled = 0.0f;
  const char* problem = nullptr;
  const bool ok = GetScaledRadius(scaled, &problem);
  ReportSizeProblem(kColliderRadiusField, problem);
  // On failure the shape keeps its previous radius.
  if (ok) shape_->SetRadius(scaled);
}

SimPose SphereColliderComponent::ComputeWorldPose(TransformComponent& transform) const {
  SimPose pose = ColliderBase::ComputeWorldPose(transform);
  pose.position = transform.TransformPoint(UsableCenter(center));
  return pose;
}

void SphereColliderComponent::GetWorldBounds(Vector3& worldCenter, Vector3& extents) const {
  TransformComponent* transform = GetTransform();
  float scaled = 0.0f;
  // The base class answers when there is no shape, no transform or no usable radius. Otherwise the
  // bounds follow directly from centre and radius, as turning a sphere does not change them.
  if (shape_ == nullptr || transform == nullptr || !GetScaledRadius(scaled)) {
    ColliderBase::GetWorldBounds(worldCenter, extents);
    return;
  }
  worldCenter = transform->TransformPoint(UsableCenter(center));
  extents = Vector3(scaled, scaled, scaled);
}

float SphereColliderComponent::GetCcdRadius() const {
  float scaled = 0.0f;
  return GetScaledRadius(scaled) ? scaled : kMinExtent;
}

void SphereColliderComponent::SetCenter(const Vector3& value) {
  center = value;
  if (shape_ != nullptr) OnTransformChanged(kGeometryPoseChange);
}

void SphereColliderComponent::SetRadius(float value) {
  radius = value;
  // The new radius waits in the field until a shape is created.
  if (shape_ == nullptr) return;
  ApplyScale();
  UpdateBodyMass();
}

void SphereColliderComponent::AfterLoad(int32_t mode) {
  // The setters are called with the fields' own values to push loaded data into the existing
  // shape.
  if (shape_ != nullptr) {
    SetRadius(radius);
    SetCenter(center);
  }
  ColliderBase::AfterLoad(mode);
}

void SphereColliderComponent::FitToEntityBounds() {
  Vector3 boundsCenter;
  Vector3 extents;
  if (GetEntityLocalBounds(GetEntity(), boundsCenter, extents)) {
    // The longest half size becomes the radius, so bounds with extents (1, 2, 0.5) give 2; the
    // sphere is then wider than the bounds along the other axes.
    SetRadius(std::max({extents.x, extents.y, extents.z}));
    SetCenter(boundsCenter);
  } else {
    SetRadius(kDefaultRadius);
    SetCenter(Vector3::Zero());
  }
}

// --- Capsule ---

void CapsuleColliderComponent::Reset() {
  ColliderBase::Reset();
  radius = kDefaultRadius;
  height = 1.0f;
  direction = kDirectionY;
  center = Vector3::Zero();
}

// The authored height runs from tip to tip, while the engine's leaves out both caps. Height 2 and
// radius 0.5 at scale 1 give an engine height of 1. Height 1 with the same radius leaves 0, which
// is raised to kMinExtent, so the capsule is almost a sphere. On failure the height is set to
// kMinExtent and the radius may be unwritten.
bool CapsuleColliderComponent::GetScaledRadiusAndHeight(float& sdkRadius, float& sdkHeight,
                                                        const char** problem) const {
  const Vector3 scale = AbsVector3(GetWorldScale());
  const char* found = nullptr;
  // The y scale stretches the height, the larger of x and z the radius,
  // whatever the direction.
  float tipToTip = 0.0f;
  bool ok = Usable(std::fabs(height * scale.y), tipToTip, found);
  // Taken without its sign being dropped, unlike the height above, so a negative radius is raised
  // to kMinExtent.
  const float r = radius * std::max(scale.x, scale.z);
  ok = Usable(r, sdkRadius, found) && ok;
  // The engine's height runs between the caps' centres (a negative radius
  // lengthens it, as the radius is not folded).
  sdkHeight = ok ? std::clamp(tipToTip - 2.0f * std::min(r, kMaxExtent), kMinExtent, kMaxExtent) : kMinExtent;
  if (problem != nullptr) *problem = found;
  return ok;
}

// The engine's capsule lies along its own y axis. Turning by -90 degrees about z carries y onto x,
// and by +90 degrees about x carries y onto z. Any other direction value leaves it along y.
Quaternion CapsuleColliderComponent::GetDirectionRotation() const {
  if (direction == kDirectionX) return AxisAngleToQuaternion(Vector3(0.0f, 0.0f, 1.0f), -kQuarterTurn);
  if (direction == kDirectionZ) return AxisAngleToQuaternion(Vector3(1.0f, 0.0f, 0.0f), kQuarterTurn);
  return Quaternion::Identity();
}

void CapsuleColliderComponent::CreateShape(RigidBodyComponent* excluded) {
  DestroyShape();
  const char* centerProblem = nullptr;
  UsableCenter(center, &centerProblem);
  ReportSizeProblem(kColliderCenterField, centerProblem);
  float sdkRadius = 0.0f;
  float sdkHeight = 0.0f;
  const char* problem = nullptr;
  const bool ok = GetScaledRadiusAndHeight(sdkRadius, sdkHeight, &problem);
  // One label covers both fields, since the single problem text may stem from either.
  ReportSizeProblem("radius or height", problem);
  if (!ok) return;
  SimShapeDesc desc;
  desc.kind = SimShapeKind::kCapsule;
  desc.radius = sdkRadius;
  desc.height = sdkHeight;
  AttachShape(desc, true, excluded);
}

void CapsuleColliderComponent::ApplyScale() {
  if (shape_ == nullptr) return;
  float sdkRadius = 0.0f;
  float sdkHeight = 0.0f;
  const char* problem = nullptr;
  const bool ok = GetScaledRadiusAndHeight(sdkRadius, sdkHeight, &problem);
  ReportSizeProblem("radius or height", problem);
  if (!ok) return;
  // Both values are sent together because the engine height depends on the radius as well.
  shape_->SetRadius(sdkRadius);
  shape_->SetHeight(sdkHeight);
}

SimPose CapsuleColliderComponent::ComputeWorldPose(TransformComponent& transform) const {
  SimPose pose = ColliderBase::ComputeWorldPose(transform);
  pose.position = transform.TransformPoint(UsableCenter(center));
  // The direction's turn is multiplied on the right, so it is applied in the collider's own space
  // before the transform's rotation.
  pose.rotation = NormalizeQuaternionSafe(MultiplyQuaternion(pose.rotation, GetDirectionRotation()));
  return pose;
}

void CapsuleColliderComponent::GetWorldBounds(Vector3& worldCenter, Vector3& extents) const {
  TransformComponent* transform = GetTransform();
  float sdkRadius = 0.0f;
  float sdkHeight = 0.0f;
  if (shape_ == nullptr || transform == nullptr || !GetScaledRadiusAndHeight(sdkRadius, sdkHeight)) {
    ColliderBase::GetWorldBounds(worldCenter, extents);
    return;
  }
  const SimPose pose = ComputeWorldPose(*transform);
  // a and b are the centres of the two caps. The box around them, widened by the radius on each
  // axis, encloses the capsule: upright with radius 0.5 and engine height 1, the extents are (0.5,
  // 1, 0.5).
  const Vector3 a = pose.position + RotateVectorByQuaternion(pose.rotation, Vector3(0.0f, sdkHeight * 0.5f, 0.0f));
  const Vector3 b = pose.position - RotateVectorByQuaternion(pose.rotation, Vector3(0.0f, sdkHeight * 0.5f, 0.0f));
  // A turned capsule can have a below b on some axes, so minimum and maximum are taken per axis.
  const Vector3 minimum = MinVector3(a, b);
  const Vector3 maximum = MaxVector3(a, b);
  worldCenter = (minimum + maximum) * 0.5f;
  extents = (maximum - minimum) * 0.5f + Vector3(sdkRadius, sdkRadius, sdkRadius);
}

float CapsuleColliderComponent::GetCcdRadius() const {
  float sdkRadius = 0.0f;
  float sdkHeight = 0.0f;
  // Only the radius matters, as it is the capsule's half thickness; the height is computed but not
  // used.
  return GetScaledRadiusAndHeight(sdkRadius, sdkHeight) ? sdkRadius : kMinExtent;
}

void CapsuleColliderComponent::SetCenter(const Vector3& value) {
  center = value;
  if (shape_ != nullptr) OnTransformChanged(kGeometryPoseChange);
}

void CapsuleColliderComponent::SetRadius(float value) {
  radius = value;
  if (shape_ == nullptr) return;
  // A new radius also changes the engine height, and ApplyScale works out both.
  ApplyScale();
  UpdateBodyMass();
}

void CapsuleColliderComponent::SetHeight(float value) {
  height = value;
  if (shape_ == nullptr) return;
  ApplyScale();
  UpdateBodyMass();
}

void CapsuleColliderComponent::SetDirection(int32_t value) {
  direction = value;
  // Direction enters only through ComputeWorldPose, so the change is announced as a geometry
  // change; ApplyScale would not carry it.
  OnTransformChanged(kTransformChangedGeometry);
}

void CapsuleColliderComponent::AfterLoad(int32_t mode) {
  // All fields are already loaded here, so the first setter computes with the new height too. The
  // direction has no size to apply and is announced on its own.
  if (shape_ != nullptr) {
    SetRadius(radius);
    SetHeight(height);
    SetCenter(center);
    OnTransformChanged(kTransformChangedGeometry);
  }
  ColliderBase::AfterLoad(mode);
}

void CapsuleColliderComponent::FitToEntityBounds() {
  Vector3 boundsCenter;
  Vector3 extents;
  if (GetEntityLocalBounds(GetEntity(), boundsCenter, extents)) {
    // Uses the same axes as the scaling: x and z for the radius, y for the height. Extents (0.3,
    // 1, 0.4) give radius 0.4 and height 2, which at scale 1 is an engine height of 1.2.
    SetRadius(std::max(extents.x, extents.z));
    SetHeight(extents.y * 2.0f);
    SetCenter(boundsCenter);
  } else {
    SetRadius(kDefaultRadius);
    SetHeight(1.0f);
    SetCenter(Vector3::Zero());
  }
}

}  // namespace orrery
