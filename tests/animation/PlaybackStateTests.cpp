// Playback states: time advanced under each wrap mode, weight fades, states
// that stop by themselves, and the walk over a clip's events (recorded here
// through the walk's dispatch; the dispatch into C# behaviours has tests of
// its own on the script runtime).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AnimationTestSupport.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipEvents.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery::animation_test::playback_state_tests {
namespace {

// A clip whose range is [0, length] (one float curve) with events at the
// given times, named by their times.
ClipPtr ClipWithEvents(float length, const std::vector<float>& times) {
  ClipPtr clip = NewClip("Walk");
  KeyframeCurve curve;
  curve.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  curve.AddKey(FloatCurveKey::Init(length, 1.0f));
  clip->SetCurve("", 108, 0, "intensity", &curve);
  for (float time : times) {
    ClipEventRecord event;
    event.time = time;
    event.functionName = std::to_string(time).substr(0, 4);
    clip->AddEvent(event);
  }
  return clip;
}

// Records the events the walk fires; a test may give a reaction that runs
// inside the "method".
struct EventLog {
  std::vector<std::string> fired;
  std::function<void(const ClipEventRecord&, AnimationPlaybackState&)> reaction;
};
EventLog* gLog = nullptr;

bool RecordEvent(const ClipEventRecord& event, AnimationPlaybackState& state, ComponentBase*) {
  if (gLog == nullptr) return true;
  gLog->fired.push_back(event.functionName.CStr());
  if (gLog->reaction) gLog->reaction(event, state);
  return true;
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log;
    SetClipEventDispatch(&RecordEvent);
  }
  void TearDown() override {
    SetClipEventDispatch(nullptr);
    gLog = nullptr;
  }
  std::string Take() {
    std::string text;
    for (const std::string& name : log.fired) text += (text.empty() ? "" : " ") + name;
    log.fired.clear();
    return text;
  }
  EventLog log;
};

// A state of the clip, enabled at frame time 0 with weight 1.
void Start(AnimationPlaybackState& state, KeyframeClipAsset* clip, int32_t wrapMode) {
  state.Init("Walk", clip, 0.0, wrapMode, false);
  state.SetWeightNow(1.0f, false);
  state.SetEnabled(true);
}

struct AdvanceCase {
  const char* name;
  int32_t wrapMode;
  float speed;
  std::vector<double> frames;
  float expectedWrapped;
  double expectedTime;
  bool expectedStopped;  // in the last update
};

TEST_F(PlaybackTest, TimeAdvancesUnderEachWrapMode) {
  const AdvanceCase cases[] = {
      {"LoopWithinTheClip", kClipWrapLoop, 1.0f, {0.5}, 0.5f, 0.5, false},
      {"LoopLandingOnTheEndWrapsToTheStart", kClipWrapLoop, 1.0f, {0.5, 2.0}, 0.0f, 2.0, false},
      {"LoopManyLaps", kClipWrapLoop, 1.0f, {9.25}, 1.25f, 9.25, false},
      {"LoopBackwards", kClipWrapLoop, -1.0f, {0.5}, 1.5f, -0.5, false},
      {"PingPongAfterOneAndAHalfLengths", kClipWrapPingPong, 1.0f, {3.0}, 1.0f, 3.0, false},
      {"PingPongAfterTwoAndAQuarter", kClipWrapPingPong, 1.0f, {2.0, 4.5}, 0.5f, 4.5, false},
      {"ClampForeverHoldsTheEnd", kClipWrapClampForever, 1.0f, {5.0}, 2.0f, 5.0, false},
      {"OnceStopsAtTheEnd", kClipWrapOnce, 1.0f, {2.5}, 0.0f, 0.0, true},
      {"DefaultStopsUnwrapped", kClipWrapDefault, 1.0f, {1.0, 2.5}, 0.0f, 0.0, true},
      {"OnceBackwardsStopsAtTheStart", kClipWrapOnce, -1.0f, {0.5}, 0.0f, 0.0, true},
      {"HalfSpeed", kClipWrapOnce, 0.5f, {3.0}, 1.5f, 1.5, false},
  };
  for (const AdvanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClipPtr clip = ClipWithEvents(2.0f, {});
    AnimationPlaybackState state;
    Start(state, clip.get(), c.wrapMode);
    state.SetSpeed(c.speed);
    bool stopped = false;
    for (double frame : c.frames) stopped = state.UpdateTime(frame, nullptr);
    EXPECT_EQ(stopped, c.expectedStopped);
    EXPECT_NEAR(state.GetWrappedTime(), c.expectedWrapped, 1e-5f);
    EXPECT_NEAR(state.GetTime(), c.expectedTime, 1e-9);
    EXPECT_EQ(state.IsEnabled(), !c.expectedStopped);
  }
}

