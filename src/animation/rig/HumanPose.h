// The human pose of a humanoid rig and its arithmetic: a root (the body)
// transform, a look-at, four limb goals, two hands and 52 body muscle
// values, independent of any particular skeleton. Clips produce human
// poses, layers blend and mask them, and retargeting maps the final one onto
// a skeleton. Also the human description (which joint of a rig's human
// skeleton plays which body part) with the body-part mass points and the
// centre of mass.
//
// Human slots: 0 hips; 1, 3, 5 first leg (upper, lower, foot), 2, 4, 6 the
// second; 7 spine, 8 chest, 9 neck, 10 head; 11, 12 shoulders; 13, 15, 17
// first arm (upper, lower, hand), 14, 16, 18 the second; 19, 20 toes; 21, 22
// eyes; 23 jaw. Finger slots of a hand: 3 per finger, five fingers.
#pragma once

#include <cstdint>

#include "animation/rig/RigPose.h"

namespace orrery {

inline constexpr int kHumanBodySlotCount = 24;
inline constexpr int kHumanFingerSlotCount = 15;
inline constexpr int kHumanBodyValueCount = 52;
inline constexpr int kHumanFingerValueCount = 20;
inline constexpr int kHumanGoalCount = 4;

namespace human_slot {
enum : int32_t {
  kHips = 0,
  kUpperLeg1 = 1, kUpperLeg2 = 2, kLowerLeg1 = 3, kLowerLeg2 = 4, kFoot1 = 5, kFoot2 = 6,
  kSpine = 7, kChest = 8, kNeck = 9, kHead = 10, kShoulder1 = 11, kShoulder2 = 12,
  kUpperArm1 = 13, kUpperArm2 = 14, kLowerArm1 = 15, kLowerArm2 = 16, kHand1 = 17, kHand2 = 18,
  kToes1 = 19, kToes2 = 20, kEye1 = 21, kEye2 = 22, kJaw = 23,
};
}  // namespace human_slot

// One limb goal: where the limb's end should be, and how much of the
// position and of the rotation to take.
struct alignas(16) HumanGoal {
  JointTransform transform;
  float positionWeight = 0.0f;
  float rotationWeight = 0.0f;
};

struct alignas(16) HandPose {
  JointTransform transform;
  float fingers[kHumanFingerValueCount] = {};
  float further[4] = {};
};

struct alignas(16) HumanPose {
  JointTransform root;
  SimdFloat4 lookAtPosition;
  SimdFloat4 lookAtWeights;  // clamp, body, head, eyes
  HumanGoal goals[kHumanGoalCount];  // first leg, second leg, first arm, second arm
  HandPose hands[2];
  float muscles[kHumanBodyValueCount] = {};
};

// Which parts of a human pose an operation touches: bit 0 the root, bits
// 1-52 the body values, 53-56 the goals, 57 and 58 the hands' fingers.
struct HumanPoseMask {
  uint32_t words[2] = {};

  static constexpr int kRootBit = 0;
  static constexpr int kFirstValueBit = 1;
  static constexpr int kFirstGoalBit = 53;
  static constexpr int kFirstHandBit = 57;
  static constexpr int kBitCount = 59;

