// The input layer end to end: window-system events and virtual joysticks go
// through the running message loop, the input devices and the input axis
// manager, and the axes are read frame by frame as the content reads them.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "../window/WindowTestSupport.h"
#include "app/ApplicationMain.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputNames.h"
#include "app/input/GameControllerLibrary.h"
#include "app/input/GuiInputEvent.h"
#include "app/input/ImeComposition.h"
#include "app/input/InputDeviceGlue.h"
#include "app/window/MainWindow.h"
#include "app/platform/ProcessHelpers.h"
#include "app/input/RawInputDevices.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "objectstore/ObjectWorldHooks.h"

namespace input_devices_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

constexpr float kDt = 0.1f;
constexpr float kTolerance = 1e-3f;
// Raw stick readings and what the input state makes of them.
constexpr Sint16 kStickRight = 19661;  // 0.6 of the way
constexpr float kStickRightValue = 0.6f;

struct InputDevicesTest : ::testing::Test {
  void SetUp() override {
    env = std::make_unique<WindowTestEnvironment>();
    ASSERT_TRUE(EnsureVideoSubsystem());
    savedWorldHooks = GetObjectWorldHooks();
    input = std::make_unique<ScopedManager<InputAxisManager>>(kManagerSlotInputAxes);
    InstallInputLayer();
    GetApplicationState().appRunning = true;
    GetApplicationState().appActive = true;
    (*env->settings)->runInBackground = true;
    CreateMainWindow();
    window = GetMainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(CreateInputDevices(window));
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ResetImeComposition();
  }
  void TearDown() override {
    for (auto& [index, joystick] : ownJoysticks) SDL_JoystickClose(joystick);
    DestroyInputDevices();
    if (GetMainWindow() != nullptr) CloseMainWindow();
    ResetImeComposition();
    SetGuiInputHooks(GuiInputHooks());
    SetInputDevicesWindowChangedHook(nullptr);
    SetObjectWorldHooks(savedWorldHooks);
    input.reset();
    env.reset();
  }

  InputAxisManager& Input() { return **input; }

  void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }
  void PushWindowEvent(Uint8 kind) { Push(WindowEvent(window, kind)); }
  void PushKey(SDL_Keycode key, SDL_Scancode scancode, bool down, Uint8 repeat = 0) {
    SDL_Event event = KeyDown(window, key, 0, repeat);
    event.key.keysym.scancode = scancode;
    if (!down) {
      event.type = SDL_KEYUP;
      event.key.state = SDL_RELEASED;
    }
    Push(event);
  }
  void PushMouseButton(Uint8 button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(window);
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    Push(event);
  }

  // A virtual gamepad plugged in: its SDL device index, opened for the
  // test to move its sticks and buttons.
  SDL_Joystick* PlugInGamepad(int hats = 1) {
    const int deviceIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, hats);
    EXPECT_GE(deviceIndex, 0) << SDL_GetError();
    SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex);
    EXPECT_NE(joystick, nullptr) << SDL_GetError();
    ownJoysticks[SDL_JoystickInstanceID(joystick)] = joystick;
    return joystick;
  }
  void Unplug(SDL_Joystick* joystick) {
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
      if (SDL_JoystickGetDeviceInstanceID(index) == id) {
        ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
        break;
      }
    }
    SDL_JoystickClose(joystick);
    ownJoysticks.erase(id);
  }

  // Runs the message loop; before frame f the frame tick updates the axes
  // and `frames[f]` (when there is one) checks them and pushes the events
  // of the next pass; the last one ends the loop.
  void Run(std::map<int, std::function<void()>> frames) {
    script = std::move(frames);
    current = this;
    MessageLoopHooks hooks;
    hooks.frameTick = [](bool) {
      InputDevicesTest& test = *current;
      ++test.frame;
      test.Input().UpdateAxes(kDt);
      auto step = test.script.find(test.frame);
      if (step != test.script.end()) {
        SCOPED_TRACE("frame " + std::to_string(test.frame));
        step->second();
      }
      test.Input().EndFrame();
      if (test.frame >= test.script.rbegin()->first) PostQuitMessage(0);
      return true;
    };
    SetMessageLoopHooks(hooks);
    EXPECT_EQ(MainMessageLoop(), 0);
    current = nullptr;
  }

  float Axis(const char* name) { return Input().GetAxisValue(name); }

  static inline InputDevicesTest* current = nullptr;
  std::unique_ptr<WindowTestEnvironment> env;
  std::unique_ptr<ScopedManager<InputAxisManager>> input;
  ObjectWorldHooks savedWorldHooks;
  SDL_Window* window = nullptr;
  std::map<SDL_JoystickID, SDL_Joystick*> ownJoysticks;
  std::map<int, std::function<void()>> script;
  int frame = 0;
};

