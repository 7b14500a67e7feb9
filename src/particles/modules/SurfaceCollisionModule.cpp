#include "particles/modules/SurfaceCollisionModule.h"

#include <algorithm>
#include <cmath>

#include "core/math/FiniteValues.h"
#include "core/math/SpatialHash.h"
#include "core/memory/MemoryManager.h"
#include "core/transform/TransformComponent.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleSubEffects.h"
#include "physics/ParticleCollisionService.h"
#include "particles/modules/SubEffectModule.h"

namespace orrery {

namespace {

// v mirrored about the plane of normal n, scaled by the dampening's keep,
// then its normal part lowered by the bounce's keep.
inline Vector3 Reflect(Vector3 v, const Vector3& n, float dampenKeep, float reflectionKeep) {
  v = v + n * (Dot(n, v) * kCollisionReflectionFactor);
  v = v * dampenKeep;
  return v - n * (Dot(n, v) * reflectionKeep);
}

}  // namespace

bool SurfaceCollisionModule::Validate() {
  dampen = std::isnan(dampen) ? 0.0f : std::clamp(dampen, 0.0f, 1.0f);
  bounce = std::isnan(bounce) ? 1.0f : std::clamp(bounce, 0.0f, kMaxCollisionBounce);
  lifetimeLoss = std::isnan(lifetimeLoss) ? 0.0f : std::clamp(lifetimeLoss, 0.0f, 1.0f);
  if (!(radius >= kMinCollisionRadius)) radius = kMinCollisionRadius;
  if (voxelSize > 0.0f && std::isfinite(voxelSize)) return false;
  voxelSize = kDefaultCollisionVoxelSize;
  return true;
}

void CollectCollisionPlanes(SurfaceCollisionModule& module, const EffectPlaybackSettings& settings,
                            EffectRuntimeState& state) {
  ReleaseCollisionPlanes(state);
  const Matrix4x4 m = settings.localSpace ? state.worldToLocal : Matrix4x4::Identity();
  TransformComponent* transforms[kCollisionPlaneSlots];
  int32_t count = 0;
  for (ObjectRef& reference : module.planes) {
    if (reference.IsNull()) continue;
    if (auto* transform = reference.ResolveAs<TransformComponent>(ReferenceSite{nullptr, kCollisionPlaneFields[0]}))
      transforms[count++] = transform;
  }
  if (count == 0) return;
  auto* planes = static_cast<CollisionPlane*>(
      LabeledAlloc(sizeof(CollisionPlane) * static_cast<size_t>(count), kLabelParticles, __FILE__, __LINE__));
  if (planes == nullptr) return;
  for (int32_t k = 0; k < count; ++k) {
    Matrix4x4 world;
    transforms[k]->GetLocalToWorldMatrixNoScale(world);
    const Vector3 p = m.MultiplyPoint3(world.GetPosition());
    Vector3 n = m.MultiplyVector3(world.MultiplyVector3(kCollisionPlaneUp));
    float d = -Dot(n, p);
    const float length = Magnitude(n);
    if (length > kVectorTolerance) {
      n = n / length;
      d /= length;
    } else {
      n = kCollisionPlaneUp;
      d = 0.0f;
    }
    planes[k] = CollisionPlane{n, d};
  }
  state.collisionPlaneList = planes;
  state.collisionPlaneCount = count;
}

void ReleaseCollisionPlanes(EffectRuntimeState& state) {
  FreeUnlabeled(state.collisionPlaneList);
  state.collisionPlaneList = nullptr;
  state.collisionPlaneCount = 0;
}

void RespondToCollision(const SurfaceCollisionModule& module, const EffectPlaybackSettings& settings,
                        EffectRuntimeState& state, ParticleBuffer& buffer, uint32_t i, const Vector3& hit,
                        const Vector3& n) {
  const float dampenKeep = 1.0f - module.dampen;
  const float reflectionKeep = 1.0f - module.bounce;
  const Vector3 a = Reflect(buffer.position[i] - hit, n, dampenKeep, reflectionKeep);
  const Vector3 animated = buffer.animatedVelocity[i];
  const Vector3 b = Reflect(buffer.velocity[i] + animated, n, dampenKeep, reflectionKeep);
  buffer.position[i] = hit + a;
  buffer.velocity[i] = b - animated;
  for (int32_t j = 0; j < state.collisionCopyCount; ++j) {
    EmissionCarry carry;
    carry.spacing = 0.0f;
    carry.fraction = 0.0f;
    FireSubEffectEvent(carry, state.collisionCopies[j], settings, state, buffer, kSubEffectCollision, i, 0.0f,
                       kCollisionEventStep, 1.0f);
  }
  buffer.lifetime[i] -= buffer.startLifetime[i] * module.lifetimeLoss;
}

namespace {

// The particle's move of the step, from one step back to where it is, in
// world space.
inline void MoveInWorld(const EffectPlaybackSettings& settings, const EffectRuntimeState& state,
                        const ParticleBuffer& buffer, uint32_t o, float dt, Vector3& from, Vector3& to) {
  const Vector3 v = buffer.velocity[o] + buffer.animatedVelocity[o];
  from = buffer.position[o] - v * dt;
  to = buffer.position[o];
  if (settings.localSpace) {
    from = state.localToWorld.MultiplyPoint3(from);
    to = state.localToWorld.MultiplyPoint3(to);
  }
}

// Particles [begin, end) take the cached plane of their move's voxel and
// direction, if there is one; not exact, so the direction and range tests
// still decide. The number found.
uint32_t LookupCachedCandidates(const SurfaceCollisionModule& module, const EffectPlaybackSettings& settings,
                                const EffectRuntimeState& state, const ParticleBuffer& buffer, uint32_t begin,
                                uint32_t end, float dt, CollisionCandidate* candidates) {
  uint32_t found = 0;
  if (module.cache.Count() == 0) return 0;
  for (uint32_t i = begin; i < end; ++i) {
    Vector3 from;
    Vector3 to;
    MoveInWorld(settings, state, buffer, i, dt, from, to);
    // A move that is not a number has no voxel of its own.
    if (!IsFinite(from) || !IsFinite(to)) continue;
    CachedCollisionPlane plane;
    if (!module.cache.Lookup(from, to - from, plane, module.voxelSize)) continue;
    candidates[i].normal = plane.normal;
    candidates[i].offset = plane.offset;
    ++found;
  }
  return found;
}

// World mode's candidates over [first, count): one batched segment query
// over the ray window, then (with the cache) the cached answers for the
// particles outside it.
CollisionQueryCounts FindWorldCandidates(SurfaceCollisionModule& module, const EffectPlaybackSettings& settings,
                                         const EffectRuntimeState& state, const ParticleBuffer& buffer,
                                         uint32_t first, uint32_t count, uint32_t rayFirst, float dt,
                                         CollisionCandidate* candidates, bool& any) {
  CollisionQueryCounts counts;
  ParticleCollisionService* service = GetParticleCollisionService();
  if (service == nullptr || first >= count) return counts;
  const bool cached = module.testQuality > 0;
  uint32_t w0 = first;
  uint32_t w1 = count;
  if (cached) {
    w0 = rayFirst;
    w1 = static_cast<uint32_t>(
        std::min<int64_t>(count, int64_t{w0} + std::max<int64_t>(int64_t{state.collisionBudget}, 0)));
  }
  counts.raysCast = w1 - w0;
  counts.lookedUp = (w0 - first) + (count - w1);
  for (uint32_t o = first; o < count; ++o) candidates[o] = CollisionCandidate{};
  const float voxel = module.voxelSize;
  // A cached ray reaches one voxel along the move, whichever of its sides
  // is longer, so its answer serves the voxel's other particles too.
  const float rayLength = std::max(voxel, voxel * kSpatialCellHeightFactor);
  if (w1 > w0) {
    const uint32_t n = w1 - w0;
    // The query's segments and hits live for this step only: the thread's
    // frame stack.
    GrowableArray<ParticleSegment> segments(kLabelTempScratch);
    GrowableArray<ParticleSegmentHit> hits(kLabelTempScratch);
    if (!segments.Reserve(n) || !hits.Reserve(n)) return CollisionQueryCounts{};
    segments.Resize(n);
    hits.Resize(n);
    for (uint32_t o = w0; o < w1; ++o) {
      const Vector3 v = buffer.velocity[o] + buffer.animatedVelocity[o];
      const Vector3 from = buffer.position[o] - v * dt;
      Vector3 to = buffer.position[o];
      // The normalised zero move stays zero: a ray of no length.
      if (cached) to = from + NormalizeVector3Safe(buffer.position[o] - from) * rayLength;
      ParticleSegment& segment = segments[o - w0];
      segment.userWord = static_cast<int32_t>(o);
      segment.start = settings.localSpace ? state.localToWorld.MultiplyPoint3(from) : from;
      segment.end = settings.localSpace ? state.localToWorld.MultiplyPoint3(to) : to;
      candidates[o].exact = !cached;
    }
    const uint32_t found =
        std::min(service->CollideSegments(segments.Data(), n, hits.Data(), module.layerMask, cached), n);
    for (uint32_t k = 0; k < found; ++k) {
      const ParticleSegmentHit& hit = hits[k];
      // The service's answer names a segment of this call or nothing.
      if (hit.segmentIndex < 0 || static_cast<uint32_t>(hit.segmentIndex) >= n) continue;
      const ParticleSegment& segment = segments[static_cast<uint32_t>(hit.segmentIndex)];
      const uint32_t o = static_cast<uint32_t>(segment.userWord);
      Vector3 point = hit.point;
      Vector3 normal = hit.normal;
      if (settings.localSpace) {
        point = state.worldToLocal.MultiplyPoint3(point);
        normal = state.worldToLocal.MultiplyVector3(normal);
      }
      if (!IsFinite(point) || !IsFinite(normal)) continue;
      candidates[o].normal = normal;
      candidates[o].offset = -Dot(normal, point);
      any = true;
      // Keyed by the world ray, kept in the effect's own space.
      if (cached)
        module.cache.Insert(segment.start, segment.end - segment.start,
                            CachedCollisionPlane{normal, candidates[o].offset}, voxel);
    }
  }
  if (cached) {
    const uint32_t before = LookupCachedCandidates(module, settings, state, buffer, first, w0, dt, candidates);
    const uint32_t after = LookupCachedCandidates(module, settings, state, buffer, w1, count, dt, candidates);
    if (before + after > 0) any = true;
  }
  return counts;
}

}  // namespace

void SurfaceCollisionModule::Step(const EffectPlaybackSettings& settings, EffectRuntimeState& state,
                                  ParticleBuffer& buffer, uint32_t first, float dt) {
  uint32_t count = buffer.Count();
  if (first >= count) return;
  const uint32_t cursor = static_cast<uint32_t>(std::max(state.collisionCursor, 0));
  const uint32_t rayFirst = first <= cursor && cursor < count ? cursor : first;
  const int32_t budget = std::max(state.collisionBudget, 0);
  state.collisionCursor = static_cast<int32_t>(std::min<int64_t>(int64_t{rayFirst} + budget, INT32_MAX));
  const bool world = collisionType == kCollidesWithWorld;
  if (!world && collisionType != kCollidesWithPlanes) return;
  const auto* planeList = static_cast<const CollisionPlane*>(state.collisionPlaneList);
  const int32_t planeCount = planeList != nullptr ? state.collisionPlaneCount : 0;
  if (!world && planeCount == 0) return;
  if (world && GetParticleCollisionService() == nullptr) return;
  // The candidates live for this step only: the thread's frame stack.
  GrowableArray<CollisionCandidate> candidates(kLabelTempScratch);
  if (!candidates.Reserve(count)) return;
  candidates.Resize(count);
  bool any = false;
  if (world) {
    const CollisionQueryCounts counts =
        FindWorldCandidates(*this, settings, state, buffer, first, count, rayFirst, dt, candidates.Data(), any);
    state.collisionBudget =
        static_cast<int32_t>(std::max<int64_t>(int64_t{state.collisionBudget} - counts.raysCast, 0));
  } else {
    for (uint32_t i = first; i < count; ++i) {
      candidates[i] = CollisionCandidate{};
      const Vector3 p = buffer.position[i];
      for (int32_t k = 0; k < planeCount; ++k) {
        if (Dot(planeList[k].normal, p) + planeList[k].offset <= radius) {
          candidates[i].normal = planeList[k].normal;
          candidates[i].offset = planeList[k].offset;
          any = true;
          break;
        }
      }
    }
  }
  if (!any) return;
  const float killSpeedSquared = minKillSpeed * minKillSpeed;
  for (uint32_t i = first; i < count;) {
    const CollisionCandidate c = candidates[i];
    if (c.offset == kNoCollisionCandidate) {
      ++i;
      continue;
    }
    const Vector3 v = buffer.velocity[i] + buffer.animatedVelocity[i];
    Vector3 hit;
    if (world) {
      const Vector3 s = v * dt;
      const Vector3 prev = buffer.position[i] - s;
      const float along = Dot(c.normal, s);
      // Moving away (for a cached answer) or along the surface: no hit. An
      // exact answer moving along it would divide by zero.
      if ((!c.exact && along >= 0.0f) || along == 0.0f) {
        ++i;
        continue;
      }
      const float t = -(c.offset + Dot(c.normal, prev)) / along;
      if (!c.exact && !(t >= 0.0f && t <= 1.0f)) {
        ++i;
        continue;
      }
      hit = prev + s * t + c.normal * kCollisionSurfaceOffset;
    } else {
      const float dist = c.offset + Dot(c.normal, buffer.position[i]);
      const float towards = Dot(c.normal, v);
      // Parallel to the plane, or already moving away from it (a particle
      // born inside the radius and leaving, or one that bounced): nothing to
      // do.
      if (dist > radius || !(towards < 0.0f)) {
        ++i;
        continue;
      }
      hit = buffer.position[i] - v * ((dist - radius) / towards);
    }
    RespondToCollision(*this, settings, state, buffer, i, hit, c.normal);
    const Vector3 after = buffer.velocity[i] + buffer.animatedVelocity[i];
    if (buffer.lifetime[i] < 0.0f || killSpeedSquared > SqrMagnitude(after)) {
      candidates[i] = candidates[count - 1];
      KillParticle(settings, state, buffer, i, count);
      continue;
    }
    ++i;
  }
  (void)buffer.Resize(count);
}

}  // namespace orrery
