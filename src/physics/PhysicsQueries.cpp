/*
 * Answers scene queries by turning points, sizes and directions into calls on the main simulation
 * scene, and its answers into collider pointers or hit records. Overlap and sweep functions first
 * build a query volume, then go through a shared helper that fetches the scene, makes the call and
 * converts the result; sweeps check direction and distance there. Rays do the same checks but pass
 * a start and an end point. The list-returning forms hand out references to reused vectors, one
 * per function and thread, except the sphere overlap, which shares the world's list. Texture
 * coordinates come from a hook that must be installed first.
 */
#include "physics/PhysicsQueries.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/math/RotationConversions.h"
#include "physics/ColliderBase.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// Null until SetMeshHitTextureCoordHook is called; until then GetHitTextureCoord answers (0, 0)
// for every collider.
HitTextureCoordHook gMeshHitTextureCoordHook = nullptr;

SimQueryFilter FilterFor(uint32_t layerMask) {
  SimQueryFilter filter;
  filter.groupMask = layerMask;
  // Trigger shapes refuse ray casts themselves while the world keeps
  // queries off triggers (ColliderBase sets their flag).
  filter.hitTriggers = true;
  return filter;
}

bool FiniteVector(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A usable distance: NaN and negative ones are not; infinity is capped.
bool UsableDistance(float maxDistance, float limit, float& distance) {
  // NaN needs its own test: it compares false with 0, and std::min would then pass it on as the
  // distance. Zero is accepted here, and Sweep turns it away itself.
  if (std::isnan(maxDistance) || maxDistance < 0.0f) return false;
  // The cap applies to finite values too: with a limit of 100000, a request for 250000 becomes
  // 100000.
  distance = std::min(maxDistance, limit);
  return true;
}

// The unit direction; false for one of no length or not finite.
bool UnitDirection(const Vector3& direction, Vector3& unit) {
  if (!FiniteVector(direction)) return false;
  // Many directions come of unit length already (axes, normalised
  // vectors): a squared length of exactly 1 has the length 1, and dividing
  // by it would change nothing.
  if (SqrMagnitude(direction) == 1.0f) {
    unit = direction;
    return true;
  }
  // Finite components can still give an infinite length once their squares overflow, and a length
  // near zero would make the division meaningless; both are refused. For example (0, 3, 4) has
  // length 5 and becomes (0, 0.6, 0.8).
  const float length = Magnitude(direction);
  if (!std::isfinite(length) || length <= 1e-12f) return false;
  unit = direction / length;
  return true;
}

// The cast from void* adjusts nothing, so whoever fills a shape's userData must store a
// ComponentBase pointer, not one to another base or a derived type. A null shape or an unset
// userData gives null.
ComponentBase* ColliderOf(const SimShape* shape) {
  return shape != nullptr ? static_cast<ComponentBase*>(shape->userData) : nullptr;
}

// The fraction runs along the segment the scene was given, so `distance` must be the capped length
// and not the caller's maximum: with an infinite maximum, fraction 0.5 means 50000, not infinity.
// The collider may be null here, whereas OverlapInto drops shapes without one.
PhysicsQueryHit FromRayHit(const SimRayHit& rayHit, float distance) {
  PhysicsQueryHit hit;
  hit.point = rayHit.point;
  hit.normal = rayHit.normal;
  hit.faceIndex = static_cast<int32_t>(rayHit.faceId);
  hit.distance = rayHit.fraction * distance;
  hit.barycentricU = rayHit.u;
  hit.barycentricV = rayHit.v;
  hit.collider = ColliderOf(rayHit.shape);
  return hit;
}

// Scales the fraction as FromRayHit does; the barycentric fields keep their zero defaults.
PhysicsQueryHit FromSweepHit(const SimSweepHit& sweepHit, float distance) {
  PhysicsQueryHit hit;
  hit.point = sweepHit.point;
  hit.normal = sweepHit.normal;
  hit.faceIndex = static_cast<int32_t>(sweepHit.faceId);
  hit.distance = sweepHit.fraction * distance;
  hit.collider = ColliderOf(sweepHit.shape);
  return hit;
}

// Sets only what a sphere needs; the rotation and the sizes of the other kinds stay at the
// defaults of SimQueryVolume.
SimQueryVolume SphereVolume(const Vector3& center, float radius) {
  SimQueryVolume volume;
  volume.kind = SimQueryVolume::Kind::kSphere;
  volume.radius = radius;
  volume.pose.position = center;
  return volume;
}

// The capsule between end-sphere centres a and b: its y axis along b - a.
SimQueryVolume CapsuleVolume(const Vector3& a, const Vector3& b, float radius) {
  // The height is the distance between the two centres, without the round ends. For a = (0, 0, 0),
  // b = (0, 2, 0) and radius 0.5 the position is (0, 1, 0) and the height 2, while the solid
  // reaches from y = -0.5 to y = 2.5.
  SimQueryVolume volume;
  volume.kind = SimQueryVolume::Kind::kCapsule;
  volume.radius = radius;
  volume.pose.position = (a + b) * 0.5f;
  const Vector3 axis = b - a;
  const float length = Magnitude(axis);
  volume.height = std::isfinite(length) ? length : 0.0f;
  // Centres that nearly coincide give no axis to turn to, so the rotation stays identity and the
  // division is avoided. A NaN length fails the comparison and takes the same branch.
  volume.pose.rotation =
      length > 1e-6f ? FromToRotationQuaternion(Vector3(0.0f, 1.0f, 0.0f), axis / length) : Quaternion::Identity();
  // The height above was replaced by 0 when the length was not finite, which hides the bad input;
  // a position of NaN in all three components keeps the volume marked as invalid.
  if (!FiniteVector(a) || !FiniteVector(b)) volume.pose.position = Vector3(NAN, NAN, NAN);
  return volume;
}

// Extents are measured from the centre, so a box 2 units wide on each axis takes (1, 1, 1).
SimQueryVolume BoxVolume(const Vector3& center, const Vector3& halfExtents, const Quaternion& rotation) {
  SimQueryVolume volume;
  volume.kind = SimQueryVolume::Kind::kBox;
  volume.halfExtents = halfExtents;
  volume.pose.position = center;
  volume.pose.rotation = rotation;
  return volume;
}

// Only a yes or no is asked of the scene, so no list is built; without a scene the answer is
// false.
bool Check(const SimQueryVolume& volume, uint32_t layerMask) {
  SimScene* scene = GetMainScene();
  return scene != nullptr && scene->CheckOverlap(volume, FilterFor(layerMask));
}

// The list is cleared before the scene is looked up, so results of an earlier call never survive a
// failed one. A collider is added once for each of its shapes that the scene returns, with no
// removal of duplicates, and the count is that of the list, not of the shapes found.
uint32_t OverlapInto(const SimQueryVolume& volume, uint32_t layerMask, std::vector<ComponentBase*>& out) {
  out.clear();
  SimScene* scene = GetMainScene();
  if (scene == nullptr) return 0;
  std::vector<SimShape*> shapes;
  scene->OverlapShapes(volume, FilterFor(layerMask), shapes);
  for (SimShape* shape : shapes)
    if (ComponentBase* collider = ColliderOf(shape)) out.push_back(collider);
  return static_cast<uint32_t>(out.size());
}

// Sweeps the volume; hits nearest first, at most maxHits.
uint32_t Sweep(const SimQueryVolume& volume, const Vector3& direction, float maxDistance, uint32_t layerMask,
               uint32_t maxHits, std::vector<PhysicsQueryHit>& out) {
  out.clear();
  SimScene* scene = GetMainScene();
  Vector3 unit;
  float distance = 0.0f;
  // A sweep of distance 0 ends here with no hits, unlike a ray, which is still cast at that
  // length.
  if (scene == nullptr || !UnitDirection(direction, unit) ||
      !UsableDistance(maxDistance, kSweepDistanceLimit, distance) || distance <= 0.0f)
    return 0;
  std::vector<SimSweepHit> hits;
  // The hits are not sorted afterwards, so the nearest-first order is the one the scene delivers.
  // The same capped distance must go into the motion and into FromSweepHit.
  scene->SweepVolume(volume, unit * distance, FilterFor(layerMask), maxHits, hits);
  for (const SimSweepHit& hit : hits) out.push_back(FromSweepHit(hit, distance));
  return static_cast<uint32_t>(out.size());
}

bool SweepFirst(const SimQueryVolume& volume, const Vector3& direction, float maxDistance, uint32_t layerMask,
                PhysicsQueryHit& hit) {
  // Kept per thread so that its storage is reused from call to call; Sweep clears it on entry. The
  // caller's `hit` is written only when true is returned.
  thread_local std::vector<PhysicsQueryHit> hits;
  if (Sweep(volume, direction, maxDistance, layerMask, 1, hits) == 0) return false;
  hit = hits[0];
  return true;
}

// Every ray hit, nearest first, into `out`.
uint32_t RayHits(const Vector3& origin, const Vector3& direction, float maxDistance, uint32_t layerMask,
                 std::vector<PhysicsQueryHit>& out) {
  out.clear();
  SimScene* scene = GetMainScene();
  Vector3 unit;
  float distance = 0.0f;
  if (scene == nullptr || !FiniteVector(origin) || !UnitDirection(direction, unit) ||
      !UsableDistance(maxDistance, kRaycastDistanceLimit, distance))
    return 0;
  thread_local std::vector<SimRayHit> hits;
  // The unit direction is passed beside the end point because the difference of the two points
  // loses precision by rounding, and is zero when the distance is 0.
  scene->RaycastAll(origin, origin + unit * distance, FilterFor(layerMask), hits, &unit);
  for (const SimRayHit& hit : hits) out.push_back(FromRayHit(hit, distance));
  // Distances 5, 2, 5 become 2, 5, 5; a stable sort leaves the two hits at 5 in the order the
  // scene gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const PhysicsQueryHit& a, const PhysicsQueryHit& b) { return a.distance < b.distance; });
  return static_cast<uint32_t>(out.size());
}

}  // namespace