TEST_F(InputDevicesTest, AKeyPressHoldAndReleaseMoveTheAxisFrameByFrame) {
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  Run({
      {1,
       [&] {
         EXPECT_EQ(Axis(kAxisNameLeftRight), 0.0f);
         PushKey(SDLK_d, SDL_SCANCODE_D, true);
       }},
      {2,
       [&] {
         // Sensitivity 4 per second over 0.1 s.
         EXPECT_NEAR(Axis(kAxisNameLeftRight), 0.4f, kTolerance);
         EXPECT_EQ(Input().GetAxisRawValue(kAxisNameLeftRight), 1.0f);
         EXPECT_TRUE(Input().IsKeyDownByName("d"));
         PushKey(SDLK_d, SDL_SCANCODE_D, true, 1);  // the key repeats
       }},
      {3,
       [&] {
         EXPECT_NEAR(Axis(kAxisNameLeftRight), 0.8f, kTolerance);
         EXPECT_FALSE(Input().IsKeyDown('d'));  // a repeat is no new press
         EXPECT_TRUE(Input().IsKeyHeld('d'));
       }},
      {4,
       [&] {
         EXPECT_EQ(Axis(kAxisNameLeftRight), 1.0f);
         PushKey(SDLK_d, SDL_SCANCODE_D, false);
       }},
      // Released: gravity 4 per second brings it back.
      {5,
       [&] {
         EXPECT_NEAR(Axis(kAxisNameLeftRight), 0.6f, kTolerance);
         EXPECT_TRUE(Input().IsKeyUp('d'));
         // Left and right at once: the value stays where it is.
         PushKey(SDLK_LEFT, SDL_SCANCODE_LEFT, true);
         PushKey(SDLK_RIGHT, SDL_SCANCODE_RIGHT, true);
       }},
      {6,
       [&] {
         EXPECT_NEAR(Axis(kAxisNameLeftRight), 0.6f, kTolerance);
         EXPECT_EQ(Input().GetAxisRawValue(kAxisNameLeftRight), 0.0f);
         PushKey(SDLK_RIGHT, SDL_SCANCODE_RIGHT, false);
       }},
      // Left alone, with snap: the value jumps to 0 first.
      {7, [&] { EXPECT_EQ(Axis(kAxisNameLeftRight), 0.0f); }},
      {8, [&] { EXPECT_NEAR(Axis(kAxisNameLeftRight), -0.4f, kTolerance); }},
  });
}

