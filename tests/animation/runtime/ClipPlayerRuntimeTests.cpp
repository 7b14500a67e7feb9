// Curves, clips, events, clip players and playback states driven from C#
// (tests/animation/managed/ClipPlayerScripts.cs): every entry of the
// animation binding table, the results the scripts see, and bad script input
// refused with an exception before anything changes.
#include <gtest/gtest.h>

#include <string>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "core/objects/ProduceObject.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::test::clip_player_runtime_tests {
namespace {

Vector3Key LineKey(float time, Vector3 value, Vector3 slope) {
  Vector3Key key;
  key.time = time;
  key.value = value;
  key.inSlope = slope;
  key.outSlope = slope;
  return key;
}

class ClipPlayersFromScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    body = ScriptTestWorld::MakeEntity("Body");
    arm = ScriptTestWorld::MakeEntity("Arm");
    armTransform = static_cast<TransformComponent*>(arm->FindComponentOfClass(TransformComponent::kClassId));
    armTransform->SetParent(static_cast<TransformComponent*>(body->FindComponentOfClass(TransformComponent::kClassId)),
                            0);
    player = ProduceObjectOfClass<ClipPlayerComponent>();
    player->Reset();
    body->AttachComponent(player);
    walk = MakeClip("Walk", Vector3(0, 0, 0), Vector3(1, 0, 0));  // x = t over [0, 2]
    run = MakeClip("Run", Vector3(10, 0, 0), Vector3(0, 0, 0));
    player->AddClip(walk, "Walk", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame, false);
    player->AddClip(run, "Run", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame, false);
    driver = ScriptTestWorld::AddBehaviour(body, "ClipPlayerDriver");
    ScriptTestWorld::Take();
  }
  void TearDown() override {
    // The arm goes with its parent's hierarchy.
    ScriptTestWorld::Destroy(body);
    DestroyObjectAndFree(walk);
    DestroyObjectAndFree(run);
  }

  KeyframeClipAsset* MakeClip(const char* name, Vector3 start, Vector3 slope) {
    KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
    clip->SetName(name);
    clip->SetWrapMode(kClipWrapLoop);
    Vector3CurveBinding binding;
    binding.path = "Arm";
    binding.curve.AddKey(LineKey(0.0f, start, slope));
    binding.curve.AddKey(LineKey(2.0f, start + slope * 2.0f, slope));
    clip->PositionCurves().push_back(std::move(binding));
    clip->MarkChanged();
    return clip;
  }

  std::string Run(const char* method) {
    ScriptTestWorld::CallOn(driver, method);
    return ScriptTestWorld::Take();
  }

  EntityObject* body = nullptr;
  EntityObject* arm = nullptr;
  TransformComponent* armTransform = nullptr;
  ClipPlayerComponent* player = nullptr;
  KeyframeClipAsset* walk = nullptr;
  KeyframeClipAsset* run = nullptr;
  ScriptBehaviourComponent* driver = nullptr;
};

TEST_F(ClipPlayersFromScripts, CurvesAreBuiltEditedAndEvaluated) {
  EXPECT_EQ(Run("Curves"),
            "sorted 0 1 2|count 3 at 0.5 1|added 3 again -1|smoothed 4|moved to 4|keys 4 first 2|"
            "remove at count IndexOutOfRangeException|remove at -1 IndexOutOfRangeException|"
            "key at count IndexOutOfRangeException|NaN key time ArgumentException|empty keys 0|wrap Repeat");
}

TEST_F(ClipPlayersFromScripts, ClipsAreBuiltEditedAndGivenEvents) {
  // The clip's range covers its curve [0, 1] and its event; cleared of
  // curves, only the event at 0.5 is left.
  EXPECT_EQ(Run("ClipsAndEvents"),
            "no object True|object arm True|null event NullReferenceException|null type ArgumentException|"
            "range 0 1 rate 30 wrap 2 event Footstep left 3 0.5|clips 3 states 3|play True|arm x 1|after clear 0.5");
}

