// The launch dialog in its own window under the window system's off-screen
// driver, driven by window-system events pushed before a pass of its loop:
// which mode shows it, what Play and Quit leave in the settings store, the
// tab strip, and binding captures of keys and of a virtual joystick's axes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/DialogNames.h"
#include "app/dialogs/LaunchDialog.h"
#include "app/dialogs/LaunchDialogPages.h"
#include "app/input/InputAxisManager.h"
#include "app/PauseState.h"
#include "app/input/GuiInputEvent.h"
#include "app/input/InputDeviceGlue.h"
#include "app/input/KeyNames.h"
#include "app/platform/ApplicationIdentitySource.h"
#include "app/platform/ProcessHelpers.h"
#include "app/platform/VideoSubsystem.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/RegistrySettings.h"
#include "app/window/InputLayerHooks.h"
#include "objectstore/ObjectWorldHooks.h"
#include "../window/WindowTestSupport.h"

namespace orrery::launch_dialog_tests {
namespace {

using testing::ScopedManager;
using testing::WindowTestEnvironment;

// Runs the real launch dialog off screen and steers it by scripts keyed by pass number. Before
// each pass of its loop the dialog calls a hook, which leads to the fixture's OnPass; that runs
// the step scripted for the pass, and the step pushes SDL events for the dialog to handle. A
// binding capture runs a loop with its own pass numbers and has its own script. When the dialog
// returns, the tests compare the settings store and the axis records. Hooks, identity and SDL
// state are global, so the fixture sets them up before each test and puts them back after it.
bool DialogIdentity(LabeledString& company, LabeledString& product) {
  company = "Orrery Tests";
  product = "Launch Dialog Window Tests";
  return true;
}

// The longest a scripted dialog may run before the test gives up on it.
constexpr int32_t kPassLimit = 400;

// Tests fill script and captureScript first and then call ShowLaunchDialog or RunLaunchDialog,
// which does not return until a scripted step or the pass limit ends the dialog.
class LaunchDialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<WindowTestEnvironment>();
    ASSERT_TRUE(EnsureVideoSubsystem(true));
    // The identity comes before the deletion, so that the store being emptied is the one under
    // this test's product name.
    SetApplicationIdentityProvider(&DialogIdentity);
    RegistryDeleteAll();
    input = std::make_unique<ScopedManager<InputAxisManager>>(kManagerSlotInputAxes);
    levels = std::make_unique<ScopedManager<QualityLevelManager>>(kManagerSlotQualityLevels);
    (*levels)->Reset();
    (*input)->axes.clear();
    AppSettingsManager& settings = **env->settings;
    settings.defaultScreenWidth = 1280;
    settings.defaultScreenHeight = 720;
    settings.defaultFullScreen = false;
    settings.productName = "Dialog Test";
    // Landscape and portrait sizes, as a phone-shaped screen offers them.
    env->platform.modes = {{640, 480, 60, 32}, {1280, 720, 60, 32}, {720, 1280, 60, 32}, {1920, 1080, 60, 32}};
    // The copies are taken before InstallInputLayer; taken later, they would hold the hooks it
    // installs, and TearDown would put those back.
    savedLayerHooks = GetInputLayerHooks();
    savedPauseHooks = GetPauseStateHooks();
    savedWorldHooks = GetObjectWorldHooks();
    InstallInputLayer();
    // Drops events left from earlier tests or from start-up, so the first pass sees only what a
    // script pushes.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // Set before the hook is installed, because the hook finds the fixture through this pointer.
    current = this;
    LaunchDialogHooks hooks;
    // The lambda captures nothing and goes through the static pointer, so only one fixture can be
    // active at a time.
    hooks.beforePass = [](void*, WindowHandle dialog, int32_t pass, bool capturing) {
      current->OnPass(dialog, pass, capturing);
    };
    hooks.user = this;
    SetLaunchDialogHooks(hooks);
  }
  void TearDown() override {
    // The hook is removed before current becomes null; in the other order a pass could call
    // through a null pointer.
    SetLaunchDialogHooks(LaunchDialogHooks());
    current = nullptr;
    for (SDL_Joystick* joystick : joysticks) SDL_JoystickClose(joystick);
    // Detaching a device shifts the indices above it down, so the walk goes from the last to the
    // first.
    for (int index = SDL_NumJoysticks() - 1; index >= 0; --index)
      if (SDL_JoystickIsVirtual(index)) SDL_JoystickDetachVirtual(index);
    DestroyInputDevices();
    // The input layer's hooks go with the test: a later test of GUI events
    // or of the message loop finds none of them.
    SetGuiInputHooks(GuiInputHooks());
    SetInputDevicesWindowChangedHook(nullptr);
    SetInputLayerHooks(savedLayerHooks);
    SetPauseStateHooks(savedPauseHooks);
    SetObjectWorldHooks(savedWorldHooks);
    // One test holds Shift through SDL's global modifier state, which would otherwise reach later
    // tests.
    SDL_SetModState(KMOD_NONE);
    // Must run while the test identity is still in place, or it would empty a different store.
    RegistryDeleteAll();
    SetApplicationIdentityProvider(nullptr);
    levels.reset();
    input.reset();
    env.reset();
  }

