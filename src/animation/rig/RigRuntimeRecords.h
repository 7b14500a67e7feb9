// The per-instance records of the character-rig runtime, created once when
// a pose driver sets up (through its RigAllocator) and released when it is
// torn down: the evaluation's input, the controller state kept between
// evaluations, the scratch of one evaluation, the state graph's memory and
// workspace. Evaluation itself allocates nothing.
//
// Every composite create releases what it built and returns null when an
// allocation fails, so a caller never holds a half-built record.
//
// Human pose records (of the output, the layer memories, the clip scratch,
// clip outputs and clip memories) are made only for human rigs; they stay
// null otherwise.
#pragma once

#include <cstdint>

#include "animation/rig/RigClipCurveSampling.h"
#include "animation/rig/HumanPose.h"
#include "animation/rig/StateMachine.h"

namespace orrery {

// The human description of a rig (HumanPose.h): its skeleton of human
// joints and the values the human solvers read.
using RigHumanDescription = HumanDescription;

// What a skeleton map builds for the rig runtime.
struct RigDefinition {
  RigOffsetPtr<RigSkeleton> skeleton;
  RigOffsetPtr<JointPose> defaultPose;
  RigOffsetPtr<RigHumanDescription> human;  // null for rigs that are not human
  int32_t rootJoint = -1;
  uint32_t humanJointCount = 0;
  RigOffsetPtr<int32_t> humanJoints;

  bool IsHuman() const { return HumanJointCount() != 0; }
  uint32_t JointCount() const { return skeleton.Get() != nullptr ? skeleton->jointCount : 0; }
  uint32_t HumanJointCount() const {
    const RigHumanDescription* h = human.Get();
    return h != nullptr && h->skeleton.Get() != nullptr ? h->skeleton->jointCount : 0;
  }
};

// The value a fresh pivot weight starts with; the clip evaluation uses the
// same small value to detect a loop wrap.
inline constexpr float kRigWrapEpsilon = 1e-5f;

struct RigInput {
  float deltaTime = 0.0f;
  int32_t targetIndex = -1;
  float targetTime = 1.0f;
  float pivotFactor = 1.0f;
  uint8_t limbSpeedLimit = 0;
  uint8_t timeOverride = 0;
  float overrideTime = 0.0f;
  uint8_t poseReset = 0;
};

struct GraphMemory;

struct alignas(16) RigMemory {
  RigOffsetPtr<GraphMemory> graphMemory;
  JointTransform root;
  JointTransform goals[2];
  SimdFloat4 pivotPosition;
  float pivotWeight = kRigWrapEpsilon;
  uint8_t notYetAdvanced = 1;
};

struct alignas(16) RigOutput {
  JointPose* skeletonPose = nullptr;
  HumanPose* humanPoses[2] = {};  // the full pose and the body pose; null for rigs that are not human
  JointTransform rootMotionDelta;
  JointTransform firstLayerReference;
  float layerValue = 0.0f;
};

struct GraphWorkspace;

struct alignas(16) RigWorkspace {
  JointPose* poses[3] = {};       // layer result / scratch, loop start, loop stop
  uint32_t* jointFlags = nullptr; // one JointFlagWord per joint
  JointPose* humanPoses[3] = {};  // over the human skeleton; null without one
  GraphWorkspace* graphWorkspace = nullptr;
  JointTransform nextRoot;
  float speedMaxima[6] = {};
  uint8_t limbPass = 0;
};

// One layer's state kept between evaluations (relocatable).
struct alignas(16) LayerMemory {
  RigOffsetPtr<HumanPose> humanPose;  // null for rigs that are not human
  RigOffsetPtr<JointPose> skeletonPose;
  RigOffsetPtr<uint8_t> third;
  JointTransform transforms[5];  // root-motion delta, reference, body, two goals
  float value = 0.0f;
  float second = 0.0f;
  uint32_t words[2] = {};
  RigOffsetPtr<ParameterValueSet> values;
  RigOffsetPtr<int32_t> parameterIndices;
  uint32_t parameterIndexCount = 0;
};

// The state graph's state kept between evaluations (relocatable).
struct GraphMemory {
  uint32_t stateMachineCount = 0;
  RigOffsetPtr<RigOffsetPtr<StateMachineMemory>> stateMachines;
  uint32_t layerCount = 0;
  RigOffsetPtr<LayerMemory> layers;
  RigOffsetPtr<float> layerWeights;
  RigOffsetPtr<RigOffsetPtr<JointMask>> layerMasks;
  uint32_t parameterCount = 0;
  RigOffsetPtr<uint8_t> clipDrivenParameters;
  RigOffsetPtr<ParameterValueSet> values;

