// The update passes of the pose drivers: the advance (state machines, clip
// evaluation and root motion) and the evaluation (the human pose, the limb
// goals and the write-back of the animated local channels), each step run
// as one job per driver on the job queue with a wait after each batch. Root
// motion, set-up and transform notifications run on the calling (main)
// thread between batches.
//
// Two drivers may bind the same transform (a character inside another's
// hierarchy, or two drivers on one rig). Write-back jobs of one batch never
// share a transform: a driver that writes a transform an earlier driver of
// the list also writes goes into a later batch, so the result is the one of
// writing the drivers back one after another in list order.
//
// Every batch is waited for before the pass returns, so no job of a pass
// runs while cameras read the transforms; renderers that come into view
// during a camera pass only mark their driver for the next pass.
#include <cmath>
#include <unordered_map>
#include <vector>

#include "animation/driver/PoseDriverComponent.h"
#include "animation/driver/PoseDriverControls.h"
#include "animation/rig/JointMath.h"
#include "animation/rig/RigEvaluation.h"
#include "core/objects/EntityObject.h"
#include "core/threads/JobQueue.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

namespace {
JobQueue* gQueueOverride = nullptr;
uint32_t gLastWriteBackBatches = 0;
}  // namespace

void SetPoseDriverJobQueue(JobQueue* queue) { gQueueOverride = queue; }
uint32_t GetPoseDriverWriteBackBatchCount() { return gLastWriteBackBatches; }

struct PoseDriverPassAccess {
  using Body = void (*)(PoseDriverComponent&);

  // One job per driver, one group, then the wait; inline without a queue
  // or when no group is free.
  static void RunBatch(const std::vector<PoseDriverComponent*>& drivers, Body body) {
    if (drivers.empty()) return;
    JobQueue* queue = gQueueOverride != nullptr ? gQueueOverride : GetJobQueue();
    struct Job {
      PoseDriverComponent* driver;
      Body body;
    };
    std::vector<Job> jobs;
    jobs.reserve(drivers.size());
    for (PoseDriverComponent* d : drivers) jobs.push_back(Job{d, body});
    const int32_t group =
        queue != nullptr && queue->GetWorkerCount() > 0 ? queue->BeginGroup(static_cast<int32_t>(jobs.size())) : -1;
    if (group < 0) {
      for (Job& job : jobs) job.body(*job.driver);
      return;
    }
    for (Job& job : jobs) {
      queue->Submit(
          group,
          [](void* data) -> int32_t {
            Job* j = static_cast<Job*>(data);
            j->body(*j->driver);
            return 0;
          },
          &job);
    }
    queue->WaitForGroup(group);
  }

  static bool IsHuman(const PoseDriverComponent& d) { return d.definition_ != nullptr && d.definition_->IsHuman(); }

  // Job: state machines, clips and the root motion of this advance.
  static void Advance(PoseDriverComponent& d) {
    RigInstance& instance = *d.instance_;
    RigUpdateStateMachines(instance);
    RigEvaluateLayers(instance);
    PoseDriverControls::AdvanceTargets(d);
    RigApplyRootMotion(instance);
    const RigDefinition& rig = *d.definition_;
    d.rootMotionPosition_ = Vector3(0, 0, 0);
    d.rootMotionRotation_ = Quaternion::Identity();
    if (IsHuman(d) || rig.rootJoint >= 0) {
      const JointTransform& delta = instance.output->rootMotionDelta;
      const float scale = IsHuman(d) ? rig.human->scale : 1.0f;
      const Vector3 step(delta.translation[0] * scale, delta.translation[1] * scale, delta.translation[2] * scale);
      d.rootMotionPosition_ = RotateVectorByQuaternion(NormalizeQuaternionSafe(d.outputRotation_), step);
      d.rootMotionRotation_ = NormalizeQuaternionSafe(
          Quaternion(delta.rotation[0], delta.rotation[1], delta.rotation[2], delta.rotation[3]));
    }
    instance.memory->notYetAdvanced = 0;
  }

  // Main thread, after the advance batch.
  static void ApplyRootMotion(PoseDriverComponent& d) {
    TransformComponent* own = d.OwnTransform();
    if (own == nullptr) return;
    if (d.applyRootMotion_ != 0) {
      const Vector3 position = d.outputPosition_ + d.rootMotionPosition_;
      const Quaternion rotation = NormalizeQuaternionSafe(MultiplyQuaternion(d.outputRotation_, d.rootMotionRotation_));
      own->SetWorldPositionAndRotation(position, rotation);
    }
    own->GetWorldPositionAndRotation(d.outputPosition_, d.outputRotation_);
  }

  static void SolveHuman(PoseDriverComponent& d) { RigSolveHumanPose(*d.instance_); }
  static void SolveGoals(PoseDriverComponent& d) {
    RigSolveLimbGoals(*d.instance_);
    RigWriteHumanPose(*d.instance_);
  }

