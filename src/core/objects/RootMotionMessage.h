// The message through which an animated character hands the root motion of
// an advance to a component of its entity that moves the character its own
// way (a rigid body or a character mover) instead of having its transform
// set. The sender (the pose driver) lives in animation, the receivers in
// physics: the record both read lives here, below them.
#pragma once

#include <cstdint>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/objects/MessageIdentifier.h"

namespace orrery {

// The argument kind of kRootMotionMessage: the value points at a
// RootMotionRecord that lives for the call.
inline constexpr int32_t kMessageArgumentRootMotion = 100006;

// What one advance moved the character by: the world-space displacement,
// the world rotation it should now have, how much of the vertical motion
// gravity rather than the animation decides (0..1), and a byte a receiver
// sets once it moved the character (the sender then leaves the transform
// alone).
struct RootMotionRecord {
  Vector3 displacement = Vector3::Zero();
  Quaternion targetRotation = Quaternion::Identity();
  float gravityWeight = 0.0f;
  uint8_t handled = 0;
};

extern MessageIdentifier kRootMotionMessage;

}  // namespace orrery
