/*
 * Answers script queries about input from the input axis manager, which each query fetches anew,
 * so a missing manager is handled on the spot with a fixed answer. Key codes, mouse buttons and
 * key names are all reduced to one key code, checked, and then read through the same helper; a
 * failed check raises a script exception instead. Axis and button names go to the manager as
 * given. Sensor samples and position tracking have no device behind them and answer with
 * constants.
 */
#include "script/bindings/InputHelpers.h"

#include "app/InputAxisManager.h"
#include "app/KeyNames.h"
#include "app/platform/InputDeviceGlue.h"
#include "core/log/Log.h"
#include "script/ScriptExceptions.h"

namespace orrery {

namespace {

// The return after the switch serves a query value outside the three enumerators, which a cast
// from a script's integer could produce: it reads as false.
bool ReadKeyBit(const InputAxisManager& input, int32_t code, KeyQuery query) {
  switch (query) {
    case KeyQuery::kHeld: return input.IsKeyHeld(code);
    case KeyQuery::kWentDown: return input.IsKeyDown(code);
    case KeyQuery::kWentUp: return input.IsKeyUp(code);
  }
  return false;
}

// Callers check the code first. The manager is looked up only here, after that check, so a bad
// code raises its exception even when there is no manager.
bool ReadCheckedKey(int32_t code, KeyQuery query) {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr && ReadKeyBit(*input, code, query);
}

}  // namespace

bool QueryKeyCode(int32_t code, KeyQuery query) {
  if (!IsValidKeyCode(code)) {
    RaiseEngineScriptException(kInvalidKeyCodeFormat, code);
    return false;
  }
  return ReadCheckedKey(code, query);
}

bool QueryMouseButton(int32_t button, KeyQuery query) {
  // In 64 bits: no button number can wrap around into a valid code.
  const int64_t code = int64_t{kFirstMouseButtonKeyCode} + button;
  // The test is on the key code, not on the button's sign: button 0 gives 323, button -322 gives 1
  // and passes, while -323 gives 0 and raises.
  if (code < 1 || code >= kKeyCodeCount) {
    // The cast matches the format's %lld, since a variadic argument is not converted to the type
    // its format names.
    RaiseEngineScriptException(kInvalidMouseButtonFormat, static_cast<long long>(button));
    return false;
  }
  return ReadCheckedKey(static_cast<int32_t>(code), query);
}

bool QueryKeyName(const LabeledString& keyName, KeyQuery query) {
  const int32_t code = KeyCodeFromName(keyName.View());
  if (code == kNoKeyCode) {
    // The precision of %.*s must be an int, so the size is compared before it is narrowed: a
    // 5-byte name shows 5 bytes, a 300-byte name 200.
    const int shown = keyName.Size() < kShownKeyNameBytes ? static_cast<int>(keyName.Size()) : kShownKeyNameBytes;
    RaiseEngineScriptException(kUnknownKeyNameFormat, shown, keyName.CStr());
    return false;
  }
  return ReadCheckedKey(code, query);
}

bool IsAnyKeyHeld() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr && input->AnyKey();
}

bool DidAnyKeyGoDown() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr && input->AnyKeyDown();
}

float ReadAxisValue(const LabeledString& axisName) {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr ? input->GetAxisValue(axisName.View()) : 0.0f;
}

float ReadRawAxisValue(const LabeledString& axisName) {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr ? input->GetAxisRawValue(axisName.View()) : 0.0f;
}

// Unlike QueryKeyName, this raises nothing itself for a name it cannot match; the manager's answer
// is passed on.
bool QueryAxisButton(const LabeledString& axisName, KeyQuery query) {
  const InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return false;
  switch (query) {
    case KeyQuery::kHeld: return input->IsAxisButtonHeld(axisName.View());
    case KeyQuery::kWentDown: return input->IsAxisButtonPressed(axisName.View());
    case KeyQuery::kWentUp: return input->IsAxisButtonReleased(axisName.View());
  }
  return false;
}

std::vector<LabeledString> ListControllerNames() {
  std::vector<LabeledString> names;
  QueryJoystickNames(names);
  return names;
}

void ClearInputState() { ResetAllInputState(); }

Vector3 ReadPointerPosition() {
  const InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr) return Vector3::Zero();
  return Vector3(input->mousePosition.x, input->mousePosition.y, 0.0f);
}

LabeledString ReadTypedText() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr ? input->typedText : LabeledString();
}

LabeledString ReadCompositionText() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr ? input->compositionText : LabeledString();
}

Vector2 ReadCompositionCursorPosition() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr ? input->compositionCursorPosition : Vector2();
}

void WriteCompositionCursorPosition(const Vector2& position) {
  if (InputAxisManager* input = GetInputAxisManager()) input->compositionCursorPosition = position;
}

bool IsCompositionInProgress() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr && input->imeOpen;
}

int32_t ReadCompositionMode() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr ? input->imeModeRequest : 0;
}

void WriteCompositionMode(int32_t mode) {
  if (InputAxisManager* input = GetInputAxisManager()) input->imeModeRequest = mode;
}

bool ReadHoldKeysWhileTyping() {
  const InputAxisManager* input = GetInputAxisManager();
  // Without a manager this gives true, unlike the other yes/no reads here, whose && gives false.
  return input == nullptr || input->blockKeysWhileTextFocused;
}

void WriteHoldKeysWhileTyping(bool hold) {
  if (InputAxisManager* input = GetInputAxisManager()) input->blockKeysWhileTextFocused = hold;
}

int32_t GetSensorSampleCount() { return 0; }

Vector3 ReadSensorSample(int32_t index) {
  const int32_t count = GetSensorSampleCount();
  // With a count of 0 every index raises, index 0 included, because 0 >= 0 holds.
  if (index < 0 || index >= count) RaiseEngineScriptException(kSensorSampleIndexFormat, index, count);
  return Vector3::Zero();
}

Vector3 ReadMagneticField() {
  const SensorReading& reading = GetDefaultSensorReading();
  return Vector3(reading.vector[0], reading.vector[1], reading.vector[2]);
}

int32_t GetPositionTrackingStatus() { return kPositionTrackingStopped; }

int32_t GetDeviceHolding() { return 0; }

PositionFix ReadLastPositionFix() {
  // The status is a constant other than running, so every call logs the line.
  if (GetPositionTrackingStatus() != kPositionTrackingRunning) LogPrintf("%s", kPositionNotTrackedLine);
  return PositionFix();
}

}  // namespace orrery
