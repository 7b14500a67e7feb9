/*
 * Decides which mouse cursor is in force and puts it on screen. SetDefaultCursor and
 * SetMouseCursor turn a texture into a CursorEntry and copy it to applied_; ApplyCursor then hands
 * its handle to the system cursor platform, while DrawSoftwareCursor draws the entry's texture if
 * it has one. The default entry and the cache hold the handles to be freed, and applied_ is a copy
 * of one of them. The texture hooks must be installed before a system cursor is made from a
 * texture, since its size and pixels come through them.
 */
#include "app/display/CursorManager.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "app/display/PlatformDisplayManager.h"
#include "app/settings/AppSettingsManager.h"
#include "core/objects/ColorConversion.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

class SdlSystemCursorPlatform final : public SystemCursorPlatform {
 public:
  ~SdlSystemCursorPlatform() override = default;

  SystemCursorHandle CreateColorCursor(const uint8_t* rgbaTopDown, int32_t width, int32_t height, int32_t hotSpotX,
                                       int32_t hotSpotY) override {
    // SDL cursors need the video subsystem, so without it no cursor is made and the caller gets
    // null.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return nullptr;
    // The surface only borrows the pixels; SDL copies them into the cursor.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgbaTopDown), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return nullptr;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotSpotX, hotSpotY);
    SDL_FreeSurface(surface);
    return cursor;
  }

  void DestroyCursor(SystemCursorHandle cursor) override {
    // SDL_FreeCursor is skipped when the video subsystem is down, because the cursors belong to
    // it.
    if (cursor != nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor));
  }

  SystemCursorHandle GetArrowCursor() override {
    // Made on the first request and kept, so later calls give the same handle. A failed creation
    // leaves null and is tried again on the next call.
    if (arrow_ == nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0) arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    return arrow_;
  }

  void ShowCursorImage(SystemCursorHandle cursor) override {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    if (cursor == nullptr) {
      // SDL has no "no cursor" image: a fully transparent one stands in.
      if (blank_ == nullptr) {
        static const uint8_t kTransparent[4] = {0, 0, 0, 0};
        // Kept in a member because SDL_SetCursor takes no copy: the cursor must stay alive for as
        // long as it is shown.
        blank_ = static_cast<SDL_Cursor*>(CreateColorCursor(kTransparent, 1, 1, 0, 0));
      }
      cursor = blank_;
    }
    // If even the blank cursor could not be made, the image shown before stays.
    if (cursor != nullptr) SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
  }

 private:
  SDL_Cursor* arrow_ = nullptr;
  SDL_Cursor* blank_ = nullptr;
};

SystemCursorPlatform* gInstalledCursorPlatform = nullptr;
CursorTextureHooks gTextureHooks;
CursorManager* gCursorManager = nullptr;

ObjectBase* ResolveCursorTexture(InstanceId id) {
  // System cursor entries carry id 0, so they resolve to null here and DrawSoftwareCursor leaves
  // them alone.
  if (id == 0) return nullptr;
  return gTextureHooks.resolve != nullptr ? gTextureHooks.resolve(id) : ResolveHandle(id);
}

// Truncated toward zero into 0 .. size - 1 (NaN gives 0).
int32_t TruncateIntoRange(float value, int32_t size) {
  // The test is negated because a comparison with NaN is false: NaN ends up here together with the
  // negative values.
  if (!(value >= 0.0f)) return 0;
  // With a size of 32, 31.9 passes this test and is cut to 31, while 40 stops here and also gives
  // 31. The test must precede the cast, as converting a float too large for int32_t is undefined.
  if (value >= static_cast<float>(size)) return size - 1;
  return static_cast<int32_t>(value);
}

// Without a display manager the mouse counts as outside, so ApplyCursor shows nothing and
// HandleCursorMessage returns false.
bool IsMouseInsidePlayerWindow() {
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  return display != nullptr && display->IsMouseInsideWindow();
}

}  // namespace

SystemCursorPlatform& GetSdlSystemCursorPlatform() {
  static SdlSystemCursorPlatform platform;
  return platform;
}

void SetSystemCursorPlatform(SystemCursorPlatform* platform) { gInstalledCursorPlatform = platform; }

SystemCursorPlatform& GetSystemCursorPlatform() {
  return gInstalledCursorPlatform != nullptr ? *gInstalledCursorPlatform : GetSdlSystemCursorPlatform();
}

// Replaces the whole set: a hook left null in the new one is gone even if it was installed before.
void SetCursorTextureHooks(const CursorTextureHooks& hooks) { gTextureHooks = hooks; }

// The default cursor is not put in the cache, so no handle is freed twice, and applied_ needs no
// freeing as a mere copy. The platform in place at this point must be the one that made the
// handles.
CursorManager::~CursorManager() {
  SystemCursorPlatform& platform = GetSystemCursorPlatform();
  if (!defaultIsSystemArrow_) platform.DestroyCursor(default_.cursorHandle);
  for (auto& [key, entry] : cache_) platform.DestroyCursor(entry.cursorHandle);
  cache_.clear();
}

