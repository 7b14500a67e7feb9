// Mapping a human pose onto a particular human skeleton: every body and
// finger joint takes the rotation its muscle values give through its axes,
// the hips are placed relative to a body frame made of the centre of mass
// and the body's orientation, and the root and the limb goals are brought
// into the rig's root frame for the limb step. Also the fixed tables that
// tie muscle values to human slots.
#pragma once

#include "animation/rig/HumanPose.h"

namespace orrery {

// Axis 0 is the twist (x), 1 and 2 the two swings (y, z). -1 when the slot
// has no value on that axis; slots 24-38 and 39-53 are the fingers of the
// two hands, values 52-71 and 72-91 theirs.
int32_t HumanSlotToValue(int32_t slot, int32_t axis);
// The slot a value belongs to, -1 outside 0-91.
int32_t HumanValueToSlot(int32_t value);
// A fixed vector per body slot: x is the side (+1 first, -1 second, 0 the
// middle), y the slot's mass share in the default table, z and w 0.
SimdFloat4 HumanSlotVector(int32_t slot);

// Sets the joint's local rotation from three muscle values: through its
// axes, or as half-angle tangents when it has none.
void ApplyJointMuscles(const RigSkeleton& skeleton, JointPose& local, const SimdFloat4& muscles, int32_t joint);
// Every present body slot's rotation, then the present hands' fingers.
void ApplyBodyMuscles(const HumanDescription& description, const HumanPose& pose, JointPose& local);
void ApplyFingerMuscles(const HandDescription& hand, const RigSkeleton& skeleton, const HandPose& pose,
                        JointPose& local);
// The body's orientation from hips and upper arms, less the description's
// own rotation.
SimdFloat4 BodyOrientation(const HumanDescription& description, const JointPose& global);

// Maps `body` (with the limb goals and values of `detail` when given) onto
// the description's skeleton: `out` becomes the pose in the rig's root
// frame (its root composed under `root`, its goals under its root), `local`
// and `global` the skeleton's local and global pose.
void HumanPoseToSkeleton(const HumanDescription& description, const HumanPose& body, const HumanPose* detail,
                         const JointTransform& root, HumanPose& out, JointPose& local, JointPose& global);

}  // namespace orrery
