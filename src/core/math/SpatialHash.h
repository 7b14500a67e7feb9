// A cache of one small value per grid cell of space and direction of travel.
//
// A position becomes an integer cell, a direction its dominant axis and
// sign, and the two together one 64-bit key: MurmurHash64A over the cell's
// twelve bytes, with the axis index folded into its low word. The table is
// sparsehash's dense hash map; the keys themselves are never stored in any
// file, so nothing outside depends on the hash.
//
// Cells are computed with saturation: a quotient beyond the 32-bit range
// takes the range's end, and a position with a NaN or infinite coordinate
// (or a NaN quotient) lands in one fixed cell that no finite position
// reaches. Two keys are reserved by the table itself (its empty and deleted
// markers); Insert refuses them and Find reports them absent.
//
// One thread at a time: the caller owns the table.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <sparsehash/dense_hash_map>

#include "core/math/Vector3.h"
#include "core/memory/AllocationLabel.h"
#include "core/memory/LabeledAllocator.h"

namespace orrery {

// The published 64-bit MurmurHash (multiplier 0xC6A4A7935BD1E995, shift 47),
// blocks and tail read little-endian.
uint64_t MurmurHash64A(const void* bytes, size_t length, uint64_t seed);

struct SpatialCell {
  int32_t cx = 0;
  int32_t cy = 0;
  int32_t cz = 0;
  friend bool operator==(const SpatialCell&, const SpatialCell&) = default;
};

struct SpatialHashKey {
  uint32_t k0 = 0;  // low word of the cell hash XOR the dominant-axis index
  uint32_t k1 = 0;  // high word of the cell hash
  // Both words at once: the table compares keys several times per probe.
  friend bool operator==(const SpatialHashKey& a, const SpatialHashKey& b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  }
};

// The caller's 16 bytes, copied in and out whole.
struct SpatialHashValue {
  int32_t first = 0;
  int32_t second = 0;
  float amount = 0.0f;
  int32_t fourth = 0;
  friend bool operator==(const SpatialHashValue&, const SpatialHashValue&) = default;
};

// Cells are this many times taller along y than along x and z.
inline constexpr float kSpatialCellHeightFactor = 2.0f;
inline constexpr uint64_t kSpatialHashSeed = 0xDEADBEEF186726FEull;
// The coordinates whose keys (cell size 1, the point itself as direction)
// the table reserves as its empty and deleted markers. A real position at
// exactly that point would meet the same key; Insert refuses it there.
inline constexpr float kSpatialHashEmptyCoordinate = -1.0e9f;
inline constexpr float kSpatialHashDeletedCoordinate = -1.25e9f;
// The cell of every position with a NaN or infinite coordinate: odd numbers
// above 2^24 are no float, so no finite quotient floors to them, and they
// are not the ends that saturation gives.
inline constexpr int32_t kNonFiniteSpatialCoordinate = 0x40000001;

// 0 (+x) or 1 (-x) when |x| is the largest, else 2 (+y) or 3 (-y) when |y|
// is at least |z|, else 4 (+z) or 5 (-z); ties go to the earlier axis.
uint32_t DominantAxisIndex(const Vector3& v);

// floor(x / s), floor(y / (s * kSpatialCellHeightFactor)), floor(z / s) in
// float precision, saturated to the 32-bit range; the fixed non-finite cell
// for a position that is not finite or a quotient that is NaN.
SpatialCell ComputeSpatialCell(const Vector3& position, float cellSize);

SpatialHashKey ComputeSpatialHashKey(const Vector3& position, const Vector3& direction, float cellSize);

struct SpatialHashKeyHasher {
  // The high word is already well mixed by the hash; the table's own
  // probing takes it from there.
  size_t operator()(const SpatialHashKey& key) const { return key.k1; }
};

class SpatialHash {
 public:
  using Table = google::dense_hash_map<SpatialHashKey, SpatialHashValue, SpatialHashKeyHasher,
                                       std::equal_to<SpatialHashKey>,
                                       LabeledAllocator<std::pair<const SpatialHashKey, SpatialHashValue>>>;

  // An empty table of the library's minimum bucket count (32).
  SpatialHash();

  // True and the value copied out when the key of (position, direction) is
  // present; otherwise false and value untouched.
  bool Find(const Vector3& position, const Vector3& direction, SpatialHashValue& value, float cellSize) const;
  // Stores the value under the key, replacing the value of a present key.
  // False, and nothing stored, when the key is one the table reserves.
  bool Insert(const Vector3& position, const Vector3& direction, const SpatialHashValue& value, float cellSize);

  // The same with a key computed by the caller.
  bool FindKey(const SpatialHashKey& key, SpatialHashValue& value) const;
  bool InsertKey(const SpatialHashKey& key, const SpatialHashValue& value);

  static bool IsReservedKey(const SpatialHashKey& key);
  static SpatialHashKey EmptyKey();
  static SpatialHashKey DeletedKey();

  size_t Count() const { return table_.size(); }
  size_t BucketCount() const { return table_.bucket_count(); }
  // No entries, and the table back at the minimum bucket count (the
  // library's own clear would shrink it below that).
  void Clear();

 private:
  bool IsMarker(const SpatialHashKey& key) const { return key == emptyKey_ || key == deletedKey_; }
  Table MakeTable() const;

  // Copies of the reserved keys, so that a call tests them without a
  // function-local static's guard.
  SpatialHashKey emptyKey_;
  SpatialHashKey deletedKey_;
  Table table_;
};

}  // namespace orrery
