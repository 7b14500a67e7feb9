// The frame tick over the real frame time manager, quality levels and
// display manager, with a clock the tests drive: the fixed-step loop
// catching up, and the frame-rate limiter's rules. Nothing here sleeps.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FrameTickTestSupport.h"
#include "app/levels/LevelLoadState.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/SettingsManagersTestSupport.h"
#include "app/window/MainWindow.h"
#include "app/window/WindowTestSupport.h"
#include "core/objects/ManagerTable.h"
#include "core/time/FakeRealtimeClock.h"
#include "core/time/FrameTimeManager.h"

namespace frame_tick_timing_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// What the fixed-step work saw.
struct FixedStepRecord {
  std::vector<double> stepTimes;  // the active time during each fixed step
  int32_t simulations = 0;
  std::vector<float> limitedRates;
  int32_t timeUpdates = 0;
};
FixedStepRecord* gRecord = nullptr;

class FrameTickTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSettingsObjectModel();
    gRecord = &record_;
    ResetFrameTickState();
    SetRuntimePlaying(true);
    // The clock is installed before the time manager reads it.
    clock_ = std::make_unique<FakeRealtimeClock>(100.0);
    time_ = std::make_unique<ScopedManager<FrameTimeManager>>(kManagerSlotFrameTime);
    (*time_)->SetFixedDelta(0.125f);
    (*time_)->SetMaximumDelta(0.5f);
    services_ = MakeDefaultFrameTickServices();
    services_.audio.fixedUpdate = [] { gRecord->stepTimes.push_back(GetFrameTimeManager()->GetActive().time); };
    services_.physics.simulateFixedStep = [] { ++gRecord->simulations; };
    SetFrameTickServices(services_);
  }
  void TearDown() override {
    SetFrameTickServices(MakeDefaultFrameTickServices());
    time_.reset();
    clock_.reset();
    SetRuntimePlaying(false);
    ResetFrameTickState();
    gRecord = nullptr;
  }

  // One windowless tick; the fixed steps it ran.
  int32_t Tick() {
    record_.stepTimes.clear();
    FrameTick(true);
    return GetFrameProfileTotals().fixedStepCount;
  }

  FixedStepRecord record_;
  FrameTickServices services_;
  std::unique_ptr<FakeRealtimeClock> clock_;
  std::unique_ptr<ScopedManager<FrameTimeManager>> time_;
};

TEST_F(FrameTickTimingTest, TheFixedStepLoopCatchesUpWithTheFrameTime) {
  FrameTimeManager& time = **time_;
  // The first frame holds the time and runs the first fixed step at 0.
  EXPECT_EQ(Tick(), 1);
  EXPECT_EQ(record_.stepTimes, (std::vector<double>{0.0}));
  // The next advances by the pause step (0.02): no fixed step is due.
  EXPECT_EQ(Tick(), 0);
  EXPECT_TRUE(record_.stepTimes.empty());
  // A quarter second later two steps are due.
  clock_->Advance(0.25);
  EXPECT_EQ(Tick(), 2);
  EXPECT_EQ(record_.stepTimes, (std::vector<double>{0.125, 0.25}));
  // A long stall advances by the maximum delta only (0.27 + 0.5), and the
  // loop runs every step up to it.
  clock_->Advance(1.0);
  EXPECT_EQ(Tick(), 4);
  EXPECT_EQ(record_.stepTimes, (std::vector<double>{0.375, 0.5, 0.625, 0.75}));
  EXPECT_NEAR(time.GetFrame().time, 0.77, 1e-6);
  // After the loop the active time line is the frame's again.
  EXPECT_FALSE(time.IsInFixedStep());
  EXPECT_EQ(time.GetActive().time, time.GetFrame().time);
  // No time passed: nothing is due.
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(record_.simulations, 1 + 0 + 2 + 4 + 0);
  EXPECT_EQ(GetFrameCounter(), 5);
  EXPECT_EQ(time.GetFrameCount(), 5);
}

