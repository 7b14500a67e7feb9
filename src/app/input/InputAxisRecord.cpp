/*
 * Computes an axis's value from keys, mouse or joystick, and converts axis records to and from
 * their stored form. Update chooses the source by kind: key axes move gradually from their
 * previous value, while mouse and joystick axes are computed afresh from the manager's tables.
 * Stored records name their keys instead of numbering them, and reading one back checks the ranges
 * the update arithmetic depends on.
 */
#include "app/input/InputAxisRecord.h"

#include <cmath>

#include "app/input/InputAxisManager.h"
#include "app/input/KeyNames.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// The key-axis part of an update (kind 0).
void UpdateFromKeys(InputAxisRecord& axis, const InputAxisManager& input, float deltaTime) {
  const bool positive = input.IsKeyHeld(axis.positiveKey) || input.IsKeyHeld(axis.altPositiveKey);
  const bool negative = input.IsKeyHeld(axis.negativeKey) || input.IsKeyHeld(axis.altNegativeKey);
  // Set before the early return, so opposite keys held together give a raw value of 0 while the
  // smoothed value stays where it was.
  axis.rawValue = 0.0f;
  if (positive && negative) return;  // both directions at once: the value stays
  if (positive) {
    // Snapping uses up this frame: from -0.6 the value becomes 0 now and starts to climb on the
    // next update.
    if (axis.snap && axis.value < 0.0f) {
      axis.value = 0.0f;
    } else {
      // Without snap, the way back is faster than the climb. From -0.5 with sensitivity 3, gravity
      // 3 and a delta of 0.1, the first step gives -0.2 and gravity then adds 0.3, ending at 0.1.
      axis.value += axis.sensitivity * deltaTime;
      // Still on the other side: gravity helps it back.
      if (axis.value < 0.0f) axis.value += axis.gravity * deltaTime;
    }
    if (axis.value >= 1.0f) axis.value = 1.0f;
    axis.rawValue = 1.0f;
    return;
  }
  if (negative) {
    if (axis.snap && axis.value > 0.0f) {
      axis.value = 0.0f;
    } else {
      axis.value -= axis.sensitivity * deltaTime;
      // Mirror of the positive side; the sign is tested again after the sensitivity step, so
      // gravity is added only if the value has not yet reached 0.
      if (axis.value > 0.0f) axis.value -= axis.gravity * deltaTime;
    }
    if (axis.value <= -1.0f) axis.value = -1.0f;
    axis.rawValue = -1.0f;
    return;
  }
  axis.ApplyGravity(deltaTime);
}

// Rescales what lies beyond the dead zone so that the output starts from 0 at its edge instead of
// jumping. With a dead zone of 0.2, an input of 0.6 gives 0.4 / 0.8 = 0.5, and 0.2 gives 0. The
// dead zone must stay below 1, or the divisor reaches 0.
float ApplyDeadZone(float scaled, float deadZone) {
  if (scaled > 1.0f) return 1.0f;
  if (scaled < -1.0f) return -1.0f;
  if (scaled > -deadZone && scaled < deadZone) return 0.0f;
  if (scaled > 0.0f) return (scaled - deadZone) / (1.0f - deadZone);
  return -((-scaled - deadZone) / (1.0f - deadZone));
}

bool FiniteValue(float value) { return std::isfinite(value); }

// The code of a stored key name; false for a name the table lacks.
bool KeyFromStoredName(const LabeledString& name, int32_t& code, LabeledString& reason) {
  // kNoKeyCode is also the answer for an unknown name, so the name itself decides: empty means the
  // slot has no key, anything else is an error.
  code = KeyCodeFromName(name.View());
  if (code != kNoKeyCode || name.Empty()) return true;
  reason = FormatString("the key name \"%s\" is not known", name.CStr());
  return false;
}

}  // namespace

// Key axes build on their previous value, so the inversion is undone first and applied again at
// the end. An inverted axis left at -0.4 is worked on as 0.4, may rise to 0.7, and is left at
// -0.7. Without the first step its value would change sign from frame to frame.
void InputAxisRecord::Update(const InputAxisManager& input, float deltaTime) {
  // The previous frame left the value inverted.
  if (invert) value = -value;
  switch (kind) {
    case kInputAxisKeys:
      UpdateFromKeys(*this, input, deltaTime);
      break;
    case kInputAxisMouse: {
      const Vector2 delta = input.mouseDelta;
      // An index other than the x and y ones reads the wheel. The movement is already a total for
      // the frame, so it is not multiplied by the delta time.
      const float raw = axisIndex == kMouseAxisX ? delta.x : axisIndex == kMouseAxisY ? delta.y : input.wheelDelta;
      rawValue = raw;
      value = sensitivity * raw;
      break;
    }
    case kInputAxisJoystick: {
      const float raw = input.GetJoystickAxis(joystickNumber, axisIndex);
      rawValue = raw;
      // Sensitivity applies before the dead zone, so raising it also shrinks the stick movement
      // that is ignored: at sensitivity 2 and dead zone 0.2, a raw 0.1 is already at the edge.
      const float scaled = raw * sensitivity;
      value = ApplyDeadZone(scaled, deadZone);
      break;
    }
    default:
      break;
  }
  if (invert) {
    value = -value;
    rawValue = -rawValue;
  }
}

