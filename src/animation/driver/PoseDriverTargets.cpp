// Target alignment of a humanoid pose driver and the world poses of its
// selected target and support pivot.
//
// An advance evaluates, for layer 0, where the selected part (the root,
// the body or a limb goal) will be at the control block's target time,
// relative to the root after this advance. While an alignment runs, each
// advance inside its window moves and turns the root motion by the share
// of the remaining error that this step covers (its normalised time step
// over the time that was left before it), so the part lands on the target
// at the advance that reaches the target time.
#include <algorithm>
#include <cmath>

#include "animation/driver/PoseDriverComponent.h"
#include "animation/driver/PoseDriverControls.h"
#include "animation/rig/RigRuntimeRecords.h"
#include "animation/rig/StateMachine.h"
#include "core/log/Log.h"
#include "core/math/FiniteValues.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

Vector3 Xyz(const SimdFloat4& v) { return Vector3(v[0], v[1], v[2]); }
Quaternion Xyzw(const SimdFloat4& q) { return NormalizeQuaternionSafe(Quaternion(q[0], q[1], q[2], q[3])); }

// A rigid pose in the world or relative to the root.
struct Pose {
  Vector3 position;
  Quaternion rotation = Quaternion::Identity();
};
Pose Compose(const Pose& parent, const Pose& child) {
  return Pose{parent.position + RotateVectorByQuaternion(parent.rotation, child.position),
              NormalizeQuaternionSafe(MultiplyQuaternion(parent.rotation, child.rotation))};
}
// A rig transform as a pose, its translation scaled by the human scale.
Pose Scaled(const JointTransform& x, float scale) { return Pose{Xyz(x.translation) * scale, Xyzw(x.rotation)}; }

const RigHumanDescription* HumanOf(PoseDriverComponent& driver) {
  const RigInstance* instance = driver.GetRigInstance();
  if (instance == nullptr || instance->definition == nullptr || !instance->definition->IsHuman() ||
      instance->output == nullptr || instance->output->humanPoses[0] == nullptr) {
    return nullptr;
  }
  return instance->definition->human.Get();
}

float ScaleOf(const RigHumanDescription& human) {
  return std::isfinite(human.scale) && human.scale > 0.0f ? human.scale : 1.0f;
}

// Layer 0's current state: its unwrapped normalised time, its duration
// and whether it loops (time 0, duration 1 without layers).
struct StateClock {
  float time = 0.0f;
  float duration = 1.0f;
  bool loops = false;
};
StateClock ClockOf(const RigInstance& instance) {
  StateClock clock;
  if (instance.graph == nullptr || instance.graphMemory == nullptr || instance.graph->layers.count == 0) return clock;
  const LayerConstant* layer = instance.graph->layers.At(0);
  if (layer == nullptr || layer->stateMachineIndex >= instance.graph->stateMachines.count ||
      layer->stateMachineIndex >= instance.graphMemory->stateMachineCount) {
    return clock;
  }
  const StateMachineMemory* machine = instance.graphMemory->StateMachine(layer->stateMachineIndex);
  const StateMachineConstant* constant = instance.graph->stateMachines.At(layer->stateMachineIndex);
  if (machine == nullptr || constant == nullptr || machine->currentState < 0 ||
      static_cast<uint32_t>(machine->currentState) >= machine->stateCount ||
      static_cast<uint32_t>(machine->currentState) >= constant->states.count) {
    return clock;
  }
  const StateMemory* memory = machine->State(static_cast<uint32_t>(machine->currentState));
  const StateConstant* state = constant->states.At(static_cast<uint32_t>(machine->currentState));
  if (memory == nullptr || state == nullptr) return clock;
  clock.time = memory->time;
  clock.duration = memory->duration;
  clock.loops = state->secondFlag != 0;
  return clock;
}

void ReportOnce(PoseDriverComponent& driver, uint8_t& reported, const LabeledString& text) {
  if (reported != 0) return;
  reported = 1;
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError, driver.GetInstanceId());
}