  // Runs before every pass of either loop. Passes without an entry in the script do nothing, which
  // leaves the dialog time to handle events pushed earlier.
  void OnPass(WindowHandle dialog, int32_t pass, bool capturing) {
    // The Push helpers address their events to this window, so they work only from within a script
    // step.
    window = dialog;
    if (capturing) {
      ++capturePasses;
      auto step = captureScript.find(pass);
      if (step != captureScript.end()) step->second();
      // A capture nobody answers ends with Escape.
      if (pass > kPassLimit) PushKey(SDLK_ESCAPE);
      return;
    }
    auto step = script.find(pass);
    if (step != script.end()) step->second();
    // Past the limit a close is pushed on every pass, so a dialog that misses its scripted ending
    // fails the test and does not hang the run.
    if (pass > kPassLimit) {
      ADD_FAILURE() << "the dialog did not end";
      PushClose();
    }
  }

  // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
  // value on error, so a dropped event fails the test too.
  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }
  // Moves the pointer to the middle of the rectangle, then presses and releases there. A double
  // click is a single press and release with clicks set to 2; no single click comes before it.
  void PushClick(const Rect& r, int clicks = 1, Uint8 button = SDL_BUTTON_LEFT) {
    const int x = static_cast<int>(r.x + r.width / 2), y = static_cast<int>(r.y + r.height / 2);
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(window);
    event.motion.x = x;
    event.motion.y = y;
    Push(event);
    for (bool down : {true, false}) {
      // SDL_Event is a union, so it is cleared before the button fields replace the motion fields.
      event = SDL_Event{};
      event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      event.button.windowID = SDL_GetWindowID(window);
      event.button.button = button;
      event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
      event.button.clicks = static_cast<Uint8>(clicks);
      event.button.x = x;
      event.button.y = y;
      Push(event);
    }
  }
  // Queues the press and the release together, so no key stays down between script steps.
  void PushKey(SDL_Keycode key) {
    SDL_Event event = testing::KeyDown(window, key, 0, 0);
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    Push(event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    Push(event);
  }
  void PushClose() {
    SDL_Event event = testing::WindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    event.window.windowID = SDL_GetWindowID(window);
    Push(event);
  }
  // A virtual gamepad with six axes; its input-layer row is its device
  // index + 1.
  SDL_Joystick* PlugInGamepad() {
    const int deviceIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 4, 0);
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and cannot stand in
    // a function that returns one.
    EXPECT_GE(deviceIndex, 0) << SDL_GetError();
    SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
    EXPECT_NE(joystick, nullptr) << SDL_GetError();
    // Kept so that TearDown can close it before the device is detached.
    joysticks.push_back(joystick);
    return joystick;
  }
  // Sets only the main keys. The alternate keys keep the record's initial values, and joystick
  // callers set the joystick number and axis index on the returned record.
  InputAxisRecord& AddAxis(const char* name, int32_t kind, int32_t positive, int32_t negative) {
    InputAxisRecord& axis = (*input)->axes.emplace_back(name);
    axis.kind = kind;
    axis.positiveKey = positive;
    axis.negativeKey = negative;
    return axis;
  }
  InputAxisRecord& Axis(size_t index) { return (*input)->axes[index]; }

  static inline LaunchDialogWindow* current = nullptr;
  std::unique_ptr<WindowTestEnvironment> env;
  std::unique_ptr<ScopedManager<InputAxisManager>> input;
  std::unique_ptr<ScopedManager<QualityLevelManager>> levels;
  InputLayerHooks savedLayerHooks;
  PauseStateHooks savedPauseHooks;
  ObjectWorldHooks savedWorldHooks;
  // Pass numbers start at 0. The steps stay in place when a test runs the dialog twice, unless it
  // clears them.
  std::map<int32_t, std::function<void()>> script;
  std::map<int32_t, std::function<void()>> captureScript;
  std::vector<SDL_Joystick*> joysticks;
  WindowHandle window = nullptr;
  // Adds up over all captures of a test; 0 means that no capture loop ran.
  int32_t capturePasses = 0;
};

