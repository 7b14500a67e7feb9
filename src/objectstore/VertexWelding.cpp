/*
 * Welds vertices in one pass over a hash table keyed by position. Each vertex is compared with the
 * kept ones in its bucket and either maps to a match or moves down to the next kept slot; the
 * remap table then rewrites the indices. For positions A, B, A, C the remap is 0, 1, 0, 2, and the
 * triangle 2, 3, 1 becomes 0, 2, 1.
 */
#include "objectstore/VertexWelding.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace orrery {

namespace {

uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }

uint32_t HashPosition(const Vector3& position, uint32_t bucketMask) {
  uint32_t h = (FloatBits(position.x) + 11u * FloatBits(position.y) - 17u * FloatBits(position.z)) & 0x7FFFFFFFu;
  h = ((((h >> 10) ^ h) >> 12) ^ h) & bucketMask;
  return h;
}

bool SamePosition(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

bool VertexAttributesMatch(const VertexAttributeRecord& a, const VertexAttributeRecord& b) {
  for (int i = 0; i < 4; ++i) {
    const float difference = std::bit_cast<float>(a.words[i]) - std::bit_cast<float>(b.words[i]);
    // Written as a negated "less than" so that a NaN difference counts as no match.
    if (!(std::fabs(difference) < kWeldAttributeTolerance)) return false;
    if (a.words[4 + i] != b.words[4 + i]) return false;
  }
  return true;
}

bool WeldVertices(std::vector<Vector3>& positions, std::vector<VertexAttributeRecord>& attributes,
                  std::vector<uint16_t>& indices) {
  const size_t count = positions.size();
  const bool withAttributes = !attributes.empty();
  if ((withAttributes && attributes.size() != count) || count > 0x10000) return false;
  for (uint16_t index : indices) {
    if (index >= count) return false;
  }
  size_t buckets = 1;
  while (buckets < count) buckets <<= 1;
  // The bucket count is a power of two, so the mask selects a valid bucket.
  const uint32_t mask = static_cast<uint32_t>(buckets - 1);
  std::vector<int32_t> heads(buckets, -1);
  std::vector<int32_t> chain(count, -1);
  std::vector<uint16_t> remap(count, 0);

  size_t kept = 0;
  for (size_t j = 0; j < count; ++j) {
    const Vector3 position = positions[j];
    const uint32_t bucket = HashPosition(position, mask);
    int32_t match = -1;
    for (int32_t k = heads[bucket]; k >= 0; k = chain[static_cast<size_t>(k)]) {
      const size_t slot = static_cast<size_t>(k);
      if (SamePosition(positions[slot], position) &&
          (!withAttributes || VertexAttributesMatch(attributes[j], attributes[slot]))) {
        match = k;
        break;
      }
    }
    if (match >= 0) {
      remap[j] = static_cast<uint16_t>(match);
      continue;
    }
    // Kept vertices move forward only, so slot `kept` is never one still to
    // be read.
    positions[kept] = position;
    if (withAttributes) attributes[kept] = attributes[j];
    // Chains link kept slots, newest first, so the latest matching vertex wins.
    chain[kept] = heads[bucket];
    heads[bucket] = static_cast<int32_t>(kept);
    remap[j] = static_cast<uint16_t>(kept);
    ++kept;
  }
  // Without a merge each vertex was written back to its own slot, so nothing has changed. Empty
  // input ends here too.
  if (kept == count) return false;
  positions.resize(kept);
  if (withAttributes) attributes.resize(kept);
  for (uint16_t& index : indices) index = remap[index];
  return true;
}

}  // namespace orrery
