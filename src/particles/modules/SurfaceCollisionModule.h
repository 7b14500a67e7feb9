// SurfaceCollisionModule: particles bounce off surfaces. Against planes the
// surfaces are up to six planes, each through a scene transform's position
// with the transform's up axis as its normal; the planes are taken once per
// frame on the main thread, the step's jobs read only that snapshot. After
// each sub-step every particle gets at most one candidate surface; a
// particle that reached one is put back on the surface's side, its velocity
// is reflected with the bounce and slowed by the dampening, its collision
// sub-effects start and it loses a share of its lifetime; one that is too
// slow or has no lifetime left dies (its death sub-effects start too).
//
// Stored form: the base; the kind (int32); the six plane references; the
// dampening, bounce, lifetime loss, kill speed and radius (floats);
// alignment; the layer mask (uint32) and the test quality (int32);
// alignment; the voxel size (float).
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "core/objects/ObjectRef.h"
#include "particles/modules/GridNormalHashMap.h"
#include "particles/modules/ParticleModule.h"

namespace orrery {

class ParticleBuffer;
struct EffectPlaybackSettings;
struct EffectRuntimeState;

inline constexpr int32_t kCollisionPlaneSlots = 6;
// The bounce is kept in [0, this]: above 1 a collision adds speed.
inline constexpr float kMaxCollisionBounce = 2.0f;
// A particle's radius against planes is at least this (and this by default).
inline constexpr float kMinCollisionRadius = 0.01f;
// The cell size of the world cache and the length of its rays by default.
inline constexpr float kDefaultCollisionVoxelSize = 0.5f;
// -2 mirrors the normal part: the bounce and the dampening then keep
// -(bounce x (1 - dampen)) of the normal part and (1 - dampen) of the rest.
inline constexpr float kCollisionReflectionFactor = -2.0f;
// The step and span a collision event is counted over for its sub-effects.
inline constexpr float kCollisionEventStep = 1e-4f;
// A world hit is put this far off the surface along its normal.
inline constexpr float kCollisionSurfaceOffset = 1e-3f;
// A plane's normal is its transform's rotation applied to this.
inline constexpr Vector3 kCollisionPlaneUp = Vector3(0.0f, 1.0f, 0.0f);
// The offset of "no candidate": no real plane has it.
inline constexpr float kNoCollisionCandidate = FLT_MAX;

// A plane n . x + d = 0 in the effect's simulation space, n of unit length.
struct CollisionPlane {
  Vector3 normal;
  float offset;
};

// What world mode's query did in one pass.
struct CollisionQueryCounts {
  uint32_t raysCast = 0;
  uint32_t lookedUp = 0;
};

struct CollisionCandidate {
  Vector3 normal = Vector3::Zero();
  float offset = kNoCollisionCandidate;
  bool exact = false;
};

class SurfaceCollisionModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kSurfaceCollisionTypeName;
  static constexpr int32_t kCollidesWithPlanes = 0;
  static constexpr int32_t kCollidesWithWorld = 1;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
    transfer.Transfer(collisionType, kCollisionKindField);
    for (int32_t k = 0; k < kCollisionPlaneSlots; ++k) transfer.Transfer(planes[k], kCollisionPlaneFields[k]);
    transfer.Transfer(dampen, kCollisionDampenField);
    transfer.Transfer(bounce, kCollisionBounceField);
    transfer.Transfer(lifetimeLoss, kCollisionLifetimeLossField);
    transfer.Transfer(minKillSpeed, kCollisionKillSpeedField);
    transfer.Transfer(radius, kCollisionRadiusField);
    transfer.Align();
    transfer.Transfer(layerMask, kCollisionLayersField);
    transfer.Transfer(testQuality, kCollisionQualityField);
    transfer.Align();
    transfer.Transfer(voxelSize, kCollisionVoxelField);
  }

  int32_t GetCollisionType() const { return collisionType; }
  // 0: every particle tested; 1: a share of the frame's budget every frame;
  // 2: a share every fifth frame.
  int32_t GetTestQuality() const { return testQuality; }

  // Dampening and lifetime loss into [0, 1] (NaN as 0), the bounce into
  // [0, the maximum] (NaN as 1), the radius at least the minimum. A voxel
  // size that is not a positive finite number (it divides the cache's cell
  // keys) becomes the default: true then, so the effect reports it.
  bool Validate();

  // The per-step pass over [first, count) after the sub-step's move. World
  // mode casts the particles' moves of the step through the physics layer's
  // particle collision service in one batch (nothing without the service).
  // At quality 0 every particle from `first` is cast and every hit is
  // exact. Above 0 only the budget's window of particles, starting at the
  // state's cursor, is cast (a ray of one voxel's length along the move);
  // their answers go into the voxel cache and every other particle takes
  // the cached plane of its voxel and direction, if any.
  void Step(const EffectPlaybackSettings& settings, EffectRuntimeState& state, ParticleBuffer& buffer, uint32_t first,
            float dt);

  // The world answers of earlier passes; runtime only, never stored.
  GridNormalHashMap cache;

  int32_t collisionType = kCollidesWithPlanes;
  ObjectRef planes[kCollisionPlaneSlots];
  float dampen = 0.0f;
  float bounce = 1.0f;
  float lifetimeLoss = 0.0f;
  float minKillSpeed = 0.0f;
  float radius = kMinCollisionRadius;
  uint32_t layerMask = 0xFFFFFFFFu;
  int32_t testQuality = 0;
  float voxelSize = kDefaultCollisionVoxelSize;
};

// The planes snapshot of a frame (main thread): every plane reference that
// resolves to a live transform component, in reference order, in the
// effect's simulation space. References to objects of another class count
// as missing.
void CollectCollisionPlanes(SurfaceCollisionModule& module, const EffectPlaybackSettings& settings,
                            EffectRuntimeState& state);
void ReleaseCollisionPlanes(EffectRuntimeState& state);

// The response of particle i to a hit at `hit` on a surface of normal n:
// position and velocity mirrored about the surface, bounce and dampening
// applied, the collision sub-effects started, the lifetime share taken.
void RespondToCollision(const SurfaceCollisionModule& module, const EffectPlaybackSettings& settings,
                        EffectRuntimeState& state, ParticleBuffer& buffer, uint32_t i, const Vector3& hit,
                        const Vector3& n);

}  // namespace orrery
