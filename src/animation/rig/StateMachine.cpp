/*
 * Runs animation state machines: it allocates their records, evaluates blend trees into weighted
 * clip lists, and moves between states through conditional cross-fades. StateMachineLayerUpdate
 * drives one step: StateUpdate evaluates the current state into halves[0], TransitionTest looks
 * for a transition to start, and the destination, if there is one, goes through StateUpdate into
 * halves[1]. StateMachineMemory carries time and transition progress from step to step. The two
 * workspaces hold buffers sized when they are created, and the update fills those buffers without
 * growing them, so entries beyond the capacity are dropped.
 */
#include "animation/rig/StateMachine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace orrery {

// ---------------------------------------------------------------------------
// Lookups

const TransitionConstant* FindTransition(const StateMachineConstant& machine, const StateConstant& state, int32_t id) {
  // Ids below kAnyStateTransitionIdBase index the state's own list, and ids from the base upward
  // index the machine's any-state list: base + 2 is any-state transition 2. A negative id, or one
  // past the end of its list, finds nothing.
  if (id < 0) return nullptr;
  if (id < kAnyStateTransitionIdBase) {
    return static_cast<uint32_t>(id) < state.transitions.count ? state.transitions.At(static_cast<uint32_t>(id))
                                                                : nullptr;
  }
  const uint32_t k = static_cast<uint32_t>(id - kAnyStateTransitionIdBase);
  return k < machine.anyStateTransitions.count ? machine.anyStateTransitions.At(k) : nullptr;
}

// Bounds how many leaves can carry weight at once. A linear node weights at most two neighbouring
// children, so it needs the largest sum of an adjacent pair; the other kinds may weight all their
// children, so their counts add up. Children needing 1, 3 and 2 leaves give 5 under a linear node
// (3 + 2) and 6 under another kind.
uint32_t BlendTreeClipCount(const BlendTreeConstant& tree) {
  const BlendTreeNode* nodes = tree.nodes.Data();
  const uint32_t n = nodes != nullptr ? tree.nodes.count : 0;
  if (n == 0) return 0;
  // Counts from the leaves up: children always lie above their parent.
  std::vector<uint32_t> counts(n, 0);
  uint32_t leaves = 0;
  for (uint32_t i = n; i-- > 0;) {
    const BlendTreeNode& node = nodes[i];
    if (node.clipIndex != -1) ++leaves;
    uint32_t running = node.clipIndex != -1 ? 1 : 0;
    const uint32_t* children = node.children.Data();
    const uint32_t childCount = children != nullptr ? node.children.count : 0;
    uint64_t sum = 0;
    uint32_t previous = 0;
    for (uint32_t k = 0; k < childCount; ++k) {
      const uint32_t c = children[k];
      // A child that is not a later node of the tree counts as 0: its own count is not known yet,
      // and BlendTreeEvaluate weights nothing below such a parent.
      const uint32_t count = c > i && c < n ? counts[c] : 0;
      if (node.kind == kBlendNodeLinear) {
        if (count + previous > running) running = count + previous;
        previous = count;
      } else {
        sum += count;
      }
    }
    if (node.kind != kBlendNodeLinear && sum > running) running = static_cast<uint32_t>(std::min<uint64_t>(sum, n));
    counts[i] = std::min(running, n);
  }
  // Each node is visited once per evaluation, so no more leaves than the
  // tree has can be weighted at once, whatever its children lists repeat.
  return std::min(counts[0], leaves);
}

uint32_t StateGraphClipCapacity(const StateGraphConstant& graph) {
  uint32_t k = 0;
  for (uint32_t s = 0; s < graph.stateMachines.count; ++s) {
    const StateMachineConstant* machine = graph.stateMachines.At(s);
    if (machine == nullptr) continue;
    for (uint32_t i = 0; i < machine->states.count; ++i) {
      const StateConstant* state = machine->states.At(i);
      if (state == nullptr) continue;
      for (uint32_t t = 0; t < state->blendTrees.count; ++t) {
        if (const BlendTreeConstant* tree = state->blendTrees.At(t)) k = std::max(k, BlendTreeClipCount(*tree));
      }
    }
  }
  // Doubled to hold the clips of two states' trees together, as in a cross-fade: a largest count
  // of 5 gives 10, and a graph without clips still gets 2.
  return std::max<uint32_t>(2, 2 * k);
}

// ---------------------------------------------------------------------------
// Records

