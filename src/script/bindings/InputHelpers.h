// What the input module's table rows call: the keyboard, mouse buttons,
// named axes and buttons, the pointer, typed text and the input-method
// state of the input axis manager (global manager 1), and the sensor and
// position-tracking answers of a player without such devices.
//
// Key codes and key names come from scripts and are checked here first: a
// code outside 0 to 569, a mouse button whose key code falls outside 1 to
// 569, or a key name the key-name table lacks raises the engine exception
// and reads nothing. Axis and button names that no axis has give 0 or
// false. Without an input axis manager every query gives 0, false or an
// empty text, and every write is dropped. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/text/LabeledString.h"

namespace orrery {

// --- Texts ---

inline constexpr const char* kInvalidKeyCodeFormat = "%d is not a key code (key codes run from 0 to 569)";
inline constexpr const char* kInvalidMouseButtonFormat =
    "Mouse button %lld has no key code (key codes of mouse buttons run from 1 to 569)";
// The name as the script gave it, cut to the first kShownKeyNameBytes bytes.
inline constexpr const char* kUnknownKeyNameFormat = "There is no key named \"%.*s\"";
inline constexpr int kShownKeyNameBytes = 200;
inline constexpr const char* kSensorSampleIndexFormat = "Sensor sample %d does not exist (there are %d)";
inline constexpr const char* kPositionNotTrackedLine =
    "The position is read while position tracking is not running: the reading is empty\n";

// --- Keys and mouse buttons ---

// Which bit of a key a query reads: held (down now, or went down this
// frame), went down this frame, went up this frame.
enum class KeyQuery : int32_t { kHeld, kWentDown, kWentUp };

// Key code 0 is no key and reads false.
bool QueryKeyCode(int32_t code, KeyQuery query);
// Mouse button b is key code 323 + b.
bool QueryMouseButton(int32_t button, KeyQuery query);
bool QueryKeyName(const LabeledString& keyName, KeyQuery query);
// Some key (mouse and joystick buttons included) is held / went down.
bool IsAnyKeyHeld();
bool DidAnyKeyGoDown();

// --- Named axes and buttons ---

// The value (raw value) of largest magnitude among the axes of that name.
float ReadAxisValue(const LabeledString& axisName);
float ReadRawAxisValue(const LabeledString& axisName);
bool QueryAxisButton(const LabeledString& axisName, KeyQuery query);

// The product names of the connected controllers, in joystick order.
std::vector<LabeledString> ListControllerNames();
// Drops what the input devices collected and clears this frame's keys,
// axis values, joystick values and mouse movement.
void ClearInputState();

// --- Pointer, text and the input method ---

// (x, y, 0) in client pixels, origin at the bottom left.
Vector3 ReadPointerPosition();
LabeledString ReadTypedText();
LabeledString ReadCompositionText();
Vector2 ReadCompositionCursorPosition();
void WriteCompositionCursorPosition(const Vector2& position);
bool IsCompositionInProgress();
// 0 composition while a text field is focused, 1 always, other values never;
// stored as given.
int32_t ReadCompositionMode();
void WriteCompositionMode(int32_t mode);
// Key events are held back while a text field holds the keyboard.
bool ReadHoldKeysWhileTyping();
void WriteHoldKeysWhileTyping(bool hold);

// --- Sensors and position tracking (none on this player) ---

// The sensor samples of this frame: there are none.
int32_t GetSensorSampleCount();
// (0, 0, 0); raises the engine exception for an index outside the samples.
Vector3 ReadSensorSample(int32_t index);
// The field vector of the heading sensor's reading, which never changes.
Vector3 ReadMagneticField();
// Position tracking status: 0 stopped, 1 starting, 2 running, 3 failed.
// Without a position service it is always stopped.
inline constexpr int32_t kPositionTrackingStopped = 0;
inline constexpr int32_t kPositionTrackingRunning = 2;
int32_t GetPositionTrackingStatus();
// How the device is held: 0 unknown (a desktop player has no such sense).
int32_t GetDeviceHolding();

// A position fix: where the device was, how far off that may be, and when.
// Eight 32-bit words (the time is aligned to 8), as the script side lays
// it out.
struct PositionFix {
  float latitudeDegrees = 0.0f;
  float longitudeDegrees = 0.0f;
  float altitudeMetres = 0.0f;
  float horizontalErrorMetres = 0.0f;
  float verticalErrorMetres = 0.0f;
  double fixSeconds = 0.0;
};
static_assert(sizeof(PositionFix) == 32);

// All zero; logs kPositionNotTrackedLine first while tracking is not
// running.
PositionFix ReadLastPositionFix();

}  // namespace orrery