// A play-once state with fade length 0 stops in the update that passes the
// end: it reports that, goes back to time 0 disabled, and its final sample
// shows the clip's end.
TEST_F(PlaybackTest, PlayOnceStopsAndItsFinalSampleIsTheEnd) {
  ClipPtr clip = ClipWithEvents(1.0f, {});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapOnce);
  EXPECT_TRUE(state.UpdateTime(1.5, nullptr));
  EXPECT_FALSE(state.IsEnabled());
  EXPECT_EQ(state.GetTime(), 0.0);
  EXPECT_EQ(state.GetWrappedTime(), 0.0f);
  EXPECT_EQ(state.GetWeight(), 0.0f);
  state.BeginFinalSample();
  EXPECT_EQ(state.GetWrappedTime(), 1.0f);
  EXPECT_TRUE(state.IsEnabled());
  EXPECT_EQ(state.GetWeight(), AnimationPlaybackState::kFinalSampleWeight);
  state.EndFinalSample();
  EXPECT_EQ(state.GetWrappedTime(), 0.0f);
  EXPECT_FALSE(state.IsEnabled());
  EXPECT_EQ(state.GetWeight(), 0.0f);
}

// With a fade length the state fades out over the end of the clip and
// stops when its weight reaches 0.
TEST_F(PlaybackTest, PlayOnceFadesOutOverItsFadeLength) {
  ClipPtr clip = ClipWithEvents(2.0f, {});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapOnce);
  state.SetFadeLength(0.5f);
  EXPECT_FALSE(state.UpdateTime(1.25, nullptr));
  EXPECT_EQ(state.GetWeight(), 1.0f);
  // 0.25 into the fade-out of 0.5: half the weight is gone.
  EXPECT_FALSE(state.UpdateTime(1.75, nullptr));
  EXPECT_NEAR(state.GetWeight(), 0.5f, 1e-5f);
  EXPECT_TRUE(state.UpdateTime(2.3, nullptr));
  EXPECT_EQ(state.GetWeight(), 0.0f);
  EXPECT_FALSE(state.IsEnabled());
}

TEST_F(PlaybackTest, FadesKeepTheFasterOfTwoFadesToOneTarget) {
  ClipPtr clip = ClipWithEvents(2.0f, {});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapLoop);
  state.SetWeightNow(0.0f, false);
  state.FadeTo(1.0f, 0.5f, false);
  EXPECT_FLOAT_EQ(state.GetFadeSpeed(), 2.0f);
  state.FadeTo(1.0f, 2.0f, false);  // slower: the running fade stays
  EXPECT_FLOAT_EQ(state.GetFadeSpeed(), 2.0f);
  state.FadeTo(1.0f, 0.25f, false);  // faster: taken
  EXPECT_FLOAT_EQ(state.GetFadeSpeed(), 4.0f);
  EXPECT_FALSE(state.UpdateTime(0.125, nullptr));
  EXPECT_FLOAT_EQ(state.GetWeight(), 0.5f);
  EXPECT_FALSE(state.UpdateTime(0.5, nullptr));
  EXPECT_EQ(state.GetWeight(), 1.0f);
  EXPECT_FALSE(state.IsFading());
  // Fading to the weight it has arrives at the next update.
  state.FadeTo(1.0f, 1.0f, true);
  EXPECT_TRUE(state.UpdateTime(0.6, nullptr));
  EXPECT_FALSE(state.IsEnabled());
  // A fade with no length completes in one update.
  Start(state, clip.get(), kClipWrapLoop);
  state.FadeTo(0.0f, 0.0f, false);
  EXPECT_FALSE(state.UpdateTime(0.01, nullptr));
  EXPECT_EQ(state.GetWeight(), 0.0f);
}