  bool Test(int bit) const { return (words[bit >> 5] >> (bit & 31)) & 1u; }
  void Set(int bit, bool on = true) {
    if (on) words[bit >> 5] |= 1u << (bit & 31);
    else words[bit >> 5] &= ~(1u << (bit & 31));
  }
  static HumanPoseMask All() { return HumanPoseMask{{0xFFFFFFFFu, (1u << (kBitCount - 32)) - 1}}; }
  bool IsAll() const { return words[0] == 0xFFFFFFFFu && (words[1] & 0x7FFFFFFu) == 0x7FFFFFFu; }
};

// A hand's finger slots (3 per finger: thumb, index, middle, ring, little),
// each a joint of the human skeleton or -1.
struct HandDescription {
  int32_t fingerJoints[kHumanFingerSlotCount];
};

// The human part of a rig definition.
struct alignas(16) HumanDescription {
  JointTransform transform;
  RigOffsetPtr<RigSkeleton> skeleton;     // the human skeleton
  RigOffsetPtr<JointPose> referencePose;  // its local reference pose
  RigOffsetPtr<HandDescription> hands[2];
  RigOffsetPtr<uint8_t> further[3];
  int32_t slots[kHumanBodySlotCount];       // joint of the human skeleton per slot, -1 absent
  float massWeights[kHumanBodySlotCount];   // sums to 1
  int32_t furtherJoints[kHumanBodySlotCount];
  float scale = 1.0f;
  float twist[4];  // arms' first and second, legs' first and second
  float armStretch = 0.0f;
  float legStretch = 0.0f;
  float sideOffset = 0.0f;
  uint8_t hasHand[2] = {};

  HumanDescription();
  bool Has(int slot) const { return slots[slot] >= 0; }
};

// The fixed values a human description starts with.
extern const float kHumanMassTable[kHumanBodySlotCount];
inline constexpr float kHumanDefaultTwist = 0.5f;
inline constexpr float kHumanDefaultStretch = 0.05f;
// Below this weight sum a blend of human poses fills no identity rotation.
inline constexpr float kHumanBlendEpsilon = 1e-5f;

void HumanPoseInit(HumanPose& pose);
void HandPoseInit(HandPose& hand);
void HumanDescriptionInit(HumanDescription& description);
void HandDescriptionInit(HandDescription& hand);

// The root and goal transforms (unless skipTransforms), the body values
// and the finger values; look-at, goal weights and hand transforms stay.
void HumanPoseCopy(HumanPose& destination, const HumanPose& source, bool skipTransforms);
// Selected parts copied, the others set to their defaults.
void HumanPoseCopyMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask);
// out = a then b: transforms composed, values summed.
void HumanPoseAdd(HumanPose& out, const HumanPose& a, const HumanPose& b);
// out = a relative to b: transforms made relative, values subtracted.
void HumanPoseSubtract(HumanPose& out, const HumanPose& a, const HumanPose& b);
// out = in taken w of the way from the rest pose.
void HumanPoseScale(HumanPose& out, const HumanPose& in, float w);
// The weighted blend of n poses; a weight sum below 1 fills rotations with
// the identity.
void HumanPoseBlend(HumanPose& out, const HumanPose* const* poses, const float* weights, uint32_t n);
void HumanPoseLerpMasked(HumanPose& destination, const HumanPose& source, float w, const HumanPoseMask& mask);
void HumanPoseAddMasked(HumanPose& destination, const HumanPose& source, float w, const HumanPoseMask& mask);
// Exchanges the two sides of the body in place.
void HumanPoseMirror(HumanPose& pose);
void HumanPoseClearMuscles(HumanPose& pose);
// Moves the values of absent neck, chest and shoulder slots onto the
// slots that are present.
void HumanPoseFoldMissing(const HumanDescription& description, HumanPose& pose);
// The mass point of body part k in the global pose of the human skeleton.
SimdFloat4 BodyPartMassPoint(const HumanDescription& description, int part, const JointPose& global);
// The mass-weighted mean of the present parts' mass points; the origin
// when no present part has weight.
SimdFloat4 HumanCentreOfMass(const HumanDescription& description, const JointPose& global);
// (length of the foot's axes, 0, 0, 0): the foot from ankle to sole.
SimdFloat4 FootLengthVector(const HumanDescription& description, bool firstFoot);
// True when every leg value (mask bits 19-34) is selected.
bool MaskCoversLegs(const HumanPoseMask& mask);

// The fixed constants of the mirror.
inline constexpr float kHumanMirrorFactor = -1.0f;
extern const float kHumanMirrorHeadFactors[12];
// Part of a shoulder's values that goes to the upper arm when the
// shoulder is absent (down-up, front-back).
inline constexpr float kShoulderFoldFactors[2] = {0.5f, 0.5f};

}  // namespace orrery
