// Clip events fired into C# behaviours: a playback state played frame by
// frame over a clip calls each event's method on every script behaviour of
// the animated entity, in the frame whose time passes the event, with the
// argument the method's parameter asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipEvents.h"
#include "core/objects/ProduceObject.h"
#include "core/time/FrameTimeManager.h"
#include "script/ScriptManager.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::test::clip_event_runtime_tests {
namespace {

struct EventSpec {
  float time;
  const char* function;
  const char* text = "";
  float number = 0.0f;
  int32_t integer = 0;
  InstanceId object = 0;
};

class ClipEventsInBehaviours : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    SetClipEventDispatch(nullptr);
    entity = ScriptTestWorld::MakeEntity("Animated");
    listener = ScriptTestWorld::AddBehaviour(entity, "ClipEventListener");
    second = ScriptTestWorld::AddBehaviour(entity, "SecondClipEventListener");
    player = entity->GetComponentAt(0);
    clip = ProduceObjectOfClass<KeyframeClipAsset>();
    clip->SetName("Walk");
    KeyframeCurve curve;
    curve.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
    curve.AddKey(FloatCurveKey::Init(1.0f, 1.0f));
    clip->SetCurve("", 108, 0, "intensity", &curve);
    ScriptTestWorld::Take();
    ScriptTestRuntime::ClearReports();
  }
  void TearDown() override {
    state.Destroy();
    DestroyObjectAndFree(clip);
    ScriptTestWorld::Destroy(entity);
  }

  void AddEvents(const std::vector<EventSpec>& events) {
    for (const EventSpec& spec : events) {
      ClipEventRecord event;
      event.time = spec.time;
      event.functionName = spec.function;
      event.stringParameter = spec.text;
      event.floatParameter = spec.number;
      event.intParameter = spec.integer;
      event.objectParameter.instanceId = spec.object;
      clip->AddEvent(event);
    }
  }

  // Starts the state at the current frame time.
  void Play(int32_t wrapMode) {
    state.Init("Walk", clip, GetFrameTimeManager()->GetActiveTime(), wrapMode, false);
    state.SetWeightNow(1.0f, false);
    state.SetEnabled(true);
  }

  // Runs frames of 1/60 s; after each, the state is updated as the player
  // does and what the behaviours recorded is kept per frame.
  std::vector<std::string> RunFrames(int count) {
    std::vector<std::string> perFrame;
    for (int i = 0; i < count; ++i) {
      ScriptTestWorld::Frame();
      state.UpdateTime(GetFrameTimeManager()->GetActiveTime(), player);
      perFrame.push_back(ScriptTestWorld::Take());
    }
    return perFrame;
  }

  EntityObject* entity = nullptr;
  ScriptBehaviourComponent* listener = nullptr;
  ScriptBehaviourComponent* second = nullptr;
  ComponentBase* player = nullptr;
  KeyframeClipAsset* clip = nullptr;
  AnimationPlaybackState state;
};

// Events at 0.04 s and 0.09 s (twice) fire in the frames that pass them,
// on both behaviours in the entity's component order.
TEST_F(ClipEventsInBehaviours, FireAtTheRightFramesOnEveryBehaviour) {
  AddEvents({{0.04f, "Footstep"}, {0.09f, "TakesInt", "", 0.0f, 7}, {0.09f, "Footstep"}});
  Play(kClipWrapLoop);
  const std::vector<std::string> frames = RunFrames(7);
  const std::vector<std::string> expected = {
      "", "", "Footstep|Second.Footstep", "", "", "Footstep|Second.Footstep|TakesInt 7", ""};
  EXPECT_EQ(frames, expected);
}

TEST_F(ClipEventsInBehaviours, EachParameterKindGetsItsArgument) {
  AddEvents({{0.01f, "TakesFloat", "", 0.25f},
             {0.011f, "TakesInt", "", 0.0f, -3},
             {0.012f, "TakesString", "left foot"},
             {0.013f, "TakesEnum", "", 0.0f, 5},
             {0.014f, "TakesObject", "", 0.0f, 0, player->GetInstanceId()},
             {0.015f, "TakesObject"},
             {0.016f, "TakesEvent"}});
  Play(kClipWrapOnce);
  // Everything fires in the first frame.
  EXPECT_EQ(RunFrames(1)[0],
            "TakesFloat 0.25|TakesInt -3|TakesString left foot|TakesEnum Sprint|TakesObject TransformComponent|"
            "TakesObject null|TakesEvent True");
  // The event object kept by the script stands for no event any more.
  ScriptObject* live = ScriptTestWorld::CallOn(listener, "KeptEventIsLive");
  ASSERT_NE(live, nullptr);
  EXPECT_FALSE(*static_cast<bool*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(live)));
  EXPECT_EQ(GetCurrentClipEventObject(), nullptr);
}

