/*
 * Builds, copies, blends, mirrors and measures human poses as plain arithmetic on the caller's
 * objects, keeping no state between calls. Operations on whole poses handle three groups in turn:
 * the root and goal transforms, the body values and the finger values. Values count from a rest of
 * 0, so weighting them is a multiplication, while transforms go through the joint_math helpers.
 * HumanPoseFoldMissing prepares a pose for a skeleton that lacks some slots. The mass functions
 * work on a global pose instead: BodyPartMassPoint places one part and HumanCentreOfMass weights
 * and averages the parts.
 */
#include "animation/rig/HumanPose.h"

#include <cstring>

#include "animation/rig/JointAxes.h"

namespace orrery {

using namespace joint_math;

// Relative masses of the body parts (hips, legs, spine to head, shoulders,
// arms, toes, eyes, jaw); HumanDescriptionInit divides them by their sum.
const float kHumanMassTable[kHumanBodySlotCount] = {
    12.0f, 10.0f, 10.0f, 4.0f, 4.0f, 0.8f, 0.8f, 2.5f, 12.0f, 1.0f, 4.0f, 0.5f,
    0.5f,  2.0f,  2.0f,  1.7f, 1.7f, 0.6f, 0.6f, 0.2f, 0.2f,  0.0f, 0.0f, 0.0f,
};

// Body values 6-17: neck and head keep front-back and turn left-right and
// twist the other way; eyes keep their values (down-up and in-out read the
// same on either side); the jaw keeps closing and turns the other way.
const float kHumanMirrorHeadFactors[12] = {1, -1, -1, 1, -1, -1, 1, 1, 1, 1, 1, -1};

namespace {

// Reflection across the body's sagittal (y-z) plane.
const __m128 kMirrorTranslation = _mm_setr_ps(-1.0f, 1.0f, 1.0f, 1.0f);
// A reflection across x keeps a turn about x and reverses turns about y and z, so those two
// quaternion lanes change sign.
const __m128 kMirrorRotationSigns = _mm_setr_ps(1.0f, -1.0f, -1.0f, 1.0f);
// The goal frames of the two sides differ by a half turn: about the up axis
// for the feet, about the forward axis for the hands. Applied twice they
// cancel.
const __m128 kLegGoalMirror = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
const __m128 kArmGoalMirror = _mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f);

void DefaultTransform(JointTransform& t) { t = JointTransform(); }

JointTransform WeightedTransform(const JointTransform& t, float w) { return ScaleTransform(t, w); }

void LerpTransform(JointTransform& d, const JointTransform& s, float w) { d = InterpolateTransform(d, s, w); }

template <class Fn>
void ForEachTransform(HumanPose& out, Fn&& fn) {
  fn(out.root, -1);
  for (int i = 0; i < kHumanGoalCount; ++i) fn(out.goals[i].transform, i);
}

}  // namespace

HumanDescription::HumanDescription() { HumanDescriptionInit(*this); }

void HumanPoseInit(HumanPose& pose) {
  DefaultTransform(pose.root);
  pose.lookAtPosition = SimdFloat4();
  pose.lookAtWeights = SimdFloat4();
  for (HumanGoal& goal : pose.goals) goal = HumanGoal();
  for (HandPose& hand : pose.hands) HandPoseInit(hand);
  std::memset(pose.muscles, 0, sizeof(pose.muscles));
}

void HandPoseInit(HandPose& hand) {
  DefaultTransform(hand.transform);
  std::memset(hand.fingers, 0, sizeof(hand.fingers));
  std::memset(hand.further, 0, sizeof(hand.further));
}

void HumanDescriptionInit(HumanDescription& d) {
  DefaultTransform(d.transform);
  d.skeleton.Set(nullptr);
  d.referencePose.Set(nullptr);
  for (auto& h : d.hands) h.Set(nullptr);
  for (auto& f : d.further) f.Set(nullptr);
  // The table sums to 71.1, so the hips' 12 becomes about 0.169 and the weights add up to 1 within
  // rounding.
  float sum = 0.0f;
  for (float m : kHumanMassTable) sum += m;
  for (int i = 0; i < kHumanBodySlotCount; ++i) {
    // Absent has to be -1: 0 is a valid joint index, and Has accepts 0 and above.
    d.slots[i] = -1;
    d.massWeights[i] = kHumanMassTable[i] / sum;
    d.furtherJoints[i] = -1;
  }
  d.scale = 1.0f;
  for (float& t : d.twist) t = kHumanDefaultTwist;
  d.armStretch = kHumanDefaultStretch;
  d.legStretch = kHumanDefaultStretch;
  d.sideOffset = 0.0f;
  d.hasHand[0] = d.hasHand[1] = 0;
}

