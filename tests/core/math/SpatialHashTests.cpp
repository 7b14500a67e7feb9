/*
 * Tests a hash table that stores values by the grid cell of a position and the dominant axis of a
 * direction. The tests follow the key's construction: first the byte hash, then the axis index and
 * the cell, then the key that joins them, and last the table that uses the key. Positions in one
 * cell with the same dominant axis are therefore one entry. Two keys are reserved as bucket
 * markers, and the last tests check that the table refuses them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/math/SpatialHash.h"

namespace orrery::spatial_hash_tests {
namespace {

// The verification value of the published MurmurHash64A in Austin Appleby's
// SMHasher suite: key i is the bytes 0, 1, ..., i-1 hashed with seed 256 - i
// (i = 0..255); the 256 results, little-endian, are hashed again with seed 0
// and the first four bytes of that, little-endian, are 0x1F0D3804.
TEST(MurmurHash64A, GivesThePublishedVerificationValue) {
  uint8_t key[256];
  uint8_t hashes[256 * 8];
  for (int i = 0; i < 256; ++i) {
    // Iteration i hashes only the first i bytes, which earlier iterations filled in, so key[i] is
    // first read in the next round.
    key[i] = static_cast<uint8_t>(i);
    const uint64_t h = MurmurHash64A(key, static_cast<size_t>(i), static_cast<uint64_t>(256 - i));
    // Shifting writes the low byte first whatever the byte order of the machine.
    for (int b = 0; b < 8; ++b) hashes[i * 8 + b] = static_cast<uint8_t>(h >> (8 * b));
  }
  const uint64_t final = MurmurHash64A(hashes, sizeof(hashes), 0);
  EXPECT_EQ(static_cast<uint32_t>(final), 0x1F0D3804u);
}

TEST(MurmurHash64A, OfNothingWithSeedZeroIsZero) {
  // seed ^ (0 * m) = 0, and the finishing steps keep 0.
  EXPECT_EQ(MurmurHash64A(nullptr, 0, 0), 0u);
}

// Thirteen bytes are one whole 8-byte block and a five-byte tail, so both reading paths run on the
// copy placed at offset 3.
TEST(MurmurHash64A, ReadsItsBytesNotTheirAlignment) {
  alignas(8) uint8_t buffer[32] = {};
  for (int i = 0; i < 13; ++i) buffer[i] = static_cast<uint8_t>(i * 37 + 1);
  const uint64_t aligned = MurmurHash64A(buffer, 13, kSpatialHashSeed);
  uint8_t shifted[32] = {};
  for (int i = 0; i < 13; ++i) shifted[3 + i] = buffer[i];
  EXPECT_EQ(MurmurHash64A(shifted + 3, 13, kSpatialHashSeed), aligned);
}

// The index is twice the axis number, plus 1 when the component is not above zero: +x is 0, -x is
// 1, and so on up to -z at 5. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct AxisCase {
  const char* name;
  Vector3 v;
  uint32_t index;
};

class DominantAxis : public ::testing::TestWithParam<AxisCase> {};

TEST_P(DominantAxis, PicksTheLargestComponentAndItsSign) {
  EXPECT_EQ(DominantAxisIndex(GetParam().v), GetParam().index);
}

// Ties go to the earlier axis, x before y before z. A zero vector ties on x and, as 0 is not
// positive, lands on index 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DominantAxis,
    ::testing::Values(AxisCase{"PlusX", {2, 1, -1}, 0}, AxisCase{"MinusX", {-1, 0, 0}, 1},
                      AxisCase{"PlusY", {0.1f, 3, 2}, 2}, AxisCase{"MinusY", {0, -3, 2}, 3},
                      AxisCase{"PlusZ", {0, 1, 1.5f}, 4}, AxisCase{"MinusZ", {0.5f, -1, -4}, 5},
                      AxisCase{"TieXYGoesToX", {1, 1, 0}, 0}, AxisCase{"HalfYIsStillX", {1, 0.5f, 0}, 0},
                      AxisCase{"TieYZGoesToY", {0, -2, 2}, 3}, AxisCase{"TieAllGoesToX", {-1, 1, 1}, 1},
                      AxisCase{"ZeroIsMinusX", {0, 0, 0}, 1}),
    [](const ::testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

struct CellCase {
  const char* name;
  Vector3 position;
  float cellSize;
  SpatialCell cell;
};

class SpatialCellOf : public ::testing::TestWithParam<CellCase> {};

// x and z are divided by the cell size and y by twice that, each rounded down. For y = -4.5 and
// size 1 the quotient is -2.25 and the cell is -3, where truncation would give -2.
TEST_P(SpatialCellOf, FloorsTheQuotientPerAxis) {
  const SpatialCell cell = ComputeSpatialCell(GetParam().position, GetParam().cellSize);
  EXPECT_EQ(cell.cx, GetParam().cell.cx);
  EXPECT_EQ(cell.cy, GetParam().cell.cy);
  EXPECT_EQ(cell.cz, GetParam().cell.cz);
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
// One non-finite component sends all three coordinates here, not just its own axis.
constexpr int32_t kOff = kNonFiniteSpatialCoordinate;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Quotients beyond 32 bits clamp to the nearest end. 2147483520 is the largest float below 2^31,
// so it must pass through unclamped. A zero cell size gives infinity for a nonzero coordinate,
// which clamps, but 0 / 0 is NaN and moves the whole cell to the fixed one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpatialCellOf,
    ::testing::Values(
        CellCase{"Origin", {0, 0, 0}, 1, {0, 0, 0}},
        CellCase{"NegativeHalfFloorsDown", {-0.5f, -0.5f, -0.5f}, 1, {-1, -1, -1}},
        CellCase{"JustBelowBoundary", {3.9999f, 0, 0}, 2, {1, 0, 0}},
        CellCase{"OnBoundary", {4, 0, 0}, 2, {2, 0, 0}},
        // y cells are kSpatialCellHeightFactor (2) times taller.
        CellCase{"TallerAlongY", {5, 5, 5}, 2, {2, 1, 2}},
        CellCase{"NegativeY", {0, -4.5f, 0}, 1, {0, -3, 0}},
        CellCase{"HugeSaturates", {1e30f, -1e30f, 3e9f}, 1, {kMax, kMin, kMax}},
        CellCase{"LastFloatBelowRangeEnd", {2147483520.0f, 0, -2147483648.0f}, 1, {2147483520, 0, kMin}},
        CellCase{"NaNGoesToFixedCell", {kNaN, 0, 0}, 1, {kOff, kOff, kOff}},
        CellCase{"InfinityGoesToFixedCell", {0, 0, -kInf}, 1, {kOff, kOff, kOff}},
        CellCase{"ZeroOverZeroGoesToFixedCell", {0, 1, 0}, 0, {kOff, kOff, kOff}},
        CellCase{"DivisionByZeroSaturates", {1, 1, -1}, 0, {kMax, kMax, kMin}}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

// The cell by its definition, written out with std::floor.
SpatialCell ReferenceCell(const Vector3& p, float cellSize) {
  const SpatialCell off{kOff, kOff, kOff};
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return off;
  const float q[3] = {p.x / cellSize, p.y / (cellSize * kSpatialCellHeightFactor), p.z / cellSize};
  int32_t c[3];
  for (int i = 0; i < 3; ++i) {
    // The position is finite by now, so NaN can only come from 0 / 0 or from a NaN cell size.
    if (std::isnan(q[i])) return off;
    const double f = std::floor(static_cast<double>(q[i]));
    // The range is tested before the cast because converting an out-of-range double to int32_t is
    // undefined. Infinite quotients are caught by the same tests, and exactly -2^31 still converts
    // normally.
    c[i] = f >= 2147483648.0 ? kMax : f < -2147483648.0 ? kMin : static_cast<int32_t>(f);
  }
  return SpatialCell{c[0], c[1], c[2]};
}

// Coordinates and cell sizes over the whole float range: exact multiples,
// fractions either side of zero, quotients next to the 32-bit range's ends,
// zero, tiny and huge cell sizes, non-finite values.
TEST(SpatialCellOf, MatchesTheFloorOfTheQuotientAcrossTheFloatRange) {
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 0.25f, -0.75f, 3.0f, -3.0f,
                               1e-45f, -1e-45f, 1e-38f, 1e30f, -1e30f, 2147483520.0f, -2147483520.0f,
                               2147483648.0f, -2147483648.0f, 2147483904.0f, -2147483904.0f, 1073741824.0f,
                               -1073741824.0f, kInf, -kInf, kNaN};
  // A fixed seed and a simple generator give the same inputs on each run.
  uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    uint32_t bits = state;
    float f;
    // Random bits taken as a float spread over all exponents and can also be denormal or
    // non-finite.
    std::memcpy(&f, &bits, 4);
    values.push_back(f);
    state = state * 1664525u + 1013904223u;
    // The shift leaves a signed 24-bit number, so these values run from -131072 to just under
    // 131072 in steps of 1/64, which the random bit patterns seldom hit.
    values.push_back(static_cast<float>(static_cast<int32_t>(state) >> 8) / 64.0f);
  }
  const float sizes[] = {0.5f, 1.0f, 0.3f, 2.0f, 7.0f, 1e-30f, 1e30f, -0.5f, 0.0f, kInf, kNaN, 1e-45f};
  int compared = 0;
  for (float size : sizes) {
    for (size_t i = 0; i < values.size(); ++i) {
      // The list holds 26 + 4000 = 4026 values. 7 and 13 share no factor with 4026, so each value
      // reaches all three axes for each size, in mixed combinations.
      const Vector3 p(values[i], values[(i * 7 + 3) % values.size()], values[(i * 13 + 5) % values.size()]);
      const SpatialCell expected = ReferenceCell(p, size);
      const SpatialCell cell = ComputeSpatialCell(p, size);
      ASSERT_EQ(cell, expected) << p.x << " " << p.y << " " << p.z << " / " << size << ": " << cell.cx << " "
                                << cell.cy << " " << cell.cz << " against " << expected.cx << " " << expected.cy
                                << " " << expected.cz;
      ++compared;
    }
  }
  // 12 sizes times 4026 positions make 48312 comparisons; the bound catches a list that has shrunk
  // by accident.
  EXPECT_GT(compared, 40000);
}

// With size 0.5 the quotients are -1, 7.25 (y cells are 1 tall) and 260, which is 0x104. Bytes and
// seed are written out here, so a change to the seed, the byte order or the axis mixing fails this
// test.
TEST(SpatialHashKeys, AreTheCellHashWithTheAxisInTheLowWord) {
  const Vector3 position(-0.5f, 7.25f, 130.0f);
  const SpatialCell cell = ComputeSpatialCell(position, 0.5f);
  ASSERT_EQ(cell.cx, -1);
  ASSERT_EQ(cell.cy, 7);
  ASSERT_EQ(cell.cz, 260);
  // The cell's twelve bytes, little-endian, in x, y, z order.
  const uint8_t bytes[12] = {0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0x04, 0x01, 0, 0};
  const uint64_t h = MurmurHash64A(bytes, sizeof(bytes), 0xDEADBEEF186726FEull);
  // The same bytes and seed hashed by a separate script transcription.
  EXPECT_EQ(h, 0xFA8F6698F9436C34ull);
  const SpatialHashKey key = ComputeSpatialHashKey(position, Vector3(0, 0, -1), 0.5f);
  // The direction's dominant axis is -z, index 5. It enters only the low word; the high word
  // depends on the cell alone.
  EXPECT_EQ(key.k0, static_cast<uint32_t>(h) ^ 5u);
  EXPECT_EQ(key.k1, static_cast<uint32_t>(h >> 32));
}

TEST(SpatialHashKeys, DifferAcrossACellBoundary) {
  const Vector3 up(0, 1, 0);
  for (float cellSize : {0.25f, 1.0f, 3.0f}) {
    const float boundary = 4 * cellSize;
    // The largest float below the boundary is still in cell 3, while the boundary itself opens
    // cell 4.
    const SpatialHashKey below = ComputeSpatialHashKey({std::nextafter(boundary, 0.0f), 0.1f, 0.1f}, up, cellSize);
    const SpatialHashKey above = ComputeSpatialHashKey({boundary, 0.1f, 0.1f}, up, cellSize);
    const SpatialHashKey inside = ComputeSpatialHashKey({boundary + 0.5f * cellSize, 0.1f, 0.1f}, up, cellSize);
    EXPECT_FALSE(below == above) << cellSize;
    EXPECT_TRUE(above == inside) << cellSize;
  }
}

TEST(SpatialHashKeys, ReservedKeysAreDistinctFromEachOtherAndFromTheNonFiniteCell) {
  EXPECT_FALSE(SpatialHash::EmptyKey() == SpatialHash::DeletedKey());
  for (uint32_t axis = 0; axis < 6; ++axis) {
    Vector3 direction;
    // axis / 2 picks the component and the parity picks the sign, so axis 3 sets y to -1 and
    // yields index 3 again.
    direction[static_cast<int>(axis / 2)] = (axis % 2 == 0) ? 1.0f : -1.0f;
    const SpatialHashKey key = ComputeSpatialHashKey(Vector3(kNaN, 0, 0), direction, 1.0f);
    EXPECT_FALSE(SpatialHash::IsReservedKey(key)) << axis;
  }
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty table. The two
// values differ in all fields, so a mix-up cannot pass unnoticed.
class SpatialHashTable : public ::testing::Test {
 protected:
  SpatialHash hash_;
  const SpatialHashValue a_{1, 2, 0.5f, 3};
  const SpatialHashValue b_{-4, 5, -6.25f, 7};
};

TEST_F(SpatialHashTable, StartsEmptyAtThirtyTwoBuckets) {
  EXPECT_EQ(hash_.Count(), 0u);
  EXPECT_EQ(hash_.BucketCount(), 32u);
}

TEST_F(SpatialHashTable, FindOnEmptyTableLeavesTheValueUntouched) {
  SpatialHashValue value = a_;
  EXPECT_FALSE(hash_.Find(Vector3(1, 2, 3), Vector3(1, 0, 0), value, 1.0f));
  EXPECT_EQ(value, a_);
}

// (1, 1, 0) is a tie that goes to x, so it shares index 0 with (1, 0.5, 0). (-1, 0, 0) has index 1
// and misses in the same cell, and a miss must leave the caller's value alone.
TEST_F(SpatialHashTable, DirectionsOfOneDominantAxisShareAnEntry) {
  ASSERT_TRUE(hash_.Insert(Vector3(0.2f, 0.3f, 0.4f), Vector3(1, 1, 0), a_, 1.0f));
  SpatialHashValue value;
  EXPECT_TRUE(hash_.Find(Vector3(0.9f, 0.1f, 0.8f), Vector3(1, 0.5f, 0), value, 1.0f));
  EXPECT_EQ(value, a_);
  value = b_;
  EXPECT_FALSE(hash_.Find(Vector3(0.9f, 0.1f, 0.8f), Vector3(-1, 0, 0), value, 1.0f));
  EXPECT_EQ(value, b_);
}

// With size 2 the y cells are 4 tall, so all three positions fall in cell (5, -1, 1) and all three
// directions favour +z.
TEST_F(SpatialHashTable, InsertingAKeyTwiceKeepsOneEntryWithTheSecondValue) {
  ASSERT_TRUE(hash_.Insert(Vector3(10, -3, 2), Vector3(0, 0, 1), a_, 2.0f));
  ASSERT_TRUE(hash_.Insert(Vector3(11, -2, 3), Vector3(0, 0.5f, 1), b_, 2.0f));
  EXPECT_EQ(hash_.Count(), 1u);
  SpatialHashValue value;
  EXPECT_TRUE(hash_.Find(Vector3(10.5f, -3.5f, 2.5f), Vector3(0, 0, 2), value, 2.0f));
  EXPECT_EQ(value, b_);
}

TEST_F(SpatialHashTable, GrowsAndKeepsEveryEntry) {
  // A grid of cells with two directions each, spread over negative and
  // positive coordinates.
  int stored = 0;
  for (int x = -10; x < 10; ++x)
    for (int z = -10; z < 10; ++z)
      for (float sign : {1.0f, -1.0f}) {
        // The coordinates, sign and running number make each value unique, so a lookup that lands
        // on another entry is noticed.
        const SpatialHashValue value{x, z, sign, stored};
        ASSERT_TRUE(hash_.Insert(Vector3(x + 0.5f, 0.5f, z + 0.5f), Vector3(0, sign, 0), value, 1.0f));
        ++stored;
      }
  EXPECT_EQ(hash_.Count(), static_cast<size_t>(stored));
  // 20 * 20 * 2 = 800 entries must have forced growth from 32 buckets, with buckets left over.
  EXPECT_GT(hash_.BucketCount(), static_cast<size_t>(stored));
  int index = 0;
  for (int x = -10; x < 10; ++x)
    for (int z = -10; z < 10; ++z)
      for (float sign : {1.0f, -1.0f}) {
        SpatialHashValue value;
        // Looks up with another point of the same cell and a tilted direction, so only the key can
        // match.
        ASSERT_TRUE(hash_.Find(Vector3(x + 0.25f, 0.75f, z + 0.75f), Vector3(0.1f, sign, 0), value, 1.0f));
        EXPECT_EQ(value, (SpatialHashValue{x, z, sign, index}));
        ++index;
      }
}

TEST_F(SpatialHashTable, ClearingLeavesNoEntryAndTheMinimumBucketCount) {
  for (int x = 0; x < 200; ++x) ASSERT_TRUE(hash_.Insert(Vector3(x + 0.5f, 0, 0), Vector3(1, 0, 0), a_, 1.0f));
  ASSERT_GT(hash_.BucketCount(), 32u);
  hash_.Clear();
  EXPECT_EQ(hash_.Count(), 0u);
  EXPECT_EQ(hash_.BucketCount(), 32u);
  SpatialHashValue value = b_;
  EXPECT_FALSE(hash_.Find(Vector3(3.5f, 0, 0), Vector3(1, 0, 0), value, 1.0f));
  EXPECT_EQ(value, b_);
  // Still a working table, markers included.
  ASSERT_TRUE(hash_.Insert(Vector3(3.5f, 0, 0), Vector3(1, 0, 0), b_, 1.0f));
  EXPECT_TRUE(hash_.Find(Vector3(3.25f, 0.5f, 0.5f), Vector3(2, 1, 0), value, 1.0f));
  // The empty marker's own position must still be refused after Clear.
  const float e = kSpatialHashEmptyCoordinate;
  EXPECT_FALSE(hash_.Insert(Vector3(e, e, e), Vector3(e, e, e), a_, 1.0f));
}

// NaN and infinity share the fixed cell. Huge finite positions clamp to the top cell on each axis
// instead, so they share an entry with each other but not with the non-finite ones.
TEST_F(SpatialHashTable, NonFinitePositionsShareOneCellAndStayApartFromFiniteOnes) {
  ASSERT_TRUE(hash_.Insert(Vector3(kNaN, 0, 0), Vector3(1, 0, 0), a_, 1.0f));
  ASSERT_TRUE(hash_.Insert(Vector3(1e30f, 1e30f, 1e30f), Vector3(1, 0, 0), b_, 1.0f));
  SpatialHashValue value;
  EXPECT_TRUE(hash_.Find(Vector3(0, kInf, 0), Vector3(1, 0, 0), value, 1.0f));
  EXPECT_EQ(value, a_);
  EXPECT_TRUE(hash_.Find(Vector3(3e30f, 2e30f, 1e31f), Vector3(1, 0, 0), value, 1.0f));
  EXPECT_EQ(value, b_);
  EXPECT_EQ(hash_.Count(), 2u);
}

// The positions whose keys the table reserves: stored, such an entry would
// be counted but never found again (the empty marker) or punch a hole in a
// probe chain (the deleted marker).
class SpatialHashReservedKey : public ::testing::TestWithParam<float> {};

TEST_P(SpatialHashReservedKey, IsRefusedAndNeverFound) {
  SpatialHash hash;
  const SpatialHashValue kept{9, 9, 9.0f, 9};
  ASSERT_TRUE(hash.Insert(Vector3(1, 1, 1), Vector3(1, 0, 0), kept, 1.0f));
  const float c = GetParam();
  const Vector3 point(c, c, c);
  // Confirms that this point, used as position and direction, really produces a reserved key;
  // otherwise the refusal below would prove nothing.
  ASSERT_TRUE(SpatialHash::IsReservedKey(ComputeSpatialHashKey(point, point, 1.0f)));
  EXPECT_FALSE(hash.Insert(point, point, SpatialHashValue{1, 2, 3.0f, 4}, 1.0f));
  EXPECT_EQ(hash.Count(), 1u);
  SpatialHashValue value = kept;
  EXPECT_FALSE(hash.Find(point, point, value, 1.0f));
  EXPECT_EQ(value, kept);
  // The refused insert must not have disturbed the ordinary entry.
  EXPECT_TRUE(hash.Find(Vector3(1.5f, 1.5f, 1.5f), Vector3(2, 1, 0), value, 1.0f));
}

INSTANTIATE_TEST_SUITE_P(Markers, SpatialHashReservedKey,
                         ::testing::Values(kSpatialHashEmptyCoordinate, kSpatialHashDeletedCoordinate),
                         [](const ::testing::TestParamInfo<float>& info) {
                           // The name depends on the order of the values above, so reordering them
                           // needs a change here.
                           return std::string(info.index == 0 ? "Empty" : "Deleted");
                         });

}  // namespace
}  // namespace orrery::spatial_hash_tests
