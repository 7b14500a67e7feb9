/*
 * Walks a state graph from the top down (parameter table, state machines with their states,
 * transitions and blend trees, then layers) and returns a fixed text for the first rule that
 * fails. Arrays are tested for presence before their elements are read, so the order of the tests
 * within a function matters. The evaluation in StateMachine.cpp leans on these rules, above all
 * that a blend-tree child comes after its parent. Nothing is written to the graph.
 */
#include "animation/rig/StateGraphValidation.h"

#include <cmath>

namespace orrery {

namespace {

// A table's entries must index inside the value set built from it: one
// value per entry of each type.
const char* CheckTable(const ParameterTable* table) {
  if (table == nullptr) return nullptr;
  const ParameterEntry* entries = table->descriptors.Data();
  if (entries == nullptr) return table->descriptors.count == 0 ? nullptr : "a parameter table lost its entries";
  // Entries are counted by type first, since an index is bounded by how many entries share its
  // type, not by the table's length. With two floats and one bool, a float may use index 0 or 1
  // and the bool only 0; a float with index 2 is rejected although the table has three entries.
  uint32_t counts[5] = {};
  for (uint32_t i = 0; i < table->descriptors.count; ++i) {
    const int32_t type = entries[i].valueType;
    if (type == kParameterVector || type == kParameterFloat || type == kParameterInt || type == kParameterBool) {
      counts[type]++;
    }
  }
  for (uint32_t i = 0; i < table->descriptors.count; ++i) {
    const int32_t type = entries[i].valueType;
    if (type != kParameterVector && type != kParameterFloat && type != kParameterInt && type != kParameterBool) continue;
    if (entries[i].index < 0 || static_cast<uint32_t>(entries[i].index) >= counts[type]) {
      return "a parameter's value index lies outside the values of its type";
    }
  }
  return nullptr;
}

template <class T>
bool ArrayPresent(const BlobArray<T>& array) {
  return array.count == 0 || array.Data() != nullptr;
}
// For an array of references each one must resolve as well, which lets the callers dereference
// At(i) without a null test of their own.
template <class T>
bool ArrayPresent(const RigPointerArray<T>& array) {
  if (array.count == 0) return true;
  if (array.elements.Get() == nullptr) return false;
  for (uint32_t i = 0; i < array.count; ++i) {
    if (array.At(i) == nullptr) return false;
  }
  return true;
}

const char* CheckTree(const BlendTreeConstant& tree) {
  if (!ArrayPresent(tree.nodes)) return "a blend tree lost its nodes";
  if (const char* problem = CheckTable(tree.parameters.Get())) return problem;
  const ParameterTable* table = tree.parameters.Get();
  for (uint32_t i = 0; i < tree.nodes.count; ++i) {
    const BlendTreeNode& node = tree.nodes[i];
    if (!ArrayPresent(node.children) || !ArrayPresent(node.thresholds) || !ArrayPresent(node.childParameterIds)) {
      return "a blend-tree node lost an array";
    }
    const uint32_t n = node.children.count;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t child = node.children[k];
      // Children must have a higher index than their parent: in a five-node tree, node 2 may name
      // 3 or 4. This rules out cycles and lets BlendTreeEvaluate settle the weights in one forward
      // pass and BlendTreeClipCount count in one backward pass.
      if (child <= i || child >= tree.nodes.count) return "a blend-tree node's child is not a later node of its tree";
    }
    if (n == 0 || node.clipIndex != -1) continue;
    switch (node.kind) {
      case kBlendNodeLinear:
        if (node.thresholds.count != n) return "a blend-tree node has not one threshold per child";
        for (uint32_t k = 0; k < n; ++k) {
          // NaN has to be caught here, because the order comparison below is false for it and
          // would let it through.
          if (!std::isfinite(node.thresholds[k])) return "a blend-tree threshold is not a finite number";
          if (k > 0 && node.thresholds[k] < node.thresholds[k - 1]) return "blend-tree thresholds are not ascending";
        }
        if (FindParameterIndex(table, node.parameterId) < 0) return "a blend-tree node's parameter is not in its table";
        break;
      case kBlendNodePlanar:
        // The cap comes before 2 * n is formed, so that product cannot overflow. Positions are
        // stored as x, y pairs: child k uses entries 2k and 2k + 1.
        if (n > kMaxPlanarChildren) return "a planar blend-tree node has too many children";
        if (node.thresholds.count != 2 * n) return "a planar blend-tree node has not one position per child";
        for (uint32_t k = 0; k < 2 * n; ++k) {
          if (!std::isfinite(node.thresholds[k])) return "a blend-tree position is not a finite number";
        }
        if (FindParameterIndex(table, node.parameterId) < 0 || FindParameterIndex(table, node.secondParameterId) < 0) {
          return "a blend-tree node's parameter is not in its table";
        }
        break;
      case kBlendNodeDirect:
        if (node.childParameterIds.count != n) return "a direct blend-tree node has not one parameter per child";
        for (uint32_t k = 0; k < n; ++k) {
          if (FindParameterIndex(table, node.childParameterIds[k]) < 0) {
            return "a blend-tree node's parameter is not in its table";
          }
        }
        break;
      default:
        return "a blend-tree node has an unknown kind";
    }
  }
  return nullptr;
}

// Serves both the any-state list and each state's own list, as destinations in both index the
// machine's states. A machine without states can therefore hold no any-state transitions.
const char* CheckTransitions(const RigPointerArray<TransitionConstant>& transitions, uint32_t stateCount) {
  if (!ArrayPresent(transitions)) return "a transition list lost a transition";
  for (uint32_t i = 0; i < transitions.count; ++i) {
    const TransitionConstant& t = *transitions.At(i);
    if (!ArrayPresent(t.conditions)) return "a transition lost its conditions";
    if (t.destinationState >= stateCount) return "a transition leads to a state its state machine does not have";
  }
  return nullptr;
}

const char* CheckMachine(const StateMachineConstant& machine) {
  if (!ArrayPresent(machine.states)) return "a state machine lost a state";
  if (machine.motionSetCount > kMaxMotionSets) return "a state machine keeps too many motion sets";
  if (machine.states.count != 0 && machine.defaultState >= machine.states.count) {
    return "a state machine's default state is not one of its states";
  }
  if (const char* problem = CheckTransitions(machine.anyStateTransitions, machine.states.count)) return problem;
  for (uint32_t s = 0; s < machine.states.count; ++s) {
    const StateConstant& state = *machine.states.At(s);
    if (const char* problem = CheckTransitions(state.transitions, machine.states.count)) return problem;
    if (!ArrayPresent(state.blendTreeIndices) || !ArrayPresent(state.clipTables) || !ArrayPresent(state.blendTrees)) {
      return "a state lost an array";
    }
    // Both arrays are indexed by motion set, and the loop below reads clipTables[i] with an i
    // bounded by blendTreeIndices, so the counts must match before it runs.
    if (state.blendTreeIndices.count != machine.motionSetCount || state.clipTables.count != machine.motionSetCount) {
      return "a state has not one blend tree and clip table per motion set";
    }
    for (uint32_t i = 0; i < state.blendTreeIndices.count; ++i) {
      const int32_t index = state.blendTreeIndices[i];
      // An index of -1 means the state has no tree for this motion set. With two blend trees, -1,
      // 0 and 1 pass while -2 and 2 fail.
      if (index < -1 || (index >= 0 && static_cast<uint32_t>(index) >= state.blendTrees.count)) {
        return "a state names a blend tree it does not have";
      }
      if (!ArrayPresent(state.clipTables[i].clipIds)) return "a state's clip table lost its clips";
    }
    for (uint32_t t = 0; t < state.blendTrees.count; ++t) {
      if (const char* problem = CheckTree(*state.blendTrees.At(t))) return problem;
    }
    // StateUpdate multiplies the time step by the speed and stores the sum, so an infinite or NaN
    // speed would stay in the state's time.
    if (!std::isfinite(state.speed)) return "a state's speed is not a finite number";
  }
  return nullptr;
}

}  // namespace

