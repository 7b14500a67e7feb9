/*
 * Runs the ray casts, capsule casts, sphere overlaps and body sweeps that scripts ask for and
 * turns native hits into script records. A cast first has its input checked and its direction made
 * unit length; refused input gives one warning and the same answer as a miss: false, 0 or an empty
 * array. Results leave in three forms: one record filled by reference, a new array, or the
 * script's own array written in place. References written into arrays go through the collector's
 * barrier, which is why the plain words and the collider are stored separately.
 */
#include "bindings/PhysicsWorldHelpers.h"

#include <cstddef>
#include <cstdio>

#include "core/log/Log.h"
#include "physics/ColliderBase.h"
#include "physics/PhysicsQueries.h"
#include "physics/RigidBodyComponent.h"
#include "script/ScriptObjectBinding.h"

namespace orrery {

namespace {

constexpr const char* kScriptNamespace = "Orrery";
constexpr const char* kRayHitClassName = "RayHit";

// The text is built in a fixed buffer; a longer message is cut at 511 characters and still
// terminated.
void WarnNothingCast(const char* member, const char* what) {
  char text[512];
  std::snprintf(text, sizeof(text), "%s: %s; nothing was cast.", member, what);
  ReportError(text, 0, __FILE__, __LINE__, kReportWarning);
}

// A hit without a collider becomes a null reference, and no script object is asked for.
ScriptObject* ColliderScriptObject(ComponentBase* collider) {
  return collider != nullptr ? GetOrCreateScriptObject(collider) : nullptr;
}

// The collider slot of element i of a RayHit[] (stored through the
// collector's barrier, as every reference in the managed heap).
void StoreHitCollider(ScriptArray* array, size_t index, ScriptObject* collider) {
  // The native struct's size and member offset address the managed element, so ScriptRayHit must
  // match the script's struct byte for byte. With 12-byte vectors and 8-byte pointers an element
  // takes 48 bytes and its collider sits at 40, so the slot of element 2 is at byte 136.
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  char* element = api.ScriptApiArrayElementAddress(array, static_cast<int>(sizeof(ScriptRayHit)), index);
  api.ScriptApiGcStoreReference(element + offsetof(ScriptRayHit, collider), collider);
}

}  // namespace

// `unit` is written only on success, so callers must not read it after false. An infinite distance
// passes, since only NaN is refused; the origin must be finite in full.
bool UnitCastDirection(const char* member, const Vector3& origin, const Vector3& direction, float distance,
                       Vector3& unit) {
  if (!IsFinite(origin)) {
    WarnNothingCast(member, "the origin is not a finite point");
    return false;
  }
  if (std::isnan(distance)) {
    WarnNothingCast(member, "the distance is not a number");
    return false;
  }
  // (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The squares can overflow: a component of
  // 1e20 is finite, but its float square is infinite, so such a direction is refused by the
  // isfinite test.
  const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  // NaN fails the comparison as well as a direction of no length.
  if (!(length > kScriptDirectionThreshold) || !std::isfinite(length)) {
    WarnNothingCast(member, "the direction has no length or is not a number");
    return false;
  }
  unit = direction / length;
  return true;
}

// The collider is stored with a plain assignment, so code that fills array elements converts into
// a native record first and stores the reference through the barrier itself.
void ToScriptRayHit(const PhysicsQueryHit& hit, ScriptRayHit& out) {
  out.point = hit.point;
  out.normal = hit.normal;
  out.faceIndex = hit.faceIndex;
  out.distance = hit.distance;
  out.barycentricU = hit.barycentricU;
  out.barycentricV = hit.barycentricV;
  out.collider = ColliderScriptObject(hit.collider);
}

// Works in two passes: the plain words are handed over in bulk with null colliders, then each
// reference is stored once the array exists. `hits` may be null when the count is 0, as neither
// loop then reads it.
ScriptObject* NewScriptRayHitArray(const PhysicsQueryHit* hits, size_t count) {
  std::vector<ScriptRayHit> records(count);
  for (size_t i = 0; i < count; ++i) {
    ToScriptRayHit(hits[i], records[i]);
    records[i].collider = nullptr;  // stored below through the barrier
  }
  ScriptArray* array = NewScriptValueArray(kScriptNamespace, kRayHitClassName, records.data(), count,
                                           sizeof(ScriptRayHit));
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) StoreHitCollider(array, i, ColliderScriptObject(hits[i].collider));
  return reinterpret_cast<ScriptObject*>(array);
}

