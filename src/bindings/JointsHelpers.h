// What the rows of the joint bindings call beyond one native operation: the
// connected body looked up with a class check, and the tests that keep
// values a joint cannot take (numbers that are not finite, negative
// springs, dampers, forces and distances, bounciness outside [0, 1], angles
// outside the range a joint kind keeps, unknown motions or drive bits) away
// from the simulation. They accept exactly what a stored joint keeps
// unrepaired at load.
#pragma once

#include <cstdint>

#include "physics/JointComponents.h"
#include "bindings/PhysicsValueChecks.h"

namespace orrery {

class RigidBodyComponent;

// The connected body when its reference resolves to a rigid body; null
// otherwise (none, destroyed, or an object of another class).
RigidBodyComponent* ConnectedBodyOf(const JointBase& joint);

// A break limit: at least 0 (infinity: unbreakable).
bool IsUsableBreakLimit(float value);

bool IsUsableHingeMotor(const JointMotor& motor);
bool IsUsableHingeLimits(const JointLimits& limits);
bool IsUsableHingeSpring(const JointSpring& spring);

// Which range the limit's extent must lie in.
enum class LimitExtent : int32_t {
  kAny,         // any finite value
  kNonNegative, // at least 0 (distances, six-axis swings)
  kTwist,       // -180 .. 180 degrees
  kSwing,       // 0 .. 180 degrees
};
bool IsUsableSoftLimit(const SoftJointLimit& limit, LimitExtent extent);

// Only the position and velocity bits; finite, non-negative spring and
// damper; a force limit of at least 0 (infinity: none).
bool IsUsableDrive(const JointDrive& drive);

// A motion of one six-axis degree of freedom: locked, limited or free.
bool IsJointMotion(int32_t motion);

}  // namespace orrery
