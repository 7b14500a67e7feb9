// CharacterMoverComponent (class 143): a collider that moves a character
// through the main scene by displacements instead of simulating it. Its
// shape is the capsule of a character controller (sdk/SimCharacter.h) that
// climbs slopes up to `slopeLimit` degrees and steps up to `stepOffset`
// high, keeps `skinWidth` from what it touches, reports every shape a move
// touched to its entity (kControllerHitMessage, one ControllerHitRecord
// each, only when a component of the entity handles the message) and then
// moves the entity so that its `center` lands on the capsule. It also
// applies animation root motion (kRootMotionMessage) with gravity.
//
// Sizes: the capsule rule of the capsule collider (the y scale stretches
// the height, the larger of the x and z scales the radius).
//
// Stored form (layout version 2): the component's fields only (none of the
// collider base's), then height, radius, slopeLimit, stepOffset, skinWidth,
// minMoveDistance, center. Content of layout 1 has its slope limit capped
// at kDefaultSlopeLimit.
//
// Main thread only; hits are delivered while immediate destruction is
// forbidden, and a handler that disables or destroys the mover ends the
// delivery (the remaining hits are dropped).
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "objectstore/IntrusiveList.h"
#include "physics/ColliderBase.h"
#include "physics/PhysicsMessages.h"

namespace orrery {

class SimCharacter;
class SimCharacterManager;
class EntityObject;

// Stored field names of the mover (height, radius and center are the
// collider names of PhysicsNames.h).
inline constexpr const char* kMoverSlopeLimitField = "slopeLimit";
inline constexpr const char* kMoverStepOffsetField = "stepOffset";
inline constexpr const char* kMoverSkinWidthField = "skinWidth";
inline constexpr const char* kMoverMinMoveDistanceField = "minMoveDistance";

// The argument of kControllerHitMessage (a kind of its own: the script
// bridge's plain script-object kind would take the record's address for a
// script object).
inline constexpr int32_t kMessageArgumentControllerHit = 100007;
// What one shape touched by a move tells the entity's components.
struct ControllerHitRecord {
  ComponentBase* mover = nullptr;
  ComponentBase* collider = nullptr;  // the collider whose shape was hit
  Vector3 point = Vector3::Zero();
  Vector3 normal = Vector3::Zero();
  Vector3 moveDirection = Vector3::Zero();
  float moveLength = 0.0f;
};
extern MessageIdentifier kControllerHitMessage;

class CharacterMoverComponent;
// The node that links a mover with a controller into the program's list.
struct CharacterMoverNode : IntrusiveListNode {
  CharacterMoverComponent* mover = nullptr;
};

class CharacterMoverComponent : public ColliderBase {
  ORRERY_DECLARE_OBJECT_CLASS(CharacterMoverComponent, ColliderBase, 143)
  ORRERY_DECLARE_TRANSFER(CharacterMoverComponent)
 public:
  static constexpr int32_t kStoredVersion = 2;
  // Defaults: skin width, slope limit (degrees), step offset (also the
  // default radius), height; the radius without bounds.
  static constexpr float kDefaultSkinWidth = 0.05f;
  static constexpr float kDefaultSlopeLimit = 45.0f;
  static constexpr float kDefaultStepOffset = 0.4f;
  static constexpr float kDefaultHeight = 2.0f;
  static constexpr float kUnfittedRadius = 0.5f;
  // Collision flag: touching below (grounded).
  static constexpr uint32_t kCollisionBelow = 4;

  CharacterMoverComponent(AllocationLabel label, ObjectCreationMode mode);
  ~CharacterMoverComponent() override;

  static void InitClass();

  void Reset() override;
  void AfterReset() override { FitToEntityBounds(); }
  void AfterLoad(int32_t mode) override;
  void CreateShape(RigidBodyComponent* excluded) override;
  void DestroyShape() override;
  void ApplyScale() override;
  void OnTransformChanged(int32_t flags) override;
  void GetWorldBounds(Vector3& worldCenter, Vector3& extents) const override;

  // Moves by the displacement; the collision flags (0 without a
  // controller).
  uint32_t Move(const Vector3& displacement);
  // Moves at the horizontal speed (speed.y is not used) with gravity;
  // whether the character is grounded afterwards.
  bool SimpleMove(const Vector3& speed);
  bool IsGrounded() const { return (collisionFlags & kCollisionBelow) != 0; }
  void ApplyRootMotion(RootMotionRecord& record);

  void SetRadius(float value);
  void SetHeight(float value);
  void SetSlopeLimit(float degrees);
  void SetStepOffset(float value);
  void SetCenter(const Vector3& value);
  void SetDetectCollisions(bool on);
  void FitToEntityBounds();

  // The controller's radius and height (between the cap centres) for the
  // current scale.
  void GetScaledRadiusAndHeight(float& scaledRadius, float& scaledHeight) const;
  SimCharacter* GetController() const { return controller_; }

  // --- Fields ---
  float minMoveDistance = 0.0f;
  float skinWidth = kDefaultSkinWidth;
  float slopeLimit = kDefaultSlopeLimit;
  float stepOffset = kDefaultStepOffset;
  float height = kDefaultHeight;
  float radius = kDefaultStepOffset;
  Vector3Field center = Vector3::Zero();
  uint8_t detectCollisions = 1;
  float verticalSpeed = 0.0f;
  Vector3 velocity = Vector3::Zero();
  Vector3 lastWalkVelocity = Vector3::Zero();
  uint32_t collisionFlags = 0;
  CharacterMoverNode moverNode;

 private:
  SimCharacter* controller_ = nullptr;
};

// The program-wide controller manager (made on first use) and the list of
// movers with a controller.
SimCharacterManager& GetCharacterControllerManager();
IntrusiveList& GetCharacterMoverList();
// Every controller goes, and the manager with it; the world calls this
// through its scene release hook before its scenes go.
void ReleaseCharacterControllers();

template <class TransferFunction>
void CharacterMoverComponent::Transfer(TransferFunction& transfer) {
  // The collider base's material, trigger and enabled fields are not stored.
  ComponentBase::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(height, kColliderHeightField, kPhysicsValueMetaFlags);
  transfer.Transfer(radius, kColliderRadiusField, kPhysicsValueMetaFlags);
  transfer.Transfer(slopeLimit, kMoverSlopeLimitField, kPhysicsValueMetaFlags);
  transfer.Transfer(stepOffset, kMoverStepOffsetField, kPhysicsValueMetaFlags);
  transfer.Transfer(skinWidth, kMoverSkinWidthField, kPhysicsValueMetaFlags);
  transfer.Transfer(minMoveDistance, kMoverMinMoveDistanceField);
  transfer.Transfer(center, kColliderCenterField);
  if constexpr (requires { transfer.StoredVersionAtMost(1); }) {
    if (transfer.StoredVersionAtMost(1) && !(slopeLimit <= kDefaultSlopeLimit)) slopeLimit = kDefaultSlopeLimit;
  }
}

}  // namespace orrery
