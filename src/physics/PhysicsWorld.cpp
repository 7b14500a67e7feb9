/*
 * Creates and releases the physics engine with its scenes, and puts a world's settings into them.
 * The class start-up hook makes the engine first, then the scenes and the particle collision
 * service; a world built after that sets engine parameters and installs the scene callbacks, and
 * its settings reach the scene after loading. When a level has gone, an empty main scene is
 * replaced and set up again in the same order. Engine, scenes and the count of live worlds sit in
 * one shared module state, and clean-up takes them down with the engine last.
 */
#include "physics/PhysicsWorld.h"

#include <algorithm>
#include <vector>

#include "core/archive/ArchiveKinds.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/threads/ThreadIds.h"
#include "physics/ParticleCollisionService.h"
#include "physics/PhysicsModuleState.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// The class of the colliders, whose transform tracking the world turns off
// while it writes poses back.
constexpr int32_t kColliderBaseClassId = 56;

// --- The objects the engine is created with ---

class PhysicsAllocator final : public SimAllocator {
 public:
  void* Allocate(size_t size, size_t alignment) override {
    // Alignments below 4 are raised to 4, while 16 stays 16. Free must use the same label as this
    // call.
    return LabeledAllocAligned(size, std::max<size_t>(alignment, 4), kLabelPhysics, 0, __FILE__, __LINE__);
  }
  void Free(void* block) override { LabeledFree(block, kLabelPhysics); }
};

class PhysicsOutput final : public SimOutputStream {
 public:
  // The global function is called by its full name because this member hides it; an unqualified
  // call would look up the member instead.
  void ReportError(int32_t code, const char* message, const char* file, int32_t line) override {
    if (code == kSimNoteRepaired) return;
    ::orrery::ReportError(message, code, file, line, kReportError);
  }
  int32_t ReportAssertViolation(const char* message, const char* file, int32_t line) override {
    ::orrery::ReportError(message, 0, file, line, kReportAssert);
    return 0;
  }
  void Print(const char* message) override { ::orrery::ReportError(message, 0, __FILE__, __LINE__, kReportLog); }
};

}  // namespace

// Made once and never destroyed: Bullet keeps using the allocator until the
// process ends.
SimAllocator& GetPhysicsAllocator() {
  static auto* allocator = new PhysicsAllocator();
  return *allocator;
}

SimOutputStream& GetPhysicsOutputStream() {
  static auto* output = new PhysicsOutput();
  return *output;
}

