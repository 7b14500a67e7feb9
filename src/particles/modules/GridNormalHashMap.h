// GridNormalHashMap: the world collision cache of one collision record. It
// keeps one surface plane per voxel of a ray's start point and dominant axis
// of its direction, over the core's one spatial hash (the voxel is the cell
// size on x and z and kSpatialCellHeightFactor times it on y). Only a cache
// of ray answers: when it holds kMaxCollisionCacheEntries entries it is
// emptied before the next one goes in, so an effect sweeping through new
// voxels for ever holds a bounded table.
//
// One thread at a time: the effect's own step owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/math/SpatialHash.h"
#include "core/math/Vector3.h"

namespace orrery {

// At most this many planes are cached per collision record (with the
// table's load, under a megabyte of buckets).
inline constexpr size_t kMaxCollisionCacheEntries = 16384;

// A cached plane n . x + d = 0 in the effect's simulation space.
struct CachedCollisionPlane {
  Vector3 normal;
  float offset = 0.0f;
};

class GridNormalHashMap {
 public:
  GridNormalHashMap() = default;
  // Copies of a collision record start with an empty cache of their own.
  GridNormalHashMap(const GridNormalHashMap&) {}
  GridNormalHashMap& operator=(const GridNormalHashMap&) { return *this; }

  // True and the plane copied out when (point, direction) has an entry.
  bool Lookup(const Vector3& point, const Vector3& direction, CachedCollisionPlane& out, float cellSize) const;
  // Stores the plane, replacing an entry of the same key; a full cache is
  // emptied first.
  void Insert(const Vector3& point, const Vector3& direction, const CachedCollisionPlane& plane, float cellSize);
  // Back to the library's smallest bucket count, no entries.
  void Reset() { table_.Clear(); }

  size_t Count() const { return table_.Count(); }
  size_t BucketCount() const { return table_.BucketCount(); }
  // How often a full cache has been emptied.
  uint32_t ResetsWhenFull() const { return resetsWhenFull_; }

 private:
  SpatialHash table_;
  uint32_t resetsWhenFull_ = 0;
};

}  // namespace orrery
