/*
 * Folds mesh vertices with equal coordinates into one through a hash map from position to welded
 * number, then rewrites the triangles with those numbers. The indices are checked before anything
 * is built, so the last loop can look them up unchecked, and each failure leaves the output empty.
 */
#include "physics/ClothMeshWeld.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace orrery {

namespace {

struct PositionKey {
  uint32_t x, y, z;
  bool operator==(const PositionKey&) const = default;
};

struct PositionHash {
  size_t operator()(const PositionKey& k) const {
    return (static_cast<size_t>(k.x) * 0x9E3779B1u) ^ (static_cast<size_t>(k.y) * 0x85EBCA77u) ^
           (static_cast<size_t>(k.z) * 0xC2B2AE3Du);
  }
};

// Keys compare exact bits with no tolerance, so two positions that differ only in the last bit
// stay separate vertices.
uint32_t Bits(float v) {
  if (v == 0.0f) v = 0.0f;  // -0 and +0 are the same place
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

constexpr size_t kMaxClothVertices = 65536;

}  // namespace

bool WeldClothMesh(std::span<const Vector3> points, std::span<const uint32_t> indices, ClothWeld& out,
                   std::string& error) {
  out = ClothWeld{};
  if (indices.size() % 3 != 0) {
    error = "the index count is not a multiple of 3";
    return false;
  }
  for (const uint32_t index : indices) {
    if (index >= points.size()) {
      error = "an index is past the vertices";
      return false;
    }
  }
  std::unordered_map<PositionKey, uint16_t, PositionHash> seen;
  seen.reserve(points.size());
  out.weldMap.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const Vector3& p = points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      error = "a vertex position is not finite";
      out = ClothWeld{};
      return false;
    }
    const PositionKey key{Bits(p.x), Bits(p.y), Bits(p.z)};
    auto found = seen.find(key);
    if (found == seen.end()) {
      // Tested before a number is given out: with 65536 points stored, the next number would be
      // 65536, which wraps to 0 in 16 bits.
      if (out.points.size() == kMaxClothVertices) {
        error = "more than 65536 distinct vertex positions";
        out = ClothWeld{};
        return false;
      }
      found = seen.emplace(key, static_cast<uint16_t>(out.points.size())).first;
      out.points.push_back(p);
      out.firstMeshVertex.push_back(static_cast<uint32_t>(i));
    }
    out.weldMap.push_back(found->second);
  }
  out.indices.reserve(indices.size());
  // Mesh positions A, B, A, C give the map 0, 1, 0, 2, so the triangle 1, 2, 3 becomes 1, 0, 2.
  for (const uint32_t index : indices) out.indices.push_back(out.weldMap[index]);
  return true;
}

}  // namespace orrery
