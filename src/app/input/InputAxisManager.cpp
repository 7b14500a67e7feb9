/*
 * Collects device input during a frame, turns it into axis values once per frame, and answers
 * queries by axis name or key code. SetKeyState and SetJoystickAxis fill the key sets and joystick
 * rows; UpdateAxes then derives row 0 and lets the axis records read those tables back through the
 * manager. Queries by name scan the axis list, so several axes may share a name and are combined.
 * EndFrame must come after the frame's queries, because it clears the key transitions they test.
 * The stored form replaces the axis list record by record, leaving out those that fail the checks.
 */
#include "app/input/InputAxisManager.h"

#include <cmath>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(InputAxisManager)

void InputAxisManager::RegisterClass() { RegisterConcreteClass<InputAxisManager>(); }

// The key sets get their size here because SetKeyState and the key queries index them directly by
// key code, with no growth later. Any change to the number of key codes has to reach all three
// sets.
InputAxisManager::InputAxisManager(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {
  BuildKeyNameTables();
  AddDefaultAxes();
  heldKeys.Resize(kKeyCodeCount);
  pressedKeys.Resize(kKeyCodeCount);
  releasedKeys.Resize(kKeyCodeCount);
}

// The list is emptied first because AddDefaultAxes appends: without that, a second call would
// leave two copies of each default axis. Key sets, joystick values and mouse state are not
// touched.
void InputAxisManager::Reset() {
  axes.clear();
  compositionText.Clear();
  AddDefaultAxes();
}

// --- Default axes -------------------------------------------------------------

void InputAxisManager::AddKeyAxis(const char* name, int32_t positive, int32_t negative, int32_t altPositive,
                                  int32_t altNegative, float rate, bool snap) {
  // The reference points into the vector, so it is valid only until the next axis is added.
  InputAxisRecord& axis = axes.emplace_back(name);
  axis.positiveKey = positive;
  axis.negativeKey = negative;
  axis.altPositiveKey = altPositive;
  axis.altNegativeKey = altNegative;
  // One rate serves both directions: at a rate of 4, a held key takes the value from 0 to 1 in a
  // quarter of a second, and releasing it brings the value back to 0 in the same time.
  axis.gravity = rate;
  axis.sensitivity = rate;
  axis.snap = snap;
}

void InputAxisManager::AddMouseAxis(const char* name, int32_t axisIndex) {
  InputAxisRecord& axis = axes.emplace_back(name);
  axis.kind = kInputAxisMouse;
  axis.axisIndex = axisIndex;
  // Mouse movement is neither clamped nor cut by a dead zone in InputAxisRecord::Update; only the
  // sensitivity shapes it.
  axis.deadZone = 0.0f;
  axis.sensitivity = kDefaultAxisSensitivity;
}

void InputAxisManager::AddJoystickAxis(const char* name, int32_t axisIndex, bool invert) {
  InputAxisRecord& axis = axes.emplace_back(name);
  axis.kind = kInputAxisJoystick;
  axis.axisIndex = axisIndex;
  // With sensitivity 1 the stick position reaches the dead zone step unscaled, so full deflection
  // gives exactly 1 or -1.
  axis.sensitivity = 1.0f;
  axis.deadZone = kDefaultJoystickDeadZone;
  axis.invert = invert;
}

// Order matters for equal values: lookups by name keep the first axis of equal magnitude, so the
// keyboard axes added here win a tie against the joystick axes of the same name.
void InputAxisManager::AddDefaultAxes() {
  // Keyboard (arrows and the letter keys beside them) and mouse buttons.
  AddKeyAxis(kAxisNameLeftRight, kKeyCodeRightArrow, kKeyCodeLeftArrow, 'd', 'a', kDefaultKeyAxisRate, true);
  AddKeyAxis(kAxisNameForeAft, kKeyCodeUpArrow, kKeyCodeDownArrow, 'w', 's', kDefaultKeyAxisRate, true);
  AddKeyAxis(kAxisNameActionA, kKeyCodeLeftControl, kNoKeyCode, MouseButtonKeyCode(0), kNoKeyCode,
             kDefaultButtonAxisRate, false);
  AddKeyAxis(kAxisNameActionB, kKeyCodeLeftAlt, kNoKeyCode, MouseButtonKeyCode(1), kNoKeyCode,
             kDefaultButtonAxisRate, false);
  AddKeyAxis(kAxisNameActionC, kKeyCodeLeftWindows, kNoKeyCode, MouseButtonKeyCode(2), kNoKeyCode,
             kDefaultButtonAxisRate, false);
  AddKeyAxis(kAxisNameLeap, kKeyCodeSpace, kNoKeyCode, kNoKeyCode, kNoKeyCode, kDefaultButtonAxisRate, false);
  AddMouseAxis(kAxisNameTrackX, kMouseAxisX);
  AddMouseAxis(kAxisNameTrackY, kMouseAxisY);
  AddMouseAxis(kAxisNameTrackWheel, kMouseAxisWheel);
  // Any joystick: the stick (its y grows downward, so the axis is
  // inverted) and the first four buttons, under the keyboard axes' names so
  // that queries by name combine both.
  AddJoystickAxis(kAxisNameLeftRight, 0, false);
  AddJoystickAxis(kAxisNameForeAft, 1, true);
  AddKeyAxis(kAxisNameActionA, JoystickButtonKeyCode(0, 0), kNoKeyCode, kNoKeyCode, kNoKeyCode,
             kDefaultButtonAxisRate, false);
  AddKeyAxis(kAxisNameActionB, JoystickButtonKeyCode(0, 1), kNoKeyCode, kNoKeyCode, kNoKeyCode,
             kDefaultButtonAxisRate, false);
  AddKeyAxis(kAxisNameActionC, JoystickButtonKeyCode(0, 2), kNoKeyCode, kNoKeyCode, kNoKeyCode,
             kDefaultButtonAxisRate, false);
  AddKeyAxis(kAxisNameLeap, JoystickButtonKeyCode(0, 3), kNoKeyCode, kNoKeyCode, kNoKeyCode,
             kDefaultButtonAxisRate, false);
}

// --- Device input -------------------------------------------------------------

void InputAxisManager::SetKeyState(int32_t code, bool down) {
  if (!IsValidKeyCode(code)) return;
  const uint32_t bit = static_cast<uint32_t>(code);
  const bool held = heldKeys.Test(bit);
  // Both transitions are judged against the state before this event, so the held bit is written
  // last. A repeated down finds the key already held and sets nothing.
  if (down && !held) pressedKeys.Set(bit);
  if (!down && held) releasedKeys.Set(bit);
  heldKeys.Assign(bit, down);
}

void InputAxisManager::SetJoystickAxis(int32_t row, int32_t axis, float value) {
  // The unsigned casts let one comparison reject both ends of the range: -1 becomes 4294967295,
  // which is above any row or axis count.
  if (static_cast<uint32_t>(row) >= static_cast<uint32_t>(kJoystickRowCount) ||
      static_cast<uint32_t>(axis) >= static_cast<uint32_t>(kJoystickAxisCount)) {
    return;
  }
  joystickAxisValues[static_cast<size_t>(row)][static_cast<size_t>(axis)] = value;
}

float InputAxisManager::GetJoystickAxis(int32_t row, int32_t axis) const {
  // Same range test as in SetJoystickAxis. Joystick axes read through here during their update, so
  // a bad axis number gives them a centred stick and no read outside the table.
  if (static_cast<uint32_t>(row) >= static_cast<uint32_t>(kJoystickRowCount) ||
      static_cast<uint32_t>(axis) >= static_cast<uint32_t>(kJoystickAxisCount)) {
    return 0.0f;
  }
  return joystickAxisValues[static_cast<size_t>(row)][static_cast<size_t>(axis)];
}

// --- Once per frame -------------------------------------------------------------

void InputAxisManager::UpdateAxes() {
  // Without a frame time manager the delta is 0: key axes then do not ramp, while mouse and
  // joystick axes, which ignore the delta, still follow their devices.
  const FrameTimeManager* time = GetFrameTimeManager();
  UpdateAxes(time != nullptr ? time->GetFrame().delta : 0.0f);
}

void InputAxisManager::UpdateAxes(float deltaTime) {
  // Row 0: per axis the value of largest magnitude over all joysticks, the
  // lower row on a tie.
  auto& anyJoystick = joystickAxisValues[0];
  // Row 0 is rebuilt on each call, so a value written to it directly does not survive. With -0.8
  // in row 1 and 0.5 in row 2 the result is -0.8; a 0.8 in row 2 would not replace it either,
  // because the comparison is strict.
  anyJoystick.fill(0.0f);
  for (size_t row = 1; row < joystickAxisValues.size(); ++row) {
    for (size_t axis = 0; axis < anyJoystick.size(); ++axis) {
      const float candidate = joystickAxisValues[row][axis];
      if (std::fabs(candidate) > std::fabs(anyJoystick[axis])) anyJoystick[axis] = candidate;
    }
  }
  // The axes come after row 0 is complete, since a joystick axis with joystick number 0 reads that
  // row.
  for (InputAxisRecord& axis : axes) axis.Update(*this, deltaTime);
}

// Held keys, joystick values and the mouse position carry over to the next frame; only what
// describes a change within this frame is dropped.
void InputAxisManager::EndFrame() {
  pressedKeys.Clear();
  releasedKeys.Clear();
  mouseDelta = Vector2();
  wheelDelta = 0.0f;
  typedText.Clear();
}

// Unlike EndFrame this also forgets held keys, and no release is recorded for them: the later
// key-up finds the key not held and sets nothing. If the device reports another down first, it
// counts as a new press. Typed text is kept.
void InputAxisManager::ClearFrameState() {
  for (InputAxisRecord& axis : axes) {
    axis.value = 0.0f;
    axis.rawValue = 0.0f;
  }
  heldKeys.Clear();
  pressedKeys.Clear();
  releasedKeys.Clear();
  for (auto& row : joystickAxisValues) row.fill(0.0f);
  mouseDelta = Vector2();
  wheelDelta = 0.0f;
}

// --- Queries ------------------------------------------------------------------

namespace {

// The sign survives, as only magnitudes are compared: axes of one name at 0.4 and -0.7 give -0.7,
// not their sum.
template <class ValueOf>
float StrongestValue(const std::vector<InputAxisRecord>& axes, std::string_view name, ValueOf valueOf) {
  float result = 0.0f;
  for (const InputAxisRecord& axis : axes) {
    if (axis.name.View() != name) continue;
    const float value = valueOf(axis);
    if (std::fabs(value) > std::fabs(result)) result = value;
  }
  return result;
}

// Unused key slots need no check here, because the key tests passed in answer false for
// kNoKeyCode.
template <class KeyTest>
bool AnyAxisKey(const std::vector<InputAxisRecord>& axes, std::string_view name, bool keyAxesOnly, KeyTest test) {
  for (const InputAxisRecord& axis : axes) {
    if (axis.name.View() != name || (keyAxesOnly && axis.kind != kInputAxisKeys)) continue;
    if (test(axis.positiveKey) || test(axis.negativeKey) || test(axis.altPositiveKey) || test(axis.altNegativeKey))
      return true;
  }
  return false;
}

// Looks at whole words, 32 key codes at a time, instead of testing each code.
bool AnyBitSet(const DynamicBitset& bits) {
  for (uint32_t word = 0; word < bits.WordCount(); ++word) {
    if (bits.Words()[word] != 0) return true;
  }
  return false;
}

}  // namespace

float InputAxisManager::GetAxisValue(std::string_view name) const {
  return StrongestValue(axes, name, [](const InputAxisRecord& axis) { return axis.value; });
}

float InputAxisManager::GetAxisRawValue(std::string_view name) const {
  return StrongestValue(axes, name, [](const InputAxisRecord& axis) { return axis.GetRawValue(); });
}

bool InputAxisManager::IsAxisButtonHeld(std::string_view name) const {
  return AnyAxisKey(axes, name, false, [this](int32_t code) { return IsKeyHeld(code); });
}

bool InputAxisManager::IsAxisButtonPressed(std::string_view name) const {
  return AnyAxisKey(axes, name, true, [this](int32_t code) { return IsKeyDown(code); });
}

bool InputAxisManager::IsAxisButtonReleased(std::string_view name) const {
  return AnyAxisKey(axes, name, true, [this](int32_t code) { return IsKeyUp(code); });
}

bool InputAxisManager::IsKeyHeld(int32_t code) const {
  if (code == kNoKeyCode || !IsValidKeyCode(code)) return false;
  const uint32_t bit = static_cast<uint32_t>(code);
  // The pressed set is included so that a key tapped down and up between two updates still counts
  // for one frame; otherwise a key axis would miss the tap entirely.
  return heldKeys.Test(bit) || pressedKeys.Test(bit);
}

bool InputAxisManager::IsKeyDown(int32_t code) const {
  return code != kNoKeyCode && IsValidKeyCode(code) && pressedKeys.Test(static_cast<uint32_t>(code));
}

bool InputAxisManager::IsKeyUp(int32_t code) const {
  return code != kNoKeyCode && IsValidKeyCode(code) && releasedKeys.Test(static_cast<uint32_t>(code));
}

bool InputAxisManager::AnyKey() const { return AnyBitSet(heldKeys) || AnyBitSet(pressedKeys); }

bool InputAxisManager::AnyKeyDown() const { return AnyBitSet(pressedKeys); }

bool InputAxisManager::GetFirstPressedKey(int32_t& code) const {
  // The any-joystick buttons go down together with a joystick's own: only
  // the joystick's own are reported.
  const int32_t firstAnyJoystick = JoystickButtonKeyCode(0, 0);
  const int32_t firstOwnJoystick = JoystickButtonKeyCode(1, 0);
  for (int32_t candidate = 0; candidate < kKeyCodeCount; ++candidate) {
    // The jump comes before the test, so the first button of joystick 1 (code 350) is itself
    // tested in this pass. It relies on the any-joystick codes forming one block right below
    // joystick 1's codes. When nothing is found, the caller's code is left unchanged.
    if (candidate == firstAnyJoystick) candidate = firstOwnJoystick;
    if (pressedKeys.Test(static_cast<uint32_t>(candidate))) {
      code = candidate;
      return true;
    }
  }
  return false;
}

bool InputAxisManager::IsImeEnabled() const {
  if (imeModeRequest == 0) return textFieldFocused;
  return imeModeRequest == 1;
}

// --- Stored form --------------------------------------------------------------

std::vector<StoredInputAxis> InputAxisManager::StoreAxes() const {
  std::vector<StoredInputAxis> stored;
  stored.reserve(axes.size());
  for (const InputAxisRecord& axis : axes) stored.push_back(ToStoredInputAxis(axis));
  return stored;
}

void InputAxisManager::AdoptStoredAxes(const std::vector<StoredInputAxis>& stored) {
  size_t count = stored.size();
  // The limit applies to records read, not records accepted: with 1030 stored, the last 6 are
  // dropped even if some of the first 1024 turn out to be bad.
  if (count > kMaxStoredAxes) {
    ReportErrorString(FormatString(kTooManyStoredAxesFormat, static_cast<unsigned>(count),
                                   static_cast<unsigned>(kMaxStoredAxes)),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    count = kMaxStoredAxes;
  }
  // The old axes go before any record is checked, so if every record is refused the list ends up
  // empty; the defaults do not come back by themselves.
  axes.clear();
  axes.reserve(count);
  LabeledString reason;
  for (size_t i = 0; i < count; ++i) {
    // A fresh record each time round, since the previous one may have been moved from.
    InputAxisRecord axis;
    if (FromStoredInputAxis(stored[i], axis, reason)) {
      axes.push_back(std::move(axis));
    } else {
      // A bad record costs only itself: it is reported with the reason, and the loop goes on to
      // the next.
      ReportErrorString(FormatString(kBadStoredAxisFormat, stored[i].name.CStr(), reason.CStr()), 0, __FILE__,
                        __LINE__, kReportError, GetInstanceId());
    }
  }
}

InputAxisManager* GetInputAxisManager() {
  // The cast gives null both for an empty slot and for a manager of another class, so callers have
  // to test the result.
  return dynamic_cast<InputAxisManager*>(GetManagerByIndex(kManagerSlotInputAxes));
}

}  // namespace orrery