void HandDescriptionInit(HandDescription& hand) {
  for (int32_t& j : hand.fingerJoints) j = -1;
}

// With skipTransforms, a pose whose root and goals are already placed can take new values without
// losing that placement.
void HumanPoseCopy(HumanPose& d, const HumanPose& s, bool skipTransforms) {
  if (!skipTransforms) {
    d.root = s.root;
    for (int i = 0; i < kHumanGoalCount; ++i) d.goals[i].transform = s.goals[i].transform;
  }
  std::memcpy(d.muscles, s.muscles, sizeof(d.muscles));
  for (int h = 0; h < 2; ++h) std::memcpy(d.hands[h].fingers, s.hands[h].fingers, sizeof(d.hands[h].fingers));
}

// Unselected parts are reset here, whereas HumanPoseLerpMasked and HumanPoseAddMasked leave them
// untouched. A full mask takes the plain copy, which gives the same result without testing bits.
void HumanPoseCopyMasked(HumanPose& d, const HumanPose& s, const HumanPoseMask& mask) {
  if (mask.IsAll()) {
    HumanPoseCopy(d, s, false);
    return;
  }
  // Body value i has mask bit 1 + i: value 34 is bit 35, which Test finds as bit 3 of the second
  // word.
  for (int i = 0; i < kHumanBodyValueCount; ++i)
    d.muscles[i] = mask.Test(HumanPoseMask::kFirstValueBit + i) ? s.muscles[i] : 0.0f;
  for (int h = 0; h < 2; ++h) {
    if (mask.Test(HumanPoseMask::kFirstHandBit + h))
      std::memcpy(d.hands[h].fingers, s.hands[h].fingers, sizeof(d.hands[h].fingers));
    else
      std::memset(d.hands[h].fingers, 0, sizeof(d.hands[h].fingers));
  }
  for (int i = 0; i < kHumanGoalCount; ++i)
    d.goals[i].transform = mask.Test(HumanPoseMask::kFirstGoalBit + i) ? s.goals[i].transform : JointTransform();
  d.root = mask.Test(HumanPoseMask::kRootBit) ? s.root : JointTransform();
}

// The order of a and b matters for the transforms but not for the sums. Each element is computed
// before it is stored over its own counterpart, so out may be a or b.
void HumanPoseAdd(HumanPose& out, const HumanPose& a, const HumanPose& b) {
  out.root = ComposeTransform(a.root, b.root);
  for (int i = 0; i < kHumanGoalCount; ++i)
    out.goals[i].transform = ComposeTransform(a.goals[i].transform, b.goals[i].transform);
  for (int i = 0; i < kHumanBodyValueCount; ++i) out.muscles[i] = a.muscles[i] + b.muscles[i];
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < kHumanFingerValueCount; ++i)
      out.hands[h].fingers[i] = a.hands[h].fingers[i] + b.hands[h].fingers[i];
}

// Here b is the reference: 0.5 in a and 0.2 in b leave 0.3, the kind of difference
// HumanPoseAddMasked puts on top of another pose.
void HumanPoseSubtract(HumanPose& out, const HumanPose& a, const HumanPose& b) {
  out.root = RelativeTransform(a.root, b.root);
  for (int i = 0; i < kHumanGoalCount; ++i)
    out.goals[i].transform = RelativeTransform(a.goals[i].transform, b.goals[i].transform);
  for (int i = 0; i < kHumanBodyValueCount; ++i) out.muscles[i] = a.muscles[i] - b.muscles[i];
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < kHumanFingerValueCount; ++i)
      out.hands[h].fingers[i] = a.hands[h].fingers[i] - b.hands[h].fingers[i];
}

