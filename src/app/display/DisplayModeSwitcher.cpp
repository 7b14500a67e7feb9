/*
 * Keeps a list of display modes and uses it to answer size requests, either by switching the
 * display or by changing only the window. A switch builds the list if needed, scores the entries
 * against the request and tries them from the best one downwards; when none works it falls back to
 * a window. Each path then sets the window style before placing the window, because placement
 * reads the style back to measure the frame. The full-screen and mode-changed flags together
 * decide whether the desktop mode has to be restored.
 */
#include "app/display/DisplayModeSwitcher.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "app/CommandLineOptions.h"
#include "app/settings/ShellSettings.h"
#include "app/platform/FatalErrorDialog.h"
#include "core/log/Log.h"
#include "app/display/DisplayDeviceServices.h"

namespace orrery {

namespace {

// Process-wide rather than per switcher; FinishWindowChange reads it to leave a window alone while
// the user is sizing it.
bool gResizingFromWindow = false;

// The display offers no more modes than this; a longer enumeration is cut
// so that a misbehaving driver cannot hold the player in the loop.
constexpr int32_t kMaxEnumeratedModes = 4096;

// A reported rate of 1 means the hardware's default, like 0.
int32_t ReportedRefreshRate(int32_t rate) { return rate == 1 ? 0 : rate; }

// Widened before subtracting, so even the two extremes of int32_t give a distance that fits.
int64_t Distance(int32_t a, int32_t b) { return std::llabs(static_cast<int64_t>(a) - static_cast<int64_t>(b)); }

}  // namespace

void SetResizingFromWindow(bool resizing) { gResizingFromWindow = resizing; }
bool IsResizingFromWindow() { return gResizingFromWindow; }

uint32_t GetWindowedFrameStyle() {
  return IsResizableWindowAllowed() ? kResizableWindowedFrameStyle : kWindowedFrameStyle;
}

// The device test is a lambda so that the services are asked at each BuildModeList call and not at
// construction. The virtual screen is read only here, so later limits and centring use these
// values.
DisplayModeSwitcher::DisplayModeSwitcher(DisplayPlatform& platform)
    : platform_(platform), deviceExists_([] { return GetDisplayDeviceServices().HasDevice(); }) {
  ScreenRect virtualScreen = platform_.GetVirtualScreen();
  virtualX_ = virtualScreen.x;
  virtualY_ = virtualScreen.y;
  virtualWidth_ = virtualScreen.width;
  virtualHeight_ = virtualScreen.height;
  desktopMode_ = platform_.GetDesktopMode();
  ReadDesktopMode();
}

DisplayModeSwitcher::~DisplayModeSwitcher() { RestoreDisplayMode(); }

void DisplayModeSwitcher::ReadDesktopMode() {
  desktopWidth_ = desktopMode_.width;
  desktopHeight_ = desktopMode_.height;
  desktopRefreshRate_ = ReportedRefreshRate(desktopMode_.refreshRate);
}

// Forgetting the window leaves the last client size in place. Mode switches and restores hand
// window_ to the platform, so restore the desktop mode before passing null.
void DisplayModeSwitcher::SetWindow(WindowHandle window) {
  window_ = window;
  if (window != nullptr) platform_.GetClientSize(window, clientWidth_, clientHeight_);
}

void DisplayModeSwitcher::SetClientSize(int32_t width, int32_t height) {
  clientWidth_ = width;
  clientHeight_ = height;
}

void DisplayModeSwitcher::BuildModeList() {
  if (modeListBuilt_) return;
  // Returns without marking the list built, so a later call tries again once a device exists.
  if (!deviceExists_ || !deviceExists_()) return;
  DisplayModeInfo mode;
  for (int32_t index = 0; index < kMaxEnumeratedModes && platform_.EnumerateMode(index, mode); ++index) {
    if (mode.width < kMinListedModeWidth || mode.height < kMinListedModeHeight ||
        mode.bitsPerPixel < kMinListedModeBitsPerPixel) {
      continue;
    }
    if (!platform_.TestMode(mode)) continue;
    int32_t entry = FindOrAddMode(mode.width, mode.height);
    // Depths and rates of one size gather in a single entry; a size with a refused aspect ratio
    // gives -1 and is dropped.
    if (entry >= 0) modes_[entry].variants.emplace_back(ReportedRefreshRate(mode.refreshRate), mode.bitsPerPixel);
  }
  // Read again before SetResolutionByDisplaySettings makes its switch, since this is the mode
  // RestoreDisplayMode hands back.
  desktopMode_ = platform_.GetDesktopMode();
  ReadDesktopMode();
  if (modes_.empty()) {
    // The desktop's own mode, whatever its aspect ratio: the list is never
    // empty once built.
    DisplayModeEntry desktop;
    desktop.width = desktopMode_.width;
    desktop.height = desktopMode_.height;
    // Rate 0 makes ChooseRefreshRate return 0 for this entry, which asks for the default rate.
    desktop.variants.emplace_back(0, desktopMode_.bitsPerPixel);
    modes_.push_back(std::move(desktop));
  }
  // Landscape sizes come first, then ascending width and height. The fallback in
  // SetResolutionByDisplaySettings relies on this order when it steps down the indices. Sorting
  // moves entries, so an index from FindOrAddMode taken before this point is no longer valid.
  std::stable_sort(modes_.begin(), modes_.end(), [](const DisplayModeEntry& a, const DisplayModeEntry& b) {
    bool aLandscape = a.width >= a.height;
    bool bLandscape = b.width >= b.height;
    if (aLandscape != bLandscape) return aLandscape;
    if (a.width != b.width) return a.width < b.width;
    return a.height < b.height;
  });
  LogPrintf("Desktop is %d x %d @ %d Hz; virtual screen %d x %d at (%d, %d)\n", desktopWidth_, desktopHeight_,
            desktopRefreshRate_, virtualWidth_, virtualHeight_, virtualX_, virtualY_);
  modeListBuilt_ = true;
}

int32_t DisplayModeSwitcher::FindOrAddMode(int32_t width, int32_t height) {
  for (size_t i = 0; i < modes_.size(); ++i) {
    if (modes_[i].width == width && modes_[i].height == height) return static_cast<int32_t>(i);
  }
  // Only new sizes are tested; an entry already in the list is found above whatever the settings
  // say.
  if (!IsAspectRatioAllowed(width, height)) return -1;
  DisplayModeEntry entry;
  entry.width = width;
  entry.height = height;
  modes_.push_back(std::move(entry));
  return static_cast<int32_t>(modes_.size() - 1);
}

// Groups the depths by rate and accepts a rate only when it has as many depths as the whole entry.
// With (60, 16), (60, 32) and (75, 32), 75 lacks depth 16, so 60 is returned even when 75 is
// preferred.
int32_t DisplayModeSwitcher::ChooseRefreshRate(int32_t index, int32_t preferred) const {
  if (index < 0 || static_cast<size_t>(index) >= modes_.size()) return 0;
  std::map<int32_t, std::set<int32_t>> depthsAtRate;
  std::set<int32_t> allDepths;
  for (const auto& [rate, depth] : modes_[index].variants) {
    depthsAtRate[rate].insert(depth);
    allDepths.insert(depth);
  }
  if (preferred == 0) preferred = desktopRefreshRate_;
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (const auto& [rate, depths] : depthsAtRate) {
    if (depths.size() != allDepths.size()) continue;  // not offered at every depth
    int64_t distance = Distance(rate, preferred);
    // Rates come in ascending order and the comparison is strict, so a tie goes to the lower one:
    // 60 and 70 with 65 preferred give 60.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = rate;
    }
  }
  return best;
}