TEST_F(InputDevicesTest, AGamepadPluggedInMidRunDrivesTheAxesAndKeepsItsNumberWhenReplugged) {
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  SDL_Joystick* pad = nullptr;
  Run({
      {1,
       [&] {
         EXPECT_EQ(GetInputDevices()->GetJoystickCount(), 0);
         pad = PlugInGamepad();
         SDL_JoystickSetVirtualAxis(pad, 0, kStickRight);
         SDL_JoystickSetVirtualAxis(pad, 1, SDL_JOYSTICK_AXIS_MIN);  // stick pushed forward (up)
       }},
      {2,
       [&] {
         EXPECT_EQ(GetInputDevices()->GetJoystickCount(), 1);
         EXPECT_NEAR(Input().GetJoystickAxis(1, 0), kStickRightValue, kTolerance);
         EXPECT_NEAR(Input().GetJoystickAxis(0, 0), kStickRightValue, kTolerance);
         // Dead zone 0.2: (0.6 - 0.2) / 0.8.
         EXPECT_NEAR(Axis(kAxisNameLeftRight), 0.5f, kTolerance);
         // The joystick's y grows downward; the default axis is inverted.
         EXPECT_EQ(Axis(kAxisNameForeAft), 1.0f);
         std::vector<LabeledString> names;
         QueryJoystickNames(names);
         EXPECT_EQ(names.size(), 1u);
         SDL_JoystickSetVirtualButton(pad, 0, SDL_PRESSED);
         SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_RIGHTUP);
       }},
      {3,
       [&] {
         // Button 0 of any joystick and of joystick 1.
         EXPECT_TRUE(Input().IsKeyDown(JoystickButtonKeyCode(0, 0)));
         EXPECT_TRUE(Input().IsKeyDown(JoystickButtonKeyCode(1, 0)));
         EXPECT_TRUE(Input().IsAxisButtonPressed(kAxisNameActionA));
         EXPECT_EQ(Axis(kAxisNameActionA), 1.0f);
         // The hat feeds the two axes after the pad's six.
         EXPECT_EQ(Input().GetJoystickAxis(1, 6), 1.0f);
         EXPECT_EQ(Input().GetJoystickAxis(1, 7), -1.0f);
         Unplug(pad);
       }},
      {4,
       [&] {
         // Unplugged: it lets go of its stick and button.
         EXPECT_EQ(Input().GetJoystickAxis(1, 0), 0.0f);
         EXPECT_TRUE(Input().IsKeyUp(JoystickButtonKeyCode(1, 0)));
         EXPECT_FALSE(Input().IsKeyHeld(JoystickButtonKeyCode(0, 0)));
         EXPECT_EQ(Axis(kAxisNameLeftRight), 0.0f);
         std::vector<LabeledString> names;
         QueryJoystickNames(names);
         EXPECT_TRUE(names.empty());
         pad = PlugInGamepad();
         SDL_JoystickSetVirtualAxis(pad, 0, SDL_JOYSTICK_AXIS_MAX);
       }},
      {5,
       [&] {
         // The same controller again: joystick 1 once more.
         EXPECT_EQ(GetInputDevices()->GetJoystickCount(), 1);
         EXPECT_EQ(Input().GetJoystickAxis(1, 0), 1.0f);
         SDL_Joystick* second = PlugInGamepad(0);
         SDL_JoystickSetVirtualAxis(second, 0, SDL_JOYSTICK_AXIS_MIN);
       }},
      {6,
       [&] {
         // A second one meanwhile takes the next number. Equal magnitudes:
         // the lower row wins in the any-joystick row.
         EXPECT_EQ(GetInputDevices()->GetJoystickCount(), 2);
         EXPECT_EQ(Input().GetJoystickAxis(2, 0), -1.0f);
         EXPECT_EQ(Input().GetJoystickAxis(0, 0), 1.0f);
       }},
  });
}

