// A display platform scripted by the test: a mode list, a desktop, screens,
// a window frame, and full-screen switches that succeed or fail per size;
// every change is recorded.
#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/platform/DisplayPlatform.h"

namespace orrery::testing {

// A window handle the fake never dereferences.
inline WindowHandle FakeWindow(uintptr_t id = 0x1000) { return reinterpret_cast<WindowHandle>(id); }

// Tests set the first group of fields before the call and read the second group afterwards. The
// window handles passed in are ignored apart from the focus window, so one fake models a single
// window whatever handle it is given.
class FakeDisplayPlatform final : public DisplayPlatform {
 public:
  struct Placement {
    int32_t x, y, width, height;
    bool topmost;
  };

  std::vector<DisplayModeInfo> modes;
  // Sizes as width and height. Refresh rate and colour depth play no part, so an entry fails every
  // mode of that size.
  std::set<std::pair<int32_t, int32_t>> failingTestSizes;
  // Separate from failingTestSizes, so a mode can pass TestMode and still be refused at the
  // switch.
  std::set<std::pair<int32_t, int32_t>> refusedFullScreenSizes;
  bool refuseAllFullScreen = false;
  DisplayModeInfo desktop{1920, 1080, 60, 32};
  ScreenRect virtualScreen{0, 0, 1920, 1080};
  ScreenRect primaryScreen{0, 0, 1920, 1080};
  FrameExtents frame{4, 30, 4, 4};
  uint32_t style = kWindowedFrameStyle;
  int32_t clientWidth = 320;
  int32_t clientHeight = 240;
  // The default size fits the client area plus the frame: 320 + 4 + 4 = 328 wide and 240 + 30 + 4
  // = 274 high. Nothing keeps it so when a test changes one of them.
  ScreenRect windowRect{100, 50, 328, 274};
  WindowHandle focusWindow = nullptr;

  // Holds each attempted switch in order, the refused ones included.
  std::vector<DisplayModeInfo> fullScreenSwitches;
  int32_t restores = 0;
  std::vector<Placement> placements;
  int32_t foregrounds = 0;
  int32_t focusRequests = 0;
  int32_t cursorDisplayCount = 0;
  int32_t cursorCountChanges = 0;
  std::vector<std::pair<int32_t, int32_t>> cursorMoves;
  std::vector<std::optional<ScreenRect>> clips;

  // An index past the end answers false and leaves out untouched, which lets a caller count up
  // from 0 until the list ends.
  bool EnumerateMode(int32_t index, DisplayModeInfo& out) override {
    if (index < 0 || static_cast<size_t>(index) >= modes.size()) return false;
    out = modes[static_cast<size_t>(index)];
    return true;
  }
  bool TestMode(const DisplayModeInfo& mode) override {
    return failingTestSizes.count({mode.width, mode.height}) == 0;
  }
  DisplayModeInfo GetDesktopMode() override { return desktop; }
  ScreenRect GetVirtualScreen() override { return virtualScreen; }
  ScreenRect GetPrimaryScreen() override { return primaryScreen; }
  // The attempt is recorded before it can be refused. Only a successful switch changes the client
  // size; the style and the window rectangle stay as they were.
  bool SwitchToFullScreen(WindowHandle, const DisplayModeInfo& mode) override {
    fullScreenSwitches.push_back(mode);
    if (refuseAllFullScreen || refusedFullScreenSizes.count({mode.width, mode.height}) != 0) return false;
    clientWidth = mode.width;
    clientHeight = mode.height;
    return true;
  }
  // Only counts the call: the client size keeps the value of the last successful switch.
  void RestoreDesktopMode(WindowHandle, const DisplayModeInfo&) override { ++restores; }
  void GetClientSize(WindowHandle, int32_t& width, int32_t& height) override {
    width = clientWidth;
    height = clientHeight;
  }
  uint32_t GetWindowStyle(WindowHandle) override { return style; }
  void SetWindowStyle(WindowHandle, uint32_t newStyle) override { style = newStyle; }
  // A popup style has no frame, so its outer size equals its client size.
  FrameExtents GetFrameExtents(WindowHandle, uint32_t forStyle) override {
    return (forStyle & kWindowStylePopup) != 0 ? FrameExtents{} : frame;
  }
  // Only records the request. Neither windowRect nor the client size follows it, so a later query
  // still gives the scripted values.
  void PlaceWindow(WindowHandle, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight,
                   bool topmost) override {
    placements.push_back(Placement{x, y, outerWidth, outerHeight, topmost});
  }
  // Unlike PlaceWindow, this changes what GetWindowScreenRect answers; the size stays.
  void MoveWindowTo(WindowHandle, int32_t x, int32_t y) override {
    windowRect.x = x;
    windowRect.y = y;
  }
  ScreenRect GetWindowScreenRect(WindowHandle) override { return windowRect; }
  void BringToForeground(WindowHandle) override { ++foregrounds; }
  void EnsureCompositedFrame(WindowHandle) override {}
  WindowHandle GetKeyboardFocusWindow() override { return focusWindow; }
  void SetKeyboardFocus(WindowHandle window) override {
    ++focusRequests;
    focusWindow = window;
  }
  // Keeps a running count and not a flag: two hides and one show leave it at -1 after three
  // changes.
  void ChangeCursorDisplayCount(bool show) override {
    cursorDisplayCount += show ? 1 : -1;
    ++cursorCountChanges;
  }
  void MoveCursorTo(int32_t x, int32_t y) override { cursorMoves.emplace_back(x, y); }
  // Copies the rectangle, since the caller's may be gone when the test looks. A null pointer is
  // stored as an empty optional, which keeps such a call apart from no call at all.
  void ClipCursor(WindowHandle, const ScreenRect* rect) override {
    clips.push_back(rect != nullptr ? std::optional<ScreenRect>(*rect) : std::nullopt);
  }
};

inline DisplayModeInfo Mode(int32_t width, int32_t height, int32_t refresh = 60, int32_t bits = 32) {
  return DisplayModeInfo{width, height, refresh, bits};
}

}  // namespace orrery::testing
