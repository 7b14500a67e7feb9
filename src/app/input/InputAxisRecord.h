// One named input axis: keys (or mouse and joystick buttons) that drive a
// value toward +1 and -1, mouse movement, or a joystick axis, turned into a
// value once per frame with the axis's gravity, sensitivity, dead zone, snap
// and invert settings. Several axes may share a name: queries by name
// combine them (InputAxisManager).
//
// StoredInputAxis is the axis as content stores it (layout version 3): keys
// by name, no run-time values. The conversion to an axis checks every
// stored value and refuses the record with a reason when one is out of
// range.
#pragma once

#include <cstdint>

#include "app/input/InputNames.h"
#include "core/text/LabeledString.h"

namespace orrery {

class InputAxisManager;

enum InputAxisKind : int32_t {
  kInputAxisKeys = 0,
  kInputAxisMouse = 1,
  kInputAxisJoystick = 2,
};

// Mouse axes: 0 movement x, 1 movement y, any other value the wheel.
inline constexpr int32_t kMouseAxisX = 0;
inline constexpr int32_t kMouseAxisY = 1;
inline constexpr int32_t kMouseAxisWheel = 2;
// Joystick axes 0 to 19 of a joystick row.
inline constexpr int32_t kJoystickAxisCount = 20;
// Joystick rows: 0 any joystick, 1 to 11 joystick n.
inline constexpr int32_t kJoystickRowCount = 12;

// Stored constants of new and default axes.
inline constexpr float kDefaultAxisDeadZone = 0.001f;
inline constexpr float kDefaultAxisSensitivity = 1.0f;
// Gravity and sensitivity of the default key axes (full deflection in a
// quarter second) and of the default button axes (at once).
inline constexpr float kDefaultKeyAxisRate = 4.0f;
inline constexpr float kDefaultButtonAxisRate = 500.0f;
// Dead zone of the default joystick axes.
inline constexpr float kDefaultJoystickDeadZone = 0.2f;

struct InputAxisRecord {
  InputAxisRecord() = default;
  explicit InputAxisRecord(std::string_view axisName) : name(axisName) {}

  // One frame: the value from the keys, the mouse or the joystick.
  void Update(const InputAxisManager& input, float deltaTime);
  // A key axis with no key down returns toward 0 at `gravity` per second.
  void ApplyGravity(float deltaTime);
  // The raw value for a key axis, the value for the other kinds.
  float GetRawValue() const { return kind == kInputAxisKeys ? rawValue : value; }
  // The text the launch dialog shows for one side of the axis.
  LabeledString GetDisplayName(bool negativeSide) const;

  LabeledString name;
  LabeledString descriptiveName;
  LabeledString descriptiveNegativeName;
  int32_t positiveKey = 0;
  int32_t negativeKey = 0;
  int32_t altPositiveKey = 0;
  int32_t altNegativeKey = 0;
  int32_t joystickNumber = 0;
  int32_t kind = kInputAxisKeys;
  float value = 0.0f;     // run-time only
  float rawValue = 0.0f;  // run-time only
  int32_t axisIndex = 0;
  float gravity = 0.0f;
  float deadZone = kDefaultAxisDeadZone;
  float sensitivity = kDefaultAxisSensitivity;
  bool snap = false;
  bool invert = false;
};

// The stored form of one axis.
struct StoredInputAxis {
  static constexpr const char* kStoredTypeName = kInputAxisRecordTypeName;
  static constexpr int32_t kStoredVersion = 3;
  static constexpr uint32_t kKeyMetaFlags = 0x800;
  // Seven strings (a length each), three floats, two flag bytes padded to 4,
  // three integers.
  static constexpr uint32_t kMinimumStoredBytes = 7 * 4 + 3 * 4 + 4 + 3 * 4;

  LabeledString name;
  LabeledString descriptiveName;
  LabeledString descriptiveNegativeName;
  LabeledString negativeKey;
  LabeledString positiveKey;
  LabeledString altNegativeKey;
  LabeledString altPositiveKey;
  float gravity = 0.0f;
  float deadZone = kDefaultAxisDeadZone;
  float sensitivity = kDefaultAxisSensitivity;
  bool snap = false;
  bool invert = false;
  int32_t kind = kInputAxisKeys;
  int32_t axisIndex = 0;
  int32_t joystickNumber = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(kStoredVersion);
    transfer.Transfer(name, "name");
    transfer.Transfer(descriptiveName, "descriptiveName");
    transfer.Transfer(descriptiveNegativeName, "descriptiveNegativeName");
    transfer.Transfer(negativeKey, "negativeKey", kKeyMetaFlags);
    transfer.Transfer(positiveKey, "positiveKey", kKeyMetaFlags);
    transfer.Transfer(altNegativeKey, "altNegativeKey");
    transfer.Transfer(altPositiveKey, "altPositiveKey");
    transfer.Transfer(gravity, "gravity");
    transfer.Transfer(deadZone, "deadZone");
    transfer.Transfer(sensitivity, "sensitivity", kKeyMetaFlags);
    transfer.Transfer(snap, "snap");
    transfer.Transfer(invert, "invert");
    transfer.Align();
    transfer.Transfer(kind, "kind", kKeyMetaFlags);
    transfer.Transfer(axisIndex, "axisIndex");
    transfer.Transfer(joystickNumber, "joystickNumber");
  }
};

// The stored form of an axis: keys by name (a key without a name, 0
// included, is stored as an empty name).
StoredInputAxis ToStoredInputAxis(const InputAxisRecord& axis);
// The axis a stored record describes. False, with the reason, when a value
// is out of range: a key name the key table lacks, a kind other than 0 to 2,
// a joystick number outside 0 to 11, a joystick axis outside 0 to 19, a
// gravity, dead zone or sensitivity that is not a finite number, a negative
// gravity, or a dead zone outside [0, 1). An empty key name is no key.
bool FromStoredInputAxis(const StoredInputAxis& stored, InputAxisRecord& axis, LabeledString& reason);

}  // namespace orrery