// w is not clamped here: 0.5 turns a value of 0.8 into 0.4, and a w above 1 carries the values
// past the input.
void HumanPoseScale(HumanPose& out, const HumanPose& in, float w) {
  out.root = WeightedTransform(in.root, w);
  for (int i = 0; i < kHumanGoalCount; ++i) out.goals[i].transform = WeightedTransform(in.goals[i].transform, w);
  for (int i = 0; i < kHumanBodyValueCount; ++i) out.muscles[i] = in.muscles[i] * w;
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < kHumanFingerValueCount; ++i) out.hands[h].fingers[i] = in.hands[h].fingers[i] * w;
}

// Accumulates into five lanes (0 the root, 1-4 the goals) and resolves them at the end. The values
// of out are cleared before any pose is read, so out must not be one of the poses. Weights are not
// normalised: 0.3 and 0.5 leave translations and values at 0.8 of full strength.
void HumanPoseBlend(HumanPose& out, const HumanPose* const* poses, const float* weights, uint32_t n) {
  __m128 t[5], q[5], s[5];
  for (int k = 0; k < 5; ++k) {
    t[k] = _mm_setzero_ps();
    q[k] = _mm_setzero_ps();
    // Scales are multiplied rather than added, so they start at 1. Raising each to its weight
    // gives a geometric mean: scales 1 and 4 at 0.5 each give 1 * 2 = 2.
    s[k] = Splat(1.0f);
  }
  std::memset(out.muscles, 0, sizeof(out.muscles));
  for (HandPose& hand : out.hands) std::memset(hand.fingers, 0, sizeof(hand.fingers));
  float sum = 0.0f;
  for (uint32_t p = 0; p < n; ++p) {
    const HumanPose& pose = *poses[p];
    const float w = weights[p];
    const __m128 ww = Splat(w);
    for (int k = 0; k < 5; ++k) {
      const JointTransform& x = k == 0 ? pose.root : pose.goals[k - 1].transform;
      const __m128 r = Load(x.rotation);
      t[k] = _mm_add_ps(t[k], _mm_mul_ps(ww, Load(x.translation)));
      // q and -q are the same rotation, but would cancel in a sum. When a rotation points away
      // from the sum so far, the sign bit of its weight is flipped. For the first pose the sum is
      // still zero, so the weight keeps its sign.
      const __m128 negative = _mm_cmplt_ps(Dot4(q[k], r), _mm_setzero_ps());
      q[k] = _mm_add_ps(q[k], _mm_mul_ps(_mm_xor_ps(ww, _mm_and_ps(negative, _mm_set1_ps(-0.0f))), r));
      s[k] = _mm_mul_ps(s[k], PowLanes(Load(x.scale), w));
    }
    for (int i = 0; i < kHumanBodyValueCount; ++i) out.muscles[i] += w * pose.muscles[i];
    for (int h = 0; h < 2; ++h)
      for (int i = 0; i < kHumanFingerValueCount; ++i) out.hands[h].fingers[i] += w * pose.hands[h].fingers[i];
    sum += w;
  }
  // The rest is the share the weights leave short of 1: 0.3 and 0.5 leave 0.2. A sum above 1 would
  // make it negative, so it becomes 0; a negative sum is held at 1.
  float rest = 1.0f - sum;
  if (rest < kHumanBlendEpsilon) rest = 0.0f;
  if (rest > 1.0f) rest = 1.0f;
  for (int k = 0; k < 5; ++k) {
    JointTransform& x = k == 0 ? out.root : out.goals[k - 1].transform;
    x.translation = Store(t[k]);
    // With no poses, q is zero and the rest is 1, so the identity remains instead of a quaternion
    // without length.
    x.rotation = Store(NormalizeQuaternionSafe(AddIdentityRest(q[k], rest)));
    x.scale = Store(s[k]);
  }
}

