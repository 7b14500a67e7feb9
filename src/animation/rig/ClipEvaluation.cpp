/*
 * Turns a clip's curves and its stored start and loop data into a root motion delta, a human pose
 * and a joint pose. Unwrapped times become normalised times, then clip times at which groups of
 * curves are sampled. Each root is reduced to its heading, offset, baked and compared with the
 * previous one to give the motion. SampleGenericClipCurves fills output.values and output.time,
 * which BuildHumanPoseFromCurves and ApplyClipToPose read, so it has to run before them. Looping
 * clips blend in the start/stop difference in step with normalised time.
 */
#include "animation/rig/ClipEvaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "animation/rig/JointAxes.h"
#include "animation/rig/LimbIk.h"
#include "animation/rig/PoseOperations.h"

namespace orrery {

using namespace joint_math;

namespace {

const SimdFloat4 kUpAxis(0.0f, 1.0f, 0.0f, 0.0f);
// The rotation the previous goals take when a clip is mirrored: a half
// turn about the up axis, the same four floats as the up axis.
const SimdFloat4 kMirroredGoalRotation(0.0f, 1.0f, 0.0f, 0.0f);
// The same for a mirrored hand goal: a half turn about the forward axis.
const SimdFloat4 kMirroredHandRotation(0.0f, 0.0f, 1.0f, 0.0f);

bool Flag(const ClipRigSettings& clip, int flag) { return clip.flags[flag] != 0; }

float CurveAt(const ClipRigSettings& clip, ClipSampleCache& cache, float time, int slot, float absent) {
  const int32_t curve = clip.curveIndices[slot];
  const ClipRigCurveData* curves = clip.curveData.Get();
  if (curve < 0 || curves == nullptr || static_cast<uint32_t>(curve) >= ClipCurveCount(*curves)) return absent;
  return SampleClipCurve(*curves, time, cache, static_cast<uint32_t>(curve));
}

// Unlike CurveAt, reads a float already sampled into output.values, so the result belongs to the
// current time once SampleGenericClipCurves has run. A slot without a usable curve gives absent.
float SampledValue(const ClipRigSettings& clip, const ClipOutput& output, int slot, float absent) {
  const int32_t curve = clip.curveIndices[slot];
  const ParameterValueSet* values = output.values != nullptr ? output.values->values : nullptr;
  if (curve < 0 || values == nullptr || static_cast<uint32_t>(curve) >= values->floats.count) return absent;
  return values->floats.Data()[curve];
}

// Seven consecutive slots form a transform: three for the translation, then the quaternion's x, y,
// z and w. Only w falls back to 1, so a group without curves yields the identity rotation and not
// a zero quaternion.
template <class Read>
JointTransform TransformFromGroup(int base, Read&& read) {
  JointTransform t;
  t.translation = SimdFloat4(read(base, 0.0f), read(base + 1, 0.0f), read(base + 2, 0.0f), 0.0f);
  t.rotation = NormalizeQuaternionSafe(
      SimdFloat4(read(base + 3, 0.0f), read(base + 4, 0.0f), read(base + 5, 0.0f), read(base + 6, 1.0f)));
  return t;
}

JointTransform SampleGroup(const ClipRigSettings& clip, ClipSampleCache& cache, float time, int base) {
  return TransformFromGroup(base, [&](int slot, float absent) { return CurveAt(clip, cache, time, slot, absent); });
}

// The character root under a body: the body's position and heading.
JointTransform RootOf(const JointTransform& body) {
  JointTransform r = body;
  r.rotation = ExtractHeading(body.rotation);
  return r;
}

struct RootOptions {
  SimdFloat4 offset;  // added to translations
  SimdFloat4 turn;    // premultiplies rotations
};

// Needs the start root before ApplyOffsets changes it, as the keep flags cancel its own values.
// With kKeepStartHeight, a start height of 0.9 and a levelOffset of 0.1 give 0.1 - 0.9 = -0.8,
// which puts the start at 0.1.
RootOptions Offsets(const ClipRigSettings& clip, const JointTransform& start) {
  RootOptions o;
  // (0, tan(a/2), 0, 1) normalises to a turn by a about the vertical: 90 degrees gives a tangent
  // near 1 and about (0, 0.707, 0, 0.707).
  o.turn = NormalizeQuaternion(
      SimdFloat4(0, ClampedHalfAngleTangent(clip.orientationOffset * kOrientationOffsetUnit), 0, 1));
  float c[4] = {0.0f, clip.levelOffset, 0.0f, 0.0f};
  if (Flag(clip, clip_flag::kKeepStartHeight)) c[1] -= start.translation[1];
  if (Flag(clip, clip_flag::kKeepStartPosition)) {
    c[0] -= start.translation[0];
    c[2] -= start.translation[2];
  }
  if (Flag(clip, clip_flag::kKeepStartRotation))
    o.turn = Store(NormalizeQuaternion(QuaternionMultiply(Load(o.turn), Conjugate(Load(start.rotation)))));
  o.offset = SimdFloat4(c[0], c[1], c[2], 0.0f);
  return o;
}

void ApplyOffsets(const RootOptions& o, JointTransform& t) {
  t.translation = t.translation + o.offset;
  t.rotation = Store(NormalizeQuaternion(QuaternionMultiply(Load(o.turn), Load(t.rotation))));
}

// Bakes the start's rotation, height or horizontal position into t.
void Bake(const ClipRigSettings& clip, const JointTransform& start, JointTransform& t) {
  // start must already carry the offsets. Copying from it makes the chosen part constant over the
  // clip, so that part adds nothing to a delta between two baked roots.
  if (Flag(clip, clip_flag::kRotationBaked)) t.rotation = start.rotation;
  float v[4] = {t.translation[0], t.translation[1], t.translation[2], 0.0f};
  if (Flag(clip, clip_flag::kHeightBaked)) v[1] = start.translation[1];
  if (Flag(clip, clip_flag::kPositionBaked)) {
    v[0] = start.translation[0];
    v[2] = start.translation[2];
  }
  t.translation = SimdFloat4(v[0], v[1], v[2], 0.0f);
}

// Compares whole cycles of the unwrapped times, because normalised times alone cannot tell a wrap
// from a step backwards: 0.9 to 1.1 gives floors 0 and 1.
bool Wrapped(const ClipRigSettings& clip, const ClipBlendInput& input) {
  if (!Flag(clip, clip_flag::kLoop)) return false;
  return std::floor(input.previousTime + clip.cycleOffset) != std::floor(input.time + clip.cycleOffset);
}

// With start at z = 0, stop at 2, previous at 1.8 and current at 0.2, the forward wrap places
// current at 2.2 and returns 0.4, where a plain difference would give -1.6. A reversed clip has
// tCurrent above tPrevious at the wrap and takes the other branch. Equal times give no motion.
JointTransform RootDelta(const ClipRigSettings& clip, const ClipBlendInput& input, float tPrevious, float tCurrent,
                         const JointTransform& previous, const JointTransform& current, const JointTransform& start,
                         const JointTransform& stop) {
  if (Wrapped(clip, input) && std::fabs(tCurrent - tPrevious) > kLoopWrapThreshold) {
    // Across the end of the loop: to the end, jump back to the start, on to
    // the current time (or the other way when playing backwards).
    if (tCurrent < tPrevious) return RelativeTransform(ComposeTransform(stop, RelativeTransform(current, start)), previous);
    return RelativeTransform(ComposeTransform(start, RelativeTransform(current, stop)), previous);
  }
  if (tPrevious != tCurrent) return RelativeTransform(current, previous);
  return JointTransform();
}

// Keeps only the turn about the vertical axis, and drops what is baked.
void ReduceDelta(const ClipRigSettings& clip, JointTransform& delta) {
  const SimdFloat4 q = delta.rotation;
  const float w = q[3] != 0.0f ? q[3] : 1e-30f;
  // y / w is the tangent of half the turn about y, so normalising with x and z at zero leaves that
  // turn alone.
  delta.rotation = NormalizeQuaternion(SimdFloat4(0.0f, q[1] / w, 0.0f, 1.0f));
  float t[4] = {delta.translation[0], delta.translation[1], delta.translation[2], 0.0f};
  if (Flag(clip, clip_flag::kHeightBaked)) t[1] = 0.0f;
  if (Flag(clip, clip_flag::kPositionBaked)) t[0] = t[2] = 0.0f;
  delta.translation = SimdFloat4(t[0], t[1], t[2], 0.0f);
  if (Flag(clip, clip_flag::kRotationBaked)) delta.rotation = SimdFloat4(0, 0, 0, 1);
}

// Curve bindings index these floats by channel number, so the numbers depend on the member order
// of JointTransform; changing that order would send curve values elsewhere.
float* Floats(JointTransform& t) { return reinterpret_cast<float*>(&t); }
const float* Floats(const JointTransform& t) { return reinterpret_cast<const float*>(&t); }

bool IsBindableChannel(int32_t channel) { return channel >= 0 && channel <= 10 && channel != 3; }

}  // namespace

float ClipNormalisedTime(const ClipRigSettings& clip, float u, bool reverse) {
  float t;
  if (Flag(clip, clip_flag::kLoop)) {
    const float x = u + clip.cycleOffset;
    t = std::isfinite(x) ? x - std::trunc(x) : 0.0f;
  } else {
    t = std::isfinite(u) ? std::clamp(u, 0.0f, 1.0f) : 0.0f;
  }
  return reverse ? 1.0f - t : t;
}

JointTransform SampleRootTransform(const ClipRigSettings& clip, ClipSampleCache& cache, float clipTime) {
  return SampleGroup(clip, cache, clipTime, clip_curve::kRoot);
}
JointTransform SampleBodyTransform(const ClipRigSettings& clip, ClipSampleCache& cache, float clipTime) {
  return SampleGroup(clip, cache, clipTime, clip_curve::kBody);
}
// Each goal takes seven slots, so goal 2 starts at 14 + 14 = 28. The clamp keeps the index out of
// the muscle slots, which begin at 42.
JointTransform SampleGoalTransform(const ClipRigSettings& clip, ClipSampleCache& cache, float clipTime, int goal) {
  return SampleGroup(clip, cache, clipTime, clip_curve::kGoals + 7 * std::clamp(goal, 0, 3));
}

// pose->root takes the body group, not the root group. Only translation and rotation are copied
// into the transforms, so their scale and the goal weights keep what they held. Absent muscle and
// finger curves are written as 0.
void BuildHumanPoseFromCurves(const ClipRigSettings& clip, ClipOutput& output) {
  HumanPose* pose = output.humanPose;
  if (pose == nullptr) return;
  auto Read = [&](int slot, float absent) { return SampledValue(clip, output, slot, absent); };
  auto Place = [&](JointTransform& target, int base) {
    const JointTransform t = TransformFromGroup(base, Read);
    target.translation = t.translation;
    target.rotation = t.rotation;
  };
  Place(pose->root, clip_curve::kBody);
  for (int g = 0; g < kHumanGoalCount; ++g) Place(pose->goals[g].transform, clip_curve::kGoals + 7 * g);
  for (int i = 0; i < kHumanBodyValueCount; ++i) pose->muscles[i] = Read(clip_curve::kMuscles + i, 0.0f);
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < kHumanFingerValueCount; ++i)
      pose->hands[h].fingers[i] = Read(clip_curve::kFingers + h * kHumanFingerValueCount + i, 0.0f);
}

