/*
 * Turns polled SDL joystick readings into button events and axis values in a state object shared
 * with the device's users. Open creates that state and, where possible, binds a controller library
 * slot for the triggers. Each Poll checks that the joystick is still attached and then runs
 * ParseReport, which compares the new reading with the previous one, so that buttons yield events
 * only when they change. NoteButtonEvent fills in presses too short for polling to see. Close
 * writes releases and resting axes into the state before letting go of it.
 */
#include "app/input/HidDevice.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "app/input/InputNames.h"
#include "app/input/KeyNames.h"
#include "app/input/GameControllerLibrary.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

constexpr int32_t kNoHatPosition = -1;
constexpr size_t kReservedButtonEvents = 256;

// Direction pairs of the eight hat positions, up first, clockwise; y grows
// downward as on a stick, so that a hat and a stick feed axes alike.
constexpr float kHatDirections[8][2] = {{0.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 0.0f},  {1.0f, 1.0f},
                                        {0.0f, 1.0f},  {-1.0f, 1.0f}, {-1.0f, 0.0f}, {-1.0f, -1.0f}};
constexpr float kHatCentre[2] = {0.0f, 0.0f};

// SDL reports a hat as direction bits; the position counts clockwise from
// up, -1 when centred.
int32_t HatPosition(Uint8 bits) {
  // A diagonal is two direction bits set together, so it needs a case of its own; any other
  // combination counts as centred.
  switch (bits) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 1;
    case SDL_HAT_RIGHT: return 2;
    case SDL_HAT_RIGHTDOWN: return 3;
    case SDL_HAT_DOWN: return 4;
    case SDL_HAT_LEFTDOWN: return 5;
    case SDL_HAT_LEFT: return 6;
    case SDL_HAT_LEFTUP: return 7;
    default: return kNoHatPosition;
  }
}

// Maps the name table's "no key" value to the -1 that buttonCodes uses for a button without a
// code.
int32_t KeyCodeOrNone(int32_t code) { return code == kNoKeyCode ? -1 : code; }

}  // namespace

// --- JoystickDeviceState --------------------------------------------------------

JoystickDeviceState::JoystickDeviceState(int32_t index) : joystickIndex(index) {
  // Up to 256 events can then be queued before the vector has to reallocate.
  pendingButtonEvents.reserve(kReservedButtonEvents);
  char name[100];
  for (int32_t i = 0; i < kJoystickDeliveredButtons; ++i) {
    // Joysticks beyond the table's eleventh have no button names, so no
    // button codes.
    buttonCodes[static_cast<size_t>(i)] =
        FormatJoystickButtonName(index + 1, i, name, sizeof(name)) ? KeyCodeOrNone(KeyCodeFromName(name)) : -1;
  }
}

void JoystickDeviceState::Reset(bool clearAxes) {
  pendingButtonEvents.clear();
  if (clearAxes) axisValues.fill(0.0f);
}

float MapJoystickAxisValue(int32_t raw, int32_t minimum, int32_t maximum) {
  // Worked in 64 bits so that neither the range nor the doubled offset can overflow. For -32768 to
  // 32767 the range is 65535: raw -32768 has offset 0 and gives -1, raw 32767 has offset 65535 and
  // gives 1, and raw 0 gives 1/65535, just above zero. An empty or reversed range gives 0.
  const int64_t range = static_cast<int64_t>(maximum) - minimum;
  if (range <= 0) return 0.0f;
  const int64_t offset = static_cast<int64_t>(raw) - minimum;
  return static_cast<float>(static_cast<double>(2 * offset - range) / static_cast<double>(range));
}

void HatDirection(int32_t position, float& x, float& y) {
  // Position 3 (right and down) gives x 1, y 1; -1 falls to the centre pair.
  const float* pair = position >= 0 && position < 8 ? kHatDirections[position] : kHatCentre;
  x = pair[0];
  y = pair[1];
}

LabeledString JoystickDevicePath(int32_t deviceIndex) {
  char text[64] = {};
  // Asks by device index, so the identity is available before the device is opened. Controllers of
  // the same model can share a GUID.
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(deviceIndex), text, sizeof(text));
  return LabeledString(text);
}

// --- HidDevice ------------------------------------------------------------------

HidDevice::HidDevice(int32_t joystickIndex) : joystickIndex_(joystickIndex) {
  hatValues_.fill(kNoHatPosition);
  previousHatValues_.fill(kNoHatPosition);
}