// Moves the selected parts of d towards s in place. The negated comparison makes a NaN weight
// return early as well.
void HumanPoseLerpMasked(HumanPose& d, const HumanPose& s, float w, const HumanPoseMask& mask) {
  if (!(w > 0.0f)) return;
  // Full weight copies instead of interpolating, so the selected parts equal s without rounding.
  if (w >= 1.0f) {
    for (int i = 0; i < kHumanBodyValueCount; ++i)
      if (mask.Test(HumanPoseMask::kFirstValueBit + i)) d.muscles[i] = s.muscles[i];
    for (int h = 0; h < 2; ++h)
      if (mask.Test(HumanPoseMask::kFirstHandBit + h))
        std::memcpy(d.hands[h].fingers, s.hands[h].fingers, sizeof(d.hands[h].fingers));
    for (int i = 0; i < kHumanGoalCount; ++i)
      if (mask.Test(HumanPoseMask::kFirstGoalBit + i)) d.goals[i].transform = s.goals[i].transform;
    if (mask.Test(HumanPoseMask::kRootBit)) d.root = s.root;
    return;
  }
  // With w = 0.25, a value of 0.4 in d and 0.8 in s becomes 0.2 + 0.3 = 0.5.
  const float keep = 1.0f - w;
  for (int i = 0; i < kHumanBodyValueCount; ++i)
    if (mask.Test(HumanPoseMask::kFirstValueBit + i)) d.muscles[i] = w * s.muscles[i] + keep * d.muscles[i];
  for (int h = 0; h < 2; ++h)
    if (mask.Test(HumanPoseMask::kFirstHandBit + h))
      for (int i = 0; i < kHumanFingerValueCount; ++i)
        d.hands[h].fingers[i] = w * s.hands[h].fingers[i] + keep * d.hands[h].fingers[i];
  for (int i = 0; i < kHumanGoalCount; ++i)
    if (mask.Test(HumanPoseMask::kFirstGoalBit + i)) LerpTransform(d.goals[i].transform, s.goals[i].transform, w);
  if (mask.Test(HumanPoseMask::kRootBit)) LerpTransform(d.root, s.root, w);
}

// Treats s as a difference to put on top of d, so d keeps its full strength. Unlike
// HumanPoseLerpMasked, a weight above 1 is not cut off and exaggerates the difference.
void HumanPoseAddMasked(HumanPose& d, const HumanPose& s, float w, const HumanPoseMask& mask) {
  if (!(w > 0.0f)) return;
  for (int i = 0; i < kHumanBodyValueCount; ++i)
    if (mask.Test(HumanPoseMask::kFirstValueBit + i)) d.muscles[i] += w * s.muscles[i];
  for (int h = 0; h < 2; ++h)
    if (mask.Test(HumanPoseMask::kFirstHandBit + h))
      for (int i = 0; i < kHumanFingerValueCount; ++i) d.hands[h].fingers[i] += w * s.hands[h].fingers[i];
  // The difference is weighted first and composed second, which applies it in the space of d's own
  // transform.
  for (int i = 0; i < kHumanGoalCount; ++i)
    if (mask.Test(HumanPoseMask::kFirstGoalBit + i))
      d.goals[i].transform = ComposeTransform(d.goals[i].transform, WeightedTransform(s.goals[i].transform, w));
  if (mask.Test(HumanPoseMask::kRootBit)) d.root = ComposeTransform(d.root, WeightedTransform(s.root, w));
}

