// What the physics tables' rows call beyond one physics operation: the
// script form of a hit record and the arrays of them, queries whose
// direction is checked first (a direction of no length or one that is not a
// number casts nothing and gives one warning naming the member), the forms
// that write into a script's own array, and the world's settings read
// without a world.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/math/FiniteValues.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "physics/PhysicsQueryHit.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptRuntimeApi.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class ColliderBase;
class RigidBodyComponent;

// A hit as scripts see it (the RayHit struct of the engine library): the
// hit record with its collider as the collider's script object.
struct ScriptRayHit {
  Vector3 point;
  Vector3 normal;
  int32_t faceIndex;
  float distance;
  float barycentricU;
  float barycentricV;
  ScriptObject* collider;
};

// A direction at most this long points nowhere: nothing is cast along it.
inline constexpr float kScriptDirectionThreshold = 1e-5f;


// The direction made unit length; false, with one warning naming the
// member, when it has no length or is not a number, or when the origin is
// not finite or the distance is NaN.
bool UnitCastDirection(const char* member, const Vector3& origin, const Vector3& direction, float distance,
                       Vector3& unit);

// The script form of a native hit (its collider's script object made).
void ToScriptRayHit(const PhysicsQueryHit& hit, ScriptRayHit& out);
// A new RayHit[] holding the hits in order; never null once the class
// exists (empty for no hits).
ScriptObject* NewScriptRayHitArray(const PhysicsQueryHit* hits, size_t count);
ScriptObject* EmptyScriptRayHitArray();

// --- World queries ---
bool ScriptRaycast(const Vector3& origin, const Vector3& direction, float distance, int32_t layerMask);
bool ScriptRaycastHit(const Vector3& origin, const Vector3& direction, ScriptRayHit& hit, float distance,
                      int32_t layerMask);
ScriptObject* ScriptRaycastAll(const Vector3& origin, const Vector3& direction, float distance, int32_t layerMask);
// The nearest hits, as many as the array holds; how many were written.
int32_t ScriptRaycastInto(const Vector3& origin, const Vector3& direction, ScriptArrayView<ScriptRayHit> results,
                          float distance, int32_t layerMask);
bool ScriptCapsuleCastHit(const Vector3& point1, const Vector3& point2, float radius, const Vector3& direction,
                          ScriptRayHit& hit, float distance, int32_t layerMask);
ScriptObject* ScriptCapsuleCastAll(const Vector3& point1, const Vector3& point2, float radius,
                                   const Vector3& direction, float distance, int32_t layerMask);
// The colliders overlapping the sphere, as many as the script's
// ColliderBase[] holds; how many were written.
int32_t ScriptOverlapSphereInto(const Vector3& position, float radius, ScriptObject* results, int32_t layerMask);

// --- Rigid body sweeps (the direction is checked before the body is
// resolved, so a direction of no length answers even for a body that is
// gone) ---
bool ScriptBodySweepTest(ScriptObject* body, const Vector3& direction, ScriptRayHit& hit, float distance);
ScriptObject* ScriptBodySweepTestAll(ScriptObject* body, const Vector3& direction, float distance);

// --- Collider ray cast: a hit names the collider's own script object ---
bool ScriptColliderRaycast(ScriptObject* self, ColliderBase& collider, const Vector3& origin,
                           const Vector3& direction, ScriptRayHit& hit, float distance);

// The world's settings: the operation on the physics world, or the value's
// default (nothing for a setter) when there is none.
template <class F>
auto WithPhysicsWorld(F&& operation) -> decltype(operation(std::declval<PhysicsWorld&>())) {
  using Result = decltype(operation(std::declval<PhysicsWorld&>()));
  PhysicsWorld* world = GetPhysicsWorld();
  if (world == nullptr) {
    if constexpr (std::is_void_v<Result>) return;
    else return Result{};
  }
  return operation(*world);
}

}  // namespace orrery
