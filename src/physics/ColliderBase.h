// ColliderBase (class 56, abstract): the base of every component that gives
// its entity a collision shape. It owns the shape, decides which actor it
// belongs to (the nearest active rigid body on the entity or above it, else
// a static actor of its own), fills the common part of every shape
// descriptor (trigger flags, material, layer, pose, continuous collision),
// keeps the shape's pose in step with the transform, and answers bounds and
// the closest point.
//
// RayColliderComponent (class 140): a collider whose shape is a thin
// capsule along a ray that starts at its centre and points down the
// entity's -y axis for `length`.
//
// A shape exists while the collider is enabled and its entity active; it is
// made on load, on activation, on enabling and on demand (EnsureShape), made
// again when the body it belongs to changes, and released on disabling,
// deactivation, the body's release and destruction.
//
// Sizes reach the engine multiplied by the entity's approximate world scale
// (negative scales mirror and are taken as their magnitude). A size that is
// not finite refuses the shape; one that is zero, negative or beyond
// kMaxExtent is clamped; either is reported once per collider, naming the
// entity.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "physics/PhysicsNames.h"
#include "physics/PhysicsQueryHit.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class EntityObject;
class RigidBodyComponent;
class SimShape;
class SurfaceMaterial;
class TransformComponent;

// TransformChangeFlags bit that colliders add when their own geometry
// (centre, size, direction) changed.
inline constexpr int32_t kTransformChangedGeometry = static_cast<int32_t>(0x80000000u);

class ColliderBase : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(ColliderBase, ComponentBase, 56)
  ORRERY_DECLARE_TRANSFER(ColliderBase)
 public:
  // The smallest extent (radius, capsule height, box half extent) and the
  // largest one the engine is given.
  static constexpr float kMinExtent = 0.0001f;
  static constexpr float kMaxExtent = 1.0e5f;
  // The default radius of spheres and capsules; also the fraction of a
  // shape's size used as its continuous-collision radius.
  static constexpr float kDefaultRadius = 0.5f;

  ColliderBase(AllocationLabel label, ObjectCreationMode mode);
  // Releases the shape.
  ~ColliderBase() override;

  static void InitClass();

  void AfterLoad(int32_t mode) override;
  void Deactivate(int32_t mode) override;
  void OnEntityEventMaskChanged(uint32_t eventMask) override;

  // --- The family's operations ---
  virtual void SetEnabled(bool on);
  // Centre and extents of the world bounds: of the shape, else the entity's
  // world position with zero extents.
  virtual void GetWorldBounds(Vector3& center, Vector3& extents) const;
  // Builds the subclass's shape descriptor and attaches it (AttachShape);
  // the shape does not go on `excluded`.
  virtual void CreateShape(RigidBodyComponent* excluded) = 0;
  // The transform's scale changed: the shape takes its scaled size again.
  virtual void ApplyScale() {}
  virtual void DestroyShape();
  // The shape must move to another rigid body.
  virtual void ReattachShape();
  // The shape's pose relative to the body's transform (no scale); false,
  // reported, when it is not finite.
  virtual bool ComputeBodyLocalPose(TransformComponent& collider, TransformComponent& body, SimPose& out) const;
  virtual void OnTransformChanged(int32_t flags);
  // Puts a static shape at the transform's pose.
  virtual void ApplyWorldPose();
  // The world pose of the shape (its centre through the whole transform,
  // the entity's world rotation and the shape's own turn).
  virtual SimPose ComputeWorldPose(TransformComponent& transform) const;
  // The radius of the shape's inner sphere (continuous collision sweeps it).
  virtual float GetCcdRadius() const { return 0.0f; }

  // --- Shared operations ---
  SimShape* EnsureShape();
  SimShape* GetShape() const { return shape_; }
  void SetTrigger(bool on);
  bool IsTrigger() const { return isTrigger != 0; }
  bool IsEnabled() const { return enabled != 0; }
  void SetMaterial(const ObjectRef& reference);
  // The surface material (null without one, or when the reference names
  // another class).
  SurfaceMaterial* GetSurfaceMaterial();
  uint16_t GetMaterialIndex();
  RigidBodyComponent* GetAttachedRigidBody() const;
  RigidBodyComponent* FindRigidBody(RigidBodyComponent* excluded) const;
  void UpdateBodyMass();
  void OnParentChanged(int32_t flags);
  Vector3 ClosestPointOnBounds(const Vector3& point, float& squaredDistance) const;
  // Casts a ray from origin along direction (made unit length) against this
  // collider's shape alone, up to maxDistance (an infinite one goes
  // kRaycastDistanceLimit far). False without a shape, on a miss, and for a
  // direction of no length or values that are not finite or a negative
  // distance.
  bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, PhysicsQueryHit& hit) const;
  TransformComponent* GetTransform() const;
  // The entity's approximate world scale ((1, 1, 1) without a transform).
  Vector3 GetWorldScale() const;

  // --- Fields ---
  ObjectRef material;
  uint8_t isTrigger = 0;
  uint8_t enabled = 1;

 protected:
  // Completes the descriptor and makes the shape on the body's actor or on
  // a static actor of its own.
  void AttachShape(SimShapeDesc desc, bool applyMaterial, RigidBodyComponent* excluded);
  // A size the engine can take: not finite gives false (the shape is
  // refused), zero, negative or enormous values are clamped into
  // [kMinExtent, kMaxExtent]; `problem` names what happened for the report.
  static bool UsableExtent(float value, float& usable, const char*& problem);
  // A centre the engine can take: components that are not finite become 0,
  // enormous ones are brought within kMaxExtent; `problem` says so.
  static Vector3 UsableCenter(const Vector3& center, const char** problem = nullptr);
  // Reports a size problem once for this collider, naming the entity.
  void ReportSizeProblem(const char* field, const char* problem);

  SimShape* shape_ = nullptr;

 private:
  bool sizeProblemReported_ = false;
};

