// The texts of the render pipeline's renderers, cameras, culling and lights:
// report messages, component message names and the stored field names that
// need a second spelling. Readers, writers, the content tool and the tests
// take them from here.
#pragma once

namespace orrery {

// --- Component messages (names as the message table lists them) ---
inline constexpr const char* kBecameVisibleMessageName = "RendererBecameVisible";
inline constexpr const char* kBecameInvisibleMessageName = "RendererBecameInvisible";
// Sent to a renderer's entity before its first draw by a camera.
inline constexpr const char* kRendererWillDrawMessageName = "RendererWillDraw";
// Sent to a camera's entity before it culls, before and after it draws.
inline constexpr const char* kCameraWillCullMessageName = "CameraWillCull";
inline constexpr const char* kCameraWillDrawMessageName = "CameraWillDraw";
inline constexpr const char* kCameraDidDrawMessageName = "CameraDidDraw";

// --- Reports ---
inline constexpr const char* kLightmapIndexOutOfRangeText =
    "Lightmap index out of range (0 to 255, or -1 for none); the renderer keeps no lightmap";
inline constexpr const char* kSceneRemoveOutOfRangeText = "Renderer scene: removal of an entry that does not exist";
inline constexpr const char* kNestedCullText = "A camera's culling started again while it was still culling";
inline constexpr const char* kClearResultsDuringCameraWorkText =
    "Cull results emptied while a camera was culling or drawing";
inline constexpr const char* kClearAllResultsDuringCameraWorkText =
    "All cull results emptied while a camera was culling or drawing";
inline constexpr const char* kHdrWithAntiAliasingText =
    "Camera asks for high-range colour, which the forward path cannot combine with anti-aliasing";
inline constexpr const char* kHdrFormatUnsupportedText =
    "Camera asks for high-range colour, but the device has no high-range render target";

inline constexpr const char* kLightSettingsRepairedText =
    "Light '%s': stored settings out of range were repaired (%s)";
inline constexpr const char* kSpotCookieNotSquareText =
    "Light '%s': a spot light's cookie must be square; the cookie is dropped";
inline constexpr const char* kLightTypeUnknownText = "Light '%s': unknown light type %d";

// --- Stored field names ---
// The camera's orthographic switch was stored under this name before.
inline constexpr const char* kCameraOrthographicFormerName = "isOrthographic";

}  // namespace orrery
