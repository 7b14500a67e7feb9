// Coroutines of script behaviours: stepping in the scheduler's stages,
// waits, stopping, exceptions, and never running after their behaviour or
// entity is gone.
#include <gtest/gtest.h>

#include <string>

#include "core/log/Log.h"
#include "script/ScriptCoroutine.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::script_coroutine_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;

// Steps coroutines by hand and compares what they log. SetUp makes a new entity with a Routines
// behaviour for each test and empties both logs, Start calls one of its script methods, Frame and
// Frames advance the world, and Take returns the entries since the last Take, joined by a bar, and
// empties them. A comparison with the empty text therefore means that nothing ran in between. A
// test that destroys the entity or the behaviour must clear the member that points at it.
class ScriptCoroutineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    entity_ = ScriptTestWorld::MakeEntity("Routines");
    routines_ = ScriptTestWorld::AddBehaviour(entity_, "Routines");
    // Discards whatever was logged while the behaviour was added, so the first Take of a test sees
    // only its own coroutines.
    ScriptTestWorld::Take();
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override {
    // Null means the test has already destroyed the entity, which must not happen twice.
    if (entity_ != nullptr) ScriptTestWorld::Destroy(entity_);
    // The behaviours keep their last handle in a static field: a handle
    // left there would keep its coroutine's record alive into later tests.
    test::CallTestStatic("Routines", "ForgetLastHandle");
  }
  // Also used for the script methods that stop coroutines or drop handles. A coroutine runs up to
  // its first yield inside this call.
  void Start(const char* method) { ScriptTestWorld::CallOn(routines_, method); }

  EntityObject* entity_ = nullptr;
  ScriptBehaviourComponent* routines_ = nullptr;
  int32_t records_ = 0;
};

// The first entry is there before any frame, and each frame then adds exactly one.
TEST_F(ScriptCoroutineTest, APlainYieldResumesInTheNextFrameNeverTheSame) {
  Start("StartFrames");
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.0");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.1");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.2");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.done");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

TEST_F(ScriptCoroutineTest, AnEnumeratorHandedOverRunsToo) {
  Start("StartByEnumerator");
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.0");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.done");
}

// The wait outlasts 50 frames and is over after 70. The wide gap keeps the test independent of the
// exact frame in which it ends.
TEST_F(ScriptCoroutineTest, WaitsInSecondsFollowTheFrameTime) {
  Start("StartSeconds");
  EXPECT_EQ(ScriptTestWorld::Take(), "Seconds.start");
  ScriptTestWorld::Frames(50);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  ScriptTestWorld::Frames(20);
  EXPECT_EQ(ScriptTestWorld::Take(), "Seconds.after");
}

TEST_F(ScriptCoroutineTest, FixedStepAndEndOfFrameWaitsResumeInTheirStages) {
  Start("StartFixedAndEnd");
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  // Enough time for a fixed step in this frame.
  ScriptTestWorld::Frame(0.05);
  // One frame serves both waits, the fixed step before the end of the frame.
  EXPECT_EQ(ScriptTestWorld::Take(), "FixedSteps.fixed|FrameEnds.end");
}

TEST_F(ScriptCoroutineTest, WaitingForAnotherCoroutineResumesWhenItFinishes) {
  Start("StartWaits");
  // Frames logs first because it runs to its first yield while Waits is still starting.
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.0|Waits.started");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.1");
  ScriptTestWorld::Frame();
  // The waiting coroutine goes on in the frame in which the other ends, not one frame later.
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.done|Waits.resumed");
}

TEST_F(ScriptCoroutineTest, AFinishedCoroutineGivesNoHandleAndYieldingOneResumesAtOnce) {
  Start("StartWaitsForFinished");
  // Finishes reaches its end within the call that starts it, so there is nothing left to hand out.
  EXPECT_EQ(ScriptTestWorld::Take(), "Finishes.only|WaitsForFinished.handle none|Frames.0");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.done");
  ScriptTestWorld::Frame();
  // Both entries come from one frame, so yielding a finished coroutine costs none.
  EXPECT_EQ(ScriptTestWorld::Take(), "WaitsForFinished.before|WaitsForFinished.same frame");
}

