/*
 * Reads and writes a pose driver's rig records directly, so a value set here is what the next read
 * returns. Parameter calls find their slot by id, check it and return a result code; a caller may
 * hand that code to the reporting functions, which use a list in the driver's control state to
 * tell each failure once. Layer calls pass a range check before they index the graph or its
 * memory. Goal, gaze and body calls share one lookup of the human pose and fall back to neutral
 * values or do nothing when there is none.
 */
#include "animation/driver/PoseDriverControls.h"

#include <cmath>

#include "animation/SkeletonMapAsset.h"
#include "animation/StateGraphAsset.h"
#include "animation/driver/PoseDriverComponent.h"
#include "animation/rig/HumanPose.h"
#include "animation/rig/RigParameters.h"
#include "animation/rig/RigRuntimeRecords.h"
#include "animation/rig/StateMachine.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/transform/TransformComponent.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// The parameter entry of an id and the value set it indexes, or the code
// that says why there is none.
struct ParameterSlot {
  // entry and values are set only when result is kParameterDone, so callers test result before
  // following either pointer.
  const ParameterEntry* entry = nullptr;
  ParameterValueSet* values = nullptr;
  // Position in the descriptor table, which also indexes the curve-driven flags. It is not
  // entry->index, which is the position inside the array of the parameter's own type.
  int32_t index = -1;
  ParameterResult result = kParameterDone;
};

// Turns an id into a slot in two steps: first the rig's chain of records, then the id lookup. A
// driver that is not set up therefore answers kParameterNotInitialised for any id, known or not.
ParameterSlot FindSlot(PoseDriverComponent& driver, uint32_t id) {
  ParameterSlot slot;
  RigInstance* instance = driver.GetRigInstance();
  // Each link is tested before the next one is followed, so the order of these tests matters.
  if (instance == nullptr || instance->graph == nullptr || instance->graphMemory == nullptr ||
      instance->graphMemory->values.Get() == nullptr) {
    slot.result = kParameterNotInitialised;
    return slot;
  }
  const ParameterTable* table = instance->graph->parameters.Get();
  const int32_t index = FindParameterIndex(table, id);
  // A negative index is the lookup's miss and must stop here, since the cast below would turn it
  // into a huge offset into the descriptors.
  if (index < 0) {
    slot.result = kParameterMissing;
    return slot;
  }
  slot.entry = &table->descriptors[static_cast<uint32_t>(index)];
  slot.values = instance->graphMemory->values.Get();
  slot.index = index;
  return slot;
}

// Follows the rig instance and its graph memory without testing them, so call it only after
// FindSlot has returned kParameterDone. Without a flag table, or with an index past
// parameterCount, the parameter counts as not driven.
bool IsDrivenByCurve(PoseDriverComponent& driver, int32_t index) {
  GraphMemory* memory = driver.GetRigInstance()->graphMemory;
  const uint8_t* driven = memory->clipDrivenParameters.Get();
  return driven != nullptr && index >= 0 && static_cast<uint32_t>(index) < memory->parameterCount &&
         driven[index] != 0;
}

// The typed value an entry indexes, null when its index lies outside the
// value set (a graph that does not hold together).
template <class T>
T* ValueOf(const ParameterSlot& slot, ParameterArray<T>& array) {
  const int32_t at = slot.entry->index;
  // With a count of 3, indices 0 to 2 pass, while -1 and 3 give null.
  if (at < 0 || static_cast<uint32_t>(at) >= array.count || array.Data() == nullptr) return nullptr;
  return &array.Data()[at];
}

// The member pointer picks the typed array of the value set, and type must be the code that
// belongs to that array. The types are compared before the index is used, because index 2 among
// the floats and index 2 among the ints are different parameters. On failure out is left
// untouched, so the callers supply the zero.
template <class T, class Array>
ParameterResult Read(PoseDriverComponent& driver, uint32_t id, int32_t type, Array ParameterValueSet::*member,
                     T& out) {
  const ParameterSlot slot = FindSlot(driver, id);
  if (slot.result != kParameterDone) return slot.result;
  if (slot.entry->valueType != type) return kParameterTypeMismatch;
  auto* value = ValueOf(slot, slot.values->*member);
  // An index outside the array shares the code of a wrong type; the caller cannot tell the two
  // apart.
  if (value == nullptr) return kParameterTypeMismatch;
  out = static_cast<T>(*value);
  return kParameterDone;
}

