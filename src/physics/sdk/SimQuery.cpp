// Scene queries: ray casts (nearest, any, all), overlap tests and lists,
// volume sweeps and the bounds query, through the scene's Bullet world.
//
// Each query hands Bullet a callback that rejects whole objects by their
// broadphase group first (the union of their shapes' group bits), then
// decides per shape: its group must be in the query's mask, trigger shapes
// take part only when asked, static-only queries skip moving actors. A
// shape of a compound object is found from the child index Bullet reports.
//
// Bullet's broadphase keeps the scratch stack of its own ray walk in itself,
// so the sweeps, overlap and bounds queries take the scene's query lock
// around their walk. Ray casts walk the broadphase's trees here instead, as
// btCollisionWorld::rayTest does, with a scratch stack of the calling thread,
// and take no lock. Everything else the queries touch is read only while the
// scene is not stepping.
#include <algorithm>
#include <cmath>
#include <limits>

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include "physics/sdk/SimBullet.h"

namespace orrery {

namespace {

bool AcceptsShape(const SimShape& shape, const SimQueryFilter& filter, bool ray) {
  if (((1u << SimInternals::ShapeGroup(shape)) & filter.groupMask) == 0) return false;
  const uint32_t flags = SimInternals::ShapeFlags(shape);
  if (shape.IsTrigger()) {
    if (!filter.hitTriggers || (flags & kSimShapeDisableRaycasting) != 0) return false;
  } else if (ray && (flags & kSimShapeDisableRaycasting) != 0) {
    return false;
  }
  if (filter.staticOnly && shape.GetActor().IsDynamic()) return false;
  return true;
}

bool AcceptsProxy(const btBroadphaseProxy* proxy, const SimQueryFilter& filter) {
  if ((static_cast<uint32_t>(proxy->m_collisionFilterGroup) & filter.groupMask) == 0) return false;
  const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
  return SimInternals::ActorOf(object) != nullptr;
}

// The layer's shape behind a Bullet object and the child index Bullet gave
// (-1 when it gave none).
SimShape* ShapeOfObject(const btCollisionObject* object, int childIndex) {
  if (SimShape* sensor = SimInternals::SensorShapeOf(object)) return sensor;
  SimActor* actor = SimInternals::ActorOf(object);
  if (actor == nullptr) return nullptr;
  if (SimInternals::HasSingleSolidShape(*actor)) return SimInternals::SolidShapes(*actor)[0];
  return SimInternals::SolidShapeAt(*actor, childIndex < 0 ? 0 : childIndex);
}

// The compound child index of a ray or sweep result: Bullet marks the
// child's place with shape part -1; a triangle of a mesh child gives its
// own part and triangle, and the child is then the mesh child whose bounds
// hold the hit point.
int ChildOfLocalInfo(const btCollisionObject* object, const btCollisionWorld::LocalShapeInfo* info,
                     const btVector3& point) {
  if (info == nullptr) return -1;
  if (info->m_shapePart == -1) return info->m_triangleIndex;
  const btCollisionShape* root = object->getCollisionShape();
  if (root == nullptr || !root->isCompound()) return -1;
  const auto* compound = static_cast<const btCompoundShape*>(root);
  for (int i = 0; i < compound->getNumChildShapes(); ++i) {
    const btCollisionShape* child = compound->getChildShape(i);
    // A heightfield child is a compound that holds its Bullet shape.
    if (!child->isConcave() && !child->isCompound()) continue;
    btVector3 low;
    btVector3 high;
    child->getAabb(object->getWorldTransform() * compound->getChildTransform(i), low, high);
    const btVector3 slack(0.01f, 0.01f, 0.01f);
    low -= slack;
    high += slack;
    if (point.x() >= low.x() && point.y() >= low.y() && point.z() >= low.z() && point.x() <= high.x() &&
        point.y() <= high.y() && point.z() <= high.z())
      return i;
  }
  return -1;
}

// The triangle index of a mesh hit (0 for other shapes).
int TriangleOfLocalInfo(const btCollisionWorld::LocalShapeInfo* info) {
  return info != nullptr && info->m_shapePart != -1 ? info->m_triangleIndex : 0;
}

class RayCollector final : public btCollisionWorld::RayResultCallback {
 public:
  enum class Mode { kClosest, kAny, kAll };
  RayCollector(Mode mode, const SimQueryFilter& filter, const btVector3& from, const btVector3& to,
               std::vector<SimRayHit>* all)
      : mode_(mode), filter_(filter), from_(from), to_(to), all_(all) {
    // Bullet's default convex ray cast (GJK) stops up to a centimetre short
    // of rounded shapes; the sub-simplex cast lands on their surface.
    m_flags |= btTriangleRaycastCallback::kF_UseSubSimplexConvexCastRaytest;
  }

