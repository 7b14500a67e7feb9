/*
 * Checks the block that stores property values as a list of entries plus one shared array of
 * floats, where each entry holds the offset of its first float. A block can own its storage or
 * start on arrays lent by the caller, and it moves to storage of its own once those are full. The
 * last two tests watch the address of the float array to count how often it is replaced during
 * long fills.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shader/properties/PropertyValueBlock.h"

namespace orrery::property_value_block_test {
namespace {

TEST(PropertyValueBlocks, EntriesIndexTheSharedFloats) {
  PropertyValueBlock block;
  const PropertyNameId a = PropertyNameId::FromIndex(1), b = PropertyNameId::FromIndex(2);
  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i);
  EXPECT_TRUE(block.AddFloat(a, 1.5f));
  EXPECT_TRUE(block.AddFloat(a, 2.5f));  // not merged
  EXPECT_TRUE(block.AddMatrix(b, matrix));
  EXPECT_EQ(block.GetEntryCount(), 3u);
  // The two single floats take offsets 0 and 1, so the matrix starts at 2 and the total is 2 + 16
  // = 18.
  EXPECT_EQ(block.GetEntry(2).first, 2);
  EXPECT_EQ(block.GetFloatCount(), 18u);
  EXPECT_FLOAT_EQ(block.GetValues(block.GetEntry(2))[15], 15.0f);
  EXPECT_EQ(block.GetEntry(2).rows, 4);
  block.Clear();
  const float vector[4] = {1, 2, 3, 4};
  EXPECT_TRUE(block.AddVector(a, vector));
  // Clear also rewinds the float array, so offsets start at 0 again.
  EXPECT_EQ(block.GetEntry(0).first, 0);
  EXPECT_EQ(block.GetEntryCount(), 1u);
}

TEST(PropertyValueBlocks, GrowingPastBorrowedStorageLeavesItUntouched) {
  PropertyValueEntry entries[3] = {};
  float floats[3] = {7, 8, 9};
  // The last field is the offset into the floats: entry 1 has id 11 and reads floats[1], which is
  // 8.
  for (int i = 0; i < 3; ++i) entries[i] = {10 + i, 1, 1, 1, i};
  PropertyValueBlock block(entries, 3, floats, 3);
  EXPECT_EQ(block.GetEntryCount(), 3u);
  EXPECT_FALSE(block.Entries().OwnsStorage());
  EXPECT_TRUE(block.AddFloat(PropertyNameId::FromIndex(20), 4.0f));
  EXPECT_TRUE(block.Entries().OwnsStorage());
  // The fourth entry does not fit in the 3 lent ones, so the capacity doubles to 6 and the old
  // entries are copied over.
  EXPECT_EQ(block.Entries().Capacity(), 6u);
  EXPECT_EQ(block.GetEntryCount(), 4u);
  EXPECT_EQ(block.GetEntry(3).first, 3);
  EXPECT_FLOAT_EQ(block.GetValues(block.GetEntry(1))[0], 8.0f);
  EXPECT_EQ(entries[2].id, 12);
  EXPECT_FLOAT_EQ(floats[2], 9.0f);
}

TEST(PropertyValueBlocks, CopyAndRejectedSizes) {
  PropertyValueBlock source;
  const float values[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(source.AddValues(PropertyNameId::FromIndex(3), values, 1, 2, 3));
  // A size of zero or below is refused and adds nothing, which is why the copy below still sees
  // one entry and 1 x 2 x 3 = 6 floats.
  EXPECT_FALSE(source.AddValues(PropertyNameId::FromIndex(3), values, 0, 2, 3));
  EXPECT_FALSE(source.AddValues(PropertyNameId::FromIndex(3), values, 1, 2, -1));
  PropertyValueBlock copy;
  // Gives the copy content of its own first: if CopyFrom appended, there would be 2 entries and 7
  // floats.
  copy.AddFloat(PropertyNameId::FromIndex(9), 1.0f);
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetEntryCount(), 1u);
  EXPECT_EQ(copy.GetFloatCount(), 6u);
  EXPECT_EQ(copy.GetEntry(0).count, 3);
}

// Filling a block one value at a time must move its floats a bounded number
// of times: counting how often the float storage is replaced catches a
// growth that is not geometric (one move per add would make the fill
// quadratic in the number of values).
TEST(PropertyValueBlocks, FillingOneValueAtATimeGrowsStorageGeometrically) {
  PropertyValueBlock block;
  const float matrix[16] = {};
  constexpr int kAdds = 200000;
  int storageMoves = 0;
  uint64_t floatsMoved = 0;
  const float* storage = block.Floats().Data();
  for (int i = 0; i < kAdds; ++i) {
    // The count before the add is what a replacement has to copy, so it is read before the block
    // can grow.
    const uint32_t before = block.GetFloatCount();
    // Every third add is a matrix, so growth meets steps of 1 and of 16 floats. The fill ends at
    // 133334 + 66666 x 16 = 1199990 floats.
    const bool added = (i % 3 == 2) ? block.AddMatrix(PropertyNameId::FromIndex(i % 5), matrix)
                                    : block.AddFloat(PropertyNameId::FromIndex(i % 5), static_cast<float>(i));
    ASSERT_TRUE(added);
    if (block.Floats().Data() != storage) {
      ++storageMoves;
      floatsMoved += before;
      storage = block.Floats().Data();
    }
  }
  EXPECT_EQ(block.GetEntryCount(), static_cast<uint32_t>(kAdds));
  // Doubling from one float passes 1199990 after 21 steps, so 40 leaves room for another growth
  // factor but not for one move per add.
  EXPECT_LE(storageMoves, 40);
  // Each float is copied at most a few times over the whole fill.
  EXPECT_LE(floatsMoved, 2u * block.GetFloatCount());
  // 199998 divides by 3, so this entry is a single float, and a float holds that whole number
  // exactly.
  EXPECT_FLOAT_EQ(block.GetValues(block.GetEntry(kAdds - 2))[0], static_cast<float>(kAdds - 2));
}

// A borrowed block that grows also grows geometrically from then on.
TEST(PropertyValueBlocks, GrowingPastBorrowedFloatsKeepsDoubling) {
  PropertyValueEntry entries[2] = {{1, 1, 1, 1, 0}, {2, 1, 1, 1, 1}};
  float floats[2] = {5, 6};
  PropertyValueBlock block(entries, 2, floats, 2);
  int storageMoves = 0;
  const float* storage = block.Floats().Data();
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(block.AddFloat(PropertyNameId::FromIndex(3), 1.0f));
    if (block.Floats().Data() != storage) {
      ++storageMoves;
      storage = block.Floats().Data();
    }
  }
  // Doubling from 2 floats reaches 8192, enough for the 5002 needed, in 12 moves.
  EXPECT_LE(storageMoves, 14);
  EXPECT_FLOAT_EQ(block.GetValues(block.GetEntry(1))[0], 6.0f);
  EXPECT_FLOAT_EQ(floats[1], 6.0f);
}

}  // namespace
}  // namespace orrery::property_value_block_test
