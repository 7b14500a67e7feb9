/*
 * Collects mouse, keyboard and controller input between two message-loop passes and hands it to
 * the input axis manager in one go. The Handle methods only add to pending state while active_ is
 * set; Update then polls the controllers, delivers what was gathered and clears it. Each HidDevice
 * shares its JoystickDeviceState with joysticks_, keyed by joystick index, and both entries
 * outlive an unplugged controller so that it can take its index back. Losing the focus bypasses
 * the queues and writes the releases straight to the manager.
 */
#include "app/input/RawInputDevices.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "app/display/PlatformDisplayManager.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputNames.h"
#include "app/input/KeyNames.h"
#include "app/input/GameControllerLibrary.h"
#include "app/input/InputDeviceGlue.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/text/StringUtilities.h"

namespace orrery {

namespace {

// Room set aside for the key events of one pass. Clearing the vector keeps its storage, so
// ordinary passes do not allocate; more events than this still fit, as the vector grows.
constexpr size_t kReservedEvents = 256;

// Each wheel event counts one step, whatever its size.
float WheelStep(float amount) {
  if (amount > 0.0f) return 1.0f;
  if (amount < 0.0f) return -1.0f;
  return 0.0f;
}

// A negative code marks a button without a key and is skipped.
void ReleaseKey(InputAxisManager& input, int32_t code) {
  if (code >= 0) input.SetKeyState(code, false);
}

}  // namespace

RawInputDevices::RawInputDevices() {
  keyEvents_.reserve(kReservedEvents);
  char name[100];
  for (int32_t i = 0; i < kJoystickDeliveredButtons; ++i) {
    const int32_t code = FormatAnyJoystickButtonName(i, name, sizeof(name)) ? KeyCodeFromName(name) : kNoKeyCode;
    // The lookup's "no key" value is 0, which would pass the >= 0 tests in ReleaseKey and Update,
    // so it is stored as -1.
    genericJoystickButtonCodes_[static_cast<size_t>(i)] = code != kNoKeyCode ? code : -1;
  }
}

RawInputDevices::~RawInputDevices() { Shutdown(); }

bool RawInputDevices::Initialise(WindowHandle window) {
  // Starting again over a running layer first closes the old devices, so joystick indexes begin at
  // 0 once more.
  Shutdown();
  window_ = window;
  // Collection follows the window's focus (SetActive): SDL must not hold
  // back controller events of its own accord.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    ReportErrorString(FormatString(kJoystickSubsystemFailedFormat, SDL_GetError()), 0, __FILE__, __LINE__,
                      kReportError);
    Shutdown();
    return false;
  }
  // Set only after SDL has started, so that Shutdown on the failure path above does not quit a
  // subsystem that never came up.
  joystickLayerStarted_ = true;
  LoadGameControllerLibrary();
  const int32_t count = SDL_NumJoysticks();
  for (int32_t index = 0; index < count; ++index) AddHidDevice(index, false);
  // Logs the controllers that opened, which may be fewer than the count SDL gave.
  LogPrintf(kInputDevicesReadyFormat, joystickCount_);
  return true;
}

// Works on a partly started or already stopped object too, since each step is guarded or harmless
// when repeated. The devices close before the library and SDL's joystick layer go away, because
// their handles belong to those layers.
void RawInputDevices::Shutdown() {
  if (relativeMouse_) {
    SDL_SetRelativeMouseMode(SDL_FALSE);
    relativeMouse_ = false;
  }
  joysticks_.clear();
  for (const std::shared_ptr<HidDevice>& device : hidDevices_) device->Close();
  hidDevices_.clear();
  joystickCount_ = 0;
  UnloadGameControllerLibrary();
  if (joystickLayerStarted_) {
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    joystickLayerStarted_ = false;
  }
  window_ = nullptr;
}

// Closed devices are left out, so a place in the list is not a joystick index: with joystick 0
// unplugged, the first name belongs to index 1.
bool RawInputDevices::ListJoystickNames(std::vector<LabeledString>& names) const {
  names.clear();
  std::vector<const HidDevice*> open;
  for (const std::shared_ptr<HidDevice>& device : hidDevices_) {
    if (device->IsOpen()) open.push_back(device.get());
  }
  // Sorted by index because the list promises that order whatever the order of hidDevices_.
  std::stable_sort(open.begin(), open.end(), [](const HidDevice* a, const HidDevice* b) {
    return a->GetJoystickIndex() < b->GetJoystickIndex();
  });
  for (const HidDevice* device : open) names.push_back(device->GetProductName());
  return true;
}