ScriptObject* EmptyScriptRayHitArray() { return NewScriptRayHitArray(nullptr, 0); }

// The mask keeps its bits in the cast to unsigned: -1 from a script becomes a mask with all 32
// bits set.
bool ScriptRaycast(const Vector3& origin, const Vector3& direction, float distance, int32_t layerMask) {
  Vector3 unit;
  if (!UnitCastDirection("PhysicsWorld.Raycast", origin, direction, distance, unit)) return false;
  return RaycastAny(origin, unit, distance, static_cast<uint32_t>(layerMask));
}

bool ScriptRaycastHit(const Vector3& origin, const Vector3& direction, ScriptRayHit& hit, float distance,
                      int32_t layerMask) {
  // Cleared before the checks, so a refused cast or a miss can't leave the collider of an earlier
  // hit in the script's record. The other fields keep what they held, so they mean something only
  // after true.
  hit.collider = nullptr;
  Vector3 unit;
  if (!UnitCastDirection("PhysicsWorld.Raycast", origin, direction, distance, unit)) return false;
  PhysicsQueryHit found;
  if (!RaycastClosest(origin, unit, distance, static_cast<uint32_t>(layerMask), found)) return false;
  ToScriptRayHit(found, hit);
  return true;
}

ScriptObject* ScriptRaycastAll(const Vector3& origin, const Vector3& direction, float distance, int32_t layerMask) {
  Vector3 unit;
  if (!UnitCastDirection("PhysicsWorld.RaycastAll", origin, direction, distance, unit))
    return EmptyScriptRayHitArray();
  const std::vector<PhysicsQueryHit>& hits = RaycastAll(origin, unit, distance, static_cast<uint32_t>(layerMask));
  return NewScriptRayHitArray(hits.data(), hits.size());
}

int32_t ScriptRaycastInto(const Vector3& origin, const Vector3& direction, ScriptArrayView<ScriptRayHit> results,
                          float distance, int32_t layerMask) {
  Vector3 unit;
  // Tested before the direction, so an empty array answers 0 without a warning even for a bad
  // direction.
  if (results.count == 0) return 0;
  if (!UnitCastDirection("PhysicsWorld.RaycastInto", origin, direction, distance, unit)) return 0;
  // The hits are gathered in a native buffer as long as the script's array, then converted one by
  // one.
  std::vector<PhysicsQueryHit> hits(static_cast<size_t>(results.count));
  const uint32_t written = RaycastAllInto(origin, unit, distance, static_cast<uint32_t>(layerMask), hits.data(),
                                          static_cast<uint32_t>(results.count));
  // The script's own elements, written in place: the plain words first,
  // the collider through the collector's barrier.
  auto* elements = const_cast<ScriptRayHit*>(results.data);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  for (uint32_t i = 0; i < written && i < static_cast<uint32_t>(results.count); ++i) {
    // The local record takes ToScriptRayHit's plain store of the collider; the fields are then
    // copied singly so that the reference alone takes the barrier. Elements past the last hit keep
    // their old content.
    ScriptRayHit record;
    ToScriptRayHit(hits[i], record);
    ScriptObject* collider = record.collider;
    elements[i].point = record.point;
    elements[i].normal = record.normal;
    elements[i].faceIndex = record.faceIndex;
    elements[i].distance = record.distance;
    elements[i].barycentricU = record.barycentricU;
    elements[i].barycentricV = record.barycentricV;
    api.ScriptApiGcStoreReference(&elements[i].collider, collider);
  }
  return static_cast<int32_t>(written);
}

bool ScriptCapsuleCastHit(const Vector3& point1, const Vector3& point2, float radius, const Vector3& direction,
                          ScriptRayHit& hit, float distance, int32_t layerMask) {
  hit.collider = nullptr;
  Vector3 unit;
  // The capsule's second point and radius are checked here because UnitCastDirection sees only the
  // first point, passed as the origin.
  if (!IsFinite(point2) || !std::isfinite(radius)) {
    WarnNothingCast("PhysicsWorld.CapsuleCast", "the capsule is not finite");
    return false;
  }
  if (!UnitCastDirection("PhysicsWorld.CapsuleCast", point1, direction, distance, unit)) return false;
  PhysicsQueryHit found;
  if (!CapsuleCast(point1, point2, radius, unit, distance, static_cast<uint32_t>(layerMask), found)) return false;
  ToScriptRayHit(found, hit);
  return true;
}