// A method whose signature an event cannot serve is not called; each
// firing reports it once (per behaviour that has it).
TEST_F(ClipEventsInBehaviours, UnusableSignaturesAreReportedAndNotCalled) {
  AddEvents({{0.01f, "TakesTwo"}, {0.012f, "TakesDouble"}, {0.3f, "TakesTwo"}});
  Play(kClipWrapOnce);
  RunFrames(1);
  EXPECT_EQ(ScriptTestWorld::Take(), "");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("TakesTwo").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("TakesDouble").size(), 1u);
  RunFrames(20);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("TakesTwo").size(), 2u);
}

// An exception in one method is logged and the walk goes on.
TEST_F(ClipEventsInBehaviours, AnExceptionDoesNotStopTheWalk) {
  AddEvents({{0.01f, "Throws"}, {0.012f, "Footstep"}});
  Play(kClipWrapOnce);
  const std::vector<std::string> frames = RunFrames(1);
  EXPECT_EQ(frames[0], "Throws|Footstep|Second.Footstep");
  EXPECT_FALSE(ScriptTestRuntime::ReportsContaining("thrown by a clip event").empty());
}

TEST_F(ClipEventsInBehaviours, AMethodThatYieldsRunsAsACoroutine) {
  AddEvents({{0.01f, "Steps"}});
  Play(kClipWrapOnce);
  EXPECT_EQ(RunFrames(1)[0], "Steps begin");
  EXPECT_EQ(RunFrames(1)[0], "Steps resumed");
}

TEST_F(ClipEventsInBehaviours, AnInactiveEntityHearsNoEvents) {
  AddEvents({{0.01f, "Footstep"}, {0.045f, "Footstep"}});
  Play(kClipWrapOnce);
  entity->Deactivate(0);
  EXPECT_EQ(RunFrames(1)[0], "");
  entity->Activate();
  EXPECT_EQ(RunFrames(2), (std::vector<std::string>{"", "Footstep|Second.Footstep"}));
}

int gAddedEvents = 0;
KeyframeClipAsset* gAddingClip = nullptr;

// Fires the event, then (after the first event that takes the event
// object) adds three more to the clip as a method would.
bool FireAndAddEvents(const ClipEventRecord& event, AnimationPlaybackState& state, ComponentBase* player) {
  const bool result = FireClipEvent(event, state, player);
  if (event.functionName.View() == "TakesEvent" && gAddedEvents++ == 0) {
    for (float time : {0.011f, 0.01f, 0.5f}) {
      ClipEventRecord extra;
      extra.time = time;
      extra.functionName = "TakesString";
      extra.stringParameter = time == 0.011f ? "ahead" : (time == 0.01f ? "same" : "later");
      gAddingClip->AddEvent(extra);
    }
  }
  return result;
}

// A method that adds events while the walk calls it: one ahead fires in the
// same walk, one at the firing event's time does not, and nothing fires
// twice.
TEST_F(ClipEventsInBehaviours, EventsAddedByAMethodDuringTheWalk) {
  AddEvents({{0.01f, "TakesEvent"}, {0.012f, "Footstep"}});
  gAddedEvents = 0;
  gAddingClip = clip;
  SetClipEventDispatch(&FireAndAddEvents);
  Play(kClipWrapOnce);
  EXPECT_EQ(RunFrames(1)[0], "TakesEvent True|TakesString ahead|Footstep|Second.Footstep");
  SetClipEventDispatch(nullptr);
  const std::vector<std::string> rest = RunFrames(40);
  std::string all;
  for (const std::string& frame : rest) all += frame;
  EXPECT_EQ(all, "TakesString later");
}

}  // namespace
}  // namespace orrery::test::clip_event_runtime_tests