void CursorManager::SetDefaultCursor(ObjectBase* texture, float hotSpotX, float hotSpotY) {
  SystemCursorPlatform& platform = GetSystemCursorPlatform();
  // applied_ may still hold the handle freed here; the assignment that ends this method replaces
  // it.
  if (!defaultIsSystemArrow_) platform.DestroyCursor(default_.cursorHandle);
  if (texture != nullptr) {
    default_ = CreateCursorFromTexture(texture, hotSpotX, hotSpotY, kCursorModeSystem);
    defaultIsSystemArrow_ = false;
  } else {
    default_ = CursorEntry{platform.GetArrowCursor(), 0, 0.0f, 0.0f};
    defaultIsSystemArrow_ = true;
  }
  applied_ = default_;
}

void CursorManager::SetMouseCursor(ObjectBase* texture, float hotSpotX, float hotSpotY, int32_t mode) {
  if (texture == nullptr) {
    applied_ = default_;
    ApplyCursor();
    return;
  }
  uint32_t key = gTextureHooks.deviceTextureId != nullptr ? gTextureHooks.deviceTextureId(texture) : 0;
  auto found = cache_.find(key);
  if (found != cache_.end()) {
    const CursorEntry& entry = found->second;
    // A cached entry must suit the requested mode. A system request needs a handle, which a
    // software entry lacks; a software request needs a texture id that still resolves, which a
    // system entry lacks.
    bool valid = true;
    if (mode == kCursorModeSystem) {
      valid = entry.cursorHandle != nullptr;
    } else if (mode == kCursorModeSoftware) {
      valid = ResolveCursorTexture(entry.textureRef) != nullptr;
    }
    if (valid && std::fabs(entry.hotSpotX - hotSpotX) < kCursorHotSpotTolerance &&
        std::fabs(entry.hotSpotY - hotSpotY) < kCursorHotSpotTolerance) {
      applied_ = entry;
      ApplyCursor();
      return;
    }
    // The cursor in use may be the one going: nothing points at it after.
    if (applied_.cursorHandle == entry.cursorHandle) applied_ = default_;
    // The handle is read before the erase because entry refers into the cache.
    GetSystemCursorPlatform().DestroyCursor(entry.cursorHandle);
    cache_.erase(found);
  }
  CursorEntry entry = CreateCursorFromTexture(texture, hotSpotX, hotSpotY, mode);
  // The entry is stored even when no cursor could be made. Its null handle fails the check above,
  // so the next system request for this key tries again.
  cache_[key] = entry;
  applied_ = entry;
  ApplyCursor();
}

void CursorManager::ApplyCursor() {
  if (IsMouseInsidePlayerWindow()) GetSystemCursorPlatform().ShowCursorImage(applied_.cursorHandle);
}

bool CursorManager::HandleCursorMessage(const SDL_Event& event) {
  if (!IsMouseInsidePlayerWindow()) return false;
  bool entering = event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_ENTER;
  // Motion shows the cursor again too, but the result is true for entering alone.
  if (entering || event.type == SDL_MOUSEMOTION) ApplyCursor();
  return entering;
}

ObjectBase* CursorManager::GetCursorTexture() const { return ResolveCursorTexture(applied_.textureRef); }

void CursorManager::DrawSoftwareCursor() {
  ObjectBase* texture = GetCursorTexture();
  if (texture == nullptr) return;
  PlatformDisplayManager* display = GetPlatformDisplayManager();
  if (display == nullptr || !display->GetCursorVisible()) return;
  if (gTextureHooks.mousePosition == nullptr || gTextureHooks.drawScreenTexture == nullptr) return;
  RenderDevice* device = GetRenderDevice();
  DeviceMatrixSnapshot snapshot;
  // Captured before the pixel projection is loaded, so that Restore can give the device back the
  // matrices it had before this draw.
  if (device != nullptr) snapshot.Capture(*device);
  if (gTextureHooks.loadScreenPixelOrthoMatrix != nullptr) gTextureHooks.loadScreenPixelOrthoMatrix();
  Vector2 mouse = gTextureHooks.mousePosition();
  // Screen y grows upwards, the hot spot's y downwards.
  float x = mouse.x - applied_.hotSpotX;
  // With the mouse at (200, 300) and a hot spot of (4, 6), the image's top left corner lands at
  // (196, 306), which puts the hot spot exactly under the pointer.
  float y = mouse.y + applied_.hotSpotY;
  uint8_t tint = static_cast<uint8_t>(UnitFloatToByte(kSoftwareCursorTint));
  int32_t width = gTextureHooks.textureWidth != nullptr ? gTextureHooks.textureWidth(texture) : 0;
  int32_t height = gTextureHooks.textureHeight != nullptr ? gTextureHooks.textureHeight(texture) : 0;
  gTextureHooks.drawScreenTexture(static_cast<int32_t>(x), static_cast<int32_t>(y), width, -height, texture,
                                  ColorRGBA32(tint, tint, tint, tint));
  if (device != nullptr) snapshot.Restore(*device);
}

