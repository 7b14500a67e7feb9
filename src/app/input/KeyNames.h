// Key codes and key names. Every key, mouse button and joystick button the
// input system knows has a key code (0 to 569) and a name; content stores
// keys by name, the input state is indexed by code.
//
// Codes: 0 no key; 1 to 322 keyboard keys (8 to 322 numbered as the classic
// key symbols: printable keys by their lower-case ASCII code, 256 and up the
// keypad, arrows, navigation, function and modifier keys); 323 to 329 mouse
// buttons 0 to 6; 330 + 20 g + b button b (0 to 19) of any joystick (g = 0)
// or of joystick g (1 to 11).
//
// The two tables are built once (BuildKeyNameTables) and only read
// afterwards; lookups build them on first use as well.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

inline constexpr int32_t kKeyCodeCount = 570;
inline constexpr int32_t kNoKeyCode = 0;
inline constexpr int32_t kFirstMouseButtonKeyCode = 323;
inline constexpr int32_t kMouseButtonKeyCount = 7;
inline constexpr int32_t kFirstJoystickButtonKeyCode = 330;
// Joystick groups: 0 any joystick, 1 to 11 joystick n.
inline constexpr int32_t kJoystickButtonGroupCount = 12;
inline constexpr int32_t kJoystickButtonsPerGroup = 20;
// Joysticks that reach the input state (rows 1 to 11).
inline constexpr int32_t kMaxInputJoysticks = 11;

// Key codes the default axes and the window layer name.
inline constexpr int32_t kKeyCodeSpace = 32;
inline constexpr int32_t kKeyCodeUpArrow = 273;
inline constexpr int32_t kKeyCodeDownArrow = 274;
inline constexpr int32_t kKeyCodeRightArrow = 275;
inline constexpr int32_t kKeyCodeLeftArrow = 276;
inline constexpr int32_t kKeyCodeLeftControl = 306;
inline constexpr int32_t kKeyCodeLeftAlt = 308;
inline constexpr int32_t kKeyCodeLeftWindows = 310;
inline constexpr int32_t kLastKeyboardKeyCode = 322;

inline constexpr bool IsValidKeyCode(int32_t code) { return code >= 0 && code < kKeyCodeCount; }
inline constexpr int32_t MouseButtonKeyCode(int32_t button) { return kFirstMouseButtonKeyCode + button; }
// group 0: any joystick; 1 to 11: joystick n.
inline constexpr int32_t JoystickButtonKeyCode(int32_t group, int32_t button) {
  return kFirstJoystickButtonKeyCode + kJoystickButtonsPerGroup * group + button;
}

// Fills both tables; later calls do nothing.
void BuildKeyNameTables();
// The name of a code; empty when the code has none.
LabeledString KeyNameFromCode(int32_t code);
// The code of exactly that name (case-sensitive, whole name); 0 when the
// name is not in the table.
int32_t KeyCodeFromName(std::string_view name);
// The number of codes that have a name.
int32_t GetNamedKeyCount();

// The joystick button names the table knows: button b of any joystick, and
// button b of joystick g (the table holds g up to 11 and b up to 19; other
// values format names the table lacks). False when the name does not fit.
bool FormatAnyJoystickButtonName(int32_t button, char* buffer, size_t capacity);
bool FormatJoystickButtonName(int32_t joystick, int32_t button, char* buffer, size_t capacity);

}  // namespace orrery
