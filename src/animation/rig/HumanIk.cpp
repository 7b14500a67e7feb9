/*
 * Adjusts a human pose's joints so that it looks at a point, reaches its limb goals and spreads
 * twist along the limbs. HumanIkPass first turns spine, chest, neck, head and eyes in that order,
 * then solves the goal positions and last the goal rotations. Rotations are changed in the global
 * pose and written back to the local one, so chains of globals are refreshed between steps.
 * HumanTwistPass works on local rotations, with the work pose as scratch space for keeping a
 * limb's end steady.
 */
#include "animation/rig/HumanIk.h"

#include <algorithm>
#include <cmath>

#include "animation/rig/JointAxes.h"
#include "animation/rig/LimbIk.h"

namespace orrery {

using namespace joint_math;

namespace {

struct Chain {
  const RigSkeleton& skeleton;
  const HumanDescription& d;
  JointPose& local;
  JointPose& global;
  JointPose& work;

  // Gives -1 for an unmapped slot and for a joint that any of the three poses is too short for, so
  // callers need to test the sign alone.
  int32_t J(int slot) const {
    const int32_t j = d.slots[slot];
    return j >= 0 && static_cast<uint32_t>(j) < skeleton.jointCount && static_cast<uint32_t>(j) < local.count &&
                   static_cast<uint32_t>(j) < global.count && static_cast<uint32_t>(j) < work.count
               ? j
               : -1;
  }
  SimdFloat4 LookFrame(int32_t j) const {
    const JointAxes* axes = RigJointAxes(skeleton, j);
    const __m128 q = Load(global[j].rotation);
    return Store(axes != nullptr ? joint_axes::MuscleFrameRotation(*axes, q) : q);
  }
  // The delta acts in global space. Only joint j is updated, so the globals of its descendants are
  // out of date until the next ChainGlobalUpdate.
  void ApplyDelta(int32_t j, const SimdFloat4& delta) {
    global[j].rotation = Store(NormalizeQuaternion(QuaternionMultiply(Load(delta), Load(global[j].rotation))));
    ChainLocalRotationFromGlobal(skeleton, global, local, j, j);
  }
  SimdFloat4 ZeroMuscleRotation(int32_t j) const {
    const JointAxes* axes = RigJointAxes(skeleton, j);
    return axes != nullptr ? RotationFromMuscles(SimdFloat4(), *axes) : SimdFloat4(0, 0, 0, 1);
  }
  // Step 1 of a twist move: the chain c..d's rotations in the work pose,
  // relative to c's parent; returns d's.
  SimdFloat4 ChainFromParent(int32_t c, int32_t d) {
    // An identity parent makes the chain's rotations relative to c's parent. Compensate counts on
    // that identity still being in the work pose.
    const int32_t parent = RigParentOf(skeleton, c);
    if (parent >= 0) work[parent].rotation = SimdFloat4(0, 0, 0, 1);
    ChainGlobalRotationUpdate(skeleton, local, work, d, c);
    return work[d].rotation;
  }
  // d takes back the rotation J relative to c's parent.
  void Compensate(int32_t c, int32_t d, const SimdFloat4& J) {
    // With c already changed, d's local rotation is solved so that the chain again ends in J: c's
    // change does not reach the joints below d.
    ChainGlobalRotationUpdate(skeleton, local, work, d, c);
    work[d].rotation = J;
    ChainLocalRotationFromGlobal(skeleton, work, local, d, d);
  }
};

float ClampGoalWeight(float w) {
  // Written as a negation so that NaN also ends up as 0. Tiny weights become exactly 0, which lets
  // callers compare with 0.
  if (!(w > 0.0f)) return 0.0f;
  if (w < kGoalWeightEpsilon) return 0.0f;
  return std::min(w, 1.0f);
}
float Clamp01(float w) { return std::clamp(std::isnan(w) ? 0.0f : w, 0.0f, 1.0f); }
float Length(__m128 v) { return std::sqrt(_mm_cvtss_f32(Dot4(v, v))); }

// Moves twist from the end joint d up into c. J is the chain's rotation now and Z the same with
// both joints at zero muscles, so J * inverse(Z) * zeroC is the rotation of c that would reach J
// with d at zero. KeepSwing then holds c to its former swing t, and d makes up the rest.
void EndTwistTransfer(Chain& k, int32_t c, int32_t d) {
  const JointAxes* axes = RigJointAxes(k.skeleton, c);
  const SimdFloat4 t = k.local[c].rotation;
  const SimdFloat4 J = k.ChainFromParent(c, d);
  const SimdFloat4 zeroC = k.ZeroMuscleRotation(c);
  k.local[c].rotation = zeroC;
  k.local[d].rotation = k.ZeroMuscleRotation(d);
  ChainGlobalRotationUpdate(k.skeleton, k.local, k.work, d, c);
  const SimdFloat4 Z = k.work[d].rotation;
  SimdFloat4 r = Store(NormalizeQuaternion(
      QuaternionMultiply(QuaternionMultiply(Load(J), Conjugate(Load(Z))), Load(zeroC))));
  if (axes != nullptr) r = KeepSwing(*axes, t, r);
  k.local[c].rotation = r;
  k.Compensate(c, d, J);
}

// Leaves the fraction value of the twist in c and hands the rest to d. A twist of 0.4 with value
// 0.5 leaves 0.2 in c, while d's overall rotation stays the same.
void TwistShare(Chain& k, int slotC, int slotD, float value) {
  const int32_t c = k.J(slotC), d = k.J(slotD);
  if (c < 0 || d < 0) return;
  const JointAxes* axes = RigJointAxes(k.skeleton, c);
  if (axes == nullptr) return;  // no twist axis to share along
  const SimdFloat4 t = k.local[c].rotation;
  const SimdFloat4 J = k.ChainFromParent(c, d);
  SimdFloat4 m = MusclesFromRotation(t, *axes);
  m = m * SimdFloat4(value, 1.0f, 1.0f, 1.0f);
  k.local[c].rotation = KeepSwing(*axes, t, RotationFromMuscles(m, *axes));
  k.Compensate(c, d, J);
}

}  // namespace

// Flipping to a positive w picks the shorter way round. With a limit of 60 degrees c is 0.866; a
// 90 degree turn has w = 0.707, which is below that, so it is cut to 60 degrees about the same
// axis. Smaller turns come back unchanged.
SimdFloat4 LimitRotationAngle(const SimdFloat4& q, float angle) {
  const float c = std::cos(angle * 0.5f);
  __m128 f = NormalizeQuaternionSafe(Load(q));
  if (_mm_cvtss_f32(ORRERY_RIG_SHUFFLE(f, 3, 3, 3, 3)) < 0.0f) f = _mm_xor_ps(f, _mm_set1_ps(-0.0f));
  const SimdFloat4 u = Store(f);
  if (c <= u[3]) return q;
  // The same axis turned by exactly the limit.
  const float s = std::sqrt(std::max(0.0f, 1.0f - c * c));
  const float v = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (!(v > 0.0f)) return SimdFloat4(0, 0, 0, 1);
  return SimdFloat4(u[0] / v * s, u[1] / v * s, u[2] / v * s, c);
}

// The look point lies as far from origin as the target does, against the given axis. Both points
// are then seen from the joint, because that is the pivot, so one turn need not aim exactly when
// origin lies off the joint.
SimdFloat4 LookRotationDelta(const JointTransform& joint, const SimdFloat4& origin, const SimdFloat4& frame,
                             const SimdFloat4& axis, const SimdFloat4& target, float weight) {
  const __m128 o = Load(origin), tg = Load(target);
  const float distance = Length(_mm_sub_ps(tg, o));
  const __m128 lookPoint = _mm_sub_ps(o, RotateVectorSimd(_mm_mul_ps(Load(axis), Splat(distance)), Load(frame)));
  const __m128 s = _mm_sub_ps(lookPoint, Load(joint.translation));
  const __m128 g = _mm_sub_ps(tg, Load(joint.translation));
  const __m128 r = NormalizeQuaternionSafe(joint_axes::ShortestArcRotation(g, s));
  return Store(ScaleRotation(r, weight));
}

// global must match local on entry, since the look-at step reads it before any refresh. Rotations
// set for the goals are written to local alone, so global no longer matches afterwards.
void HumanIkPass(const HumanDescription& description, HumanPose& pose, JointPose& local, JointPose& global,
                 JointPose& work) {
  const RigSkeleton* skeleton = description.skeleton.Get();
  if (skeleton == nullptr) return;
  Chain k{*skeleton, description, local, global, work};
  using namespace human_slot;
  const int32_t head = k.J(kHead), spine = k.J(kSpine), chest = k.J(kChest), neck = k.J(kNeck);
  const int32_t eyes[2] = {k.J(kEye1), k.J(kEye2)};
  const JointPose* reference = description.referencePose.Get();
  const bool eyeMidpoint = eyes[0] >= 0 && eyes[1] >= 0 && reference != nullptr &&
                           static_cast<uint32_t>(std::max(eyes[0], eyes[1])) < reference->count;
  auto Origin = [&]() -> SimdFloat4 {
    const JointTransform& H = global[head];
    if (!eyeMidpoint) return H.translation;
    const __m128 mid = _mm_mul_ps(
        _mm_add_ps(Load((*reference)[eyes[0]].translation), Load((*reference)[eyes[1]].translation)), Splat(0.5f));
    return Store(joint_axes::TransformPoint(H, mid));
  };

  const float clampW = Clamp01(pose.lookAtWeights[0]), bodyW = Clamp01(pose.lookAtWeights[1]),
              headW = Clamp01(pose.lookAtWeights[2]), eyesW = Clamp01(pose.lookAtWeights[3]);
  if (head >= 0 && (bodyW > 0.0f || headW > 0.0f || eyesW > 0.0f)) {
    SimdFloat4 target = pose.lookAtPosition;
    const SimdFloat4 origin = Origin();
    if (clampW > 0.0f) {
      const __m128 v = _mm_sub_ps(Load(target), Load(origin));
      const float distance = Length(v);
      const __m128 current = RotateVectorSimd(_mm_setr_ps(0, -distance, 0, 0), Load(k.LookFrame(head)));
      // A clamp weight of 1 allows no turn and puts the target straight ahead; 0.5 allows half of
      // kMaxLookAngle. The target keeps its distance.
      const SimdFloat4 r = LimitRotationAngle(Store(NormalizeQuaternionSafe(joint_axes::ShortestArcRotation(v, current))),
                                              (1.0f - clampW) * kMaxLookAngle);
      target = Store(_mm_add_ps(Load(origin), RotateVectorSimd(current, Load(r))));
    }
    if (bodyW > 0.0f && spine >= 0) {
      // With a chest, the spine takes half the weight and the chest then corrects what remains:
      // bodyW = 0.6 gives 0.3, then 0.6.
      k.ApplyDelta(spine, LookRotationDelta(global[spine], global[head].translation, k.LookFrame(head), kHeadLookAxis,
                                            target, chest >= 0 ? bodyW * 0.5f : bodyW));
      if (chest >= 0) {
        ChainGlobalUpdate(*skeleton, local, global, head, spine);
        k.ApplyDelta(chest, LookRotationDelta(global[chest], global[head].translation, k.LookFrame(head),
                                              kHeadLookAxis, target, bodyW));
      }
    }
    if (headW > 0.0f) {
      ChainGlobalUpdate(*skeleton, local, global, head, spine >= 0 ? spine : head);
      if (neck >= 0)
        k.ApplyDelta(neck, LookRotationDelta(global[neck], Origin(), k.LookFrame(head), kHeadLookAxis, target,
                                             headW * 0.5f));
      // Turning the head moves the eyes' midpoint, so the aim is repeated. headW = 0.5 gives 0.25
      // a round, leaving roughly 0.75^3 = 0.42 of the error.
      for (int i = 0; i < 3; ++i) {
        ChainGlobalUpdate(*skeleton, local, global, head, neck >= 0 ? neck : head);
        k.ApplyDelta(head, LookRotationDelta(global[head], Origin(), k.LookFrame(head), kHeadLookAxis, target,
                                             headW * headW));
        ChainGlobalUpdate(*skeleton, local, global, head, head);
      }
    }
    if (eyesW > 0.0f) {
      for (int32_t eye : eyes) {
        if (eye < 0) continue;
        ChainGlobalUpdate(*skeleton, local, global, eye, spine >= 0 ? spine : eye);
        k.ApplyDelta(eye, LookRotationDelta(global[eye], global[eye].translation, k.LookFrame(eye), kEyeLookAxis,
                                            target, eyesW));
      }
    }
  }

  const int32_t hips = k.J(kHips);
  for (int i = 0; i < kHumanGoalCount; ++i) {
    const float p = ClampGoalWeight(pose.goals[i].positionWeight);
    if (p == 0.0f) continue;
    const int32_t top = k.J(kLimbGoalTable[i][1]), middle = k.J(kLimbGoalTable[i][2]), end = k.J(kLimbGoalTable[i][3]);
    if (top < 0 || middle < 0 || end < 0) continue;
    ChainGlobalUpdate(*skeleton, local, global, end, hips >= 0 ? hips : top);
    const __m128 e = Load(global[end].translation);
    const SimdFloat4 goal = pose.goals[i].transform.translation;
    // The stretch aims part of the way, while TwoBoneIkSolve gets the full goal along with p. The
    // stretch comes first, and the chain is refreshed before the solve.
    const SimdFloat4 target = Store(_mm_add_ps(e, _mm_mul_ps(_mm_sub_ps(Load(goal), e), Splat(p))));
    const float stretch = i < 2 ? description.legStretch : description.armStretch;
    LimbStretch(*skeleton, top, middle, end, target, stretch * p, local, global);
    ChainGlobalUpdate(*skeleton, local, global, end, top);
    TwoBoneIkSolve(*skeleton, top, middle, end, goal, p, local, global);
  }
  // A separate loop, as solving a position turns the limb and would carry an end rotation set
  // earlier along with it.
  for (int i = 0; i < kHumanGoalCount; ++i) {
    const float r = ClampGoalWeight(pose.goals[i].rotationWeight);
    if (r == 0.0f) continue;
    const int32_t joint = k.J(kLimbGoalTable[i][0]), middle = k.J(kLimbGoalTable[i][2]),
                  end = k.J(kLimbGoalTable[i][3]), twist = k.J(kLimbTwistSlots[i]);
    if (joint < 0 || middle < 0 || end < 0 || twist < 0) continue;
    ChainGlobalUpdate(*skeleton, local, global, end, hips >= 0 ? hips : middle);
    const JointAxes* axes = RigJointAxes(*skeleton, joint);
    __m128 f = Load(k.LookFrame(joint));
    f = NlerpQuaternion(f, Load(pose.goals[i].transform.rotation), Splat(r));
    if (axes != nullptr) f = joint_axes::MuscleFrameRotationInverse(*axes, f);
    const int32_t parent = RigParentOf(*skeleton, joint);
    const __m128 parentRotation = parent >= 0 ? Load(global[parent].rotation) : _mm_setr_ps(0, 0, 0, 1);
    local[joint].rotation = Store(NormalizeQuaternion(QuaternionMultiply(Conjugate(parentRotation), f)));
    if (RigParentOf(*skeleton, twist) >= 0) EndTwistTransfer(k, middle, twist);
  }
}

void HumanTwistPass(const HumanDescription& d, JointPose& local, JointPose& work) {
  const RigSkeleton* skeleton = d.skeleton.Get();
  if (skeleton == nullptr) return;
  JointPose& unusedGlobal = work;  // the twist pass works on rotations only
  Chain k{*skeleton, d, local, unusedGlobal, work};
  using namespace human_slot;
  const float arm0 = d.twist[0], arm1 = d.twist[1], leg0 = d.twist[2], leg1 = d.twist[3];
  // The lower joint of each limb goes first. The upper one then passes twist into it, which would
  // be shared on to the hand or foot if the order were reversed.
  TwistShare(k, kLowerArm1, kHand1, arm1);
  TwistShare(k, kUpperArm1, kLowerArm1, arm0);
  TwistShare(k, kLowerArm2, kHand2, arm1);
  TwistShare(k, kUpperArm2, kLowerArm2, arm0);
  TwistShare(k, kLowerLeg1, kFoot1, leg1);
  TwistShare(k, kUpperLeg1, kLowerLeg1, leg0);
  TwistShare(k, kLowerLeg2, kFoot2, leg1);
  TwistShare(k, kUpperLeg2, kLowerLeg2, leg0);
}

}  // namespace orrery