StateMachineMemory* StateMachineMemoryCreate(const StateMachineConstant& machine, RigAllocator& allocator) {
  // On failure the half-built record goes through StateMachineMemoryFree, so each array is
  // attached to the record before its result is tested, and references not yet set must read as
  // null. The caller gets either a complete record or null.
  StateMachineMemory* memory = RigArrayCreate<StateMachineMemory>(allocator, 1, 8);
  if (memory == nullptr) return nullptr;
  memory->currentState = static_cast<int32_t>(machine.defaultState);
  memory->stateCount = machine.states.count;
  memory->motionSetCount = machine.motionSetCount;
  bool ok = true;
  if (machine.states.count != 0) {
    RigOffsetPtr<StateMemory>* states = RigReferenceArrayCreate<StateMemory>(allocator, machine.states.count);
    memory->states.Set(states);
    ok = states != nullptr;
    for (uint32_t i = 0; ok && i < machine.states.count; ++i) {
      StateMemory* state = RigArrayCreate<StateMemory>(allocator, 1, 4);
      states[i].Set(state);
      ok = state != nullptr;
    }
  }
  if (ok && machine.motionSetCount != 0) {
    float* weights = RigArrayCreate<float>(allocator, machine.motionSetCount, 4);
    memory->motionSetWeights.Set(weights);
    ok = weights != nullptr;
  }
  if (!ok) {
    StateMachineMemoryFree(memory, allocator);
    return nullptr;
  }
  return memory;
}

void StateMachineMemoryFree(StateMachineMemory* memory, RigAllocator& allocator) {
  if (memory == nullptr) return;
  if (RigOffsetPtr<StateMemory>* states = memory->states.Get()) {
    // The state records go before the array that refers to them, and the memory record goes last
    // because the other references are read from it.
    for (uint32_t i = 0; i < memory->stateCount; ++i) RigFree(allocator, states[i].Get());
  }
  RigFree(allocator, memory->motionSetWeights.Get());
  RigFree(allocator, memory->states.Get());
  allocator.Free(memory);
}

namespace {

// The tree pointer is not freed, as it refers to the graph's constants. Clearing motionSets makes
// a second call do nothing.
void FreeStateBlend(StateBlendWorkspace& state, RigAllocator& allocator) {
  if (state.motionSets == nullptr) return;
  for (uint32_t i = 0; i < state.motionSetCount; ++i) {
    MotionSetBlend& set = state.motionSets[i];
    ParameterValueSetFree(set.treeValues, allocator);
    RigFree(allocator, set.output.entries);
    RigFree(allocator, set.nodeWeights);
  }
  allocator.Free(state.motionSets);
  state.motionSets = nullptr;
}

// Sets up one blend record per motion set. A set whose index is -1 gets no tree, and
// StateEvaluateBlendTrees skips it. On false, whatever was allocated stays in out for
// BlendWorkspaceFree to release, so the count is stored as soon as the array exists.
bool CreateStateBlend(const StateConstant& state, uint32_t m, StateBlendWorkspace& out, RigAllocator& allocator) {
  const uint32_t sets = state.blendTreeIndices.Data() != nullptr ? state.blendTreeIndices.count : 0;
  out.motionSetCount = 0;
  if (sets == 0) return true;
  out.motionSets = RigArrayCreate<MotionSetBlend>(allocator, sets, 8);
  if (out.motionSets == nullptr) return false;
  out.motionSetCount = sets;
  for (uint32_t i = 0; i < sets; ++i) {
    const int32_t index = state.blendTreeIndices[i];
    if (index < 0 || static_cast<uint32_t>(index) >= state.blendTrees.count) continue;
    const BlendTreeConstant* tree = state.blendTrees.At(static_cast<uint32_t>(index));
    if (tree == nullptr) continue;
    MotionSetBlend& set = out.motionSets[i];
    set.tree = tree;
    if (tree->parameters.Get() != nullptr) {
      set.treeValues = ParameterValueSetCreate(tree->parameters.Get(), allocator);
      if (set.treeValues == nullptr) return false;
    }
    if (m != 0) {
      set.output.entries = RigArrayCreate<BlendOutputEntry>(allocator, m, 4);
      if (set.output.entries == nullptr) return false;
      set.output.capacity = m;
    }
    const uint32_t nodes = tree->nodes.Data() != nullptr ? tree->nodes.count : 0;
    if (nodes != 0) {
      set.nodeWeights = RigArrayCreate<float>(allocator, nodes, 4);
      if (set.nodeWeights == nullptr) return false;
    }
  }
  return true;
}

}  // namespace

