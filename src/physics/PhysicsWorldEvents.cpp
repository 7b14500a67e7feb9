#include "physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/archive/ArchiveKinds.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/text/FormatString.h"
#include "core/threads/JobQueue.h"
#include "core/threads/ThreadIds.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/EntityObject.h"
#include "core/math/RotationConversions.h"
#include "objectstore/ObjectDestruction.h"
#include "physics/ColliderBase.h"
#include "physics/JointComponents.h"
#include "physics/ParticleCollisionService.h"
#include "physics/PhysicsMessages.h"
#include "physics/RigidBodyComponent.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// The class that surface materials belong to (their own class comes with
// the surface-material component; until then a reference to one is treated
// as no material).
constexpr int32_t kSurfaceMaterialClassId = 134;
constexpr int32_t kColliderBaseClassId = 56;

// --- The objects the engine is created with ---

class PhysicsAllocator final : public SimAllocator {
 public:
  void* Allocate(size_t size, size_t alignment) override {
    return LabeledAllocAligned(size, std::max<size_t>(alignment, 4), kLabelPhysics, 0, __FILE__, __LINE__);
  }
  void Free(void* block) override { LabeledFree(block, kLabelPhysics); }
};

class PhysicsOutput final : public SimOutputStream {
 public:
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

// --- Module state ---

struct PhysicsModule {
  SimEngine* sdk = nullptr;
  SimScene* mainScene = nullptr;
  SimScene* parkingScene = nullptr;
  std::vector<SimScene*> clothScenes;
  int32_t liveWorlds = 0;
  std::vector<SceneReleaseHook> releaseHooks;
};

PhysicsModule& Module() {
  static auto* module = new PhysicsModule();
  return *module;
}

SimSceneDesc MakeSceneDesc() {
  SimSceneDesc desc;
  desc.gravity = Vector3::Zero();
  desc.flags = PhysicsWorld::kSceneFlags;
  desc.timingMode = SimTimingMode::kFixed;
  desc.maxTimestep = 1.0f / 60.0f;
  desc.maxSubSteps = PhysicsWorld::kSceneSubStepLimit;
  return desc;
}

SimScene* CreateTimedScene() {
  SimScene* scene = Module().sdk->CreateScene(MakeSceneDesc());
  if (scene == nullptr) return nullptr;
  scene->SetGravity(Vector3(0.0f, PhysicsWorld::kGravityY, 0.0f));
  scene->SetTiming(PhysicsWorld::kSceneStepLimit, PhysicsWorld::kSceneSubStepLimit, SimTimingMode::kVariable);
  return scene;
}

// Actor groups 0, 1 and 2: nothing; touch began and ended; also still
// touching. A pair reports what either group asks for.
constexpr uint32_t kActorGroupReports[3] = {0, kSimContactStarted | kSimContactEnded,
                                            kSimContactStarted | kSimContactEnded | kSimContactTouching};

void CreateScenes() {
  PhysicsModule& module = Module();
  if (module.parkingScene == nullptr) module.parkingScene = module.sdk->CreateScene(MakeSceneDesc());
  module.mainScene = CreateTimedScene();
  module.clothScenes.assign(static_cast<size_t>(ClothScenePoolSize(GetProcessorCount())), nullptr);
  SimScene* main = module.mainScene;
  if (main == nullptr) return;
  for (uint16_t i = 0; i < 3; ++i)
    for (uint16_t j = 0; j < 3; ++j) main->SetActorGroupPairFlags(i, j, kActorGroupReports[i] | kActorGroupReports[j]);
  main->SetGroupCollisionFlag(3, 3, false);
  SimMaterialDesc plain;
  main->CreateMaterial(plain);
  plain.flags = kSimMaterialDisableFriction;
  main->CreateMaterial(plain);
}

void ReleaseClothAndMainScenes() {
  PhysicsModule& module = Module();
  for (SimScene*& scene : module.clothScenes) {
    if (scene != nullptr) module.sdk->ReleaseScene(scene);
    scene = nullptr;
  }
  if (module.mainScene != nullptr) module.sdk->ReleaseScene(module.mainScene);
  module.mainScene = nullptr;
}

// --- The reports: they only append to the world's queues ---

ComponentBase* ColliderOf(SimShape* shape) {
  return shape != nullptr ? static_cast<ComponentBase*>(shape->userData) : nullptr;
}
ComponentBase* FirstColliderOf(SimActor* actor) {
  return actor != nullptr && actor->GetShapeCount() > 0 ? ColliderOf(actor->GetShapes()[0]) : nullptr;
}

class WorldReports final : public SimTriggerReport, public SimContactReport, public SimJointBreakReport {
 public:
  void OnTrigger(SimShape& triggerShape, SimShape& otherShape, uint32_t status) override {
    PhysicsWorld* world = GetPhysicsWorld();
    if (world == nullptr) return;
    TriggerEventRecord record;
    record.status = status == kSimTriggerEnter ? kTriggerEntered : status == kSimTriggerLeave ? kTriggerLeft : kTriggerInside;
    record.trigger = ColliderOf(&triggerShape);
    record.other = ColliderOf(&otherShape);
    world->triggerEvents.push_back(record);
  }

