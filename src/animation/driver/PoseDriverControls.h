// What scripts steer a pose driver with, between its passes: its state
// graph's parameters, its layers, the four limb goals and the look-at of
// its goal pass, and its body pose. Every operation works on the driver's
// rig records and checks that they exist (the driver is initialised) and
// that indices and ids name something; a bad layer or goal index is
// reported, a parameter operation returns a result code the caller may
// report.
//
// Main thread only, between the pose driver passes.
#pragma once

#include <cstdint>
#include <string>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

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
  // 2 and 4; code 3 without a name; nothing for 0 or others.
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
};

}  // namespace orrery