void InputAxisRecord::ApplyGravity(float deltaTime) {
  if (gravity == 0.0f) return;
  if (value > 0.0f) {
    value -= gravity * deltaTime;
    if (value < 0.0f) value = 0.0f;
  } else if (value < 0.0f) {
    value += gravity * deltaTime;
    if (value > 0.0f) value = 0.0f;
  }
}

LabeledString InputAxisRecord::GetDisplayName(bool negativeSide) const {
  if (negativeSide) {
    if (!descriptiveNegativeName.Empty()) return descriptiveNegativeName;
    LabeledString text = descriptiveName.Empty() ? name : descriptiveName;
    text += kAxisNegativeSideSuffix;
    return text;
  }
  if (!descriptiveName.Empty()) {
    // The suffix is there to tell two sides apart, so it is left out when there is no negative key
    // or the negative side has a description of its own.
    if (negativeKey == kNoKeyCode || !descriptiveNegativeName.Empty()) return descriptiveName;
    LabeledString text = descriptiveName;
    text += kAxisPositiveSideSuffix;
    return text;
  }
  if (negativeKey == kNoKeyCode) return name;
  LabeledString text = name;
  text += kAxisPositiveSideSuffix;
  return text;
}

// Current value and raw value are not stored; they are state of the running frame.
StoredInputAxis ToStoredInputAxis(const InputAxisRecord& axis) {
  StoredInputAxis stored;
  stored.name = axis.name;
  stored.descriptiveName = axis.descriptiveName;
  stored.descriptiveNegativeName = axis.descriptiveNegativeName;
  stored.negativeKey = KeyNameFromCode(axis.negativeKey);
  stored.positiveKey = KeyNameFromCode(axis.positiveKey);
  stored.altNegativeKey = KeyNameFromCode(axis.altNegativeKey);
  stored.altPositiveKey = KeyNameFromCode(axis.altPositiveKey);
  stored.gravity = axis.gravity;
  stored.deadZone = axis.deadZone;
  stored.sensitivity = axis.sensitivity;
  stored.snap = axis.snap;
  stored.invert = axis.invert;
  stored.kind = axis.kind;
  stored.axisIndex = axis.axisIndex;
  stored.joystickNumber = axis.joystickNumber;
  return stored;
}

// Works on a local record and hands it over only at the end, so on failure the caller's axis is
// unchanged and reason holds the first problem found.
bool FromStoredInputAxis(const StoredInputAxis& stored, InputAxisRecord& axis, LabeledString& reason) {
  InputAxisRecord result(stored.name.View());
  result.descriptiveName = stored.descriptiveName;
  result.descriptiveNegativeName = stored.descriptiveNegativeName;
  if (!KeyFromStoredName(stored.negativeKey, result.negativeKey, reason) ||
      !KeyFromStoredName(stored.positiveKey, result.positiveKey, reason) ||
      !KeyFromStoredName(stored.altNegativeKey, result.altNegativeKey, reason) ||
      !KeyFromStoredName(stored.altPositiveKey, result.altPositiveKey, reason)) {
    return false;
  }
  if (stored.kind < kInputAxisKeys || stored.kind > kInputAxisJoystick) {
    reason = FormatString("its kind %d is not 0 (keys), 1 (mouse) or 2 (joystick)", stored.kind);
    return false;
  }
  if (stored.joystickNumber < 0 || stored.joystickNumber >= kJoystickRowCount) {
    reason = FormatString("its joystick number %d is outside 0 to %d", stored.joystickNumber, kJoystickRowCount - 1);
    return false;
  }
  // Only joystick axes use the index to address a table; key axes ignore it, and mouse axes treat
  // other numbers as the wheel.
  if (stored.kind == kInputAxisJoystick && (stored.axisIndex < 0 || stored.axisIndex >= kJoystickAxisCount)) {
    reason = FormatString("its joystick axis %d is outside 0 to %d", stored.axisIndex, kJoystickAxisCount - 1);
    return false;
  }
  // Must precede the range tests: a NaN compares false with everything and would pass them.
  if (!FiniteValue(stored.gravity) || !FiniteValue(stored.deadZone) || !FiniteValue(stored.sensitivity)) {
    reason = "its gravity, dead zone or sensitivity is not a number";
    return false;
  }
  // Negative gravity would push a released axis away from 0 without limit.
  if (stored.gravity < 0.0f) {
    reason = FormatString("its gravity %g is negative", static_cast<double>(stored.gravity));
    return false;
  }
  if (stored.deadZone < 0.0f || stored.deadZone >= 1.0f) {
    reason = FormatString("its dead zone %g is outside [0, 1)", static_cast<double>(stored.deadZone));
    return false;
  }
  result.gravity = stored.gravity;
  result.deadZone = stored.deadZone;
  result.sensitivity = stored.sensitivity;
  result.snap = stored.snap;
  result.invert = stored.invert;
  result.kind = stored.kind;
  result.axisIndex = stored.axisIndex;
  result.joystickNumber = stored.joystickNumber;
  axis = std::move(result);
  return true;
}

}  // namespace orrery
