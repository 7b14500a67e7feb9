/*
 * Checks a rig from the outside in and returns the first problem found as text, or an empty
 * string. ValidateRigDefinition starts with the rig's skeleton, then the default pose and root
 * joint, and for a human rig hands the description to ValidateHumanDescription, which runs the
 * same skeleton check on the human skeleton. The order matters: later checks read through pointers
 * and indices that earlier ones have accepted.
 */
#include "animation/rig/HumanValidation.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace orrery {

namespace {

// Indexed by slot number, so the order carries the meaning: entry 7 is the spine and entry 10 the
// head, as in kRequiredHumanSlots. A list shorter than the count still compiles and leaves null
// names at the end.
constexpr const char* kSlotNames[kHumanBodySlotCount] = {
    "hips",        "first upper leg", "second upper leg", "first lower leg", "second lower leg", "first foot",
    "second foot", "spine",           "chest",            "neck",            "head",             "first shoulder",
    "second shoulder", "first upper arm", "second upper arm", "first lower arm", "second lower arm", "first hand",
    "second hand", "first toes",      "second toes",      "first eye",       "second eye",       "jaw"};

// The long long parameters widen the 32-bit indices passed in, so a pattern must use %lld for its
// numbers. Text beyond 159 characters is cut.
std::string Format(const char* pattern, long long a, long long b = 0) {
  char text[160];
  std::snprintf(text, sizeof(text), pattern, a, b);
  return text;
}

}  // namespace

const char* HumanSlotName(int slot) { return slot >= 0 && slot < kHumanBodySlotCount ? kSlotNames[slot] : "?"; }

std::string ValidateRigSkeleton(const RigSkeleton& skeleton) {
  if (skeleton.jointCount == 0) return "the skeleton has no joints";
  const RigSkeletonNode* nodes = skeleton.nodes.Get();
  if (nodes == nullptr) return "the skeleton's joints are missing";
  if (skeleton.axesCount != 0 && skeleton.axes.Get() == nullptr) return "the skeleton's joint axes are missing";
  for (uint32_t j = 0; j < skeleton.jointCount; ++j) {
    const int32_t parent = nodes[j].parent;
    if (j == 0 && parent != -1) return "the first joint has a parent";
    // Joint 3 may have parent 0, 1 or 2, while 3, 5 or -1 is refused.
    if (j != 0 && (parent < 0 || static_cast<uint32_t>(parent) >= j))
      return Format("joint %lld has parent %lld, which does not come before it (a loop or a second root)", j, parent);
    const int32_t axes = nodes[j].axesIndex;
    // -1 marks a joint without axes. With an axesCount of 0 even index 0 is too large.
    if (axes < -1 || (axes >= 0 && static_cast<uint32_t>(axes) >= skeleton.axesCount))
      return Format("joint %lld names axes record %lld, past the skeleton's axes", j, axes);
  }
  return {};
}

