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
//
// Scripts take part between batches (PoseDriverMessages.h): after the
// advance they may move the entity by its root motion themselves, and
// after the first goal pass of an evaluation each layer that asks for one
// gets a goal message, whose goals are solved and written back at once.
// A script may tear down or set up any driver from there: every later step
// checks that a driver still has the rig records it had when the pass
// began, and leaves out one that does not.
#include <cmath>
#include <unordered_map>
#include <vector>

#include "animation/driver/PoseDriverComponent.h"
#include "animation/driver/PoseDriverControls.h"
#include "animation/driver/PoseDriverMessages.h"
#include "animation/rig/JointMath.h"
#include "animation/rig/RigEvaluation.h"
#include "animation/rig/RigRuntimeRecords.h"
#include "animation/rig/StateGraphConstant.h"
#include "core/memory/AllocationLabel.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/RootMotionMessage.h"
#include "core/objects/RuntimePlayState.h"
#include "core/threads/JobQueue.h"
#include "core/transform/TransformComponent.h"
#include "script/EngineScriptContract.h"

namespace orrery {

namespace {
JobQueue* gQueueOverride = nullptr;
uint32_t gLastWriteBackBatches = 0;
}  // namespace

void SetPoseDriverJobQueue(JobQueue* queue) { gQueueOverride = queue; }
uint32_t GetPoseDriverWriteBackBatchCount() { return gLastWriteBackBatches; }

using DriverList = LabeledVector<PoseDriverComponent*>;

struct PoseDriverPassAccess {
  using Body = void (*)(PoseDriverComponent&);

  // One job per driver, one group, then the wait; inline without a queue
  // or when no group is free.
  // The passes' lists live for one call: they come from the thread's frame
  // stack, so that a steady frame takes nothing from the heap.
  static DriverList MakeDriverList() { return MakeLabeledVector<PoseDriverComponent*>(kLabelTempScratch); }

