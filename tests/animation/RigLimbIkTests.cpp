// The two-bone limb solver and the chain helpers: reachable goals are
// reached, unreachable ones straighten the limb towards them, stretch
// lengthens it as far as its amount allows, weights blend with the
// incoming rotations, and degenerate limbs stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "animation/HumanTestRig.h"
#include "animation/rig/JointAxes.h"
#include "animation/rig/LimbIk.h"
#include "animation/rig/PoseOperations.h"

namespace orrery::rig_limb_ik_tests {
namespace {

// A hip (joint 1) under a root turned a little, an upper bone of 0.5 and a
// lower bone of 0.4, the knee slightly bent forwards.
struct Limb {
  // Each entry holds the parent index, then the axes index. The four joints form one chain, 0 to
  // 3, with parents before children, and -1 marks the root's missing parent or a joint without
  // axes.
  std::vector<RigSkeletonNode> nodes = {{-1, -1}, {0, -1}, {1, -1}, {2, -1}};
  std::vector<JointAxes> axes = std::vector<JointAxes>(1);
  RigSkeleton skeleton;
  // The poses bound below work on these arrays, so a write to localData is what the solver reads.
  // Resizing the vectors or copying the Limb would leave its poses and skeleton pointing at other
  // storage.
  std::vector<JointTransform> localData = std::vector<JointTransform>(4);
  std::vector<JointTransform> globalData = std::vector<JointTransform>(4);
  JointPose local, global;

