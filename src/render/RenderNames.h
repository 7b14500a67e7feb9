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

inline constexpr const char* kProbeSetRefusedText =
    "Light probe set '%s' is refused (%s); the objects it would light take the ambient light only";
inline constexpr const char* kProbeCoefficientCountText =
    "Light probe coefficients for %d probes given to a set of %d probes; the coefficients are kept as they were";

// --- Stored type and field names of the light probe set ---
inline constexpr const char* kProbePositionTypeName = "ProbePosition";
inline constexpr const char* kProbeCoefficientsTypeName = "ProbeCoefficients";
inline constexpr const char* kProbeCellTypeName = "ProbeCell";
inline constexpr const char* kProbePositionsFieldName = "positions";
inline constexpr const char* kProbeCoefficientsFieldName = "coefficients";
inline constexpr const char* kProbeCellsFieldName = "cells";
inline constexpr const char* kProbeHullRaysFieldName = "hullRays";
// Earlier spellings of two of the set's fields.
inline constexpr const char* kProbeCellsFormerName = "tetrahedra";
inline constexpr const char* kProbeHullRaysFormerName = "outwardRays";
// The 27 coefficient names: red, green and blue of each of the nine.
inline constexpr const char* kProbeCoefficientNames[27] = {
    "r0", "g0", "b0", "r1", "g1", "b1", "r2", "g2", "b2", "r3", "g3", "b3", "r4", "g4",
    "b4", "r5", "g5", "b5", "r6", "g6", "b6", "r7", "g7", "b7", "r8", "g8", "b8"};
inline constexpr const char* kProbeCornerNames[4] = {"corner0", "corner1", "corner2", "corner3"};
inline constexpr const char* kProbeNeighbourNames[4] = {"across0", "across1", "across2", "across3"};
// The cell's 3 x 4 matrix, row by row.
inline constexpr const char* kProbeMatrixNames[12] = {"m00", "m01", "m02", "m03", "m10", "m11",
                                                      "m12", "m13", "m20", "m21", "m22", "m23"};

// --- Stored field names ---
// The camera's orthographic switch was stored under this name before.
inline constexpr const char* kCameraOrthographicFormerName = "isOrthographic";

}  // namespace orrery
