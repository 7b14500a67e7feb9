// Pages behind a tab strip: every page is a rectangle of its own size,
// placed in the strip's page area (centred when smaller, at the area's
// top-left corner when larger), and one page is shown at a time. The launch
// dialog draws the strip and the shown page with the player's GUI; this
// keeps the geometry and which page shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery {

// Style bits of a tab strip: tabs at the bottom; tabs down a side (left
// alone, right together with the bottom bit).
inline constexpr uint32_t kTabsAtBottom = 0x2;
inline constexpr uint32_t kTabsVertical = 0x80;

// The notification that the strip's selection changed.
inline constexpr int32_t kTabSelectionChanged = -551;

struct TabArea {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const TabArea&, const TabArea&) = default;
};

// The strip: its rectangle in the dialog's coordinates, its style and the
// size of its first tab.
struct TabControl {
  TabArea rect;
  uint32_t style = 0;
  int32_t tabWidth = 0;
  int32_t tabHeight = 0;
  // The selected tab (what the strip shows as selected).
  int32_t selection = 0;
};

struct TabPage {
  std::string title;
  int32_t width = 0;
  int32_t height = 0;
  // Where PlaceTabPage put it.
  int32_t x = 0;
  int32_t y = 0;
  bool visible = false;
  // How often it was hidden and shown (a re-selection shows in both).
  int32_t hideCount = 0;
  int32_t showCount = 0;
};

struct TabPageSet {
  TabControl* tabControl = nullptr;
  std::vector<TabPage> pages;
  int32_t currentIndex = -1;
};

// The area pages take inside the strip, by the strip's style.
TabArea ComputeTabPageArea(const TabControl& tabControl);
// Makes the pages (one per title, of the given sizes), places each, selects
// `initialIndex` and shows its page. An index outside the pages shows none.
TabPageSet* CreateTabPages(TabPageSet& set, TabControl& tabControl, const std::vector<std::string>& titles,
                           const std::vector<TabArea>& pageSizes, int32_t initialIndex);
void PlaceTabPage(TabPageSet& set, const TabControl& tabControl, int32_t index);
// Hides the current page and shows the selected one.
void ShowSelectedTabPage(TabPageSet& set);
// The strip's notifications: a changed selection shows its page.
void HandleTabNotify(TabPageSet& set, int32_t notification);
// The user picked tab `index`: the strip selects it and notifies.
void SelectTab(TabPageSet& set, int32_t index);
void DestroyTabPages(TabPageSet& set);
// The rectangle of tab `index` as the strip draws it.
TabArea TabHeaderRect(const TabControl& tabControl, int32_t index);

}  // namespace orrery