HidDevice::~HidDevice() { Close(); }

bool HidDevice::Open(int32_t deviceIndex, uint32_t usedSlots) {
  // Reopening first releases the old joystick and its library slot, and queues releases for the
  // buttons held on it.
  Close();
  devicePath_ = JoystickDevicePath(deviceIndex);
  SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
  if (joystick == nullptr) {
    ReportErrorString(FormatString(kControllerOpenFailedFormat, joystickIndex_ + 1, SDL_GetError()), 0, __FILE__,
                      __LINE__, kReportError);
    return false;
  }
  joystick_ = joystick;
  instanceId_ = SDL_JoystickInstanceID(joystick);
  const char* name = SDL_JoystickName(joystick);
  productName_ = name != nullptr ? name : "";
  axisCount_ = std::max(0, SDL_JoystickNumAxes(joystick));
  hatCount_ = std::clamp(SDL_JoystickNumHats(joystick), 0, kMaxJoystickHats);
  // At least kJoystickDeliveredButtons entries, even when the device has fewer or SDL answers with
  // a negative error; ParseReport reads the surplus as released.
  const size_t buttonCount = static_cast<size_t>(std::max(kJoystickDeliveredButtons, SDL_JoystickNumButtons(joystick)));
  buttons_.assign(buttonCount, false);
  previousButtons_.assign(buttonCount, false);
  latchedPresses_.assign(buttonCount, false);
  hatValues_.fill(kNoHatPosition);
  previousHatValues_.fill(kNoHatPosition);

  // A new object for each opening: whoever still holds the state of an earlier one keeps that one,
  // with its final releases, and has to fetch this one through GetState.
  state_ = std::make_shared<JoystickDeviceState>(joystickIndex_);
  int32_t slot = 0;
  // The steps run in order and stop at the first failure. The device then still works as a plain
  // joystick, its triggers coming from the raw axes.
  if (IsGameControllerDevice(deviceIndex) && FindFreeGameControllerSlot(usedSlots, slot) &&
      BindGameControllerSlot(slot, deviceIndex)) {
    state_->usesControllerLibrary = true;
    state_->controllerSlot = slot;
  }
  return true;
}

void HidDevice::Close() {
  if (joystick_ == nullptr) return;
  if (state_ != nullptr) {
    // A controller that goes away lets go of everything it held: a stick
    // or button left where it was unplugged must not drive the content on.
    for (size_t b = 0; b < buttons_.size(); ++b) {
      // Queued in the shared state, which outlives this device's reference, so another holder can
      // still deliver the releases.
      if (buttons_[b]) state_->pendingButtonEvents.push_back(JoystickButtonEvent{static_cast<int32_t>(b), false});
    }
    state_->axisValues.fill(0.0f);
    if (state_->usesControllerLibrary) ReleaseGameControllerSlot(state_->controllerSlot);
  }
  SDL_JoystickClose(joystick_);
  joystick_ = nullptr;
  instanceId_ = -1;
  buttons_.clear();
  previousButtons_.clear();
  latchedPresses_.clear();
  hatValues_.fill(kNoHatPosition);
  previousHatValues_.fill(kNoHatPosition);
  // The state stays with the input devices' map; the device lets go of it.
  state_.reset();
  productName_.Clear();
}

bool HidDevice::Poll() {
  // A closed device answers true, so false marks only the one poll in which the connection was
  // lost.
  if (joystick_ == nullptr) return true;
  if (SDL_JoystickGetAttached(joystick_) != SDL_TRUE) {
    // Copied before Close, which clears the product name that the warning needs.
    const LabeledString product = productName_;
    const int32_t number = joystickIndex_ + 1;
    Close();
    ReportErrorString(FormatString(kControllerDisconnectedFormat, number, product.CStr()), 0, __FILE__, __LINE__,
                      kReportWarning);
    return false;
  }
  ParseReport();
  return true;
}

void HidDevice::HandleAxisValue(int32_t number, int32_t raw) {
  // Also guards the array when a device has more axes than there are slots.
  if (number < 0 || number >= kJoystickAxisSlots) return;
  state_->axisValues[static_cast<size_t>(number)] = MapJoystickAxisValue(raw, kJoystickAxisMinimum, kJoystickAxisMaximum);
}