  void OnContactNotify(const SimContactPair& pair, uint32_t events) override {
    PhysicsWorld* world = GetPhysicsWorld();
    if (world == nullptr) return;
    ContactEventRecord& record = world->contactEvents.emplace_back();
    record.eventFlags = static_cast<int32_t>(events);
    SimActor* a = pair.actors[0];
    SimActor* b = pair.actors[1];
    record.rigidBodyA = a != nullptr ? static_cast<ComponentBase*>(a->userData) : nullptr;
    record.rigidBodyB = b != nullptr ? static_cast<ComponentBase*>(b->userData) : nullptr;
    record.colliderA = FirstColliderOf(a);
    record.colliderB = FirstColliderOf(b);
    record.sumNormalForce = pair.sumNormalForce;
    record.sumFrictionForce = pair.sumFrictionForce;
    const Vector3 velocityA = a != nullptr && a->IsDynamic() ? a->GetLinearVelocity() : Vector3::Zero();
    const Vector3 velocityB = b != nullptr && b->IsDynamic() ? b->GetLinearVelocity() : Vector3::Zero();
    record.relativeVelocity = velocityA - velocityB;
    record.points.reserve(pair.points.size());
    for (const SimContactPoint& point : pair.points)
      record.points.push_back(ContactPointRecord{ColliderOf(point.shapeA), ColliderOf(point.shapeB), point.position,
                                                 point.normal});
  }

  bool OnJointBreak(float breakingForce, void* jointUserData) override {
    if (PhysicsWorld* world = GetPhysicsWorld()) {
      auto* joint = static_cast<ObjectBase*>(jointUserData);
      world->jointBreakEvents.push_back(JointBreakRecord{breakingForce, joint != nullptr ? joint->GetInstanceId() : 0});
      // The engine releases the joint on this answer: the component must
      // not touch it again.
      if (auto* component = ObjectCast<JointBase>(joint)) component->ForgetSdkJoint();
    } else if (auto* component = ObjectCast<JointBase>(static_cast<ObjectBase*>(jointUserData))) {
      component->ForgetSdkJoint();
    }
    return true;
  }
};

WorldReports gReports;

float Square(float value) { return value * value; }

}  // namespace

// ---------------------------------------------------------------------------
// Module state

SimEngine* GetPhysicsSdk() { return Module().sdk; }
SimScene* GetMainScene() { return Module().mainScene; }
SimScene* GetParkingScene() { return Module().parkingScene; }
const std::vector<SimScene*>& GetClothScenes() { return Module().clothScenes; }

int32_t ClothScenePoolSize(int32_t processorCount) {
  if (processorCount < 2) return 1;
  return std::min(4 * processorCount, PhysicsWorld::kMaxClothScenes);
}

PhysicsWorld* GetPhysicsWorld() {
  return static_cast<PhysicsWorld*>(GetManagerByIndexOfExactClass(kManagerSlotPhysics, PhysicsWorld::kClassId));
}

// ---------------------------------------------------------------------------
// Class hooks

ORRERY_IMPLEMENT_TRANSFER(PhysicsWorld)

void PhysicsWorld::RegisterClass() { RegisterConcreteClass<PhysicsWorld>(); }

void PhysicsWorld::ClassInit() {
  PhysicsModule& module = Module();
  if (module.sdk != nullptr) return;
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
  SetParticleCollisionService(new ParticleCollisionService(&GetMainScene));
}