  explicit Limb(bool kneeAxes, float upper = 0.5f, float lower = 0.4f) {
    localData[0].translation = SimdFloat4(0.2f, 0.0f, -0.1f, 0);
    localData[0].rotation = Quat(0, 0.2f, 0, 1);
    localData[1].translation = SimdFloat4(0, 1, 0, 0);
    localData[2].translation = SimdFloat4(0, -upper, 0, 0);
    // This turn of 2 * atan(0.1), about 11.4 degrees, keeps the limb from being collinear: hip to
    // end is about 0.896 instead of the full 0.9, so the solver is given a bend plane.
    localData[2].rotation = Quat(-0.1f, 0, 0, 1);
    localData[3].translation = SimdFloat4(0, -lower, 0, 0);
    axes[0].limitMin = SimdFloat4(-1.5f, -1.5f, -2.5f, 0);
    axes[0].limitMax = SimdFloat4(1.5f, 1.5f, 2.5f, 0);
    // The axes entry is in the skeleton either way. Its limits concern the knee only once the node
    // points at index 0.
    if (kneeAxes) nodes[2].axesIndex = 0;
    skeleton.jointCount = 4;
    skeleton.nodes.Set(nodes.data());
    skeleton.axesCount = 1;
    skeleton.axes.Set(axes.data());
    HumanTestRig::Bind(local, localData);
    HumanTestRig::Bind(global, globalData);
    // The solver is handed both poses, so the globals have to match the locals before a test takes
    // a goal or solves.
    PoseLocalToGlobal(skeleton, local, global);
  }
  // Rebuilds every global from the locals, so a test measures what the solver left in the local
  // pose rather than any globals it wrote itself. Checks that read limb.global afterwards rely on
  // this refresh.
  SimdFloat4 End() {
    PoseLocalToGlobal(skeleton, local, global);
    return global[3].translation;
  }
  bool Finite() const {
    for (const JointTransform& t : localData)
      for (int i = 0; i < 4; ++i)
        if (!std::isfinite(t.translation[i]) || !std::isfinite(t.rotation[i]) || !std::isfinite(t.scale[i]))
          return false;
    return true;
  }
};

TEST(RigTriangleAngle, KnownTrianglesAndDegenerateOnes) {
  // The first argument is the side opposite the angle, so the law of cosines gives (b*b + c*c -
  // a*a) / (2*b*c). For (3, 4, 5) that is (16 + 25 - 9) / 40 = 0.8.
  EXPECT_NEAR(TriangleAngle(1, 1, 1), M_PI / 3, 1e-6);
  EXPECT_NEAR(TriangleAngle(5, 3, 4), M_PI / 2, 1e-6);
  EXPECT_NEAR(TriangleAngle(3, 4, 5), std::acos(0.8), 1e-6);
  // Here the quotient is (1 + 1 - 9) / 2 = -3.5, outside the domain of acos, and the result has to
  // be pi rather than NaN.
  EXPECT_FLOAT_EQ(TriangleAngle(3, 1, 1), static_cast<float>(M_PI));  // longer than both sides: straight
  // With b of 0 the divisor 2*b*c vanishes, and the expected answer is 0.
  EXPECT_EQ(TriangleAngle(1, 0, 1), 0.0f);                           // zero-length side
  EXPECT_EQ(TriangleAngle(0, 0, 0), 0.0f);
  // Nearly straight: the cosine is worked out in double, so a side just
  // under b + c still gives an angle just under pi, not pi or NaN.
  const float nearlyStraight = TriangleAngle(1.9999f, 1.0f, 1.0f);
  // The cosine is about -0.9998, which leaves the angle about 0.02 short of pi.
  const double reference = std::acos((1.0 + 1.0 - 1.9999 * 1.9999) / 2.0);
  EXPECT_NEAR(nearlyStraight, reference, 1e-4);
  EXPECT_LT(nearlyStraight, static_cast<float>(M_PI));
}

struct GoalCase {
  const char* name;
  // Added to the hip's global position in global axes, so the root's turn does not rotate it.
  // Bones of 0.5 and 0.4 reach distances from 0.1 to 0.9, and the goals below stay inside that:
  // "NearlyFolded" is 0.13 away, "NearlyStraight" about 0.881.
  SimdFloat4 offsetFromHip;
  bool kneeAxes;
};
class RigTwoBoneReach : public ::testing::TestWithParam<GoalCase> {};

TEST_P(RigTwoBoneReach, EndJointReachesTheGoal) {
  Limb limb(GetParam().kneeAxes);
  const SimdFloat4 goal = limb.global[1].translation + GetParam().offsetFromHip;
  TwoBoneIkSolve(limb.skeleton, 1, 2, 3, goal, 1.0f, limb.local, limb.global);
  // The first End() call also refreshes limb.global, which the bone length checks below read.
  EXPECT_LT(Distance(limb.End(), goal), 2e-4) << "end " << limb.End()[0] << " " << limb.End()[1] << " "
                                               << limb.End()[2];
  // Bones keep their lengths.
  EXPECT_NEAR(Distance(limb.global[2].translation, limb.global[1].translation), 0.5, 1e-5);
  EXPECT_NEAR(Distance(limb.global[3].translation, limb.global[2].translation), 0.4, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Goals, RigTwoBoneReach,
    ::testing::Values(GoalCase{"Forward", {0.2f, -0.6f, 0.3f, 0}, false},
                    GoalCase{"ForwardKneeAxes", {0.2f, -0.6f, 0.3f, 0}, true},
                    GoalCase{"Behind", {-0.1f, -0.4f, -0.35f, 0}, false},
                    GoalCase{"BehindKneeAxes", {-0.1f, -0.4f, -0.35f, 0}, true},
                    GoalCase{"AboveTheHip", {0.1f, 0.5f, 0.2f, 0}, false},
                    GoalCase{"NearlyFolded", {0.0f, -0.12f, 0.05f, 0}, false},
                    GoalCase{"NearlyStraight", {0.0f, -0.88f, 0.05f, 0}, false},
                    GoalCase{"Sideways", {0.6f, -0.3f, 0.0f, 0}, true}),
    [](const ::testing::TestParamInfo<GoalCase>& info) { return std::string(info.param.name); });

TEST(RigTwoBoneIk, GoalAtTheCurrentEndChangesNothing) {
  Limb limb(false);
  const SimdFloat4 end = limb.global[3].translation;
  const std::vector<JointTransform> before = limb.localData;
  TwoBoneIkSolve(limb.skeleton, 1, 2, 3, end, 1.0f, limb.local, limb.global);
  // Joints 1 and 2 are the two the solver turns. They are compared as rotations, within a
  // tolerance, before the end position is checked.
  for (int j = 1; j < 3; ++j) EXPECT_TRUE(SameRotation(limb.localData[j].rotation, before[j].rotation, 1e-6f)) << j;
  EXPECT_LT(Distance(limb.End(), end), 1e-5);
}

TEST(RigTwoBoneIk, AnUnreachableGoalStraightensTheLimbTowardsIt) {
  Limb limb(true);
  const SimdFloat4 hip = limb.global[1].translation;
  // This offset is about 2.21 long, far past the limb's 0.9, and it points off to the side so that
  // the hip has to swing as well as the knee open.
  const SimdFloat4 goal = hip + SimdFloat4(0.5f, -2.0f, 0.8f, 0);
  TwoBoneIkSolve(limb.skeleton, 1, 2, 3, goal, 1.0f, limb.local, limb.global);
  const SimdFloat4 end = limb.End();
  EXPECT_NEAR(Distance(end, hip), 0.9, 1e-4);
  // On the line from the hip to the goal.
  const double along = Distance(goal, hip);
  // By the triangle inequality the two parts add up to the whole distance only when the end lies
  // on the segment between hip and goal.
  EXPECT_NEAR(Distance(end, hip) + Distance(goal, end), along, 1e-4);
}

TEST(RigTwoBoneIk, AStraightLimbStillBends) {
  Limb limb(false);
  // With an identity knee the hip, knee and end are collinear, so their positions define no bend
  // plane and the solver must get a direction some other way.
  limb.localData[2].rotation = SimdFloat4(0, 0, 0, 1);
  // The rotation was edited after the constructor built the globals, so they are rebuilt before
  // the goal is taken and the solver runs.
  PoseLocalToGlobal(limb.skeleton, limb.local, limb.global);
  const SimdFloat4 goal = limb.global[1].translation + SimdFloat4(0.1f, -0.6f, 0.2f, 0);
  TwoBoneIkSolve(limb.skeleton, 1, 2, 3, goal, 1.0f, limb.local, limb.global);
  EXPECT_LT(Distance(limb.End(), goal), 2e-4);
}

TEST(RigTwoBoneIk, WeightZeroKeepsAndWeightOneSolves) {
  Limb limb(true);
  const std::vector<JointTransform> before = limb.localData;
  const SimdFloat4 goal = limb.global[1].translation + SimdFloat4(0.2f, -0.5f, 0.3f, 0);
  // At weight 0 the incoming rotations must come back even though the goal, about 0.62 from the
  // hip, is within reach.
  TwoBoneIkSolve(limb.skeleton, 1, 2, 3, goal, 0.0f, limb.local, limb.global);
  for (int j = 1; j < 3; ++j) EXPECT_TRUE(SameRotation(limb.localData[j].rotation, before[j].rotation, 1e-6f)) << j;

  // Half weight lands between the incoming end and the goal.
  Limb half(true);
  const SimdFloat4 start = half.global[3].translation;
  // The goal was worked out from the other limb. It fits this one because both are built alike and
  // solving leaves the hip's position where it was.
  TwoBoneIkSolve(half.skeleton, 1, 2, 3, goal, 0.5f, half.local, half.global);
  const SimdFloat4 end = half.End();
  EXPECT_LT(Distance(end, goal), Distance(start, goal));
  // The lower bound is well above the 2e-4 allowed for a full solve, so a solver that ignored the
  // weight would fail here.
  EXPECT_GT(Distance(end, goal), 1e-3);
}

TEST(RigTwoBoneIk, ZeroLengthBonesAndCoincidentGoalsStayFinite) {
  struct Case {
    float upper, lower;
    SimdFloat4 offset;
  };
  const Case cases[] = {{0.0f, 0.4f, {0.1f, -0.3f, 0, 0}},
                        {0.5f, 0.0f, {0.1f, -0.3f, 0, 0}},
                        {0.0f, 0.0f, {0.1f, -0.3f, 0, 0}},
                        {0.5f, 0.4f, {0, 0, 0, 0}},     // the goal on the hip
                        {0.5f, 0.5f, {0, 0, 0, 0}}};    // equal bones folded onto the hip
  for (const Case& c : cases) {
    Limb limb(true, c.upper, c.lower);
    // Taken before stretching. The hip's position depends only on joints 0 and 1, so zero-length
    // bones further down do not move it.
    const SimdFloat4 goal = limb.global[1].translation + c.offset;
    LimbStretch(limb.skeleton, 1, 2, 3, goal, 0.1f, limb.local, limb.global);
    // LimbStretch may have lengthened the local translations, so joints 1 to 3 get matching
    // globals before the solver reads them.
    ChainGlobalUpdate(limb.skeleton, limb.local, limb.global, 3, 1);
    TwoBoneIkSolve(limb.skeleton, 1, 2, 3, goal, 1.0f, limb.local, limb.global);
    EXPECT_TRUE(limb.Finite()) << c.upper << " " << c.lower;
    for (const JointTransform& t : limb.localData) {
      const SimdFloat4 q = t.rotation;
      // An all-zero quaternion is finite and would pass the check above, so the length is tested
      // as well.
      EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-4f);
    }
  }
  // Equal bones reach a goal on the hip by folding.
  Limb folded(false, 0.5f, 0.5f);
  const SimdFloat4 hip = folded.global[1].translation;
  // Two bones can fold to a distance of |upper - lower|. That is 0 for this pair, while 0.5 and
  // 0.4 could come no nearer than 0.1.
  TwoBoneIkSolve(folded.skeleton, 1, 2, 3, hip, 1.0f, folded.local, folded.global);
  EXPECT_LT(Distance(folded.End(), hip), 1e-3);
}

TEST(RigLimbStretch, LengthensOnlyTowardsAFarGoal) {
  struct Case {
    const char* name;
    float amount;
    float reach;  // goal distance over the limb length
    float factor;
  };
  // The expected factors fit a ramp s = (reach - (1 - amount)) / (2 * amount), clamped to 0..1.
  // "WithinReach" starts it exactly, (0.9 - 0.9) / 0.2 = 0. "FarBeyond" gives 10.5, clamped to 1,
  // so the factor is the full 1.1. "JustBeyond" ends at 1.0125.
  const Case cases[] = {{"NoAmount", 0.0f, 3.0f, 1.0f},
                        {"WithinReach", 0.1f, 0.9f, 1.0f},
                        {"FarBeyond", 0.1f, 3.0f, 1.1f},
                        {"JustBeyond", 0.2f, 0.9f, 1.0f + 0.2f * 0.0625f}};  // s = 0.1 / 0.4 = 0.25, s^2
  for (const Case& c : cases) {
    Limb limb(false);
    limb.localData[2].rotation = SimdFloat4(0, 0, 0, 1);
    PoseLocalToGlobal(limb.skeleton, limb.local, limb.global);
    // The limb is 0.5 + 0.4 = 0.9 long, so a reach of 3 puts the goal 2.7 from the hip.
    const SimdFloat4 goal = limb.global[1].translation + SimdFloat4(0, -0.9f * c.reach, 0, 0);
    LimbStretch(limb.skeleton, 1, 2, 3, goal, c.amount, limb.local, limb.global);
    // A bone's length is the local translation of the joint at its far end, so both lengths show
    // up here, scaled by the same factor: at 1.1 they become 0.55 and 0.44.
    EXPECT_NEAR(limb.localData[2].translation[1], -0.5f * c.factor, 1e-6f) << c.name;
    EXPECT_NEAR(limb.localData[3].translation[1], -0.4f * c.factor, 1e-6f) << c.name;
  }
}

TEST(RigChainHelpers, UpdatesMatchTheWholePoseAndInvertEachOther) {
  Limb limb(false);
  limb.localData[1].rotation = Quat(0.3f, 0.1f, 0, 1);
  limb.localData[3].scale = SimdFloat4(1.5f, 1.5f, 1.5f, 1);
  std::vector<JointTransform> expected(4);
  JointPose expectedPose;
  HumanTestRig::Bind(expectedPose, expected);
  // The reference goes into its own array. limb.global still holds the constructor's values, so
  // the chain update below has stale joints to correct.
  PoseLocalToGlobal(limb.skeleton, limb.local, expectedPose);

  ChainGlobalUpdate(limb.skeleton, limb.local, limb.global, 3, 0);
  for (int j = 0; j < 4; ++j) EXPECT_LT(Distance(limb.globalData[j].translation, expected[j].translation), 1e-6);

  // A stop at the root copies its local transform.
  limb.globalData[0] = JointTransform();
  ChainGlobalUpdate(limb.skeleton, limb.local, limb.global, 0, 0);
  EXPECT_LT(Distance(limb.globalData[0].translation, limb.localData[0].translation), 0.0 + 1e-9);

  const std::vector<JointTransform> local = limb.localData;
  for (JointTransform& t : limb.localData) t = JointTransform();
  // The inverse direction: the locals were just reset, so joints 1 to 3 can only get their values
  // back from the globals.
  ChainLocalFromGlobal(limb.skeleton, limb.global, limb.local, 3, 1);
  for (int j = 1; j < 4; ++j) {
    EXPECT_LT(Distance(limb.localData[j].translation, local[j].translation), 1e-5) << j;
    EXPECT_TRUE(SameRotation(limb.localData[j].rotation, local[j].rotation, 1e-6f)) << j;
  }
  // The root's x was 0.2 before the reset, so 0 shows that it was not rebuilt.
  EXPECT_EQ(limb.localData[0].translation[0], 0.0f);  // above the stop joint: untouched

  limb.localData[2].rotation = SimdFloat4(0, 0, 0, 1);
  // With the same joint as end and stop, only that joint is handled. Its rotation comes back from
  // its own global and its parent's.
  ChainLocalRotationFromGlobal(limb.skeleton, limb.global, limb.local, 2, 2);
  EXPECT_TRUE(SameRotation(limb.localData[2].rotation, local[2].rotation, 1e-6f));
  limb.globalData[3].rotation = SimdFloat4(0, 0, 0, 1);
  ChainGlobalRotationUpdate(limb.skeleton, limb.local, limb.global, 3, 3);
  EXPECT_TRUE(SameRotation(limb.globalData[3].rotation, expected[3].rotation, 1e-6f));
}

TEST(RigChainHelpers, ADeepChainIsWalkedWhole) {
  const uint32_t n = 300;
  std::vector<RigSkeletonNode> nodes(n);
  std::vector<JointTransform> localData(n), globalData(n), expected(n);
  for (uint32_t j = 0; j < n; ++j) {
    // The first joint gets parent -1 and every other one its predecessor, so the chain is as deep
    // as the skeleton has joints.
    nodes[j].parent = static_cast<int32_t>(j) - 1;
    localData[j].translation = SimdFloat4(0.01f, 0.02f, 0, 0);
    localData[j].rotation = Quat(0, 0, 0.01f, 1);
  }
  RigSkeleton skeleton;
  skeleton.jointCount = n;
  skeleton.nodes.Set(nodes.data());
  JointPose local, global, reference;
  HumanTestRig::Bind(local, localData);
  HumanTestRig::Bind(global, globalData);
  HumanTestRig::Bind(reference, expected);
  PoseLocalToGlobal(skeleton, local, reference);
  // A stop of -1 is no joint, so the walk has to run through the root and fill all 300 globals.
  ChainGlobalUpdate(skeleton, local, global, n - 1, -1);
  for (uint32_t j = 0; j < n; ++j) EXPECT_LT(Distance(globalData[j].translation, expected[j].translation), 1e-6) << j;
  // From a stop joint in the middle, above the buffer's reach.
  for (uint32_t j = 100; j < n; ++j) globalData[j] = JointTransform();
  // Joint 99 keeps its global from the previous call, and the update has to continue from it.
  // Joint 100, the stop itself, is recomputed too.
  ChainGlobalUpdate(skeleton, local, global, n - 1, 100);
  for (uint32_t j = 100; j < n; ++j) EXPECT_LT(Distance(globalData[j].translation, expected[j].translation), 1e-6) << j;
}

TEST(RigChainHelpers, IndicesOutsideThePoseDoNothing) {
  Limb limb(false);
  const std::vector<JointTransform> before = limb.localData;
  TwoBoneIkSolve(limb.skeleton, 1, 2, 7, SimdFloat4(0, 0, 0, 0), 1.0f, limb.local, limb.global);
  LimbStretch(limb.skeleton, -1, 2, 3, SimdFloat4(5, 0, 0, 0), 0.5f, limb.local, limb.global);
  // Valid indices are 0 to 3, so 4 is the first one past the end. The other calls use one further
  // out and negative ones.
  ChainGlobalUpdate(limb.skeleton, limb.local, limb.global, 4, 0);
  ChainLocalFromGlobal(limb.skeleton, limb.global, limb.local, -3, 0);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(limb.localData[j].translation[1], before[j].translation[1]);
}

TEST(RigJointMuscles, VectorOfAJointWithoutAxesIsItsHalfAngleTangents) {
  Limb limb(false);
  limb.localData[2].rotation = Quat(0.2f, -0.1f, 0.05f, 1.0f);
  const SimdFloat4 q = limb.localData[2].rotation;
  const SimdFloat4 m = JointMuscleVector(limb.skeleton, limb.local, 2);
  // For a unit quaternion x / w is the axis component times the tangent of half the angle. The
  // ratio ignores the quaternion's length, so 0.2 and -0.1 over 1 are the values expected.
  EXPECT_NEAR(m[0], q[0] / q[3], 1e-6f);
  EXPECT_NEAR(m[1], q[1] / q[3], 1e-6f);
  EXPECT_EQ(m[3], 0.0f);
  limb.localData[2].rotation = SimdFloat4(1, 0, 0, 0);  // half turn: w of 0
  const SimdFloat4 half = JointMuscleVector(limb.skeleton, limb.local, 2);
  // A plain division by w would give 1 / 0 here and 0 / 0 in the other components. The check asks
  // that x does not come out as NaN.
  EXPECT_FALSE(std::isnan(half[0]));
}

}  // namespace
}  // namespace orrery::rig_limb_ik_tests
