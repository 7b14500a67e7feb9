/*
 * Owns one Bullet world and turns its results into the layer's own trigger, contact and joint
 * reports. Simulate only records the elapsed time; FetchResults runs the step, raises the step
 * serial and then sends the reports. During stepping Bullet calls back through the tick callback,
 * where damping, speed limits, joints and hooks are handled, and through the overlap filter, which
 * decides the pairs it may make. Touching and overlapping pairs live in hash tables between steps,
 * and an entry whose serial was not renewed in the current step has ended. These tables hold raw
 * pointers, so actors and shapes have to be forgotten there before they are deleted.
 */
#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "physics/sdk/SimBullet.h"

#include "core/memory/PooledNodeAllocator.h"
#include "physics/PhysicsNames.h"

namespace orrery {

namespace {

// An unordered pair of pointers, kept in ascending address order.
struct PairKey {
  const void* first = nullptr;
  const void* second = nullptr;
  // Sorting by address makes Of(x, y) and Of(y, x) the same key, so a lookup works whichever side
  // is named first. The roles of the two sides are lost here and are stored in the mapped value
  // where they matter.
  static PairKey Of(const void* a, const void* b) { return a < b ? PairKey{a, b} : PairKey{b, a}; }
  bool operator==(const PairKey& other) const { return first == other.first && second == other.second; }
};

struct PairKeyHash {
  // The two halves are mixed differently, so the result depends on their order; that is harmless
  // only because PairKey::Of has already sorted them.
  size_t operator()(const PairKey& key) const {
    const auto a = reinterpret_cast<uintptr_t>(key.first);
    const auto b = reinterpret_cast<uintptr_t>(key.second);
    return static_cast<size_t>((a * 0x9E3779B97F4A7C15ull) ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2)));
  }
};

// A pair of touching actors carried from step to step. `a` is side A of
// every report about the pair.
struct ContactState {
  // Raw pointers: ForgetActorPairs drops the entry before either actor is deleted.
  SimActor* a = nullptr;
  SimActor* b = nullptr;
  // The step serial at which the pair was last seen touching; a different value after the
  // reporting pass means that it has ended.
  uint32_t serial = 0;
};

// A trigger overlapping another shape.
struct TriggerState {
  // Stored because the sorted key no longer tells which of the two shapes is the trigger.
  SimShape* trigger = nullptr;
  SimShape* other = nullptr;
  uint32_t serial = 0;
};

// A pair found touching in this step, with its points.
struct StepContact {
  SimContactPair pair;
  // Set when any manifold of the pair has an awake body; a known pair without it is kept but not
  // reported.
  bool awake = false;
};

// Bullet asks this when it is about to make a broadphase pair, so a later change of the rules
// reaches existing pairs only after their proxies are refreshed.
class SceneOverlapFilter : public btOverlapFilterCallback {
 public:
  bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override {
    // Both directions have to agree: each side's group bits must meet the other side's mask.
    if ((proxy0->m_collisionFilterGroup & proxy1->m_collisionFilterMask) == 0 ||
        (proxy1->m_collisionFilterGroup & proxy0->m_collisionFilterMask) == 0)
      return false;
    const auto* a = static_cast<const btCollisionObject*>(proxy0->m_clientObject);
    const auto* b = static_cast<const btCollisionObject*>(proxy1->m_clientObject);
    if (a == nullptr || b == nullptr) return true;
    return SimInternals::ObjectsMayCollide(*a, *b);
  }
};

// Runs at the start of every internal step, so several times in one FetchResults when Bullet
// divides the time. The world user info is the scene pointer given at registration.
void BeforeStepCallback(btDynamicsWorld* world, btScalar timeStep) {
  if (auto* scene = static_cast<SimScene*>(world->getWorldUserInfo()))
    SimInternals::BeforeInternalStep(*scene, timeStep);
}

// Kinematic objects count as awake while Bullet has them active; only static ones are ruled out
// whatever their activation state.
bool IsAwakeBody(const btCollisionObject* object) {
  return !object->isStaticObject() && object->isActive();
}

}  // namespace

// A map of actor pairs whose nodes come from a pool: pairs that start and
// end touching, and the step index emptied every step, reuse their nodes
// instead of taking heap blocks every step.
template <class Value>
using PooledPairMap = std::unordered_map<PairKey, Value, PairKeyHash, std::equal_to<PairKey>,
                                         PooledNodeAllocator<std::pair<const PairKey, Value>>>;

// The map keeps the pool's address in its allocator, so the pool must outlive the map.
template <class Value>
PooledPairMap<Value> MakePooledPairMap(NodePool& pool) {
  return PooledPairMap<Value>(0, PairKeyHash(), std::equal_to<PairKey>(),
                              PooledNodeAllocator<std::pair<const PairKey, Value>>(&pool));
}

inline constexpr uint32_t kPairNodeBlockBytes = 0x4000;

struct SimScene::Tables {
  // The pools are declared before the maps that use them: members are destroyed in reverse order,
  // so the maps give back their nodes while the pools still exist.
  NodePool contactNodes{"physics contact pairs", kPairNodeBlockBytes, kLabelPhysics, nullptr};
  NodePool stepNodes{"physics step contacts", kPairNodeBlockBytes, kLabelPhysics, nullptr};
  PooledPairMap<ContactState> contacts = MakePooledPairMap<ContactState>(contactNodes);
  std::unordered_map<PairKey, TriggerState, PairKeyHash> triggers;
  // Holds nonzero flags only; a missing entry means 0. Each entry is counted in pairFlagEntries_
  // of both its shapes.
  std::unordered_map<PairKey, uint32_t, PairKeyHash> shapePairFlags;
  // Scratch of one step's report, kept to reuse its storage.
  PooledPairMap<size_t> stepIndex = MakePooledPairMap<size_t>(stepNodes);
  // Keeps its elements from step to step so that their point lists keep their storage. Only the
  // first stepContactCount elements belong to the current step; the rest are stale.
  std::vector<StepContact> stepContacts;
  size_t stepContactCount = 0;
  // Bullet's pair cache holds a pointer to this, so the tables must outlive the world and the
  // broadphase.
  SceneOverlapFilter filter;
};

// ---------------------------------------------------------------------------
// Filtering

