// The limb step of a human rig on the test human: look-at with its four
// weights, position and rotation goals with their weight clamping, and the
// twist pass; tables of cases, with every weight at 0 changing nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/HumanTestRig.h"
#include "animation/rig/HumanIk.h"
#include "animation/rig/JointAxes.h"
#include "animation/rig/LimbIk.h"

namespace orrery::rig_human_ik_tests {
namespace {

using R = HumanTestRig;

HumanPose RestPose() {
  HumanPose p;
  HumanPoseInit(p);
  return p;
}

// The direction the joint looks along: minus the look axis in its frame.
SimdFloat4 LookDirection(R& rig, int joint, const SimdFloat4& axis) {
  rig.MakeGlobal();
  const JointAxes& axes = rig.axes[rig.nodes[joint].axesIndex];
  const SimdFloat4 frame =
      joint_math::Store(joint_axes::MuscleFrameRotation(axes, joint_math::Load(rig.globalData[joint].rotation)));
  return -RotateVectorSimd(axis, frame);
}
double AngleBetween(const SimdFloat4& a, const SimdFloat4& b) {
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  return std::acos(std::clamp(dot / (la * lb), -1.0, 1.0));
}
double RotationAngle(const SimdFloat4& q) { return 2.0 * std::acos(std::min(1.0, std::fabs(double(q[3])))); }

void RunLimbStep(R& rig, HumanPose& pose) {
  rig.MakeGlobal();
  HumanIkPass(rig.description, pose, rig.local, rig.global, rig.work);
  rig.MakeGlobal();
}

TEST(RigLookAt, TheRestingHumanLooksForward) {
  R rig;
  const SimdFloat4 d = LookDirection(rig, R::kHead, kHeadLookAxis);
  EXPECT_NEAR(d[2], 1.0f, 1e-5f);
}

TEST(RigLookAt, ZeroWeightsChangeNothing) {
  R rig;
  rig.localData[R::kSpine].rotation = Quat(0.05f, 0.1f, 0, 1);
  const std::vector<JointTransform> before = rig.localData;
  HumanPose pose = RestPose();
  pose.lookAtPosition = SimdFloat4(1, 2, 3, 0);
  pose.goals[0].transform.translation = SimdFloat4(0.3f, 0.3f, 0.3f, 0);
  pose.lookAtWeights = SimdFloat4(1, 0, 0, 0);  // a clamp alone turns nothing
  RunLimbStep(rig, pose);
  for (int j = 0; j < R::kCount; ++j) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(rig.localData[j].rotation[i], before[j].rotation[i]) << j;
      EXPECT_EQ(rig.localData[j].translation[i], before[j].translation[i]) << j;
    }
  }
}

struct LookCase {
  const char* name;
  SimdFloat4 weights;  // clamp, body, head, eyes
  SimdFloat4 target;
  bool headOnTarget;   // the head's look ray passes through the target
  bool eyesOnTarget;
  bool headStill;      // the head keeps its direction
};
class RigLookAtCases : public ::testing::TestWithParam<LookCase> {};

TEST_P(RigLookAtCases, TurnsAsTheWeightsSay) {
  const LookCase& c = GetParam();
  R rig;
  const SimdFloat4 before = LookDirection(rig, R::kHead, kHeadLookAxis);
  HumanPose pose = RestPose();
  pose.lookAtPosition = c.target;
  pose.lookAtWeights = c.weights;
  RunLimbStep(rig, pose);
  rig.MakeGlobal();
  const SimdFloat4 head = LookDirection(rig, R::kHead, kHeadLookAxis);
  // The look origin is the middle of the eyes.
  const SimdFloat4 eyesMid = joint_math::Store(joint_axes::TransformPoint(
      rig.globalData[R::kHead],
      joint_math::Load((rig.reference[R::kEye1].translation + rig.reference[R::kEye2].translation) *
                       SimdFloat4::Splat(0.5f))));
  if (c.headOnTarget) {
    EXPECT_LT(AngleBetween(head, c.target - eyesMid), 0.02);
  }
  if (c.headStill) {
    EXPECT_LT(AngleBetween(head, before), 1e-4);
  }
  if (c.eyesOnTarget) {
    for (int eye : {R::kEye1, R::kEye2}) {
      const SimdFloat4 d = LookDirection(rig, eye, kEyeLookAxis);
      EXPECT_LT(AngleBetween(d, c.target - rig.globalData[eye].translation), 1e-3) << eye;
    }
  }
  for (const JointTransform& t : rig.localData)
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(t.rotation[i]));
}

