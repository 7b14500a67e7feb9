/*
 * Computes where a tab strip's headers and pages lie and keeps track of which page shows.
 * CreateTabPages ties a set to a strip, places the pages and shows the first choice. From then on
 * SelectTab writes the strip's selection and sends the notification that makes ShowSelectedTabPage
 * swap pages. The set keeps only a pointer to the strip, so the strip must outlive its use by the
 * set or DestroyTabPages must come first.
 */
#include "app/dialogs/TabPages.h"

namespace orrery {

// For tabs on top, a 400 x 300 strip at (0, 0) with tabs 20 high gives (4, 26) and 388 x 264.
// Nothing is clamped, so a strip smaller than its margins yields a negative size.
TabArea ComputeTabPageArea(const TabControl& tabControl) {
  TabArea area = tabControl.rect;
  const bool bottom = (tabControl.style & kTabsAtBottom) != 0;
  const bool vertical = (tabControl.style & kTabsVertical) != 0;
  // Both bits together are tested first, because either one alone selects a different layout.
  if (vertical && bottom) {  // down the right side
    area.x += 4;
    area.y += 6;
    area.width -= tabControl.tabWidth + 12;
    area.height -= 12;
  } else if (vertical) {  // down the left side
    area.x += tabControl.tabWidth + 4;
    area.y += 6;
    area.width -= tabControl.tabWidth + 12;
    area.height -= 12;
  } else if (bottom) {
    area.x += 4;
    area.y += 6;
    area.width -= 12;
    area.height -= tabControl.tabHeight + 16;
  } else {
    area.x += 4;
    area.y += tabControl.tabHeight + 6;
    area.width -= 12;
    area.height -= tabControl.tabHeight + 16;
  }
  return area;
}

// Gives every tab the first tab's size and does not check the index. With tabs 80 wide in a strip
// at x 0, tab 2 starts at 160.
TabArea TabHeaderRect(const TabControl& tabControl, int32_t index) {
  const TabArea& r = tabControl.rect;
  const bool bottom = (tabControl.style & kTabsAtBottom) != 0;
  const bool vertical = (tabControl.style & kTabsVertical) != 0;
  if (vertical) {
    const int32_t x = bottom ? r.x + r.width - tabControl.tabWidth : r.x;
    return TabArea{x, r.y + index * tabControl.tabHeight, tabControl.tabWidth, tabControl.tabHeight};
  }
  const int32_t y = bottom ? r.y + r.height - tabControl.tabHeight : r.y;
  return TabArea{r.x + index * tabControl.tabWidth, y, tabControl.tabWidth, tabControl.tabHeight};
}

TabPageSet* CreateTabPages(TabPageSet& set, TabControl& tabControl, const std::vector<std::string>& titles,
                           const std::vector<TabArea>& pageSizes, int32_t initialIndex) {
  set.tabControl = &tabControl;
  set.pages.clear();
  set.currentIndex = -1;
  for (size_t j = 0; j < titles.size(); ++j) {
    TabPage page;
    page.title = titles[j];
    // A title without a size makes a page of zero size, placed at the middle of the area.
    if (j < pageSizes.size()) {
      page.width = pageSizes[j].width;
      page.height = pageSizes[j].height;
    }
    set.pages.push_back(page);
    // The page must already be in the set, since placing finds it by index.
    PlaceTabPage(set, tabControl, static_cast<int32_t>(j));
  }
  // Kept even when no page has this index; then nothing is visible and `currentIndex` stays -1.
  tabControl.selection = initialIndex;
  if (initialIndex >= 0 && initialIndex < static_cast<int32_t>(set.pages.size())) {
    TabPage& page = set.pages[static_cast<size_t>(initialIndex)];
    page.visible = true;
    ++page.showCount;
    set.currentIndex = initialIndex;
  }
  return &set;
}

void PlaceTabPage(TabPageSet& set, const TabControl& tabControl, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(set.pages.size())) return;
  TabPage& page = set.pages[static_cast<size_t>(index)];
  const TabArea area = ComputeTabPageArea(tabControl);
  page.x = area.x;
  // A page 300 wide in an area 388 wide at x 4 lands at 4 + 44 = 48.
  if (page.width < area.width) page.x += (area.width - page.width) / 2;
  page.y = area.y;
  if (page.height < area.height) page.y += (area.height - page.height) / 2;
}

void ShowSelectedTabPage(TabPageSet& set) {
  if (set.tabControl == nullptr) return;
  const int32_t index = set.tabControl->selection;
  const int32_t count = static_cast<int32_t>(set.pages.size());
  // Hiding comes before showing, so that selecting the current page again leaves it visible; the
  // other order would hide it.
  if (set.currentIndex >= 0 && set.currentIndex < count) {
    TabPage& current = set.pages[static_cast<size_t>(set.currentIndex)];
    current.visible = false;
    ++current.hideCount;
  }
  if (index >= 0 && index < count) {
    TabPage& next = set.pages[static_cast<size_t>(index)];
    next.visible = true;
    ++next.showCount;
    set.currentIndex = index;
  } else {
    set.currentIndex = -1;
  }
}

void HandleTabNotify(TabPageSet& set, int32_t notification) {
  if (notification == kTabSelectionChanged) ShowSelectedTabPage(set);
}

void SelectTab(TabPageSet& set, int32_t index) {
  if (set.tabControl == nullptr || index < 0 || index >= static_cast<int32_t>(set.pages.size())) return;
  // Set before notifying, because ShowSelectedTabPage takes the index from the strip. An index
  // outside the pages is refused earlier and leaves the shown page alone.
  set.tabControl->selection = index;
  HandleTabNotify(set, kTabSelectionChanged);
}

void DestroyTabPages(TabPageSet& set) {
  set.pages.clear();
  set.currentIndex = -1;
  // With the pointer null, later SelectTab and ShowSelectedTabPage calls return at once. The strip
  // itself is left unchanged.
  set.tabControl = nullptr;
}

}  // namespace orrery
