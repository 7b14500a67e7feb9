#include "particles/modules/GridNormalHashMap.h"

#include <bit>

namespace orrery {

// The plane travels as the hash's 16-byte value: the normal's x and y and
// the offset as the bits of the two leading and the last integer, z as the
// float.
static_assert(sizeof(CachedCollisionPlane) == sizeof(SpatialHashValue), "a plane is the hash's 16-byte value");

bool GridNormalHashMap::Lookup(const Vector3& point, const Vector3& direction, CachedCollisionPlane& out,
                               float cellSize) const {
  SpatialHashValue value;
  if (!table_.Find(point, direction, value, cellSize)) return false;
  out.normal = Vector3(std::bit_cast<float>(value.first), std::bit_cast<float>(value.second), value.amount);
  out.offset = std::bit_cast<float>(value.fourth);
  return true;
}

void GridNormalHashMap::Insert(const Vector3& point, const Vector3& direction, const CachedCollisionPlane& plane,
                               float cellSize) {
  if (table_.Count() >= kMaxCollisionCacheEntries) {
    table_.Clear();
    ++resetsWhenFull_;
  }
  const SpatialHashValue value{std::bit_cast<int32_t>(plane.normal.x), std::bit_cast<int32_t>(plane.normal.y),
                               plane.normal.z, std::bit_cast<int32_t>(plane.offset)};
  (void)table_.Insert(point, direction, value, cellSize);
}

}  // namespace orrery