// The lowest score wins, starting from the summed differences in width and height. On a 1920 x
// 1080 desktop, a full-screen request for 2000 x 1100 scores 80 + 20 = 100 for 1920 x 1080, but
// (48 + 52) * 8 = 800 for 2048 x 1152, so the smaller mode is taken.
int32_t DisplayModeSwitcher::FindBestModeIndex(int32_t width, int32_t height, bool fullScreen) const {
  if (modes_.empty()) return -1;
  // 64-bit scores: a request of any size (scripts pass what they like)
  // cannot overflow into a better score.
  int32_t bestIndex = 0;
  int64_t bestScore = INT64_MAX;
  for (size_t i = 0; i < modes_.size(); ++i) {
    const DisplayModeEntry& entry = modes_[i];
    int64_t score = Distance(width, entry.width) + Distance(height, entry.height);
    if (!fullScreen) {
      if (!(entry.width < desktopWidth_ && entry.height < desktopHeight_)) score += kNotSmallerThanDesktopPenalty;
    } else if (entry.width > desktopWidth_ || entry.height > desktopHeight_) {
      // A factor leaves a score of 0 unchanged, so an exact match still wins when it is larger
      // than the desktop.
      score *= kLargerThanDesktopFactor;
    }
    if (entry.height > entry.width) score *= kPortraitFactor;
    if (score < bestScore) {
      bestScore = score;
      bestIndex = static_cast<int32_t>(i);
    }
  }
  return bestIndex;
}