  static void RunBatch(const DriverList& drivers, Body body) {
    if (drivers.empty()) return;
    JobQueue* queue = gQueueOverride != nullptr ? gQueueOverride : GetJobQueue();
    struct Job {
      PoseDriverComponent* driver;
      Body body;
    };
    LabeledVector<Job> jobs = MakeLabeledVector<Job>(kLabelTempScratch);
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

  // Main thread, after the advance batch: a script of the entity that
  // handles the root-motion message moves the entity itself; otherwise,
  // while the driver applies root motion, a component of the entity may
  // take it (a rigid body, a character mover), and when none does the
  // transform is set. Either way the rig then sees the transform where it
  // ended up, so the next advance starts from it and turns its motion with
  // the entity's rotation (a script that moves the entity its own way is
  // never pulled back).
  static void ApplyRootMotion(PoseDriverComponent& d) {
    EntityObject* entity = d.GetEntity();
    TransformComponent* own = d.OwnTransform();
    if (entity == nullptr || own == nullptr) return;
    if ((entity->GetEventMask() & kPoseRootMotionEventBit) != 0) {
      MessageArgument none;
      const DestroyImmediateForbiddenScope forbid;
      entity->SendMessageToComponents(kPoseRootMotionScriptMessage, &none);
    } else if (d.applyRootMotion_ != 0) {
      RootMotionRecord record;
      record.displacement = d.rootMotionPosition_;
      record.targetRotation = NormalizeQuaternionSafe(MultiplyQuaternion(d.outputRotation_, d.rootMotionRotation_));
      record.gravityWeight = d.instance_ != nullptr ? d.instance_->output->layerValue : 0.0f;
      MessageArgument argument{kMessageArgumentRootMotion, reinterpret_cast<uintptr_t>(&record), 0};
      {
        const DestroyImmediateForbiddenScope forbid;
        entity->SendMessageToComponents(kRootMotionMessage, &argument);
      }
      if (record.handled == 0)
        own->SetWorldPositionAndRotation(d.outputPosition_ + record.displacement, record.targetRotation);
    }
    // Nothing was destroyed, but the transform may have left the entity.
    if ((own = d.OwnTransform()) != nullptr) own->GetWorldPositionAndRotation(d.outputPosition_, d.outputRotation_);
  }

  // Whether a driver still has the rig records it had when the pass began
  // (a script may have torn it down or set it up again since).
  static bool Unchanged(const PoseDriverComponent& d, uint32_t teardowns) {
    return d.instance_ != nullptr && d.teardowns_ == teardowns;
  }

  // Whether the layer asks for a goal pass.
  static bool LayerWantsGoals(const PoseDriverComponent& d, uint32_t layer) {
    const StateGraphConstant* graph = d.instance_ != nullptr ? d.instance_->graph : nullptr;
    if (graph == nullptr || layer >= graph->layers.count) return false;
    const LayerConstant* constant = graph->layers.At(layer);
    return constant != nullptr && constant->ikPass != 0;
  }

  // Whether a script of the character's entity hears the goal message of
  // any of its layers.
  static bool HearsGoals(const PoseDriverComponent& d) {
    const EntityObject* entity = d.GetEntity();
    if (entity == nullptr || (entity->GetEventMask() & kPoseGoalsEventBit) == 0) return false;
    for (uint32_t l = 0; l < d.GetLayerCount(); ++l)
      if (LayerWantsGoals(d, l)) return true;
    return false;
  }

  // Whether any limb goal or look-at weight is above 0: only then does a
  // goal pass change the pose.
  static bool HasGoals(const PoseDriverComponent& d) {
    const RigOutput* out = d.instance_ != nullptr ? d.instance_->output : nullptr;
    const HumanPose* full = out != nullptr ? out->humanPoses[0] : nullptr;
    if (full == nullptr) return false;
    for (int i = 0; i < 4; ++i)
      if (full->lookAtWeights[i] > 0.0f) return true;
    for (const HumanGoal& g : full->goals)
      if (g.positionWeight > 0.0f || g.rotationWeight > 0.0f) return true;
    return false;
  }

  static void SolveHuman(PoseDriverComponent& d) { RigSolveHumanPose(*d.instance_); }
  static void SolveGoals(PoseDriverComponent& d) {
    if (d.humanPass_ == 0) return;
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
  static void WriteBackAll(const DriverList& drivers) {
    using BatchEntry = std::pair<const TransformComponent* const, uint32_t>;
    std::unordered_map<const TransformComponent*, uint32_t, std::hash<const TransformComponent*>,
                       std::equal_to<const TransformComponent*>, LabeledAllocator<BatchEntry>>
        lastBatch(0, std::hash<const TransformComponent*>(), std::equal_to<const TransformComponent*>(),
                  LabeledAllocator<BatchEntry>(kLabelTempScratch));
    LabeledVector<uint32_t> batchOf = MakeLabeledVector<uint32_t>(kLabelTempScratch);
    batchOf.reserve(drivers.size());
    uint32_t batchCount = 0;
    for (PoseDriverComponent* d : drivers) {
      uint32_t batch = 0;
      for (const TransformComponent* t : d->writeTargets_) {
        const auto found = lastBatch.find(t);
        if (found != lastBatch.end()) batch = std::max(batch, found->second + 1);
      }
      for (const TransformComponent* t : d->writeTargets_) lastBatch[t] = batch;
      batchOf.push_back(batch);
      batchCount = std::max(batchCount, batch + 1);
    }
    gLastWriteBackBatches = batchCount;
    DriverList batch = MakeDriverList();
    batch.reserve(drivers.size());
    for (uint32_t b = 0; b < batchCount; ++b) {
      batch.clear();
      for (size_t i = 0; i < drivers.size(); ++i)
        if (batchOf[i] == b) batch.push_back(drivers[i]);
      RunBatch(batch, &WriteBack);
    }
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
    DriverList ready = P::MakeDriverList();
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
    DriverList all = P::MakeDriverList();
    DriverList human = P::MakeDriverList();
    LabeledVector<uint32_t> allSetUps = MakeLabeledVector<uint32_t>(kLabelTempScratch);
    LabeledVector<uint32_t> humanSetUps = MakeLabeledVector<uint32_t>(kLabelTempScratch);
    uint32_t maxLayers = 0;
    for (uint32_t i = 0; i < count; ++i) {
      PoseDriverComponent* d = drivers[i];
      d->posePending_ = 0;
      if (!d->IsInitialised()) d->Initialise();
      if (!d->IsInitialised() || d->visible_ == 0) continue;
      P::ResolveWriteTargets(*d);
      all.push_back(d);
      allSetUps.push_back(d->teardowns_);
      if (!P::IsHuman(*d)) continue;
      d->humanPass_ = 1;
      human.push_back(d);
      humanSetUps.push_back(d->teardowns_);
      maxLayers = std::max(maxLayers, d->GetLayerCount());
    }
    // The human pose and the goals set before the pass. Characters whose
    // scripts hear the goal message are written back now: those scripts see
    // the pose they set goals for.
    P::RunBatch(human, &P::SolveHuman);
    P::RunBatch(human, &P::SolveGoals);
    DriverList heard = P::MakeDriverList();
    for (PoseDriverComponent* d : human) {
      if (!P::HearsGoals(*d)) continue;
      d->writeBack_ = 1;
      heard.push_back(d);
    }
    P::WriteBackAll(heard);
    // Layer by layer, the scripts set goals; the characters whose goals then
    // weigh anything are solved and written again.
    for (uint32_t layer = 0; layer < maxLayers && !heard.empty(); ++layer) {
      for (size_t i = 0; i < human.size(); ++i) {
        PoseDriverComponent* d = human[i];
        const bool asks = P::Unchanged(*d, humanSetUps[i]) && P::LayerWantsGoals(*d, layer);
        d->humanPass_ = asks ? 1 : 0;
        if (!asks) continue;
        EntityObject* entity = d->GetEntity();
        if (entity == nullptr || (entity->GetEventMask() & kPoseGoalsEventBit) == 0) continue;
        MessageArgument argument = MessageArgument::Int(static_cast<int32_t>(layer));
        const DestroyImmediateForbiddenScope forbid;
        entity->SendMessageToComponents(kPoseGoalsMessage, &argument);
      }
      DriverList solve = P::MakeDriverList();
      for (size_t i = 0; i < human.size(); ++i) {
        PoseDriverComponent* d = human[i];
        const bool solves = d->humanPass_ != 0 && P::Unchanged(*d, humanSetUps[i]) && P::HasGoals(*d);
        d->humanPass_ = d->writeBack_ = solves ? 1 : 0;
        if (solves) solve.push_back(d);
      }
      P::RunBatch(solve, &P::SolveGoals);
      P::WriteBackAll(solve);
    }
    // The final write-back of every character, in list order where they
    // share transforms.
    DriverList written = P::MakeDriverList();
    for (size_t i = 0; i < all.size(); ++i) {
      PoseDriverComponent* d = all[i];
      d->humanPass_ = 0;
      d->writeBack_ = P::Unchanged(*d, allSetUps[i]) ? 1 : 0;
      if (d->writeBack_ != 0) written.push_back(d);
      // A pass of no time leaves a driver that came into view to be
      // advanced when it next does.
      if (dt != 0.0f) d->catchUp_ = 0;
    }
    P::WriteBackAll(written);
  }
}

void PoseDriverComponent::CatchUpDrivers(PoseDriverComponent* const* drivers, uint32_t count) {
  DriverList advanced = PoseDriverPassAccess::MakeDriverList();
  DriverList posed = PoseDriverPassAccess::MakeDriverList();
  for (uint32_t i = 0; i < count; ++i) {
    PoseDriverComponent* d = drivers[i];
    if (d->posePending_ == 0 || d->visible_ == 0) continue;
    (d->catchUpAdvance_ != 0 ? advanced : posed).push_back(d);
  }
  if (!advanced.empty()) UpdateDrivers(advanced.data(), static_cast<uint32_t>(advanced.size()), 0.0f, true, true);
  if (!posed.empty()) UpdateDrivers(posed.data(), static_cast<uint32_t>(posed.size()), 0.0f, false, true);
}

}  // namespace orrery
