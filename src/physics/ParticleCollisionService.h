// The world-collision service of particle systems: many short segments
// (a particle's motion over one update) collided with the main scene at
// once, from job-queue workers on several threads.
//
// CollideSegments lists the shapes near all the segments once (at most
// kMaxCandidateShapes, from the scene's bounds query), then casts each
// segment only against the candidates whose grown bounds meet the
// segment's own box; the nearest hit per segment becomes one result. A
// segment that misses a convex shape with the engine's usual cast is cast
// again with the one that answers rays starting near the surface (see
// SimShape::Raycast), so a particle just above a face still finds it. The
// per-shape ray casts run under the service lock: an atomic counter that
// stays in user space while nobody else holds it, and a semaphore that
// waiting threads sleep on only when two threads meet.
//
// One service exists for the process, made by the physics world's class
// start-up and reached through GetParticleCollisionService (null before
// and after).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/Vector3.h"
#include "core/threads/PlatformSemaphore.h"

namespace orrery {

class SimScene;

struct ParticleSegment {
  int32_t userWord = 0;
  Vector3 start;
  Vector3 end;
};

struct ParticleSegmentHit {
  int32_t segmentIndex = 0;
  Vector3 point;
  Vector3 normal;
};

class ParticleCollisionService {
 public:
  // The most shapes one call considers.
  static constexpr uint32_t kMaxCandidateShapes = 256;
  // How much every box (the segments' and each shape's) is grown.
  static constexpr float kBoxMargin = 0.01f;
  // Segments no longer than this never hit.
  static constexpr float kMinSegmentLength = 1.0e-5f;

  explicit ParticleCollisionService(SimScene* (*sceneSource)());
  virtual ~ParticleCollisionService() = default;

  // Collides `count` segments with the scene's shapes of the layers in
  // layerMask (static shapes only when staticOnly). `out` has room for
  // `count` records; the number written is returned.
  virtual uint32_t CollideSegments(const ParticleSegment* segments, uint32_t count, ParticleSegmentHit* out,
                                   uint32_t layerMask, bool staticOnly);

  // The lock around each per-shape ray cast.
  void EnterLock();
  void LeaveLock();
  // How often a thread had to wait on the semaphore (for tests).
  uint32_t GetContendedWaits() const { return contendedWaits_.load(std::memory_order_relaxed); }

 private:
  SimScene* (*sceneSource_)();
  std::atomic<int32_t> lockCounter_{0};
  std::atomic<uint32_t> contendedWaits_{0};
  PlatformSemaphore semaphore_;
};

ParticleCollisionService* GetParticleCollisionService();
void SetParticleCollisionService(ParticleCollisionService* service);

}  // namespace orrery