bool CheckSphere(const Vector3& center, float radius, uint32_t layerMask) {
  return Check(SphereVolume(center, radius), layerMask);
}

bool CheckCapsule(const Vector3& a, const Vector3& b, float radius, uint32_t layerMask) {
  return Check(CapsuleVolume(a, b, radius), layerMask);
}

bool CheckBox(const Vector3& center, const Vector3& halfExtents, const Quaternion& rotation, uint32_t layerMask) {
  return Check(BoxVolume(center, halfExtents, rotation), layerMask);
}

// Returns a reference to a shared list, so the next call replaces what an earlier caller still
// reads; copy it to keep it or before querying again in a loop over it. The fallback list gives
// the reference something to refer to when there is no world.
const std::vector<ComponentBase*>& OverlapSphere(const Vector3& center, float radius, uint32_t layerMask) {
  static std::vector<ComponentBase*> withoutWorld;
  PhysicsWorld* world = GetPhysicsWorld();
  std::vector<ComponentBase*>& out = world != nullptr ? world->overlapResults : withoutWorld;
  OverlapInto(SphereVolume(center, radius), layerMask, out);
  return out;
}

uint32_t OverlapCapsuleInto(const Vector3& a, const Vector3& b, float radius, uint32_t layerMask,
                            std::vector<ComponentBase*>& out) {
  return OverlapInto(CapsuleVolume(a, b, radius), layerMask, out);
}