BlendWorkspace* BlendWorkspaceCreate(const StateMachineConstant& machine, uint32_t m, RigAllocator& allocator) {
  BlendWorkspace* workspace = RigArrayCreate<BlendWorkspace>(allocator, 1, 8);
  if (workspace == nullptr) return nullptr;
  if (machine.states.count == 0) return workspace;
  workspace->states = RigArrayCreate<StateBlendWorkspace>(allocator, machine.states.count, 8);
  bool ok = workspace->states != nullptr;
  if (ok) workspace->stateCount = machine.states.count;
  for (uint32_t i = 0; ok && i < machine.states.count; ++i) {
    const StateConstant* state = machine.states.At(i);
    ok = state == nullptr || CreateStateBlend(*state, m, workspace->states[i], allocator);
  }
  if (!ok) {
    BlendWorkspaceFree(workspace, allocator);
    return nullptr;
  }
  return workspace;
}

void BlendWorkspaceFree(BlendWorkspace* workspace, RigAllocator& allocator) {
  if (workspace == nullptr) return;
  if (workspace->states != nullptr) {
    for (uint32_t i = 0; i < workspace->stateCount; ++i) FreeStateBlend(workspace->states[i], allocator);
    allocator.Free(workspace->states);
  }
  allocator.Free(workspace);
}

TransitionWorkspace* TransitionWorkspaceCreate(const StateMachineConstant& machine, uint32_t m,
                                               RigAllocator& allocator) {
  TransitionWorkspace* workspace = RigArrayCreate<TransitionWorkspace>(allocator, 1, 8);
  if (workspace == nullptr) return nullptr;
  const uint32_t sets = machine.motionSetCount;
  bool ok = true;
  // Both halves are built alike because a finished transition swaps them, and either may then hold
  // the current state.
  for (TransitionHalf& half : workspace->halves) {
    if (!ok || sets == 0) break;
    half.clipLists = RigArrayCreate<ClipList>(allocator, sets, 8);
    ok = half.clipLists != nullptr;
    if (ok) half.listCount = sets;
    for (uint32_t i = 0; ok && i < sets && m != 0; ++i) {
      ClipList& list = half.clipLists[i];
      list.slots = RigArrayCreate<int32_t>(allocator, m, 4);
      list.weights = RigArrayCreate<float>(allocator, m, 4);
      list.reverse = RigArrayCreate<uint8_t>(allocator, m, 1);
      // All three pointers are already stored in the list, so if one allocation fails the free
      // function still finds the others. The capacity is set only when all three exist.
      ok = list.slots != nullptr && list.weights != nullptr && list.reverse != nullptr;
      if (ok) list.capacity = m;
    }
  }
  workspace->motionSetCount = sets;
  workspace->capacity = m;
  if (!ok) {
    TransitionWorkspaceFree(workspace, allocator);
    return nullptr;
  }
  return workspace;
}

void TransitionWorkspaceFree(TransitionWorkspace* workspace, RigAllocator& allocator) {
  if (workspace == nullptr) return;
  for (int h = 1; h >= 0; --h) {
    TransitionHalf& half = workspace->halves[h];
    if (half.clipLists == nullptr) continue;
    for (uint32_t i = 0; i < half.listCount; ++i) {
      RigFree(allocator, half.clipLists[i].weights);
      RigFree(allocator, half.clipLists[i].slots);
      RigFree(allocator, half.clipLists[i].reverse);
    }
  }
  RigFree(allocator, workspace->halves[0].clipLists);
  RigFree(allocator, workspace->halves[1].clipLists);
  allocator.Free(workspace);
}

// ---------------------------------------------------------------------------
// Blend trees

float BlendTreeWeight(const float* t, uint32_t n, uint32_t i, float x) {
  // For ascending thresholds, x splits the weight between the two children around it. With t = {0,
  // 1, 3} and x = 1.5, child 0 gets 0 as x is past child 1, child 1 gets (1.5 - 3) / (1 - 3) =
  // 0.75 and child 2 gets (1.5 - 1) / (3 - 1) = 0.25.
  const float v = t[i];
  if (v <= x) {
    if (i + 1 == n) return 1.0f;
    const float u = t[i + 1];
    if (x > u) return 0.0f;
    // Equal thresholds: x sits on both, and the later child takes it.
    if (u == v) return 0.0f;
    return (x - u) / (v - u);
  }
  if (i == 0) return 1.0f;
  const float u = t[i - 1];
  if (x < u) return 0.0f;
  return (x - u) / (v - u);  // u <= x < v, so u != v
}

