// RigidBodyComponent (class 54): makes its entity a dynamic or kinematic
// body. It owns one actor with a body in the main scene while the entity is
// active (in the parking scene, which is never simulated, while it is not;
// the body's state goes with it). The colliders of its entity and of
// descendants without a body of their own put their shapes on that actor.
// It keeps the stored mass, damping, gravity, kinematic, interpolation,
// constraint and continuous-collision settings and mirrors them into the
// actor, follows transform changes made from outside, takes part in the
// world's write-back and interpolation, applies root motion, and offers
// forces, velocities, mass properties and sleeping.
//
// Setters store the field first and touch the actor only when it exists, so
// values set while the entity is inactive apply when the actor is next made.
// Stored values the engine cannot take (a mass that is not finite, not above
// a small constant or enormous; damping that is negative or not finite;
// interpolation or collision-detection modes outside their ranges) are
// repaired when the body wakes, with one report naming the entity.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectTransfer.h"
#include "objectstore/IntrusiveList.h"
#include "physics/PhysicsEvents.h"
#include "physics/PhysicsNames.h"
#include "physics/PhysicsQueryHit.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

class ColliderBase;
class EntityObject;
class SimActor;
class TransformComponent;
struct RootMotionRecord;

// Interpolation modes.
inline constexpr uint8_t kInterpolationNone = 0;
inline constexpr uint8_t kInterpolationInterpolate = 1;
inline constexpr uint8_t kInterpolationExtrapolate = 2;
// Collision-detection modes.
inline constexpr int32_t kCollisionDetectionDiscrete = 0;
inline constexpr int32_t kCollisionDetectionContinuous = 1;
inline constexpr int32_t kCollisionDetectionContinuousDynamic = 2;
// The constraint bits: frozen position along x, y, z; frozen rotation about
// x, y, z.
inline constexpr int32_t kConstraintMask = 0x7E;
inline constexpr int32_t kFreezeRotationConstraints = 0x70;

