/*
 * Checks the timer scheduler by scheduling recording callbacks, moving the frame time by hand and
 * firing one stage at a time. Time moves by a fixed step in NextFrame and the callbacks run inside
 * Fire, so a test decides exactly what is due at each point. Callbacks append their tags to the
 * shared Calls() log, which is compared for order or length, and gReleased counts how often the
 * scheduler gave up user data. Both are reset in SetUp.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/ComponentBase.h"
#include "core/objects/EngineTestClasses.h"
#include "core/objects/FrameManagersForTest.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/TimerScheduler.h"
#include "core/time/FakeRealtimeClock.h"
#include "core/time/FrameTimeManager.h"

namespace timer_scheduler_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// What the callbacks saw, in order: "<tag>".
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// userData of the recording callbacks: a tag, and what to do when called.
struct CallData {
  std::string tag;
  std::function<void()> action;
};

void Record(ObjectBase*, void* userData) {
  auto* data = static_cast<CallData*>(userData);
  Calls().push_back(data->tag);
  if (data->action) {
    // The copy keeps the running function alive even if the action replaces data->action.
    std::function<void()> action = data->action;
    action();
  }
}

// A second function with the same signature, so that tests can cancel by callback; the prefix
// keeps its calls apart in the log.
void OtherCallback(ObjectBase*, void* userData) { Calls().push_back("other:" + static_cast<CallData*>(userData)->tag); }

int gReleased = 0;
void CountRelease(void*) { ++gReleased; }

// Installs fresh managers and one target component for each test. The scheduler refers to the
// target by instance id, so a test may destroy it early, but must then set target_ to null.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngineTestSetup();
    managers_.Install();
    time_ = managers_.time;
    timers_ = managers_.timers;
    // Every frame advances the time by exactly 0.1 s.
    time_->SetCaptureFrameRate(10);
    target_ = ProduceObjectOfClass<ComponentBase>();
    Calls().clear();
    gReleased = 0;
  }
  void TearDown() override {
    // The managers go first, while the target and the user data still exist.
    managers_.Remove();
    if (target_ != nullptr) DestroyObjectAndFree(target_);
  }

  // Schedules a recording call; the data lives as long as the fixture.
  CallData* Data(const std::string& tag) {
    // The scheduler keeps raw pointers to this data. Each CallData is allocated separately, so its
    // address stays valid when the vector grows.
    data_.push_back(std::make_unique<CallData>(CallData{tag, nullptr}));
    return data_.back().get();
  }
  bool At(float delay, const std::string& tag, int32_t stages = kTimerStageFrame, float interval = 0.0f,
          TimerRelease release = nullptr) {
    // Each call makes a new CallData, so a test that needs the pointer for a filter or an action
    // calls Data itself.
    return TimerScheduler::Schedule(&Record, target_->GetInstanceId(), delay, Data(tag), interval, release, stages);
  }
  // Only moves the time; nothing fires until the test calls Fire.
  void NextFrame() { time_->Update(); }

  FakeRealtimeClock clock_;
  orrery::testing::FrameManagersForTest managers_;
  FrameTimeManager* time_ = nullptr;
  TimerScheduler* timers_ = nullptr;
  ComponentBase* target_ = nullptr;
  std::vector<std::unique_ptr<CallData>> data_;
};

// With frames of 0.1 s, a delay of 0.25 s is not yet due at 0.2 and is due at 0.3. Firing another
// stage leaves the entry in place, and the second firing of its own stage shows that it ran only
// once.
TEST_F(TimerTest, DelayedCallFiresOnceWhenDueInItsStage) {
  ASSERT_TRUE(At(0.25f, "later"));
  NextFrame();  // 0.1
  NextFrame();  // 0.2
  timers_->Fire(kTimerStageFrame);
  EXPECT_TRUE(Calls().empty());
  NextFrame();  // 0.3
  timers_->Fire(kTimerStageAfterInput);
  EXPECT_TRUE(Calls().empty());
  timers_->Fire(kTimerStageFrame);
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls(), std::vector<std::string>{"later"});
  EXPECT_EQ(timers_->GetEntryCount(), 0u);
}

TEST_F(TimerTest, EqualFireTimesFireInScheduleOrder) {
  At(0.1f, "a");
  At(0.1f, "b");
  // Scheduled third but due earliest, so it runs ahead of the three that tie at 0.1; those keep
  // their order of scheduling.
  At(0.05f, "first");
  At(0.1f, "c");
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"first", "a", "b", "c"}));
}

TEST_F(TimerTest, CallsScheduledDuringAFiringWaitForTheNextFiring) {
  CallData* outer = Data("outer");
  // The negative delay makes the inner entry due the moment it is added, so only the rule under
  // test keeps it out of the current firing.
  outer->action = [&] { At(-1.0f, "inner"); };  // already due
  TimerScheduler::Schedule(&Record, target_->GetInstanceId(), 0.05f, outer, 0.0f, nullptr, kTimerStageFrame);
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls(), std::vector<std::string>{"outer"});
  timers_->Fire(kTimerStageFrame);  // later in the same frame
  EXPECT_EQ(Calls(), (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(TimerTest, ZeroDelayWaitsForTheTimeToMove) {
  NextFrame();
  At(0.0f, "soon");
  // No time has passed since the call was scheduled, so this firing must leave it alone.
  timers_->Fire(kTimerStageFrame);
  EXPECT_TRUE(Calls().empty());
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls(), std::vector<std::string>{"soon"});
}

TEST_F(TimerTest, NextFrameBitHoldsAnEntryUntilTheFrameCountMoves) {
  // The delay of -1 makes the entry due at once, so the next-frame bit alone holds it back.
  At(-1.0f, "held", kTimerStageFrame | kTimerStageNextFrame);
  timers_->Fire(kTimerStageFrame);
  EXPECT_TRUE(Calls().empty());
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls(), std::vector<std::string>{"held"});
}

TEST_F(TimerTest, RepeatingEntriesCatchUpOncePerElapsedInterval) {
  At(0.1f, "a", kTimerStageFrame, 0.1f);
  At(0.1f, "b", kTimerStageFrame, 0.1f);
  for (int i = 0; i < 5; ++i) NextFrame();  // 0.5 s pass without firing
  timers_->Fire(kTimerStageFrame);
  // 0.5 s at an interval of 0.1 s gives five calls each. They alternate because the entries are
  // ordered by due time, rather than "a" catching up completely before "b" starts.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"a", "b", "a", "b", "a", "b", "a", "b", "a", "b"}));
  EXPECT_EQ(timers_->GetEntryCount(), 2u);
  Calls().clear();
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  // The catch-up left nothing owing, so one more frame brings one call each.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TimerTest, RepeatingEntriesWithTheNextFrameBitFireOncePerFrame) {
  At(0.1f, "a", kTimerStageFrame | kTimerStageNextFrame, 0.1f);
  At(0.1f, "b", kTimerStageFrame | kTimerStageNextFrame, 0.1f);
  for (int i = 0; i < 5; ++i) NextFrame();
  timers_->Fire(kTimerStageFrame);
  // The same five frames as in the test above, but the next-frame bit limits each entry to one
  // call and the missed intervals are not made up.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TimerTest, IntervalsTooSmallToMoveTheTimeStillEndTheFiring) {
  // Near 1e-5 s a float32 time cannot move by 1e-13: without a bound the two
  // entries would overtake each other for ever.
  At(0.0f, "a", kTimerStageFrame, 1e-13f);
  At(0.0f, "b", kTimerStageFrame, 1e-13f);
  for (int i = 0; i < 5; ++i) NextFrame();
  timers_->Fire(kTimerStageFrame);
  // One call per entry and frame: 2 after the first firing and 4 after the next frame.
  EXPECT_EQ(Calls().size(), 2u);
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls().size(), 4u);
  // Intervals that do move the time but would need millions of calls to
  // catch up are cut after the per-firing bound.
  timers_->Clear();
  Calls().clear();
  At(0.0f, "c", kTimerStageFrame, 1e-7f);
  At(0.0f, "d", kTimerStageFrame, 1e-7f);
  for (int i = 0; i < 5; ++i) NextFrame();
  timers_->Fire(kTimerStageFrame);
  // 0.5 s at an interval of 1e-7 s would take about five million calls per entry. The bound
  // applies to each entry separately, hence the factor 2.
  EXPECT_EQ(Calls().size(), 2u * kMaxRepeatsPerFire);
  // Negative intervals are held to one call per frame as well.
  timers_->Clear();
  Calls().clear();
  At(0.0f, "e", kTimerStageFrame, -1.0f);
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls().size(), 1u);
}

// One repeating and one one-shot entry lose their target before they are due. Neither may call
// back, yet each must release its data exactly once.
TEST_F(TimerTest, DestroyedTargetDropsTheEntryAndReleasesItsData) {
  At(0.05f, "gone", kTimerStageFrame, 0.1f, &CountRelease);
  At(0.05f, "once", kTimerStageFrame, 0.0f, &CountRelease);
  DestroyObjectAndFree(target_);
  // Keeps TearDown from destroying the target a second time.
  target_ = nullptr;
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(gReleased, 2);
  EXPECT_EQ(timers_->GetEntryCount(), 0u);
}

TEST_F(TimerTest, OneShotDataIsReleasedAfterTheCallAndRepeatingDataStays) {
  At(0.05f, "once", kTimerStageFrame, 0.0f, &CountRelease);
  At(0.05f, "again", kTimerStageFrame, 1.0f, &CountRelease);
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  // Only the one-shot entry has finished; the repeating one still needs its data for the next
  // call, and Clear releases it.
  EXPECT_EQ(gReleased, 1);
  timers_->Clear();
  EXPECT_EQ(gReleased, 2);
}

TEST_F(TimerTest, CancellingMatchesTargetCallbackAndFilter) {
  CallData* keep = Data("keep");
  CallData* drop = Data("drop");
  const InstanceId id = target_->GetInstanceId();
  timers_->Add(&Record, id, 0.05f, keep, 0.0f, &CountRelease, kTimerStageFrame);
  timers_->Add(&Record, id, 0.05f, drop, 0.0f, &CountRelease, kTimerStageFrame);
  timers_->Add(&OtherCallback, id, 0.05f, drop, 0.0f, nullptr, kTimerStageFrame);
  // The entries for keep and drop share target and callback, so only the pointer filter tells them
  // apart.
  EXPECT_TRUE(timers_->HasMatching(id, &Record, &PointerEqualsFilter, drop));
  timers_->CancelMatching(id, &Record, &PointerEqualsFilter, drop);
  EXPECT_EQ(gReleased, 1);
  EXPECT_FALSE(timers_->HasMatching(id, &Record, &PointerEqualsFilter, drop));
  EXPECT_TRUE(timers_->HasMatching(id, &Record, nullptr, nullptr));
  timers_->CancelMatching(id + 2, &Record, nullptr, nullptr);  // nothing to cancel
  // Left are the entry for keep and the one with OtherCallback, whose missing release function is
  // why the final count of releases is 2 and not 3.
  EXPECT_EQ(timers_->GetEntryCount(), 2u);
  timers_->CancelForCallbacks(id, &OtherCallback, nullptr);
  EXPECT_EQ(timers_->GetEntryCount(), 1u);
  timers_->CancelAllForTarget(id);
  EXPECT_EQ(timers_->GetEntryCount(), 0u);
  EXPECT_EQ(gReleased, 2);
}

// Removes entries while the firing is under way. "first" cancels "second" before its turn, and
// "self" cancels itself in the middle of its own call although it repeats. "last" must still run,
// which shows that the firing finds its way on after both removals.
TEST_F(TimerTest, CallbacksMayCancelTheNextEntryOrThemselves) {
  CallData* first = Data("first");
  first->action = [&] { timers_->CancelMatching(target_->GetInstanceId(), &OtherCallback, nullptr, nullptr); };
  TimerScheduler::Schedule(&Record, target_->GetInstanceId(), 0.05f, first, 0.0f, nullptr, kTimerStageFrame);
  TimerScheduler::Schedule(&OtherCallback, target_->GetInstanceId(), 0.05f, Data("second"), 0.0f, nullptr,
                           kTimerStageFrame);
  CallData* self = Data("self");
  self->action = [&] { timers_->CancelMatching(target_->GetInstanceId(), &Record, &PointerEqualsFilter, self); };
  TimerScheduler::Schedule(&Record, target_->GetInstanceId(), 0.05f, self, 0.01f, nullptr, kTimerStageFrame);
  At(0.05f, "last");
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"first", "self", "last"}));
  EXPECT_EQ(timers_->GetEntryCount(), 0u);
}

// A delay that is not a number, an infinite interval, a null callback and a missing scheduler are
// each refused with one report. The data is released even on refusal, so a caller hands it over
// whatever the result.
TEST_F(TimerTest, BadRequestsAreRefusedAndTheirDataReleased) {
  ReportCapture reports;
  EXPECT_FALSE(At(std::numeric_limits<float>::quiet_NaN(), "nan", kTimerStageFrame, 0.0f, &CountRelease));
  EXPECT_FALSE(At(1.0f, "infinite", kTimerStageFrame, std::numeric_limits<float>::infinity(), &CountRelease));
  EXPECT_FALSE(timers_->Add(nullptr, target_->GetInstanceId(), 1.0f, Data("none"), 0.0f, &CountRelease, 2));
  // Schedule is static and gets the scheduler from this manager slot, so emptying the slot makes
  // the next call fail. The slot is filled again before the scheduler is used further.
  SetManagerByIndex(kManagerSlotTimers, nullptr);
  EXPECT_FALSE(At(1.0f, "no scheduler", kTimerStageFrame, 0.0f, &CountRelease));
  SetManagerByIndex(kManagerSlotTimers, timers_);
  EXPECT_EQ(gReleased, 4);
  EXPECT_EQ(reports.Count(), 4u);
  EXPECT_EQ(timers_->GetEntryCount(), 0u);
}

TEST_F(TimerTest, FiringInsideAFiringIsRefused) {
  CallData* nested = Data("nested");
  // The inner Fire is refused with a report and the outer one carries on, so "nested" appears once
  // and "after" still runs.
  nested->action = [&] { timers_->Fire(kTimerStageFrame); };
  TimerScheduler::Schedule(&Record, target_->GetInstanceId(), 0.05f, nested, 0.0f, nullptr, kTimerStageFrame);
  At(0.05f, "after");
  NextFrame();
  ReportCapture reports;
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"nested", "after"}));
  EXPECT_EQ(reports.Count(), 1u);
}

std::vector<std::pair<ObjectBase*, int32_t>> gDestroyed;
// Only records the request and destroys nothing, so target_ stays valid for the rest of the test
// and for TearDown.
void RecordDestroy(ObjectBase* object, int32_t flags) { gDestroyed.emplace_back(object, flags); }

// With a delay of 0.15 s the request is not due at 0.1 but is due at 0.2. The fixed-step firing
// there carries it out, while the after-render firing just before it does not.
TEST_F(TimerTest, DelayedDestructionCallsTheImmediateDestructionWhenDue) {
  gDestroyed.clear();
  SetDestroyObjectNowHook(&RecordDestroy);
  EXPECT_TRUE(DestroyObjectDelayed(target_, 0.15f));
  NextFrame();
  timers_->Fire(kTimerStageFixedStep);
  EXPECT_TRUE(gDestroyed.empty());
  NextFrame();
  timers_->Fire(kTimerStageAfterRender);
  EXPECT_TRUE(gDestroyed.empty());  // not a stage of delayed destruction
  timers_->Fire(kTimerStageFixedStep);
  ASSERT_EQ(gDestroyed.size(), 1u);
  EXPECT_EQ(gDestroyed[0].first, target_);
  EXPECT_EQ(gDestroyed[0].second, 0);
  // Without the hook the delayed request can only be reported when it comes due. This time the
  // frame stage triggers it, so delayed destruction answers to that stage as well as to the fixed
  // step.
  SetDestroyObjectNowHook(nullptr);
  ReportCapture reports;
  DestroyObjectDelayed(target_, 0.0f);
  NextFrame();
  timers_->Fire(kTimerStageFrame);
  EXPECT_EQ(reports.Count(), 1u);  // not available yet: reported, object kept
}

}  // namespace

}  // namespace timer_scheduler_tests