struct WantedCase {
  const char* name;
  int32_t mode;
  // A bit mask: 1 is Shift, 2 Control and 4 Alt, so 7 in the last case is all three.
  uint32_t modifiers;
  bool wanted;
};

class LaunchDialogMode : public ::testing::TestWithParam<WantedCase> {};

// With an unknown mode the dialog stays hidden even with every modifier held.
TEST_P(LaunchDialogMode, ShowsAlwaysInModeOneAndInModeTwoOnlyWithAModifierHeld) {
  EXPECT_EQ(LaunchDialogIsWanted(GetParam().mode, GetParam().modifiers), GetParam().wanted);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchDialogMode,
                         ::testing::Values(WantedCase{"AlwaysWithoutModifier", 1, 0, true},
                                           WantedCase{"ModifierModeWithoutModifier", 2, 0, false},
                                           WantedCase{"ModifierModeWithShift", 2, 1, true},
                                           WantedCase{"ModifierModeWithControl", 2, 2, true},
                                           WantedCase{"ModifierModeWithAlt", 2, 4, true},
                                           WantedCase{"NeverWithShift", 0, 1, false},
                                           WantedCase{"UnknownMode", 3, 7, false}),
                         [](const ::testing::TestParamInfo<WantedCase>& info) { return std::string(info.param.name); });

TEST_F(LaunchDialogWindow, ModeTwoWithoutAModifierSkipsTheDialogAndShiftShowsIt) {
  (*env->settings)->launchDialogMode = kLaunchDialogWithModifierKey;
  int32_t passes = 0;
  script[0] = [&] { ++passes; };
  // True means the program should go on, which is also the answer when the dialog is skipped.
  EXPECT_TRUE(ShowLaunchDialog());
  EXPECT_EQ(passes, 0);
  // The stored size is untouched: the dialog's preparation did not run.
  EXPECT_FALSE(RegistryHasKey(kScreenWidthSettingName));

  // Sets SDL's modifier state directly, with no key event that the dialog could read as input.
  SDL_SetModState(KMOD_LSHIFT);
  script[1] = [&] { PushClick(LaunchDialogCancelRect()); };
  EXPECT_FALSE(ShowLaunchDialog());
  // The step at pass 0 is still registered from the first call, and runs exactly once for the one
  // dialog shown.
  EXPECT_EQ(passes, 1);
}

