// Skeleton maps for tests: the test human (HumanTestRig) written into a
// skeleton map asset's arena as both its skeleton and its human skeleton,
// with a name per joint, body points and volumes; or the same skeleton as a
// map that is not human. The joint names are those a character's transform
// hierarchy carries (HumanoidJointName).
#pragma once

#include <memory>
#include <vector>

#include "animation/HumanTestRig.h"
#include "animation/SkeletonMapAsset.h"
#include "animation/rig/RigParameters.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"

namespace orrery::skeleton_test {

struct MapDestroyer {
  void operator()(ObjectBase* object) const { DestroyObjectAndFree(object); }
};
using MapPtr = std::unique_ptr<SkeletonMapAsset, MapDestroyer>;

// The name of each joint of the test human (joint 0 is the character's own
// transform).
inline const char* HumanoidJointName(int joint) {
  static const char* const kNames[HumanTestRig::kCount] = {
      "Character", "Hips",        "UpperLeg.L", "LowerLeg.L", "Foot.L",     "UpperLeg.R", "LowerLeg.R",
      "Foot.R",    "Spine",       "Chest",      "Neck",       "Head",       "Shoulder.L", "UpperArm.L",
      "LowerArm.L", "Hand.L",     "Shoulder.R", "UpperArm.R", "LowerArm.R", "Hand.R",     "Eye.L",
      "Eye.R",     "Index1.L",    "Index2.L",   "Index3.L"};
  return joint >= 0 && joint < HumanTestRig::kCount ? kNames[joint] : "";
}

template <class T>
T* CopyIntoArena(RigAllocator& arena, const std::vector<T>& values) {
  if (values.empty()) return nullptr;
  T* data = static_cast<T*>(arena.Allocate(sizeof(T) * values.size(), alignof(T)));
  for (size_t i = 0; i < values.size(); ++i) new (data + i) T(values[i]);
  return data;
}

inline void FillSkeleton(RigAllocator& arena, const HumanTestRig& rig, RigSkeleton& skeleton, JointPose& pose) {
  std::vector<uint32_t> ids;
  for (int j = 0; j < HumanTestRig::kCount; ++j) ids.push_back(NameCrc32(HumanoidJointName(j)));
  skeleton.jointCount = HumanTestRig::kCount;
  skeleton.nodes.Set(CopyIntoArena(arena, rig.nodes));
  skeleton.ids.Set(CopyIntoArena(arena, ids));
  skeleton.axesCount = static_cast<uint32_t>(rig.axes.size());
  skeleton.axes.Set(CopyIntoArena(arena, rig.axes));
  pose.count = HumanTestRig::kCount;
  pose.transforms.Set(CopyIntoArena(arena, rig.reference));
}

// Fills the asset with the test human; `human` false leaves the human
// description without joints (a rig that is not human).
inline void FillHumanoidMap(SkeletonMapAsset& asset, bool human = true, float legScale = 1.0f) {
  HumanTestRig rig(legScale);
  SkeletonMapRoot* root = asset.MutableRoot();
  RigAllocator& arena = *asset.GetAllocator();
  RigDefinition& d = root->definition;
  FillSkeleton(arena, rig, *d.skeleton, *d.defaultPose);
  d.rootJoint = HumanTestRig::kHips;
  root->rootTransform.translation = SimdFloat4(0, 0.02f, 0, 0);
  HumanDescription& description = *root->humanRecord;
  for (int j = 0; j < HumanTestRig::kCount; ++j) {
    asset.MutableNameTable().Insert(NameCrc32(HumanoidJointName(j)), HumanoidJointName(j));
  }
  if (!human) {
    asset.FinishEditing();
    return;
  }
  FillSkeleton(arena, rig, *description.skeleton, *description.referencePose);
  for (int s = 0; s < kHumanBodySlotCount; ++s) description.slots[s] = rig.description.slots[s];
  *description.hands[0] = rig.firstHand;
  description.hasHand[0] = 1;
  description.scale = 1.1f;
  std::vector<int32_t> humanJoints;
  for (int j = 0; j < HumanTestRig::kCount; ++j) humanJoints.push_back(j);
  d.humanJointCount = HumanTestRig::kCount;
  d.humanJoints.Set(CopyIntoArena(arena, humanJoints));
  std::vector<HumanoidPoint> points(2);
  points[0].first = HumanTestRig::kHips;
  points[0].transform.translation = SimdFloat4(0, 0.1f, 0, 0);
  points[1].first = HumanTestRig::kHead;
  points[1].second = HumanTestRig::kNeck;
  root->points.count = 2;
  root->points.elements.Set(CopyIntoArena(arena, points));
  std::vector<HumanoidVolume> volumes(1);
  volumes[0].kind = 2;
  volumes[0].sizes[0] = 0.25f;
  volumes[0].axisModes[1] = 1;
  root->volumes.count = 1;
  root->volumes.elements.Set(CopyIntoArena(arena, volumes));
  asset.FinishEditing();
}

inline MapPtr NewMap(const char* name) {
  SkeletonMapAsset* asset = ProduceObjectOfClass<SkeletonMapAsset>();
  if (asset != nullptr) asset->SetName(name);
  return MapPtr(asset);
}

inline MapPtr NewHumanoidMap(const char* name, bool human = true) {
  MapPtr map = NewMap(name);
  if (map != nullptr) FillHumanoidMap(*map, human);
  return map;
}

}  // namespace orrery::skeleton_test