TEST_F(InputDevicesTest, LosingTheFocusReleasesEverythingAndHoldsBackInputUntilItReturns) {
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  SDL_Joystick* pad = nullptr;
  Run({
      {1,
       [&] {
         pad = PlugInGamepad();
         SDL_JoystickSetVirtualAxis(pad, 0, kStickRight);
         SDL_JoystickSetVirtualButton(pad, 3, SDL_PRESSED);
         PushKey(SDLK_w, SDL_SCANCODE_W, true);
         PushMouseButton(SDL_BUTTON_LEFT, true);
       }},
      {2,
       [&] {
         EXPECT_TRUE(Input().IsKeyHeld('w'));
         EXPECT_TRUE(Input().IsMouseButtonHeld(0));
         EXPECT_TRUE(Input().IsKeyHeld(JoystickButtonKeyCode(1, 3)));
         EXPECT_GT(Axis(kAxisNameForeAft), 0.0f);
         EXPECT_EQ(GetMouseCaptureCount(), 1);
         PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
         // Typed while the window has no focus: not delivered.
         PushKey(SDLK_a, SDL_SCANCODE_A, true);
       }},
      {3,
       [&] {
         EXPECT_FALSE(Input().AnyKey());
         EXPECT_TRUE(Input().IsKeyUp('w'));
         EXPECT_EQ(Input().GetJoystickAxis(1, 0), 0.0f);
         EXPECT_EQ(GetMouseCaptureCount(), 0);
         EXPECT_EQ(Axis(kAxisNameLeftRight), 0.0f);
         PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
       }},
      {4,
       [&] {
         // The controller is read again; its held button is a new press.
         EXPECT_FALSE(Input().IsKeyHeld('a'));
         EXPECT_NEAR(Input().GetJoystickAxis(1, 0), kStickRightValue, kTolerance);
         EXPECT_TRUE(Input().IsKeyDown(JoystickButtonKeyCode(1, 3)));
       }},
  });
}

TEST_F(InputDevicesTest, MouseMovementWheelTextAndCompositionReachTheInputState) {
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  Input().imeModeRequest = 1;
  Input().compositionCursorPosition = Vector2(40.5f, 12.0f);
  Run({
      {1,
       [&] {
         SDL_Event motion{};
         motion.type = SDL_MOUSEMOTION;
         motion.motion.windowID = SDL_GetWindowID(window);
         motion.motion.x = 10;
         motion.motion.y = 20;
         motion.motion.xrel = 30;
         motion.motion.yrel = -10;
         Push(motion);
         SDL_Event wheel{};
         wheel.type = SDL_MOUSEWHEEL;
         wheel.wheel.windowID = SDL_GetWindowID(window);
         wheel.wheel.y = 3;
         wheel.wheel.preciseY = 3.0f;
         Push(wheel);
         PushMouseButton(SDL_BUTTON_RIGHT, true);
         SDL_Event text{};
         text.type = SDL_TEXTINPUT;
         text.text.windowID = SDL_GetWindowID(window);
         std::strcpy(text.text.text, "h\xC3\xA9\x1B");
         Push(text);
         PushKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, true);
         SDL_Event editing{};
         editing.type = SDL_TEXTEDITING;
         editing.edit.windowID = SDL_GetWindowID(window);
         std::strcpy(editing.edit.text, "\xE3\x81\x8B\xE3\x81\x8D");  // two kana
         editing.edit.start = 1;
         editing.edit.length = 0;
         Push(editing);
       }},
      {2,
       [&] {
         // Movement scaled (y turned to grow upward), one step per wheel
         // event, whatever its size.
         EXPECT_NEAR(Axis(kAxisNameTrackX), 30 * kMouseDeltaFactorX, kTolerance);
         EXPECT_NEAR(Axis(kAxisNameTrackY), -10 * kMouseDeltaFactorY, kTolerance);
         EXPECT_EQ(Axis(kAxisNameTrackWheel), 1.0f);
         EXPECT_TRUE(Input().IsAxisButtonPressed(kAxisNameActionB));
         // Escape is dropped from typed text; backspace is kept.
         EXPECT_STREQ(Input().typedText.CStr(), "h\xC3\xA9\b");
         EXPECT_STREQ(Input().compositionText.CStr(), "\xE3\x81\x8B\xE3\x81\x8D");
         EXPECT_EQ(Input().compositionCaretIndex, 1);
         EXPECT_TRUE(Input().imeOpen);
         EXPECT_TRUE(IsImeAttached());
         EXPECT_EQ(GetImeCandidatePosition(), Vector2(40.0f, 12.0f + kImeCandidateOffsetY));
         // A click commits the composition as typed text.
         PushMouseButton(SDL_BUTTON_LEFT, true);
       }},
      {3,
       [&] {
         EXPECT_TRUE(Input().compositionText.Empty());
         EXPECT_STREQ(Input().typedText.CStr(), "\xE3\x81\x8B\xE3\x81\x8D");
         EXPECT_EQ(Axis(kAxisNameTrackWheel), 0.0f);
         // Composition no longer wanted: the input method lets go and a
         // composition event leaves nothing.
         Input().imeModeRequest = 2;
         SDL_Event editing{};
         editing.type = SDL_TEXTEDITING;
         editing.edit.windowID = SDL_GetWindowID(window);
         std::strcpy(editing.edit.text, "x");
         Push(editing);
       }},
      {4,
       [&] {
         EXPECT_TRUE(Input().compositionText.Empty());
         EXPECT_FALSE(IsImeAttached());
         Input().imeModeRequest = 1;
         // A composition longer than an event's buffer comes whole.
         const std::string longText(200, 'k');
         SDL_Event editing{};
         editing.type = SDL_TEXTEDITING_EXT;
         editing.editExt.windowID = SDL_GetWindowID(window);
         editing.editExt.text = SDL_strdup(longText.c_str());
         editing.editExt.start = 150;
         Push(editing);
       }},
      {5,
       [&] {
         EXPECT_EQ(Input().compositionText.Size(), 200u);
         EXPECT_EQ(Input().compositionCaretIndex, 150);
       }},
  });
}

