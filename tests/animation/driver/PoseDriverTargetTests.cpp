// Target alignment, the selected target, the rig's root and results, the
// state-time request and the per-driver inputs of the pose driver
// controls, on the walking humanoids of the driver tests (a frame every
// 1/30 s; the walk state lasts one second).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "animation/AnimationTestSupport.h"
#include "animation/driver/PoseDriverControls.h"
#include "animation/driver/PoseDriverFixture.h"
#include "animation/rig/ClipEvaluation.h"
#include "core/math/FiniteValues.h"

namespace orrery::pose_driver_target_tests {
namespace {

using animation_test::ErrorCapture;
using driver_test::Character;
using driver_test::RunFrame;
using driver_test::SharedAssets;
using C = PoseDriverControls;

using driver_test::RunUntil;
using driver_test::StateTime;
using driver_test::TwoStateWalker;

constexpr float kFrame = driver_test::kFrameTime;

Quaternion Yaw(float degrees) {
  const float half = degrees * 3.14159265f / 360.0f;
  return Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half));
}

void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Equal rotations (q and -q are one rotation).
void ExpectSameRotation(const Quaternion& actual, const Quaternion& expected, float tolerance,
                        const std::string& what) {
  EXPECT_NEAR(std::fabs(Dot(actual, expected)), 1.0f, tolerance) << what;
}