TEST_F(ScriptCoroutineTest, AnExceptionEndsTheCoroutineAfterOneLog) {
  Start("StartThrows");
  EXPECT_EQ(ScriptTestWorld::Take(), "Throws.first");
  // Further frames show that the coroutine is not resumed after its exception.
  ScriptTestWorld::Frames(3);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  const std::vector<test::RecordedReport> reports = ScriptTestRuntime::ReportsContaining("coroutine failure");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].flags, kReportScriptException);
  // The report names the behaviour, not its entity.
  EXPECT_EQ(reports[0].instanceId, routines_->GetInstanceId());
}

// Both coroutines are due in the next frame, so the missing Long.step is the effect of the stop.
TEST_F(ScriptCoroutineTest, StoppingByNameEndsOnlyThatCoroutine) {
  Start("StartLong");
  Start("StartFrames");
  EXPECT_EQ(ScriptTestWorld::Take(), "Long.step|Frames.0");
  Start("StopLong");
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "Frames.1");
}

TEST_F(ScriptCoroutineTest, DeactivatingTheEntityStopsEveryCoroutine) {
  Start("StartLong");
  Start("StartSeconds");
  ScriptTestWorld::Take();
  entity_->RequestActivation(false);
  // 70 frames are enough for the wait in StartSeconds to run out, so the silence means it was
  // stopped and not just still waiting.
  ScriptTestWorld::Frames(70);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  // Activating the entity again does not bring the stopped coroutines back.
  entity_->RequestActivation(true);
  ScriptTestWorld::Frames(2);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

TEST_F(ScriptCoroutineTest, ADestroyedEntitysCoroutinesNeverRunAgain) {
  Start("StartLong");
  Start("StartSeconds");
  ScriptTestWorld::Take();
  ScriptTestWorld::Destroy(entity_);
  // Keeps TearDown from destroying the entity again.
  entity_ = nullptr;
  ScriptTestWorld::Frames(70);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

// Only the behaviour goes. The entity stays active, and TearDown still destroys it.
TEST_F(ScriptCoroutineTest, ADestroyedBehavioursCoroutinesNeverRunAgainOnItsLiveEntity) {
  Start("StartLong");
  Start("StartSeconds");
  Start("StartFrames");
  ScriptTestWorld::Take();
  ScriptTestWorld::Destroy(routines_);
  routines_ = nullptr;
  ScriptTestWorld::Frames(70);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  // The message is evaluated only if the check fails, and then the list has an entry to read.
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty()) << ScriptTestRuntime::Reports()[0].text;
}

// Collects, waits for the finalizer thread to run the pending finalisers
// and releases the records of finalised handles.
void CollectCoroutineHandles() {
  // The release follows the collection in each round because it acts on handles that have already
  // been finalised.
  for (int i = 0; i < 3; ++i) {
    test::CallTestStatic("Collector", "CollectAndFinalize");
    ReleaseFinalizedCoroutineHandles();
  }
}

TEST_F(ScriptCoroutineTest, AHandleKeepsTheRecordUntilItIsFinalised) {
  // Handles left by earlier tests could otherwise be finalised halfway through and lower the count
  // under this test.
  CollectCoroutineHandles();
  records_ = CountLiveCoroutineRecords();
  Start("StartLong");
  ScriptTestWorld::Take();
  EXPECT_EQ(CountLiveCoroutineRecords(), records_ + 1);
  Start("StopEverything");
  // Stopped, but the script still holds the handle.
  EXPECT_EQ(CountLiveCoroutineRecords(), records_ + 1);
  // The record is still counted, yet the stopped coroutine does not run.
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  // With the script's last reference gone, the next collection can finalise the handle and the
  // count returns to its starting value.
  Start("DropHandle");
  CollectCoroutineHandles();
  EXPECT_EQ(CountLiveCoroutineRecords(), records_);
}

}  // namespace
}  // namespace orrery::script_coroutine_runtime_tests