bool DisplayModeSwitcher::SetFullScreenMode(int32_t index, int32_t bitsPerPixel, int32_t preferredRefresh) {
  if (index < 0 || static_cast<size_t>(index) >= modes_.size()) return false;
  DisplayModeInfo mode;
  mode.width = modes_[index].width;
  mode.height = modes_[index].height;
  mode.bitsPerPixel = bitsPerPixel;
  mode.refreshRate = ChooseRefreshRate(index, preferredRefresh);
  // The flags change only after a successful switch, so a failed attempt leaves the earlier state
  // for RestoreDisplayMode.
  if (!platform_.SwitchToFullScreen(window_, mode)) return false;
  isFullScreen_ = true;
  displayModeChanged_ = true;
  return true;
}

void DisplayModeSwitcher::RestoreDisplayMode() {
  // Both flags are needed: SetWindowForDeviceMode sets only isFullScreen_, and a display the
  // device switched itself is not restored here.
  if (!isFullScreen_ || !displayModeChanged_) return;
  platform_.RestoreDesktopMode(window_, desktopMode_);
  isFullScreen_ = false;
  displayModeChanged_ = false;
}

void DisplayModeSwitcher::ListModeSizes(std::vector<std::pair<int32_t, int32_t>>& out) {
  BuildModeList();
  out.clear();
  for (const DisplayModeEntry& entry : modes_) out.emplace_back(entry.width, entry.height);
}

// Caps each side on its own, so the aspect ratio may change: 3000 x 900 on screens of 1920 x 1080
// becomes 1920 x 900. The frame is not counted.
void DisplayModeSwitcher::LimitToVirtualScreen(int32_t& width, int32_t& height) const {
  const int32_t askedWidth = width;
  const int32_t askedHeight = height;
  width = std::min(width, virtualWidth_);
  height = std::min(height, virtualHeight_);
  // Said in the log: a player started with a size of its own sees why the
  // window differs.
  if (width != askedWidth || height != askedHeight) {
    LogPrintf(kWindowShrunkFormat, askedWidth, askedHeight, virtualWidth_, virtualHeight_, width, height);
  }
}

bool DisplayModeSwitcher::SetResolutionByDisplaySettings(int32_t width, int32_t height, bool fullScreen,
                                                         int32_t refreshRate) {
  BuildModeList();
  if (isFullScreen_ && !fullScreen) RestoreDisplayMode();
  int32_t first = FindBestModeIndex(width, height, fullScreen);
  if (fullScreen) {
    bool switched = false;
    // Steps to earlier, generally smaller entries after each failure. An empty list gives -1 and
    // skips the loop. The requested size is overwritten only on success, so the window fallback
    // still has it.
    for (int32_t index = first; index >= 0; --index) {
      if (SetFullScreenMode(index, kFullScreenBitsPerPixel, refreshRate)) {
        width = modes_[index].width;
        height = modes_[index].height;
        switched = true;
        break;
      }
      AppendLoaderError(kModeSwitchFailedFormat, modes_[index].width, modes_[index].height);
    }
    if (!switched) {
      // No full-screen mode could be used: a window of the requested size.
      fullScreen = false;
      // Leaves a full-screen mode set by an earlier call; without one this does nothing.
      RestoreDisplayMode();
    }
  }
  if (!fullScreen) LimitToVirtualScreen(width, height);
  SetWindowStyle(fullScreen);
  FinishWindowChange(width, height, fullScreen);
  return true;
}

