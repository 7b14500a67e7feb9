// Mapping a human pose onto skeletons: two humans of different proportions
// take the same pose (same bone directions, body frame on the pose's root),
// a detail pose drives the joints while the body pose places the hips,
// hands, joints without axes, foot offsets, and the value tables.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "animation/HumanTestRig.h"
#include "animation/rig/HumanRetarget.h"
#include "animation/rig/JointAxes.h"

namespace orrery::rig_human_retarget_tests {
namespace {

using R = HumanTestRig;

HumanPose Posed() {
  HumanPose p;
  HumanPoseInit(p);
  p.root.translation = SimdFloat4(0.3f, 0.9f, 0.2f, 0);
  p.root.rotation = Quat(0, std::sin(0.2f), 0, std::cos(0.2f));
  p.muscles[0] = 0.2f;    // spine forward
  p.muscles[10] = 0.3f;   // head to the side
  p.muscles[18] = 0.4f;   // first thigh forward
  p.muscles[21] = -0.6f;  // first knee bent
  p.muscles[29] = -0.2f;  // second knee a little
  p.muscles[36] = 0.5f;   // first arm up
  p.muscles[39] = 0.4f;   // first elbow
  p.muscles[47] = 0.3f;   // second arm twisted
  p.hands[0].fingers[5] = 0.7f;  // index finger bent
  return p;
}

void Retarget(R& rig, const HumanPose& body, const HumanPose* detail, HumanPose& out) {
  HumanPoseInit(out);
  HumanPoseToSkeleton(rig.description, body, detail, JointTransform(), out, rig.local, rig.global);
  rig.MakeGlobal();
}

SimdFloat4 Direction(const R& rig, int from, int to) {
  const SimdFloat4 d = rig.globalData[to].translation - rig.globalData[from].translation;
  const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return d * SimdFloat4::Splat(1.0f / n);
}

TEST(RigHumanRetarget, TwoProportionsTakeTheSamePose) {
  R small(1.0f, 1.0f, 1.0f);
  R tall(1.35f, 0.8f, 1.3f);
  const HumanPose pose = Posed();
  HumanPose outSmall, outTall;
  Retarget(small, pose, nullptr, outSmall);
  Retarget(tall, pose, nullptr, outTall);
  for (R* rig : {&small, &tall}) {
    // The body frame lands on the pose's root.
    EXPECT_LT(Distance(HumanCentreOfMass(rig->description, rig->global), pose.root.translation), 1e-4);
    EXPECT_TRUE(SameRotation(BodyOrientation(rig->description, rig->global), pose.root.rotation, 1e-5f));
  }
  const std::pair<int, int> bones[] = {{R::kUpperLeg1, R::kLowerLeg1}, {R::kLowerLeg1, R::kFoot1},
                                       {R::kUpperLeg2, R::kFoot2},     {R::kUpperArm1, R::kHand1},
                                       {R::kShoulder2, R::kHand2},     {R::kSpine, R::kHead},
                                       {R::kHead, R::kEye1},           {R::kIndex1a, R::kIndex1c}};
  for (const auto& [from, to] : bones) {
    const SimdFloat4 a = Direction(small, from, to), b = Direction(tall, from, to);
    EXPECT_LT(Distance(a, b), 1e-4) << from << " to " << to;
  }
  // The pose is not the reference pose: the first knee and arm moved.
  R rest;
  EXPECT_GT(Distance(Direction(small, R::kLowerLeg1, R::kFoot1), Direction(rest, R::kLowerLeg1, R::kFoot1)), 0.1);
  EXPECT_GT(Distance(Direction(small, R::kUpperArm1, R::kLowerArm1), Direction(rest, R::kUpperArm1, R::kLowerArm1)),
            0.1);
}

TEST(RigHumanRetarget, ADetailPoseDrivesTheJointsAndTheBodyPlacesTheHips) {
  const HumanPose body = Posed();
  HumanPose detail;
  HumanPoseInit(detail);
  detail.muscles[36] = -0.3f;
  detail.muscles[22] = 0.25f;
  detail.goals[2].transform.translation = SimdFloat4(0.5f, 1.2f, 0.3f, 0);
  detail.root.translation = SimdFloat4(5, 5, 5, 0);  // not used: the body pose places the body

  R withDetail, bodyOnly, detailOnly;
  HumanPose out, unused;
  Retarget(withDetail, body, &detail, out);
  Retarget(bodyOnly, body, nullptr, unused);
  HumanPose detailAsBody = detail;
  detailAsBody.root = body.root;
  Retarget(detailOnly, detailAsBody, nullptr, unused);

  const JointTransform& hips = withDetail.localData[R::kHips];
  EXPECT_LT(Distance(hips.translation, bodyOnly.localData[R::kHips].translation), 1e-6);
  EXPECT_TRUE(SameRotation(hips.rotation, bodyOnly.localData[R::kHips].rotation, 1e-6f));
  for (int j : {R::kUpperArm1, R::kLowerLeg1, R::kLowerArm1})
    EXPECT_TRUE(SameRotation(withDetail.localData[j].rotation, detailOnly.localData[j].rotation, 1e-6f)) << j;
  EXPECT_LT(Distance(out.goals[2].transform.translation,
                     joint_math::Store(joint_axes::TransformPoint(out.root, joint_math::Load(
                                                                                detail.goals[2].transform.translation)))),
            1e-5);
  EXPECT_EQ(out.muscles[36], detail.muscles[36]);
}

TEST(RigHumanRetarget, HandsWithoutADescriptionKeepTheirReferenceRotations) {
  R withHand, withoutHand;
  withoutHand.description.hasHand[0] = 0;
  const HumanPose pose = Posed();
  HumanPose out;
  Retarget(withHand, pose, nullptr, out);
  Retarget(withoutHand, pose, nullptr, out);
  EXPECT_EQ(withoutHand.localData[R::kIndex1a].rotation[3], 1.0f);
  EXPECT_LT(withHand.localData[R::kIndex1a].rotation[3], 0.999f);  // value 5: the index finger's first stretch
}

TEST(RigHumanRetarget, AJointWithoutAxesTakesTheValuesAsTangents) {
  R rig;
  rig.nodes[R::kLowerArm1].axesIndex = -1;
  HumanPose pose = Posed();
  pose.muscles[40] = 0.2f;
  HumanPose out;
  Retarget(rig, pose, nullptr, out);
  // Lower arm values (39, -, 40) give the vector (v40, 0, v39).
  EXPECT_TRUE(SameRotation(rig.localData[R::kLowerArm1].rotation, Quat(0.2f, 0.0f, 0.4f, 1.0f), 1e-6f));
}

TEST(RigHumanRetarget, UnitScaleAndIdentityRootKeepGoalsApartFromTheFeet) {
  R rig;
  HumanPose pose;
  HumanPoseInit(pose);
  const SimdFloat4 turned = Quat(0, 0.3f, 0, 1);
  for (int i = 0; i < 4; ++i) {
    pose.goals[i].transform.translation = SimdFloat4(0.1f * i, 0.2f, -0.1f, 0);
    pose.goals[i].transform.rotation = turned;
  }
  HumanPose out;
  Retarget(rig, pose, nullptr, out);
  for (int i = 2; i < 4; ++i)
    EXPECT_LT(Distance(out.goals[i].transform.translation, pose.goals[i].transform.translation), 1e-7) << i;
  const SimdFloat4 back = RotateVectorSimd(SimdFloat4(-0.12f, 0, 0, 0), turned);
  for (int i = 0; i < 2; ++i)
    EXPECT_LT(Distance(out.goals[i].transform.translation, pose.goals[i].transform.translation + back), 1e-6) << i;

  // Scale 2 doubles the goal before the foot offset.
  rig.description.scale = 2.0f;
  Retarget(rig, pose, nullptr, out);
  EXPECT_LT(Distance(out.goals[3].transform.translation, pose.goals[3].transform.translation * SimdFloat4(2, 2, 2, 1)),
            1e-6);
}

TEST(RigHumanValueTables, EveryValueBelongsToExactlyOneSlotAxis) {
  std::set<int32_t> seen;
  for (int32_t slot = 0; slot < kHumanBodySlotCount + 2 * kHumanFingerSlotCount; ++slot) {
    for (int32_t axis = 0; axis < 3; ++axis) {
      const int32_t value = HumanSlotToValue(slot, axis);
      if (value < 0) continue;
      EXPECT_TRUE(seen.insert(value).second) << value;
      EXPECT_EQ(HumanValueToSlot(value), slot);
    }
  }
  EXPECT_EQ(seen.size(), 92u);
  EXPECT_EQ(*seen.rbegin(), 91);
  EXPECT_EQ(HumanValueToSlot(92), -1);
  EXPECT_EQ(HumanSlotToValue(0, 0), -1);  // the hips have no values
  EXPECT_EQ(HumanSlotToValue(human_slot::kUpperLeg1, 0), 20);
  EXPECT_EQ(HumanSlotVector(human_slot::kHand2)[0], -1.0f);
  EXPECT_EQ(HumanSlotVector(human_slot::kHead)[0], 0.0f);
}

}  // namespace
}  // namespace orrery::rig_human_retarget_tests