// A binding the user made on an earlier run holds although the dialog does
// not show this time.
TEST_F(LaunchDialogWindow, StoredBindingsHoldWhenTheDialogIsNotShown) {
  (*env->settings)->launchDialogMode = kLaunchDialogWithModifierKey;
  AddAxis("Steer", kInputAxisKeys, 'd', 'a');
  // Only one of the four keys is stored, so the negative key must keep the content's a: a missing
  // entry changes nothing.
  RegistrySetString(std::string(kPositiveKeyPrefix) + "Steer", KeyNameFromCode('l').View());
  AddAxis("Throttle", kInputAxisJoystick, 0, 0);
  RegistrySetString(std::string(kJoystickNumberPrefix) + "Throttle", "3");
  EXPECT_TRUE(ShowLaunchDialog());
  EXPECT_EQ(Axis(0).positiveKey, 'l');
  EXPECT_EQ(Axis(0).negativeKey, 'a');
  EXPECT_EQ(Axis(1).joystickNumber, 3);
}

TEST_F(LaunchDialogWindow, QuitLeavesTheDefaultsStoredBeforeItShowed) {
  // The size of an earlier run, which the dialog replaces with the defaults before it shows;
  // quitting does not bring it back.
  RegistrySetInt(kScreenWidthSettingName, 640);
  RegistrySetInt(kScreenHeightSettingName, 480);
  struct Ending {
    const char* name;
    std::function<void()> act;
  };
  const Ending endings[] = {{"QuitButton", [&] { PushClick(LaunchDialogCancelRect()); }},
                            {"Escape", [&] { PushKey(SDLK_ESCAPE); }},
                            {"WindowClosed", [&] { PushClose(); }}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    script.clear();
    script[1] = ending.act;
    EXPECT_FALSE(RunLaunchDialog());
    EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, 0), 1280);
    EXPECT_EQ(RegistryGetInt(kScreenHeightSettingName, 0), 720);
  }
}

TEST_F(LaunchDialogWindow, PlayStoresThePickedPortraitSizeDetailAndFullScreen) {
  // The dialog lists 640 x 480, 1280 x 720, 1920 x 1080 and then 720 x 1280, so the portrait size
  // is entry 3 there although it is index 2 in the platform's modes.
  script[1] = [&] {
    PushClick(LaunchDialogResolutionRect(3));  // 720 x 1280: portrait sizes follow the landscape ones
    PushClick(LaunchDialogQualityRect(1));
    PushClick(LaunchDialogWindowedRect());  // windowed -> full screen
  };
  // Leaves some passes for the three clicks to take effect before Play is pressed.
  script[4] = [&] { PushClick(LaunchDialogAcceptRect()); };
  EXPECT_TRUE(RunLaunchDialog());
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, 0), 720);
  EXPECT_EQ(RegistryGetInt(kScreenHeightSettingName, 0), 1280);
  EXPECT_EQ(RegistryGetInt(kQualityLevelSettingName, -1), 1);
  EXPECT_EQ(RegistryGetInt(kFullScreenSettingName, -1), 1);
}

TEST_F(LaunchDialogWindow, ReturnAcceptsTheSizeNearestToTheStoredOne) {
  (*env->settings)->defaultScreenWidth = 1300;
  (*env->settings)->defaultScreenHeight = 700;
  // The stored default 1300 x 700 is not in the list. The closest entry, 1280 x 720, is 20 + 20 =
  // 40 away, and accepting writes that entry over the default.
  script[1] = [&] { PushKey(SDLK_RETURN); };
  EXPECT_TRUE(RunLaunchDialog());
  EXPECT_EQ(RegistryGetInt(kScreenWidthSettingName, 0), 1280);
  EXPECT_EQ(RegistryGetInt(kScreenHeightSettingName, 0), 720);
  EXPECT_EQ(RegistryGetInt(kFullScreenSettingName, -1), 0);
}

