// What scripts steer a pose driver with, between its passes: its state
// graph's parameters, its layers and their states, transitions and clips,
// the four limb goals and the look-at of its goal pass, its body pose, its
// root and the rig's per-driver inputs and results, a state-time request
// and target alignment. Every operation works on the driver's rig records
// and checks that they exist (the driver is initialised) and that indices
// and ids name something; a bad layer, goal or target index is reported, a
// parameter operation returns a result code the caller may report.
//
// Main thread only, between the pose driver passes (but the two hooks of
// the advance pass at the end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/CoreTypes.h"

namespace orrery {

class PoseDriverComponent;
class TransformComponent;

// The outcome of a parameter operation.
enum ParameterResult : int32_t {
  kParameterDone = 0,
  kParameterTypeMismatch = 1,
  kParameterMissing = 2,
  kParameterNotInitialised = 3,
  kParameterDrivenByCurve = 4,
};

inline constexpr int32_t kPoseGoalCount = 4;
inline constexpr int32_t kPoseGazeWeightCount = 4;

// A layer's current or next state: its name and tag (name hashes), its
// normalised time, its length in seconds and whether it loops (1 or 0).
struct PoseStateInfo {
  uint32_t nameHash = 0;
  float time = 0.0f;
  float length = 0.0f;
  uint32_t tagHash = 0;
  int32_t loops = 0;
};
// The transition a layer runs: its two names (hashes) and how far it is.
struct PoseTransitionInfo {
  uint32_t nameHash = 0;
  uint32_t userNameHash = 0;
  float position = 0.0f;
};
// One clip a layer plays and its share of the layer.
struct PoseClipInfo {
  InstanceId clip = 0;
  float weight = 0.0f;
};

struct PoseDriverControls {
  // Parameters by id (the CRC-32 of the parameter's name). Getters leave 0
  // (zero vectors) on failure; setters check, in order, initialised, the
  // id, a clip curve driving the parameter, then the type.
  static ParameterResult GetFloatParameter(PoseDriverComponent& driver, uint32_t id, float& out);
  static ParameterResult SetFloatParameter(PoseDriverComponent& driver, uint32_t id, float value);
  // Moves towards target by |deltaTime| / (dampTime + |deltaTime|) of the
  // way; dampTime not above 0 sets target at once.
  static ParameterResult SetFloatParameterDamped(PoseDriverComponent& driver, uint32_t id, float target,
                                                 float dampTime, float deltaTime);
  static ParameterResult GetBoolParameter(PoseDriverComponent& driver, uint32_t id, bool& out);
  static ParameterResult SetBoolParameter(PoseDriverComponent& driver, uint32_t id, bool value);
  static ParameterResult GetIntParameter(PoseDriverComponent& driver, uint32_t id, int32_t& out);
  static ParameterResult SetIntParameter(PoseDriverComponent& driver, uint32_t id, int32_t value);
  static ParameterResult GetVectorParameter(PoseDriverComponent& driver, uint32_t id, float (&out)[4]);
  static ParameterResult SetVectorParameter(PoseDriverComponent& driver, uint32_t id, const float (&value)[4]);
  // Initialised, the id and the curve check only.
  static ParameterResult CheckParameterWritable(PoseDriverComponent& driver, uint32_t id);
  // A warning naming the parameter (the driver as its object) for codes 1,
  // 2 and 4; code 3 without a name; nothing for 0 or others. Each failure
  // (code and parameter) is reported once per set-up of the driver (and
  // once while it cannot set up), so a
  // script that repeats a failing call every frame is told once.
  static void ReportParameterResult(PoseDriverComponent& driver, int32_t code, const std::string& name);
  static void ReportParameterResultForId(PoseDriverComponent& driver, int32_t code, uint32_t id);

  // Layers: an initialised driver with a layer index outside its graph
  // reports an error; an uninitialised one has no layers and reports
  // nothing.
  static int32_t GetLayerCount(PoseDriverComponent& driver);
  static bool IsValidLayer(PoseDriverComponent& driver, int32_t layer);
  static std::string GetLayerName(PoseDriverComponent& driver, int32_t layer);
  // An invalid layer reads 1 for layer 0 and 0 otherwise; setting one does
  // nothing. Weights that are not numbers are refused by the caller.
  static float GetLayerWeight(PoseDriverComponent& driver, int32_t layer);
  static void SetLayerWeight(PoseDriverComponent& driver, int32_t layer, float weight);
  static bool IsLayerInTransition(PoseDriverComponent& driver, int32_t layer);

  // Limb goals 0..3 (first leg, second leg, first arm, second arm) of a
  // humanoid driver; another index reports an error. Getters give zero
  // vectors, the identity and 0 when there is nothing to read. The goal
  // pass clears the weights after it ran.
  static Vector3 GetGoalPosition(PoseDriverComponent& driver, int32_t goal);
  static void SetGoalPosition(PoseDriverComponent& driver, int32_t goal, const Vector3& position);
  static Quaternion GetGoalRotation(PoseDriverComponent& driver, int32_t goal);
  static void SetGoalRotation(PoseDriverComponent& driver, int32_t goal, const Quaternion& rotation);
  static float GetGoalPositionWeight(PoseDriverComponent& driver, int32_t goal);
  static void SetGoalPositionWeight(PoseDriverComponent& driver, int32_t goal, float weight);
  static float GetGoalRotationWeight(PoseDriverComponent& driver, int32_t goal);
  static void SetGoalRotationWeight(PoseDriverComponent& driver, int32_t goal, float weight);
  // The look-at target, and its weights: 0 the clamp, 1 body, 2 head, 3
  // eyes.
  static void SetGazeTarget(PoseDriverComponent& driver, const Vector3& target);
  static void SetGazeWeights(PoseDriverComponent& driver, int32_t weight, float value);
  static float GetGazeWeight(PoseDriverComponent& driver, int32_t weight);
  static Vector3 GetGazeTarget(PoseDriverComponent& driver);