// Takes the same path as Read with the curve check added. That check comes before the type check,
// so a driven parameter set with the wrong type answers kParameterDrivenByCurve.
template <class T, class Array>
ParameterResult Write(PoseDriverComponent& driver, uint32_t id, int32_t type, Array ParameterValueSet::*member,
                      const T& in) {
  const ParameterSlot slot = FindSlot(driver, id);
  if (slot.result != kParameterDone) return slot.result;
  if (IsDrivenByCurve(driver, slot.index)) return kParameterDrivenByCurve;
  if (slot.entry->valueType != type) return kParameterTypeMismatch;
  auto* value = ValueOf(slot, slot.values->*member);
  if (value == nullptr) return kParameterTypeMismatch;
  *value = in;
  return kParameterDone;
}

// The gate for all goal, gaze and body access: null unless the driver has a rig instance with an
// output and a human definition. Callers test the result each time and do not keep it.
HumanPose* FullPose(PoseDriverComponent& driver) {
  RigInstance* instance = driver.GetRigInstance();
  if (instance == nullptr || instance->output == nullptr || instance->definition == nullptr ||
      !instance->definition->IsHuman()) {
    return nullptr;
  }
  return instance->output->humanPoses[0];
}

// The goal of an index, reporting one outside 0..3; null when there is
// nothing to read or write.
HumanGoal* GoalOf(PoseDriverComponent& driver, int32_t goal) {
  // Tested before the pose is looked up, so a bad index is reported even for a driver that is not
  // humanoid, while a good index on such a driver gives null silently.
  if (goal < 0 || goal >= kPoseGoalCount) {
    ReportErrorString(FormatString("Pose driver '%s': there is no limb goal %d (goals are 0 to 3)", driver.GetName(),
                                   goal),
                      0, __FILE__, __LINE__, kReportError, driver.GetInstanceId());
    return nullptr;
  }
  HumanPose* pose = FullPose(driver);
  return pose != nullptr ? &pose->goals[goal] : nullptr;
}

// Scales to unit length, so (0, 0, 0, 2) becomes (0, 0, 0, 1).
Quaternion Normalised(float x, float y, float z, float w) {
  const float length = std::sqrt(x * x + y * y + z * z + w * w);
  // Written as a negated comparison so that a NaN length fails it too. Zero, NaN and infinite
  // lengths all give the identity instead of being divided by.
  if (!(length > 1e-12f) || !std::isfinite(length)) return Quaternion::Identity();
  return Quaternion(x / length, y / length, z / length, w / length);
}

SimdFloat4 Point(const Vector3& v) { return SimdFloat4(v.x, v.y, v.z, 0.0f); }

}  // namespace

ParameterResult PoseDriverControls::GetFloatParameter(PoseDriverComponent& driver, uint32_t id, float& out) {
  // Read leaves out alone on failure, so the zero must be in place before the call.
  out = 0.0f;
  const ParameterResult result = Read(driver, id, kParameterFloat, &ParameterValueSet::floats, out);
  if (result != kParameterDone) out = 0.0f;
  return result;
}

ParameterResult PoseDriverControls::SetFloatParameter(PoseDriverComponent& driver, uint32_t id, float value) {
  return Write(driver, id, kParameterFloat, &ParameterValueSet::floats, value);
}

