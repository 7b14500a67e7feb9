// A small humanoid for the human-pose, limb and retargeting tests: a root,
// hips, two legs, spine, chest, neck, head, two shoulders and arms, and two
// eyes (22 joints), standing with its first side towards +x and facing +z.
// Limb lengths scale with `legScale` and `armScale`, so two instances can
// have different proportions. The limb joints have twist-swing axes with
// limits of +-90 degrees.
#pragma once

#include <cmath>
#include <vector>

#include "animation/rig/HumanPose.h"
#include "animation/rig/JointAxes.h"
#include "animation/rig/PoseOperations.h"

namespace orrery {
inline SimdFloat4 Quat(float x, float y, float z, float w);
}

namespace orrery {

struct HumanTestRig {
  enum Joint {
    kRoot, kHips, kUpperLeg1, kLowerLeg1, kFoot1, kUpperLeg2, kLowerLeg2, kFoot2, kSpine, kChest, kNeck, kHead,
    kShoulder1, kUpperArm1, kLowerArm1, kHand1, kShoulder2, kUpperArm2, kLowerArm2, kHand2, kEye1, kEye2, kIndex1a, kIndex1b, kIndex1c, kCount
  };

  std::vector<RigSkeletonNode> nodes = std::vector<RigSkeletonNode>(kCount);
  std::vector<JointAxes> axes;
  RigSkeleton skeleton;
  std::vector<JointTransform> reference = std::vector<JointTransform>(kCount);
  std::vector<JointTransform> localData = std::vector<JointTransform>(kCount);
  std::vector<JointTransform> globalData = std::vector<JointTransform>(kCount);
  std::vector<JointTransform> workData = std::vector<JointTransform>(kCount);
  JointPose referencePose, local, global, work;
  HumanDescription description;
  HandDescription firstHand;

  explicit HumanTestRig(float legScale = 1.0f, float armScale = 1.0f, float hipHeight = 1.0f) {
    const int parents[kCount] = {-1, 0, 1, 2, 3, 1, 5, 6, 1, 8, 9, 10, 9, 12, 13, 14, 9, 16, 17, 18, 11, 11, 15, 22, 23};
    const float leg = 0.45f * legScale, arm = 0.27f * armScale;
    const SimdFloat4 offsets[kCount] = {
        {0, 0, 0, 0},         {0, hipHeight, 0, 0}, {0.1f, -0.05f, 0, 0}, {0, -leg, 0, 0},     {0, -leg, 0, 0},
        {-0.1f, -0.05f, 0, 0}, {0, -leg, 0, 0},     {0, -leg, 0, 0},      {0, 0.1f, 0, 0},     {0, 0.15f, 0, 0},
        {0, 0.2f, 0, 0},      {0, 0.1f, 0, 0},      {0.05f, 0.15f, 0, 0}, {0.1f, 0, 0, 0},     {arm, 0, 0, 0},
        {arm, 0, 0, 0},       {-0.05f, 0.15f, 0, 0}, {-0.1f, 0, 0, 0},    {-arm, 0, 0, 0},     {-arm, 0, 0, 0},
        {0.03f, 0.08f, 0.08f, 0}, {-0.03f, 0.08f, 0.08f, 0}, {0.08f, 0, 0.01f, 0},
        {0.04f, 0, 0, 0},     {0.03f, 0, 0, 0}};
    for (int j = 0; j < kCount; ++j) {
      nodes[j].parent = parents[j];
      reference[j].translation = offsets[j];
    }
    // Axes on the limbs, the spine, the neck, the head and the eyes.
    const int withAxes[] = {kUpperLeg1, kLowerLeg1, kFoot1, kUpperLeg2, kLowerLeg2, kFoot2, kSpine, kChest, kNeck,
                            kHead, kShoulder1, kUpperArm1, kLowerArm1, kHand1, kShoulder2, kUpperArm2, kLowerArm2,
                            kHand2, kEye1, kEye2, kIndex1a, kIndex1b, kIndex1c};
    const float quarter = 1.5707963f;
    for (int j : withAxes) {
      JointAxes a;
      a.limitMin = SimdFloat4(-quarter, -quarter, -quarter, 0);
      a.limitMax = SimdFloat4(quarter, quarter, quarter, 0);
      a.length = (j == kFoot1 || j == kFoot2) ? 0.12f : 0.0f;
      // Head and eyes look along minus y of their look frame: the frame
      // turns that onto +z, where the face is.
      if (j == kHead || j == kEye1 || j == kEye2) a.preRotation = a.postRotation = Quat(-0.7071068f, 0, 0, 0.7071068f);
      // Twist is about x: along the bone, down the legs and the spine's up,
      // out along each arm.
      if (j >= kUpperLeg1 && j <= kFoot2) a.preRotation = a.postRotation = Quat(0, 0, -0.7071068f, 0.7071068f);
      if (j == kSpine || j == kChest || j == kNeck) a.preRotation = a.postRotation = Quat(0, 0, 0.7071068f, 0.7071068f);
      if (j >= kShoulder2 && j <= kHand2) a.preRotation = a.postRotation = SimdFloat4(0, 0, 1, 0);
      nodes[j].axesIndex = static_cast<int32_t>(axes.size());
      axes.push_back(a);
    }
    skeleton.jointCount = kCount;
    skeleton.nodes.Set(nodes.data());
    skeleton.axesCount = static_cast<uint32_t>(axes.size());
    skeleton.axes.Set(axes.data());
    Bind(referencePose, reference);
    Bind(local, localData);
    Bind(global, globalData);
    Bind(work, workData);

    const int slotJoints[kHumanBodySlotCount] = {kHips,      kUpperLeg1, kUpperLeg2, kLowerLeg1, kLowerLeg2, kFoot1,
                                                 kFoot2,     kSpine,     kChest,     kNeck,      kHead,      kShoulder1,
                                                 kShoulder2, kUpperArm1, kUpperArm2, kLowerArm1, kLowerArm2, kHand1,
                                                 kHand2,     -1,         -1,         kEye1,      kEye2,      -1};
    for (int s = 0; s < kHumanBodySlotCount; ++s) description.slots[s] = slotJoints[s];
    description.skeleton.Set(&skeleton);
    description.referencePose.Set(&referencePose);
    // The first hand has an index finger; the second hand has none.
    HandDescriptionInit(firstHand);
    firstHand.fingerJoints[3] = kIndex1a;
    firstHand.fingerJoints[4] = kIndex1b;
    firstHand.fingerJoints[5] = kIndex1c;
    description.hands[0].Set(&firstHand);
    description.hasHand[0] = 1;
    ResetToReference();
  }
  HumanTestRig(const HumanTestRig&) = delete;

  static void Bind(JointPose& pose, std::vector<JointTransform>& data) {
    pose.count = static_cast<uint32_t>(data.size());
    pose.transforms.Set(data.data());
  }
  void ResetToReference() {
    localData = reference;
    PoseLocalToGlobal(skeleton, local, global);
  }
  void MakeGlobal() { PoseLocalToGlobal(skeleton, local, global); }
  SimdFloat4 Position(int joint) const { return globalData[joint].translation; }
};

inline double Distance(const SimdFloat4& a, const SimdFloat4& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
inline SimdFloat4 Quat(float x, float y, float z, float w) {
  const float n = std::sqrt(x * x + y * y + z * z + w * w);
  return SimdFloat4(x / n, y / n, z / n, w / n);
}
// The same rotation (q or -q) within the tolerance.
inline bool SameRotation(const SimdFloat4& a, const SimdFloat4& b, float tolerance) {
  const float d = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
  return d > 1.0f - tolerance;
}

}  // namespace orrery