bool SimInternals::ShapesMayCollide(const SimShape& a, const SimShape& b) {
  // One shape with collision disabled is enough to refuse the pair.
  if (((a.flags_ | b.flags_) & kSimShapeDisableCollision) != 0) return false;
  const SimScene& scene = *a.actor_->scene_;
  if (!scene.GetGroupCollisionFlag(a.group_, b.group_)) return false;
  // An entry for this pair raises both counters, so a zero on either side proves there is none and
  // saves the hash lookup. Bit 0 of the flags switches the pair off.
  if ((a.pairFlagEntries_ != 0 && b.pairFlagEntries_ != 0) &&
      (scene.GetShapePairFlags(const_cast<SimShape*>(&a), const_cast<SimShape*>(&b)) & 1u) != 0)
    return false;
  return true;
}

// Decides for whole objects, from the cheapest refusals to the shape rules. It is symmetric in its
// arguments, as Bullet may give the pair in either order.
bool SimInternals::ObjectsMayCollide(const btCollisionObject& a, const btCollisionObject& b) {
  SimActor* actorA = ActorOf(&a);
  SimActor* actorB = ActorOf(&b);
  if (actorA == nullptr || actorB == nullptr) return true;
  // An actor's sensors would otherwise overlap its own solid shapes.
  if (actorA == actorB) return false;
  SimShape* sensorA = SensorShapeOf(&a);
  SimShape* sensorB = SensorShapeOf(&b);
  // Two triggers do not sense each other.
  if (sensorA != nullptr && sensorB != nullptr) return false;
  if (((actorA->actorFlags_ | actorB->actorFlags_) & kSimActorDisableCollision) != 0) return false;
  // Something must move; and contacts (not triggers) need a dynamic body.
  if (!IsMovingSide(*actorA) && !IsMovingSide(*actorB)) return false;
  if (sensorA == nullptr && sensorB == nullptr && !IsDynamicSide(*actorA) && !IsDynamicSide(*actorB)) return false;
  // A side is known by shape only if it is a sensor or its actor has a single solid shape. With
  // several solid shapes the pointer stays null and the pair is let through, because one answer
  // for the object could be wrong for some of its shapes.
  const SimShape* shapeA = sensorA != nullptr ? sensorA : (HasSingleSolidShape(*actorA) ? actorA->solidShapes_[0] : nullptr);
  const SimShape* shapeB = sensorB != nullptr ? sensorB : (HasSingleSolidShape(*actorB) ? actorB->solidShapes_[0] : nullptr);
  if (shapeA != nullptr && shapeB != nullptr) return ShapesMayCollide(*shapeA, *shapeB);
  return true;
}

// ---------------------------------------------------------------------------
// Construction

SimScene::SimScene(SimEngine* engine, const SimSceneDesc& desc)
    : engine_(engine),
      flags_(desc.flags),
      gravity_(desc.gravity),
      maxTimestep_(desc.maxTimestep),
      maxSubSteps_(desc.maxSubSteps),
      timingMode_(desc.timingMode),
      defaultSolverIterations_(std::clamp(desc.defaultSolverIterationCount, 1, 255)) {
  // Made first, because the overlap filter given to Bullet below lives in it.
  tables_ = new Tables();
  // All bits set: at the start every group collides with every group, itself included.
  for (uint32_t& row : groupCollisionRows_) row = 0xFFFFFFFFu;
  configuration_ = new btDefaultCollisionConfiguration();
  dispatcher_ = new btCollisionDispatcher(configuration_);
  broadphase_ = new btDbvtBroadphase();
  solver_ = CreateSceneSolver();
  world_ = new btDiscreteDynamicsWorld(dispatcher_, broadphase_, solver_, configuration_);
  filter_ = &tables_->filter;
  world_->getPairCache()->setOverlapFilterCallback(filter_);
  world_->setGravity(ToBullet(gravity_));
  // The final true asks for the call before each internal step rather than after it. The call also
  // stores this scene as the world user info that BeforeStepCallback reads.
  world_->setInternalTickCallback(&BeforeStepCallback, this, true);
  world_->getSolverInfo().m_numIterations = defaultSolverIterations_;
  // The sleep and continuous collision parameters need no call here, since they are applied to
  // dynamic actors and there are none yet.
  ApplyEngineParameter(kSimParamBounceThresholdNegated);
  // Material 0, the default.
  materials_.push_back(new SimMaterial(this, 0));
}

// Takes things down from dependants to what they depend on: joints, actors, materials, then the
// world. The releases still use the world and the tables, so both must exist until the lists are
// empty.
SimScene::~SimScene() {
  while (!joints_.empty()) ReleaseJoint(joints_.back());
  while (!actors_.empty()) ReleaseActor(actors_.back());
  for (SimMaterial* material : materials_) delete material;
  materials_.clear();
  // The world goes before the solver, broadphase and dispatcher it works with, and the dispatcher
  // before the configuration whose pools it allocates from. The tables go last because the pair
  // cache points at their filter.
  delete world_;
  delete solver_;
  delete broadphase_;
  delete dispatcher_;
  delete configuration_;
  delete tables_;
}

