// One evaluation of a rig instance, step by step: the state machines
// advance, the layers are evaluated and blended into one skeleton pose (and
// for human rigs one human pose), root motion moves the character's root,
// and for human rigs the human pose is mapped onto the human skeleton, the
// limb goals are speed-limited and solved, and the result is written back
// into the skeleton pose.
//
// Every record an instance uses is made once, when its pose driver sets up
// (RigInstanceCreate); the steps allocate nothing and touch only their own
// instance's records plus constant data they only read, so the steps of
// many instances run side by side as jobs (RigEvaluateInstances).
//
// Per frame, in order: RigUpdateStateMachines, RigEvaluateLayers, (target
// matching of human rigs, the pose driver's), RigApplyRootMotion; for human
// rigs RigSolveHumanPose; then RigSolveLimbGoals and RigWriteHumanPose; then
// per layer with its limb-pass flag, after scripts set that layer's goals,
// RigSolveLimbGoals and RigWriteHumanPose again.
#pragma once

#include <cstdint>

#include "animation/rig/RigRuntimeRecords.h"

namespace orrery {

class JobQueue;

// Everything one instance's evaluation reads (definition, graph, clip
// sources) and writes (the rest).
struct RigInstance {
  const RigDefinition* definition = nullptr;
  const StateGraphConstant* graph = nullptr;  // null: no state machines
  RigInput* input = nullptr;
  RigOutput* output = nullptr;
  RigMemory* memory = nullptr;
  RigWorkspace* workspace = nullptr;
  GraphMemory* graphMemory = nullptr;
  GraphWorkspace* graphWorkspace = nullptr;
  ClipBindingSet* clipSources = nullptr;   // ClipSourceEntry per layer slot
  ClipBindingSet* clipMemories = nullptr;  // ClipMemory* per layer slot
};

// The clip a layer slot plays, given when an instance is made: its curves
// and rig settings, and per curve the joint and channel it drives (pairs,
// -1 for none).
struct RigClipSource {
  const ClipRigCurveData* curves = nullptr;
  const ClipRigSettings* settings = nullptr;
  const int32_t* bindings = nullptr;  // 2 words per curve, or null for no joint curves
  uint32_t bindingCount = 0;          // curves described by `bindings`
};

// Makes every record of one instance: clips[layer][slot] names the clip of
// each slot (a null source leaves the slot empty). The graph memory's
// layer weights start at 1. Null (nothing left allocated) on failure, and
// for a definition that ValidateRigDefinition refuses (its loader reports
// that).
RigInstance* RigInstanceCreate(const RigDefinition& definition, const StateGraphConstant* graph,
                               const RigClipSource* const* clips, RigAllocator& allocator);
void RigInstanceFree(RigInstance* instance, RigAllocator& allocator);

void RigUpdateStateMachines(RigInstance& instance);
void RigEvaluateLayers(RigInstance& instance);
void RigApplyRootMotion(RigInstance& instance);
void RigSolveHumanPose(RigInstance& instance);
void RigSolveLimbGoals(RigInstance& instance);
void RigWriteHumanPose(RigInstance& instance);
// side 1: goal 0 and the memory's first goal; side 0: goal 1 and the second.
void RigLimitLimbSpeed(RigInstance& instance, int side);

// The whole frame for one instance, in the order above (without target
// matching, and with no scripts between the limb passes).
void RigEvaluateFrame(RigInstance& instance);

using RigStep = void (*)(RigInstance&);
// One step for n instances, one job per instance in a job group of the
// queue, returning once the group is done: a pose driver that does its own
// work between steps (target matching, scripts setting goals) runs each
// step so. With a null queue (or one without workers) the step runs on
// this thread.
void RigRunStep(RigInstance* const* instances, uint32_t n, JobQueue* queue, RigStep step);
// Whole frames (RigEvaluateFrame) for n instances, one job per instance:
// nothing runs between the steps, so an instance needs no wait between
// them.
void RigEvaluateInstances(RigInstance* const* instances, uint32_t n, JobQueue* queue);

// The fixed values of the evaluation.
inline constexpr float kPivotConstant = 0.5f;        // c of the pivot weight
inline constexpr float kPivotHeight = 0.0f;          // the pivot correction keeps no height
inline constexpr float kSideOffsetHeight = 0.0f;     // the side offset keeps no height
inline constexpr float kLinearSpeedFloor = 1e-4f;    // below: a goal may not move
inline constexpr float kAngularSpeedFloor = 1e-4f;
inline constexpr float kAngularSpeedDoubling = 1.0f;

}  // namespace orrery