std::string ValidateHumanDescription(const HumanDescription& d) {
  const RigSkeleton* skeleton = d.skeleton.Get();
  if (skeleton == nullptr) return "the human skeleton is missing";
  std::string problem = ValidateRigSkeleton(*skeleton);
  if (!problem.empty()) return "human skeleton: " + problem;
  const uint32_t joints = skeleton->jointCount;
  const JointPose* reference = d.referencePose.Get();
  if (reference == nullptr || reference->Data() == nullptr || reference->count != joints)
    return "the reference pose does not cover the human skeleton";
  // The negated comparison also refuses not-a-number, which a test for scale <= 0 would let
  // through; infinity falls to the second test.
  if (!(d.scale > 0.0f) || !std::isfinite(d.scale)) return "the human scale is not a positive number";
  // The slot that has claimed each joint, -1 while it is free. If slots 3 and 5 both name joint
  // 12, owner[12] is 3 when slot 5 arrives, and the first foot and the first lower leg are
  // reported as the same joint.
  std::vector<int> owner(joints, -1);
  for (int slot = 0; slot < kHumanBodySlotCount; ++slot) {
    const int32_t j = d.slots[slot];
    if (j < -1 || (j >= 0 && static_cast<uint32_t>(j) >= joints))
      return std::string("the ") + kSlotNames[slot] + Format(" names joint %lld, past the skeleton's %lld", j, joints);
    if (j < 0) continue;
    if (owner[j] >= 0)
      return std::string("the ") + kSlotNames[slot] + " and the " + kSlotNames[owner[j]] + " are the same joint";
    owner[j] = slot;
  }
  for (int slot : kRequiredHumanSlots)
    if (d.slots[slot] < 0) return std::string("the bone of the ") + kSlotNames[slot] + " is missing";
  // The loop over the required slots has already refused absent hips, so the index into the nodes
  // is not negative here.
  if (d.slots[human_slot::kHips] == 0 || skeleton->nodes.Get()[d.slots[human_slot::kHips]].parent != 0)
    return "the hips are not a child of the human skeleton's first joint";
  for (int h = 0; h < 2; ++h) {
    if (d.hasHand[h] == 0) continue;
    const HandDescription* hand = d.hands[h].Get();
    if (hand == nullptr) return h == 0 ? "the first hand's description is missing" : "the second hand's description is missing";
    for (int f = 0; f < kHumanFingerSlotCount; ++f) {
      const int32_t j = hand->fingerJoints[f];
      if (j < -1 || (j >= 0 && static_cast<uint32_t>(j) >= joints))
        return Format("a finger of hand %lld names joint %lld, past the skeleton", h + 1, j);
    }
  }
  for (float t : d.twist)
    if (!std::isfinite(t)) return "a twist value is not a number";
  if (!std::isfinite(d.armStretch) || !std::isfinite(d.legStretch) || !std::isfinite(d.sideOffset))
    return "a stretch or side value is not a number";
  return {};
}

std::string ValidateRigDefinition(const RigDefinition& rig, const char* assetName) {
  std::string problem;
  const RigSkeleton* skeleton = rig.skeleton.Get();
  if (skeleton == nullptr) {
    problem = "the skeleton is missing";
  } else {
    problem = ValidateRigSkeleton(*skeleton);
  }
  const JointPose* defaults = rig.defaultPose.Get();
  // An empty problem means the skeleton was found and accepted, so the short circuit keeps a null
  // skeleton from being read.
  if (problem.empty() && (defaults == nullptr || defaults->Data() == nullptr || defaults->count != skeleton->jointCount))
    problem = "the default pose does not cover the skeleton";
  if (problem.empty() && (rig.rootJoint < -1 || (rig.rootJoint >= 0 && static_cast<uint32_t>(rig.rootJoint) >= skeleton->jointCount)))
    problem = Format("the root joint %lld is past the skeleton's %lld joints", rig.rootJoint, skeleton->jointCount);
  if (problem.empty() && rig.human.Get() != nullptr) {
    problem = ValidateHumanDescription(*rig.human);
    if (problem.empty()) {
      const int32_t* list = rig.humanJoints.Get();
      const uint32_t humanJoints = rig.human->skeleton->jointCount;
      if (list == nullptr || rig.humanJointCount != humanJoints) {
        problem = "the human joints are not all tied to skeleton joints";
      } else {
        // Unlike a body slot, an entry here may not be -1: each human joint needs a skeleton
        // joint.
        for (uint32_t i = 0; i < humanJoints && problem.empty(); ++i)
          if (list[i] < 0 || static_cast<uint32_t>(list[i]) >= skeleton->jointCount)
            problem = Format("human joint %lld is tied to joint %lld, past the skeleton", i, list[i]);
      }
    }
  }
  if (problem.empty()) return {};
  char text[512];
  // A null name is replaced by an empty one because %s needs a valid string.
  std::snprintf(text, sizeof(text), kHumanDescriptionRefusedText, assetName != nullptr ? assetName : "", problem.c_str());
  return text;
}

}  // namespace orrery