CursorManager& GetCursorManager() {
  if (gCursorManager == nullptr) gCursorManager = new CursorManager();
  return *gCursorManager;
}

void ApplyDefaultCursorFromSettings() {
  AppSettingsManager* settings = GetAppSettings();
  if (settings == nullptr) return;
  // Null, whether from an unset reference or from Resolve, makes SetDefaultCursor take the system
  // arrow.
  ObjectBase* texture = settings->defaultCursorTexture.IsNull() ? nullptr : settings->defaultCursorTexture.Resolve();
  GetCursorManager().SetDefaultCursor(texture, settings->cursorHotspot.x, settings->cursorHotspot.y);
}

void DestroyCursorManager() {
  delete gCursorManager;
  // Cleared so that a later GetCursorManager makes a new manager instead of returning the freed
  // one.
  gCursorManager = nullptr;
}

CursorEntry CreateCursorFromTexture(ObjectBase* texture, float hotSpotX, float hotSpotY, int32_t mode) {
  CursorEntry entry;
  if (texture == nullptr) return entry;
  // A software entry keeps the id instead of a pointer, so the texture is looked up afresh at each
  // draw. Any other mode value takes the system path below.
  if (mode == kCursorModeSoftware) {
    entry.textureRef = texture->GetInstanceId();
    entry.hotSpotX = hotSpotX;
    entry.hotSpotY = hotSpotY;
    return entry;
  }
  int32_t textureWidth = gTextureHooks.textureWidth != nullptr ? gTextureHooks.textureWidth(texture) : 0;
  int32_t textureHeight = gTextureHooks.textureHeight != nullptr ? gTextureHooks.textureHeight(texture) : 0;
  if (textureWidth <= 0 || textureHeight <= 0 || gTextureHooks.copyImageRGBA == nullptr) {
    // Nothing to scale from: an entry without a cursor (the system cursor
    // disappears over the window; the next request tries again).
    entry.hotSpotX = hotSpotX;
    entry.hotSpotY = hotSpotY;
    return entry;
  }
  // A texture 64 pixels wide with its hot spot at x = 10 gives 32 / 64 * 10 = 5. The cast to
  // double comes first, since 32 / 64 in integers would be 0.
  double scaledX = static_cast<double>(kSystemCursorWidth) / textureWidth * hotSpotX;
  double scaledY = static_cast<double>(kSystemCursorHeight) / textureHeight * hotSpotY;
  entry.hotSpotX = static_cast<float>(scaledX);
  entry.hotSpotY = static_cast<float>(scaledY);
  // 32 * 32 * 4 = 4096 bytes, the whole image that copyImageRGBA writes.
  std::vector<uint8_t> pixels(static_cast<size_t>(kSystemCursorWidth) * kSystemCursorHeight * 4);
  if (gTextureHooks.copyImageRGBA(texture, kSystemCursorWidth, kSystemCursorHeight, pixels.data())) {
    entry.cursorHandle =
        CreateCursorFromRGBA(pixels.data(), kSystemCursorWidth, kSystemCursorHeight, entry.hotSpotX, entry.hotSpotY);
  }
  return entry;
}

bool BuildCursorImage(const uint8_t* rgbaBottomUp, int32_t width, int32_t height, float hotSpotX, float hotSpotY,
                      CursorImage& out) {
  // Checked before out is touched, so a refused image leaves it as it was.
  if (rgbaBottomUp == nullptr || width <= 0 || height <= 0) return false;
  size_t rowBytes = static_cast<size_t>(width) * 4;
  out.width = width;
  out.height = height;
  out.rgbaTopDown.resize(rowBytes * static_cast<size_t>(height));
  for (int32_t row = 0; row < height; ++row) {
    // Flips the image: with a height of 32, source row 0 goes to row 31 and source row 31 to row
    // 0. The source rows must be packed, with no padding between them.
    std::memcpy(out.rgbaTopDown.data() + rowBytes * static_cast<size_t>(height - 1 - row),
                rgbaBottomUp + rowBytes * static_cast<size_t>(row), rowBytes);
  }
  // Truncated toward zero; the window system refuses a hot spot outside the
  // image, so it is kept inside.
  out.hotSpotX = TruncateIntoRange(hotSpotX, width);
  out.hotSpotY = TruncateIntoRange(hotSpotY, height);
  return true;
}

SystemCursorHandle CreateCursorFromRGBA(const uint8_t* rgbaBottomUp, int32_t width, int32_t height, float hotSpotX,
                                        float hotSpotY) {
  CursorImage image;
  if (!BuildCursorImage(rgbaBottomUp, width, height, hotSpotX, hotSpotY, image)) return nullptr;
  // The flipped pixels live until this function returns, so the platform must not keep a pointer
  // to them.
  return GetSystemCursorPlatform().CreateColorCursor(image.rgbaTopDown.data(), image.width, image.height,
                                                     image.hotSpotX, image.hotSpotY);
}

}  // namespace orrery