// The bindings page: rows of a key axis with both sides, then a joystick
// axis.
struct CaptureCase {
  const char* name;
  int32_t row;
  int32_t column;
  SDL_Keycode key;  // pressed during the capture (0: none)
  bool captures;    // a capture loop runs
  // The axis's keys expected after the dialog closes; it starts with d and a and no alternates.
  int32_t positive, negative, altPositive, altNegative;
};

class LaunchDialogKeyCapture : public LaunchDialogWindow, public ::testing::WithParamInterface<CaptureCase> {};

// Steer fills rows 0 and 1 and Throttle row 2. The steps are spread out so that the tab switch is
// done before the double click, and the capture before Play.
TEST_P(LaunchDialogKeyCapture, ADoubleClickOnAKeyCellBindsTheFirstKeyPressed) {
  const CaptureCase& c = GetParam();
  AddAxis("Steer", kInputAxisKeys, 'd', 'a');
  AddAxis("Throttle", kInputAxisJoystick, 0, 0).joystickNumber = 1;
  script[1] = [&] { PushClick(LaunchDialogTabRect(1)); };
  script[4] = [&] { PushClick(LaunchDialogBindingCellRect(c.row, c.column), 2); };
  script[8] = [&] { PushClick(LaunchDialogAcceptRect()); };
  if (c.key != 0) captureScript[1] = [&] { PushKey(c.key); };
  EXPECT_TRUE(RunLaunchDialog());
  EXPECT_EQ(capturePasses > 0, c.captures);
  const InputAxisRecord& steer = Axis(0);
  EXPECT_EQ(steer.positiveKey, c.positive);
  EXPECT_EQ(steer.negativeKey, c.negative);
  EXPECT_EQ(steer.altPositiveKey, c.altPositive);
  EXPECT_EQ(steer.altNegativeKey, c.altNegative);
  // Neither of these two keys is the captured one in every case, so finding both shows that a
  // capture stores the whole axis. The fallback "-" makes a missing entry stand out.
  if (c.captures) {
    // All four keys are stored by name.
    EXPECT_EQ(std::string(RegistryGetString(std::string(kAltPositiveKeyPrefix) + "Steer", "-").CStr()),
              KeyNameFromCode(c.altPositive).CStr());
    EXPECT_EQ(std::string(RegistryGetString(std::string(kNegativeKeyPrefix) + "Steer", "-").CStr()),
              KeyNameFromCode(c.negative).CStr());
  }
}

