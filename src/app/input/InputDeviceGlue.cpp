/*
 * Routes SDL window events to the RawInputDevices object and the InputAxisManager. Keys, wheel and
 * controller events go to the devices, mouse buttons and typed text to the manager, and mouse
 * motion to both. InstallInputLayer registers the entry points as hooks, and CreateInputDevices
 * makes the device object separately. Either side may be absent, in which case its share of an
 * event is skipped. The device pointer and the capture state are plain globals without locking.
 */
#include "app/input/InputDeviceGlue.h"

#include <SDL2/SDL.h>

#include <cstring>

#include "app/display/PlatformDisplayManager.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputNames.h"
#include "app/PauseState.h"
#include "app/input/GuiInputEvent.h"
#include "app/input/ImeComposition.h"
#include "app/window/InputLayerHooks.h"
#include "app/input/KeyboardInput.h"
#include "app/platform/ProcessHelpers.h"
#include "app/input/RawInputDevices.h"
#include "core/log/Log.h"
#include "gui/GuiBehaviours.h"
#include "objectstore/ObjectWorldHooks.h"

namespace orrery {

namespace {

// Owned here: CreateInputDevices allocates it and DestroyInputDevices deletes it. Null means there
// are no devices, so test it before use.
RawInputDevices* gDevices = nullptr;
WindowHandle gCaptureWindow = nullptr;
// Number of captures outstanding on gCaptureWindow. CaptureMouse asks SDL for the capture only
// when it starts a new count at 1; nested captures just raise the number.
int32_t gCaptureCount = 0;

// The typed characters of keys that type no text of their own: backspace,
// and return (a line feed with control held), as the window system's
// character messages give them.
void AppendKeyCharacter(const SDL_KeyboardEvent& key, InputAxisManager& input) {
  switch (key.keysym.sym) {
    case SDLK_BACKSPACE: input.AppendTypedText("\b"); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: input.AppendTypedText((key.keysym.mod & KMOD_CTRL) != 0 ? "\n" : "\r"); break;
    default: break;
  }
}

// Typed text without the control characters (other than backspace, line
// feed and carriage return) that a text event should not carry anyway.
void AppendTypedText(const char* text, InputAxisManager& input) {
  const size_t length = strnlen(text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
  size_t start = 0;
  // Runs one step past the end so that the last run is flushed too. For "ab", a byte 1, then "cd",
  // the length is 5: "ab" is appended at i = 2, start becomes 3, and "cd" is appended at i = 5.
  for (size_t i = 0; i <= length; ++i) {
    // The unsigned cast keeps UTF-8 bytes of 128 and above; as signed chars they would be negative
    // and fail the test against 32.
    const auto byte = static_cast<unsigned char>(i < length ? text[i] : 0);
    const bool dropped = i < length && byte < 32 && byte != 8 && byte != 10 && byte != 13;
    if (i == length || dropped) {
      if (i > start) input.AppendTypedText(std::string_view(text + start, i - start));
      start = i + 1;
    }
  }
}

// SDL numbers the middle button 2 and the right one 3, but here right is 1 and middle is 2, so the
// values can't be computed by subtraction. The -1 makes HandleMouseButton ignore the event.
int32_t MouseButtonOfEvent(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

WindowHandle WindowOfId(uint32_t windowId) { return windowId != 0 ? SDL_GetWindowFromID(windowId) : nullptr; }

void HandleMouseButton(const SDL_MouseButtonEvent& event, InputAxisManager* input) {
  const int32_t button = MouseButtonOfEvent(event.button);
  if (button < 0) return;
  const bool down = event.type == SDL_MOUSEBUTTONDOWN;
  // Each press adds a capture and each release takes one off, so two overlapping buttons move the
  // count through 1, 2, 1, 0. This happens even without a manager.
  if (down) CaptureMouse(WindowOfId(event.windowID));
  if (input != nullptr) input->SetKeyState(MouseButtonKeyCode(button), down);
  if (!down) ReleaseMouseCapture();
}

void HandleMouseMotion(const SDL_MouseMotionEvent& event, InputAxisManager* input) {
  if (gDevices != nullptr) {
    // HandleRawInput takes a whole SDL_Event. The type field is shared by all members of the
    // union, so copying the motion member also sets the event's type.
    SDL_Event copy{};
    copy.motion = event;
    gDevices->HandleRawInput(copy);
  }
  Vector2 position;
  if (input != nullptr && WindowPointToInputPosition(WindowOfId(event.windowID), event.x, event.y, position)) {
    input->mousePosition = position;
  }
}

// --- Hooks ---

void OnInputFocus() { NotifyInputDevicesFocus(true); }
void OnInputFocusLost() { NotifyInputDevicesFocus(false); }

bool IsQuitRequested() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr && input->quitRequested;
}

void ResetInputForHooks() { ResetAllInputState(); }

void OnWindowChanged(void* window, bool fullScreen) {
  if (gDevices != nullptr) gDevices->OnWindowChanged(fullScreen, static_cast<WindowHandle>(window));
}

Vector2 InputMousePosition() {
  const InputAxisManager* input = GetInputAxisManager();
  return input != nullptr ? input->mousePosition : Vector2();
}

int32_t DisplayHeight() {
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  return display != nullptr ? display->GetHeight() : 0;
}

}  // namespace

namespace {
bool gInputDevicesLeftOut = false;
}  // namespace

// Affects later creation only: CreateInputDevices first checks for existing devices, and those
// stay in use.
void LeaveInputDevicesOut() { gInputDevicesLeftOut = true; }

bool CreateInputDevices(WindowHandle window) {
  if (gDevices != nullptr) return true;
  if (gInputDevicesLeftOut) {
    LogPrintf("%s", kInputDevicesLeftOutLine);
    return false;
  }
  InitVirtualKeyTable();
  LogPrintf("%s", kInputDevicesStartingLine);
  gDevices = new RawInputDevices();
  if (gDevices->Initialise(window)) return true;
  // After a failed start the pointer returns to null, so the rest of the file behaves as if no
  // devices exist, and a later call tries again.
  delete gDevices;
  gDevices = nullptr;
  LogPrintf("%s", kInputDevicesFailedLine);
  return false;
}

void DestroyInputDevices() {
  if (gDevices == nullptr) return;
  gDevices->Shutdown();
  delete gDevices;
  gDevices = nullptr;
}

bool HasInputDevices() { return gDevices != nullptr; }
RawInputDevices* GetInputDevices() { return gDevices; }

void UpdateInputDevices() {
  if (gDevices != nullptr) gDevices->Update(GetPauseState() == kPaused);
}

InputAxisManager* ResetAllInputState() {
  // The devices are polled before the manager is cleared, so anything this poll still writes there
  // is wiped as well. The reverse order could leave it for the next frame.
  if (gDevices != nullptr) gDevices->Update(true);
  InputAxisManager* input = GetInputAxisManager();
  if (input != nullptr) input->ClearFrameState();
  return input;
}

void NotifyInputDevicesFocus(bool focused) {
  // The button-up may go to another window once the focus is gone. A count left standing would
  // make the next press look like a nested capture.
  if (!focused) ForgetMouseCapture();
  if (gDevices != nullptr) gDevices->OnFocusChanged(focused);
}

void SetInputDevicesWindow(WindowHandle window) {
  if (gDevices == nullptr) return;
  gDevices->OnWindowChanged(false, window);
  gDevices->Update(true);
  if (InputAxisManager* input = GetInputAxisManager()) input->ClearFrameState();
}

void QueryJoystickNames(std::vector<LabeledString>& names) {
  // Cleared before the device test, so the caller never keeps old names when there are no devices.
  names.clear();
  if (gDevices != nullptr) gDevices->ListJoystickNames(names);
}

void CaptureMouse(WindowHandle window) {
  // With two captures on window A, a press in window B drops both and starts B at 1.
  if (gCaptureWindow != nullptr && gCaptureWindow != window) ForgetMouseCapture();
  if (gCaptureCount > 0) {
    ++gCaptureCount;
    return;
  }
  gCaptureWindow = window;
  gCaptureCount = 1;
  // Drivers without capture keep the events of the window under the cursor.
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_CaptureMouse(SDL_TRUE);
}

void ReleaseMouseCapture() {
  // Releases can outnumber captures, for example when a button comes up after a focus loss has
  // zeroed the count; the extra ones are ignored.
  if (gCaptureCount <= 0) return;
  if (--gCaptureCount == 0) ForgetMouseCapture();
}

void ForgetMouseCapture() {
  const bool held = gCaptureCount > 0;
  gCaptureWindow = nullptr;
  gCaptureCount = 0;
  if (held && SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_CaptureMouse(SDL_FALSE);
}

WindowHandle GetMouseCaptureWindow() { return gCaptureWindow; }
int32_t GetMouseCaptureCount() { return gCaptureCount; }

int64_t HandleInputMessage(const SDL_Event& event, bool& handled) {
  InputAxisManager* input = GetInputAxisManager();
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (gDevices != nullptr) gDevices->HandleKeyMessage(event.key);
      // Key repeats are not filtered out, so a held backspace appends one character per repeat
      // event.
      if (event.type == SDL_KEYDOWN && input != nullptr) AppendKeyCharacter(event.key, *input);
      break;
    case SDL_TEXTINPUT:
      if (input != nullptr) AppendTypedText(event.text.text, *input);
      break;
    case SDL_MOUSEMOTION:
      HandleMouseMotion(event.motion, input);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      HandleMouseButton(event.button, input);
      break;
    case SDL_MOUSEWHEEL:
      if (gDevices != nullptr) gDevices->HandleRawInput(event);
      // Set even when there are no devices. The other cases leave the caller's value untouched.
      handled = true;
      break;
    // SDL puts a device index in `which` for an added device but an instance id for a removed one,
    // so the two values must not be compared or stored as the same thing.
    case SDL_JOYDEVICEADDED:
      if (gDevices != nullptr) gDevices->OnDeviceArrived(event.jdevice.which);
      break;
    case SDL_JOYDEVICEREMOVED:
      if (gDevices != nullptr) gDevices->OnDeviceRemoved(event.jdevice.which);
      break;
    case SDL_JOYBUTTONDOWN:
      if (gDevices != nullptr) gDevices->HandleJoystickButton(event.jbutton.which, event.jbutton.button, true);
      break;
    default:
      break;
  }
  return 0;
}

bool WindowPointToInputPosition(WindowHandle window, int32_t clientX, int32_t clientY, Vector2& position) {
  if (window == nullptr) return false;
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  // The display manager's height counts only for its own window; for another window, or a height
  // of 0, SDL's window size is used.
  int32_t height = display != nullptr && display->GetWindow() == window ? display->GetHeight() : 0;
  if (height == 0) SDL_GetWindowSize(window, nullptr, &height);
  // Flips y from top-down to bottom-up. With a height of 600, clientY 0 becomes 599 and clientY
  // 599 becomes 0. Nothing is clamped, so clientY 600 gives -1.
  position = Vector2(static_cast<float>(clientX), static_cast<float>(height - clientY - 1));
  return true;
}

void UpdateMousePositionFromCursor() {
  InputAxisManager* input = GetInputAxisManager();
  if (input == nullptr || gDevices == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  WindowHandle window = gDevices->GetWindow();
  if (window == nullptr) return;
  int x = 0;
  int y = 0;
  // SDL_GetMouseState reports coordinates relative to the window with mouse focus, so they fit
  // only when that is the devices' window.
  if (SDL_GetMouseFocus() == window) {
    SDL_GetMouseState(&x, &y);
  } else {
    // Outside the window: the screen position, relative to the client area.
    int windowX = 0;
    int windowY = 0;
    SDL_GetGlobalMouseState(&x, &y);
    SDL_GetWindowPosition(window, &windowX, &windowY);
    // A cursor at screen x 500 with the window at 300 gives 200; left of or above the window the
    // result is negative.
    x -= windowX;
    y -= windowY;
  }
  Vector2 position;
  if (WindowPointToInputPosition(window, x, y, position)) input->mousePosition = position;
}

void InstallInputLayer() {
  // Compositions longer than a text event arrive whole (the message loop
  // frees their text).
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  InputLayerHooks hooks;
  hooks.notifyInputFocus = &OnInputFocus;
  hooks.notifyInputFocusLost = &OnInputFocusLost;
  hooks.handleInputMessage = &HandleInputMessage;
  hooks.handleImeMessage = &HandleImeMessage;
  hooks.updateInputDevices = &UpdateInputDevices;
  hooks.isQuitRequested = &IsQuitRequested;
  SetInputLayerHooks(hooks);

  // The pause and world hooks are read, changed in one entry and written back, so entries set
  // elsewhere survive. The input layer and GUI tables are built from scratch instead.
  PauseStateHooks pause = GetPauseStateHooks();
  pause.resetAllInputState = &ResetInputForHooks;
  SetPauseStateHooks(pause);
  ObjectWorldHooks world = GetObjectWorldHooks();
  world.resetAllInputState = &ResetInputForHooks;
  SetObjectWorldHooks(world);

  SetInputDevicesWindowChangedHook(&OnWindowChanged);

  GuiInputHooks gui;
  gui.mousePosition = &InputMousePosition;
  gui.displayHeight = &DisplayHeight;
  gui.deliver = &PostGuiEventToGui;
  SetGuiInputHooks(gui);
}

}  // namespace orrery