// Treats q as a heading followed by a tilt, so multiplying by the inverse tilt on the left leaves
// the heading.
SimdFloat4 ExtractHeading(const SimdFloat4& q) {
  const __m128 up = Load(kUpAxis);
  const __m128 turnedUp = RotateVectorSimd(up, Load(q));
  // The tilt carrying the up axis to where q puts it; without it only the
  // turn about the vertical remains. Upside down, the tilt is a half turn
  // about x.
  __m128 tilt = joint_axes::ShortestArcRotation(turnedUp, up);
  if (_mm_cvtss_f32(Dot4(tilt, tilt)) < 1e-12f) tilt = _mm_setr_ps(1, 0, 0, 0);
  tilt = NormalizeQuaternion(tilt);
  return Store(NormalizeQuaternionSafe(QuaternionMultiply(Conjugate(tilt), Load(q))));
}

float ClampedHalfAngleTangent(float angle) {
  float half = std::isfinite(angle) ? angle * 0.5f : 0.0f;
  half = std::clamp(half, -kHalfAngleLimit, kHalfAngleLimit);
  return _mm_cvtss_f32(TangentApproximation(_mm_set1_ps(half)));
}

// The copy sizes come from the HumanPose arrays, so the arrays in clip.block must be at least as
// long as those.
void ClipLoopPose(const ClipRigSettings& clip, HumanPose& pose) {
  HumanPoseInit(pose);
  const ClipRigBlock& b = clip.block;
  pose.root = b.root;
  pose.lookAtPosition = b.firstVector;
  pose.lookAtWeights = b.secondVector;
  for (int g = 0; g < kHumanGoalCount; ++g) {
    pose.goals[g].transform = b.goals[g].transform;
    pose.goals[g].positionWeight = b.goals[g].first;
    pose.goals[g].rotationWeight = b.goals[g].second;
  }
  const RigPoseRecord* hands[2] = {&b.leftHand, &b.rightHand};
  for (int h = 0; h < 2; ++h) {
    pose.hands[h].transform = hands[h]->transform;
    std::memcpy(pose.hands[h].fingers, hands[h]->values, sizeof(pose.hands[h].fingers));
    std::memcpy(pose.hands[h].further, hands[h]->extra, sizeof(pose.hands[h].further));
  }
  std::memcpy(pose.muscles, b.values, sizeof(pose.muscles));
}

