// The records that cross between ordinary and Winelib units have the same
// sizes and field offsets on both sides.
#include <gtest/gtest.h>

#include "gfx/d3d/win32/BoundaryLayoutHeaders.h"

static_assert(sizeof(wchar_t) == 4, "this unit is compiled by the ordinary compiler");

#define ORRERY_LAYOUT_TABLE_FUNCTION OrdinaryBoundaryLayoutTable
#include "gfx/d3d/win32/BoundaryLayoutTable.inc"

TEST(WinelibBoundaryLayout, RecordsHaveTheSameSizesAndOffsetsOnBothSides) {
  const auto ordinary = OrdinaryBoundaryLayoutTable();
  const auto winelib = WinelibBoundaryLayoutTable();
  ASSERT_EQ(ordinary.size(), winelib.size());
  ASSERT_GT(ordinary.size(), 40u);
  for (size_t i = 0; i < ordinary.size(); ++i) {
    EXPECT_EQ(ordinary[i].first, winelib[i].first);
    EXPECT_EQ(ordinary[i].second, winelib[i].second) << ordinary[i].first;
  }
}