  bool needsCollision(btBroadphaseProxy* proxy) const override { return AcceptsProxy(proxy, filter_); }

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
    const btCollisionObject* object = result.m_collisionObject;
    // The child index is looked for only on objects of several shapes.
    SimShape* shape = SimInternals::SensorShapeOf(object);
    // A sensor's object, or the object of an actor's only solid shape,
    // stands where the shape does.
    bool objectIsShape = shape != nullptr;
    if (shape == nullptr) {
      const SimActor* actor = SimInternals::ActorOf(object);
      objectIsShape = actor != nullptr && SimInternals::HasSingleSolidShape(*actor);
      if (objectIsShape) shape = SimInternals::SolidShapes(*actor)[0];
      else
        shape = ShapeOfObject(object, ChildOfLocalInfo(object, result.m_localShapeInfo,
                                                       from_.lerp(to_, result.m_hitFraction)));
    }
    if (shape == nullptr || !AcceptsShape(*shape, filter_, true)) return m_closestHitFraction;
    m_collisionObject = object;
    switch (mode_) {
      case Mode::kClosest:
        // The hit is made as Bullet reports it: its arithmetic then
        // overlaps the rest of Bullet's walk.
        if (!found_ || result.m_hitFraction < best_.fraction)
          best_ = MakeHit(object, shape, objectIsShape, result.m_hitNormalLocal, normalInWorldSpace,
                          result.m_hitFraction, TriangleOfLocalInfo(result.m_localShapeInfo));
        found_ = true;
        m_closestHitFraction = result.m_hitFraction;
        return result.m_hitFraction;
      case Mode::kAny:
        found_ = true;
        best_ = MakeHit(object, shape, objectIsShape, result.m_hitNormalLocal, normalInWorldSpace,
                        result.m_hitFraction, TriangleOfLocalInfo(result.m_localShapeInfo));
        m_closestHitFraction = 0;
        return 0;
      case Mode::kAll: {
        found_ = true;
        const SimRayHit hit = MakeHit(object, shape, objectIsShape, result.m_hitNormalLocal, normalInWorldSpace,
                                      result.m_hitFraction, TriangleOfLocalInfo(result.m_localShapeInfo));
        auto same = std::find_if(all_->begin(), all_->end(), [shape](const SimRayHit& h) { return h.shape == shape; });
        if (same == all_->end()) all_->push_back(hit);
        else if (hit.fraction < same->fraction) *same = hit;
        return m_closestHitFraction;
      }
    }
    return m_closestHitFraction;
  }

  bool Found() const { return found_; }
  // The hit found (the nearest one in closest mode).
  const SimRayHit& Best() const { return best_; }

 private:
  // `triangle` is the triangle index Bullet gave (0 when it gave none).
  SimRayHit MakeHit(const btCollisionObject* object, SimShape* shape, bool objectIsShape, const btVector3& localNormal,
                    bool normalInWorldSpace, btScalar fraction, int triangle) const {
    const btVector3 point = from_.lerp(to_, fraction);
    btVector3 normal = localNormal;
    if (!normalInWorldSpace) normal = object->getWorldTransform().getBasis() * normal;
    SimRayHit hit;
    hit.shape = shape;
    hit.point = FromBullet(point);
    hit.normal = FromBullet(normal.fuzzyZero() ? normal : normal.normalized());
    hit.fraction = static_cast<float>(fraction);
    switch (shape->GetKind()) {
      case SimShapeKind::kHeightfield:
        hit.faceId = SimInternals::HeightfieldFace(
            *shape, point, objectIsShape ? &object->getWorldTransform() : nullptr,
            objectIsShape && SimInternals::IsInnerGeometry(*shape, object->getCollisionShape()));
        break;
      case SimShapeKind::kTriangleMesh:
        hit.faceId = static_cast<uint32_t>(triangle);
        SimInternals::Barycentric(*shape, hit.faceId, point, hit.u, hit.v);
        SimInternals::ToSourceFace(*shape, hit.faceId, &hit.u, &hit.v);
        break;
      default:
        // Barycentric weights and source faces belong to meshes only.
        hit.faceId = static_cast<uint32_t>(triangle);
        break;
    }
    return hit;
  }