// Pushes a changed engine parameter into the places where a copy is kept. Parameters not named
// here need no push from this method when they are read at use, as the angular speed limit is in
// BeforeInternalStep and the contact offset in ReportContacts.
void SimScene::ApplyEngineParameter(int32_t number) {
  const float value = engine_->GetParameter(number);
  switch (number) {
    case kSimParamBounceThresholdNegated:
      // The parameter holds the threshold with its sign turned: -2 gives a threshold of 2, while 3
      // gives 0 rather than a negative speed.
      world_->getSolverInfo().m_restitutionVelocityThreshold = std::max(0.0f, -value);
      break;
    case kSimParamSleepLinearVelocitySquared:
    case kSimParamSleepAngularVelocitySquared:
      for (SimActor* actor : dynamicActors_) actor->ApplySleepThresholds();
      break;
    case kSimParamContinuousCollision:
      for (SimActor* actor : dynamicActors_) actor->ApplyContinuousCollision();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Settings

void SimScene::SetGravity(const Vector3& gravity) {
  if (!IsFinite(gravity)) {
    engine_->ReportError(kSimErrorInvalidParameter, "scene gravity refused: not finite", __FILE__, __LINE__);
    return;
  }
  gravity_ = gravity;
  world_->setGravity(ToBullet(gravity));
  // Must follow the world's setGravity, which hands the new value to bodies; in the other order a
  // body with gravity disabled could start to fall.
  for (SimActor* actor : dynamicActors_) {
    if (actor->ReadBodyFlag(kSimBodyDisableGravity)) actor->body_->setGravity(btVector3(0, 0, 0));
  }
}

void SimScene::SetTiming(float maxTimestep, int32_t maxSubSteps, SimTimingMode mode) {
  // Refused as a whole: one bad value leaves all three settings as they were. Accepted values are
  // used by the next FetchResults, even for a step that is already pending.
  if (!IsFinite(maxTimestep) || !(maxTimestep > 0.0f) || maxSubSteps < 1) {
    engine_->ReportError(kSimErrorInvalidParameter, "scene timing refused: out of range", __FILE__, __LINE__);
    return;
  }
  maxTimestep_ = maxTimestep;
  maxSubSteps_ = maxSubSteps;
  timingMode_ = mode;
}

void SimScene::GetTiming(float& maxTimestep, int32_t& maxSubSteps, SimTimingMode& mode) const {
  maxTimestep = maxTimestep_;
  maxSubSteps = maxSubSteps_;
  mode = timingMode_;
}

void SimScene::SetGroupCollisionFlag(uint16_t a, uint16_t b, bool collide) {
  if (a >= kSimGroupCount || b >= kSimGroupCount) {
    engine_->ReportError(kSimErrorInvalidParameter, "collision group outside 0..31", __FILE__, __LINE__);
    return;
  }
  // The matrix is kept symmetric, so comparing row a alone shows whether anything changed. For
  // groups 2 and 5, bit 5 of row 2 and bit 2 of row 5 change together.
  const uint32_t before = groupCollisionRows_[a];
  if (collide) {
    groupCollisionRows_[a] |= 1u << b;
    groupCollisionRows_[b] |= 1u << a;
  } else {
    groupCollisionRows_[a] &= ~(1u << b);
    groupCollisionRows_[b] &= ~(1u << a);
  }
  // The refresh walks all actors and rebuilds their proxies, so it is skipped when the flag
  // already had this value.
  if (groupCollisionRows_[a] != before) RefreshAllProxies();
}

void SimScene::SetGroupCollisionRows(const uint32_t (&rows)[kSimGroupCount]) {
  uint32_t symmetric[kSimGroupCount] = {};
  for (uint16_t a = 0; a < kSimGroupCount; ++a) {
    for (uint16_t b = a; b < kSimGroupCount; ++b) {
      // Only bits on or above the diagonal are read. Bit 5 of rows[2] sets the pair both ways,
      // while bit 2 of rows[5] is ignored, so the stored matrix is symmetric whatever the caller
      // passes.
      if (((rows[a] >> b) & 1u) == 0) continue;
      symmetric[a] |= 1u << b;
      symmetric[b] |= 1u << a;
    }
  }
  // All rows are stored before the one refresh, so proxies are not rebuilt once per row or against
  // a half-changed matrix.
  bool changed = false;
  for (uint16_t a = 0; a < kSimGroupCount; ++a) {
    changed = changed || groupCollisionRows_[a] != symmetric[a];
    groupCollisionRows_[a] = symmetric[a];
  }
  if (changed) RefreshAllProxies();
}

bool SimScene::GetGroupCollisionFlag(uint16_t a, uint16_t b) const {
  if (a >= kSimGroupCount || b >= kSimGroupCount) return false;
  return (groupCollisionRows_[a] & (1u << b)) != 0;
}

void SimScene::SetActorGroupPairFlags(uint16_t a, uint16_t b, uint32_t flags) {
  if (a >= kSimGroupCount || b >= kSimGroupCount) {
    engine_->ReportError(kSimErrorInvalidParameter, "actor group outside 0..31", __FILE__, __LINE__);
    return;
  }
  // Written both ways so that readers need not order the groups. No proxies are refreshed, because
  // these flags choose reports and not collisions; they are read when contacts are reported.
  actorGroupPairFlags_[a][b] = flags;
  actorGroupPairFlags_[b][a] = flags;
}

uint32_t SimScene::GetActorGroupPairFlags(uint16_t a, uint16_t b) const {
  if (a >= kSimGroupCount || b >= kSimGroupCount) return 0;
  return actorGroupPairFlags_[a][b];
}

void SimScene::SetShapePairFlags(SimShape* a, SimShape* b, uint32_t flags) {
  if (a == nullptr || b == nullptr || &a->GetActor().GetScene() != this || &b->GetActor().GetScene() != this) {
    engine_->ReportError(kSimErrorInvalidParameter, "shape pair flags need two shapes of this scene", __FILE__,
                         __LINE__);
    return;
  }
  const PairKey key = PairKey::Of(a, b);
  auto it = tables_->shapePairFlags.find(key);
  // Zero is stored as absence. The counters follow entries and not calls, so they change only when
  // an entry appears or goes; replacing nonzero flags leaves them alone. ShapesMayCollide relies
  // on this to skip its lookup.
  if (flags == 0) {
    if (it != tables_->shapePairFlags.end()) {
      tables_->shapePairFlags.erase(it);
      --a->pairFlagEntries_;
      --b->pairFlagEntries_;
    }
  } else if (it == tables_->shapePairFlags.end()) {
    tables_->shapePairFlags.emplace(key, flags);
    ++a->pairFlagEntries_;
    ++b->pairFlagEntries_;
  } else {
    it->second = flags;
  }
  // Pairs made before the change: refresh the two actors' proxies.
  for (SimShape* shape : {a, b}) {
    // A trigger has its own Bullet object, while a solid shape is part of its actor's. Refreshing
    // destroys and recreates the proxy, so the pairs are put to the overlap filter again.
    btCollisionObject* object = shape->sensor_ != nullptr ? shape->sensor_ : shape->actor_->object_;
    if (object != nullptr && object->getBroadphaseHandle() != nullptr) world_->refreshBroadphaseProxy(object);
  }
}

uint32_t SimScene::GetShapePairFlags(SimShape* a, SimShape* b) const {
  if (a == nullptr || b == nullptr) return 0;
  auto it = tables_->shapePairFlags.find(PairKey::Of(a, b));
  return it != tables_->shapePairFlags.end() ? it->second : 0;
}

// Makes Bullet drop and rebuild all pairs after a change of the group matrix, since existing pairs
// are not filtered again by themselves.
void SimScene::RefreshAllProxies() {
  for (SimActor* actor : actors_) {
    actor->UpdateBroadphase();
    if (actor->object_->getBroadphaseHandle() != nullptr) world_->refreshBroadphaseProxy(actor->object_);
    for (SimShape* shape : actor->shapes_) {
      if (shape->sensor_ == nullptr || shape->sensor_->getBroadphaseHandle() == nullptr) continue;
      // Set before the refresh, which copies group and mask from the old proxy into the new one.
      shape->sensor_->getBroadphaseHandle()->m_collisionFilterMask =
          static_cast<int>(groupCollisionRows_[shape->group_]);
      world_->refreshBroadphaseProxy(shape->sensor_);
    }
  }
}

// ---------------------------------------------------------------------------
// Materials

uint16_t SimScene::CreateMaterial(const SimMaterialDesc& desc) {
  // The search starts at 1 because 0 is the default material, and takes the first hole: with slots
  // 0, 1, empty, 3 the new material gets index 2. If there is no hole, the index equals the size
  // and the list grows.
  size_t index = 1;
  while (index < materials_.size() && materials_[index] != nullptr) ++index;
  // kSimNoMaterial is the failure result, so it cannot also be a valid index.
  if (index >= kSimNoMaterial) {
    engine_->ReportError(kSimErrorOutOfMemory, "no free material index", __FILE__, __LINE__);
    return kSimNoMaterial;
  }
  auto* material = new SimMaterial(this, static_cast<uint16_t>(index));
  // Loaded before it enters the list, so a refused descriptor leaves the list unchanged.
  if (!material->LoadFromDesc(desc)) {
    delete material;
    return kSimNoMaterial;
  }
  if (index == materials_.size()) {
    materials_.push_back(material);
  } else {
    materials_[index] = material;
  }
  return static_cast<uint16_t>(index);
}

void SimScene::ReleaseMaterial(uint16_t index) {
  // The default material cannot be released here; an unknown or already released index is ignored.
  if (index == 0 || index >= materials_.size() || materials_[index] == nullptr) return;
  delete materials_[index];
  // The slot is emptied rather than erased so that other materials keep their indices. Empty slots
  // at the end are then trimmed: with 0, 1, empty, 3, releasing 3 leaves two slots.
  materials_[index] = nullptr;
  while (materials_.size() > 1 && materials_.back() == nullptr) materials_.pop_back();
}

SimMaterial* SimScene::GetMaterial(uint16_t index) const {
  return index < materials_.size() ? materials_[index] : nullptr;
}

void SimScene::ApplyDefaultMaterialToObjects() {
  for (SimActor* actor : actors_) actor->ApplyMaterials();
}

// Counts the default material and skips released slots.
uint32_t SimScene::GetMaterialCount() const {
  return static_cast<uint32_t>(std::count_if(materials_.begin(), materials_.end(), [](SimMaterial* m) { return m != nullptr; }));
}

// ---------------------------------------------------------------------------
// Actors

SimActor* SimScene::CreateActor(const SimActorDesc& desc) {
  // Holds the first problem found; later checks are skipped once it is set, so one refusal gives
  // one error report.
  const char* problem = nullptr;
  if (!IsUsablePose(desc.globalPose)) problem = "actor pose not finite";
  if (problem == nullptr && desc.body != nullptr) {
    const SimBodyDesc& body = *desc.body;
    if (!IsFinite(body.mass) || body.mass < 0.0f || !IsFinite(body.massSpaceInertia) ||
        body.massSpaceInertia.x < 0.0f || body.massSpaceInertia.y < 0.0f || body.massSpaceInertia.z < 0.0f)
      problem = "body mass or inertia out of range";
    else if (!IsUsablePose(body.massLocalPose) || !IsFinite(body.linearVelocity) || !IsFinite(body.angularVelocity))
      problem = "body mass frame or velocities not finite";
    else if (!IsFinite(body.linearDamping) || !IsFinite(body.angularDamping) || body.linearDamping < 0.0f ||
             body.angularDamping < 0.0f)
      problem = "body damping out of range";
  }
  if (problem == nullptr && desc.group >= kSimGroupCount) problem = "actor group outside 0..31";
  // Zero refuses, a positive value counts down, and a negative one means no limit. With 2, two
  // calls get past this point and the third is refused. A call refused by the plane check below
  // has already used up one.
  if (problem == nullptr && actorsBeforeRefusal_ == 0) problem = "actor refused: the scene refuses new actors";
  if (problem == nullptr && actorsBeforeRefusal_ > 0) --actorsBeforeRefusal_;
  for (const SimShapeDesc& shape : desc.shapes) {
    if (problem != nullptr) break;
    if (shape.kind == SimShapeKind::kPlane && desc.body != nullptr) problem = "a plane needs a static actor";
  }
  if (problem != nullptr) {
    engine_->ReportError(kSimErrorInvalidParameter, problem, __FILE__, __LINE__);
    return nullptr;
  }
  auto* actor = new SimActor(this, desc);
  if (actor->object_ == nullptr) {  // a shape or the mass was refused
    delete actor;
    return nullptr;
  }
  // Listed and counted only once it is complete. groupActorCounts_ must match the list, since
  // AnyContactReportsWanted decides from it.
  actors_.push_back(actor);
  ++groupActorCounts_[actor->group_];
  return actor;
}

void SimScene::ReleaseActor(SimActor* actor) {
  if (actor == nullptr || actor->scene_ != this) return;
  auto it = std::find(actors_.begin(), actors_.end(), actor);
  if (it == actors_.end()) return;
  actors_.erase(it);
  --groupActorCounts_[actor->group_];
  // Bodies asleep on it would otherwise hang where it was.
  SimInternals::WakeBodiesTouching(*actor);
  // Both calls need the actor alive, and the pairs hold raw pointers to it, so they come before
  // the delete. Its contact pairs are dropped without an ended report.
  ForgetActorPairs(actor);
  DetachJoints(actor);
  delete actor;
}

void SimInternals::WakeBodiesTouching(const SimActor& actor) {
  const btCollisionObject* object = actor.object_;
  if (object == nullptr) return;
  btDispatcher* dispatcher = actor.scene_->dispatcher_;
  // Bullet's manifolds are not indexed by body here, so this walks all of them; the cost grows
  // with the scene's manifolds, not with the actor's contacts.
  for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
    btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
    const btCollisionObject* other = nullptr;
    if (manifold->getBody0() == object) other = manifold->getBody1();
    else if (manifold->getBody1() == object) other = manifold->getBody0();
    // A manifold without points only says that the bounds are near each other, not that the bodies
    // touch.
    if (other == nullptr || manifold->getNumContacts() == 0) continue;
    SimActor* touching = ActorOf(other);
    if (touching != nullptr && IsDynamicSide(*touching)) touching->WakeUp();
  }
}

// Tells whether any two existing actors belong to groups with contact events wanted, which lets
// ReportContacts skip the manifolds. The flags are symmetric, so pairs with b at or above a are
// enough.
bool SimScene::AnyContactReportsWanted() const {
  for (uint16_t a = 0; a < kSimGroupCount; ++a) {
    if (groupActorCounts_[a] == 0) continue;
    for (uint16_t b = a; b < kSimGroupCount; ++b) {
      if ((actorGroupPairFlags_[a][b] & kSimContactEventMask) == 0) continue;
      // An actor does not touch itself, so a group paired with itself needs two actors; two
      // different groups need one each.
      if (a == b ? groupActorCounts_[a] >= 2 : groupActorCounts_[b] > 0) return true;
    }
  }
  return false;
}

void SimScene::AddDynamicActor(SimActor* actor) {
  // Remembering the place lets RemoveDynamicActor work without a search.
  actor->dynamicIndex_ = static_cast<int32_t>(dynamicActors_.size());
  dynamicActors_.push_back(actor);
  // Counts dynamic actors per iteration number. Removal must find the same slot, so it uses the
  // same clamp.
  ++solverIterationCounts_[std::clamp(actor->solverIterations_, 1, 255)];
  UpdateSolverIterations();
  ReserveContactReports();
}

void SimScene::SetContactReport(SimContactReport* report) {
  contactReport_ = report;
  // A receiver that is set late is told the size already reserved; otherwise it would hear of it
  // only at the next growth.
  if (report != nullptr && reservedContactPairs_ != 0) report->ReserveContactPairs(reservedContactPairs_);
}

void SimScene::ReserveContactReports() {
  // Touching pairs grow with the bodies that move (two resting bodies never
  // touch anew): the lists that hold one step's pairs grow here, when a
  // body comes, rather than in the steps that first reach a new count. Twice
  // the last size at least, so that bodies added one by one copy the lists
  // only a few times.
  const size_t wanted = kSimContactPairsPerMovingActor * dynamicActors_.size();
  if (wanted <= reservedContactPairs_) return;
  // With 64 pairs reserved and 68 wanted this reserves 128, so the next few bodies cause no new
  // growth.
  const size_t pairs = std::max(wanted, 2 * reservedContactPairs_);
  reservedContactPairs_ = pairs;
  Tables& tables = *tables_;
  // Beyond the reserve, the elements themselves are built here with room for their points, so that
  // filling them in a step need not allocate for pairs of up to kSimPointsPerManifold points.
  tables.stepContacts.reserve(pairs);
  while (tables.stepContacts.size() < pairs) tables.stepContacts.emplace_back().pair.points.reserve(kSimPointsPerManifold);
  tables.stepIndex.reserve(pairs);
  tables.contacts.reserve(pairs);
  if (contactReport_ != nullptr) contactReport_->ReserveContactPairs(pairs);
}

void SimScene::RemoveDynamicActor(SimActor* actor) {
  if (actor->dynamicIndex_ < 0) return;
  // The last actor fills the gap, so removal takes constant time but changes the order: removing A
  // from A, B, C leaves C, B.
  SimActor* last = dynamicActors_.back();
  dynamicActors_[static_cast<size_t>(actor->dynamicIndex_)] = last;
  last->dynamicIndex_ = actor->dynamicIndex_;
  dynamicActors_.pop_back();
  // Cleared last: when the actor is itself the last one, the line that updates the moved actor has
  // just written its old index back.
  actor->dynamicIndex_ = -1;
  --solverIterationCounts_[std::clamp(actor->solverIterations_, 1, 255)];
  UpdateSolverIterations();
}

// Bullet has one iteration count for the whole world, so the most demanding dynamic actor sets it.
// Actors asking for 4 and 12 give 12, even with a default of 20; the default counts only when
// there is no dynamic actor.
void SimScene::UpdateSolverIterations() {
  int32_t count = defaultSolverIterations_;
  for (int32_t i = 255; i >= 1; --i) {
    if (solverIterationCounts_[i] > 0) {
      count = i;
      break;
    }
  }
  // Bullet's sequential solver needs more passes than single bodies do to
  // hold the coupled rows of a joint; scenes with joints take at least
  // kSimJointSolverIterations.
  if (!joints_.empty()) count = std::max(count, kSimJointSolverIterations);
  world_->getSolverInfo().m_numIterations = count;
}

void SimScene::ForgetActorPairs(SimActor* actor) {
  // The counter equals the actor's entries in the contact table, so an actor without any skips the
  // full walk.
  if (actor->trackedPairs_ == 0) return;
  for (auto it = tables_->contacts.begin(); it != tables_->contacts.end();) {
    if (it->second.a == actor || it->second.b == actor) {
      SimActor* other = it->second.a == actor ? it->second.b : it->second.a;
      // The surviving actor's counter must follow the erased entry, or its own early exit would
      // stop being right.
      --other->trackedPairs_;
      it = tables_->contacts.erase(it);
    } else {
      ++it;
    }
  }
  actor->trackedPairs_ = 0;
}

void SimScene::ForgetShape(SimShape* shape) {
  // Overlaps end here without a leave report. There is no counter for them, so the whole table is
  // walked.
  for (auto it = tables_->triggers.begin(); it != tables_->triggers.end();) {
    if (it->second.trigger == shape || it->second.other == shape) {
      it = tables_->triggers.erase(it);
    } else {
      ++it;
    }
  }
  if (shape->pairFlagEntries_ == 0) return;
  for (auto it = tables_->shapePairFlags.begin(); it != tables_->shapePairFlags.end();) {
    if (it->first.first == shape || it->first.second == shape) {
      // The key stores untyped const pointers; SetShapePairFlags puts only shapes in this table,
      // which makes the cast back valid.
      auto* other = static_cast<SimShape*>(const_cast<void*>(it->first.first == shape ? it->first.second : it->first.first));
      --other->pairFlagEntries_;
      it = tables_->shapePairFlags.erase(it);
    } else {
      ++it;
    }
  }
  shape->pairFlagEntries_ = 0;
}

// ---------------------------------------------------------------------------
// Stepping

bool SimScene::Simulate(float elapsed) {
  // One step at a time: the time is only noted here and the work is done in FetchResults, so a
  // second call would overwrite a step not yet run.
  if (stepPending_) {
    engine_->ReportError(kSimErrorInvalidOperation, "Simulate called again before FetchResults", __FILE__, __LINE__);
    return false;
  }
  if (!IsFinite(elapsed) || elapsed < 0.0f) {
    char text[96];
    std::snprintf(text, sizeof(text), "time step %g refused: taken as 0", static_cast<double>(elapsed));
    engine_->ReportError(kSimErrorInvalidParameter, text, __FILE__, __LINE__);
    // A bad time still makes a step pending, so the caller's FetchResults succeeds and refreshes
    // contacts without moving anything.
    elapsed = 0.0f;
  }
  pendingTime_ = elapsed;
  stepPending_ = true;
  return true;
}

bool SimScene::FetchResults(uint32_t status, bool block) {
  (void)block;  // the step runs here, so every fetch waits for it
  if (!stepPending_ || (status & kSimRigidBodyFinished) == 0) return false;
  // Cleared before the step and its reports, so a receiver that calls Simulate notes a new step
  // instead of being refused. The time is copied for the same reason.
  stepPending_ = false;
  const float elapsed = pendingTime_;
  if (elapsed > 0.0f) {
    if (timingMode_ == SimTimingMode::kVariable) {
      // With 0 substeps Bullet takes the whole time as a single step.
      world_->stepSimulation(elapsed, 0);
    } else {
      // Bullet makes whole steps of maxTimestep_ and carries the rest over: 0.05 with steps of
      // 0.02 gives two steps and keeps 0.01. Whole steps beyond maxSubSteps_ are dropped, not
      // caught up later.
      world_->stepSimulation(elapsed, maxSubSteps_, maxTimestep_);
    }
    lastStepTime_ = elapsed;
  } else {
    // Nothing moves; contacts and overlaps are brought up to date.
    world_->performDiscreteCollisionDetection();
    // Zero makes ReportContacts use a factor of 0 for forces, so there is no division by zero.
    lastStepTime_ = 0.0f;
  }
  // The sync before each internal step used the poses from before the move; this one brings the
  // sensors to where their actors ended up.
  for (SimActor* actor : dynamicActors_) {
    if (actor->sensorCount_ != 0) actor->SyncSensors();
  }
  // Must change before the reports: they stamp the pairs they see with it and treat those with an
  // older stamp as ended.
  ++stepSerial_;
  ReportTriggers();
  ReportContacts();
  ReportBrokenJoints();
  return true;
}

void SimScene::BeforeInternalStep(float timeStep) {
  if (!joints_.empty()) BeforeJointsStep();
  const float defaultMaxAngular = engine_->GetParameter(kSimParamMaxAngularVelocity);
  for (SimActor* actor : dynamicActors_) {
    btRigidBody* body = actor->body_;
    // Comes before the test below, so sensors of sleeping and kinematic actors are kept in place
    // too.
    if (actor->sensorCount_ != 0) actor->SyncSensors();
    if (!body->isActive() || (actor->bodyFlags_ & kSimBodyKinematic) != 0) continue;
    // A damping of 0.5 over 0.02 s keeps 0.99 of the velocity. The floor at 0 stops the body when
    // damping times time exceeds 1, where the plain formula would turn its direction round.
    if (actor->linearDamping_ > 0.0f)
      body->setLinearVelocity(body->getLinearVelocity() * std::max(0.0f, 1.0f - actor->linearDamping_ * timeStep));
    btVector3 angular = body->getAngularVelocity();
    if (actor->angularDamping_ > 0.0f) angular *= std::max(0.0f, 1.0f - actor->angularDamping_ * timeStep);
    // A negative limit means that the engine's default applies; 0 is a real limit and stops all
    // rotation.
    const float limit = actor->maxAngularVelocity_ >= 0.0f ? actor->maxAngularVelocity_ : defaultMaxAngular;
    const float speedSquared = angular.length2();
    // Squares are compared so that the root is taken only when needed. A speed of 10 with a limit
    // of 7 is scaled by 0.7, which keeps the axis.
    if (speedSquared > limit * limit) angular *= limit / std::sqrt(speedSquared);
    body->setAngularVelocity(angular);
  }
  for (SimStepHook* hook : stepHooks_) hook->BeforeStep(timeStep);
  // The passes are the outer loop: all hooks finish one late pass before any begins the next, and
  // all BeforeStep calls come before both.
  for (int pass = 0; pass < SimStepHook::kLatePasses; ++pass)
    for (SimStepHook* hook : stepHooks_) hook->BeforeStepLate(pass, timeStep);
}

// ---------------------------------------------------------------------------
// Reports

void SimScene::ReportTriggers() {
  Tables& tables = *tables_;
  // Without sensors there may still be overlaps from earlier steps, and those must go through the
  // leave pass below.
  if (sensorCount_ == 0 && tables.triggers.empty()) return;
  const uint32_t serial = stepSerial_;
  const int manifoldCount = dispatcher_->getNumManifolds();
  for (int i = 0; i < manifoldCount; ++i) {
    btPersistentManifold* manifold = dispatcher_->getManifoldByIndexInternal(i);
    const int pointCount = manifold->getNumContacts();
    if (pointCount == 0) continue;
    const btCollisionObject* object0 = manifold->getBody0();
    const btCollisionObject* object1 = manifold->getBody1();
    SimShape* trigger = SimInternals::SensorShapeOf(object0);
    const btCollisionObject* otherObject = object1;
    bool triggerIsFirst = true;
    if (trigger == nullptr) {
      trigger = SimInternals::SensorShapeOf(object1);
      otherObject = object0;
      triggerIsFirst = false;
    }
    // The user pointer is an actor only when the tag says so, so this test has to come before the
    // cast.
    if (trigger == nullptr || otherObject->getUserIndex() != kSimActorObjectTag) continue;
    const auto* otherActor = static_cast<const SimActor*>(otherObject->getUserPointer());
    const bool awake = IsAwakeBody(object0) || IsAwakeBody(object1);
    for (int p = 0; p < pointCount; ++p) {
      const btManifoldPoint& point = manifold->getContactPoint(p);
      // Bullet also keeps points for shapes that are merely close; only distances of 0 or less
      // count as overlap.
      if (point.getDistance() > 0.0f) continue;
      // The trigger's side is fixed, so the child index has to come from the other side: index1
      // when the trigger is object 0, otherwise index0.
      SimShape* other = SimInternals::SolidShapeAt(*otherActor, triggerIsFirst ? point.m_index1 : point.m_index0);
      if (other == nullptr) continue;
      const PairKey key = PairKey::Of(trigger, other);
      auto it = tables.triggers.find(key);
      if (it == tables.triggers.end()) {
        tables.triggers.emplace(key, TriggerState{trigger, other, serial});
        if (triggerReport_ != nullptr && (trigger->flags_ & kSimTriggerEnter) != 0)
          triggerReport_->OnTrigger(*trigger, *other, kSimTriggerEnter);
      } else if (it->second.serial != serial) {
        // Renewed even when both sides sleep, so a resting overlap gets no leave report; only the
        // stay report is withheld. Further points of the same pair find the new serial and do
        // nothing, which gives at most one event per step from this loop.
        it->second.serial = serial;
        if (awake && triggerReport_ != nullptr && (trigger->flags_ & kSimTriggerStay) != 0)
          triggerReport_->OnTrigger(*trigger, *other, kSimTriggerStay);
      }
    }
  }
  for (auto it = tables.triggers.begin(); it != tables.triggers.end();) {
    if (it->second.serial == serial) {
      ++it;
      continue;
    }
    // Copied because the erase destroys the entry that the report still needs.
    const TriggerState state = it->second;
    it = tables.triggers.erase(it);
    if (triggerReport_ != nullptr && (state.trigger->flags_ & kSimTriggerLeave) != 0)
      triggerReport_->OnTrigger(*state.trigger, *state.other, kSimTriggerLeave);
  }
}

// Works in three passes: gather the manifolds into one record per actor pair, report started and
// touching pairs, then end the pairs not seen. Receivers are called only after all manifolds have
// been read.
void SimScene::ReportContacts() {
  Tables& tables = *tables_;
  const uint32_t serial = stepSerial_;
  const float touchDistance = engine_->GetParameter(kSimParamContactOffset);
  const float inverseTime = lastStepTime_ > 0.0f ? 1.0f / lastStepTime_ : 0.0f;
  tables.stepIndex.clear();
  tables.stepContactCount = 0;
  // Known pairs force the full run even if no reports are wanted now, since they still have to be
  // ended and their counters lowered.
  if (tables.contacts.empty() && !AnyContactReportsWanted()) return;

  const int manifoldCount = dispatcher_->getNumManifolds();
  for (int i = 0; i < manifoldCount; ++i) {
    btPersistentManifold* manifold = dispatcher_->getManifoldByIndexInternal(i);
    const int pointCount = manifold->getNumContacts();
    if (pointCount == 0) continue;
    const btCollisionObject* object0 = manifold->getBody0();
    const btCollisionObject* object1 = manifold->getBody1();
    if (object0->getUserIndex() != kSimActorObjectTag || object1->getUserIndex() != kSimActorObjectTag) continue;
    auto* actor0 = static_cast<SimActor*>(object0->getUserPointer());
    auto* actor1 = static_cast<SimActor*>(object1->getUserPointer());
    const uint32_t wanted = actorGroupPairFlags_[actor0->group_][actor1->group_] & kSimContactEventMask;
    // A pair whose flags were cleared is skipped here, gets no new serial, and so leaves the table
    // in the last pass.
    if (wanted == 0) continue;
    bool touching = false;
    for (int p = 0; p < pointCount && !touching; ++p)
      touching = manifold->getContactPoint(p).getDistance() <= touchDistance;
    if (!touching) continue;

    const PairKey key = PairKey::Of(actor0, actor1);
    // Maps the pair to an index, not a pointer, because stepContacts may move when it grows.
    // Further manifolds of the same actors find the existing record and add to it.
    auto [slot, inserted] = tables.stepIndex.emplace(key, tables.stepContactCount);
    if (inserted) {
      if (tables.stepContactCount == tables.stepContacts.size()) tables.stepContacts.emplace_back();
      StepContact& fresh = tables.stepContacts[tables.stepContactCount++];
      auto known = tables.contacts.find(key);
      // A known pair keeps the sides it started with, so side A stays the same actor even if
      // Bullet swaps the objects in its manifold.
      fresh.pair.actors[0] = known != tables.contacts.end() ? known->second.a : actor0;
      fresh.pair.actors[1] = known != tables.contacts.end() ? known->second.b : actor1;
      fresh.pair.sumNormalForce = Vector3::Zero();
      fresh.pair.sumFrictionForce = Vector3::Zero();
      // Clearing keeps the list's storage from earlier steps.
      fresh.pair.points.clear();
      fresh.awake = false;
    }
    StepContact& contact = tables.stepContacts[slot->second];
    contact.awake = contact.awake || IsAwakeBody(object0) || IsAwakeBody(object1);
    // Side A of the report is object 0 of this manifold, or object 1.
    const bool flipped = contact.pair.actors[0] != actor0;
    const float sign = flipped ? -1.0f : 1.0f;
    btVector3 normalForce(0, 0, 0);
    btVector3 frictionForce(0, 0, 0);
    for (int p = 0; p < pointCount; ++p) {
      const btManifoldPoint& point = manifold->getContactPoint(p);
      if (point.getDistance() > touchDistance) continue;
      SimContactPoint record;
      SimShape* shape0 = SimInternals::SolidShapeAt(*actor0, point.m_index0);
      SimShape* shape1 = SimInternals::SolidShapeAt(*actor1, point.m_index1);
      record.shapeA = flipped ? shape1 : shape0;
      record.shapeB = flipped ? shape0 : shape1;
      // The position lies on side B's surface in both cases; with the sides flipped, side B is
      // Bullet's object 0, whose point is the one on A.
      record.position = FromBullet(flipped ? point.getPositionWorldOnA() : point.getPositionWorldOnB());
      // Bullet's normal points from object 1 towards object 0.
      record.normal = FromBullet(point.m_normalWorldOnB * sign);
      record.separation = point.getDistance();
      record.normalImpulse = point.getAppliedImpulse();
      contact.pair.points.push_back(record);
      normalForce += point.m_normalWorldOnB * (point.getAppliedImpulse() * sign);
      frictionForce += (point.m_lateralFrictionDir1 * point.m_appliedImpulseLateral1 +
                        point.m_lateralFrictionDir2 * point.m_appliedImpulseLateral2) *
                       sign;
    }
    // Impulse over time gives force: an impulse of 2 in a step of 0.02 s adds 100.
    contact.pair.sumNormalForce += FromBullet(normalForce * inverseTime);
    contact.pair.sumFrictionForce += FromBullet(frictionForce * inverseTime);
  }

  for (size_t i = 0; i < tables.stepContactCount; ++i) {
    StepContact& contact = tables.stepContacts[i];
    SimActor* a = contact.pair.actors[0];
    SimActor* b = contact.pair.actors[1];
    const uint32_t wanted = actorGroupPairFlags_[a->group_][b->group_];
    const PairKey key = PairKey::Of(a, b);
    auto known = tables.contacts.find(key);
    uint32_t events = kSimContactTouching;
    // The first touch is reported even when both bodies are asleep, as the awake test applies to
    // known pairs only.
    if (known == tables.contacts.end()) {
      tables.contacts.emplace(key, ContactState{a, b, serial});
      ++a->trackedPairs_;
      ++b->trackedPairs_;
      events |= kSimContactStarted;
    } else {
      // Stamped before the sleep test, or a sleeping pair would be ended by the pass below.
      known->second.serial = serial;
      // Sleeping pairs stay in touch without reporting.
      if (!contact.awake) continue;
    }
    events &= wanted;
    if (events != 0 && contactReport_ != nullptr) contactReport_->OnContactNotify(contact.pair, events);
  }

  // Pairs no longer touching (or no longer reported on) end.
  SimContactPair ended;
  for (auto it = tables.contacts.begin(); it != tables.contacts.end();) {
    if (it->second.serial == serial) {
      ++it;
      continue;
    }
    // The copy outlives the erase. The counters are lowered before the receiver is tested, so they
    // stay right when nobody listens.
    ContactState state = it->second;
    it = tables.contacts.erase(it);
    --state.a->trackedPairs_;
    --state.b->trackedPairs_;
    if (contactReport_ == nullptr) continue;
    const uint32_t events = actorGroupPairFlags_[state.a->group_][state.b->group_] & kSimContactEnded;
    if (events == 0) continue;
    // Only the actors are filled in; the point list of an ended pair is empty.
    ended.actors[0] = state.a;
    ended.actors[1] = state.b;
    contactReport_->OnContactNotify(ended, events);
  }
}

// ---------------------------------------------------------------------------
// Materials

bool SimMaterial::LoadFromDesc(const SimMaterialDesc& desc) {
  // Everything is checked before anything is stored, so a refused descriptor leaves the material
  // as it was. Restitution has only to be finite, since it is clamped below: 1.5 becomes 1.
  const bool valid = IsFinite(desc.dynamicFriction) && IsFinite(desc.staticFriction) && IsFinite(desc.restitution) &&
                     IsFinite(desc.dynamicFrictionV) && IsFinite(desc.staticFrictionV) &&
                     IsFinite(desc.anisotropyDirection) && desc.dynamicFriction >= 0.0f &&
                     desc.staticFriction >= 0.0f && desc.dynamicFrictionV >= 0.0f && desc.staticFrictionV >= 0.0f &&
                     desc.frictionCombineMode >= 0 && desc.frictionCombineMode < kSimCombineModeCount &&
                     desc.restitutionCombineMode >= 0 && desc.restitutionCombineMode < kSimCombineModeCount;
  if (!valid) {
    scene_->GetEngine().ReportError(kSimErrorInvalidParameter, "material descriptor refused", __FILE__, __LINE__);
    return false;
  }
  desc_ = desc;
  desc_.restitution = std::clamp(desc.restitution, 0.0f, 1.0f);
  // Actors are updated only for the default material; a change to another one just alters its
  // stored descriptor here.
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
  return true;
}

namespace {
// A friction value: finite and not negative; anything else keeps the old.
bool FrictionAllowed(float value) { return IsFinite(value) && value >= 0.0f; }
}  // namespace

// A refused value keeps the old one without an error report, unlike LoadFromDesc. For material 0
// the actors are updated even then, which repeats the present values; the other setters follow the
// same pattern.
void SimMaterial::SetDynamicFriction(float value) {
  if (FrictionAllowed(value)) desc_.dynamicFriction = value;
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}
void SimMaterial::SetStaticFriction(float value) {
  if (FrictionAllowed(value)) desc_.staticFriction = value;
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}
// Values out of range are clamped rather than refused; only a value that is not finite keeps the
// old one.
void SimMaterial::SetRestitution(float value) {
  if (IsFinite(value)) desc_.restitution = std::clamp(value, 0.0f, 1.0f);
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}
void SimMaterial::SetDynamicFrictionV(float value) {
  if (FrictionAllowed(value)) desc_.dynamicFrictionV = value;
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}
void SimMaterial::SetStaticFrictionV(float value) {
  if (FrictionAllowed(value)) desc_.staticFrictionV = value;
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}
// Stored as given, without being brought to unit length.
void SimMaterial::SetAnisotropyDirection(const Vector3& direction) {
  if (IsFinite(direction)) desc_.anisotropyDirection = direction;
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}
void SimMaterial::SetFlags(uint32_t flags) {
  desc_.flags = flags;
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}
// A mode outside 0 to kSimCombineModeCount - 1 is ignored, so the stored mode keeps the range that
// LoadFromDesc checks.
void SimMaterial::SetFrictionCombineMode(int32_t mode) {
  if (mode >= 0 && mode < kSimCombineModeCount) desc_.frictionCombineMode = mode;
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}
void SimMaterial::SetRestitutionCombineMode(int32_t mode) {
  if (mode >= 0 && mode < kSimCombineModeCount) desc_.restitutionCombineMode = mode;
  if (index_ == 0) scene_->ApplyDefaultMaterialToObjects();
}

}  // namespace orrery
