/*
 * Drives a FrameTimeManager with a fake clock, so that every expected time can be worked out by
 * hand. A test moves the clock, calls Update once per frame and then StepFixed until it returns
 * false; during a fixed step GetActive shows the fixed time, afterwards the frame time again. The
 * limiter tests instead look at the sleeps and reads the fake clock has recorded. The last tests
 * pass the settings through archives, both field by field and matched by name, and check that bad
 * values are repaired.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/objects/EngineTestClasses.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/RuntimePlayState.h"
#include "core/objects/TestArchive.h"
#include "core/time/FrameTimeManager.h"
#include "core/time/FakeRealtimeClock.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"

namespace frame_time_manager_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

class FrameTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngineTestSetup();
    // The play state is global and one test turns it on, so it is cleared both before the manager
    // is produced and after each test.
    SetRuntimePlaying(false);
    time_ = ProduceObjectOfClass<FrameTimeManager>();
  }
  void TearDown() override {
    DestroyObjectAndFree(time_);
    SetRuntimePlaying(false);
  }

  // Past the held first advance and the pause step: frame time 0.02, and
  // from here on the frame time follows the clock.
  void WarmUp() {
    // The first Update is held at 0 and the second moves by the fixed pause step of 0.02, not by
    // the 0.016 the clock moved. Frame time is therefore 0.004 ahead of the clock from here on. A
    // failed ASSERT leaves only this helper, not the test that called it.
    time_->Update();
    clock_.Advance(0.016);
    time_->Update();
    ASSERT_NEAR(time_->GetFrame().time, FrameTimeManager::kPauseStep, 1e-9);
  }

  // Built with the fixture, before SetUp, so the manager already reads the fake time when it is
  // produced. It is uninstalled only after TearDown has destroyed the manager.
  FakeRealtimeClock clock_;
  FrameTimeManager* time_ = nullptr;
};

// The half second before the first Update is dropped: the frame counts, but its time stays 0. The
// fixed clock likewise runs one step at 0 before it begins to add its delta, and the refused
// second StepFixed puts the frame time back as the active one.
TEST_F(FrameTimeTest, FirstUpdateHoldsAndFirstFixedStepRunsOnceAtZero) {
  clock_.Advance(0.5);
  time_->Update();
  EXPECT_EQ(time_->GetFrame().time, 0.0);
  EXPECT_EQ(time_->GetFrameCount(), 1);
  EXPECT_EQ(time_->GetUpdateCount(), 1);
  EXPECT_TRUE(time_->StepFixed());
  EXPECT_EQ(time_->GetFixedStep().time, 0.0);
  EXPECT_TRUE(time_->IsInFixedStep());
  EXPECT_EQ(time_->GetActive().delta, FrameTimeManager::kDefaultDelta);
  EXPECT_FALSE(time_->StepFixed());
  EXPECT_FALSE(time_->IsInFixedStep());
  EXPECT_EQ(time_->GetActive().time, time_->GetFrame().time);
}

TEST_F(FrameTimeTest, AfterThePauseStepTheFrameTimeFollowsTheClock) {
  WarmUp();
  clock_.Advance(0.016);
  time_->Update();
  // 0.02 from the pause step plus 0.016 from the clock. The real time since start below has no
  // pause step in it: 0.016 + 0.016 = 0.032.
  EXPECT_NEAR(time_->GetFrame().time, 0.036, 1e-9);
  EXPECT_NEAR(time_->GetFrame().delta, 0.016f, 1e-6f);
  EXPECT_NEAR(time_->GetFrame().inverseDelta, 1.0f / 0.016f, 1e-2f);
  EXPECT_NEAR(time_->GetFrameRealtime(), 0.036, 1e-9);
  EXPECT_EQ(time_->GetActive().time, time_->GetFrame().time);
  EXPECT_NEAR(time_->GetRealtimeSinceStart(), 0.032, 1e-9);
}

TEST_F(FrameTimeTest, FrameAdvancesAreBoundedAndScaled) {
  struct Case {
    double elapsed;
    float scale;
    double advance;
  };
  // The second case fixes the order: the elapsed second is first cut to the maximum and then
  // scaled, giving half the maximum. In the last, 0.01 s at scale 2 gives 0.02.
  const Case cases[] = {
      {1.0, 1.0f, FrameTimeManager::kDefaultMaximumDelta},         // a long frame: the maximum only
      {1.0, 0.5f, 0.5 * FrameTimeManager::kDefaultMaximumDelta},   // times the scale
      {0.0, 1.0f, FrameTimeManager::kMinimumFrameDelta},           // no time: the minimum
      {0.01, 2.0f, 0.02},                                          // scaled real time
  };
  for (const Case& c : cases) {
    // Each case starts again from time 0 at scale 1. Its own scale is set only after the warm-up,
    // so the measured Update is the only one that runs under it.
    ASSERT_TRUE(time_->SetTimeScale(1.0f));
    time_->ResetTime();
    WarmUp();
    ASSERT_TRUE(time_->SetTimeScale(c.scale));
    const double before = time_->GetFrame().time;
    clock_.Advance(c.elapsed);
    time_->Update();
    EXPECT_NEAR(time_->GetFrame().time - before, c.advance, 1e-6) << c.elapsed << " " << c.scale;
  }
}

TEST_F(FrameTimeTest, CaptureFrameRateAdvancesByExactSteps) {
  // At 25 frames per second each Update adds 1 / 25 = 0.04. There is no warm-up here: with a
  // capture rate even the first frame advances, so frame 1 already stands at 0.04.
  time_->SetCaptureFrameRate(25);
  for (int frame = 1; frame <= 5; ++frame) {
    clock_.Advance(frame * 0.3);  // whatever the real time does
    time_->Update();
    EXPECT_NEAR(time_->GetFrame().time, frame * 0.04, 1e-9);
    EXPECT_NEAR(time_->GetFrame().delta, 0.04f, 1e-7f);
  }
}

// Content sets the rate while the first level loads; the clocks are reset
// after the load and the frames still advance by the rate's steps.
TEST_F(FrameTimeTest, TheCaptureRateSetBeforeTheClocksAreResetStays) {
  time_->SetCaptureFrameRate(50);
  time_->ResetTime();
  EXPECT_EQ(time_->GetCaptureFrameRate(), 50);
  for (int frame = 1; frame <= 3; ++frame) {
    clock_.Advance(0.25);
    time_->Update();
    EXPECT_NEAR(time_->GetFrame().delta, 0.02f, 1e-7f) << frame;
  }
}

TEST_F(FrameTimeTest, PausedManagerCountsFramesButKeepsTheTime) {
  WarmUp();
  time_->SetPaused(true);
  clock_.Advance(0.1);
  time_->Update();
  EXPECT_NEAR(time_->GetFrame().time, FrameTimeManager::kPauseStep, 1e-9);
  // Two updates in WarmUp and the paused one; pausing stops the time, not the count.
  EXPECT_EQ(time_->GetFrameCount(), 3);
  time_->SetPaused(false);
  // The next Update takes the pause step instead of the clock's time, so 0.02 becomes 0.04
  // although the clock has not moved since the paused frame. The smoothing weight drops to 0, so
  // smoothing starts afresh.
  time_->MarkPauseChange();
  time_->Update();
  EXPECT_NEAR(time_->GetFrame().time, 2 * FrameTimeManager::kPauseStep, 1e-9);
  EXPECT_EQ(time_->GetFrame().smoothWeight, 0.0f);
}

TEST_F(FrameTimeTest, TimeScaleAtTheLimitIsRefusedWithAReport) {
  ReportCapture reports;
  // The limit itself is already out of range. Each refused value makes one report and leaves the
  // scale at 1, while 0 is a valid scale.
  EXPECT_FALSE(time_->SetTimeScale(FrameTimeManager::kTimeScaleLimit));
  EXPECT_FALSE(time_->SetTimeScale(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(time_->SetTimeScale(-0.5f));
  EXPECT_EQ(reports.Count(), 3u);
  EXPECT_EQ(time_->GetTimeScale(), 1.0f);
  EXPECT_TRUE(time_->SetTimeScale(0.0f));
  EXPECT_EQ(time_->GetTimeScale(), 0.0f);
}

TEST_F(FrameTimeTest, FixedDeltaIsClampedAndRaisesTheMaximumDelta) {
  time_->SetFixedDelta(0.5f);
  EXPECT_EQ(time_->GetMaximumDelta(), 0.5f);
  time_->SetMaximumDelta(0.1f);
  EXPECT_EQ(time_->GetMaximumDelta(), 0.5f);  // never below the fixed delta
  time_->SetMaximumDelta(2.0f);
  EXPECT_EQ(time_->GetMaximumDelta(), 2.0f);
  struct Case {
    float in, out;
  };
  // Results stay between the floor and the maximum, so the inverse delta is always finite. NaN
  // ends at the floor, infinity at the maximum.
  const Case cases[] = {{0.01f, 0.01f},
                        {0.0f, FrameTimeManager::kFixedDeltaFloor},
                        {1e-6f, FrameTimeManager::kFixedDeltaFloor},
                        {100.0f, FrameTimeManager::kMaximumFixedDelta},
                        {std::numeric_limits<float>::quiet_NaN(), FrameTimeManager::kFixedDeltaFloor},
                        {std::numeric_limits<float>::infinity(), FrameTimeManager::kMaximumFixedDelta}};
  for (const Case& c : cases) {
    time_->SetFixedDelta(c.in);
    EXPECT_EQ(time_->GetFixedDelta(), c.out) << c.in;
    EXPECT_EQ(time_->GetFixedStep().inverseDelta, 1.0f / c.out);
    EXPECT_GE(time_->GetMaximumDelta(), c.out);
  }
}

TEST_F(FrameTimeTest, FixedStepsNeverRunAheadOfTheFrameTime) {
  time_->SetFixedDelta(0.02f);
  WarmUp();  // frame time 0.02
  EXPECT_TRUE(time_->StepFixed());  // the held step at 0
  EXPECT_TRUE(time_->StepFixed());
  EXPECT_NEAR(time_->GetActive().time, 0.02, 1e-7);
  EXPECT_EQ(time_->GetActive().delta, 0.02f);
  EXPECT_FALSE(time_->StepFixed());
  clock_.Advance(0.05);
  time_->Update();  // frame time 0.07
  // Steps fall on multiples of 0.02 up to the frame time of 0.07: 0.04 and 0.06 run, 0.08 would be
  // ahead and has to wait for a later frame.
  std::vector<double> steps;
  while (time_->StepFixed()) steps.push_back(time_->GetActive().time);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_NEAR(steps[0], 0.04, 1e-7);
  EXPECT_NEAR(steps[1], 0.06, 1e-7);
  EXPECT_EQ(time_->GetActive().time, time_->GetFrame().time);
}

TEST_F(FrameTimeTest, LevelTimeRestartsAtALevelLoad) {
  WarmUp();
  clock_.Advance(1.0 / 3.0);
  time_->Update();
  const double before = time_->GetFrame().time;
  // Moves only the point the level time is counted from; the frame time goes on from its old
  // value. The hold and the pause step happen again, so the clock needn't move for the two updates
  // below.
  time_->ResetLevelTime();
  EXPECT_NEAR(time_->GetTimeSinceLevelLoad(), 0.0, 1e-12);
  time_->Update();  // held
  time_->Update();  // the pause step
  EXPECT_NEAR(time_->GetFrame().time, before + FrameTimeManager::kPauseStep, 1e-9);
  EXPECT_NEAR(time_->GetTimeSinceLevelLoad(), FrameTimeManager::kPauseStep, 1e-9);
  EXPECT_NEAR(time_->GetActiveTimeSinceLevelLoad(), FrameTimeManager::kPauseStep, 1e-9);
}

TEST_F(FrameTimeTest, ResetGivesAFrameDeltaOnlyWhilePlaying) {
  EXPECT_EQ(time_->GetFrame().delta, 0.0f);
  // ResetTime looks at the play state when it is called, so this has to come first. Outside play
  // the frame delta is 0, as checked above.
  SetRuntimePlaying(true);
  time_->ResetTime();
  EXPECT_EQ(time_->GetFrame().delta, FrameTimeManager::kDefaultDelta);
  EXPECT_EQ(time_->GetActive().inverseDelta, FrameTimeManager::kDefaultInverseDelta);
  EXPECT_EQ(time_->GetFrameCount(), 0);
}

TEST_F(FrameTimeTest, SmoothedDeltaStartsAtTheDeltaAndFollowsChanges) {
  WarmUp();
  clock_.Advance(0.01);
  time_->Update();
  // The pause step's 0.02 has left no trace in the smoothed value.
  EXPECT_NEAR(time_->GetFrame().smoothDelta, 0.01f, 1e-6f);  // first weight gives the delta itself
  for (int i = 0; i < 50; ++i) {
    clock_.Advance(0.01);
    time_->Update();
  }
  EXPECT_NEAR(time_->GetFrame().smoothDelta, 0.01f, 1e-5f);
  EXPECT_NEAR(time_->GetFrame().smoothWeight, 1.0f, 1e-3f);
  clock_.Advance(0.03);
  time_->Update();
  // The clock's 0.03 pulls the smoothed value up from 0.01. Staying under 0.02, the midpoint,
  // means that a single long frame weighs less than half.
  EXPECT_GT(time_->GetFrame().smoothDelta, 0.01f);
  EXPECT_LT(time_->GetFrame().smoothDelta, 0.02f);
}

// ---------------------------------------------------------------------------
// Frame-rate limiter

TEST_F(FrameTimeTest, LimiterWithoutARateOnlyMarksTheTime) {
  time_->LimitFrameRate(0.0f);
  time_->LimitFrameRate(-5.0f);
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_EQ(time_->GetLastLimitTime(), clock_.now);
}

// The clock counts seconds since start: the limiter must keep working after
// an hour or a day of uptime, where float32 no longer tells frames apart.
class LimiterAtUptime : public FrameTimeTest, public ::testing::WithParamInterface<double> {};

// At 1.0e7 seconds neighbouring float32 values are a whole second apart, so a 0.02 s period would
// vanish; a double still tells about 2 ns apart.
TEST_P(LimiterAtUptime, SleepsTheRestOfThePeriodWithoutDrifting) {
  clock_.now = GetParam();
  clock_.stepPerRead = 1e-7;  // the spin ends once the period is reached
  time_->LimitFrameRate(50.0f);  // the first frame is late: the period starts now
  EXPECT_TRUE(clock_.sleeps.empty());
  const double start = time_->GetLastLimitTime();
  // The period the limiter keeps is shorter than 1 / 50 by the slack.
  const double period = 1.0 / 50.0f - FrameTimeManager::kLimiterSlack;
  for (int frame = 1; frame <= 3; ++frame) {
    clock_.Advance(0.005);  // the frame's own work
    const double elapsed = clock_.now - time_->GetLastLimitTime();
    time_->LimitFrameRate(50.0f);
    ASSERT_EQ(clock_.sleeps.size(), static_cast<size_t>(frame));
    EXPECT_NEAR(clock_.sleeps.back(), period - elapsed, 1e-5);
    // The marks lie on multiples of the period from the start, so a small overshoot in one frame
    // does not add to the next.
    EXPECT_NEAR(time_->GetLastLimitTime(), start + frame * period, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Uptimes, LimiterAtUptime, ::testing::Values(100.0, 3700.0, 90000.0, 1.0e7),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so the value is cut to an integer to keep out the decimal point.
                           return "Seconds" + std::to_string(static_cast<long long>(info.param));
                         });

TEST_F(FrameTimeTest, LimiterDoesNotSleepForALateFrame) {
  time_->LimitFrameRate(60.0f);
  // 0.05 s is more than the 1 / 60 s period, so there is nothing left to sleep. The mark moves to
  // now, and the lost time is not made up by shorter frames later.
  clock_.Advance(0.05);
  time_->LimitFrameRate(60.0f);
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_EQ(time_->GetLastLimitTime(), clock_.now);
}

TEST_F(FrameTimeTest, LimiterGivesUpOnAClockThatStandsStill) {
  time_->LimitFrameRate(30.0f);
  clock_.Advance(0.001);
  // With sleep no longer moving the time, the period is never reached. The limiter must leave its
  // wait after a bounded number of reads, or this test would hang.
  clock_.frozen = true;
  const int readsBefore = clock_.reads;
  time_->LimitFrameRate(30.0f);
  EXPECT_EQ(clock_.sleeps.size(), 1u);
  EXPECT_LE(clock_.reads - readsBefore, FrameTimeManager::kLimiterStallReads + 3);
  EXPECT_EQ(time_->GetLastLimitTime(), clock_.now);
}

// ---------------------------------------------------------------------------
// Stored settings

// The three stored settings as a file holds them.
std::vector<uint8_t> StoredSettings(float fixedDelta, float maximumDelta, float timeScale) {
  std::vector<uint8_t> stored;
  // The order has to match the manager's Transfer, as the reader takes the words in sequence.
  // Copying the bits lets NaN and infinity through unchanged.
  for (float value : {fixedDelta, maximumDelta, timeScale}) {
    uint32_t word;
    std::memcpy(&word, &value, 4);
    AppendWord(stored, word);
  }
  return stored;
}

TEST_F(FrameTimeTest, StoredSettingsRoundTripAndAreRepairedAfterReading) {
  time_->SetFixedDelta(0.01f);
  time_->SetMaximumDelta(0.25f);
  ASSERT_TRUE(time_->SetTimeScale(0.5f));
  TestWriter writer;
  time_->Transfer(writer);
  EXPECT_EQ(writer.Names(), (std::vector<std::string>{"fixedDelta", "maximumDelta", "timeScale"}));
  EXPECT_EQ(writer.MetaFlags(), (std::vector<uint32_t>{0x800, 0x800, 0x800}));
  auto* copy = ProduceObjectOfClass<FrameTimeManager>();
  TestReader reader(writer.Bytes(), 0);
  copy->Transfer(reader);
  copy->AfterLoad(0);
  EXPECT_EQ(copy->GetFixedDelta(), 0.01f);
  EXPECT_EQ(copy->GetFixedStep().inverseDelta, 100.0f);
  EXPECT_EQ(copy->GetMaximumDelta(), 0.25f);
  EXPECT_EQ(copy->GetTimeScale(), 0.5f);

  // Damaged values: a zero fixed delta, a maximum below it, NaN scale.
  const std::vector<uint8_t> damaged = StoredSettings(0.0f, 0.00001f, std::numeric_limits<float>::quiet_NaN());
  ReportCapture reports;
  TestReader damagedReader(damaged, 0);
  // AfterLoad is not called this time: the repair is part of Transfer. The maximum is lifted to
  // the repaired fixed delta, and the scale becomes 1 instead of keeping the copy's earlier 0.5.
  // All this makes one report.
  copy->Transfer(damagedReader);
  EXPECT_EQ(copy->GetFixedDelta(), FrameTimeManager::kFixedDeltaFloor);
  EXPECT_EQ(copy->GetMaximumDelta(), FrameTimeManager::kFixedDeltaFloor);
  EXPECT_EQ(copy->GetTimeScale(), 1.0f);
  EXPECT_EQ(reports.Count(), 1u);
  DestroyObjectAndFree(copy);
}

TEST_F(FrameTimeTest, StoredSettingsThatWouldStallTheFrameLoopAreRepaired) {
  // The smallest fixed delta, an infinite frame advance, a huge time scale.
  const std::vector<uint8_t> hostile = StoredSettings(0.0f, std::numeric_limits<float>::infinity(), 1e30f);
  ReportCapture reports;
  TestReader reader(hostile, 0);
  time_->Transfer(reader);
  EXPECT_EQ(time_->GetTimeScale(), 1.0f);
  EXPECT_EQ(time_->GetMaximumDelta(), FrameTimeManager::kMaximumFixedDelta);
  EXPECT_EQ(reports.Count(), 1u);
  // Even the longest frame advance against the smallest fixed delta is
  // worked off in a bounded number of steps; the fixed time then stands at
  // the frame time.
  WarmUp();
  clock_.Advance(100.0);
  time_->Update();
  // The loop's own bound is twice the allowed number, so a manager that never catches up fails the
  // check below instead of running forever.
  int32_t steps = 0;
  while (time_->StepFixed() && steps <= 2 * FrameTimeManager::kMaximumFixedStepsPerFrame) ++steps;
  EXPECT_LE(steps, FrameTimeManager::kMaximumFixedStepsPerFrame + 2);
  EXPECT_EQ(time_->GetActive().time, time_->GetFrame().time);
  EXPECT_FALSE(time_->StepFixed());
}

// The stored settings as an older content version wrote them: the fixed
// delta as a 64-bit float.
struct OlderTimeSettings {
  double fixedDelta = 0.04;
  float maximumDelta = 0.5f;
  float timeScale = 2.0f;
  // The names are what ties these fields to the manager's, so they must be spelled as its own
  // Transfer spells them.
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(fixedDelta, "fixedDelta");
    transfer.Transfer(maximumDelta, "maximumDelta");
    transfer.Transfer(timeScale, "timeScale");
  }
};

TEST_F(FrameTimeTest, NamedReadConvertsOlderFieldTypes) {
  // Has to run before the read, which turns the stored double into the manager's float.
  NamedFieldReader::RegisterPrimitiveConverters();
  OlderTimeSettings older;
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(0);
  ASSERT_TRUE(writer.Open(sink));
  older.Transfer(writer);
  ASSERT_TRUE(writer.Close());
  FieldLayoutNode layout;
  // The layout describes the older fields but carries the manager's type name. It tells the reader
  // that fixedDelta takes 8 bytes here, where the manager's own field is a 4-byte float.
  BuildFieldLayoutOf(older, FrameTimeManager::GetTypeNameStatic(), layout, 0);
  ByteArrayPageSource pages(array);
  NamedFieldReader reader;
  reader.Init(&layout, 0, array.Size(), 0);
  reader.Open(pages);
  ReadObjectByName(*time_, reader);
  reader.Close();
  EXPECT_EQ(time_->GetFixedDelta(), 0.04f);
  EXPECT_EQ(time_->GetMaximumDelta(), 0.5f);
  EXPECT_EQ(time_->GetTimeScale(), 2.0f);
}

}  // namespace

}  // namespace frame_time_manager_tests