// The part of the body a finishing alignment takes as it is now (relative
// to the root), not at the target time.
Pose PartNow(const RigOutput& out, int32_t target, float scale) {
  const HumanPose& pose = *out.humanPoses[0];
  if (target == 1) return Scaled(pose.root, scale);
  if (target >= 2 && target < 2 + kHumanGoalCount) return Scaled(pose.goals[target - 2].transform, scale);
  return Pose{};
}

}  // namespace

void PoseDriverControls::StartTargetAlignment(PoseDriverComponent& driver, const Vector3& position,
                                              const Quaternion& rotation, int32_t target,
                                              const Vector3& positionWeight, float rotationWeight, float startTime,
                                              float targetTime) {
  PoseDriverControlState& s = driver.controlState;
  if (target < 0 || target >= kPoseTargetCount) {
    ReportErrorString(FormatString("Pose driver '%s': there is no target %d to align (targets are 0 to 5)",
                                   driver.GetName(), target),
                      0, __FILE__, __LINE__, kReportError, driver.GetInstanceId());
    return;
  }
  RigInstance* instance = driver.GetRigInstance();
  if (s.IsAligning() || instance == nullptr) return;
  if (HumanOf(driver) == nullptr) {
    // Only a human pose knows where its body and limb goals will be.
    ReportOnce(driver, s.refusalReported,
               FormatString("Pose driver '%s' cannot align to a target: its skeleton is not humanoid",
                            driver.GetName()));
    return;
  }
  const StateClock clock = ClockOf(*instance);
  const float cycle = std::floor(clock.time);
  const float start = cycle + std::max(clock.time - cycle, startTime);
  const float end = cycle + targetTime;
  if (!clock.loops && targetTime < start) return;
  s.alignPositionWeight = positionWeight;
  s.alignRotationWeight = rotationWeight;
  s.alignStart = start;
  s.alignPosition = position;
  s.alignRotation = Dot(rotation, rotation) > 0.0f ? NormalizeQuaternionSafe(rotation) : Quaternion::Identity();
  s.alignFinish = 0;
  s.selectReported = 0;
  instance->input->targetIndex = target;
  instance->input->targetTime = start > end ? end + 1.0f : end;
}

void PoseDriverControls::StopTargetAlignment(PoseDriverComponent& driver, bool finish) {
  if (finish) {
    if (driver.controlState.IsAligning()) driver.controlState.alignFinish = 1;
  } else {
    driver.controlState.alignStart = PoseDriverControlState::kInactive;
    driver.controlState.alignFinish = 0;
  }
}

bool PoseDriverControls::IsAligningToTarget(PoseDriverComponent& driver) { return driver.controlState.IsAligning(); }

void PoseDriverControls::SetSelectedTarget(PoseDriverComponent& driver, int32_t target, float targetTime) {
  if (target < 0 || target >= kPoseTargetCount) {
    ReportErrorString(FormatString("Pose driver '%s': there is no target %d to select (targets are 0 to 5)",
                                   driver.GetName(), target),
                      0, __FILE__, __LINE__, kReportError, driver.GetInstanceId());
    return;
  }
  RigInstance* instance = driver.GetRigInstance();
  if (instance == nullptr || instance->input == nullptr) return;
  PoseDriverControlState& s = driver.controlState;
  if (s.IsAligning()) {
    // The running alignment steers by the selected target; changing it
    // would send the alignment after another part or time.
    ReportOnce(driver, s.selectReported,
               FormatString("Pose driver '%s' is aligning to a target: the target cannot be selected until it ends",
                            driver.GetName()));
    return;
  }
  instance->input->targetIndex = target;
  instance->input->targetTime = targetTime;
}

Vector3 PoseDriverControls::GetSelectedTargetPosition(PoseDriverComponent& driver) {
  return driver.controlState.selectedPosition;
}

// The limb goals carry no axis rotation of their own (identities), so the
// goal targets' rotations need no turn.
Quaternion PoseDriverControls::GetSelectedTargetRotation(PoseDriverComponent& driver) {
  return driver.controlState.selectedRotation;
}