uint32_t OverlapBoxInto(const Vector3& center, const Vector3& halfExtents, const Quaternion& rotation,
                        uint32_t layerMask, std::vector<ComponentBase*>& out) {
  return OverlapInto(BoxVolume(center, halfExtents, rotation), layerMask, out);
}

// Stops at whether something was struck, so there is no hit record to convert.
bool RaycastAny(const Vector3& origin, const Vector3& direction, float maxDistance, uint32_t layerMask) {
  SimScene* scene = GetMainScene();
  Vector3 unit;
  float distance = 0.0f;
  if (scene == nullptr || !FiniteVector(origin) || !UnitDirection(direction, unit) ||
      !UsableDistance(maxDistance, kRaycastDistanceLimit, distance))
    return false;
  return scene->RaycastAny(origin, origin + unit * distance, FilterFor(layerMask), &unit);
}

// The length of `direction` has no effect on the reach: (0, 0, 2) with a maximum of 10 ends 10
// units along z, and a fraction of 0.3 gives distance 3. `hit` is left alone when the result is
// false.
bool RaycastClosest(const Vector3& origin, const Vector3& direction, float maxDistance, uint32_t layerMask,
                    PhysicsQueryHit& hit) {
  SimScene* scene = GetMainScene();
  Vector3 unit;
  float distance = 0.0f;
  if (scene == nullptr || !FiniteVector(origin) || !UnitDirection(direction, unit) ||
      !UsableDistance(maxDistance, kRaycastDistanceLimit, distance))
    return false;
  SimRayHit rayHit;
  if (!scene->RaycastClosest(origin, origin + unit * distance, FilterFor(layerMask), rayHit, &unit)) return false;
  hit = FromRayHit(rayHit, distance);
  return true;
}

