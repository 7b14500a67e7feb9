// Queries of single actors and shapes: an actor's linear sweep (each solid
// shape is swept through the scene's Bullet world from its world pose to
// that pose moved by the motion, and the hits of all of them are merged,
// the nearest per shape touched), and a ray cast against one shape.
#include <algorithm>

#include "physics/sdk/SimBullet.h"

#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

namespace orrery {

namespace {

// Gathers what one moving shape meets during a sweep. LinearSweep makes a new collector for each
// solid shape but hands them all the same hit list, so the one-entry-per-shape rule holds across
// the whole actor.
class SweepCollector final : public btCollisionWorld::ConvexResultCallback {
 public:
  SweepCollector(const SimActor& self, const SimShape& moving, std::vector<SimSweepHit>& hits)
      : self_(self), moving_(moving), hits_(hits) {}

  // Every proxy is offered; the layer's rules decide per shape below.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    SimActor* actor = SimInternals::ActorOf(object);
    // Replaces Bullet's own group and mask test, so the group rules must be applied in
    // addSingleResult; here only the sweeping actor and objects without an actor drop out.
    return actor != nullptr && actor != &self_;
  }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    const btCollisionObject* object = result.m_hitCollisionObject;
    SimShape* shape = SimInternals::SensorShapeOf(object);
    if (shape == nullptr) {
      SimActor* actor = SimInternals::ActorOf(object);
      // Bullet gives no local info for a hit on a plain convex object, so index 0 is used then.
      const int child = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex : 0;
      shape = actor != nullptr ? SimInternals::SolidShapeAt(*actor, child) : nullptr;
    }
    if (shape == nullptr) return m_closestHitFraction;
    // A trigger is skipped only if it also refuses ray casts; other triggers are reported, and the
    // flag alone does not hide a solid shape.
    if (shape->IsTrigger() && (shape->GetFlags() & kSimShapeDisableRaycasting) != 0) return m_closestHitFraction;
    if (!SimInternals::ShapesMayCollide(moving_, *shape)) return m_closestHitFraction;
    btVector3 normal = result.m_hitNormalLocal;
    if (!normalInWorldSpace) normal = object->getWorldTransform().getBasis() * normal;
    SimSweepHit hit;
    hit.shape = shape;
    hit.point = FromBullet(result.m_hitPointLocal);
    // A near-zero normal is passed on as it is, since normalizing it would divide by almost zero.
    hit.normal = FromBullet(normal.fuzzyZero() ? normal : normal.normalized());
    hit.fraction = std::clamp(static_cast<float>(result.m_hitFraction), 0.0f, 1.0f);
    // A shape may be struck several times, by different moving shapes or on several triangles.
    // Fractions 0.6, 0.4 and 0.5 for one shape leave a single entry at 0.4; a tie keeps the
    // earlier hit.
    auto same = std::find_if(hits_.begin(), hits_.end(), [shape](const SimSweepHit& h) { return h.shape == shape; });
    if (same == hits_.end()) hits_.push_back(hit);
    else if (hit.fraction < same->fraction) *same = hit;
    // All hits are wanted: the sweep goes on over its whole length.
    return m_closestHitFraction;
  }

 private:
  const SimActor& self_;
  const SimShape& moving_;
  std::vector<SimSweepHit>& hits_;
};

}  // namespace

// Moves nothing: it reports what the actor would touch along the motion. The list is cleared
// first, so a refused call also leaves it empty.
uint32_t SimActor::LinearSweep(const Vector3& motion, uint32_t maxHits, std::vector<SimSweepHit>& hits) const {
  hits.clear();
  if (maxHits == 0 || !IsFinite(motion) || object_ == nullptr || !inWorld_) return 0;
  btDiscreteDynamicsWorld* world = scene_->world_;
  if (world == nullptr) return 0;
  for (SimShape* shape : solidShapes_) {
    // Bullet sweeps convex shapes only, and the cast below relies on this test; planes, triangle
    // meshes and heightfields are passed over as moving shapes.
    if (shape->geometry_ == nullptr || !shape->geometry_->isConvex()) continue;
    if ((shape->GetFlags() & kSimShapeDisableCollision) != 0) continue;
    const auto* convex = static_cast<const btConvexShape*>(shape->geometry_);
    const btTransform from = ToBullet(shape->GetGlobalPose());
    // The end pose keeps the start's rotation, so the shape slides without turning.
    btTransform to = from;
    to.setOrigin(from.getOrigin() + ToBullet(motion));
    SweepCollector collector(*this, *shape, hits);
    world->convexSweepTest(convex, from, to, collector, 0.0f);
  }
  // Sorting must come before the cut, so that maxHits keeps the nearest: fractions 0.7, 0.2 and
  // 0.5 with maxHits 2 leave 0.2 and 0.5. Equal fractions stay in the order found.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SimSweepHit& a, const SimSweepHit& b) { return a.fraction < b.fraction; });
  if (hits.size() > maxHits) hits.resize(maxHits);
  return static_cast<uint32_t>(hits.size());
}

// On a miss or a refused call `hit` is left untouched.
bool SimShape::Raycast(const Vector3& from, const Vector3& to, SimRayHit& hit, bool fromNearSurface) const {
  if (geometry_ == nullptr || !IsFinite(from) || !IsFinite(to)) return false;
  btCollisionObject* object = sensor_ != nullptr ? sensor_ : actor_->object_;
  if (object == nullptr) return false;
  const btVector3 start = ToBullet(from);
  const btVector3 end = ToBullet(to);
  // The closest hit, with the triangle of a mesh hit.
  struct Closest final : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
    int face = 0;
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& ray, bool normalInWorldSpace) override {
      // A shape part of -1 marks a compound's child, whose index must not pass for a triangle
      // number.
      face = ray.m_localShapeInfo != nullptr && ray.m_localShapeInfo->m_shapePart != -1
                 ? ray.m_localShapeInfo->m_triangleIndex
                 : 0;
      return ClosestRayResultCallback::addSingleResult(ray, normalInWorldSpace);
    }
  };
  Closest result(start, end);
  if (fromNearSurface) result.m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
  btTransform fromTransform;
  fromTransform.setIdentity();
  fromTransform.setOrigin(start);
  btTransform toTransform;
  toTransform.setIdentity();
  toTransform.setOrigin(end);
  // Tests geometry_ directly at the shape's own pose, so the actor's other shapes cannot answer
  // and no group or flag filter applies.
  btCollisionWorld::rayTestSingle(fromTransform, toTransform, object, geometry_, ToBullet(GetGlobalPose()), result);
  if (!result.hasHit()) return false;
  hit.point = FromBullet(result.m_hitPointWorld);
  hit.normal = FromBullet(result.m_hitNormalWorld.fuzzyZero() ? result.m_hitNormalWorld
                                                              : result.m_hitNormalWorld.normalized());
  hit.fraction = static_cast<float>(result.m_closestHitFraction);
  hit.faceId = static_cast<uint32_t>(result.face);
  hit.shape = const_cast<SimShape*>(this);
  // The weights belong to the triangle number Bullet gave, so they are worked out before
  // ToSourceFace receives the number. Where the winding is reversed, the second and third corners
  // are exchanged: u 0.2, v 0.5 here is u 0.5, v 0.2 on the source triangle.
  SimInternals::Barycentric(*this, hit.faceId, result.m_hitPointWorld, hit.u, hit.v);
  SimInternals::ToSourceFace(*this, hit.faceId, &hit.u, &hit.v);
  return true;
}

}  // namespace orrery
