// PhysicsWorld (class 55, global manager 10): the settings content stores
// for physics (gravity, default surface material, bounce threshold, sleep
// speeds, largest angular speed, contact offset, solver iterations, whether
// queries hit triggers, the 32 x 32 layer collision matrix), applied to the
// simulation layer and changed at run time; the queues the scene reports
// fill during a step; the lists of bodies that the stepping writes back and
// interpolates; the pool of cloth scenes.
//
// Module state lives beside it for the whole run: the engine (GetPhysicsSdk)
// and its main, parking and cloth scenes, made by the class start-up hook
// before any manager loads and released by the class clean-up hook. Without
// an engine (creation failed) every operation that needs one does nothing.
//
// Stored form (every archive kind): gravity (3 floats), defaultMaterial
// (reference), bounceThreshold, sleepVelocity, sleepAngularVelocity,
// maxAngularVelocity, defaultContactOffset (floats that live in the engine's
// numbered parameters, not in the object), solverIterationCount (int32),
// queriesHitTriggers (byte), alignment, layerCollisionMasks (count + uint32
// words). Values read from content that the engine cannot take (not finite
// gravity or speeds, offsets and speeds not above 0, iteration counts
// outside 1..100, a matrix that is not 32 symmetric words) are repaired, and
// one warning lists every repair of the read.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Vector3.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "objectstore/IntrusiveList.h"
#include "physics/PhysicsEvents.h"
#include "physics/PhysicsNames.h"

namespace orrery {

class SimAllocator;
class SimEngine;
class SimOutputStream;
class SimScene;

class PhysicsWorld : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(PhysicsWorld, GlobalManagerBase, 55)
  ORRERY_DECLARE_TRANSFER(PhysicsWorld)
 public:
  // Fixed constants.
  static constexpr float kGravityY = -9.81f;              // g: gravity (0, g, 0)
  // The smoothed frame time of the cloth step: new = a x frame + b x old.
  static constexpr float kClothDeltaFrameWeight = 0.2f;
  static constexpr float kClothDeltaKeptWeight = 0.8f;
  static constexpr float kDefaultContactOffset = 0.01f;    // parameters 1 and 73
  static constexpr float kDefaultFriction = 0.6f;          // scene material 0 without a default material
  static constexpr float kSceneStepLimit = 1.0f;           // timing of the main and cloth scenes
  static constexpr int32_t kSceneSubStepLimit = 8;
  static constexpr uint32_t kSceneFlags = 64;
  static constexpr int32_t kDefaultSolverIterations = 6;
  static constexpr int32_t kMaxSolverIterations = 100;
  static constexpr int32_t kLayerCount = 32;
  static constexpr int32_t kDepthListCount = 64;
  static constexpr int32_t kMaxClothScenes = 32;
  // What the engine parameter getters answer without an engine.
  static constexpr float kBounceThresholdWithoutEngine = 2.0f;
  static constexpr float kSleepVelocityWithoutEngine = 0.15f;
  static constexpr float kSleepAngularVelocityWithoutEngine = 0.14f;
  static constexpr float kMaxAngularVelocityWithoutEngine = 7.0f;
  static constexpr float kContactOffsetWithoutEngine = 1.0f;

  PhysicsWorld(AllocationLabel label, ObjectCreationMode mode);
  ~PhysicsWorld() override;

  // Class hooks (the class list's entry of class 55).
  static void ClassInit();
  static void ClassCleanup();

  // With an engine: gravity (0, g, 0), 32 matrix words (added ones all set),
  // 6 solver iterations, parameter 1 back to its constant.
  void Reset() override;
  // With an engine: the main scene's gravity, the layer matrix and the
  // default material.
  void AfterLoad(int32_t mode) override;