bool DisplayModeSwitcher::SetWindowedResolution(int32_t width, int32_t height) {
  LimitToVirtualScreen(width, height);
  SetWindowStyle(false);
  FinishWindowChange(width, height, false);
  return true;
}

void DisplayModeSwitcher::SetWindowForDeviceMode(int32_t width, int32_t height, bool fullScreen) {
  if (!fullScreen) LimitToVirtualScreen(width, height);
  SetWindowStyle(fullScreen);
  FinishWindowChange(width, height, fullScreen);
  isFullScreen_ = fullScreen;
}

void DisplayModeSwitcher::FinishWindowChange(int32_t width, int32_t height, bool fullScreen) {
  // Moving the window during the user's own sizing would work against the drag, so only the size
  // is recorded then.
  if (fullScreen || !IsResizingFromWindow()) {
    PlaceWindow(width, height, fullScreen);
    if (!fullScreen) platform_.EnsureCompositedFrame(window_);
  }
  SetClientSize(width, height);
  platform_.BringToForeground(window_);
}

void DisplayModeSwitcher::SetWindowStyle(bool fullScreen) {
  // The sizing frame and maximise box are cleared first, so a window that had them loses them when
  // the current frame style does not include them.
  uint32_t style = platform_.GetWindowStyle(window_) & ~(kWindowStyleSizingFrame | kWindowStyleMaximizeBox);
  uint32_t frame = GetWindowedFrameStyle();
  if (fullScreen || GetCommandLineSettings().borderlessWindow) {
    // Popup and the windowed frame replace each other; the remaining style bits are kept.
    style = (style & ~frame) | kWindowStylePopup;
  } else {
    style = (style & ~kWindowStylePopup) | frame;
  }
  platform_.SetWindowStyle(window_, style);
}

// Turns the client size into an outer size and centres that. With a frame of 8 left, 8 right, 31
// top and 8 bottom, 800 x 600 becomes 816 x 639, placed at (552, 220) on a 1920 x 1080 primary
// screen at the origin.
void DisplayModeSwitcher::PlaceWindow(int32_t width, int32_t height, bool fullScreen) {
  FrameExtents frame = platform_.GetFrameExtents(window_, platform_.GetWindowStyle(window_));
  int32_t outerWidth = width + frame.left + frame.right;
  int32_t outerHeight = height + frame.top + frame.bottom;
  int32_t x = 0;
  int32_t y = 0;
  if (fullScreen || (outerWidth <= desktopWidth_ && outerHeight <= desktopHeight_)) {
    ScreenRect primary = platform_.GetPrimaryScreen();
    x = primary.x + (primary.width - outerWidth) / 2;
    y = primary.y + (primary.height - outerHeight) / 2;
  } else {
    // Larger than the desktop: centred on all screens together.
    x = (virtualWidth_ - outerWidth) / 2 + virtualX_;
    // The virtual origin is added because it can be negative when a screen lies left of or above
    // the primary one.
    y = (virtualHeight_ - outerHeight) / 2 + virtualY_;
  }
  platform_.PlaceWindow(window_, x, y, outerWidth, outerHeight, fullScreen);
}

// A window larger than the area gets a negative half-difference and overhangs it about equally on
// both sides.
void CentreWindowOnOwner(DisplayPlatform& platform, WindowHandle window, WindowHandle owner) {
  ScreenRect area = owner != nullptr ? platform.GetWindowScreenRect(owner) : platform.GetPrimaryScreen();
  ScreenRect rect = platform.GetWindowScreenRect(window);
  platform.MoveWindowTo(window, area.x + (area.width - rect.width) / 2, area.y + (area.height - rect.height) / 2);
}

}  // namespace orrery
