/*
 * Finds the nearest shape hit for each particle segment in a batch. One scene query with the box
 * around all segments collects candidate shapes, box overlaps then thin them out per segment, and
 * only the remaining pairs are cast. Hits are written to the front of the output, so they are
 * matched to segments by segmentIndex and not by position. The casts run one at a time under a
 * counting lock that the callers of one service share.
 */
#include "physics/ParticleCollisionService.h"

#include <algorithm>
#include <cmath>

#include "core/memory/MemoryManager.h"
#include "physics/PhysicsNames.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

ParticleCollisionService* gService = nullptr;

struct Box {
  Vector3 center;
  Vector3 extents;
};

// Boxes that only touch count as overlapping.
bool Overlap(const Box& a, const Box& b) {
  return std::abs(a.center.x - b.center.x) <= a.extents.x + b.extents.x &&
         std::abs(a.center.y - b.center.y) <= a.extents.y + b.extents.y &&
         std::abs(a.center.z - b.center.z) <= a.extents.z + b.extents.z;
}

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool IsConvex(SimShapeKind kind) {
  return kind == SimShapeKind::kSphere || kind == SimShapeKind::kBox || kind == SimShapeKind::kCapsule ||
         kind == SimShapeKind::kConvexMesh;
}

}  // namespace

ParticleCollisionService::ParticleCollisionService(SimScene* (*sceneSource)()) : sceneSource_(sceneSource) {}

// The counter holds the owner plus those waiting, so the semaphore is used only under contention.
// If A raises it from 0 to 1, it enters at once; B raises it from 1 to 2 and waits. A's leave sees
// the old value 2 and signals B, whose own leave sees 1 and signals nobody.
void ParticleCollisionService::EnterLock() {
  if (lockCounter_.fetch_add(1, std::memory_order_acquire) > 0) {
    contendedWaits_.fetch_add(1, std::memory_order_relaxed);
    semaphore_.Wait();
  }
}

void ParticleCollisionService::LeaveLock() {
  if (lockCounter_.fetch_sub(1, std::memory_order_release) != 1) semaphore_.Signal();
}

// The output needs room for count entries, since each segment can give one hit.
uint32_t ParticleCollisionService::CollideSegments(const ParticleSegment* segments, uint32_t count,
                                                   ParticleSegmentHit* out, uint32_t layerMask, bool staticOnly) {
  SimScene* scene = sceneSource_ != nullptr ? sceneSource_() : nullptr;
  if (scene == nullptr || segments == nullptr || out == nullptr || count == 0) return 0;

  // The box around every finite segment, grown by the margin.
  Vector3 low(INFINITY, INFINITY, INFINITY);
  Vector3 high(-INFINITY, -INFINITY, -INFINITY);
  for (uint32_t i = 0; i < count; ++i) {
    if (!Finite(segments[i].start) || !Finite(segments[i].end)) continue;
    low = MinVector3(low, MinVector3(segments[i].start, segments[i].end));
    high = MaxVector3(high, MaxVector3(segments[i].start, segments[i].end));
  }
  // With no finite segment the box is still inside out, from plus to minus infinity, and there is
  // nothing to query.
  if (!(low.x <= high.x)) return 0;
  const Vector3 margin(kBoxMargin, kBoxMargin, kBoxMargin);
  low = low - margin;
  high = high + margin;

  auto* shapes = static_cast<SimShape**>(
      ORRERY_ALLOC_ALIGNED(sizeof(SimShape*) * kMaxCandidateShapes, alignof(SimShape*), kLabelParticleScratch));
  auto* boxes = static_cast<Box*>(ORRERY_ALLOC_ALIGNED(sizeof(Box) * kMaxCandidateShapes, 4, kLabelParticleScratch));
  uint32_t written = 0;
  if (shapes != nullptr && boxes != nullptr) {
    SimQueryFilter filter;
    filter.groupMask = layerMask;
    filter.hitTriggers = false;
    filter.staticOnly = staticOnly;
    // Only as many shapes as the scratch arrays hold can come back, so both arrays share the index
    // s below the returned count.
    const uint32_t candidates = scene->ShapesInBounds(low, high, filter, shapes, kMaxCandidateShapes);
    for (uint32_t s = 0; s < candidates; ++s) {
      Vector3 shapeLow;
      Vector3 shapeHigh;
      shapes[s]->GetWorldBounds(shapeLow, shapeHigh);
      boxes[s].center = (shapeLow + shapeHigh) * 0.5f;
      boxes[s].extents = (shapeHigh - shapeLow) * 0.5f + margin;
    }
    for (uint32_t i = 0; i < count && candidates > 0; ++i) {
      const ParticleSegment& segment = segments[i];
      if (!Finite(segment.start) || !Finite(segment.end)) continue;
      const Vector3 delta = segment.end - segment.start;
      const float length = Magnitude(delta);
      // Very short segments are skipped; the negated form skips a NaN length too.
      if (!(length > kMinSegmentLength)) continue;
      Box own{(segment.start + segment.end) * 0.5f, AbsVector3(delta) * 0.5f};
      bool near = false;
      // A cheap first pass that stops at the first overlap and drops segments far from everything.
      for (uint32_t s = 0; s < candidates && !near; ++s) near = Overlap(own, boxes[s]);
      if (!near) continue;
      // The shape boxes already carry one margin, so the pairs below are tested with two, more
      // loosely than in the first pass.
      own.extents = own.extents + margin;
      bool found = false;
      float bestSquared = 0.0f;
      ParticleSegmentHit best;
      for (uint32_t s = 0; s < candidates; ++s) {
        if (!Overlap(own, boxes[s])) continue;
        SimRayHit hit;
        // Taken per pair and not for the whole batch, so another thread can cast in between; both
        // casts of a pair stay under one hold.
        EnterLock();
        bool struck = shapes[s]->Raycast(segment.start, segment.end, hit);
        // The usual cast misses a convex shape when the segment starts
        // within about a centimetre of it: a particle that has just bounced
        // off a face, or ended its last step just above it, would pass
        // through. Those segments get the cast that answers near its start.
        if (!struck && IsConvex(shapes[s]->GetKind()))
          struck = shapes[s]->Raycast(segment.start, segment.end, hit, true);
        LeaveLock();
        if (!struck) continue;
        // Squared distances order hits the same way without a root: hits 3 and 2 away compare as 9
        // and 4, and the second wins. On a tie the earlier candidate stays.
        const float squared = SqrMagnitude(hit.point - segment.start);
        if (!found || squared < bestSquared) {
          found = true;
          bestSquared = squared;
          best.segmentIndex = static_cast<int32_t>(i);
          best.point = hit.point;
          best.normal = hit.normal;
        }
      }
      // Segments without a hit leave no gap: if only segments 1 and 4 strike, they fill entries 0
      // and 1.
      if (found) out[written++] = best;
    }
  }
  ORRERY_FREE(boxes, kLabelParticleScratch);
  ORRERY_FREE(shapes, kLabelParticleScratch);
  return written;
}

ParticleCollisionService* GetParticleCollisionService() { return gService; }
void SetParticleCollisionService(ParticleCollisionService* service) { gService = service; }

}  // namespace orrery
