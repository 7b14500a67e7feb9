/*
 * Computes and changes a transform's pose through its parent chain, working from the local fields
 * and not from the cached world matrix. Forward reads carry a value from this transform up to the
 * root, while inverse reads and matrix products go from the root down over a chain collected
 * first. World setters convert the wanted value into the parent's space, store it locally and then
 * notify with a mask of what changed. The local scale kind is derived from the local scale, so it
 * has to be refreshed after a scale write and before listeners run or a walk folds it.
 */
#include "core/transform/TransformComponent.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/math/MathConstants.h"
#include "core/math/RotationConversions.h"
#include "core/math/VectorFunctions.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"

namespace orrery {

MessageIdentifier kTransformChangedMessage("TransformChanged", 0, kMessageArgumentInt);

namespace {

// The rotation by `angle` radians about a unit axis.
Quaternion AxisAngleRotation(const Vector3& axis, float angle) {
  // A quaternion holds half the angle: a quarter turn about z gives about (0, 0, 0.707, 0.707). An
  // axis that is not of unit length would give a quaternion that is not unit either.
  const float half = angle * 0.5f;
  const float s = std::sin(half);
  return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
}

float SnapComponent(float x) {
  constexpr float kNoFraction = 16777216.0f;        // 2^24: floats this large have no fraction
  constexpr float kTiny = 1.0f / 8388608.0f;        // 2^-23
  if (x < 0.0f) return -SnapComponent(-x);
  if (x >= kNoFraction) return x;
  if (x < kTiny) return 0.0f;
  const float whole = std::floor(x);
  const float fraction = x - whole;
  if (fraction < kSnapLowerTolerance) return whole;
  if (fraction > kSnapUpperTolerance) return whole + 1.0f;
  return x;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(TransformComponent)

void TransformComponent::RegisterClass() { RegisterConcreteClass<TransformComponent>(); }

TransformComponent::TransformComponent(AllocationLabel label, ObjectCreationMode mode)
    : ComponentBase(label, mode), children_(LabeledAllocator<CachedObjectRef>(kLabelTransformChildren)) {
  localPosition_ = Vector3::Zero();
  // The scale kind is not classified here; Reset and a read transfer both do it.
  localScale_ = Vector3::Zero();
  worldMatrixCache_.SetIdentity();
}

const char* TransformComponent::GetLayoutTypeName() { return GetTypeNameStatic(); }

const char* TransformComponent::GetReferenceTypeName() {
  // Static, so the text is built once and the returned pointer stays valid after the call.
  static const std::string name =
      std::string(kReferenceTypePrefix) + GetClassNameStatic() + std::string(kReferenceTypeSuffix);
  return name.c_str();
}

TransformComponent* ResolveTransformReferenceSlow(CachedObjectRef& reference, const ReferenceSite& site) {
  return reference.ResolveAs<TransformComponent>(site);
}

// The root ends up last, so callers that need root-to-leaf order iterate backwards. The chain
// holds at least this transform. Like the other parent walks, it ends only if the links form no
// loop, which is why loops are cut after loading.
void TransformComponent::CollectChain(std::vector<const TransformComponent*>& chain) const {
  chain.clear();
  for (const TransformComponent* level = this; level != nullptr; level = level->GetParent()) chain.push_back(level);
}

// ---------------------------------------------------------------------------
// Reading the pose

Vector3 TransformComponent::GetWorldPosition() const {
  // The local position is already in the parent's space, so this transform's own rotation and
  // scale play no part. With a local position of (1, 0, 0) under an unrotated root at (10, 0, 0)
  // with scale 2, the result is (12, 0, 0).
  Vector3 position = localPosition_;
  for (const TransformComponent* s = GetParent(); s != nullptr; s = s->GetParent())
    position = s->localPosition_ + RotateVectorByQuaternion(s->localRotation_, ScaleVector3(s->localScale_, position));
  return position;
}

Quaternion TransformComponent::GetWorldRotation() const {
  // Scale does not enter, so a mirroring ancestor leaves no trace in the result. The product is
  // not renormalised either: a local rotation that is not unit carries through.
  Quaternion rotation = localRotation_;
  for (const TransformComponent* s = GetParent(); s != nullptr; s = s->GetParent())
    rotation = MultiplyQuaternion(s->localRotation_, rotation);
  return rotation;
}

void TransformComponent::GetWorldPositionAndRotation(Vector3& position, Quaternion& rotation) const {
  GetWorldPositionRotationAndScaleKind(position, rotation);
}

uint8_t TransformComponent::GetWorldPositionRotationAndScaleKind(Vector3& position, Quaternion& rotation) const {
  position = localPosition_;
  rotation = localRotation_;
  uint8_t kind = localScaleKind_;
  for (const TransformComponent* s = GetParent(); s != nullptr; s = s->GetParent()) {
    position = s->localPosition_ + RotateVectorByQuaternion(s->localRotation_, ScaleVector3(s->localScale_, position));
    rotation = MultiplyQuaternion(s->localRotation_, rotation);
    kind = FoldScaleKinds(kind, s->localScaleKind_);
  }
  // The loop folds the raw kinds of all levels; the finishing step is applied once, to the
  // combined kind.
  return FinishScaleKind(kind);
}

Vector3 TransformComponent::GetLocalEulerAngles() const {
  // Normalised first because SetLocalRotation stores whatever it is given.
  return QuaternionToEuler(NormalizeQuaternionSafe(localRotation_)) * kRadiansToDegrees;
}

Vector3 TransformComponent::TransformPoint(const Vector3& localPoint) const {
  // Unlike GetWorldPosition, the walk starts at this transform, so its own scale and rotation
  // apply as well. The local point (0, 0, 0) gives the world position.
  Vector3 point = localPoint;
  for (const TransformComponent* s = this; s != nullptr; s = s->GetParent())
    point = s->localPosition_ + RotateVectorByQuaternion(s->localRotation_, ScaleVector3(s->localScale_, point));
  return point;
}

Vector3 TransformComponent::InverseTransformPoint(const Vector3& worldPoint) const {
  // From the root down to this transform, each level undoing its own pose.
  std::vector<const TransformComponent*> chain;
  CollectChain(chain);
  Vector3 point = worldPoint;
  for (size_t i = chain.size(); i-- > 0;) {
    const TransformComponent* level = chain[i];
    // Undoes translation, then rotation, then scale, the reverse of how TransformPoint applies
    // them. For an unrotated level at x = 10 with scale 2, x = 14 becomes 4 and then 2.
    point = point - level->localPosition_;
    // The conjugate is the inverse only for a unit quaternion.
    point = RotateVectorByQuaternion(Conjugate(level->localRotation_), point);
    // Relies on the stored kind being current: a kind left at unit after a scale write would skip
    // the division.
    if (level->localScaleKind_ != kScaleKindUnit) point = ScaleVector3(point, ReciprocalVector3Safe(level->localScale_));
  }
  return point;
}

Vector3 TransformComponent::TransformDirection(const Vector3& direction) const {
  // Position and scale are ignored, so with unit rotations the direction keeps its length.
  return RotateVectorByQuaternion(GetWorldRotation(), direction);
}

Vector3 TransformComponent::InverseTransformDirection(const Vector3& direction) const {
  return RotateVectorByQuaternion(Conjugate(GetWorldRotation()), direction);
}

Matrix3x3 TransformComponent::GetWorldRotationScaleMatrix() const {
  // The root's matrix times each level's below it, in that order.
  std::vector<const TransformComponent*> chain;
  CollectChain(chain);
  Matrix3x3 result;
  for (size_t i = chain.size(); i-- > 0;) {
    Matrix3x3 local = QuaternionToMatrix3x3(chain[i]->localRotation_);
    Matrix3x3 scale;
    scale.SetScale(chain[i]->localScale_);
    local.MultiplyInPlace(scale);
    // The first pass is the root, whose matrix is taken as it is; each later level multiplies on
    // the right, so the deeper level applies first.
    result = i + 1 == chain.size() ? local : MultiplyMatrix3x3(result, local);
  }
  return result;
}

Matrix3x3 TransformComponent::GetRotationRelativeScaleMatrix() const {
  // Multiplying by the inverse world rotation leaves the scale and any shear, in this transform's
  // own axes.
  return MultiplyMatrix3x3(QuaternionToMatrix3x3(Conjugate(GetWorldRotation())), GetWorldRotationScaleMatrix());
}

// Keeps the diagonal and drops the shear, hence approximate. A child of unit scale turned 90
// degrees about z under a parent scaled (2, 1, 1) gives (1, 2, 1), since its y axis lies along the
// parent's x.
Vector3 TransformComponent::GetApproximateWorldScale() const {
  const Matrix3x3 m = GetRotationRelativeScaleMatrix();
  return Vector3(m[0], m[4], m[8]);
}

// ---------------------------------------------------------------------------
// Changing the pose

void TransformComponent::SetLocalRotationNormalized(const Quaternion& rotation) {
  localRotation_ = NormalizeQuaternionSafe(rotation);
  NotifyChanged(kTransformChangedRotation);
}

void TransformComponent::SetLocalScale(const Vector3& scale) {
  localScale_ = scale;
  UpdateScaleKind();
  // The mask is the whole pose (11), not the scale bit (8) alone.
  NotifyChanged(kTransformChangedPose);
}

void TransformComponent::SetLocalTRS(const Vector3& position, const Quaternion& rotation, const Vector3& scale) {
  localRotation_ = NormalizeQuaternionSafe(rotation);
  localPosition_ = position;
  localScale_ = scale;
  UpdateScaleKind();
  // Sent after all three fields and the kind are set, so a listener that reads the transform sees
  // the complete new pose.
  NotifyChanged(kTransformChangedPose);
}

void TransformComponent::SetLocalEulerAngles(const Vector3& degrees) {
  localRotation_ = NormalizeQuaternionSafe(EulerToQuaternion(degrees * kDegreesToRadians));
  NotifyChanged(kTransformChangedRotation);
}

void TransformComponent::SetWorldPositionInternal(const Vector3& position) {
  const TransformComponent* parent = GetParent();
  // A local position is a point in the parent's space, so the parent's inverse is used, not this
  // transform's own. A root takes the world position unchanged.
  localPosition_ = parent != nullptr ? parent->InverseTransformPoint(position) : position;
}

void TransformComponent::SetWorldRotationInternal(const Quaternion& rotation, bool normalize) {
  const TransformComponent* parent = GetParent();
  // The world rotation is parent x local, so the local one is the inverse of the parent's world
  // rotation x the wanted rotation.
  Quaternion local = parent != nullptr ? MultiplyQuaternion(Conjugate(parent->GetWorldRotation()), rotation) : rotation;
  localRotation_ = normalize ? NormalizeQuaternionSafe(local) : local;
}

void TransformComponent::SetWorldPosition(const Vector3& position) {
  SetWorldPositionInternal(position);
  NotifyChanged(kTransformChangedPosition);
}

void TransformComponent::SetWorldPositionNoNotify(const Vector3& position) { SetWorldPositionInternal(position); }

void TransformComponent::SetWorldRotation(const Quaternion& rotation) {
  SetWorldRotationInternal(rotation, false);
  NotifyChanged(kTransformChangedRotation);
}

void TransformComponent::SetWorldRotationNormalized(const Quaternion& rotation) {
  SetWorldRotationInternal(rotation, true);
  NotifyChanged(kTransformChangedRotation);
}

void TransformComponent::SetWorldPositionAndRotation(const Vector3& position, const Quaternion& rotation) {
  SetWorldPositionInternal(position);
  SetWorldRotationInternal(rotation, false);
  // The two conversions depend on the parent alone, not on each other, and one notification with 1
  // | 2 = 3 reports both.
  NotifyChanged(kTransformChangedPositionRotation);
}

void TransformComponent::SetWorldPositionAndRotationNormalized(const Vector3& position, const Quaternion& rotation) {
  SetWorldPositionInternal(position);
  SetWorldRotationInternal(rotation, true);
  NotifyChanged(kTransformChangedPositionRotation);
}

void TransformComponent::SetWorldPositionAndRotationNoNotify(const Vector3& position, const Quaternion& rotation) {
  SetWorldPositionInternal(position);
  SetWorldRotationInternal(rotation, false);
}

void TransformComponent::SetWorldPositionAndRotationNormalizedNoNotify(const Vector3& position,
                                                                      const Quaternion& rotation) {
  SetWorldPositionInternal(position);
  SetWorldRotationInternal(rotation, true);
}

void TransformComponent::SetWorldRotationScale(const Matrix3x3& rotationScale) {
  // With a local scale of one, the world matrix below holds the ancestors and this rotation only.
  // Its inverse times the wanted matrix is then the missing local scale: under a parent scaled by
  // 2, a wanted scale of 6 gives 3. The kind is briefly out of date, which does no harm because
  // the matrix is built from the scale itself.
  localScale_ = Vector3::One();
  Matrix3x3 inverse = GetWorldRotationScaleMatrix();
  inverse.Invert();  // a singular matrix becomes all zeros, and so does the scale
  const Matrix3x3 local = MultiplyMatrix3x3(inverse, rotationScale);
  // The local rotation is left as it is; whatever part of the wanted matrix falls off the diagonal
  // is dropped.
  localScale_ = Vector3(local[0], local[4], local[8]);
  UpdateScaleKind();
  NotifyChanged(kTransformChangedPose);
}

void TransformComponent::AlignLocalPointToWorld(const Vector3& worldTarget, const Vector3& localPoint) {
  SetWorldPosition(ComputeAlignedWorldPosition(worldTarget, localPoint));
}

Vector3 TransformComponent::ComputeAlignedWorldPosition(const Vector3& worldTarget, const Vector3& localPoint) const {
  return PositionForLocalPointAt(worldTarget, localPoint);
}

Vector3 TransformComponent::PositionForLocalPointAt(const Vector3& worldTarget, const Vector3& localPoint) const {
  // Moves the position by the gap between target and point: at x = 5 with the local point at x =
  // 7, a target of x = 10 gives 8.
  return GetWorldPosition() + (worldTarget - TransformPoint(localPoint));
}

void TransformComponent::RotateAroundParentAxisUnit(const Vector3& axis, float angle) {
  // The turn is the left operand, so it applies after the local rotation, in the parent's frame.
  // The axis must be of unit length.
  localRotation_ = NormalizeQuaternionSafe(MultiplyQuaternion(AxisAngleRotation(axis, angle), localRotation_));
  NotifyChanged(kTransformChangedRotation);
}

void TransformComponent::RotateAroundParentAxis(const Vector3& axis, float angle) {
  // Written as a negated comparison so that a NaN axis is rejected too. Nothing is changed or
  // notified then.
  if (!(SqrMagnitude(axis) > kVectorTolerance)) return;
  RotateAroundParentAxisUnit(NormalizeVector3(axis), angle);
}

void TransformComponent::RotateAroundWorldAxisUnit(const Vector3& axis, float angle) {
  // The axis is brought into the transform's own frame and the turn applied as the right operand.
  // This equals a turn about the world axis after the whole chain, without having to convert a
  // world rotation back through the parent.
  const Vector3 local = RotateVectorByQuaternion(Conjugate(GetWorldRotation()), axis);
  localRotation_ = NormalizeQuaternionSafe(MultiplyQuaternion(localRotation_, AxisAngleRotation(local, angle)));
  NotifyChanged(kTransformChangedRotation);
}

void TransformComponent::RotateAroundWorldAxis(const Vector3& axis, float angle) {
  const Vector3 local = RotateVectorByQuaternion(Conjugate(GetWorldRotation()), axis);
  // The length is tested after the axis is turned into the local frame; a unit world rotation does
  // not alter it.
  if (!(SqrMagnitude(local) > kVectorTolerance)) return;
  localRotation_ =
      NormalizeQuaternionSafe(MultiplyQuaternion(localRotation_, AxisAngleRotation(NormalizeVector3(local), angle)));
  NotifyChanged(kTransformChangedRotation);
}

void TransformComponent::RotateAroundLocalAxis(const Vector3& axis, float angle) {
  if (!(SqrMagnitude(axis) > kVectorTolerance)) return;
  localRotation_ =
      NormalizeQuaternionSafe(MultiplyQuaternion(localRotation_, AxisAngleRotation(NormalizeVector3(axis), angle)));
  NotifyChanged(kTransformChangedRotation);
}

void TransformComponent::LookAtWorldPoint(const Vector3& target, const Vector3& up) {
  Quaternion rotation;
  // The rotation found is in world space, so it goes through the world setter, which takes out the
  // parent's rotation.
  if (LookRotationOrTurnToward(target - GetWorldPosition(), up, rotation)) SetWorldRotationNormalized(rotation);
}

void TransformComponent::SnapPositionAndScale() {
  for (int i = 0; i < 3; ++i) {
    localPosition_[i] = SnapComponent(localPosition_[i]);
    localScale_[i] = SnapComponent(localScale_[i]);
  }
  // Snapping can change the kind: a scale of 0.99995 on each axis becomes exactly 1.
  UpdateScaleKind();
}

// ---------------------------------------------------------------------------
// Lifecycle

void TransformComponent::Reset() {
  localRotation_ = Quaternion::Identity();
  localPosition_ = Vector3::Zero();
  localScale_ = Vector3::One();
  UpdateScaleKind();
  // Set here because a transform without an entity skips the notification below and would keep a
  // valid mark on an outdated matrix.
  worldMatrixValid_ = 0;
  // The parent and children links are not reset, but the mask (43) contains the parent bit, so the
  // subtree is walked even if it was already marked stale and quiet.
  if (GetEntity() != nullptr) NotifyChanged(kTransformChangedAll);
}

void TransformComponent::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  // Re-read children may hold valid caches or listeners.
  ForgetStaleQuietSubtree();
  // Integrated after a background read, the transform's pose is the one it
  // was read with, so no cache below it can be stale; every transform of
  // the batch gets its own call. Only a re-read or a copy can change a pose
  // that descendants have cached, so only those walk the subtree: loading a
  // hierarchy stays linear in its size.
  if (mode == kAfterLoadIntegrated) {
    worldMatrixValid_ = 0;
  } else {
    InvalidateWorldMatrices();
  }
  if ((mode & 1) == 0) {
    // The kind is not a transferred field, so it is derived from the scale again before listeners
    // hear of the pose.
    UpdateScaleKind();
    NotifyChanged(kTransformChangedPose);
  }
}

}  // namespace orrery