namespace {

// The float value of the parameter with that id in the set, 0 when the
// table lacks it or it is not a float.
float FloatParameter(const ParameterTable* table, const ParameterValueSet* values, uint32_t id) {
  if (values == nullptr) return 0.0f;
  const int32_t index = FindParameterIndex(table, id);
  if (index < 0) return 0.0f;
  const ParameterEntry& entry = table->descriptors[static_cast<uint32_t>(index)];
  if (entry.valueType != kParameterFloat || !ParameterEntryInSet(entry, *values)) return 0.0f;
  return values->floats.Data()[entry.index];
}

void WeightLinear(const BlendTreeNode& node, const float* thresholds, const uint32_t* children, uint32_t count,
                  float value, float weight, float* nodeWeights) {
  // Clamping hands a value outside the range wholly to the end child: with thresholds 0, 1 and 3,
  // a value of 5 becomes 3 and the last child gets the full weight.
  value = std::clamp(value, thresholds[0], thresholds[count - 1]);
  // Not a number (or thresholds out of order) leaves the children at 0.
  if (!(value >= thresholds[0])) return;
  (void)node;
  for (uint32_t k = 0; k < count; ++k) nodeWeights[children[k]] = BlendTreeWeight(thresholds, count, k, value) * weight;
}

// Gradient-band weights of points p_i at (x, y): each child's weight is the
// least, over the other children j, of 1 - ((p - p_i) . (p_j - p_i)) /
// |p_j - p_i|^2, at least 0; normalised to sum 1. Coincident positions are
// skipped; when every weight is 0 the nearest child takes the whole.
void WeightPlanar(const float* positions, const uint32_t* children, uint32_t count, float x, float y, float weight,
                  float* nodeWeights) {
  // With children at (0, 0) and (1, 0) and the point at (0.25, 0), the first gets 1 - 0.25 = 0.75
  // and the second 1 - 0.75 = 0.25. Normalising needs the sum of all raw weights, so the scaling
  // by weight waits for a second loop.
  float sum = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    const float px = positions[2 * i], py = positions[2 * i + 1];
    float h = 1.0f;
    for (uint32_t j = 0; j < count; ++j) {
      if (j == i) continue;
      const float dx = positions[2 * j] - px, dy = positions[2 * j + 1] - py;
      const float length2 = dx * dx + dy * dy;
      if (!(length2 > 0.0f)) continue;
      h = std::min(h, 1.0f - ((x - px) * dx + (y - py) * dy) / length2);
    }
    h = h > 0.0f ? h : 0.0f;
    nodeWeights[children[i]] = h;
    sum += h;
  }
  if (sum > 0.0f) {
    for (uint32_t i = 0; i < count; ++i) nodeWeights[children[i]] = nodeWeights[children[i]] / sum * weight;
    return;
  }
  uint32_t nearest = 0;
  float best = INFINITY;
  for (uint32_t i = 0; i < count; ++i) {
    const float dx = x - positions[2 * i], dy = y - positions[2 * i + 1];
    const float d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      nearest = i;
    }
    nodeWeights[children[i]] = 0.0f;
  }
  nodeWeights[children[nearest]] = weight;
}

}  // namespace

// Passes weight from the root, which starts at 1, down to the leaves in one forward sweep. A
// node's weight is final when the sweep reaches it, because only earlier nodes can have written
// it. Leaves with weight are appended to output in node order, and the duration becomes the
// weighted sum of their lengths.
void BlendTreeEvaluate(const BlendTreeConstant& tree, const ParameterValueSet* values, BlendOutput& output,
                       float* nodeWeights) {
  // StateEvaluateBlendTrees reads entries until the first -1, so leftovers from the previous
  // evaluation must be cleared.
  for (uint32_t e = 0; e < output.capacity; ++e) output.entries[e].clip = -1;
  output.duration = 0.0f;
  const BlendTreeNode* nodes = tree.nodes.Data();
  const uint32_t n = nodes != nullptr && nodeWeights != nullptr ? tree.nodes.count : 0;
  if (n == 0) {
    output.duration = 1.0f;
    return;
  }
  const ParameterTable* table = tree.parameters.Get();
  std::fill(nodeWeights, nodeWeights + n, 0.0f);
  nodeWeights[0] = 1.0f;
  uint32_t appended = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const BlendTreeNode& node = nodes[i];
    const float weight = nodeWeights[i];
    if (node.clipIndex != -1) {
      if (weight > 0.0f && appended < output.capacity) {
        // A negative clip duration marks reverse playback, so its sign goes into the flag and its
        // size into the sum. Leaves of 1 and -2 at weights 0.75 and 0.25 give 0.75 + 0.5 = 1.25,
        // with the second flagged.
        output.entries[appended++] = {weight, node.clipIndex, static_cast<uint8_t>(node.duration < 0.0f)};
        output.duration += std::fabs(node.duration) * weight;
      }
      continue;
    }
    const uint32_t* children = node.children.Data();
    const uint32_t count = children != nullptr ? node.children.count : 0;
    if (count == 0 || !(weight > 0.0f)) continue;
    // Children lie above their parent and inside the tree (checked when
    // the graph loads); a node that breaks this weights nothing.
    bool childrenValid = true;
    for (uint32_t k = 0; k < count; ++k) childrenValid = childrenValid && children[k] > i && children[k] < n;
    if (!childrenValid) continue;
    const float* thresholds = node.thresholds.Data();
    switch (node.kind) {
      case kBlendNodeLinear:
        if (thresholds != nullptr && node.thresholds.count >= count) {
          WeightLinear(node, thresholds, children, count, FloatParameter(table, values, node.parameterId), weight,
                       nodeWeights);
        }
        break;
      case kBlendNodePlanar:
        if (thresholds != nullptr && node.thresholds.count / 2 >= count) {
          WeightPlanar(thresholds, children, count, FloatParameter(table, values, node.parameterId),
                       FloatParameter(table, values, node.secondParameterId), weight, nodeWeights);
        }
        break;
      case kBlendNodeDirect:
        if (node.childParameterIds.Data() != nullptr && node.childParameterIds.count >= count) {
          for (uint32_t k = 0; k < count; ++k) {
            const float w = FloatParameter(table, values, node.childParameterIds[k]);
            // Direct weights are clamped one by one and not normalised: parameters of 1 and 0.5
            // give a total of 1.5, and the duration sum grows with it.
            nodeWeights[children[k]] = (w > 0.0f ? std::min(w, 1.0f) : 0.0f) * weight;
          }
        }
        break;
      default:
        break;
    }
  }
  // With nothing appended the sum is still 0; a duration of 1 gives StateUpdate a usable divisor.
  if (appended == 0) output.duration = 1.0f;
}

