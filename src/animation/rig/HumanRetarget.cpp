/*
 * Turns a human pose into local joint transforms of the human skeleton. Two tables link slots to
 * value indices, and the slot and value lookups read the same tables as the code that poses the
 * joints. HumanPoseToSkeleton places root and goals, poses the reference skeleton with the body's
 * values, and measures the centre of mass and orientation that result. It then sets the hips
 * relative to that frame and writes the root into joint 0, so the root steers the body's centre
 * rather than its hips.
 */
#include "animation/rig/HumanRetarget.h"

#include "animation/rig/JointAxes.h"
#include "animation/rig/LimbIk.h"
#include "animation/rig/PoseOperations.h"

namespace orrery {

using namespace joint_math;

namespace {

// Per body slot: the value indices (t0, t1, t2) whose muscle vector is
// (value t2, value t1, value t0): the twist first, then the side-to-side
// swing, then the front-to-back (or down-up) swing.
constexpr int8_t kBodyValueTable[kHumanBodySlotCount][3] = {
    {-1, -1, -1},                                    // hips: placed, not turned
    {18, 19, 20}, {26, 27, 28},                      // upper legs
    {21, -1, 22}, {29, -1, 30},                      // lower legs
    {23, -1, 24}, {31, -1, 32},                      // feet
    {0, 1, 2},    {3, 4, 5},    {6, 7, 8}, {9, 10, 11},  // spine, chest, neck, head
    {34, 35, -1}, {43, 44, -1},                      // shoulders
    {36, 37, 38}, {45, 46, 47},                      // upper arms
    {39, -1, 40}, {48, -1, 49},                      // lower arms
    {41, 42, -1}, {50, 51, -1},                      // hands
    {25, -1, -1}, {33, -1, -1},                      // toes
    {12, 13, -1}, {14, 15, -1},                      // eyes
    {16, 17, -1},                                    // jaw
};
// Per phalanx of a finger: the finger's value indices (t0, t1, t2); a
// finger's four values are spread, then the stretch of each phalanx.
constexpr int8_t kFingerValueTable[3][3] = {{1, 0, -1}, {2, -1, -1}, {3, -1, -1}};

float Value(const float* values, int index) { return index < 0 ? 0.0f : values[index]; }

// The index is tested before the base is added: for the second finger (base 4), -1 would otherwise
// become 3 and read the first finger's last value.
SimdFloat4 MuscleVector(const float* values, const int8_t (&t)[3], int base) {
  auto V = [&](int8_t i) { return i < 0 ? 0.0f : Value(values, base + i); };
  return SimdFloat4(V(t[2]), V(t[1]), V(t[0]), 0.0f);
}

bool JointInside(const RigSkeleton& skeleton, const JointPose& pose, int32_t j) {
  return j >= 0 && static_cast<uint32_t>(j) < skeleton.jointCount && static_cast<uint32_t>(j) < pose.count &&
         pose.Data() != nullptr;
}

// A zero vector is returned unchanged instead of being divided by zero.
__m128 Normalise3(__m128 v) {
  const float n = _mm_cvtss_f32(Dot4(v, v));
  return n > 0.0f ? _mm_div_ps(v, Splat(std::sqrt(n))) : v;
}

}  // namespace

// Finger slots follow the 24 body slots, 15 per hand. Slot 43 with axis 2 is finger slot 19: hand
// 1, finger 1, phalanx 1, which gives value 52 + 20 + 4 + 2 = 78.
int32_t HumanSlotToValue(int32_t slot, int32_t axis) {
  if (axis < 0 || axis > 2) return -1;
  const int lane = 2 - axis;  // the table holds (z, y, x)
  if (slot >= 0 && slot < kHumanBodySlotCount) return kBodyValueTable[slot][lane];
  if (slot >= kHumanBodySlotCount && slot < kHumanBodySlotCount + 2 * kHumanFingerSlotCount) {
    const int finger = slot - kHumanBodySlotCount;
    const int hand = finger / kHumanFingerSlotCount, f = (finger % kHumanFingerSlotCount) / 3, k = finger % 3;
    const int8_t i = kFingerValueTable[k][lane];
    return i < 0 ? -1 : kHumanBodyValueCount + hand * kHumanFingerValueCount + 4 * f + i;
  }
  return -1;
}

// Searches the forward lookup, so the two cannot disagree; 92 and above match no slot and give -1.
int32_t HumanValueToSlot(int32_t value) {
  for (int32_t slot = 0; slot < kHumanBodySlotCount + 2 * kHumanFingerSlotCount; ++slot)
    for (int32_t axis = 0; axis < 3; ++axis)
      if (HumanSlotToValue(slot, axis) == value) return slot;
  return -1;
}

// Returns (side, share of body mass, 0, 0), with side 1 for the first limb, -1 for the second and
// 0 on the midline.
SimdFloat4 HumanSlotVector(int32_t slot) {
  if (slot < 0 || slot >= kHumanBodySlotCount) return SimdFloat4();
  using namespace human_slot;
  float side = 0.0f;
  switch (slot) {
    case kUpperLeg1: case kLowerLeg1: case kFoot1: case kShoulder1: case kUpperArm1: case kLowerArm1: case kHand1:
    case kToes1: case kEye1: side = 1.0f; break;
    case kUpperLeg2: case kLowerLeg2: case kFoot2: case kShoulder2: case kUpperArm2: case kLowerArm2: case kHand2:
    case kToes2: case kEye2: side = -1.0f; break;
    default: break;
  }
  float sum = 0.0f;
  for (float m : kHumanMassTable) sum += m;
  return SimdFloat4(side, kHumanMassTable[slot] / sum, 0.0f, 0.0f);
}

// Replaces the rotation only. Without axes, the values become the vector part of a quaternion with
// w = 1: zeros give the identity, and a single 1 gives a quarter turn.
void ApplyJointMuscles(const RigSkeleton& skeleton, JointPose& local, const SimdFloat4& m, int32_t joint) {
  if (!JointInside(skeleton, local, joint)) return;
  if (const JointAxes* axes = RigJointAxes(skeleton, joint))
    local[joint].rotation = RotationFromMuscles(m, *axes);
  else
    local[joint].rotation = NormalizeQuaternion(SimdFloat4(m[0], m[1], m[2], 1.0f));
}

// For finger 1, phalanx 2, this reads joint slot 5 and value 4 + 3 = 7.
void ApplyFingerMuscles(const HandDescription& hand, const RigSkeleton& skeleton, const HandPose& pose,
                        JointPose& local) {
  for (int f = 0; f < 5; ++f) {
    for (int k = 0; k < 3; ++k) {
      const int32_t joint = hand.fingerJoints[3 * f + k];
      if (joint < 0) continue;
      ApplyJointMuscles(skeleton, local, MuscleVector(pose.fingers, kFingerValueTable[k], 4 * f), joint);
    }
  }
}

// Starts at slot 1 because the hips have no values; HumanPoseToSkeleton places them.
void ApplyBodyMuscles(const HumanDescription& d, const HumanPose& pose, JointPose& local) {
  const RigSkeleton* skeleton = d.skeleton.Get();
  if (skeleton == nullptr) return;
  for (int slot = 1; slot < kHumanBodySlotCount; ++slot) {
    if (!d.Has(slot)) continue;
    ApplyJointMuscles(*skeleton, local, MuscleVector(pose.muscles, kBodyValueTable[slot], 0), d.slots[slot]);
  }
  for (int h = 0; h < 2; ++h) {
    const HandDescription* hand = d.hands[h].Get();
    if (d.hasHand[h] != 0 && hand != nullptr) ApplyFingerMuscles(*hand, *skeleton, pose.hands[h], local);
  }
}

SimdFloat4 BodyOrientation(const HumanDescription& d, const JointPose& g) {
  auto P = [&](int slot) {
    const int32_t j = d.slots[slot];
    return j >= 0 && static_cast<uint32_t>(j) < g.count ? Load(g[j].translation) : _mm_setzero_ps();
  };
  using namespace human_slot;
  const __m128 half = Splat(0.5f);
  // Up runs from the middle of the upper legs to the middle of the upper arms, side from the first
  // limbs to the second.
  const __m128 up = Normalise3(_mm_sub_ps(_mm_mul_ps(_mm_add_ps(P(kUpperArm1), P(kUpperArm2)), half),
                                          _mm_mul_ps(_mm_add_ps(P(kUpperLeg1), P(kUpperLeg2)), half)));
  const __m128 side = Normalise3(
      _mm_add_ps(_mm_sub_ps(P(kUpperLeg2), P(kUpperLeg1)), _mm_sub_ps(P(kUpperArm2), P(kUpperArm1))));
  const __m128 z = Cross3(side, up);
  // Side need not be square to up; crossing again yields an x that is.
  const __m128 x = Cross3(up, z);
  const __m128 q = joint_axes::QuaternionFromAxes(x, up, z);
  // The description's own rotation is taken out, so a body that matches it gives the identity.
  return Store(NormalizeQuaternion(QuaternionMultiply(q, Conjugate(Load(d.transform.rotation)))));
}

// Without a skeleton or reference pose, the outputs stay untouched. On return local holds the
// result, while global still shows the body pose from before the hips and root were set.
void HumanPoseToSkeleton(const HumanDescription& d, const HumanPose& body, const HumanPose* detail,
                         const JointTransform& root, HumanPose& out, JointPose& local, JointPose& global) {
  const RigSkeleton* skeleton = d.skeleton.Get();
  const JointPose* reference = d.referencePose.Get();
  if (skeleton == nullptr || reference == nullptr) return;
  const __m128 scale = _mm_setr_ps(d.scale, d.scale, d.scale, 1.0f);

  HumanPoseCopy(out, body, false);
  out.root.translation = Store(_mm_mul_ps(Load(out.root.translation), scale));
  // Must precede the goal loop, which places each goal under the finished root.
  out.root = ComposeTransform(root, out.root);
  const HumanPose& goalSource = detail != nullptr ? *detail : body;
  for (int i = 0; i < kHumanGoalCount; ++i) {
    JointTransform goal = goalSource.goals[i].transform;
    goal.translation = Store(_mm_mul_ps(Load(goal.translation), scale));
    JointTransform& g = out.goals[i].transform;
    g = ComposeTransform(out.root, goal);
    // With an unrotated goal of scale 1 and a foot length of 0.08, the ankle moves by (-0.08, 0,
    // 0).
    if (i < 2) {
      // The goal is the sole of the foot: the ankle lies a foot length back.
      const __m128 foot = Load(FootLengthVector(d, i == 0));
      const __m128 offset = RotateVectorSimd(_mm_mul_ps(_mm_xor_ps(foot, _mm_set1_ps(-0.0f)), Load(g.scale)),
                                             Load(g.rotation));
      g.translation = Store(_mm_add_ps(Load(g.translation), offset));
    }
  }

  // Restores translations and joints that no value drives, so nothing carries over from an earlier
  // pose.
  JointPoseCopy(*reference, local);
  HumanPoseFoldMissing(d, out);
  ApplyBodyMuscles(d, out, local);
  PoseLocalToGlobal(*skeleton, local, global);

  JointTransform frame;
  frame.translation = HumanCentreOfMass(d, global);
  frame.rotation = BodyOrientation(d, global);
  const int32_t hips = d.slots[human_slot::kHips];
  // With an upright body, its centre at height 1.0 and hips at 0.95, the hips get -0.05; a root at
  // 0.9 then puts them at 0.85. This relies on joint 0 being the hips' parent.
  if (JointInside(*skeleton, local, hips) && static_cast<uint32_t>(hips) < global.count)
    local[hips] = RelativeTransform(global[hips], frame);

  // Runs after the frame is measured, so detail changes the limbs but not the body's placement.
  // Skipping transforms keeps the placed root and goals.
  if (detail != nullptr) {
    HumanPoseCopy(out, *detail, true);
    HumanPoseFoldMissing(d, out);
    ApplyBodyMuscles(d, out, local);
  }
  if (local.count > 0 && local.Data() != nullptr) local[0] = out.root;
}

}  // namespace orrery
