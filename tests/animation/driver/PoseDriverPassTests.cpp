// The pose driver passes on characters shaped like a level's: humanoids
// that walk and run by their graph's speed parameter and are moved by
// their root motion, generic rigs whose clips drive single channels, two
// drivers over one hierarchy, culled drivers, and the same frames on one
// thread and on the job queue's workers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "animation/AnimationTestSupport.h"
#include "animation/driver/PoseDriverFixture.h"
#include "animation/driver/PoseDriverRegistry.h"
#include "core/threads/JobQueue.h"
#include "mesh/MeshRendererComponent.h"

namespace orrery::pose_driver_pass_tests {
namespace {

using driver_test::Character;
using driver_test::RunFrame;
using driver_test::SharedAssets;

constexpr float kDt = 1.0f / 30.0f;

// The job queue of one test: the passes run their jobs on it while it
// lives.
class WorkerQueue {
 public:
  explicit WorkerQueue(int32_t workers) : queue_(workers, 4) { SetPoseDriverJobQueue(&queue_); }
  ~WorkerQueue() { SetPoseDriverJobQueue(nullptr); }

 private:
  JobQueue queue_;
};

bool SameVector(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// --- Generic rigs -------------------------------------------------------------

TEST(PoseDriverGeneric, ClipsDriveTheirChannelsAndLeaveTheRestToScripts) {
  SharedAssets assets(false);
  Character c(assets, Vector3(4, 0, -2));
  c.driver->SetApplyRootMotion(false);
  ASSERT_TRUE(c.driver->IsInitialised());
  TransformComponent* hips = c.Joint(HumanTestRig::kHips);
  TransformComponent* knee = c.Joint(HumanTestRig::kLowerLeg1);
  // A script turned and scaled the hips: no clip drives those channels.
  const Quaternion turned = NormalizeQuaternionSafe(Quaternion(0, 0.3826834f, 0, 0.9238795f));
  hips->SetLocalRotation(turned);
  hips->SetLocalScale(Vector3(2, 2, 2));
  const std::vector<PoseDriverComponent*> drivers{c.driver};
  for (int frame = 1; frame <= 20; ++frame) {
    RunFrame(drivers, kDt);
    const float t = std::fmod(frame * kDt, 1.0f);
    EXPECT_NEAR(hips->GetLocalPosition().y, 1.0f + 0.1f * std::sin(6.2831853f * t), 2e-3f) << frame;
    const Quaternion q = knee->GetLocalRotation();
    EXPECT_NEAR(q.x, std::sin(0.4f * t), 2e-3f) << frame;
    EXPECT_NEAR(q.w, std::cos(0.4f * t), 2e-3f) << frame;
  }
  EXPECT_TRUE(CompareQuaternionApproximately(hips->GetLocalRotation(), turned, 1e-6f));
  EXPECT_TRUE(SameVector(hips->GetLocalScale(), Vector3(2, 2, 2)));
  // The driver's own transform is never written by the pose.
  EXPECT_TRUE(SameVector(c.Joint(0)->GetLocalPosition(), Vector3(4, 0, -2)));
}

// --- Humanoids ----------------------------------------------------------------

TEST(PoseDriverWalking, TheLegsMoveAndRootMotionCarriesEachCharacterAtItsGaitsPace) {
  SharedAssets assets;
  Character walker(assets, Vector3(1, 0, 5));
  Character runner(assets, Vector3(-3, 0, 0));
  ASSERT_TRUE(walker.driver->IsInitialised() && runner.driver->IsInitialised());
  walker.SetSpeed(0.0f);
  runner.SetSpeed(1.0f);
  const std::vector<PoseDriverComponent*> drivers{walker.driver, runner.driver};
  TransformComponent* knee = walker.Joint(HumanTestRig::kLowerLeg1);
  std::vector<Quaternion> knees;
  std::vector<float> walked, ran;
  for (int frame = 0; frame < 60; ++frame) {
    RunFrame(drivers, kDt);
    knees.push_back(knee->GetLocalRotation());
    walked.push_back(walker.Joint(0)->GetWorldPosition().z - 5.0f);
    ran.push_back(runner.Joint(0)->GetWorldPosition().z);
  }
  // The knee bends and straightens over the cycle.
  float largest = 0.0f;
  for (const Quaternion& q : knees) largest = std::max(largest, 1.0f - std::fabs(Dot(q, knees[0])));
  EXPECT_GT(largest, 1e-3f);
  // Both move forward every frame, the second cycle as far as the first,
  // and the run (a stride 2.5 times the walk's) well ahead of the walk.
  for (int frame = 1; frame < 60; ++frame) {
    EXPECT_GT(walked[frame], walked[frame - 1]) << frame;
    EXPECT_GT(ran[frame], ran[frame - 1]) << frame;
  }
  EXPECT_NEAR(walked[59] - walked[29], walked[29], 0.02f * walked[29]);
  EXPECT_GT(ran[59], 2.0f * walked[59]);
  EXPECT_LT(ran[59], 3.0f * walked[59]);
  // Sideways nothing, and the character's pose stays over it: root motion
  // moves the character, not its hips away from it.
  EXPECT_NEAR(walker.Joint(0)->GetWorldPosition().x, 1.0f, 1e-4f);
  EXPECT_LT(std::fabs(walker.Joint(HumanTestRig::kHips)->GetLocalPosition().z), 0.1f);
  EXPECT_GT(walker.driver->GetRootMotionPosition().z, 0.0f);
}

TEST(PoseDriverRootMotion, WithoutApplyingItTheCharacterStaysButTheMotionIsKept) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  c.driver->SetApplyRootMotion(false);
  for (int frame = 0; frame < 10; ++frame) RunFrame({c.driver}, kDt);
  EXPECT_TRUE(SameVector(c.Joint(0)->GetWorldPosition(), Vector3(0, 0, 0)));
  EXPECT_GT(c.driver->GetRootMotionPosition().z, 0.0f);
}

TEST(PoseDriverRootMotion, ATurnedCharacterWalksAlongItsOwnForward) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  // Facing +x: a quarter turn about y.
  c.Joint(0)->SetLocalRotation(Quaternion(0, 0.7071068f, 0, 0.7071068f));
  for (int frame = 0; frame < 30; ++frame) RunFrame({c.driver}, kDt);
  const Vector3 at = c.Joint(0)->GetWorldPosition();
  EXPECT_GT(at.x, 1.0f);
  EXPECT_NEAR(at.z, 0.0f, 0.05f);
}

TEST(PoseDriverRootMotion, SpeedZeroStopsTheGraphAndADeltaOfZeroRunsNoPass) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  c.driver->SetSpeed(-2.0f);
  EXPECT_EQ(c.driver->GetSpeed(), 0.0f);
  for (int frame = 0; frame < 5; ++frame) RunFrame({c.driver}, kDt);
  EXPECT_EQ(c.Joint(0)->GetWorldPosition().z, 0.0f);
  c.driver->SetSpeed(1.0f);
  c.driver->AttachToManager();
  PoseDriverRegistry& registry = *GetPoseDriverRegistry();
  const Quaternion knee = c.Joint(HumanTestRig::kLowerLeg1)->GetLocalRotation();
  registry.AdvanceFrame(0.0f);
  registry.EvaluateFrame(0.0f);
  EXPECT_EQ(c.Joint(0)->GetWorldPosition().z, 0.0f);
  EXPECT_TRUE(c.Joint(HumanTestRig::kLowerLeg1)->GetLocalRotation() == knee);
  registry.AdvanceFrame(kDt);
  registry.EvaluateFrame(kDt);
  EXPECT_GT(c.Joint(0)->GetWorldPosition().z, 0.0f);
  c.driver->DetachFromManager();
}

