// Clip evaluation: normalised times, root motion of generic clips with
// their baking options, headings, clips written into poses through their
// curve bindings, mirrored human clips, and layers without clips.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/HumanPipelineFixture.h"
#include "animation/RigTestAllocator.h"
#include "animation/rig/ClipEvaluation.h"

namespace orrery::rig_clip_evaluation_tests {
namespace {

// Checks clip evaluation by feeding it small clips with known curves and comparing the results
// with values worked out by hand. Times, root motion and headings are tested on their own first;
// then sampled curves are written into a pose through curve bindings, and human clips are mirrored
// or given a target. The settings say how a clip is evaluated, the output receives the results and
// the memory holds the sampling cache, so a test changes the settings, evaluates, and then reads
// the output. The last test runs a whole rig instance that has no clips.
struct TimeCase {
  const char* name;
  bool loop, reverse;
  float cycleOffset, u, expected;
};
class RigClipTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(RigClipTime, NormalisesAsTheClipSays) {
  ClipRigSettings clip;
  clip.flags[clip_flag::kLoop] = GetParam().loop;
  clip.cycleOffset = GetParam().cycleOffset;
  EXPECT_NEAR(ClipNormalisedTime(clip, GetParam().u, GetParam().reverse), GetParam().expected, 1e-6f);
}

// The offset is added before wrapping: 0.75 + 0.5 = 1.25, which wraps to 0.25. A negative looping
// time keeps its fraction and sign, so -0.25 does not become 0.75. Reversing comes after the wrap:
// 1.25 gives 0.25, then 1 - 0.25 = 0.75. The NaN case must yield a real 0, since EXPECT_NEAR fails
// on a NaN.
INSTANTIATE_TEST_SUITE_P(Cases, RigClipTime,
                         ::testing::Values(TimeCase{"LoopWraps", true, false, 0.0f, 2.25f, 0.25f},
                                         TimeCase{"LoopWithOffset", true, false, 0.5f, 0.75f, 0.25f},
                                         TimeCase{"LoopKeepsSign", true, false, 0.0f, -0.25f, -0.25f},
                                         TimeCase{"OnceClampsHigh", false, false, 0.0f, 3.0f, 1.0f},
                                         TimeCase{"OnceClampsLow", false, false, 0.0f, -1.0f, 0.0f},
                                         TimeCase{"Reversed", true, true, 0.0f, 1.25f, 0.75f},
                                         TimeCase{"NotANumber", false, false, 0.0f, NAN, 0.0f}),
                         [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// A generic clip moving its root 2 units forward per cycle and turning
// a quarter turn about the vertical, while bobbing 0.1 up and down.
std::unique_ptr<PipelineClip> RootClip() {
  // The function below receives the position in this list, not the slot: k = 3 fills slot 4
  // (rotation y) and k = 4 fills slot 6 (rotation w). Slots 3 and 5 get no curve, so the root can
  // turn about the vertical alone.
  const std::vector<int> slots = {0, 1, 2, 4, 6};
  return MakeHumanClip(slots, [](int k, float t) {
    const float angle = 0.7853982f * t;  // half of a quarter turn
    switch (k) {
      case 0: return 0.0f;
      case 1: return 0.1f * std::sin(6.2831853f * t);
      case 2: return 2.0f * t;
      case 3: return std::sin(angle);
      default: return std::cos(angle);
    }
  });
}

struct Generic {
  std::unique_ptr<PipelineClip> clip = RootClip();
  RecordingRigAllocator allocator;
  ClipOutput* output = nullptr;
  ClipMemory* memory = nullptr;
  Generic() {
    clip->settings.startRoot = JointTransform();
    // The stop root repeats what the curves reach at t = 1, 2 units forward and a quarter turn.
    // Steps across the loop join the end to the start through these transforms, so they have to
    // agree with the curves.
    clip->settings.stopRoot.translation = SimdFloat4(0, 0, 2, 0);
    clip->settings.stopRoot.rotation = SimdFloat4(0, std::sin(0.7853982f), 0, std::cos(0.7853982f));
    output = ClipOutputCreate(clip->curves, allocator);
    memory = ClipMemoryCreate(clip->curves, false, nullptr, allocator);
  }
  ~Generic() {
    ClipOutputFree(output, allocator);
    ClipMemoryFree(memory, allocator);
  }
  // Returns a copy of the root's step between the two times, so a later call may overwrite the
  // output without changing an earlier result.
  JointTransform Delta(float previous, float current) {
    ClipBlendInput in;
    in.previousTime = previous;
    in.time = current;
    EvaluateGenericClip(clip->settings, in, *output, *memory);
    return output->transforms[0];
  }
};

TEST(RigGenericClip, RootMotionFollowsTheRootCurvesAndIsContinuousAcrossTheLoop) {
  Generic g;
  const JointTransform inside = g.Delta(0.3f, 0.4f);
  const JointTransform across = g.Delta(0.95f, 1.05f);
  // The turn of a tenth of the cycle, the same across the loop's end; the
  // step forward seen from the previous root, which has turned.
  EXPECT_NEAR(inside.translation[2], 0.2f * std::cos(1.5707963f * 0.3f), 5e-3f);
  // The turn alone is compared here. At 0.95 the root has already turned by about 1.49 radians, so
  // the forward part of this step differs from the one taken at 0.3.
  EXPECT_NEAR(across.rotation[1], inside.rotation[1], 1e-4f);
  EXPECT_NEAR(2.0 * std::asin(inside.rotation[1]), 0.1 * 1.5707963, 1e-3);
  EXPECT_EQ(inside.rotation[0], 0.0f);
  // Equal times must give the exact identity, not a small remainder, so these checks allow no
  // tolerance.
  const JointTransform still = g.Delta(0.5f, 0.5f);
  EXPECT_EQ(still.translation[2], 0.0f);
  EXPECT_EQ(still.rotation[3], 1.0f);
}

TEST(RigGenericClip, AStraightWalkStepsEvenlyAcrossTheLoop) {
  Generic g;
  g.clip->settings.curveIndices[4] = g.clip->settings.curveIndices[6] = -1;  // no turning
  // Removing the rotation curves is not enough: the stop root would still hold the quarter turn
  // and bend the step across the loop.
  g.clip->settings.stopRoot.rotation = SimdFloat4(0, 0, 0, 1);
  const JointTransform inside = g.Delta(0.3f, 0.4f);
  // 0.95 to 1 covers 0.1 units and 0 to 0.05 another 0.1, so the step is 0.2 as it is inside the
  // clip. Played backwards the same pieces give -0.2.
  const JointTransform across = g.Delta(0.95f, 1.05f);
  const JointTransform backwards = g.Delta(1.05f, 0.95f);
  EXPECT_NEAR(inside.translation[2], 0.2f, 1e-4f);
  EXPECT_NEAR(across.translation[2], 0.2f, 1e-4f);
  EXPECT_NEAR(backwards.translation[2], -0.2f, 1e-4f);
}

TEST(RigGenericClip, BakedOptionsDropWhatTheyBake) {
  struct Case {
    int flag;
    int lane;  // translation lane that must be 0, or -1 for the rotation
  };
  for (const Case c : {Case{clip_flag::kRotationBaked, -1}, Case{clip_flag::kHeightBaked, 1},
                       Case{clip_flag::kPositionBaked, 2}}) {
    // A new clip for each case keeps the flag of one case from acting on the next.
    Generic g;
    g.clip->settings.flags[c.flag] = 1;
    // With no flag set this step would turn by 0.157 radians, rise by 0.1 * (0.951 - 0.588) =
    // 0.036 and move forward, so a zero in the tested lane comes from the flag.
    const JointTransform d = g.Delta(0.1f, 0.2f);
    if (c.lane < 0) {
      EXPECT_EQ(d.rotation[1], 0.0f);
      EXPECT_EQ(d.rotation[3], 1.0f);
    } else {
      EXPECT_EQ(d.translation[c.lane], 0.0f) << c.flag;
    }
  }
}

TEST(RigGenericClip, WithoutRootCurvesThereIsNoRootMotion) {
  Generic g;
  // The forward curve in slot 2 is still there and would move the root by 1 unit over this step;
  // losing the curve of slot 0 alone switches root motion off.
  g.clip->settings.curveIndices[0] = -1;
  const JointTransform d = g.Delta(0.1f, 0.6f);
  EXPECT_EQ(d.translation[2], 0.0f);
  EXPECT_EQ(g.output->transforms[1].translation[2], 0.0f);
}

struct HeadingCase {
  const char* name;
  SimdFloat4 rotation;
  float heading;  // radians about y
};
class RigHeading : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(RigHeading, KeepsOnlyTheTurnAboutTheVertical) {
  const SimdFloat4 h = ExtractHeading(GetParam().rotation);
  EXPECT_NEAR(h[0], 0.0f, 1e-5f);
  EXPECT_NEAR(h[2], 0.0f, 1e-5f);
  EXPECT_NEAR(2.0f * std::atan2(h[1], h[3]), GetParam().heading, 1e-4f);
}

// In the product, y and w both carry the factor cos(pitch / 2). Their ratio stays tan(yaw / 2), so
// the expected heading is the yaw itself, whatever the lean.
SimdFloat4 YawPitch(float yaw, float pitch) {
  return QuaternionMultiply(Quat(0, std::sin(yaw / 2), 0, std::cos(yaw / 2)),
                            Quat(std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)));
}

INSTANTIATE_TEST_SUITE_P(Cases, RigHeading,
                         ::testing::Values(HeadingCase{"Identity", {0, 0, 0, 1}, 0.0f},
                                         HeadingCase{"PureTurn", YawPitch(0.8f, 0.0f), 0.8f},
                                         HeadingCase{"TurnAndLean", YawPitch(-0.6f, 0.4f), -0.6f},
                                         HeadingCase{"LeanOnly", YawPitch(0.0f, 1.0f), 0.0f}),
                         [](const ::testing::TestParamInfo<HeadingCase>& info) { return std::string(info.param.name); });

TEST(RigClipToPose, BoundChannelsTakeTheClipAndTheRestTheDefaultPose) {
  HumanPipeline character(false);
  RigDefinition rig;
  rig.skeleton.Set(&character.rig.skeleton);
  rig.defaultPose.Set(&character.rig.referencePose);
  rig.rootJoint = 2;
  Generic g;
  // Curve 2 (forward) drives joint 5's translation z, curve 3 joint 1's
  // rotation y, curve 1 joint 1's translation y (joint 1 is below the root
  // joint, so its channels are not kept).
  std::vector<int32_t> bindings(g.memory->cache->curveBindingCount * 2, -1);
  // Each curve has a pair of words, the joint and then the channel, and -1 leaves it unbound.
  // Channel 2 lands in translation[2] and channel 5 in rotation[1]; curve 3 is bound to joint 6.
  bindings[2 * 2] = 5, bindings[2 * 2 + 1] = 2;
  bindings[2 * 3] = 6, bindings[2 * 3 + 1] = 5;
  bindings[2 * 1] = 1, bindings[2 * 1 + 1] = 1;
  std::memcpy(g.memory->cache->curveBindings, bindings.data(), bindings.size() * sizeof(int32_t));
  ClipBlendInput in;
  in.time = 0.5f;
  g.clip->settings.flags[clip_flag::kLoop] = 0;
  // Sampling has to come first: ApplyClipToPose is given no time and works from the curve values
  // left in the output.
  SampleGenericClipCurves(g.clip->settings, in, *g.output, *g.memory);
  // The flags start at zero, so a bit found set below was set by ApplyClipToPose.
  std::vector<uint32_t> flags(HumanTestRig::kCount, 0);
  HumanTestRig& r = character.rig;
  ApplyClipToPose(rig, r.local, r.work, flags.data(), nullptr, nullptr, g.clip->settings, *g.output,
                  *g.memory->cache);
  EXPECT_NEAR(r.localData[5].translation[2], 1.0f, 1e-5f);                        // sampled at half time
  EXPECT_EQ(r.localData[5].translation[0], r.reference[5].translation[0]);        // unbound: default
  // Curve 3 at half time is sin(0.7853982 * 0.5) = 0.383. With w = 1 beside it the quaternion has
  // length 1.071, and normalising leaves 0.357.
  const float y = std::sin(0.3926991f);
  EXPECT_NEAR(r.localData[6].rotation[1], y / std::sqrt(1.0f + y * y), 1e-3f);  // w from the default, normalised
  EXPECT_EQ(r.localData[1].translation[1], r.reference[1].translation[1]);        // below the root joint
  EXPECT_EQ(flags[1] & joint_flags::kBoundChannels, 0u);
  EXPECT_NE(flags[5] & joint_flags::kLayerDrives, 0u);
  EXPECT_NE(flags[5] & joint_flags::DrivenChannelBit(2), 0u);
}

TEST(RigHumanClip, MirroringExchangesTheSidesAndTheGoals) {
  std::unique_ptr<PipelineClip> gait = MakeGait(1.2f, 0.25f);
  RecordingRigAllocator allocator;
  // Two outputs but one memory: the second evaluation must not overwrite the first result, which
  // is still needed for the comparison.
  ClipOutput* plain = ClipOutputCreate(gait->curves, allocator, true);
  ClipOutput* mirrored = ClipOutputCreate(gait->curves, allocator, true);
  ClipMemory* memory = ClipMemoryCreate(gait->curves, true, nullptr, allocator);
  ClipBlendInput in;
  in.previousTime = 0.2f;
  in.time = 0.3f;
  EvaluateHumanClip(gait->settings, in, *plain, *memory);
  gait->settings.flags[clip_flag::kMirror] = 1;
  EvaluateHumanClip(gait->settings, in, *mirrored, *memory);
  // These refer into the two outputs, so the outputs may be freed after the last check and not
  // before.
  const HumanPose& a = *plain->humanPose;
  const HumanPose& b = *mirrored->humanPose;
  EXPECT_NEAR(b.muscles[18], a.muscles[26], 1e-6f);
  EXPECT_NEAR(b.goals[0].transform.translation[0], -a.goals[1].transform.translation[0], 1e-6f);
  EXPECT_NEAR(mirrored->transforms[5].translation[0], -plain->transforms[6].translation[0], 1e-6f);
  EXPECT_NEAR(mirrored->transforms[0].translation[2], plain->transforms[0].translation[2], 1e-6f);
  ClipOutputFree(plain, allocator);
  ClipOutputFree(mirrored, allocator);
  ClipMemoryFree(memory, allocator);
}

TEST(RigHumanClip, AGoalTargetIsTheBodyTargetCarriedToThatGoal) {
  std::unique_ptr<PipelineClip> gait = MakeGait(1.2f, 0.25f);
  gait->settings.flags[clip_flag::kLoop] = 0;
  RecordingRigAllocator allocator;
  ClipOutput* output = ClipOutputCreate(gait->curves, allocator, true);
  ClipMemory* memory = ClipMemoryCreate(gait->curves, true, nullptr, allocator);
  JointTransform targets[4];
  // Entry 0 of the array stays unused, so that an entry's position equals its target index. The
  // result is copied out in each round because the next evaluation reuses the output.
  for (int index = 1; index <= 3; ++index) {
    ClipBlendInput in;
    in.previousTime = 0.2f;
    in.time = 0.3f;
    in.targetIndex = index;
    EvaluateHumanClip(gait->settings, in, *output, *memory);
    targets[index] = output->transforms[7];
  }
  // Target 2 is goal 0 at the end of the clip under the body target, 3 goal 1.
  for (int goal = 0; goal < 2; ++goal) {
    const JointTransform expected = SampleGoalTransform(gait->settings, *memory->cache, 1.0f, goal);
    // Expressing the goal's target relative to the body target cancels the body's own placement,
    // and what remains must be the goal's transform at the clip's end.
    const JointTransform relative = RelativeTransform(targets[2 + goal], targets[1]);
    EXPECT_LT(Distance(relative.translation, expected.translation), 1e-5) << goal;
    EXPECT_TRUE(SameRotation(relative.rotation, expected.rotation, 1e-5f)) << goal;
  }
  // Without this, the loop above could pass even if both goals led to the same place.
  EXPECT_GT(Distance(targets[2].translation, targets[3].translation), 0.1);
  ClipOutputFree(output, allocator);
  ClipMemoryFree(memory, allocator);
}

TEST(RigLayer, AStateWithoutClipsYieldsTheDefaultPose) {
  RecordingRigAllocator allocator;
  HumanPipeline character(false);
  // No clip sources at all: every slot is empty.
  RigInstance* instance = RigInstanceCreate(character.definition, character.graph, nullptr, allocator);
  ASSERT_NE(instance, nullptr);
  instance->input->deltaTime = 0.1f;
  // The state machines are updated before the layers are evaluated, in the order of a frame.
  RigUpdateStateMachines(*instance);
  RigEvaluateLayers(*instance);
  const JointPose& pose = *instance->output->skeletonPose;
  // Joint 0 is left out. For the others the rotation must match the reference, while the
  // translation is only required to be finite.
  for (uint32_t j = 1; j < pose.count; ++j) {
    EXPECT_TRUE(SameRotation(pose[j].rotation, character.rig.reference[j].rotation, 1e-5f)) << j;
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(pose[j].translation[k]));
  }
  EXPECT_EQ(instance->output->rootMotionDelta.translation[2], 0.0f);
  RigInstanceFree(instance, allocator);
  // Counted after the instance is freed, so anything it failed to give back would show here.
  EXPECT_EQ(allocator.Live(), 0u);
}

}  // namespace
}  // namespace orrery::rig_clip_evaluation_tests