// output.time is set ahead of the null checks, so it holds even when nothing is sampled;
// ApplyClipToPose uses it as the loop blend weight.
void SampleGenericClipCurves(const ClipRigSettings& clip, const ClipBlendInput& input, ClipOutput& output,
                             ClipMemory& memory) {
  const float t = ClipNormalisedTime(clip, input.time, input.reverse != 0);
  output.time = t;
  const ClipRigCurveData* curves = clip.curveData.Get();
  ParameterValueSet* values = output.values != nullptr ? output.values->values : nullptr;
  if (curves == nullptr || values == nullptr || memory.cache == nullptr || values->floats.Data() == nullptr) return;
  SampleClipCurves(*curves, ClipTimeAt(clip, t), *memory.cache, values->floats.Data(), values->floats.count);
}

// Writes the motion since the previous time to transforms[0], the current root to [1], and start
// and stop to [2] and [3], which ApplyClipToPose uses to move a lower root joint. Without a root
// curve or a cache, [2] and [3] are left as they were.
void EvaluateGenericClip(const ClipRigSettings& clip, const ClipBlendInput& input, ClipOutput& output,
                         ClipMemory& memory) {
  output.transforms[0] = JointTransform();
  output.transforms[1] = JointTransform();
  if (clip.curveIndices[clip_curve::kRoot] < 0 || memory.cache == nullptr) return;
  const bool reverse = input.reverse != 0;
  const float tPrevious = ClipNormalisedTime(clip, input.previousTime, reverse);
  const float tCurrent = ClipNormalisedTime(clip, input.time, reverse);
  JointTransform previous = SampleRootTransform(clip, *memory.cache, ClipTimeAt(clip, tPrevious));
  JointTransform current = SampleRootTransform(clip, *memory.cache, ClipTimeAt(clip, tCurrent));
  JointTransform start = clip.startRoot, stop = clip.stopRoot;
  // Tilt goes first, before Offsets reads start; otherwise kKeepStartRotation would cancel the
  // start's tilt as well as its heading.
  for (JointTransform* t : {&previous, &current, &start, &stop}) t->rotation = ExtractHeading(t->rotation);
  const RootOptions o = Offsets(clip, start);
  for (JointTransform* t : {&start, &stop, &previous, &current}) ApplyOffsets(o, *t);
  for (JointTransform* t : {&stop, &previous, &current}) Bake(clip, start, *t);
  output.transforms[1] = current;
  output.transforms[2] = start;
  output.transforms[3] = stop;
  JointTransform delta = RootDelta(clip, input, tPrevious, tCurrent, previous, current, start, stop);
  ReduceDelta(clip, delta);
  output.transforms[0] = delta;
}