  Mode mode_;
  const SimQueryFilter& filter_;
  btVector3 from_;
  btVector3 to_;
  std::vector<SimRayHit>* all_;
  bool found_ = false;
  SimRayHit best_;
};

// A world ray cast from `from` to `to` into `result`: Bullet's
// btCollisionWorld::rayTest step for step (the ray's inverse direction,
// signs and length, both broadphase trees with no bounds growth, the
// object's filter test and rayTestSingle for each object whose bounds the
// ray crosses, no more objects once a hit at the ray's start is in), with
// the scratch stack of the calling thread, and the caller's unit direction
// when it has one instead of normalising to - from again.
class RayWalk final : public btDbvt::ICollide {
 public:
  RayWalk(const btVector3& from, const btVector3& to, btCollisionWorld::RayResultCallback& result)
      : result_(result) {
    fromPose_.setIdentity();
    fromPose_.setOrigin(from);
    toPose_.setIdentity();
    toPose_.setOrigin(to);
  }

  // `unit`: the ray's unit direction when the caller has it.
  void Run(const btDbvtBroadphase& broadphase, const btVector3& from, const btVector3& to, const Vector3* unit) {
    btVector3 direction = to - from;
    if (unit != nullptr) direction = ToBullet(*unit);
    else direction.normalize();
    btVector3 inverse;
    unsigned int signs[3];
    for (int i = 0; i < 3; ++i) {
      inverse[i] = direction[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / direction[i];
      signs[i] = inverse[i] < btScalar(0) ? 1u : 0u;
    }
    const btScalar length = direction.dot(to - from);
    thread_local btAlignedObjectArray<const btDbvtNode*> stack;
    const btVector3 noGrowth(0, 0, 0);
    for (const btDbvt& tree : broadphase.m_sets)
      tree.rayTestInternal(tree.m_root, from, to, inverse, signs, length, noGrowth, noGrowth, stack, *this);
  }

  void Process(const btDbvtNode* leaf) override {
    if (result_.m_closestHitFraction == btScalar(0)) return;
    auto* object = static_cast<btCollisionObject*>(static_cast<btBroadphaseProxy*>(leaf->data)->m_clientObject);
    if (!result_.needsCollision(object->getBroadphaseHandle())) return;
    btCollisionWorld::rayTestSingle(fromPose_, toPose_, object, object->getCollisionShape(),
                                    object->getWorldTransform(), result_);
  }

 private:
  btCollisionWorld::RayResultCallback& result_;
  btTransform fromPose_;
  btTransform toPose_;
};

void CastRay(const btDbvtBroadphase& broadphase, const btVector3& from, const btVector3& to, const Vector3* unit,
             btCollisionWorld::RayResultCallback& result) {
  RayWalk walk(from, to, result);
  walk.Run(broadphase, from, to, unit);
}

class OverlapCollector final : public btCollisionWorld::ContactResultCallback {
 public:
  OverlapCollector(const btCollisionObject& query, const SimQueryFilter& filter, bool stopAtFirst,
                   std::vector<SimShape*>* shapes)
      : query_(query), filter_(filter), stopAtFirst_(stopAtFirst), shapes_(shapes) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (stopAtFirst_ && found_) return false;
    return AcceptsProxy(proxy, filter_);
  }

  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* wrapper0, int, int,
                           const btCollisionObjectWrapper* wrapper1, int, int) override {
    if (point.getDistance() > 0) return 0;
    const btCollisionObjectWrapper* other =
        wrapper0->getCollisionObject() == &query_ ? wrapper1 : wrapper0;
    const btCollisionObject* object = other->getCollisionObject();
    int child = -1;
    const btCollisionShape* root = object->getCollisionShape();
    if (root != nullptr && root->isCompound()) {
      const btCollisionObjectWrapper* w = other;
      while (w->m_parent != nullptr && w->m_parent->getCollisionShape() != root) w = w->m_parent;
      if (w->m_parent != nullptr) child = w->m_index;
    }
    SimShape* shape = ShapeOfObject(object, child);
    if (shape == nullptr || !AcceptsShape(*shape, filter_, false)) return 0;
    found_ = true;
    if (shapes_ != nullptr && std::find(shapes_->begin(), shapes_->end(), shape) == shapes_->end())
      shapes_->push_back(shape);
    return 0;
  }

