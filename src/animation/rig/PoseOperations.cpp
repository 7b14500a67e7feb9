/*
 * Joint-by-joint arithmetic on whole poses: copying, remapping, local to global conversion,
 * differences, blending and the average position of selected joints. Loops over two poses stop at
 * the shorter one. PoseRelative yields a difference that PoseAddMasked can layer onto another pose
 * at a chosen weight. Nothing is kept between calls, and flag arrays are indexed by joint, so they
 * must cover the joints looped over.
 */
#include "animation/rig/PoseOperations.h"

#include <algorithm>
#include <cstring>

namespace orrery {

using namespace joint_math;

namespace {

// A pose without data counts as length 0, so the callers' loops and copies do nothing for it.
uint32_t Shorter(const JointPose& a, const JointPose& b) {
  const uint32_t n = std::min(a.count, b.count);
  return a.Data() != nullptr && b.Data() != nullptr ? n : 0;
}

// The parent of joint i, or -1 when the skeleton gives none usable.
inline int32_t ParentOf(const RigSkeletonNode* nodes, uint32_t i) {
  if (nodes == nullptr) return -1;
  const int32_t parent = nodes[i].parent;
  // Requiring a lower index lets one ascending pass find the parent already finished; joint 3
  // naming parent 5 is treated as a root.
  return parent >= 0 && static_cast<uint32_t>(parent) < i ? parent : -1;
}

}  // namespace

void JointPoseCopy(const JointPose& source, JointPose& destination) {
  const uint32_t n = Shorter(source, destination);
  if (n != 0) std::memcpy(destination.Data(), source.Data(), size_t{n} * sizeof(JointTransform));
}

void JointPoseCopyFlagged(const JointPose& source, JointPose& destination, const uint32_t* flags) {
  const uint32_t n = Shorter(source, destination);
  for (uint32_t i = 0; i < n; ++i) {
    if ((flags[i] & joint_flags::kInMask) != 0) destination[i] = source[i];
  }
}

// Source joint i lands at indices[i]; targets outside the destination are dropped and a repeated
// target keeps the last write. With indices {2, -1, 2}, joint 1 is dropped and joint 2 overwrites
// joint 0's result.
void JointPoseScatter(const JointPose& source, JointPose& destination, uint32_t count, const int32_t* indices) {
  if (source.Data() == nullptr || destination.Data() == nullptr) return;
  count = std::min(count, source.count);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t target = indices[i];
    if (target >= 0 && static_cast<uint32_t>(target) < destination.count) destination[target] = source[i];
  }
}

int32_t FindJointById(const RigSkeleton& skeleton, uint32_t id) {
  const uint32_t* ids = skeleton.ids.Get();
  if (ids == nullptr) return -1;
  // With duplicate ids the lowest joint index wins.
  for (uint32_t i = 0; i < skeleton.jointCount; ++i) {
    if (ids[i] == id) return static_cast<int32_t>(i);
  }
  return -1;
}

void PoseLocalToGlobal(const RigSkeleton& skeleton, const JointPose& local, JointPose& global) {
  const uint32_t n = std::min(Shorter(local, global), skeleton.jointCount);
  const RigSkeletonNode* nodes = skeleton.nodes.Get();
  JointTransform* out = global.Data();
  const JointTransform* in = local.Data();
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t parent = ParentOf(nodes, i);
    // out[parent] must already be global here, which the ascending order ensures.
    out[i] = parent < 0 ? in[i] : ComposeTransform(out[parent], in[i]);
  }
}

// Joints are paired by index, not with their parents; those past the shortest of the three poses
// keep their old value in out.
void PoseRelative(JointPose& out, const JointPose& pose, const JointPose& reference) {
  const uint32_t n = std::min(Shorter(out, pose), Shorter(out, reference));
  for (uint32_t i = 0; i < n; ++i) out[i] = RelativeTransform(pose[i], reference[i]);
}