ScriptObject* ScriptCapsuleCastAll(const Vector3& point1, const Vector3& point2, float radius,
                                   const Vector3& direction, float distance, int32_t layerMask) {
  Vector3 unit;
  // Both refusals give an empty array, so the script can loop over the result as it does after a
  // miss.
  if (!IsFinite(point2) || !std::isfinite(radius)) {
    WarnNothingCast("PhysicsWorld.CapsuleCastAll", "the capsule is not finite");
    return EmptyScriptRayHitArray();
  }
  if (!UnitCastDirection("PhysicsWorld.CapsuleCastAll", point1, direction, distance, unit))
    return EmptyScriptRayHitArray();
  const std::vector<PhysicsQueryHit>& hits =
      CapsuleCastAll(point1, point2, radius, unit, distance, static_cast<uint32_t>(layerMask));
  return NewScriptRayHitArray(hits.data(), hits.size());
}

int32_t ScriptOverlapSphereInto(const Vector3& position, float radius, ScriptObject* results, int32_t layerMask) {
  auto* array = reinterpret_cast<ScriptArray*>(results);
  const int32_t capacity = GetScriptArrayLength(array);
  if (capacity <= 0) return 0;
  const std::vector<ComponentBase*>& found = OverlapSphere(position, radius, static_cast<uint32_t>(layerMask));
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  int32_t written = 0;
  for (ComponentBase* collider : found) {
    // Stops at the array's length, in the order OverlapSphere gave: 10 overlaps and 4 slots store
    // the first 4 and answer 4. With 3 overlaps the answer is 3 and the last slot keeps its old
    // value, so scripts must go by the count.
    if (written == capacity) break;
    // The elements are references, not structs, so the stride is one pointer.
    char* slot = api.ScriptApiArrayElementAddress(array, static_cast<int>(sizeof(void*)), static_cast<uintptr_t>(written));
    api.ScriptApiGcStoreArrayElement(array, slot, GetOrCreateScriptObject(collider));
    ++written;
  }
  return written;
}

bool ScriptBodySweepTest(ScriptObject* body, const Vector3& direction, ScriptRayHit& hit, float distance) {
  hit.collider = nullptr;
  // A sweep has no origin to check, so the distance and direction tests of UnitCastDirection are
  // repeated here without it.
  if (std::isnan(distance)) {
    WarnNothingCast("RigidBodyComponent.SweepTest", "the distance is not a number");
    return false;
  }
  const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (!(length > kScriptDirectionThreshold) || !std::isfinite(length)) {
    WarnNothingCast("RigidBodyComponent.SweepTest", "the direction has no length or is not a number");
    return false;
  }
  auto* rigidBody = NativeFromScriptWrapper<RigidBodyComponent>(body);
  // A wrapper that gives no native body answers as a miss, without a warning from here.
  if (rigidBody == nullptr) return false;
  PhysicsQueryHit found;
  if (!rigidBody->SweepTest(direction / length, distance, found)) return false;
  ToScriptRayHit(found, hit);
  return true;
}

ScriptObject* ScriptBodySweepTestAll(ScriptObject* body, const Vector3& direction, float distance) {
  const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  // The same tests as the single sweep, joined under one warning; they too run before the body is
  // resolved.
  if (std::isnan(distance) || !(length > kScriptDirectionThreshold) || !std::isfinite(length)) {
    WarnNothingCast("RigidBodyComponent.SweepTestAll", "the direction has no length or is not a number");
    return EmptyScriptRayHitArray();
  }
  auto* rigidBody = NativeFromScriptWrapper<RigidBodyComponent>(body);
  if (rigidBody == nullptr) return EmptyScriptRayHitArray();
  const std::vector<PhysicsQueryHit>& hits = rigidBody->SweepTestAll(direction / length, distance);
  return NewScriptRayHitArray(hits.data(), hits.size());
}

// `self` must be the wrapper of `collider`: the two are not compared, and `self` is what the hit
// will name.
bool ScriptColliderRaycast(ScriptObject* self, ColliderBase& collider, const Vector3& origin,
                           const Vector3& direction, ScriptRayHit& hit, float distance) {
  hit.collider = nullptr;
  Vector3 unit;
  if (!UnitCastDirection("ColliderBase.Raycast", origin, direction, distance, unit)) return false;
  PhysicsQueryHit found;
  if (!collider.Raycast(origin, unit, distance, found)) return false;
  ToScriptRayHit(found, hit);
  // The wrapper the call came through, not a newly looked-up object.
  hit.collider = self;
  return true;
}

}  // namespace orrery
