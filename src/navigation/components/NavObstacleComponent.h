// NavObstacleComponent (class 208): makes its entity a moving obstacle that
// the crowd's agents steer around. While it is enabled on an active entity
// and the level has a crowd it owns one obstacle slot of the navigation
// manager's crowd and keeps the slot's position, size and velocity its own:
// a move of the entity moves the slot, a scale change resizes it, and the
// velocity of a rigid body on the entity reaches it after every physics
// step. It cuts nothing out of the mesh.
//
// The navigation manager knows every obstacle that joined: when the crowd
// is cleared (the level's data detached or replaced) each one leaves its
// slot, and each joins again when the next mesh is attached, so that no
// obstacle keeps a slot the cleared crowd may hand to another.
//
// A stored radius or height that is not a number, or not above the least
// size, becomes the substitute size (a value that is not finite with one
// report naming the object and the field). Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectTransfer.h"
#include "navigation/NavigationConstants.h"
#include "navigation/NavigationNames.h"

namespace orrery {

class TransformComponent;

class NavObstacleComponent : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(NavObstacleComponent, BehaviourBase, 208)
  ORRERY_DECLARE_TRANSFER(NavObstacleComponent)
 public:
  NavObstacleComponent(AllocationLabel label, ObjectCreationMode mode);
  ~NavObstacleComponent() override;

  // Registers the transform-changed and body-velocity handlers.
  static void InitClass();

  void Reset() override;
  // Fits radius and height to the entity's bounds in its own frame.
  void AfterReset() override;
  // Applies the limits, attaches or detaches, then pushes position and size.
  void AfterLoad(int32_t mode) override;
  bool CheckConsistency() const override;
  // Radius and height not above the least size become the substitute size.
  void ApplyLimits();

  void AttachToManager() override;
  void DetachFromManager() override;
  // The entity hears the rigid body's velocity after each physics step.
  uint32_t GetEventMask() const override;

  // Takes a slot of the manager's crowd when it has one and a query (a full
  // obstacle table leaves the component out without a report).
  void JoinCrowd();
  // The crowd was cleared: the slot is gone.
  void ForgetCrowdSlot() { obstacleIndex_ = -1; }
  // The manager is going away.
  void ForgetManager() {
    obstacleIndex_ = -1;
    registered_ = false;
  }

  void OnTransformChanged(int32_t mask);
  void OnBodyVelocity(const Vector3& velocity) { SetVelocity(velocity); }

  int32_t GetObstacleIndex() const { return obstacleIndex_; }
  float GetRadius() const { return radius_; }
  float GetHeight() const { return height_; }
  const Vector3& GetVelocity() const { return velocity_; }
  void SetRadius(float value);
  void SetHeight(float value);
  void SetVelocity(const Vector3& velocity);
  // Radius and height scaled by the entity's approximate world scale
  // (max(|sx|, |sz|) and |sy|).
  void ScaledSize(float& radius, float& height) const;

  template <class TransferFunction>
  void RepairStored();

 private:
  TransformComponent* GetTransformComponent() const;
  void PushPosition();
  void PushSize();
  void RepairSize(float& value, const char* field);

  int32_t obstacleIndex_ = -1;
  float radius_ = nav::kAgentDefaultRadius;
  float height_ = nav::kAgentDefaultHeight;
  Vector3 velocity_ = Vector3::Zero();
  bool registered_ = false;
};

template <class TransferFunction>
void NavObstacleComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(radius_, kNavAgentRadiusField);
  transfer.Transfer(height_, kNavAgentHeightField);
  if constexpr (TransferFunction::kIsReading) RepairStored<TransferFunction>();
}

template <class TransferFunction>
void NavObstacleComponent::RepairStored() {
  RepairSize(radius_, kNavAgentRadiusField);
  RepairSize(height_, kNavAgentHeightField);
}

}  // namespace orrery
