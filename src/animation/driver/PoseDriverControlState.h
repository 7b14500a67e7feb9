// What a pose driver keeps between passes for its script controls: the
// parameter failures already reported, the target alignment scripts start (match one point of the body, at a time of
// the current state, to a world position and rotation by bending the root
// motion over a window of that state), the world pose of the selected
// target and of the support pivot after each advance, and the one-shot
// state-time request handed to the next advance.
//
// Written by the controls on the main thread between passes and by the
// driver's own advance job (PoseDriverControls::AlignDuringAdvance).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

// Target indices: 0 the root, 1 the body, 2..5 the four limb goals.
inline constexpr int32_t kPoseTargetCount = 6;

struct PoseDriverControlState {
  // Any negative start means no alignment runs.
  static constexpr float kInactive = -1.0f;

  float alignStart = kInactive;  // unwrapped normalised state time
  Vector3 alignPosition;
  Quaternion alignRotation = Quaternion::Identity();
  Vector3 alignPositionWeight = Vector3(1.0f, 1.0f, 1.0f);
  float alignRotationWeight = 0.0f;
  // Set by a finishing stop: the next advance takes the whole correction.
  uint8_t alignFinish = 0;
  // Selecting a target while an alignment runs is reported once per
  // alignment.
  uint8_t selectReported = 0;
  // Aligning a driver that is not humanoid is reported once.
  uint8_t refusalReported = 0;

  // World poses after the last advance of a humanoid driver.
  Vector3 selectedPosition;
  Quaternion selectedRotation = Quaternion::Identity();
  Vector3 pivotPosition;

  // The state-time request (normalised time of layer 0's current state).
  uint8_t pendingFlag = 0;
  float pendingValue = 0.0f;

  // Parameter failures reported since the driver last set up:
  // (code, hash of the parameter's name); a script that repeats a failing
  // call is told once. Bounded: a full list starts again.
  static constexpr size_t kMaxReportedParameters = 256;
  std::vector<std::pair<int32_t, uint32_t>> reportedParameters;

  bool IsAligning() const { return alignStart >= 0.0f; }
};

}  // namespace orrery
