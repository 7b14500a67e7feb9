// State-machine evaluation of one layer: the current state's time advance,
// its blend trees evaluated into weighted clip lists, the transition tests
// in priority order, and while a transition runs the destination state and
// the cross-fade. Records are created once at set-up through a
// RigAllocator; the update allocates nothing.
//
// The constants are checked once when the graph is loaded
// (ValidateStateGraph); the update still never indexes outside a list it
// writes.
#pragma once

#include <cstdint>

#include "animation/rig/StateGraphConstant.h"

namespace orrery {

// Kept between evaluations, per state: its normalised time and duration.
struct StateMemory {
  float time = 0.0f;
  float duration = 0.0f;
};

// Kept between evaluations, per state machine (relocatable).
struct StateMachineMemory {
  uint32_t motionSetCount = 0;
  RigOffsetPtr<float> motionSetWeights;
  uint32_t stateCount = 0;
  RigOffsetPtr<RigOffsetPtr<StateMemory>> states;
  RigOffsetPtr<const ParameterTable> parameters;  // set before every update
  int32_t currentState = 0;
  int32_t nextState = 0;
  int32_t transitionId = 0;
  float transitionPosition = 0.0f;
  float transitionDuration = 0.0f;
  float transitionOffset = 0.0f;
  float nextStartTime = 0.0f;
  uint8_t interrupted = 0;   // the running transition interrupted another
  uint8_t inTransition = 0;  // a transition runs

  StateMemory* State(uint32_t i) const { return states.Get()[i].Get(); }
};

// One weighted leaf of a blend tree.
struct BlendOutputEntry {
  float weight = 0.0f;
  int32_t clip = 0;
  uint8_t reverse = 0;
};
struct BlendOutput {
  BlendOutputEntry* entries = nullptr;
  uint32_t capacity = 0;
  float duration = 0.0f;
};

// Per state and motion set with a tree: the tree's parameter values, its
// output and one weight per node.
struct MotionSetBlend {
  const BlendTreeConstant* tree = nullptr;  // null: no blend tree
  ParameterValueSet* treeValues = nullptr;
  BlendOutput output;
  float* nodeWeights = nullptr;
};
struct StateBlendWorkspace {
  MotionSetBlend* motionSets = nullptr;
  uint32_t motionSetCount = 0;
};
struct BlendWorkspace {
  StateBlendWorkspace* states = nullptr;
  uint32_t stateCount = 0;
};

// The weighted clips of one motion set, at most m of them.
struct ClipList {
  uint32_t count = 0;
  uint32_t capacity = 0;
  int32_t* slots = nullptr;
  float* weights = nullptr;
  uint8_t* reverse = nullptr;
};
// One side of a transition (the current state, or the destination).
struct TransitionHalf {
  ClipList* clipLists = nullptr;  // one per motion set
  uint32_t listCount = 0;
  float time = 0.0f;
  float previousTime = 0.0f;
  float duration = 0.0f;
  uint32_t limbPass = 0;
};
struct TransitionWorkspace {
  float crossFade = 0.0f;
  TransitionHalf halves[2];
  uint32_t motionSetCount = 0;
  uint32_t capacity = 0;  // m
};

// The layer's input to one update.
struct StateMachineInput {
  float deltaTime = 0.0f;
  const ParameterValueSet* values = nullptr;
  uint8_t timeGiven = 0;
  float givenTime = 0.0f;
};

// What TransitionTest reports.
struct TransitionResult {
  uint8_t fired = 0;
  float position = 0.0f;
  float destinationStartTime = 0.0f;
  float duration = 0.0f;
  float offset = 0.0f;
};
struct ConditionInput {
  const ParameterValueSet* values = nullptr;
  float time = 0.0f;
  float previousTime = 0.0f;
};

// Cross-fade weights below this count as 0.
inline constexpr float kCrossFadeEpsilon = 1e-6f;

StateMachineMemory* StateMachineMemoryCreate(const StateMachineConstant& machine, RigAllocator& allocator);
void StateMachineMemoryFree(StateMachineMemory* memory, RigAllocator& allocator);
BlendWorkspace* BlendWorkspaceCreate(const StateMachineConstant& machine, uint32_t m, RigAllocator& allocator);
void BlendWorkspaceFree(BlendWorkspace* workspace, RigAllocator& allocator);
TransitionWorkspace* TransitionWorkspaceCreate(const StateMachineConstant& machine, uint32_t m,
                                               RigAllocator& allocator);
void TransitionWorkspaceFree(TransitionWorkspace* workspace, RigAllocator& allocator);
// The clip capacity m of a graph: max(2, 2 k), k the largest
// BlendTreeClipCount over every tree of every state machine.
uint32_t StateGraphClipCapacity(const StateGraphConstant& graph);

// The weight of child i of n at value x against ascending thresholds t.
// Equal neighbouring thresholds give the later child the whole weight, so
// nothing is divided by zero.
float BlendTreeWeight(const float* t, uint32_t n, uint32_t i, float x);
// Fills the output with the tree's weighted leaves (values: the tree's
// parameter values).
void BlendTreeEvaluate(const BlendTreeConstant& tree, const ParameterValueSet* values, BlendOutput& output,
                       float* nodeWeights);
// Evaluates the state's trees into the half's clip lists (weights x x);
// returns motion set 0's accumulated duration.
float StateEvaluateBlendTrees(const StateConstant& state, TransitionHalf& half, StateBlendWorkspace& workspace,
                              const ParameterTable* layerTable, const StateMachineInput& input, float x);
void StateUpdate(const ParameterTable* table, const StateConstant& state, const StateMachineInput& input,
                 TransitionHalf& half, StateMemory& memory, StateBlendWorkspace& workspace);
void TransitionTest(const TransitionConstant& transition, const ConditionInput& input, TransitionResult& result,
                    const ParameterTable* table);
void StateMachineLayerUpdate(const StateMachineConstant& machine, const StateMachineInput& input,
                             TransitionWorkspace& transitionWorkspace, StateMachineMemory& memory,
                             BlendWorkspace& blendWorkspace);
// The lock byte of the running transition (0 when none runs).
uint8_t RunningTransitionLocked(const StateMachineConstant& machine, const StateMachineMemory& memory);

}  // namespace orrery