struct AlignCase {
  const char* name;
  int32_t target;
  Vector3 positionWeight;
  float rotationWeight;
  Vector3 position;
  float yaw;
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class TargetAlignment : public ::testing::TestWithParam<AlignCase> {};

// Over the window 0.2..0.7 of the walk the aligned character drifts off
// its free twin's path, and when the state reaches 0.7 the part stands on
// the target: its world pose (what the selected target reports) is the
// target on every axis that has a weight, the turn included; the root
// stays on the twin's height where the height has no weight. Before the
// window both walk alike.
TEST_P(TargetAlignment, ThePartReachesTheTargetWhenTheStateReachesTheTargetTime) {
  const AlignCase& c = GetParam();
  SharedAssets assets;
  Character aligned(assets, Vector3(1, 0, 2)), free(assets, Vector3(1, 0, 2));
  PoseDriverComponent& d = *aligned.driver;
  C::SetSelectedTarget(*free.driver, c.target, 0.7f);
  C::StartTargetAlignment(d, c.position, Yaw(c.yaw), c.target, c.positionWeight, c.rotationWeight, 0.2f, 0.7f);
  ASSERT_TRUE(C::IsAligningToTarget(d));
  RunUntil({&d, free.driver}, 0.15f);
  ASSERT_TRUE(C::IsAligningToTarget(d));
  EXPECT_EQ(aligned.Joint(0)->GetWorldPosition(), free.Joint(0)->GetWorldPosition());
  RunUntil({&d, free.driver}, 0.5f);
  EXPECT_TRUE(C::IsAligningToTarget(d));
  EXPECT_GT(Magnitude(aligned.Joint(0)->GetWorldPosition() - free.Joint(0)->GetWorldPosition()), 0.01f);
  RunUntil({&d, free.driver}, 0.7f);
  ASSERT_FALSE(C::IsAligningToTarget(d));
  const Vector3 reached = C::GetSelectedTargetPosition(d);
  const Vector3 wouldBe = C::GetSelectedTargetPosition(*free.driver);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(reached[axis], c.positionWeight[axis] > 0.0f ? c.position[axis] : wouldBe[axis], 2e-4f)
        << "axis " << axis;
  }
  if (c.rotationWeight > 0.0f) {
    ExpectSameRotation(C::GetSelectedTargetRotation(d), Yaw(c.yaw), 1e-5f, "turn");
  } else {
    ExpectSameRotation(aligned.Joint(0)->GetWorldRotation(), free.Joint(0)->GetWorldRotation(), 1e-5f, "no turn");
  }
  if (c.target == 0) {
    // The root is the character's own transform.
    const Vector3 own = aligned.Joint(0)->GetWorldPosition();
    for (int axis = 0; axis < 3; ++axis) {
      if (c.positionWeight[axis] > 0.0f) {
        EXPECT_NEAR(own[axis], c.position[axis], 2e-4f) << "axis " << axis;
      }
    }
  }
  if (c.rotationWeight == 0.0f) {
    // Without a turn the whole character was carried over by what the
    // part missed: its hips moved with it.
    const Vector3 carried = aligned.Joint(HumanTestRig::kHips)->GetWorldPosition() -
                            free.Joint(HumanTestRig::kHips)->GetWorldPosition();
    ExpectNear(carried, reached - wouldBe, 2e-4f, "hips");
  }
  // Afterwards the character walks on from where it was put.
  const Vector3 before = aligned.Joint(0)->GetWorldPosition();
  RunFrame({&d}, kFrame);
  EXPECT_GT(Magnitude(aligned.Joint(0)->GetWorldPosition() - before), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, TargetAlignment,
    ::testing::Values(AlignCase{"RootMovedAndTurned", 0, Vector3(1, 1, 1), 1.0f, Vector3(1.3f, 0.0f, 3.1f), 30.0f},
                      AlignCase{"RootOnTheGroundOnly", 0, Vector3(1, 0, 1), 0.0f, Vector3(0.8f, 0.5f, 2.6f), 45.0f},
                      AlignCase{"BodyMovedAndTurned", 1, Vector3(1, 1, 1), 1.0f, Vector3(1.25f, 0.1f, 3.0f), -20.0f},
                      AlignCase{"BodyMovedOnly", 1, Vector3(1, 1, 1), 0.0f, Vector3(1.25f, 0.1f, 3.0f), 0.0f},
                      AlignCase{"FirstFootSideways", 2, Vector3(1, 0, 1), 0.0f, Vector3(1.4f, 0.0f, 3.2f), 0.0f},
                      AlignCase{"SecondHandTurned", 5, Vector3(1, 1, 1), 1.0f, Vector3(0.7f, 0.2f, 2.9f), 90.0f}),
    [](const ::testing::TestParamInfo<AlignCase>& info) { return std::string(info.param.name); });

// Stopping at once leaves the character where it is and lets it walk as
// the clip moves it; finishing puts the part (here the root) on the target
// at the next advance.
TEST(TargetAlignmentStop, StoppingNowKeepsThePlaceAndFinishingJumpsToTheTarget) {
  SharedAssets assets;
  Character aligned(assets, Vector3(0, 0, 0)), free(assets, Vector3(0, 0, 0));
  PoseDriverComponent& d = *aligned.driver;
  C::StartTargetAlignment(d, Vector3(2, 0, 1), Quaternion::Identity(), 0, Vector3(1, 1, 1), 1.0f, 0.1f, 0.9f);
  RunUntil({&d, free.driver}, 0.4f);
  C::StopTargetAlignment(d, false);
  EXPECT_FALSE(C::IsAligningToTarget(d));
  const Vector3 offset = aligned.Joint(0)->GetWorldPosition() - free.Joint(0)->GetWorldPosition();
  EXPECT_GT(offset.x, 0.1f);
  for (int frame = 0; frame < 5; ++frame) {
    RunFrame({&d, free.driver}, kFrame);
    ExpectNear(aligned.Joint(0)->GetWorldPosition() - free.Joint(0)->GetWorldPosition(), offset, 1e-4f,
               "walks like its twin");
  }
  const Quaternion turned = Yaw(-60.0f);
  C::StartTargetAlignment(d, Vector3(-1, 0, 4), turned, 0, Vector3(1, 1, 1), 1.0f, 0.9f, 0.95f);
  ASSERT_TRUE(C::IsAligningToTarget(d));
  C::StopTargetAlignment(d, true);
  EXPECT_TRUE(C::IsAligningToTarget(d));
  RunFrame({&d}, kFrame);
  EXPECT_FALSE(C::IsAligningToTarget(d));
  ExpectNear(aligned.Joint(0)->GetWorldPosition(), Vector3(-1, 0, 4), 1e-4f, "finished");
  ExpectSameRotation(aligned.Joint(0)->GetWorldRotation(), turned, 1e-5f, "finished");
}

// What may not start an alignment or select a target changes nothing, and
// a refusal a script repeats is reported once.
TEST(TargetAlignmentRefusals, BadTargetsRunningAlignmentsPassedWindowsAndGenericRigsChangeNothing) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  PoseDriverComponent& d = *c.driver;
  RigInput& input = *d.GetRigInstance()->input;
  ErrorCapture errors;
  C::StartTargetAlignment(d, Vector3(1, 0, 1), Quaternion::Identity(), 6, Vector3(1, 1, 1), 1.0f, 0.0f, 0.5f);
  C::StartTargetAlignment(d, Vector3(1, 0, 1), Quaternion::Identity(), -1, Vector3(1, 1, 1), 1.0f, 0.0f, 0.5f);
  C::SetSelectedTarget(d, 9, 0.5f);
  EXPECT_FALSE(C::IsAligningToTarget(d));
  EXPECT_EQ(errors.CountContaining("there is no target"), 3u) << errors.All();
  EXPECT_EQ(input.targetIndex, -1);