ParameterResult PoseDriverControls::SetFloatParameterDamped(PoseDriverComponent& driver, uint32_t id, float target,
                                                            float dampTime, float deltaTime) {
  // The negated test also sends a NaN dampTime down the direct path, and it keeps the divisor
  // below above zero.
  if (!(dampTime > 0.0f)) return SetFloatParameter(driver, id, target);
  float current = 0.0f;
  // The result can be ignored: whatever makes this read fail makes the set below fail as well, and
  // that call returns the code.
  GetFloatParameter(driver, id, current);
  // The absolute value keeps the fraction between 0 and 1, so a negative deltaTime still moves
  // towards target and never past it.
  const float step = std::fabs(deltaTime);
  // From 0 towards 10 with dampTime 0.1 and deltaTime 0.1 the fraction is 0.1 / 0.2, so the value
  // becomes 5, and a second call makes it 7.5.
  return SetFloatParameter(driver, id, current + (target - current) * step / (dampTime + step));
}

ParameterResult PoseDriverControls::GetBoolParameter(PoseDriverComponent& driver, uint32_t id, bool& out) {
  uint8_t value = 0;
  const ParameterResult result = Read(driver, id, kParameterBool, &ParameterValueSet::bools, value);
  // Any non-zero byte reads as true; a failed read gives false.
  out = result == kParameterDone && value != 0;
  return result;
}

ParameterResult PoseDriverControls::SetBoolParameter(PoseDriverComponent& driver, uint32_t id, bool value) {
  const uint8_t byte = value ? 1 : 0;
  return Write(driver, id, kParameterBool, &ParameterValueSet::bools, byte);
}

ParameterResult PoseDriverControls::GetIntParameter(PoseDriverComponent& driver, uint32_t id, int32_t& out) {
  out = 0;
  const ParameterResult result = Read(driver, id, kParameterInt, &ParameterValueSet::ints, out);
  if (result != kParameterDone) out = 0;
  return result;
}

ParameterResult PoseDriverControls::SetIntParameter(PoseDriverComponent& driver, uint32_t id, int32_t value) {
  return Write(driver, id, kParameterInt, &ParameterValueSet::ints, value);
}

ParameterResult PoseDriverControls::GetVectorParameter(PoseDriverComponent& driver, uint32_t id, float (&out)[4]) {
  SimdFloat4 value;
  const ParameterResult result = Read(driver, id, kParameterVector, &ParameterValueSet::vectors, value);
  // The lanes are looked at only after a successful read; otherwise all four outputs are zero.
  for (int k = 0; k < 4; ++k) out[k] = result == kParameterDone ? value[k] : 0.0f;
  return result;
}

ParameterResult PoseDriverControls::SetVectorParameter(PoseDriverComponent& driver, uint32_t id,
                                                       const float (&value)[4]) {
  const SimdFloat4 lanes(value[0], value[1], value[2], value[3]);
  return Write(driver, id, kParameterVector, &ParameterValueSet::vectors, lanes);
}

ParameterResult PoseDriverControls::CheckParameterWritable(PoseDriverComponent& driver, uint32_t id) {
  const ParameterSlot slot = FindSlot(driver, id);
  if (slot.result != kParameterDone) return slot.result;
  // kParameterDone here does not promise that a set will succeed, since Write can still answer
  // kParameterTypeMismatch.
  return IsDrivenByCurve(driver, slot.index) ? kParameterDrivenByCurve : kParameterDone;
}

namespace {

// True the first time a failure is met since the driver last set up (it
// clears the list then; retries of a failing set-up keep it).
bool FirstReport(PoseDriverComponent& driver, int32_t code, const std::string& name) {
  PoseDriverControlState& state = driver.controlState;
  // Clearing a full list keeps the linear search below short, at the price that failures already
  // told may be told once more.
  if (state.reportedParameters.size() >= PoseDriverControlState::kMaxReportedParameters) {
    state.reportedParameters.clear();
  }
  // A driver that is not set up fails for every parameter alike, so its key leaves the name out
  // and the failure is told once, not once per parameter.
  const std::pair<int32_t, uint32_t> key(code, code == kParameterNotInitialised ? 0u : NameCrc32(name.c_str()));
  for (const auto& reported : state.reportedParameters) {
    if (reported == key) return false;
  }
  state.reportedParameters.push_back(key);
  return true;
}

}  // namespace

