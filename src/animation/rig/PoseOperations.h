// Whole-pose operations on JointPoses of one skeleton: copies, local to
// global space, the relative pose, weighted blends, the masked
// interpolation and additive application of layer blending, and the
// centre of a selection of joints.
//
// Skeletons come from content: a joint whose parent index is not below its
// own (or negative) is treated as a root, so no operation reads outside
// the pose or loops.
#pragma once

#include <cstdint>

#include "animation/rig/RigPose.h"

namespace orrery {

// Copies min(source count, destination count) transforms.
void JointPoseCopy(const JointPose& source, JointPose& destination);
// Copies transform i when flags[i] has the in-mask bit, for i below both
// counts.
void JointPoseCopyFlagged(const JointPose& source, JointPose& destination, const uint32_t* flags);
// destination[indices[i]] = source[i] for i < count; indices outside the
// destination are skipped.
void JointPoseScatter(const JointPose& source, JointPose& destination, uint32_t count, const int32_t* indices);
// The index of the joint with that id, -1 when none.
int32_t FindJointById(const RigSkeleton& skeleton, uint32_t id);
// global[0] = local[0]; global[i] = ComposeTransform(global[parent i],
// local[i]).
void PoseLocalToGlobal(const RigSkeleton& skeleton, const JointPose& local, JointPose& global);
// out[i] = RelativeTransform(pose[i], reference[i]) for the joints all
// three poses have.
void PoseRelative(JointPose& out, const JointPose& pose, const JointPose& reference);
// The weighted blend of n poses; a weight sum below 1 fills the rotations
// with the identity.
void PoseBlend(JointPose& out, const JointPose* const* poses, const float* weights, uint32_t n);
// Joints with both the in-mask and the layer-drives bit move w of the way
// to the source (w >= 1 copies).
void PoseLerpMasked(JointPose& destination, const JointPose& source, float w, const uint32_t* flags);
// Joints with both bits get the source applied on top, scaled by w.
void PoseAddMasked(JointPose& destination, const JointPose& source, float w, const uint32_t* flags);
// The mean translation of the joints with a driven channel (bits 12-18,
// 20-22) and fewer ancestors than depthLimit (any depth for -1); zero when
// no joint is selected.
SimdFloat4 PoseCentre(const RigSkeleton& skeleton, const JointPose& pose, const uint32_t* flags, int32_t depthLimit);

// The weight sum below which PoseBlend mixes in no identity rotation.
inline constexpr float kPoseBlendEpsilon = 1e-5f;

}  // namespace orrery
