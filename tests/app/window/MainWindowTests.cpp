/*
 * Feeds hand-made SDL events straight into MainWindowProc, with no message loop running, and
 * checks what they change in the pause state, the application state, the display manager and the
 * hooks. The fixture gives each test a new WindowTestEnvironment and a new main window. The hooks
 * either append to the environment's event list, so that the order of side effects can be compared
 * as a whole, or raise one of two file-level counters. No frame runs between events, so a pause
 * that waits for one more frame stays pending here.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "WindowTestSupport.h"
#include "app/window/MainWindow.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace main_window_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

int32_t gInputMessages = 0;
// Leaves `handled` false, so the event is counted without being claimed by the input layer.
int64_t CountInput(const SDL_Event&, bool& handled) {
  ++gInputMessages;
  handled = false;
  return 0;
}
int32_t gPausedRepaints = 0;

class MainWindowTest : public ::testing::Test {
 protected:
  // The environment comes first: it picks the video driver before EnsureVideoSubsystem starts SDL,
  // and it makes the display manager that the new window is registered with. The counters outlive
  // a test, so they go back to 0 here.
  void SetUp() override {
    env_ = std::make_unique<WindowTestEnvironment>();
    (*env_->settings)->productName = "Orbit Viewer";
    gInputMessages = 0;
    gPausedRepaints = 0;
    InputLayerHooks input;
    input.notifyInputFocus = [] { RecordEvent("input-focus"); };
    input.notifyInputFocusLost = [] { RecordEvent("input-focus-lost"); };
    input.handleInputMessage = &CountInput;
    SetInputLayerHooks(input);
    MainWindowHooks hooks;
    hooks.renderPausedFrameContent = [] { ++gPausedRepaints; };
    SetMainWindowHooks(hooks);
    ASSERT_TRUE(EnsureVideoSubsystem());
    CreateMainWindow();
    window_ = GetMainWindow();
    ASSERT_NE(window_, nullptr);
    // Set by hand because no message loop does it here; without it key events would not reach
    // CountInput.
    GetApplicationState().appRunning = true;
  }
  void TearDown() override {
    if (GetMainWindow() != nullptr) {
      // Refusals a test left over would let the content turn down this close and keep the window
      // for the next test.
      env_->record.quitRefusals = 0;
      CloseMainWindow();
    }
    // The environment's destructor resets the pause, quit, input and message-loop hooks but not
    // these, so the fixture does it.
    SetMainWindowHooks(MainWindowHooks());
    // Goes after the window, since closing still uses the quit hooks and the display manager that
    // this takes away.
    env_.reset();
  }

  std::vector<std::string>& Events() { return env_->record.events; }

  std::unique_ptr<WindowTestEnvironment> env_;
  SDL_Window* window_ = nullptr;
};

TEST_F(MainWindowTest, IsMadeHiddenWithTheProductNameAndNeverSmallerThan128) {
  EXPECT_STREQ(SDL_GetWindowTitle(window_), "Orbit Viewer");
  EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_HIDDEN, 0u);
  EXPECT_EQ(GetPlatformDisplayManager()->GetWindow(), window_);
  // Both sizes lie under the minimum, so 50 and 60 are each raised and the two constants are read
  // back.
  SDL_SetWindowSize(window_, 50, 60);
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  EXPECT_EQ(width, kMainWindowMinimumWidth);
  EXPECT_EQ(height, kMainWindowMinimumHeight);
}

TEST_F(MainWindowTest, LosingActivationPausesAfterOneMoreFrameAndRegainingItResumes) {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  // The lock is taken first so that its release on losing the focus can be seen.
  display->SetCursorLock(true);
  ASSERT_TRUE(display->GetCursorLock());
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_EQ(GetPauseState(), kPauseAfterNextFrame);
  EXPECT_FALSE(GetApplicationState().appActive);
  EXPECT_FALSE(display->GetCursorLock());
  EXPECT_FALSE(display->GetHasFocus());
  // The sounds stop at once, but no "paused-message" is expected while the pause is only pending.
  EXPECT_EQ(Events(), (std::vector<std::string>{"sounds-paused", "no-focus-message", "input-focus-lost"}));

  Events().clear();
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_FOCUS_GAINED));
  EXPECT_EQ(GetPauseState(), kPauseRunning);
  EXPECT_TRUE(GetApplicationState().appActive);
  EXPECT_TRUE(display->GetHasFocus());
  // Regaining the focus cancels the pending pause. Sounds, input state and the running message
  // come before the two focus notices, and the comparison fails if that order changes.
  EXPECT_EQ(Events(), (std::vector<std::string>{"sounds-resumed", "input-reset", "running-message", "input-focus",
                                                "focus-message"}));
}

TEST_F(MainWindowTest, RunningInTheBackgroundKeepsRunningWhenInactive) {
  (*env_->settings)->runInBackground = true;
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_EQ(GetPauseState(), kPauseRunning);
  // Being inactive and being paused are separate: the setting holds back only the pause.
  EXPECT_FALSE(GetApplicationState().appActive);
}

TEST_F(MainWindowTest, DeactivationLeavesFullScreenWithTheOpenGLDevice) {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  display->SetResolution(1024, 768, true, 0);
  ASSERT_TRUE(display->IsFullScreen());
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_FALSE(display->IsFullScreen());
}

// Four presses in turn: Alt+Enter switches to full screen, its auto-repeat and a plain Enter
// change nothing, and right Alt with the keypad's Enter switches back.
TEST_F(MainWindowTest, AltEnterTogglesFullScreenOncePerPressAndIsNotPassedOn) {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  MainWindowProc(KeyDown(window_, SDLK_RETURN, KMOD_LALT, 0));
  EXPECT_TRUE(display->IsFullScreen());
  EXPECT_EQ(gInputMessages, 0);
  MainWindowProc(KeyDown(window_, SDLK_RETURN, KMOD_LALT, 1));  // auto-repeat
  EXPECT_TRUE(display->IsFullScreen());
  // The repeat is no shortcut, so it goes on to the input layer and the count rises from 0 to 1.
  EXPECT_EQ(gInputMessages, 1);
  MainWindowProc(KeyDown(window_, SDLK_RETURN, KMOD_NONE, 0));  // Enter alone
  EXPECT_TRUE(display->IsFullScreen());
  MainWindowProc(KeyDown(window_, SDLK_KP_ENTER, KMOD_RALT, 0));
  EXPECT_FALSE(display->IsFullScreen());
}

TEST_F(MainWindowTest, AUserResizeIsAppliedWithoutPlacingTheWindowAndMinimisingSendsNone) {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_MINIMIZED));
  // Still the width the platform started with: a minimised window must not shrink the resolution.
  EXPECT_EQ(display->GetWidth(), env_->platform.clientWidth);
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_RESIZED, 700, 500));
  EXPECT_EQ(display->GetWidth(), 700);
  EXPECT_EQ(display->GetHeight(), 500);
  // The window already has the size the user gave it, so the display manager takes over 700 by 500
  // without asking the platform to place it again.
  EXPECT_TRUE(env_->platform.placements.empty());
  EXPECT_FALSE(IsResizingFromWindow());
}

TEST_F(MainWindowTest, InputGoesToTheInputLayerOnlyWhileRunning) {
  SDL_Event key = KeyDown(window_, SDLK_a, KMOD_NONE, 0);
  MainWindowProc(key);
  EXPECT_EQ(gInputMessages, 1);
  GetApplicationState().appRunning = false;
  MainWindowProc(key);
  EXPECT_EQ(gInputMessages, 1);
}

TEST_F(MainWindowTest, RepaintsTheLastFrameOnlyWhilePaused) {
  GetGraphicsCapabilities().Construct();
  SetRenderDevice(CreateNullRenderDevice());
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_EXPOSED));
  // While running, the expose event draws nothing through the paused-frame hook.
  EXPECT_EQ(gPausedRepaints, 0);
  SetPauseStateWithoutSideEffects(kPaused);
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_EXPOSED));
  EXPECT_EQ(gPausedRepaints, 1);
  // The repaint has to end any frame it begins, or the device would be left inside one.
  EXPECT_FALSE(GetRenderDevice()->IsInsideFrame());
  // The fixture has no step for the render device, so the test that set it takes it down.
  DestroyRenderDevice();
}

TEST_F(MainWindowTest, ARefusedCloseLeavesTheWindowRunning) {
  // One refusal: notifyQuit lowers it to 0 and returns false, so the close stops before any state
  // changes.
  env_->record.quitRefusals = 1;
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_CLOSE));
  EXPECT_EQ(GetMainWindow(), window_);
  EXPECT_TRUE(GetApplicationState().appRunning);
  EXPECT_FALSE(GetApplicationState().quitAccepted);
  EXPECT_EQ(GetPauseState(), kPauseRunning);
  EXPECT_FALSE(IsQuitMessagePosted());
}

TEST_F(MainWindowTest, AnAcceptedCloseDestroysTheWindowAndPostsTheQuitMessage) {
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_CLOSE));
  EXPECT_EQ(GetMainWindow(), nullptr);
  EXPECT_EQ(GetPlatformDisplayManager()->GetWindow(), nullptr);
  EXPECT_TRUE(GetApplicationState().quitAccepted);
  EXPECT_FALSE(GetApplicationState().appRunning);
  EXPECT_TRUE(IsQuitMessagePosted());
  EXPECT_EQ(GetPauseState(), kPaused);
  // The pause state is now kPaused, yet no sound or pause event is in the list: closing does not
  // go through those hooks.
  EXPECT_EQ(Events(), (std::vector<std::string>{"finish-quit-clean"}));
  // A second close asks nothing again.
  EXPECT_TRUE(RequestQuitFromWindow(false));
  // Still 1, because a quit already accepted is answered with true without calling notifyQuit.
  EXPECT_EQ(env_->record.notifyQuitCalls, 1);
}

TEST_F(MainWindowTest, AWindowMadeAfterAClosedOnePausesWhenItLosesTheFocus) {
  env_->record.quitRefusals = 0;
  CloseMainWindow();
  ASSERT_EQ(GetMainWindow(), nullptr);
  // The flag outlives the closed window. CreateMainWindow has to clear it, which the check after
  // the second creation proves.
  ASSERT_NE(GetMainWindowClosingFlag(), 0);
  // The next window starts as any first one does.
  GetApplicationState() = ApplicationState();
  GetApplicationState().appRunning = true;
  // The accepted close left the state at kPaused, which would hide whether losing the focus starts
  // a pause.
  SetPauseState(kPauseRunning);
  CreateMainWindow();
  window_ = GetMainWindow();
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(GetMainWindowClosingFlag(), 0);
  Events().clear();
  MainWindowProc(WindowEvent(window_, SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_FALSE(GetApplicationState().appActive);
  EXPECT_EQ(GetPauseState(), kPauseAfterNextFrame);
}

}  // namespace

}  // namespace main_window_tests
