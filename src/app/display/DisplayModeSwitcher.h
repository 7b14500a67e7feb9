// The window-system half of screen handling: the list of display modes the
// player offers, the desktop's own mode and the screens' extent, the
// resolution change (a display-mode switch with full screen, or a resize of
// the window only), and the window's frame style and placement for
// windowed, full-screen and borderless presentation. The display manager
// holds one switcher and calls it; dialogs use CentreWindowOnOwner.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "app/platform/DisplayPlatform.h"

namespace orrery {

// The smallest mode the list offers, and the least colour depth.
inline constexpr int32_t kMinListedModeWidth = 512;
inline constexpr int32_t kMinListedModeHeight = 384;
inline constexpr int32_t kMinListedModeBitsPerPixel = 15;
// The colour depth a full-screen switch asks for.
inline constexpr int32_t kFullScreenBitsPerPixel = 32;

// Score terms of FindBestModeIndex.
inline constexpr int32_t kNotSmallerThanDesktopPenalty = 0x100000;
inline constexpr int32_t kLargerThanDesktopFactor = 8;
inline constexpr int32_t kPortraitFactor = 16;

// The failure texts of a switch (with width and height) and the final one.
inline constexpr const char* kModeSwitchFailedFormat = "Switching to the %d x %d display mode failed";
inline constexpr const char* kWindowShrunkFormat =
    "The window of %d x %d asked for is larger than the screens (%d x %d); it is made %d x %d\n";
inline constexpr const char* kWindowedSwitchFailed = "No windowed or full-screen presentation could be set";

struct DisplayModeEntry {
  int32_t width = 0;
  int32_t height = 0;
  // (refresh rate, bits per pixel), one pair per way the display offers the
  // size.
  std::vector<std::pair<int32_t, int32_t>> variants;
};

// Set while the window procedure applies a size the user gave the window:
// the switcher then records the size but neither moves nor resizes the
// window.
void SetResizingFromWindow(bool resizing);
bool IsResizingFromWindow();

// The windowed frame, with the sizing frame and maximise box when the
// application settings allow a resizable window.
uint32_t GetWindowedFrameStyle();

class DisplayModeSwitcher {
 public:
  // Reads the virtual screen and the desktop's mode.
  explicit DisplayModeSwitcher(DisplayPlatform& platform);
  // Gives the display its desktop mode back when this switcher changed it.
  ~DisplayModeSwitcher();
  DisplayModeSwitcher(const DisplayModeSwitcher&) = delete;
  DisplayModeSwitcher& operator=(const DisplayModeSwitcher&) = delete;

  // The test that a graphics device exists (the list is built only then).
  // Default: the display device services'.
  void SetDeviceExistsTest(std::function<bool()> test) { deviceExists_ = std::move(test); }

  // Records the window and its client size; null forgets it.
  void SetWindow(WindowHandle window);
  WindowHandle GetWindow() const { return window_; }
  void SetClientSize(int32_t width, int32_t height);

  // Builds the mode list once, at the first call made while a device
  // exists.
  void BuildModeList();
  // The index of the entry of that size, appended when new; -1 when the
  // application settings refuse the aspect ratio.
  int32_t FindOrAddMode(int32_t width, int32_t height);
  // The refresh rate offered at every colour depth of the entry nearest to
  // `preferred` (0: the desktop's); 0 when none.
  int32_t ChooseRefreshRate(int32_t index, int32_t preferred) const;
  // The entry best matching a request; -1 for an empty list.
  int32_t FindBestModeIndex(int32_t width, int32_t height, bool fullScreen) const;
  bool SetFullScreenMode(int32_t index, int32_t bitsPerPixel, int32_t preferredRefresh);
  // Only when this switcher made the display full screen itself.
  void RestoreDisplayMode();
  // Builds the list when needed; (width, height) of each entry in order.
  void ListModeSizes(std::vector<std::pair<int32_t, int32_t>>& out);

  // The change through a display-mode switch (the desktop OpenGL device).
  bool SetResolutionByDisplaySettings(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate);
  // The change of the window only (the OpenGL ES devices); always true.
  bool SetWindowedResolution(int32_t width, int32_t height);
  // The window's side of a change the device made itself (Direct3D 9
  // switches the display on its own): the style, the size and place, and
  // the full-screen state.
  void SetWindowForDeviceMode(int32_t width, int32_t height, bool fullScreen);

  void SetWindowStyle(bool fullScreen);
  void PlaceWindow(int32_t width, int32_t height, bool fullScreen);

  const std::vector<DisplayModeEntry>& GetModes() const { return modes_; }
  bool IsModeListBuilt() const { return modeListBuilt_; }
  int32_t GetClientWidth() const { return clientWidth_; }
  int32_t GetClientHeight() const { return clientHeight_; }
  bool IsFullScreen() const { return isFullScreen_; }
  bool DisplayModeChanged() const { return displayModeChanged_; }
  int32_t GetDesktopWidth() const { return desktopWidth_; }
  int32_t GetDesktopHeight() const { return desktopHeight_; }
  int32_t GetDesktopRefreshRate() const { return desktopRefreshRate_; }
  ScreenRect GetVirtualScreen() const { return ScreenRect{virtualX_, virtualY_, virtualWidth_, virtualHeight_}; }

 private:
  void ReadDesktopMode();
  void LimitToVirtualScreen(int32_t& width, int32_t& height) const;
  // Windowed: placement unless the user gave the size, then the composited
  // frame; always the client size and the foreground.
  void FinishWindowChange(int32_t width, int32_t height, bool fullScreen);

  DisplayPlatform& platform_;
  std::function<bool()> deviceExists_;
  std::vector<DisplayModeEntry> modes_;
  WindowHandle window_ = nullptr;
  bool modeListBuilt_ = false;
  DisplayModeInfo desktopMode_;
  int32_t desktopWidth_ = 0;
  int32_t desktopHeight_ = 0;
  int32_t virtualX_ = 0;
  int32_t virtualY_ = 0;
  int32_t virtualWidth_ = 0;
  int32_t virtualHeight_ = 0;
  int32_t desktopRefreshRate_ = 0;
  int32_t clientWidth_ = 0;
  int32_t clientHeight_ = 0;
  bool isFullScreen_ = false;
  bool displayModeChanged_ = false;
};

// Centres a window on `owner` (on the primary screen when it is null),
// without resizing it.
void CentreWindowOnOwner(DisplayPlatform& platform, WindowHandle window, WindowHandle owner);

}  // namespace orrery
