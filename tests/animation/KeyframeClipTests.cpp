// The keyframe clip: curves set by property name, events kept in time
// order, the time range, ranges cut into new clips, packed rotation curves,
// rig settings, and the stored form in every archive kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "AnimationTestSupport.h"
#include "CurveKeyMaking.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/objects/MessageHandlerTable.h"
#include <functional>
#include "content/StoredValueCodec.h"

namespace orrery::animation_test::keyframe_clip_tests {
namespace {

using test::CurveOfKeys;

// Builds clips through SetCurve, AddEvent and SetEvents, then checks the binding lists, events,
// time range and notifications that result. ErrorCapture counts the messages a refused call
// reports, and a linked playback state shows whether a change was announced. The stored-form tests
// start from MakeFullClip, write the clip, read it back and compare the outcome with the source
// clip. The notification test shares gHeard, gOnHeard and the listener hook with its callback, so
// it has to clear the callback and the hook before its locals go away.
constexpr int32_t kTransformClass = 4;
constexpr int32_t kLightClass = 108;

// A state linked to the clip hears of every change (its dirty bits).
struct ChangeWatcher {
  // Dirty bits left by Init are taken and dropped here, so Changed() reports what happens after
  // the watcher is built. Build it after the setup calls whose notifications should not count.
  explicit ChangeWatcher(KeyframeClipAsset& clip) {
    state.Init("watch", &clip, 0.0, kClipWrapLoop, false);
    state.TakeDirtyBits();
  }
  // Asking takes the bits, so a second call with no change in between gives false. Tests rely on
  // this to check several steps with one watcher.
  bool Changed() { return (state.TakeDirtyBits() & AnimationPlaybackState::kDirtyBindings) != 0; }
  AnimationPlaybackState state;
};

TEST(SetCurve, PositionComponentsOfOnePathMergeIntoOneBinding) {
  ClipPtr clip = NewClip();
  // The three curves have different key times, so the merged vector curve needs values for
  // components that have no key at a given time. The single z key gives 3 at every time.
  const KeyframeCurve x = CurveOfKeys({FloatCurveKey::Init(0, 1), FloatCurveKey::Init(1, 2)});
  const KeyframeCurve y = CurveOfKeys({FloatCurveKey::Init(0, -1), FloatCurveKey::Init(0.5f, 4), FloatCurveKey::Init(1, 0)});
  const KeyframeCurve z = CurveOfKeys({FloatCurveKey::Init(0.25f, 3)});
  clip->SetCurve("Arm/Hand", kTransformClass, 0, "node.position.p.x", &x);
  // This name leaves out the "p" that the x and z calls use; both spellings must reach the same
  // binding.
  clip->SetCurve("Arm/Hand", kTransformClass, 0, "node.position.y", &y);
  clip->SetCurve("Arm/Hand", kTransformClass, 0, "node.position.p.z", &z);
  ASSERT_EQ(clip->PositionCurves().size(), 1u);
  EXPECT_TRUE(clip->FloatCurves().empty());
  const Vector3Curve& curve = clip->PositionCurves()[0].curve;
  // These times cover every source key and 0.75, which lies between keys and so also tests the
  // slopes. Keys made by Init have flat slopes: at 0.75, x is 0.15625 * 1 + 0.84375 * 2 = 1.84375,
  // and y is halfway from 4 to 0, which is 2.
  for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
    SCOPED_TRACE(t);
    const Vector3 value = curve.EvaluateClamped(t);
    EXPECT_NEAR(value.x, x.EvaluateClamped(t), 1e-4f);
    EXPECT_NEAR(value.y, y.EvaluateClamped(t), 1e-4f);
    EXPECT_NEAR(value.z, z.EvaluateClamped(t), 1e-4f);
  }
}

// A curve is set by a name with a component, but a binding is removed by the name without one,
// because removal takes the whole rotation, position or scale. The two refusals differ: a bad
// component on setting still notifies, while a component on removal changes nothing and stays
// silent.
TEST(SetCurve, TableOfTransformCases) {
  const KeyframeCurve curve = CurveOfKeys({FloatCurveKey::Init(0, 1), FloatCurveKey::Init(1, 0)});
  // The three sizes are binding counts after the call. The setup gives one of each, so a 0 marks
  // the binding that was removed.
  struct Case {
    const char* name;
    const char* property;
    bool remove;
    size_t rotations;
    size_t positions;
    size_t scales;
    size_t errors;
    bool notified;
  };
  // The clip starts with a rotation, position and scale binding of "Root".
  const Case cases[] = {
      {"RotationW", "node.rotation.q.w", false, 1, 1, 1, 0, true},
      {"RotationSecondName", "node.rotation.x", false, 1, 1, 1, 0, true},
      {"ScaleSecondName", "node.scale.y", false, 1, 1, 1, 0, true},
      {"PositionWIsRefusedButStillNotifies", "node.position.p.w", false, 1, 1, 1, 1, true},
      {"RemoveRotationByItsName", "node.rotation.q", true, 0, 1, 1, 0, true},
      {"RemovePositionBySecondName", "node.position", true, 1, 0, 1, 0, true},
      {"RemoveWithAComponentIsRefused", "node.scale.s.x", true, 1, 1, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own clip, as a removal would otherwise carry over into the next case.
    ClipPtr clip = NewClip("Walk");
    clip->SetCurve("Root", kTransformClass, 0, "node.rotation.q.x", &curve);
    clip->SetCurve("Root", kTransformClass, 0, "node.position.p.x", &curve);
    clip->SetCurve("Root", kTransformClass, 0, "node.scale.s.x", &curve);
    // Made after the three setup curves, so their notifications are not mistaken for that of the
    // call under test.
    ChangeWatcher watcher(*clip);
    ErrorCapture errors;
    // A null curve asks for removal of the binding.
    clip->SetCurve("Root", kTransformClass, 0, c.property, c.remove ? nullptr : &curve);
    EXPECT_EQ(clip->RotationCurves().size(), c.rotations);
    EXPECT_EQ(clip->PositionCurves().size(), c.positions);
    EXPECT_EQ(clip->ScaleCurves().size(), c.scales);
    EXPECT_EQ(errors.Count(), c.errors) << errors.All();
    // A refusal must name the property it refused, so that the message can be traced to its
    // content.
    if (c.errors != 0) {
      EXPECT_TRUE(errors.Contains(c.property)) << errors.All();
    }
    EXPECT_EQ(watcher.Changed(), c.notified);
  }
}

// The error does not undo the new binding. In the table above the position count stays 1 because
// "Root" already had one; here it goes from 0 to 1, so users of the list must cope with a curve
// that has no keys.
TEST(SetCurve, AWComponentOfANewPositionPathLeavesAnEmptyBinding) {
  ClipPtr clip = NewClip();
  const KeyframeCurve curve = CurveOfKeys({FloatCurveKey::Init(0, 1)});
  ErrorCapture errors;
  clip->SetCurve("New", kTransformClass, 0, "node.position.p.w", &curve);
  EXPECT_EQ(errors.Count(), 1u);
  ASSERT_EQ(clip->PositionCurves().size(), 1u);
  EXPECT_EQ(clip->PositionCurves()[0].curve.KeyCount(), 0u);
}

TEST(SetCurve, FloatCurvesBindByClassPathPropertyAndScript) {
  ClipPtr clip = NewClip();
  const KeyframeCurve first = CurveOfKeys({FloatCurveKey::Init(0, 1)});
  const KeyframeCurve second = CurveOfKeys({FloatCurveKey::Init(0, 2), FloatCurveKey::Init(1, 3)});
  clip->SetCurve("Lamp", kLightClass, 0, "intensity", &first);
  clip->SetCurve("Lamp", kLightClass, 0, "intensity", &second);  // replaces
  clip->SetCurve("Lamp", 114, 7, "speed", &first);
  clip->SetCurve("Lamp", 114, 8, "speed", &first);  // another script: another binding
  // A transform property that matches none of the names is a float curve.
  clip->SetCurve("Lamp", kTransformClass, 0, "other.thing", &first);
  // Five calls give four bindings, since the second replaced the first. The replacement keeps its
  // place at index 0, and new bindings go to the end, which the indices below depend on.
  ASSERT_EQ(clip->FloatCurves().size(), 4u);
  EXPECT_EQ(clip->FloatCurves()[0].curve.KeyCount(), 2u);
  EXPECT_EQ(clip->FloatCurves()[1].script.instanceId, 7);
  EXPECT_EQ(clip->FloatCurves()[2].script.instanceId, 8);
  ChangeWatcher watcher(*clip);
  clip->SetCurve("Lamp", 114, 9, "speed", nullptr);  // nothing matches: no change
  EXPECT_FALSE(watcher.Changed());
  // Path, class and property also match the binding of script 7, so the script id decides which
  // one goes.
  clip->SetCurve("Lamp", 114, 8, "speed", nullptr);
  EXPECT_TRUE(watcher.Changed());
  EXPECT_EQ(clip->FloatCurves().size(), 3u);
  ErrorCapture errors;
  // A negative class id is refused with one error, before any binding is added and without a
  // notification.
  clip->SetCurve("Lamp", -1, 0, "intensity", &first);
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_EQ(clip->FloatCurves().size(), 3u);
  // Holds because the earlier Changed() call already took the bits of the removal.
  EXPECT_FALSE(watcher.Changed());
}

TEST(KeyframeClip, TimeRange) {
  ClipPtr fresh = NewClip();
  // A clip that was never touched reports 0 to 0, while clearing it makes the range be worked out
  // again and gives the 0 to 1 used for a clip without content.
  EXPECT_EQ(fresh->GetTimeRange(), std::make_pair(0.0f, 0.0f));
  fresh->ClearCurves();
  EXPECT_EQ(fresh->GetTimeRange(), std::make_pair(0.0f, 1.0f));
  ClipEventRecord event;
  event.time = 2.0f;
  // With an event and no curves the range shrinks to the event's time. The 0 to 1 of an empty clip
  // is a fallback and is not merged in.
  fresh->AddEvent(event);
  EXPECT_EQ(fresh->GetTimeRange(), std::make_pair(2.0f, 2.0f));
  const KeyframeCurve curve = CurveOfKeys({FloatCurveKey::Init(-1, 0), FloatCurveKey::Init(1.5f, 1)});
  fresh->SetCurve("", kLightClass, 0, "range", &curve);
  // The curve spans -1 to 1.5 and the event lies at 2, so the start comes from the curve and the
  // end from the event.
  EXPECT_EQ(fresh->GetTimeRange(), std::make_pair(-1.0f, 2.0f));
}

TEST(KeyframeClip, EventsStayInTimeOrderNewestFirstOnTies) {
  ClipPtr clip = NewClip();
  auto add = [&](float time, const char* name) {
    ClipEventRecord event;
    event.time = time;
    event.functionName = name;
    clip->AddEvent(event);
  };
  add(1.0f, "b");
  add(0.5f, "a");
  // This has the same time as "b" and goes in front of it, turning "ab" into "acb". SetEvents
  // treats ties the other way and keeps them as given.
  add(1.0f, "c");
  add(2.0f, "d");
  std::string order;
  for (const ClipEventRecord& event : clip->GetEvents()) order += event.functionName.View();
  EXPECT_EQ(order, "acbd");
}

// A whole list handed over at once keeps the order it was given in among
// events of one time (a stable sort by time), so content that lists several
// calls for one frame has them fired in its own order.
struct EventListCase {
  // Also becomes the test's name, so it must be unique in the list and made of letters and digits.
  const char* name;
  std::vector<std::pair<float, const char*>> given;
  // The function names joined in the resulting order. Names are one letter long so that the joined
  // text can be read in one way.
  const char* expected;
};

class SetEventsOrder : public ::testing::TestWithParam<EventListCase> {};

TEST_P(SetEventsOrder, SortsByTimeKeepingTheGivenOrderOfTies) {
  ClipPtr clip = NewClip();
  std::vector<ClipEventRecord> events(GetParam().given.size());
  for (size_t i = 0; i < events.size(); ++i) {
    events[i].time = GetParam().given[i].first;
    events[i].functionName = GetParam().given[i].second;
  }
  // The empty case passes a count of 0 with a pointer that may be null, so the pointer must not be
  // read then.
  clip->SetEvents(events.data(), events.size());
  std::string order;
  for (const ClipEventRecord& event : clip->GetEvents()) order += event.functionName.View();
  EXPECT_EQ(order, GetParam().expected);
}

// In the last case the times that are not numbers compare false with everything, so a plain
// less-than would not be a valid sort order. They have to be ranked behind the real times, where
// "y" and "z" keep their given order.
INSTANTIATE_TEST_SUITE_P(
    KeyframeClip, SetEventsOrder,
    ::testing::Values(
        EventListCase{"Empty", {}, ""},
        EventListCase{"TwoOfOneTime", {{1.0f, "a"}, {1.0f, "b"}}, "ab"},
        EventListCase{"ThreeOfOneTimeAmongOthers",
                      {{2.0f, "e"}, {1.0f, "b"}, {0.5f, "a"}, {1.0f, "c"}, {1.0f, "d"}},
                      "abcde"},
        EventListCase{"AlreadySorted", {{0.0f, "a"}, {0.25f, "b"}, {0.25f, "c"}, {3.0f, "d"}}, "abcd"},
        EventListCase{"ReverseTimesWithTiesAtEachEnd",
                      {{3.0f, "e"}, {3.0f, "f"}, {2.0f, "d"}, {0.0f, "a"}, {0.0f, "b"}, {0.0f, "c"}},
                      "abcdef"},
        EventListCase{"TimesThatAreNotNumbersGoLast",
                      {{std::nanf(""), "y"}, {1.0f, "b"}, {std::nanf(""), "z"}, {0.0f, "a"}},
                      "abyz"}),
    [](const ::testing::TestParamInfo<EventListCase>& info) { return std::string(info.param.name); });

// Frames 10 to 20 at 30 frames per second, looped: every curve gains a key
// one frame after the range's end repeating its first key.
TEST(KeyframeClip, ExtractRangeIntoWithLoop) {
  ClipPtr clip = NewClip();
  // The rate sets the length of the extra loop frame, here 1/30 of a second.
  clip->SetSampleRate(30.0f);
  // Flat slopes make this a smooth step and not a straight line: at 10/30 the value is 30 * 7/27,
  // about 7.78, and not 10.
  const KeyframeCurve x = CurveOfKeys({FloatCurveKey::Init(0, 0), FloatCurveKey::Init(1, 30)});
  clip->SetCurve("A", kTransformClass, 0, "node.position.p.x", &x);
  clip->SetCurve("A", kTransformClass, 0, "node.rotation.q.w", &x);
  clip->SetCurve("A", kLightClass, 0, "intensity", &x);
  // This curve must be left out of the new clip, which is why one float curve is expected there
  // and not two.
  const KeyframeCurve tooShort = CurveOfKeys({FloatCurveKey::Init(0, 0)});
  clip->SetCurve("B", kLightClass, 0, "intensity", &tooShort);
  ClipPtr part = NewClip("Part");
  // The two times are passed with the later one first, and the result must be the same range from
  // frame 10 to frame 20.
  clip->ExtractRangeInto(*part, 20.0f / 30.0f, 10.0f / 30.0f, true);
  ASSERT_EQ(part->PositionCurves().size(), 1u);
  ASSERT_EQ(part->RotationCurves().size(), 1u);
  ASSERT_EQ(part->FloatCurves().size(), 1u);
  const KeyframeCurve& extracted = part->FloatCurves()[0].curve;
  // The source keys at 0 and 1 both lie outside the range, so the first two keys are made by
  // cutting the curve at its ends. The third is the loop key.
  ASSERT_EQ(extracted.KeyCount(), 3u);
  // Times in the new clip count from the start of the range: ten frames plus one give 11/30, where
  // the source clip's time would be 21/30.
  EXPECT_NEAR(extracted.KeyAt(2).time, 11.0f / 30.0f, 1e-6f);
  EXPECT_NEAR(extracted.KeyAt(2).value, extracted.KeyAt(0).value, 1e-5f);
  EXPECT_NEAR(extracted.KeyAt(0).value, x.EvaluateClamped(10.0f / 30.0f), 1e-4f);
  EXPECT_EQ(extracted.GetPreWrap(), kCurveWrapClamp);
  const Vector3Curve& position = part->PositionCurves()[0].curve;
  ASSERT_EQ(position.KeyCount(), 3u);
  EXPECT_NEAR(position.KeyAt(2).time, 11.0f / 30.0f, 1e-6f);
  EXPECT_EQ(part->FloatCurves()[0].classId, kLightClass);
}

TEST(KeyframeClip, DestroyingAClipLeavesItsStatesWithoutIt) {
  ClipPtr clip = NewClip();
  ClipEventRecord event;
  // Gives the state a reason to set its events flag, so that the check after the clip is gone
  // shows the flag being cleared.
  clip->AddEvent(event);
  AnimationPlaybackState state;
  state.Init("s", clip.get(), 0.0, kClipWrapLoop, false);
  EXPECT_TRUE((state.GetFlags() & AnimationPlaybackState::kClipHasEvents) != 0);
  // Drops the bits from linking, so the exact comparison at the end sees what the clip's
  // destruction sets.
  state.TakeDirtyBits();
  clip.reset();
  EXPECT_EQ(state.GetClip(), nullptr);
  EXPECT_EQ(state.GetFlags() & AnimationPlaybackState::kClipHasEvents, 0u);
  EXPECT_EQ(state.TakeDirtyBits(), AnimationPlaybackState::kDirtyBindings);
}

// A user that unlinks its own link and the next one while it hears of a
// change does not stop the delivery to the links after them.
std::vector<ObjectBase*> gHeard;
// Called for each receiver after it is recorded; when empty, receivers are just recorded. The test
// stores a lambda here that refers to its locals, so it must be reset before they go.
std::function<void(ObjectBase*)> gOnHeard;

TEST(AnimationSource, UsersMayUnlinkLinksWhileTheyAreNotified) {
  // Clips stand for the users here (any class with a handler would do).
  animation_test::SourceChangeListener() = [](ObjectBase* receiver) {
    gHeard.push_back(receiver);
    if (gOnHeard) gOnHeard(receiver);
  };
  ClipPtr source = NewClip("Source");
  ClipPtr users[4] = {NewClip("u0"), NewClip("u1"), NewClip("u2"), NewClip("u3")};
  AssetUserLink links[4];
  for (int i = 0; i < 4; ++i) {
    // The owner is the object the message is delivered to, and the one the listener receives.
    links[i].owner = users[i].get();
    source->AddUser(links[i]);
  }
  gHeard.clear();
  // User 1 is already recorded when it unlinks itself and link 2. Delivery must then skip user 2
  // and still reach user 3, which fails if the walk holds on to the current or the next link
  // across the call.
  gOnHeard = [&](ObjectBase* receiver) {
    if (receiver == users[1].get()) {
      links[1].Unlink();
      links[2].Unlink();
    }
  };
  source->NotifyUsers(kAnimationSourceChangedMessage);
  EXPECT_EQ(gHeard, (std::vector<ObjectBase*>{users[0].get(), users[1].get(), users[3].get()}));
  gHeard.clear();
  gOnHeard = nullptr;
  // MarkChanged reaches the same listener, and the links removed during the first delivery must
  // stay removed.
  source->MarkChanged();
  EXPECT_EQ(gHeard, (std::vector<ObjectBase*>{users[0].get(), users[3].get()}));
  // A source that goes away unlinks the links it still has.
  source.reset();
  for (const AssetUserLink& link : links) EXPECT_FALSE(link.IsLinked());
  animation_test::SourceChangeListener() = nullptr;
}

// ---- Stored form ----

// A clip with something in every stored field.
ClipPtr MakeFullClip(bool compressed) {
  ClipPtr clip = NewClip("Full");
  clip->SetSampleRate(24.0f);
  clip->SetWrapMode(kClipWrapPingPong);
  clip->SetAnimationType(KeyframeClipAsset::kRigAnimationType);
  clip->SetBounds(CenterExtentBox(Vector3(1, 2, 3), Vector3(4, 5, 6)));
  // Rotations of unit length at every key (packed rotations keep three
  // components and rebuild the fourth).
  const KeyframeCurve a = CurveOfKeys({FloatCurveKey{0.0f, 0.0f, 0.5f, 0.5f}, FloatCurveKey{0.5f, 0.6f, 0.0f, 0.0f},
                                       FloatCurveKey{1.0f, 1.0f, 0.25f, -0.25f}});
  // With the y values 0, 0.6 and 1 of the curve above, these w values keep the length at 1: 0.36 +
  // 0.64 = 1 at the middle key. Change the two curves together, or the rebuilt component will no
  // longer match. The "Hips/Leg" pair ends on 0.6 and 0.8 for the same reason.
  const KeyframeCurve aw = CurveOfKeys({FloatCurveKey::Init(0.0f, 1.0f), FloatCurveKey::Init(0.5f, 0.8f),
                                        FloatCurveKey::Init(1.0f, 0.0f)});
  const KeyframeCurve b = CurveOfKeys({FloatCurveKey::Init(0.0f, 1.0f), FloatCurveKey::Init(1.0f, 0.0f)});
  const KeyframeCurve bx = CurveOfKeys({FloatCurveKey::Init(0.0f, 0.0f), FloatCurveKey::Init(1.0f, 0.6f)});
  const KeyframeCurve bw = CurveOfKeys({FloatCurveKey::Init(0.0f, 1.0f), FloatCurveKey::Init(1.0f, 0.8f)});
  clip->SetCurve("Hips", kTransformClass, 0, "node.rotation.q.y", &a);
  clip->SetCurve("Hips", kTransformClass, 0, "node.rotation.q.w", &aw);
  clip->SetCurve("Hips/Leg", kTransformClass, 0, "node.rotation.q.x", &bx);
  clip->SetCurve("Hips/Leg", kTransformClass, 0, "node.rotation.q.w", &bw);
  // Index 0 is "Hips", the first rotation path set above. The stored-form tests look for the wrap
  // mode at this index.
  clip->RotationCurves()[0].curve.SetPostWrap(kCurveWrapRepeat);
  clip->SetCurve("Hips", kTransformClass, 0, "node.position.p.z", &a);
  clip->SetCurve("Hips", kTransformClass, 0, "node.scale.s.x", &b);
  clip->SetCurve("Lamp", kLightClass, 0, "intensity", &a);
  ClipEventRecord step;
  step.time = 0.5f;
  step.functionName = "Footstep";
  step.stringParameter = "left";
  step.floatParameter = 0.25f;
  step.intParameter = -3;
  step.optionWord = 9;
  clip->AddEvent(step);
  ClipRigSettings* rig = clip->MutableRigSettings();
  rig->startTime = 0.5f;
  rig->stopTime = 1.5f;
  rig->curveIndices[0] = 3;
  // The neighbouring entries are left alone, so the read can also check that an unset index comes
  // back as -1.
  rig->curveIndices[133] = 7;
  rig->block.values[51] = 2.5f;
  rig->block.goals[3].second = 0.75f;
  rig->block.rightHand.values[19] = -1.0f;
  rig->flags[8] = 1;
  // Arrays of the rig data are taken from the clip's own rig allocator, which the clip releases
  // with itself. After a read, this data is expected to fit into one block.
  rig->loopValues.Allocate(clip->GetRigAllocator(), 2);
  rig->loopValues[1] = FloatPair{3.0f, 4.0f};
  rig->parameterCurves.Allocate(clip->GetRigAllocator(), 3);
  rig->parameterCurves[2] = 11;
  ClipRigCurveData* curves = rig->GetCurveData();
  curves->streamed.values.Allocate(clip->GetRigAllocator(), 5);
  curves->streamed.values[4] = 42;
  curves->streamed.count = 1;
  curves->dense.curveCount = 2;
  curves->dense.frameCount = 3;
  // Six samples are two curves times three frames, so keep this size in step with the counts
  // above.
  curves->dense.samples.Allocate(clip->GetRigAllocator(), 6);
  curves->dense.samples[5] = 6.5f;
  RigValueDescriptorTable* table = AllocateRigRecord<RigValueDescriptorTable>(clip->GetRigAllocator());
  table->descriptors.Allocate(clip->GetRigAllocator(), 2);
  // Descriptor 0 stays as allocated, so that the read can check its unset value type.
  table->descriptors[1].id = 1234;
  curves->valueTable.Set(table);
  // Decides which of the two rotation lists is stored. The rotation curves in memory stay
  // readable, and the packed test compares against them.
  clip->SetCompressed(compressed);
  return clip;
}

// Equal stored bytes; on a difference, the fields that differ (as the
// content tool prints them).
void ExpectSameStoredFields(KeyframeClipAsset& clip, const std::vector<uint8_t>& expected,
                            const std::vector<uint8_t>& actual) {
  if (expected == actual) return;
  FieldLayoutNode layout;
  // One layout, built from the source clip, decodes both byte arrays, so their fields line up by
  // name.
  BuildObjectFieldLayout(clip, layout, kArchiveFileReferences | kArchiveObjectStoreFile);
  ContentJson a;
  ContentJson b;
  size_t used = 0;
  StoredValueDecoder first(false, nullptr, 0);
  first.DecodeObject(layout, expected.data(), expected.size(), a, used);
  StoredValueDecoder second(false, nullptr, 0);
  second.DecodeObject(layout, actual.data(), actual.size(), b, used);
  // Reported before the fields are compared, so the test fails even when the differing bytes show
  // up in no decoded field.
  ADD_FAILURE() << "the stored bytes differ";
  for (auto it = a.begin(); it != a.end(); ++it) {
    // A field absent from the second object is printed as null, because indexing adds it.
    if (b[it.key()] != it.value()) ADD_FAILURE() << it.key() << ":\n" << it.value().dump() << "\n" << b[it.key()].dump();
  }
}

// The parameter is the archive kind to go through. Plain tests under the same suite name run once,
// without a kind.
class ClipStoredForm : public ::testing::TestWithParam<StoredKind> {};

TEST_P(ClipStoredForm, EveryFieldComesBack) {
  ClipPtr clip = MakeFullClip(false);
  // Taken before the round trip, so the comparison is with the clip as it was built, even if
  // writing were to alter it.
  const std::vector<uint8_t> original = NativeBytes(*clip);
  ErrorCapture errors;
  ClipPtr read = RoundTrip(*clip, GetParam());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  // The byte comparison covers the stored fields as a whole; the checks that follow make sure the
  // values are also reachable through the clip's own accessors.
  ExpectSameStoredFields(*clip, original, NativeBytes(*read));
  EXPECT_STREQ(read->GetName(), "Full");
  EXPECT_EQ(read->RotationCurves().size(), 2u);
  EXPECT_EQ(read->RotationCurves()[0].curve.GetPostWrap(), kCurveWrapRepeat);
  ASSERT_EQ(read->GetEvents().size(), 1u);
  EXPECT_EQ(read->GetEvents()[0].stringParameter.View(), "left");
  EXPECT_EQ(read->GetEvents()[0].intParameter, -3);
  const ClipRigSettings* rig = read->GetRigSettings();
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->curveIndices[133], 7);
  EXPECT_EQ(rig->curveIndices[1], -1);
  EXPECT_EQ(rig->loopValues.count, 2u);
  EXPECT_EQ(rig->loopValues[1].second, 4.0f);
  EXPECT_EQ(rig->GetCurveData()->dense.samples[5], 6.5f);
  // Must stop the test on null, since the next lines read through the pointer.
  ASSERT_NE(rig->GetCurveData()->valueTable.Get(), nullptr);
  EXPECT_EQ(rig->GetCurveData()->valueTable->descriptors[1].id, 1234);
  EXPECT_EQ(rig->GetCurveData()->valueTable->descriptors[0].valueType, kRigValueUnset);
  // The stored size of the rig data lets a reader take it into one block.
  EXPECT_EQ(read->GetRigArena().BlockCount(), 1u);
  // The time range is known again after the read.
  EXPECT_EQ(read->GetTimeRange(), std::make_pair(0.0f, 1.0f));
}

// Packing loses precision, so keys are compared within a tolerance and not byte by byte.
TEST_P(ClipStoredForm, PackedRotationCurvesComeBackWithTheirKeysAndWrapModes) {
  ClipPtr clip = MakeFullClip(true);
  ErrorCapture errors;
  ClipPtr read = RoundTrip(*clip, GetParam());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(errors.Count(), 0u) << errors.All();
  ASSERT_EQ(read->RotationCurves().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const QuaternionCurve& original = clip->RotationCurves()[i].curve;
    const QuaternionCurve& back = read->RotationCurves()[i].curve;
    EXPECT_EQ(read->RotationCurves()[i].path.View(), clip->RotationCurves()[i].path.View());
    // Stops on a different key count, so the loop below never asks the original for a key it does
    // not have.
    ASSERT_EQ(back.KeyCount(), original.KeyCount());
    EXPECT_EQ(back.GetPreWrap(), original.GetPreWrap());
    EXPECT_EQ(back.GetPostWrap(), original.GetPostWrap());
    for (uint32_t k = 0; k < back.KeyCount(); ++k) {
      EXPECT_NEAR(back.KeyAt(k).time, original.KeyAt(k).time, 1e-3f);
      // Components are compared directly, so a quaternion with every sign flipped would fail here
      // although it stands for the same rotation.
      EXPECT_NEAR(back.KeyAt(k).value.y, original.KeyAt(k).value.y, 0.01f);
      EXPECT_NEAR(back.KeyAt(k).value.w, original.KeyAt(k).value.w, 0.01f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClipStoredForm, ::testing::ValuesIn(kAllStoredKinds),
                         [](const ::testing::TestParamInfo<StoredKind>& info) { return StoredKindName(info.param); });

TEST(ClipStoredForm, OnlyOneOfTheTwoRotationListsHoldsData) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    ClipPtr clip = MakeFullClip(compressed);
    // The callback is used to look at the fields on their way to the file and edits nothing. The
    // count of 2 stands for "Hips" and "Hips/Leg".
    const std::vector<uint8_t> file = WriteEditedClipFile(*clip, [&](ContentJson& fields) {
      EXPECT_EQ(fields["rotationCurves"].size(), compressed ? 0u : 2u);
      EXPECT_EQ(fields["packedRotationCurves"].size(), compressed ? 2u : 0u);
    });
    EXPECT_FALSE(file.empty());
  }
}

TEST(ClipStoredForm, ReferencesAreTheScriptsOfFloatCurvesAndTheObjectsOfEvents) {
  ClipPtr clip = MakeFullClip(false);
  const KeyframeCurve curve = CurveOfKeys({FloatCurveKey::Init(0, 0)});
  // Added last, so it is the final float curve and can be found with back() after the remap.
  clip->SetCurve("", 114, 4242, "speed", &curve);
  ClipEventRecord event;
  event.objectParameter.instanceId = 5150;
  clip->AddEvent(event);
  struct Collect final : ReferenceRemapFunctor {
    InstanceId Remap(InstanceId id, uint32_t) override {
      // An id of 0 means no reference. The lamp curve is bound with script 0, so without this test
      // such entries would appear in the list.
      if (id != 0) seen.push_back(id);
      // One id is exchanged for another, to show that the answer is written back into the clip and
      // not merely asked for.
      return id == 4242 ? 4300 : id;
    }
    std::vector<InstanceId> seen;
  } functor;
  ReferenceRemapper remapper(0, true);
  remapper.SetFunctor(&functor);
  clip->TransferRemap(remapper);
  // The order matters: scripts of float curves are visited before the objects of events.
  EXPECT_EQ(functor.seen, (std::vector<InstanceId>{4242, 5150}));
  EXPECT_EQ(clip->FloatCurves().back().script.instanceId, 4300);
}

}  // namespace
}  // namespace orrery::animation_test::keyframe_clip_tests
