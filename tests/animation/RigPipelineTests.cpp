// The rig evaluation of a humanoid character: its state machines, two
// layers (the second masked to the arms), root motion, the human pose
// mapped onto the skeleton with limb goals and look-at, evaluated on one
// thread and on worker jobs with the same result.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/HumanPipelineFixture.h"
#include "animation/RigTestAllocator.h"
#include "animation/rig/PoseOperations.h"
#include "core/threads/JobQueue.h"

namespace orrery::rig_pipeline_tests {
namespace {

struct Instances {
  RecordingRigAllocator allocator;
  std::vector<std::unique_ptr<HumanPipeline>> characters;
  std::vector<RigInstance*> instances;

  explicit Instances(int n) {
    for (int i = 0; i < n; ++i) {
      characters.push_back(std::make_unique<HumanPipeline>());
      RigInstance* instance = characters.back()->Create(allocator);
      EXPECT_NE(instance, nullptr);
      HumanPipeline::SetSpeed(*instance, 0.1f * static_cast<float>(i % 10));
      instance->input->deltaTime = 1.0f / 30.0f + 0.001f * static_cast<float>(i % 3);
      instance->input->limbSpeedLimit = i % 2 == 0;
      instances.push_back(instance);
    }
  }
  ~Instances() {
    for (RigInstance* instance : instances) RigInstanceFree(instance, allocator);
    EXPECT_EQ(allocator.Live(), 0u);
  }
  // Look-at and foot goals as a script would set them before each frame.
  void SetGoals(int frame) {
    for (size_t i = 0; i < instances.size(); ++i) {
      HumanPose& full = *instances[i]->output->humanPoses[0];
      full.lookAtPosition = SimdFloat4(1.0f, 1.6f, 2.0f + 0.1f * frame, 0);
      full.lookAtWeights = SimdFloat4(0.2f, 0.3f, 0.8f, 1.0f);
      full.goals[0].positionWeight = full.goals[1].positionWeight = 1.0f;
    }
  }
};

TEST(RigPipeline, OneThreadAndManyGiveTheSamePose) {
  constexpr int kCharacters = 24, kFrames = 40;
  Instances single(kCharacters), many(kCharacters);
  JobQueue queue(3, 2);
  for (int frame = 0; frame < kFrames; ++frame) {
    single.SetGoals(frame);
    many.SetGoals(frame);
    RigEvaluateInstances(single.instances.data(), kCharacters, nullptr);
    RigEvaluateInstances(many.instances.data(), kCharacters, &queue);
  }
  for (int i = 0; i < kCharacters; ++i) {
    const JointPose& a = *single.instances[i]->output->skeletonPose;
    const JointPose& b = *many.instances[i]->output->skeletonPose;
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(std::memcmp(a.Data(), b.Data(), a.count * sizeof(JointTransform)), 0) << i;
    EXPECT_EQ(std::memcmp(&single.instances[i]->memory->root, &many.instances[i]->memory->root,
                          sizeof(JointTransform)),
              0)
        << i;
    for (uint32_t j = 0; j < a.count; ++j)
      for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(a[j].rotation[k]) && std::isfinite(a[j].translation[k]));
  }
  // The characters walked forward, faster ones further.
  EXPECT_GT(single.instances[9]->memory->root.translation[2], single.instances[1]->memory->root.translation[2]);
  EXPECT_GT(single.instances[1]->memory->root.translation[2], 0.5f);
}

TEST(RigPipeline, StepByStepOnJobsGivesTheSameAsWholeFrames) {
  constexpr int kCharacters = 9, kFrames = 12;
  Instances whole(kCharacters), steps(kCharacters);
  JobQueue queue(2, 2);
  const RigStep kOrder[] = {RigUpdateStateMachines, RigEvaluateLayers, RigApplyRootMotion, RigSolveHumanPose,
                            RigSolveLimbGoals, RigWriteHumanPose,
                            [](RigInstance& instance) { instance.memory->notYetAdvanced = 0; }};
  for (int frame = 0; frame < kFrames; ++frame) {
    whole.SetGoals(frame);
    steps.SetGoals(frame);
    RigEvaluateInstances(whole.instances.data(), kCharacters, nullptr);
    for (RigStep step : kOrder) RigRunStep(steps.instances.data(), kCharacters, &queue, step);
  }
  for (int i = 0; i < kCharacters; ++i) {
    const JointPose& a = *whole.instances[i]->output->skeletonPose;
    const JointPose& b = *steps.instances[i]->output->skeletonPose;
    EXPECT_EQ(std::memcmp(a.Data(), b.Data(), a.count * sizeof(JointTransform)), 0) << i;
  }
}

TEST(RigPipeline, RootMotionIsContinuousAcrossTheLoop) {
  RecordingRigAllocator allocator;
  HumanPipeline character(false);
  RigInstance* instance = character.Create(allocator);
  ASSERT_NE(instance, nullptr);
  instance->input->deltaTime = 0.07f;  // not a divisor of the cycle: wraps fall between frames
  instance->input->pivotFactor = 0.0f;
  float previousZ = 0.0f;
  int wraps = 0;
  float lastTime = 0.0f;
  for (int frame = 0; frame < 40; ++frame) {
    RigEvaluateFrame(*instance);
    const float step = instance->output->rootMotionDelta.translation[2];
    // Walk: 1.2 units per one-second cycle.
    EXPECT_NEAR(step, 1.2f * 0.07f, 2e-3f) << "frame " << frame;
    const float z = instance->memory->root.translation[2];
    EXPECT_GT(z, previousZ - 1e-6f);
    previousZ = z;
    const float t = instance->graphMemory->StateMachine(0)->State(0)->time;
    if (std::floor(t) != std::floor(lastTime)) ++wraps;
    lastTime = t;
  }
  EXPECT_GE(wraps, 2);
  EXPECT_NEAR(previousZ, 1.2f * 0.07f * 40, 0.05f);
  RigInstanceFree(instance, allocator);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(RigPipeline, ALayerWithoutTheBodyBitChangesOnlyTheFullPose) {
  RecordingRigAllocator allocator;
  HumanPipeline character;
  RigInstance* instance = character.Create(allocator);
  ASSERT_NE(instance, nullptr);
  instance->input->deltaTime = 0.25f;  // a quarter cycle: the walk's arm value is at its peak
  instance->graphMemory->layerWeights.Get()[1] = 0.5f;
  RigUpdateStateMachines(*instance);
  RigEvaluateLayers(*instance);
  const HumanPose& full = *instance->output->humanPoses[0];
  const HumanPose& body = *instance->output->humanPoses[1];
  const float walkArm = 0.2f * std::sin(6.2831853f * 0.25f);
  EXPECT_NEAR(body.muscles[36], walkArm, 2e-3f);
  EXPECT_NEAR(full.muscles[36], 0.5f * walkArm + 0.5f * 0.8f, 2e-3f);
  EXPECT_NEAR(full.muscles[18], body.muscles[18], 1e-6f);  // legs are outside the mask
  RigInstanceFree(instance, allocator);
}

TEST(RigPipeline, ClipCurvesDriveGraphParameters) {
  RecordingRigAllocator allocator;
  HumanPipeline character;
  RigInstance* instance = character.Create(allocator);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->graphMemory->clipDrivenParameters.Get()[1], 1);
  EXPECT_EQ(instance->graphMemory->clipDrivenParameters.Get()[0], 0);
  HumanPipeline::SetSpeed(*instance, 0.4f);  // walk and run blended
  instance->input->deltaTime = 0.3f;
  float* values = instance->graphMemory->values->floats.Data();
  for (int frame = 1; frame <= 3; ++frame) {
    RigEvaluateFrame(*instance);
    const float phase = 0.3f * frame - std::floor(0.3f * frame);
    EXPECT_NEAR(values[1], phase, 2e-3f) << frame;  // both clips' curve, blended
    EXPECT_EQ(values[0], 0.4f);                    // not driven: kept as set
  }
  RigInstanceFree(instance, allocator);
}

TEST(RigPipeline, AnAdditiveLayerAddsWhatItsClipChangesFromItsStart) {
  RecordingRigAllocator allocator;
  HumanPipeline character(true, true);
  RigInstance* instance = character.Create(allocator);
  ASSERT_NE(instance, nullptr);
  instance->input->deltaTime = 0.25f;  // a quarter cycle
  instance->graphMemory->layerWeights.Get()[1] = 0.5f;
  RigUpdateStateMachines(*instance);
  RigEvaluateLayers(*instance);
  const HumanPose& full = *instance->output->humanPoses[0];
  // The wave holds value 36 at 0.8 (no change from its start: nothing
  // added) and swings value 39 by 0.5 sin (half of it added).
  EXPECT_NEAR(full.muscles[36], 0.2f * std::sin(6.2831853f * 0.25f), 2e-3f);
  EXPECT_NEAR(full.muscles[39], 0.5f * 0.5f, 2e-3f);
  RigInstanceFree(instance, allocator);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(RigPipeline, FootGoalsAreReachedAndLastOneEvaluation) {
  RecordingRigAllocator allocator;
  HumanPipeline character(false);
  RigInstance* instance = character.Create(allocator);
  ASSERT_NE(instance, nullptr);
  instance->input->deltaTime = 1.0f / 30.0f;
  RigEvaluateFrame(*instance);
  RigUpdateStateMachines(*instance);
  RigEvaluateLayers(*instance);
  RigApplyRootMotion(*instance);
  RigSolveHumanPose(*instance);
  // A script plants the first foot a little forward and out.
  HumanPose& full = *instance->output->humanPoses[0];
  const SimdFloat4 target = instance->memory->root.translation + SimdFloat4(0.2f, 0.15f, 0.25f, 0);
  full.goals[0].transform.translation = target;
  full.goals[0].positionWeight = 1.0f;
  RigSolveLimbGoals(*instance);
  RigWriteHumanPose(*instance);
  std::vector<JointTransform> global(HumanTestRig::kCount);
  JointPose globalPose;
  HumanTestRig::Bind(globalPose, global);
  PoseLocalToGlobal(character.rig.skeleton, *instance->output->skeletonPose, globalPose);
  EXPECT_LT(Distance(global[HumanTestRig::kFoot1].translation, target), 2e-3);
  EXPECT_EQ(full.goals[0].positionWeight, 0.0f);
  EXPECT_EQ(full.lookAtWeights[2], 0.0f);
  RigInstanceFree(instance, allocator);
}

TEST(RigPipeline, AGraphWithoutStateMachinesLeavesThePose) {
  RecordingRigAllocator allocator;
  HumanPipeline character;
  GraphBuilder g;
  StateGraphConstant* empty = g.New<StateGraphConstant>();
  RigInstance* instance = RigInstanceCreate(character.definition, empty, nullptr, allocator);
  ASSERT_NE(instance, nullptr);
  (*instance->output->skeletonPose)[3].translation = SimdFloat4(7, 8, 9, 0);
  instance->input->deltaTime = 0.1f;
  RigUpdateStateMachines(*instance);
  RigEvaluateLayers(*instance);
  EXPECT_EQ((*instance->output->skeletonPose)[3].translation[1], 8.0f);
  EXPECT_EQ(instance->output->rootMotionDelta.translation[2], 0.0f);
  EXPECT_EQ(instance->output->rootMotionDelta.rotation[3], 1.0f);
  RigInstanceFree(instance, allocator);
  EXPECT_EQ(allocator.Live(), 0u);
}

TEST(RigPipeline, AFailedAllocationAtAnyPointLeavesNothing) {
  HumanPipeline character;
  RecordingRigAllocator probe;
  RigInstance* whole = character.Create(probe);
  ASSERT_NE(whole, nullptr);
  const uint64_t allocations = probe.Allocations();
  RigInstanceFree(whole, probe);
  for (uint64_t failAt = 0; failAt < allocations; ++failAt) {
    RecordingRigAllocator allocator;
    allocator.FailAfter(static_cast<int64_t>(failAt));
    EXPECT_EQ(character.Create(allocator), nullptr) << failAt;
    EXPECT_EQ(allocator.Live(), 0u) << failAt;
    EXPECT_EQ(allocator.BadFrees(), 0u) << failAt;
  }
}

// One evaluation of the walk (body at about 0.97 at its start, no body
// rotation), the joints made global. Where the body's height lands depends
// on the clip: without "keep start height" the clip's root sits at the
// body, so the height travels only as root motion and the human pose holds
// the body at the root; with it the root stays on the ground and the body
// stands at its height. The facing comes from the skeleton: the test human
// has its first side at +x, so its body frame faces -z unless the human
// description's own rotation turns it round.
struct WalkAfterOneEvaluation {
  SimdFloat4 bodyInRoot, hips, hipsRotation, foot, root;
};

WalkAfterOneEvaluation EvaluateWalkOnce(bool keepStartHeight, const SimdFloat4& descriptionRotation) {
  RecordingRigAllocator allocator;
  HumanPipeline character(false);
  character.walk->settings.flags[clip_flag::kKeepStartHeight] = keepStartHeight ? 1 : 0;
  character.rig.description.transform.rotation = descriptionRotation;
  RigInstance* instance = character.Create(allocator);
  EXPECT_NE(instance, nullptr);
  if (instance == nullptr) return {};
  instance->input->deltaTime = 1.0f / 30.0f;
  RigEvaluateFrame(*instance);
  std::vector<JointTransform> global(HumanTestRig::kCount);
  JointPose globalPose;
  HumanTestRig::Bind(globalPose, global);
  PoseLocalToGlobal(character.rig.skeleton, *instance->output->skeletonPose, globalPose);
  WalkAfterOneEvaluation r;
  r.root = instance->memory->root.translation;
  r.bodyInRoot = RelativeTransform(instance->output->humanPoses[0]->root, instance->memory->root).translation;
  r.hips = global[HumanTestRig::kHips].translation - r.root;
  r.hipsRotation = global[HumanTestRig::kHips].rotation;
  r.foot = global[HumanTestRig::kFoot1].translation - r.root;
  RigInstanceFree(instance, allocator);
  return r;
}

TEST(RigPipeline, TheBodyHeightStaysInThePoseOnlyWhenTheClipKeepsItsStartHeight) {
  const SimdFloat4 identity(0, 0, 0, 1);
  const WalkAfterOneEvaluation atBody = EvaluateWalkOnce(false, identity);
  EXPECT_NEAR(atBody.bodyInRoot[1], 0.0f, 1e-3);
  EXPECT_LT(atBody.hips[1], 0.05f);
  EXPECT_LT(atBody.foot[1], -0.8f);

  const WalkAfterOneEvaluation kept = EvaluateWalkOnce(true, identity);
  EXPECT_NEAR(kept.bodyInRoot[1], 0.97f, 2e-3);
  EXPECT_NEAR(kept.hips[1], 0.97f, 0.05f);
  EXPECT_GT(kept.foot[1], 0.0f);
  // The root itself moves the same in both: one frame of the walk's motion.
  EXPECT_LT(Distance(atBody.root, kept.root), 1e-5);
}

TEST(RigPipeline, TheHipsFaceWhereTheHumanDescriptionTurnsTheBodyFrame) {
  // First side at +x: the frame built from the legs and arms faces -z.
  EXPECT_TRUE(SameRotation(EvaluateWalkOnce(true, SimdFloat4(0, 0, 0, 1)).hipsRotation, SimdFloat4(0, 1, 0, 0), 1e-3f));
  EXPECT_TRUE(SameRotation(EvaluateWalkOnce(true, SimdFloat4(0, 1, 0, 0)).hipsRotation, SimdFloat4(0, 0, 0, 1), 1e-3f));
}

}  // namespace
}  // namespace orrery::rig_pipeline_tests
