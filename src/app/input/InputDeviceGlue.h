// Where the main window's events meet the input system: the one process-wide
// RawInputDevices object for the main window (created, moved, informed of
// focus and full-screen changes, polled once per message-loop pass,
// destroyed by the quit sequence), the window events that write the input
// axis manager directly (mouse position and buttons, typed text) and the
// mouse capture while a button is held.
//
// InstallInputLayer hands all of it to the window layer (InputLayerHooks),
// the pause machine and content integration (the input reset), the
// full-screen notice and the GUI's pointer position.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/platform/DisplayPlatform.h"
#include "core/math/Vector2.h"
#include "core/text/LabeledString.h"

union SDL_Event;

namespace orrery {

class InputAxisManager;
class RawInputDevices;

// Creates the devices for the window (nothing when they exist). A device
// layer that cannot start is logged and forgotten: false.
bool CreateInputDevices(WindowHandle window);
// From now on CreateInputDevices makes no devices and says so once (the
// Winelib player, whose window is not the window system's that the device
// layer reads).
void LeaveInputDevicesOut();
// Shuts the devices down and destroys them (the quit sequence).
void DestroyInputDevices();
bool HasInputDevices();
RawInputDevices* GetInputDevices();

// Once per message-loop pass, before the frame: the devices' update; while
// paused the collected input is polled and dropped.
void UpdateInputDevices();
// Polls and drops what the devices collected, then clears the input axis
// manager's per-frame state; returns the manager (null when none).
InputAxisManager* ResetAllInputState();
// The window gained or lost the keyboard focus.
void NotifyInputDevicesFocus(bool focused);
// Moves the devices to another window; everything collected is dropped.
void SetInputDevicesWindow(WindowHandle window);
// The product names of the connected controllers (empty without devices).
void QueryJoystickNames(std::vector<LabeledString>& names);

// The mouse capture while buttons are held: nested captures on one window
// need as many releases; another window's capture is released first.
void CaptureMouse(WindowHandle window);
void ReleaseMouseCapture();
// The window system took the capture away (the window lost the focus).
void ForgetMouseCapture();
WindowHandle GetMouseCaptureWindow();
int32_t GetMouseCaptureCount();

// One window event for the input system; `handled` is set for events the
// window procedure must not pass on (the wheel). Returns 0.
int64_t HandleInputMessage(const SDL_Event& event, bool& handled);

// A client-area point of the window as an input position: origin at the
// bottom left of the display manager's client area. False without a window.
bool WindowPointToInputPosition(WindowHandle window, int32_t clientX, int32_t clientY, Vector2& position);
// The cursor's position over the devices' window becomes the input axis
// manager's mouse position.
void UpdateMousePositionFromCursor();

void InstallInputLayer();

}  // namespace orrery
