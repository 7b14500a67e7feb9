#include <gtest/gtest.h>

#include <vector>

#include "shader/properties/PropertyValueBlock.h"

namespace orrery {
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
  EXPECT_EQ(block.GetEntry(2).first, 2);
  EXPECT_EQ(block.GetFloatCount(), 18u);
  EXPECT_FLOAT_EQ(block.GetValues(block.GetEntry(2))[15], 15.0f);
  EXPECT_EQ(block.GetEntry(2).rows, 4);
  block.Clear();
  const float vector[4] = {1, 2, 3, 4};
  EXPECT_TRUE(block.AddVector(a, vector));
  EXPECT_EQ(block.GetEntry(0).first, 0);
  EXPECT_EQ(block.GetEntryCount(), 1u);
}

TEST(PropertyValueBlocks, GrowingPastBorrowedStorageLeavesItUntouched) {
  PropertyValueEntry entries[3] = {};
  float floats[3] = {7, 8, 9};
  for (int i = 0; i < 3; ++i) entries[i] = {10 + i, 1, 1, 1, i};
  PropertyValueBlock block(entries, 3, floats, 3);
  EXPECT_EQ(block.GetEntryCount(), 3u);
  EXPECT_FALSE(block.Entries().OwnsStorage());
  EXPECT_TRUE(block.AddFloat(PropertyNameId::FromIndex(20), 4.0f));
  EXPECT_TRUE(block.Entries().OwnsStorage());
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
  EXPECT_FALSE(source.AddValues(PropertyNameId::FromIndex(3), values, 0, 2, 3));
  EXPECT_FALSE(source.AddValues(PropertyNameId::FromIndex(3), values, 1, 2, -1));
  PropertyValueBlock copy;
  copy.AddFloat(PropertyNameId::FromIndex(9), 1.0f);
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetEntryCount(), 1u);
  EXPECT_EQ(copy.GetFloatCount(), 6u);
  EXPECT_EQ(copy.GetEntry(0).count, 3);
}

}  // namespace
}  // namespace orrery
