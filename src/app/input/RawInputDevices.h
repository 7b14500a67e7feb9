// The platform input devices of the main window: relative mouse movement
// and the wheel (from SDL's mouse events), the keyboard's key events, and
// every game controller (SDL joysticks, HidDevice). Events collected between
// two passes of the message loop are handed to the input axis manager once
// per pass (Update), before the frame runs.
//
// Joystick numbering: each controller receives a joystick index 0, 1, 2 ...
// in the order it was first opened, and keeps it when unplugged and plugged
// in again; its values go to joystick row index + 1 of the input axis
// manager and its buttons to the key codes of joystick index + 1. Eleven
// joysticks reach the input state.
//
// Input is collected and delivered only while the window has the focus;
// losing it releases every key, button and joystick axis.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/platform/DisplayPlatform.h"
#include "app/input/HidDevice.h"
#include "app/input/KeyboardInput.h"
#include "core/math/Vector2.h"
#include "core/text/LabeledString.h"

union SDL_Event;
struct SDL_KeyboardEvent;

namespace orrery {

// Mouse movement in window pixels becomes axis movement with these factors
// (y turned to grow upward).
inline constexpr float kMouseDeltaFactorX = 0.1f;
inline constexpr float kMouseDeltaFactorY = -0.1f;

class RawInputDevices {
 public:
  RawInputDevices();
  ~RawInputDevices();
  RawInputDevices(const RawInputDevices&) = delete;
  RawInputDevices& operator=(const RawInputDevices&) = delete;

  // Starts the joystick layer and the controller library and opens every
  // controller present. False (everything shut down again) when the
  // joystick layer cannot start.
  bool Initialise(WindowHandle window);
  // Closes every controller, stops the library and the joystick layer and
  // forgets the window.
  void Shutdown();

  // The product names of the open controllers, by joystick index.
  bool ListJoystickNames(std::vector<LabeledString>& names) const;
  // Gaining the focus activates collection; losing it releases everything.
  bool OnFocusChanged(bool focused);
  bool OnWindowChanged(bool fullScreen, WindowHandle window);
  // Once per message-loop pass: the mouse position, the controllers' reports
  // and, unless skipDelivery, everything collected to the input axis manager.
  // False when a controller stopped answering (nothing delivered this pass).
  bool Update(bool skipDelivery);
  // A key event: its key codes join this pass's key events.
  void HandleKeyMessage(const SDL_KeyboardEvent& event);
  // Mouse movement and wheel events.
  void HandleRawInput(const SDL_Event& event);
  // A joystick button event seen between two passes.
  void HandleJoystickButton(int32_t instanceId, int32_t button, bool pressed);
  // A controller arrived (SDL device index) or was removed (SDL instance
  // id). Always true.
  bool OnDeviceArrived(int32_t deviceIndex);
  bool OnDeviceRemoved(int32_t instanceId);
  // Every controller's report; true only when all answered.
  bool Poll();

  // Opens a controller: again with its old joystick index when it was open
  // before, else with the next index (a device that fails to open takes no
  // index).
  bool AddHidDevice(int32_t deviceIndex, bool announce);
  bool SetActive(bool active);

  WindowHandle GetWindow() const { return window_; }
  bool IsActive() const { return active_; }
  int32_t GetJoystickCount() const { return joystickCount_; }
  const std::vector<std::shared_ptr<HidDevice>>& GetHidDevices() const { return hidDevices_; }
  Vector2 GetPendingMouseDelta() const { return pendingMouseDelta_; }

 private:
  void ClearPending();
  // SDL's relative mouse mode follows the display manager's cursor lock, so
  // that a locked cursor still yields movement.
  void FollowCursorLock();

  Vector2 pendingMouseDelta_;
  float pendingWheelDelta_ = 0.0f;
  std::vector<KeyTransition> keyEvents_;
  std::map<int32_t, std::shared_ptr<JoystickDeviceState>> joysticks_;
  WindowHandle window_ = nullptr;
  std::array<int32_t, kJoystickDeliveredButtons> genericJoystickButtonCodes_{};
  bool active_ = false;
  std::vector<std::shared_ptr<HidDevice>> hidDevices_;
  int32_t joystickCount_ = 0;
  bool joystickLayerStarted_ = false;
  bool relativeMouse_ = false;
};

}  // namespace orrery