TEST_F(FrameTickTimingTest, ThePauseMachineMakesTheNextFrameAdvanceByThePauseStep) {
  const PauseStateHooks pauseHooks = GetPauseStateHooks();
  const LevelLoadHooks levelHooks = GetLevelLoadHooks();
  InstallFrameTick();
  Tick();
  Tick();  // the first advance is the pause step after start-up
  clock_->Advance(0.25);
  Tick();
  const double before = (*time_)->GetFrame().time;
  // A pause change: the next frame advances by the pause step, whatever
  // time passed.
  ScopedManager<BuildListManager> buildList(kManagerSlotBuildList);
  SetPauseState(kPauseAfterNextFrame);
  clock_->Advance(0.25);
  Tick();
  EXPECT_NEAR((*time_)->GetFrame().time - before, FrameTimeManager::kPauseStep, 1e-6);
  SetPauseStateWithoutSideEffects(kPauseRunning);
  SetPauseStateHooks(pauseHooks);
  SetLevelLoadHooks(levelHooks);
  SetMessageLoopHooks(MessageLoopHooks());
  SetMainWindowHooks(MainWindowHooks());
}

// The limiter's choice, read from the quality level, the display and the
// device as the tick reads them.
class FrameRateLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSettingsObjectModel();
    ResetFrameTickState();
    gRecord = &record_;
    levels_ = std::make_unique<ScopedManager<QualityLevelManager>>(kManagerSlotQualityLevels);
    (*levels_)->Reset();
    SetDisplayPlatform(&platform_);
    SetDisplayDeviceServices(&displayDevice_);
    FrameTickServices services = MakeDefaultFrameTickServices();
    services.time.limitFrameRate = [](float rate) { gRecord->limitedRates.push_back(rate); };
    services.time.update = [] { ++gRecord->timeUpdates; };
    services.device.kind = [] { return gDeviceKind; };
    SetFrameTickServices(services);
  }
  void TearDown() override {
    SetFrameTickServices(MakeDefaultFrameTickServices());
    DestroyDisplayManager();
    SetDisplayDeviceServices(nullptr);
    SetDisplayPlatform(nullptr);
    levels_.reset();
    ResetFrameTickState();
    gRecord = nullptr;
    gDeviceKind = kRendererNull;
  }

  void SetVSyncCount(int32_t count) {
    QualityLevelManager& levels = **levels_;
    levels.levels[static_cast<size_t>(levels.GetCurrentLevelIndex())].vSyncCount = count;
  }
  // A display manager over a desktop of that refresh rate, with a window.
  void MakeDisplay(int32_t refreshRate, bool fullScreen) {
    DestroyDisplayManager();
    platform_.desktop.refreshRate = refreshRate;
    PlatformDisplayManager* display = CreatePlatformDisplayManager();
    display->SetWindow(FakeWindow());
    if (fullScreen) {
      ASSERT_TRUE(display->SetFullScreen(true));
    }
    ASSERT_EQ(display->IsFullScreen(), fullScreen);
  }

  static inline RendererKind gDeviceKind = kRendererNull;
  FixedStepRecord record_;
  FakeDisplayPlatform platform_;
  QuietOpenGLServices displayDevice_;
  std::unique_ptr<ScopedManager<QualityLevelManager>> levels_;
};