void PhysicsWorld::ClassCleanup() {
  PhysicsModule& module = Module();
  if (module.sdk == nullptr) return;
  delete GetParticleCollisionService();
  SetParticleCollisionService(nullptr);
  for (SceneReleaseHook hook : module.releaseHooks) hook();
  if (module.mainScene != nullptr) {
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
  module.sdk->Release();
  module.sdk = nullptr;
}

// ---------------------------------------------------------------------------
// Construction

PhysicsWorld::PhysicsWorld(AllocationLabel label, ObjectCreationMode mode) : GlobalManagerBase(label, mode) {
  layerCollisionMasks.assign(kLayerCount, 0xFFFFFFFFu);
  ++Module().liveWorlds;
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
  if (--Module().liveWorlds == 0) RemoveSceneCallbacks();
  interpolatedBodies.UnlinkAll();
  for (IntrusiveList& list : bodiesByDepth) list.UnlinkAll();
}

void PhysicsWorld::Reset() {
  if (GetPhysicsSdk() == nullptr) return;
  gravity = Vector3(0.0f, kGravityY, 0.0f);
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

// ---------------------------------------------------------------------------
// Stored settings

PhysicsWorld::EngineSettings PhysicsWorld::ReadEngineSettings() const {
  EngineSettings settings{GetBounceThreshold(), GetSleepVelocity(), GetSleepAngularVelocity(),
                          GetMaxAngularVelocity(), GetDefaultContactOffset()};
  return settings;
}

void PhysicsWorld::RepairAndApplyStoredSettings(EngineSettings& settings, int32_t storedIterations) {
  std::string repairs;
  auto note = [&repairs](const LabeledString& text) {
    if (!repairs.empty()) repairs += "; ";
    repairs += text.CStr();
  };
  if (!std::isfinite(gravity.x) || !std::isfinite(gravity.y) || !std::isfinite(gravity.z)) {
    note(FormatString("gravity (%g, %g, %g) is not finite, now (0, %g, 0)", static_cast<double>(gravity.x),
                      static_cast<double>(gravity.y), static_cast<double>(gravity.z), static_cast<double>(kGravityY)));
    gravity = Vector3(0.0f, kGravityY, 0.0f);
  }
  auto repairSpeed = [&note](float& value, const char* name, float fallback, bool zeroAllowed) {
    const bool allowed = std::isfinite(value) && (zeroAllowed ? value >= 0.0f : value > 0.0f);
    if (allowed) return;
    note(FormatString("%s %g is out of range, now %g", name, static_cast<double>(value), static_cast<double>(fallback)));
    value = fallback;
  };
  if (!std::isfinite(settings.bounceThreshold)) {
    note(FormatString("%s is not finite, now %g", kWorldBounceThresholdField,
                      static_cast<double>(kBounceThresholdWithoutEngine)));
    settings.bounceThreshold = kBounceThresholdWithoutEngine;
  }
  repairSpeed(settings.sleepVelocity, kWorldSleepVelocityField, kSleepVelocityWithoutEngine, true);
  repairSpeed(settings.sleepAngularVelocity, kWorldSleepAngularVelocityField, kSleepAngularVelocityWithoutEngine, true);
  repairSpeed(settings.maxAngularVelocity, kWorldMaxAngularVelocityField, kMaxAngularVelocityWithoutEngine, false);
  repairSpeed(settings.contactOffset, kWorldContactOffsetField, kDefaultContactOffset, false);
  const int32_t iterations = std::clamp(storedIterations, 1, kMaxSolverIterations);
  if (iterations != storedIterations)
    note(FormatString("%s %d is outside 1..%d, now %d", kWorldSolverIterationsField, static_cast<int>(storedIterations),
                      static_cast<int>(kMaxSolverIterations), static_cast<int>(iterations)));
  if (layerCollisionMasks.size() != static_cast<size_t>(kLayerCount)) {
    note(FormatString("the layer collision matrix has %zu rows, now %d (added rows collide with every layer)",
                      layerCollisionMasks.size(), static_cast<int>(kLayerCount)));
    layerCollisionMasks.resize(kLayerCount, 0xFFFFFFFFu);
  }
  // The matrix is read by its upper half (row i, layers i and above); the
  // lower half mirrors it. (Built into a second table: GCC 12 at -O2
  // miscompiles the same repair done in place pair by pair.)
  uint32_t symmetric[kLayerCount] = {};
  for (uint32_t i = 0; i < static_cast<uint32_t>(kLayerCount); ++i) {
    for (uint32_t j = i; j < static_cast<uint32_t>(kLayerCount); ++j) {
      if (((layerCollisionMasks[i] >> j) & 1u) == 0) continue;
      symmetric[i] |= 1u << j;
      symmetric[j] |= 1u << i;
    }
  }
  bool mirrored = false;
  for (uint32_t i = 0; i < static_cast<uint32_t>(kLayerCount); ++i) {
    mirrored = mirrored || symmetric[i] != layerCollisionMasks[i];
    layerCollisionMasks[i] = symmetric[i];
  }
  if (mirrored) note(FormatString("the layer collision matrix was not symmetric, its upper half now holds for both"));
  if (!repairs.empty()) {
    ReportErrorString(FormatString("Physics world settings repaired: %s", repairs.c_str()), 0, __FILE__, __LINE__,
                      kReportWarning, GetInstanceId());
  }

  SimEngine* sdk = GetPhysicsSdk();
  if (sdk == nullptr) return;
  sdk->SetParameter(kSimParamBounceThresholdNegated, -settings.bounceThreshold);
  sdk->SetParameter(kSimParamSleepLinearVelocitySquared, Square(settings.sleepVelocity));
  sdk->SetParameter(kSimParamSleepAngularVelocitySquared, Square(settings.sleepAngularVelocity));
  sdk->SetParameter(kSimParamMaxAngularVelocity, settings.maxAngularVelocity);
  sdk->SetParameter(kSimParamContactOffset, settings.contactOffset);
  solverIterationCount = iterations;
}

// ---------------------------------------------------------------------------
// Settings

void PhysicsWorld::SetGravity(const Vector3& value) {
  if (!std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z)) {
    ReportError("Gravity refused: it is not finite", 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  gravity = value;
  if (SimScene* main = GetMainScene()) main->SetGravity(value);
}

void PhysicsWorld::SetBounceThreshold(float value) {
  if (SimEngine* sdk = GetPhysicsSdk()) sdk->SetParameter(kSimParamBounceThresholdNegated, -value);
}
float PhysicsWorld::GetBounceThreshold() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? -sdk->GetParameter(kSimParamBounceThresholdNegated) : kBounceThresholdWithoutEngine;
}

void PhysicsWorld::SetSleepVelocity(float value) {
  SimEngine* sdk = GetPhysicsSdk();
  if (sdk == nullptr) return;
  if (!std::isfinite(value) || value < 0.0f) {
    ReportError("Sleep velocity refused: not finite or below 0", 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  sdk->SetParameter(kSimParamSleepLinearVelocitySquared, Square(value));
}
float PhysicsWorld::GetSleepVelocity() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? std::sqrt(sdk->GetParameter(kSimParamSleepLinearVelocitySquared)) : kSleepVelocityWithoutEngine;
}

void PhysicsWorld::SetSleepAngularVelocity(float value) {
  SimEngine* sdk = GetPhysicsSdk();
  if (sdk == nullptr) return;
  if (!std::isfinite(value) || value < 0.0f) {
    ReportError("Sleep angular velocity refused: not finite or below 0", 0, __FILE__, __LINE__, kReportError,
                GetInstanceId());
    return;
  }
  sdk->SetParameter(kSimParamSleepAngularVelocitySquared, Square(value));
}
float PhysicsWorld::GetSleepAngularVelocity() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? std::sqrt(sdk->GetParameter(kSimParamSleepAngularVelocitySquared))
                        : kSleepAngularVelocityWithoutEngine;
}

void PhysicsWorld::SetMaxAngularVelocity(float value) {
  if (SimEngine* sdk = GetPhysicsSdk()) sdk->SetParameter(kSimParamMaxAngularVelocity, value);
}
float PhysicsWorld::GetMaxAngularVelocity() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? sdk->GetParameter(kSimParamMaxAngularVelocity) : kMaxAngularVelocityWithoutEngine;
}

void PhysicsWorld::SetDefaultContactOffset(float value) {
  if (SimEngine* sdk = GetPhysicsSdk()) sdk->SetParameter(kSimParamContactOffset, value);
}
float PhysicsWorld::GetDefaultContactOffset() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? sdk->GetParameter(kSimParamContactOffset) : kContactOffsetWithoutEngine;
}