// Escape is an ordinary key during a key capture and is bound as 27; it does not cancel as it does
// in a joystick capture.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchDialogKeyCapture,
    ::testing::Values(CaptureCase{"MainKeyOfThePositiveSide", 0, 1, SDLK_k, true, 'k', 'a', 0, 0},
                      CaptureCase{"SpareKeyOfTheNegativeSide", 1, 2, SDLK_j, true, 'd', 'a', 0, 'j'},
                      CaptureCase{"EscapeIsBound", 0, 2, SDLK_ESCAPE, true, 'd', 'a', 27, 0},
                      CaptureCase{"TheActionColumnDoesNothing", 0, 0, 0, false, 'd', 'a', 0, 0},
                      CaptureCase{"TheJoystickRowsSpareColumnDoesNothing", 2, 2, 0, false, 'd', 'a', 0, 0}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

struct StickCase {
  const char* name;
  // Axis values (of 32767) set before capture pass 1, per pad and axis.
  std::vector<std::tuple<int, int, Sint16>> moves;
  SDL_Keycode key;
  bool leftButton;
  // False when the capture must end with the old binding kept.
  bool bound;
  int32_t pad;  // which pad's row is expected
  int32_t axis;
};

class LaunchDialogStickCapture : public LaunchDialogWindow, public ::testing::WithParamInterface<StickCase> {};

TEST_P(LaunchDialogStickCapture, TheAxisMovedMostIsBoundAndEscapeOrTheLeftButtonKeepsTheBinding) {
  const StickCase& c = GetParam();
  // Braced initialisers run from left to right, so pads[0] is attached first and gets row 1, and
  // pads[1] gets row 2.
  SDL_Joystick* pads[] = {PlugInGamepad(), PlugInGamepad()};
  AddAxis("Steer", kInputAxisKeys, 'd', 'a');
  InputAxisRecord& throttle = AddAxis("Throttle", kInputAxisJoystick, 0, 0);
  throttle.joystickNumber = 1;
  throttle.axisIndex = 0;
  script[1] = [&] { PushClick(LaunchDialogTabRect(1)); };
  script[4] = [&] { PushClick(LaunchDialogBindingCellRect(2, 1), 2); };
  script[8] = [&] { PushClick(LaunchDialogAcceptRect()); };
  // The pads move only at capture pass 2, so the passes before it run with the sticks at rest.
  captureScript[2] = [&] {
    for (const auto& [pad, axis, value] : c.moves) SDL_JoystickSetVirtualAxis(pads[pad], axis, value);
    if (c.key != 0) PushKey(c.key);
    if (c.leftButton) {
      SDL_Event event{};
      event.type = SDL_MOUSEBUTTONDOWN;
      event.button.windowID = SDL_GetWindowID(window);
      event.button.button = SDL_BUTTON_LEFT;
      event.button.state = SDL_PRESSED;
      Push(event);
    }
  };
  EXPECT_TRUE(RunLaunchDialog());
  // More than two passes means that the step at pass 2 had its turn, so an unchanged binding is
  // not just a capture that ended early.
  EXPECT_GT(capturePasses, 2);
  const InputAxisRecord& bound = Axis(1);
  if (!c.bound) {
    EXPECT_EQ(bound.joystickNumber, 1);
    EXPECT_EQ(bound.axisIndex, 0);
    // An abandoned capture writes nothing, and pressing Play afterwards does not store the old
    // binding either.
    EXPECT_FALSE(RegistryHasKey(std::string(kJoystickNumberPrefix) + "Throttle"));
    return;
  }
  // The input layer's rows follow the pads' order of arrival.
  EXPECT_EQ(bound.joystickNumber, c.pad + 1);
  EXPECT_EQ(bound.axisIndex, c.axis);
  EXPECT_EQ(std::string(RegistryGetString(std::string(kJoystickAxisPrefix) + "Throttle", "").CStr()),
            std::to_string(c.axis));

  // The next start reads the binding back into the content's axis.
  throttle.joystickNumber = 1;
  throttle.axisIndex = 0;
  // The record was just reset to 1 and 0, which differ from the bound row 2 and axis 3, so only
  // the load can bring those back.
  LoadInputBindingsFromRegistry(**input);
  EXPECT_EQ(Axis(1).joystickNumber, c.pad + 1);
  EXPECT_EQ(Axis(1).axisIndex, c.axis);
}

// The size of a move counts, not its direction: 22000 of 32767 is about 0.67 and -32768 is about a
// full move, so axis 3 wins. 6000 is about 0.18, too little to bind, and the capture goes on until
// Escape ends it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchDialogStickCapture,
    ::testing::Values(StickCase{"OneAxisOfTheSecondPad", {{1, 3, 32767}}, 0, false, true, 1, 3},
                      StickCase{"TheLargerOfTwoMovesOfOnePad", {{1, 1, 22000}, {1, 3, -32768}}, 0, false, true, 1, 3},
                      StickCase{"ASmallMoveIsNoMoveAndEscapeEndsIt", {{0, 2, 6000}}, SDLK_ESCAPE, false, false, 0, 0},
                      StickCase{"TheLeftButtonEndsIt", {}, 0, true, false, 0, 0}),
    [](const ::testing::TestParamInfo<StickCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::launch_dialog_tests