// Splits each body into a root (position and heading), which yields the motion, and the body
// relative to that root, which stays in pose->root. Everything is worked out unmirrored, and the
// results are mirrored together near the end.
void EvaluateHumanClip(const ClipRigSettings& clip, const ClipBlendInput& input, ClipOutput& output,
                       ClipMemory& memory) {
  HumanPose* pose = output.humanPose;
  if (pose == nullptr || memory.cache == nullptr) return;
  ClipSampleCache& cache = *memory.cache;
  const bool reverse = input.reverse != 0, loop = Flag(clip, clip_flag::kLoop);
  const float tPrevious = ClipNormalisedTime(clip, input.previousTime, reverse);
  const float tCurrent = ClipNormalisedTime(clip, input.time, reverse);
  output.time = tCurrent;

  const float previousClipTime = ClipTimeAt(clip, tPrevious);
  const JointTransform previousBody = SampleBodyTransform(clip, cache, previousClipTime);
  JointTransform previousGoals[2] = {SampleGoalTransform(clip, cache, previousClipTime, 0),
                                     SampleGoalTransform(clip, cache, previousClipTime, 1)};
  SampleGenericClipCurves(clip, input, output, memory);
  BuildHumanPoseFromCurves(clip, output);
  const JointTransform currentBody = pose->root;

  HumanPose loopPose;
  ClipLoopPose(clip, loopPose);
  // The end is not sampled but worked back from the stored start and the loop difference, here and
  // for the first two goals below.
  const JointTransform endBody = InverseComposeTransform(loopPose.root, clip.startBody);

  // The target: by default the end of the clip.
  float tTarget = 1.0f;
  JointTransform targetBody = endBody;
  JointTransform targetGoals[2];
  const JointTransform startGoals[2] = {clip.startGoal0, clip.startGoal1};
  JointTransform endGoals[2];
  for (int k = 0; k < 2; ++k) endGoals[k] = InverseComposeTransform(loopPose.goals[k].transform, startGoals[k]);
  targetGoals[0] = endGoals[0];
  targetGoals[1] = endGoals[1];
  float targetClipTime = clip.stopTime;
  // The exact test keeps the default out of ClipNormalisedTime, which in a looping clip without
  // cycle offset would turn 1 into 0, the start.
  if (input.targetTime != 1.0f) {
    tTarget = ClipNormalisedTime(clip, input.targetTime, reverse);
    targetClipTime = ClipTimeAt(clip, tTarget);
    targetBody = SampleBodyTransform(clip, cache, targetClipTime);
    for (int k = 0; k < 2; ++k) targetGoals[k] = SampleGoalTransform(clip, cache, targetClipTime, k);
  }
  // A goal as the target: goal g of the clip (the other side's for a
  // mirrored clip) at the target time.
  const bool mirrored = Flag(clip, clip_flag::kMirror);
  // Targets 2 to 5 stand for goals 0 to 3. Target 3 is goal 1, or goal 0 when mirrored, since the
  // mirroring below carries it to the other side.
  const int targetGoalIndex = input.targetIndex >= 2 ? ((input.targetIndex - 2) ^ (mirrored ? 1 : 0)) : -1;
  JointTransform targetGoal;
  if (targetGoalIndex >= 0) targetGoal = SampleGoalTransform(clip, cache, targetClipTime, targetGoalIndex);

  JointTransform startRoot = RootOf(clip.startBody), endRoot = RootOf(endBody), previousRoot = RootOf(previousBody),
                 currentRoot = RootOf(currentBody), targetRoot = RootOf(targetBody);
  // Goals are relative to the body, so they are composed with it to get their heights. If the root
  // is at 1.0 and the goals come out at 0.1 and 0.3, the root drops to 0.1; it is never raised.
  // Offsets must see the lowered start.
  if (Flag(clip, clip_flag::kHeightFromFeet)) {
    auto Lowest = [](JointTransform& root, const JointTransform& body, const JointTransform* goals) {
      float y = root.translation[1];
      for (int k = 0; k < 2; ++k) y = std::min(y, ComposeTransform(body, goals[k]).translation[1]);
      root.translation = SimdFloat4(root.translation[0], y, root.translation[2], 0.0f);
    };
    const JointTransform currentGoals[2] = {pose->goals[0].transform, pose->goals[1].transform};
    Lowest(startRoot, clip.startBody, startGoals);
    Lowest(endRoot, endBody, endGoals);
    Lowest(previousRoot, previousBody, previousGoals);
    Lowest(currentRoot, currentBody, currentGoals);
    Lowest(targetRoot, targetBody, targetGoals);
  }
  const RootOptions o = Offsets(clip, startRoot);
  for (JointTransform* t : {&startRoot, &endRoot, &previousRoot, &currentRoot, &targetRoot}) ApplyOffsets(o, *t);
  for (JointTransform* t : {&endRoot, &previousRoot, &currentRoot, &targetRoot}) Bake(clip, startRoot, *t);

  // The bodies are neither offset nor baked, so what their roots gave up shows here: with a baked
  // height, the body's rise and fall stays in this relative transform.
  JointTransform previousRelative = RelativeTransform(previousBody, previousRoot);
  JointTransform currentRelative = RelativeTransform(currentBody, currentRoot);
  JointTransform targetRelative = RelativeTransform(targetBody, targetRoot);
  if (loop) {
    HumanPose scaled;
    HumanPoseInit(scaled);
    // Scaling by time adds nothing at the start and the whole difference at the end. Each sample
    // below is scaled by its own normalised time.
    HumanPoseScale(scaled, loopPose, tCurrent);
    HumanPose sum = *pose;
    HumanPoseAdd(sum, *pose, scaled);
    *pose = sum;
    for (int k = 0; k < 2; ++k)
      previousGoals[k] = ComposeTransform(previousGoals[k], ScaleTransform(loopPose.goals[k].transform, tPrevious));
    // r carries the end's body-to-root relation to the start's. If the body stands 1.00 above its
    // root at the end and 0.98 at the start, r is -0.02, and t = 0.5 adds -0.01.
    const JointTransform r =
        RelativeTransform(RelativeTransform(clip.startBody, startRoot), RelativeTransform(endBody, endRoot));
    previousRelative = ComposeTransform(previousRelative, ScaleTransform(r, tPrevious));
    currentRelative = ComposeTransform(currentRelative, ScaleTransform(r, tCurrent));
    targetRelative = ComposeTransform(targetRelative, ScaleTransform(r, tTarget));
    // Whole cycles between now and the target move the target root on by
    // one loop each (bounded: a target cannot ask for unbounded work).
    const float cycles = std::floor(input.targetTime + clip.cycleOffset) - std::floor(input.time + clip.cycleOffset);
    // With time 0.4, targetTime 2.2 and no cycle offset, n is 2 - 0 = 2. A target in an earlier
    // cycle, or a non-finite difference, gives 0.
    const int n = std::isfinite(cycles) ? static_cast<int>(std::clamp(cycles, 0.0f, 64.0f)) : 0;
    const JointTransform cycle = RelativeTransform(endRoot, startRoot);
    for (int i = 0; i < n; ++i) targetRoot = ComposeTransform(targetRoot, cycle);
    if (targetGoalIndex >= 0)
      targetGoal = ComposeTransform(targetGoal, ScaleTransform(loopPose.goals[targetGoalIndex].transform, tTarget));
  }

  pose->root = currentRelative;
  JointTransform delta =
      RootDelta(clip, input, tPrevious, tCurrent, previousRoot, currentRoot, startRoot, endRoot);
  ReduceDelta(clip, delta);
  JointTransform target = RelativeTransform(targetRoot, currentRoot);
  if (Flag(clip, clip_flag::kMirror)) {
    HumanPoseMirror(*pose);
    delta = MirrorTransform(delta);
    previousRelative = MirrorTransform(previousRelative);
    std::swap(previousGoals[0], previousGoals[1]);
    for (JointTransform& g : previousGoals) {
      g = MirrorTransform(g);
      g.rotation = NormalizeQuaternion(QuaternionMultiply(g.rotation, kMirroredGoalRotation));
    }
    target = MirrorTransform(target);
    targetRelative = MirrorTransform(targetRelative);
    if (targetGoalIndex >= 0) {
      targetGoal = MirrorTransform(targetGoal);
      // Leg goals (target 2, 3) turn as the feet do when mirrored, arm
      // goals (4, 5) as the hands.
      const SimdFloat4 turn = input.targetIndex < 4 ? kMirroredGoalRotation : kMirroredHandRotation;
      targetGoal.rotation = NormalizeQuaternion(QuaternionMultiply(targetGoal.rotation, turn));
    }
  }
  // Target 0 is the root, 1 adds the body relative to the root, and 2 to 5 then add a goal
  // relative to the body.
  if (input.targetIndex >= 1) target = ComposeTransform(target, targetRelative);
  if (targetGoalIndex >= 0) target = ComposeTransform(target, targetGoal);
  output.transforms[0] = delta;
  output.transforms[1] = JointTransform();
  output.transforms[4] = previousRelative;
  output.transforms[5] = previousGoals[0];
  output.transforms[6] = previousGoals[1];
  output.transforms[7] = target;
}