// ---------------------------------------------------------------------------
// States

float StateEvaluateBlendTrees(const StateConstant& state, TransitionHalf& half, StateBlendWorkspace& workspace,
                              const ParameterTable* layerTable, const StateMachineInput& input, float x) {
  // Evaluates the state's tree for each motion set and appends the weighted clips to that set's
  // list in half. Only motion set 0 decides the returned duration, which stays 0 if that set has
  // no tree. Because lists are appended to, the caller must empty them first.
  float duration0 = 0.0f;
  const bool reversedState = state.speed < 0.0f;
  for (uint32_t i = 0; i < workspace.motionSetCount; ++i) {
    MotionSetBlend& set = workspace.motionSets[i];
    if (set.tree == nullptr) continue;
    if (set.treeValues != nullptr) {
      // The tree's parameters from the layer's values; a missing id is 0.
      if (set.treeValues->floats.Data() != nullptr) {
        std::fill(set.treeValues->floats.Data(), set.treeValues->floats.Data() + set.treeValues->floats.count, 0.0f);
      }
      if (layerTable != nullptr && input.values != nullptr && set.tree->parameters.Get() != nullptr) {
        CopyParametersById(*layerTable, *input.values, nullptr, layerTable->descriptors.count,
                           *set.tree->parameters.Get(), *set.treeValues, nullptr);
      }
    }
    BlendTreeEvaluate(*set.tree, set.treeValues, set.output, set.nodeWeights);
    if (i == 0) duration0 = set.output.duration;
    if (half.clipLists == nullptr || i >= half.listCount) continue;
    ClipList& list = half.clipLists[i];
    const StateClipTable* table = i < state.clipTables.count ? &state.clipTables[i] : nullptr;
    const uint32_t* ids = table != nullptr ? table->clipIds.Data() : nullptr;
    const uint32_t idCount = ids != nullptr ? table->clipIds.count : 0;
    // Entries come in node order and clipIds must follow the same order, so the search only moves
    // forward. With clipIds {7, 9, 7} and entries 7, 9, 7 the matches are 0, 1 and 2, which gives
    // a clip used twice its own slot each time.
    uint32_t cursor = 0;
    for (uint32_t e = 0; e < set.output.capacity && set.output.entries[e].clip != -1; ++e) {
      const BlendOutputEntry& entry = set.output.entries[e];
      uint32_t g = cursor;
      while (g < idCount && ids[g] != static_cast<uint32_t>(entry.clip)) ++g;
      if (g == idCount) {
        // An entry that is not found uses up the table, so the entries after it are dropped as
        // well.
        cursor = idCount;
        continue;
      }
      cursor = g + 1;
      if (list.count >= list.capacity) continue;
      list.slots[list.count] = static_cast<int32_t>(g + table->baseSlot);
      list.weights[list.count] = entry.weight * x;
      // Two reversals cancel: a reversed clip in a state with negative speed plays forward.
      list.reverse[list.count] = static_cast<uint8_t>((entry.reverse != 0) != reversedState);
      ++list.count;
    }
  }
  return duration0;
}