const char* ValidateStateGraph(const StateGraphConstant& graph) {
  if (!ArrayPresent(graph.layers)) return "the layer list lost a layer";
  if (!ArrayPresent(graph.stateMachines)) return "the state-machine list lost a state machine";
  if (const char* problem = CheckTable(graph.parameters.Get())) return problem;
  for (uint32_t i = 0; i < graph.stateMachines.count; ++i) {
    if (const char* problem = CheckMachine(*graph.stateMachines.At(i))) return problem;
  }
  for (uint32_t i = 0; i < graph.layers.count; ++i) {
    const LayerConstant& layer = *graph.layers.At(i);
    if (graph.stateMachines.count == 0) continue;
    if (layer.stateMachineIndex >= graph.stateMachines.count) return "a layer names a state machine the graph lacks";
    // Motion set 0 is accepted even when the machine keeps none. For a machine with two motion
    // sets, 0 and 1 pass and 2 fails.
    if (layer.motionSetIndex >= graph.stateMachines.At(layer.stateMachineIndex)->motionSetCount &&
        layer.motionSetIndex != 0) {
      return "a layer names a motion set its state machine lacks";
    }
    if (layer.blendMode != kLayerOverride && layer.blendMode != kLayerAdditive) return "a layer has an unknown blend mode";
    if (const StoredJointMask* mask = layer.jointMask.Get()) {
      if (!ArrayPresent(mask->entries)) return "a layer's joint mask lost its entries";
    }
  }
  return nullptr;
}

}  // namespace orrery
