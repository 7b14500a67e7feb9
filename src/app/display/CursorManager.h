// The mouse cursor: a default cursor from the application settings, a
// cursor chosen by scripts from a texture (made into a system cursor, or
// drawn by the renderer as a software cursor), and the window procedure's
// hook that keeps it in place while the mouse is over the window.
//
// Textures, their images and the screen drawing belong to the texture and
// render code; they are reached through CursorTextureHooks. The system
// cursors themselves go through SystemCursorPlatform.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/CoreTypes.h"
#include "core/math/Color.h"
#include "core/math/Vector2.h"

union SDL_Event;

namespace orrery {

class ObjectBase;

// A system cursor as the window system keeps it; null for none.
using SystemCursorHandle = void*;

struct CursorEntry {
  SystemCursorHandle cursorHandle = nullptr;  // none for a software cursor
  InstanceId textureRef = 0;                  // the software cursor's texture, else 0
  // A system cursor made from a texture keeps the hot spot scaled to the
  // cursor size; a software cursor the hot spot as asked.
  float hotSpotX = 0.0f;
  float hotSpotY = 0.0f;
};

// Cursor modes of SetMouseCursor.
inline constexpr int32_t kCursorModeSystem = 0;
inline constexpr int32_t kCursorModeSoftware = 1;

// How close a cached cursor's hot spot must be to a request to be reused.
inline constexpr float kCursorHotSpotTolerance = 0.001f;
// The size of cursors made from textures (the window system has no query).
inline constexpr int32_t kSystemCursorWidth = 32;
inline constexpr int32_t kSystemCursorHeight = 32;
// The tint, per channel, of the software cursor's draw (neutral for the
// screen-texture draw).
inline constexpr float kSoftwareCursorTint = 0.5f;

// The system cursors of the window system.
class SystemCursorPlatform {
 public:
  virtual ~SystemCursorPlatform() = default;
  // A colour cursor from top-down RGBA rows (4 bytes a pixel); null on
  // failure. The hot spot lies within the image.
  virtual SystemCursorHandle CreateColorCursor(const uint8_t* rgbaTopDown, int32_t width, int32_t height,
                                               int32_t hotSpotX, int32_t hotSpotY) = 0;
  virtual void DestroyCursor(SystemCursorHandle cursor) = 0;
  // The standard arrow, owned by the platform (never destroyed by callers).
  virtual SystemCursorHandle GetArrowCursor() = 0;
  // Shows the cursor over the player's window; null shows none.
  virtual void ShowCursorImage(SystemCursorHandle cursor) = 0;
};
SystemCursorPlatform& GetSdlSystemCursorPlatform();
// Null puts the window system's back.
void SetSystemCursorPlatform(SystemCursorPlatform* platform);
SystemCursorPlatform& GetSystemCursorPlatform();

struct CursorTextureHooks {
  // The texture's device texture id (the cache key).
  uint32_t (*deviceTextureId)(ObjectBase* texture) = nullptr;
  int32_t (*textureWidth)(ObjectBase* texture) = nullptr;
  int32_t (*textureHeight)(ObjectBase* texture) = nullptr;
  // The texture's image converted to RGBA and scaled with filtering to
  // width x height, rows bottom-up; false when it has no image.
  bool (*copyImageRGBA)(ObjectBase* texture, int32_t width, int32_t height, uint8_t* out) = nullptr;
  // The live object of an id (null: ResolveHandle).
  ObjectBase* (*resolve)(InstanceId id) = nullptr;
  // The software cursor's draw: the input axis manager's mouse position
  // (origin at the bottom left), the pixel-unit screen projection, and a
  // whole texture drawn into a screen rectangle (a negative height draws
  // downwards from y).
  Vector2 (*mousePosition)() = nullptr;
  void (*loadScreenPixelOrthoMatrix)() = nullptr;
  void (*drawScreenTexture)(int32_t x, int32_t y, int32_t width, int32_t height, ObjectBase* texture,
                            ColorRGBA32 color) = nullptr;
};
void SetCursorTextureHooks(const CursorTextureHooks& hooks);

class CursorManager {
 public:
  CursorManager() = default;
  ~CursorManager();
  CursorManager(const CursorManager&) = delete;
  CursorManager& operator=(const CursorManager&) = delete;

  // With a texture the default is made from it; without, it is the system
  // arrow. The applied cursor becomes the default (not yet shown).
  void SetDefaultCursor(ObjectBase* texture, float hotSpotX, float hotSpotY);
  // Scripts' choice; no texture restores the default. Cursors made from a
  // texture are cached by its device texture id.
  void SetMouseCursor(ObjectBase* texture, float hotSpotX, float hotSpotY, int32_t mode);
  // Shows the applied cursor while the mouse is inside the window (a
  // software cursor hides the system cursor).
  void ApplyCursor();
  // The window procedure's hook: true exactly for the pointer entering the
  // window (the window system's set-cursor moment), which it then treats as
  // handled; false at once while the mouse is outside the window.
  bool HandleCursorMessage(const SDL_Event& event);
  ObjectBase* GetCursorTexture() const;
  Vector2 GetCursorHotSpot() const { return Vector2(applied_.hotSpotX, applied_.hotSpotY); }
  const CursorEntry& GetDefaultCursor() const { return default_; }
  const CursorEntry& GetAppliedCursor() const { return applied_; }
  size_t GetCachedCursorCount() const { return cache_.size(); }
  // Draws the software cursor (the frame's cursor pass and the paused
  // repaint).
  void DrawSoftwareCursor();

 private:
  CursorEntry default_;
  CursorEntry applied_;
  bool defaultIsSystemArrow_ = true;
  std::map<uint32_t, CursorEntry> cache_;
};

// The manager, made on first use; DestroyCursorManager frees it and every
// cursor it made (engine clean-up).
CursorManager& GetCursorManager();

// The application settings' post-device hook: hands their default cursor
// (resolved texture, or null for the system arrow) and hot spot to the
// cursor manager; nothing without application settings.
void ApplyDefaultCursorFromSettings();
void DestroyCursorManager();

CursorEntry CreateCursorFromTexture(ObjectBase* texture, float hotSpotX, float hotSpotY, int32_t mode);

// A cursor image ready for the window system: the rows top-down and the hot
// spot truncated toward zero and kept inside the image.
struct CursorImage {
  std::vector<uint8_t> rgbaTopDown;
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotSpotX = 0;
  int32_t hotSpotY = 0;
};
// From RGBA rows given bottom-up; false for a size that is not positive.
bool BuildCursorImage(const uint8_t* rgbaBottomUp, int32_t width, int32_t height, float hotSpotX, float hotSpotY,
                      CursorImage& out);
SystemCursorHandle CreateCursorFromRGBA(const uint8_t* rgbaBottomUp, int32_t width, int32_t height, float hotSpotX,
                                        float hotSpotY);

}  // namespace orrery