void StateUpdate(const ParameterTable* table, const StateConstant& state, const StateMachineInput& input,
                 TransitionHalf& half, StateMemory& memory, StateBlendWorkspace& workspace) {
  if (half.clipLists != nullptr) {
    for (uint32_t i = 0; i < half.listCount; ++i) half.clipLists[i].count = 0;
  }
  half.limbPass = state.limbPass;
  const float d = StateEvaluateBlendTrees(state, half, workspace, table, input, 1.0f);
  half.duration = d;
  // Time is counted in lengths of the state, so the step is divided by its duration: 0.1 over a
  // duration of 0.5 is 0.2. At a speed of -2 the time still moves forward, by 0.4, since the sign
  // only sets the reverse flags. A zero duration leaves the step undivided.
  const float n = d != 0.0f ? input.deltaTime / d : input.deltaTime;
  float time;
  float previous;
  if (input.timeGiven != 0) {
    time = input.givenTime;
    previous = input.givenTime - n;
  } else {
    time = memory.time + std::fabs(state.speed) * n;
    previous = memory.time;
  }
  half.time = time;
  half.previousTime = previous;
  // Stored without wrapping, so it grows past 1 as the state loops; TransitionTest takes the
  // fraction itself.
  memory.time = time;
  memory.duration = d;
}

// ---------------------------------------------------------------------------
// Transitions

namespace {

struct ParameterValue {
  int32_t type = -1;
  float f = 0.0f;
  int32_t i = 0;
  uint8_t b = 0;
};

bool ReadParameter(const ParameterTable* table, const ParameterValueSet* values, uint32_t id, ParameterValue& out) {
  if (values == nullptr) return false;
  const int32_t index = FindParameterIndex(table, id);
  if (index < 0) return false;
  const ParameterEntry& entry = table->descriptors[static_cast<uint32_t>(index)];
  if (!ParameterEntryInSet(entry, *values)) return false;
  out.type = entry.valueType;
  switch (entry.valueType) {
    case kParameterFloat: out.f = values->floats.Data()[entry.index]; return true;
    case kParameterInt: out.i = values->ints.Data()[entry.index]; return true;
    case kParameterBool: out.b = values->bools.Data()[entry.index]; return true;
    default: return false;
  }
}

float Fraction(float t) { return std::fmod(t, 1.0f); }

}  // namespace

// All conditions must hold, and the loop ends at the first that does not; a transition without
// conditions does not fire. A condition on a missing parameter or one of the wrong type fails,
// also in the negated modes. Parameter conditions start the transition at position 0, while an
// exit time replaces that position and the destination's start time.
void TransitionTest(const TransitionConstant& transition, const ConditionInput& input, TransitionResult& result,
                    const ParameterTable* table) {
  const TransitionCondition* conditions = transition.conditions.Data();
  const uint32_t count = conditions != nullptr ? transition.conditions.count : 0;
  result.fired = count > 0;
  result.position = 0.0f;
  result.duration = transition.duration;
  result.offset = transition.offset;
  result.destinationStartTime = transition.offset;
  const float f = Fraction(input.previousTime);
  const float c = Fraction(input.time);
  // When the time passes a whole loop, the interval is unrolled both ways. From 0.9 to 1.1, f is
  // 0.9 and c is 0.1, so lower is -0.1 and upper is 1.1: an exit time of 0.95 lies in (0.9, 1.1]
  // and one of 0.05 in (-0.1, 0.1].
  const float lower = c < f ? f - 1.0f : f;
  const float upper = c < f ? c + 1.0f : c;
  for (uint32_t k = 0; k < count && result.fired != 0; ++k) {
    const TransitionCondition& condition = conditions[k];
    bool fires = false;
    ParameterValue value;
    switch (condition.mode) {
      case kConditionIf:
      case kConditionIfNot:
        if (ReadParameter(table, input.values, condition.parameterId, value) && value.type == kParameterBool) {
          fires = (value.b != 0) == (condition.mode == kConditionIf);
        }
        break;
      case kConditionGreater:
      case kConditionLess:
        if (ReadParameter(table, input.values, condition.parameterId, value) &&
            (value.type == kParameterFloat || value.type == kParameterInt)) {
          const float v = value.type == kParameterFloat ? value.f : static_cast<float>(value.i);
          fires = condition.mode == kConditionGreater ? v > condition.threshold : v < condition.threshold;
        }
        break;
      case kConditionEquals:
      case kConditionNotEqual:
        if (ReadParameter(table, input.values, condition.parameterId, value) && value.type == kParameterInt) {
          const bool equal = static_cast<float>(value.i) == condition.threshold;
          fires = condition.mode == kConditionEquals ? equal : !equal;
        }
        break;
      case kConditionExitTime: {
        const float e = condition.exitTime;
        float k2 = 0.0f;
        // The interval leaves out its start and includes its end, so an exit time that falls
        // exactly on a step is crossed once, not twice.
        if (lower < e && e <= c) {
          fires = true;
          k2 = c;
        } else if (f < e && e <= upper) {
          fires = true;
          k2 = upper;
        }
        // The overshoot past the exit time is carried over. Reaching 1.1 with an exit time of 0.95
        // and a duration of 0.5 starts the transition at position 0.3 and the destination 0.15
        // past its offset.
        if (fires) {
          // A zero duration completes the transition at once instead of
          // dividing by zero.
          result.position = transition.duration > 0.0f ? (k2 - e) / transition.duration : 1.0f;
          result.destinationStartTime = (k2 - e) + transition.offset;
        }
        break;
      }
      default:
        break;
    }
    result.fired = fires ? 1 : 0;
  }
}