  // The walk state does not loop: a window it has passed starts nothing.
  RunUntil({&d}, 0.5f);
  C::StartTargetAlignment(d, Vector3(1, 0, 1), Quaternion::Identity(), 1, Vector3(1, 1, 1), 1.0f, 0.1f, 0.3f);
  EXPECT_FALSE(C::IsAligningToTarget(d));

  C::StartTargetAlignment(d, Vector3(1, 0, 1), Quaternion::Identity(), 1, Vector3(1, 1, 1), 1.0f, 0.6f, 0.8f);
  ASSERT_TRUE(C::IsAligningToTarget(d));
  EXPECT_EQ(input.targetIndex, 1);
  EXPECT_FLOAT_EQ(input.targetTime, 0.8f);
  C::StartTargetAlignment(d, Vector3(5, 0, 5), Quaternion::Identity(), 3, Vector3(1, 1, 1), 1.0f, 0.7f, 0.9f);
  for (int i = 0; i < 3; ++i) C::SetSelectedTarget(d, 4, 0.95f);
  EXPECT_EQ(input.targetIndex, 1);
  EXPECT_FLOAT_EQ(input.targetTime, 0.8f);
  EXPECT_EQ(errors.CountContaining("is aligning to a target"), 1u) << errors.All();

  // A target past what the numbers reach (from a character already at the
  // far edge) ends the alignment rather than moving the character to
  // infinity.
  C::StopTargetAlignment(d, false);
  for (const float x : {3.4e38f, -3.4e38f}) {
    C::StartTargetAlignment(d, Vector3(x, 0, 0), Quaternion::Identity(), 0, Vector3(1, 1, 1), 1.0f, 0.6f, 0.9f);
    ASSERT_TRUE(C::IsAligningToTarget(d));
    C::StopTargetAlignment(d, true);
    RunFrame({&d}, kFrame);
    EXPECT_FALSE(C::IsAligningToTarget(d));
    EXPECT_EQ(c.Joint(0)->GetWorldPosition().x, 3.4e38f);
  }
  EXPECT_TRUE(IsFinite(c.Joint(0)->GetWorldPosition()));
  EXPECT_TRUE(IsFinite(c.Joint(0)->GetWorldRotation()));

  SharedAssets generic(false);
  Character g(generic, Vector3(0, 0, 0));
  for (int i = 0; i < 3; ++i) {
    C::StartTargetAlignment(*g.driver, Vector3(1, 0, 1), Quaternion::Identity(), 0, Vector3(1, 1, 1), 1.0f, 0.0f,
                            0.5f);
  }
  EXPECT_FALSE(C::IsAligningToTarget(*g.driver));
  EXPECT_EQ(errors.CountContaining("not humanoid"), 1u) << errors.All();
}