  // Job: the animated channels of every written transform; the driver's own
  // transform (joint 0) is never written.
  static void WriteBack(PoseDriverComponent& d) {
    if (d.writeBack_ == 0) return;
    const RigInstance& instance = *d.instance_;
    const JointPose& pose = *instance.output->skeletonPose;
    const uint32_t* flags = instance.workspace->jointFlags;
    if (flags == nullptr || pose.Data() == nullptr) return;
    for (size_t i = 0; i < d.writeTargets_.size(); ++i) {
      const int32_t joint = d.writeJoints_[i];
      if (joint <= 0 || static_cast<uint32_t>(joint) >= pose.count) continue;
      const uint32_t mask = flags[joint];
      if ((mask & joint_flags::kDrivenChannels) == 0) continue;
      TransformComponent* t = d.writeTargets_[i];
      const JointTransform& x = pose[static_cast<uint32_t>(joint)];
      if ((mask & 0x7000u) != 0) t->SetLocalPositionNoNotify(Vector3(x.translation[0], x.translation[1], x.translation[2]));
      if ((mask & 0xF0000u) != 0) {
        t->SetLocalRotationNoNotify(
            NormalizeQuaternionSafe(Quaternion(x.rotation[0], x.rotation[1], x.rotation[2], x.rotation[3])));
      }
      if ((mask & 0x700000u) != 0) t->SetLocalScaleNoNotify(Vector3(x.scale[0], x.scale[1], x.scale[2]));
    }
  }

  // Main thread: the transforms the write-back of this pass sets, resolved
  // here (the instance-id table is the main thread's).
  static void ResolveWriteTargets(PoseDriverComponent& d) {
    d.writeTargets_.clear();
    d.writeJoints_.clear();
    for (size_t i = 1; i < d.boundTransforms_.size(); ++i) {
      auto* t = ObjectCast<TransformComponent>(ResolveHandle(d.boundTransforms_[i]));
      if (t == nullptr) continue;
      d.writeTargets_.push_back(t);
      d.writeJoints_.push_back(d.boundJoints_[i]);
    }
  }

  // The write-back in batches of drivers that share no transform, in list
  // order where they do.
  static void WriteBackAll(const std::vector<PoseDriverComponent*>& drivers) {
    std::unordered_map<const TransformComponent*, uint32_t> lastBatch;
    std::vector<std::vector<PoseDriverComponent*>> batches;
    for (PoseDriverComponent* d : drivers) {
      uint32_t batch = 0;
      for (const TransformComponent* t : d->writeTargets_) {
        const auto found = lastBatch.find(t);
        if (found != lastBatch.end()) batch = std::max(batch, found->second + 1);
      }
      for (const TransformComponent* t : d->writeTargets_) lastBatch[t] = batch;
      if (batches.size() <= batch) batches.resize(batch + 1);
      batches[batch].push_back(d);
    }
    gLastWriteBackBatches = static_cast<uint32_t>(batches.size());
    for (const auto& batch : batches) RunBatch(batch, &WriteBack);
    // The written transforms' world matrices go stale and their listeners
    // hear of it.
    for (PoseDriverComponent* d : drivers) {
      if (d->writeBack_ == 0) continue;
      d->writeBack_ = 0;
      if (TransformComponent* own = d->OwnTransform()) {
        for (int32_t i = 0; i < own->GetChildCount(); ++i) {
          if (TransformComponent* child = own->GetChild(i)) child->NotifyChanged(kTransformChangedPose);
        }
      }
    }
  }
};

void PoseDriverComponent::UpdateDrivers(PoseDriverComponent* const* drivers, uint32_t count, float dt, bool advance,
                                        bool evaluate) {
  using P = PoseDriverPassAccess;
  if (advance) {
    std::vector<PoseDriverComponent*> ready;
    for (uint32_t i = 0; i < count; ++i) {
      PoseDriverComponent* d = drivers[i];
      if (!d->IsInitialised()) d->Initialise();
      if (!d->IsInitialised()) continue;
      d->instance_->input->deltaTime = dt * d->speed_;
      PoseDriverControls::HandOverPendingRequest(*d);
      ready.push_back(d);
    }
    P::RunBatch(ready, &P::Advance);
    for (PoseDriverComponent* d : ready) P::ApplyRootMotion(*d);
  }
  if (evaluate) {
    std::vector<PoseDriverComponent*> all, human;
    for (uint32_t i = 0; i < count; ++i) {
      PoseDriverComponent* d = drivers[i];
      if (!d->IsInitialised()) d->Initialise();
      if (!d->IsInitialised() || d->visible_ == 0) continue;
      d->catchUp_ = 0;
      P::ResolveWriteTargets(*d);
      d->writeBack_ = 1;
      all.push_back(d);
      if (P::IsHuman(*d)) human.push_back(d);
    }
    P::RunBatch(human, &P::SolveHuman);
    P::RunBatch(human, &P::SolveGoals);
    P::WriteBackAll(all);
  }
}

}  // namespace orrery