// Midline joints change the sign of their sideways and twist values, paired limbs trade values
// with no sign change, and transforms are reflected. For unit rotations, a second call restores
// the pose within rounding.
void HumanPoseMirror(HumanPose& pose) {
  float* m = pose.muscles;
  // Spine (0-2) and chest (3-5) keep their first value, front-back, and reverse the other two.
  for (int i : {1, 2, 4, 5}) m[i] *= kHumanMirrorFactor;
  for (int i = 0; i < 12; ++i) m[6 + i] *= kHumanMirrorHeadFactors[i];
  // An arm has nine values from shoulder to hand (34-42 and 43-51), a leg eight from upper leg to
  // toes (18-25 and 26-33).
  for (int i = 0; i < 9; ++i) std::swap(m[34 + i], m[43 + i]);
  for (int i = 0; i < 8; ++i) std::swap(m[18 + i], m[26 + i]);
  // Only the transforms trade places; the goals' position and rotation weights stay with their
  // index.
  std::swap(pose.goals[0].transform, pose.goals[1].transform);
  std::swap(pose.goals[2].transform, pose.goals[3].transform);
  for (int i = 0; i < kHumanGoalCount; ++i) {
    JointTransform& g = pose.goals[i].transform;
    g.translation = Store(_mm_mul_ps(Load(g.translation), kMirrorTranslation));
    // The swapped goal still follows the other side's frame, so the reflected rotation is
    // multiplied on the right by that limb's half turn.
    const __m128 r = _mm_mul_ps(Load(g.rotation), kMirrorRotationSigns);
    g.rotation = Store(NormalizeQuaternion(QuaternionMultiply(r, i < 2 ? kLegGoalMirror : kArmGoalMirror)));
  }
  // The root belongs to neither side, so it is reflected without a half turn.
  pose.root.translation = Store(_mm_mul_ps(Load(pose.root.translation), kMirrorTranslation));
  pose.root.rotation = Store(_mm_mul_ps(Load(pose.root.rotation), kMirrorRotationSigns));
  for (int i = 0; i < kHumanFingerValueCount; ++i) std::swap(pose.hands[0].fingers[i], pose.hands[1].fingers[i]);
}

void HumanPoseClearMuscles(HumanPose& pose) {
  std::memset(pose.muscles, 0, sizeof(pose.muscles));
  for (HandPose& hand : pose.hands) std::memset(hand.fingers, 0, sizeof(hand.fingers));
}

// Moved values are zeroed at their source, so folding the same pose again adds nothing.
void HumanPoseFoldMissing(const HumanDescription& d, HumanPose& p) {
  float* m = p.muscles;
  auto Fold = [m](int from, int to, int count) {
    for (int i = 0; i < count; ++i) {
      m[to + i] += m[from + i];
      m[from + i] = 0.0f;
    }
  };
  // Neck values 6-8 go to the head's 9-11, and chest values 3-5 to the spine's 0-2. Each triple
  // has the same order, so they can be added index by index.
  if (!d.Has(human_slot::kNeck)) Fold(6, 9, 3);
  if (!d.Has(human_slot::kChest)) Fold(3, 0, 3);
  for (int side = 0; side < 2; ++side) {
    if (d.Has(human_slot::kShoulder1 + side)) continue;
    // Each arm's block starts with the shoulder's two values, followed by the upper arm's. A
    // shoulder value of 0.6 on an arm value of 0.2 gives 0.2 + 0.6 * 0.5 = 0.5.
    const int base = side == 0 ? 34 : 43;
    m[base + 2] += m[base] * kShoulderFoldFactors[0];
    m[base + 3] += m[base + 1] * kShoulderFoldFactors[1];
    m[base] = m[base + 1] = 0.0f;
  }
}

namespace {

// The fixed factors of the mass points: the hips part is the middle of the
// two hips and the spine, the chest part the middle of chest, neck and
// shoulders; a body without a chest places the chest between the shoulders
// and the spine.
constexpr float kMassPointThird = 1.0f / 3.0f;
constexpr float kMassPointQuarter = 0.25f;
constexpr float kMassPointShoulders = 0.25f;
constexpr float kMassPointSpine = 0.5f;

// Gives the origin when the slot is absent or its joint lies outside the pose. That origin would
// still count in a mean, so presence is tested where another formula exists.
__m128 P(const HumanDescription& d, const JointPose& g, int slot) {
  const int32_t joint = d.slots[slot];
  if (joint < 0 || static_cast<uint32_t>(joint) >= g.count) return _mm_setzero_ps();
  return Load(g[static_cast<uint32_t>(joint)].translation);
}
__m128 Mid(const HumanDescription& d, const JointPose& g, int a, int b) {
  return _mm_mul_ps(_mm_add_ps(P(d, g, a), P(d, g, b)), Splat(0.5f));
}

}  // namespace