// Movement gathered before the change is dropped in both directions, so regaining the focus does
// not make the view jump. On loss, the releases go directly to the manager: Update returns early
// while inactive and would not deliver them.
bool RawInputDevices::SetActive(bool active) {
  active_ = active;
  pendingMouseDelta_ = Vector2();
  pendingWheelDelta_ = 0.0f;
  if (active) return true;
  InputAxisManager* input = GetInputAxisManager();
  keyEvents_.clear();
  if (input == nullptr) return true;
  input->mouseDelta = Vector2();
  input->wheelDelta = 0.0f;
  for (int32_t button = 0; button < kMouseButtonKeyCount; ++button) input->SetKeyState(MouseButtonKeyCode(button), false);
  // Covers codes 0 to 322; the mouse buttons, 323 to 329, were released by the loop above.
  for (int32_t code = 0; code <= kLastKeyboardKeyCode; ++code) input->SetKeyState(code, false);
  for (auto& [index, joystick] : joysticks_) {
    joystick->Reset(true);
    // Rows start at 1 for real joysticks, hence index + 1.
    for (int32_t axis = 0; axis < kJoystickAxisSlots; ++axis) input->SetJoystickAxis(index + 1, axis, 0.0f);
    for (int32_t i = 0; i < kJoystickDeliveredButtons; ++i) {
      ReleaseKey(*input, joystick->buttonCodes[static_cast<size_t>(i)]);
      ReleaseKey(*input, genericJoystickButtonCodes_[static_cast<size_t>(i)]);
    }
  }
  return true;
}

// On gaining the focus this object is activated before its devices; on losing it the devices go
// first, so that the reset in SetActive comes last over the shared joystick states. The call
// stands left of && so that one failure does not keep the remaining devices from being told.
bool RawInputDevices::OnFocusChanged(bool focused) {
  bool result = true;
  if (focused) {
    result = SetActive(true) && result;
    for (const std::shared_ptr<HidDevice>& device : hidDevices_) result = device->SetActive(true) && result;
  } else {
    for (const std::shared_ptr<HidDevice>& device : hidDevices_) result = device->SetActive(false) && result;
    result = SetActive(false) && result;
  }
  return result;
}

bool RawInputDevices::OnWindowChanged(bool fullScreen, WindowHandle window) {
  (void)fullScreen;
  // FollowCursorLock compares this with the display manager's window, so relative mode is wanted
  // only while both name the same one.
  window_ = window;
  return true;
}

// Axis values are not cleared: they are states rather than events, and hold until a poll changes
// them.
void RawInputDevices::ClearPending() {
  pendingMouseDelta_ = Vector2();
  pendingWheelDelta_ = 0.0f;
  keyEvents_.clear();
  for (auto& [index, joystick] : joysticks_) joystick->pendingButtonEvents.clear();
}

void RawInputDevices::FollowCursorLock() {
  const PlatformDisplayManager* display = GetPlatformDisplayManager();
  const bool wanted = active_ && display != nullptr && display->GetCursorLock() && display->GetWindow() == window_;
  if (wanted == relativeMouse_) return;
  // Drivers without a relative mode refuse it; the confined cursor then
  // still moves by what the window system reports.
  SDL_SetRelativeMouseMode(wanted ? SDL_TRUE : SDL_FALSE);
  // Recorded even if SDL refused, so that the request is not repeated on every pass.
  relativeMouse_ = wanted;
}

// The cursor position is refreshed even without the focus; everything else needs active_. A
// skipped delivery still reaches ClearPending, so its events are lost and not handed over late.
bool RawInputDevices::Update(bool skipDelivery) {
  if (!skipDelivery) UpdateMousePositionFromCursor();
  if (!active_) return true;
  FollowCursorLock();
  // Returning here leaves the pending events in place, and a later pass that succeeds delivers
  // them.
  if (!Poll()) return false;
  InputAxisManager* input = GetInputAxisManager();
  if (!skipDelivery && input != nullptr) {
    // A move of 20 pixels right and 10 down gives (2, -1).
    input->mouseDelta = Vector2(pendingMouseDelta_.x * kMouseDeltaFactorX, pendingMouseDelta_.y * kMouseDeltaFactorY);
    input->wheelDelta = pendingWheelDelta_;
    // Blocking concerns keyboard keys only; the mouse and the joysticks are delivered regardless.
    if (!input->IsKeyDeliveryBlocked()) {
      for (const KeyTransition& key : keyEvents_) input->SetKeyState(key.keyCode, key.pressed);
    }
    for (auto& [index, joystick] : joysticks_) {
      for (int32_t axis = 0; axis < kJoystickAxisSlots; ++axis) {
        input->SetJoystickAxis(index + 1, axis, joystick->axisValues[static_cast<size_t>(axis)]);
      }
      // Replayed one by one in order, so a press and release within one pass both reach the
      // manager. Each event sets the any-joystick key and the key of this joystick.
      for (const JoystickButtonEvent& event : joystick->pendingButtonEvents) {
        if (event.button < 0 || event.button >= kJoystickDeliveredButtons) continue;
        const size_t button = static_cast<size_t>(event.button);
        if (genericJoystickButtonCodes_[button] >= 0) input->SetKeyState(genericJoystickButtonCodes_[button], event.pressed);
        if (joystick->buttonCodes[button] >= 0) input->SetKeyState(joystick->buttonCodes[button], event.pressed);
      }
    }
  }
  ClearPending();
  return true;
}

