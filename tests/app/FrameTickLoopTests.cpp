// The frame tick run by the message loop over the main window: the pause
// states follow the window's focus and the run-in-background setting.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "app/FrameTick.h"
#include "app/FrameTickServices.h"
#include "app/window/MainWindow.h"
#include "app/window/WindowTestSupport.h"

namespace frame_tick_loop_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// What the frames saw, and what the test does at the end of a frame.
struct LoopScript {
  std::vector<int32_t> pauseStateAtFrame;
  int32_t frames = 0;
  int32_t loseFocusAtFrame = 2;
  int32_t quitAtFrame = 5;
  bool regainFocusWhenPaused = true;
};
LoopScript* gScript = nullptr;

void PushWindowEvent(Uint8 kind) {
  SDL_Event event = WindowEvent(GetMainWindow(), kind);
  ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// The last step of every frame.
void EndOfFrame() {
  LoopScript& script = *gScript;
  ++script.frames;
  const int32_t state = GetPauseState();
  script.pauseStateAtFrame.push_back(state);
  if (script.frames == script.loseFocusAtFrame) PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  // While paused the loop waits for events: regaining the focus wakes it.
  if (state == kPaused && script.regainFocusWhenPaused) PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  if (script.frames == script.quitAtFrame) PostQuitMessage(0);
}

class FrameTickLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<WindowTestEnvironment>();
    ASSERT_TRUE(EnsureVideoSubsystem());
    gScript = &script_;
    ResetFrameTickState();
    MessageLoopHooks loop;
    loop.frameTick = &FrameTick;
    SetMessageLoopHooks(loop);
    FrameTickServices services = MakeDefaultFrameTickServices();
    services.memory.frameMaintenance = &EndOfFrame;
    SetFrameTickServices(services);
    CreateMainWindow();
    ASSERT_NE(GetMainWindow(), nullptr);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    GetApplicationState().appRunning = true;
  }
  void TearDown() override {
    if (GetMainWindow() != nullptr) CloseMainWindow();
    SetFrameTickServices(MakeDefaultFrameTickServices());
    ResetFrameTickState();
    gScript = nullptr;
    env_.reset();
  }

  std::unique_ptr<WindowTestEnvironment> env_;
  LoopScript script_;
};

TEST_F(FrameTickLoopTest, LosingTheFocusPausesAfterOneMoreFrameAndRegainingItResumes) {
  EXPECT_EQ(MainMessageLoop(), 0);
  // Frame 3 is the last one before the pause and runs paused; no frame runs
  // while paused; frames resume with the focus.
  EXPECT_EQ(script_.pauseStateAtFrame, (std::vector<int32_t>{0, 0, 2, 0, 0}));
  EXPECT_EQ(GetFrameCounter(), 5);
  // The sounds pause with the request (state 1) and again with the pause.
  EXPECT_EQ(env_->record.events,
            (std::vector<std::string>{"sounds-paused", "no-focus-message", "sounds-paused", "paused-message",
                                      "sounds-resumed", "input-reset", "running-message", "focus-message"}));
  EXPECT_EQ(GetPauseState(), kPauseRunning);
}

TEST_F(FrameTickLoopTest, RunningInTheBackgroundKeepsTheFramesRunningWithoutFocus) {
  (*env_->settings)->runInBackground = true;
  EXPECT_EQ(MainMessageLoop(), 0);
  EXPECT_EQ(script_.pauseStateAtFrame, (std::vector<int32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(env_->record.events, (std::vector<std::string>{"no-focus-message"}));
  EXPECT_FALSE(GetApplicationState().appActive);
}

TEST_F(FrameTickLoopTest, SwitchingRunInBackgroundOnWhilePausedResumesTheFrames) {
  script_.regainFocusWhenPaused = false;
  script_.quitAtFrame = 6;
  // The paused frame switches the setting on, as a script would.
  MessageLoopHooks loop;
  loop.frameTick = [](bool windowless) {
    bool result = FrameTick(windowless);
    if (GetPauseState() == kPaused) SetRunInBackground(true);
    return result;
  };
  SetMessageLoopHooks(loop);
  EXPECT_EQ(MainMessageLoop(), 0);
  EXPECT_EQ(script_.pauseStateAtFrame, (std::vector<int32_t>{0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(env_->record.events,
            (std::vector<std::string>{"sounds-paused", "no-focus-message", "sounds-paused", "paused-message",
                                      "sounds-resumed", "input-reset", "running-message"}));
  EXPECT_FALSE(GetApplicationState().appActive);
}

}  // namespace

}  // namespace frame_tick_loop_tests