  bool Found() const { return found_; }

 private:
  const btCollisionObject& query_;
  const SimQueryFilter& filter_;
  bool stopAtFirst_;
  std::vector<SimShape*>* shapes_;
  bool found_ = false;
};

class VolumeSweepCollector final : public btCollisionWorld::ConvexResultCallback {
 public:
  VolumeSweepCollector(const SimQueryFilter& filter, std::vector<SimSweepHit>& hits) : filter_(filter), hits_(hits) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override { return AcceptsProxy(proxy, filter_); }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    const btCollisionObject* object = result.m_hitCollisionObject;
    SimShape* shape =
        ShapeOfObject(object, ChildOfLocalInfo(object, result.m_localShapeInfo, result.m_hitPointLocal));
    if (shape == nullptr || !AcceptsShape(*shape, filter_, false)) return m_closestHitFraction;
    btVector3 normal = result.m_hitNormalLocal;
    if (!normalInWorldSpace) normal = object->getWorldTransform().getBasis() * normal;
    SimSweepHit hit;
    hit.shape = shape;
    hit.point = FromBullet(result.m_hitPointLocal);
    hit.normal = FromBullet(normal.fuzzyZero() ? normal : normal.normalized());
    hit.fraction = std::clamp(static_cast<float>(result.m_hitFraction), 0.0f, 1.0f);
    hit.faceId = static_cast<uint32_t>(TriangleOfLocalInfo(result.m_localShapeInfo));
    SimInternals::ToSourceFace(*shape, hit.faceId, nullptr, nullptr);
    auto same = std::find_if(hits_.begin(), hits_.end(), [shape](const SimSweepHit& h) { return h.shape == shape; });
    if (same == hits_.end()) hits_.push_back(hit);
    else if (hit.fraction < same->fraction) *same = hit;
    return m_closestHitFraction;
  }

 private:
  const SimQueryFilter& filter_;
  std::vector<SimSweepHit>& hits_;
};

class BoundsCollector final : public btBroadphaseAabbCallback {
 public:
  // Into a caller's array of `capacity`, or (`out` null) into `all`, which
  // takes every shape found.
  BoundsCollector(const btVector3& low, const btVector3& high, const SimQueryFilter& filter, SimShape** out,
                  uint32_t capacity, std::vector<SimShape*>* all = nullptr)
      : low_(low), high_(high), filter_(filter), out_(out), capacity_(capacity), all_(all) {}

  bool process(const btBroadphaseProxy* proxy) override {
    if (Full()) return false;
    if (!AcceptsProxy(proxy, filter_)) return true;
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (SimShape* sensor = SimInternals::SensorShapeOf(object)) {
      Offer(sensor);
      return !Full();
    }
    SimActor* actor = SimInternals::ActorOf(object);
    for (SimShape* shape : SimInternals::SolidShapes(*actor)) {
      if (Full()) break;
      Offer(shape);
    }
    return !Full();
  }

  uint32_t Count() const { return count_; }

 private:
  bool Full() const { return all_ == nullptr && count_ >= capacity_; }
  void Offer(SimShape* shape) {
    if (!AcceptsShape(*shape, filter_, false)) return;
    Vector3 low;
    Vector3 high;
    shape->GetWorldBounds(low, high);
    if (low.x > high_.x() || low.y > high_.y() || low.z > high_.z() || high.x < low_.x() || high.y < low_.y() ||
        high.z < low_.z())
      return;
    if (all_ != nullptr) {
      all_->push_back(shape);
    } else {
      out_[count_] = shape;
    }
    ++count_;
  }

