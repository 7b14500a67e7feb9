// InputAxisManager (class 13, global manager 1): where every input device
// meets the content. It holds the content's named input axes, the state of
// the 570 key codes (keyboard keys, mouse buttons, joystick buttons: held,
// went down this frame, went up this frame), the mouse position and this
// frame's mouse movement, the joystick axis values, the text typed this
// frame, the input-method composition and the quit-request byte.
//
// Within a frame: window events and the input devices write key states,
// the mouse, joystick rows 1 to 11 and typed text; the frame tick calls
// UpdateAxes while the content plays; scripts, the GUI and the launch
// dialog query; the frame tick calls EndFrame at the end of the frame (and
// ClearFrameState when a text field took the keyboard during it).
//
// Queries never fail: an axis name no axis has gives 0 or false; a key code
// outside 0 to 569 is held by nobody. (The script layer, which must refuse
// bad codes and unknown key names with a script error, checks them itself:
// IsValidKeyCode, KeyCodeFromName.)
//
// Stored form: the manager base, then the axes (meta flag 0x800) as a
// count and StoredInputAxis records. Reading checks every record: a record
// with a value out of range is reported with its axis name and skipped; at
// most kMaxStoredAxes are kept. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/input/InputAxisRecord.h"
#include "app/input/KeyNames.h"
#include "core/math/Vector2.h"
#include "core/objects/DynamicBitset.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

class InputAxisManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(InputAxisManager, GlobalManagerBase, 13)
  ORRERY_DECLARE_TRANSFER(InputAxisManager)
 public:
  static constexpr uint32_t kAxisListMetaFlags = 0x800;
  // The most axes content may bring; more are reported and dropped.
  static constexpr size_t kMaxStoredAxes = 1024;
  // The default axes: three key axes pairs and buttons, the mouse and two
  // joystick axes.
  static constexpr int32_t kDefaultAxisCount = 15;

  InputAxisManager(AllocationLabel label, ObjectCreationMode mode);

  // Empties the axes and the composition, then adds the default axes.
  void Reset() override;
  // Appends the 15 default axes.
  void AddDefaultAxes();

  // --- Written by the window layer and the input devices ---------------------

  // A key went down or up. Repeated downs mark a key pressed once; a key
  // that goes down and up within one frame is pressed, released and not
  // held. Codes outside 0 to 569 are ignored.
  void SetKeyState(int32_t code, bool down);
  // Row 0 any joystick (computed by UpdateAxes), rows 1 to 11 joystick n;
  // axes 0 to 19. Out of range: nothing stored, 0 read.
  void SetJoystickAxis(int32_t row, int32_t axis, float value);
  float GetJoystickAxis(int32_t row, int32_t axis) const;

  // --- Once per frame --------------------------------------------------------

  // Row 0 of the joystick table, then every axis in order, with the frame
  // time's delta (0 without a frame time manager).
  void UpdateAxes();
  void UpdateAxes(float deltaTime);
  // Clears the went-down and went-up keys, this frame's mouse and wheel
  // movement and the typed text.
  void EndFrame();
  // Every axis value, every key set, every joystick value and the frame's
  // mouse movement to 0.
  void ClearFrameState();

  // --- Axes by name (exact, case-sensitive) ----------------------------------

  // The value (raw value) of largest magnitude among the axes of that name,
  // the first of equal magnitudes; 0 when none.
  float GetAxisValue(std::string_view name) const;
  float GetAxisRawValue(std::string_view name) const;
  // Any of the four keys of an axis of that name is held (any kind).
  bool IsAxisButtonHeld(std::string_view name) const;
  // Any of the four keys of a key axis (kind 0) of that name went down / up
  // this frame.
  bool IsAxisButtonPressed(std::string_view name) const;
  bool IsAxisButtonReleased(std::string_view name) const;

  // --- Keys by code, mouse buttons, keys by name -----------------------------

  // Held: down now or went down this frame. Down / up: went down / up this
  // frame. False for code 0 and for codes outside 0 to 569.
  bool IsKeyHeld(int32_t code) const;
  bool IsKeyDown(int32_t code) const;
  bool IsKeyUp(int32_t code) const;
  // Mouse button b is key code 323 + b.
  bool IsMouseButtonHeld(int32_t button) const { return IsKeyHeld(MouseButtonKeyCode(button)); }
  bool IsMouseButtonDown(int32_t button) const { return IsKeyDown(MouseButtonKeyCode(button)); }
  bool IsMouseButtonUp(int32_t button) const { return IsKeyUp(MouseButtonKeyCode(button)); }
  // By key name (KeyCodeFromName); false for a name the table lacks.
  bool IsKeyHeldByName(std::string_view keyName) const { return IsKeyHeld(KeyCodeFromName(keyName)); }
  bool IsKeyDownByName(std::string_view keyName) const { return IsKeyDown(KeyCodeFromName(keyName)); }
  bool IsKeyUpByName(std::string_view keyName) const { return IsKeyUp(KeyCodeFromName(keyName)); }

  // Some key code (mouse and joystick buttons included) is held / went down.
  bool AnyKey() const;
  bool AnyKeyDown() const;
  // The lowest code that went down this frame, scanning 0 to 329 and 350 to
  // 569 (the any-joystick buttons are skipped); false when none.
  bool GetFirstPressedKey(int32_t& code) const;

  // --- Text entry and the input method ---------------------------------------

  bool IsTextFieldFocused() const { return textFieldFocused; }
  bool GetBlockKeysWhileTextFocused() const { return blockKeysWhileTextFocused; }
  // Key events are held back while a text field holds the keyboard and the
  // block flag is set.
  bool IsKeyDeliveryBlocked() const { return textFieldFocused && blockKeysWhileTextFocused; }
  // imeModeRequest 0: composition while a text field is focused; 1: always;
  // any other value: never.
  bool IsImeEnabled() const;
  // Appends text typed this frame (UTF-8).
  void AppendTypedText(std::string_view text) { typedText.Append(text); }

  // --- Fields other parts read and write directly ----------------------------

  std::vector<InputAxisRecord> axes;
  // Bit c of each set is key code c (570 bits, 32-bit words).
  DynamicBitset heldKeys;
  DynamicBitset pressedKeys;
  DynamicBitset releasedKeys;
  // This frame's mouse movement (x right, y up) and wheel steps.
  Vector2 mouseDelta;
  float wheelDelta = 0.0f;
  // The cursor in client pixels, origin at the bottom left.
  Vector2 mousePosition;
  // Row 0 any joystick, row n joystick n; 20 axes each.
  std::array<std::array<float, kJoystickAxisCount>, kJoystickRowCount> joystickAxisValues{};
  // UTF-8 text typed since the end of the previous frame.
  LabeledString typedText;
  // The input-method composition in progress, and the caret's position in
  // it (in characters).
  LabeledString compositionText;
  int32_t compositionCaretIndex = 0;
  // Where the content draws its text cursor (window pixels, set by
  // scripts): the input method places its windows there.
  Vector2 compositionCursorPosition;
  bool textFieldFocused = false;
  bool blockKeysWhileTextFocused = true;
  int32_t imeModeRequest = 0;
  // A composition is in progress (set and cleared by the window layer).
  bool imeOpen = false;
  // A quit is requested: set by scripts and by the quit sequence, cleared by
  // a handler of the application-quit message to refuse it.
  bool quitRequested = false;

 private:
  std::vector<StoredInputAxis> StoreAxes() const;
  // Replaces the axes with the stored records that are in range.
  void AdoptStoredAxes(const std::vector<StoredInputAxis>& stored);
  void AddKeyAxis(const char* name, int32_t positive, int32_t negative, int32_t altPositive, int32_t altNegative,
                  float rate, bool snap);
  void AddMouseAxis(const char* name, int32_t axisIndex);
  void AddJoystickAxis(const char* name, int32_t axisIndex, bool invert);
};

template <class TransferFunction>
void InputAxisManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  // The axes hold no object references: a remap has nothing to visit.
  if constexpr (!TransferFunction::kIsRemapping) {
    // Keys travel by name. A named read starts from the current axes, so a
    // field the stored data lacks keeps its current value.
    std::vector<StoredInputAxis> stored;
    if constexpr (!TransferFunction::kIsReading || TransferFunction::kIsNamedReading) stored = StoreAxes();
    transfer.Transfer(stored, kInputAxesFieldName, kAxisListMetaFlags);
    if constexpr (TransferFunction::kIsReading) AdoptStoredAxes(stored);
  }
}

// Global manager slot 1, or null.
InputAxisManager* GetInputAxisManager();

}  // namespace orrery
