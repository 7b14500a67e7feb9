// One layer of a state graph: the clips of its state machine's current
// state (and during a transition those of the next state) are each
// evaluated at their normalised time into a skeleton pose masked against
// the rig's default pose, a root-motion delta and, for human rigs, a human
// pose with body and goal transforms; then they are combined into the
// layer's result.
#pragma once

#include "animation/rig/RigEvaluation.h"

namespace orrery {

// What the layer step hands each clip.
struct ClipBlendInput {
  float time = 0.0f;          // normalised, unwrapped
  float previousTime = 0.0f;  // normalised, unwrapped
  int32_t targetIndex = 0;    // 0..5
  float targetTime = 1.0f;    // 1: the end of the clip
  uint8_t reverse = 0;
};

// Indices of ClipRigSettings::flags.
namespace clip_flag {
enum : int { kMirror, kLoop, kRotationBaked, kHeightBaked, kPositionBaked, kKeepStartRotation, kKeepStartHeight,
             kKeepStartPosition, kHeightFromFeet };
}
// Curve-index groups of ClipRigSettings::curveIndices.
namespace clip_curve {
inline constexpr int kRoot = 0, kBody = 7, kGoals = 14, kMuscles = 42, kFingers = 94;
}

// The clip's normalised time t for an unwrapped time u (looping clips wrap,
// others clamp to [0, 1]; reversed clips run 1 - t).
float ClipNormalisedTime(const ClipRigSettings& clip, float u, bool reverse);
inline float ClipTimeAt(const ClipRigSettings& clip, float t) { return clip.startTime + (clip.stopTime - clip.startTime) * t; }

JointTransform SampleRootTransform(const ClipRigSettings& clip, ClipSampleCache& cache, float clipTime);
JointTransform SampleBodyTransform(const ClipRigSettings& clip, ClipSampleCache& cache, float clipTime);
JointTransform SampleGoalTransform(const ClipRigSettings& clip, ClipSampleCache& cache, float clipTime, int goal);
void BuildHumanPoseFromCurves(const ClipRigSettings& clip, ClipOutput& output);
// The rotation about the vertical (y) axis that q holds.
SimdFloat4 ExtractHeading(const SimdFloat4& q);
// tan(angle / 2) with the half angle clamped to the tangent's safe range.
float ClampedHalfAngleTangent(float angle);
// The clip's loop difference pose as a human pose.
void ClipLoopPose(const ClipRigSettings& clip, HumanPose& pose);

void SampleGenericClipCurves(const ClipRigSettings& clip, const ClipBlendInput& input, ClipOutput& output,
                             ClipMemory& memory);
void EvaluateGenericClip(const ClipRigSettings& clip, const ClipBlendInput& input, ClipOutput& output,
                         ClipMemory& memory);
void EvaluateHumanClip(const ClipRigSettings& clip, const ClipBlendInput& input, ClipOutput& output,
                       ClipMemory& memory);
// Writes the sampled values into the clip pose through the curve
// bindings, takes the default pose's value for every channel no curve
// drives, and for looping clips corrects the pose towards a seamless loop.
void ApplyClipToPose(const RigDefinition& rig, JointPose& clipPose, JointPose& scratch, uint32_t* flags,
                     JointPose* startPose, JointPose* stopPose, const ClipRigSettings& clip, const ClipOutput& output,
                     const ClipSampleCache& binding);

// Evaluates layer `layer` of the instance's graph into `result` (its
// skeleton pose and human pose references must be set).
void RigEvaluateLayer(uint32_t layer, RigInstance& instance, LayerMemory& result);

// The fixed values of clip evaluation.
inline constexpr float kOrientationOffsetUnit = 0.01745329252f;  // stored degrees to radians
inline constexpr float kLoopWrapThreshold = kRigWrapEpsilon;

}  // namespace orrery
