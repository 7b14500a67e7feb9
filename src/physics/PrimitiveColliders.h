// The primitive colliders: BoxColliderComponent (class 65),
// SphereColliderComponent (class 135) and CapsuleColliderComponent (class
// 136). Each turns its size fields and the entity's scale into the
// dimensions of a shape, puts the shape at its centre (taken through the
// entity's whole transform) with the entity's rotation, follows transform
// and scale changes, and fits itself to the entity's visible bounds when it
// is created at run time.
//
// Scale: the entity's approximate world scale (sx, sy, sz), possibly
// negative (mirrored), is taken by magnitude:
//  - box half extents: |size x s| / 2 per axis;
//  - sphere radius: radius x max(|sx|, |sy|, |sz|), at least kMinExtent;
//  - capsule: the y scale stretches the height (tip to tip) and the larger
//    of the x and z scales the radius, whatever the direction; the engine's
//    capsule height is the distance between the caps' centres, height - 2r,
//    at least kMinExtent.
// Every extent handed over lies in [kMinExtent, kMaxExtent] (the engine has
// no flat boxes); values outside, and values that are not finite (which
// refuse the shape), are reported once per collider.
//
// Setters store the value (when it differs) and, while a shape exists,
// resize or re-pose it in place; they never validate their arguments.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "physics/ColliderBase.h"

namespace orrery {

class BoxColliderComponent : public ColliderBase {
  ORRERY_DECLARE_OBJECT_CLASS(BoxColliderComponent, ColliderBase, 65)
  ORRERY_DECLARE_TRANSFER(BoxColliderComponent)
 public:
  static constexpr int32_t kStoredVersion = 2;

  BoxColliderComponent(AllocationLabel label, ObjectCreationMode mode) : ColliderBase(label, mode) {}

  void Reset() override;
  void AfterReset() override { FitToEntityBounds(); }
  void AfterLoad(int32_t mode) override;
  void CreateShape(RigidBodyComponent* excluded) override;
  void ApplyScale() override;
  SimPose ComputeWorldPose(TransformComponent& transform) const override;
  float GetCcdRadius() const override;

  void SetCenter(const Vector3& value);
  void SetSize(const Vector3& value);
  // Half extents for the engine; false when a value is not finite.
  bool GetScaledHalfExtents(Vector3& halfExtents, const char** problem = nullptr) const;
  void FitToEntityBounds();

  Vector3Field center = Vector3::Zero();
  Vector3Field size = Vector3::Zero();
};

class SphereColliderComponent : public ColliderBase {
  ORRERY_DECLARE_OBJECT_CLASS(SphereColliderComponent, ColliderBase, 135)
  ORRERY_DECLARE_TRANSFER(SphereColliderComponent)
 public:
  static constexpr int32_t kStoredVersion = 2;

  SphereColliderComponent(AllocationLabel label, ObjectCreationMode mode) : ColliderBase(label, mode) {}

  void Reset() override;
  void AfterReset() override { FitToEntityBounds(); }
  void AfterLoad(int32_t mode) override;
  void CreateShape(RigidBodyComponent* excluded) override;
  void ApplyScale() override;
  SimPose ComputeWorldPose(TransformComponent& transform) const override;
  void GetWorldBounds(Vector3& worldCenter, Vector3& extents) const override;
  float GetCcdRadius() const override;

  void SetCenter(const Vector3& value);
  void SetRadius(float value);
  bool GetScaledRadius(float& scaled, const char** problem = nullptr) const;
  void FitToEntityBounds();

  float radius = 0.0f;
  Vector3Field center = Vector3::Zero();
};

class CapsuleColliderComponent : public ColliderBase {
  ORRERY_DECLARE_OBJECT_CLASS(CapsuleColliderComponent, ColliderBase, 136)
  ORRERY_DECLARE_TRANSFER(CapsuleColliderComponent)
 public:
  // Axes of `direction`.
  static constexpr int32_t kDirectionX = 0;
  static constexpr int32_t kDirectionY = 1;
  static constexpr int32_t kDirectionZ = 2;

  CapsuleColliderComponent(AllocationLabel label, ObjectCreationMode mode) : ColliderBase(label, mode) {}

  void Reset() override;
  void AfterReset() override { FitToEntityBounds(); }
  void AfterLoad(int32_t mode) override;
  void CreateShape(RigidBodyComponent* excluded) override;
  void ApplyScale() override;
  SimPose ComputeWorldPose(TransformComponent& transform) const override;
  void GetWorldBounds(Vector3& worldCenter, Vector3& extents) const override;
  float GetCcdRadius() const override;

  void SetCenter(const Vector3& value);
  void SetRadius(float value);
  void SetHeight(float value);
  void SetDirection(int32_t value);
  // The engine's radius and height (between the caps' centres); false when
  // a value is not finite.
  bool GetScaledRadiusAndHeight(float& sdkRadius, float& sdkHeight, const char** problem = nullptr) const;
  // The turn from the engine capsule's own axis (y) onto `direction`.
  Quaternion GetDirectionRotation() const;
  void FitToEntityBounds();

  float radius = 0.0f;
  float height = 0.0f;
  int32_t direction = kDirectionY;
  Vector3Field center = Vector3::Zero();
};

template <class TransferFunction>
void BoxColliderComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Align();
  bool converted = false;
  if constexpr (requires { transfer.StoredVersionAtMost(1); }) {
    // Data of layout 1 stores half the size.
    if (transfer.StoredVersionAtMost(1)) {
      Vector3Field halfSize = Vector3::Zero();
      transfer.Transfer(halfSize, kBoxFormerHalfSizeField, kPhysicsValueMetaFlags);
      size = halfSize * 2.0f;
      converted = true;
    }
  }
  if (!converted) transfer.Transfer(size, kBoxSizeField, kPhysicsValueMetaFlags);
  transfer.Transfer(center, kColliderCenterField);
}

template <class TransferFunction>
void SphereColliderComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Align();
  transfer.Transfer(radius, kColliderRadiusField, kPhysicsValueMetaFlags);
  transfer.Transfer(center, kColliderCenterField);
}

template <class TransferFunction>
void CapsuleColliderComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Align();
  transfer.Transfer(radius, kColliderRadiusField, kPhysicsValueMetaFlags);
  transfer.Transfer(height, kColliderHeightField, kPhysicsValueMetaFlags);
  transfer.Transfer(direction, kCapsuleDirectionField);
  transfer.Transfer(center, kColliderCenterField);
}

}  // namespace orrery