void PoseDriverControls::ReportParameterResult(PoseDriverComponent& driver, int32_t code, const std::string& name) {
  // The range test comes first so that kParameterDone and unknown codes never enter the list of
  // reported failures.
  if (code < kParameterTypeMismatch || code > kParameterDrivenByCurve || !FirstReport(driver, code, name)) return;
  LabeledString text;
  switch (code) {
    case kParameterTypeMismatch:
      text = FormatString("Parameter '%s' of pose driver '%s' has another type", name.c_str(), driver.GetName());
      break;
    case kParameterMissing:
      text = FormatString("Parameter '%s' does not exist in the state graph of pose driver '%s'", name.c_str(),
                          driver.GetName());
      break;
    case kParameterNotInitialised:
      text = FormatString("Pose driver '%s' is not set up (no skeleton map or state graph it can use)",
                          driver.GetName());
      break;
    case kParameterDrivenByCurve:
      text = FormatString("Parameter '%s' of pose driver '%s' is driven by a clip curve and cannot be set",
                          name.c_str(), driver.GetName());
      break;
    default:
      return;
  }
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportWarning, driver.GetInstanceId());
}

void PoseDriverControls::ReportParameterResultForId(PoseDriverComponent& driver, int32_t code, uint32_t id) {
  // The text "#" plus the id stands in for the name and is what gets hashed, so a failure reported
  // by id and the same one reported by name count as two.
  ReportParameterResult(driver, code, FormatString("#%u", id).CStr());
}

int32_t PoseDriverControls::GetLayerCount(PoseDriverComponent& driver) {
  return static_cast<int32_t>(driver.GetLayerCount());
}

bool PoseDriverControls::IsValidLayer(PoseDriverComponent& driver, int32_t layer) {
  RigInstance* instance = driver.GetRigInstance();
  if (instance == nullptr || instance->graph == nullptr || instance->graphMemory == nullptr) return false;
  // Both counts are tested because callers index the graph's layer constants and the memory's
  // per-layer arrays with the same number.
  if (layer >= 0 && static_cast<uint32_t>(layer) < instance->graph->layers.count &&
      static_cast<uint32_t>(layer) < instance->graphMemory->layerCount) {
    return true;
  }
  ReportErrorString(FormatString("Pose driver '%s' has no layer %d (it has %u)", driver.GetName(), layer,
                                 instance->graph->layers.count),
                    0, __FILE__, __LINE__, kReportError, driver.GetInstanceId());
  return false;
}

std::string PoseDriverControls::GetLayerName(PoseDriverComponent& driver, int32_t layer) {
  if (!IsValidLayer(driver, layer)) return {};
  const LayerConstant* constant = driver.GetRigInstance()->graph->layers.At(static_cast<uint32_t>(layer));
  StateGraphAsset* graph = driver.GetStateGraph();
  // The layer constant holds only a name id; the text comes from the state graph asset, so the
  // name is empty without it.
  if (constant == nullptr || graph == nullptr) return {};
  return std::string(graph->NameOf(constant->nameId));
}

float PoseDriverControls::GetLayerWeight(PoseDriverComponent& driver, int32_t layer) {
  if (!IsValidLayer(driver, layer)) return layer == 0 ? 1.0f : 0.0f;
  const float* weights = driver.GetRigInstance()->graphMemory->layerWeights.Get();
  // A missing weight array reads like an invalid layer: 1 for layer 0, 0 for the others.
  return weights != nullptr ? weights[layer] : (layer == 0 ? 1.0f : 0.0f);
}

void PoseDriverControls::SetLayerWeight(PoseDriverComponent& driver, int32_t layer, float weight) {
  if (!IsValidLayer(driver, layer)) return;
  // The weight is stored as given, with no clamping to 0..1.
  if (float* weights = driver.GetRigInstance()->graphMemory->layerWeights.Get()) weights[layer] = weight;
}