// Accumulates weighted translations and rotations, and scales as a product of powers. Since out is
// reset before any input is read, it must not be one of the input poses.
void PoseBlend(JointPose& out, const JointPose* const* poses, const float* weights, uint32_t n) {
  JointTransform* o = out.Data();
  if (o == nullptr) return;
  for (uint32_t j = 0; j < out.count; ++j) {
    o[j].translation = SimdFloat4();
    o[j].rotation = SimdFloat4();
    o[j].scale = SimdFloat4(1.0f, 1.0f, 1.0f, 1.0f);
  }
  float sum = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    const float weight = weights[k];
    sum += weight;
    const uint32_t count = Shorter(out, *poses[k]);
    const JointTransform* in = poses[k]->Data();
    const __m128 w = Splat(weight);
    const bool integral = weight == 1.0f;
    for (uint32_t j = 0; j < count; ++j) {
      const __m128 q = Load(o[j].rotation);
      const __m128 qi = Load(in[j].rotation);
      // q and -q are the same rotation, so an input pointing away from the running sum has its
      // sign bits flipped; otherwise the two would cancel. The first input meets a zero sum and is
      // not flipped.
      const __m128 flip = _mm_and_ps(_mm_cmplt_ps(Dot4(q, qi), _mm_setzero_ps()), _mm_set1_ps(-0.0f));
      o[j].translation = Store(_mm_add_ps(Load(o[j].translation), _mm_mul_ps(w, Load(in[j].translation))));
      o[j].rotation = Store(_mm_add_ps(q, _mm_xor_ps(_mm_mul_ps(w, qi), flip)));
      const __m128 s = Load(in[j].scale);
      // A scale of 4 at weight 0.5 contributes a factor of 2; at weight 1 the power is skipped.
      o[j].scale = Store(_mm_mul_ps(Load(o[j].scale), integral ? s : PowLanes(s, weight)));
    }
  }
  float rest = 1.0f - sum;
  // Weights 0.5 and 0.3 leave about 0.2 for the identity rotation, while a sum of 1.25 leaves 0.
  // Translations are not divided by the sum.
  if (rest < kPoseBlendEpsilon) rest = 0.0f;
  rest = std::min(rest, 1.0f);
  for (uint32_t j = 0; j < out.count; ++j) {
    o[j].rotation = Store(NormalizeQuaternion(AddIdentityRest(Load(o[j].rotation), rest)));
  }
}

void PoseLerpMasked(JointPose& destination, const JointPose& source, float w, const uint32_t* flags) {
  // Written as a negation so that a not-a-number weight also leaves the destination untouched.
  if (!(w > 0.0f)) return;
  const uint32_t n = Shorter(destination, source);
  for (uint32_t i = 0; i < n; ++i) {
    // Every bit of the combined mask must be set, not just one.
    if ((flags[i] & joint_flags::kMaskedAndDriven) != joint_flags::kMaskedAndDriven) continue;
    destination[i] = w < 1.0f ? InterpolateTransform(destination[i], source[i], w) : source[i];
  }
}

void PoseAddMasked(JointPose& destination, const JointPose& source, float w, const uint32_t* flags) {
  if (!(w > 0.0f)) return;
  const uint32_t n = Shorter(destination, source);
  for (uint32_t i = 0; i < n; ++i) {
    if ((flags[i] & joint_flags::kMaskedAndDriven) != joint_flags::kMaskedAndDriven) continue;
    // The scaled difference is composed on the destination's right, so it acts in the joint's own
    // frame; w above 1 is not clamped and exaggerates it.
    destination[i] = ComposeTransform(destination[i], ScaleTransform(source[i], w));
  }
}

// Unweighted mean of the translations of joints with at least one centre flag, in whatever space
// the pose is in. A depthLimit of -1 means no limit.
SimdFloat4 PoseCentre(const RigSkeleton& skeleton, const JointPose& pose, const uint32_t* flags, int32_t depthLimit) {
  const uint32_t n = std::min(skeleton.jointCount, pose.Data() != nullptr ? pose.count : 0u);
  const RigSkeletonNode* nodes = skeleton.nodes.Get();
  __m128 sum = _mm_setzero_ps();
  uint32_t selected = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if ((flags[i] & joint_flags::kCentreChannels) == 0) continue;
    if (depthLimit != -1) {
      // Parents are below their children, so the walk ends.
      int32_t ancestors = 0;
      for (int32_t j = ParentOf(nodes, i); j >= 0; j = ParentOf(nodes, static_cast<uint32_t>(j))) ++ancestors;
      // A limit of 1 admits only roots, 2 also their children, and 0 nothing.
      if (ancestors >= depthLimit) continue;
    }
    sum = _mm_add_ps(sum, Load(pose[i].translation));
    ++selected;
  }
  // No joint selected: the centre is the origin rather than 0 / 0.
  if (selected == 0) return SimdFloat4();
  return Store(_mm_div_ps(sum, Splat(static_cast<float>(selected))));
}

}  // namespace orrery