TEST_F(ClipPlayersFromScripts, PlayersAndStatesAreDrivenAndBadInputIsRefused) {
  // Walk at t = 1 gives x = 1; Run (x = 10) on layer 1 at weight 0.25
  // takes its share first: 0.25 x 10 + 0.75 x 1 = 3.25.
  EXPECT_EQ(Run("Players"),
            "clips 2 states 2 playing False|same object True none True|play True playing True True|"
            "walk arm x 1 length 2 fraction 0.5 name Walk clip Walk|blend x 3.25|combine 1|speed 1 fraction 0.5|"
            "after fade walk True run True|queued True states 3|queued now True|stopped False|settings 2 False True|"
            "culling 3 seen only False|culling 1|start clip True|start clip Walk play True|"
            "negative layer ArgumentException|NaN weight ArgumentException|NaN speed ArgumentException|"
            "NaN fade weight ArgumentException|unknown clip ArgumentException|unknown fade ArgumentException|"
            "unknown queue ArgumentException|negative lock ArgumentException|bad culling ArgumentException|"
            "null clip NullReferenceException|layer 1 weight 1 culling 0|dropped state NullReferenceException|clips 0");
}

TEST_F(ClipPlayersFromScripts, AnEventFromAPlayingClipIsReadOnly) {
  ScriptTestWorld::AddBehaviour(body, "ClipEventReader");
  ClipEventRecord event;
  event.time = 0.5f;
  event.functionName = "Footstep";
  event.stringParameter = "left";
  event.floatParameter = 0.25f;
  event.intParameter = 2;
  event.objectParameter = ObjectRef(armTransform->GetInstanceId());
  walk->AddEvent(event);
  player->PlayNamed("Walk", 0);
  for (int i = 0; i < 45; ++i) {
    ScriptTestWorld::Frame();
    player->UpdateStates(GetFrameTimeManager()->GetActiveTime());
  }
  EXPECT_EQ(ScriptTestWorld::Take(),
            "event Footstep at 0.5 state Walk|text left number 0.25 integer 2 object arm|change EngineException");
}

// Curves on script fields: the float and bool fields of the behaviour that
// runs the curve's script are written through the runtime; another
// behaviour on the same entity with fields of the same names is left alone,
// and curves naming a missing field or a field of another type bind to
// nothing.
TEST_F(ClipPlayersFromScripts, CurvesDriveTheFloatAndBoolFieldsOfTheirScriptsBehaviour) {
  ScriptBehaviourComponent* glow = ScriptTestWorld::AddBehaviour(arm, "FieldGlow");
  ScriptBehaviourComponent* other = ScriptTestWorld::AddBehaviour(arm, "OtherGlow");
  ASSERT_NE(glow, nullptr);
  ASSERT_NE(other, nullptr);
  const InstanceId script = glow->ResolveScriptAsset()->GetInstanceId();
  KeyframeCurve rising;
  rising.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  rising.AddKey(FloatCurveKey::Init(2.0f, 2.0f));
  for (FloatCurveKey& key : rising.MutableKeys()) key.inSlope = key.outSlope = 1.0f;
  rising.InvalidateCache();
  KeyframeCurve on;
  on.AddKey(FloatCurveKey::Init(0.0f, 1.0f));
  on.AddKey(FloatCurveKey::Init(2.0f, 1.0f));
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  clip->SetName("Glow");
  clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, "brightness", &rising);
  clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, "lit", &on);
  clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, "missing", &on);
  clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, "label", &on);
  clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, "shared", &on);
  clip->MarkChanged();
  player->AddClip(clip, "Glow", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame, false);
  ASSERT_TRUE(player->PlayNamed("Glow", 0));
  player->FindState("Glow")->SetTime(0.5f);
  player->Sample();
  // The arm's position (from Walk and Run), brightness, lit and the base
  // class's field are bound; the missing and the text field are not.
  EXPECT_EQ(player->GetBoundTargets().size(), 4u);
  ScriptTestWorld::CallOn(glow, "Report");
  ScriptTestWorld::CallOn(other, "Report");
  EXPECT_EQ(ScriptTestWorld::Take(), "FieldGlow 0.5 True 1 none|OtherGlow 0 False 0 none");
  player->FindState("Glow")->SetTime(1.5f);
  player->Sample();
  ScriptTestWorld::CallOn(glow, "Report");
  EXPECT_EQ(ScriptTestWorld::Take(), "FieldGlow 1.5 True 1 none");
  player->RemoveClip(clip);
  DestroyObjectAndFree(clip);
}