TEST_F(PlaybackTest, NormalizedSpeedChangesBothSpeedsAndNothingElse) {
  ClipPtr clip = ClipWithEvents(2.0f, {1.0f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapOnce);
  const float stopTime = state.GetStopTime();
  const uint32_t flags = state.GetFlags();
  state.SetNormalizedSpeed(-0.5f);
  EXPECT_EQ(state.GetSpeed(), -1.0f);
  EXPECT_EQ(state.GetEffectiveSpeed(), -1.0f);
  EXPECT_EQ(state.GetStopTime(), stopTime);
  EXPECT_EQ(state.GetFlags(), flags);
  state.SetSpeed(-1.0f);
  EXPECT_EQ(state.GetStopTime(), 0.0f);
}

TEST_F(PlaybackTest, AnUnknownWrapModeIsReportedAndTimeRunsUnwrapped) {
  ClipPtr clip = ClipWithEvents(1.0f, {});
  AnimationPlaybackState state;
  Start(state, clip.get(), 3);
  ErrorCapture errors;
  state.UpdateTime(0.75, nullptr);
  state.UpdateTime(1.5, nullptr);
  EXPECT_EQ(errors.CountContaining("wrap mode 3"), 2u) << errors.All();
  EXPECT_FLOAT_EQ(state.GetWrappedTime(), 1.5f);
}

TEST_F(PlaybackTest, ClipChangesReachTheState) {
  ClipPtr clip = ClipWithEvents(1.0f, {});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapLoop);
  EXPECT_EQ(state.GetClipEnd(), 1.0f);
  EXPECT_EQ(state.GetFlags() & AnimationPlaybackState::kClipHasEvents, 0u);
  ClipEventRecord event;
  event.time = 3.0f;
  clip->AddEvent(event);
  EXPECT_EQ(state.GetClipEnd(), 3.0f);
  EXPECT_NE(state.GetFlags() & AnimationPlaybackState::kClipHasEvents, 0u);
}

// ---- Events ----

