// The limb step of a human rig, run on its human skeleton after the human
// pose has been mapped onto it: a look-at over spine, chest, neck, head
// and eyes with four weights (clamp, body, head, eyes), then the four limb
// goals (position with stretch and the two-bone solve, then rotation with
// the end joint's twist moved onto the middle joint); and the twist pass
// that spreads twist along arms and legs.
//
// Missing slots skip the steps that need them; a goal whose limb lacks a
// joint is skipped. Weights are clamped, so nothing divides by a zero
// weight sum.
#pragma once

#include "animation/rig/HumanPose.h"

namespace orrery {

// Per goal: {rotation joint, top, middle, end} human slots.
inline constexpr int kLimbGoalTable[kHumanGoalCount][4] = {
    {human_slot::kFoot1, human_slot::kUpperLeg1, human_slot::kLowerLeg1, human_slot::kFoot1},
    {human_slot::kFoot2, human_slot::kUpperLeg2, human_slot::kLowerLeg2, human_slot::kFoot2},
    {human_slot::kHand1, human_slot::kUpperArm1, human_slot::kLowerArm1, human_slot::kHand1},
    {human_slot::kHand2, human_slot::kUpperArm2, human_slot::kLowerArm2, human_slot::kHand2}};
// Per goal: the slot whose twist moves onto the middle joint.
inline constexpr int kLimbTwistSlots[kHumanGoalCount] = {human_slot::kFoot1, human_slot::kFoot2, human_slot::kHand1,
                                                          human_slot::kHand2};
// The look direction is minus this axis of a joint's look frame (its
// global rotation times its axes' post rotation); the same for eyes.
inline const SimdFloat4 kHeadLookAxis{0.0f, 1.0f, 0.0f, 0.0f};
inline const SimdFloat4 kEyeLookAxis{0.0f, 1.0f, 0.0f, 0.0f};
// The widest look turn a clamp weight of 0 allows (radians).
inline constexpr float kMaxLookAngle = 3.14159265f;
// Goal weights above 0 and below this act as 0.
inline constexpr float kGoalWeightEpsilon = 1e-5f;

// The weighted global rotation that turns joint J so that the point at the
// target's distance along the look ray (origin, minus `axis` in `frame`)
// moves onto the target.
SimdFloat4 LookRotationDelta(const JointTransform& joint, const SimdFloat4& origin, const SimdFloat4& frame,
                             const SimdFloat4& axis, const SimdFloat4& target, float weight);
// q with its angle limited to `angle` (radians) about its own axis.
SimdFloat4 LimitRotationAngle(const SimdFloat4& q, float angle);

void HumanIkPass(const HumanDescription& description, HumanPose& pose, JointPose& local, JointPose& global,
                 JointPose& work);
void HumanTwistPass(const HumanDescription& description, JointPose& local, JointPose& work);

}  // namespace orrery
