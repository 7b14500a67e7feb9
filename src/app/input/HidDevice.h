// One game controller (joystick, gamepad, wheel, flight stick), read through
// SDL's joystick layer. Each device keeps the joystick index it was given
// when it was first opened; its values land in a JoystickDeviceState that
// the platform input devices (RawInputDevices) hand to the input axis
// manager once per frame.
//
// Axis numbering: the device's axes in the order the device reports them
// (x, y, z, the rotations, then sliders, throttles and wheels), then for
// each hat (at most four) two axes, its x and y. Numbers from 20 up are
// dropped. Controllers that the game-controller library knows get their two
// triggers as axes 8 and 9 from the library. Buttons are numbered as the
// device reports them; the first 20 reach the input state.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/text/LabeledString.h"

struct _SDL_Joystick;

namespace orrery {

inline constexpr int32_t kJoystickAxisSlots = 20;
inline constexpr int32_t kJoystickDeliveredButtons = 20;
inline constexpr int32_t kMaxJoystickHats = 4;
// The axes the library's triggers take.
inline constexpr int32_t kLeftTriggerAxis = 8;
inline constexpr int32_t kRightTriggerAxis = 9;
// Joystick axis readings run from kJoystickAxisMinimum to kJoystickAxisMaximum.
inline constexpr int32_t kJoystickAxisMinimum = -32768;
inline constexpr int32_t kJoystickAxisMaximum = 32767;

struct JoystickButtonEvent {
  int32_t button = 0;
  bool pressed = false;
};

// What one controller hands to the input state: shared by the device and
// the input devices' joystick map, which keeps it (at rest) while the
// controller is unplugged.
class JoystickDeviceState {
 public:
  explicit JoystickDeviceState(int32_t joystickIndex);

  // Drops the pending button events and, when asked, zeroes the axes.
  void Reset(bool clearAxes);

  int32_t joystickIndex = 0;
  bool usesControllerLibrary = false;
  int32_t controllerSlot = 0;
  // Key code of this joystick's button i; -1 when it has none (joysticks
  // beyond the eleventh).
  std::array<int32_t, kJoystickDeliveredButtons> buttonCodes{};
  std::vector<JoystickButtonEvent> pendingButtonEvents;
  std::array<float, kJoystickAxisSlots> axisValues{};
};

// The value of a reading in [minimum, maximum]: -1 at the minimum, +1 at
// the maximum.
float MapJoystickAxisValue(int32_t raw, int32_t minimum, int32_t maximum);
// The direction of a hat position (0 up, advancing clockwise in 45 degree
// steps, y growing downward as on a stick); positions outside 0 to 7 are
// the centre.
void HatDirection(int32_t position, float& x, float& y);

class HidDevice {
 public:
  explicit HidDevice(int32_t joystickIndex);
  ~HidDevice();
  HidDevice(const HidDevice&) = delete;
  HidDevice& operator=(const HidDevice&) = delete;

  // Opens the SDL device (index) for this joystick index; a device the
  // game-controller library knows takes the first free library slot not in
  // usedSlots. A failure is reported and leaves the device closed.
  bool Open(int32_t deviceIndex, uint32_t usedSlots);
  void Close();
  bool IsOpen() const { return joystick_ != nullptr; }

  // One reading per frame. A closed device: true. A device that no longer
  // answers is closed (with a warning) and gives false.
  bool Poll();
  // Reads the device's current state as one report: buttons (a press and
  // release between two reports included), axes, the library's triggers and
  // the hats.
  void ParseReport();
  // Deactivation forgets every button and hat (their changes are delivered
  // again as new presses after activation).
  bool SetActive(bool active);
  // A button event the window layer saw between two reports: a press that
  // is released again before the next report still counts.
  void NoteButtonEvent(int32_t button, bool pressed);

  int32_t GetJoystickIndex() const { return joystickIndex_; }
  // SDL's id of the open device (-1 when closed).
  int32_t GetInstanceId() const { return instanceId_; }
  // What identifies the device across unplugging: SDL's device GUID.
  const LabeledString& GetDevicePath() const { return devicePath_; }
  const LabeledString& GetProductName() const { return productName_; }
  const std::shared_ptr<JoystickDeviceState>& GetState() const { return state_; }

 private:
  void HandleAxisValue(int32_t number, int32_t raw);
  void HandleHatValue(int32_t hat, int32_t position);

  int32_t joystickIndex_;
  int32_t instanceId_ = -1;
  _SDL_Joystick* joystick_ = nullptr;
  LabeledString devicePath_;
  LabeledString productName_;
  int32_t axisCount_ = 0;
  int32_t hatCount_ = 0;
  std::vector<bool> buttons_;
  std::vector<bool> previousButtons_;
  // Buttons that went down since the last report.
  std::vector<bool> latchedPresses_;
  std::array<int32_t, kMaxJoystickHats> hatValues_{};
  std::array<int32_t, kMaxJoystickHats> previousHatValues_{};
  std::shared_ptr<JoystickDeviceState> state_;
};

// The identity of an SDL device (by index) that HidDevice::GetDevicePath
// gives once it is open.
LabeledString JoystickDevicePath(int32_t deviceIndex);

}  // namespace orrery
