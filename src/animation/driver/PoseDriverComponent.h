// PoseDriverComponent (class 95): animates the transform hierarchy under
// its entity from a state graph. It joins a skeleton map (which names the
// skeleton's joints) with a state graph (layers of state machines whose
// motions are clips), binds every joint to the first transform of the
// hierarchy with the joint's name, and, every frame or fixed step, lets the
// rig runtime advance the graph and evaluate the pose; then it writes the
// animated local channels back into the bound transforms and moves its own
// transform by the evaluated root motion.
//
// Every rig record of one driver is made once, when it sets up, through its
// own heap rig allocator, and released when it is torn down. Set-up that
// fails is retried at every later pass; the reason is reported once, and
// again only when it changes.
//
// Main thread, except the job bodies of the passes (PoseDriverPasses.cpp),
// which touch only their own driver's rig records and the transforms it
// writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "animation/AnimationSourceBase.h"
#include "animation/driver/PoseDriverControlState.h"
#include "animation/rig/RigEvaluation.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/memory/RigAllocator.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectRef.h"

namespace orrery {

struct ClassInitEntry;
class RendererBase;
class SkeletonMapAsset;
class StateGraphAsset;
class TransformComponent;
class JobQueue;

// Stored field names of the pose driver.
inline constexpr const char* kPoseDriverSkeletonMapField = "skeletonMap";
inline constexpr const char* kPoseDriverStateGraphField = "stateGraph";
inline constexpr const char* kPoseDriverCullingModeField = "cullingMode";
inline constexpr const char* kPoseDriverApplyRootMotionField = "applyRootMotion";
inline constexpr const char* kPoseDriverFixedStepField = "fixedStep";

// The transform attributes a generic clip's curve may animate, each named
// by a text whose CRC-32 the curve's descriptor carries as its second word;
// the channel is the one of the rig's pose (0-2 translation, 4-7 rotation,
// 8-10 scale).
struct PoseChannelName {
  const char* text;
  int32_t channel;
};
inline constexpr PoseChannelName kPoseChannelNames[10] = {
    {"position.x", 0}, {"position.y", 1}, {"position.z", 2},  {"rotation.x", 4}, {"rotation.y", 5},
    {"rotation.z", 6}, {"rotation.w", 7}, {"scale.x", 8},    {"scale.y", 9},    {"scale.z", 10}};
// The channel of an attribute hash, -1 for none.
int32_t PoseChannelOfAttribute(uint32_t attributeHash);

class PoseDriverComponent final : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(PoseDriverComponent, BehaviourBase, 95)
  ORRERY_DECLARE_TRANSFER(PoseDriverComponent)
 public:
  static constexpr int32_t kCullByRenderers = 1;
  static constexpr int32_t kCullNever = 0;

  PoseDriverComponent(AllocationLabel label, ObjectCreationMode mode);
  ~PoseDriverComponent() override;

  // Tears down, then builds every rig record; false on failure (reported
  // once per reason), else whether the driver may evaluate (visible).
  bool Initialise();
  void Teardown();
  bool IsInitialised() const { return instance_ != nullptr; }

  // The first transform below `root` (children in stored order, each
  // child's subtree right after it) whose entity's name is `name` exactly.
  static TransformComponent* FindTransformByName(TransformComponent* root, std::string_view name);

  void SetSkeletonMap(SkeletonMapAsset* map);
  SkeletonMapAsset* GetSkeletonMap();
  void SetStateGraph(StateGraphAsset* graph);
  StateGraphAsset* GetStateGraph();
  int32_t GetCullingMode() const { return cullingMode_; }
  void SetCullingMode(int32_t mode);
  bool GetApplyRootMotion() const { return applyRootMotion_ != 0; }
  void SetApplyRootMotion(bool apply) { applyRootMotion_ = apply ? 1 : 0; }
  bool GetFixedStep() const { return fixedStep_ != 0; }
  void SetFixedStep(bool fixedStep);
  float GetSpeed() const { return speed_; }
  // Values not above 0 are kept as 0.
  void SetSpeed(float speed) { speed_ = speed > 0.0f ? speed : 0.0f; }
  bool IsVisible() const { return visible_ != 0; }

  // What the last advance moved the root by (world space).
  Vector3 GetRootMotionPosition() const { return rootMotionPosition_; }
  Quaternion GetRootMotionRotation() const { return rootMotionRotation_; }
  // The driver transform's world pose as the rig sees it.
  Vector3 GetRootPosition() const { return outputPosition_; }
  Quaternion GetRootRotation() const { return outputRotation_; }

  // The rig records while initialised (controls read and write them between
  // passes), null otherwise.
  RigInstance* GetRigInstance() { return instance_; }
  const RigDefinition* GetRigDefinition() const { return definition_; }
  uint32_t GetLayerCount() const;
  // The position of layer l's first clip in the state graph's clip list.
  uint32_t GetLayerFirstClip(uint32_t layer) const;

