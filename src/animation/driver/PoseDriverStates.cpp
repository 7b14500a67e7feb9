// The pose driver controls that read a layer's state machine (its states,
// its transition, the clips it plays) and the rig's root, results and
// per-driver inputs.
#include <cmath>

#include "animation/StateGraphAsset.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/driver/PoseDriverComponent.h"
#include "animation/driver/PoseDriverControls.h"
#include "animation/rig/RigRuntimeRecords.h"
#include "animation/rig/StateMachine.h"

namespace orrery {

namespace {

// A layer's state machine: its constant, its memory and its transition
// workspace; null members when the layer is not valid (reported by
// IsValidLayer) or its graph does not hold together.
struct LayerMachine {
  const LayerConstant* layer = nullptr;
  const StateMachineConstant* constant = nullptr;
  StateMachineMemory* memory = nullptr;
  const TransitionWorkspace* transitions = nullptr;
};

// Fills all four members or none, so callers need to test only memory. The rig instance is
// dereferenced and the layer cast to unsigned only once IsValidLayer has passed.
LayerMachine MachineOf(PoseDriverComponent& driver, int32_t layer) {
  LayerMachine m;
  if (!PoseDriverControls::IsValidLayer(driver, layer)) return m;
  RigInstance& instance = *driver.GetRigInstance();
  const LayerConstant* constant = instance.graph->layers.At(static_cast<uint32_t>(layer));
  if (constant == nullptr) return m;
  const uint32_t index = constant->stateMachineIndex;
  // The machine index comes from the layer's constant and is not the layer number. Constant,
  // memory and workspace each hold their own array, so the index has to fit all three counts.
  if (index >= instance.graph->stateMachines.count || index >= instance.graphMemory->stateMachineCount ||
      instance.graphWorkspace == nullptr || index >= instance.graphWorkspace->stateMachineCount) {
    return m;
  }
  m.layer = constant;
  m.constant = instance.graph->stateMachines.At(index);
  m.memory = instance.graphMemory->StateMachine(index);
  m.transitions = instance.graphWorkspace->transitions[index];
  // A half-filled result is dropped whole, which keeps the test of memory alone sufficient.
  if (m.constant == nullptr || m.memory == nullptr || m.transitions == nullptr) return LayerMachine{};
  return m;
}

// The state a machine index names, with its memory; null when it names
// none.
const StateConstant* StateAt(const LayerMachine& m, int32_t index, const StateMemory** memory) {
  // The sign is tested before the cast, since -1 would turn into a huge unsigned index. On this
  // path the caller's memory pointer is left as it was.
  if (index < 0 || static_cast<uint32_t>(index) >= m.constant->states.count ||
      static_cast<uint32_t>(index) >= m.memory->stateCount) {
    return nullptr;
  }
  *memory = m.memory->State(static_cast<uint32_t>(index));
  const StateConstant* state = m.constant->states.At(static_cast<uint32_t>(index));
  // Memory may be set although the state is null, so callers must test the returned state and not
  // the pointer.
  return *memory != nullptr ? state : nullptr;
}

Quaternion Normalised(const Quaternion& q) { return NormalizeQuaternionSafe(q); }

}  // namespace

// Combines the fixed data of a state (ids, loop flag) with its running data (time, length). On
// false, out is untouched.
bool PoseDriverControls::GetStateInfo(PoseDriverComponent& driver, int32_t layer, bool current, PoseStateInfo& out) {
  const LayerMachine m = MachineOf(driver, layer);
  if (m.memory == nullptr) return false;
  // The next state exists only while a transition runs.
  if (!current && m.memory->inTransition == 0) return false;
  const StateMemory* memory = nullptr;
  const StateConstant* state = StateAt(m, current ? m.memory->currentState : m.memory->nextState, &memory);
  if (state == nullptr) return false;
  out.nameHash = state->firstId;
  out.time = memory->time;
  out.length = memory->duration;
  out.tagHash = state->secondId;
  out.loops = state->secondFlag != 0 ? 1 : 0;
  return true;
}

// The machine's memory holds only the id of the running transition, so its constant is looked up
// by way of the current state, the one being left. Returns false with out untouched when no
// transition runs or the id finds none.
bool PoseDriverControls::GetTransitionInfo(PoseDriverComponent& driver, int32_t layer, PoseTransitionInfo& out) {
  const LayerMachine m = MachineOf(driver, layer);
  if (m.memory == nullptr || m.memory->inTransition == 0) return false;
  const StateMemory* memory = nullptr;
  const StateConstant* state = StateAt(m, m.memory->currentState, &memory);
  const TransitionConstant* transition =
      state != nullptr ? FindTransition(*m.constant, *state, m.memory->transitionId) : nullptr;
  if (transition == nullptr) return false;
  out.nameHash = transition->firstId;
  out.userNameHash = transition->secondId;
  out.position = m.memory->transitionPosition;
  return true;
}

// False means there is no valid layer, or the next state was asked for outside a transition. True
// with an empty list means the state machine is there but has no clips for this layer. Since out
// is cleared first, old entries never survive either result.
bool PoseDriverControls::GetClipInfos(PoseDriverComponent& driver, int32_t layer, bool current,
                                      std::vector<PoseClipInfo>& out) {
  out.clear();
  const LayerMachine m = MachineOf(driver, layer);
  if (m.memory == nullptr) return false;
  if (!current && m.memory->inTransition == 0) return false;
  // Outside a transition the fade is taken as 0 whatever the workspace holds, so the current clips
  // keep their full weight.
  const float fade = m.memory->inTransition != 0 ? m.transitions->crossFade : 0.0f;
  // Half 0 belongs to the current state and half 1 to the next one.
  const TransitionHalf& half = m.transitions->halves[current ? 0 : 1];
  // A state machine can hold one clip list per motion set; the layer's constant tells which of
  // them is its own.
  const uint32_t motionSet = m.layer->motionSetIndex;
  if (half.clipLists == nullptr || motionSet >= half.listCount) return true;
  const ClipList& list = half.clipLists[motionSet];
  StateGraphAsset* graph = driver.GetStateGraph();
  const uint32_t first = driver.GetLayerFirstClip(static_cast<uint32_t>(layer));
  // At a cross-fade of 0.25, current clips weighing 0.6 and 0.4 are reported as 0.45 and 0.3, and
  // a next clip of weight 1 as 0.25, so the total stays 1.
  const float factor = current ? 1.0f - fade : fade;
  // Bounded by the capacity as well as the count, so a count above the capacity reads nothing past
  // the arrays.
  for (uint32_t c = 0; c < list.count && c < list.capacity; ++c) {
    PoseClipInfo info;
    info.weight = factor * list.weights[c];
    const int32_t slot = list.slots[c];
    if (graph != nullptr && slot >= 0) {
      // Slots count from the layer's first clip in the graph's shared array: with a first clip of
      // 10, slot 3 is entry 13. A negative slot was ruled out above, which makes the cast valid.
      const size_t at = size_t{first} + static_cast<uint32_t>(slot);
      std::vector<ObjectRef>& clips = graph->Clips();
      if (at < clips.size()) {
        // The graph's references were class-checked when it loaded; a
        // slot that names no clip gives none.
        KeyframeClipAsset* clip = clips[at].ResolveAs<KeyframeClipAsset>(ReferenceSite{graph, kStateGraphClipsField});
        info.clip = clip != nullptr ? clip->GetInstanceId() : 0;
      }
    }
    // A slot that finds no clip still adds its entry, so the reported weights keep their order and
    // their sum.
    out.push_back(info);
  }
  return true;
}

// Gives the origin while the driver is not initialised; the setter below passes its value on
// without that test.
Vector3 PoseDriverControls::GetRootPosition(PoseDriverComponent& driver) {
  return driver.IsInitialised() ? driver.GetRootPosition() : Vector3(0, 0, 0);
}

void PoseDriverControls::SetRootPosition(PoseDriverComponent& driver, const Vector3& position) {
  driver.SetRootPosition(position);
}

Quaternion PoseDriverControls::GetRootRotation(PoseDriverComponent& driver) {
  // The rotation is normalised on the way out only; SetRootRotation hands its argument on as
  // given.
  return driver.IsInitialised() ? Normalised(driver.GetRootRotation()) : Quaternion::Identity();
}

void PoseDriverControls::SetRootRotation(PoseDriverComponent& driver, const Quaternion& rotation) {
  driver.SetRootRotation(rotation);
}

// This is the same output value that ApplyRootMotion sends along as the gravity weight of the root
// motion record.
float PoseDriverControls::GetBlendValue(PoseDriverComponent& driver) {
  const RigInstance* instance = driver.GetRigInstance();
  return instance != nullptr && instance->output != nullptr ? instance->output->layerValue : 0.0f;
}

float PoseDriverControls::GetOutputValue(PoseDriverComponent& driver) {
  const RigInstance* instance = driver.GetRigInstance();
  return instance != nullptr && instance->memory != nullptr ? instance->memory->pivotWeight : 0.0f;
}

// Read from the driver's own control state, so it needs no rig instance.
Vector3 PoseDriverControls::GetOffsetPosition(PoseDriverComponent& driver) { return driver.controlState.pivotPosition; }

// The request waits on the driver until the next advance hands it to the rig, so it can be made
// before a rig instance exists. A second request before then replaces the first.
void PoseDriverControls::RequestPending(PoseDriverComponent& driver, float normalisedTime) {
  driver.controlState.pendingFlag = 1;
  driver.controlState.pendingValue = normalisedTime;
}

// UpdateDrivers calls this on the main thread before the advance jobs start, so the jobs read a
// settled input record.
void PoseDriverControls::HandOverPendingRequest(PoseDriverComponent& driver) {
  RigInstance* instance = driver.GetRigInstance();
  // Returning here leaves the flag set, so the request is kept for a later advance.
  if (instance == nullptr || instance->input == nullptr) return;
  // Written on every hand-over, also when nothing is pending: the advance after a request then
  // copies a flag of 0, which ends the override after one advance. The time may be stale by then,
  // so it counts only while the flag is set.
  instance->input->timeOverride = driver.controlState.pendingFlag;
  instance->input->overrideTime = driver.controlState.pendingValue;
  driver.controlState.pendingFlag = 0;
}

float PoseDriverControls::GetControlFloat(PoseDriverComponent& driver) {
  const RigInstance* instance = driver.GetRigInstance();
  return instance != nullptr && instance->input != nullptr ? instance->input->pivotFactor : 0.0f;
}

void PoseDriverControls::SetControlFloat(PoseDriverComponent& driver, float value) {
  // The value lives only in the rig's input record. Without one it is dropped, unlike a pending
  // request, and the getter goes on returning 0.
  if (RigInstance* instance = driver.GetRigInstance(); instance != nullptr && instance->input != nullptr) {
    instance->input->pivotFactor = value;
  }
}

bool PoseDriverControls::GetControlByte(PoseDriverComponent& driver) {
  const RigInstance* instance = driver.GetRigInstance();
  return instance != nullptr && instance->input != nullptr && instance->input->limbSpeedLimit != 0;
}

void PoseDriverControls::SetControlByte(PoseDriverComponent& driver, bool value) {
  if (RigInstance* instance = driver.GetRigInstance(); instance != nullptr && instance->input != nullptr) {
    instance->input->limbSpeedLimit = value ? 1 : 0;
  }
}

bool PoseDriverControls::GetControlByte2(PoseDriverComponent& driver) {
  const RigInstance* instance = driver.GetRigInstance();
  return instance != nullptr && instance->input != nullptr && instance->input->poseReset != 0;
}

// HandOverPendingRequest does not clear this flag, as it does the pending one.
void PoseDriverControls::SetControlByte2(PoseDriverComponent& driver, bool value) {
  if (RigInstance* instance = driver.GetRigInstance(); instance != nullptr && instance->input != nullptr) {
    instance->input->poseReset = value ? 1 : 0;
  }
}

}  // namespace orrery