bool PoseDriverControls::IsLayerInTransition(PoseDriverComponent& driver, int32_t layer) {
  if (!IsValidLayer(driver, layer)) return false;
  RigInstance* instance = driver.GetRigInstance();
  const LayerConstant* constant = instance->graph->layers.At(static_cast<uint32_t>(layer));
  // The state machine index comes from the layer's constant and is checked against the machines in
  // memory; a layer without a matching machine is never in transition.
  if (constant == nullptr || constant->stateMachineIndex >= instance->graphMemory->stateMachineCount) return false;
  const StateMachineMemory* machine = instance->graphMemory->StateMachine(constant->stateMachineIndex);
  return machine != nullptr && machine->inTransition != 0;
}

Vector3 PoseDriverControls::GetGoalPosition(PoseDriverComponent& driver, int32_t goal) {
  const HumanGoal* g = GoalOf(driver, goal);
  if (g == nullptr) return Vector3(0, 0, 0);
  return Vector3(g->transform.translation[0], g->transform.translation[1], g->transform.translation[2]);
}

void PoseDriverControls::SetGoalPosition(PoseDriverComponent& driver, int32_t goal, const Vector3& position) {
  // Only the translation changes; the goal's weights stay as they were and are set separately.
  if (HumanGoal* g = GoalOf(driver, goal)) g->transform.translation = Point(position);
}

// The goals carry no axis rotation of their own here (each is the
// identity), so a rotation reads back as it was set, normalised.
Quaternion PoseDriverControls::GetGoalRotation(PoseDriverComponent& driver, int32_t goal) {
  const HumanGoal* g = GoalOf(driver, goal);
  if (g == nullptr) return Quaternion::Identity();
  const SimdFloat4& r = g->transform.rotation;
  return Normalised(r[0], r[1], r[2], r[3]);
}

void PoseDriverControls::SetGoalRotation(PoseDriverComponent& driver, int32_t goal, const Quaternion& rotation) {
  if (HumanGoal* g = GoalOf(driver, goal)) {
    // Normalised before it is stored, so a zero or non-finite rotation is kept as the identity.
    const Quaternion q = Normalised(rotation.x, rotation.y, rotation.z, rotation.w);
    g->transform.rotation = SimdFloat4(q.x, q.y, q.z, q.w);
  }
}

float PoseDriverControls::GetGoalPositionWeight(PoseDriverComponent& driver, int32_t goal) {
  const HumanGoal* g = GoalOf(driver, goal);
  return g != nullptr ? g->positionWeight : 0.0f;
}

void PoseDriverControls::SetGoalPositionWeight(PoseDriverComponent& driver, int32_t goal, float weight) {
  if (HumanGoal* g = GoalOf(driver, goal)) g->positionWeight = weight;
}

float PoseDriverControls::GetGoalRotationWeight(PoseDriverComponent& driver, int32_t goal) {
  const HumanGoal* g = GoalOf(driver, goal);
  return g != nullptr ? g->rotationWeight : 0.0f;
}

void PoseDriverControls::SetGoalRotationWeight(PoseDriverComponent& driver, int32_t goal, float weight) {
  if (HumanGoal* g = GoalOf(driver, goal)) g->rotationWeight = weight;
}

void PoseDriverControls::SetGazeTarget(PoseDriverComponent& driver, const Vector3& target) {
  if (HumanPose* pose = FullPose(driver)) pose->lookAtPosition = Point(target);
}

Vector3 PoseDriverControls::GetGazeTarget(PoseDriverComponent& driver) {
  const HumanPose* pose = FullPose(driver);
  if (pose == nullptr) return Vector3(0, 0, 0);
  return Vector3(pose->lookAtPosition[0], pose->lookAtPosition[1], pose->lookAtPosition[2]);
}

void PoseDriverControls::SetGazeWeights(PoseDriverComponent& driver, int32_t weight, float value) {
  // Unlike a bad goal index, a bad weight index is ignored without a report.
  if (weight < 0 || weight >= kPoseGazeWeightCount) return;
  HumanPose* pose = FullPose(driver);
  if (pose == nullptr) return;
  // Changes one lane of a copy and writes the whole vector back, so the other three weights keep
  // their values.
  SimdFloat4 w = pose->lookAtWeights;
  w.v[weight] = value;
  pose->lookAtWeights = w;
}