class RayColliderComponent : public ColliderBase {
  ORRERY_DECLARE_OBJECT_CLASS(RayColliderComponent, ColliderBase, 140)
  ORRERY_DECLARE_TRANSFER(RayColliderComponent)
 public:
  // The capsule's radius, and the one of a trigger ray.
  static constexpr float kRayRadius = 0.001f;
  static constexpr float kTriggerRayRadius = 0.01f;

  RayColliderComponent(AllocationLabel label, ObjectCreationMode mode) : ColliderBase(label, mode) {}

  void Reset() override;
  void AfterReset() override { FitToEntityBounds(); }
  void AfterLoad(int32_t mode) override;
  void CreateShape(RigidBodyComponent* excluded) override;
  void ApplyScale() override;
  SimPose ComputeWorldPose(TransformComponent& transform) const override;
  float GetCcdRadius() const override { return kRayRadius; }

  void SetCenter(const Vector3& value);
  void SetLength(float value);
  float ScaledLength() const;
  void FitToEntityBounds();

  Vector3Field center = Vector3::Zero();
  float length = 1.0f;
};

// The bounds of an entity's visible parts (its renderer's or mesh's), in the
// entity's local frame, for colliders fitted when they are made at run
// time. The rendering side installs the hook; without one no bounds exist.
using EntityBoundsHook = bool (*)(EntityObject* entity, Vector3& center, Vector3& extents);
void SetEntityBoundsHook(EntityBoundsHook hook);
bool GetEntityLocalBounds(EntityObject* entity, Vector3& center, Vector3& extents);

template <class TransferFunction>
void ColliderBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(material, kColliderMaterialField);
  transfer.Transfer(isTrigger, kColliderIsTriggerField);
  transfer.Transfer(enabled, kColliderEnabledField);
  transfer.Align();
}

template <class TransferFunction>
void RayColliderComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Align();
  transfer.Transfer(center, kColliderCenterField);
  transfer.Transfer(length, kRayLengthField, kPhysicsValueMetaFlags);
}

}  // namespace orrery