// Dotted paths reach floats and bools inside struct fields of the script
// object (nested structs too); the rest of the struct is kept. Paths into
// references, primitives, static fields, missing fields, the struct itself
// and structs larger than a write may copy bind to nothing.
TEST_F(ClipPlayersFromScripts, DottedPathsDriveFloatsAndBoolsInsideStructFields) {
  ScriptBehaviourComponent* tinted = ScriptTestWorld::AddBehaviour(arm, "TintedGlow");
  ASSERT_NE(tinted, nullptr);
  ScriptTestWorld::CallOn(tinted, "Start");
  const InstanceId script = tinted->ResolveScriptAsset()->GetInstanceId();
  KeyframeCurve rising;
  rising.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  rising.AddKey(FloatCurveKey::Init(2.0f, 2.0f));
  for (FloatCurveKey& key : rising.MutableKeys()) key.inSlope = key.outSlope = 1.0f;
  rising.InvalidateCache();
  KeyframeCurve falling;
  falling.AddKey(FloatCurveKey::Init(0.0f, 4.0f));
  falling.AddKey(FloatCurveKey::Init(2.0f, 0.0f));
  for (FloatCurveKey& key : falling.MutableKeys()) key.inSlope = key.outSlope = -2.0f;
  falling.InvalidateCache();
  KeyframeCurve on;
  on.AddKey(FloatCurveKey::Init(0.0f, 1.0f));
  on.AddKey(FloatCurveKey::Init(2.0f, 1.0f));
  struct Case {
    const char* attribute;
    const KeyframeCurve* curve;
    bool binds;
  };
  const Case cases[] = {
      {"tint.r", &rising, true},        {"tint.g", &falling, true},       {"tint.aim.x", &falling, true},
      {"tint.aim.on", &on, true},       {"plain", &rising, true},         {"tint", &on, false},
      {"tint.note", &on, false},        {"tint.missing", &on, false},     {"tint.aim.x.y", &on, false},
      {"tint..r", &on, false},          {"tint.", &on, false},            {".tint.r", &on, false},
      {"plain.m_value", &on, false},    {"link.brightness", &on, false},  {"everywhere.r", &on, false},
      {"table.a.r", &on, false},        {"shared.x", &on, false},
  };
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  clip->SetName("Tint");
  for (const Case& c : cases) {
    clip->SetCurve("Arm", ScriptBehaviourComponent::kClassId, script, c.attribute, c.curve);
  }
  clip->MarkChanged();
  player->AddClip(clip, "Tint", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame, false);
  ASSERT_TRUE(player->PlayNamed("Tint", 0));
  player->FindState("Tint")->SetTime(0.5f);
  player->Sample();
  size_t binding = 0;
  for (const Case& c : cases) binding += c.binds ? 1 : 0;
  // The arm's position (from Walk and Run) and the curves that bind.
  EXPECT_EQ(player->GetBoundTargets().size(), 1u + binding);
  ScriptTestWorld::CallOn(tinted, "Report");
  EXPECT_EQ(ScriptTestWorld::Take(),
            "TintedGlow r 0.5 g 3 aim 3 True 0 plain 0.5 note kept table 0 static 0");
  player->FindState("Tint")->SetTime(1.5f);
  player->Sample();
  ScriptTestWorld::CallOn(tinted, "Report");
  EXPECT_EQ(ScriptTestWorld::Take(),
            "TintedGlow r 1.5 g 1 aim 1 True 0 plain 1.5 note kept table 0 static 0");
  player->RemoveClip(clip);
  DestroyObjectAndFree(clip);
}

// Clip-event methods that change the player the event comes from, while
// its walk over the clip's events runs: the dropped state is freed only
// when the player's pass is over (the sanitizer build checks nothing reads
// it afterwards), the second behaviour still hears the event, Run (on its
// own layer) keeps being updated in the same pass, and a dropped state is
// no state for the script any more.
struct SelfEditCase {
  const char* method;
  const char* expected;
  int statesAfter;
};

void PrintTo(const SelfEditCase& c, std::ostream* os) { *os << c.method; }

class ClipEventsEditingTheirPlayer : public ClipPlayersFromScripts,
                                     public ::testing::WithParamInterface<SelfEditCase> {};

