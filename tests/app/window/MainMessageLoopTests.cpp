#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "WindowTestSupport.h"
#include "app/window/HelperWindow.h"
#include "app/window/MainWindow.h"

namespace main_message_loop_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// What the loop did, seen from its hooks.
struct LoopRecord {
  int32_t frames = 0;
  int32_t inputUpdates = 0;
  int32_t readinessTests = 0;
  std::vector<int32_t> pauseStateAtFrame;
  std::vector<bool> windowlessAtFrame;
  // The frame hook's script: after this many frames it does `action`.
  int32_t actAfterFrames = 3;
  enum Action { kPostQuit, kRaiseTerminate, kRequestPause, kNothing } action = kPostQuit;
  bool quitRequested = false;
};
LoopRecord* gLoop = nullptr;

bool RecordingFrameTick(bool windowless) {
  ++gLoop->frames;
  gLoop->pauseStateAtFrame.push_back(GetPauseState());
  gLoop->windowlessAtFrame.push_back(windowless);
  if (gLoop->frames == gLoop->actAfterFrames) {
    switch (gLoop->action) {
      case LoopRecord::kPostQuit: PostQuitMessage(7); break;
      case LoopRecord::kRaiseTerminate: raise(SIGTERM); break;
      case LoopRecord::kRequestPause: SetPauseState(kPauseAfterNextFrame); break;
      case LoopRecord::kNothing: break;
    }
  }
  return true;
}

class MainMessageLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<WindowTestEnvironment>();
    ASSERT_TRUE(EnsureVideoSubsystem());
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    gLoop = &loop_;
    MessageLoopHooks hooks;
    hooks.frameTick = &RecordingFrameTick;
    SetMessageLoopHooks(hooks);
    InputLayerHooks input;
    input.updateInputDevices = [] { ++gLoop->inputUpdates; };
    input.isQuitRequested = [] { return gLoop->quitRequested; };
    SetInputLayerHooks(input);
    GetApplicationState().appRunning = true;
  }
  void TearDown() override {
    if (GetMainWindow() != nullptr) CloseMainWindow();
    gLoop = nullptr;
    env_.reset();
  }

  std::unique_ptr<WindowTestEnvironment> env_;
  LoopRecord loop_;
};

