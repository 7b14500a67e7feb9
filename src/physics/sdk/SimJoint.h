#pragma once

#include <cstdint>

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

// A joint between two actors (or an actor and the world). Built on Bullet's
// btGeneric6DofSpring2Constraint (six-axis joints: each axis locked,
// limited or free; position drives are its springs, velocity drives its
// motors; the slerp drive, which Bullet lacks, is the three angular springs
// aimed at the drive orientation's angles) or on forces the layer applies
// before every internal step (distance joints). Breaking: after each
// internal step's solve, the force the joint's linear rows carried is
// measured against its max force and the torque its angular rows carried
// against its max torque; a joint past either breaks, and is reported after
// the step with the force (or, when only the torque was too much, the
// torque) that broke it.
class SimJoint {
 public:
  SimScene& GetScene() const { return *scene_; }
  SimJointKind GetKind() const { return desc_.kind; }
  // kSimJointActive, or kSimJointBroken (also once an actor is released).
  int32_t GetState() const { return state_; }
  void* userData = nullptr;

  // The joint's current settings (actors, frames, limits, drives, targets).
  void SaveToDesc(SimJointDesc& desc) const { desc = desc_; }
  // Applies a descriptor of the same kind and actors; false (reported) when
  // it is not valid (its frames or values not finite, limits out of order).
  bool LoadFromDesc(const SimJointDesc& desc);
  void SetBreakLimits(float maxForce, float maxTorque);
  void SetDriveOrientation(const Quaternion& orientation);
  void SetDriveAngularVelocity(const Vector3& velocity);
  void SetDrivePosition(const Vector3& position);
  void SetDriveLinearVelocity(const Vector3& velocity);
  // The rotation of end 0 relative to end 1 about the joint's axis
  // (radians), and the relative angular speed about it.
  float GetTwistAngle() const;
  float GetTwistVelocity() const;
  // The joint frame's x axis and origin in the world, as end 0 sees them.
  Vector3 GetWorldAxis() const;
  Vector3 GetWorldAnchor(int end) const;

 private:
  friend class SimScene;
  friend struct SimInternals;
  SimJoint(SimScene* scene, const SimJointDesc& desc);
  ~SimJoint();
  void Build();
  void Apply();
  void Detach();
  void WakeActors();

  SimScene* scene_;
  SimJointDesc desc_;
  int32_t state_ = kSimJointActive;
  bool breakReported_ = false;
  float breakValue_ = 0.0f;  // the force or torque that broke it
  btTypedConstraint* constraint_ = nullptr;
};

}  // namespace orrery