// This vector is separate from those in RaycastAllInto and CapsuleCastAll, so calling them does
// not disturb a list returned here.
const std::vector<PhysicsQueryHit>& RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                                               uint32_t layerMask) {
  thread_local std::vector<PhysicsQueryHit> results;
  RayHits(origin, direction, maxDistance, layerMask, results);
  return results;
}

uint32_t RaycastAllInto(const Vector3& origin, const Vector3& direction, float maxDistance, uint32_t layerMask,
                        PhysicsQueryHit* out, uint32_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  thread_local std::vector<PhysicsQueryHit> hits;
  RayHits(origin, direction, maxDistance, layerMask, hits);
  // The cut comes after all hits were gathered and sorted, which is what makes the kept ones the
  // nearest. With 7 hits and capacity 4, four are written and 4 is returned; the count does not
  // tell that more existed.
  const uint32_t count = std::min<uint32_t>(capacity, static_cast<uint32_t>(hits.size()));
  std::copy_n(hits.begin(), count, out);
  return count;
}

bool SphereCast(const Vector3& center, float radius, const Vector3& direction, float maxDistance,
                uint32_t layerMask, PhysicsQueryHit& hit) {
  return SweepFirst(SphereVolume(center, radius), direction, maxDistance, layerMask, hit);
}

bool CapsuleCast(const Vector3& a, const Vector3& b, float radius, const Vector3& direction, float maxDistance,
                 uint32_t layerMask, PhysicsQueryHit& hit) {
  return SweepFirst(CapsuleVolume(a, b, radius), direction, maxDistance, layerMask, hit);
}

bool BoxCast(const Vector3& center, const Vector3& halfExtents, const Quaternion& rotation, const Vector3& direction,
             float maxDistance, uint32_t layerMask, PhysicsQueryHit& hit) {
  return SweepFirst(BoxVolume(center, halfExtents, rotation), direction, maxDistance, layerMask, hit);
}

const std::vector<PhysicsQueryHit>& CapsuleCastAll(const Vector3& a, const Vector3& b, float radius,
                                                   const Vector3& direction, float maxDistance, uint32_t layerMask) {
  thread_local std::vector<PhysicsQueryHit> results;
  Sweep(CapsuleVolume(a, b, radius), direction, maxDistance, layerMask, kCastAllMaxHits, results);
  return results;
}

uint32_t CapsuleCastAllInto(const Vector3& a, const Vector3& b, float radius, const Vector3& direction,
                            float maxDistance, uint32_t layerMask, PhysicsQueryHit* out, uint32_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  thread_local std::vector<PhysicsQueryHit> hits;
  // The scene is asked for no more than the caller can take: capacity 10 asks for 10, capacity 500
  // for 128. The second minimum below keeps the copy within the array whatever number comes back.
  Sweep(CapsuleVolume(a, b, radius), direction, maxDistance, layerMask, std::min(capacity, kCastAllMaxHits), hits);
  const uint32_t count = std::min<uint32_t>(capacity, static_cast<uint32_t>(hits.size()));
  std::copy_n(hits.begin(), count, out);
  return count;
}

void IgnoreCollision(ColliderBase* a, ColliderBase* b, bool ignore) {
  SimScene* scene = GetMainScene();
  // Checked before the scene, so a wrong call is reported even when there is no scene. The report
  // names the first collider, or 0 when that one is null.
  if (a == nullptr || b == nullptr || a->GetShape() == nullptr || b->GetShape() == nullptr) {
    ReportError("Collisions between two colliders can only be switched while both are enabled on active entities",
                0, __FILE__, __LINE__, kReportError, a != nullptr ? a->GetInstanceId() : 0);
    return;
  }
  if (scene == nullptr) return;
  scene->SetShapePairFlags(a->GetShape(), b->GetShape(), ignore ? 1u : 0u);
}

Vector2 GetHitTextureCoord(ComponentBase* collider, float u, float v, const Vector3&, int32_t faceIndex,
                           int32_t channel) {
  Vector2 result(0.0f, 0.0f);
  // A hook that returns false may already have written to `result`, so the fallback returns a
  // fresh zero instead.
  if (collider != nullptr && gMeshHitTextureCoordHook != nullptr &&
      gMeshHitTextureCoordHook(collider, u, v, faceIndex, channel, result))
    return result;
  return Vector2(0.0f, 0.0f);
}

// Replaces the hook set before; null brings back the (0, 0) answer.
void SetMeshHitTextureCoordHook(HitTextureCoordHook hook) { gMeshHitTextureCoordHook = hook; }

}  // namespace orrery