TEST(PoseDriverCulling, ADriverWithNoRendererInViewAdvancesButIsNeverPosed) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  c.driver->SetCullingMode(PoseDriverComponent::kCullByRenderers);
  EXPECT_FALSE(c.driver->IsVisible());
  const Quaternion knee = c.Joint(HumanTestRig::kLowerLeg1)->GetLocalRotation();
  for (int frame = 0; frame < 10; ++frame) RunFrame({c.driver}, kDt);
  EXPECT_TRUE(c.Joint(HumanTestRig::kLowerLeg1)->GetLocalRotation() == knee);
  EXPECT_GT(c.Joint(0)->GetWorldPosition().z, 0.0f);
}

TEST(PoseDriverCulling, ARendererComingIntoViewDuringACameraPassPosesTheCharacterAtTheNextPassOnly) {
  SharedAssets assets;
  Character c(assets, Vector3(0, 0, 0));
  auto* boot = testing::AttachNew<MeshRendererComponent>(c.Joint(HumanTestRig::kFoot1)->GetEntity());
  auto* glove = testing::AttachNew<MeshRendererComponent>(c.Joint(HumanTestRig::kHand2)->GetEntity());
  c.driver->SetCullingMode(PoseDriverComponent::kCullByRenderers);
  EXPECT_FALSE(c.driver->IsVisible());
  TransformComponent* knee = c.Joint(HumanTestRig::kLowerLeg1);
  const Quaternion rest = knee->GetLocalRotation();
  RunFrame({c.driver}, kDt);
  EXPECT_TRUE(knee->GetLocalRotation() == rest);
  // A camera sees the boot: the cameras are reading the transforms, so
  // nothing is written now.
  boot->GetNode().NotifyBecameVisible();
  EXPECT_TRUE(c.driver->IsVisible());
  EXPECT_TRUE(knee->GetLocalRotation() == rest);
  RunFrame({c.driver}, kDt);
  const Quaternion posed = knee->GetLocalRotation();
  EXPECT_FALSE(posed == rest);
  // The other renderer going unseen changes nothing; the seen one going
  // away leaves none seen, and the pose stays as it was.
  glove->GetNode().NotifyBecameInvisible();
  EXPECT_TRUE(c.driver->IsVisible());
  Character::Detach(boot);
  EXPECT_FALSE(c.driver->IsVisible());
  RunFrame({c.driver}, kDt);
  EXPECT_TRUE(knee->GetLocalRotation() == posed);
  Character::Detach(glove);
}

