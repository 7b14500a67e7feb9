// The generated script behaviours module, driven from C#
// (BehavioursBindingTests.cs): calls by name after a delay or repeatedly,
// coroutines started and stopped, and misuse.
#include <gtest/gtest.h>

#include <string>

#include "script/ScriptCoroutine.h"
#include "script/ScriptFrameCalls.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::behaviours_binding_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::ScriptTestWorld;

// Runs each test on a new entity with one TimedCalls behaviour. Call invokes a managed method at
// once, Frame and Frames let scheduled calls and coroutines proceed, and Take hands over what the
// scripts noted since the last Take and empties it. A test therefore has to take the notes at each
// point where it wants to tell earlier events from later ones.
class BehavioursBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    entity_ = ScriptTestWorld::MakeEntity("Timed");
    behaviour_ = ScriptTestWorld::AddBehaviour(entity_, "TimedCalls");
    ASSERT_NE(behaviour_, nullptr);
    // Drops what was noted while the behaviour was being added, so the first Take of a test sees
    // only its own calls.
    ScriptTestWorld::Take();
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override { ScriptTestWorld::Destroy(entity_); }

  std::string Call(const char* method) { return test::TextOf(ScriptTestWorld::CallOn(behaviour_, method)); }

  EntityObject* entity_ = nullptr;
  ScriptBehaviourComponent* behaviour_ = nullptr;
};

TEST_F(BehavioursBindingTest, CallLaterCallsOnceAfterTheDelay) {
  EXPECT_EQ(Call("PingOnce"), "True|False|True");
  // One frame of 0.02 s is too short for the delay; three more bring the total to 0.08 s, by which
  // time the call has come exactly once.
  ScriptTestWorld::Frame(0.02);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  ScriptTestWorld::Frames(3, 0.02);
  EXPECT_EQ(ScriptTestWorld::Take(), "Ping");
  ScriptTestWorld::Frames(5, 0.02);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  EXPECT_EQ(Call("Pending"), "False|False");
}

TEST_F(BehavioursBindingTest, CancellingBeforeTheCallPreventsIt) {
  Call("PingOnce");
  EXPECT_EQ(Call("CancelPing"), "False|False");
  // Six frames make 0.12 s, longer than the 0.08 s within which the uncancelled call arrives in
  // the test above.
  ScriptTestWorld::Frames(6, 0.02);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

TEST_F(BehavioursBindingTest, RepeatingCallsRunUntilCancelled) {
  EXPECT_EQ(Call("PingRepeating"), "True|True");
  // Every 0.02 s: at least once in each frame of 0.05 s.
  ScriptTestWorld::Frames(3, 0.05);
  const std::string pings = ScriptTestWorld::Take();
  // Only a lower bound, as a frame of 0.05 s can hold more than one call. Three pings with their
  // separators are 14 characters.
  EXPECT_GE(pings.size(), std::string("Ping|Ping|Ping").size());
  // Treats "Ping|" as a set of characters: a note containing any other character would fail.
  EXPECT_EQ(pings.find_first_not_of("Ping|"), std::string::npos) << pings;
  EXPECT_EQ(Call("Pending"), "True|True");
  // Cancelling by name clears the first answer and leaves the second True, since another call is
  // still pending; cancelling everything clears that too.
  EXPECT_EQ(Call("CancelPing"), "False|True");
  EXPECT_EQ(Call("CancelEverything"), "False|False");
  ScriptTestWorld::Frames(3, 0.05);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

// Negative, too small and non-number intervals raise the engine exception
// and schedule nothing; a delay that is no number is reported.
TEST_F(BehavioursBindingTest, IntervalsAtOrBelowTheLimitAreRefused) {
  EXPECT_EQ(Call("RefusedIntervals"), "EngineException|EngineException|EngineException|False|True|True");
  EXPECT_FALSE(ScriptTestRuntime::ReportsContaining("cannot be scheduled").empty());
}

// Stopping by name reaches the coroutines started by that name, not those
// started from an enumerator.
TEST_F(BehavioursBindingTest, RoutinesStartAndStopByNameOrAll) {
  EXPECT_EQ(Call("StartsRoutines"), "True|True|null");
  // No frame has run yet: a coroutine runs up to its first wait within the call that starts it.
  EXPECT_EQ(ScriptTestWorld::Take(), "Count.0|Forever");
  EXPECT_FALSE(ScriptTestRuntime::ReportsContaining("NoSuchMethod").empty());
  Call("StopCounting");
  Call("StopForever");
  ScriptTestWorld::Frame();
  // The counting routine is gone, but "Forever" was started from its enumerator and so survives
  // the stop by name.
  EXPECT_EQ(ScriptTestWorld::Take(), "Forever");
  Call("StartForeverByName");
  EXPECT_EQ(ScriptTestWorld::Take(), "Forever");
  Call("StopForever");
  ScriptTestWorld::Frame();
  // Two routines were running before the stop. The single note comes from the one started by
  // enumerator; the one started by name has ended.
  EXPECT_EQ(ScriptTestWorld::Take(), "Forever");
  Call("StopEverything");
  ScriptTestWorld::Frames(2);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  // Stopping a behaviour without coroutines does nothing.
  Call("StopEverything");
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

TEST_F(BehavioursBindingTest, RoutinesWithoutASourceRaise) {
  EXPECT_EQ(Call("RoutineMisuse"), "NullReferenceException|NullReferenceException|NullReferenceException|none|none");
}

TEST_F(BehavioursBindingTest, RoutinesDoNotStartOnAnInactiveEntity) {
  entity_->RequestActivation(false);
  EXPECT_EQ(Call("StartsRoutines"), "False|False|null");
  EXPECT_FALSE(ScriptTestRuntime::ReportsContaining("not active").empty());
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

TEST_F(BehavioursBindingTest, DiscardedHandlesCountAsFinished) {
  EXPECT_EQ(Call("DiscardedHandle"), "started");
  EXPECT_EQ(ScriptTestWorld::Take(), "Forever|WaitsFor.resumed");
  Call("StopEverything");
  // Releases the handles whose script objects were finalised, after their routines were stopped;
  // the following frame shows that nothing resumes.
  ReleaseFinalizedCoroutineHandles();
  ScriptTestWorld::Frame();
  EXPECT_EQ(ScriptTestWorld::Take(), "");
}

TEST_F(BehavioursBindingTest, GuiLayoutFlagIsKept) { EXPECT_EQ(Call("GuiLayoutFlag"), "True|False|True"); }

TEST_F(BehavioursBindingTest, CallsOnADestroyedBehaviourRaise) {
  // The wrapper is fetched while the behaviour still exists, because its native pointer must not
  // be used after Destroy. The calls then go through a static method that receives the wrapper.
  ScriptObject* wrapper = behaviour_->GetBoundScriptObject();
  ScriptTestWorld::Destroy(behaviour_);
  EXPECT_EQ(test::TextOf(test::CallTestStatic("TimedCalls", "CallsOnDestroyed", {wrapper})),
            "NullReferenceException|NullReferenceException|NullReferenceException|NullReferenceException|"
            "NullReferenceException");
}

}  // namespace
}  // namespace orrery::behaviours_binding_runtime_tests
