// Human poses: copies, blends, additive and masked layers, the mirror, and
// the body-part mass points and centre of mass of a small test human,
// against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/HumanTestRig.h"
#include "animation/RigTestReference.h"
#include "animation/rig/HumanPose.h"

namespace orrery::rig_human_pose_tests {
namespace {

// Feeds known poses through the pose operations and compares the results with values derived from
// the inputs, then does the same for mass points on a small test rig. Most pose tests start from
// SamplePose, whose seed gives different but repeatable contents, and prepare outputs with
// HumanPoseInit before an operation writes to them. The rig tests remove body slots by setting
// them to -1 and read joint positions from the rig's global pose. Tests build their own poses and
// rigs, so none depends on another having run.
constexpr float kTolerance = 2e-5f;

// Compares all four lanes, so the unused fourth lane of a position must match too. A tolerance of
// 0 demands equal values.
void ExpectNear4(const SimdFloat4& a, const SimdFloat4& b, float tolerance = kTolerance) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "lane " << i;
}

// A pose with every part set to distinct values.
HumanPose SamplePose(float seed) {
  HumanPose p;
  HumanPoseInit(p);
  p.root.translation = SimdFloat4(0.1f * seed, 1.0f, -0.2f, 0);
  p.root.rotation = Quat(0.1f, 0.3f * seed, 0.0f, 1.0f);
  for (int g = 0; g < 4; ++g) {
    // For g from 0 to 3 the x lane is -0.3, -0.1, 0.1 and 0.3, so a mix-up between goals shows in
    // the translation alone.
    p.goals[g].transform.translation = SimdFloat4(0.2f * g - 0.3f, 0.1f * seed, 0.05f * g, 0);
    p.goals[g].transform.rotation = Quat(0.05f * g, 0.1f, -0.2f * seed, 1.0f);
    // Weights are non-zero here so that the copy test can tell a weight that was left alone from
    // one that was copied.
    p.goals[g].positionWeight = 0.5f;
    p.goals[g].rotationWeight = 0.25f;
  }
  // The sine step keeps neighbouring values apart, so an operation that reads the wrong index
  // fails. The finger values below are also shifted by h, which keeps the two hands different.
  for (int i = 0; i < kHumanBodyValueCount; ++i) p.muscles[i] = std::sin(0.37f * i + seed);
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < kHumanFingerValueCount; ++i) p.hands[h].fingers[i] = std::cos(0.21f * i + h + seed);
  p.lookAtWeights = SimdFloat4(0.5f, 0.5f, 0.5f, 0.5f);
  return p;
}

// Rotations are compared as turns, not lane by lane, because q and -q describe the same rotation
// and an operation may return either.
void ExpectSameTransform(const JointTransform& a, const JointTransform& b, float tolerance = kTolerance) {
  ExpectNear4(a.translation, b.translation, tolerance);
  EXPECT_TRUE(SameRotation(a.rotation, b.rotation, tolerance));
  ExpectNear4(a.scale, b.scale, tolerance);
}