TEST_F(PlaybackTest, ForwardPlayFiresEachEventOnceInOrder) {
  ClipPtr clip = ClipWithEvents(1.0f, {0.0f, 0.5f, 1.0f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  state.UpdateTime(1.0, nullptr);
  EXPECT_EQ(Take(), "0.00 0.50 1.00");
  state.UpdateTime(1.5, nullptr);
  state.UpdateTime(2.0, nullptr);
  EXPECT_EQ(Take(), "");
}

TEST_F(PlaybackTest, EventsFireInTheFrameThatPassesThem) {
  ClipPtr clip = ClipWithEvents(1.0f, {0.25f, 0.5f, 0.5f, 0.5f, 0.75f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapOnce);
  const double frame = 1.0 / 8.0;
  std::vector<std::string> perFrame;
  for (int i = 1; i <= 8; ++i) {
    state.UpdateTime(frame * i, nullptr);
    perFrame.push_back(Take());
  }
  // Three events on one frame all fire in that frame; the limit is
  // inclusive.
  EXPECT_EQ(perFrame, (std::vector<std::string>{"", "0.25", "", "0.50 0.50 0.50", "", "0.75", "", ""}));
}

TEST_F(PlaybackTest, BackwardPlayFiresFromTheLatestIncludingOneAtTheLimit) {
  ClipPtr clip = ClipWithEvents(2.0f, {0.5f, 1.0f, 1.5f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  state.SetSpeed(-1.0f);
  state.SetTime(2.0f);
  state.UpdateTime(1.0, nullptr);  // 2 -> 1: 1.5 and 1.0 (at the limit)
  EXPECT_EQ(Take(), "1.50 1.00");
  state.UpdateTime(2.0, nullptr);
  EXPECT_EQ(Take(), "0.50");
}

TEST_F(PlaybackTest, LoopingFiresTheEventsOfEachLapInOrder) {
  ClipPtr clip = ClipWithEvents(1.0f, {0.2f, 0.8f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapLoop);
  state.UpdateTime(0.7, nullptr);
  EXPECT_EQ(Take(), "0.20");
  state.UpdateTime(1.3, nullptr);  // 0.7 -> 1.3: 0.8, then 0.2 of the next lap
  EXPECT_EQ(Take(), "0.80 0.20");
  state.UpdateTime(3.25, nullptr);  // lands at 0.25: the walk covers the last lap passed
  EXPECT_EQ(Take(), "0.80 0.20");
}

TEST_F(PlaybackTest, PingPongFiresOnTheWayThereAndBack) {
  ClipPtr clip = ClipWithEvents(1.0f, {0.25f, 0.75f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapPingPong);
  state.UpdateTime(0.5, nullptr);
  EXPECT_EQ(Take(), "0.25");
  state.UpdateTime(1.5, nullptr);  // 0.5 -> 1 -> 0.5
  EXPECT_EQ(Take(), "0.75 0.75");
  state.UpdateTime(2.0, nullptr);  // 0.5 -> 0
  EXPECT_EQ(Take(), "0.25");
}

// A method that sets the time during a forward walk ends the walk; the next
// update searches the cursor again from the new time.
TEST_F(PlaybackTest, AMethodThatSetsTheTimeEndsTheWalk) {
  ClipPtr clip = ClipWithEvents(2.0f, {0.5f, 1.0f, 1.5f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  log.reaction = [](const ClipEventRecord& event, AnimationPlaybackState& s) {
    if (event.time == 1.0f) s.SetTime(0.25f);
  };
  state.UpdateTime(1.8, nullptr);
  EXPECT_EQ(Take(), "0.50 1.00");
  EXPECT_FLOAT_EQ(state.GetWrappedTime(), 0.25f);  // the method's time wins
  log.reaction = nullptr;
  state.UpdateTime(2.2, nullptr);  // 0.25 -> 0.65
  EXPECT_EQ(Take(), "0.50");
}

// Setting a time after all events leaves the cursor where it was: the next
// walk fires the remaining events from the cursor up to its limit.
TEST_F(PlaybackTest, SetTimePastAllEventsKeepsTheCursor) {
  ClipPtr clip = ClipWithEvents(3.0f, {0.5f, 1.0f, 1.5f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  state.UpdateTime(0.75, nullptr);
  EXPECT_EQ(Take(), "0.50");
  state.SetTime(2.0f);
  state.UpdateTime(1.25, nullptr);
  EXPECT_EQ(Take(), "1.00 1.50");
}

// A method that only reverses the direction makes the state go back from
// the event it was called for.
TEST_F(PlaybackTest, AMethodThatReversesTheStateResumesFromItsEvent) {
  ClipPtr clip = ClipWithEvents(2.0f, {0.5f, 1.0f, 1.5f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  log.reaction = [](const ClipEventRecord& event, AnimationPlaybackState& s) {
    if (event.time == 1.0f) s.SetSpeed(-1.0f);
  };
  state.UpdateTime(1.25, nullptr);
  EXPECT_EQ(Take(), "0.50 1.00");
  EXPECT_FLOAT_EQ(state.GetWrappedTime(), 1.0f);
  log.reaction = nullptr;
  state.UpdateTime(2.0, nullptr);  // back from 1.0 to 0.25
  EXPECT_EQ(Take(), "0.50");
}

// Events added by the methods a walk calls: one ahead of the walk fires in
// the same walk, one behind it does not, one at the firing event's own time
// neither fires again nor repeats the firing event; the event list grows
// (and moves) many times under the walk.
TEST_F(PlaybackTest, EventsAddedDuringTheWalkAreSound) {
  ClipPtr clip = ClipWithEvents(4.0f, {0.5f, 1.0f, 1.5f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  KeyframeClipAsset* target = clip.get();
  int added = 0;
  log.reaction = [&](const ClipEventRecord& event, AnimationPlaybackState&) {
    if (event.time != 1.0f || added > 0) return;
    ++added;
    auto add = [&](float time, const char* name) {
      ClipEventRecord extra;
      extra.time = time;
      extra.functionName = name;
      target->AddEvent(extra);
    };
    add(1.25f, "ahead");
    add(0.75f, "behind");
    add(1.0f, "same");
    for (int i = 0; i < 64; ++i) add(3.0f + 0.01f * i, "later");
  };
  state.UpdateTime(2.0, nullptr);
  EXPECT_EQ(Take(), "0.50 1.00 ahead 1.50");
  EXPECT_EQ(clip->GetEvents().size(), 3u + 3u + 64u);
  state.UpdateTime(3.0, nullptr);
  EXPECT_EQ(Take(), "later");
  // The rest of the added events fire as play goes on.
  state.UpdateTime(4.0, nullptr);
  EXPECT_EQ(log.fired.size(), 63u);
  for (const ClipEventRecord& event : clip->GetEvents()) EXPECT_EQ(event.firingState, nullptr);
}

// A method that replaces every event (none of them the one firing) does not
// leave the walk on a stale position.
TEST_F(PlaybackTest, EventsReplacedDuringTheWalk) {
  ClipPtr clip = ClipWithEvents(4.0f, {0.5f, 1.0f, 1.5f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  KeyframeClipAsset* target = clip.get();
  log.reaction = [&](const ClipEventRecord& event, AnimationPlaybackState&) {
    if (event.time != 1.0f) return;
    std::vector<ClipEventRecord> replacement(3);
    const char* names[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
      replacement[i].time = 0.6f * static_cast<float>(i + 1);
      replacement[i].functionName = names[i];
    }
    target->SetEvents(replacement.data(), replacement.size());
  };
  state.UpdateTime(2.0, nullptr);
  EXPECT_EQ(Take(), "0.50 1.00 y z");
}

// The clip destroyed by a method ends the walk; the state goes on without
// a clip.
TEST_F(PlaybackTest, AClipDestroyedDuringTheWalk) {
  ClipPtr clip = ClipWithEvents(4.0f, {0.5f, 1.0f, 1.5f});
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  log.reaction = [&](const ClipEventRecord& event, AnimationPlaybackState&) {
    if (event.time == 1.0f) clip.reset();
  };
  state.UpdateTime(2.0, nullptr);
  EXPECT_EQ(Take(), "0.50 1.00");
  EXPECT_EQ(state.GetClip(), nullptr);
  state.UpdateTime(3.0, nullptr);
  EXPECT_EQ(Take(), "");
}

// A method that removes the event it was called for (replacing the clip's
// event list): every other event of that time that was not removed fires,
// once, and events added at that time do not; events of later times fire
// as usual. Events are named; "p" at 0.5, "a" "b" "c" at 1.0, "z" at 1.5
// unless a case gives its own.
struct NamedEvent {
  float time;
  const char* name;
};
struct RemovalCase {
  const char* name;
  std::vector<NamedEvent> events;
  std::vector<std::string> removers;  // each removes itself, the first time it fires
  std::vector<std::string> alsoRemoved;
  std::vector<NamedEvent> added;
  bool backwards;
  const char* expected;
  bool keepsItself = false;  // the remover sets the list again keeping itself
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

const std::vector<NamedEvent> kTimeGroup = {{0.5f, "p"}, {1.0f, "a"}, {1.0f, "b"}, {1.0f, "c"}, {1.5f, "z"}};

class EventRemovalTest : public PlaybackTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(EventRemovalTest, EveryEventOfTheTimeThatWasNotRemovedFiresOnce) {
  const RemovalCase& c = GetParam();
  ClipPtr clip = ClipWithEvents(2.0f, {});
  // A list set on the clip keeps the order of events of one time.
  std::vector<ClipEventRecord> initial;
  for (const NamedEvent& named : c.events) {
    ClipEventRecord event;
    event.time = named.time;
    event.functionName = named.name;
    initial.push_back(event);
  }
  clip->SetEvents(initial.data(), initial.size());
  KeyframeClipAsset* target = clip.get();
  std::vector<std::string> done;
  log.reaction = [&](const ClipEventRecord& event, AnimationPlaybackState&) {
    const std::string name = event.functionName.CStr();
    const bool remover = std::find(c.removers.begin(), c.removers.end(), name) != c.removers.end();
    if (!remover || std::find(done.begin(), done.end(), name) != done.end()) return;
    done.push_back(name);
    std::vector<ClipEventRecord> kept;
    bool removedSelf = false;
    for (const ClipEventRecord& existing : target->GetEvents()) {
      const std::string existingName = existing.functionName.CStr();
      if (!c.keepsItself && !removedSelf && existingName == name) {
        removedSelf = true;
        continue;
      }
      if (std::find(c.alsoRemoved.begin(), c.alsoRemoved.end(), existingName) != c.alsoRemoved.end()) continue;
      kept.push_back(existing);
    }
    for (const NamedEvent& named : c.added) {
      ClipEventRecord extra;
      extra.time = named.time;
      extra.functionName = named.name;
      kept.push_back(extra);
    }
    target->SetEvents(kept.data(), kept.size());
  };
  AnimationPlaybackState state;
  Start(state, clip.get(), kClipWrapClampForever);
  if (c.backwards) {
    state.SetSpeed(-1.0f);
    state.SetTime(2.0f);
  }
  state.UpdateTime(2.0, nullptr);
  EXPECT_EQ(Take(), c.expected);
  for (const ClipEventRecord& event : clip->GetEvents()) EXPECT_EQ(event.firingState, nullptr);
  // Nothing is left over for later updates.
  state.UpdateTime(3.0, nullptr);
  EXPECT_EQ(Take(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventRemovalTest,
    ::testing::Values(
        RemovalCase{"TheFirstOfItsTimeRemovesItself", kTimeGroup, {"a"}, {}, {}, false, "p a b c z"},
        RemovalCase{"TheMiddleOneRemovesItself", kTimeGroup, {"b"}, {}, {}, false, "p a b c z"},
        RemovalCase{"TheLastOfItsTimeRemovesItself", kTimeGroup, {"c"}, {}, {}, false, "p a b c z"},
        RemovalCase{"EachRemovesItselfInTurn", kTimeGroup, {"a", "b", "c"}, {}, {}, false, "p a b c z"},
        RemovalCase{"ItRemovesALaterOneOfItsTimeToo", kTimeGroup, {"a"}, {"c"}, {}, false, "p a b z"},
        RemovalCase{"ItRemovesAnEarlierOneOfItsTimeToo", kTimeGroup, {"b"}, {"a"}, {}, false, "p a b c z"},
        RemovalCase{"ItAddsOneAtItsOwnTime", kTimeGroup, {"a"}, {}, {{1.0f, "n"}}, false, "p a b c z"},
        RemovalCase{"ItAddsOneAheadOfTheWalk", kTimeGroup, {"a"}, {}, {{1.25f, "n"}}, false, "p a b c n z"},
        RemovalCase{"ItClearsTheRestOfItsTime", kTimeGroup, {"a"}, {"b", "c"}, {}, false, "p a z"},
        // The list set again unchanged: the firing event's copy is a new
        // event, and the rest of its time still fires once.
        RemovalCase{"TheListIsSetAgainUnchanged", kTimeGroup, {"a"}, {}, {}, false, "p a b c z", true},
        RemovalCase{"IdenticalEventsOfOneTime",
                    {{1.0f, "a"}, {1.0f, "a"}, {1.0f, "a"}, {1.5f, "z"}},
                    {"a"},
                    {},
                    {},
                    false,
                    "a a a z"},
        RemovalCase{"BackwardsTheLastOfItsTimeRemovesItself", kTimeGroup, {"c"}, {}, {}, true, "z c b a p"},
        RemovalCase{"BackwardsTheMiddleOneRemovesItselfAndTheFirst", kTimeGroup, {"b"}, {"a"}, {}, true,
                    "z c b p"}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

TEST(ClipEventDispatch, AnInactiveEntityHearsNothing) {
  EntityObject* entity = ProduceObjectOfClass<EntityObject>();
  TransformComponent* player = testing::AttachNew<TransformComponent>(entity);
  entity->Activate();
  ClipEventRecord event;
  AnimationPlaybackState state;
  EXPECT_TRUE(FireClipEvent(event, state, player));
  entity->Deactivate(0);
  EXPECT_FALSE(FireClipEvent(event, state, player));
  EXPECT_FALSE(FireClipEvent(event, state, nullptr));
  entity->RemoveComponentAt(0);
  DestroyObjectAndFree(player);
  DestroyObjectAndFree(entity);
}

}  // namespace
}  // namespace orrery::animation_test::playback_state_tests