// Answers for the transition in progress, found from the current state and the stored id. The sign
// of currentState is tested before the cast, and a transition that is not running or cannot be
// found counts as not locked.
uint8_t RunningTransitionLocked(const StateMachineConstant& machine, const StateMachineMemory& memory) {
  if (memory.inTransition == 0 || memory.currentState < 0 ||
      static_cast<uint32_t>(memory.currentState) >= machine.states.count) {
    return 0;
  }
  const StateConstant* state = machine.states.At(static_cast<uint32_t>(memory.currentState));
  const TransitionConstant* transition =
      state != nullptr ? FindTransition(machine, *state, memory.transitionId) : nullptr;
  return transition != nullptr ? transition->atomic : 0;
}

// The current state is updated before any transition is tested, because the time span it covers
// decides the exit-time conditions and its duration scales the transition's progress. A transition
// that fires evaluates its destination in the same step, and it can also finish in that step if it
// starts at position 1 or beyond.
void StateMachineLayerUpdate(const StateMachineConstant& machine, const StateMachineInput& input,
                             TransitionWorkspace& transitionWorkspace, StateMachineMemory& memory,
                             BlendWorkspace& blendWorkspace) {
  TransitionHalf& first = transitionWorkspace.halves[0];
  const uint32_t sets = std::min(transitionWorkspace.motionSetCount, memory.motionSetCount);
  for (TransitionHalf& half : transitionWorkspace.halves) {
    if (half.clipLists == nullptr) continue;
    for (uint32_t i = 0; i < half.listCount; ++i) half.clipLists[i].count = 0;
  }
  float* setWeights = memory.motionSetWeights.Get();
  const uint32_t states = std::min({machine.states.count, memory.stateCount, blendWorkspace.stateCount});
  // A negative current state turns into a huge unsigned value and is caught by the same
  // comparison. The clip lists were emptied above, so they stay empty on this path.
  if (states == 0 || static_cast<uint32_t>(memory.currentState) >= states) {
    if (setWeights != nullptr) std::fill(setWeights, setWeights + memory.motionSetCount, 0.0f);
    return;
  }
  const ParameterTable* table = memory.parameters.Get();
  const uint32_t current = static_cast<uint32_t>(memory.currentState);
  if (machine.states.At(current) == nullptr) return;
  const StateConstant& state = *machine.states.At(current);
  StateUpdate(table, state, input, first, *memory.State(current), blendWorkspace.states[current]);

  // Remembered now because firing a transition sets inTransition below, and a new one must not be
  // advanced in the step that starts it.
  const bool wasRunning = memory.inTransition != 0;
  const TransitionConstant* running = wasRunning ? FindTransition(machine, state, memory.transitionId) : nullptr;

  auto HasClips = [&](const TransitionHalf& half, uint32_t i) {
    return half.clipLists != nullptr && i < half.listCount && half.clipLists[i].count > 0;
  };
  if (setWeights != nullptr) {
    for (uint32_t i = 0; i < sets; ++i) setWeights[i] = HasClips(first, i) ? 1.0f : 0.0f;
  }

  // Any-state transitions first, then the state's own, each in order; a
  // running transition can only be interrupted by those before it.
  bool firedNow = false;
  if (running == nullptr || running->atomic == 0) {
    uint32_t anyLimit = machine.anyStateTransitions.count;
    uint32_t stateLimit = state.transitions.count;
    // With own transition 2 running, all any-state transitions and own 0 and 1 may interrupt it;
    // with any-state transition 1 running, only any-state 0 may. The running one is excluded, so
    // it cannot restart itself.
    if (running != nullptr) {
      if (memory.transitionId >= kAnyStateTransitionIdBase) {
        anyLimit = std::min<uint32_t>(anyLimit, static_cast<uint32_t>(memory.transitionId - kAnyStateTransitionIdBase));
        stateLimit = 0;
      } else {
        stateLimit = std::min<uint32_t>(stateLimit, static_cast<uint32_t>(memory.transitionId));
      }
    }
    const ConditionInput conditionInput{input.values, first.time, first.previousTime};
    TransitionResult result;
    int32_t firedId = -1;
    const TransitionConstant* fired = nullptr;
    for (uint32_t k = 0; k < anyLimit && fired == nullptr; ++k) {
      const TransitionConstant* t = machine.anyStateTransitions.At(k);
      if (t == nullptr) continue;
      TransitionTest(*t, conditionInput, result, table);
      if (result.fired != 0) {
        fired = t;
        firedId = kAnyStateTransitionIdBase + static_cast<int32_t>(k);
      }
    }
    for (uint32_t k = 0; k < stateLimit && fired == nullptr; ++k) {
      const TransitionConstant* t = state.transitions.At(k);
      if (t == nullptr) continue;
      TransitionTest(*t, conditionInput, result, table);
      if (result.fired != 0) {
        fired = t;
        firedId = static_cast<int32_t>(k);
      }
    }
    if (fired != nullptr && fired->destinationState < states) {
      memory.nextState = static_cast<int32_t>(fired->destinationState);
      memory.transitionId = firedId;
      memory.transitionDuration = result.duration;
      memory.transitionOffset = result.offset;
      memory.transitionPosition = result.position;
      memory.nextStartTime = result.destinationStartTime;
      // The destination's time must be set before its StateUpdate below, which takes it as the
      // starting point unless the input gives a time.
      memory.State(fired->destinationState)->time = result.destinationStartTime;
      // Copied before inTransition is set, so it is nonzero only when a running transition was
      // replaced.
      memory.interrupted = memory.inTransition;
      memory.inTransition = 1;
      firedNow = true;
    }
  }

  if (memory.inTransition == 0) return;
  if (static_cast<uint32_t>(memory.nextState) >= states || machine.states.At(memory.nextState) == nullptr) {
    memory.inTransition = 0;
    return;
  }
  if (wasRunning && !firedNow) {
    // The transition's duration is a fraction of the current state's length. With a duration of
    // 0.25 and a state length of 2 the span is 0.5, so a step of 0.1 moves the position by 0.2.
    const float s = first.duration != 0.0f ? first.duration : 1.0f;
    const float span = memory.transitionDuration * s;
    // A transition of no length ends now rather than dividing by zero.
    memory.transitionPosition = span != 0.0f ? memory.transitionPosition + input.deltaTime / span : 1.0f;
  }
  float w = std::clamp(memory.transitionPosition, 0.0f, 1.0f);
  // The negated test turns NaN into 0 along with weights below kCrossFadeEpsilon.
  if (!(w >= kCrossFadeEpsilon)) w = 0.0f;
  transitionWorkspace.crossFade = w;
  TransitionHalf& second = transitionWorkspace.halves[1];
  const uint32_t next = static_cast<uint32_t>(memory.nextState);
  StateUpdate(table, *machine.states.At(next), input, second, *memory.State(next), blendWorkspace.states[next]);
  // Sets with clips in both halves keep the 1 given above, and sets with clips in neither keep 0;
  // the rest fade. At w = 0.25, a set only the destination fills gets 0.25 and one only the
  // current state fills gets 0.75.
  if (setWeights != nullptr) {
    for (uint32_t i = 0; i < sets; ++i) {
      const bool a = HasClips(first, i);
      const bool b = HasClips(second, i);
      if (b && !a) setWeights[i] = w;
      if (a && !b) setWeights[i] = 1.0f - w;
    }
  }
  // On completion the halves trade places, so halves[0] again describes the current state, and
  // crossFade returns to 0 to match. This has to come after the set weights, which are worked out
  // with the old order. The swap exchanges the list pointers, not the clip data behind them.
  if (!(memory.transitionPosition < 1.0f)) {
    memory.currentState = memory.nextState;
    memory.transitionPosition = 0.0f;
    memory.transitionDuration = 0.0f;
    memory.transitionOffset = 0.0f;
    memory.interrupted = 0;
    memory.inTransition = 0;
    transitionWorkspace.crossFade = 0.0f;
    std::swap(transitionWorkspace.halves[0], transitionWorkspace.halves[1]);
  }
}

}  // namespace orrery
