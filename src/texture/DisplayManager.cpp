/*
 * Keeps the one display manager of the process and the state it shares: waiting resolution and
 * full-screen requests, cursor lock, focus and orientation flags. Requests are only stored when
 * made and take effect in ApplyPendingRequests, where a later request replaces an earlier one of
 * its kind.
 */
#include "texture/DisplayManager.h"

#include <cstdlib>

namespace orrery {

namespace {

DisplayManager* gDisplayManager = nullptr;
DisplayManagerFactory gFactory = nullptr;
bool gWindowless = false;

}  // namespace

bool DisplayManager::SetResolution(int32_t, int32_t, bool, int32_t) { return false; }

Resolution DisplayManager::GetCurrentResolution() const { return Resolution{GetWidth(), GetHeight(), 0}; }

bool DisplayManager::IsFullScreenForbidden() const { return gWindowless; }

void DisplayManager::RequestResolution(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
  requestedWidth_ = width;
  requestedHeight_ = height;
  requestedFullScreenFlag_ = fullScreen;
  requestedRefreshRate_ = refreshRate;
}

void DisplayManager::RequestFullScreen(bool fullScreen) { requestedFullScreen_ = fullScreen ? 1 : 0; }

// A value of -1 means nothing is waiting. Each request is copied and cleared before it is carried
// out, so one made during the call is not wiped. Full screen comes second and so overrides the
// flag of a resolution request.
void DisplayManager::ApplyPendingRequests() {
  if (requestedWidth_ != -1 && requestedHeight_ != -1) {
    const int32_t width = requestedWidth_;
    const int32_t height = requestedHeight_;
    requestedWidth_ = -1;
    requestedHeight_ = -1;
    SetResolution(width, height, requestedFullScreenFlag_, requestedRefreshRate_);
  }
  if (requestedFullScreen_ != -1) {
    const bool fullScreen = requestedFullScreen_ != 0;
    requestedFullScreen_ = -1;
    SetFullScreen(fullScreen);
  }
}

// Where full screen is forbidden, a request for it becomes one for windowed mode, which succeeds
// at once if already windowed.
bool DisplayManager::SetFullScreen(bool fullScreen) {
  if (IsFullScreenForbidden()) fullScreen = false;
  if (fullScreen == IsFullScreen()) return true;
  return SetResolution(GetWidth(), GetHeight(), fullScreen, 0);
}

// Visibility is set again to its present value so that SetCursorVisible runs with the new lock
// state.
void DisplayManager::StoreCursorLock(bool lock) {
  cursorLocked_ = lock;
  SetCursorVisible(GetCursorVisible());
}

// Losing focus releases the cursor lock; regaining it does not bring the lock back.
void DisplayManager::SetHasFocus(bool hasFocus) {
  hasFocus_ = hasFocus;
  if (!hasFocus) SetCursorLock(false);
}

void DisplayManager::SetOrientationFlag(int32_t bit, bool set) {
  // Shifting a 32-bit value by a count outside 0-31 is undefined, so such bits are ignored.
  if (bit < 0 || bit > 31) return;
  const uint32_t mask = 1u << bit;
  orientationFlags_ = set ? (orientationFlags_ | mask) : (orientationFlags_ & ~mask);
}

void DisplayManager::SetWindowlessMode(bool windowless) { gWindowless = windowless; }

bool DisplayManager::IsWindowlessMode() { return gWindowless; }

// Distance is the width difference plus the height difference: for 1300 x 700, 1280 x 720 scores
// 40 and 1920 x 1080 scores 1000. Ties keep the earlier entry, and an empty list gives -1.
int32_t FindClosestResolution(const std::vector<Resolution>& resolutions, int32_t width, int32_t height) {
  int32_t best = -1;
  int64_t bestDistance = 0;
  for (size_t i = 0; i < resolutions.size(); ++i) {
    const int64_t distance = std::llabs(static_cast<int64_t>(resolutions[i].width) - width) +
                             std::llabs(static_cast<int64_t>(resolutions[i].height) - height);
    if (best < 0 || distance < bestDistance) {
      best = static_cast<int32_t>(i);
      bestDistance = distance;
    }
  }
  return best;
}

// Takes effect at the next creation; an existing manager stays.
void SetDisplayManagerFactory(DisplayManagerFactory factory) { gFactory = factory; }

DisplayManager* CreateDisplayManager() {
  if (gDisplayManager == nullptr) gDisplayManager = gFactory != nullptr ? gFactory() : new DisplayManager;
  return gDisplayManager;
}

DisplayManager* GetDisplayManager() { return gDisplayManager; }

// Clearing the pointer lets CreateDisplayManager build a new manager afterwards.
void DestroyDisplayManager() {
  delete gDisplayManager;
  gDisplayManager = nullptr;
}

}  // namespace orrery
