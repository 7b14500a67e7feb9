/*
 * Checks joint settings against the ranges the joints accept and finds a joint's connected body.
 * The checks only answer true or false: they neither change a value nor raise, so the caller
 * decides what a refusal means.
 */
#include "bindings/JointsHelpers.h"
#include "core/math/FiniteValues.h"

#include <cmath>

#include "core/objects/InstanceIdTable.h"
#include "physics/RigidBodyComponent.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

namespace {

// Both comparisons are false for NaN, so it is refused too.
bool IsBounce(float value) { return value >= 0.0f && value <= 1.0f; }

}  // namespace

RigidBodyComponent* ConnectedBodyOf(const JointBase& joint) {
  // The cast gives null when the handle resolves to an object that is not a rigid body.
  return dynamic_cast<RigidBodyComponent*>(ResolveHandle(joint.GetConnectedBody()));
}

// Infinity passes, as no finiteness check is made.
bool IsUsableBreakLimit(float value) { return value >= 0.0f; }  // NaN fails

bool IsUsableHingeMotor(const JointMotor& motor) {
  return IsFinite(motor.targetVelocity) && IsScriptNumberFiniteNonNegative(motor.force);
}

bool IsUsableHingeLimits(const JointLimits& limits) {
  return IsFinite(limits.min) && IsFinite(limits.max) && IsBounce(limits.minBounce) && IsBounce(limits.maxBounce) &&
         IsFinite(limits.minHardness) && IsFinite(limits.maxHardness);
}

bool IsUsableHingeSpring(const JointSpring& spring) {
  return IsScriptNumberFiniteNonNegative(spring.spring) && IsScriptNumberFiniteNonNegative(spring.damper) && IsFinite(spring.targetPosition);
}

bool IsUsableSoftLimit(const SoftJointLimit& limit, LimitExtent extent) {
  // These checks hold for every extent; the switch then narrows only the limit itself, which is
  // finite by then.
  if (!IsFinite(limit.limit) || !IsBounce(limit.bounciness) || !IsScriptNumberFiniteNonNegative(limit.spring) ||
      !IsScriptNumberFiniteNonNegative(limit.damper))
    return false;
  switch (extent) {
    case LimitExtent::kAny: return true;
    case LimitExtent::kNonNegative: return limit.limit >= 0.0f;
    case LimitExtent::kTwist:
      return limit.limit >= SwingTwistJointComponent::kTwistLowest && limit.limit <= SwingTwistJointComponent::kTwistHighest;
    case LimitExtent::kSwing: return limit.limit >= 0.0f && limit.limit <= SwingTwistJointComponent::kSwingHighest;
  }
  // Reached only by a value outside the enumerators, which is refused.
  return false;
}

bool IsUsableDrive(const JointDrive& drive) {
  // Any mode bit besides position and velocity is refused, while mode 0, with neither, passes. The
  // maximum force may be infinite but not NaN.
  return (drive.mode & ~(kSimDrivePosition | kSimDriveVelocity)) == 0 && IsScriptNumberFiniteNonNegative(drive.positionSpring) &&
         IsScriptNumberFiniteNonNegative(drive.positionDamper) && drive.maximumForce >= 0.0f;
}

bool IsJointMotion(int32_t motion) { return motion >= kSimMotionLocked && motion <= kSimMotionFree; }

}  // namespace orrery