  btVector3 low_;
  btVector3 high_;
  const SimQueryFilter& filter_;
  SimShape** out_;
  uint32_t capacity_;
  std::vector<SimShape*>* all_;
  uint32_t count_ = 0;
};

bool UsableSize(float value) { return IsFinite(value) && value > 0.0f; }

// Bullet's convex shape for a query volume, built in `storage`; null for
// sizes that are not finite or not above 0 (a capsule's height may be 0).
struct VolumeShape {
  btSphereShape sphere{1.0f};
  btCapsuleShape capsule{1.0f, 1.0f};
  btBoxShape box{btVector3(1.0f, 1.0f, 1.0f)};
  btConvexShape* Build(const SimQueryVolume& volume) {
    if (!IsUsablePose(volume.pose)) return nullptr;
    switch (volume.kind) {
      case SimQueryVolume::Kind::kSphere:
        if (!UsableSize(volume.radius)) return nullptr;
        sphere = btSphereShape(volume.radius);
        return &sphere;
      case SimQueryVolume::Kind::kCapsule:
        if (!UsableSize(volume.radius) || !IsFinite(volume.height) || volume.height < 0.0f) return nullptr;
        capsule = btCapsuleShape(volume.radius, volume.height);
        return &capsule;
      case SimQueryVolume::Kind::kBox:
        if (!UsableSize(volume.halfExtents.x) || !UsableSize(volume.halfExtents.y) ||
            !UsableSize(volume.halfExtents.z))
          return nullptr;
        box = btBoxShape(ToBullet(volume.halfExtents));
        return &box;
    }
    return nullptr;
  }
};

btTransform VolumeTransform(const SimQueryVolume& volume) {
  SimPose pose = volume.pose;
  pose.rotation = NormalizedRotation(pose.rotation);
  return ToBullet(pose);
}

}  // namespace

void SimInternals::ToSourceFace(const SimShape& shape, uint32_t& face, float* u, float* v) {
  const SimTriangleMesh* mesh = shape.triangleMesh_;
  if (mesh == nullptr) return;
  face = mesh->GetSourceTriangle(face);
  if (mesh->HasReversedWinding() && u != nullptr && v != nullptr) std::swap(*u, *v);
}

void SimInternals::Barycentric(const SimShape& shape, uint32_t face, const btVector3& point, float& u, float& v) {
  u = 0.0f;
  v = 0.0f;
  btVector3 corners[3];
  if (!WorldTriangle(shape, face, corners)) return;
  const btVector3 e1 = corners[1] - corners[0];
  const btVector3 e2 = corners[2] - corners[0];
  const btVector3 d = point - corners[0];
  const btScalar d11 = e1.dot(e1);
  const btScalar d12 = e1.dot(e2);
  const btScalar d22 = e2.dot(e2);
  const btScalar p1 = d.dot(e1);
  const btScalar p2 = d.dot(e2);
  const btScalar denominator = d11 * d22 - d12 * d12;
  if (!(std::abs(denominator) > std::numeric_limits<btScalar>::min())) return;
  u = static_cast<float>((d22 * p1 - d12 * p2) / denominator);
  v = static_cast<float>((d11 * p2 - d12 * p1) / denominator);
}

bool SimScene::RaycastClosest(const Vector3& from, const Vector3& to, const SimQueryFilter& filter,
                              SimRayHit& hit, const Vector3* direction) const {
  if (!IsFinite(from) || !IsFinite(to)) return false;
  RayCollector collector(RayCollector::Mode::kClosest, filter, ToBullet(from), ToBullet(to), nullptr);
  CastRay(*broadphase_, ToBullet(from), ToBullet(to), direction, collector);
  if (!collector.Found()) return false;
  hit = collector.Best();
  return true;
}

bool SimScene::RaycastAny(const Vector3& from, const Vector3& to, const SimQueryFilter& filter,
                          const Vector3* direction) const {
  if (!IsFinite(from) || !IsFinite(to)) return false;
  RayCollector collector(RayCollector::Mode::kAny, filter, ToBullet(from), ToBullet(to), nullptr);
  CastRay(*broadphase_, ToBullet(from), ToBullet(to), direction, collector);
  return collector.Found();
}