INSTANTIATE_TEST_SUITE_P(
    Weights, RigLookAtCases,
    ::testing::Values(LookCase{"HeadToTheSide", {0, 0, 1, 0}, {1.5f, 1.8f, 1.5f, 0}, true, false, false},
                    LookCase{"HeadUpAndBack", {0, 0, 1, 0}, {-0.5f, 3.0f, 0.8f, 0}, true, false, false},
                    LookCase{"EyesOnly", {0, 0, 0, 1}, {0.4f, 1.2f, 2.0f, 0}, false, true, true},
                    LookCase{"HeadAndEyes", {0, 0, 1, 1}, {-1.0f, 1.0f, 2.0f, 0}, true, true, false},
                    LookCase{"FullClampKeepsTheHead", {1, 0, 1, 0}, {2.0f, 1.6f, 0.0f, 0}, false, false, true},
                    LookCase{"TargetOnTheEyes", {0, 1, 1, 1}, {0.0f, 1.63f, 0.08f, 0}, false, false, false},
                    LookCase{"WeightsBeyondOne", {-1, 0, 5, 0}, {1.5f, 1.8f, 1.5f, 0}, true, false, false}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

TEST(RigLookAt, PartialClampLimitsTheTurn) {
  R rig;
  const SimdFloat4 before = LookDirection(rig, R::kHead, kHeadLookAxis);
  HumanPose pose = RestPose();
  pose.lookAtPosition = SimdFloat4(3.0f, 1.6f, 0.1f, 0);  // about 90 degrees to the side
  pose.lookAtWeights = SimdFloat4(0.75f, 0, 1, 0);       // at most a quarter of pi
  RunLimbStep(rig, pose);
  // The head turns about its own joint, not the eyes, so the turn is close
  // to the limit rather than on it; without the clamp it would be about
  // a half pi.
  EXPECT_NEAR(AngleBetween(LookDirection(rig, R::kHead, kHeadLookAxis), before), 0.25 * M_PI, 0.04);
}

TEST(RigLookAt, WithoutAChestTheSpineTakesTheWholeBodyWeight) {
  R withChest;
  R withoutChest;
  withoutChest.description.slots[human_slot::kChest] = -1;
  double angles[2];
  R* rigs[] = {&withChest, &withoutChest};
  for (int i = 0; i < 2; ++i) {
    HumanPose pose = RestPose();
    pose.lookAtPosition = SimdFloat4(2.0f, 1.5f, 1.0f, 0);
    pose.lookAtWeights = SimdFloat4(0, 1, 0, 0);
    RunLimbStep(*rigs[i], pose);
    angles[i] = RotationAngle(rigs[i]->localData[R::kSpine].rotation);
  }
  // Half the weight halves the tangent of the half angle.
  EXPECT_NEAR(std::tan(angles[0] / 2), 0.5 * std::tan(angles[1] / 2), 1e-4);
  EXPECT_GT(RotationAngle(withChest.localData[R::kChest].rotation), 1e-3);
  EXPECT_EQ(withoutChest.localData[R::kChest].rotation[3], 1.0f);
}

TEST(RigLookAt, WithoutEyesTheHeadPositionIsTheOriginAndEyesAreSkipped) {
  R rig;
  rig.description.slots[human_slot::kEye1] = -1;
  rig.description.slots[human_slot::kEye2] = -1;
  const SimdFloat4 target(1.0f, 2.5f, 1.0f, 0);
  HumanPose pose = RestPose();
  pose.lookAtPosition = target;
  pose.lookAtWeights = SimdFloat4(0, 0, 1, 1);
  RunLimbStep(rig, pose);
  const SimdFloat4 head = LookDirection(rig, R::kHead, kHeadLookAxis);
  EXPECT_LT(AngleBetween(head, target - rig.globalData[R::kHead].translation), 0.02);
  EXPECT_EQ(rig.localData[R::kEye1].rotation[3], 1.0f);
}

TEST(RigLookRotation, LimitKeepsSmallTurnsAndCutsLargeOnes) {
  const SimdFloat4 small = Quat(0, std::sin(0.1f), 0, std::cos(0.1f));  // 0.2 rad
  const SimdFloat4 kept = LimitRotationAngle(small, 0.5f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kept[i], small[i]);
  const SimdFloat4 large = Quat(0, std::sin(1.0f), 0, std::cos(1.0f));  // 2 rad
  const SimdFloat4 cut = LimitRotationAngle(large, 0.5f);
  EXPECT_NEAR(RotationAngle(cut), 0.5, 1e-5);
  EXPECT_GT(cut[1], 0.0f);
  const SimdFloat4 none = LimitRotationAngle(large, 0.0f);
  EXPECT_NEAR(none[3], 1.0f, 1e-6f);
  const SimdFloat4 negative = LimitRotationAngle(-large, 0.5f);  // the same turn written as -q
  EXPECT_NEAR(RotationAngle(negative), 0.5, 1e-5);
}

struct GoalWeightCase {
  const char* name;
  float weight;
  bool moves;
  bool reaches;
};
class RigLimbGoalWeights : public ::testing::TestWithParam<GoalWeightCase> {};

TEST_P(RigLimbGoalWeights, PositionGoalsFollowTheClampedWeight) {
  R rig;
  const SimdFloat4 start = rig.Position(R::kFoot1);
  const SimdFloat4 goal(0.2f, 0.3f, 0.35f, 0);
  HumanPose pose = RestPose();
  pose.goals[0].transform.translation = goal;
  pose.goals[0].positionWeight = GetParam().weight;
  RunLimbStep(rig, pose);
  const SimdFloat4 end = rig.Position(R::kFoot1);
  if (GetParam().moves) {
    EXPECT_GT(Distance(end, start), 1e-3);
  } else {
    EXPECT_EQ(Distance(end, start), 0.0);
  }
  if (GetParam().reaches) {
    EXPECT_LT(Distance(end, goal), 5e-4);
  }
  EXPECT_EQ(Distance(rig.Position(R::kFoot2), rig.reference[R::kFoot2].translation + SimdFloat4(-0.1f, 0.5f, 0, 0)),
            0.0);
}

INSTANTIATE_TEST_SUITE_P(Weights, RigLimbGoalWeights,
                         ::testing::Values(GoalWeightCase{"Zero", 0.0f, false, false},
                                         GoalWeightCase{"Negative", -0.5f, false, false},
                                         GoalWeightCase{"BelowEpsilon", 1e-7f, false, false},
                                         GoalWeightCase{"Half", 0.5f, true, false},
                                         GoalWeightCase{"Full", 1.0f, true, true},
                                         GoalWeightCase{"AboveOne", 3.0f, true, true}),
                         [](const ::testing::TestParamInfo<GoalWeightCase>& info) { return std::string(info.param.name); });

TEST(RigLimbGoals, EveryLimbReachesItsGoalAndFarGoalsStretch) {
  R rig;
  HumanPose pose = RestPose();
  const SimdFloat4 goals[4] = {{0.15f, 0.25f, 0.3f, 0}, {-0.2f, 0.15f, -0.2f, 0}, {0.4f, 1.1f, 0.3f, 0},
                               {-0.3f, 1.7f, 0.2f, 0}};
  for (int i = 0; i < 4; ++i) {
    pose.goals[i].transform.translation = goals[i];
    pose.goals[i].positionWeight = 1.0f;
  }
  RunLimbStep(rig, pose);
  const int ends[4] = {R::kFoot1, R::kFoot2, R::kHand1, R::kHand2};
  for (int i = 0; i < 4; ++i) EXPECT_LT(Distance(rig.Position(ends[i]), goals[i]), 5e-4) << i;

  // A goal far below: the leg stretches by its full amount.
  R far;
  HumanPose down = RestPose();
  down.goals[0].transform.translation = SimdFloat4(0.1f, -3.0f, 0, 0);
  down.goals[0].positionWeight = 1.0f;
  RunLimbStep(far, down);
  EXPECT_NEAR(Distance(far.Position(R::kFoot1), far.Position(R::kUpperLeg1)), 0.9 * (1.0 + kHumanDefaultStretch),
              1e-4);
}

TEST(RigLimbGoals, RotationGoalTurnsTheEndAndMovesItsTwistUpTheLimb) {
  R rig;
  HumanPose pose = RestPose();
  const SimdFloat4 goal = Quat(0.1f, 0.5f, 0.05f, 1.0f);  // mostly a turn about the vertical
  pose.goals[2].transform.rotation = goal;
  pose.goals[2].rotationWeight = 1.0f;
  RunLimbStep(rig, pose);
  const JointAxes& axes = rig.axes[rig.nodes[R::kHand1].axesIndex];
  const SimdFloat4 frame =
      joint_math::Store(joint_axes::MuscleFrameRotation(axes, joint_math::Load(rig.globalData[R::kHand1].rotation)));
  EXPECT_TRUE(SameRotation(frame, goal, 1e-5f));
  // The lower arm took over the hand's twist about the arm (its x axis).
  const SimdFloat4 lower = rig.localData[R::kLowerArm1].rotation;
  EXPECT_GT(std::fabs(lower[0]), 1e-3f);
  const SimdFloat4 hand = MusclesFromRotation(rig.localData[R::kHand1].rotation, axes);
  EXPECT_NEAR(hand[0], 0.0f, 1e-3f);
}

TEST(RigTwistPass, SharesTwistAlongTheLimbAndKeepsTheEnds) {
  R rig;
  const float twist = 0.6f;  // radians about the bone
  rig.localData[R::kLowerArm1].rotation = Quat(std::sin(twist / 2), 0, 0, std::cos(twist / 2));
  rig.localData[R::kLowerLeg2].rotation = Quat(0.05f, -std::sin(twist / 2), 0, std::cos(twist / 2));  // about the shin, a little bent
  rig.MakeGlobal();
  const std::vector<JointTransform> before = rig.globalData;
  const JointAxes& lowerAxes = rig.axes[rig.nodes[R::kLowerArm1].axesIndex];
  const float m0 = MusclesFromRotation(rig.localData[R::kLowerArm1].rotation, lowerAxes)[0];
  HumanTwistPass(rig.description, rig.local, rig.work);
  rig.MakeGlobal();
  for (int end : {R::kHand1, R::kHand2, R::kFoot1, R::kFoot2})
    EXPECT_TRUE(SameRotation(rig.globalData[end].rotation, before[end].rotation, 1e-5f)) << end;
  // The lower arm keeps the default share of its twist (the hand's
  // orientation stays, so the hand turns the other way by the rest).
  const float m1 = MusclesFromRotation(rig.localData[R::kLowerArm1].rotation, lowerAxes)[0];
  EXPECT_NEAR(m1, m0 * kHumanDefaultTwist, 2e-3f);
  EXPECT_GT(std::fabs(rig.localData[R::kHand1].rotation[0]), 1e-2f);
  // Positions do not move: twist turns bones about themselves.
  for (int j = 0; j < R::kCount; ++j) EXPECT_LT(Distance(rig.Position(j), before[j].translation), 1e-5) << j;
}

}  // namespace
}  // namespace orrery::rig_human_ik_tests