  StateMachineMemory* StateMachine(uint32_t i) const { return stateMachines.Get()[i].Get(); }
};

// Scratch for m clips evaluated at once.
struct ClipScratch {
  HumanPose** humanPoses = nullptr;  // m poses for human rigs, m nulls otherwise
  JointPose** poses = nullptr;
  JointTransform* transforms[5] = {};  // root-motion delta, reference, body, two goals
  uint32_t* words[6] = {};             // reserved value, weight, curves, values, driven list, its length
  uint32_t m = 0;
};

struct GraphWorkspace {
  BlendWorkspace** blend = nullptr;
  TransitionWorkspace** transitions = nullptr;
  ParameterValueSet* clipValues = nullptr;
  float* parameterWeights = nullptr;
  uint32_t stateMachineCount = 0;
  uint32_t layerCount = 0;
  void*** layerClipOutputs = nullptr;  // per layer, one slot per clip (null)
  uint32_t* layerClipSlotCounts = nullptr;
  ClipScratch* scratch = nullptr;
  uint8_t limbGoalPass = 0;
  uint8_t postPassDue = 0;
};

RigInput* RigInputCreate(const RigDefinition& rig, RigAllocator& allocator);
RigMemory* RigMemoryCreate(const RigDefinition& rig, RigAllocator& allocator);
// Frees a RigInput or RigMemory.
void RigBlockFree(void* block, RigAllocator& allocator);
RigWorkspace* RigWorkspaceCreate(const RigDefinition& rig, RigAllocator& allocator);
void RigWorkspaceFree(RigWorkspace* workspace, RigAllocator& allocator);
RigOutput* RigOutputCreate(const RigDefinition& rig, RigAllocator& allocator);
void RigOutputFree(RigOutput* output, RigAllocator& allocator);
LayerMemory* LayerMemoryArrayCreate(uint32_t count, RigAllocator& allocator);
GraphMemory* GraphMemoryCreate(const StateGraphConstant& graph, const RigDefinition& rig, RigAllocator& allocator);
void GraphMemoryFree(GraphMemory* memory, RigAllocator& allocator);
ClipScratch* ClipScratchCreate(uint32_t m, const RigDefinition& rig, RigAllocator& allocator);
void ClipScratchFree(ClipScratch* scratch, RigAllocator& allocator);
GraphWorkspace* GraphWorkspaceCreate(const StateGraphConstant& graph, const RigDefinition& rig,
                                     RigAllocator& allocator);
void GraphWorkspaceFree(GraphWorkspace* workspace, RigAllocator& allocator);
// A layer's clip-slot count: the clips of the motion set it selects, summed
// over the states of its state machine (0 without state machines).
uint32_t LayerClipSlotCount(const StateGraphConstant& graph, uint32_t layer);

// Per layer, one entry per clip slot. In the source set an entry is a
// pair (the clip's curve data, null for an empty slot that the layer step
// skips; and a pointer the pose driver keeps for itself); in the memory
// set it is the clip's memory record.
struct ClipSourceEntry {
  const RigClipCurves* clip = nullptr;
  void* owner = nullptr;
  const ClipRigSettings* settings = nullptr;  // the clip's rig settings (times, curve indices, flags)
};
struct ClipBindingSet {
  void** layers = nullptr;  // ClipSourceEntry* or ClipMemory** per layer; null for 0 slots
  uint32_t* slotCounts = nullptr;
  uint32_t layerCount = 0;
};

// One clip slot's evaluation output.
struct alignas(16) ClipOutput {
  ClipSampledValues* values = nullptr;
  HumanPose* humanPose = nullptr;  // null unless made for a human rig
  JointTransform transforms[8];
  float time = 0.0f;
};
// One clip slot's state kept between evaluations.
struct ClipMemory {
  ClipSampleCache* cache = nullptr;
  HumanPose* humanPose = nullptr;  // null unless made for a human rig
  JointPose* pose = nullptr;  // only with a rig definition
};

ClipBindingSet* ClipSourceSetCreate(const StateGraphConstant& graph, RigAllocator& allocator);
ClipBindingSet* ClipMemorySetCreate(const StateGraphConstant& graph, RigAllocator& allocator);
void ClipBindingSetFree(ClipBindingSet* set, RigAllocator& allocator);
ClipOutput* ClipOutputCreate(const RigClipCurves& clip, RigAllocator& allocator, bool human = false);
void ClipOutputFree(ClipOutput* output, RigAllocator& allocator);
ClipMemory* ClipMemoryCreate(const RigClipCurves& clip, bool human, const RigDefinition* rig,
                             RigAllocator& allocator);
void ClipMemoryFree(ClipMemory* memory, RigAllocator& allocator);

// Sets bit 24 of each masked joint's flag word when its weight is above 0,
// clears it otherwise; entries outside the flag words are skipped.
void SetJointMaskBits(uint32_t* flags, uint32_t jointCount, const JointMask& mask);
// For each entry with a non-zero flag byte, copies the float at the
// entry's fourth word (an index) from source to destination.
void CopyFlaggedFloatParameters(ParameterValueSet& destination, const int32_t (*entries)[4], uint32_t count,
                                const ParameterValueSet& source, const uint8_t* flags);

}  // namespace orrery