TEST_P(ClipEventsEditingTheirPlayer, LeaveThePlayerSound) {
  const SelfEditCase& c = GetParam();
  ScriptTestWorld::AddBehaviour(body, "ClipPlayerEditor");
  ScriptTestWorld::AddBehaviour(body, "ClipPlayerEditorWitness");
  ClipEventRecord event;
  event.time = 0.5f;
  event.functionName = c.method;
  walk->AddEvent(event);
  ClipEventRecord step;
  step.time = 0.6f;
  step.functionName = "RunStep";
  run->AddEvent(step);
  ASSERT_TRUE(player->PlayNamed("Walk", 0));
  player->FindState("Run")->SetLayer(1);
  player->BlendNamed("Run", 0.5f, 0.0f);
  ScriptTestWorld::Take();
  // 0.75 s: Walk passes its event at 0.5, then Run its own at 0.6.
  for (int i = 0; i < 45; ++i) {
    ScriptTestWorld::Frame();
    player->UpdateStates(GetFrameTimeManager()->GetActiveTime());
  }
  EXPECT_EQ(ScriptTestWorld::Take(), c.expected);
  EXPECT_EQ(player->GetStateCount(), c.statesAfter);
  for (KeyframeClipAsset* clip : {walk, run}) {
    for (const ClipEventRecord& stored : clip->GetEvents()) EXPECT_EQ(stored.firingState, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ClipEventsEditingTheirPlayer,
    ::testing::Values(
        SelfEditCase{"DropsOwnClip",
                     "dropped clips 1 states 1 walk none fired state none|witness drop none|run step", 1},
        SelfEditCase{"DropsOwnName",
                     "dropped by name clips 1 states 1 walk none fired state none|witness drop by name none|run step",
                     1},
        SelfEditCase{"ReplacesOwnClip",
                     "replaced clips 2 states 2 walk Walk playing fired state none|witness replace none|run step", 2},
        SelfEditCase{"ReAddsOwnClip",
                     "added again clips 2 states 2 walk Walk playing fired state none|witness add again none|run step",
                     2}),
    [](const ::testing::TestParamInfo<SelfEditCase>& info) { return std::string(info.param.method); });

// A clip-event method that destroys the player's own entity: at once is
// refused while the walk runs; delayed, the entity goes at the next
// scheduler stage, after the pass, and nothing of the player is touched
// afterwards.
TEST(ClipEventsDestroyingTheirEntity, TheEntityGoesAfterThePass) {
  ScriptTestWorld::Ensure();
  EntityObject* walker = ScriptTestWorld::MakeEntity("Walker");
  const InstanceId walkerId = walker->GetInstanceId();
  auto* player = ProduceObjectOfClass<ClipPlayerComponent>();
  player->Reset();
  walker->AttachComponent(player);
  const InstanceId playerId = player->GetInstanceId();
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  clip->SetName("Walk");
  clip->SetWrapMode(kClipWrapLoop);
  KeyframeCurve curve;
  curve.AddKey(FloatCurveKey::Init(0.0f, 0.0f));
  curve.AddKey(FloatCurveKey::Init(2.0f, 1.0f));
  clip->SetCurve("", 108, 0, "intensity", &curve);
  // Two events of one time: the walk goes on to the second after the first
  // asked for the entity's end.
  for (float time : {0.25f, 0.25f}) {
    ClipEventRecord event;
    event.time = time;
    event.functionName = "DestroysEntity";
    clip->AddEvent(event);
  }
  player->AddClip(clip, "Walk", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame, false);
  ScriptTestWorld::AddBehaviour(walker, "ClipPlayerEditor");
  ScriptTestWorld::AddBehaviour(walker, "ClipPlayerEditorWitness");
  ASSERT_TRUE(player->PlayNamed("Walk", 0));
  ScriptTestWorld::Take();
  int updates = 0;
  for (int i = 0; i < 60; ++i) {
    ScriptTestWorld::Frame();
    auto* still = dynamic_cast<ClipPlayerComponent*>(ResolveHandle(playerId));
    if (still == nullptr) break;
    still->UpdateStates(GetFrameTimeManager()->GetActiveTime());
    ++updates;
  }
  EXPECT_EQ(ResolveHandle(walkerId), nullptr);
  EXPECT_EQ(ResolveHandle(playerId), nullptr);
  // At once is refused (reported) while the walk runs; both events of the
  // time reach both behaviours before the entity goes.
  const std::string once = "destroy now returned, entity kept|destroy later asked by Walk|witness destroy Walk";
  EXPECT_EQ(ScriptTestWorld::Take(), once + "|" + once);
  EXPECT_LT(updates, 60);
  for (const ClipEventRecord& stored : clip->GetEvents()) EXPECT_EQ(stored.firingState, nullptr);
  DestroyObjectAndFree(clip);
}

}  // namespace
}  // namespace orrery::test::clip_player_runtime_tests
