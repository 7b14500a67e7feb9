// Scene queries for scripts and components, run against the main scene:
// overlap tests, ray casts, volume sweeps and the per-pair collision
// switch, with their hit record (PhysicsQueryHit).
//
// Common rules: static and moving shapes take part; the layer mask selects
// the layers (shape groups) whose shapes do; trigger shapes take part while
// the physics world lets queries hit triggers. A maximum distance of
// positive infinity is replaced by kRaycastDistanceLimit (rays) or
// kSweepDistanceLimit (sweeps); a NaN or negative distance, a direction of
// no length and values that are not finite find nothing. Without an engine
// every query finds nothing.
//
// Threads: every query may run on any thread while the main scene is not
// stepping (the scene serialises its own walks). The "All" forms fill a
// result vector of the calling thread (valid until that thread's next call
// of the same form); the "Into" forms write only into the caller's array
// and never past its capacity. OverlapSphere fills the world's
// overlapResults and, like IgnoreCollision, is for the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Quaternion.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "physics/PhysicsQueryHit.h"

namespace orrery {

class ColliderBase;
class ComponentBase;

// The largest number of hits an "All" sweep gives.
inline constexpr uint32_t kCastAllMaxHits = kSweepMaxHits;

// --- Overlap tests: whether any shape overlaps the volume ---
bool CheckSphere(const Vector3& center, float radius, uint32_t layerMask);
// The capsule between the centres of its end spheres, a and b.
bool CheckCapsule(const Vector3& a, const Vector3& b, float radius, uint32_t layerMask);
bool CheckBox(const Vector3& center, const Vector3& halfExtents, const Quaternion& rotation, uint32_t layerMask);

// --- Overlap lists: the colliders whose shapes overlap the volume ---
// Fills the world's overlapResults (main thread).
const std::vector<ComponentBase*>& OverlapSphere(const Vector3& center, float radius, uint32_t layerMask);
// Into the caller's vector (any thread).
uint32_t OverlapCapsuleInto(const Vector3& a, const Vector3& b, float radius, uint32_t layerMask,
                            std::vector<ComponentBase*>& out);
uint32_t OverlapBoxInto(const Vector3& center, const Vector3& halfExtents, const Quaternion& rotation,
                        uint32_t layerMask, std::vector<ComponentBase*>& out);

// --- Ray casts; direction is made unit length ---
bool RaycastAny(const Vector3& origin, const Vector3& direction, float maxDistance, uint32_t layerMask);
bool RaycastClosest(const Vector3& origin, const Vector3& direction, float maxDistance, uint32_t layerMask,
                    PhysicsQueryHit& hit);
// Every collider the ray strikes (its nearest hit each), nearest first.
const std::vector<PhysicsQueryHit>& RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                                               uint32_t layerMask);
// The nearest `capacity` hits written to `out`; the number written.
uint32_t RaycastAllInto(const Vector3& origin, const Vector3& direction, float maxDistance, uint32_t layerMask,
                        PhysicsQueryHit* out, uint32_t capacity);

// --- Sweeps: the volume moved by direction x maxDistance ---
bool SphereCast(const Vector3& center, float radius, const Vector3& direction, float maxDistance,
                uint32_t layerMask, PhysicsQueryHit& hit);
bool CapsuleCast(const Vector3& a, const Vector3& b, float radius, const Vector3& direction, float maxDistance,
                 uint32_t layerMask, PhysicsQueryHit& hit);
bool BoxCast(const Vector3& center, const Vector3& halfExtents, const Quaternion& rotation, const Vector3& direction,
             float maxDistance, uint32_t layerMask, PhysicsQueryHit& hit);
// Every collider the sweep touches, nearest first, at most kCastAllMaxHits.
const std::vector<PhysicsQueryHit>& CapsuleCastAll(const Vector3& a, const Vector3& b, float radius,
                                                   const Vector3& direction, float maxDistance, uint32_t layerMask);
uint32_t CapsuleCastAllInto(const Vector3& a, const Vector3& b, float radius, const Vector3& direction,
                            float maxDistance, uint32_t layerMask, PhysicsQueryHit* out, uint32_t capacity);

// Whether the two colliders' shapes collide (ignore = true: never). Both
// must have shapes, else an error is reported and nothing changes.
void IgnoreCollision(ColliderBase* a, ColliderBase* b, bool ignore);

// The texture coordinate at a hit: on a mesh collider the mesh's first
// texture coordinates (channel 1: the second, when the mesh has them)
// blended by the hit's barycentric coordinates; (0, 0) elsewhere.
Vector2 GetHitTextureCoord(ComponentBase* collider, float u, float v, const Vector3& point, int32_t faceIndex,
                           int32_t channel);

// How mesh colliders answer GetHitTextureCoord (installed by the mesh
// collider's class start-up).
using HitTextureCoordHook = bool (*)(ComponentBase* collider, float u, float v, int32_t faceIndex, int32_t channel,
                                     Vector2& out);
void SetMeshHitTextureCoordHook(HitTextureCoordHook hook);

}  // namespace orrery
