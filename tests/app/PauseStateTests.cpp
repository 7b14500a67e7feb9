/*
 * Checks the pause state, the run-in-background switch and quit requests by comparing the ordered
 * event names they leave behind. Each test gets a fresh environment whose record collects those
 * names and also steers behaviour, such as how many quits are refused. The list accumulates, so a
 * test that pauses as preparation clears it before the step it checks.
 */
#include <gtest/gtest.h>

#include "app/ApplicationQuit.h"
#include "app/ApplicationState.h"
#include "window/WindowTestSupport.h"

namespace pause_state_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

class PauseStateTest : public ::testing::Test {
 protected:
  void SetUp() override { env_ = std::make_unique<WindowTestEnvironment>(); }
  void TearDown() override { env_.reset(); }
  std::vector<std::string>& Events() { return env_->record.events; }
  std::unique_ptr<WindowTestEnvironment> env_;
};

TEST_F(PauseStateTest, PausingRunsItsSideEffectsAndTheMessageOnlyForRunningAndPaused) {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  display->SetMouseInsideWindow(true);
  SetPauseState(kPauseAfterNextFrame);
  EXPECT_EQ(Events(), (std::vector<std::string>{"sounds-paused"}));
  EXPECT_TRUE(display->IsMouseInsideWindow());
  SetPauseState(kPaused);
  // The first entry is left from the earlier call; moving from one pause state to the other pauses
  // the sounds again.
  EXPECT_EQ(Events(), (std::vector<std::string>{"sounds-paused", "sounds-paused", "paused-message"}));
  EXPECT_FALSE(display->IsMouseInsideWindow());
  EXPECT_FALSE(display->GetHasFocus());
}

TEST_F(PauseStateTest, IgnoresTheSameStateAPauseRequestWhilePausedAndEverythingBeforeTheBuildList) {
  SetPauseState(kPauseRunning);
  SetPauseState(kPaused);
  // Drops the events of entering the pause, so the empty check below covers the refused request
  // alone.
  Events().clear();
  SetPauseState(kPauseAfterNextFrame);
  EXPECT_EQ(GetPauseState(), kPaused);
  EXPECT_TRUE(Events().empty());

  // Without the build list manager the state stays at kPaused and the focus broadcast sends
  // nothing.
  env_->buildList.reset();
  SetPauseState(kPauseRunning);
  EXPECT_EQ(GetPauseState(), kPaused);
  BroadcastFocusState(true);
  EXPECT_TRUE(Events().empty());
}

TEST_F(PauseStateTest, SwitchingOnRunInBackgroundWhilePausedResumes) {
  SetPauseState(kPaused);
  Events().clear();
  SetRunInBackground(true);
  EXPECT_TRUE(GetRunInBackground());
  EXPECT_EQ(GetPauseState(), kPauseRunning);
  EXPECT_EQ(Events(), (std::vector<std::string>{"sounds-resumed", "input-reset", "running-message"}));
  // Unchanged, or switched off while running: only stored.
  Events().clear();
  SetRunInBackground(true);
  SetRunInBackground(false);
  EXPECT_FALSE(GetRunInBackground());
  EXPECT_TRUE(Events().empty());
}

TEST_F(PauseStateTest, BroadcastsThePauseAndTheFocusState) {
  // Sets the state silently, so the list holds just what the broadcast sends.
  SetPauseStateWithoutSideEffects(kPaused);
  BroadcastPauseAndFocusState();
  EXPECT_EQ(Events(), (std::vector<std::string>{"paused-message", "no-focus-message"}));
}

TEST_F(PauseStateTest, ARefusedQuitGoesBackToRunningWithoutSideEffects) {
  env_->record.quitRefusals = 1;
  EXPECT_FALSE(RequestQuit(true, false));
  EXPECT_EQ(GetPauseState(), kPauseRunning);
  EXPECT_TRUE(Events().empty());
  // A forced quit cannot be refused.
  env_->record.quitRefusals = 1;
  EXPECT_TRUE(RequestQuit(false, true));
  // An accepted quit leaves the state paused, yet no sound or pause message event was recorded.
  EXPECT_EQ(GetPauseState(), kPaused);
  EXPECT_EQ(Events(), (std::vector<std::string>{"finish-quit"}));
}

TEST_F(PauseStateTest, ShutsGraphicsDownOnce) {
  // Set first so that the false below proves the shutdown cleared it.
  GetApplicationState().appRunning = true;
  ShutdownGraphics();
  EXPECT_TRUE(GetApplicationState().graphicsShutDown);
  EXPECT_FALSE(GetApplicationState().appRunning);
  // After it a window close is accepted without asking.
  EXPECT_TRUE(RequestQuitFromWindow(true));
  EXPECT_EQ(env_->record.notifyQuitCalls, 0);
  EXPECT_FALSE(IsQuitMessagePosted());
}

}  // namespace

}  // namespace pause_state_tests
