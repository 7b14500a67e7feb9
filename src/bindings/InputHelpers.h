// What the input module's table rows call: the keyboard, mouse buttons,
// named axes and buttons, the pointer, typed text and the input-method
// state, and the sensor and position-tracking answers of a player without
// such devices.
//
// The input state (the input axis manager, the key-name table, the input
// devices) belongs to the application shell, which sits above the binding
// layer: it is reached through services that the shell installs at
// start-up. An entry left empty answers as the shell does without an input
// axis manager: nothing held, every axis 0, empty texts, writes dropped.
//
// Key codes and key names come from scripts and are checked here first: a
// code outside 0 to 569, a mouse button whose key code falls outside 1 to
// 569, or a key name the key-name table lacks raises the engine exception
// and reads nothing. Axis and button names that no axis has give 0 or
// false. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/text/LabeledString.h"

namespace orrery {

// Key codes: 0 no key, 1 to 569 keys, mouse button b is 323 + b (the key
// code table of the shell's key names, checked against it where the shell
// installs the services).
inline constexpr int32_t kScriptKeyCodeCount = 570;
inline constexpr int32_t kScriptFirstMouseButtonKeyCode = 323;

// Which bit of a key a query reads: held (down now, or went down this
// frame), went down this frame, went up this frame.
enum class KeyQuery : int32_t { kHeld, kWentDown, kWentUp };

// The texts, positions and switches of the input state that scripts read
// (and some of which they write).
enum class InputText : int32_t { kTyped, kComposition };
enum class InputPosition : int32_t { kPointer, kCompositionCursor };
enum class InputSetting : int32_t { kComposing, kCompositionMode, kHoldKeysWhileTyping };

struct InputBindingServices {
  // The bit of a key code in 0 to 569.
  bool (*readKey)(int32_t code, KeyQuery query) = nullptr;
  // The key code of exactly that name; 0 when the table lacks it.
  int32_t (*keyCodeFromName)(std::string_view name) = nullptr;
  // Some key is held (kHeld) or went down (kWentDown).
  bool (*anyKey)(KeyQuery query) = nullptr;
  // The value (raw value) of largest magnitude among the axes of that name.
  float (*readAxis)(std::string_view name, bool raw) = nullptr;
  // The buttons of the axes of that name: held by any kind of axis, went
  // down or up only for key axes.
  bool (*readAxisButton)(std::string_view name, KeyQuery query) = nullptr;
  // The product names of the connected controllers, in joystick order.
  void (*listControllers)(std::vector<LabeledString>& names) = nullptr;
  // Drops what the devices collected and clears this frame's keys, axis
  // values, joystick values and mouse movement.
  void (*clearState)() = nullptr;
  LabeledString (*readText)(InputText which) = nullptr;
  // The pointer in client pixels from the bottom left; the cursor of the
  // composition in window pixels.
  Vector2 (*readPosition)(InputPosition which) = nullptr;
  void (*writeCompositionCursor)(const Vector2& position) = nullptr;
  // Switches as 0 or 1, the composition mode as stored.
  int32_t (*readSetting)(InputSetting which) = nullptr;
  void (*writeSetting)(InputSetting which, int32_t value) = nullptr;
};

void SetInputBindingServices(const InputBindingServices& services);
const InputBindingServices& GetInputBindingServices();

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
// The heading sensor's one reading, never updated: headings in degrees,
// the field vector, the time of the reading.
struct HeadingReading {
  float headingDegrees = 0.0f;
  float northHeadingDegrees = 0.0f;
  Vector3 field = Vector3::Zero();
  float seconds = 0.0f;
};
const HeadingReading& GetHeadingReading();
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
