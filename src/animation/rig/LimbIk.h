// The two-bone solver of a limb (top, middle and end joint: hip, knee and
// ankle, or shoulder, elbow and wrist) and the chain helpers that keep a
// local and a global pose of one skeleton consistent while a solver edits
// them.
//
// Every call reads and writes only the poses it is given. Joint indices
// outside the skeleton or the poses make a call do nothing, and a parent
// index that is not below its joint's own counts as a root, so content
// cannot make these read outside a pose or loop. A chain is walked without
// a stack frame per joint.
#pragma once

#include <cstdint>

#include "animation/rig/RigPose.h"

namespace orrery {

// The angle (radians) opposite side a of a triangle with sides a, b, c.
// The cosine is computed in double; a degenerate triangle (b or c of 0)
// gives 0, a side a longer than b + c gives pi.
float TriangleAngle(float a, float b, float c);

// Lengthens the limb towards a goal beyond its reach by up to `amount` of
// its length: the local translations of middle and end are scaled.
void LimbStretch(const RigSkeleton& skeleton, int32_t top, int32_t middle, int32_t end, const SimdFloat4& goal,
                 float amount, JointPose& local, const JointPose& global);
// Bends the middle joint and aims the top joint so that the end joint
// reaches the goal; w = 0 keeps the incoming rotations, w = 1 takes the
// solved ones. The global pose must be current for the chain.
void TwoBoneIkSolve(const RigSkeleton& skeleton, int32_t top, int32_t middle, int32_t end, const SimdFloat4& goal,
                    float w, JointPose& local, JointPose& global);

// Global transforms of the chain from `stop` (or the root, when the chain
// does not pass `stop`) down to `joint`; the stop joint's parent's global
// transform must be current.
void ChainGlobalUpdate(const RigSkeleton& skeleton, const JointPose& local, JointPose& global, int32_t joint,
                       int32_t stop);
void ChainGlobalRotationUpdate(const RigSkeleton& skeleton, const JointPose& local, JointPose& global, int32_t joint,
                               int32_t stop);
// Local transforms from global ones, from `joint` up to and including
// `stop`.
void ChainLocalFromGlobal(const RigSkeleton& skeleton, const JointPose& global, JointPose& local, int32_t joint,
                          int32_t stop);
void ChainLocalRotationFromGlobal(const RigSkeleton& skeleton, const JointPose& global, JointPose& local,
                                  int32_t joint, int32_t stop);
// The joint's local rotation as muscle values through its axes, or as its
// half-angle tangents (q / w) without axes.
SimdFloat4 JointMuscleVector(const RigSkeleton& skeleton, const JointPose& local, int32_t joint);

// The fixed values of the solver.
inline constexpr float kTriangleCosineFloor = -1.0f;
inline constexpr float kLimbStretchExponent = 2.0f;
inline constexpr float kLimbEpsilon = 1e-5f;
inline constexpr float kTopWeightExponent = 2.0f;
// The middle joint's muscle values pass through unchanged before the bend.
inline const SimdFloat4 kLimbBendFactor{1.0f, 1.0f, 1.0f, 0.0f};

// The parent of joint j in the skeleton, -1 for a root or an unusable index.
inline int32_t RigParentOf(const RigSkeleton& skeleton, int32_t j) {
  const RigSkeletonNode* nodes = skeleton.nodes.Get();
  if (nodes == nullptr || j <= 0 || static_cast<uint32_t>(j) >= skeleton.jointCount) return -1;
  const int32_t p = nodes[j].parent;
  return p >= 0 && p < j ? p : -1;
}
// The joint's axes record, null when it has none.
const struct JointAxes* RigJointAxes(const RigSkeleton& skeleton, int32_t joint);

}  // namespace orrery
