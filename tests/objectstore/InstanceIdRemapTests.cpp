#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/objects/ReportCapture.h"
#include "objectstore/InstanceIdRemap.h"

namespace orrery::instance_id_remap_tests {
namespace {

using testing::ReportCapture;

TEST(InstanceIdRemap, HandsOutEvenAscendingIdsFromTwo) {
  InstanceIdRemap remap;
  EXPECT_EQ(remap.GetOrAssign(0, 1), 2);
  EXPECT_EQ(remap.GetOrAssign(3, 1), 4);
  EXPECT_EQ(remap.GetOrAssign(0, 1), 2);  // the same pair asked again
  EXPECT_EQ(remap.GetOrAssign(0, 9), 6);
  int32_t file = 0;
  int32_t local = 0;
  ASSERT_TRUE(remap.Find(4, file, local));
  EXPECT_EQ(file, 3);
  EXPECT_EQ(local, 1);
  EXPECT_EQ(remap.MappedCount(), 3u);
}

TEST(InstanceIdRemap, FileMinusOneGivesZeroAndNoEntry) {
  InstanceIdRemap remap;
  EXPECT_EQ(remap.GetOrAssign(-1, 5), 0);
  EXPECT_EQ(remap.MappedCount(), 0u);
  EXPECT_EQ(remap.Counter(), 0);
  int32_t file = 0;
  int32_t local = 7;
  EXPECT_FALSE(remap.Find(2, file, local));
  EXPECT_EQ(file, -1);
  EXPECT_EQ(local, 0);
}

TEST(InstanceIdRemap, BlockUsesConsecutiveIdsThatMapBackOnlyWhileItLasts) {
  InstanceIdRemap remap;
  remap.GetOrAssign(1, 1);  // counter 2
  ASSERT_TRUE(remap.BeginBlock(4, 5));
  EXPECT_EQ(remap.BlockFirst(), 4);
  EXPECT_EQ(remap.BlockLast(), 14);  // 2 * 5 + 1 integers from counter + 2
  EXPECT_EQ(remap.Counter(), 14);
  EXPECT_EQ(remap.GetOrAssign(4, 3), 10);
  EXPECT_EQ(remap.MappedCount(), 1u);  // block ids enter no map
  int32_t file = 0;
  int32_t local = 0;
  ASSERT_TRUE(remap.Find(10, file, local));
  EXPECT_EQ(file, 4);
  EXPECT_EQ(local, 3);
  // A local id the block was not made for takes a mapped id after the block.
  EXPECT_EQ(remap.GetOrAssign(4, 6), 16);
  EXPECT_EQ(remap.GetOrAssign(4, -2), 18);
  remap.EndBlock();
  EXPECT_FALSE(remap.Find(10, file, local));
  EXPECT_EQ(remap.GetOrAssign(4, 3), 20);
}

// A manager read on its own before its file is read in one batch names an
// object of that file: the object has its id already, and the batch must
// make it under that id (a second id would read a second copy of it).
TEST(InstanceIdRemap, APairMappedBeforeTheBlockKeepsItsIdInsideIt) {
  InstanceIdRemap remap;
  EXPECT_EQ(remap.GetOrAssign(4, 3), 2);
  ASSERT_TRUE(remap.BeginBlock(4, 5));
  EXPECT_EQ(remap.GetOrAssign(4, 3), 2);
  EXPECT_EQ(remap.GetOrAssign(4, 2), remap.BlockFirst() + 4);
  InstanceId id = 0;
  ASSERT_TRUE(remap.FindMapped(4, 3, id));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(remap.FindMapped(4, 2, id));
  remap.EndBlock();
  EXPECT_EQ(remap.GetOrAssign(4, 3), 2);
}

TEST(InstanceIdRemap, RefusesIdsBeyondTheRange) {
  InstanceIdRemap remap;
  remap.RaiseCounter(std::numeric_limits<InstanceId>::max() - 4);  // odd: rounded up to even
  EXPECT_EQ(remap.Counter(), std::numeric_limits<InstanceId>::max() - 3);
  EXPECT_FALSE(remap.BeginBlock(0, 100));
  EXPECT_EQ(remap.BlockOwner(), -1);
  ReportCapture capture;
  EXPECT_NE(remap.GetOrAssign(0, 1), 0);  // one more id fits
  EXPECT_EQ(remap.GetOrAssign(0, 2), 0);
  EXPECT_EQ(capture.CountContaining("no instance ids left"), 1u);
}

TEST(InstanceIdRemap, ErasesAFileOrOneId) {
  InstanceIdRemap remap;
  const InstanceId a = remap.GetOrAssign(1, 1);
  const InstanceId b = remap.GetOrAssign(1, 2);
  const InstanceId c = remap.GetOrAssign(2, 1);
  std::vector<InstanceId> erased;
  remap.EraseFile(1, erased);
  EXPECT_EQ(erased, (std::vector<InstanceId>{a, b}));
  int32_t file = 0;
  int32_t local = 0;
  EXPECT_FALSE(remap.Find(a, file, local));
  EXPECT_TRUE(remap.Find(c, file, local));
  remap.Erase(c);
  EXPECT_FALSE(remap.Find(c, file, local));
  EXPECT_EQ(remap.MappedCount(), 0u);
}

}  // namespace
}  // namespace orrery::instance_id_remap_tests