// A loop's window that starts after its target time ends in the next
// cycle.
TEST(TargetAlignmentLoops, AWindowPastItsTargetTimeEndsInTheNextCycle) {
  TwoStateWalker walker;
  Character& c = *walker.character;
  PoseDriverComponent& d = *c.driver;
  RunUntil({&d}, 1.6f);
  C::StartTargetAlignment(d, Vector3(0, 0, 4), Quaternion::Identity(), 0, Vector3(1, 1, 1), 1.0f, 0.0f, 0.2f);
  ASSERT_TRUE(C::IsAligningToTarget(d));
  EXPECT_NEAR(d.GetRigInstance()->input->targetTime, 2.2f, 1e-5f);
  RunUntil({&d}, 2.2f);
  EXPECT_FALSE(C::IsAligningToTarget(d));
  ExpectNear(c.Joint(0)->GetWorldPosition(), Vector3(0, 0, 4), 2e-4f, "root");
}

// Without the pivot about the supporting foot the root moves exactly as
// the clips carry it, so the selected target told early where the part
// will be at the target time.
TEST(SelectedTarget, TellsWhereThePartWillBeAtTheTargetTime) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  PoseDriverComponent& d = *c.driver;
  C::SetControlFloat(d, 0.0f);
  C::SetSelectedTarget(d, 0, 0.5f);
  RunFrame({&d}, kFrame);
  const Vector3 foretold = C::GetSelectedTargetPosition(d);
  EXPECT_GT(foretold.z, 0.3f);
  RunUntil({&d}, 0.5f);
  ExpectNear(c.Joint(0)->GetWorldPosition(), foretold, 1e-4f, "root at 0.5");
  ExpectNear(C::GetSelectedTargetPosition(d), foretold, 1e-4f, "still the same place");
}

// Setting the root puts the character there (and turns it) at the next
// advance; it walks on along its new forward.
TEST(RootControls, SettingTheRootMovesTheCharacterAtTheNextAdvance) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  PoseDriverComponent& d = *c.driver;
  EXPECT_EQ(C::GetRootPosition(d), Vector3(0, 0, 0));
  C::SetRootPosition(d, Vector3(3, 0, -1));
  C::SetRootRotation(d, Yaw(90.0f));
  EXPECT_EQ(C::GetRootPosition(d), Vector3(3, 0, -1));
  ExpectSameRotation(C::GetRootRotation(d), Yaw(90.0f), 1e-6f, "root");
  EXPECT_EQ(c.Joint(0)->GetWorldPosition(), Vector3(0, 0, 0));
  RunFrame({&d}, kFrame);
  const Vector3 at = c.Joint(0)->GetWorldPosition();
  ExpectSameRotation(c.Joint(0)->GetWorldRotation(), Yaw(90.0f), 1e-5f, "turned");
  EXPECT_NEAR(at.z, -1.0f, 1e-4f);
  EXPECT_GT(at.x, 3.0f);
  RunUntil({&d}, 0.5f);
  EXPECT_NEAR(c.Joint(0)->GetWorldPosition().z, -1.0f, 1e-3f);
  EXPECT_GT(c.Joint(0)->GetWorldPosition().x, at.x + 0.3f);

  // Without a set-up driver there is no root to set.
  d.SetStateGraph(nullptr);
  C::SetRootPosition(d, Vector3(7, 7, 7));
  EXPECT_EQ(C::GetRootPosition(d), Vector3(0, 0, 0));
  EXPECT_EQ(C::GetRootRotation(d).w, 1.0f);
}

// The request plays layer 0's state from the given normalised time at the
// next advance, once.
TEST(StateTimeRequest, TheNextAdvancePlaysFromTheRequestedTimeOnce) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  PoseDriverComponent& d = *c.driver;
  RunUntil({&d}, 0.2f);
  C::RequestPending(d, 0.75f);
  EXPECT_NEAR(StateTime(d), 0.2f, 1e-5f);
  RunFrame({&d}, kFrame);
  EXPECT_FLOAT_EQ(StateTime(d), 0.75f);
  RunFrame({&d}, kFrame);
  EXPECT_NEAR(StateTime(d), 0.75f + kFrame, 1e-5f);
}

