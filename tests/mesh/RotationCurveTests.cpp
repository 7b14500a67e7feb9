/*
 * Packs small hand-made rotation curves into a compressed record, unpacks them again and compares
 * the result with the keys that went in. Values and slopes come back within a tolerance, so the
 * tests also check the stored counts, which show what was kept. Decompression returns nullptr on
 * success and something else when it refuses a record. One test sends the record through the
 * binary archive in between, and the last one damages a good record to see it refused. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MeshTestSupport.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"
#include "mesh/CompressedRotationCurve.h"

namespace orrery::rotation_curve_tests {
namespace {

QuaternionKey Key(float time, const Quaternion& value, const Quaternion& in, const Quaternion& out) {
  QuaternionKey key;
  key.time = time;
  key.value = value;
  key.inSlope = in;
  key.outSlope = out;
  return key;
}

TEST(CompressedRotationCurve, EqualSlopesStoreFourValuesPerKey) {
  RotationCurveData curve;
  curve.path = "Root/Arm";
  // The two modes differ, so a mix-up of pre and post would show.
  curve.preWrapMode = 2;
  curve.postWrapMode = 8;
  const Quaternion slope(0.1f, -0.2f, 0.3f, 0.0f);
  curve.keys.push_back(Key(0.0f, Quaternion(0, 0, 0, 1), slope, slope));
  curve.keys.push_back(Key(0.5f, Quaternion(0, 0.7071068f, 0, 0.7071068f), slope, slope));
  curve.keys.push_back(Key(1.25f, Quaternion(0, 1, 0, 0), slope, slope));
  CompressedRotationCurve record;
  CompressRotationCurve(curve, record);
  // 3 keys x 4 components: in and out slopes are equal at each key, so one slope per key is
  // stored. Both would make 24.
  EXPECT_EQ(record.slopes.count, 12u);
  EXPECT_EQ(record.times.count, 3u);
  RotationCurveData back;
  EXPECT_EQ(DecompressRotationCurve(record, back), nullptr);
  ASSERT_EQ(back.keys.size(), 3u);
  EXPECT_EQ(back.path.View(), "Root/Arm");
  EXPECT_EQ(back.preWrapMode, 2);
  EXPECT_EQ(back.postWrapMode, 8);
  EXPECT_NEAR(back.keys[1].time, 0.5f, 1e-6f);
  EXPECT_NEAR(back.keys[2].time, 1.25f, 1e-6f);
  // Rotations and slopes are packed with loss, hence a much wider tolerance than for the times.
  EXPECT_NEAR(back.keys[1].value.y, 0.7071068f, 0.01f);
  for (const QuaternionKey& key : back.keys) {
    EXPECT_NEAR(key.inSlope.y, -0.2f, 0.01f);
    // Exact, although packing is lossy: both slopes come from the same stored numbers.
    EXPECT_EQ(key.outSlope, key.inSlope);
  }
}

TEST(CompressedRotationCurve, OneDifferentSlopeKeepsBothSlopesOfEveryKey) {
  RotationCurveData curve;
  const Quaternion in(0, 0, 0, 0);
  curve.keys.push_back(Key(0.0f, Quaternion(0, 0, 0, 1), in, in));
  // The only slope that differs in the whole curve.
  curve.keys.push_back(Key(1.0f, Quaternion(0, 0, 0, 1), in, Quaternion(1, 0, 0, 0)));
  CompressedRotationCurve record;
  CompressRotationCurve(curve, record);
  // 2 keys x 2 slopes x 4 components. The first key has equal slopes but still stores both: the
  // choice is made per curve, not per key.
  EXPECT_EQ(record.slopes.count, 16u);
  RotationCurveData back;
  DecompressRotationCurve(record, back);
  EXPECT_NEAR(back.keys[1].outSlope.x, 1.0f, 0.02f);
  EXPECT_NEAR(back.keys[1].inSlope.x, 0.0f, 0.02f);
}

TEST(CompressedRotationCurve, ACurveStartingBeforeZeroComesBackStartingAtZero) {
  RotationCurveData curve;
  const Quaternion zero(0, 0, 0, 0);
  curve.keys.push_back(Key(-0.5f, Quaternion(0, 0, 0, 1), zero, zero));
  curve.keys.push_back(Key(0.25f, Quaternion(0, 0, 0, 1), zero, zero));
  CompressedRotationCurve record;
  CompressRotationCurve(curve, record);
  RotationCurveData back;
  DecompressRotationCurve(record, back);
  EXPECT_EQ(back.keys[0].time, 0.0f);
  // The gap is kept, not the time: 0.25 - (-0.5) = 0.75. A start above zero is not moved, as the
  // "NaNBetween" case below shows with its first key at 0.25.
  EXPECT_NEAR(back.keys[1].time, 0.75f, 1e-6f);
}

TEST(CompressedRotationCurve, StoresThePathFirstAndReadsBack) {
  RotationCurveData curve;
  curve.path = "a";
  const Quaternion zero(0, 0, 0, 0);
  curve.keys.push_back(Key(0.0f, Quaternion(0, 0, 0, 1), zero, zero));
  CompressedRotationCurve record;
  CompressRotationCurve(curve, record);
  ArchiveByteArray bytes(kLabelTempScratch);
  {
    ByteArrayPageSink sink(bytes);
    BinaryObjectWriter writer;
    ASSERT_TRUE(writer.Open(sink));
    record.Transfer(writer);
    ASSERT_TRUE(writer.Close());
  }
  // The path's length takes the first four bytes, and its characters follow from byte 4.
  uint32_t pathLength;
  std::memcpy(&pathLength, bytes.Data(), 4);
  EXPECT_EQ(pathLength, 1u);
  EXPECT_EQ(bytes.Data()[4], 'a');
  CompressedRotationCurve read;
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader;
  reader.Open(source, 0, bytes.Size());
  read.Transfer(reader);
  // Reading ends exactly where writing did, so both directions of Transfer agree on the layout.
  EXPECT_EQ(reader.Close(), bytes.Size());
  EXPECT_EQ(read.path.View(), "a");
  EXPECT_EQ(read.values.data, record.values.data);
  EXPECT_EQ(read.times.count, 1u);
}

// Key times that are not numbers, or not finite, still pack to defined steps
// (a NaN once went straight into an integer cast): NaN keeps the step of the
// key before it, infinities take the first or the last step, and finite
// keys around them keep their times.
TEST(CompressedRotationCurve, TimesThatAreNotFiniteTakeDefinedSteps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> times;
    std::vector<float> expected;
  };
  // A leading NaN has no key before it and takes step 0. Minus infinity also takes step 0 but,
  // unlike a finite negative start, does not shift the keys after it: 0.5 stays 0.5. The last step
  // is the largest 32-bit unsigned number, times the quantum.
  const Case cases[] = {
      {"NaNFirst", {nan, 0.5f, 1.0f}, {0.0f, 0.5f, 1.0f}},
      {"NaNBetween", {0.25f, nan, 1.0f}, {0.25f, 0.25f, 1.0f}},
      {"NaNOnly", {nan}, {0.0f}},
      {"MinusInfinityFirst", {-inf, 0.5f}, {0.0f, 0.5f}},
      {"PlusInfinityLast", {0.0f, inf}, {0.0f, kRotationTimeQuantum * 4294967295.0f}},
  };
  const Quaternion zero(0, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RotationCurveData curve;
    for (float time : c.times) curve.keys.push_back(Key(time, Quaternion(0, 0, 0, 1), zero, zero));
    CompressedRotationCurve record;
    CompressRotationCurve(curve, record);
    RotationCurveData back;
    ASSERT_EQ(DecompressRotationCurve(record, back), nullptr);
    // Must hold before the loop below indexes both lists.
    ASSERT_EQ(back.keys.size(), c.expected.size());
    // Compares relative to magnitude, which suits 0.5 as well as the very large last step.
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(back.keys[i].time, c.expected[i]) << i;
  }
}

// A stored record decides how many keys its curve gets: the count may not
// claim more keys than the stored rotations (four bytes each), and the
// packed vectors must agree with each other.
TEST(CompressedRotationCurve, StoredRecordsThatClaimMoreThanTheirBytesAreRefused) {
  RotationCurveData curve;
  const Quaternion zero(0, 0, 0, 0);
  curve.keys.push_back(Key(0.0f, Quaternion(0, 0, 0, 1), zero, zero));
  curve.keys.push_back(Key(1.0f, Quaternion(0, 1, 0, 0), zero, zero));
  CompressedRotationCurve sound;
  CompressRotationCurve(curve, sound);

  struct Case {
    const char* name;
    void (*edit)(CompressedRotationCurve&);
  };
  // The good record has two keys, so 8 rotation bytes. Cutting them to 4 leaves room for one key,
  // and 5 slope values match neither 8 (one slope per key) nor 16 (both).
  const Case cases[] = {
      {"HugeTimeCountOfZeroBits",
       [](CompressedRotationCurve& r) {
         r.times.count = 0xFFFFFFF0u;
         // With zero bits per time the empty data is consistent with whatever count is claimed, so
         // only the rotations can bound it.
         r.times.bitSize = 0;
         r.times.data.clear();
       }},
      {"MoreTimesThanRotations",
       [](CompressedRotationCurve& r) {
         // Three keys would need 12 rotation bytes, and 8 are stored.
         r.times.count = 3;
         r.times.bitSize = 0;
         r.times.data.clear();
       }},
      {"RotationBytesShort", [](CompressedRotationCurve& r) { r.values.data.Resize(4); }},
      {"SlopesNotPerKey", [](CompressedRotationCurve& r) { r.slopes.count = 5; r.slopes.bitSize = 0; r.slopes.data.clear(); }},
      {"TimeBitSizeAbove32", [](CompressedRotationCurve& r) { r.times.bitSize = 40; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompressedRotationCurve record = sound;
    c.edit(record);
    RotationCurveData back;
    // A leftover key, so that the empty list below proves a refusal clears the output.
    back.keys.push_back(Key(7.0f, Quaternion(0, 0, 0, 1), zero, zero));
    EXPECT_NE(DecompressRotationCurve(record, back), nullptr);
    EXPECT_TRUE(back.keys.empty());
  }
  // The unedited record still unpacks, so the refusals above come from the edits alone.
  RotationCurveData back;
  EXPECT_EQ(DecompressRotationCurve(sound, back), nullptr);
  EXPECT_EQ(back.keys.size(), 2u);
}

}  // namespace
}  // namespace orrery::rotation_curve_tests