void ApplyClipToPose(const RigDefinition& rig, JointPose& clipPose, JointPose& scratch, uint32_t* flags,
                     JointPose* startPose, JointPose* stopPose, const ClipRigSettings& clip, const ClipOutput& output,
                     const ClipSampleCache& binding) {
  const RigSkeleton* skeleton = rig.skeleton.Get();
  const JointPose* defaults = rig.defaultPose.Get();
  if (skeleton == nullptr || clipPose.Data() == nullptr) return;
  const uint32_t joints = std::min(skeleton->jointCount, clipPose.count);
  const bool loop = Flag(clip, clip_flag::kLoop) && startPose != nullptr && stopPose != nullptr &&
                    startPose->count >= joints && stopPose->count >= joints;
  const ParameterValueSet* values = output.values != nullptr ? output.values->values : nullptr;
  const uint32_t valueCount = values != nullptr && values->floats.Data() != nullptr ? values->floats.count : 0;
  const FloatPair* loopValues = clip.loopValues.Data();
  const uint32_t loopCount = loopValues != nullptr ? clip.loopValues.count : 0;

  const uint32_t curves = binding.curveBindings != nullptr ? binding.curveBindingCount : 0;
  // Curve c owns value c and the binding pair at 2c and 2c + 1. A curve bound to channel 5 sets
  // bit 1 << 5 = 32, which Mask tests later.
  for (uint32_t c = 0; c < curves && c < valueCount; ++c) {
    const int32_t joint = binding.curveBindings[2 * c], channel = binding.curveBindings[2 * c + 1];
    if (joint < 0 || static_cast<uint32_t>(joint) >= joints || !IsBindableChannel(channel)) continue;
    flags[joint] |= (1u << channel) | joint_flags::DrivenChannelBit(static_cast<uint32_t>(channel)) |
                    joint_flags::kLayerDrives;
    Floats(clipPose[joint])[channel] = values->floats.Data()[c];
    if (loop && c < loopCount) {
      Floats((*startPose)[joint])[channel] = loopValues[c].first;
      Floats((*stopPose)[joint])[channel] = loopValues[c].second;
    }
  }
  // Done before Mask, so that joints ahead of the root joint fall back to the default pose even
  // where a curve has just written to them.
  for (int32_t j = 0; j < rig.rootJoint && static_cast<uint32_t>(j) < joints; ++j)
    flags[j] &= ~joint_flags::kBoundChannels;

  auto Mask = [&](JointPose& pose) {
    for (uint32_t j = 0; j < joints; ++j) {
      float* to = Floats(pose[j]);
      const JointTransform fallback = defaults != nullptr && j < defaults->count ? (*defaults)[j] : JointTransform();
      const float* from = Floats(fallback);
      for (int channel = 0; channel <= 10; ++channel) {
        if (channel == 3) continue;
        if ((flags[j] & (1u << channel)) == 0) to[channel] = from[channel];
      }
      to[3] = 0.0f;
      to[11] = from[11];
      // Curves may drive some of the rotation's floats while the default pose supplies the others,
      // and such a mix need not have unit length.
      pose[j].rotation = NormalizeQuaternionSafe(pose[j].rotation);
    }
  };
  Mask(clipPose);
  if (loop) {
    Mask(*startPose);
    Mask(*stopPose);
  }

  // A root joint below joint 0: express it relative to the clip's root.
  const int32_t r = rig.rootJoint;
  if (r > 0 && static_cast<uint32_t>(r) < joints && scratch.count >= joints && scratch.Data() != nullptr) {
    // Keeps joint r's global place while changing what lies above it: the global is taken under
    // the old joint 0, the chain is rebuilt under root, and r's local is solved against that. With
    // r at z = 5, root at 4.8 and identity joints between, r ends at 0.2. Joint 0 then becomes
    // identity, leaving the root out of the pose.
    auto Reroot = [&](JointPose& pose, const JointTransform& root) {
      ChainGlobalUpdate(*skeleton, pose, scratch, r, -1);
      const JointTransform g = scratch[r];
      pose[0] = root;
      const int32_t parent = RigParentOf(*skeleton, r);
      if (parent >= 0) ChainGlobalUpdate(*skeleton, pose, scratch, parent, -1);
      scratch[r] = g;
      ChainLocalFromGlobal(*skeleton, scratch, pose, r, r);
      pose[0] = JointTransform();
    };
    Reroot(clipPose, output.transforms[1]);
    if (loop) {
      Reroot(*startPose, output.transforms[2]);
      Reroot(*stopPose, output.transforms[3]);
    }
  }

  if (loop) {
    // At t = 1 the full start minus stop difference is added, which takes the stop pose to the
    // start pose. With start 0, stop 0.1, t = 0.5 and a sampled 0.06, the translation becomes 0.06
    // - 0.05 = 0.01.
    const float t = output.time;
    for (uint32_t j = 0; j < joints; ++j) {
      JointTransform& p = clipPose[j];
      const JointTransform& a = (*startPose)[j];
      const JointTransform& b = (*stopPose)[j];
      if ((flags[j] & joint_flags::kTranslationBound) != 0)
        p.translation = p.translation + (a.translation - b.translation) * SimdFloat4::Splat(t);
      if ((flags[j] & joint_flags::kRotationBound) != 0) {
        // d carries stop to start. Scaling x, y and z but not w scales the tangent of half its
        // angle, from no turn at t = 0 to d at t = 1.
        const SimdFloat4 d = QuaternionMultiply(Store(Conjugate(Load(b.rotation))), a.rotation);
        p.rotation = NormalizeQuaternion(
            QuaternionMultiply(p.rotation, NormalizeQuaternionSafe(SimdFloat4(d[0] * t, d[1] * t, d[2] * t, d[3]))));
      }
      if ((flags[j] & joint_flags::kScaleBound) != 0) {
        float s[4];
        for (int i = 0; i < 3; ++i) {
          // Scale is corrected by a factor: start 1, stop 4 and t = 0.5 give 0.25^0.5 = 0.5. A
          // zero stop scale is left uncorrected.
          const float ratio = b.scale[i] != 0.0f ? a.scale[i] / b.scale[i] : 1.0f;
          s[i] = p.scale[i] * std::pow(ratio, t);
        }
        p.scale = SimdFloat4(s[0], s[1], s[2], p.scale[3]);
      }
    }
  }
}

}  // namespace orrery