class RigidBodyComponent : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(RigidBodyComponent, ComponentBase, 54)
  ORRERY_DECLARE_TRANSFER(RigidBodyComponent)
 public:
  static constexpr int32_t kStoredVersion = 2;
  // Fixed constants.
  static constexpr float kDefaultAngularDrag = 0.05f;
  static constexpr float kMinMass = 1e-7f;
  static constexpr float kMaxMass = 1e9f;
  static constexpr float kDefaultMass = 1.0f;
  // Dampings above this stop a body within one step; more means nothing.
  static constexpr float kMaxDamping = 1e6f;
  static constexpr float kExplosionMinLength = 1e-5f;

  // The body's place in the world's depth lists.
  // The transform and entity are taken when the node is linked (a
  // transform cannot leave its entity, and the node leaves the list before
  // the body goes), so the write-back of every step resolves neither.
  struct DepthNode : IntrusiveListNode {
    RigidBodyComponent* body = nullptr;
    TransformComponent* transform = nullptr;
    EntityObject* entity = nullptr;
  };

  RigidBodyComponent(AllocationLabel label, ObjectCreationMode mode);
  // Releases the actor (the colliders' shapes first) and leaves every list.
  ~RigidBodyComponent() override;

  static void InitClass();

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  bool CheckConsistency() const override;
  void Deactivate(int32_t mode) override;
  void OnEntityEventMaskChanged(uint32_t eventMask) override;

  // --- Actor ---
  // Makes the actor in the main scene (or the parking scene), moving an
  // existing one there with its body state. Nothing without an engine.
  void CreateActor(bool inMain);
  // Releases the actor; with reattach, the colliders that had shapes on it
  // make them again elsewhere (another body up the hierarchy, or static).
  void ReleaseActor(bool reattachColliders);
  SimActor* GetActor() const { return actor_; }
  bool IsInMainScene() const { return actor_ != nullptr && inMainScene != 0; }
  // The actor's pose from the transform (and, when kinematic, its target).
  void SyncActorToTransform();
  void OnTransformChanged(int32_t flags);
  void ApplyRootMotion(RootMotionRecord& record);
  // Mass, centre and inertia from the shapes (with autoMass).
  void UpdateMass();
  void UpdateInterpolationNode();
  // The interpolation node lives in the world's list; null without one.
  InterpolationNode* GetInterpolationNode() const { return interpolationNode_; }
  DepthNode& GetDepthNode() { return depthNode_; }
  TransformComponent* GetTransform() const;

  // --- Scripts and other subsystems (nothing, or zero values, without an
  // actor) ---
  Vector3 GetPosition() const;
  Quaternion GetRotation() const;
  void SetPosition(const Vector3& position);
  void SetRotation(const Quaternion& rotation);
  void MovePosition(const Vector3& position);
  void MoveRotation(const Quaternion& rotation);
  Vector3 GetVelocity() const;
  void SetVelocity(const Vector3& velocity);
  Vector3 GetAngularVelocity() const;
  void SetAngularVelocity(const Vector3& velocity);
  Vector3 GetPointVelocity(const Vector3& worldPoint) const;
  Vector3 GetRelativePointVelocity(const Vector3& localPoint) const;
  void AddForce(const Vector3& force, int32_t mode);
  void AddRelativeForce(const Vector3& force, int32_t mode);
  void AddTorque(const Vector3& torque, int32_t mode);
  void AddRelativeTorque(const Vector3& torque, int32_t mode);
  void AddForceAtPosition(const Vector3& force, const Vector3& position, int32_t mode);
  void AddExplosionForce(float force, const Vector3& position, float radius, float upwardsModifier, int32_t mode);
  // The closest point of the shapes' world bounds (the world centre of mass
  // without shapes) and its squared distance.
  Vector3 ClosestPointOnBounds(const Vector3& point, float& squaredDistance) const;

  // Sweeps all the actor's solid shapes by direction x distance (an
  // infinite distance goes kSweepDistanceLimit far) and answers the nearest
  // shape they would touch. A kinematic or sleeping body sweeps too; no
  // actor, a direction or distance that is not finite, or a negative
  // distance: false.
  bool SweepTest(const Vector3& direction, float distance, PhysicsQueryHit& hit) const;
  // Every shape the same sweep touches, nearest first, at most
  // kSweepMaxHits. The vector is shared by every body and holds the last
  // call's hits until the next call (main thread only).
  const std::vector<PhysicsQueryHit>& SweepTestAll(const Vector3& direction, float distance) const;

  void SetMass(float mass);
  float GetMass() const;
  void SetDensity(float density);
  Vector3 GetWorldCenterOfMass() const;
  Vector3 GetCenterOfMass() const;
  void SetCenterOfMass(const Vector3& center);
  Vector3 GetInertiaTensor() const;
  void SetInertiaTensor(const Vector3& inertia);
  Quaternion GetInertiaTensorRotation() const;
  void SetInertiaTensorRotation(const Quaternion& rotation);
  void SetDrag(float drag);
  float GetDrag() const;
  void SetAngularDrag(float drag);
  float GetAngularDrag() const;
  void SetUseGravity(bool on);
  bool GetUseGravity() const;
  void SetKinematic(bool on);
  bool IsKinematic() const;
  void SetConstraints(int32_t value);
  int32_t GetConstraints() const;
  void SetFreezeRotation(bool on);
  bool GetFreezeRotation() const;
  void SetDetectCollisions(bool on);
  bool GetDetectCollisions() const;
  void SetSimpleFriction(bool on);
  bool GetSimpleFriction() const;
  void SetInterpolation(uint8_t mode);
  void SetCollisionDetectionMode(int32_t mode);
  bool IsSleeping() const;
  void Sleep();
  void WakeUp();
  void SetSleepVelocity(float speed);
  float GetSleepVelocity() const;
  void SetSleepAngularVelocity(float speed);
  float GetSleepAngularVelocity() const;
  void SetMaxAngularVelocity(float speed);
  float GetMaxAngularVelocity() const;
  void SetSolverIterationCount(int32_t count);
  int32_t GetSolverIterationCount() const;

  // --- Fields ---
  float mass = kDefaultMass;
  float drag = 0.0f;
  float angularDrag = kDefaultAngularDrag;
  uint8_t inMainScene = 0;
  uint8_t autoMass = 1;
  uint8_t useGravity = 1;
  uint8_t isKinematic = 0;
  int32_t constraints = 0;
  int32_t collisionDetectionMode = kCollisionDetectionDiscrete;
  int32_t appliedCollisionDetectionMode = kCollisionDetectionDiscrete;
  uint8_t interpolation = kInterpolationNone;
  // 1 while the transform drives a kinematic actor: the world then does not
  // write the actor's pose back.
  int32_t kinematicTarget = 0;

 private:
  // Takes the body out of the world's depth lists (the world's write-back
  // steps over it when it is walking them).
  void LeaveDepthList();
  // Repairs what the engine cannot take; with `report`, one report lists it.
  bool RepairSettings(bool report);
  void ApplyStoredSettings();
  // The colliders that own the actor's shapes.
  void CollectColliders(std::vector<ColliderBase*>& colliders) const;
  // The continuous-collision speed threshold of the actor's shapes.
  void ApplyContinuousCollision();

  DepthNode depthNode_;
  SimActor* actor_ = nullptr;
  InterpolationNode* interpolationNode_ = nullptr;
};

template <class TransferFunction>
void RigidBodyComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(mass, kBodyMassField, kPhysicsValueMetaFlags);
  transfer.Transfer(drag, kBodyDragField, kPhysicsValueMetaFlags);
  transfer.Transfer(angularDrag, kBodyAngularDragField, kPhysicsValueMetaFlags);
  transfer.Transfer(useGravity, kBodyUseGravityField);
  transfer.Transfer(isKinematic, kBodyIsKinematicField);
  transfer.Transfer(interpolation, kBodyInterpolationField);
  transfer.Align();
  bool converted = false;
  if constexpr (requires { transfer.StoredVersionAtMost(1); }) {
    // Data of layout 1 stores one byte: all three rotations frozen or none.
    if (transfer.StoredVersionAtMost(1)) {
      uint8_t freezeRotation = 0;
      transfer.Transfer(freezeRotation, kBodyFormerFreezeRotationField);
      transfer.Align();
      constraints = freezeRotation != 0 ? kFreezeRotationConstraints : 0;
      converted = true;
    }
  }
  if (!converted) transfer.Transfer(constraints, kBodyConstraintsField);
  transfer.Transfer(collisionDetectionMode, kBodyCollisionDetectionField);
}

}  // namespace orrery