float PoseDriverControls::GetGazeWeight(PoseDriverComponent& driver, int32_t weight) {
  const HumanPose* pose = FullPose(driver);
  if (pose == nullptr || weight < 0 || weight >= kPoseGazeWeightCount) return 0.0f;
  return pose->lookAtWeights[weight];
}

Vector3 PoseDriverControls::GetBodyPosition(PoseDriverComponent& driver) {
  if (const HumanPose* pose = FullPose(driver)) {
    return Vector3(pose->root.translation[0], pose->root.translation[1], pose->root.translation[2]);
  }
  // Reached when there is no human pose. The root getters are used only if a rig instance exists;
  // otherwise the result is the zero vector.
  return driver.GetRigInstance() != nullptr ? driver.GetRootPosition() : Vector3(0, 0, 0);
}

Quaternion PoseDriverControls::GetBodyRotation(PoseDriverComponent& driver) {
  if (const HumanPose* pose = FullPose(driver)) {
    const SimdFloat4& r = pose->root.rotation;
    return Normalised(r[0], r[1], r[2], r[3]);
  }
  return driver.GetRigInstance() != nullptr ? driver.GetRootRotation() : Quaternion::Identity();
}

void PoseDriverControls::SetBodyPosition(PoseDriverComponent& driver, const Vector3& position) {
  if (HumanPose* pose = FullPose(driver)) pose->root.translation = Point(position);
}

void PoseDriverControls::SetBodyRotation(PoseDriverComponent& driver, const Quaternion& rotation) {
  if (HumanPose* pose = FullPose(driver)) {
    const Quaternion q = Normalised(rotation.x, rotation.y, rotation.z, rotation.w);
    pose->root.rotation = SimdFloat4(q.x, q.y, q.z, q.w);
  }
}

bool PoseDriverControls::IsHumanoid(PoseDriverComponent& driver) { return FullPose(driver) != nullptr; }

float PoseDriverControls::GetHumanoidScale(PoseDriverComponent& driver) {
  if (!IsHumanoid(driver)) return 1.0f;
  // IsHumanoid has already shown that the rig instance and its definition exist, so only the human
  // description still needs a test.
  const RigHumanDescription* human = driver.GetRigInstance()->definition->human.Get();
  return human != nullptr ? human->scale : 1.0f;
}

// Goes from bone to skeleton node, from node to rig joint, and from joint to its place in the
// bound list. If bone 5 maps to node 7 and humanJoints[7] is 12, the result is the transform at
// the position where 12 stands in the bound joints.
TransformComponent* PoseDriverControls::FindTransformOfHumanoidBone(PoseDriverComponent& driver, int32_t bone) {
  RigInstance* instance = driver.GetRigInstance();
  SkeletonMapAsset* map = driver.GetSkeletonMap();
  if (instance == nullptr || map == nullptr || !IsHumanoid(driver)) return nullptr;
  const int32_t node = map->GetHumanoidBoneNode(bone);
  const RigDefinition& definition = *instance->definition;
  if (node < 0 || static_cast<uint32_t>(node) >= definition.humanJointCount || definition.humanJoints.IsNull()) {
    return nullptr;
  }
  const int32_t joint = definition.humanJoints[static_cast<uint32_t>(node)];
  const std::vector<int32_t>& joints = driver.GetBoundJoints();
  const std::vector<InstanceId>& transforms = driver.GetBoundTransforms();
  // The two lists run in parallel, entry i of one belonging to entry i of the other; the loop ends
  // with the shorter one and the first match wins.
  for (size_t i = 0; i < joints.size() && i < transforms.size(); ++i) {
    if (joints[i] == joint) return ObjectCast<TransformComponent>(ResolveHandle(transforms[i]));
  }
  return nullptr;
}

}  // namespace orrery