TEST_F(MainMessageLoopTest, RunsOneFramePerPassUntilTheQuitMessage) {
  GetApplicationState().windowlessMode = true;
  EXPECT_EQ(MainMessageLoop(), 7);
  EXPECT_EQ(loop_.frames, 3);
  EXPECT_EQ(loop_.inputUpdates, 3);
  EXPECT_EQ(loop_.windowlessAtFrame, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(IsQuitMessagePosted());
}

TEST_F(MainMessageLoopTest, RunsNoFrameWhileTheDeviceIsNotReady) {
  MessageLoopHooks hooks;
  hooks.frameTick = &RecordingFrameTick;
  hooks.isDeviceReady = [] {
    if (++gLoop->readinessTests == 4) PostQuitMessage(0);
    return false;
  };
  SetMessageLoopHooks(hooks);
  EXPECT_EQ(MainMessageLoop(), 0);
  EXPECT_EQ(loop_.frames, 0);
  EXPECT_EQ(loop_.readinessTests, 4);
}

TEST_F(MainMessageLoopTest, AScriptQuitIsCarriedOutBetweenFramesUnlessTheContentRefuses) {
  loop_.action = LoopRecord::kNothing;
  loop_.quitRequested = true;
  env_->record.quitRefusals = 2;
  EXPECT_EQ(MainMessageLoop(), 0);
  // Two refusals, each followed by its frame; the third request is accepted
  // before a frame runs.
  EXPECT_EQ(env_->record.notifyQuitCalls, 3);
  EXPECT_EQ(loop_.frames, 2);
  EXPECT_TRUE(GetApplicationState().quitAccepted);
  EXPECT_FALSE(GetApplicationState().appRunning);
  EXPECT_EQ(env_->record.events, (std::vector<std::string>{"finish-quit-clean"}));
}

TEST_F(MainMessageLoopTest, ThePauseIsTakenBeforeTheLastFrameAndATerminateSignalStillCloses) {
  // Deactivated, not running in the background: one more frame runs, in
  // the paused state, then the loop waits for events and runs none.
  GetApplicationState().appActive = false;
  SetPauseState(kPauseAfterNextFrame);
  loop_.action = LoopRecord::kNothing;
  // A process-directed signal (the window system's own threads block it).
  std::thread terminator([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(MainMessageLoop(), 0);
  terminator.join();
  EXPECT_EQ(loop_.frames, 1);
  EXPECT_EQ(loop_.pauseStateAtFrame, (std::vector<int32_t>{kPaused}));
  EXPECT_TRUE(GetApplicationState().quitAccepted);
  EXPECT_EQ(env_->record.notifyQuitCalls, 1);
}

TEST_F(MainMessageLoopTest, RunningInTheBackgroundKeepsFramesComingWhileInactive) {
  GetApplicationState().appActive = false;
  (*env_->settings)->runInBackground = true;
  EXPECT_EQ(MainMessageLoop(), 7);
  EXPECT_EQ(loop_.frames, 3);
}

TEST_F(MainMessageLoopTest, AnInterruptSignalIsACloseRequestTheContentMayRefuse) {
  env_->record.quitRefusals = 1;
  loop_.action = LoopRecord::kRaiseTerminate;
  loop_.actAfterFrames = 2;
  // The first SIGTERM is refused; the frames go on and the fifth raises
  // SIGINT, which is accepted.
  MessageLoopHooks hooks;
  hooks.frameTick = [](bool windowless) {
    RecordingFrameTick(windowless);
    if (gLoop->frames == 5) raise(SIGINT);
    return true;
  };
  SetMessageLoopHooks(hooks);
  // What the process had before the loop: the default action, or (started
  // in the background by a shell without job control) the ignoring one.
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  EXPECT_EQ(MainMessageLoop(), 0);
  EXPECT_EQ(env_->record.notifyQuitCalls, 2);
  EXPECT_EQ(loop_.frames, 5);
  // The handlers are gone with the loop: the action before it is back.
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, before.sa_handler);
}

TEST_F(MainMessageLoopTest, TheMainWindowsCloseEventEndsTheLoop) {
  CreateMainWindow();
  SDL_Window* window = GetMainWindow();
  ASSERT_NE(window, nullptr);
  loop_.action = LoopRecord::kNothing;
  SDL_Event close = WindowEvent(window, SDL_WINDOWEVENT_CLOSE);
  ASSERT_EQ(SDL_PushEvent(&close), 1);
  EXPECT_EQ(MainMessageLoop(), 0);
  EXPECT_EQ(GetMainWindow(), nullptr);
  EXPECT_TRUE(GetApplicationState().quitAccepted);
}

TEST_F(MainMessageLoopTest, TheWindowSystemsQuitEventIsACloseRequest) {
  CreateMainWindow();
  loop_.action = LoopRecord::kNothing;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_EQ(MainMessageLoop(), 0);
  EXPECT_EQ(GetMainWindow(), nullptr);
}

TEST_F(MainMessageLoopTest, WindowlessModeClosesThroughTheHiddenHelperWindow) {
  GetApplicationState().windowlessMode = true;
  HelperWindowRecord* helper = CreateHelperWindow("Orbit Viewer");
  ASSERT_NE(helper, nullptr);
  ASSERT_NE(helper->window, nullptr);
  EXPECT_EQ(GetHelperWindowClassUsers(), 1);
  EXPECT_NE(SDL_GetWindowFlags(helper->window) & SDL_WINDOW_HIDDEN, 0u);
  env_->record.quitRefusals = 1;
  loop_.action = LoopRecord::kRaiseTerminate;
  MessageLoopHooks hooks;
  hooks.frameTick = [](bool windowless) {
    RecordingFrameTick(windowless);
    if (gLoop->frames == 6) raise(SIGTERM);
    return true;
  };
  SetMessageLoopHooks(hooks);
  EXPECT_EQ(MainMessageLoop(), 0);
  // Refused once (the helper window stayed), accepted the second time.
  EXPECT_EQ(env_->record.notifyQuitCalls, 2);
  EXPECT_EQ(loop_.frames, 6);
  EXPECT_EQ(helper->window, nullptr);
  DestroyHelperWindow(helper);
  EXPECT_EQ(GetHelperWindowClassUsers(), 0);
  EXPECT_EQ(GetCurrentHelperWindow(), nullptr);
}

}  // namespace

}  // namespace main_message_loop_tests