  // The body pose: a humanoid's body transform in its pose; for another
  // skeleton the driver's root as the rig sees it (set does nothing).
  static Vector3 GetBodyPosition(PoseDriverComponent& driver);
  static Quaternion GetBodyRotation(PoseDriverComponent& driver);
  static void SetBodyPosition(PoseDriverComponent& driver, const Vector3& position);
  static void SetBodyRotation(PoseDriverComponent& driver, const Quaternion& rotation);

  // Initialised over a skeleton map with a humanoid skeleton.
  static bool IsHumanoid(PoseDriverComponent& driver);
  // The humanoid description's scale, 1 for other drivers.
  static float GetHumanoidScale(PoseDriverComponent& driver);
  // The transform bound to the joint that plays a humanoid bone (0..23 the
  // body, 24..53 the fingers), null at any miss.
  static TransformComponent* FindTransformOfHumanoidBone(PoseDriverComponent& driver, int32_t bone);

  // --- States, transitions and clips of a layer (PoseDriverStates.cpp) ---
  // The current state, or the next one, which exists only while a
  // transition runs; false (out left as it was) when there is none.
  static bool GetStateInfo(PoseDriverComponent& driver, int32_t layer, bool current, PoseStateInfo& out);
  // Only while a transition runs.
  static bool GetTransitionInfo(PoseDriverComponent& driver, int32_t layer, PoseTransitionInfo& out);
  // The clips of the current motion (their weights times 1 - the
  // cross-fade) or, during a transition, of the next one (times the
  // cross-fade); empty for a layer without motions.
  static bool GetClipInfos(PoseDriverComponent& driver, int32_t layer, bool current, std::vector<PoseClipInfo>& out);

  // --- Root, results and per-driver inputs of the rig ---
  // Where the rig places the driver's root (the transform's world pose as
  // of the last pass); zero and the identity when not set up. Setting it
  // moves the transform there at the next advance (with root motion).
  static Vector3 GetRootPosition(PoseDriverComponent& driver);
  static void SetRootPosition(PoseDriverComponent& driver, const Vector3& position);
  static Quaternion GetRootRotation(PoseDriverComponent& driver);
  static void SetRootRotation(PoseDriverComponent& driver, const Quaternion& rotation);
  // The layers' blend of their clips' height-baked (or reserved-curve)
  // values, 0 when not set up.
  static float GetBlendValue(PoseDriverComponent& driver);
  // Where between the two feet the support pivot sits (0 the first foot, 1
  // the second), 0 when not set up.
  static float GetOutputValue(PoseDriverComponent& driver);
  // The support pivot in the world after the last advance of a humanoid.
  static Vector3 GetOffsetPosition(PoseDriverComponent& driver);
  // The next advance plays layer 0's first state machine from this
  // normalised state time.
  static void RequestPending(PoseDriverComponent& driver, float normalisedTime);
  // How much the root motion turns about the supporting foot (1 fully, 0
  // not), whether limb goals are held to the speed the clips move them at,
  // and whether every layer (not only the first) places the body.
  static float GetControlFloat(PoseDriverComponent& driver);
  static void SetControlFloat(PoseDriverComponent& driver, float value);
  static bool GetControlByte(PoseDriverComponent& driver);
  static void SetControlByte(PoseDriverComponent& driver, bool value);
  static bool GetControlByte2(PoseDriverComponent& driver);
  static void SetControlByte2(PoseDriverComponent& driver, bool value);

  // --- Target alignment (PoseDriverTargets.cpp) ---
  // Bends a humanoid's root motion so that, at targetTime (normalised, of
  // layer 0's current state), the target part (0 root, 1 body, 2..5 limb
  // goals) is at position and rotation; the correction starts at
  // startTime and is spread over the window. positionWeight scales the
  // correction per axis of the root, rotationWeight the turn. A target
  // index of 6 or more is reported; nothing starts while an alignment
  // runs, the driver is not set up or not humanoid, or when a state that
  // does not loop has already passed the window.
  static void StartTargetAlignment(PoseDriverComponent& driver, const Vector3& position, const Quaternion& rotation,
                                   int32_t target, const Vector3& positionWeight, float rotationWeight,
                                   float startTime, float targetTime);
  // finish: the next advance applies the whole remaining correction and
  // ends the alignment; otherwise it ends now, leaving the root where it is.
  static void StopTargetAlignment(PoseDriverComponent& driver, bool finish);
  static bool IsAligningToTarget(PoseDriverComponent& driver);
  // Which part, at which normalised state time, the selected target pose
  // describes; refused (reported once per alignment) while an alignment
  // runs, since that alignment steers by them.
  static void SetSelectedTarget(PoseDriverComponent& driver, int32_t target, float targetTime);
  static Vector3 GetSelectedTargetPosition(PoseDriverComponent& driver);
  static Quaternion GetSelectedTargetRotation(PoseDriverComponent& driver);

  // --- Hooks of the advance pass ---
  // Main thread, before the advance jobs: hands the state-time request to
  // the rig (once).
  static void HandOverPendingRequest(PoseDriverComponent& driver);
  // The driver's advance job, after the layers are evaluated and before
  // the root motion is taken: bends the root motion for a running
  // alignment, then keeps the world poses of the selected target and the
  // support pivot.
  static void AdvanceTargets(PoseDriverComponent& driver);
};

}  // namespace orrery