  // Bound transforms: entry 0 is the driver's own transform (joint 0).
  const std::vector<InstanceId>& GetBoundTransforms() const { return boundTransforms_; }
  const std::vector<int32_t>& GetBoundJoints() const { return boundJoints_; }
  bool IsBoundTransform(const ObjectBase* object) const;

  void AttachToManager() override;
  void DetachFromManager() override;
  void AfterLoad(int32_t mode) override;
  void Deactivate(int32_t mode) override;
  void OnTransformChanged(int32_t mask);

  // Positions in the registry's lists, -1 when absent.
  int32_t frameListIndex = -1;
  int32_t fixedListIndex = -1;

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);
  static void InitializeClass();
  static void CleanupClass();

  // --- The passes (PoseDriverPasses.cpp) ---
  // One pass over a list of drivers: advance and/or evaluate with `dt`.
  static void UpdateDrivers(PoseDriverComponent* const* drivers, uint32_t count, float dt, bool advance,
                            bool evaluate);
  // Re-registers the renderer listeners and recomputes visible.
  void UpdateVisibility();
  // The evaluation of a frame whose delta time is 0 (no pass runs then):
  // the drivers of the list that came into view since their last
  // evaluation are posed, with an advance of no time first for those that
  // had already come into view in such a frame.
  static void CatchUpDrivers(PoseDriverComponent* const* drivers, uint32_t count);

 private:
  friend struct PoseDriverPassAccess;
  bool BindTransforms();
  bool BindClips();
  void Fail(const std::string& reason, uint32_t flags);
  void UnregisterRenderers();
  static void OnRendererVisibility(void* argument, RendererBase* renderer, int32_t event);
  TransformComponent* OwnTransform();

  // Stored.
  ObjectRef skeletonMap_;
  ObjectRef stateGraph_;
  int32_t cullingMode_ = kCullByRenderers;
  uint8_t applyRootMotion_ = 1;
  uint8_t fixedStep_ = 0;

  uint8_t visible_ = 0;
  // Set when a renderer brings the driver into view while the runtime
  // plays; an evaluation with a delta time other than 0 clears it, so a
  // driver that came into view while no time passed is advanced first when
  // it next comes into view (see posePending_).
  uint8_t catchUp_ = 0;
  float speed_ = 1.0f;

  HeapRigAllocator allocator_;
  const RigDefinition* definition_ = nullptr;
  RigInstance* instance_ = nullptr;
  // The driver transform's world pose, kept between passes.
  Vector3 outputPosition_;
  Quaternion outputRotation_ = Quaternion::Identity();
  Vector3 rootMotionPosition_;
  Quaternion rootMotionRotation_ = Quaternion::Identity();

  std::vector<InstanceId> boundTransforms_;
  std::vector<int32_t> boundJoints_;
  std::vector<RendererBase*> listenedRenderers_;
  AssetUserLink graphUser_;
  std::string lastFailure_;
  std::vector<InstanceId> warnedClips_;

  // Per pass (main thread fills, the driver's jobs read): the transforms
  // the write-back sets and the joint each takes.
  std::vector<TransformComponent*> writeTargets_;
  std::vector<int32_t> writeJoints_;
  uint8_t humanPass_ = 0;
  uint8_t writeBack_ = 0;
  // Came into view while the runtime plays and not evaluated since: a frame
  // pass of no time (where no pass runs) still poses it (CatchUpDrivers),
  // advancing it first when catchUp_ was already set then.
  uint8_t posePending_ = 0;
  uint8_t catchUpAdvance_ = 0;
  // Counts teardowns: a pass that calls scripts tells by it whether a
  // driver still has the rig records it had before (new records may lie
  // where the old ones did).
  uint32_t teardowns_ = 0;

 public:
  // Where the rig places the driver's root for the next root motion (only
  // while initialised; the transform follows at the next advance).
  void SetRootPosition(const Vector3& position) {
    if (IsInitialised()) outputPosition_ = position;
  }
  void SetRootRotation(const Quaternion& rotation) {
    if (IsInitialised()) outputRotation_ = rotation;
  }
  // Reported parameter failures, target alignment, the selected target
  // and the state-time request (PoseDriverControls).
  PoseDriverControlState controlState;
};

// Adds the class entry source (before RegisterAllClasses).
void InstallPoseDriverClassEntries();

// The queue the passes run their jobs on (null: the process-wide one).
void SetPoseDriverJobQueue(JobQueue* queue);
// The write-back batches of the last evaluation pass (drivers that write a
// transform in common go into different batches).
uint32_t GetPoseDriverWriteBackBatchCount();

}  // namespace orrery
