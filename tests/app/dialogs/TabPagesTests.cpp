// The tab strip's page area by orientation, where a page sits in it, and
// which page shows after a selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs/TabPages.h"

namespace orrery::tab_pages_tests {
namespace {

struct AreaCase {
  const char* name;
  uint32_t style;
  TabArea expected;
};

// A strip at (30, 50) of 400 x 260 whose first tab is 90 x 24: every side
// and size differs, so a swapped term shows.
TabControl Strip(uint32_t style) {
  TabControl control;
  control.rect = TabArea{30, 50, 400, 260};
  control.style = style;
  control.tabWidth = 90;
  control.tabHeight = 24;
  return control;
}

class TabPageAreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(TabPageAreaTest, TheAreaLeavesTheTabsAndTheBorderOut) {
  EXPECT_EQ(ComputeTabPageArea(Strip(GetParam().style)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, TabPageAreaTest,
    ::testing::Values(AreaCase{"Top", 0, TabArea{30 + 4, 50 + 24 + 6, 400 - 12, 260 - 24 - 16}},
                      AreaCase{"Bottom", kTabsAtBottom, TabArea{30 + 4, 50 + 6, 400 - 12, 260 - 24 - 16}},
                      AreaCase{"Left", kTabsVertical, TabArea{30 + 90 + 4, 50 + 6, 400 - 90 - 12, 260 - 12}},
                      AreaCase{"Right", kTabsVertical | kTabsAtBottom, TabArea{30 + 4, 50 + 6, 400 - 90 - 12, 260 - 12}}),
    [](const ::testing::TestParamInfo<AreaCase>& info) { return std::string(info.param.name); });

TEST(TabPages, WithTabsAtTheBottomTheAreaStartsSixPixelsBelowTheStripsTop) {
  const TabControl strip = Strip(kTabsAtBottom);
  EXPECT_EQ(ComputeTabPageArea(strip).y, strip.rect.y + 6);
}

TEST(TabPages, ASmallerPageIsCentredAndALargerOneKeepsTheAreasCorner) {
  TabControl strip = Strip(0);
  const TabArea area = ComputeTabPageArea(strip);  // 34, 80, 388 x 220
  TabPageSet set;
  // One page narrower and lower, one wider and higher, one wider but lower.
  CreateTabPages(set, strip, {"Small", "Large", "Wide"},
                 {TabArea{0, 0, 300, 150}, TabArea{0, 0, 500, 240}, TabArea{0, 0, 450, 100}}, 0);
  ASSERT_EQ(set.pages.size(), 3u);
  EXPECT_EQ(set.pages[0].x, area.x + (area.width - 300) / 2);
  EXPECT_EQ(set.pages[0].y, area.y + (area.height - 150) / 2);
  EXPECT_EQ(set.pages[1].x, area.x);
  EXPECT_EQ(set.pages[1].y, area.y);
  EXPECT_EQ(set.pages[1].width, 500);
  EXPECT_EQ(set.pages[2].x, area.x);
  EXPECT_EQ(set.pages[2].y, area.y + (area.height - 100) / 2);
}

TEST(TabPages, SelectingShowsOnlyThatPageAndReselectingHidesAndShowsTheSamePage) {
  TabControl strip = Strip(0);
  TabPageSet set;
  CreateTabPages(set, strip, {"First", "Second"}, {TabArea{0, 0, 200, 100}, TabArea{0, 0, 200, 100}}, 1);
  EXPECT_EQ(set.currentIndex, 1);
  EXPECT_FALSE(set.pages[0].visible);
  EXPECT_TRUE(set.pages[1].visible);

  SelectTab(set, 0);
  EXPECT_EQ(strip.selection, 0);
  EXPECT_TRUE(set.pages[0].visible);
  EXPECT_FALSE(set.pages[1].visible);

  const int32_t hidden = set.pages[0].hideCount;
  const int32_t shown = set.pages[0].showCount;
  SelectTab(set, 0);
  EXPECT_EQ(set.pages[0].hideCount, hidden + 1);
  EXPECT_EQ(set.pages[0].showCount, shown + 1);
  EXPECT_TRUE(set.pages[0].visible);
  EXPECT_EQ(set.currentIndex, 0);
  // Any other notification changes nothing.
  HandleTabNotify(set, -2);
  EXPECT_EQ(set.pages[0].showCount, shown + 1);
  DestroyTabPages(set);
  EXPECT_TRUE(set.pages.empty());
}

}  // namespace
}  // namespace orrery::tab_pages_tests