void PoseDriverControls::AdvanceTargets(PoseDriverComponent& driver) {
  const RigHumanDescription* human = HumanOf(driver);
  if (human == nullptr) return;
  RigInstance& instance = *driver.GetRigInstance();
  RigOutput& out = *instance.output;
  PoseDriverControlState& s = driver.controlState;
  const float scale = ScaleOf(*human);
  const Pose root{driver.GetRootPosition(), NormalizeQuaternionSafe(driver.GetRootRotation())};
  // Where the selected part will be at the target time, relative to the
  // root after this advance.
  const Pose selected = Scaled(out.firstLayerReference, scale);
  Pose predicted = Compose(root, Scaled(out.rootMotionDelta, scale));

  if (s.IsAligning()) {
    const StateClock clock = ClockOf(instance);
    const bool finish = s.alignFinish != 0;
    if (finish || !(s.alignStart > clock.time)) {
      float w = 1.0f;
      Pose part = selected;
      if (finish) {
        part = PartNow(out, instance.input->targetIndex, scale);
      } else {
        const float step = clock.duration != 0.0f ? instance.input->deltaTime / clock.duration
                                                  : instance.input->deltaTime;
        // The state has already advanced by this step: its share of the
        // time that was left, so the last share is taken at the advance
        // that reaches the target time (where the part's pose at that
        // time is its pose now, with nothing left to predict).
        const float remaining = std::max(instance.input->targetTime - clock.time, 0.0f);
        w = remaining > kRigWrapEpsilon ? std::clamp(step / (step + remaining), 0.0f, 1.0f) : 1.0f;
        if (!std::isfinite(w)) w = 1.0f;
      }
      // The target in the predicted root's frame; the correction c placed
      // after the root motion moves the part w of the way onto it (exactly
      // onto it at w = 1, turn included).
      const Quaternion inverse = Conjugate(predicted.rotation);
      const Pose m{RotateVectorByQuaternion(inverse, s.alignPosition - predicted.position),
                   NormalizeQuaternionSafe(MultiplyQuaternion(inverse, s.alignRotation))};
      const Quaternion whole = NormalizeQuaternionSafe(MultiplyQuaternion(m.rotation, Conjugate(part.rotation)));
      const Quaternion turn = LerpQuaternionShortest(Quaternion::Identity(), whole, s.alignRotationWeight * w);
      const Vector3 moved = part.position + (m.position - part.position) * w;
      const Vector3 shift =
          ScaleVector3(s.alignPositionWeight, moved - RotateVectorByQuaternion(turn, part.position));
      // Into the root motion, whose translation is kept in the human's own
      // units.
      JointTransform& delta = out.rootMotionDelta;
      const Quaternion deltaRotation = Xyzw(delta.rotation);
      const Vector3 translation = Xyz(delta.translation) + RotateVectorByQuaternion(deltaRotation, shift / scale);
      const Quaternion rotation = NormalizeQuaternionSafe(MultiplyQuaternion(deltaRotation, turn));
      if (IsFinite(translation) && IsFinite(rotation)) {
        delta.translation = SimdFloat4(translation.x, translation.y, translation.z, 0.0f);
        delta.rotation = SimdFloat4(rotation.x, rotation.y, rotation.z, rotation.w);
        predicted = Compose(root, Scaled(delta, scale));
      } else {
        // A target too far to reach in numbers: the root would become
        // infinite and stay so in the rig. The alignment ends instead.
        w = 1.0f;
      }
      if (w >= 1.0f) s.alignStart = PoseDriverControlState::kInactive;
    }
    s.alignFinish = 0;
  }

  const Pose world = Compose(predicted, selected);
  s.selectedPosition = world.position;
  s.selectedRotation = world.rotation;
  s.pivotPosition = Compose(predicted, Pose{Xyz(instance.memory->pivotPosition) * scale, Quaternion::Identity()}).position;
}

}  // namespace orrery