  // --- Stepping (the frame tick's physics hooks) ---
  // Before the first fixed step of a frame: interpolated bodies that are
  // awake take their true pose again (no transform messages).
  void BeginFixedSteps();
  // One fixed step: the interpolation nodes keep the poses before it, the
  // main scene is simulated by the fixed delta and fetched, the poses of
  // awake bodies are written back parents first, and the queued trigger and
  // contact events are sent to the entities while immediate destruction is
  // forbidden; the queues are then empty.
  void FixedStep();
  // Once per frame after the fixed steps: bodies with interpolation move
  // their transforms between the last two steps (or ahead of the last one).
  void InterpolatePoses();
  // Once per rendered frame (after the late behaviours and the audio
  // update): the smoothed frame time follows the frame's, and every cloth
  // scene that holds cloths is stepped by it on the job queue, one job per
  // scene, the main thread waiting for all of them; empty cloth scenes are
  // released. The skinned meshes are skinned before and their vertex data
  // uploaded after (ClothSkinnedMeshHooks).
  void StepClothScenes();
  // One cloth scene's step (a job): gravity scaled by fixed delta /
  // smoothed delta, a step of the smoothed delta, the cloths' write-back.
  // Nothing when the smoothed delta is not above 0.
  static int32_t ClothSceneJob(void* job);
  // At time scale 0: a zero-length step of the main scene (contacts and
  // overlaps refreshed, nothing moves). Nothing is delivered: records of
  // pairs that began or ended (and of broken joints) wait in the queues for
  // the next fixed step, records of pairs still touching are dropped.
  void PausedStep();
  // After a level's objects are gone: a main scene without actors, joints
  // and cloths is made anew (cloth scenes too), with the settings applied.
  void OnLevelUnloaded();

  // --- Settings ---
  // Non-finite gravity is refused (reported).
  void SetGravity(const Vector3& value);
  Vector3 GetGravity() const { return gravity; }
  // Engine parameters; setters refuse what the engine cannot take
  // (reported) and do nothing without an engine.
  void SetBounceThreshold(float value);
  float GetBounceThreshold() const;
  void SetSleepVelocity(float value);
  float GetSleepVelocity() const;
  void SetSleepAngularVelocity(float value);
  float GetSleepAngularVelocity() const;
  void SetMaxAngularVelocity(float value);
  float GetMaxAngularVelocity() const;
  void SetDefaultContactOffset(float value);
  float GetDefaultContactOffset() const;
  // min(value, 100) for positive values, 1 otherwise; only with an engine.
  void SetSolverIterationCount(int32_t value);
  int32_t GetSolverIterationCount() const { return solverIterationCount; }
  bool GetQueriesHitTriggers() const { return queriesHitTriggers != 0; }
  void SetQueriesHitTriggers(bool value) { queriesHitTriggers = value ? 1 : 0; }

  // Layers 0..31 (others reported, nothing changes): ignore clears bit b of
  // word a and bit a of word b, otherwise sets both; the main scene follows.
  void SetLayerCollision(int32_t a, int32_t b, bool ignore);
  // True when the main scene ignores the pair (layers outside 0..31:
  // reported, false).
  bool GetLayerCollision(int32_t a, int32_t b) const;

  // --- Helpers for the components ---
  // Links the node at the end of list min(depth, 63); depths of 63 or more
  // are reported.
  void AddBodyByDepth(int32_t depth, IntrusiveListNode& node);
  // A body's depth node leaves the lists: a write-back walking them steps
  // over it (the node is unlinked by its body).
  void ForgetBodyDepthNode(IntrusiveListNode& node);
  // The cloth scene with the least load (new scenes made on demand); null
  // without an engine.
  SimScene* PickClothScene();
  // Whether the collider classes receive transform-changed messages.
  void SetColliderTransformTracking(bool on);

  // Scene material 0 from the default surface material, else the built-in
  // default (friction kDefaultFriction, no bounce).
  void ApplyDefaultMaterial();
  void ApplyBuiltInDefaultMaterial();
  void ApplyLayerCollisionMatrix();
  void InstallSceneCallbacks();
  void RemoveSceneCallbacks();
  void ClearEventQueues();
  // Room in the contact queues for `pairCount` touching pairs of one step,
  // made when the scene's moving population grows (its contact report asks
  // for it) rather than in the steps that reach the count.
  void ReserveContactRecords(size_t pairCount);

  // --- Fields ---
  Vector3Field gravity = Vector3(0.0f, kGravityY, 0.0f);
  uint8_t queriesHitTriggers = 1;
  uint8_t colliderTransformTracking = 1;
  ObjectRef defaultMaterial;
  ObjectBase* resolvedDefaultMaterial = nullptr;
  std::vector<ComponentBase*> overlapResults;
  std::vector<TriggerEventRecord> triggerEvents;
  std::vector<ContactEventRecord> contactEvents;
  // Kept across frames so that steady contact reports take no heap block:
  // the list a dispatch walks, and delivered records whose point lists
  // keep their storage for the next reports.
  std::vector<ContactEventRecord> dispatchedContactEvents;
  std::vector<ContactEventRecord> spareContactEvents;
  // The touching pairs one step may report that the three lists above have
  // room for, and the spare records made for them with room for a
  // manifold's points (ReserveContactRecords).
  size_t reservedContactRecords = 0;
  size_t seededContactRecords = 0;
  std::vector<JointBreakRecord> jointBreakEvents;
  int32_t solverIterationCount = kDefaultSolverIterations;
  std::vector<int32_t> colliderClassIds;
  IntrusiveList interpolatedBodies;
  float smoothedFrameDelta = 0.0f;
  IntrusiveList bodiesByDepth[kDepthListCount];
  int32_t clothJobGroup = -1;
  std::vector<uint32_t> layerCollisionMasks;