TEST(RigHumanPose, InitialisedRecordsHoldTheirDefaults) {
  // Starts from a filled pose, so the checks show that the init overwrites old contents and does
  // not rely on fresh memory.
  HumanPose p = SamplePose(1.0f);
  HumanPoseInit(p);
  ExpectSameTransform(p.root, JointTransform());
  EXPECT_EQ(p.muscles[51], 0.0f);
  EXPECT_EQ(p.goals[3].positionWeight, 0.0f);
  EXPECT_EQ(p.hands[1].fingers[19], 0.0f);

  // No init call is made for this record: constructing it must already give empty slots (-1) and
  // mass weights that sum to 1. The hand record below goes through its own init function.
  HumanDescription d;
  float sum = 0.0f;
  for (int i = 0; i < kHumanBodySlotCount; ++i) {
    EXPECT_EQ(d.slots[i], -1);
    sum += d.massWeights[i];
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  EXPECT_EQ(d.scale, 1.0f);
  HandDescription hand;
  HandDescriptionInit(hand);
  EXPECT_EQ(hand.fingerJoints[14], -1);
}

TEST(RigHumanPose, CopyTakesTransformsAndValuesButNotWeights) {
  const HumanPose s = SamplePose(1.0f);
  HumanPose d;
  HumanPoseInit(d);
  // With true as the last argument the root is left out while muscles and fingers are copied; the
  // second call, with false, brings the transforms over as well.
  HumanPoseCopy(d, s, true);
  ExpectSameTransform(d.root, JointTransform());
  EXPECT_EQ(d.muscles[7], s.muscles[7]);
  EXPECT_EQ(d.hands[1].fingers[3], s.hands[1].fingers[3]);
  HumanPoseCopy(d, s, false);
  ExpectSameTransform(d.root, s.root);
  ExpectSameTransform(d.goals[2].transform, s.goals[2].transform);
  // The source holds 0.5 here and in the look-at weights, so the zeros left by HumanPoseInit prove
  // that neither copy wrote them.
  EXPECT_EQ(d.goals[2].positionWeight, 0.0f);
  EXPECT_EQ(d.lookAtWeights[1], 0.0f);
}

TEST(RigHumanPose, MaskedCopySetsUnselectedPartsToDefaults) {
  const HumanPose s = SamplePose(1.0f);
  // The destination is filled with a different seed, so a default found in an unselected part was
  // written by the copy and not simply left there.
  HumanPose d = SamplePose(2.0f);
  HumanPoseMask mask;
  // Mask bits are an offset into a group: this one selects muscles[5] alone, which is why
  // muscles[6] is expected to be 0.
  mask.Set(HumanPoseMask::kFirstValueBit + 5);
  mask.Set(HumanPoseMask::kFirstGoalBit + 1);
  mask.Set(HumanPoseMask::kFirstHandBit + 1);
  HumanPoseCopyMasked(d, s, mask);
  EXPECT_EQ(d.muscles[5], s.muscles[5]);
  EXPECT_EQ(d.muscles[6], 0.0f);
  ExpectSameTransform(d.root, JointTransform());
  ExpectSameTransform(d.goals[1].transform, s.goals[1].transform);
  ExpectSameTransform(d.goals[0].transform, JointTransform());
  EXPECT_EQ(d.hands[0].fingers[0], 0.0f);
  EXPECT_EQ(d.hands[1].fingers[0], s.hands[1].fingers[0]);
}

TEST(RigHumanPose, BlendOfOnePoseAtFullWeightReproducesIt) {
  const HumanPose a = SamplePose(1.0f);
  const HumanPose* poses[] = {&a};
  const float weights[] = {1.0f};
  HumanPose out;
  HumanPoseInit(out);
  HumanPoseBlend(out, poses, weights, 1);
  ExpectSameTransform(out.root, a.root);
  for (int g = 0; g < 4; ++g) ExpectSameTransform(out.goals[g].transform, a.goals[g].transform);
  EXPECT_NEAR(out.muscles[30], a.muscles[30], 1e-6f);
  EXPECT_NEAR(out.hands[0].fingers[11], a.hands[0].fingers[11], 1e-6f);
}

TEST(RigHumanPose, BlendBelowFullWeightFillsTheIdentity) {
  const HumanPose a = SamplePose(1.0f);
  const HumanPose* poses[] = {&a};
  const float weights[] = {0.25f};
  HumanPose out;
  HumanPoseInit(out);
  HumanPoseBlend(out, poses, weights, 1);
  const SimdFloat4 q = a.root.rotation;
  // The missing 0.75 of weight goes to the identity (0, 0, 0, 1), so it appears in the w lane
  // only.
  const SimdFloat4 expected = Quat(0.25f * q[0], 0.25f * q[1], 0.25f * q[2], 0.25f * q[3] + 0.75f);
  ExpectNear4(out.root.rotation, expected);
  // The identity's translation is zero, so the fill adds nothing: (0.1, 1, -0.2) becomes (0.025,
  // 0.25, -0.05).
  ExpectNear4(out.root.translation, a.root.translation * SimdFloat4::Splat(0.25f));
  EXPECT_NEAR(out.muscles[3], 0.25f * a.muscles[3], 1e-6f);
}

// Weights summing below 1 fill the root and the goals with the identity
// on the side of the weighted sum, whichever sign the turn is stored with.
struct RigHumanPoseIdentityFill : ::testing::TestWithParam<rig_reference::IdentityFillCase> {};

// Checks the fill twice: with one pose at the case's weight, then with that weight split between
// the pose and a twin whose rotations are negated. Both must give the same result, since the twin
// holds the same turns.
TEST_P(RigHumanPoseIdentityFill, MatchesSlerpFromTheIdentityForEitherSign) {
  const rig_reference::IdentityFillCase& c = GetParam();
  const SimdFloat4 turn = rig_reference::StoredTurn(c);
  HumanPose a = SamplePose(1.0f);
  a.root.rotation = turn;
  for (HumanGoal& goal : a.goals) goal.transform.rotation = turn;
  HumanPose b = a;
  b.root.rotation = SimdFloat4(-turn[0], -turn[1], -turn[2], -turn[3]);
  for (HumanGoal& goal : b.goals) goal.transform.rotation = b.root.rotation;
  HumanPose out;
  HumanPoseInit(out);
  const HumanPose* one[] = {&a};
  const float weight[] = {c.weight};
  HumanPoseBlend(out, one, weight, 1);
  rig_reference::ExpectIdentityFill(out.root.rotation, c);
  for (int g = 0; g < kHumanGoalCount; ++g) {
    SCOPED_TRACE(g);
    rig_reference::ExpectIdentityFill(out.goals[g].transform.rotation, c);
  }
  const HumanPose* split[] = {&a, &b};
  // The halves add up to c.weight, so the share left for the identity is the same as in the first
  // blend.
  const float halves[] = {0.5f * c.weight, 0.5f * c.weight};
  // `out` still holds the first result, so the blend must replace its contents and not add to
  // them.
  HumanPoseBlend(out, split, halves, 2);
  rig_reference::ExpectIdentityFill(out.root.rotation, c);
  for (int g = 0; g < kHumanGoalCount; ++g) {
    SCOPED_TRACE(g);
    rig_reference::ExpectIdentityFill(out.goals[g].transform.rotation, c);
  }
}

INSTANTIATE_TEST_SUITE_P(Turns, RigHumanPoseIdentityFill, ::testing::ValuesIn(rig_reference::kIdentityFillCases),
                         rig_reference::IdentityFillCaseName);

TEST(RigHumanPose, OppositeQuaternionsOfOneRotationDoNotCancel) {
  HumanPose a = SamplePose(1.0f);
  HumanPose b = a;
  // A plain weighted sum would be 0.5q - 0.5q = 0, which has no direction to normalise; the blend
  // has to bring both onto one side first.
  b.root.rotation = -a.root.rotation;
  const HumanPose* poses[] = {&a, &b};
  const float weights[] = {0.5f, 0.5f};
  HumanPose out;
  HumanPoseInit(out);
  HumanPoseBlend(out, poses, weights, 2);
  EXPECT_TRUE(SameRotation(out.root.rotation, a.root.rotation, 1e-5f));
}

TEST(RigHumanPose, SubtractingAPoseFromItselfGivesTheRestAndAddingRestoresTheOther) {
  const HumanPose a = SamplePose(1.0f), b = SamplePose(3.0f);
  HumanPose zero, sum;
  HumanPoseInit(zero);
  HumanPoseInit(sum);
  // The difference of a pose with itself must be the neutral element of HumanPoseAdd, which the
  // second half checks by adding b to it and expecting b.
  HumanPoseSubtract(zero, a, a);
  ExpectSameTransform(zero.root, JointTransform());
  ExpectSameTransform(zero.goals[3].transform, JointTransform());
  EXPECT_EQ(zero.muscles[17], 0.0f);
  HumanPoseAdd(sum, zero, b);
  ExpectSameTransform(sum.root, b.root);
  ExpectSameTransform(sum.goals[1].transform, b.goals[1].transform);
  EXPECT_NEAR(sum.muscles[17], b.muscles[17], 1e-6f);
}

TEST(RigHumanPose, ScaleTakesPartOfTheWayFromRest) {
  HumanPose a = SamplePose(1.0f);
  // A scale of 4 tells the two ways of weighting apart: half way from 1 is 2 when taken as a power
  // (4^0.5), but 2.5 when interpolated linearly.
  a.root.scale = SimdFloat4(4, 4, 4, 1);
  HumanPose out;
  HumanPoseInit(out);
  HumanPoseScale(out, a, 0.5f);
  ExpectNear4(out.root.scale, SimdFloat4(2, 2, 2, 1));
  ExpectNear4(out.root.translation, a.root.translation * SimdFloat4::Splat(0.5f));
  const SimdFloat4 q = a.root.rotation;
  // The vector part is halved against an unchanged w, which halves the tangent of the half angle
  // and not the angle itself.
  ExpectNear4(out.root.rotation, Quat(0.5f * q[0], 0.5f * q[1], 0.5f * q[2], q[3]));
  EXPECT_NEAR(out.muscles[9], 0.5f * a.muscles[9], 1e-6f);
}

TEST(RigHumanPose, MaskedLerpMovesOnlySelectedParts) {
  const HumanPose s = SamplePose(1.0f);
  HumanPose d = SamplePose(2.0f);
  const HumanPose before = d;
  HumanPoseMask mask = HumanPoseMask::All();
  // Passing false clears a bit, so this mask selects everything but the root and muscles[4].
  mask.Set(HumanPoseMask::kRootBit, false);
  mask.Set(HumanPoseMask::kFirstValueBit + 4, false);
  HumanPoseLerpMasked(d, s, 0.5f, mask);
  ExpectSameTransform(d.root, before.root, 1e-6f);
  EXPECT_EQ(d.muscles[4], before.muscles[4]);
  EXPECT_NEAR(d.muscles[5], 0.5f * (s.muscles[5] + before.muscles[5]), 1e-6f);
  ExpectNear4(d.goals[0].transform.translation,
              (s.goals[0].transform.translation + before.goals[0].transform.translation) * SimdFloat4::Splat(0.5f));

  // Weight 0 must leave the pose exactly as it was, which also lets the next call reuse it as an
  // untouched start.
  HumanPose unchanged = before;
  HumanPoseLerpMasked(unchanged, s, 0.0f, HumanPoseMask::All());
  EXPECT_EQ(unchanged.muscles[5], before.muscles[5]);
  // A weight above 1 is limited to 1: the result equals the source, where 1.5 taken literally
  // would overshoot it by half the difference.
  HumanPoseLerpMasked(unchanged, s, 1.5f, HumanPoseMask::All());
  ExpectSameTransform(unchanged.root, s.root, 1e-6f);
  EXPECT_EQ(unchanged.muscles[5], s.muscles[5]);
}

TEST(RigHumanPose, MaskedAddAppliesTheWeightedSource) {
  HumanPose s;
  HumanPoseInit(s);
  s.root.translation = SimdFloat4(0, 0, 1, 0);
  s.muscles[20] = 0.4f;
  HumanPose d = SamplePose(2.0f);
  const HumanPose before = d;
  HumanPoseMask mask = HumanPoseMask::All();
  mask.Set(HumanPoseMask::kFirstGoalBit + 2, false);
  HumanPoseAddMasked(d, s, 0.5f, mask);
  // Half of the source's 0.4 is added to the value already there, hence 0.2.
  EXPECT_NEAR(d.muscles[20], before.muscles[20] + 0.2f, 1e-6f);
  JointTransform half;
  half.translation = SimdFloat4(0, 0, 0.5f, 0);
  // The weighted offset (0, 0, 0.5) is composed onto the old root as a transform, not added to its
  // lanes.
  ExpectSameTransform(d.root, ComposeTransform(before.root, half));
  ExpectSameTransform(d.goals[2].transform, before.goals[2].transform, 1e-6f);
}

TEST(RigHumanPose, MirrorSwapsTheSidesAndTwiceRestores) {
  const HumanPose a = SamplePose(1.0f);
  HumanPose m = a;
  HumanPoseMirror(m);
  // Side values trade places at fixed distances: 18 with 26, and 34 with 43. Middle values stay at
  // their index, where some change sign (1) and others do not (0).
  EXPECT_EQ(m.muscles[18], a.muscles[26]);
  EXPECT_EQ(m.muscles[43], a.muscles[34]);
  EXPECT_EQ(m.muscles[1], -a.muscles[1]);
  EXPECT_EQ(m.muscles[0], a.muscles[0]);
  EXPECT_EQ(m.hands[0].fingers[2], a.hands[1].fingers[2]);
  // Goals swap and x flips: goal 1 has x = -0.1, so goal 0 ends at 0.1. Flipping without the swap
  // would give 0.3.
  EXPECT_NEAR(m.goals[0].transform.translation[0], -a.goals[1].transform.translation[0], 1e-7f);
  EXPECT_NEAR(m.root.translation[0], -a.root.translation[0], 1e-7f);
  EXPECT_EQ(m.goals[0].positionWeight, a.goals[0].positionWeight);

  HumanPoseMirror(m);
  // Exact equality is expected, because swapping and negating floats loses no bits.
  for (int i = 0; i < kHumanBodyValueCount; ++i) EXPECT_EQ(m.muscles[i], a.muscles[i]) << i;
  for (int g = 0; g < 4; ++g) ExpectSameTransform(m.goals[g].transform, a.goals[g].transform);
  ExpectSameTransform(m.root, a.root);
}

// Checks that values of absent joints are cleared and handed to joints that exist: the neck's move
// on in full, the second shoulder's at half strength.
TEST(RigHumanPose, MissingSlotsFoldTheirValuesOntoPresentOnes) {
  HumanTestRig rig;
  HumanDescription& d = rig.description;
  d.slots[human_slot::kNeck] = -1;
  d.slots[human_slot::kShoulder2] = -1;
  HumanPose p = SamplePose(1.0f);
  const HumanPose before = p;
  HumanPoseFoldMissing(d, p);
  EXPECT_EQ(p.muscles[6], 0.0f);
  // Values 6 and 9 are about -0.078 and -0.928 for this seed, so the sum is about -1.006: folding
  // does not limit the result to the range -1 to 1.
  EXPECT_NEAR(p.muscles[9], before.muscles[9] + before.muscles[6], 1e-6f);
  EXPECT_NEAR(p.muscles[11], before.muscles[11] + before.muscles[8], 1e-6f);
  EXPECT_EQ(p.muscles[3], before.muscles[3]);  // the chest is present
  EXPECT_EQ(p.muscles[43], 0.0f);
  EXPECT_NEAR(p.muscles[45], before.muscles[45] + 0.5f * before.muscles[43], 1e-6f);
  EXPECT_NEAR(p.muscles[46], before.muscles[46] + 0.5f * before.muscles[44], 1e-6f);
  // The other shoulder is present, so its value, the mirror partner of 43, stays put.
  EXPECT_EQ(p.muscles[34], before.muscles[34]);
}

// Reference pose of the test human, in global space (hips at 1.0):
// upper legs (+-0.1, 0.95, 0), knees (+-0.1, 0.5, 0), feet (+-0.1, 0.05, 0),
// spine (0, 1.1, 0), chest (0, 1.25, 0), neck (0, 1.45, 0), head (0, 1.55, 0),
// shoulders (+-0.05, 1.4, 0), upper arms (+-0.15, 1.4, 0), elbows
// (+-0.42, 1.4, 0), hands (+-0.69, 1.4, 0).
struct MassPointCase {
  const char* name;
  // Uses the same numbering as the description's slots, for example 1 and 2 for the upper legs and
  // 7 for the spine.
  int part;
  SimdFloat4 expected;
};
class RigBodyPartMassPoint : public ::testing::TestWithParam<MassPointCase> {};

TEST_P(RigBodyPartMassPoint, MatchesTheHandWorkedPoint) {
  HumanTestRig rig;
  ExpectNear4(BodyPartMassPoint(rig.description, GetParam().part, rig.global), GetParam().expected);
}

// Limb parts lie midway between their joint and the next: the upper leg at (0.95 + 0.5) / 2 =
// 0.725, the lower arm at x = (0.42 + 0.69) / 2 = 0.555. Foot and head sit on their own joint.
// Hips and chest average several joints, giving heights of 1.0 and 1.375.
INSTANTIATE_TEST_SUITE_P(
    TestHuman, RigBodyPartMassPoint,
    ::testing::Values(MassPointCase{"Hips", 0, {0, (0.95f + 0.95f + 1.1f) / 3, 0, 0}},
                    MassPointCase{"FirstUpperLeg", 1, {0.1f, 0.725f, 0, 0}},
                    MassPointCase{"SecondLowerLeg", 4, {-0.1f, 0.275f, 0, 0}},
                    MassPointCase{"Foot", 5, {0.1f, 0.05f, 0, 0}},
                    MassPointCase{"Spine", 7, {0, 1.175f, 0, 0}},
                    MassPointCase{"Chest", 8, {0, (1.25f + 1.45f + 1.4f + 1.4f) / 4, 0, 0}},
                    MassPointCase{"Neck", 9, {0, 1.5f, 0, 0}},
                    MassPointCase{"FirstShoulder", 11, {0.1f, 1.4f, 0, 0}},
                    MassPointCase{"SecondLowerArm", 16, {-0.555f, 1.4f, 0, 0}},
                    MassPointCase{"Head", 10, {0, 1.55f, 0, 0}}),
    [](const ::testing::TestParamInfo<MassPointCase>& info) { return std::string(info.param.name); });

TEST(RigHumanPose, ChestMassPointWithoutNeckUsesTheUpperArms) {
  HumanTestRig rig;
  // Dropping the neck takes its term out of the mean and lowers the divisor from 4 to 3, so the
  // chest point moves from 1.375 to 1.35.
  rig.description.slots[human_slot::kNeck] = -1;
  ExpectNear4(BodyPartMassPoint(rig.description, 8, rig.global), SimdFloat4(0, (1.25f + 1.4f + 1.4f) / 3, 0, 0));
  // The neck is still absent here. Each upper arm counts a quarter and the spine a half: 0.7 +
  // 0.55 = 1.25, against 1.175 when the chest is present.
  rig.description.slots[human_slot::kChest] = -1;
  // Without a chest the spine part lies between the upper arms and the spine.
  ExpectNear4(BodyPartMassPoint(rig.description, 7, rig.global), SimdFloat4(0, 0.25f * 2.8f + 0.5f * 1.1f, 0, 0));
}

TEST(RigHumanPose, CentreOfMassIsTheWeightedMeanOfThePresentParts) {
  HumanTestRig rig;
  HumanDescription& d = rig.description;
  // Only hips and head present, weights 3 : 1.
  for (int s = 0; s < kHumanBodySlotCount; ++s)
    if (s != human_slot::kHips && s != human_slot::kHead) d.slots[s] = -1;
  // The hips mass point still reads the upper legs and spine joints.
  d.slots[1] = HumanTestRig::kUpperLeg1;
  d.slots[2] = HumanTestRig::kUpperLeg2;
  d.slots[7] = HumanTestRig::kSpine;
  // Clearing the weights keeps the legs and spine restored above from counting as parts of their
  // own; they only serve the hips point.
  for (float& w : d.massWeights) w = 0.0f;
  d.massWeights[human_slot::kHips] = 3.0f;
  d.massWeights[human_slot::kHead] = 1.0f;
  const float hips = (0.95f + 0.95f + 1.1f) / 3;
  // The hips point is at 1.0, so the mean is (3 + 1.55) / 4 = 1.1375. Dividing by the weight total
  // of 4 means the weights need not sum to 1.
  ExpectNear4(HumanCentreOfMass(d, rig.global), SimdFloat4(0, (3 * hips + 1.55f) / 4, 0, 0));

  // A whole symmetric body has its centre on the middle plane, between
  // the feet and the head; moving one arm up moves it up and to that side.
  HumanTestRig whole;
  const SimdFloat4 rest = HumanCentreOfMass(whole.description, whole.global);
  EXPECT_NEAR(rest[0], 0.0f, 1e-6f);
  EXPECT_GT(rest[1], 0.9f);
  EXPECT_LT(rest[1], 1.3f);
  // A quarter turn about z swings the arm from pointing along +x to pointing up, so its mass ends
  // above the shoulder while the other arm still reaches out to -x.
  whole.localData[HumanTestRig::kUpperArm1].rotation = Quat(0, 0, 0.7071068f, 0.7071068f);
  // The edit touches local data only; without this call the global pose would still show the arm
  // at rest.
  whole.MakeGlobal();
  const SimdFloat4 raised = HumanCentreOfMass(whole.description, whole.global);
  EXPECT_GT(raised[1], rest[1]);
  EXPECT_LT(raised[0], 0.0f);  // the arm swings in over the shoulder
}

// With a total weight of 0 there is nothing to divide by. The zero tolerance demands the exact
// origin, and a NaN from 0 / 0 would fail the comparison.
TEST(RigHumanPose, CentreOfMassWithoutWeightIsTheOrigin) {
  HumanTestRig rig;
  for (float& w : rig.description.massWeights) w = 0.0f;
  const SimdFloat4 c = HumanCentreOfMass(rig.description, rig.global);
  ExpectNear4(c, SimdFloat4(), 0.0f);
}

TEST(RigHumanPose, FootLengthAndLegCoverage) {
  HumanTestRig rig;
  ExpectNear4(FootLengthVector(rig.description, true), SimdFloat4(0.12f, 0, 0, 0), 0.0f);
  // Removing the second foot gives a zero vector for false, so the flag chooses the foot: true the
  // first, false the second.
  rig.description.slots[human_slot::kFoot2] = -1;
  ExpectNear4(FootLengthVector(rig.description, false), SimdFloat4(), 0.0f);

  HumanPoseMask mask;
  // These are raw mask bits, 19 to 34 inclusive, and setting just these 16 is enough for the legs
  // to count as covered.
  for (int bit = 19; bit <= 34; ++bit) mask.Set(bit);
  EXPECT_TRUE(MaskCoversLegs(mask));
  // One cleared bit inside the range is enough to make the answer false.
  mask.Set(27, false);
  EXPECT_FALSE(MaskCoversLegs(mask));
  EXPECT_TRUE(MaskCoversLegs(HumanPoseMask::All()));
}

}  // namespace
}  // namespace orrery::rig_human_pose_tests
