#include "particles/modules/SurfaceCollisionModule.h"

#include <algorithm>
#include <cmath>

#include "core/memory/MemoryManager.h"
#include "core/transform/TransformComponent.h"
#include "particles/EffectPlaybackSettings.h"
#include "particles/EffectRuntimeState.h"
#include "particles/ParticleBuffer.h"
#include "particles/ParticleSubEffects.h"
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

void SurfaceCollisionModule::Step(const EffectPlaybackSettings& settings, EffectRuntimeState& state,
                                  ParticleBuffer& buffer, uint32_t first, float dt) const {
  uint32_t count = buffer.Count();
  if (first >= count) return;
  const uint32_t cursor = static_cast<uint32_t>(std::max(state.collisionCursor, 0));
  const uint32_t rayFirst = first <= cursor && cursor < count ? cursor : first;
  const int32_t budget = std::max(state.collisionBudget, 0);
  state.collisionCursor = static_cast<int32_t>(std::min<int64_t>(int64_t{rayFirst} + budget, INT32_MAX));
  // World mode casts its rays through the physics layer's query service,
  // which this pass does not reach: it finds no candidates.
  if (collisionType != kCollidesWithPlanes) return;
  const auto* planeList = static_cast<const CollisionPlane*>(state.collisionPlaneList);
  const int32_t planeCount = planeList != nullptr ? state.collisionPlaneCount : 0;
  if (planeCount == 0) return;
  GrowableArray<CollisionCandidate> candidates(kLabelParticles);
  if (!candidates.Reserve(count)) return;
  candidates.Resize(count);
  bool any = false;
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
  if (!any) return;
  const float killSpeedSquared = minKillSpeed * minKillSpeed;
  for (uint32_t i = first; i < count;) {
    const CollisionCandidate c = candidates[i];
    if (c.offset == kNoCollisionCandidate) {
      ++i;
      continue;
    }
    const Vector3 v = buffer.velocity[i] + buffer.animatedVelocity[i];
    const float dist = c.offset + Dot(c.normal, buffer.position[i]);
    const float towards = Dot(c.normal, v);
    // Parallel to the plane, or already moving away from it (a particle born
    // inside the radius and leaving, or one that bounced): nothing to do.
    if (dist > radius || !(towards < 0.0f)) {
      ++i;
      continue;
    }
    const Vector3 hit = buffer.position[i] - v * ((dist - radius) / towards);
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
  (void)dt;
}

}  // namespace orrery