 private:
  // The write-back's place in the depth lists while it walks them: the node
  // it visits next, and the one it is visiting (null once that body left).
  IntrusiveListNode* writeBackNext_ = nullptr;
  IntrusiveListNode* writeBackCurrent_ = nullptr;
  void WritePosesBack();
  void DispatchEvents();
  // The five values that live in the engine, as the stored form sees them.
  struct EngineSettings {
    float bounceThreshold;
    float sleepVelocity;
    float sleepAngularVelocity;
    float maxAngularVelocity;
    float contactOffset;
  };
  EngineSettings ReadEngineSettings() const;
  // After a read: repairs what the engine cannot take (one warning for all),
  // then hands the engine its values.
  void RepairAndApplyStoredSettings(EngineSettings& settings, int32_t storedIterations);
};

// What the cloth step asks of the skinned meshes: skin the registered
// skinned meshes for the frame (mode 0) before the cloth scenes step, and
// copy their vertex data into their buffers after. Installed by the
// subsystem that skins meshes; without them the cloth step skips both.
struct ClothSkinnedMeshHooks {
  void (*runSkinnedMeshPass)(int32_t mode) = nullptr;
  void (*uploadSkinnedVertexData)() = nullptr;
  // A cloth scene's cloths write their simulated vertices back (on the
  // scene's job, after its step).
  void (*writeBackClothVertices)(SimScene* scene) = nullptr;
};
void SetClothSkinnedMeshHooks(const ClothSkinnedMeshHooks& hooks);

// Services that hold engine objects living in the world's scenes (the
// character controllers) add a release hook: the class clean-up hook calls
// each, in the order added, before the scenes are released, so nothing of
// theirs outlives its scene. Adding a hook already in the list does nothing.
using SceneReleaseHook = void (*)();
void AddSceneReleaseHook(SceneReleaseHook hook);

// The manager of slot 10, or null (also when the slot holds another class).
PhysicsWorld* GetPhysicsWorld();

// The objects the engine is made with: every engine (and Bullet) allocation
// under kLabelPhysics; the engine's errors, assertion failures and prints
// as reports (its notes about repairs it made itself are dropped).
SimAllocator& GetPhysicsAllocator();
SimOutputStream& GetPhysicsOutputStream();

// Module state: null before the class start-up hook, after the clean-up
// hook and when the engine could not be made.
SimEngine* GetPhysicsSdk();
SimScene* GetMainScene();
SimScene* GetParkingScene();
const std::vector<SimScene*>& GetClothScenes();
// Entries of the cloth-scene pool for a processor count: 1 below 2
// processors, else min(4 x count, 32).
int32_t ClothScenePoolSize(int32_t processorCount);

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void PhysicsWorld::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  // The engine's values stand in for the five fields the object does not
  // keep: written from the engine, read over the engine's current values (so
  // a field absent from an older layout keeps them).
  EngineSettings settings = ReadEngineSettings();
  int32_t iterations = solverIterationCount;
  transfer.Transfer(gravity, kWorldGravityField);
  transfer.Transfer(defaultMaterial, kWorldDefaultMaterialField);
  transfer.Transfer(settings.bounceThreshold, kWorldBounceThresholdField);
  transfer.Transfer(settings.sleepVelocity, kWorldSleepVelocityField);
  transfer.Transfer(settings.sleepAngularVelocity, kWorldSleepAngularVelocityField);
  transfer.Transfer(settings.maxAngularVelocity, kWorldMaxAngularVelocityField);
  transfer.Transfer(settings.contactOffset, kWorldContactOffsetField);
  transfer.Transfer(iterations, kWorldSolverIterationsField);
  transfer.Transfer(queriesHitTriggers, kWorldQueriesHitTriggersField);
  transfer.Align();
  transfer.Transfer(layerCollisionMasks, kWorldLayerMatrixField);
  if constexpr (TransferFunction::kIsReading) RepairAndApplyStoredSettings(settings, iterations);
}

}  // namespace orrery
