#include "core/math/SpatialHash.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orrery {

namespace {

constexpr uint64_t kMurmurMultiplier = 0xC6A4A7935BD1E995ull;
constexpr int kMurmurShift = 47;

uint64_t LoadLittleEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// floor(quotient) as a 32-bit integer: the range's ends beyond it. The
// caller has ruled out NaN. Truncation and a step down for negative
// fractions, which is what floor gives, without a library call.
inline int32_t SaturatedFloor(float quotient) {
  // 2^31 is a float; every float below it and not below -2^31 fits.
  if (quotient >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (quotient < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  const int32_t truncated = static_cast<int32_t>(quotient);
  // Above -2^31 whenever the quotient lies below it, so the step cannot wrap.
  return static_cast<float>(truncated) > quotient ? truncated - 1 : truncated;
}

// MurmurHash64A over the cell's twelve bytes (x, y, z as little-endian
// 32-bit integers): one 8-byte block holding x and y, then z as the tail.
inline uint64_t HashCell(const SpatialCell& cell) {
  uint64_t h = kSpatialHashSeed ^ (12ull * kMurmurMultiplier);
  uint64_t k = static_cast<uint64_t>(static_cast<uint32_t>(cell.cx)) |
               (static_cast<uint64_t>(static_cast<uint32_t>(cell.cy)) << 32);
  k *= kMurmurMultiplier;
  k ^= k >> kMurmurShift;
  k *= kMurmurMultiplier;
  h ^= k;
  h *= kMurmurMultiplier;
  h ^= static_cast<uint64_t>(static_cast<uint32_t>(cell.cz));
  h *= kMurmurMultiplier;
  h ^= h >> kMurmurShift;
  h *= kMurmurMultiplier;
  h ^= h >> kMurmurShift;
  return h;
}

inline SpatialCell CellOfScalar(const Vector3& position, float cellSize) {
  constexpr SpatialCell kNonFinite{kNonFiniteSpatialCoordinate, kNonFiniteSpatialCoordinate,
                                   kNonFiniteSpatialCoordinate};
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) return kNonFinite;
  // Each quotient in float precision, as the cells are defined.
  const float qx = position.x / cellSize;
  const float qy = position.y / (cellSize * kSpatialCellHeightFactor);
  const float qz = position.z / cellSize;
  // A NaN quotient (a NaN or zero cell size) has no floor.
  if (std::isnan(qx) || std::isnan(qy) || std::isnan(qz)) return kNonFinite;
  return SpatialCell{SaturatedFloor(qx), SaturatedFloor(qy), SaturatedFloor(qz)};
}

// The common case in four lanes: the three quotients by one packed division
// (each lane rounds exactly as the scalar division does), and when all three
// lie in [-2^31, 2^31) the same truncation and step down as SaturatedFloor.
// Every other case (a NaN or infinite quotient, a position that is not
// finite, saturation) fails the range test and takes the scalar path: a
// finite position over a finite non-zero cell size is all a quotient in
// range can come from, apart from an infinite cell size, where both paths
// give cell 0.
inline SpatialCell CellOf(const Vector3& position, float cellSize) {
#if defined(__SSE2__)
  // (x, y) as one 8-byte load and z as a second: the vector is 12 bytes, so
  // a 16-byte load could cross into memory that is not ours. The 8-byte
  // load is the unaligned integer one: a vector is only 4-byte aligned, and
  // a load through a double pointer would claim 8.
  const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&position.x)));
  const __m128 numerator = _mm_movelh_ps(xy, _mm_load_ss(&position.z));
  // cellSize times 1 is cellSize exactly, and times 2 the scalar divisor of y.
  const __m128 divisor =
      _mm_mul_ps(_mm_set1_ps(cellSize), _mm_setr_ps(1.0f, kSpatialCellHeightFactor, 1.0f, 1.0f));
  const __m128 quotient = _mm_div_ps(numerator, divisor);
  const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(quotient, _mm_set1_ps(-2147483648.0f)),
                                    _mm_cmplt_ps(quotient, _mm_set1_ps(2147483648.0f)));
  // The fourth lane (0 over cellSize) is not looked at.
  if ((_mm_movemask_ps(inRange) & 7) == 7) {
    const __m128i truncated = _mm_cvttps_epi32(quotient);
    // All ones (-1) where the truncation rounded a negative fraction up.
    const __m128i roundedUp = _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), quotient));
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi32(truncated, roundedUp));
    return SpatialCell{lanes[0], lanes[1], lanes[2]};
  }
#endif
  return CellOfScalar(position, cellSize);
}