// The cases are human slots. Limb segments use the middle between their joint and the next one
// along; head, feet, hands, toes, eyes and jaw sit at their own joint through the default case.
SimdFloat4 BodyPartMassPoint(const HumanDescription& d, int k, const JointPose& g) {
  __m128 r;
  switch (k) {
    case 0: r = _mm_mul_ps(_mm_add_ps(_mm_add_ps(P(d, g, 1), P(d, g, 2)), P(d, g, 7)), Splat(kMassPointThird)); break;
    case 1: r = Mid(d, g, 3, 1); break;
    case 2: r = Mid(d, g, 4, 2); break;
    case 3: r = Mid(d, g, 5, 3); break;
    case 4: r = Mid(d, g, 6, 4); break;
    // Without a chest, upper arms at height 1.4 and a spine at 1.0 give 0.25 * 2.8 + 0.5 * 1.0 =
    // 1.2.
    case 7:
      if (d.Has(8)) r = Mid(d, g, 7, 8);
      else
        r = _mm_add_ps(_mm_mul_ps(_mm_add_ps(P(d, g, 13), P(d, g, 14)), Splat(kMassPointShoulders)),
                       _mm_mul_ps(P(d, g, 7), Splat(kMassPointSpine)));
      break;
    // The mean of four needs the neck and both shoulders; if one is missing, the two upper arms
    // take their place and the divisor becomes 3.
    case 8:
      if (d.Has(9) && d.Has(11) && d.Has(12))
        r = _mm_mul_ps(_mm_add_ps(_mm_add_ps(P(d, g, 8), P(d, g, 9)), _mm_add_ps(P(d, g, 11), P(d, g, 12))),
                       Splat(kMassPointQuarter));
      else
        r = _mm_mul_ps(_mm_add_ps(_mm_add_ps(P(d, g, 8), P(d, g, 13)), P(d, g, 14)), Splat(kMassPointThird));
      break;
    case 9: r = Mid(d, g, 10, 9); break;
    case 11: r = Mid(d, g, 13, 11); break;
    case 12: r = Mid(d, g, 14, 12); break;
    case 13: r = Mid(d, g, 15, 13); break;
    case 14: r = Mid(d, g, 16, 14); break;
    case 15: r = Mid(d, g, 17, 15); break;
    case 16: r = Mid(d, g, 18, 16); break;
    default: r = (k >= 0 && k < kHumanBodySlotCount) ? P(d, g, k) : _mm_setzero_ps(); break;
  }
  return Store(r);
}

SimdFloat4 HumanCentreOfMass(const HumanDescription& d, const JointPose& g) {
  __m128 sum = _mm_setzero_ps();
  float weight = 0.0f;
  for (int k = 0; k < kHumanBodySlotCount; ++k) {
    if (!d.Has(k)) continue;
    sum = _mm_add_ps(sum, _mm_mul_ps(Splat(d.massWeights[k]), Load(BodyPartMassPoint(d, k, g))));
    weight += d.massWeights[k];
  }
  // Absent parts drop out, so the sum is divided by the weight really used: with default weights
  // and no chest, 59.1 / 71.1 or about 0.83. The test prevents a division by zero when the present
  // parts weigh nothing, such as a lone jaw.
  if (!(weight > 0.0f)) return SimdFloat4();
  return Store(_mm_div_ps(sum, Splat(weight)));
}

// The length stays 0 when the foot joint, the skeleton or the axes are missing, so an offset built
// from it vanishes.
SimdFloat4 FootLengthVector(const HumanDescription& d, bool firstFoot) {
  const int32_t joint = d.slots[firstFoot ? human_slot::kFoot1 : human_slot::kFoot2];
  const RigSkeleton* skeleton = d.skeleton.Get();
  float length = 0.0f;
  if (joint >= 0 && skeleton != nullptr && static_cast<uint32_t>(joint) < skeleton->jointCount) {
    const int32_t axes = skeleton->nodes.Get()[joint].axesIndex;
    if (axes >= 0 && static_cast<uint32_t>(axes) < skeleton->axesCount) length = skeleton->axes.Get()[axes].length;
  }
  return SimdFloat4(length, 0.0f, 0.0f, 0.0f);
}

// Mask bits lie one above the value indices, so these are values 18-33, toes included.
bool MaskCoversLegs(const HumanPoseMask& mask) {
  for (int bit = 19; bit <= 34; ++bit)
    if (!mask.Test(bit)) return false;
  return true;
}

}  // namespace orrery