namespace {

// Actor groups 0, 1 and 2: nothing; touch began and ended; also still
// touching. A pair reports what either group asks for.
constexpr uint32_t kActorGroupReports[3] = {0, kSimContactStarted | kSimContactEnded,
                                            kSimContactStarted | kSimContactEnded | kSimContactTouching};

// Needs an engine, and overwrites the main and cloth scene pointers without releasing them, so
// ReleaseClothAndMainScenes must run before a second call. The parking scene survives that release
// and is made only once.
void CreateScenes() {
  PhysicsModule& module = GetPhysicsModule();
  if (module.parkingScene == nullptr) module.parkingScene = module.sdk->CreateScene(MakeSceneDesc());
  module.mainScene = CreateTimedScene();
  // Slots start empty; 4 processors give min(4 x 4, 32) = 16 of them.
  module.clothScenes.assign(static_cast<size_t>(ClothScenePoolSize(GetProcessorCount())), nullptr);
  SimScene* main = module.mainScene;
  if (main == nullptr) return;
  // Flags are joined with OR: groups 0 and 1 report began and ended, 1 and 2 also still touching,
  // 0 and 0 nothing. Both orders of a pair are set, with equal flags.
  for (uint16_t i = 0; i < 3; ++i)
    for (uint16_t j = 0; j < 3; ++j) main->SetActorGroupPairFlags(i, j, kActorGroupReports[i] | kActorGroupReports[j]);
  main->SetGroupCollisionFlag(3, 3, false);
  // Made as soon as the scene exists, so these two precede the surface materials that
  // OnLevelUnloaded recreates. The second differs from the first only in its flags.
  SimMaterialDesc plain;
  main->CreateMaterial(plain);
  plain.flags = kSimMaterialDisableFriction;
  main->CreateMaterial(plain);
}

// Empties the slots but keeps the pool and the parking scene, so no pointer to a released scene
// remains.
void ReleaseClothAndMainScenes() {
  PhysicsModule& module = GetPhysicsModule();
  for (SimScene*& scene : module.clothScenes) {
    if (scene != nullptr) module.sdk->ReleaseScene(scene);
    scene = nullptr;
  }
  if (module.mainScene != nullptr) module.sdk->ReleaseScene(module.mainScene);
  module.mainScene = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Class hooks

ORRERY_IMPLEMENT_TRANSFER(PhysicsWorld)

void PhysicsWorld::RegisterClass() { RegisterConcreteClass<PhysicsWorld>(); }

void PhysicsWorld::ClassInit() {
  PhysicsModule& module = GetPhysicsModule();
  if (module.sdk != nullptr) return;
  // Outlives the engine, so running this again after a clean-up or a failed creation does not
  // register the alias twice.
  static bool aliasRegistered = false;
  if (!aliasRegistered) {
    NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kWorldFormerBounceThresholdField,
                                             kWorldBounceThresholdField);
    aliasRegistered = true;
  }
  module.sdk = SimEngine::Create(kSimVersionWord, &GetPhysicsAllocator(), &GetPhysicsOutputStream(), SimEngineDesc{});
  if (module.sdk == nullptr) {
    ReportError("The physics engine could not be created: the program runs without physics", 0, __FILE__, __LINE__,
                kReportOutOfMemory);
    return;
  }
  module.sdk->SetParameter(kSimParamLegacySolverSwitch, 0.0f);
  CreateScenes();
  // Takes the function rather than the scene, so the service finds the new main scene after
  // OnLevelUnloaded has replaced it.
  SetParticleCollisionService(new ParticleCollisionService(&GetMainScene));
}

void PhysicsWorld::ClassCleanup() {
  PhysicsModule& module = GetPhysicsModule();
  if (module.sdk == nullptr) return;
  delete GetParticleCollisionService();
  SetParticleCollisionService(nullptr);
  for (SceneReleaseHook hook : module.releaseHooks) hook();
  if (module.mainScene != nullptr) {
    // The reports are detached first so that releasing the scene cannot call into them.
    module.mainScene->SetTriggerReport(nullptr);
    module.mainScene->SetContactReport(nullptr);
    module.mainScene->SetJointBreakReport(nullptr);
    module.sdk->ReleaseScene(module.mainScene);
    module.mainScene = nullptr;
  }
  if (module.parkingScene != nullptr) module.sdk->ReleaseScene(module.parkingScene);
  module.parkingScene = nullptr;
  for (SimScene*& scene : module.clothScenes) {
    if (scene != nullptr) module.sdk->ReleaseScene(scene);
  }
  module.clothScenes.clear();
  // Comes last because every scene is released through the engine.
  module.sdk->Release();
  module.sdk = nullptr;
}

// ---------------------------------------------------------------------------
// Construction

PhysicsWorld::PhysicsWorld(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {
  layerCollisionMasks.assign(kLayerCount, 0xFFFFFFFFu);
  // Counted with or without an engine, as the destructor always counts down.
  ++GetPhysicsModule().liveWorlds;
  if (SimEngine* sdk = GetPhysicsSdk()) {
    sdk->SetParameter(kSimParamContactOffset, kDefaultContactOffset);
    sdk->SetParameter(kSimParamContinuousCollision, 1.0f);
    sdk->SetParameter(kSimParamContinuousCollisionEpsilon, kDefaultContactOffset);
    ApplyDefaultMaterial();
    InstallSceneCallbacks();
  }
  CollectDerivedClassIds(kColliderBaseClassId, colliderClassIds, true);
}

PhysicsWorld::~PhysicsWorld() {
  // Another world (the content tool reads one back while it writes one)
  // keeps the reports.
  if (--GetPhysicsModule().liveWorlds == 0) RemoveSceneCallbacks();
  // The nodes belong to the bodies, so they are unlinked, not deleted; otherwise they would still
  // point into lists that are gone.
  interpolatedBodies.UnlinkAll();
  for (IntrusiveList& list : bodiesByDepth) list.UnlinkAll();
}

void PhysicsWorld::Reset() {
  if (GetPhysicsSdk() == nullptr) return;
  // Changes the field only; the main scene gets the value in AfterLoad.
  gravity = Vector3(0.0f, kGravityY, 0.0f);
  // Unlike the constructor's assign, this keeps existing words: 20 stored words stay and words 20
  // to 31 are added with all bits set.
  layerCollisionMasks.resize(kLayerCount, 0xFFFFFFFFu);
  solverIterationCount = kDefaultSolverIterations;
  GetPhysicsSdk()->SetParameter(kSimParamContactOffset, kDefaultContactOffset);
}

void PhysicsWorld::AfterLoad(int32_t mode) {
  (void)mode;
  if (GetPhysicsSdk() == nullptr) return;
  if (SimScene* main = GetMainScene()) main->SetGravity(gravity);
  ApplyLayerCollisionMatrix();
  ApplyDefaultMaterial();
}

void PhysicsWorld::OnLevelUnloaded() {
  PhysicsModule& module = GetPhysicsModule();
  SimScene* main = module.mainScene;
  if (module.sdk == nullptr || main == nullptr) return;
  // Anything left over keeps the old scene, since its owner would otherwise hold a pointer into a
  // released one.
  if (main->GetActorCount() != 0 || main->GetJointCount() != 0 || main->GetClothCount() != 0) return;
  // Surface materials keep their values across the rebuild and take new
  // indices in the new main scene.
  std::vector<ObjectBase*> materials;
  FindObjectsOfClass(SurfaceMaterial::kClassId, &materials, true);
  // Must run while the old scene still exists; the same list is walked again once the new one is
  // ready.
  for (ObjectBase* material : materials) static_cast<SurfaceMaterial*>(material)->ReleaseSdkMaterialForSceneRebuild();
  RemoveSceneCallbacks();
  ReleaseClothAndMainScenes();
  CreateScenes();
  InstallSceneCallbacks();
  for (ObjectBase* material : materials) static_cast<SurfaceMaterial*>(material)->RecreateSdkMaterialAfterSceneRebuild();
  // The new scene has none of the world's settings yet, so gravity, layer matrix and default
  // material are applied again.
  AfterLoad(kAfterLoadDefault);
}

}  // namespace orrery