// The three inputs read back as set and default to 1, off and off; a
// driver that is not set up reads 0 and false. The pivot sits between the
// feet under the character, and the blend value follows the share of the
// clips whose height is baked.
TEST(RigResults, InputsPivotAndBlendValue) {
  SharedAssets assets;
  assets.clips[0]->MutableRigSettings()->flags[clip_flag::kHeightBaked] = 1;
  Character c(assets, Vector3(0, 0, 0));
  PoseDriverComponent& d = *c.driver;
  EXPECT_EQ(C::GetControlFloat(d), 1.0f);
  EXPECT_FALSE(C::GetControlByte(d));
  EXPECT_FALSE(C::GetControlByte2(d));
  C::SetControlFloat(d, 0.25f);
  C::SetControlByte(d, true);
  C::SetControlByte2(d, true);
  EXPECT_EQ(C::GetControlFloat(d), 0.25f);
  EXPECT_TRUE(C::GetControlByte(d));
  EXPECT_TRUE(C::GetControlByte2(d));

  c.SetSpeed(0.5f);
  float lowest = 1.0f, highest = 0.0f;
  for (int frame = 0; frame < 30; ++frame) {
    RunFrame({&d}, kFrame);
    const float between = C::GetOutputValue(d);
    ASSERT_GE(between, 0.0f);
    ASSERT_LE(between, 1.0f);
    lowest = std::min(lowest, between);
    highest = std::max(highest, between);
    const Vector3 pivot = C::GetOffsetPosition(d), root = c.Joint(0)->GetWorldPosition();
    EXPECT_LT(std::hypot(pivot.x - root.x, pivot.z - root.z), 0.5f) << frame;
    EXPECT_LT(pivot.y, root.y) << frame;
  }
  EXPECT_GT(highest - lowest, 0.3f);
  EXPECT_FLOAT_EQ(C::GetBlendValue(d), 0.5f);
  c.SetSpeed(0.0f);
  RunFrame({&d}, kFrame);
  EXPECT_FLOAT_EQ(C::GetBlendValue(d), 1.0f);

  d.SetStateGraph(nullptr);
  EXPECT_EQ(C::GetControlFloat(d), 0.0f);
  EXPECT_FALSE(C::GetControlByte(d));
  EXPECT_FALSE(C::GetControlByte2(d));
  EXPECT_EQ(C::GetBlendValue(d), 0.0f);
  EXPECT_EQ(C::GetOutputValue(d), 0.0f);
}