void PhysicsWorld::SetSolverIterationCount(int32_t value) {
  if (GetPhysicsSdk() == nullptr) return;
  solverIterationCount = value > 0 ? std::min(value, kMaxSolverIterations) : 1;
}

void PhysicsWorld::SetLayerCollision(int32_t a, int32_t b, bool ignore) {
  if (a < 0 || a >= kLayerCount || b < 0 || b >= kLayerCount) {
    ReportErrorString(FormatString("Layer numbers must lie between 0 and %d (got %d and %d)",
                                   static_cast<int>(kLayerCount - 1), static_cast<int>(a), static_cast<int>(b)),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  layerCollisionMasks.resize(kLayerCount, 0xFFFFFFFFu);
  if (SimScene* main = GetMainScene())
    main->SetGroupCollisionFlag(static_cast<uint16_t>(a), static_cast<uint16_t>(b), !ignore);
  uint32_t& rowA = layerCollisionMasks[static_cast<size_t>(a)];
  uint32_t& rowB = layerCollisionMasks[static_cast<size_t>(b)];
  if (ignore) {
    rowA &= ~(1u << b);
    rowB &= ~(1u << a);
  } else {
    rowA |= 1u << b;
    rowB |= 1u << a;
  }
}

bool PhysicsWorld::GetLayerCollision(int32_t a, int32_t b) const {
  if (a < 0 || a >= kLayerCount || b < 0 || b >= kLayerCount) {
    ReportErrorString(FormatString("Layer numbers must lie between 0 and %d (got %d and %d)",
                                   static_cast<int>(kLayerCount - 1), static_cast<int>(a), static_cast<int>(b)),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  SimScene* main = GetMainScene();
  if (main == nullptr) return (layerCollisionMasks[static_cast<size_t>(a)] & (1u << b)) == 0;
  return !main->GetGroupCollisionFlag(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
}

void PhysicsWorld::ApplyLayerCollisionMatrix() {
  SimScene* main = GetMainScene();
  if (main == nullptr || layerCollisionMasks.size() < static_cast<size_t>(kLayerCount)) return;
  // Flag (i, j) for j >= i is bit j of word i; the scene mirrors it.
  uint32_t rows[kSimGroupCount];
  for (int32_t i = 0; i < kLayerCount; ++i) rows[i] = layerCollisionMasks[static_cast<size_t>(i)];
  main->SetGroupCollisionRows(rows);
}

void PhysicsWorld::ApplyDefaultMaterial() {
  resolvedDefaultMaterial = nullptr;
  ObjectBase* material = defaultMaterial.Resolve();
  if (material != nullptr && !IsObjectOfClass(material, kSurfaceMaterialClassId)) {
    ReportWrongClassReference(ReferenceSite{this, kWorldDefaultMaterialField}, material, kSurfaceMaterialClassId);
    defaultMaterial.instanceId = 0;
    material = nullptr;
  }
  resolvedDefaultMaterial = material;
  if (auto* surface = dynamic_cast<SurfaceMaterial*>(material)) {
    surface->CopyToSceneDefault();
    return;
  }
  ApplyBuiltInDefaultMaterial();
}

void PhysicsWorld::ApplyBuiltInDefaultMaterial() {
  SimScene* main = GetMainScene();
  if (main == nullptr || main->GetMaterial(0) == nullptr) return;
  SimMaterialDesc desc;
  desc.dynamicFriction = kDefaultFriction;
  desc.staticFriction = kDefaultFriction;
  main->GetMaterial(0)->LoadFromDesc(desc);
}

void PhysicsWorld::InstallSceneCallbacks() {
  if (SimScene* main = GetMainScene()) {
    main->SetTriggerReport(&gReports);
    main->SetContactReport(&gReports);
    main->SetJointBreakReport(&gReports);
  }
}

void PhysicsWorld::RemoveSceneCallbacks() {
  if (SimScene* main = GetMainScene()) {
    main->SetTriggerReport(nullptr);
    main->SetContactReport(nullptr);
    main->SetJointBreakReport(nullptr);
  }
}

void PhysicsWorld::ClearEventQueues() {
  triggerEvents.clear();
  contactEvents.clear();
  jointBreakEvents.clear();
}

// ---------------------------------------------------------------------------
// Helpers for the components

void PhysicsWorld::AddBodyByDepth(int32_t depth, IntrusiveListNode& node) {
  if (depth >= kDepthListCount - 1) {
    ReportErrorString(FormatString("A rigid body %d levels deep in its hierarchy is written back with the deepest (%d)",
                                   static_cast<int>(depth), static_cast<int>(kDepthListCount - 1)),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
  }
  const int32_t index = std::clamp(depth, 0, kDepthListCount - 1);
  node.Unlink();
  IntrusiveList::InsertBefore(bodiesByDepth[index].Head(), node);
}

SimScene* PhysicsWorld::PickClothScene() {
  PhysicsModule& module = Module();
  if (module.sdk == nullptr) return nullptr;
  SimScene* best = nullptr;
  uint32_t bestLoad = 0;
  for (SimScene*& entry : module.clothScenes) {
    if (entry == nullptr) entry = CreateTimedScene();
    if (entry == nullptr) continue;
    const uint32_t load = entry->GetClothCount();
    if (best == nullptr || load < bestLoad) {
      best = entry;
      bestLoad = load;
    }
    if (load == 0) break;
  }
  return best;
}

void PhysicsWorld::SetColliderTransformTracking(bool on) {
  MessageHandlerTable& table = GetMessageHandlerTable();
  for (int32_t classId : colliderClassIds) table.SetClassHandlesBit(classId, kTransformChangedMessage.id, on);
  colliderTransformTracking = on ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Stepping

namespace {

// The smallest angular speed extrapolation turns a body by.
constexpr float kExtrapolationMinAngularSpeed = 1e-5f;

RigidBodyComponent* BodyOf(IntrusiveListNode* node, bool depthList) {
  if (depthList) return static_cast<RigidBodyComponent::DepthNode*>(node)->body;
  return static_cast<RigidBodyComponent*>(static_cast<InterpolationNode*>(node)->body);
}

// A component named by a queued record, or null once it is gone (the
// queues keep pointers; a handler may have destroyed objects some other
// way than at once).
ComponentBase* StillAlive(ComponentBase* component, InstanceId id) {
  return component != nullptr && id != 0 && FindObjectByIdLocked(id) == component ? component : nullptr;
}

// The joint-break message carries the force as a whole number (its argument
// kind converts an integer to the script's float): truncated toward zero,
// held within the integer's range, 0 for NaN.
int32_t BreakForceArgument(float force) {
  if (std::isnan(force)) return 0;
  constexpr float kLargest = 2147483520.0f;  // the largest float below 2^31
  return static_cast<int32_t>(std::clamp(force, -kLargest, kLargest));
}

InstanceId IdOf(const ComponentBase* component) { return component != nullptr ? component->GetInstanceId() : 0; }

// --- Records that wait across paused frames ---
//
// A paused frame still brings overlaps and contacts up to date, so a body
// moved into or out of a trigger or contact while time stands still begins
// or ends its pair then, and never again: those records wait for the next
// real step. Records of pairs that merely go on touching are dropped (the
// next real step reports them afresh), so the queues grow only with pairs
// that begin or end.
//
// Components may be destroyed between frames, so a waiting record keeps the
// ids its pointers had when it was made (they were alive then), and before
// delivery a pointer whose id no longer names the same object is cleared.

void PinIds(TriggerEventRecord& record) {
  if (record.waiting) return;
  record.waiting = true;
  record.triggerId = IdOf(record.trigger);
  record.otherId = IdOf(record.other);
}

void PinIds(ContactEventRecord& record) {
  if (record.waiting) return;
  record.waiting = true;
  record.rigidBodyAId = IdOf(record.rigidBodyA);
  record.rigidBodyBId = IdOf(record.rigidBodyB);
  record.colliderAId = IdOf(record.colliderA);
  record.colliderBId = IdOf(record.colliderB);
  for (ContactPointRecord& point : record.points) {
    point.colliderAId = IdOf(point.colliderA);
    point.colliderBId = IdOf(point.colliderB);
  }
}

// The pointer while its object is the one the id names, else null; the
// pointer itself is never followed.
ComponentBase* StillNamedBy(ComponentBase* component, InstanceId id) {
  if (component == nullptr || id == 0) return nullptr;
  return FindObjectByIdLocked(id) == static_cast<ObjectBase*>(component) ? component : nullptr;
}

void ClearGoneComponents(TriggerEventRecord& record) {
  if (!record.waiting) return;
  record.trigger = StillNamedBy(record.trigger, record.triggerId);
  record.other = StillNamedBy(record.other, record.otherId);
}

void ClearGoneComponents(ContactEventRecord& record) {
  if (!record.waiting) return;
  // A side whose body went is gone as a whole: its collider does not stand
  // in for the body.
  const bool bodyAGone = record.rigidBodyAId != 0 && StillNamedBy(record.rigidBodyA, record.rigidBodyAId) == nullptr;
  const bool bodyBGone = record.rigidBodyBId != 0 && StillNamedBy(record.rigidBodyB, record.rigidBodyBId) == nullptr;
  record.rigidBodyA = bodyAGone ? nullptr : StillNamedBy(record.rigidBodyA, record.rigidBodyAId);
  record.rigidBodyB = bodyBGone ? nullptr : StillNamedBy(record.rigidBodyB, record.rigidBodyBId);
  record.colliderA = bodyAGone ? nullptr : StillNamedBy(record.colliderA, record.colliderAId);
  record.colliderB = bodyBGone ? nullptr : StillNamedBy(record.colliderB, record.colliderBId);
  for (ContactPointRecord& point : record.points) {
    point.colliderA = StillNamedBy(point.colliderA, point.colliderAId);
    point.colliderB = StillNamedBy(point.colliderB, point.colliderBId);
  }
}

void SendToEntityOf(ComponentBase* component, InstanceId id, const MessageIdentifier& message,
                    MessageArgument argument) {
  if (StillAlive(component, id) == nullptr) return;
  if (EntityObject* entity = component->GetEntity()) entity->SendMessageToComponents(message, &argument);
}

// Keeps immediate destruction forbidden for a scope, restoring the state
// found.
class ForbidDestruction {
 public:
  ForbidDestruction() : previous_(IsDestroyImmediateForbidden()) { SetDestroyImmediateForbidden(true); }
  ~ForbidDestruction() { SetDestroyImmediateForbidden(previous_); }

 private:
  bool previous_;
};

}  // namespace

void PhysicsWorld::BeginFixedSteps() {
  if (GetPhysicsSdk() == nullptr) return;
  for (IntrusiveListNode* node = interpolatedBodies.Front(); node != nullptr && node != &interpolatedBodies.Head();
       node = node->next) {
    RigidBodyComponent* body = BodyOf(node, false);
    SimActor* actor = body->GetActor();
    TransformComponent* transform = body->GetTransform();
    if (actor == nullptr || transform == nullptr || actor->IsSleeping()) continue;
    const SimPose pose = actor->GetGlobalPose();
    transform->SetWorldPositionAndRotationNormalizedNoNotify(pose.position, pose.rotation);
    transform->InvalidateWorldMatrices();
  }
}

void PhysicsWorld::FixedStep() {
  SimScene* main = GetMainScene();
  if (GetPhysicsSdk() == nullptr || main == nullptr) return;
  // 1. The poses interpolation starts from.
  for (IntrusiveListNode* node = interpolatedBodies.Front(); node != nullptr && node != &interpolatedBodies.Head();
       node = node->next) {
    auto* interpolation = static_cast<InterpolationNode*>(node);
    interpolation->teleported = 0;
    RigidBodyComponent* body = BodyOf(node, false);
    if (body->interpolation == kInterpolationInterpolate && body->GetActor() != nullptr) {
      const SimPose pose = body->GetActor()->GetGlobalPose();
      interpolation->previousPosition = pose.position;
      interpolation->previousRotation = pose.rotation;
    }
  }
  if (SimScene* parking = GetParkingScene()) parking->FlushCaches();
  const FrameTimeManager* time = GetFrameTimeManager();
  main->Simulate(time != nullptr ? time->GetFixedDelta() : FrameTimeManager::kDefaultDelta);
  main->FlushStream();
  main->FetchResults(kSimRigidBodyFinished, true);
  WritePosesBack();
  DispatchEvents();
}

void PhysicsWorld::ForgetBodyDepthNode(IntrusiveListNode& node) {
  if (writeBackNext_ == &node) writeBackNext_ = node.next;
  if (writeBackCurrent_ == &node) writeBackCurrent_ = nullptr;
}

void PhysicsWorld::WritePosesBack() {
  SetColliderTransformTracking(false);
  // Handlers of the transform and velocity messages may destroy or park
  // bodies (their own or others): a body leaving the lists moves the walk
  // past its node, and a body that left is not touched again.
  for (IntrusiveList& list : bodiesByDepth) {
    writeBackNext_ = list.Front();
    while (writeBackNext_ != nullptr && writeBackNext_ != &list.Head()) {
      IntrusiveListNode* node = writeBackNext_;
      writeBackNext_ = node->next;
      auto* depth = static_cast<RigidBodyComponent::DepthNode*>(node);
      const RigidBodyComponent* body = depth->body;
      SimActor* actor = body->GetActor();
      if (actor == nullptr || body->kinematicTarget != 0 || depth->transform == nullptr || actor->IsSleeping()) continue;
      writeBackCurrent_ = node;
      const SimPose pose = actor->GetGlobalPose();
      depth->transform->SetWorldPositionAndRotationNormalized(pose.position, pose.rotation);
      if (writeBackCurrent_ != nullptr && depth->entity != nullptr &&
          (depth->entity->GetEventMask() & kBodyVelocityEventBit) != 0) {
        const Vector3 velocity = actor->GetLinearVelocity();
        MessageArgument argument{kMessageArgumentVector3, reinterpret_cast<uintptr_t>(&velocity), 0};
        depth->entity->SendMessageToComponents(kBodyVelocityMessage, &argument);
      }
      writeBackCurrent_ = nullptr;
    }
  }
  writeBackNext_ = nullptr;
  SetColliderTransformTracking(true);
}

void PhysicsWorld::DispatchEvents() {
  {
    ForbidDestruction forbid;
    // Triggers: to the trigger's entity with the other collider, to the
    // other side's body (or collider) with the trigger, to the other
    // collider's own entity when it is a trigger itself, and to the
    // trigger's body when the trigger sits on a child entity.
    std::vector<TriggerEventRecord> triggers;
    triggers.swap(triggerEvents);
    for (TriggerEventRecord& record : triggers) {
      ClearGoneComponents(record);
      auto* trigger = static_cast<ColliderBase*>(record.trigger);
      auto* other = static_cast<ColliderBase*>(record.other);
      const InstanceId triggerId = IdOf(trigger);
      const InstanceId otherId = IdOf(other);
      if (StillAlive(trigger, triggerId) == nullptr || StillAlive(other, otherId) == nullptr) continue;
      const MessageIdentifier& message = record.status == kTriggerEntered ? kTriggerEnterMessage
                                         : record.status == kTriggerLeft  ? kTriggerExitMessage
                                                                          : kTriggerStayMessage;
      ComponentBase* bodyT = trigger->GetAttachedRigidBody();
      ComponentBase* bodyO = other->GetAttachedRigidBody();
      if (bodyT == nullptr) bodyT = trigger;
      if (bodyO == nullptr) bodyO = other;
      const InstanceId bodyTId = IdOf(bodyT);
      const InstanceId bodyOId = IdOf(bodyO);
      EntityObject* entityT = trigger->GetEntity();
      EntityObject* entityO = other->GetEntity();
      EntityObject* entityBT = bodyT->GetEntity();
      EntityObject* entityBO = bodyO->GetEntity();
      const bool otherIsTrigger = other->IsTrigger();
      SendToEntityOf(trigger, triggerId, message, MessageArgument::Object(kMessageArgumentCollider, other));
      if (StillAlive(trigger, triggerId) == nullptr || StillAlive(other, otherId) == nullptr) continue;
      SendToEntityOf(bodyO, bodyOId, message, MessageArgument::Object(kMessageArgumentCollider, trigger));
      if (StillAlive(trigger, triggerId) == nullptr || StillAlive(other, otherId) == nullptr) continue;
      if (otherIsTrigger && entityO != entityBO)
        SendToEntityOf(other, otherId, message, MessageArgument::Object(kMessageArgumentCollider, trigger));
      if (StillAlive(trigger, triggerId) == nullptr || StillAlive(other, otherId) == nullptr) continue;
      if (entityT != entityBT)
        SendToEntityOf(bodyT, bodyTId, message, MessageArgument::Object(kMessageArgumentCollider, other));
    }
    // Contacts: began, ended, then continuing, each to side A then side B.
    std::vector<ContactEventRecord> contacts;
    contacts.swap(contactEvents);
    static const struct {
      int32_t flag;
      const MessageIdentifier* message;
    } kContactMessages[] = {{kContactBegan, &kCollisionEnterMessage},
                            {kContactEnded, &kCollisionExitMessage},
                            {kContactTouching, &kCollisionStayMessage}};
    for (ContactEventRecord& record : contacts) {
      ClearGoneComponents(record);
      ComponentBase* sides[2] = {record.rigidBodyA != nullptr ? record.rigidBodyA : record.colliderA,
                                 record.rigidBodyB != nullptr ? record.rigidBodyB : record.colliderB};
      const InstanceId ids[2] = {IdOf(sides[0]), IdOf(sides[1])};
      for (const auto& entry : kContactMessages) {
        if ((record.eventFlags & entry.flag) == 0) continue;
        for (uint8_t side = 0; side < 2; ++side) {
          record.side = side;
          SendToEntityOf(sides[side], ids[side], *entry.message,
                         MessageArgument{kMessageArgumentContactRecord, reinterpret_cast<uintptr_t>(&record), 0});
        }
      }
    }
    // Broken joints: the joint's entity hears the breaking force (when it is
    // active), then the joint component goes, destruction allowed just
    // around that call.
    std::vector<JointBreakRecord> breaks;
    breaks.swap(jointBreakEvents);
    for (const JointBreakRecord& record : breaks) {
      auto* joint = dynamic_cast<ComponentBase*>(ResolveHandle(record.joint));
      if (joint == nullptr) continue;
      EntityObject* entity = joint->GetEntity();
      if (entity != nullptr && entity->IsActiveInHierarchy()) {
        MessageArgument argument = MessageArgument::Int(BreakForceArgument(record.breakForce));
        argument.kind = kMessageArgumentFloatFromInt;
        entity->SendMessageToComponents(kJointBreakMessage, &argument);
      }
      joint = dynamic_cast<ComponentBase*>(ResolveHandle(record.joint));
      if (joint == nullptr || joint->GetEntity() == nullptr) continue;
      SetDestroyImmediateForbidden(false);
      DestroyObjectNow(joint);
      SetDestroyImmediateForbidden(true);
    }
  }
  // Records queued by steps a handler ran (none expected) do not outlive
  // this dispatch.
  ClearEventQueues();
}

void PhysicsWorld::InterpolatePoses() {
  if (GetPhysicsSdk() == nullptr || interpolatedBodies.Empty()) return;
  const FrameTimeManager* time = GetFrameTimeManager();
  if (time == nullptr) return;
  const float fixedDelta = time->GetFixedDelta();
  const double elapsedSeconds = time->GetFrame().time - time->GetFixedStep().time;
  const float elapsed = static_cast<float>(std::max(0.0, elapsedSeconds));
  const float t = fixedDelta > 0.0f ? std::clamp(elapsed / fixedDelta, 0.0f, 1.0f) : 1.0f;
  SetColliderTransformTracking(false);
  MessageHandlerTable& table = GetMessageHandlerTable();
  table.SetClassHandlesBit(RigidBodyComponent::kClassId, kTransformChangedMessage.id, false);
  for (IntrusiveListNode* node = interpolatedBodies.Front(); node != nullptr && node != &interpolatedBodies.Head();
       node = node->next) {
    auto* interpolation = static_cast<InterpolationNode*>(node);
    RigidBodyComponent* body = BodyOf(node, false);
    SimActor* actor = body->GetActor();
    TransformComponent* transform = body->GetTransform();
    if (interpolation->teleported != 0 || actor == nullptr || transform == nullptr || actor->IsSleeping()) continue;
    const SimPose pose = actor->GetGlobalPose();
    Vector3 position = pose.position;
    Quaternion rotation = pose.rotation;
    if (body->interpolation == kInterpolationInterpolate) {
      position = LerpVector3(interpolation->previousPosition, pose.position, t);
      rotation = SlerpQuaternion(interpolation->previousRotation,
                                 Dot(interpolation->previousRotation, pose.rotation) < 0.0f ? -pose.rotation
                                                                                            : pose.rotation,
                                 t);
    } else if (body->interpolation == kInterpolationExtrapolate) {
      position = pose.position + actor->GetLinearVelocity() * elapsed;
      const Vector3 spin = actor->GetAngularVelocity();
      const float speed = Magnitude(spin);
      if (speed > kExtrapolationMinAngularSpeed)
        rotation = MultiplyQuaternion(AxisAngleToQuaternion(spin / speed, speed * elapsed), pose.rotation);
    }
    transform->SetWorldPositionAndRotationNormalized(position, NormalizeQuaternionSafe(rotation));
  }
  table.SetClassHandlesBit(RigidBodyComponent::kClassId, kTransformChangedMessage.id, true);
  SetColliderTransformTracking(true);
}

namespace {

ClothSkinnedMeshHooks gClothHooks;

// What one cloth scene's job reads: the scene and the two times.
struct ClothSceneStep {
  SimScene* scene = nullptr;
  Vector3 gravity = Vector3::Zero();
  float fixedDelta = 0.0f;
  float smoothedDelta = 0.0f;
};

}  // namespace

void SetClothSkinnedMeshHooks(const ClothSkinnedMeshHooks& hooks) { gClothHooks = hooks; }

void AddSceneReleaseHook(SceneReleaseHook hook) {
  if (hook == nullptr) return;
  std::vector<SceneReleaseHook>& hooks = Module().releaseHooks;
  if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void PhysicsWorld::StepClothScenes() {
  const FrameTimeManager* time = GetFrameTimeManager();
  const float frameDelta = time != nullptr ? time->GetFrame().delta : FrameTimeManager::kDefaultDelta;
  if (std::isfinite(frameDelta) && frameDelta >= 0.0f) {
    smoothedFrameDelta = smoothedFrameDelta == 0.0f
                             ? frameDelta
                             : kClothDeltaFrameWeight * frameDelta + kClothDeltaKeptWeight * smoothedFrameDelta;
  }
  PhysicsModule& module = Module();
  if (module.sdk == nullptr || module.clothScenes.empty()) return;
  if (gClothHooks.runSkinnedMeshPass != nullptr) gClothHooks.runSkinnedMeshPass(0);
  std::vector<ClothSceneStep> steps;
  steps.reserve(module.clothScenes.size());
  for (SimScene*& scene : module.clothScenes) {
    if (scene == nullptr) continue;
    if (scene->GetClothCount() == 0) {
      // A scene whose cloths are all gone is made again when one is needed.
      module.sdk->ReleaseScene(scene);
      scene = nullptr;
      continue;
    }
    steps.push_back(ClothSceneStep{scene, gravity, time != nullptr ? time->GetFixedDelta() : FrameTimeManager::kDefaultDelta,
                                   smoothedFrameDelta});
  }
  if (!steps.empty()) {
    JobQueue* queue = GetJobQueue();
    const int32_t group = queue != nullptr ? queue->BeginGroup(static_cast<int32_t>(steps.size())) : -1;
    clothJobGroup = group;
    for (ClothSceneStep& step : steps) {
      if (group < 0 || !queue->Submit(group, &ClothSceneJob, &step)) ClothSceneJob(&step);
    }
    if (group >= 0) queue->WaitForGroup(group);
    clothJobGroup = -1;
  }
  if (gClothHooks.uploadSkinnedVertexData != nullptr) gClothHooks.uploadSkinnedVertexData();
}

int32_t PhysicsWorld::ClothSceneJob(void* job) {
  const auto& step = *static_cast<const ClothSceneStep*>(job);
  // A smoothed time of 0 would scale gravity without bound and step by
  // nothing: such a frame leaves the cloths where they are.
  if (!(step.smoothedDelta > 0.0f) || !std::isfinite(step.smoothedDelta)) return 0;
  const float scale = step.fixedDelta / step.smoothedDelta;
  step.scene->SetGravity(step.gravity * scale);
  step.scene->Simulate(step.smoothedDelta);
  step.scene->FlushStream();
  step.scene->FetchResults(kSimRigidBodyFinished, true);
  if (gClothHooks.writeBackClothVertices != nullptr) gClothHooks.writeBackClothVertices(step.scene);
  return 0;
}

void PhysicsWorld::PausedStep() {
  SimScene* main = GetMainScene();
  if (GetPhysicsSdk() == nullptr || main == nullptr) return;
  main->Simulate(0.0f);
  main->FlushCaches();
  main->FlushStream();
  main->FetchResults(kSimRigidBodyFinished, true);
  // Nothing is delivered while time stands still; pairs that began or ended
  // in this frame wait for the next real step, pairs still touching are
  // dropped. Broken joints wait too: their engine joints are already gone.
  std::erase_if(triggerEvents, [](const TriggerEventRecord& record) {
    return record.status != kTriggerEntered && record.status != kTriggerLeft;
  });
  for (TriggerEventRecord& record : triggerEvents) PinIds(record);
  for (ContactEventRecord& record : contactEvents) record.eventFlags &= ~kContactTouching;
  std::erase_if(contactEvents, [](const ContactEventRecord& record) {
    return (record.eventFlags & (kContactBegan | kContactEnded)) == 0;
  });
  for (ContactEventRecord& record : contactEvents) PinIds(record);
}

void PhysicsWorld::OnLevelUnloaded() {
  PhysicsModule& module = Module();
  SimScene* main = module.mainScene;
  if (module.sdk == nullptr || main == nullptr) return;
  if (main->GetActorCount() != 0 || main->GetJointCount() != 0 || main->GetClothCount() != 0) return;
  // Surface materials keep their values across the rebuild and take new
  // indices in the new main scene.
  std::vector<ObjectBase*> materials;
  FindObjectsOfClass(SurfaceMaterial::kClassId, &materials, true);
  for (ObjectBase* material : materials) static_cast<SurfaceMaterial*>(material)->ReleaseSdkMaterialForSceneRebuild();
  RemoveSceneCallbacks();
  ReleaseClothAndMainScenes();
  CreateScenes();
  InstallSceneCallbacks();
  for (ObjectBase* material : materials) static_cast<SurfaceMaterial*>(material)->RecreateSdkMaterialAfterSceneRebuild();
  AfterLoad(kAfterLoadDefault);
}

}  // namespace orrery