inline uint32_t AxisOf(const Vector3& v) {
  const float ax = std::fabs(v.x);
  const float ay = std::fabs(v.y);
  const float az = std::fabs(v.z);
  if (ax >= ay && ax >= az) return v.x > 0.0f ? 0u : 1u;
  if (ay >= az) return v.y > 0.0f ? 2u : 3u;
  return v.z > 0.0f ? 4u : 5u;
}

inline SpatialHashKey KeyOfCell(const SpatialCell& cell, uint32_t axisIndex) {
  const uint64_t h = HashCell(cell);
  return SpatialHashKey{static_cast<uint32_t>(h) ^ axisIndex, static_cast<uint32_t>(h >> 32)};
}

inline SpatialHashKey KeyOf(const Vector3& position, const Vector3& direction, float cellSize) {
  return KeyOfCell(CellOf(position, cellSize), AxisOf(direction));
}

SpatialHashKey ReservedKey(float coordinate) {
  const Vector3 point(coordinate, coordinate, coordinate);
  return ComputeSpatialHashKey(point, point, 1.0f);
}

}  // namespace

uint64_t MurmurHash64A(const void* bytes, size_t length, uint64_t seed) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  uint64_t h = seed ^ (static_cast<uint64_t>(length) * kMurmurMultiplier);
  const size_t blocks = length / 8;
  for (size_t i = 0; i < blocks; ++i) {
    uint64_t k = LoadLittleEndian64(data + i * 8);
    k *= kMurmurMultiplier;
    k ^= k >> kMurmurShift;
    k *= kMurmurMultiplier;
    h ^= k;
    h *= kMurmurMultiplier;
  }
  const uint8_t* tail = data + blocks * 8;
  const size_t rest = length & 7;
  if (rest != 0) {
    for (size_t i = 0; i < rest; ++i) h ^= static_cast<uint64_t>(tail[i]) << (8 * i);
    h *= kMurmurMultiplier;
  }
  h ^= h >> kMurmurShift;
  h *= kMurmurMultiplier;
  h ^= h >> kMurmurShift;
  return h;
}

uint32_t DominantAxisIndex(const Vector3& v) { return AxisOf(v); }

SpatialCell ComputeSpatialCell(const Vector3& position, float cellSize) { return CellOf(position, cellSize); }

SpatialHashKey ComputeSpatialHashKey(const Vector3& position, const Vector3& direction, float cellSize) {
  return KeyOf(position, direction, cellSize);
}

SpatialHashKey SpatialHash::EmptyKey() {
  static const SpatialHashKey key = ReservedKey(kSpatialHashEmptyCoordinate);
  return key;
}

SpatialHashKey SpatialHash::DeletedKey() {
  static const SpatialHashKey key = ReservedKey(kSpatialHashDeletedCoordinate);
  return key;
}

bool SpatialHash::IsReservedKey(const SpatialHashKey& key) { return key == EmptyKey() || key == DeletedKey(); }

SpatialHash::Table SpatialHash::MakeTable() const {
  Table table(0, SpatialHashKeyHasher(), std::equal_to<SpatialHashKey>(),
              LabeledAllocator<std::pair<const SpatialHashKey, SpatialHashValue>>(kLabelString));
  // Both reserved entries hold a zero value.
  table.set_empty_key(emptyKey_);
  table.set_deleted_key(deletedKey_);
  return table;
}

SpatialHash::SpatialHash() : emptyKey_(EmptyKey()), deletedKey_(DeletedKey()), table_(MakeTable()) {}

void SpatialHash::Clear() {
  Table fresh = MakeTable();
  table_.swap(fresh);
}

bool SpatialHash::FindKey(const SpatialHashKey& key, SpatialHashValue& value) const {
  // The library may not be asked about its own markers.
  if (IsMarker(key)) return false;
  const auto found = table_.find(key);
  if (found == table_.end()) return false;
  value = found->second;
  return true;
}

bool SpatialHash::InsertKey(const SpatialHashKey& key, const SpatialHashValue& value) {
  // A marker stored as an entry would look empty or deleted to the table:
  // counted but unreachable, or a hole in a probe chain.
  if (IsMarker(key)) return false;
  table_[key] = value;
  return true;
}

// Flattened so that the key stays in registers on its way into the probe
// loop instead of going through a call and the stack.
[[gnu::flatten]] bool SpatialHash::Find(const Vector3& position, const Vector3& direction, SpatialHashValue& value,
                                        float cellSize) const {
  return FindKey(KeyOf(position, direction, cellSize), value);
}

bool SpatialHash::Insert(const Vector3& position, const Vector3& direction, const SpatialHashValue& value,
                         float cellSize) {
  return InsertKey(KeyOf(position, direction, cellSize), value);
}

}  // namespace orrery