// Walk blends its two clips by "speed"; setting "hurry" crosses over to
// Run in half a second.
TEST(LayerStates, StatesTransitionsAndClipsOfALayerDuringACrossFade) {
  TwoStateWalker walker;
  SharedAssets& assets = walker.assets;
  PoseDriverComponent& d = *walker.character->driver;
  ASSERT_TRUE(d.IsInitialised());
  PoseStateInfo state;
  ASSERT_TRUE(C::GetStateInfo(d, 0, true, state));
  EXPECT_EQ(state.nameHash, NameCrc32("Walk"));
  EXPECT_EQ(state.tagHash, NameCrc32("Ground"));
  EXPECT_EQ(state.loops, 1);
  EXPECT_EQ(state.time, 0.0f);
  std::vector<PoseClipInfo> clips;
  EXPECT_TRUE(C::GetClipInfos(d, 0, true, clips));
  EXPECT_TRUE(clips.empty());

  ASSERT_EQ(C::SetFloatParameter(d, NameCrc32("speed"), 0.25f), kParameterDone);
  RunUntil({&d}, 0.3f);
  ASSERT_TRUE(C::GetStateInfo(d, 0, true, state));
  EXPECT_NEAR(state.time, 0.3f, 1e-5f);
  EXPECT_FLOAT_EQ(state.length, 1.0f);
  PoseStateInfo next{7, 7, 7, 7, 7};
  EXPECT_FALSE(C::GetStateInfo(d, 0, false, next));
  EXPECT_EQ(next.nameHash, 7u);
  PoseTransitionInfo transition;
  EXPECT_FALSE(C::GetTransitionInfo(d, 0, transition));
  ASSERT_TRUE(C::GetClipInfos(d, 0, true, clips));
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].clip, assets.clips[0]->GetInstanceId());
  EXPECT_FLOAT_EQ(clips[0].weight, 0.75f);
  EXPECT_EQ(clips[1].clip, assets.clips[1]->GetInstanceId());
  EXPECT_FLOAT_EQ(clips[1].weight, 0.25f);
  EXPECT_FALSE(C::GetClipInfos(d, 0, false, clips));
  EXPECT_TRUE(clips.empty());

  ASSERT_EQ(C::SetBoolParameter(d, NameCrc32("hurry"), true), kParameterDone);
  for (int frame = 0; frame < 6; ++frame) RunFrame({&d}, kFrame);
  ASSERT_TRUE(C::IsLayerInTransition(d, 0));
  ASSERT_TRUE(C::GetTransitionInfo(d, 0, transition));
  EXPECT_EQ(transition.nameHash, NameCrc32("Walk to Run"));
  EXPECT_EQ(transition.userNameHash, NameCrc32("hurry up"));
  EXPECT_GT(transition.position, 0.2f);
  EXPECT_LT(transition.position, 0.5f);
  ASSERT_TRUE(C::GetStateInfo(d, 0, false, next));
  EXPECT_EQ(next.nameHash, NameCrc32("Run"));
  EXPECT_EQ(next.loops, 1);
  std::vector<PoseClipInfo> incoming;
  ASSERT_TRUE(C::GetClipInfos(d, 0, true, clips));
  ASSERT_TRUE(C::GetClipInfos(d, 0, false, incoming));
  ASSERT_EQ(clips.size(), 2u);
  ASSERT_EQ(incoming.size(), 1u);
  const float fade = incoming[0].weight;
  EXPECT_GT(fade, 0.2f);
  EXPECT_LT(fade, 0.5f);
  EXPECT_FLOAT_EQ(clips[0].weight, 0.75f * (1.0f - fade));
  EXPECT_FLOAT_EQ(clips[1].weight, 0.25f * (1.0f - fade));
  // Run plays the third clip of the layer (the run clip once more).
  EXPECT_EQ(incoming[0].clip, assets.clips[1]->GetInstanceId());
  EXPECT_EQ(assets.graph->Clips().size(), 3u);

  for (int frame = 0; frame < 15; ++frame) RunFrame({&d}, kFrame);
  EXPECT_FALSE(C::IsLayerInTransition(d, 0));
  ASSERT_TRUE(C::GetStateInfo(d, 0, true, state));
  EXPECT_EQ(state.nameHash, NameCrc32("Run"));
  ASSERT_TRUE(C::GetClipInfos(d, 0, true, clips));
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_FLOAT_EQ(clips[0].weight, 1.0f);
}

// Layer queries with a bad index report it and give nothing; a driver
// that is not set up has no layers and reports nothing.
TEST(LayerStates, BadLayersAndDriversThatAreNotSetUpGiveNothing) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  PoseDriverComponent& d = *c.driver;
  ErrorCapture errors;
  PoseStateInfo state;
  PoseTransitionInfo transition;
  std::vector<PoseClipInfo> clips{PoseClipInfo{}};
  EXPECT_FALSE(C::GetStateInfo(d, 1, true, state));
  EXPECT_FALSE(C::GetTransitionInfo(d, -1, transition));
  EXPECT_FALSE(C::GetClipInfos(d, 2, true, clips));
  EXPECT_TRUE(clips.empty());
  EXPECT_EQ(errors.CountContaining("has no layer"), 3u) << errors.All();
  d.SetStateGraph(nullptr);
  EXPECT_FALSE(C::GetStateInfo(d, 0, true, state));
  EXPECT_FALSE(C::GetClipInfos(d, 0, true, clips));
  EXPECT_EQ(errors.Count(), 3u) << errors.All();
}

}  // namespace
}  // namespace orrery::pose_driver_target_tests