TEST_F(InputDevicesTest, KeysAreHeldBackWhileATextFieldHoldsTheKeyboardButMouseButtonsAreNot) {
  PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  Input().textFieldFocused = true;
  PushKey(SDLK_SPACE, SDL_SCANCODE_SPACE, true);
  PushMouseButton(SDL_BUTTON_MIDDLE, true);
  Run({
      {1,
       [&] {
         EXPECT_FALSE(Input().IsKeyHeld(' '));
         EXPECT_TRUE(Input().IsMouseButtonDown(2));
         Input().blockKeysWhileTextFocused = false;
         PushKey(SDLK_SPACE, SDL_SCANCODE_SPACE, true);
       }},
      {2, [&] { EXPECT_TRUE(Input().IsKeyDown(' ')); }},
  });
}

// A script asks to quit; the content's quit handler refuses by clearing the
// input axis manager's quit-request byte, so the loop goes on; the next
// request is accepted.
TEST_F(InputDevicesTest, TheQuitRequestByteOfTheInputAxisManagerLetsAHandlerRefuse) {
  QuitHooks quit;
  static int refusals = 1;
  static int calls = 0;
  refusals = 1;
  calls = 0;
  quit.notifyQuit = [](bool) {
    ++calls;
    InputAxisManager* manager = GetInputAxisManager();
    if (refusals > 0) {
      --refusals;
      manager->quitRequested = false;  // what a handler of the quit message does
    }
    return manager->quitRequested;
  };
  SetQuitHooks(quit);
  MessageLoopHooks hooks;
  static int frames = 0;
  frames = 0;
  hooks.frameTick = [](bool) {
    if (++frames == 2 || frames == 4) GetInputAxisManager()->quitRequested = true;
    return true;
  };
  SetMessageLoopHooks(hooks);
  EXPECT_EQ(MainMessageLoop(), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(frames, 4);
  EXPECT_TRUE(GetApplicationState().quitAccepted);
}

// The quit sequence raises the byte before it asks the content; with no
// handler to clear it the quit goes ahead.
TEST_F(InputDevicesTest, TheQuitSequenceRaisesTheQuitRequestByteBeforeAskingTheContent) {
  EXPECT_FALSE(Input().quitRequested);
  EXPECT_TRUE(NotifyQuit(false));
  EXPECT_TRUE(Input().quitRequested);
}

// An accepted quit ends the network session through the peer manager's quit
// hook and leaves the quit values.
TEST_F(InputDevicesTest, AnAcceptedQuitEndsTheNetworkSession) {
  ScopedManager<NetworkPeerManager> peers(kManagerSlotNetworkPeers);
  ASSERT_EQ(peers->InitializeServer(2, 0, false), 0);
  peers->SetProxyEnabled(true);
  peers->SetProxyPassword("relay");
  peers->SetMinimumFreeViewIds(500);
  ASSERT_TRUE(peers->IsServer());
  EXPECT_TRUE(NotifyQuit(false));
  EXPECT_FALSE(peers->IsServer());
  EXPECT_FALSE(peers->Peer().IsActive());
  EXPECT_EQ(peers->GetMaxConnections(), 0);
  EXPECT_EQ(peers->GetMinimumFreeViewIds(), 100);
  EXPECT_FALSE(peers->IsProxyEnabled());
  EXPECT_EQ(peers->GetProxyPassword(), "");
  EXPECT_EQ(peers->GetProxyAddress().port, 10746);
  EXPECT_EQ(peers->GetLastTestResult(), -1);
}

TEST_F(InputDevicesTest, NestedCapturesNeedAsManyReleases) {
  CaptureMouse(window);
  CaptureMouse(window);
  ReleaseMouseCapture();
  EXPECT_EQ(GetMouseCaptureWindow(), window);
  ReleaseMouseCapture();
  EXPECT_EQ(GetMouseCaptureWindow(), nullptr);
  CaptureMouse(window);
  ForgetMouseCapture();
  EXPECT_EQ(GetMouseCaptureCount(), 0);
}

TEST_F(InputDevicesTest, AWindowPointBecomesAPositionFromTheBottomLeft) {
  // The display manager's client height, which serves the main window.
  ASSERT_EQ(GetPlatformDisplayManager()->GetWindow(), window);
  const int32_t height = GetPlatformDisplayManager()->GetHeight();
  Vector2 position;
  ASSERT_TRUE(WindowPointToInputPosition(window, 5, 0, position));
  EXPECT_EQ(position, Vector2(5.0f, static_cast<float>(height - 1)));
  EXPECT_FALSE(WindowPointToInputPosition(nullptr, 5, 0, position));
}

TEST(GameControllerLibrary, WithoutTheLibraryNoControllerAnswersAndNoSlotIsFree) {
  UnloadGameControllerLibrary();
  GameControllerState state;
  EXPECT_EQ(GameControllerGetState(0, state), kGameControllerNotConnected);
  int32_t slot = -1;
  EXPECT_FALSE(FindFreeGameControllerSlot(0, slot));
  EXPECT_FALSE(BindGameControllerSlot(0, 0));
}

TEST(GameControllerLibrary, UsedSlotsAreSkipped) {
  ASSERT_TRUE(LoadGameControllerLibrary());
  int32_t slot = -1;
  ASSERT_TRUE(FindFreeGameControllerSlot(0b0101, slot));
  EXPECT_EQ(slot, 1);
  ASSERT_TRUE(FindFreeGameControllerSlot(0b0111, slot));
  EXPECT_EQ(slot, 3);
  EXPECT_FALSE(FindFreeGameControllerSlot(0b1111, slot));
  EXPECT_EQ(GameControllerGetState(4, *std::make_unique<GameControllerState>()), kGameControllerNotConnected);
  UnloadGameControllerLibrary();
}

TEST(HidDevice, AxisReadingsAndHatPositionsMapAsTheLayoutSays) {
  EXPECT_EQ(MapJoystickAxisValue(0, 0, 255), -1.0f);
  EXPECT_EQ(MapJoystickAxisValue(255, 0, 255), 1.0f);
  EXPECT_FLOAT_EQ(MapJoystickAxisValue(128, 0, 255), 1.0f / 255.0f);
  EXPECT_EQ(MapJoystickAxisValue(5, 5, 5), 0.0f);
  float x = 0, y = 0;
  HatDirection(0, x, y);
  EXPECT_EQ(Vector2(x, y), Vector2(0, -1));
  HatDirection(2, x, y);
  EXPECT_EQ(Vector2(x, y), Vector2(1, 0));
  HatDirection(9, x, y);
  EXPECT_EQ(Vector2(x, y), Vector2(0, 0));
}

}  // namespace

}  // namespace input_devices_tests