void RawInputDevices::HandleKeyMessage(const SDL_KeyboardEvent& event) {
  if (!active_) return;
  TranslateKeyMessage(event, keyEvents_);
}

void RawInputDevices::HandleRawInput(const SDL_Event& event) {
  if (!active_) return;
  if (event.type == SDL_MOUSEMOTION) {
    pendingMouseDelta_ += Vector2(static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel));
  } else if (event.type == SDL_MOUSEWHEEL) {
    const float direction = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
    // The whole-number y may be 0 for a small movement of a fine wheel, so the precise value is
    // preferred. A preciseY of 0.25 on a flipped wheel becomes -0.25 and counts as -1.
    const float amount = event.wheel.preciseY != 0.0f ? event.wheel.preciseY : static_cast<float>(event.wheel.y);
    pendingWheelDelta_ += WheelStep(amount * direction);
  }
}

void RawInputDevices::HandleJoystickButton(int32_t instanceId, int32_t button, bool pressed) {
  if (!active_) return;
  for (const std::shared_ptr<HidDevice>& device : hidDevices_) {
    // Closed devices stay in the list, so the id is compared only for open ones.
    if (device->IsOpen() && device->GetInstanceId() == instanceId) device->NoteButtonEvent(button, pressed);
  }
}

bool RawInputDevices::Poll() {
  bool result = true;
  // Poll is called before the && test, so each device is polled even after another has failed.
  for (const std::shared_ptr<HidDevice>& device : hidDevices_) result = device->Poll() && result;
  return result;
}

// Tries three cases in order: already open, returning, new. A returning device that fails to open
// gives false, whereas a failing new one gives true and leaves joystickCount_ unchanged, so the
// next controller receives that index.
bool RawInputDevices::AddHidDevice(int32_t deviceIndex, bool announce) {
  const int32_t instanceId = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  // A device opened already (SDL announces the devices present at start as
  // arrivals too).
  for (const std::shared_ptr<HidDevice>& device : hidDevices_) {
    if (device->IsOpen() && device->GetInstanceId() == instanceId) return true;
  }
  // The library slots of controllers that are open.
  uint32_t usedSlots = 0;
  // Builds a bit mask, so slots 0 and 2 in use give 5. A closed controller's slot counts as free.
  for (const auto& [index, joystick] : joysticks_) {
    if (!joystick->usesControllerLibrary) continue;
    // The index is copied by name because a structured binding cannot be captured directly before
    // C++20.
    auto owner = std::find_if(hidDevices_.begin(), hidDevices_.end(), [index = index](const auto& device) {
      return device->GetJoystickIndex() == index;
    });
    if (owner == hidDevices_.end() || (*owner)->IsOpen()) usedSlots |= 1u << joystick->controllerSlot;
  }
  if (announce) {
    // A controller plugged in again: the first closed device of the same
    // identity takes it back, with its joystick index.
    const LabeledString path = JoystickDevicePath(deviceIndex);
    for (const std::shared_ptr<HidDevice>& device : hidDevices_) {
      if (device->IsOpen() || CompareIgnoreCaseAscii(device->GetDevicePath().CStr(), path.CStr()) != 0) continue;
      if (!device->Open(deviceIndex, usedSlots)) return false;
      // The map entry is pointed at the device's state again after the reopening, so that Update
      // reads the one the device now fills.
      joysticks_[device->GetJoystickIndex()] = device->GetState();
      LogPrintf(kControllerReconnectedFormat, device->GetJoystickIndex() + 1, device->GetProductName().CStr());
      return true;
    }
  }
  auto device = std::make_shared<HidDevice>(joystickCount_);
  if (!device->Open(deviceIndex, usedSlots)) return true;  // a failed device takes no index
  hidDevices_.push_back(device);
  joysticks_.emplace(device->GetJoystickIndex(), device->GetState());
  ++joystickCount_;
  if (announce) LogPrintf(kControllerConnectedFormat, device->GetJoystickIndex() + 1, device->GetProductName().CStr());
  return true;
}

bool RawInputDevices::OnDeviceArrived(int32_t deviceIndex) {
  if (joystickLayerStarted_) AddHidDevice(deviceIndex, true);
  return true;
}

bool RawInputDevices::OnDeviceRemoved(int32_t instanceId) {
  for (const std::shared_ptr<HidDevice>& device : hidDevices_) {
    if (!device->IsOpen() || device->GetInstanceId() != instanceId) continue;
    const LabeledString product = device->GetProductName();
    // The device is closed but stays in hidDevices_, where AddHidDevice later finds it by its path
    // and gives it back the same index.
    device->Close();
    ReportErrorString(FormatString(kControllerRemovedFormat, device->GetJoystickIndex() + 1, product.CStr()), 0,
                      __FILE__, __LINE__, kReportWarning);
  }
  return true;
}

}  // namespace orrery