TEST_F(FrameRateLimitTest, ChoosesTheRateFromVerticalSyncRefreshAndTargetRate) {
  struct Case {
    const char* what;
    int32_t vSync;
    int32_t deviceVSyncLimit;
    bool fullScreen;
    RendererKind kind;
    int32_t refresh;
    int32_t targetFrameRate;
    bool limited;
    float rate;
  };
  const Case cases[] = {
      {"vsync 2 at 75 Hz", 2, 0, false, kRendererNull, 75, 0, true, 37.5f},
      {"the device syncs twice itself", 2, 2, false, kRendererNull, 75, 0, false, 0.0f},
      {"the device syncs once only", 2, 1, false, kRendererNull, 75, 0, true, 37.5f},
      {"a display reporting 0 Hz is 60 Hz", 1, 0, false, kRendererNull, 0, 0, true, 60.0f},
      {"vsync wins over the target rate", 1, 0, false, kRendererNull, 50, 30, true, 50.0f},
      {"no vsync, no target: no limit", 0, 0, false, kRendererNull, 60, 0, true, 0.0f},
      {"a negative target: no limit", 0, 0, false, kRendererNull, 60, -5, true, 0.0f},
      {"the target rate", 0, 0, false, kRendererNull, 60, 30, true, 30.0f},
      {"the maximum target rate", 0, 0, false, kRendererNull, 60, 1000, true, 1000.0f},
      {"above the maximum: no limit", 0, 0, false, kRendererNull, 60, 1001, true, 0.0f},
      {"no vsync ignores what the device honours", 0, 3, false, kRendererNull, 60, 30, true, 30.0f},
      {"windowed Direct3D 9 syncs once itself", 1, 0, false, kRendererD3D9, 75, 0, false, 0.0f},
      {"but not twice", 2, 0, false, kRendererD3D9, 80, 0, true, 40.0f},
      {"full-screen Direct3D 9 does not sync itself", 1, 0, true, kRendererD3D9, 75, 0, true, 75.0f},
      {"windowed OpenGL does not sync itself", 1, 0, false, kRendererOpenGL, 75, 0, true, 75.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeDisplay(c.refresh, c.fullScreen);
    SetVSyncCount(c.vSync);
    SetDeviceVSyncLimit(c.deviceVSyncLimit);
    SetTargetFrameRate(c.targetFrameRate);
    gDeviceKind = c.kind;
    record_.limitedRates.clear();
    record_.timeUpdates = 0;
    FrameRateLimit();
    if (c.limited) {
      ASSERT_EQ(record_.limitedRates.size(), 1u);
      EXPECT_FLOAT_EQ(record_.limitedRates[0], c.rate);
    } else {
      EXPECT_TRUE(record_.limitedRates.empty());
    }
    // The frame time advances in every case, after the limit.
    EXPECT_EQ(record_.timeUpdates, 1);
  }
}

TEST_F(FrameRateLimitTest, WithoutQualityLevelsOrDisplayTheTargetRateDecides) {
  levels_.reset();
  SetTargetFrameRate(25);
  FrameRateLimit();
  ASSERT_EQ(record_.limitedRates.size(), 1u);
  EXPECT_FLOAT_EQ(record_.limitedRates[0], 25.0f);
  EXPECT_FLOAT_EQ(ComputeTargetFrameRate(2), 30.0f);  // no display: 60 Hz
}

TEST_F(FrameRateLimitTest, TheLimiterSleepsOutTheFramePeriodOnTheInjectedClock) {
  FakeRealtimeClock clock(100.0);
  ScopedManager<FrameTimeManager> time(kManagerSlotFrameTime);
  SetFrameTickServices(MakeDefaultFrameTickServices());
  MakeDisplay(75, false);
  SetVSyncCount(2);
  FrameRateLimit();  // the first period starts now
  clock.Advance(0.01);
  FrameRateLimit();
  const double period = 1.0 / 37.5 - FrameTimeManager::kLimiterSlack;
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_NEAR(clock.sleeps[0], period - 0.01, 1e-9);
  // Once the device syncs twice itself the CPU limit stops.
  SetDeviceVSyncLimit(2);
  clock.Advance(0.01);
  FrameRateLimit();
  EXPECT_EQ(clock.sleeps.size(), 1u);
  // An unlimited rate never sleeps either.
  SetDeviceVSyncLimit(0);
  SetVSyncCount(0);
  SetTargetFrameRate(0);
  clock.Advance(0.001);
  FrameRateLimit();
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

}  // namespace

}  // namespace frame_tick_timing_tests