void HidDevice::HandleHatValue(int32_t hat, int32_t position) {
  if (hat >= 0 && hat < hatCount_) hatValues_[static_cast<size_t>(hat)] = position;
}

void HidDevice::ParseReport() {
  if (joystick_ == nullptr) return;
  const size_t buttonCount = buttons_.size();
  const int32_t reported = SDL_JoystickNumButtons(joystick_);
  for (size_t b = 0; b < buttonCount; ++b) {
    // The old value has to be saved before it is overwritten; the comparison further down depends
    // on the pair.
    previousButtons_[b] = buttons_[b];
    buttons_[b] = static_cast<int32_t>(b) < reported && SDL_JoystickGetButton(joystick_, static_cast<int>(b)) != 0;
  }
  previousHatValues_ = hatValues_;
  for (int32_t hat = 0; hat < hatCount_; ++hat) HandleHatValue(hat, HatPosition(SDL_JoystickGetHat(joystick_, hat)));
  for (int32_t axis = 0; axis < axisCount_ && axis < kJoystickAxisSlots; ++axis) {
    HandleAxisValue(axis, SDL_JoystickGetAxis(joystick_, axis));
  }
  // Runs after the raw axes so that the library's triggers replace whatever the device reported as
  // axes 8 and 9. A failed reading counts as released rather than leaving the last value in place.
  if (state_->usesControllerLibrary) {
    GameControllerState reading;
    const bool read = GameControllerGetState(static_cast<uint32_t>(state_->controllerSlot), reading) == 0;
    state_->axisValues[kLeftTriggerAxis] = read ? reading.leftTrigger : 0.0f;
    state_->axisValues[kRightTriggerAxis] = read ? reading.rightTrigger : 0.0f;
  }
  for (size_t b = 0; b < buttonCount; ++b) {
    const int32_t button = static_cast<int32_t>(b);
    // A difference from the last report yields one event. When both reports show the button up, a
    // latched press yields a press and a release, in that order.
    if (buttons_[b] != previousButtons_[b]) {
      state_->pendingButtonEvents.push_back(JoystickButtonEvent{button, buttons_[b]});
    } else if (latchedPresses_[b] && !buttons_[b]) {
      // Pressed and released again between two reports.
      state_->pendingButtonEvents.push_back(JoystickButtonEvent{button, true});
      state_->pendingButtonEvents.push_back(JoystickButtonEvent{button, false});
    }
    // Cleared even when unused, so that a press already reported as a change is not counted again
    // in the next report.
    latchedPresses_[b] = false;
  }
  for (int32_t hat = 0; hat < hatCount_; ++hat) {
    const size_t h = static_cast<size_t>(hat);
    // Hat axes are written only on a change and otherwise keep their value in the state.
    if (hatValues_[h] == previousHatValues_[h]) continue;
    float x = 0.0f;
    float y = 0.0f;
    HatDirection(hatValues_[h], x, y);
    // Hat axes follow the device's own: with 6 axes, hat 0 takes 6 and 7 and hat 1 takes 8 and 9.
    // Each half is checked separately, as a pair may straddle the last slot.
    const int32_t first = axisCount_ + 2 * hat;
    if (first < kJoystickAxisSlots) state_->axisValues[static_cast<size_t>(first)] = x;
    if (first + 1 < kJoystickAxisSlots) state_->axisValues[static_cast<size_t>(first + 1)] = y;
  }
}

bool HidDevice::SetActive(bool active) {
  if (active || joystick_ == nullptr) return true;
  // Current and previous values are cleared together, so this queues no releases; a button still
  // held at the next report differs from false and comes through as a new press.
  std::fill(buttons_.begin(), buttons_.end(), false);
  std::fill(previousButtons_.begin(), previousButtons_.end(), false);
  std::fill(latchedPresses_.begin(), latchedPresses_.end(), false);
  hatValues_.fill(kNoHatPosition);
  previousHatValues_.fill(kNoHatPosition);
  return true;
}

void HidDevice::NoteButtonEvent(int32_t button, bool pressed) {
  // Releases need no latch, since polling sees the button up. After Close the vector is empty, so
  // late events are dropped by the size check.
  if (pressed && button >= 0 && static_cast<size_t>(button) < latchedPresses_.size()) {
    latchedPresses_[static_cast<size_t>(button)] = true;
  }
}

}  // namespace orrery