// --- Many characters, many threads ---------------------------------------------

// The local pose of every joint of every character.
std::vector<float> Snapshot(const std::vector<std::unique_ptr<Character>>& characters) {
  std::vector<float> values;
  for (const auto& c : characters) {
    for (TransformComponent* t : c->joints) {
      const Vector3 p = t->GetLocalPosition();
      const Quaternion q = t->GetLocalRotation();
      values.insert(values.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
    }
  }
  return values;
}

std::vector<float> RunCrowd(int32_t workers, int frames) {
  std::unique_ptr<WorkerQueue> queue = workers > 0 ? std::make_unique<WorkerQueue>(workers) : nullptr;
  SharedAssets assets;
  std::vector<std::unique_ptr<Character>> crowd;
  std::vector<PoseDriverComponent*> drivers;
  for (int i = 0; i < 8; ++i) {
    crowd.push_back(std::make_unique<Character>(assets, Vector3(2.0f * i, 0, 0)));
    crowd.back()->SetSpeed(i / 7.0f);
    drivers.push_back(crowd.back()->driver);
  }
  for (int frame = 0; frame < frames; ++frame) RunFrame(drivers, kDt);
  EXPECT_EQ(GetPoseDriverWriteBackBatchCount(), 1u);
  return Snapshot(crowd);
}

TEST(PoseDriverJobs, ACrowdPosedOnWorkersMatchesItPosedOnOneThread) {
  const std::vector<float> one = RunCrowd(0, 24);
  const std::vector<float> many = RunCrowd(3, 24);
  ASSERT_EQ(one.size(), many.size());
  EXPECT_TRUE(one == many);
}

// Two drivers over one hierarchy: a humanoid, and a generic rig on its
// spine that drives the neck's position. Their write-backs go into
// separate batches, the later driver's last, on any number of threads.
std::vector<float> RunNested(int32_t workers, uint32_t& batches) {
  std::unique_ptr<WorkerQueue> queue = workers > 0 ? std::make_unique<WorkerQueue>(workers) : nullptr;
  SharedAssets human;
  SharedAssets generic(false);
  std::vector<std::unique_ptr<Character>> characters;
  characters.push_back(std::make_unique<Character>(human, Vector3(0, 0, 0)));
  characters.push_back(std::make_unique<Character>(human, Vector3(3, 0, 0)));
  PoseDriverComponent* neck = characters[0]->AddDriverAt(HumanTestRig::kSpine, generic);
  EXPECT_TRUE(neck->IsInitialised());
  EXPECT_TRUE(neck->IsBoundTransform(characters[0]->Joint(HumanTestRig::kNeck)));
  const std::vector<PoseDriverComponent*> drivers{characters[0]->driver, neck, characters[1]->driver};
  for (int frame = 0; frame < 12; ++frame) RunFrame(drivers, kDt);
  batches = GetPoseDriverWriteBackBatchCount();
  EXPECT_NEAR(characters[0]->Joint(HumanTestRig::kNeck)->GetLocalPosition().z, 0.3f, 1e-5f);
  EXPECT_NEAR(characters[1]->Joint(HumanTestRig::kNeck)->GetLocalPosition().z, 0.0f, 1e-5f);
  return Snapshot(characters);
}

TEST(PoseDriverJobs, TwoDriversOverOneHierarchyNeverWriteInTheSameBatch) {
  uint32_t batchesOne = 0, batchesMany = 0;
  const std::vector<float> one = RunNested(0, batchesOne);
  for (int run = 0; run < 5; ++run) {
    const std::vector<float> many = RunNested(3, batchesMany);
    EXPECT_EQ(batchesOne, 2u);
    EXPECT_EQ(batchesMany, 2u);
    EXPECT_TRUE(one == many) << run;
  }
}

}  // namespace
}  // namespace orrery::pose_driver_pass_tests