uint32_t SimScene::RaycastAll(const Vector3& from, const Vector3& to, const SimQueryFilter& filter,
                              std::vector<SimRayHit>& hits, const Vector3* direction) const {
  hits.clear();
  if (!IsFinite(from) || !IsFinite(to)) return 0;
  RayCollector collector(RayCollector::Mode::kAll, filter, ToBullet(from), ToBullet(to), &hits);
  CastRay(*broadphase_, ToBullet(from), ToBullet(to), direction, collector);
  return static_cast<uint32_t>(hits.size());
}

bool SimScene::CheckOverlap(const SimQueryVolume& volume, const SimQueryFilter& filter) const {
  VolumeShape storage;
  btConvexShape* shape = storage.Build(volume);
  if (shape == nullptr) return false;
  btCollisionObject query;
  query.setCollisionShape(shape);
  query.setWorldTransform(VolumeTransform(volume));
  OverlapCollector collector(query, filter, true, nullptr);
  std::lock_guard<std::mutex> lock(queryLock_);
  world_->contactTest(&query, collector);
  return collector.Found();
}

uint32_t SimScene::OverlapShapes(const SimQueryVolume& volume, const SimQueryFilter& filter,
                                 std::vector<SimShape*>& shapes) const {
  shapes.clear();
  VolumeShape storage;
  btConvexShape* shape = storage.Build(volume);
  if (shape == nullptr) return 0;
  btCollisionObject query;
  query.setCollisionShape(shape);
  query.setWorldTransform(VolumeTransform(volume));
  OverlapCollector collector(query, filter, false, &shapes);
  std::lock_guard<std::mutex> lock(queryLock_);
  world_->contactTest(&query, collector);
  return static_cast<uint32_t>(shapes.size());
}

uint32_t SimScene::SweepVolume(const SimQueryVolume& volume, const Vector3& motion, const SimQueryFilter& filter,
                               uint32_t maxHits, std::vector<SimSweepHit>& hits) const {
  hits.clear();
  if (maxHits == 0 || !IsFinite(motion) || SqrMagnitude(motion) <= 0.0f) return 0;
  VolumeShape storage;
  btConvexShape* shape = storage.Build(volume);
  if (shape == nullptr) return 0;
  const btTransform from = VolumeTransform(volume);
  btTransform to = from;
  to.setOrigin(from.getOrigin() + ToBullet(motion));
  VolumeSweepCollector collector(filter, hits);
  {
    std::lock_guard<std::mutex> lock(queryLock_);
    world_->convexSweepTest(shape, from, to, collector, 0.0f);
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SimSweepHit& a, const SimSweepHit& b) { return a.fraction < b.fraction; });
  if (hits.size() > maxHits) hits.resize(maxHits);
  return static_cast<uint32_t>(hits.size());
}

uint32_t SimScene::ShapesInBounds(const Vector3& minimum, const Vector3& maximum, const SimQueryFilter& filter,
                                  SimShape** shapes, uint32_t capacity) const {
  if (shapes == nullptr || capacity == 0 || !IsFinite(minimum) || !IsFinite(maximum)) return 0;
  BoundsCollector collector(ToBullet(minimum), ToBullet(maximum), filter, shapes, capacity);
  std::lock_guard<std::mutex> lock(queryLock_);
  world_->getBroadphase()->aabbTest(ToBullet(minimum), ToBullet(maximum), collector);
  return collector.Count();
}

void SimScene::ShapesInBounds(const Vector3& minimum, const Vector3& maximum, const SimQueryFilter& filter,
                              std::vector<SimShape*>& shapes) const {
  shapes.clear();
  if (!IsFinite(minimum) || !IsFinite(maximum)) return;
  BoundsCollector collector(ToBullet(minimum), ToBullet(maximum), filter, nullptr, 0, &shapes);
  std::lock_guard<std::mutex> lock(queryLock_);
  world_->getBroadphase()->aabbTest(ToBullet(minimum), ToBullet(maximum), collector);
}

}  // namespace orrery
